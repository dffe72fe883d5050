#!/usr/bin/env python3
"""Speed and memory of PDF conversion beside pdftotext, on LibreOffice exports.

Makes, with LibreOffice Writer (cached in --cache-dir, since exporting a
thousand pages takes LibreOffice a while):

- a text document of headings and paragraphs of --pages pages, and half
  and twice that for the scaling check;
- a document of --table-pages pages, each with a heading, a paragraph, a
  bordered table and two pictures (a JPEG and an RGB PNG, different on
  every page).

Then, in one run, for each file:

- ravlin.convert() in this process (memory output: the Markdown and every
  image), best of --repeat: pages per second;
- the same conversion as the first of a fresh process: wall time and peak
  resident memory (above a baseline child that converts a one-line file);
- the same conversion by build/bench/ravlin_bridge_speed, a C program with
  no interpreter around the library: the whole process against pdftotext's;
- for the text documents, pdftotext's text converted as a .txt file: what
  the same text costs the document tree alone, to tell it from what the
  PDF reader holds;
- `pdftotext` on the same file, which extracts text only (no headings, no
  tables, no images), as a fresh process, best of --repeat: pages per
  second, peak RSS, and the ratio;
- and a few-KB file whose seven forms each draw the next a thousand times,
  which the content work budget must stop in well under a second.

The first line names the machine: processor, cores and load average.
Standard library only. Run from anywhere after building into build/:

    python3 bench/pdf_speed.py                      # 500 (250, 1000) and 50 pages
    python3 bench/pdf_speed.py --pages 200 --repeat 3
"""

from __future__ import annotations

import argparse
import base64
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "pdf", "reader", "sources"))

import make_sources  # noqa: E402  (the fixtures' flat ODF writer)
from pdf_objects_speed import WORDS  # noqa: E402
from text_csv_speed import import_ravlin, machine, measured, timed_convert  # noqa: E402


def sentence(rng: random.Random) -> str:
    text = " ".join(rng.choices(WORDS, k=rng.randint(8, 16)))
    return text[0].upper() + text[1:] + "."


def text_document(pages: int) -> str:
    """About 480 words a page: a heading every three pages, paragraphs of a
    few sentences."""
    rng = random.Random(pages)
    body, words = [], 0
    section = 0
    while words < pages * 480:
        if words >= section * 3 * 480:
            section += 1
            body.append(make_sources.h(1 + section % 2, f"Section {section}: {' '.join(rng.choices(WORDS, k=3))}"))
        paragraph = " ".join(sentence(rng) for _ in range(rng.randint(2, 6)))
        words += len(paragraph.split())
        body.append(make_sources.p(paragraph))
    return make_sources.document(f"Generated text of {pages} pages", "".join(body))


def rgb_png(width: int, height: int, seed: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in ((x * 5 + seed) % 256, (y * 7) % 256, seed % 256))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def jpeg(seed: int, work: str) -> bytes | None:
    cjpeg = shutil.which("cjpeg")
    if not cjpeg:
        return None
    w, h = 96, 64
    ppm = os.path.join(work, f"p{seed}.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h)
                + bytes(v for y in range(h) for x in range(w) for v in ((x * 3 + seed) % 256, (y * 4) % 256, 90)))
    return subprocess.run([cjpeg, "-quality", "80", ppm], check=True, capture_output=True).stdout


def picture(data: bytes, name: str, mime: str) -> str:
    return ('<text:p text:style-name="Text body"><draw:frame draw:name="' + name
            + '" svg:width="4.8cm" svg:height="3.2cm"><draw:image draw:mime-type="' + mime + '">'
            + f"<office:binary-data>{base64.b64encode(data).decode()}</office:binary-data></draw:image>"
            + "</draw:frame></text:p>\n")


# A paragraph style that starts a new page.
PAGE_BREAK = ('<style:style style:name="NewPage" style:family="paragraph" style:parent-style-name="Heading 2">'
              '<style:paragraph-properties fo:break-before="page"/></style:style>')


