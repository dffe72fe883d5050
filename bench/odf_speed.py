#!/usr/bin/env python3
"""Speed and memory of ODT, ODS and ODP conversion through the Python API,
beside the tools a user would pick instead.

ODT: pandoc writes a real document from generated Markdown (headings,
paragraphs of runs in bold, italic and code, links, nested lists, tables,
footnotes), and its body repeats until the package is about --odt-mb
megabytes. Beside it, in the same run, `pandoc -f odt -t gfm` on the same
file.

ODS: a workbook of --ods-cells cells written here the way LibreOffice writes
them (strings, numbers, percentages, dates, times, booleans, formulas with
cached values, repeated empty cells). Beside it, in the same run, a Python
zipfile and regular-expression extraction of the cells' texts (the shortest
script a user would write), and, once and for scale, LibreOffice's own
`soffice --convert-to csv` (unless --no-libreoffice).

ODP: LibreOffice's deck of the tests (tests/fixtures/odf/deck.odp), its
slides repeated until its content.xml is about --odp-mb megabytes. Beside it, in
the same run, a Python zipfile and regular-expression extraction of the
paragraphs' texts (pandoc does not read presentations, and LibreOffice
exports them to no text format).

For each: the best of --repeat conversions (path input, memory output) as
wall and processor time, MB/s of unpacked content XML, one conversion in a
fresh child process for its peak resident memory against the unpacked XML;
with --scaling, half and double the input (time should about double).

Prints the machine (CPU model, cores, load average) first. Standard library,
pandoc and LibreOffice only:

    python3 bench/odf_speed.py                      # 20 MB ODT, 1,000,000 cells, 20 MB ODP
    python3 bench/odf_speed.py --odt-mb 5 --ods-cells 500000 --odp-mb 5 --scaling

Twice 1,000,000 cells pass the default max_entry_uncompressed (256 MiB of
content.xml): time the scaling from 500,000.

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
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from docx_speed import best_time, make_markdown, zlib_size  # noqa: E402
from text_csv_speed import WORDS, import_ravlin, machine, measured  # noqa: E402

MB = 1_000_000


def content_xml(path: str) -> int:
    with zipfile.ZipFile(path) as z:
        return z.getinfo("content.xml").file_size


def report_conversion(ravlin, path: str, repeat: int) -> tuple[float, float, float]:
    """Prints and returns the best wall and processor times and the child's wall time."""
    xml = content_xml(path)
    best, best_cpu = best_time(ravlin, path, repeat)
    wall, rss, first = measured([sys.executable, os.path.join(HERE, "text_csv_speed.py"), "--convert", path])
    print(f"\n{os.path.basename(path)}: {os.path.getsize(path) / MB:.1f} MB on disk, {xml / MB:.1f} MB of "
          "content.xml")
    print(f"  convert() best of {repeat}: {best:.3f} s wall, {xml / MB / best:.0f} MB/s of content XML; "
          f"{best_cpu:.3f} s of processor time, {xml / MB / best_cpu:.0f} MB/s")
    print(f"  fresh child: {wall:.3f} s wall ({first:.3f} s converting), peak RSS {rss / 1024:.0f} MiB "
          f"= {rss * 1024 / xml:.2f} x the content XML")
    return best, best_cpu, wall


def scaling(rates: list[tuple[float, float]]) -> None:
    base_size, base_seconds = rates[0]
    for size, seconds in rates[1:]:
        print(f"scaling: {size / base_size:g} x the input took {seconds / base_seconds:.2f} x the processor time")


# ---------------------------------------------------------------- ODT


def make_odt(path: str, size: int, rng: random.Random, work: str) -> None:
    """pandoc writes an ODT from about 1 MB of Markdown; its body repeats
    until the package is `size` bytes."""
    seed = os.path.join(work, "seed.odt")
    if not os.path.exists(seed):
        source = os.path.join(work, "seed.md")
        with open(source, "w") as f:
            f.write(make_markdown(1 * MB, rng))
        subprocess.run(["pandoc", source, "-o", seed], check=True)
    with zipfile.ZipFile(seed) as z:
        parts = [(info.filename, z.read(info)) for info in z.infolist()]
    content = dict(parts)["content.xml"].decode()
    head, rest = content.split("<office:text>", 1)
    body, tail = rest.rsplit("</office:text>", 1)
    copies = max(1, round(size / len(zlib_size(body.encode()))))
    new_content = (head + "<office:text>" + body * copies + "</office:text>" + tail).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts:
            out.writestr(name, new_content if name == "content.xml" else data)


