#!/usr/bin/env python3
"""Peak resident memory of the `ravlin` command on large and hostile inputs.

Runs the command as a user does (`ravlin INPUT > /dev/null`, and with
`-o OUT.md`) on generated inputs and prints, for each, the input's size, the
command's peak resident memory (GNU time's maximum resident set size), the
ratio of that peak to the input's size, the same ratio for the peak above
that of a one-line input (the executable, the library and the C++ runtime,
about 4 MB, which weigh on a 1 MB input), and the wall time.

Inputs (deterministic, written to a temporary directory and deleted):
- text and CSV of --size-mb (the generators of text_csv_speed.py), and with
  --big-mb a text and a CSV of that size, converted with the limits a file
  of tens of millions of nodes needs;
- adversarial Markdown of --adversarial-mb and twice that (runs of "*a",
  "_a", "[", "![", "<", "*a_b**c__", "[a](", backtick runs of rising
  length, nested ">" and list markers), with the time ratio of the
  doubling: linear work shows about 2 (wall time: on a busy machine compare
  instruction counts instead).

The peers on the same inputs, from the same run: `cat` (a floor: reading the
file and nothing else), `cmark-gfm` on the Markdown and `mlr --icsv --omd
cat` on the CSV when installed.

    python3 bench/memory_peak.py                       # 10 MB, adversarial 1 MB
    python3 bench/memory_peak.py --big-mb 100          # also 100 MB text and CSV
    python3 bench/memory_peak.py --only csv --size-mb 10

The command is build/cli/ravlin unless --ravlin names another.
"""

from __future__ import annotations

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import markdown_speed  # noqa: E402
import text_csv_speed  # noqa: E402

MB = 1_000_000
TIME = "/usr/bin/time"
BIG_LIMITS = [f"--limit={k}={v}" for k, v in text_csv_speed.BIG_LIMITS.items()]


def rising_backticks(size: int) -> bytes:
    return markdown_speed.rising_backticks(size)


def repeated(unit: bytes, size: int) -> bytes:
    return markdown_speed.repeated(unit, size)


def deepening_lines(size: int, line) -> bytes:
    """Lines line(1), line(2), ... line(100), line(1), ...: nesting within
    the depth limit, every line opening and closing containers."""
    parts, total, k = [], 0, 0
    while total < size:
        parts.append(line(k % 100 + 1))
        total += len(parts[-1])
        k += 1
    return b"".join(parts)[:size]


ADVERSARIAL = (
    ("*a", lambda n: repeated(b"*a", n)),
    ("_a", lambda n: repeated(b"_a", n)),
    ("[", lambda n: repeated(b"[", n)),
    ("![", lambda n: repeated(b"![", n)),
    ("<", lambda n: repeated(b"<", n)),
    ("`-runs", rising_backticks),
    ("*a_b**", lambda n: repeated(b"*a_b**c__", n)),
    ("[a](", lambda n: repeated(b"[a](", n)),
    (">-nest", lambda n: deepening_lines(n, lambda k: b">" * k + b" a\n")),
    ("- nest", lambda n: deepening_lines(n, lambda k: b"  " * (k - 1) + b"- a\n")),
)


def run(command: list[str], stdout_path: str | None = None) -> tuple[float, int, int]:
    """Wall seconds, peak RSS in bytes and exit status of `command`, run under
    /usr/bin/time: a child forked from this interpreter would carry the
    interpreter's own high-water mark across exec into its ru_maxrss."""
    with tempfile.NamedTemporaryFile("r", prefix="ravlin-time-") as report:
        start = time.perf_counter()
        with open(stdout_path or os.devnull, "wb") as out:
            done = subprocess.run([TIME, "-q", "-f", "%M %x", "-o", report.name, *command],
                                  stdout=out, stderr=subprocess.DEVNULL, check=False)
        seconds = time.perf_counter() - start
        fields = report.read().split()
    rss_kib, code = (int(fields[-2]), int(fields[-1])) if len(fields) >= 2 else (0, done.returncode)
    return seconds, rss_kib * 1024, code


BASE = {"rss": 0}  # the command's peak on a one-line input


def row(label: str, size: int, measured: tuple[float, int, int]) -> None:
    seconds, rss, code = measured
    note = "" if code == 0 else f"  (exit {code})"
    above = (rss - BASE["rss"]) / size
    print(f"  {label:34s} {size / MB:8.2f} MB  peak {rss / MB:8.1f} MB  {rss / size:6.2f} x  "
          f"({above:5.2f} x above one line)  {seconds * 1000:8.0f} ms{note}")


