"""The legacy Office formats converted end to end, through the Python API and
the command line: Excel 97 workbooks (XLS), Word 97 documents (DOC) and
PowerPoint 97 presentations (PPT) as LibreOffice writes them, files written
record by record for the cases no producer is asked for, and the hostile
compound files the readers refuse (tests/fixtures/xls, doc, ppt and cfb,
with the scripts that made them). Markdown that carries structure is read
back with cmark-gfm; text is checked against catdoc's xls2csv and catppt
and antiword where they show the same."""

import csv
import html.parser
import io
import json
import os
import re
import struct
import subprocess
import sys
import unittest

import gfm
import ravlin
from test_end_to_end import ORACLE_ENV, RUNNERS, STOPPED, TempDirTest, limit_exhausted, read_at, report, via_api
from test_sheets import BOOK, sections

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, os.path.join(FIXTURES, "cfb"))
import cfb_writer  # noqa: E402


def fixture(fmt, name):
    return os.path.join(FIXTURES, fmt, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def not_compound(fmt, title, application):
    return report(f"{fmt}.not-a-compound-file", f"NOT A READABLE {title} FILE",
                  "This file is not a compound (OLE) file ravlin can read, or it trips a container safety limit.",
                  STOPPED, ("Check the file", f"Open the file in {application} or LibreOffice to verify it is intact, "
                            "and check the detected format."))


def hostile_containers(stream_name, stream):
    """Compound files around `stream` broken the ways the container refuses, and one whose stream cannot be
    read: [(name, bytes, whether the container opens)]."""
    c = cfb_writer.Compound(cutoff=512)
    c.stream(stream_name, stream)
    c.finish()
    sound = c.render()
    c.fat[c.dir_sectors[-1]] = c.dir_sectors[0]
    cycle = c.render()
    c = cfb_writer.Compound(cutoff=512)
    index = c.stream(stream_name, stream)
    c.finish()
    start = c.entries[index]["start"]
    c.fat[start + 1] = start  # the stream's chain comes back to its first sector
    looping = c.render()
    return [
        ("truncated", sound[:400], False),
        ("zip", b"PK\x03\x04" + bytes(600), False),
        ("directory-cycle", cycle, False),
        ("sector-shift", sound[:30] + struct.pack("<H", 30) + sound[32:], False),
        ("stream-loop", looping, True),
    ]


def check_refusals(test, fmt, cases, stream_name, stream, missing, not_compound_report):
    """Each fixture of `cases` [(name, report)] stops with its report; so do the hostile containers around
    `stream`: `missing` when the container opens, `not_compound_report` when it does not."""
    for name, expected in cases:
        for via, run in RUNNERS:
            with test.subTest(file=name, via=via):
                got = run(fixture(fmt, name))
                test.assertEqual((got.exit, got.reports), (1, [read_at(expected, name)]))
    for name, data, opens in hostile_containers(stream_name, stream):
        with test.subTest(file=name):
            got = via_api(test.write(f"{name}.{fmt}", data), from_format=fmt)
            test.assertEqual((got.exit, got.reports),
                             (1, [read_at(missing if opens else not_compound_report, f"{name}.{fmt}")]))


def check_named_limits(test, fmt, name, streams):
    """The fixture `name` converts with max_archive_entries at its number of entries and the entry and total
    budgets at the size of the largest and all of the `streams` it reads, and stops one below each with the
    named limit, whose suggested value is that, what the directory declares."""
    entries = cfb_writer.directory(read(fixture(fmt, name)))
    sizes = [size for entry, _, size in entries if entry in streams]
    assert len(sizes) == len(streams)
    limits = [("max_archive_entries", len(entries)), ("max_entry_uncompressed", max(sizes)),
              ("max_total_uncompressed", sum(sizes))]
    for limit, value in limits:
        for via, run in RUNNERS:
            with test.subTest(limit=limit, via=via):
                source = test.write(name, read(fixture(fmt, name)))
                test.assertEqual(run(source, limits={limit: value}).exit, 0)
                got = run(source, limits={limit: value - 1})
                test.assertEqual((got.exit, got.reports), (3, [limit_exhausted(name, fmt, limit, value - 1, value)]))
                command = got.reports[0]["directions"][0]["command"]
                suggested = command[command.index("--limit") + 1].split("=")
                test.assertEqual(run(source, limits={suggested[0]: int(suggested[1])}).exit, 0)


# ---------------------------------------------------------------- XLS

XLS_MISSING = report("xls.missing-workbook", "THE WORKBOOK STREAM IS MISSING",
                     "The compound file opens but has no readable Workbook stream, so it is not an Excel workbook.",
                     STOPPED, ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the "
                               "fresh copy, or export it as .xlsx."))
