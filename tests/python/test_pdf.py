"""PDF converted end to end, through the Python API and the command line, on
files LibreOffice exported (tests/fixtures/pdf/reader, remade by its
make_fixtures.sh): the Markdown as cmark-gfm renders it, the reports, the
manifest's metadata and media, the files a path output publishes, and the
words of each file against what pdftotext reads from it (its text is
committed beside the fixtures)."""

import collections
import html.parser
import importlib.util
import json
import os
import re
import string
import subprocess
import sys
import unicodedata
import unittest

import gfm
import ravlin
from support import TempDirTest
from test_end_to_end import read_at

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(REPO, "tests", "fixtures", "pdf", "reader")
LAYOUT = os.path.join(REPO, "tests", "fixtures", "pdf", "layout")
SCRIPT = os.path.join(REPO, "ravlin")
B3SUM = "/usr/bin/b3sum"
ORACLE_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}

FIXTURE_NAMES = ["report", "report-objstm", "report-shifted", "report-objstm-shifted", "sheet", "crossing", "image", "cjk", "cjk-cairo", "type3"]
LAYOUT_NAMES = ["page", "page-90", "page-180", "page-270", "page-rotate", "page-landscape", "justified", "inventory",
                "glyphs"]


def fixture(name):
    return os.path.join(FIXTURES, name + ".pdf")


def layout_fixture(name):
    return os.path.join(LAYOUT, name + ".pdf")


def render(markdown: bytes) -> str:
    return gfm.render(markdown, unsafe=False)


class Outline(html.parser.HTMLParser):
    """The rendered blocks: ("h2", text), ("p", text), ("img", src), and
    ("table", [[cells of a row], ...])."""

    def __init__(self, rendered):
        super().__init__()
        self.blocks, self.text, self.row, self.rows = [], None, None, None
        self.feed(rendered)

    def handle_starttag(self, tag, attrs):
        if tag in ("h1", "h2", "h3", "h4", "p", "td", "th"):
            self.text = ""
        elif tag == "table":
            self.rows = []
        elif tag == "tr":
            self.row = []
        elif tag == "img":
            self.blocks.append(("img", dict(attrs)["src"]))

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.row.append(self.text)
        elif tag == "tr":
            self.rows.append(self.row)
        elif tag == "table":
            self.blocks.append(("table", self.rows))
            self.rows = None
        elif tag in ("h1", "h2", "h3", "h4", "p") and self.text:
            self.blocks.append((tag, self.text))
        if tag in ("h1", "h2", "h3", "h4", "p", "td", "th"):
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def outline(markdown: bytes):
    return Outline(render(markdown)).blocks


PUNCTUATION = string.punctuation + "“”‘’«»"


def words(text: str):
    """The words of a text, punctuation at their ends left out."""
    out = collections.Counter()
    for token in text.split():
        token = token.strip(PUNCTUATION)
        if token:
            out[token] += 1
    return out


def markdown_words(markdown: bytes):
    rendered = render(markdown)
    text = re.sub(r"<[^>]+>", " ", rendered)
    return words(html.unescape(text))


def recall(ours: collections.Counter, oracle: collections.Counter) -> float:
    total = sum(oracle.values())
    if total == 0:
        return 1.0
    return sum(min(count, ours[word]) for word, count in oracle.items()) / total


def codes(reports):
    return [(r["code"], r["severity"], r["count"]) for r in reports]


REPORT_OUTLINE = [
    ("h1", "Quarterly Report"),
    ("h2", "Overview"),
    ("p", "Revenue grew in every region this quarter. The café in Zürich opened in March, and the Kraków office "
          "moved to a larger building with room for the whole team."),
    ("p", "The numbers below are preliminary; the published figures follow in the annual statement."),
    ("h3", "Regional figures"),
    ("table", [["Region", "Revenue", "Growth"], ["North", "1,200", "4.5%"], ["South", "980", "2.1%"]]),
    ("p", "Figures are in thousands of euros."),
    ("h3", "Next steps"),
    ("p", "• Open the second café"),
    ("p", "• Hire two engineers"),
    ("p", "• Review the budget"),
    ("img", "report_media/image-1.jpg"),
    ("p", "A last paragraph with a longer sentence that wraps across the line, so that the layout has more than "
          "one line in a paragraph and the reader must join them again."),
]


