#!/usr/bin/env python3
"""Whether the command a limit report suggests gets through on the first retry.

Generates CSV files of each --sizes-mb megabytes (text_csv_speed.py's
generator: quoted fields with commas, doubled quotes and line breaks) and
converts each with the ./ravlin command line under the default limits. When a
limit stops it, pastes the suggested command into a shell as a user would and
says whether that first retry converted the file, with the suggested value,
the wall time and peak resident memory of both runs (getrusage of the child),
beside Miller (`mlr --icsv --omd cat`) on the same file when installed.

The first line names the machine: processor, cores and load average.

    python3 bench/limit_retry.py                   # 100 MB and 215 MB
    python3 bench/limit_retry.py --sizes-mb 100
"""

from __future__ import annotations

import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from text_csv_speed import MB, machine, make_csv  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(HERE), "ravlin")


def measured(command: str, cwd: str) -> tuple[int, bytes, float, int]:
    """Exit code, standard error, wall time and peak RSS (KiB) of `command`."""
    probe = (
        "import resource,subprocess,sys,time;"
        "s=time.perf_counter();"
        "d=subprocess.run(['bash','-c','exec '+sys.argv[1]],stdout=subprocess.DEVNULL,stderr=subprocess.PIPE);"
        "t=time.perf_counter()-s;"
        "sys.stderr.buffer.write(d.stderr);"
        "print(d.returncode,t,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
    )
    done = subprocess.run([sys.executable, "-c", probe, command], cwd=cwd, capture_output=True, check=False)
    code, seconds, rss = done.stdout.split()
    return int(code), done.stderr, float(seconds), int(rss)


def suggested_command(stderr: bytes) -> str | None:
    lines = [line.strip() for line in stderr.decode().splitlines() if line.startswith("      ")]
    return lines[0] if lines else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes-mb", type=int, nargs="+", default=[100, 215])
    args = parser.parse_args()
    print(machine())
    mlr = shutil.which("mlr")
    failures = 0
    with tempfile.TemporaryDirectory() as where:
        for size in args.sizes_mb:
            name = f"big{size}.csv"
            with open(os.path.join(where, name), "wb") as f:
                f.write(make_csv(size * MB, random.Random(size)))
            code, err, seconds, rss = measured(f"{SCRIPT} {name} -o out.md", where)
            line = f"{size} MB CSV: default limits exit {code}, {seconds:.2f} s, peak {rss / 1024:.0f} MiB"
            command = suggested_command(err) if code != 0 else None
            if command is not None:
                setting = next((w for w in command.split() if "=" in w), "?")
                code, err, seconds, rss = measured(command, where)
                line += f"; retry with {setting}: exit {code}, {seconds:.2f} s, peak {rss / 1024:.0f} MiB"
                if code != 0:
                    failures += 1
                    line += " (STOPPED AGAIN)"
            elif code != 0:
                failures += 1
                line += " (no command suggested)"
            if mlr is not None:
                _, _, peer, peer_rss = measured(f"mlr --icsv --omd cat {name}", where)
                line += f"; mlr {peer:.2f} s, peak {peer_rss / 1024:.0f} MiB"
            print(line, flush=True)
            os.remove(os.path.join(where, name))
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
