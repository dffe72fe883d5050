#!/usr/bin/env python3
"""Speed and memory of Markdown conversion, beside cmark-gfm and pandoc.

Generates --size-mb megabytes of README-like GitHub Markdown (deterministic:
a concatenation of generated project READMEs with badges, headings, wrapped
paragraphs with emphasis, code and links, nested and ordered lists, option
tables, fenced code, block quotes, reference links and footnotes), then:

- times ravlin.convert() on it (path input, memory output), best of --repeat
  in this process, and once as the only conversion of a fresh process, with
  that child's peak resident memory above a child converting a one-line file;
- runs `cmark-gfm -e table -e strikethrough -e footnotes -t commonmark` and
  `pandoc -f gfm -t gfm` on the same file the same way and prints the ratios;
- converts the adversarial inputs (runs of "*a", "[", "<", backtick runs of
  rising length, nested brackets 10,000 deep and nested as deep as the input
  allows) at half, one and two times --adversarial-mb, and prints how the
  time grows when the size doubles.

Standard library only; pandoc and cmark-gfm are skipped when missing.

    python3 bench/markdown_speed.py                  # 10 MB, adversarial 1 MB
    python3 bench/markdown_speed.py --size-mb 2 --no-pandoc
"""

from __future__ import annotations

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import text_csv_speed as shared  # noqa: E402  (the child-process measurement)
from text_csv_speed import machine  # noqa: E402

MB = 1_000_000

WORDS = (
    "the a of to and in is for with on by from this that it as be are an or fast small simple "
    "parser server client library tool plugin config file files data stream cache index query "
    "request response error errors option options value values default build test tests run "
    "install update release version support feature features module package command output input "
    "format formats document documents network storage memory thread worker queue event events"
).split()
NAMES = "fluxor quill marlin tern kestrel osprey heron wren lark finch corvid plover rook swift".split()
LANGS = ("sh", "python", "js", "go", "rust", "toml", "json", "yaml")


def words(rng: random.Random, n: int) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(n))


def sentence(rng: random.Random, project: str) -> str:
    parts = words(rng, rng.randint(5, 14)).split()
    for i in range(len(parts)):
        roll = rng.random()
        if roll < 0.05:
            parts[i] = f"*{parts[i]}*"
        elif roll < 0.08:
            parts[i] = f"**{parts[i]}**"
        elif roll < 0.13:
            parts[i] = f"`{parts[i]}()`"
        elif roll < 0.16:
            parts[i] = f"[{parts[i]}](https://example.com/{project}/{parts[i]})"
        elif roll < 0.17:
            parts[i] = f"[{parts[i]}][docs]"
    text = " ".join(parts)
    return text[0].upper() + text[1:] + rng.choice(("." * 6 + "!?:"))


def paragraph(rng: random.Random, project: str, sentences: int) -> str:
    lines, line = [], []
    for word in " ".join(sentence(rng, project) for _ in range(sentences)).split(" "):
        if sum(len(w) + 1 for w in line) + len(word) > 78:
            lines.append(" ".join(line))
            line = []
        line.append(word)
    lines.append(" ".join(line))
    return "\n".join(lines) + "\n\n"


def code(rng: random.Random, lang: str) -> str:
    lines = []
    for _ in range(rng.randint(2, 10)):
        indent = "    " * rng.randint(0, 2)
        lines.append(f"{indent}{rng.choice(WORDS)}_{rng.choice(WORDS)}({rng.choice(WORDS)}, {rng.randint(0, 99)})")
    return f"```{lang}\n" + "\n".join(lines) + "\n```\n\n"


def readme(rng: random.Random, n: int) -> str:
    project = f"{rng.choice(NAMES)}-{n}"
    out = [f"# {project}\n\n",
           f"[![Build](https://img.shields.io/badge/build-passing-green.svg)](https://ci.example.com/{project}) "
           f"[![Version](https://img.shields.io/badge/version-{rng.randint(1, 9)}.{rng.randint(0, 20)}-blue.svg)]"
           f"(https://example.com/{project}/releases)\n\n",
           paragraph(rng, project, rng.randint(2, 5)),
           "## Installation\n\n", code(rng, "sh"),
           "## Usage\n\n"]
    for i in range(1, rng.randint(3, 7)):
        out.append(f"{i}. {sentence(rng, project)}\n")
        if rng.random() < 0.3:
            out.append(f"   - {sentence(rng, project)}\n   - {sentence(rng, project)}\n")
    out.append("\n")
    out.append(paragraph(rng, project, rng.randint(1, 4)))
    out.append(code(rng, rng.choice(LANGS)))
    out.append("## Options\n\n| Option | Type | Default | Description |\n|:-------|:----:|--------:|-------------|\n")
    for _ in range(rng.randint(3, 12)):
        out.append(f"| `--{rng.choice(WORDS)}-{rng.choice(WORDS)}` | {rng.choice(('bool', 'int', 'string', 'path'))} "
                   f"| {rng.choice(('false', '0', '`auto`', '-'))} | {words(rng, rng.randint(3, 9))} |\n")
    out.append("\n## API\n\n")
    for _ in range(rng.randint(1, 3)):
        out.append(f"### `{rng.choice(WORDS)}({rng.choice(WORDS)})`\n\n")
        out.append(paragraph(rng, project, rng.randint(1, 3)))
        if rng.random() < 0.4:
            out.append(f"> **Note:** {sentence(rng, project)}\n> {sentence(rng, project)}\n\n")
        if rng.random() < 0.5:
            out.append(code(rng, rng.choice(LANGS)))
    out.append("## Contributing\n\n")
    for _ in range(rng.randint(2, 5)):
        out.append(f"- {sentence(rng, project)}\n")
    out.append(f"\nSee the changelog[^{n}] and the [docs].\n\n## License\n\n"
               f"MIT © [{rng.choice(NAMES).title()} Authors](https://example.com/{project}/authors)\n\n"
               f"[docs]: https://docs.example.com/{project} \"Documentation\"\n"
               f"[^{n}]: {sentence(rng, project)}\n\n")
    return "".join(out)