XLS_ENCRYPTED = report("xls.encryption-refused", "THE WORKBOOK IS ENCRYPTED",
                       "The workbook carries a FILEPASS record, and ravlin never attempts decryption.", STOPPED,
                       ("Decrypt it first", "Open the workbook in Excel with its password, save an unencrypted copy, "
                        "and convert that."))
XLS_BIFF5 = report("xls.unsupported-biff", "ONLY BIFF8 WORKBOOKS ARE READ",
                   "This workbook uses a BIFF version older than Excel 97 (BIFF8), which this reader does not decode.",
                   STOPPED, ("Re-save in a newer format", "Open the workbook in Excel or LibreOffice and save it as .xls "
                             "(Excel 97) or .xlsx, then convert that."))


def sheet_loss(code, title, problem, consequence, direction, sheet, count=1):
    return report(code, title, problem, consequence, direction, severity="warning", loss="dropped", count=count,
                  samples=[{"kind": "logical", "location": sheet}])


CELLS_REPORTS = [
    sheet_loss("xls.duplicate-cells", "CELLS STORED TWICE WERE DROPPED",
               "A sheet stores more than one value for the same cell, which a sound workbook never does.",
               "The later values of those cells are absent from the output.",
               ("Re-export the file", "Re-save the workbook from Excel or LibreOffice, or export it as .xlsx, and "
                "convert again."), "\u201cCells\u201d"),
    sheet_loss("xls.cells-beyond-column-limit", "CELLS PAST COLUMN 1024 WERE DROPPED",
               "A sheet has cells with content past column 1024, the widest table ravlin builds.",
               "Those cells are absent from the output.",
               ("Move the data into the first 1024 columns", "Rearrange the sheet so that its data lies within "
                "columns A to AMJ, or export those columns separately, and convert again."), "Wide"),
    sheet_loss("xls.sheet-skipped", "SOME SHEETS COULD NOT BE READ",
               "One or more worksheets named by the workbook lie outside its record stream, or where other sheets' "
               "records lie.",
               "Those sheets are absent from the output.",
               ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to "
                "recover the missing sheets."), "Gone"),
    report("xls.formula-without-cached-value", "FORMULAS WITHOUT CACHED VALUES",
           "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.",
           "Those cells are empty in the output.",
           ("Recalculate and re-save", "Open the workbook, let it recalculate, save, and convert again; the cached "
            "values will then be present."), severity="note", loss="dropped"),
    report("xls.shared-string-missing", "SOME CELL TEXT COULD NOT BE FOUND",
           "Some cells refer to shared strings that the workbook's shared-string table does not hold, or the table "
           "could not be read.", "Those cells are empty in the output.",
           ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy."),
           severity="warning", loss="dropped"),
    report("xls.chart-sheets-dropped", "CHART AND MACRO SHEETS DROPPED",
           "The workbook has sheets that are not worksheets: charts, macro sheets or code modules.",
           "Those sheets are absent from the output.",
           ("Keep the source", "Charts and macro sheets exist only in the source workbook; keep it alongside the "
            "Markdown."), severity="warning", loss="dropped"),
]
CELLS = [
    ["Label", "Café → ünïcode", "rich", "😀", "last", ""],
    ["3.5", "4", "100.00%", "3/15/2024", "0.25", ""],
    ["", "", "1", "2", "3", ""],
    ["from a formula", "TRUE", "#N/A", "", "", "7"],
    ["#N/A", "#ERR", "FALSE", "", "", ""],
    ["Ωmega", "", "", "", "", ""],
]
# Where xls2csv (catdoc) shows a cell otherwise: numbers as stored, no booleans, one word for every error.
XLS2CSV_SHOWS = {"25%": "0.25", "3/15/2024": "45366", "2024-03-15": "45366", "13:45:30": "0.573263888888889",
                 "2024-03-15 08:30:00": "45366.3541666667", "TRUE": "", "#DIV/0!": "ERROR"}


def xls2csv(path):
    done = subprocess.run(["xls2csv", "-d", "utf-8", "-b", "\f", path], capture_output=True, check=True,
                          env=ORACLE_ENV)
    return [list(csv.reader(io.StringIO(page))) for page in done.stdout.decode().split("\f") if page.strip()]


XLS_RECALCULATED = report(
    "xls.formulas-need-recalculation", "FORMULA RESULTS MAY BE OUT OF DATE",
    "Some formulas are marked to be recalculated whenever the workbook opens (volatile functions such as TODAY or "
    "RAND, or a program that saved them without computing them), and ravlin does not evaluate formulas.",
    "Those cells show the result stored in the file, which may differ from what a spreadsheet program shows.",
    ("Recalculate and re-save", "Open the workbook, let it recalculate, save, and convert again; the cached values "
     "will then be present."), severity="warning", loss="dropped", count=2)


