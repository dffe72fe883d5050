"""XLSX and XLSB workbooks converted end to end, through the Python API and
the command line: the Markdown read back by cmark-gfm, cell values checked
against xlsx2csv, reports and exit classes written out in full, facet rows
in the manifest, named limits whose suggestion converts the file."""

import csv
import html.parser
import io
import json
import os
import struct
import subprocess
import sys
import unittest
import zipfile

import ravlin
from support import declared
from test_end_to_end import (CMARK_GFM, ORACLE_ENV, RUNNERS, STOPPED, TempDirTest, damaged_part, limit_exhausted,
                             member, missing_part, read_at, refusals_at, repacked, report, strict_refused, via_api,
                             via_cli)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
XLSX = os.path.join(ROOT, "tests", "fixtures", "xlsx")
XLSB = os.path.join(ROOT, "tests", "fixtures", "xlsb")
XLS = os.path.join(ROOT, "tests", "fixtures", "xls")
ODS = os.path.join(ROOT, "tests", "fixtures", "odf")


class Sections(html.parser.HTMLParser):
    """What cmark-gfm made of the Markdown: [(level-2 heading, [rows of cell texts])], header row first."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sheets, self.text, self.row, self.other = [], None, None, []

    def handle_starttag(self, tag, attrs):
        if tag == "h2" or tag in ("th", "td"):
            self.text = []
        elif tag == "tr":
            self.row = []
        elif tag not in ("table", "thead", "tbody"):
            self.other.append(tag)

    def handle_endtag(self, tag):
        if tag == "h2":
            self.sheets.append(("".join(self.text), []))
            self.text = None
        elif tag in ("th", "td"):
            self.row.append("".join(self.text))
            self.text = None
        elif tag == "tr":
            self.sheets[-1][1].append(self.row)

    def handle_data(self, data):
        if self.text is not None:
            self.text.append(data)


def sections(markdown: bytes):
    done = subprocess.run([CMARK_GFM, "-e", "table"], input=markdown, capture_output=True, check=True,
                          env=ORACLE_ENV)
    parser = Sections()
    parser.feed(done.stdout.decode())
    parser.close()
    assert not parser.other, parser.other
    return parser.sheets


def xlsx2csv(path, sheet):
    done = subprocess.run(["xlsx2csv", "-s", str(sheet), path], capture_output=True, check=True, env=ORACLE_ENV)
    return list(csv.reader(io.StringIO(done.stdout.decode())))


# The book of book.fods, as LibreOffice wrote it to XLSX and as the record writer wrote it to XLSB.
DATA = [
    ["Label", "Value", "Remark"],
    ["Café crème", "3.5", "東京の価格"],
    ["Share", "25%", "a quarter"],
    ["Date", "2024-03-15", ""],
    ["Time", "13:45:30", ""],
    ["Moment", "2024-03-15 08:30:00", ""],
    ["Flag", "TRUE", ""],
    ["Twice", "7", "formula"],
    ["Broken", "#DIV/0!", ""],
    ["Gap", "", "after the gap"],
    ["Merged", "across two", ""],
]
BOOK = [("Data", DATA), ("Sheet2", [["Region", "Sales"], ["North", "1200"]])]
# Where xlsx2csv shows a number otherwise: it writes a percentage as the fraction and drops a time's seconds.
XLSX2CSV_SHOWS = {"25%": "0.25", "13:45:30": "13:45"}

SKIPPED = ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to "
           "recover the missing sheets.")


def sheet_lost(code, *sheets, truncated=False, count=None, parts=()):
    """Sheets skipped or cut short, one report naming them (the XLSB reader names their parts instead)."""
    samples = [{"kind": "logical", "location": sheet} for sheet in sheets[:4]] + [member(p) for p in parts[:4]]
    count = count or max(len(sheets) + len(parts), 1)
    if truncated:
        return report(code, "A SHEET ENDS EARLY",
                      "The XML of a sheet is damaged part way through; the sheet is shown up to the damage.",
                      "The cells of those sheets after the damage are absent from the output.", SKIPPED,
                      severity="warning", loss="dropped", count=count, samples=samples)
    return report(code, "SOME SHEETS COULD NOT BE READ",
                  "One or more sheet parts named by the workbook could not be located or parsed.",
                  "Those sheets are absent from the output.", SKIPPED, severity="warning", loss="dropped",
                  count=count, samples=samples)


def not_an_archive(fmt):
    return report(f"{fmt}.not-an-archive", f"NOT A READABLE {fmt.upper()} ARCHIVE",
                  "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.", STOPPED,
                  ("Check the file", "Open the file in Excel or LibreOffice to verify it is intact, and check the "
                   "detected format."))


def strings_missing(fmt, count, damaged=None):
    """`count` cells without their text; a `damaged` shared-string part is named."""
    return report(f"{fmt}.shared-string-missing", "SOME CELL TEXT COULD NOT BE FOUND",
                  "Some cells refer to shared strings that the workbook's shared-string table does not hold, or the "
                  "table could not be read.", "Those cells are empty in the output.",
                  ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy."),
                  severity="warning", loss="dropped", count=count, samples=[member(damaged)] if damaged else [])


def beyond_columns(fmt, count, *sheets):
    return report(f"{fmt}.cells-beyond-column-limit", "CELLS PAST COLUMN 1024 WERE DROPPED",
                  "A sheet has cells with content past column 1024, the widest table ravlin builds.",
                  "Those cells are absent from the output.",
                  ("Move the data into the first 1024 columns", "Rearrange the sheet so that its data lies within "
                   "columns A to AMJ, or export those columns separately, and convert again."),
                  severity="warning", loss="dropped", count=count,
                  samples=[{"kind": "logical", "location": sheet} for sheet in sheets])


MISSING_WORKBOOK = report(
    "xlsx.missing-workbook", "THE WORKBOOK PART IS MISSING",
    "The archive opens but does not contain a readable xl/workbook.xml, so it is not a spreadsheet.", STOPPED,
    ("Re-export the file", "Re-save the spreadsheet from its native application and convert the fresh copy."),
    samples=[member("xl/workbook.xml")])
NO_CACHED_VALUE = report(
    "xlsx.formula-without-cached-value", "FORMULAS WITHOUT CACHED VALUES",
    "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.",
    "Those cells are empty in the output.",
    ("Recalculate and re-save", "Open the spreadsheet, let it recalculate, save, and convert again; the cached "
     "values will then be present."), severity="note", loss="dropped")


def with_rows(rows, changes):
    """`rows` with some cells replaced: {(row, column): text}."""
    return [[changes.get((r, c), v) for c, v in enumerate(row)] for r, row in enumerate(rows)]


class BookTest(TempDirTest):
    def test_workbooks_convert_to_the_book(self):
        # (file, sheets as cmark-gfm reads them back)
        cases = [
            (os.path.join(XLSX, "book.xlsx"), BOOK),
            (os.path.join(XLSX, "date1904.xlsx"), BOOK),  # the same days, counted from 1904
            (os.path.join(XLSX, "strict.xlsx"), BOOK),  # the Strict vocabulary reads alike
            (os.path.join(XLSB, "book.xlsb"), BOOK),
            (os.path.join(XLSB, "formats.xlsb"), [("Formats", [
                ["Code", "Value"], ["[Red]0", "42"], ["[Magenta]0.00", "3.25"], ['0 "units"', "7 units"],
                ["#,##0.00;[RED]-#,##0.00", "1,234.50"], ["mm:ss", "30:00"], ["[h]:mm:ss", "36:00:00"],
                ["0.0%", "12.5%"]])]),
            (os.path.join(XLSB, "date1904.xlsb"), [("Days", [["Day"], ["2024-03-15"]])]),
        ]
        for path, expected in cases:
            for via, run in RUNNERS:
                with self.subTest(file=os.path.basename(path), via=via):
                    got = run(path)
                    self.assertEqual((got.exit, got.reports), (0, []))
                    self.assertEqual(sections(got.artifact), expected, got.artifact.decode())

    def test_cells_agree_with_xlsx2csv(self):
        for name in ("book.xlsx", "date1904.xlsx", "no-cached-value.xlsx", "wide.xlsx"):
            path = os.path.join(XLSX, name)
            ours = sections(ravlin.convert(path).artifact)
            for number, (sheet, rows) in enumerate(ours, start=1):
                with self.subTest(file=name, sheet=sheet):
                    theirs = xlsx2csv(path, number)
                    shown = [[XLSX2CSV_SHOWS.get(v, v) for v in row] for row in rows]
                    # xlsx2csv leaves out trailing empty cells; past column 1024 ours are dropped (and reported).
                    width = len(rows[0])
                    self.assertEqual(shown, [(row + [""] * width)[:width] for row in theirs])

    def test_facet_rows_with_preserve_facets(self):
        def grid(row, col, cached, value_type, formula="", sheet="Data"):
            return {"cached": cached, "col": col, "column_hidden": False, "column_width": 0, "formula": formula,
                    "merge_cols": 1, "merge_rows": 1, "row": row, "row_height": 0, "row_hidden": False,
                    "sheet": sheet, "value_type": value_type}

        # (file, the facet row count, some rows as they must read without their entity number)
        cases = [
            ("xlsx", os.path.join(XLSX, "book.xlsx"), 30, [
                grid(1, 1, "3.5", "number"), grid(2, 1, "0.25", "number"), grid(3, 1, "45366", "date"),
                grid(4, 1, "0.573263888888889", "date"), grid(6, 1, "1", "boolean"),
                grid(7, 1, "7", "number", formula="B2*2"), grid(8, 1, "#DIV/0!", "error_value", formula="1/0"),
                grid(1, 0, "20", "text", sheet="Sheet2")]),
            ("xlsb", os.path.join(XLSB, "book.xlsb"), 30, [
                grid(1, 1, "3.5", "number"), grid(2, 1, "25%", "number"), grid(3, 1, "2024-03-15", "date"),
                grid(4, 1, "13:45:30", "date"), grid(6, 1, "TRUE", "boolean"), grid(7, 1, "7", "number"),
                grid(8, 1, "#DIV/0!", "error_value"), grid(1, 1, "1200", "number", sheet="Sheet2")]),
        ]
        for fmt, path, count, rows in cases:
            with self.subTest(fmt=fmt):
                kept = json.loads(ravlin.convert(path, preserve_facets=True).manifest_json)["facets"]["grid"]
                self.assertEqual(kept["count"], count)
                got = [{k: v for k, v in r.items() if k != "entity"} for r in kept["rows"]]
                for row in rows:
                    self.assertIn(row, got)
                # Without preserve_facets the cells carry no facets at all.
                self.assertNotIn("facets", json.loads(ravlin.convert(path).manifest_json))

    def test_facet_rows_past_the_limit_degrade(self):
        for fmt, path in (("xlsx", os.path.join(XLSX, "book.xlsx")), ("xlsb", os.path.join(XLSB, "book.xlsb"))):
            with self.subTest(fmt=fmt):
                result = ravlin.convert(path, preserve_facets=True, limits={"max_facet_rows": 20})
                self.assertTrue(result.ok)
                self.assertEqual(sections(result.artifact), BOOK)
                self.assertEqual(json.loads(result.manifest_json)["facets"]["grid"]["count"], 20)
                self.assertEqual(result.reports, [report(
                    f"{fmt}.grid-facets-truncated", "SOME CELLS HAVE NO FACET ROW",
                    "The workbook has more cells than max_facet_rows (20) allows facet rows for.",
                    "The Markdown holds every cell; the manifest lacks the facet rows of the cells past the limit.",
                    ("Raise the limit for every facet row",
                     "If the cell facets matter, retry with --limit max_facet_rows=30 or more.",
                     ["ravlin", "--limit", "max_facet_rows=30", os.path.basename(path)]),
                    severity="warning", count=10)])
                # A row for each of the ten cells past the limit: the suggestion keeps them all.
                result = ravlin.convert(path, preserve_facets=True, limits={"max_facet_rows": 30})
                self.assertEqual((result.ok, result.reports), (True, []))
                self.assertEqual(json.loads(result.manifest_json)["facets"]["grid"]["count"], 30)


class LossTest(TempDirTest):
    def test_a_damaged_styles_part_is_reported(self):
        # One flipped bit in the compressed styles: the part fails its check, every number is shown as
        # written, and the report says so.
        for fmt, path, part in (("xlsx", os.path.join(XLSX, "book.xlsx"), "xl/styles.xml"),
                                ("xlsb", os.path.join(XLSB, "book.xlsb"), "xl/styles.bin")):
            with self.subTest(fmt=fmt):
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                with zipfile.ZipFile(path) as z:
                    info = z.getinfo(part)
                name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
                start = info.header_offset + 30 + name_length + extra_length
                data[start + info.compress_size // 2] ^= 0x04
                result = ravlin.convert(input_bytes=bytes(data), name="in." + fmt)
                self.assertTrue(result.ok)
                self.assertIn((f"{fmt}.styles-unreadable", [member(part)]),
                              [(r["code"], r["samples"]) for r in result.reports])
                cells = [cell for _, rows in sections(result.artifact) for row in rows for cell in row]
                self.assertIn("45366", cells)  # the date as its serial day
                self.assertNotIn("2024-03-15", cells)

    def test_losses_are_reported(self):
        # (file, exit status, reports, sheets or None)
        data_until_damage = DATA[:5]
        cases = [
            ("no-cached-value.xlsx", 0, [NO_CACHED_VALUE],
             [("Data", with_rows(DATA, {(7, 1): "", (8, 1): ""})), BOOK[1]]),
            ("damaged-strings.xlsx", 0, [strings_missing("xlsx", 21, "xl/sharedStrings.xml")],
             [("Data", [["", "", ""], ["", "3.5", ""], ["", "25%", ""], ["", "2024-03-15", ""],
                        ["", "13:45:30", ""], ["", "2024-03-15 08:30:00", ""], ["", "TRUE", ""], ["", "7", ""],
                        ["", "#DIV/0!", ""], ["", "", ""], ["", "", ""]]), ("Sheet2", [["", ""], ["", "1200"]])]),
            ("damaged-sheet.xlsx", 0, [sheet_lost("xlsx.sheet-truncated", "Data", truncated=True)],
             [("Data", data_until_damage), BOOK[1]]),
            ("missing-sheet.xlsx", 0, [sheet_lost("xlsx.sheet-skipped", "Sheet2")], [BOOK[0]]),
            ("wide.xlsx", 0, [beyond_columns("xlsx", 15361, "Wide")], None),
            ("unknown-namespace.xlsx", 1, [MISSING_WORKBOOK], None),
            ("hostile-name.xlsx", 1, [not_an_archive("xlsx")], None),
            ("encrypted.xlsx", 1, [not_an_archive("xlsx")], None),
            ("truncated.xlsx", 1, [not_an_archive("xlsx")], None),
            # The ratio the directory declares for the part.
            ("strings-bomb.xlsx", 3, [limit_exhausted("strings-bomb.xlsx", "xlsx", "max_compression_ratio", 200,
                                                      declared(os.path.join(XLSX, "strings-bomb.xlsx"))[1])], None),
        ]
        for name, status, reports, expected in cases:
            source = self.write(name, open(os.path.join(XLSX, name), "rb").read())
            for via, run in RUNNERS:
                with self.subTest(file=name, via=via):
                    got = run(source)
                    self.assertEqual((got.exit, got.reports), (status, refusals_at(reports, os.path.basename(source))))
                    if expected is not None:
                        self.assertEqual(sections(got.artifact), expected, got.artifact.decode())

    def test_a_workbook_that_converts_to_nothing_is_refused(self):
        # The workbook's relationships part alone links its sheet list to
        # the sheets; a workbook whose listed sheets cannot be read, but for
        # empty ones, would convert to nothing.
        rels = "xl/_rels/workbook.xml.rels"

        def unreadable(part, empty=False):
            if empty:
                return report("xlsx.sheets-unreadable", "NO SHEET WITH CONTENT COULD BE READ",
                              "The sheets of the workbook that could be read are empty, and the others could not be "
                              "located or parsed.", STOPPED, SKIPPED, samples=[member(part)])
            return report("xlsx.sheets-unreadable", "NO SHEET COULD BE READ",
                          "The workbook lists sheets, but none of their parts could be located or parsed.", STOPPED,
                          SKIPPED, samples=[member(part)])

        two = xlsx_package([("A", number_rows(2)), ("B", number_rows(2))])
        three = xlsx_package([("Kept", number_rows(2)), ("Lost", number_rows(2)), ("Also lost", number_rows(2))])
        # The third sheet names the second one's part.
        shared = zipfile.ZipFile(io.BytesIO(three)).read(rels).replace(b"worksheets/s2.xml", b"worksheets/s1.xml")
        cases = [
            (repacked(two, damage=[rels]), [damaged_part(not_an_archive("xlsx"), rels)], None),
            (repacked(two, damage=["xl/workbook.xml"]), [damaged_part(not_an_archive("xlsx"), "xl/workbook.xml")],
             None),
            (repacked(two, drop=[rels]),
             [missing_part("xlsx", "Without it no sheet of the workbook can be located.", rels), unreadable(rels)],
             None),
            (repacked(two, drop=["xl/worksheets/s0.xml", "xl/worksheets/s1.xml"]),
             [unreadable("xl/worksheets/s0.xml")], None),
            (repacked(xlsx_package([("Empty", ""), ("Lost", number_rows(2))]), damage=["xl/worksheets/s1.xml"]),
             [unreadable("xl/worksheets/s1.xml", empty=True)], None),
            # A part that did not read for one sheet is skipped again for the
            # next that names it, not called a repeat of what was shown.
            (repacked(three, replace={rels: shared}, drop=["xl/worksheets/s1.xml"]),
             [sheet_lost("xlsx.sheet-skipped", "Lost", "Also lost")], ["Kept"]),
            # A sheet part that is text alone holds no sheet.
            (repacked(three, replace={"xl/worksheets/s1.xml": b"Lost"}),
             [sheet_lost("xlsx.sheet-skipped", "Lost")], ["Kept", "Also lost"]),
        ]
        # Sheets that break off at their first element, or hold no XML
        # document (text alone, no bytes), or another document, were not read.
        sheets = ["xl/worksheets/s0.xml", "xl/worksheets/s1.xml"]
        for content in (b'<?xml version="1.0"?><!DOCTYPE x><worksheet/>', bytes(range(256)), b"1 2", b"",
                        b"<x><y>1</y></x>"):
            cases.append((repacked(two, replace={name: content for name in sheets}), [unreadable(sheets[0])], None))
        # A workbook part that is no well-formed XML, or carries a DOCTYPE,
        # is named as such.
        malformed = report("xlsx.malformed-xml", "MALFORMED XML INSIDE THE SPREADSHEET",
                           "A part inside this spreadsheet is not well-formed XML, so the spreadsheet cannot be read.",
                           STOPPED, ("Re-export the file", "Open the spreadsheet in Excel or LibreOffice; if it opens, "
                                     "re-save it and convert the fresh copy. If it does not, the file is corrupted "
                                     "and the original producer must repair it."), samples=[member("xl/workbook.xml")])
        doctype = dict(malformed, problem="A part inside this spreadsheet carries a DOCTYPE declaration, which ravlin "
                       "never reads, so the spreadsheet cannot be read.")
        workbook = zipfile.ZipFile(io.BytesIO(two)).read("xl/workbook.xml")
        cases += [(repacked(two, replace={"xl/workbook.xml": workbook.replace(b"</workbook>", b"</sheets>")}),
                   [malformed], None),
                  (repacked(two, replace={"xl/workbook.xml": b"A B"}), [malformed], None),
                  (repacked(two, replace={"xl/workbook.xml": b"<!DOCTYPE x>" + workbook}), [doctype], None)]
        for data, reports, shown in cases:
            source = self.write("in.xlsx", data)
            for via, run in RUNNERS:
                with self.subTest(reports=[x["code"] for x in reports], via=via):
                    got = run(source)
                    self.assertEqual((got.exit, got.reports),
                                     (0 if shown else 1, refusals_at(reports, os.path.basename(source))))
                    if shown:
                        self.assertEqual([name for name, _ in sections(got.artifact)], shown)

    def test_sheet_losses_merge_into_one_report_per_kind(self):
        # Six listed sheets whose parts the archive lacks, and two sheets
        # with cells past column 1024: one report each, counting every
        # sheet (or cell) and naming the first sheets, as many as the
        # samples hold.
        far = '<row><c r="A1"><v>1</v></c><c r="AMN1"><v>9</v></c></row>'
        names = ["W1"] + [f"gone {i}" for i in range(6)] + ["W2"]
        whole = xlsx_package([(name, far if name.startswith("W") else number_rows(1)) for name in names])
        out = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(whole)) as source, zipfile.ZipFile(out, "w") as target:
            for item in source.infolist():
                if not item.filename.startswith("xl/worksheets/") or item.filename in ("xl/worksheets/s0.xml",
                                                                                       "xl/worksheets/s7.xml"):
                    target.writestr(item, source.read(item))
        source = self.write("gone.xlsx", out.getvalue())
        expected = [beyond_columns("xlsx", 2, "W1", "W2"),
                    sheet_lost("xlsx.sheet-skipped", *names[1:7])]
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source)
                self.assertEqual((got.exit, got.reports), (0, expected))
                self.assertEqual([name for name, _ in sections(got.artifact)], ["W1", "W2"])
        # The command line shows each kind of loss once, with its count.
        done = subprocess.run([sys.executable, "-m", "ravlin", source], capture_output=True, timeout=120)
        self.assertEqual([line for line in done.stderr.decode().splitlines() if not line.startswith(" ")],
                         ["warning: CELLS PAST COLUMN 1024 WERE DROPPED [xlsx.cells-beyond-column-limit], 2 times, "
                          "dropped loss",
                          "warning: SOME SHEETS COULD NOT BE READ [xlsx.sheet-skipped], 6 times, dropped loss"])

    def test_binary_workbook_losses(self):
        with zipfile.ZipFile(os.path.join(XLSB, "book.xlsb")) as z:
            book = [(i.filename, z.read(i.filename)) for i in z.infolist()]

        def without(entry):
            out = io.BytesIO()
            with zipfile.ZipFile(out, "w") as z:
                for name, data in book:
                    if name != entry:
                        z.writestr(name, data)
            return out.getvalue()

        reexport = ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy, "
                    "or export it as .xlsx.")
        cases = [
            ("xl/workbook.bin", 1, [report(
                "xlsb.missing-workbook", "THE WORKBOOK PART IS MISSING", "The archive opens but does not contain a "
                "readable xl/workbook.bin, so it is not a binary workbook.", STOPPED,
                ("Re-export the file", "Re-save the workbook from its native application and convert the fresh "
                 "copy."), samples=[member("xl/workbook.bin")])], None),
            ("xl/_rels/workbook.bin.rels", 1, [
                missing_part("xlsb", "Without it no sheet of the workbook can be located.",
                             "xl/_rels/workbook.bin.rels"),
                report("xlsb.sheets-unreadable", "NO SHEET COULD BE READ",
                       "The workbook lists sheets, but none of their parts could be located or parsed.", STOPPED,
                       reexport, samples=[member("xl/_rels/workbook.bin.rels")])], None),
            ("xl/worksheets/sheet2.bin", 0, [sheet_lost("xlsb.sheet-skipped", parts=["xl/worksheets/sheet2.bin"])],
             [BOOK[0]]),
            # Every text cell but the one written inline refers to the shared strings.
            ("xl/sharedStrings.bin", 0,
             [missing_part("xlsb", "Cells that hold text are empty in the output.", "xl/sharedStrings.bin"),
              strings_missing("xlsb", 20)],
             [("Data", [[v if v in ("東京の価格",) or i and c == 1 and v not in ("across two",) else ""
                         for c, v in enumerate(row)] for i, row in enumerate(DATA)]),
              ("Sheet2", [["", ""], ["", "1200"]])]),
            ("xl/styles.bin", 0, [missing_part("xlsb", "Dates and percentages are shown as plain numbers.",
                                               "xl/styles.bin", loss="presentation")], None),
        ]
        for entry, status, reports, expected in cases:
            source = self.write(entry.replace("/", "_") + ".xlsb", without(entry))
            for via, run in RUNNERS:
                with self.subTest(without=entry, via=via):
                    got = run(source)
                    self.assertEqual((got.exit, got.reports), (status, refusals_at(reports, os.path.basename(source))))
                    if expected is not None:
                        self.assertEqual(sections(got.artifact), expected, got.artifact.decode())

    def test_a_binary_workbook_that_converts_to_nothing_is_refused(self):
        with open(os.path.join(XLSB, "book.xlsb"), "rb") as f:
            book = f.read()
        workbook = zipfile.ZipFile(io.BytesIO(book)).read("xl/workbook.bin")
        sheets = [name for name in zipfile.ZipFile(io.BytesIO(book)).namelist() if name.startswith("xl/worksheets/")]
        reexport = ("Re-export the file", "Re-save the workbook from Excel or LibreOffice and convert the fresh copy, "
                    "or export it as .xlsx.")
        malformed = report("xlsb.malformed-records", "MALFORMED RECORDS INSIDE THE SPREADSHEET",
                           "A part inside this spreadsheet does not hold a well-formed stream of workbook records, so "
                           "the spreadsheet cannot be read.", STOPPED,
                           ("Re-export the file", "Open the workbook in Excel or LibreOffice; if it opens, re-save it "
                            "and convert the fresh copy. If it does not, the file is corrupted and the original "
                            "producer must repair it."), samples=[member("xl/workbook.bin")])
        unreadable = report("xlsb.sheets-unreadable", "NO SHEET COULD BE READ",
                            "The workbook lists sheets, but none of their parts could be located or parsed.", STOPPED,
                            reexport, samples=[member(sheets[0])])
        # A workbook part that is no workbook's records, or breaks off (the
        # sheets it lists after the break would be lost without a word).
        cases = [({"xl/workbook.bin": content}, 1, [malformed], None)
                 for content in (b"not a workbook", workbook[:len(workbook) // 2], b"")]
        # Sheet parts that hold no record, or break off before any cell.
        cases += [({name: content for name in sheets}, 1, [unreadable], None)
                  for content in (b"not a sheet", b"", b"\x81\x01\x00\x94")]
        # A stream that stops at a record's end, short of its last record, is
        # cut as surely: the workbook's sheets after it, the sheet's cells.
        cases.append(({"xl/workbook.bin": workbook[:-3]}, 1, [malformed], None))
        first = zipfile.ZipFile(io.BytesIO(book)).read(sheets[0])
        truncated = dict(sheet_lost("xlsb.sheet-truncated", "Data", truncated=True),
                         problem="The records of a sheet break off before the sheet's end; the sheet is shown up to "
                                 "the break.",
                         consequence="The cells of those sheets after the break are absent from the output.")
        cases.append(({sheets[0]: first[:-3]}, 0, [truncated], BOOK))
        cases.append(({"xl/worksheets/sheet2.bin": b""}, 0,
                      [sheet_lost("xlsb.sheet-skipped", parts=["xl/worksheets/sheet2.bin"])], [BOOK[0]]))
        for replace, status, reports, expected in cases:
            source = self.write("in.xlsb", repacked(book, replace=replace))
            for via, run in RUNNERS:
                with self.subTest(replace={k: v[:8] for k, v in replace.items()}, via=via):
                    got = run(source)
                    self.assertEqual((got.exit, got.reports), (status, refusals_at(reports, "in.xlsb")))
                    if expected is not None:
                        self.assertEqual(sections(got.artifact), expected, got.artifact.decode())

    def test_binary_cells_out_of_place(self):
        w = xlsb_writer()

        def real(col, value):
            return w.record(w.REAL, w.cell(col) + w.struct.pack("<d", value))

        rows = [(1, [real(0, 1)]),  # rows 1 and 10 are consecutive table rows
                (10, [real(5, 5), real(3, 3), real(5000, 9)]),  # behind the position, past column 1024
                (11, [real(3, 4)])]  # three empty cells first
        path = os.path.join(self.tmp, "odd.xlsb")
        w.package(path, ["Odd"], [w.sheet(rows, 6)], [], {}, [0])
        result = ravlin.convert(path, preserve_facets=True)
        self.assertTrue(result.ok)
        table = sections(result.artifact)[0][1]
        self.assertEqual(len(table[0]), 1024)
        self.assertEqual([r[:6] for r in table], [["1", "", "", "", "", ""], ["", "", "", "", "", "5"],
                                                  ["", "", "", "4", "", ""]])
        self.assertEqual([(r["code"], r["count"]) for r in result.reports],
                         [("xlsb.cells-beyond-column-limit", 1), ("xlsb.cells-out-of-order", 1)])
        rows = json.loads(result.manifest_json)["facets"]["grid"]["rows"]
        self.assertEqual([(r["row"], r["col"], r["cached"]) for r in rows], [(1, 0, "1"), (10, 5, "5"), (11, 3, "4")])
        # Not an archive at all.
        got = via_api(self.write("cut.xlsb", open(path, "rb").read()[:300]))
        self.assertEqual((got.exit, got.reports), (1, [read_at(not_an_archive("xlsb"), "cut.xlsb")]))

    def test_short_binary_cells(self):
        # A short cell takes the column after the row's previous cell (the first column at a row's start);
        # one outside any row, or too short for its value, is counted, never lost silently.
        w = xlsb_writer()
        short_real, short_rk, short_error, short_bool, short_st, short_isst, short_blank = 16, 13, 14, 15, 17, 18, 12

        def short(rid, value=b""):
            return w.record(rid, w.struct.pack("<I", 0) + value)

        body = w.record(w.BEGIN_SHEET) + w.record(w.BEGIN_DATA) + short(short_real, w.struct.pack("<d", 9))
        body += w.row_header(0, 5) + w.record(w.REAL, w.cell(1) + w.struct.pack("<d", 1.5))
        body += short(short_real, w.struct.pack("<d", 2.5)) + short(short_blank)
        body += short(short_rk, w.struct.pack("<I", w.rk(7)))
        body += w.row_header(1, 5) + short(short_st, w.wide("x")) + short(short_error, b"\x2a")
        body += short(short_bool) + short(short_isst, w.struct.pack("<I", 0))
        body += w.record(w.END_DATA) + w.record(w.END_SHEET)
        path = os.path.join(self.tmp, "short.xlsb")
        w.package(path, ["Short"], [body], ["s0"], {}, [0])
        got = via_api(path)
        self.assertEqual(sections(got.artifact), [("Short", [["", "1.5", "2.5", "", "7"], ["x", "#N/A", "", "s0", ""]])])
        self.assertEqual(got.reports, [report(
            "xlsb.cells-unreadable", "CELLS THAT COULD NOT BE READ WERE DROPPED",
            "A sheet has cell records outside any row, or too short to hold their value.",
            "Those cells are absent from the output.",
            ("Re-export the file", "Re-save the workbook from Excel or LibreOffice, or export it as .xlsx, and "
             "convert again."), severity="warning", loss="dropped", count=2,
            samples=[{"kind": "logical", "location": "Short"}])])

    def test_wide_sheet_keeps_1024_columns(self):
        rows = sections(ravlin.convert(os.path.join(XLSX, "wide.xlsx")).artifact)[0][1]
        self.assertEqual(rows[0], [str(i) for i in range(1, 1025)])
        self.assertEqual(rows[1], ["tail"] + [""] * 1023)


def xlsb_writer():
    """The record writer of the XLSB fixtures."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("xlsb_writer", os.path.join(XLSB, "make_fixtures.py"))
    w = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(w)
    return w


