#!/usr/bin/env python3
"""Processor time and peak memory of every fixture of every reader, the
hostile ones among them, and of the small files of tests/python/hostile_files.py
that name one stream or part again and again; prints the slowest ten. Then
the Markdown shapes whose cost once grew faster than their size, each at one,
four and sixteen times, with how time and memory grow per fourfold input
(linear is x4); and the HTML tables whose spans once cost what every row of
their millions of columns would, at one and four times.

Each file is converted in a fresh child process of its own, limited to one
core (sched_setaffinity), through the Python API to memory; its processor
time and peak resident memory come from getrusage of that child, less what
a child converting an empty text file costs (the interpreter and the
library's loading). A conversion that passes --max-seconds of processor
time is stopped and shown as such.

The first line names the machine: processor, cores and load average. Not
run by CI. Standard library only:

    python3 bench/hostile_cases.py            # every case
    python3 bench/hostile_cases.py --top 25
    python3 bench/hostile_cases.py --growth-only

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else
the build tree).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import hostile_files  # noqa: E402
from text_csv_speed import machine  # noqa: E402

FORMATS = {".txt", ".md", ".csv", ".tsv", ".docx", ".rtf", ".xlsx", ".odt", ".pptx", ".html", ".htm", ".adoc",
           ".rst", ".ods", ".odp", ".epub", ".pdf", ".doc", ".xls", ".ppt", ".xlsb", ".zip"}

CHILD = r"""
import os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import resource
resource.setrlimit(resource.RLIMIT_CPU, (int(sys.argv[2]), int(sys.argv[2]) + 1))
import json, ravlin
r = ravlin.convert(sys.argv[1], from_format=sys.argv[3] or None, limits=json.loads(sys.argv[4]))
print(r.status_name)
"""


# One paragraph each: brackets that nothing closes, then brackets that fail
# on an unclosed link destination (the second half alone, or the text split
# into two paragraphs, always stayed linear); emphasis openers among them
# and closers inside the brackets that fail, the last bracket left open
# linking over the rest. 5 to 5.6 MB at one time. Each is (unit, times at
# one time) in order, and the end.
GROWTH = (
    ('"[a " then "[b]("', ((b"[a ", 800000), (b"[b](", 800000)), b"\n"),
    ('"![a " then "[b]("', ((b"![a ", 800000), (b"[b](", 800000)), b"\n"),
    ('"[a " then "[b](" then "]"', ((b"[a ", 800000), (b"[b](", 800000)), b"]\n"),
    ('"[a *" then "[b*](" then "](u)"', ((b"[a *", 555555), (b"[b*](", 555555)), b"](u)\n"),
    # Closers of "~~" that each stop at the one "~" before the asterisks.
    ('"~a " then "*b " then "x~~ "', ((b"~a ", 1), (b"*b ", 600000), (b"x~~ ", 600000)), b"\n"),
    ('"<a b=\\"" (a quote no tag closes)', ((b'<a b="', 600000),), b"\n"),
    ('"x <!-- -" (comments no "-->" ends)', ((b"x <!-- -", 450000),), b"\n"),
)
# Link reference definitions, one per line: 14 MB at one time.
DEFINITIONS_AT_ONE = 600000
# Text that looks like addresses GitHub would link, one word each (a text
# file, so that every byte reaches the Markdown writer as one text node):
# "www." host names each refused for the "_" of the one before, URLs each
# refused for "_" in their host, e-mail scans that start over at each "@",
# and punctuation that trimming takes off one byte at a time. About 4 MB
# at one time.
ADDRESS_GROWTH = (
    ('"www._" (refused host names)', ((b"www._", 800000),), b"\n"),
    ('"http://a_b.c!" (refused URLs)', ((b"http://a_b.c!", 300000),), b"\n"),
    ('"a@" (e-mail scans)', ((b"a@", 2000000),), b"b.cd\n"),
    ('"https://x.co" then ")"', ((b"https://x.co", 1), (b")", 4000000)), b"\n"),
    ('"https://x.co/" then "&a;"', ((b"https://x.co/", 1), (b"&a;", 1300000)), b"\n"),
)
GROWTH_TIMES = (1, 4, 16)
# Sixteen times makes more nodes than a conversion may by default.
GROWTH_LIMITS = {"max_nodes": 1 << 26}


def run(path: str, max_seconds: int, from_format: str = "", limits: dict | None = None) -> tuple[float, int, str]:
    """Processor seconds, peak KiB and the outcome of one child."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, path, str(max_seconds), from_format,
                              json.dumps(limits or {})],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=os.environ)
    out, err = child.stdout.read(), child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    if child.returncode < 0:
        outcome = "stopped past the time bound" if child.returncode in (-9, -24) else f"signal {-child.returncode}"
    elif child.returncode != 0:
        outcome = "error: " + (err.strip().splitlines() or ["?"])[-1][:60]
    else:
        outcome = out.strip()
    return cpu, usage.ru_maxrss, outcome