class XlsTest(TempDirTest):
    def test_workbooks_convert(self):
        formats = [["Code", "Value"], ["[Red]0", "42"], ["[Magenta]0.00", "3.25"], ['0 "units"', "7 units"],
                   ["#,##0.00;[RED]-#,##0.00", "1,234.50"], ["mm:ss", "30:00"], ["[h]:mm:ss", "36:00:00"],
                   ["0.0%", "12.5%"]]
        cases = [
            ("book.xls", BOOK, []),  # LibreOffice, from the same book as the XLSX and XLSB fixtures
            ("date1904.xls", BOOK, []),  # the same days, counted from 1904
            ("formats.xls", [("Formats", formats)], []),
            # Day 0 is 1899-12-30, as LibreOffice shows it; there is no 1900-02-29.
            ("dates.xls", [("Days", [["12/30/1899", "12/31/1899", "3/1/1900"]])], []),
            ("dates1904.xls", [("Days", [["1/1/1904", "1/2/1904", "3/2/1904"]])], []),
            ("book-stream.xls", [("S", [["x"]])], []),
            # LibreOffice marks the two formulas calling RAND to be recalculated on opening, the string one included;
            # their stored results are shown and counted.
            ("volatile.xls", [("Volatile", [["Formula", "Result"], ["sine", "0.841470984807897"],
                                            ["random times zero", "0"], ["random text", "always"]])],
             [XLS_RECALCULATED]),
        ]
        for name, expected, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(file=name, via=via):
                    got = run(fixture("xls", name))
                    self.assertEqual((got.exit, got.reports), (0, reports))
                    self.assertEqual(sections(got.artifact), expected, got.artifact.decode())

    def test_every_loss_is_reported(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("xls", "cells.xls"))
                self.assertEqual((got.exit, got.reports), (0, CELLS_REPORTS))
                shown = sections(got.artifact)
                self.assertEqual([name for name, _ in shown], ["\u201cCells\u201d", "Wide"])
                self.assertEqual(shown[0][1], CELLS)
                self.assertEqual(len(shown[1][1][0]), 1024)
                self.assertEqual(shown[1][1][0][:2], ["1", ""])

    def test_sheets_that_share_records_are_read_once(self):
        got = via_api(fixture("xls", "repeated-sheets.xls"))
        skipped = sheet_loss("xls.sheet-skipped", "SOME SHEETS COULD NOT BE READ",
                             "One or more worksheets named by the workbook lie outside its record stream, or where "
                             "other sheets' records lie.", "Those sheets are absent from the output.",
                             ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the "
                              "fresh copy to recover the missing sheets."), "Again", count=39)
        self.assertEqual((got.exit, got.reports), (0, [skipped]))
        self.assertEqual(sections(got.artifact), [("Again", [[str(n)] for n in range(500)])])

    def test_cells_agree_with_xls2csv(self):
        # book.xls alone: xls2csv shows the serial days of date1904.xls as stored, counted from 1904.
        theirs = xls2csv(fixture("xls", "book.xls"))
        ours = sections(ravlin.convert(fixture("xls", "book.xls")).artifact)
        self.assertEqual(len(theirs), len(ours))
        for (sheet, rows), their_rows in zip(ours, theirs):
            with self.subTest(sheet=sheet):
                shown = [[XLS2CSV_SHOWS.get(v, v) for v in row] for row in rows]
                width = len(rows[0])
                # xls2csv leaves out trailing empty cells.
                self.assertEqual(shown, [(row + [""] * width)[:width] for row in their_rows])

    def test_facet_rows(self):
        result = ravlin.convert(fixture("xls", "book.xls"), preserve_facets=True)
        rows = [{k: v for k, v in r.items() if k != "entity"}
                for r in json.loads(result.manifest_json)["facets"]["grid"]["rows"]]
        self.assertEqual(len(rows), 30)

        def grid(row, col, cached, value_type, sheet="Data"):
            return {"cached": cached, "col": col, "column_hidden": False, "column_width": 0, "formula": "",
                    "merge_cols": 1, "merge_rows": 1, "row": row, "row_height": 0, "row_hidden": False,
                    "sheet": sheet, "value_type": value_type}

        for row in (grid(1, 1, "3.5", "number"), grid(2, 1, "25%", "number"), grid(3, 1, "2024-03-15", "date"),
                    grid(4, 1, "13:45:30", "date"), grid(6, 1, "TRUE", "boolean"), grid(7, 1, "7", "number"),
                    grid(8, 1, "#DIV/0!", "error_value"), grid(1, 0, "Café crème", "text"),
                    grid(1, 1, "1200", "number", sheet="Sheet2")):
            self.assertIn(row, rows)
        self.assertNotIn("facets", json.loads(ravlin.convert(fixture("xls", "book.xls")).manifest_json))

    def test_refusals(self):
        cases = [
            ("password.xls", XLS_ENCRYPTED),  # LibreOffice, saved with a password
            ("filepass-late.xls", XLS_ENCRYPTED),  # FILEPASS after the sheet list still refuses
            ("biff5.xls", XLS_BIFF5),
            ("no-bof.xls", XLS_MISSING),
            ("short-bof.xls", XLS_MISSING),
            ("no-workbook.xls", XLS_MISSING),
        ]
        check_refusals(self, "xls", cases, "Workbook", read(fixture("xls", "book.xls"))[2048:], XLS_MISSING,
                       not_compound("xls", "EXCEL", "Excel"))

    def test_named_limits(self):
        check_named_limits(self, "xls", "book.xls", ["Workbook"])

