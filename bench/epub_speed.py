#!/usr/bin/env python3
"""Speed and memory of EPUB conversion through the Python API, beside pandoc.

Builds an EPUB of about --size-mb megabytes (compressed, as on disk): pandoc
writes a real book from generated Markdown (chapters of about 100 kB of
headings, paragraphs of runs in bold, italic and code, links, nested bullet
and numbered lists, tables, footnotes), and its chapters are repeated under new names in the
manifest and the spine until the book reaches the size, so that the
container, package and chapters are pandoc's own. Then:

- times ravlin.convert() (path input, memory output), best of --repeat, and
  reports MB/s of unpacked chapter XHTML (the sum of the spine's chapter
  sizes);
- runs one conversion in a fresh child process for its peak resident
  memory, against the unpacked chapter XHTML;
- times the same chapters joined into one HTML page, for what the HTML
  reader alone costs;
- runs `pandoc -f epub -t gfm` on the same file in the same run (unless
  --no-pandoc), with its address space capped (--pandoc-memory-gib), and
  prints the time ratio;
- with --scaling, also times half and double the size (time should about
  double with the input), and a book of one chapter holding the whole text.

Prints the machine (CPU model, cores, load average) first. Standard library
and pandoc only:

    python3 bench/epub_speed.py                  # 10 MB, with pandoc
    python3 bench/epub_speed.py --size-mb 2 --scaling

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else the
build tree).
"""

from __future__ import annotations

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from docx_speed import best_time, machine, make_markdown  # noqa: E402
from text_csv_speed import import_ravlin, measured  # noqa: E402

MB = 1_000_000


def seed_book(rng: random.Random, work: str) -> list[tuple[str, bytes]]:
    """pandoc's book from about 1 MB of Markdown, one chapter per level-one
    heading; its entries in archive order."""
    seed = os.path.join(work, "seed.epub")
    if not os.path.exists(seed):
        source = os.path.join(work, "seed.md")
        # Chapters of about 100 kB of Markdown, as a novel's are: the
        # generated level-one headings move one level down.
        blocks = make_markdown(1 * MB, rng).split("\n\n")
        text, size, chapters = [], 0, 0
        for block in blocks:
            if chapters == 0 or size > 100_000:
                chapters += 1
                text.append(f"# Chapter {chapters}")
                size = 0
            text.append("#" + block if block.startswith("# ") else block)
            size += len(block)
        with open(source, "w") as f:
            f.write("---\ntitle: Bench Book\nauthor: Generated\nlang: en\n---\n\n" + "\n\n".join(text))
        subprocess.run(["pandoc", source, "-o", seed], check=True)
    with zipfile.ZipFile(seed) as z:
        return [(info.filename, z.read(info)) for info in z.infolist()]


