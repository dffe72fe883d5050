#!/usr/bin/env python3
"""What standard output costs beside -o, and what a limit on address space costs.

1. Standard output against -o. A CSV of a few kilobytes whose header has
   5,000 columns and whose other rows one field each: every row is padded
   to the header's width, so that the Markdown is hundreds of megabytes
   (288 MB and 1.15 GB by default, --sizes-mb). Converted with
   `--limit max_output_bytes=2000000000` to standard output (a pipe that
   this script drains) and with `-o` to a fresh file, in turn. Standard
   output spools such a Markdown: a first conversion stops at what memory
   holds, the second is published into a directory under $TMPDIR and
   copied out.
2. Documents to standard output: a 1 KB text file and DOCX files of 200
   and 2,000 pictures of 16 KiB (3 MB and 33 MB: the Markdown is a few
   kilobytes), which keep to memory (and with -o, for what publishing the
   pictures costs, as a spool would), and a DOCX of 0.6 MB whose text makes
   19 MB of Markdown: past what memory holds for it, so that it is
   converted twice, the second time spooled.
3. A limit on address space. A 12 MB Markdown file (markdown_speed.py's
   READMEs) and a 15 MB CSV (text_csv_speed.py's records), converted to
   standard output with no limit and under `ulimit -v 2000000` (RLIMIT_AS
   of 2,000,000 KiB), in turn.

Each figure is the median of --runs of the command alone (GNU time around
it): wall time, processor time (user + system), peak resident memory (the
largest of the runs) and minor page faults. The peers are the other rows of
the same run; with `--compare PROGRAM` another build of the command (the
one before a change) runs beside build/cli/ravlin on the same inputs,
interleaved.

The first line names the machine: processor, cores and load average; the
second where the spool goes ($TMPDIR, or /tmp) and whether it shares the
checkout's file system, where -o writes.

    python3 bench/stdout_cost.py [--runs 3] [--sizes-mb 288,1150] [--only stdout|documents|limit]
                                 [--compare OTHER/build/cli/ravlin]
"""

from __future__ import annotations

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import markdown_speed  # noqa: E402
from publication_sync import docx_bytes, docx_with_pictures  # noqa: E402
from text_csv_speed import machine, make_csv  # noqa: E402

PROGRAM = os.path.join(os.path.dirname(HERE), "build", "cli", "ravlin")
TIME = "/usr/bin/time"
COLUMNS = 5000
# Each narrow row is padded to "| x |" and 4,999 empty columns of three.
ROW_BYTES = 6 * COLUMNS


def wide_csv(output_mb: int) -> bytes:
    rows = output_mb * 1_000_000 // ROW_BYTES
    return b"," * (COLUMNS - 1) + b"a\n" + b"x\n" * rows


def text_docx(paragraphs: int) -> bytes:
    """A DOCX of numbered sentences, which deflate shrinks about 40 times."""
    sentence = "says the same thing again, and again, and once more the same thing."
    body = "".join(f"<w:p><w:r><w:t>Paragraph {i} {sentence}</w:t></w:r></w:p>" for i in range(paragraphs))
    return docx_bytes(body)


def run(command: list[str], where: str, address_kib: int | None = None) -> tuple[float, float, int, int]:
    """Wall seconds, processor seconds, peak RSS (KiB) and minor faults of
    `command`, its standard output drained from a pipe. GNU time runs it,
    so that the figures are the command's own, not those of the Python
    process that started it (whose resident memory a child inherits on
    record until it runs another program)."""
    def limited():
        if address_kib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_kib * 1024, resource.RLIM_INFINITY))

    report = os.path.join(where, "time.txt")
    process = subprocess.Popen([TIME, "-f", "%e %U %S %M %R", "-o", report, *command], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, preexec_fn=limited, cwd=where)
    while process.stdout.read(1 << 20):
        pass
    process.stdout.close()
    if process.wait() != 0:
        sys.exit(f"{' '.join(command)} failed ({process.returncode})")
    with open(report) as f:
        wall, user, system, rss, faults = f.read().split()[-5:]
    return float(wall), float(user) + float(system), int(rss), int(faults)


def medians(samples: list[tuple[float, float, int, int]]) -> tuple[float, float, int, int]:
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
            max(s[2] for s in samples), int(statistics.median(s[3] for s in samples)))


def row(label: str, figures: tuple[float, float, int, int]) -> None:
    wall, cpu, rss, faults = figures
    print(f"{label:<50} {wall:8.3f} {cpu:8.3f} {rss / 1024:9.1f} {faults:9d} {os.getloadavg()[0]:6.2f}", flush=True)