# ---------------------------------------------------------------- DOC

DOC_MISSING = report("doc.missing-word-stream", "THE WORD DOCUMENT STREAM IS MISSING",
                     "The compound file opens but has no readable WordDocument stream, so it is not a Word document.",
                     STOPPED, ("Re-export the file", "Re-save the document from Word or LibreOffice and convert the "
                               "fresh copy, or export it as .docx."))
DOC_ENCRYPTED = report("doc.encryption-refused", "THE DOCUMENT IS ENCRYPTED",
                       "The FIB marks this document as encrypted, and ravlin never attempts decryption.", STOPPED,
                       ("Decrypt it first", "Open the document in Word with its password, save an unencrypted copy, "
                        "and convert that."))


# What each DOC note tells a user: how grave it is, what kind of loss, and
# the direction to act on. The wording is the reader's own; doc_notes holds
# every report to having it.
DOC_NOTES = {
    "doc.styles-omitted": ("note", "structural", "Convert via .docx"),
    "doc.tables-flattened": ("note", "structural", "Convert via .docx"),
    "doc.embedded-objects-dropped": ("note", "dropped", "Keep the source"),
    "doc.page-breaks-dropped": ("note", "dropped", "Nothing to do"),
    "doc.notes-dropped": ("warning", "dropped", "Convert via .docx"),
    "doc.comments-dropped": ("warning", "dropped", "Keep the source"),
    "doc.tracked-deletions-dropped": ("warning", "dropped", "Keep the source"),
    "doc.hidden-text-dropped": ("warning", "dropped", "Keep the source"),
    "doc.headers-dropped": ("warning", "dropped", "Keep the source"),
    "doc.text-boxes-dropped": ("warning", "dropped", "Keep the source"),
    "doc.lists-flattened": ("warning", "structural", "Convert via .docx"),
    "doc.list-numbers-simplified": ("note", "presentation", "Keep the source"),
    "markdown.list-number-style-degraded": ("note", "presentation", "Keep the source"),
}


def doc_note(code, count):
    return (code, count, *DOC_NOTES[code])


def doc_notes(reports):
    """`reports` as doc_note gives them, each checked to have a title, to say what happened and what it cost,
    and to give one direction with its explanation."""
    notes = []
    for r in reports:
        [direction] = r["directions"]
        texts = (r["title"], r["problem"], r["consequence"], direction["explanation"])
        assert all(texts) and r["title"] == r["title"].upper(), r
        assert (r["exit_class"], r["samples"]) == ("conversion", []), r
        notes.append((r["code"], r["count"], r["severity"], r.get("loss"), direction["title"]))
    return notes


def render(markdown: bytes) -> str:
    return gfm.render(markdown, unsafe=False)


STYLES_DOC = """## Title two

###### Deep heading

A quoted line

\u201cCurly\u201d caf\u00e9 \u20ac 5

\u00dcn\u00efcode \u6f22\u5b57 \U0001F600 and \ufffd alone

[Click](https://example.com/a) after

[Top](#top)

[tipped](https://example.com/b)

[outer 7 inner](https://example.com/c) tail

a

b

line one\\
line two

note and comment

#### Heading four

a b-c
"""


class ListItems(html.parser.HTMLParser):
    """The list items of cmark-gfm's HTML as (depth, number or "-", first text)."""

    def __init__(self):
        super().__init__()
        self.lists, self.items, self.open = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag in ("ol", "ul"):
            self.lists.append(int(dict(attrs).get("start", 1)) if tag == "ol" else None)
        elif tag == "li":
            number = self.lists[-1]
            if number is not None:
                self.lists[-1] += 1
            self.open = (len(self.lists) - 1, "-" if number is None else number)

    def handle_endtag(self, tag):
        if tag in ("ol", "ul"):
            self.lists.pop()

    def handle_data(self, data):
        if self.open and data.strip():
            self.items.append((*self.open, data.strip()))
            self.open = None


