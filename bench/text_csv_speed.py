#!/usr/bin/env python3
"""Speed and memory of plain-text and CSV conversion through the Python API.

Generates a plain-text file and a CSV file of --size-mb megabytes each
(deterministic: words, punctuation, numbers; the CSV has quoted fields holding
commas, doubled quotes and line breaks), then for each:

- times ravlin.convert() alone (path input, memory output), best of --repeat
  in this process, where later conversions reuse the pages earlier ones
  released;
- runs the same conversion in a child process, --fresh times, and reports
  the median time of that first conversion of a fresh process, the child's
  median wall time and its peak resident memory (getrusage(RUSAGE_CHILDREN)
  of a wrapper process whose only child is that conversion), beside a child
  converting a one-line file, which shows what the interpreter and the
  library cost by themselves;
- runs its peers on the same file the same way (medians of as many runs;
  pandoc once, it takes most of a minute) and prints the time ratios:
  `cat` (reading the file and nothing else), for the CSV Miller
  (`mlr --icsv --omd cat`, which writes a Markdown table too), and when
  installed pandoc (`pandoc -f markdown -t gfm` on the text, `pandoc -f csv
  -t gfm` on the CSV);
- with --big-mb, does the same for one CSV of that size against Miller.

The first line names the machine: processor, cores and load average.

Standard library only. Run from anywhere:

    python3 bench/text_csv_speed.py                 # 10 MB each
    python3 bench/text_csv_speed.py --size-mb 1 --no-pandoc
    python3 bench/text_csv_speed.py --no-pandoc --big-mb 100

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else the
build tree).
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.join(os.path.dirname(HERE), "python")
MB = 1_000_000
# A CSV of 100 MB holds tens of millions of nodes, past the default bound.
BIG_LIMITS = {"max_nodes": 1 << 31, "max_lowering_work": 1 << 40, "max_decoded_text_bytes": 1 << 32}

WORDS = (
    "the of and to in is was for that with as on by at from this be are an or it which not have "
    "report quarter revenue growth market customer service product team project meeting budget "
    "analysis result increase decrease north south east west region office system network data "
    "review update schedule delivery contract supplier invoice payment account balance forecast "
    "strategy policy risk audit compliance training support release version feature issue plan "
    "Monday Tuesday January February London Paris Berlin Madrid Tokyo Toronto Lisbon Oslo"
).split()
FIRST = "Anna Ben Chloé Daniel Eva Farid Grace Hugo Ines Jonas Kemal Lena Mateo Nora Olga Pavel".split()
LAST = "Smith Müller García Rossi Dubois Novak Kowalski Jensen Silva Costa Berg Nakamura".split()
CITIES = "London Paris Berlin Madrid Tokyo Toronto Lisbon Oslo Zürich Kraków São Paulo".split()


def sentence(rng: random.Random) -> str:
    words = rng.choices(WORDS, k=rng.randint(6, 18))
    for i in range(len(words)):
        roll = rng.random()
        if roll < 0.04:
            words[i] = str(rng.randint(1, 99999))
        elif roll < 0.06:
            words[i] = f"{rng.randint(1, 999)}.{rng.randint(0, 99):02d}%"
        elif roll < 0.08:
            words[i] += ","
        elif roll < 0.085:
            words[i] = f"({words[i]})"
        elif roll < 0.088:
            words[i] = f'"{words[i]}"'
    text = " ".join(words)
    return text[0].upper() + text[1:] + rng.choice(".....?!;:")


def make_text(size: int, rng: random.Random) -> bytes:
    """Paragraphs of wrapped lines, separated by blank lines."""
    parts, total = [], 0
    while total < size:
        lines, line = [], []
        for _ in range(rng.randint(2, 8)):
            for word in sentence(rng).split(" "):
                if sum(len(w) + 1 for w in line) + len(word) > 72:
                    lines.append(" ".join(line))
                    line = []
                line.append(word)
        lines.append(" ".join(line))
        paragraph = "\n".join(lines) + "\n\n"
        parts.append(paragraph)
        total += len(paragraph.encode())
    return "".join(parts).encode()[:size]


def quoted(text: str) -> str:
    return '"' + text.replace('"', '""') + '"'


def make_csv(size: int, rng: random.Random) -> bytes:
    """A header and records of ids, dates, names, cities, amounts and free-text notes;
    about one note in five is quoted because it holds commas, quotes or a line break."""
    rows = ["id,date,customer,city,amount,quantity,status,note\n"]
    total, n = len(rows[0]), 0
    while total < size:
        n += 1
        note = " ".join(rng.choices(WORDS, k=rng.randint(3, 12)))
        roll = rng.random()
        if roll < 0.1:
            note = quoted(note.replace(" ", ", ", 2))
        elif roll < 0.15:
            note = quoted(f'said "{note}"')
        elif roll < 0.2:
            note = quoted(note + "\n" + " ".join(rng.choices(WORDS, k=4)))
        city = rng.choice(CITIES)
        row = ",".join(
            (
                str(n),
                f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
                quoted(f"{rng.choice(LAST)}, {rng.choice(FIRST)}") if rng.random() < 0.3
                else f"{rng.choice(FIRST)} {rng.choice(LAST)}",
                city,
                f"{rng.randint(0, 99999)}.{rng.randint(0, 99):02d}",
                str(rng.randint(1, 500)),
                rng.choice(("open", "paid", "late", "void")),
                note,
            )
        ) + "\n"
        rows.append(row)
        total += len(row.encode())
    return "".join(rows).encode()


def import_ravlin():
    try:
        import ravlin
    except ImportError:
        sys.path.insert(0, PYTHON_DIR)
        import ravlin
    return ravlin


def child_env() -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return env


def measured(command: list[str]) -> tuple[float, int, float]:
    """Wall seconds and peak RSS in KiB of `command`, run as the only child of a
    fresh wrapper process so that no other child's peak is mixed in, and the
    seconds a --convert child's one conversion took (0 for other commands)."""
    done = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--measure", "--", *command],
        capture_output=True, text=True, env=child_env(), check=False,
    )
    if done.returncode != 0:
        raise SystemExit(f"failed: {' '.join(command)}\n{done.stderr}")
    seconds, rss, *own = done.stdout.split()
    return float(seconds), int(rss), float(own[0]) if own else 0.0