def tables_document(pages: int, work: str) -> str:
    rng = random.Random(pages)
    body = []
    for page in range(pages):
        body.append(f'<text:h text:style-name="NewPage" text:outline-level="2">Region {page + 1}</text:h>\n')
        body.append(make_sources.p(" ".join(sentence(rng) for _ in range(3))))
        rows = [["Office", "Units", "Revenue", "Share"]]
        for _ in range(6):
            rows.append([rng.choice(WORDS).capitalize(), str(rng.randint(1, 5000)),
                         f"{rng.randint(100, 99999)}.{rng.randint(0, 99):02d}", f"{rng.randint(1, 99)}%"])
        body.append(make_sources.table(rows))
        photo = jpeg(page, work)
        if photo:
            body.append(picture(photo, f"Photo{page}", "image/jpeg"))
        body.append(picture(rgb_png(48, 32, page), f"Chart{page}", "image/png"))
    text = make_sources.document(f"Tables and images of {pages} pages", "".join(body))
    return text.replace("</office:automatic-styles>", PAGE_BREAK + "</office:automatic-styles>", 1)


def export(name: str, fodt: str, cache: str, work: str) -> str:
    path = os.path.join(cache, name + ".pdf")
    if os.path.exists(path):
        return path
    source = os.path.join(work, name + ".fodt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(fodt)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless", "--convert-to", "pdf",
                    "--outdir", work, source], check=True, capture_output=True)
    shutil.move(os.path.join(work, name + ".pdf"), path)
    return path


def page_count(path: str) -> int:
    out = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(next(line.split()[1] for line in out.splitlines() if line.startswith("Pages:")))


