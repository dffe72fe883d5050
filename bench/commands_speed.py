#!/usr/bin/env python3
"""Whole commands as a user types them, one file per command (a new process
each time): ravlin against the specialised tool for each format and against
pandoc, idle and with busy loops on half the cores.

Each run of a command is one process; the table gives the median wall time
of a few runs, the peer's over ravlin's time (the ratio: above 1 means ravlin
is faster) and ravlin's peak RSS over the peer's. The inputs are generated
(CSV, Markdown, text, PDF, XLSX, RTF, ODT at 1, 10 and 100 MB) or, where a
generator would not be realistic, the repository's fixtures made by
LibreOffice and pandoc (DOC, XLS, DOCX, EPUB). Prints the machine: CPU,
cores, and the load average beside each figure.

    python3 bench/commands_speed.py [--sizes 1,10,100] [--runs 3] [--no-load]

Not run by CI. Needs the build (./ravlin builds it) and the peers: mlr,
cmark-gfm, pdftotext, xlsx2csv, xls2csv, antiword, unrtf, odt2txt, pandoc.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
RAVLIN = os.path.join(REPO, "ravlin")
FIXTURES = os.path.join(REPO, "tests", "fixtures")
MB = 1 << 20

WORDS = ("the quarterly figures show growth in every region while costs held steady across the "
         "northern and southern offices of the company during the last fiscal year").split()


def cpu_model() -> str:
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def load() -> str:
    return "/".join(f"{x:.1f}" for x in os.getloadavg())


def sentence(i: int, n: int = 12) -> str:
    return " ".join(WORDS[(i * 7 + k) % len(WORDS)] for k in range(n))


# --------------------------------------------------------------- inputs


def make_csv(path: str, size: int) -> None:
    with open(path, "w") as f:
        f.write("id,region,product,amount,note\n")
        i = 0
        while f.tell() < size:
            f.write(f'{i},{WORDS[i % 7]},{WORDS[(i * 3) % len(WORDS)]},{i * 37 % 100000 / 100:.2f},"{sentence(i, 5)}"\n')
            i += 1


def make_markdown(path: str, size: int) -> None:
    with open(path, "w") as f:
        i = 0
        while f.tell() < size:
            f.write(f"## Section {i}\n\n{sentence(i, 40)} *{WORDS[i % 9]}* and `code`.\n\n"
                    f"- {sentence(i + 1, 8)}\n- [link](https://example.com/{i})\n\n"
                    f"| a | b |\n|---|---|\n| {i} | {WORDS[i % 5]} |\n\n")
            i += 1


def make_text(path: str, size: int) -> None:
    with open(path, "w") as f:
        i = 0
        while f.tell() < size:
            f.write(sentence(i, 14) + "\n" + sentence(i + 1, 14) + "\n\n")
            i += 1


def make_rtf(path: str, size: int) -> None:
    with open(path, "w") as f:
        f.write("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\n")
        i = 0
        while f.tell() < size:
            f.write(f"\\pard\\f0 {sentence(i, 20)} {{\\b {WORDS[i % 9]}}} caf\\'e9.\\par\n")
            i += 1
        f.write("}")


def make_pdf(path: str, size: int) -> None:
    """Pages of plain text lines in uncompressed content streams."""
    objects = []
    page_ids = []
    font_id = 3
    pages = []
    total = 0
    i = 0
    while total < size:
        lines = [f"({sentence(i + k, 10)}) Tj 0 -14 Td" for k in range(50)]
        stream = "BT /F1 10 Tf 40 800 Td " + " ".join(lines) + " ET"
        pages.append(stream)
        total += len(stream) + 200
        i += 50
    # 1 catalog, 2 pages, 3 font, then per page: page object, content object
    objects.append("<< /Type /Catalog /Pages 2 0 R >>")
    objects.append(None)  # the page tree, filled below
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for stream in pages:
        page_id = len(objects) + 1
        page_ids.append(page_id)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents {page_id + 1} 0 R "
                       f"/Resources << /Font << /F1 {font_id} 0 R >> >> >>")
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{p} 0 R' for p in page_ids)}] /Count {len(page_ids)} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n{body}\nendobj\n".encode("latin-1")
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += f"{off:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def make_xlsx(path: str, size: int) -> None:
    rows = []
    total = 0
    i = 0
    while total < size:
        row = (f'<row r="{i + 1}"><c r="A{i + 1}" t="inlineStr"><is><t>{WORDS[i % 9]}</t></is></c>'
               f'<c r="B{i + 1}"><v>{i * 37 % 100000 / 100}</v></c>'
               f'<c r="C{i + 1}" t="inlineStr"><is><t>{sentence(i, 4)}</t></is></c></row>')
        rows.append(row)
        total += len(row)
        i += 1
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/'
             'spreadsheetml/2006/main"><sheetData>' + "".join(rows) + "</sheetData></worksheet>")
    ns = "http://schemas.openxmlformats.org"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
                   'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ns}/package/'
                   f'2006/relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/2006/relationships/'
                   'officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{ns}/'
                   f'spreadsheetml/2006/main" xmlns:r="{ns}/officeDocument/2006/relationships"><sheets>'
                   '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships '
                   f'xmlns="{ns}/package/2006/relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/'
                   '2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)


def make_odt(path: str, size: int) -> None:
    paragraphs = []
    total = 0
    i = 0
    while total < size:
        p = f"<text:p>{sentence(i, 20)} <text:span>{WORDS[i % 9]}</text:span></text:p>"
        if i % 10 == 0:
            p = f'<text:h text:outline-level="2">Section {i}</text:h>' + p
        paragraphs.append(p)
        total += len(p)
        i += 1
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:'
               'opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'office:version="1.2"><office:body><office:text>' + "".join(paragraphs) +
               "</office:text></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                   'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry '
                   'manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                   '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                   '</manifest:manifest>')
        z.writestr("content.xml", content)


# format: (extension, generator, specialised peer command with {f}, target ratio, pandoc reader or None)
FORMATS = {
    "csv": ("csv", make_csv, "mlr --icsv --omd cat {f}", 3.0, "csv"),
    "markdown": ("md", make_markdown, "cmark-gfm -e table {f}", 3.0, "gfm"),
    "text": ("txt", make_text, "cmark-gfm {f}", 3.0, "markdown"),
    "pdf": ("pdf", make_pdf, "pdftotext {f} -", 1.0, None),
    "xlsx": ("xlsx", make_xlsx, "xlsx2csv {f}", 1.0, None),
    "rtf": ("rtf", make_rtf, "unrtf --text {f}", 3.0, "rtf"),
    "odt": ("odt", make_odt, "odt2txt {f}", 3.0, "odt"),
}
# Real files of the fixtures, for the formats no generator here writes well.
FIXED = {
    "xls": ("xls/book.xls", "xls2csv {f}", 1.0, None),
    "doc": ("doc/report.doc", "antiword {f}", 1.0, None),
    "docx": ("docx/report.docx", None, None, "docx"),
    "epub": ("epub/book3.epub", None, None, "epub"),
}


# --------------------------------------------------------------- measuring


TIME = "/usr/bin/time"


def run_once(command: list, cwd: str) -> tuple:
    """(seconds, peak RSS in KiB, exit status) of one process. The peak is
    taken by GNU time, which forks it from a small process: a child of this
    interpreter would count the interpreter's own peak as its floor."""
    rss_file = os.path.join(cwd, ".peak-rss")
    wrapped = [TIME, "-f", "%M", "-o", rss_file, *command] if os.path.exists(TIME) else command
    start = time.perf_counter()
    process = subprocess.Popen(wrapped, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    peak = usage.ru_maxrss
    if wrapped is not command:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, os.waitstatus_to_exitcode(status)


def measure(command: list, runs: int, cwd: str) -> tuple:
    """Median seconds and the largest peak RSS over `runs` runs, after one
    unmeasured run (the page cache holds the input, as after a download)."""
    run_once(command, cwd)
    times, peaks, statuses = [], [], set()
    for _ in range(runs):
        seconds, peak, status = run_once(command, cwd)
        times.append(seconds)
        peaks.append(peak)
        statuses.add(status)
    return statistics.median(times), max(peaks), statuses


class Background:
    """Busy loops on `count` cores, ended by the caller (only these processes)."""

    def __init__(self, count: int):
        self.processes = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]

    def stop(self):
        for p in self.processes:
            p.kill()
            p.wait()


