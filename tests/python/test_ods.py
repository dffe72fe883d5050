"""ODS converted end to end through the Python API and the command line: a
workbook LibreOffice wrote (tests/fixtures/odf, with the script that made
it), its cells checked against LibreOffice's own CSV of the same file, the
grid rows of the manifest, and the refusals."""

import csv
import html.parser
import io
import json
import os
import zipfile

import ravlin
from test_docx import codes, render
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, limit_exhausted, member, read_at, refusals_at, repacked,
                             report, via_api)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "odf")
NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')


def fixture(name):
    return os.path.join(FIXTURES, name)


def ods(sheets):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", f"<office:document-content {NAMESPACES}><office:body><office:spreadsheet>"
                                  f"{sheets}</office:spreadsheet></office:body></office:document-content>")
    return buffer.getvalue()


ANNOTATIONS = report("ods.annotations-dropped", "ANNOTATIONS DROPPED",
                     "This spreadsheet contains annotations (comments), and comments have no place in the shared "
                     "document tree.", "The annotations are absent from the output.",
                     ("Keep the source", "Keep the source ODS if the annotations matter; they exist only there."),
                     severity="warning", loss="dropped")
FORMULA = report("ods.formula-without-cached-value", "FORMULAS WITHOUT CACHED VALUES",
                 "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.",
                 "Those cells are empty in the output.",
                 ("Recalculate and re-save", "Open the spreadsheet, let it recalculate, save, and convert again; "
                  "the cached values will then be present."), severity="note", loss="dropped")


def line_breaks(count):
    return report("ods.cell-line-breaks", "LINE BREAKS IN CELLS BECAME SPACES",
                  "A cell holds a line break or several paragraphs, and a GFM table cell is a single line.",
                  "Each line break inside a cell became a space; the text was kept.",
                  ("Keep the source if the lines matter",
                   "A GFM table cell is one line. Keep the source ODS if the line structure inside those cells "
                   "matters; the text itself is intact in the table."),
                  severity="note", loss="presentation", count=count)


IMAGES = report("ods.images-dropped", "PICTURES AND DRAWINGS DROPPED",
                "This spreadsheet has pictures, charts or shapes anchored in its sheets, and a sheet converts to a "
                "table of its cells only.",
                "The pictures, charts and shapes are absent from the output; the cells converted completely.",
                ("Keep the source", "Keep the source ODS if the pictures or charts matter; they exist only there."),
                severity="warning", loss="dropped", count=2)

SHEETS_MARKDOWN = """## Data

| Item          | Value            | Kind      | Note                   |
| ------------- | ---------------- | --------- | ---------------------- |
| Café ☕ 漢字  | 3.5              | number    | first line second line |
| Share         | 25%              | percent   |                        |
| Day           | 2024-03-15       | date      |                        |
| Hour          | 13:45:30         | time      |                        |
| Moment        | 2024-03-15 09:30 | date-time |                        |
| Flag          | TRUE             | boolean   |                        |
| Sum           | 7                | formula   |                        |
| Broken        | #DIV/0!          | error     |                        |
| Gap           |                  | empty     | after the gap          |
| Merged across |                  | merged    | right of the merge     |

## Second

| Only | -0.5 |
| ---- | ---- |
"""