def make_readmes(size: int, seed: int) -> bytes:
    rng = random.Random(seed)
    parts, total, n = [], 0, 0
    while total < size:
        n += 1
        part = readme(rng, n).encode()
        parts.append(part)
        total += len(part)
    return b"".join(parts)


def rising_backticks(size: int) -> bytes:
    parts, total, k = [], 0, 1
    while total < size:
        parts.append(b"`" * k + b"a")
        total += k + 1
        k += 1
    return b"".join(parts)[:size]


def repeated(unit: bytes, size: int) -> bytes:
    return (unit * (size // len(unit) + 1))[:size]


ADVERSARIAL = (
    ("*a repeated", lambda n: repeated(b"*a", n)),
    ("[ repeated", lambda n: repeated(b"[", n)),
    ("< repeated", lambda n: repeated(b"<", n)),
    ("backtick runs rising", rising_backticks),
    ("10,000 nested brackets", lambda n: repeated(b"[" * 10000 + b"a" + b"]" * 10000 + b"\n\n", n)),
    ("brackets nested n/2 deep", lambda n: b"[" * (n // 2) + b"a" + b"]" * (n // 2)),
    ("[^ repeated, a note", lambda n: repeated(b"[^", n - 16) + b"\n\n[^x]: note\n"),
    ("<a@ repeated", lambda n: b"x " + repeated(b"<a@b.", n - 2)),
)


def best_of(ravlin, data: bytes, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = ravlin.convert(input_bytes=data, name="adversarial.md")
        best = min(best, time.perf_counter() - start)
        if not result.ok:
            raise SystemExit(f"adversarial input failed: {result.reports_json.decode()}")
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=10, help="size of the README input in MB; default 10")
    parser.add_argument("--adversarial-mb", type=float, default=1, help="middle size of the adversarial inputs")
    parser.add_argument("--repeat", type=int, default=5, help="timed conversions per input; the best counts")
    parser.add_argument("--no-pandoc", action="store_true", help="skip pandoc (it takes about a minute)")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the README input into DIR and keep it")
    args = parser.parse_args()

    ravlin = shared.import_ravlin()
    pandoc = None if args.no_pandoc else shutil.which("pandoc")
    cmark = shutil.which("cmark-gfm")
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")

    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        path = os.path.join(where, "readmes.md")
        with open(path, "wb") as f:
            f.write(make_readmes(int(args.size_mb * MB), args.seed))
        tiny = os.path.join(where, "tiny.md")
        with open(tiny, "wb") as f:
            f.write(b"# Hello\n")
        in_bytes = os.path.getsize(path)

        convert = [sys.executable, shared.__file__, "--convert"]
        _, base_rss, _ = shared.measured(convert + [tiny])
        times, out_bytes = shared.timed_convert(ravlin, path, args.repeat)
        best = min(times)
        wall, rss, first = shared.measured(convert + [path])
        print(f"\nreadmes.md: {in_bytes / MB:.2f} MB in, {out_bytes / MB:.2f} MB of Markdown out")
        print(f"  ravlin convert() best {best * 1000:.1f} ms (mean {statistics.mean(times) * 1000:.1f} ms over "
              f"{len(times)}): {in_bytes / MB / best:.1f} MB/s")
        print(f"  first conversion of a fresh process: {first * 1000:.1f} ms: {in_bytes / MB / first:.1f} MB/s")
        print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
              f"({(rss - base_rss) / 1024:.1f} MiB above a one-line conversion, "
              f"{(rss - base_rss) * 1024 / in_bytes:.2f} x the input)")
        peers = []
        if cmark:
            peers.append(("cmark-gfm -t commonmark",
                          [cmark, "-e", "table", "-e", "strikethrough", "-e", "footnotes", "-t", "commonmark", path]))
        if pandoc:
            peers.append(("pandoc -f gfm -t gfm", [pandoc, "-f", "gfm", "-t", "gfm", path, "-o", os.devnull]))
        for name, command in peers:
            p_wall, p_rss, _ = shared.measured(command)
            print(f"  {name}: {p_wall * 1000:.0f} ms wall, {in_bytes / MB / p_wall:.1f} MB/s, "
                  f"peak RSS {p_rss / 1024:.1f} MiB")
            print(f"    ratio {name.split()[0]} / ravlin: {p_wall / best:.1f} x against convert(), "
                  f"{p_wall / first:.1f} x against a first conversion")
        if not pandoc:
            print("  pandoc: " + ("skipped (--no-pandoc)" if args.no_pandoc else "not installed"))

    size = int(args.adversarial_mb * MB)
    print(f"\nadversarial inputs, best of 3, at {size // 2 / MB:g}, {size / MB:g} and {2 * size / MB:g} MB:")
    for name, make in ADVERSARIAL:
        t = [best_of(ravlin, make(n), 3) for n in (size // 2, size, 2 * size)]
        print(f"  {name:26s} {t[0] * 1000:7.1f} {t[1] * 1000:7.1f} {t[2] * 1000:7.1f} ms"
              f"   doubling x{t[1] / t[0]:.2f} x{t[2] / t[1]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