def row(table: list, fmt: str, size: str, ravlin: tuple, peer_name: str, peer: tuple, target) -> None:
    ratio = peer[0] / ravlin[0] if ravlin[0] else float("inf")
    rss = ravlin[1] / peer[1] if peer[1] else float("inf")
    mark = "" if target is None else ("ok" if ratio >= target else f"BELOW {target:g}x")
    failed = " (peer failed)" if peer[2] - {0} else ""
    table.append((fmt, size, f"{ravlin[0] * 1000:.1f}", peer_name + failed, f"{peer[0] * 1000:.1f}",
                  f"{ratio:.1f}x", f"{rss:.2f}", load(), mark))
    print("  " + "  ".join(table[-1]), flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1,10,100", help="input sizes in MB")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--formats", default=",".join([*FORMATS, *FIXED]))
    parser.add_argument("--no-load", action="store_true", help="measure idle only")
    parser.add_argument("--pandoc-max-mb", type=int, default=1, help="largest input pandoc is given")
    args = parser.parse_args()
    # Started in the background, a process ignores SIGINT: both signals must
    # end the run through the finally below, which stops the busy loops.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sizes = [int(s) for s in args.sizes.split(",")]
    wanted = args.formats.split(",")
    cores = os.cpu_count() or 1
    subprocess.run([RAVLIN, "--version"], check=True, stdout=subprocess.DEVNULL)  # builds on first use
    print(f"machine: {cpu_model()}, {cores} cores; load average {load()}")
    if not os.path.exists(TIME):
        print(f"{TIME} is missing (Debian's time package): peak RSS figures include this interpreter's")
    missing = [tool for tool in ("mlr", "cmark-gfm", "pdftotext", "xlsx2csv", "xls2csv", "antiword", "unrtf",
                                 "odt2txt", "pandoc") if shutil.which(tool) is None]
    if missing:
        print(f"peers not installed (their rows are left out): {', '.join(missing)}")
    with tempfile.TemporaryDirectory() as tmp:
        inputs = []  # (format, size label, file, peer command, target, pandoc reader)
        for fmt in wanted:
            if fmt in FORMATS:
                ext, make, peer, target, pandoc = FORMATS[fmt]
                for mb in sizes:
                    name = f"{fmt}-{mb}mb.{ext}"
                    make(os.path.join(tmp, name), mb * MB)
                    size = os.path.getsize(os.path.join(tmp, name)) / MB
                    label = f"{size:.1f} MB" if ext not in ("xlsx", "odt") else f"{mb} MB xml, {size:.1f} zipped"
                    inputs.append((fmt, label, name, peer, target, pandoc if mb <= args.pandoc_max_mb else None))
            elif fmt in FIXED:
                source, peer, target, pandoc = FIXED[fmt]
                name = os.path.basename(source)
                shutil.copy(os.path.join(FIXTURES, source), os.path.join(tmp, name))
                size = os.path.getsize(os.path.join(tmp, name))
                inputs.append((fmt, f"{size / 1024:.0f} KB", name, peer, target, pandoc))
        states = [("idle", 0)] if args.no_load else [("idle", 0), (f"busy loops on {cores // 2} cores", cores // 2)]
        for label, busy in states:
            background = Background(busy) if busy else None
            try:
                if background:
                    time.sleep(3)  # let the load average feel them
                print(f"\n{label}: {args.runs} runs each, median wall time, one process per run")
                header = ("format", "size", "ravlin ms", "peer", "peer ms", "ratio", "RSS ratio", "load", "")
                print("  " + "  ".join(header))
                table: list = []
                for fmt, size, name, peer, target, pandoc in inputs:
                    ours = measure([RAVLIN, name], args.runs, tmp)
                    if ours[2] - {0}:
                        print(f"  {fmt} {size}: ravlin failed with {sorted(ours[2])}")
                        continue
                    if peer and shutil.which(peer.split()[0]):
                        command = peer.format(f=name).split()
                        row(table, fmt, size, ours, peer.split()[0], measure(command, args.runs, tmp), target)
                    if pandoc and shutil.which("pandoc"):
                        command = ["pandoc", "-f", pandoc, "-t", "gfm", name]
                        row(table, fmt, size, ours, "pandoc", measure(command, max(1, args.runs // 2), tmp), 100.0)
            finally:
                if background:
                    background.stop()
    print(f"\nload average at the end: {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
