#!/usr/bin/env python3
"""Speed and memory of PPTX conversion through the Python API, beside the
zipfile-and-regex script a user might write, and LibreOffice for scale.

Builds a PPTX of about --size-mb megabytes (compressed, as on disk): pandoc
writes a real deck from generated Markdown (slide titles, nested bulleted
and numbered lists with bold, italic and links, tables, speaker notes), and
its slides (with their notes) repeat until the package reaches the size, so
that the parts are pandoc's own. Then:

- times ravlin.convert() (path input, memory output), best of --repeat, and
  reports MB/s of unpacked slide XML (presentation, slide and notes parts);
- runs one conversion in a fresh child process for its peak resident
  memory, against that XML;
- runs, on the same file in the same run, the simple tool a user might
  script instead: Python's zipfile and a regular expression pulling the
  a:t text of each slide and its notes (this script's --peer mode), timed
  and measured the same way;
- unless --no-soffice, times `soffice --headless --convert-to odp` once on
  the same file, for scale;
- with --scaling, also times half and double the size (time should about
  double with the input).

Prints the machine (CPU model, cores, load average) first. Standard library,
pandoc and (optionally) LibreOffice:

    python3 bench/pptx_speed.py                  # 10 MB
    python3 bench/pptx_speed.py --size-mb 2 --scaling

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else the
build tree).
"""

from __future__ import annotations

import argparse
import html
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from docx_speed import best_time, inline, machine  # noqa: E402
from text_csv_speed import WORDS, convert_main, import_ravlin, measured, sentence  # noqa: E402

MB = 1_000_000
# A deck of thousands of slides has more parts than the default entry budget
# allows (4,096: a slide, its notes and their relationships are four).
LIMITS = {"max_archive_entries": 1 << 20}
SLIDE_XML = re.compile(r"ppt/(presentation\.xml|slides/slide\d+\.xml|notesSlides/notesSlide\d+\.xml)$")


def make_markdown(slides: int, rng: random.Random) -> str:
    parts = []
    for n in range(slides):
        parts.append(f"# {' '.join(rng.choices(WORDS, k=3)).title()} {n}\n")
        roll = rng.random()
        if roll < 0.6:
            for _ in range(rng.randint(2, 5)):
                parts.append(f"- {inline(rng)}")
                for _ in range(rng.randint(0, 2)):
                    parts.append(f"  - {inline(rng)}")
        elif roll < 0.8:
            parts.extend(f"{k}. {inline(rng)}" for k in range(1, rng.randint(3, 6)))
        else:
            cols = rng.randint(2, 4)
            parts.append("| " + " | ".join(rng.choice(WORDS).title() for _ in range(cols)) + " |")
            parts.append("|" + "---|" * cols)
            for _ in range(rng.randint(2, 5)):
                parts.append("| " + " | ".join(" ".join(rng.choices(WORDS, k=2)) for _ in range(cols)) + " |")
        if rng.random() < 0.4:
            parts.append(f"\n::: notes\n{sentence(rng)} {sentence(rng)}\n:::")
        parts.append("")
    return "\n".join(parts) + "\n"


def soffice(work: str, target: str, source: str, outdir: str) -> None:
    subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/.lo-profile", "--headless", "--convert-to",
                    target, "--outdir", outdir, source], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_pptx(path: str, size: int, rng: random.Random, work: str, producer: str) -> None:
    """pandoc writes a deck of 400 slides (which LibreOffice saves again for
    --producer libreoffice: longer parts, as PowerPoint writes them too); its
    slides and notes repeat until the package is about `size` bytes."""
    seed = os.path.join(work, f"seed-{producer}.pptx")
    if not os.path.exists(seed):
        source = os.path.join(work, "seed.md")
        with open(source, "w") as f:
            f.write(make_markdown(400, rng))
        written = os.path.join(work, "seed.pptx")
        subprocess.run(["pandoc", source, "-o", written], check=True)
        if producer == "libreoffice":
            soffice(work, "pptx", written, os.path.join(work, "resaved"))
            written = os.path.join(work, "resaved", "seed.pptx")
        os.replace(written, seed)
    with zipfile.ZipFile(seed) as z:
        parts = {info.filename: z.read(info) for info in z.infolist()}
        seed_size = os.path.getsize(seed)
    slides = sorted((n for n in parts if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)),
                    key=lambda n: int(re.search(r"\d+", n.rsplit("/", 1)[1]).group()))
    copies = max(1, round(size / seed_size))
    presentation = parts["ppt/presentation.xml"].decode()
    rels = parts["ppt/_rels/presentation.xml.rels"].decode()
    out = {n: d for n, d in parts.items()
           if not re.match(r"ppt/(slides|notesSlides)/", n)}
    ids, items, number = [], [], 0
    for _ in range(copies):
        for name in slides:
            number += 1
            slide_rels = parts[name.replace("slides/", "slides/_rels/") + ".rels"].decode()
            notes = re.search(r'notesSlide" Target="\.\./notesSlides/(notesSlide\d+\.xml)"', slide_rels)
            if notes:
                notes_name = f"notesSlide{number}.xml"
                out[f"ppt/notesSlides/{notes_name}"] = parts["ppt/notesSlides/" + notes.group(1)]
                out[f"ppt/notesSlides/_rels/{notes_name}.rels"] = parts[
                    "ppt/notesSlides/_rels/" + notes.group(1) + ".rels"]
                slide_rels = slide_rels.replace(notes.group(1), notes_name)
            out[f"ppt/slides/slide{number}.xml"] = parts[name]
            out[f"ppt/slides/_rels/slide{number}.xml.rels"] = slide_rels.encode()
            ids.append(f'<p:sldId id="{255 + number}" r:id="rIdS{number}" />')
            items.append(f'<Relationship Id="rIdS{number}" Type="http://schemas.openxmlformats.org/officeDocument/'
                         f'2006/relationships/slide" Target="slides/slide{number}.xml" />')
    presentation = re.sub(r"<p:sldIdLst>.*</p:sldIdLst>", "<p:sldIdLst>" + "".join(ids) + "</p:sldIdLst>",
                          presentation, flags=re.S)
    rels = re.sub(r'<Relationship [^>]*relationships/slide" [^>]*/>', "", rels)
    rels = rels.replace("</Relationships>", "".join(items) + "</Relationships>")
    out["ppt/presentation.xml"] = presentation.encode()
    out["ppt/_rels/presentation.xml.rels"] = rels.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in out.items():
            z.writestr(name, data)


