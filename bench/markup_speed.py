#!/usr/bin/env python3
"""Speed and memory of reStructuredText and AsciiDoc conversion through the
Python API, beside docutils, Asciidoctor and pandoc.

Generates a reStructuredText and an AsciiDoc document of --size-mb
megabytes each (deterministic; the shapes of real documentation: section
titles at three levels, wrapped paragraphs with emphasis, strong text,
literals and links, bullet and numbered lists with wrapped items, literal
and code blocks, admonitions, images, a table now and then, hyperlink
targets and comments), then for each:

- times ravlin.convert() (path input, memory output), best of --repeat, and
  prints MB/s;
- runs one conversion in a fresh child process for its peak resident
  memory, against the input size;
- runs the peers a user would pick on the same file in the same run:
  docutils (`python3 -m docutils`, to HTML) and pandoc (`pandoc -f rst -t
  gfm`) for reStructuredText, Asciidoctor (to HTML) for AsciiDoc (pandoc
  2.17 does not read AsciiDoc), each a fresh process, and prints the time
  ratios by processor time (steady on a shared machine) and by wall time;
  --peer-mb runs the peers on a smaller document of the same kind when the
  full size would take them too long;
- times half and double the input (time should about double with it), and
  adversarial inputs at 1 and 2 MB: runs of markup starts that never
  close, backslashes, long adornment lines, unclosed links.

Prints the machine (CPU model, cores, load average) first. Standard library,
docutils, asciidoctor and pandoc only:

    python3 bench/markup_speed.py                       # 10 MB each
    python3 bench/markup_speed.py --size-mb 2 --peer-mb 1 --no-pandoc

The library is found as the ravlin package finds it (RAVLIN_LIBRARY, else the
build tree).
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
from text_csv_speed import WORDS, import_ravlin, machine, measured, sentence  # noqa: E402

MB = 1_000_000
# Past the default bounds for the double size.
BIG_LIMITS = {"max_nodes": 1 << 31, "max_lowering_work": 1 << 40, "max_decoded_text_bytes": 1 << 32}


def wrap(text: str, width: int = 72, indent: str = "") -> list[str]:
    lines, line = [], []
    for word in text.split(" "):
        if line and sum(len(w) + 1 for w in line) + len(word) > width:
            lines.append(indent + " ".join(line))
            line = []
        line.append(word)
    if line:
        lines.append(indent + " ".join(line))
    return lines


def marked(rng: random.Random, strong: str, em: str, code: str, link) -> str:
    words = sentence(rng).split(" ")
    for i in range(len(words)):
        roll = rng.random()
        if roll < 0.04:
            words[i] = f"{strong}{words[i]}{strong}"
        elif roll < 0.08:
            words[i] = f"{em}{words[i]}{em}"
        elif roll < 0.1:
            words[i] = f"{code}{words[i]}{code}"
        elif roll < 0.11:
            words[i] = link(words[i], rng.randint(1, 999))
    return " ".join(words)


def paragraph(rng, strong, em, code, link) -> str:
    return " ".join(marked(rng, strong, em, code, link) for _ in range(rng.randint(2, 6)))


def make_rst(size: int, rng: random.Random) -> bytes:
    link = lambda w, n: f"`{w} <https://example.com/{n}>`__" if n % 2 else f"`{w}`_"  # noqa: E731
    para = lambda: paragraph(rng, "**", "*", "``", link)  # noqa: E731
    out, total, section = [".. _" + w + f": https://example.com/{w}\n" for w in WORDS], 0, 0
    while total < size:
        section += 1
        block = [f"Section {section}: {rng.choice(WORDS)}", "=" * 30, ""]
        for sub in range(rng.randint(2, 4)):
            block += [f"Part {section}.{sub} {rng.choice(WORDS)}", "-" * 30, ""]
            for _ in range(rng.randint(3, 8)):
                roll = rng.random()
                if roll < 0.55:
                    block += wrap(para()) + [""]
                elif roll < 0.7:
                    marker = rng.choice(("-", "*", "#."))
                    for _ in range(rng.randint(2, 6)):
                        lines = wrap(marked(rng, "**", "*", "``", link), 68)
                        block += [f"{marker} {lines[0]}"] + ["   " + x for x in lines[1:]]
                    block.append("")
                elif roll < 0.78:
                    block += wrap(marked(rng, "**", "*", "``", link)) + ["::", ""]
                    block += [f"    value_{i} = compute({rng.choice(WORDS)}, {i})" for i in range(rng.randint(2, 8))]
                    block.append("")
                elif roll < 0.84:
                    block += [".. code-block:: python", ""]
                    for i in range(rng.randint(1, 4)):
                        block += [f"   def f_{i}(*args, **kwargs):", f"       return {i} * len(args)"]
                    block.append("")
                elif roll < 0.9:
                    block += [f".. {rng.choice(('note', 'warning', 'tip'))}::", ""] + wrap(para(), 68, "   ") + [""]
                elif roll < 0.93:
                    block += [f".. image:: images/{rng.randint(1, 99)}.png", f"   :alt: {rng.choice(WORDS)}", ""]
                elif roll < 0.96:
                    block += ["+--------+--------+", "| a      | b      |", "+========+========+"]
                    for _ in range(rng.randint(2, 5)):
                        block += [f"| {rng.choice(WORDS):6} | {rng.randint(1, 99999):<6} |", "+--------+--------+"]
                    block.append("")
                else:
                    block += [f".. comment {rng.choice(WORDS)}", f"   {sentence(rng)}", ""]
        text = "\n".join(block) + "\n"
        out.append(text)
        total += len(text.encode())
    return "".join(out).encode()


def make_adoc(size: int, rng: random.Random) -> bytes:
    link = lambda w, n: f"https://example.com/{n}[{w}]"  # noqa: E731
    para = lambda: paragraph(rng, "*", "_", "`", link)  # noqa: E731
    out, total, section = [":author: Bench Writer\n:revnumber: 1.0\n= Benchmark Document\n\n"], 0, 0
    while total < size:
        section += 1
        block = [f"== Section {section}: {rng.choice(WORDS)}", ""]
        for sub in range(rng.randint(2, 4)):
            block += [f"=== Part {section}.{sub} {rng.choice(WORDS)}", ""]
            for _ in range(rng.randint(3, 8)):
                roll = rng.random()
                if roll < 0.55:
                    block += wrap(para()) + [""]
                elif roll < 0.7:
                    for _ in range(rng.randint(2, 6)):
                        marker = rng.choice(("*", "**", ".", ".."))
                        block += wrap(f"{marker} " + marked(rng, "*", "_", "`", link), 72)
                    block.append("")
                elif roll < 0.8:
                    block += ["[source,python]", "----"]
                    block += [f"def f_{i}(*args, **kwargs):\n    return {i} * len(args)" for i in range(rng.randint(1, 4))]
                    block += ["----", ""]
                elif roll < 0.86:
                    block += wrap(f"{rng.choice(('NOTE', 'TIP', 'WARNING'))}: " + para()) + [""]
                elif roll < 0.9:
                    block += ["[NOTE]", "===="] + wrap(para()) + ["====", ""]
                elif roll < 0.93:
                    block += [f"image::images/{rng.randint(1, 99)}.png[{rng.choice(WORDS)}]", ""]
                elif roll < 0.96:
                    block += ['[cols="1,1",options="header"]', "|===", "|a |b"]
                    block += [f"|{rng.choice(WORDS)} |{rng.randint(1, 99999)}" for _ in range(rng.randint(2, 5))]
                    block += ["|===", ""]
                else:
                    block += [f"// comment {sentence(rng)}", ""]
        text = "\n".join(block) + "\n"
        out.append(text)
        total += len(text.encode())
    return "".join(out).encode()


def adversarial(kind: str, size: int) -> bytes:
    """One paragraph of markup that never closes, or lines that look like
    markup: each would cost a search per start without the closer caches."""
    units = {
        "rst-open-emphasis": b"*a ",
        "rst-open-references": b"`a ",
        "rst-open-literals": b"``a ",
        "rst-backslashes": b"\\\\*a ",
        "rst-adornments": b"=" * 200 + b"\n",
        "adoc-open-strong": b"*a ",
        "adoc-open-unconstrained": b"**a ",
        "adoc-unclosed-links": b"https://x[a ",
        "adoc-list-markers": b"** x\n* y\n",
    }
    unit = units[kind]
    return unit * (size // len(unit))


def timed_convert(ravlin, path: str, repeat: int, limits=None) -> tuple[float, float, int]:
    """The best wall time and the best processor time (every thread of this
    process: the conversion runs on the library's worker) of `repeat`
    conversions, and the Markdown's size. On a shared machine the processor
    time is the steadier figure."""
    best, best_cpu, out = float("inf"), float("inf"), 0
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = ravlin.convert(path, limits=limits)
        best = min(best, time.perf_counter() - start)
        best_cpu = min(best_cpu, time.process_time() - start_cpu)
        if not result.ok:
            raise SystemExit(f"{path}: conversion failed: {result.reports_json.decode()}")
        out = len(result.artifact)
        del result
    return best, best_cpu, out


def measure_main(command: list[str]) -> int:
    """Runs `command` as this process's only child and prints its wall
    seconds, processor seconds (user and system) and peak RSS in KiB."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        return done.returncode
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"{wall:.6f} {usage.ru_utime + usage.ru_stime:.6f} {usage.ru_maxrss}")
    return 0