def measured_runs(command: list[str], runs: int) -> tuple[float, int, float]:
    """measured() `runs` times: the median wall time, the largest peak RSS
    and the median time of the child's own conversion. On a shared machine
    one fresh process is too noisy a sample."""
    samples = [measured(command) for _ in range(max(1, runs))]
    return (statistics.median(s[0] for s in samples), max(s[1] for s in samples),
            statistics.median(s[2] for s in samples))


def machine() -> str:
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"machine: {model}, {os.cpu_count()} cores, load average {load}"


def measure_main(command: list[str]) -> int:
    start = time.perf_counter()
    # Only a --convert child says something the measure needs; a peer's
    # output goes where a caller would not keep it either.
    keep = subprocess.PIPE if "--convert" in command else subprocess.DEVNULL
    done = subprocess.run(command, stdout=keep, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        return done.returncode
    own = done.stdout.decode().split()[:1] if done.stdout and b"ravlin-seconds" in done.stdout else []
    print(f"{seconds:.6f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss} {' '.join(own)}")
    return 0


def convert_main(path: str, limits=None) -> int:
    """One conversion in a fresh process: the first, with nothing to reuse."""
    ravlin = import_ravlin()
    ravlin.version()  # loads the library outside the timed call
    start = time.perf_counter()
    result = ravlin.convert(path, limits=limits)
    seconds = time.perf_counter() - start
    if not result.ok:
        sys.stderr.write(result.reports_json.decode() + "\n")
        return 1
    print(f"{seconds:.6f} ravlin-seconds")
    return 0


def timed_convert(ravlin, path: str, repeat: int, limits=None) -> tuple[list[float], int]:
    times, size = [], 0
    for _ in range(repeat):
        start = time.perf_counter()
        result = ravlin.convert(path, limits=limits)
        times.append(time.perf_counter() - start)
        if not result.ok:
            raise SystemExit(f"{path}: conversion failed: {result.reports_json.decode()}")
        size = len(result.artifact)
        del result
    return times, size


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=10, help="size of each input in MB (10^6 bytes); default 10")
    parser.add_argument("--repeat", type=int, default=5, help="timed conversions per input; the best counts")
    parser.add_argument("--fresh", type=int, default=5,
                        help="fresh processes per input and peer; their medians count")
    parser.add_argument("--no-pandoc", action="store_true", help="skip the pandoc comparison")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    parser.add_argument("--big-mb", type=float, default=0,
                        help="also convert one CSV of this many MB beside Miller (0: skip)")
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--convert", metavar="PATH", help=argparse.SUPPRESS)
    parser.add_argument("--big-limits", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        return measure_main(args.command)
    if args.convert:
        return convert_main(args.convert, BIG_LIMITS if args.big_limits else None)

    ravlin = import_ravlin()
    size = int(args.size_mb * MB)
    rng = random.Random(args.seed)
    pandoc = None if args.no_pandoc else shutil.which("pandoc")
    mlr = shutil.which("mlr")
    cat = shutil.which("cat")

    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        inputs = []
        for name, make, pandoc_from in (("text.txt", make_text, "markdown"), ("table.csv", make_csv, "csv")):
            path = os.path.join(where, name)
            with open(path, "wb") as f:
                f.write(make(size, rng))
            inputs.append((name, path, pandoc_from))
        tiny = os.path.join(where, "tiny.txt")
        with open(tiny, "wb") as f:
            f.write(b"Hello world\n")

        print(machine())
        print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
        _, base_rss, _ = measured([sys.executable, os.path.abspath(__file__), "--convert", tiny])
        print(f"baseline child (interpreter + library, one-line input): peak RSS {base_rss / 1024:.1f} MiB")
        for name, path, pandoc_from in inputs:
            in_bytes = os.path.getsize(path)
            times, out_bytes = timed_convert(ravlin, path, args.repeat)
            best = min(times)
            wall, rss, first = measured_runs([sys.executable, os.path.abspath(__file__), "--convert", path], args.fresh)
            print(f"\n{name}: {in_bytes / MB:.2f} MB in, {out_bytes / MB:.2f} MB of Markdown out")
            print(f"  convert() best {best * 1000:.1f} ms (mean {statistics.mean(times) * 1000:.1f} ms "
                  f"over {len(times)}): {in_bytes / MB / best:.1f} MB/s")
            print(f"  first conversion of a fresh process (median of {args.fresh}): {first * 1000:.1f} ms: "
                  f"{in_bytes / MB / first:.1f} MB/s")
            print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
                  f"({(rss - base_rss) / 1024:.1f} MiB above the baseline, "
                  f"{(rss - base_rss) * 1024 / in_bytes:.1f} x the input)")
            peer_runs(path, wall, best, cat, mlr if pandoc_from == "csv" else None, args.fresh)
            if pandoc:
                p_wall, p_rss, _ = measured([pandoc, "-f", pandoc_from, "-t", "gfm", path, "-o", os.devnull])
                print(f"  pandoc -f {pandoc_from} -t gfm: {p_wall * 1000:.0f} ms wall, peak RSS "
                      f"{p_rss / 1024:.1f} MiB")
                print(f"  time ratio pandoc / ravlin: {p_wall / best:.1f} x against convert(), "
                      f"{p_wall / wall:.1f} x against the whole child process")
        if not pandoc:
            print("\npandoc: " + ("skipped (--no-pandoc)" if args.no_pandoc else "not installed, comparison skipped"))
        if args.big_mb > 0:
            big_csv(ravlin, where, int(args.big_mb * MB), rng, mlr, cat, args.fresh)
    return 0


