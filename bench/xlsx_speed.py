#!/usr/bin/env python3
"""Speed and memory of XLSX conversion beside xlsx2csv (and, once, LibreOffice).

Generates a workbook of --cells cells (default 1,000,000: ten columns of
numbers, dates and shared strings, the strings drawn with repetition from a
pool), written the way spreadsheet programs write it (deflated parts, shared
strings, a date style). Then, on the same file, in the same run:

- ravlin.convert() (path input, memory output), best of --repeat in this
  process, and once in a fresh child process for its peak resident memory;
- xlsx2csv (Debian's package), best of --repeat, with its peak memory;
- with --soffice, one `soffice --headless --convert-to csv`, for scale;
- with --scaling, ravlin on half and twice the cells, to show that time
  grows about linearly.

Prints the machine (CPU model, cores, load average), MB/s of unpacked sheet
XML, the ratio to xlsx2csv, and peak RSS against the unpacked XML. Targets:
at least 100 MB/s of sheet XML on one core, at least 20 x xlsx2csv, peak RSS
under 3 x the unpacked XML. Standard library only:

    PYTHONPATH=python RAVLIN_LIBRARY=build/libravlin.so python3 bench/xlsx_speed.py [--cells N]
"""

from __future__ import annotations

import argparse
import datetime
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from text_csv_speed import machine  # noqa: E402
PYTHON_DIR = os.path.join(os.path.dirname(HERE), "python")
MB = 1_000_000
COLUMNS = 10
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WORDS = ("north south east west invoice payment account balance forecast budget review release "
         "Zürich Kraków São Paulo 東京 Ünïcödé").split()


def column_name(n: int) -> str:
    name = ""
    while n:
        n, r = divmod(n - 1, 26)
        name = chr(65 + r) + name
    return name