def write(path: str, data: bytes) -> None:
    with open(path, "wb") as f:
        f.write(data)


def write_chunked(path: str, make, size: int, rng: random.Random) -> None:
    # Big inputs are written 10 MB at a time, never held whole.
    with open(path, "wb") as f:
        written = 0
        while written < size:
            chunk = make(min(10 * MB, size - written), rng)
            f.write(chunk)
            written += len(chunk)


def table_inputs(ravlin: str, where: str, size: int, big: bool, peers: dict, rng: random.Random,
                 only: set[str]) -> None:
    out_md = os.path.join(where, "out.md")
    limits = BIG_LIMITS if big else []
    for name, make in (("text.txt", text_csv_speed.make_text), ("table.csv", text_csv_speed.make_csv)):
        kind = "csv" if name.endswith(".csv") else "text"
        if only and kind not in only:
            continue
        path = os.path.join(where, name)
        write_chunked(path, make, size, rng)
        n = os.path.getsize(path)
        row(f"ravlin {name} > /dev/null", n, run([ravlin, *limits, path]))
        row(f"ravlin {name} -o out.md", n, run([ravlin, *limits, "--overwrite", path, "-o", out_md]))
        row(f"  peer: cat {name}", n, run([peers["cat"], path]))
        if kind == "csv" and peers.get("mlr"):
            row(f"  peer: mlr --icsv --omd cat", n, run([peers["mlr"], "--icsv", "--omd", "cat", path]))
        for p in (path, out_md, out_md + ".ravlin.json"):
            if os.path.exists(p):
                os.remove(p)


def adversarial(ravlin: str, where: str, size: int, peers: dict) -> None:
    path = os.path.join(where, "hostile.md")
    print(f"\nadversarial Markdown at {size / MB:g} and {2 * size / MB:g} MB (ravlin INPUT > /dev/null):")
    for name, make in ADVERSARIAL:
        times = []
        for n in (size, 2 * size):
            write(path, make(n))
            measured = run([ravlin, path])
            row(f"ravlin {name}", n, measured)
            if peers.get("cmark"):
                row(f"  peer: cmark-gfm", n, run([peers["cmark"], path]))
            times.append(measured[0])
        print(f"  {name:34s} doubling the input: time x{times[1] / times[0]:.2f}")
        os.remove(path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ravlin", default=os.path.join(os.path.dirname(HERE), "build", "cli", "ravlin"))
    parser.add_argument("--size-mb", type=float, default=10, help="size of the text and CSV inputs; default 10")
    parser.add_argument("--big-mb", type=float, default=0, help="also a text and a CSV of this size (0: skip)")
    parser.add_argument("--adversarial-mb", type=float, default=1, help="smaller size of the hostile Markdown")
    parser.add_argument("--only", action="append", choices=("text", "csv", "markdown"), default=[],
                        help="measure only these kinds (repeatable)")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()

    if not os.access(TIME, os.X_OK):
        raise SystemExit("needs GNU time at /usr/bin/time (apt-get install time)")
    if not os.access(args.ravlin, os.X_OK):
        raise SystemExit(f"no ravlin command at {args.ravlin} (build first, or give --ravlin)")
    peers = {"cat": shutil.which("cat"), "mlr": shutil.which("mlr"), "cmark": shutil.which("cmark-gfm")}
    only = set(args.only)
    print(text_csv_speed.machine())
    print(f"command: {args.ravlin}")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix="ravlin-mem-") as where:
        tiny = os.path.join(where, "one-line.md")
        write(tiny, b"# Hello\n")
        BASE["rss"] = run([args.ravlin, tiny])[1]
        print(f"one-line input: peak {BASE['rss'] / MB:.1f} MB (the process itself)")
        if not only or only & {"text", "csv"}:
            print(f"\ntext and CSV at {args.size_mb:g} MB:")
            table_inputs(args.ravlin, where, int(args.size_mb * MB), False, peers, rng, only)
            if args.big_mb:
                print(f"\ntext and CSV at {args.big_mb:g} MB (limits raised for tens of millions of nodes):")
                table_inputs(args.ravlin, where, int(args.big_mb * MB), True, peers, rng, only)
        if not only or "markdown" in only:
            adversarial(args.ravlin, where, int(args.adversarial_mb * MB), peers)
    print("\n" + text_csv_speed.machine())
    return 0


if __name__ == "__main__":
    sys.exit(main())
