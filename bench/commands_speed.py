#!/usr/bin/env python3
"""Whole commands as a user types them, one file per command (a new process
each time, the input in the page cache): ravlin against the specialised tool
for each format and against pandoc, idle and with busy loops on half the
cores.

Each run of a command is one process; the table gives the median wall time
of a few runs (one at 100 MB), the peer's over ravlin's time (the ratio:
above 1 means ravlin is faster), ravlin's peak RSS over the peer's and the
load average. The inputs are generated (CSV, Markdown, text, PDF, XLSX, RTF,
ODT at 1, 10 and 100 MB, one at a time, deleted once measured) and, for
pandoc and the legacy tools, a realistic document of about thirty pages
that pandoc writes as DOCX, ODT, HTML, EPUB, RST and RTF and LibreOffice as
DOC and XLS (the repository's fixtures stand in when they are missing).
Prints the machine (CPU, cores), the date and the load before and after
each pass, and ends with the table in Markdown.

    python3 bench/commands_speed.py [--sizes 1,10,100] [--runs 3] [--no-load] [--quick] [--profile]

--quick: 1 MB only, one run. --profile: for each ratio below its target, the
functions where ravlin's run spends its time (perf record).

Not run by CI. Times the program build/cli/ravlin (./ravlin builds it and
becomes it; its own cost is printed on a tiny file) and the peers: mlr,
cmark-gfm, pdftotext, xlsx2csv, xls2csv, antiword, unrtf, odt2txt, pandoc
(and soffice for the DOC and XLS documents, perf for --profile).
"""

from __future__ import annotations

import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
# The checkout's ./ravlin builds the program on first use and then becomes
# it, through one more exec of sh: a few milliseconds a command on a virtual
# machine, which an installed program does not pay. The rows time the
# program itself; the wrapper's cost is printed once, on a tiny file.
CHECKOUT_RAVLIN = os.path.join(REPO, "ravlin")
RAVLIN = os.path.join(REPO, "build", "cli", "ravlin")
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
    """Pages of plain text lines in uncompressed content streams; from
    50 MB on, pages of small print, as ravlin reads at most 8192 pages."""
    objects = []
    page_ids = []
    font_id = 3
    pages = []
    total = 0
    i = 0
    per_page, points, leading = (50, 10, 14) if size < 50 * MB else (200, 4, 4)
    while total < size:
        lines = [f"({sentence(i + k, 10)}) Tj 0 -{leading} Td" for k in range(per_page)]
        stream = f"BT /F1 {points} Tf 40 800 Td " + " ".join(lines) + " ET"
        pages.append(stream)
        total += len(stream) + 200
        i += per_page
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


def make_report(directory: str) -> str:
    """About thirty pages of a business report in Markdown: headings,
    paragraphs with emphasis and links, lists, tables, quotes and code."""
    parts = ["# Annual report\n"]
    for section in range(1, 31):
        parts.append(f"## {section}. {sentence(section, 5).capitalize()}\n")
        for p in range(4):
            i = section * 10 + p
            parts.append(f"{sentence(i, 60).capitalize()}, as *{WORDS[i % 9]}* and **{WORDS[i % 11]}** showed "
                         f"([details](https://example.com/report/{section}/{p})).\n")
        parts.append("".join(f"- {sentence(section + k, 9)}\n" for k in range(5)))
        if section % 3 == 0:
            rows = "".join(f"| {WORDS[(section + r) % 9]} | {r * 37 % 1000} | {sentence(r, 4)} |\n" for r in range(8))
            parts.append("| region | amount | note |\n|---|---|---|\n" + rows)
        if section % 5 == 0:
            parts.append(f"> {sentence(section, 30)}\n")
            parts.append("```\nfigure = read(\"q4\")\ntotal = sum(figure)\n```\n")
    path = os.path.join(directory, "report.md")
    with open(path, "w") as f:
        f.write("\n".join(parts))
    return path