def bench_odt(ravlin, args, rng: random.Random, where: str) -> None:
    rates = []
    sizes = [args.odt_mb] + ([args.odt_mb / 2, args.odt_mb * 2] if args.scaling else [])
    for size_mb in sizes:
        path = os.path.join(where, f"bench-{size_mb:g}mb.odt")
        make_odt(path, int(size_mb * MB), rng, where)
        best, best_cpu, wall = report_conversion(ravlin, path, args.repeat)
        rates.append((size_mb, best_cpu))
        if size_mb == args.odt_mb and not args.no_pandoc:
            cap = int(args.pandoc_memory_gib * (1 << 30))
            try:
                p_wall, p_rss, _ = measured(["prlimit", f"--as={cap}", "pandoc", "-f", "odt", "-t", "gfm", path,
                                             "-o", os.devnull])
            except SystemExit as failed:
                print(f"  pandoc -f odt -t gfm failed: {str(failed).strip().splitlines()[-1]}")
                continue
            print(f"  pandoc -f odt -t gfm: {p_wall:.1f} s wall, peak RSS {p_rss / 1024:.0f} MiB")
            print(f"  pandoc / ravlin: {p_wall / best:.0f} x against convert(), {p_wall / wall:.0f} x against the "
                  "whole child process")
    if args.scaling:
        scaling(rates)


# ---------------------------------------------------------------- ODS

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" '
      'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"')


def cell(rng: random.Random, row: int, column: int) -> str:
    roll = rng.random()
    if roll < 0.35:
        value = round(rng.uniform(-1e5, 1e5), 2)
        return (f'<table:table-cell office:value-type="float" office:value="{value}" calcext:value-type="float">'
                f"<text:p>{value}</text:p></table:table-cell>")
    if roll < 0.6:
        text = " ".join(rng.choices(WORDS, k=rng.randint(1, 4)))
        return (f'<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>{text}</text:p>'
                "</table:table-cell>")
    if roll < 0.7:
        day = f"20{rng.randint(10, 29)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
        return (f'<table:table-cell table:style-name="ce2" office:value-type="date" office:date-value="{day}" '
                f'calcext:value-type="date"><text:p>{day}</text:p></table:table-cell>')
    if roll < 0.77:
        share = rng.randint(0, 100) / 100
        return (f'<table:table-cell table:style-name="ce1" office:value-type="percentage" office:value="{share}" '
                f'calcext:value-type="percentage"><text:p>{round(share * 100)}%</text:p></table:table-cell>')
    if roll < 0.82:
        h, m, s = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        return (f'<table:table-cell table:style-name="ce3" office:value-type="time" '
                f'office:time-value="PT{h:02d}H{m:02d}M{s:02d}S" calcext:value-type="time">'
                f"<text:p>{h:02d}:{m:02d}:{s:02d}</text:p></table:table-cell>")
    if roll < 0.85:
        flag = rng.random() < 0.5
        return (f'<table:table-cell office:value-type="boolean" office:boolean-value="{str(flag).lower()}" '
                f'calcext:value-type="boolean"><text:p>{str(flag).upper()}</text:p></table:table-cell>')
    if roll < 0.95 and row > 0 and column > 0:
        value = rng.randint(0, 999)
        return (f'<table:table-cell table:formula="of:=[.A{row}]+{column}" office:value-type="float" '
                f'office:value="{value}" calcext:value-type="float"><text:p>{value}</text:p></table:table-cell>')
    return "<table:table-cell/>"


def make_ods(path: str, cells: int, rng: random.Random) -> None:
    """`cells` cells in rows of 20 on two sheets, each row closed by the
    repeated empty cell LibreOffice writes up to its last column."""
    columns = 20
    rows = cells // columns
    sheets = []
    for name, count in (("Data", rows - rows // 4), ("More", rows // 4)):
        body = [f'<table:table table:name="{name}"><table:table-column table:number-columns-repeated="{columns}"/>']
        for r in range(count):
            body.append("<table:table-row>" + "".join(cell(rng, r, c) for c in range(columns)) +
                        '<table:table-cell table:number-columns-repeated="16364"/></table:table-row>')
        body.append('<table:table-row table:number-rows-repeated="1048000"><table:table-cell '
                    'table:number-columns-repeated="16384"/></table:table-row></table:table>')
        sheets.append("".join(body))
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NS}><office:body>'
               f'<office:spreadsheet>{"".join(sheets)}</office:spreadsheet></office:body></office:document-content>')
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
                '<manifest:file-entry manifest:full-path="/" manifest:version="1.3" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                "</manifest:manifest>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        out.writestr("content.xml", content)
        out.writestr("META-INF/manifest.xml", manifest)


CELL = re.compile(rb"<table:table-cell[^>]*?(?:/>|>(.*?)</table:table-cell>)", re.S)
TAG = re.compile(rb"<[^>]+>")


def regex_extract(path: str) -> int:
    """What a short script does: unzip content.xml and pull each cell's text."""
    with zipfile.ZipFile(path) as z:
        data = z.read("content.xml")
    return sum(1 for m in CELL.finditer(data) if m.group(1) is not None and TAG.sub(b"", m.group(1)))


def regex_peer(extract, path: str, what: str, best_cpu: float) -> None:
    start, start_cpu = time.perf_counter(), time.process_time()
    found = extract(path)
    regex, regex_cpu = time.perf_counter() - start, time.process_time() - start_cpu
    print(f"  zipfile + regex extraction: {regex:.3f} s wall, {regex_cpu:.3f} s of processor time ({found} "
          f"{what} with text); regex / ravlin: {regex_cpu / best_cpu:.1f} x by processor time")