class WriterExportTest(TempDirTest):
    """The Writer document: LibreOffice 7.4's default styles give the Title
    28 pt, Heading 1 18 pt, Heading 2 16 pt and Heading 3 14 pt, all bold,
    over a 12 pt body: the size steps (1.6, 1.35 and 1.12 times the body,
    the last for bold lines) make them #, ##, ### and ###."""

    def test_published_with_its_picture(self):
        out = os.path.join(self.tmp, "out", "report.md")
        os.makedirs(os.path.dirname(out))
        result = ravlin.convert(fixture("report"), out)
        self.assertTrue(result.ok, result.reports)
        markdown = self.read("out/report.md")
        self.assertEqual(outline(markdown), REPORT_OUTLINE)
        self.assertEqual(codes(result.reports), [("pdf.layout-projection", "note", 1), ("pdf.links-omitted", "note", 1)])

        picture = self.read("out/report_media/image-1.jpg")
        self.assertEqual(picture[:3], b"\xff\xd8\xff")
        manifest = json.loads(self.read("out/report.md.ravlin.json"))
        self.assertEqual(manifest["document_metadata"], {"title": "Quarterly Report — Zürich"})
        [medium] = manifest["media"]
        self.assertEqual((medium["path"], medium["mime"], medium["source"]),
                         ("report_media/image-1.jpg", "image/jpeg", "pdf-image-1"))
        digest = subprocess.run([B3SUM, "--no-names"], input=picture, capture_output=True, check=True,
                                env=ORACLE_ENV).stdout.decode().strip()
        self.assertEqual(medium["digest"]["value"], digest)
        self.assertEqual([r["code"] for r in manifest["reports"]], ["pdf.layout-projection", "pdf.links-omitted"])

    def test_object_streams_change_nothing(self):
        original = ravlin.convert(fixture("report"))
        rewritten = ravlin.convert(fixture("report-objstm"))
        self.assertTrue(rewritten.ok, rewritten.reports)
        self.assertEqual(rewritten.artifact.replace(b"report-objstm_media", b"report_media"), original.artifact)
        self.assertEqual(rewritten.reports, original.reports)

    def test_shifted_offsets_are_found_again(self):
        # A line added after the header leaves every offset of the table
        # wrong: the objects are found by scanning, and the user is told.
        original = ravlin.convert(fixture("report"))
        for name in ("report-shifted", "report-objstm-shifted"):
            with self.subTest(name):
                shifted = ravlin.convert(fixture(name))
                self.assertTrue(shifted.ok, shifted.reports)
                self.assertEqual(shifted.artifact.replace(name.encode() + b"_media", b"report_media"),
                                 original.artifact)
                self.assertEqual(codes(shifted.reports), [("pdf.layout-projection", "note", 1),
                                                          ("pdf.xref-rebuilt", "warning", 1),
                                                          ("pdf.links-omitted", "note", 1)])
                [rebuilt] = [r for r in shifted.reports if r["code"] == "pdf.xref-rebuilt"]
                self.assertEqual(rebuilt["title"], "CROSS-REFERENCE TABLE REBUILT")

    def test_facets_say_where_each_block_stood(self):
        result = ravlin.convert(fixture("report"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        manifest = json.loads(result.manifest_json)
        text = json.dumps(manifest)
        self.assertIn('"page-1"', text)
        self.assertIn("orvex.ravlin.pdf", text)

    def test_the_command_line(self):
        out = os.path.join(self.tmp, "out", "paper.md")
        source = os.path.join(self.tmp, "paper.pdf")
        with open(fixture("report"), "rb") as f, open(source, "wb") as g:
            g.write(f.read())
        done = subprocess.run([SCRIPT, source, "-o", out], capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(outline(self.read("out/paper.md"))[11], ("img", "paper_media/image-1.jpg"))
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "out", "paper_media", "image-1.jpg")))
        self.assertIn(b"LINK ANNOTATIONS OMITTED", done.stderr)