def slide_xml(path: str) -> int:
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist() if SLIDE_XML.match(i.filename))


def peer_main(path: str) -> int:
    """The script a user might write: every slide in presentation order, the
    text of each paragraph, then its notes."""
    write = sys.stdout.write
    with zipfile.ZipFile(path) as z:
        targets = dict(re.findall(r'Id="([^"]+)"[^>]*Target="([^"]+)"',
                                  z.read("ppt/_rels/presentation.xml.rels").decode()))
        for rid in re.findall(r'<p:sldId [^>]*r:id="([^"]+)"', z.read("ppt/presentation.xml").decode()):
            name = "ppt/" + targets[rid]
            parts = [z.read(name).decode()]
            rels = re.findall(r'notesSlide" Target="\.\./notesSlides/([^"]+)"',
                              z.read(name.replace("slides/", "slides/_rels/") + ".rels").decode())
            if rels:
                parts.append(z.read("ppt/notesSlides/" + rels[0]).decode())
            for xml in parts:
                for paragraph in re.findall(r"<a:p>.*?</a:p>", xml, re.S):
                    text = "".join(re.findall(r"<a:t>([^<]*)</a:t>", paragraph))
                    if text:
                        write(html.unescape(text) + "\n")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=10, help="PPTX size in MB (10^6 bytes); default 10")
    parser.add_argument("--repeat", type=int, default=3, help="timed conversions; the best counts")
    parser.add_argument("--producer", choices=("pandoc", "libreoffice"), default="pandoc",
                        help="who writes the parts: pandoc, or pandoc then LibreOffice; default pandoc")
    parser.add_argument("--no-soffice", action="store_true", help="skip the LibreOffice run")
    parser.add_argument("--scaling", action="store_true", help="also time half and double the size")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    parser.add_argument("--peer", metavar="PATH", help=argparse.SUPPRESS)
    parser.add_argument("--convert", metavar="PATH", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer:
        return peer_main(args.peer)
    if args.convert:
        return convert_main(args.convert, LIMITS)
    if not shutil.which("pandoc"):
        raise SystemExit("pandoc makes the input: install it (apt-get install pandoc)")

    ravlin = import_ravlin()
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        sizes = [args.size_mb] + ([args.size_mb / 2, args.size_mb * 2] if args.scaling else [])
        rates = []
        for size_mb in sizes:
            path = os.path.join(where, f"bench-{args.producer}-{size_mb:g}mb.pptx")
            make_pptx(path, int(size_mb * MB), rng, where, args.producer)
            on_disk = os.path.getsize(path)
            xml = slide_xml(path)
            best, best_cpu = best_time(ravlin, path, args.repeat, LIMITS)
            wall, rss, first = measured([sys.executable, os.path.abspath(__file__), "--convert", path])
            rates.append((size_mb, best_cpu))
            print(f"\n{os.path.basename(path)}: {on_disk / MB:.1f} MB on disk, {xml / MB:.1f} MB of slide XML")
            print(f"  convert() best of {args.repeat}: {best:.3f} s wall, {xml / MB / best:.0f} MB/s of slide XML; "
                  f"{best_cpu:.3f} s of processor time, {xml / MB / best_cpu:.0f} MB/s")
            print(f"  fresh child: {wall:.3f} s wall ({first:.3f} s converting), peak RSS {rss / 1024:.0f} MiB "
                  f"= {rss * 1024 / xml:.2f} x the slide XML")
            if size_mb != args.size_mb:
                continue
            p_wall, p_rss, _ = measured([sys.executable, os.path.abspath(__file__), "--peer", path])
            print(f"  zipfile + regex script: {p_wall:.3f} s wall, peak RSS {p_rss / 1024:.0f} MiB; "
                  f"{p_wall / best:.1f} x against convert(), {p_wall / wall:.1f} x against the whole child process")
            if not args.no_soffice and shutil.which("soffice"):
                start = time.perf_counter()
                soffice(where, "odp", path, os.path.join(where, "soffice-out"))
                s_wall = time.perf_counter() - start
                print(f"  soffice --convert-to odp (one run): {s_wall:.1f} s wall, {s_wall / best:.0f} x convert()")
        if args.scaling:
            base = rates[0]
            for size_mb, seconds in rates[1:]:
                print(f"scaling: {size_mb / base[0]:g} x the input took {seconds / base[1]:.2f} x the processor time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
