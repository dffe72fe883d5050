#!/usr/bin/env python3
"""Speed of the PDF object layer beside qpdf --check, on LibreOffice exports.

Makes PDF files of generated text with LibreOffice Writer (--pages, and half
and twice that for the scaling check; cached in --cache-dir, since a
4,000-page export takes LibreOffice a while), then in one run:

- times loading the cross-reference and resolving every object, and the same
  with every stream decoded too (bench/pdf_objects_bench.cpp through the
  ravlin_bench binary, best of its repetitions);
- times `qpdf --check` on the same files (best of --repeat), which also
  reads every object and decodes every stream;
- prints the machine (CPU model, cores, load average), the times, the ratio
  to qpdf and how time grows with the file.

Standard library only. Run from anywhere after building into build/:

    python3 bench/pdf_objects_speed.py                  # 1000, 2000, 4000 pages
    python3 bench/pdf_objects_speed.py --pages 500
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from text_csv_speed import machine  # noqa: E402
ROOT = os.path.dirname(HERE)

WORDS = (
    "the of and to in is was for that with as on by at from this be are an or it which not have "
    "report quarter revenue growth market customer service product team project meeting budget "
    "analysis result increase decrease north south east west region office system network data "
    "review update schedule delivery contract supplier invoice payment account balance forecast "
    "café Zürich Kraków naïve déjà façade"
).split()


def make_text(pages: int) -> str:
    """About 45 lines of text a page, in paragraphs, with a heading line
    every few pages."""
    rng = random.Random(pages)
    lines = []
    for page in range(pages):
        if page % 3 == 0:
            lines.append(f"Section {page // 3 + 1}: {' '.join(rng.choices(WORDS, k=4)).capitalize()}")
            lines.append("")
        while len(lines) % 45 != 44:
            words = rng.choices(WORDS, k=rng.randint(8, 14))
            lines.append(" ".join(words).capitalize() + ".")
            if rng.random() < 0.2:
                lines.append("")
        lines.append("")
    return "\n".join(lines) + "\n"


def make_pdf(pages: int, cache: str) -> str:
    path = os.path.join(cache, f"text-{pages}.pdf")
    if os.path.exists(path):
        return path
    with tempfile.TemporaryDirectory() as work:
        txt = os.path.join(work, f"text-{pages}.txt")
        with open(txt, "w", encoding="utf-8") as f:
            f.write(make_text(pages))
        subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
                        "--convert-to", "pdf", "--outdir", work, txt], check=True, capture_output=True)
        shutil.move(os.path.join(work, f"text-{pages}.pdf"), path)
    return path


def count_pages(path: str) -> int:
    out = subprocess.run(["qpdf", "--show-npages", path], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def time_qpdf(path: str, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(["qpdf", "--check", path], check=False, capture_output=True)
        best = min(best, time.perf_counter() - start)
    return best


def run_ravlin(binary: str, paths: list[str], repeat: int) -> dict[tuple[str, str], dict]:
    env = dict(os.environ, RAVLIN_PDF_BENCH_FILES=":".join(paths))
    out = subprocess.run([binary, "--benchmark_filter=PdfObjects", "--benchmark_format=json",
                          f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=false"],
                         env=env, check=True, capture_output=True, text=True)
    results: dict[tuple[str, str], dict] = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        _, kind, name = b["run_name"].split("/")
        seconds = b["real_time"] / 1000.0  # milliseconds
        key = (kind, name)
        if key not in results or seconds < results[key]["seconds"]:
            results[key] = {"seconds": seconds, "objects": int(b["objects"]),
                            "held": b["held_per_file_byte"]}
    return results


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--cache-dir", default=os.path.join(tempfile.gettempdir(), "ravlin-pdf-bench"))
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "ravlin_bench"))
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    if not os.path.exists(args.bench):
        sys.exit(f"no benchmark binary at {args.bench}: build with scripts/build first")
    os.makedirs(args.cache_dir, exist_ok=True)
    sizes = [args.pages // 2, args.pages, args.pages * 2]
    paths = [make_pdf(p, args.cache_dir) for p in sizes]
    print(machine())
    ours = run_ravlin(args.bench, paths, args.repeat)
    print(f"{'file':<16}{'pages':>7}{'MB':>8}{'objects':>9}{'resolve ms':>12}{'+decode ms':>12}"
          f"{'qpdf ms':>10}{'qpdf/+decode':>14}{'held/B':>8}")
    rows = []
    for path in paths:
        name = os.path.basename(path)
        resolve = ours[("resolve", name)]
        decode = ours[("resolve_and_decode", name)]
        qpdf = time_qpdf(path, args.repeat)
        mb = os.path.getsize(path) / 1e6
        rows.append((mb, resolve["seconds"], decode["seconds"], qpdf))
        print(f"{name:<16}{count_pages(path):>7}{mb:>8.2f}{resolve['objects']:>9}{resolve['seconds'] * 1e3:>12.2f}"
              f"{decode['seconds'] * 1e3:>12.2f}{qpdf * 1e3:>10.1f}{qpdf / decode['seconds']:>14.1f}"
              f"{decode['held']:>8.2f}")
    for (mb0, r0, d0, q0), (mb1, r1, d1, q1) in zip(rows, rows[1:]):
        print(f"scaling x{mb1 / mb0:.2f} in size: resolve x{r1 / r0:.2f}, +decode x{d1 / d0:.2f}, qpdf x{q1 / q0:.2f}")


if __name__ == "__main__":
    main()