class OtherFixturesTest(unittest.TestCase):
    def convert(self, name, **options):
        result = ravlin.convert(fixture(name), **options)
        self.assertTrue(result.ok, result.reports)
        return result

    def test_a_sheet_without_grid_lines_is_a_table(self):
        result = self.convert("sheet")
        blocks = outline(result.artifact)
        # The page header and footer come first: the page draws them first.
        self.assertEqual(blocks[:2], [("p", "sheet"), ("p", "Page 1")])
        self.assertEqual(blocks[2], ("table", [
            ["Region", "Units", "Revenue", "Share"],
            ["North", "1200", "48000.5", "31.00%"],
            ["South", "980", "39200", "25.00%"],
            ["East", "1410", "56400.25", "36.00%"],
            ["West", "310", "12400", "8.00%"],
            ["Zürich office", "45", "1800", "1.00%"],
        ]))

    def test_a_paragraph_runs_on_across_a_page(self):
        blocks = outline(self.convert("crossing").artifact)
        self.assertEqual(blocks[0], ("h2", "Minutes"))
        last = blocks[-1]
        self.assertEqual(last[0], "p")
        self.assertTrue(last[1].startswith("This closing paragraph is long enough to run from the foot"))
        self.assertTrue(last[1].endswith("and it ends here."))
        self.assertEqual(len(blocks), 8)

    def test_a_page_holding_only_an_image(self):
        result = self.convert("image")
        self.assertEqual(outline(result.artifact), [("img", "image_media/image-1.jpg")])
        self.assertEqual(codes(result.reports), [("pdf.layout-projection", "note", 1), ("pdf.no-text", "warning", 1)])
        self.assertEqual(len(result.resources), 1)
        self.assertEqual(result.resources[0].data[:2], b"\xff\xd8")

    def test_cjk_text_through_both_producers(self):
        for name in ("cjk", "cjk-cairo"):
            with self.subTest(name):
                result = self.convert(name)
                self.assertEqual(outline(result.artifact), [
                    ("h2", "Greetings"),
                    ("p", "English first, then Chinese: 你好，世界。这是一个测试文件。"),
                    ("p", "日本語のテキストもあります：東京、大阪。"),
                ])
                self.assertEqual(codes(result.reports), [("pdf.layout-projection", "note", 1)])

    def test_type3_text(self):
        result = self.convert("type3")
        self.assertEqual(outline(result.artifact), [("p", "Type three fonts draw glyphs with their own procedures.")])

    def test_encrypted_files_are_refused(self):
        refusal = {
            "code": "pdf.encryption-refused",
            "consequence": "The conversion stopped and no output file was created. There is no override.",
            "count": 1,
            "directions": [{"explanation": "Open the document with its password in a PDF viewer and print or export "
                                           "it to a new, unencrypted PDF.",
                            "title": "Export an unencrypted copy"}],
            "exit_class": "conversion",
            "problem": "This document declares encryption in its trailer. ravlin does not implement PDF decryption, "
                       "even for files whose owner password is empty.",
            "samples": [],
            "severity": "error",
            "title": "ENCRYPTED PDF REFUSED",
        }
        for name in ("encrypted-password", "encrypted-permissions"):
            with self.subTest(name):
                result = ravlin.convert(fixture(name))
                self.assertFalse(result.ok)
                self.assertEqual(result.exit_class, ravlin.ExitClass.CONVERSION)
                self.assertEqual(result.reports, [read_at(refusal, name + ".pdf")])
                self.assertIsNone(result.artifact)
                done = subprocess.run([sys.executable, "-m", "ravlin", fixture(name), "-o", "-"],
                                      capture_output=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertIn(b"ENCRYPTED PDF REFUSED", done.stderr)

    def test_limits_are_named_and_their_suggestions_work(self):
        # Parsing the trailer needs a nesting depth of 2: the read stops.
        stopped = ravlin.convert(fixture("report"), limits={"max_depth": 1})
        self.assertFalse(stopped.ok)
        self.assertEqual(stopped.exit_class, ravlin.ExitClass.LIMIT)
        [limit] = stopped.reports
        self.assertEqual(limit["code"], "core.limit-exceeded")
        self.assertIn("`max_depth` (1)", limit["problem"])
        self.assertEqual(limit["directions"][0]["command"][1:3], ["--limit", "max_depth=4096"])

        # The page's content and fonts need more than 16384 bytes of
        # decoding: cut there, the page would lose text, so the read stops
        # with the limit named, and the suggested value reads it.
        short = ravlin.convert(fixture("report"), limits={"max_total_uncompressed": 16384})
        self.assertEqual((short.ok, short.exit_class), (False, ravlin.ExitClass.LIMIT))
        [limit] = short.reports
        self.assertIn("`max_total_uncompressed` (16384)", limit["problem"])
        name, value = limit["directions"][0]["command"][2].split("=")
        self.assertEqual(name, "max_total_uncompressed")
        enough = ravlin.convert(fixture("report"), limits={name: int(value)})
        self.assertEqual(outline(enough.artifact), REPORT_OUTLINE)


class LayoutFixturesTest(unittest.TestCase):
    """Files whose layout once came apart: turned pages, tables without
    rules, glyphs a producer spells out (tests/fixtures/pdf/layout, remade
    by its make_fixtures.sh)."""

    def convert(self, name):
        result = ravlin.convert(layout_fixture(name))
        self.assertTrue(result.ok, result.reports)
        return result

    def test_a_turned_page_converts_like_the_upright_one(self):
        upright = self.convert("page").artifact
        self.assertEqual(outline(upright)[:2], [
            ("h2", "Turning pages"),
            ("p", "A page can be drawn in any of four directions, and a reader must follow the text along its own "
                  "baseline rather than the page's edges. Transaction records and their customers stay whole words."),
        ])
        self.assertEqual(len(outline(upright)), 4)
        for name in ("page-90", "page-180", "page-270", "page-rotate", "page-landscape"):
            with self.subTest(name):
                self.assertEqual(self.convert(name).artifact, upright)

    def test_a_table_without_rules_then_a_list(self):
        blocks = outline(self.convert("justified").artifact)
        self.assertEqual(blocks[3], ("table", [
            ["Customer", "Order", "Amount", "Status"],
            ["Customer 4166", "Transaction 81", "1,250.00", "Shipped"],
            ["Customer 5017", "Transaction 82", "980.50", "Pending"],
            ["Customer 6230", "Transaction 83", "12,400.75", "Shipped"],
            ["Customer 7348", "Transaction 84", "310.00", "Cancelled"],
        ]))
        # The paragraph after the list starts at the margin, left of the
        # markers: it is no part of the last item.
        self.assertEqual(blocks[4:8], [("p", "• Shipped orders are final"), ("p", "• Pending orders may change"),
                                       ("p", "• Cancelled orders are refunded"), ("p", "Contents follow.")])
        # The contents with dot leaders is one table at most, never one of
        # many columns; drawn a line to a string, each entry stands alone.
        tables = [b for b in blocks if b[0] == "table"]
        self.assertEqual(len(tables), 1)
        entries = [text for kind, text in blocks[8:] if kind == "p"]
        self.assertEqual([re.sub(r"\.{4,}", " ... ", e) for e in entries], [
            "Introduction ... 1", "Background and motivation ... 2", "Method ... 4", "Collecting the samples ... 5",
            "Measuring the results ... 7", "Discussion ... 9", "Limitations of the study ... 11",
            "Conclusion ... 12"])

    def test_right_aligned_columns_of_a_pandoc_table(self):
        blocks = outline(self.convert("inventory").artifact)
        self.assertEqual(blocks[2], ("table", [
            ["Item", "Location", "Quantity", "Unit price"],
            ["Bolts", "Aisle 3", "1,200", "0.15"],
            ["Washers", "Aisle 3", "860", "0.05"],
            ["Brackets", "Aisle 7", "145", "2.40"],
            ["Hinges", "Aisle 9", "72", "4.75"],
            ["Springs", "Aisle 2", "310", "0.90"],
        ]))
        self.assertEqual(blocks[3], ("p", "• Counts are rounded to the nearest unit"))

    def test_actual_text_replaces_fallback_glyphs(self):
        result = self.convert("glyphs")
        self.assertEqual(outline(result.artifact)[1], ("p", "The word 日本語 means Japanese, and 東京 is the capital."))
        self.assertEqual(codes(result.reports), [("pdf.layout-projection", "note", 1)])


    def test_right_to_left_text_reads_in_logical_order(self):
        # Writer draws each line's pieces from right to left and each
        # piece's glyphs as they look; cairo draws the same with composite
        # fonts. The text is the one typed. pdftotext is no oracle here: it
        # glues words at every change of direction ("2024كتبنا"), reverses
        # the lam-alef ligature ("وال"), breaks the word with vowel marks
        # and reads the English line right to left.
        for name in ("rtl", "rtl-cairo"):
            with self.subTest(name):
                self.assertEqual(outline(self.convert(name).artifact), [
                    ("h2", "مرحبا بالعالم"),
                    ("p", "هذا نص عربي قصير. في عام 2024 كتبنا 3 كتب عن PDF وغيره، ولا شيء آخر. "
                          "نكتب هذه الجملة الثانية حتى يطول السطر وينتقل النص إلى سطر جديد في الصفحة نفسها."),
                    ("p", "שלום עולם, זה טקסט בעברית עם המספר 123 ומילה English באמצע."),
                    ("p", "این یک متن فارسی است با عدد ۱۴۰۲ و کلمهٔ كِتَابٌ."),
                    ("p", "An English paragraph with an Arabic word كتاب inside it."),
                ])

    def test_right_to_left_lines_read_as_written(self):
        # Writer's lines with numbers, brackets, quotes and Latin words in
        # paragraphs of both directions: each reads as the document's
        # source wrote it. Writer maps a mirrored bracket's glyph to the
        # character written, so nothing is mirrored back.
        spec = importlib.util.spec_from_file_location("make_sources", os.path.join(LAYOUT, "sources", "make_sources.py"))
        sources = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(sources)
        result = self.convert("rtl-lines")
        self.assertEqual([text for _, text in outline(result.artifact)], [text for _, text in sources.RIGHT_TO_LEFT_LINES])
        self.assertEqual(codes(result.reports), [("pdf.layout-projection", "note", 1)])

    def test_accents_drawn_apart_join_their_letters(self):
        self.assertEqual(outline(self.convert("accents").artifact), [(
            "p", "Os resultados necessários da compilação são científicos. École, naïve, mañana, über, Ångström. "
                 "Czech příliš, Polish zażółć się, Hungarian őrült, Latvian ātrs, Romanian văd. "
                 "No precomposed letter: q\u0301. A lone accent ´ stays as it is, and so does `.")])
        # pdftotext joins the same accents, but leaves a dotless i with
        # its accent and does not join the ogonek.
        with open(os.path.join(LAYOUT, "oracle", "accents.txt"), encoding="utf-8") as f:
            oracle = words(unicodedata.normalize("NFC", f.read()))
        ours = markdown_words(self.convert("accents").artifact)
        self.assertEqual(sorted(oracle - ours), ["cientı\u0301ficos", "naı\u0308ve", "přı\u0301liš", "si˛e"])
        self.assertEqual(sorted(ours - oracle), ["científicos", "naïve", "příliš", "się"])


def split_words(ours: collections.Counter, oracle: collections.Counter):
    """The oracle's words that our text lacks but holds in two pieces."""
    return sorted(w for w in oracle if w not in ours and any(
        w[:k] in ours and w[k:].strip(PUNCTUATION) in ours for k in range(1, len(w))))


class WordRecallTest(unittest.TestCase):
    """At least 99% of the words pdftotext reads from each fixture are in
    our Markdown, and none of them is broken in two."""

    def test_against_pdftotext(self):
        files = [(FIXTURES, name) for name in FIXTURE_NAMES] + [(LAYOUT, name) for name in LAYOUT_NAMES]
        for folder, name in files:
            with self.subTest(name):
                with open(os.path.join(folder, "oracle", name + ".txt"), encoding="utf-8") as f:
                    oracle = words(f.read())
                result = ravlin.convert(os.path.join(folder, name + ".pdf"))
                self.assertTrue(result.ok, result.reports)
                ours = markdown_words(result.artifact)
                got = recall(ours, oracle)
                if os.environ.get("RAVLIN_SHOW_RECALL"):
                    print(f"{name}: {got:.4f} of {sum(oracle.values())} words", file=sys.stderr)
                self.assertGreaterEqual(got, 0.99, name)
                self.assertEqual(split_words(ours, oracle), [], name)


if __name__ == "__main__":
    unittest.main()
