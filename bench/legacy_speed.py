#!/usr/bin/env python3
"""Speed and memory of the legacy Office readers (XLS, DOC, PPT) beside the
tools people use on them: catdoc's xls2csv, antiword and catdoc, and catppt
(Debian's catdoc and antiword packages), and, with --soffice, one
LibreOffice conversion for scale.

The inputs are LibreOffice's own, made in the run (and kept with --keep):
- XLS: a CSV of --cells cells (40 columns of text from a pool, numbers and
  ISO dates) imported and saved as Excel 97;
- DOC: pandoc's DOCX of about --doc-mb MB of generated Markdown (headings,
  paragraphs of styled runs, links, lists, tables, footnotes), saved as
  Word 97;
- PPT: pandoc's PPTX of --slides slides (a title, bullets and speaker notes
  each), saved as PowerPoint 97.

For each: ravlin.convert() (path input, memory output), best of --repeat,
in MB/s of record data (the streams the reader walks: Workbook; WordDocument
and its table stream; PowerPoint Document) by wall and by processor time;
one conversion in a fresh child process for its peak resident memory
against the input file; the peers on the same file in the same run; with
--scaling, half and twice the input. Targets: at least 100 MB/s of record
data, faster than the peers, peak RSS under 4 x the input, linear scaling.
Prints the machine (CPU model, cores, load average) first.

    PYTHONPATH=python RAVLIN_LIBRARY=build/libravlin.so python3 bench/legacy_speed.py [--scaling] [--soffice]

Small realistic documents, one cold command each against the peers, are
bench/cold_documents.py's.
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fixtures", "cfb"))
from docx_speed import best_time, make_markdown  # noqa: E402
from text_csv_speed import WORDS, import_ravlin, machine, measured, sentence  # noqa: E402
import cfb_writer  # noqa: E402

MB = 1_000_000
COLUMNS = 40
FIXTURES = os.path.join(os.path.dirname(HERE), "tests", "fixtures")
# A tiny file of each format: what the interpreter and the library cost by themselves.
BASELINE = {"xls": "xls/dates.xls", "doc": "doc/empty.doc", "ppt": "ppt/cut.ppt"}
STREAMS = {"xls": ("Workbook",), "doc": ("WordDocument", "0Table", "1Table"), "ppt": ("PowerPoint Document",)}


def soffice(source: str, target: str, work: str, infilter: str | None = None) -> str:
    """LibreOffice's conversion of `source`, in a directory of its own under `work`."""
    out = tempfile.mkdtemp(dir=work)
    command = ["soffice", f"-env:UserInstallation=file://{work}/.lo-profile", "--headless", "--convert-to", target,
               "--outdir", out, source]
    if infilter:
        command[3:3] = [f"--infilter={infilter}"]
    subprocess.run(command, check=True, capture_output=True)
    return os.path.join(out, os.path.splitext(os.path.basename(source))[0] + "." + target.split(":")[0])