def libreoffice_items(text):
    """The list items of LibreOffice's text export (four spaces a level, then the number text or bullet) as
    (depth, number or "-", text): the number is the item's own, the last one in its number text, whether
    digits, a letter or Roman numerals."""
    label = re.compile(r"( +)(?:([\u2022\u25e6\u25aa])|(Step |[0-9]+\.)?([0-9]+|[a-z]|[IVX]+)[.):]) (.*)")
    items = []
    for line in text.lstrip("\ufeff").splitlines():
        found = label.fullmatch(line)
        if not found:
            continue
        indent, bullet, _, number, rest = found.groups()
        if bullet:
            value = "-"
        elif number.isdigit():
            value = int(number)
        elif number in ("I", "II", "III", "IV", "V"):
            value = ["I", "II", "III", "IV", "V"].index(number) + 1
        else:
            value = ord(number) - ord("a") + 1
        items.append((len(indent) // 4 - 1, value, rest))
    return items


# LibreOffice's lists.doc, made from lists.fodt, one row per shape: what LibreOffice shows (its text export of
# the .doc, lists.txt) and our Markdown for it. The rows follow each other in the document.
LIST_SHAPES = [
    ("bullets nested three deep",
     ["    \u2022 Apples", "        \u25e6 Green apples", "            \u25aa Granny Smith", "    \u2022 Pears"],
     "Bulleted, nested:\n\n- Apples\n  - Green apples\n    - Granny Smith\n- Pears\n\n"),
    ("numbers with letters and bullets inside",
     ["    1. Collect the depot manifests", "        a) North depot", "        b) South depot",
      "            \u25aa Loading bay", "    2. Check the totals"],
     "Numbered, with letters and bullets inside:\n\n1. Collect the depot manifests\n   1) North depot\n"
     "   2) South depot\n      - Loading bay\n2. Check the totals\n\n"),
    ("numbers that go on after a paragraph", ["    3. Sign the sheet"],
     "An interruption; the numbers go on:\n\n3. Sign the sheet\n\n"),
    ("a second list of one list style, an item of two paragraphs",
     ["    4. Open the crate", "    5. Count the parts", "A second paragraph of the same item.",
      "    6. Close the crate"],
     "A new list in the same list style (the count goes on):\n\n4. Open the crate\n5. Count the parts\n\n"
     "A second paragraph of the same item.\n\n6. Close the crate\n\n"),
    ("a restart on one item", ["    7. Carry on", "    1. Begin again", "    8. And go on"],
     "Restarted on one item:\n\n7. Carry on\n\n1) Begin again\n\n8. And go on\n\n"),
    ("a list that starts at five", ["    5. Fifth step", "    6. Sixth step"],
     "Starting at five:\n\n5. Fifth step\n6. Sixth step\n\n"),
    ("Roman numerals", ["    I. First part", "    II. Second part"],
     "Roman numerals:\n\n1. First part\n2. Second part\n\n"),
    ("numbers with their parent's", ["    1. Scope", "        1.1. Goals", "        1.2. Limits"],
     "Outline numbers:\n\n1. Scope\n   1. Goals\n   2. Limits\n\n"),
    ("numbered headings", ["1. Appendix", "1.1. Details"], "# 1. Appendix\n\n## 1.1. Details\n\n"),
    ("text around the number, from the paragraph style", ["    Step 1: Unpack", "    Step 2: Assemble"],
     "Numbered by the paragraph style:\n\n1. Unpack\n2. Assemble\n\nThe end.\n"),
]

# Written field by field (list-tables.doc), the shapes LibreOffice never writes, one row per shape in the
# order of the document. Word numbers a paragraph from its list format override (sprmPIlfo) and level
# (sprmPIlvl), or from its paragraph style's; LibreOffice reads the file the same way except where a row
# says otherwise.
WORD_LIST_SHAPES = [
    ("a level skipped: an empty item holds the deeper list", "Made by hand:\n\n1. Alpha\n   - 1) Deep\n\n"),
    # The empty paragraph numbered 2 makes no item but counts.
    ("an empty numbered paragraph", "3) Gamma\n\n"),
    ("an override that restarts at 10, numbered apart", "10. Restart\n11. Restart next\n\n"),
    # LibreOffice cuts the paragraph at its page break and numbers the second part too (6).
    ("the list goes on; a page break inside an item", "4) Back\n5) Page\n\n   break\n\n"),
    ("numbers from the paragraph style and the style it is based on", "1. Styled\n2. Inherited\n\n"),
    ("the paragraph switches its style's numbers off", "Styled off\n\n"),
    ("an override that replaces a level's format (III.)", "3. Formatted\n\n"),
    # LibreOffice shows a number of the last list it read (II.).
    ("a list format override that does not exist", "Broken\n\n"),
    ("a numbered heading, and the list after it", "# 6. Heading\n\n7. After\n"),
]


class DocTest(TempDirTest):
    def test_libreoffice_document(self):
        reports = [doc_note("doc.tables-flattened", 6), doc_note("doc.embedded-objects-dropped", 1),
                   doc_note("doc.notes-dropped", 1)]
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("doc", "report.doc"))
                self.assertEqual((got.exit, doc_notes(got.reports)), (0, reports))
                html = render(got.artifact)
                for part in ("<h1>Intro</h1>", "<h2>Lists</h2>", "<h3>Table and picture</h3>",
                             '<a href="https://example.com/page">link</a>',
                             "<li>first bullet\n<ul>\n<li>nested bullet</li>\n</ul>\n</li>",
                             # Two lists in the .doc, as LibreOffice shows them too.
                             '<ol>\n<li>one</li>\n</ol>\n<ol>\n<li>two</li>\n</ol>',
                             "<p>Lisboa</p>", "Accents: café, naïve. CJK: 漢字かな. Emoji: 😀.</p>"):
                    self.assertIn(part, html)

    def test_text_agrees_with_antiword(self):
        done = subprocess.run(["antiword", "-w", "0", fixture("doc", "report.doc")], capture_output=True, check=True,
                              env=ORACLE_ENV)
        theirs = done.stdout.decode("utf-8", "replace")
        # antiword puts the footnote after a rule and marks pictures and notes; it cannot show the emoji.
        theirs = theirs.split("-----")[0].replace("[pic]", "").replace("[1]", "").replace("|", " ")
        ours = ravlin.convert(fixture("doc", "report.doc")).artifact.decode()
        ours = re.sub(r"(?m)^ *(?:-|\d+[.)]) ", "", ours)  # antiword shows no list markers
        words = lambda text: [w.strip(".,:*[]()#\\") for w in text.split() if "\ufffd" not in w]
        self.assertEqual([w for w in words(theirs) if w], [w for w in words(ours.replace("(https://example.com/page)",
                                                                                       "")) if w and w != "😀"])

    def test_word_structures(self):
        reports = [doc_note("doc.tables-flattened", 3), doc_note("doc.embedded-objects-dropped", 1),
                   doc_note("doc.page-breaks-dropped", 1), doc_note("doc.notes-dropped", 1),
                   doc_note("doc.comments-dropped", 1)]
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("doc", "styles.doc"))
                self.assertEqual((got.exit, doc_notes(got.reports)), (0, reports))
                self.assertEqual(got.artifact.decode(), STYLES_DOC)
        facets = json.loads(ravlin.convert(fixture("doc", "styles.doc"), preserve_facets=True).manifest_json)["facets"]
        self.assertEqual([r["name"] for r in facets["style"]["rows"]], ["heading 2", "heading 8", "Quote", "Heading 4"])
        # The headings' provenance: where their first character lies in the WordDocument stream.
        self.assertEqual([(r["member"], r["byte_start"]) for r in facets["provenance"]["rows"]],
                         [("WordDocument", 1024), ("WordDocument", 1034), ("WordDocument", 1363)])

    def test_deleted_and_hidden_text(self):
        cases = [
            # LibreOffice's export of revisions.fodt: two tracked deletions (one a whole paragraph, whose mark goes
            # with it), an insertion that stays, hidden text, a header and a footer, a text box (its anchor counted
            # as an object).
            ("revisions.doc",
             [doc_note("doc.embedded-objects-dropped", 1), doc_note("doc.tracked-deletions-dropped", 2),
              doc_note("doc.hidden-text-dropped", 1), doc_note("doc.headers-dropped", 2),
              doc_note("doc.text-boxes-dropped", 1)],
             "Kept start kept end.\n\nSecond kept paragraph.\n\nShown after hidden.\n\n"
             "Added inserted words stay.\n\nBody after the box.\n",
             ("struck words", "Removed paragraph.", "secret note", "Running header", "Running footer", "Boxed text")),
            # Three text boxes, counted from the table of text-box stories (each anchor is an object too).
            ("text-boxes.doc",
             [doc_note("doc.embedded-objects-dropped", 3), doc_note("doc.headers-dropped", 2),
              doc_note("doc.text-boxes-dropped", 3)],
             "Before the boxes.\n\nAfter the first box.\n\nAfter the second box.\n\nAfter the third box.\n",
             ("First box", "Second box", "Third box", "Running header", "Running footer")),
            # Of hidden-style.fodt: the hidden run names only its character style, which hides it; another
            # character style hides nothing.
            ("hidden-style.doc", [doc_note("doc.hidden-text-dropped", 1)],
             "Shown after the style.\n\nStyled visible words stay.\n", ("secret note",)),
        ]
        for name, reports, markdown, left_out in cases:
            for via, run in RUNNERS:
                with self.subTest(file=name, via=via):
                    got = run(fixture("doc", name))
                    self.assertEqual((got.exit, doc_notes(got.reports), got.artifact.decode()), (0, reports, markdown))
            # catdoc shows every word, deleted and hidden ones included, then the other stories: those are the
            # words left out, and nothing else.
            done = subprocess.run(["catdoc", "-w", fixture("doc", name)], capture_output=True, check=True,
                                  env=ORACLE_ENV)
            theirs = done.stdout.decode("utf-8", "replace")
            for words in left_out:
                self.assertIn(words, theirs)
                theirs = theirs.replace(words, " ", 1)
            self.assertEqual(theirs.split(), markdown.split())

    def test_list_shapes(self):
        got = via_api(fixture("doc", "lists.doc"))
        markdown = got.artifact.decode()
        self.assertEqual(doc_notes(got.reports), [doc_note("doc.list-numbers-simplified", 4),
                                                  doc_note("markdown.list-number-style-degraded", 2)])
        shown = read(fixture("doc", "lists.txt")).decode("utf-8-sig").splitlines()
        for shape, theirs, ours in LIST_SHAPES:
            with self.subTest(shape=shape):
                for line in theirs:
                    self.assertIn(line, shown)
                self.assertIn(ours, markdown)
        self.assertEqual("".join(ours for _, _, ours in LIST_SHAPES), markdown)
        # Every item at its depth with its own number, as LibreOffice shows it, read back from our Markdown.
        items = ListItems()
        items.feed(render(got.artifact))
        self.assertEqual(items.items, libreoffice_items("\n".join(shown)))

    def test_word_list_shapes(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("doc", "list-tables.doc"))
                self.assertEqual(doc_notes(got.reports), [doc_note("doc.lists-flattened", 1),
                                                          doc_note("doc.page-breaks-dropped", 1),
                                                          doc_note("markdown.list-number-style-degraded", 2)])
                markdown = got.artifact.decode()
                for shape, ours in WORD_LIST_SHAPES:
                    with self.subTest(shape=shape):
                        self.assertIn(ours, markdown)
                self.assertEqual("".join(ours for _, ours in WORD_LIST_SHAPES), markdown)

    def test_text_without_its_tables(self):
        cases = [
            ("fallback.doc", "Fallback text é\n\nsecond\n", []),
            ("fallback-16.doc", "Fallback text é\n\nsecond\n", []),
            ("no-table.doc", "No table stream\n", [doc_note("doc.styles-omitted", 1)]),
            ("overlap.doc", "Sixteen bytes!!\n", []),
            ("skipped-piece.doc", "Kept\n", []),
            ("empty.doc", "", []),
        ]
        for name, markdown, reports in cases:
            with self.subTest(file=name):
                got = via_api(fixture("doc", name))
                self.assertEqual((got.exit, doc_notes(got.reports), (got.artifact or b"").decode()),
                                 (0, reports, markdown))

    def test_refusals(self):
        cases = [("password.doc", DOC_ENCRYPTED), ("encrypted.doc", DOC_ENCRYPTED), ("bad-ident.doc", DOC_MISSING),
                 ("short-fib.doc", DOC_MISSING), ("no-word-stream.doc", DOC_MISSING)]
        check_refusals(self, "doc", cases, "WordDocument", read(fixture("doc", "styles.doc")), DOC_MISSING,
                       not_compound("doc", "WORD", "Word"))

    def test_named_limits(self):
        check_named_limits(self, "doc", "report.doc", ["WordDocument", "1Table"])


