#!/usr/bin/env python3
"""Speed and memory of DOCX conversion through the Python API, beside pandoc.

Builds a DOCX of about --size-mb megabytes (compressed, as on disk): pandoc
writes a real document from generated Markdown (headings, paragraphs of
runs in bold, italic and code, links, nested bullet and numbered lists,
tables, footnotes), and its body is repeated until the package reaches the
size, so that the parts, styles and numbering are pandoc's own. Then:

- times ravlin.convert() (path input, memory output), best of --repeat, and
  reports MB/s of unpacked part XML (the sum of the XML parts' sizes);
- runs one conversion in a fresh child process for its peak resident
  memory, against the unpacked XML;
- runs `pandoc -f docx -t gfm` on the same file in the same run (unless
  --no-pandoc), with its address space capped (--pandoc-memory-gib), and
  prints the time ratio, or that pandoc ran out of memory;
- with --scaling, also times half and double the size (time should about
  double with the input).

Prints the machine (CPU model, cores, load average) first. Standard library
and pandoc only:

    python3 bench/docx_speed.py                  # 20 MB, with pandoc
    python3 bench/docx_speed.py --size-mb 2 --scaling

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else the
build tree).
"""

from __future__ import annotations

import argparse
import io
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
from text_csv_speed import WORDS, import_ravlin, machine, measured, sentence  # noqa: E402

MB = 1_000_000


def inline(rng: random.Random) -> str:
    words = sentence(rng).split(" ")
    for i in range(len(words)):
        roll = rng.random()
        if roll < 0.05:
            words[i] = f"**{words[i]}**"
        elif roll < 0.09:
            words[i] = f"*{words[i]}*"
        elif roll < 0.1:
            words[i] = f"`{words[i]}`"
        elif roll < 0.11:
            words[i] = f"[{words[i]}](https://example.com/{rng.randint(1, 999)})"
    return " ".join(words)


def make_markdown(size: int, rng: random.Random) -> str:
    parts, total, notes = [], 0, 0
    while total < size:
        roll = rng.random()
        if roll < 0.08:
            block = "#" * rng.randint(1, 3) + " " + " ".join(rng.choices(WORDS, k=4)).title()
        elif roll < 0.2:
            block = "\n".join(f"- {inline(rng)}" + (f"\n  - {inline(rng)}" if rng.random() < 0.3 else "")
                              for _ in range(rng.randint(2, 6)))
        elif roll < 0.3:
            block = "\n".join(f"{n}. {inline(rng)}" for n in range(1, rng.randint(3, 7)))
        elif roll < 0.36:
            cols = rng.randint(2, 5)
            rows = ["| " + " | ".join(rng.choice(WORDS).title() for _ in range(cols)) + " |",
                    "|" + "---|" * cols]
            for _ in range(rng.randint(2, 8)):
                rows.append("| " + " | ".join(" ".join(rng.choices(WORDS, k=rng.randint(1, 3)))
                                              for _ in range(cols)) + " |")
            block = "\n".join(rows)
        else:
            text = " ".join(inline(rng) for _ in range(rng.randint(1, 4)))
            if rng.random() < 0.05:
                notes += 1
                text += f"[^n{notes}]\n\n[^n{notes}]: {inline(rng)}"
            block = text
        parts.append(block + "\n\n")
        total += len(block) + 2
    return "".join(parts)


def make_docx(path: str, size: int, rng: random.Random, work: str) -> None:
    """pandoc writes a document from about 1 MB of Markdown; its body repeats
    until the package is `size` bytes."""
    source = os.path.join(work, "seed.md")
    seed_docx = os.path.join(work, "seed.docx")
    if not os.path.exists(seed_docx):
        with open(source, "w") as f:
            f.write(make_markdown(1 * MB, rng))
        subprocess.run(["pandoc", source, "-o", seed_docx], check=True)
    with zipfile.ZipFile(seed_docx) as z:
        parts = [(info.filename, z.read(info)) for info in z.infolist()]
    document = dict(parts)["word/document.xml"].decode()
    head, rest = document.split("<w:body>", 1)
    body, tail = rest.rsplit("<w:sectPr", 1)
    compressed_body = len(zlib_size(body.encode()))
    copies = max(1, round(size / compressed_body))
    new_document = (head + "<w:body>" + body * copies + "<w:sectPr" + tail).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts:
            out.writestr(name, new_document if name == "word/document.xml" else data)