def make_xls(path: str, cells: int, rng: random.Random, work: str) -> None:
    pool = [" ".join(rng.choices(WORDS, k=rng.randint(1, 3))) + f" {i}" for i in range(max(cells // 20, 10))]
    csv = os.path.join(work, os.path.splitext(os.path.basename(path))[0] + ".csv")
    with open(csv, "w", encoding="utf-8") as f:
        for _ in range((cells + COLUMNS - 1) // COLUMNS):
            row = []
            for c in range(COLUMNS):
                kind = c % 3
                if kind == 0:
                    row.append(rng.choice(pool))
                elif kind == 1:
                    row.append(f"{rng.uniform(-1e6, 1e6):.6g}")
                else:
                    row.append(f"20{rng.randint(10, 30)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}")
            f.write(",".join(row) + "\n")
    shutil.move(soffice(csv, "xls", work, infilter="CSV:44,34,76,1"), path)


def make_doc(path: str, size: int, rng: random.Random, work: str) -> None:
    stem = os.path.splitext(os.path.basename(path))[0]
    source, docx = os.path.join(work, stem + ".md"), os.path.join(work, stem + ".docx")
    with open(source, "w") as f:
        f.write(make_markdown(size, rng))
    subprocess.run(["pandoc", source, "-o", docx], check=True)
    shutil.move(soffice(docx, "doc", work), path)


def make_ppt(path: str, slides: int, rng: random.Random, work: str) -> None:
    stem = os.path.splitext(os.path.basename(path))[0]
    source, pptx = os.path.join(work, stem + ".md"), os.path.join(work, stem + ".pptx")
    with open(source, "w") as f:
        for i in range(slides):
            f.write(f"# {' '.join(rng.choices(WORDS, k=3)).title()} {i}\n\n")
            for _ in range(rng.randint(2, 5)):
                f.write(f"- {sentence(rng)}\n")
            f.write(f"\n::: notes\n{sentence(rng)} {sentence(rng)}\n:::\n\n")
    subprocess.run(["pandoc", source, "-o", pptx], check=True)
    shutil.move(soffice(pptx, "ppt", work), path)


def processor_time(command: list[str]) -> float:
    """The processor time (user and system) `command` takes: on a loaded machine what one core does, where
    wall time also counts the waiting."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def record_bytes(path: str, fmt: str) -> int:
    with open(path, "rb") as f:
        entries = cfb_writer.directory(f.read())
    return sum(size for name, _, size in entries if name in STREAMS[fmt])


PEERS = {
    "xls": [["xls2csv"]],
    "doc": [["antiword"], ["catdoc"]],
    "ppt": [["catppt"]],
}
SOFFICE_TARGET = {"xls": "csv", "doc": "txt:Text"}


def run_format(ravlin, fmt: str, make, amounts: list, args, where: str, rng: random.Random) -> None:
    times = []
    convert = [sys.executable, os.path.join(HERE, "text_csv_speed.py"), "--convert"]
    _, base, _ = measured(convert + [os.path.join(FIXTURES, BASELINE[fmt])])
    for amount in amounts:
        path = os.path.join(where, f"bench-{fmt}-{amount:g}.{fmt}")
        if not os.path.exists(path):
            make(path, amount, rng, where)
        size = os.path.getsize(path)
        records = record_bytes(path, fmt)
        best, best_cpu = best_time(ravlin, path, args.repeat)
        ours = len(ravlin.convert(path).artifact)
        wall, rss, first = measured(convert + [path])
        times.append((amount, best_cpu))
        print(f"\n{fmt.upper()} {os.path.basename(path)}: {size / MB:.1f} MB file, {records / MB:.1f} MB of record data")
        print(f"  ravlin convert() best of {args.repeat}: {best:.3f} s wall ({records / MB / best:.0f} MB/s), "
              f"{best_cpu:.3f} s of processor time ({records / MB / best_cpu:.0f} MB/s)")
        print(f"  ravlin fresh child: {wall:.3f} s wall ({first:.3f} s converting), peak RSS {rss / 1024:.0f} MiB, "
              f"{(rss - base) / 1024:.0f} MiB above a tiny file's {base / 1024:.0f} MiB "
              f"= {(rss - base) * 1024 / size:.2f} x the input")
        if amount != amounts[0]:
            continue
        for peer in PEERS[fmt]:
            if not shutil.which(peer[0]):
                print(f"  {peer[0]}: not installed")
                continue
            p_wall, p_rss, _ = measured(peer + [path])
            p_cpu = min(processor_time(peer + [path]) for _ in range(args.repeat))
            # What each found: a peer that misses the text is fast for that reason.
            p_out = len(subprocess.run(peer + [path], capture_output=True, check=False).stdout)
            print(f"  {' '.join(peer)}: {p_wall:.3f} s wall, {p_cpu:.3f} s of processor time, peak RSS "
                  f"{p_rss / 1024:.0f} MiB, {p_out / MB:.2f} MB of text out (ravlin's Markdown: {ours / MB:.2f} MB); "
                  f"ravlin {p_cpu / best_cpu:.1f} x less processor time, {p_wall / wall:.1f} x faster as a whole "
                  "process")
        if args.soffice and fmt in SOFFICE_TARGET:
            out = tempfile.mkdtemp(dir=where)
            s_wall, s_rss, _ = measured(["soffice", f"-env:UserInstallation=file://{where}/.lo-bench", "--headless",
                                         "--convert-to", SOFFICE_TARGET[fmt], "--outdir", out, path])
            print(f"  LibreOffice --convert-to {SOFFICE_TARGET[fmt]}: {s_wall:.1f} s wall (with its start), "
                  f"peak RSS {s_rss / 1024:.0f} MiB; ravlin {s_wall / best:.0f} x faster")
    for amount, seconds in times[1:]:
        print(f"  scaling: {amount / times[0][0]:g} x the input took {seconds / times[0][1]:.2f} x the processor time")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--formats", default="xls,doc,ppt")
    parser.add_argument("--cells", type=int, default=1_000_000, help="XLS cells; default 1,000,000")
    parser.add_argument("--doc-mb", type=float, default=2, help="MB of Markdown behind the DOC; default 2")
    parser.add_argument("--slides", type=int, default=1000, help="PPT slides; default 1,000")
    parser.add_argument("--repeat", type=int, default=3, help="timed conversions; the best counts")
    parser.add_argument("--scaling", action="store_true", help="also time half and twice the input")
    parser.add_argument("--soffice", action="store_true", help="also one LibreOffice conversion, for scale")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR", help="make the inputs in DIR and keep them (and reuse them)")
    args = parser.parse_args()
    for tool in ("soffice", "pandoc"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} makes the inputs: install it")

    ravlin = import_ravlin()
    print(machine())
    print(f"ravlin {ravlin.version()}, Python {sys.version.split()[0]}")
    rng = random.Random(args.seed)
    plans = {
        "xls": (make_xls, args.cells, int),
        "doc": (lambda p, mb, r, w: make_doc(p, int(mb * MB), r, w), args.doc_mb, float),
        "ppt": (make_ppt, args.slides, int),
    }
    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or tmp
        os.makedirs(where, exist_ok=True)
        for fmt in args.formats.split(","):
            make, amount, kind = plans[fmt]
            amounts = [amount] + ([kind(amount / 2), kind(amount * 2)] if args.scaling else [])
            run_format(ravlin, fmt, make, amounts, args, where, rng)
    return 0


if __name__ == "__main__":
    sys.exit(main())
