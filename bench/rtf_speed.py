#!/usr/bin/env python3
"""Speed and memory of RTF conversion through the Python API, beside pandoc
and LibreOffice.

Builds a document of --size-mb megabytes (10^6 bytes) the way people get
RTF: generated Markdown (headings, paragraphs with emphasis and links,
nested lists, tables, footnotes, accents, CJK and emoji) made into DOCX by
pandoc and saved as RTF by LibreOffice, whose body is then repeated to the
size. Without LibreOffice pandoc's own RTF is used; without pandoc a plain
RTF is written here. Then:

- times ravlin.convert() on it (path input, memory output), best of
  --repeat, and on half and twice the document, to show the time grows
  linearly;
- runs one conversion in a child process for its peak resident memory,
  beside a child converting a one-line document (the interpreter and the
  library alone);
- converts 1 MB and 2 MB of each hostile shape (footnotes and stylesheets
  that never close, groups 127 deep, links, huge parameters, a huge \\bin)
  and prints the ratio of their times;
- runs `pandoc -f rtf -t gfm` on the same document, and LibreOffice's
  `--convert-to txt` once, for scale, and prints the ratios.

Prints the machine (CPU model, cores, load average) first. Standard library
only; run from anywhere:

    python3 bench/rtf_speed.py                # 20 MB
    python3 bench/rtf_speed.py --size-mb 2 --no-peers

Small realistic documents, one cold command each against the peers, are
bench/cold_documents.py's.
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
import html_speed  # noqa: E402  (the Markdown generator, the timers and the machine line)
import text_csv_speed as common  # noqa: E402  (the child runner and the library loader)

MB = 1_000_000
EXTRA = "\n\nAccents: café, naïve, “quoted” — dash; CJK 中文字符 日本語; emoji 😀 done.\n\n"


def make_markdown(size: int, rng: random.Random) -> str:
    return html_speed.make_markdown(size, rng).replace("\n\n## ", EXTRA + "## ", 50)


def plain_rtf(markdown: str) -> bytes:
    """A plain RTF of the text, for machines without pandoc."""
    out = ["{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\n"]
    for block in markdown.split("\n\n"):
        text = "".join(c if ord(c) < 128 and c not in "\\{}" else f"\\u{ord(c) if ord(c) < 32768 else ord(c) - 65536}?"
                       for c in block if ord(c) < 65536)
        out.append(f"\\pard\\sa180 {text}\\par\n")
    out.append("}")
    return "".join(out).encode()


def make_unit(markdown: str, where: str, pandoc: str | None, soffice: str | None) -> tuple[bytes, str]:
    md_path = os.path.join(where, "unit.md")
    with open(md_path, "w", encoding="utf-8") as f:
        f.write(markdown)
    if pandoc and soffice:
        docx = os.path.join(where, "unit.docx")
        subprocess.run([pandoc, md_path, "-o", docx], check=True, capture_output=True)
        profile = "file://" + os.path.join(where, "lo-profile")
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "rtf",
                        "--outdir", where, docx], check=True, capture_output=True)
        with open(os.path.join(where, "unit.rtf"), "rb") as f:
            return f.read(), "LibreOffice's RTF of pandoc's DOCX of generated Markdown"
    if pandoc:
        done = subprocess.run([pandoc, "-s", "-f", "markdown", "-t", "rtf", md_path], capture_output=True, check=True)
        return done.stdout, "pandoc's RTF of generated Markdown"
    return plain_rtf(markdown), "written here (no pandoc)"


def split_unit(unit: bytes) -> tuple[bytes, bytes, bytes]:
    """Header (tables, stylesheet, settings), body and the closing brace."""
    for marker in (b"\\pard\\plain", b"\n{\\pard", b"\\pard"):
        at = unit.find(marker, unit.find(b"\\stylesheet") + 1 if b"\\stylesheet" in unit else 0)
        if at > 0:
            break
    end = unit.rstrip().rfind(b"}")
    return unit[:at], unit[at:end], unit[end:]


# (start, piece repeated to the size, end)
HOSTILE = {
    "unclosed footnotes and stylesheets": (b"{\\rtf1 {", b"x\\footnote\\stylesheet y ", b""),
    "groups 127 deep": (b"{\\rtf1 ", b"{" * 126 + b"x" + b"}" * 126, b"}"),
    "links": (b"{\\rtf1 ", b"{\\field{\\*\\fldinst HYPERLINK \"https://e.example/\"}{\\fldrslt a}} ", b"}"),
    "huge parameters": (b"{\\rtf1 ", b"\\b99999999999999999999 x\\u-99999999999?", b"}"),
    "list levels": (b"{\\rtf1 ", b"\\pard\\ls1\\ilvl8 a\\par\\pard\\ls1\\ilvl0 b\\par", b"}"),
    "footnotes": (b"{\\rtf1 ", b"a{\\footnote b\\par c}", b"}"),
}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=20, help="size of the document in MB; default 20")
    parser.add_argument("--repeat", type=int, default=5, help="timed conversions per input; the best counts")
    parser.add_argument("--no-peers", action="store_true", help="skip pandoc and LibreOffice, write the input here")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="write the inputs into DIR and keep them")
    args = parser.parse_args()

    ravlin = common.import_ravlin()
    rng = random.Random(args.seed)
    pandoc = None if args.no_peers else shutil.which("pandoc")
    soffice = None if args.no_peers else shutil.which("soffice")
    size = int(args.size_mb * MB)
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        print(html_speed.machine())
        print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
        started = time.perf_counter()
        unit, how = make_unit(make_markdown(400_000, rng), where, pandoc, soffice)
        head, body, tail = split_unit(unit)
        # The full document is 2k bodies; half and double are k and 4k of them.
        k = max(1, round((size - len(head)) / len(body) / 2))
        docs = {}
        for label, count in (("half", k), ("full", 2 * k), ("double", 4 * k)):
            path = os.path.join(where, f"{label}.rtf")
            with open(path, "wb") as f:
                f.write(head + body * count + tail)
            docs[label] = path
        print(f"document made in {time.perf_counter() - started:.1f} s ({how})")
        tiny = os.path.join(where, "tiny.rtf")
        with open(tiny, "wb") as f:
            f.write(b"{\\rtf1 Hello world\\par}")

        script = os.path.abspath(common.__file__)
        _, base_rss, _ = common.measured([sys.executable, script, "--convert", tiny])
        print(f"baseline child (interpreter + library, one-line document): peak RSS {base_rss / 1024:.1f} MiB")

        full = docs["full"]
        in_bytes = os.path.getsize(full)
        best, best_cpu, out_bytes = html_speed.best_time(ravlin, full, args.repeat)
        wall, rss, first = common.measured([sys.executable, script, "--convert", full])
        print(f"\ndocument: {in_bytes / MB:.2f} MB of RTF in, {out_bytes / MB:.2f} MB of Markdown out")
        print(f"  convert() best {best * 1000:.1f} ms wall: {in_bytes / MB / best:.1f} MB/s; "
              f"best {best_cpu * 1000:.1f} ms of processor time: {in_bytes / MB / best_cpu:.1f} MB/s")
        print(f"  first conversion of a fresh process: {first * 1000:.1f} ms: {in_bytes / MB / first:.1f} MB/s")
        print(f"  child process: {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
              f"({(rss - base_rss) / 1024:.1f} MiB above the baseline, "
              f"{(rss - base_rss) * 1024 / in_bytes:.2f} x the input)")
        for label in ("half", "double"):
            n = os.path.getsize(docs[label])
            t, c, _ = html_speed.best_time(ravlin, docs[label], args.repeat)
            print(f"  {label} document ({n / MB:.1f} MB): {t * 1000:.1f} ms wall, {c * 1000:.1f} ms processor, "
                  f"{n / MB / c:.1f} MB/s; processor time / full document's {c / best_cpu:.2f} for size "
                  f"{n / in_bytes:.2f}")

        print("\nhostile shapes, 1 MB and 2 MB each:")
        for name, (start, piece, end) in HOSTILE.items():
            times = {}
            for mb in (1, 2):
                path = os.path.join(where, f"hostile-{mb}.rtf")
                with open(path, "wb") as f:
                    f.write(start + piece * (mb * MB // len(piece)) + end)
                times[mb] = html_speed.best_time(ravlin, path, 3)[1]
            print(f"  {name}: {times[1] * 1000:.1f} ms, {times[2] * 1000:.1f} ms processor: "
                  f"{times[2] / times[1]:.2f} x for twice the size")
        path = os.path.join(where, "bin.rtf")
        with open(path, "wb") as f:
            f.write(b"{\\rtf1 a{\\pict\\bin" + str(2 * MB).encode() + b" " + bytes(range(256)) * (2 * MB // 256)
                    + b"}b}")
        print(f"  2 MB of \\bin data: {html_speed.best_time(ravlin, path, 3)[1] * 1000:.1f} ms processor")

        if pandoc:
            p_wall, p_rss, p_cpu = html_speed.measured_with_cpu([pandoc, "-f", "rtf", "-t", "gfm", full, "-o",
                                                                 os.devnull])
            print(f"\npandoc -f rtf -t gfm, same document: {p_wall * 1000:.0f} ms wall, {p_cpu * 1000:.0f} ms "
                  f"processor, peak RSS {p_rss / 1024:.1f} MiB")
            print(f"  time ratio pandoc / ravlin: {p_wall / best:.1f} x wall against convert(), "
                  f"{p_cpu / best_cpu:.1f} x processor time, {p_wall / wall:.1f} x against the whole child process")
        else:
            print("\npandoc: " + ("skipped (--no-peers)" if args.no_peers else "not installed, comparison skipped"))
        if soffice:
            profile = "file://" + os.path.join(where, "lo-profile")
            out = os.path.join(where, "lo-out")
            l_wall, l_rss, l_cpu = html_speed.measured_with_cpu([
                soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "txt", "--outdir", out,
                full])
            print(f"LibreOffice --convert-to txt, same document, one run: {l_wall * 1000:.0f} ms wall, peak RSS "
                  f"{l_rss / 1024:.1f} MiB; {l_wall / best:.1f} x ravlin's wall time")
        else:
            print("LibreOffice: " + ("skipped (--no-peers)" if args.no_peers else "not installed, comparison skipped"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