def realistic_documents(directory: str) -> list:
    """[(format, file)]: the report as each program writes it; a format
    whose writer is missing falls back to the repository's fixture."""
    source = make_report(directory)
    made = [("markdown", source)]
    with open(os.path.join(directory, "report.csv"), "w") as f:
        f.write("id,region,product,amount,note\n")
        for i in range(2000):
            f.write(f'{i},{WORDS[i % 7]},{WORDS[(i * 3) % len(WORDS)]},{i * 37 % 100000 / 100:.2f},"{sentence(i, 5)}"\n')
    made.append(("csv", os.path.join(directory, "report.csv")))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if shutil.which("pandoc"):
        for fmt, ext, extra in (("docx", "docx", []), ("odt", "odt", []), ("html", "html", ["-s"]),
                                ("epub", "epub", []), ("rst", "rst", []), ("rtf", "rtf", ["-s"])):
            out = os.path.join(directory, f"report.{ext}")
            subprocess.run(["pandoc", source, "--metadata", "title=Annual report", *extra, "-o", out], **quiet)
            if os.path.exists(out):
                made.append((fmt, out))
    soffice = shutil.which("soffice")
    profile = f"file://{directory}/lo-profile"
    for fmt, source_file, target in (("doc", "report.docx", "doc"), ("xls", "report.csv", "xls")):
        out = os.path.join(directory, f"report.{fmt}")
        if soffice and os.path.exists(os.path.join(directory, source_file)):
            subprocess.run([soffice, "--headless", f"-env:UserInstallation={profile}", "--convert-to", target,
                            "--outdir", directory, os.path.join(directory, source_file)], timeout=300, **quiet)
        if not os.path.exists(out):
            shutil.copy(os.path.join(FIXTURES, FIXED[fmt]), out)
        made.append((fmt, out))
    return made


GENERATED = {
    "csv": ("csv", make_csv),
    "markdown": ("md", make_markdown),
    "text": ("txt", make_text),
    "pdf": ("pdf", make_pdf),
    "xlsx": ("xlsx", make_xlsx),
    "rtf": ("rtf", make_rtf),
    "odt": ("odt", make_odt),
}
# Per format: the specialised peer (command with {f}, the ratio ravlin must
# reach) and the pandoc reader, None where there is none.
PEERS = {
    "csv": ("mlr --icsv --omd cat {f}", 3.0, "csv"),
    "markdown": ("cmark-gfm -e table {f}", 3.0, "gfm"),
    "text": ("cmark-gfm {f}", 3.0, "markdown"),
    "pdf": ("pdftotext {f} -", 1.0, None),
    "xlsx": ("xlsx2csv {f}", 1.0, None),
    "xls": ("xls2csv {f}", 1.0, None),
    "doc": ("antiword {f}", 1.0, None),
    "rtf": ("unrtf --text {f}", 3.0, "rtf"),
    "odt": ("odt2txt {f}", 3.0, "odt"),
    "docx": (None, None, "docx"),
    "epub": (None, None, "epub"),
    "html": (None, None, "html"),
    "rst": (None, None, "rst"),
}
PANDOC_TARGET = 100.0
# Stand-ins for the realistic documents when LibreOffice is missing.
FIXED = {"xls": "xls/book.xls", "doc": "doc/report.doc"}


# --------------------------------------------------------------- measuring


TIME = "/usr/bin/time"


TIMED_OUT = "timed out"