def bench_ods(ravlin, args, rng: random.Random, where: str) -> None:
    rates = []
    counts = [args.ods_cells] + ([args.ods_cells // 2, args.ods_cells * 2] if args.scaling else [])
    for count in counts:
        path = os.path.join(where, f"bench-{count}-cells.ods")
        make_ods(path, count, rng)
        best, best_cpu, wall = report_conversion(ravlin, path, args.repeat)
        rates.append((count, best_cpu))
        if count != args.ods_cells:
            continue
        regex_peer(regex_extract, path, "cells", best_cpu)
        if not args.no_libreoffice and shutil.which("soffice"):
            out = os.path.join(where, "soffice-out")
            command = ["soffice", f"-env:UserInstallation=file://{where}/.lo-profile", "--headless",
                       "--convert-to", "csv", "--outdir", out, path]
            try:
                lo_wall, lo_rss, _ = measured(command)
                written = os.path.join(out, os.path.basename(path)[:-4] + ".csv")
                if not os.path.exists(written):
                    # soffice exits 0 when it cannot load a file.
                    raise SystemExit("soffice wrote no CSV")
                print(f"  soffice --convert-to csv (one run, first sheet): {lo_wall:.1f} s wall, peak RSS "
                      f"{lo_rss / 1024:.0f} MiB; LibreOffice / ravlin: {lo_wall / best:.1f} x against convert(), "
                      f"{lo_wall / wall:.1f} x against the whole child process")
            except SystemExit as failed:
                print(f"  soffice --convert-to csv failed: {str(failed).strip().splitlines()[-1]}")
    if args.scaling:
        scaling(rates)


# ---------------------------------------------------------------- ODP

DECK = os.path.join(HERE, "..", "tests", "fixtures", "odf", "deck.odp")
PARAGRAPH = re.compile(rb"<text:[ph][ >][^>]*?>(.*?)</text:[ph]>", re.S)


def make_odp(path: str, size: int) -> None:
    """LibreOffice's deck of the tests (titles, nested lists, a table, a
    picture, speaker notes), its slides repeated until content.xml is about
    `size` bytes (the slides compress a hundredfold)."""
    with zipfile.ZipFile(DECK) as z:
        parts = [(info.filename, z.read(info)) for info in z.infolist()]
    content = dict(parts)["content.xml"].decode()
    first = content.index("<draw:page ")
    last = content.rindex("</draw:page>") + len("</draw:page>")
    slides = content[first:last]
    copies = max(1, round(size / len(slides.encode())))
    new_content = (content[:first] + slides * copies + content[last:]).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts:
            if name == "mimetype":
                out.writestr(zipfile.ZipInfo(name), data)
            else:
                out.writestr(name, new_content if name == "content.xml" else data)


def regex_paragraphs(path: str) -> int:
    """What a short script does: unzip content.xml and pull each paragraph's text."""
    with zipfile.ZipFile(path) as z:
        data = z.read("content.xml")
    return sum(1 for m in PARAGRAPH.finditer(data) if TAG.sub(b"", m.group(1)))


def bench_odp(ravlin, args, where: str) -> None:
    rates = []
    sizes = [args.odp_mb] + ([args.odp_mb / 2, args.odp_mb * 2] if args.scaling else [])
    for size_mb in sizes:
        path = os.path.join(where, f"bench-{size_mb:g}mb.odp")
        make_odp(path, int(size_mb * MB))
        best, best_cpu, wall = report_conversion(ravlin, path, args.repeat)
        rates.append((size_mb, best_cpu))
        if size_mb != args.odp_mb:
            continue
        regex_peer(regex_paragraphs, path, "paragraphs", best_cpu)
    if args.scaling:
        scaling(rates)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--odt-mb", type=float, default=20, help="ODT size in MB (10^6 bytes); default 20; 0 skips")
    parser.add_argument("--ods-cells", type=int, default=1_000_000, help="ODS cells; default 1,000,000; 0 skips")
    parser.add_argument("--odp-mb", type=float, default=20, help="ODP content.xml in MB (10^6 bytes); default 20; 0 skips")
    parser.add_argument("--repeat", type=int, default=3, help="timed conversions; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="skip the pandoc comparison")
    parser.add_argument("--no-libreoffice", action="store_true", help="skip the LibreOffice run")
    parser.add_argument("--scaling", action="store_true", help="also time half and double the input")
    parser.add_argument("--pandoc-memory-gib", type=float, default=12,
                        help="address-space cap for pandoc (it holds the whole document); default 12")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    args = parser.parse_args()
    if args.odt_mb and not shutil.which("pandoc"):
        raise SystemExit("pandoc makes the ODT input: install it (apt-get install pandoc)")
    ravlin = import_ravlin()
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        if args.odt_mb:
            bench_odt(ravlin, args, rng, where)
        if args.ods_cells:
            bench_ods(ravlin, args, rng, where)
        if args.odp_mb:
            bench_odp(ravlin, args, where)
    return 0


if __name__ == "__main__":
    sys.exit(main())