# ---------------------------------------------------------------- PPT

PPT_PROJECTION = report(
    "ppt.presentation-projection", "A PRESENTATION LOSES THE MOST",
    "A slide deck is a spatial, animated medium, and this projection keeps only its text: titles, body text, and "
    "speaker notes.",
    "Positioning, animation, transitions, images, charts, and non-text shapes are absent from the output.",
    ("Keep the source", "Keep the source PPT; the visual design exists only there. Run with --strict to stop instead "
     "of converting with these losses."), severity="warning", loss="dropped")
PPT_MISSING = report("ppt.missing-document-stream", "THE POWERPOINT DOCUMENT STREAM IS MISSING",
                     "The compound file opens but has no readable PowerPoint Document stream, so it is not a "
                     "presentation.", STOPPED,
                     ("Re-export the file", "Re-save the presentation from PowerPoint or LibreOffice and convert the "
                      "fresh copy, or export it as .pptx."))
PPT_ENCRYPTED = report("ppt.encryption-refused", "THE PRESENTATION IS ENCRYPTED",
                       "The document stream carries a cryptography session, and ravlin never attempts decryption.",
                       STOPPED, ("Decrypt it first", "Open the presentation in PowerPoint with its password, save an "
                                 "unencrypted copy, and convert that."))


def slides_without_text(count):
    return report("ppt.slides-without-text", "SLIDES WITHOUT TEXT",
                  "Some slides gave no text: they hold only pictures, charts or shapes, or keep their text where "
                  "this reader does not find it.", "Those slides are absent from the output.",
                  ("Check the slides", "Open the presentation to see what those slides hold; export it as .pptx or "
                   "PDF to keep their content."), severity="warning", loss="dropped", count=count)