def run_once(command: list, cwd: str, limit: float = 0, peak: bool = True) -> tuple:
    """(seconds, peak RSS in KiB, exit status) of one process. The peak is
    taken by GNU time, which forks it from a small process: a child of this
    interpreter would count the interpreter's own peak as its floor. GNU
    time's own start costs milliseconds here, so a run for its time alone
    (`peak` false) goes without it, and its peak is not to be used. A run
    longer than `limit` seconds (when given) is ended: its status is
    TIMED_OUT and its time the limit, a bound from below."""
    rss_file = os.path.join(cwd, ".peak-rss")
    wrapped = [TIME, "-f", "%M", "-o", rss_file, *command] if peak and os.path.exists(TIME) else command
    start = time.perf_counter()
    process = subprocess.Popen(wrapped, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    timer = threading.Timer(limit, lambda: os.killpg(process.pid, signal.SIGKILL)) if limit else None
    if timer:
        timer.start()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if timer:
        timer.cancel()
        if seconds >= limit:
            return limit, usage.ru_maxrss, TIMED_OUT
    peak = usage.ru_maxrss
    if wrapped is not command:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, os.waitstatus_to_exitcode(status)


def warm(path: str) -> None:
    """Reads the file once, so that every command finds it in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def measure(command: list, runs: int, cwd: str, limit: float = 0) -> tuple:
    """Median seconds, the peak RSS and the exit statuses of `runs` runs; a
    run that times out ends the measuring. One run gives both; more are
    timed alone, and one more run under GNU time gives the peak."""
    times, statuses = [], set()
    for _ in range(runs):
        seconds, peak, status = run_once(command, cwd, limit, peak=runs == 1)
        times.append(seconds)
        statuses.add(status)
        if status == TIMED_OUT:
            return seconds, peak, statuses
    if runs > 1:
        _, peak, status = run_once(command, cwd, limit)
        statuses.add(status)
    return statistics.median(times), peak, statuses


class Background:
    """Busy loops on `count` cores, ended by the caller (only these processes)."""

    def __init__(self, count: int):
        self.processes = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]

    def stop(self):
        for p in self.processes:
            p.kill()
            p.wait()


def profile(command: list, cwd: str) -> str:
    """Where `command` spends its time: the kernel's share (on a virtual
    machine mostly first touches of pages) and the three busiest functions
    of its own."""
    data = os.path.join(cwd, ".perf.data")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["perf", "record", "-q", "-F", "2000", "-o", data, "--", *command], cwd=cwd, **quiet)
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "sym"],
                            cwd=cwd, capture_output=True, text=True).stdout
    os.remove(data)
    kernel, top = 0.0, []
    for line in report.splitlines():
        fields = line.split()
        if len(fields) < 3 or not fields[0].endswith("%"):
            continue
        share = float(fields[0][:-1])
        if fields[1] == "[k]":
            kernel += share
        elif len(top) < 3:
            top.append(f"{share:.0f}% {' '.join(fields[2:])[:50]}")
    return f"kernel {kernel:.0f}%; " + "; ".join(top)


class Table:
    def __init__(self, args):
        self.rows = []
        self.args = args
        self.misses = []

    def add(self, fmt, size, state, ours, peer_name, peer, target, command, cwd):
        ratio = peer[0] / ours[0] if ours[0] else float("inf")
        rss = ours[1] / peer[1] if peer[1] else float("inf")
        mark = "" if target is None else ("ok" if ratio >= target else f"BELOW {target:g}x")
        shown, peer_ms, rss_shown = f"{ratio:.1f}x", f"{peer[0] * 1000:.0f}", f"{rss:.2f}"
        if TIMED_OUT in peer[2]:
            # Stopped at the limit: its time and the ratio are bounds from below.
            shown, peer_ms, rss_shown = f">{ratio:.1f}x", f">{peer_ms}", "-"
            mark = mark if mark == "ok" else "unknown"
        elif peer[2] - {0}:
            # A peer that refused the input sets no figure to beat.
            peer_name, shown, mark = peer_name + " (failed)", "-", ""
        row = (fmt, size, state, f"{ours[0] * 1000:.0f}", peer_name, peer_ms, shown,
               rss_shown, f"{os.getloadavg()[0]:.1f}", mark)
        self.rows.append(row)
        print("  " + "  ".join(row), flush=True)
        if mark.startswith("BELOW") and self.args.profile and shutil.which("perf") and command[-1] not in self.misses:
            self.misses.append(command[-1])
            print(f"    where ravlin's time goes: {profile(command, cwd)}", flush=True)

    def markdown(self) -> str:
        lines = ["| format | size | pass | ravlin ms | peer | peer ms | ratio | RSS ratio | load | |",
                 "|---|---|---|---|---|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


# Past the default max_nodes (a node per word and per space): raised as the
# engine's own report advises for a trusted input.
LARGE_LIMITS = ["--limit", "max_nodes=1000000000"]


def compare(table, fmt, size, path, state, runs, pandoc_runs, cwd, limit, large):
    name = os.path.basename(path)
    command = [RAVLIN, *(LARGE_LIMITS if large else []), name]
    ours = measure(command, runs, cwd)
    if ours[2] - {0}:
        print(f"  {fmt} {size}: ravlin failed with {sorted(ours[2])}", flush=True)
        return
    peer, target, reader = PEERS[fmt]
    if peer and shutil.which(peer.split()[0]):
        theirs = measure(peer.format(f=name).split(), runs, cwd, limit)
        table.add(fmt, size, state, ours, peer.split()[0], theirs, target, command, cwd)
    if reader and pandoc_runs and shutil.which("pandoc"):
        theirs = measure(["pandoc", "-f", reader, "-t", "gfm", name], pandoc_runs, cwd, limit)
        table.add(fmt, size, state, ours, "pandoc", theirs, PANDOC_TARGET, command, cwd)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1,10,100", help="generated input sizes in MB")
    parser.add_argument("--runs", type=int, default=3, help="runs per command (one at 100 MB and above)")
    parser.add_argument("--formats", default=",".join([*GENERATED, "documents"]),
                        help="generated formats, and 'documents' for the realistic ones")
    parser.add_argument("--no-load", action="store_true", help="measure idle only")
    parser.add_argument("--quick", action="store_true", help="1 MB inputs, one run each")
    parser.add_argument("--profile", action="store_true", help="perf record ravlin where a target is missed")
    parser.add_argument("--pandoc-max-mb", type=int, default=1, help="largest generated input pandoc is given")
    parser.add_argument("--peer-limit", type=float, default=60,
                        help="seconds after which a peer's run is stopped (its time is then a bound)")
    args = parser.parse_args()
    if args.quick:
        args.sizes, args.runs = "1", 1
    # Started in the background, a process ignores SIGINT: both signals must
    # end the run through the finally below, which stops the busy loops.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sizes = [int(s) for s in args.sizes.split(",")]
    wanted = args.formats.split(",")
    cores = os.cpu_count() or 1
    busy = 0 if args.no_load else cores // 2
    subprocess.run([CHECKOUT_RAVLIN, "--version"], check=True, stdout=subprocess.DEVNULL)  # builds on first use
    started = time.time()
    print(f"machine: {cpu_model()}, {cores} cores; {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC;"
          f" load average {load()}")
    if not os.path.exists(TIME):
        print(f"{TIME} is missing (Debian's time package): peak RSS figures include this interpreter's")
    missing = [tool for tool in ("mlr", "cmark-gfm", "pdftotext", "xlsx2csv", "xls2csv", "antiword", "unrtf",
                                 "odt2txt", "pandoc", "soffice") if shutil.which(tool) is None]
    if missing:
        print(f"not installed (their rows are left out): {', '.join(missing)}")
    table = Table(args)
    print("  " + "  ".join(("format", "size", "pass", "ravlin ms", "peer", "peer ms", "ratio", "RSS ratio", "load", "")))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "tiny.txt"), "w") as f:
            f.write("A tiny note.\n")
        wrapped = measure([CHECKOUT_RAVLIN, "tiny.txt"], 21, tmp)[0]
        program = measure([RAVLIN, "tiny.txt"], 21, tmp)[0]
        print(f"tiny file: ./ravlin {wrapped * 1000:.1f} ms, the program {program * 1000:.1f} ms (median of 21)")
        # Each input is measured idle and then loaded before the next is made,
        # so that only one large file is on disk at a time.
        inputs = []  # (format, size label, maker of the file, pandoc allowed)
        if "documents" in wanted:
            inputs.append(("documents", None, None, True))
        for mb in sizes:
            for fmt in wanted:
                if fmt in GENERATED:
                    inputs.append((fmt, mb, GENERATED[fmt], mb <= args.pandoc_max_mb))
        for fmt, mb, maker, pandoc in inputs:
            if fmt == "documents":
                files = [(f, path, f"{os.path.getsize(path) / 1024:.0f} KB") for f, path in realistic_documents(tmp)]
                # Tens of milliseconds each: more runs, for a median that holds.
                runs = max(args.runs, 7)
            else:
                ext, make = maker
                path = os.path.join(tmp, f"{fmt}-{mb}mb.{ext}")
                make(path, mb * MB)
                size = os.path.getsize(path) / MB
                label = f"{size:.1f} MB" if ext not in ("xlsx", "odt") else f"{mb} MB xml ({size:.1f} zipped)"
                files = [(fmt, path, label)]
                runs = 1 if mb >= 100 else args.runs
            for _, path, _ in files:
                warm(path)
            for state, count in [("idle", 0)] + ([(f"busy {busy}", busy)] if busy else []):
                background = Background(count) if count else None
                try:
                    if background:
                        time.sleep(1)
                    for f, path, label in files:
                        # pandoc on the large generated inputs takes minutes: idle only.
                        pandoc_runs = runs if pandoc and (fmt == "documents" or not count) else 0
                        compare(table, f, label, path, state, runs, pandoc_runs, tmp, args.peer_limit,
                                large=fmt != "documents" and mb >= 100)
                finally:
                    if background:
                        background.stop()
            if fmt != "documents":
                os.remove(files[0][1])
    print(f"\nload average at the end: {load()}; {(time.time() - started) / 60:.1f} minutes\n")
    print(f"{cpu_model()}, {cores} cores, {datetime.date.today()}; ratio = peer time / ravlin time "
          f"(median of {args.runs}, one run at 100 MB); RSS ratio = ravlin's peak / the peer's; "
          f"busy {busy} = busy loops on {busy} cores\n")
    print(table.markdown())
    return 0


if __name__ == "__main__":
    sys.exit(main())