def make_epub(path: str, size: int, parts: list[tuple[str, bytes]], one_chapter: bool = False) -> None:
    """The seed book's chapters repeated until the book is about `size`
    bytes; with `one_chapter`, all of that text in a single chapter."""
    entries = dict(parts)
    opf_name = next(n for n in entries if n.endswith(".opf"))
    opf = entries[opf_name].decode()
    chapters = re.findall(r'<item id="(ch\d+_xhtml)" href="(text/ch\d+\.xhtml)"', opf)
    compressed = sum(len(zlib.compress(entries["EPUB/" + href], 6)) for _, href in chapters)
    copies = max(1, round(size / compressed))
    new_chapters = []
    if one_chapter:
        bodies = []
        for _, href in chapters:
            text = entries["EPUB/" + href].decode()
            bodies.append(text.split("<body", 1)[1].split(">", 1)[1].rsplit("</body>", 1)[0])
        head = entries["EPUB/" + chapters[0][1]].decode().split("<body", 1)[0]
        whole = head + "<body>" + "".join(bodies) * copies + "</body></html>"
        new_chapters.append(("all", "text/all.xhtml", whole.encode()))
    else:
        for k in range(copies):
            for item_id, href in chapters:
                new_chapters.append((f"k{k}_{item_id}", href.replace("text/", f"text/k{k}_"),
                                     entries["EPUB/" + href]))
    items = "".join(f'<item id="{i}" href="{h}" media-type="application/xhtml+xml" />' for i, h, _ in new_chapters)
    refs = "".join(f'<itemref idref="{i}" />' for i, _, _ in new_chapters)
    metadata = opf.split("<manifest>", 1)[0]
    new_opf = (metadata + '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" '
               f'properties="nav" />{items}</manifest><spine>{refs}</spine></package>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        for name, data in parts:
            if name == "mimetype" or name == opf_name or re.match(r"EPUB/text/ch\d+\.xhtml$", name):
                continue
            out.writestr(name, data)
        out.writestr(opf_name, new_opf)
        for _, href, data in new_chapters:
            out.writestr("EPUB/" + href, data)


def unpacked_chapters(path: str) -> int:
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist() if i.filename.startswith("EPUB/text/"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=10, help="EPUB size in MB (10^6 bytes); default 10")
    parser.add_argument("--repeat", type=int, default=3, help="timed conversions; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="skip the pandoc comparison")
    parser.add_argument("--scaling", action="store_true", help="also time half and double the size, and one chapter")
    parser.add_argument("--pandoc-memory-gib", type=float, default=12,
                        help="address-space cap for pandoc (it holds the whole book); default 12")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    args = parser.parse_args()
    if not shutil.which("pandoc"):
        raise SystemExit("pandoc makes the input: install it (apt-get install pandoc)")

    ravlin = import_ravlin()
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        parts = seed_book(rng, where)
        books = [(args.size_mb, False)]
        if args.scaling:
            books += [(args.size_mb / 2, False), (args.size_mb * 2, False), (args.size_mb, True)]
        rates = []
        for size_mb, one_chapter in books:
            path = os.path.join(where, f"bench-{size_mb:g}mb{'-one-chapter' if one_chapter else ''}.epub")
            make_epub(path, int(size_mb * MB), parts, one_chapter)
            on_disk = os.path.getsize(path)
            xhtml = unpacked_chapters(path)
            best, best_cpu = best_time(ravlin, path, args.repeat)
            script = os.path.join(HERE, "text_csv_speed.py")
            wall, rss, first = measured([sys.executable, script, "--convert", path])
            rates.append((xhtml, best_cpu, one_chapter))
            print(f"\n{os.path.basename(path)}: {on_disk / MB:.1f} MB on disk, {xhtml / MB:.1f} MB of chapter XHTML")
            print(f"  convert() best of {args.repeat}: {best:.3f} s wall, {xhtml / MB / best:.0f} MB/s of XHTML; "
                  f"{best_cpu:.3f} s of processor time, {xhtml / MB / best_cpu:.0f} MB/s")
            print(f"  fresh child: {wall:.3f} s wall ({first:.3f} s converting), peak RSS {rss / 1024:.0f} MiB "
                  f"= {rss * 1024 / xhtml:.2f} x the chapter XHTML")
            if size_mb == args.size_mb and not one_chapter:
                # The same chapters as one HTML page: what the HTML reader
                # alone costs, beside which the archive and spine show.
                page = path[:-5] + ".html"
                with zipfile.ZipFile(path) as z, open(page, "wb") as out:
                    for name in z.namelist():
                        if name.startswith("EPUB/text/"):
                            out.write(z.read(name))
                h_best, h_cpu = best_time(ravlin, page, args.repeat)
                print(f"  the chapters as one HTML page: {h_best:.3f} s wall, {h_cpu:.3f} s of processor time, "
                      f"{xhtml / MB / h_cpu:.0f} MB/s; the book takes {best_cpu / h_cpu:.2f} x that")
            if not args.no_pandoc and size_mb == args.size_mb and not one_chapter:
                try:
                    cap = int(args.pandoc_memory_gib * (1 << 30))
                    p_wall, p_rss, _ = measured(["prlimit", f"--as={cap}", "pandoc", "-f", "epub", "-t", "gfm", path,
                                                 "-o", os.devnull])
                except SystemExit as failed:
                    print(f"  pandoc -f epub -t gfm failed: {str(failed).strip().splitlines()[-1]}")
                    continue
                print(f"  pandoc -f epub -t gfm: {p_wall:.1f} s wall, peak RSS {p_rss / 1024:.0f} MiB")
                print(f"  pandoc / ravlin: {p_wall / best:.0f} x against convert(), {p_wall / wall:.0f} x against "
                      "the whole child process")
        if args.scaling:
            base_bytes, base_seconds, _ = rates[0]
            for xhtml, seconds, one_chapter in rates[1:]:
                label = "one chapter of" if one_chapter else ""
                print(f"scaling: {label} {xhtml / base_bytes:.2f} x the XHTML took {seconds / base_seconds:.2f} x "
                      "the processor time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