def line_breaks(fmt, count):
    return report(f"{fmt}.cell-line-breaks", "LINE BREAKS IN CELLS BECAME SPACES",
                  "A cell holds a line break, and a GFM table cell is a single line.",
                  "Each line break inside a cell became a space in its cell; the text was kept.",
                  ("Keep the workbook if the lines matter", "A GFM table cell is one line. Keep the workbook if the "
                   "line structure inside those cells matters; the text itself is intact in the table."),
                  severity="note", loss="presentation", count=count)


# One workbook as SheetJS wrote it (XLSB with short cell records, XLSB with shared strings, XLSX with every
# number's JavaScript digits) and as LibreOffice saved it (XLSX, XLS): all of them must show what LibreOffice
# shows in its CSV export. Its second sheet holds blank cells only.
SHOWN = [
    ("xlsb", os.path.join(XLSB, "sheetjs.xlsb")),
    ("xlsb", os.path.join(XLSB, "sheetjs-sst.xlsb")),
    ("xlsx", os.path.join(XLSX, "sheetjs.xlsx")),
    ("xlsx", os.path.join(XLSX, "shown.xlsx")),
    ("xls", os.path.join(XLS, "shown.xls")),
]


class ShownTest(TempDirTest):
    def test_cells_show_what_the_spreadsheet_shows(self):
        with open(os.path.join(XLSB, "sheetjs.csv"), newline="") as f:
            shown = [[v.replace("\n", " ") for v in row] for row in csv.reader(f)]
        self.assertIn(["fraction", "0.3", "General", "binary noise"], shown)
        for fmt, path in SHOWN:
            for via, run in RUNNERS:
                with self.subTest(file=os.path.basename(path), via=via):
                    got = run(path)
                    self.assertEqual((got.exit, got.reports), (0, [line_breaks(fmt, 1)]))
                    # The sheet of blank cells gives no table, nor a heading.
                    self.assertEqual(sections(got.artifact), [("Data", shown)], got.artifact.decode())
            with self.subTest(file=os.path.basename(path), strict="exact"):
                got = via_cli(path, strict="exact")
                self.assertEqual((got.exit, got.reports),
                                 (1, [line_breaks(fmt, 1), strict_refused(os.path.basename(path), "exact")]))

    def test_format_codes_show_what_libreoffice_shows(self):
        # One row per format code (literals, sections, conditions, fractions, engineering, dates and times,
        # built-in ids), as LibreOffice saved the workbook in each format, against its CSV of the XLSX.
        # Spaces that a code leaves for alignment ("_)", "?") are collapsed, as a table cell trims them.
        def cells(rows):
            return [[" ".join(v.split()) for v in row] for row in rows]

        with open(os.path.join(XLSX, "codes.csv"), newline="", encoding="utf-8") as f:
            shown = cells(csv.reader(f))
        self.assertIn(["# ?/?", "1 1/2", "-2 1/4", "0", "1/3", "3 1/7"], shown)
        for path in (os.path.join(XLSX, "codes.xlsx"), os.path.join(XLS, "codes.xls"), os.path.join(ODS, "codes.ods")):
            with self.subTest(file=os.path.basename(path)):
                got = ravlin.convert(path)
                (name, rows), = sections(got.artifact)
                self.assertEqual(name, "Codes")
                for want, row in zip(shown, cells(rows)):
                    if path.endswith(".ods") and want[0] in ("#", "#.##"):
                        # ODS keeps no text for a cell its format shows empty: the reader shows the value.
                        want = [w or v for w, v in zip(want, row)]
                    self.assertEqual(row[:len(want)], want)
                self.assertEqual(len(rows), len(shown))

    def test_facets_keep_the_exact_values(self):
        # (file, cached text of the fraction, of the percentage)
        cases = [
            (os.path.join(XLSX, "sheetjs.xlsx"), "0.30000000000000004", "0.10614725610597661"),  # as written
            (os.path.join(XLSX, "shown.xlsx"), "0.3", "0.106147256105977"),  # LibreOffice writes 15 digits
            (os.path.join(XLSB, "sheetjs.xlsb"), "0.30000000000000004", "10.614725610597661%"),
            (os.path.join(XLS, "shown.xls"), "0.30000000000000004", "10.614725610597661%"),
        ]
        for path, fraction, percent in cases:
            with self.subTest(file=os.path.basename(path)):
                result = ravlin.convert(path, preserve_facets=True)
                rows = json.loads(result.manifest_json)["facets"]["grid"]["rows"]
                cached = {(r["row"], r["col"]): r["cached"] for r in rows}
                self.assertEqual((cached[(2, 1)], cached[(4, 1)]), (fraction, percent))
                self.assertEqual(sections(result.artifact)[0][1][2][1], "0.3")