def zlib_size(data: bytes) -> bytes:
    import zlib
    return zlib.compress(data, 6)


def unpacked_xml(path: str) -> int:
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist() if re.search(r"\.(xml|rels)$", i.filename))


def best_time(ravlin, path: str, repeat: int, limits=None) -> tuple[float, float]:
    """The best wall time and the best processor time (all threads of this
    process) of `repeat` conversions: on a loaded machine the second says
    what one core does, the first also what waiting for one cost."""
    best, best_cpu = float("inf"), float("inf")
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = ravlin.convert(path, limits=limits)
        elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
        if not result.ok:
            raise SystemExit(f"{path}: conversion failed: {result.reports_json.decode()[:2000]}")
        best, best_cpu = min(best, elapsed), min(best_cpu, cpu)
        del result
    return best, best_cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=20, help="DOCX size in MB (10^6 bytes); default 20")
    parser.add_argument("--repeat", type=int, default=3, help="timed conversions; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="skip the pandoc comparison")
    parser.add_argument("--scaling", action="store_true", help="also time half and double the size")
    parser.add_argument("--pandoc-memory-gib", type=float, default=12,
                        help="address-space cap for pandoc (it holds the whole document); default 12")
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
        sizes = [args.size_mb] + ([args.size_mb / 2, args.size_mb * 2] if args.scaling else [])
        rates = []
        for size_mb in sizes:
            path = os.path.join(where, f"bench-{size_mb:g}mb.docx")
            make_docx(path, int(size_mb * MB), rng, where)
            on_disk = os.path.getsize(path)
            xml = unpacked_xml(path)
            best, best_cpu = best_time(ravlin, path, args.repeat)
            script = os.path.join(HERE, "text_csv_speed.py")
            wall, rss, first = measured([sys.executable, script, "--convert", path])
            rates.append((size_mb, best_cpu))
            print(f"\n{os.path.basename(path)}: {on_disk / MB:.1f} MB on disk, {xml / MB:.1f} MB of part XML")
            print(f"  convert() best of {args.repeat}: {best:.3f} s wall, {xml / MB / best:.0f} MB/s of part XML; "
                  f"{best_cpu:.3f} s of processor time, {xml / MB / best_cpu:.0f} MB/s")
            print(f"  fresh child: {wall:.3f} s wall ({first:.3f} s converting), peak RSS {rss / 1024:.0f} MiB "
                  f"= {rss * 1024 / xml:.2f} x the part XML")
            if not args.no_pandoc and size_mb == args.size_mb:
                try:
                    cap = int(args.pandoc_memory_gib * (1 << 30))
                    p_wall, p_rss, _ = measured(["prlimit", f"--as={cap}", "pandoc", "-f", "docx", "-t", "gfm", path,
                                                 "-o", os.devnull])
                except SystemExit as failed:
                    # pandoc holds the whole document tree: large inputs can exhaust memory.
                    print(f"  pandoc -f docx -t gfm failed: {str(failed).strip().splitlines()[-1]}")
                    continue
                print(f"  pandoc -f docx -t gfm: {p_wall:.1f} s wall, peak RSS {p_rss / 1024:.0f} MiB")
                print(f"  pandoc / ravlin: {p_wall / best:.0f} x against convert(), {p_wall / wall:.0f} x against "
                      "the whole child process")
        if args.scaling:
            base = rates[0]
            for size_mb, seconds in rates[1:]:
                print(f"scaling: {size_mb / base[0]:g} x the input took {seconds / base[1]:.2f} x the processor time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