def header(title: str) -> None:
    print(f"\n{title}")
    print(f"{'':<50} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'minflt':>9} {'load':>6}")


def compare(programs, runs: int, cases, where: str) -> None:
    """Runs each case (label, arguments, address limit or None, files and
    folders to remove first) with each program, `runs` times, the programs' order
    alternating, and prints a row per program and case."""
    samples: dict[tuple[str, str], list] = {}
    for n in range(runs):
        for name, program in programs if n % 2 == 0 else list(reversed(programs)):
            for label, args, address_kib, leftovers in cases:
                for leftover in leftovers:
                    if os.path.isdir(leftover):
                        shutil.rmtree(leftover)
                    elif os.path.exists(leftover):
                        os.remove(leftover)
                samples.setdefault((name, label), []).append(run([program, *args], where, address_kib))
    for label, *_ in cases:
        for name, _ in programs:
            row(f"{name}{label}", medians(samples[(name, label)]))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes-mb", default="288,1150", help="Markdown sizes for part 1, in MB")
    parser.add_argument("--compare", help="another build of the command, run beside this one")
    parser.add_argument("--only", choices=("stdout", "documents", "limit"))
    args = parser.parse_args()
    programs = [("", PROGRAM)] + ([("other: ", os.path.abspath(args.compare))] if args.compare else [])
    for _, program in programs:
        if not os.path.exists(program):
            sys.exit(f"{program} is not built: run scripts/build")
    print(machine())
    spool = os.environ.get("TMPDIR") or "/tmp"
    shared = os.stat(spool).st_dev == os.stat(os.path.dirname(HERE)).st_dev
    print(f"spool under {spool}, {'on' if shared else 'not on'} the checkout's file system")
    with tempfile.TemporaryDirectory(dir=os.path.dirname(HERE)) as where:
        # On the checkout's file system, not a tmpfs /tmp: -o writes there.
        def written(name: str, data: bytes) -> str:
            with open(os.path.join(where, name), "wb") as f:
                f.write(data)
            return name

        if args.only in (None, "stdout"):
            header("1. standard output against -o, --limit max_output_bytes=2000000000")
            limit = ["--limit", "max_output_bytes=2000000000"]
            out = os.path.join(where, "out.md")
            for size in (int(s) for s in args.sizes_mb.split(",")):
                source = written(f"wide-{size}.csv", wide_csv(size))
                compare(programs, args.runs, [
                    (f"{size} MB of Markdown, stdout", [source, *limit], None, []),
                    (f"{size} MB of Markdown, -o", [source, *limit, "-o", out], None, [out, out + ".ravlin.json"]),
                ], where)
        if args.only in (None, "documents"):
            header("2. documents to standard output")
            pictures = ["--limit", "max_resources=2100", "--limit", "max_archive_entries=2200"]
            out = os.path.join(where, "pics.md")
            published = [out, out + ".ravlin.json", os.path.join(where, "pics_media")]
            cases = [("1 KB text", [written("notes.txt", b"A small note.\n\n" + b"Some words. " * 80 + b"\n")],
                      None, [])]
            for count, size in ((200, "3 MB"), (2000, "33 MB")):
                source = written(f"pics{count}.docx", docx_with_pictures(count, 16 * 1024))
                # With -o, beside it: what publishing the pictures costs, as a
                # spool would.
                cases += [(f"DOCX, {count} pictures ({size})", [source, *pictures], None, []),
                          (f"DOCX, {count} pictures ({size}), -o", [source, *pictures, "-o", out],
                           None, published)]
            cases.append(("DOCX of text, 0.6 MB: 19 MB of Markdown, spooled",
                          [written("text.docx", text_docx(220_000))], None, []))
            compare(programs, max(args.runs, 5), cases, where)
        if args.only in (None, "limit"):
            header("3. address space: no limit against ulimit -v 2000000, to standard output")
            inputs = [("12 MB Markdown", written("readmes.md", markdown_speed.make_readmes(12_000_000, 1))),
                      ("15 MB CSV", written("records.csv", make_csv(15_000_000, random.Random(1))))]
            compare(programs, args.runs, [(f"{label}, {'ulimit -v 2000000' if kib else 'no limit'}", [name], kib, [])
                                          for label, name in inputs for kib in (None, 2_000_000)], where)
    print(f"\nload average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