# ---------------------------------------------------------------- packages made here

CONTENT_TYPES = b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def xlsx_package(sheets, nest=0):
    """A workbook of sheets [(name, sheet XML body)]; `nest` wraps the workbook's sheets in that many extra
    elements (deeper XML)."""
    rels = "".join(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/s{i}.xml"/>'
                   for i in range(len(sheets)))
    listed = "".join(f'<sheet name="{name}" sheetId="{i + 1}" r:id="rId{i}"/>' for i, (name, _) in enumerate(sheets))
    listed = "<x>" * nest + listed + "</x>" * nest
    parts = [("[Content_Types].xml", CONTENT_TYPES),
             ("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                                            f'relationships">{rels}</Relationships>'.encode()),
             ("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>{listed}</sheets></workbook>'
              .encode())]
    parts += [(f"xl/worksheets/s{i}.xml", f'<worksheet xmlns="{MAIN}"><sheetData>{body}</sheetData></worksheet>'
               .encode()) for i, (_, body) in enumerate(sheets)]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 3, 15, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return out.getvalue()


def number_rows(count):
    return "".join(f'<row><c r="A{i}"><v>{i}</v></c></row>' for i in range(1, count + 1))


class LimitTest(TempDirTest):
    def test_named_limits_and_their_suggestions(self):
        small = xlsx_package([("S", number_rows(3))])  # 4 entries; the sheet's XML is 5 deep
        big = xlsx_package([("A", number_rows(60)), ("B", number_rows(60))])  # two sheets of 1,500 bytes or so
        sheet_size = len(zipfile.ZipFile(io.BytesIO(big)).read("xl/worksheets/s0.xml"))
        # Every part but the content types is read.
        total = sum(i.file_size for i in zipfile.ZipFile(io.BytesIO(big)).infolist() if "/" in i.filename)
        # (workbook, limit, the value at which it converts, one below it stops)
        cases = [
            (small, "max_archive_entries", 4),
            (small, "max_xml_depth", 5),
            # In the workbook part: a self-closing element is never too deep.
            (xlsx_package([("S", number_rows(3))], nest=6), "max_xml_depth", 8),
            (big, "max_entry_uncompressed", sheet_size),
            (big, "max_total_uncompressed", total),
        ]
        for index, (data, limit, value) in enumerate(cases):
            source = self.write(f"{index}/book.xlsx", data)
            # An archive limit suggests what the directory declares: the
            # entry count, the largest part, every part's size.
            largest, _, declared_total = declared(source)
            suggestion = {"max_archive_entries": 4, "max_entry_uncompressed": largest,
                          "max_total_uncompressed": declared_total}.get(limit)
            for via, run in RUNNERS:
                with self.subTest(limit=limit, via=via):
                    self.assertEqual(run(source, limits={limit: value}).exit, 0)
                    got = run(source, limits={limit: value - 1})
                    expected = limit_exhausted("book.xlsx", "xlsx", limit, value - 1, suggestion)
                    self.assertEqual((got.exit, got.reports), (3, [expected]))
                    command = got.reports[0]["directions"][0]["command"]
                    suggested = command[command.index("--limit") + 1].split("=")
                    self.assertEqual(run(source, limits={suggested[0]: int(suggested[1])}).exit, 0)

    def test_cells_without_references_and_nested_rows(self):
        # A producer that leaves out cell references still gets its cells; a row inside a row ends the outer one.
        body = ('<row><c t="inlineStr"><is><t>a</t></is></c><c><v>1</v></c></row>'
                '<row><c r="C2"><v>3</v></c><row><c><v>4</v></c></row></row>')
        expected = [("S", [["a", "1", ""], ["", "", "3"], ["4", "", ""]])]
        # The width of a plain sheet is measured without the XML parser; a comment sends it through the parser.
        # Both must place the cells alike.
        for variant in (body, "<!-- a comment -->" + body, body.replace("<c><v>4</v></c>", '<c/><c r="A3"/>')):
            with self.subTest(variant=variant):
                got = via_api(self.write("r.xlsx", xlsx_package([("S", variant)])))
                self.assertEqual((got.exit, got.reports), (0, []))
                rows = expected if "<c/>" not in variant else [("S", expected[0][1][:2] + [["", "", ""]])]
                self.assertEqual(sections(got.artifact), rows)
        # Cells 1,030 columns out widen nothing past 1,024, by either walk.
        far = '<row><c r="AMN1"><v>9</v></c><c r="A1"><v>1</v></c></row>'
        for variant in (far, "<!---->" + far):
            got = via_api(self.write("far.xlsx", xlsx_package([("S", variant)])))
            self.assertEqual(len(sections(got.artifact)[0][1][0]), 1024)
            self.assertEqual([r["code"] for r in got.reports], ["xlsx.cells-beyond-column-limit"])


if __name__ == "__main__":
    unittest.main()