def baseline(tmp: str, max_seconds: int) -> tuple[float, int]:
    """Processor seconds and peak KiB of a child converting a one-line text
    file: the interpreter and the library's loading."""
    empty = os.path.join(tmp, "empty.txt")
    with open(empty, "wb") as f:
        f.write(b"a\n")
    runs = [run(empty, max_seconds) for _ in range(3)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def growth(tmp: str, max_seconds: int, base: tuple[float, int]) -> None:
    print(f"\nMarkdown shapes at {', '.join(f'{k}x' for k in GROWTH_TIMES)}: processor time and peak memory above "
          f"a one-line conversion, then their growth per fourfold input")
    def repeated(units, end):
        def write(f, k):
            for unit, times in units:
                left = times * k
                while left > 0:
                    step = min(left, (1 << 20) // len(unit))
                    f.write(unit * step)
                    left -= step
            f.write(end)
        return write

    def definitions(f, k):
        step = 50000
        for first in range(0, DEFINITIONS_AT_ONE * k, step):
            f.write(b"".join(b"[label%d]: /u%d\n" % (i, i) for i in range(first, first + step)))

    shapes = [(label, repeated(units, end), ".md") for label, units, end in GROWTH]
    shapes.append(("link reference definitions, one per line", definitions, ".md"))
    shapes += [(label + ", text", repeated(units, end), ".txt") for label, units, end in ADDRESS_GROWTH]
    for label, write, suffix in shapes:
        cells, figures = [], []
        for k in GROWTH_TIMES:
            path = os.path.join(tmp, "growth" + suffix)
            # Written a piece at a time: a child's peak memory counts the
            # parent's as it was when the child started.
            with open(path, "wb") as f:
                write(f, k)
            size = os.path.getsize(path)
            cpu, peak, outcome = run(path, max_seconds, limits=GROWTH_LIMITS)
            os.remove(path)
            cpu, peak = max(0.0, cpu - base[0]), max(0, peak - base[1])
            figures.append((cpu, peak))
            note = "" if outcome == "converted" else f" ({outcome})"
            cells.append(f"{size / 1e6:.1f} MB {cpu:.2f} s {peak / 1024:.1f} MiB{note}")
        steps = [f"time x{b[0] / a[0]:.1f} memory x{b[1] / a[1]:.1f}"
                 for a, b in zip(figures, figures[1:]) if a[0] > 0 and a[1] > 0]
        print(f"  {label}: " + "; ".join(cells))
        print("    per fourfold: " + ", ".join(steps))


# HTML tables whose few bytes a row span millions of columns, each at one
# and four times: (label, the page at k times).
def _html_table(rows: bytes) -> bytes:
    return b"<table>" + rows + b"</table>"


TABLE_SHAPES = (
    ("200 cells of colspan and rowspan 1000, then 999 rows of one cell",
     lambda k: _html_table(b"<tr>" + b"<td colspan=1000 rowspan=1000>x</td>" * (200 * k) + b"</tr>"
                           + b"<tr><td>y</td>" * (999 * k))),
    ("1,333 rows of one cell of rowspan 65534 and colspan 1000",
     lambda k: _html_table(b"<tr><td rowspan=65534 colspan=1000>x</td></tr>" * (1333 * k))),
    ("one row of such cells, 1 MB",
     lambda k: _html_table(b"<tr>" + b"<td rowspan=65534 colspan=1000>x</td>" * (28339 * k) + b"</tr>")),
    ("one row of 100,000 cells of colspan 1000",
     lambda k: _html_table(b"<tr>" + b"<td colspan=1000>x" * (100000 * k))),
)


def table_shapes(tmp: str, max_seconds: int, base: tuple[float, int]) -> None:
    print("\nHTML table shapes at 1x and 4x: processor time and peak memory above a one-line conversion, "
          "and the outcome")
    for label, page in TABLE_SHAPES:
        cells = []
        for k in (1, 4):
            path = os.path.join(tmp, "table.html")
            with open(path, "wb") as f:
                f.write(page(k))
            size = os.path.getsize(path)
            cpu, peak, outcome = run(path, max_seconds)
            os.remove(path)
            cpu, peak = max(0.0, cpu - base[0]), max(0, peak - base[1])
            cells.append(f"{size / 1e3:,.0f} KB {cpu:.2f} s {peak / 1024:.1f} MiB ({outcome})")
        print(f"  {label}: " + "; ".join(cells))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--max-seconds", type=int, default=30)
    parser.add_argument("--growth-only", action="store_true", help="only the Markdown shapes at 1x, 4x and 16x")
    parser.add_argument("--tables-only", action="store_true", help="only the HTML table shapes at 1x and 4x")
    args = parser.parse_args()
    print(machine())

    cases = []
    for folder, _, files in os.walk(FIXTURES):
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in FORMATS:
                cases.append((os.path.relpath(os.path.join(folder, name), ROOT), os.path.join(folder, name)))
    with tempfile.TemporaryDirectory() as tmp:
        base = baseline(tmp, args.max_seconds)
        if args.growth_only:
            growth(tmp, args.max_seconds, base)
            return 0
        if args.tables_only:
            table_shapes(tmp, args.max_seconds, base)
            return 0
        for name, make in hostile_files.CASES:
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(make())
            cases.append(("generated " + name + f" ({os.path.getsize(path) // 1024} KiB)", path))
        rows = []
        for label, path in cases:
            # A .zip fixture is an archive test, read here as a DOCX would be.
            fmt = "docx" if path.endswith(".zip") else ""
            cpu, peak, outcome = run(path, args.max_seconds, fmt)
            rows.append((max(0.0, cpu - base[0]), peak, label, outcome))
        rows.sort(reverse=True)
        print(f"{len(rows)} files, each in a fresh process on one core; processor time less "
              f"{base[0] * 1000:.0f} ms for the interpreter and the library")
        print(f"{'cpu s':>7}  {'peak MiB':>8}  file (outcome)")
        for cpu, peak, label, outcome in rows[:args.top]:
            print(f"{cpu:7.3f}  {peak / 1024:8.1f}  {label} ({outcome})")
        over = [r for r in rows if r[0] > 1.0 or r[1] > 1 << 20]
        print(f"over 1 s or 1 GiB: {len(over)}")
        growth(tmp, args.max_seconds, base)
        table_shapes(tmp, args.max_seconds, base)
    return 0


if __name__ == "__main__":
    sys.exit(main())