def table_cells(page):
    """The cells of the first table cmark-gfm rendered, row by row."""

    class Cells(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.rows, self.cell, self.done = [], None, False

        def handle_starttag(self, tag, attrs):
            if self.done:
                return
            if tag == "tr":
                self.rows.append([])
            elif tag in ("td", "th"):
                self.cell = ""

        def handle_endtag(self, tag):
            if tag in ("td", "th") and self.cell is not None and not self.done:
                self.rows[-1].append(self.cell)
                self.cell = None
            elif tag == "table":
                self.done = True

        def handle_data(self, data):
            if self.cell is not None:
                self.cell += data

    parser = Cells()
    parser.feed(page)
    return parser.rows


class WorkbookTest(TempDirTest):
    def test_libreoffice_workbook(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("sheets.ods"))
                self.assertEqual((got.exit, got.reports), (0, [ANNOTATIONS, line_breaks(1)]))
                self.assertEqual(got.artifact.decode(), SHEETS_MARKDOWN)

    def test_cells_agree_with_libreoffice(self):
        result = ravlin.convert(fixture("sheets.ods"))
        ours = table_cells(render(result.artifact))
        with open(fixture("sheets.csv"), encoding="utf-8", newline="") as f:
            theirs = list(csv.reader(f))
        self.assertEqual(len(ours), len(theirs))
        # LibreOffice's CSV shows a time in its locale's form where the file
        # keeps the text its writer showed, and a cell's paragraphs on lines
        # of their own.
        differ = {"01:45:30 PM": "13:45:30", "first line\nsecond line": "first line second line"}
        for our_row, their_row in zip(ours, theirs):
            self.assertEqual(our_row, [differ.get(cell, cell) for cell in their_row])

    def test_grid_rows(self):
        result = ravlin.convert(fixture("sheets.ods"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["grid"]["rows"]
        by_position = {(r["sheet"], r["row"], r["col"]): r for r in rows}
        picked = {key: (by_position[key]["value_type"], by_position[key]["cached"], by_position[key]["formula"])
                  for key in [("Data", 2, 1), ("Data", 3, 1), ("Data", 4, 1), ("Data", 6, 1), ("Data", 7, 1),
                              ("Data", 8, 1), ("Second", 0, 1)]}
        self.assertEqual(picked, {
            ("Data", 2, 1): ("number", "0.25", ""),
            ("Data", 3, 1): ("date", "2024-03-15", ""),
            ("Data", 4, 1): ("date", "PT13H45M30S", ""),
            ("Data", 6, 1): ("boolean", "true", ""),
            ("Data", 7, 1): ("number", "7", "of:=[.B2]*2"),
            ("Data", 8, 1): ("text", "#DIV/0!", "of:=1/0"),
            ("Second", 0, 1): ("number", "-0.5", ""),
        })
        # The merged cell's span is in its row; the empty cell has none.
        self.assertEqual(by_position[("Data", 10, 0)]["merge_cols"], 2)
        self.assertNotIn(("Data", 9, 1), by_position)

    def test_formulas_without_values_and_repeats(self):
        sheet = ('<table:table table:name="F"><table:table-row><table:table-cell><text:p>h</text:p>'
                 '</table:table-cell></table:table-row><table:table-row><table:table-cell table:formula="of:=1"/>'
                 '<table:table-cell table:formula="of:=2"/></table:table-row><table:table-row '
                 'table:number-rows-repeated="70000"><table:table-cell><text:p>r</text:p></table:table-cell>'
                 '</table:table-row><table:table-row table:number-rows-repeated="1048576"><table:table-cell '
                 'table:number-columns-repeated="16384"/></table:table-row></table:table>')
        result = ravlin.convert(input_bytes=ods(sheet), name="f.ods")
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.reports, [FORMULA])
        self.assertEqual(result.artifact.count(b"\n| r "), 70000)
        # A sheet past max_nodes is counted without expanding its rows: the
        # limit is named with what the workbook needs, which converts it.
        got = ravlin.convert(input_bytes=ods(sheet), name="f.ods", limits={"max_nodes": 100000})
        self.assertFalse(got.ok)
        self.assertEqual(got.reports[-1], limit_exhausted("f.ods", "ods", "max_nodes", 100000, 280012))
        self.assertTrue(ravlin.convert(input_bytes=ods(sheet), name="f.ods", limits={"max_nodes": 280012}).ok)
        self.assertFalse(ravlin.convert(input_bytes=ods(sheet), name="f.ods", limits={"max_nodes": 280011}).ok)


class RealCasesTest(TempDirTest):
    """filldown.ods: LibreOffice's workbook with a fill-down folded into one
    repeated row, numbers through several styles, a formatted but empty
    sheet and pictures over a sheet."""

    def test_filldown_values_and_pictures(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("filldown.ods"))
                self.assertEqual((got.exit, got.reports), (0, [IMAGES, line_breaks(1)]))
                markdown = got.artifact.decode()
                fill = table_cells(render(got.artifact))
                self.assertEqual(fill[0], ["Item", "Qty"])
                self.assertEqual(fill[1:-1], [["widget", "1"]] * 2500)
                self.assertEqual(fill[-1], ["total", "2500"])
                # Each number as LibreOffice shows it, at most 15 digits.
                values = markdown[markdown.index("## Values"):markdown.index("## Picture")]
                for shown in ("| TRUE ", "| $1,234.50 ", "| 1 1/2 ", "| 3.00 ", "| 3.14 ", "| 1.23E+04 ",
                              "| 0.333333333333333 ", "| 0.3 ", "| first line second line "):
                    self.assertIn(shown, values)
                # The formatted but empty sheet gives nothing; the picture
                # sheet its cells.
                self.assertNotIn("Blank", markdown)
                self.assertTrue(markdown.endswith("## Picture\n\n| Caption |\n| ------- |\n| more    |\n"))
        # The grid rows keep the exact values.
        result = ravlin.convert(fixture("filldown.ods"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["grid"]["rows"]
        cached = {(r["sheet"], r["row"], r["col"]): r["cached"] for r in rows}
        self.assertEqual(cached[("Values", 5, 1)], "3.14159")
        self.assertEqual(cached[("Fill", 2500, 1)], "1")
        self.assertEqual(cached[("Fill", 2501, 1)], "2500")

    def test_line_breaks_stop_an_exact_conversion(self):
        result = ravlin.convert(fixture("sheets.ods"), strict="exact")
        self.assertFalse(result.ok)
        self.assertIn("ods.cell-line-breaks", [r["code"] for r in result.reports])


class RefusalsTest(TempDirTest):
    def test_refusals_and_limits(self):
        not_archive = report("ods.not-an-archive", "NOT A READABLE ODS ARCHIVE",
                             "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.",
                             STOPPED, ("Check the file", "Open the file in LibreOffice to verify it is intact, and "
                                       "check the detected format."))
        source = self.write("bad.ods", b"PK\x03\x04 not really")
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source)
                self.assertEqual((got.exit, got.reports), (1, [read_at(not_archive, "bad.ods")]))
                got = run(fixture("sheets.ods"), limits={"max_xml_depth": 5})
                self.assertEqual((got.exit, got.reports),
                                 (3, [limit_exhausted("sheets.ods", "ods", "max_xml_depth", 5)]))
                self.assertEqual(run(fixture("sheets.ods"), limits={"max_xml_depth": 10}).exit, 0)
        # A content part that is no XML document (text alone, no bytes), or
        # holds another document, would convert to nothing.
        malformed = report("ods.malformed-xml", "MALFORMED XML INSIDE THE SPREADSHEET",
                           "A part inside this spreadsheet is not well-formed XML, or nests beyond the safety limit.",
                           STOPPED, ("Re-export the file", "Open the spreadsheet in LibreOffice; if it opens, re-save "
                                     "it and convert the fresh copy."), samples=[member("content.xml")])
        foreign = report("ods.missing-content", "THE CONTENT PART IS MISSING",
                         "The archive's content.xml holds no OpenDocument content, so it is not an OpenDocument "
                         "spreadsheet.", STOPPED,
                         ("Re-export the file", "Re-save the spreadsheet from LibreOffice or its producing application "
                          "and convert the fresh copy."), samples=[member("content.xml")])
        with open(fixture("sheets.ods"), "rb") as f:
            sheets = f.read()
        for content, expected in ((b"1,2", malformed), (b"", malformed), (b"<x><y>1</y></x>", foreign)):
            with self.subTest(content=content):
                got = via_api(self.write("content.ods", repacked(sheets, replace={"content.xml": content})))
                self.assertEqual((got.exit, got.reports), (1, refusals_at([expected], "content.ods")))