def container_note(count):
    return report("markdown.container-attributes-dropped", "CONTAINER ATTRIBUTES DROPPED",
                  "A container in this document carries an identifier, classes, or attributes, and Markdown has no "
                  "plain syntax for an attributed container.", "The container's content was kept; its attributes "
                  "were dropped.", ("Choose which representation is authoritative", "Keep the source and its "
                                    "adjacent manifest if the container roles matter. If Markdown is authoritative, "
                                    "remove the id, classes, and attributes before converting."),
                  severity="note", loss="presentation", count=count)


POWERPOINT = """Before any header

## First slide

Point one

Point two\\
continued

## Second slide

Other text

Half body

Quarter body

## Centred \u201ctitle\u201d

Slide

Say hello

and smile

Still notes

Caf\u00e9 notes

Body again
"""


class PptTest(TempDirTest):
    def test_libreoffice_deck(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("ppt", "deck.ppt"))
                self.assertEqual((got.exit, got.reports), (0, [PPT_PROJECTION, container_note(2)]))
                html = render(got.artifact)
                # Every line of the slides' source, and nothing of the masters' prompts.
                for line in ("<h2>Quarterly review</h2>", "<p>Ana Lisboa</p>", "<h2>Results</h2>",
                             "<p>Revenue grew by 12 %</p>", "<p>travel: −30 %</p>", "<h2>Next steps</h2>",
                             "<p>Ship the 😀 feature</p>", "<p>Mention the café deal and 東京.</p>",
                             "<p>Keep it short.</p>"):
                    self.assertIn(line, html)
                self.assertNotIn("Click to edit", html)
                self.assertEqual(html.count("<h2>"), 3)

    def test_text_where_powerpoint_keeps_it(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("ppt", "powerpoint.ppt"))
                self.assertEqual((got.exit, got.reports), (0, [PPT_PROJECTION, container_note(1)]))
                self.assertEqual(got.artifact.decode(), POWERPOINT)
        facets = json.loads(ravlin.convert(fixture("ppt", "powerpoint.ppt"), preserve_facets=True).manifest_json)
        self.assertEqual([(r["member"], r["byte_start"]) for r in facets["facets"]["provenance"]["rows"]],
                         [("slide-1", 0), ("slide-2", 0), ("slide-3", 0)])

    def test_slides_read_through_their_edits(self):
        # Text only in the shapes, behind a record that swallows the rest of the stream; and a fast save whose
        # replaced slide and document stay in the file.
        drawing = ("## Drawn title\n\nDrawn body\n\nwith two points\n\nA label\n\nGrouped text\n\nSpeak slowly\n\n"
                   "## Outline title\n\nOutline body\n\nsecond line\n\n## Last slide\n")
        cases = (("drawing.ppt", drawing, [PPT_PROJECTION, slides_without_text(1), container_note(1)]),
                 ("fast-saved.ppt", "## Kept slide\n\n## New title\n\nNew body\n", [PPT_PROJECTION]),
                 ("repeated.ppt", "## Once\n", [PPT_PROJECTION, slides_without_text(2)]),
                 # No edit chain and no text at all: never a silent empty conversion.
                 ("pictures.ppt", "", [PPT_PROJECTION, slides_without_text(2)]))
        for name, markdown, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(file=name, via=via):
                    got = run(fixture("ppt", name))
                    self.assertEqual((got.exit, got.reports, (got.artifact or b"").decode()), (0, reports, markdown))
        # Titles name the slide they stand on, the picture-only third slide counted.
        facets = json.loads(ravlin.convert(fixture("ppt", "drawing.ppt"), preserve_facets=True).manifest_json)
        self.assertEqual([r["member"] for r in facets["facets"]["provenance"]["rows"]],
                         ["slide-1", "slide-2", "slide-4"])

    def test_records_cut_short(self):
        for name, markdown in (("long-atom.ppt", "## Kept\n\ncut short\n"), ("cut.ppt", "## Kept\n\nwhole\n")):
            with self.subTest(file=name):
                got = via_api(fixture("ppt", name))
                self.assertEqual((got.exit, got.reports, got.artifact.decode()), (0, [PPT_PROJECTION], markdown))

    def test_refusals(self):
        check_refusals(self, "ppt", [("encrypted.ppt", PPT_ENCRYPTED), ("encrypted-token.ppt", PPT_ENCRYPTED),
                                     ("no-stream.ppt", PPT_MISSING)],
                       "PowerPoint Document", read(fixture("ppt", "powerpoint.ppt"))[1024:], PPT_MISSING,
                       not_compound("ppt", "POWERPOINT", "PowerPoint"))

    def test_named_limits(self):
        check_named_limits(self, "ppt", "deck.ppt", ["PowerPoint Document", "Current User"])


if __name__ == "__main__":
    unittest.main()
