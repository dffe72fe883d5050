#!/usr/bin/env python3
"""Small realistic documents converted cold, one file per command, beside
the specialised tool for each format: what a reader costs above a tiny file
of its own format, and what the whole command costs against the peer.

The documents are the thirty-page report of commands_speed.py as pandoc and
LibreOffice write it (DOC, XLS, RTF, ODT), plus a generated 1 MB RTF. For
each format three commands run interleaved, --runs times each, so that a
change of load hits all three alike:

- `ravlin tiny.<fmt>`: a repository fixture of a few lines, the fixed cost
  of a command (process, library, worker, output) with this format's reader;
- `ravlin report.<fmt>`: the document;
- the peer on the document (antiword, xls2csv, unrtf --text, odt2txt).

Printed per command: the median wall time, the median processor time (user
and system) and the minor page faults (each a first touch of a page; on a
virtual machine a fault costs tens of microseconds). Then per format: the
reader's share (report minus tiny, by wall and processor time and faults)
and the ratio peer / ravlin with the issue's target. Prints the machine (CPU
model, cores, load average before and after).

    python3 bench/cold_documents.py [--formats doc,xls,rtf,rtf1mb,odt] [--runs 21] [--ravlin PATH]
                                    [--baseline PATH] [--busy N]

--ravlin: the program measured, by default build/cli/ravlin as installed
(the checkout's ./ravlin wrapper adds an exec of sh to every command).
--baseline: another build's program (a copy of an earlier build with its
libravlin.so beside it, say), run on the document in the same turns, for
before and after figures. --busy N: busy loops on N cores while measuring
(about the core count is the loaded machine of the targets).

Not run by CI. Needs the build (./ravlin builds it), pandoc and soffice for
the documents (the repository's fixtures stand in without them) and the
peers.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import commands_speed  # noqa: E402
from text_csv_speed import machine  # noqa: E402

REPO = os.path.dirname(HERE)
FIXTURES = os.path.join(REPO, "tests", "fixtures")
# A tiny document of each format, and the peer with the ratio ravlin must reach.
TINY = {"doc": "doc/styles.doc", "xls": "xls/cells.xls", "rtf": "rtf/wordpad.rtf", "odt": "odf/note-comment.odt"}
PEERS = {
    "doc": (["antiword"], 1.0),
    "xls": (["xls2csv"], 1.0),
    "rtf": (["unrtf", "--text"], 3.0),
    "odt": (["odt2txt"], 3.0),
}


def run_once(command: list) -> tuple:
    """(wall seconds, processor seconds, minor faults) of one process."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def interleaved(commands: list, runs: int) -> list:
    """Per command, the medians (wall, processor, faults) of `runs` runs, the
    commands taking turns."""
    samples = [[] for _ in commands]
    for command in commands:
        run_once(command)  # the file into the page cache, the program warm
    for _ in range(runs):
        for i, command in enumerate(commands):
            samples[i].append(run_once(command))
    return [tuple(statistics.median(s[k] for s in runs_of) for k in range(3)) for runs_of in samples]


def documents(directory: str, wanted: list) -> dict:
    """{format: path}: the report as pandoc and LibreOffice write it, and the 1 MB RTF."""
    made = dict(commands_speed.realistic_documents(directory))
    out = {fmt: made[fmt] for fmt in ("doc", "xls", "rtf", "odt") if fmt in wanted and fmt in made}
    if "rtf1mb" in wanted:
        path = os.path.join(directory, "generated.rtf")
        commands_speed.make_rtf(path, 1 << 20)
        out["rtf1mb"] = path
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--formats", default="doc,xls,rtf,rtf1mb,odt")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--ravlin", default=commands_speed.RAVLIN, help="the program to measure")
    parser.add_argument("--baseline", help="another build's program, run on the document alongside")
    parser.add_argument("--busy", type=int, default=0, help="busy loops on this many cores while measuring")
    args = parser.parse_args()
    wanted = args.formats.split(",")
    # The checkout's wrapper builds the program on first use.
    subprocess.run([commands_speed.CHECKOUT_RAVLIN, "--version"], check=True, stdout=subprocess.DEVNULL)
    print(machine())
    if args.busy:
        print(f"busy loops on {args.busy} cores while measuring")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        made = documents(tmp, wanted)
        background = commands_speed.Background(args.busy) if args.busy else None
        try:
            measure_all(args, made, rows)
        finally:
            if background:
                background.stop()
    print(f"\n{machine()}\n")
    print("| format | size | ravlin tiny ms | ravlin ms | reader's share | peer | peer / ravlin |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    return 0


def measure_all(args, made: dict, rows: list) -> None:
    """Measures each document against its tiny file and its peer, printing as it goes."""
    for fmt, path in made.items():
        base = "rtf" if fmt == "rtf1mb" else fmt
        peer, target = PEERS[base]
        commands = [[args.ravlin, os.path.join(FIXTURES, TINY[base])], [args.ravlin, path]]
        if shutil.which(peer[0]):
            commands.append(peer + [path])
        if args.baseline:
            commands.append([args.baseline, path])
        results = interleaved(commands, args.runs)
        size = f"{os.path.getsize(path) / 1024:.0f} KB"
        print(f"\n{fmt} ({size}), median of {args.runs}, load {os.getloadavg()[0]:.1f}:")
        for command, (wall, cpu, faults) in zip(commands, results):
            print(f"  {wall * 1000:6.1f} ms wall {cpu * 1000:6.1f} ms processor {faults:6.0f} faults  "
                  f"{' '.join(c if c == args.baseline else os.path.basename(c) for c in command)}")
        tiny, ours = results[0], results[1]
        share = (f"{(ours[0] - tiny[0]) * 1000:.1f} ms wall, {(ours[1] - tiny[1]) * 1000:.1f} ms processor, "
                 f"{ours[2] - tiny[2]:.0f} faults")
        print(f"  the reader's share (report - tiny): {share}")
        ratio = "-"
        if args.baseline:
            before = results[-1]
            print(f"  baseline / ravlin: {before[0] / ours[0]:.2f}x by wall time, {before[1] / ours[1]:.2f}x by "
                  f"processor time, {before[2] - ours[2]:.0f} faults fewer")
        if shutil.which(peer[0]):
            ratio = f"{results[2][0] / ours[0]:.2f}x (target {target:g}x)"
            print(f"  {peer[0]} / ravlin: {ratio} by wall time, {results[2][1] / ours[1]:.2f}x by processor time")
        rows.append((fmt, size, f"{tiny[0] * 1000:.1f}", f"{ours[0] * 1000:.1f}", share, peer[0], ratio))


if __name__ == "__main__":
    sys.exit(main())