def make_workbook(path: str, cells: int, rng: random.Random) -> int:
    """Writes the workbook; returns the bytes of its unpacked sheet XML."""
    pool = [" ".join(rng.choices(WORDS, k=rng.randint(1, 4))) + f" {i}" for i in range(max(cells // 20, 10))]
    letters = [column_name(c + 1) for c in range(COLUMNS)]
    rows = (cells + COLUMNS - 1) // COLUMNS
    parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n',
             f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><dimension ref="A1:{letters[-1]}{rows}"/><sheetData>']
    used = 0
    for r in range(1, rows + 1):
        row = [f'<row r="{r}" spans="1:{COLUMNS}">']
        for c in range(COLUMNS):
            if used == cells:
                break
            used += 1
            ref = f"{letters[c]}{r}"
            kind = c % 3
            if kind == 0:
                row.append(f'<c r="{ref}" t="s"><v>{rng.randrange(len(pool))}</v></c>')
            elif kind == 1:
                row.append(f'<c r="{ref}"><v>{rng.uniform(-1e6, 1e6):.6g}</v></c>')
            else:
                row.append(f'<c r="{ref}" s="1"><v>{rng.randint(36526, 47482)}</v></c>')
        row.append("</row>")
        parts.append("".join(row))
    parts.append("</sheetData></worksheet>")
    sheet = "".join(parts).encode()
    strings = "".join(f"<si><t>{s}</t></si>" for s in pool)
    shared = (f'<?xml version="1.0" encoding="UTF-8"?>\n<sst xmlns="{MAIN}" count="{len(pool)}" '
              f'uniqueCount="{len(pool)}">{strings}</sst>').encode()
    styles = (f'<?xml version="1.0" encoding="UTF-8"?>\n<styleSheet xmlns="{MAIN}"><numFmts count="1">'
              '<numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/></numFmts><cellXfs count="2">'
              '<xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>').encode()
    workbook = (f'<?xml version="1.0" encoding="UTF-8"?>\n<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
                '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>').encode()
    rels = ('<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/'
            f'package/2006/relationships"><Relationship Id="rId1" Type="{REL}/worksheet" '
            f'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{REL}/sharedStrings" '
            f'Target="sharedStrings.xml"/><Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
            '</Relationships>').encode()
    types = ('<?xml version="1.0" encoding="UTF-8"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/'
             'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
             'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override '
             'PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
             'sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/'
             'sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
             'sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>').encode()
    root = ('<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/'
            f'package/2006/relationships"><Relationship Id="rId1" Type="{REL}/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>').encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name, data in (("[Content_Types].xml", types), ("_rels/.rels", root), ("xl/workbook.xml", workbook),
                           ("xl/_rels/workbook.xml.rels", rels), ("xl/styles.xml", styles),
                           ("xl/sharedStrings.xml", shared), ("xl/worksheets/sheet1.xml", sheet)):
            z.writestr(name, data)
    return len(sheet)


def import_ravlin():
    sys.path.insert(0, PYTHON_DIR)
    import ravlin  # noqa: E402

    return ravlin


def measured(command: list[str]) -> tuple[float, int]:
    """Wall seconds and peak RSS (KiB) of `command`, the only child of a fresh wrapper process."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", "--", *command],
                          capture_output=True, text=True, check=False, env={**os.environ, "PYTHONPATH": PYTHON_DIR})
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr[-2000:]}")
    seconds, rss = done.stdout.split()[:2]
    return float(seconds), int(rss)


def measure_main(command: list[str]) -> int:
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        return done.returncode
    print(f"{seconds:.6f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
    return 0


def convert_main(path: str) -> int:
    ravlin = import_ravlin()
    result = ravlin.convert(path)
    if not result.ok:
        sys.stderr.write(result.reports_json.decode() + "\n")
        return 1
    return 0


def best_convert(ravlin, path: str, repeat: int) -> tuple[float, float]:
    """The best wall and CPU seconds of `repeat` conversions. The CPU time (the
    process's, whose only busy thread is then the conversion's) says what one
    core does when other work shares the machine."""
    best, cpu = float("inf"), float("inf")
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = ravlin.convert(path)
        best = min(best, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
        if not result.ok or result.reports:
            raise SystemExit(f"{path}: {result.reports_json.decode()}")
        del result
    return best, cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--soffice", action="store_true", help="also time LibreOffice's CSV export once")
    parser.add_argument("--scaling", action="store_true", help="also time half and twice the cells")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--convert", metavar="PATH", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        return measure_main(args.command)
    if args.convert:
        return convert_main(args.convert)

    ravlin = import_ravlin()
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}, {datetime.date.today()}")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "book.xlsx")
        xml = make_workbook(path, args.cells, random.Random(args.seed))
        print(f"workbook: {args.cells} cells, {os.path.getsize(path) / MB:.1f} MB packed, "
              f"{xml / MB:.1f} MB of sheet XML")

        tiny = os.path.join(tmp, "tiny.xlsx")
        make_workbook(tiny, 1, random.Random(args.seed))
        _, base = measured([sys.executable, os.path.abspath(__file__), "--convert", tiny])
        print(f"baseline child (interpreter and library, a one-cell workbook): peak RSS {base / 1024:.0f} MiB")

        seconds, cpu = best_convert(ravlin, path, args.repeat)
        _, rss = measured([sys.executable, os.path.abspath(__file__), "--convert", path])
        print(f"ravlin:   {seconds * 1000:7.0f} ms  {xml / MB / seconds:6.1f} MB/s of sheet XML  "
              f"peak RSS {rss / 1024:.0f} MiB, {(rss - base) / 1024:.0f} MiB above the baseline "
              f"({(rss - base) * 1024 / xml:.2f} x the sheet XML)")
        print(f"          {cpu * 1000:7.0f} ms of CPU  {xml / MB / cpu:6.1f} MB/s of sheet XML per CPU second")

        tool = shutil.which("xlsx2csv")
        if tool:
            best, peak = float("inf"), 0
            for _ in range(args.repeat):
                wall, kib = measured([tool, path, os.devnull])
                best, peak = min(best, wall), max(peak, kib)
            print(f"xlsx2csv: {best * 1000:7.0f} ms  {xml / MB / best:6.1f} MB/s  peak RSS {peak / 1024:.0f} MiB"
                  f"  -> ravlin is {best / seconds:.1f} x faster")
        if args.soffice and shutil.which("soffice"):
            wall, kib = measured(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless",
                                  "--convert-to", "csv", "--outdir", tmp, path])
            print(f"soffice:  {wall * 1000:7.0f} ms  peak RSS {kib / 1024:.0f} MiB"
                  f"  -> ravlin is {wall / seconds:.1f} x faster")
        if args.scaling:
            for factor in (0.5, 2):
                scaled = os.path.join(tmp, f"scaled-{factor}.xlsx")
                size = make_workbook(scaled, int(args.cells * factor), random.Random(args.seed))
                t, c = best_convert(ravlin, scaled, args.repeat)
                print(f"  {factor:>3} x cells: {t * 1000:7.0f} ms, {c * 1000:.0f} ms of CPU ({t / seconds:.2f} x the "
                      f"time, {c / cpu:.2f} x the CPU, {size / xml:.2f} x the XML)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