def nested_forms(path: str) -> None:
    """Seven forms, each drawing the next a thousand times."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}
    xobjects = " ".join(f"/X{i} {10 + i} 0 R" for i in range(1, 8))
    objects[3] = (f"<< /Type /Page /Parent 2 0 R /Resources << /XObject << {xobjects} >> >> /Contents 4 0 R >>"
                  .encode())
    content = b"/X1 Do"
    objects[4] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)
    for i in range(1, 8):
        body = (f"/X{i + 1} Do\n" * 1000).encode() if i < 7 else b"0 0 m 10 0 l S"
        data = zlib.compress(body)
        objects[10 + i] = (b"<< /Type /XObject /Subtype /Form /Filter /FlateDecode /Length %d >>\nstream\n" % len(data)
                           + data + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n" % size
    for n in range(size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


def best_of(command: list[str], repeat: int) -> tuple[float, int]:
    runs = [measured(command) for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=500, help="pages of the text document; default 500")
    parser.add_argument("--table-pages", type=int, default=50, help="pages of tables and images; default 50")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs of each tool; the best counts")
    parser.add_argument("--cache-dir", default=os.path.join(ROOT, "build", "bench-pdf"),
                        help="where the exported PDF files are kept (default build/bench-pdf)")
    args = parser.parse_args()
    pdftotext = shutil.which("pdftotext")
    if not pdftotext or not shutil.which("soffice"):
        raise SystemExit("needs pdftotext (poppler-utils) and LibreOffice")
    ravlin = import_ravlin()
    os.makedirs(args.cache_dir, exist_ok=True)
    speed = os.path.join(HERE, "text_csv_speed.py")
    bridge = os.path.join(ROOT, "build", "bench", "ravlin_bridge_speed")
    if not os.access(bridge, os.X_OK):
        bridge = None

    with tempfile.TemporaryDirectory() as work:
        files = []
        for pages in (args.pages // 2, args.pages, args.pages * 2):
            files.append(export(f"text-{pages}", text_document(pages), args.cache_dir, work))
        files.append(export(f"tables-{args.table_pages}", tables_document(args.table_pages, work), args.cache_dir,
                            work))
        tiny = os.path.join(work, "tiny.txt")
        with open(tiny, "w") as f:
            f.write("Hello world\n")

        print(machine())
        print(f"ravlin {ravlin.version()}, {subprocess.run([pdftotext, '-v'], capture_output=True, text=True).stderr.splitlines()[0]}")
        _, base_rss, _ = measured([sys.executable, speed, "--convert", tiny])
        print(f"baseline child (interpreter + library, one-line input): peak RSS {base_rss / 1024:.1f} MiB")
        per_page = []
        for path in files:
            pages = page_count(path)
            result = ravlin.convert(path)
            if not result.ok:
                raise SystemExit(f"{path}: {result.reports_json.decode()}")
            times, out_bytes = timed_convert(ravlin, path, args.repeat)
            best = min(times)
            wall, rss, first = measured([sys.executable, speed, "--convert", path])
            p_best, p_rss = best_of([pdftotext, path, os.devnull], args.repeat)
            name = os.path.basename(path)
            print(f"\n{name}: {pages} pages, {os.path.getsize(path) / 1e6:.2f} MB, {out_bytes / 1e3:.0f} KB of "
                  f"Markdown, {len(result.resources)} images")
            print(f"  ravlin convert() best {best * 1000:.1f} ms: {pages / best:.0f} pages/s")
            print(f"  ravlin, first conversion of a fresh process: {first * 1000:.1f} ms ({pages / first:.0f} "
                  f"pages/s); child {wall * 1000:.0f} ms wall, peak RSS {rss / 1024:.1f} MiB "
                  f"({(rss - base_rss) / 1024:.1f} MiB above the baseline)")
            print(f"  pdftotext (text only), best of {args.repeat} processes: {p_best * 1000:.1f} ms "
                  f"({pages / p_best:.0f} pages/s), peak RSS {p_rss / 1024:.1f} MiB")
            print(f"  pages/s ravlin / pdftotext: {p_best / best:.2f} x (convert())")
            if bridge:
                c_wall, c_rss = best_of([bridge, "file", path, "1"], args.repeat)
                print(f"  ravlin_bridge_speed (C, one conversion a process), best of {args.repeat}: "
                      f"{c_wall * 1000:.1f} ms ({pages / c_wall:.0f} pages/s), peak RSS {c_rss / 1024:.1f} MiB; "
                      f"whole process against whole process: {p_best / c_wall:.2f} x pdftotext's pages/s")
            if name.startswith("text-"):
                txt = os.path.join(work, name + ".txt")
                subprocess.run([pdftotext, path, txt], check=True)
                _, t_rss, _ = measured([sys.executable, speed, "--convert", txt])
                print(f"  the same text as a .txt file: peak RSS {(t_rss - base_rss) / 1024:.1f} MiB above the "
                      f"baseline; the PDF read holds {(rss - t_rss) / 1024:.1f} MiB more")
                per_page.append((pages, best, rss - base_rss, rss - t_rss))
        print("\nscaling of the text document (time and memory against pages):")
        for pages, best, rss, beyond in per_page:
            print(f"  {pages:5d} pages: {best * 1000:8.1f} ms, {best / pages * 1e6:6.0f} us/page, "
                  f"{rss / 1024:6.1f} MiB above the baseline ({rss / pages:.1f} KiB/page), "
                  f"{beyond / 1024:5.1f} MiB more than the same text as .txt ({beyond / pages:.1f} KiB/page)")

        bomb = os.path.join(work, "nested-forms.pdf")
        nested_forms(bomb)
        start = time.perf_counter()
        result = ravlin.convert(bomb)
        seconds = time.perf_counter() - start
        print(f"\nnested forms ({os.path.getsize(bomb)} bytes, 7 levels of 1000 draws): {seconds * 1000:.0f} ms, "
              f"reports {[r['code'] for r in result.reports]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