def peer(command: list[str]) -> tuple[float, float, int]:
    """Wall seconds, processor seconds and peak RSS (KiB) of a peer, run in a
    fresh wrapper process so that no other child's figures are mixed in."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", "--", *command],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"failed: {' '.join(command)}\n{done.stderr}")
    wall, cpu, rss = done.stdout.split()
    return float(wall), float(cpu), int(rss)


def child(path: str, big: bool) -> list[str]:
    command = [sys.executable, os.path.join(HERE, "text_csv_speed.py"), "--convert", path]
    return command + (["--big-limits"] if big else [])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=10, help="size of each document in MB; default 10")
    parser.add_argument("--peer-mb", type=float, default=0,
                        help="run the peers on a document of this size instead (0: the same file)")
    parser.add_argument("--repeat", type=int, default=5, help="timed conversions per input; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="skip pandoc")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        return measure_main(args.command)

    ravlin = import_ravlin()
    size = int(args.size_mb * MB)
    docutils_cmd = [sys.executable, "-m", "docutils", "--no-file-insertion", "--report=5", "--halt=5"]
    peers = {
        "rst": [("docutils", lambda p: docutils_cmd + [p, os.devnull])],
        "adoc": [],
    }
    if shutil.which("asciidoctor"):
        peers["adoc"].append(("asciidoctor", lambda p: ["asciidoctor", "-S", "secure", "-o", os.devnull, p]))
    if not args.no_pandoc and shutil.which("pandoc"):
        peers["rst"].append(("pandoc -f rst -t gfm", lambda p: ["pandoc", "-f", "rst", "-t", "gfm", p, "-o", os.devnull]))

    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as tmp:
        tiny = os.path.join(tmp, "tiny.rst")
        with open(tiny, "wb") as f:
            f.write(b"Hello\n=====\n")
        _, base_rss, _ = measured(child(tiny, False))
        print(f"baseline child (interpreter + library, one-line input): peak RSS {base_rss / 1024:.1f} MiB")
        for ext, make in (("rst", make_rst), ("adoc", make_adoc)):
            path = os.path.join(tmp, f"doc.{ext}")
            data = make(size, random.Random(args.seed))
            with open(path, "wb") as f:
                f.write(data)
            in_mb = len(data) / MB
            best, cpu, out = timed_convert(ravlin, path, args.repeat)
            wall, rss, _ = measured(child(path, False))
            print(f"\ndoc.{ext}: {in_mb:.2f} MB in, {out / MB:.2f} MB of Markdown out")
            print(f"  convert() best of {args.repeat}: {best * 1000:.0f} ms wall, {in_mb / best:.1f} MB/s; "
                  f"{cpu * 1000:.0f} ms of processor time, {in_mb / cpu:.1f} MB/s")
            print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
                  f"({(rss - base_rss) * 1024 / len(data):.2f} x the input above the baseline)")
            peer_path, peer_mb = path, in_mb
            if args.peer_mb > 0:
                peer_path = os.path.join(tmp, f"peer.{ext}")
                peer_data = make(int(args.peer_mb * MB), random.Random(args.seed))
                with open(peer_path, "wb") as f:
                    f.write(peer_data)
                peer_mb = len(peer_data) / MB
                peer_best, peer_cpu, _ = timed_convert(ravlin, peer_path, args.repeat)
                print(f"  peers on {peer_mb:.2f} MB of the same kind (ravlin {peer_best * 1000:.0f} ms there)")
            else:
                peer_best, peer_cpu = best, cpu
            for label, command in peers[ext]:
                p_wall, p_cpu, p_rss = peer(command(peer_path))
                print(f"  {label}: {p_wall * 1000:.0f} ms wall, {p_cpu * 1000:.0f} ms of processor time "
                      f"({peer_mb / p_cpu:.2f} MB/s), peak RSS {p_rss / 1024:.1f} MiB; {label} / ravlin: "
                      f"{p_cpu / peer_cpu:.0f} x by processor time, {p_wall / peer_best:.0f} x by wall time")
            for factor in (0.5, 2):
                scaled = os.path.join(tmp, f"scaled.{ext}")
                with open(scaled, "wb") as f:
                    f.write(make(int(size * factor), random.Random(args.seed)))
                t, t_cpu, _ = timed_convert(ravlin, scaled, args.repeat, BIG_LIMITS)
                print(f"  {factor:g} x the input: {t_cpu * 1000:.0f} ms of processor time, {t_cpu / cpu:.2f} x "
                      f"({t * 1000:.0f} ms wall, {t / best:.2f} x)")
        print("\nadversarial inputs (one paragraph or a run of lines), 1 MB and 2 MB, processor time:")
        for kind in ("rst-open-emphasis", "rst-open-references", "rst-open-literals", "rst-backslashes",
                     "rst-adornments", "adoc-open-strong", "adoc-open-unconstrained", "adoc-unclosed-links",
                     "adoc-list-markers"):
            times = []
            for mb in (1, 2):
                path = os.path.join(tmp, f"adv.{'rst' if kind.startswith('rst') else 'adoc'}")
                with open(path, "wb") as f:
                    f.write(adversarial(kind, mb * MB))
                times.append(timed_convert(ravlin, path, 3, BIG_LIMITS)[1])
            print(f"  {kind}: {times[0] * 1000:.1f} ms, {times[1] * 1000:.1f} ms ({times[1] / times[0]:.2f} x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
