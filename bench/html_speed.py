#!/usr/bin/env python3
"""Speed and memory of HTML conversion through the Python API, beside pandoc.

Builds a page of --size-mb megabytes (10^6 bytes): pandoc's HTML of generated
Markdown (headings, paragraphs with emphasis, links and entities, nested
lists, tables, code blocks, quotes, footnotes), wrapped in the shape of a
real page (a head with styles and scripts, navigation, an inline SVG, a
search form, a footer). Without pandoc the same shape is written here. Then:

- times ravlin.convert() on it (path input, memory output), best of
  --repeat, and on half and twice the page, to show the time grows linearly;
- runs one conversion in a child process for its peak resident memory,
  beside a child converting a one-line page (the interpreter and library
  alone);
- converts 1 MB of "<a" repeated (one tag the page ends in, which the
  tag-end search must read once, not once per "<") and 2 MB of it;
- runs `pandoc -f html -t gfm` on the same page and prints the ratio.

Prints the machine (CPU model, cores, load average) first. Standard library
only; run from anywhere:

    python3 bench/html_speed.py               # 20 MB
    python3 bench/html_speed.py --size-mb 2 --no-pandoc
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
import text_csv_speed as common  # noqa: E402  (shares the generator, the child runner and the library loader)
from text_csv_speed import machine  # noqa: E402

MB = 1_000_000

HEAD = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quarterly field report</title>
<link rel="stylesheet" href="/static/site.css">
<style>
  body { font-family: Georgia, serif; max-width: 42em; margin: auto; }
  nav li { display: inline-block; } table { border-collapse: collapse; }
</style>
<script>window.dataLayer = window.dataLayer || [];
  if (innerWidth < 600) document.documentElement.className = "m";</script>
</head>
<body>
<header class="site"><a href="/" class="logo"><svg width="24" height="24" viewBox="0 0 24 24"><title>Logo</title>
<path d="M2 2h20v20H2z"/></svg> Field Reports</a>
<nav><ul><li><a href="/">Home</a></li><li><a href="/reports/">Reports</a></li>
<li><a href="/about">About</a></li></ul></nav>
<form action="/search"><input type="search" name="q"><button>Search</button></form>
</header>
<main><article>
"""
TAIL = """</article></main>
<footer><p>&copy; 2024 Field Reports &middot; <a href="/privacy">Privacy</a></p></footer>
<script src="/static/app.js" defer></script>
</body>
</html>
"""


def make_markdown(size: int, rng: random.Random) -> str:
    """Sections of paragraphs, lists, tables, code and quotes, about `size` bytes."""
    parts, total, note = [], 0, 0
    while total < size:
        block = [f"## {common.sentence(rng).rstrip('.?!;:')}\n"]
        for _ in range(rng.randint(2, 5)):
            words = common.sentence(rng).split(" ")
            i = rng.randrange(len(words))
            words[i] = rng.choice((f"*{words[i]}*", f"**{words[i]}**", f"[{words[i]}](https://example.com/{i})",
                                   f"`{words[i]}`", f"{words[i]} & co", f"{words[i]} <x>"))
            if rng.random() < 0.1:
                note += 1
                words[-1] += f"[^n{note}]"
            block.append(" ".join(words) + " " + common.sentence(rng) + "\n")
        roll = rng.random()
        if roll < 0.3:
            block.append("".join(f"- {common.sentence(rng)}\n" + (f"  - {common.sentence(rng)}\n" if rng.random() < 0.3
                                                                  else "") for _ in range(rng.randint(2, 6))))
        elif roll < 0.5:
            rows = "".join(f"| {rng.choice(common.CITIES)} | {rng.randint(1, 9999)} | {common.sentence(rng)[:30]} |\n"
                           for _ in range(rng.randint(3, 8)))
            block.append("| City | Count | Note |\n|---|--:|---|\n" + rows)
        elif roll < 0.6:
            block.append("```python\nfor row in rows:\n    if row.total > 0 and row.name != \"x\":\n"
                         "        print(row)\n```\n")
        elif roll < 0.7:
            block.append(f"> {common.sentence(rng)}\n")
        for n in range(note - 2, note + 1):
            if n > 0 and rng.random() < 0.05:
                block.append(f"[^n{n}]: {common.sentence(rng)}\n")
        text = "\n".join(block) + "\n"
        parts.append(text)
        total += len(text.encode())
    # Every footnote needs its text.
    parts.append("".join(f"[^n{n}]: Note {n}.\n\n" for n in range(1, note + 1)))
    return "".join(parts)


def fallback_body(markdown: str) -> str:
    """The body pandoc would write, roughly, for the blocks above."""
    import html
    out = []
    for block in markdown.split("\n\n"):
        if block.startswith("## "):
            out.append(f"<h2>{html.escape(block[3:])}</h2>")
        elif block.startswith("- "):
            out.append("<ul>" + "".join(f"<li>{html.escape(line[2:])}</li>" for line in block.splitlines()) + "</ul>")
        elif block.startswith("|"):
            rows = [line.strip("|").split("|") for line in block.splitlines()]
            out.append("<table><thead><tr>" + "".join(f"<th>{c.strip()}</th>" for c in rows[0]) + "</tr></thead><tbody>"
                       + "".join("<tr>" + "".join(f"<td>{html.escape(c.strip())}</td>" for c in r) + "</tr>"
                                 for r in rows[2:]) + "</tbody></table>")
        elif block.startswith("```"):
            out.append(f"<pre><code>{html.escape(block.strip('`'))}</code></pre>")
        elif block.startswith("> "):
            out.append(f"<blockquote><p>{html.escape(block[2:])}</p></blockquote>")
        elif block.strip():
            out.append(f"<p>{html.escape(block)}</p>")
    return "\n".join(out)