def peer_runs(path: str, wall: float, best: float, cat, mlr, runs: int) -> None:
    """`cat` and, for a CSV, Miller on `path`, each a fresh process like the
    child above (the median of `runs`), with the ratios to that child's wall
    time."""
    if cat:
        c_wall, _, _ = measured_runs([cat, path], runs)
        print(f"  cat: {c_wall * 1000:.0f} ms wall")
    if mlr:
        m_wall, m_rss, _ = measured_runs([mlr, "--icsv", "--omd", "cat", path], runs)
        print(f"  mlr --icsv --omd cat: {m_wall * 1000:.0f} ms wall, peak RSS {m_rss / 1024:.1f} MiB; "
              f"mlr / ravlin: {m_wall / wall:.1f} x against the whole child process, "
              f"{m_wall / best:.1f} x against convert()")


def big_csv(ravlin, where: str, size: int, rng: random.Random, mlr, cat, runs: int) -> None:
    path = os.path.join(where, "big.csv")
    with open(path, "wb") as f:
        written = 0
        while written < size:
            chunk = make_csv(min(10 * MB, size - written), rng)
            f.write(chunk if written == 0 else chunk.split(b"\n", 1)[1])
            written += len(chunk)
    in_bytes = os.path.getsize(path)
    times, out_bytes = timed_convert(ravlin, path, 3, BIG_LIMITS)
    runs = max(1, min(runs, 3))
    wall, rss, first = measured_runs(
        [sys.executable, os.path.abspath(__file__), "--convert", path, "--big-limits"], runs)
    print(f"\nbig.csv: {in_bytes / MB:.1f} MB in, {out_bytes / MB:.1f} MB of Markdown out "
          f"(limits raised: {', '.join(f'{k}={v}' for k, v in BIG_LIMITS.items())})")
    print(f"  convert() best {min(times) * 1000:.0f} ms: {in_bytes / MB / min(times):.1f} MB/s")
    print(f"  first conversion of a fresh process (median of {runs}): {first * 1000:.0f} ms: "
          f"{in_bytes / MB / first:.1f} MB/s")
    print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB")
    peer_runs(path, wall, min(times), cat, mlr, runs)


if __name__ == "__main__":
    sys.exit(main())