def make_page(size: int, rng: random.Random, pandoc: str | None, where: str) -> bytes:
    markdown = make_markdown(size * 7 // 10, rng)
    if pandoc:
        md_path = os.path.join(where, "body.md")
        with open(md_path, "w", encoding="utf-8") as f:
            f.write(markdown)
        body = subprocess.run([pandoc, "-f", "markdown", "-t", "html", md_path], capture_output=True, check=True,
                              text=True).stdout
    else:
        body = fallback_body(markdown)
    page = (HEAD + body + TAIL).encode()
    return page


def best_time(ravlin, path: str, repeat: int) -> tuple[float, float, int]:
    """The best wall time and the best processor time (every thread of this
    process, the conversion's worker included) of `repeat` conversions, and
    the Markdown's size. On a busy machine the processor time is what one
    core would take."""
    walls, cpus, size = [], [], 0
    for _ in range(repeat):
        cpu, wall = time.process_time(), time.perf_counter()
        result = ravlin.convert(path)
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
        if not result.ok:
            raise SystemExit(f"{path}: conversion failed: {result.reports_json.decode()}")
        size = len(result.artifact or b"")  # a page of nothing shown has no Markdown
        del result
    return min(walls), min(cpus), size


def measured_with_cpu(command: list[str]) -> tuple[float, int, float]:
    """common.measured, plus the processor seconds the command and its small
    wrapper used."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall, rss, _ = common.measured(command)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, rss, cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=20, help="size of the page in MB; default 20")
    parser.add_argument("--repeat", type=int, default=5, help="timed conversions per input; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="write the page here and skip the comparison")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    args = parser.parse_args()

    ravlin = common.import_ravlin()
    rng = random.Random(args.seed)
    pandoc = None if args.no_pandoc else shutil.which("pandoc")
    size = int(args.size_mb * MB)
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        print(machine())
        print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
        started = time.perf_counter()
        unit = make_page(size // 4, rng, pandoc, where)
        # Four generated quarters make the page; half and double are two and eight of them.
        body = unit[len(HEAD.encode()):-len(TAIL.encode())]
        pages = {}
        for label, quarters in (("half", 2), ("full", 4), ("double", 8)):
            path = os.path.join(where, f"{label}.html")
            with open(path, "wb") as f:
                f.write(HEAD.encode() + body * quarters + TAIL.encode())
            pages[label] = path
        print(f"page made in {time.perf_counter() - started:.1f} s "
              f"({'pandoc of generated Markdown' if pandoc else 'written here, pandoc not used'})")
        tiny = os.path.join(where, "tiny.html")
        with open(tiny, "wb") as f:
            f.write(b"<p>Hello world</p>\n")

        script = os.path.abspath(common.__file__)
        _, base_rss, _ = common.measured([sys.executable, script, "--convert", tiny])
        print(f"baseline child (interpreter + library, one-line page): peak RSS {base_rss / 1024:.1f} MiB")

        full = pages["full"]
        in_bytes = os.path.getsize(full)
        best, best_cpu, out_bytes = best_time(ravlin, full, args.repeat)
        wall, rss, first = common.measured([sys.executable, script, "--convert", full])
        print(f"\npage: {in_bytes / MB:.2f} MB of HTML in, {out_bytes / MB:.2f} MB of Markdown out")
        print(f"  convert() best {best * 1000:.1f} ms wall: {in_bytes / MB / best:.1f} MB/s; "
              f"best {best_cpu * 1000:.1f} ms of processor time: {in_bytes / MB / best_cpu:.1f} MB/s")
        print(f"  first conversion of a fresh process: {first * 1000:.1f} ms: {in_bytes / MB / first:.1f} MB/s")
        print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
              f"({(rss - base_rss) / 1024:.1f} MiB above the baseline, "
              f"{(rss - base_rss) * 1024 / in_bytes:.2f} x the input)")
        for label in ("half", "double"):
            n = os.path.getsize(pages[label])
            t, c, _ = best_time(ravlin, pages[label], args.repeat)
            print(f"  {label} page ({n / MB:.1f} MB): {t * 1000:.1f} ms wall, {c * 1000:.1f} ms processor, "
                  f"{n / MB / c:.1f} MB/s; processor time / full page's {c / best_cpu:.2f} for size {n / in_bytes:.2f}")

        unclosed = {}
        for mb in (1, 2):
            path = os.path.join(where, f"unclosed-{mb}.html")
            with open(path, "wb") as f:
                f.write(b"<a" * (mb * MB // 2))
            unclosed[mb] = best_time(ravlin, path, 3)
            print(f"  {mb} MB of '<a' repeated: {unclosed[mb][0] * 1000:.1f} ms wall, "
                  f"{unclosed[mb][1] * 1000:.1f} ms processor")
        print(f"  2 MB / 1 MB of '<a': {unclosed[2][1] / unclosed[1][1]:.2f} x the processor time")

        if pandoc:
            p_wall, p_rss, p_cpu = measured_with_cpu([pandoc, "-f", "html", "-t", "gfm", full, "-o", os.devnull])
            print(f"\npandoc -f html -t gfm, same page: {p_wall * 1000:.0f} ms wall, {p_cpu * 1000:.0f} ms processor, "
                  f"peak RSS {p_rss / 1024:.1f} MiB")
            print(f"  time ratio pandoc / ravlin: {p_wall / best:.1f} x wall against convert(), "
                  f"{p_cpu / best_cpu:.1f} x processor time, {p_wall / wall:.1f} x against the whole child process")
        else:
            print("\npandoc: " + ("skipped (--no-pandoc)" if args.no_pandoc else "not installed, comparison skipped"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
