"""RTF documents converted end to end, through the Python API and the command
line: files made by pandoc and LibreOffice from one Markdown source, checked
against what cmark-gfm shows of that source (the words in order and the
blocks that hold them); files in the shape WordPad and Word write; and the
refusals, limits and losses the reader reports, written out in full."""

import html.parser
import json
import os
import unittest

import gfm
import ravlin
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, limit_exhausted, manifest, refusals_at, report,
                            via_cli)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "rtf")


def gfm_html(markdown: bytes) -> str:
    return gfm.render(markdown, unsafe=False)


class View(html.parser.HTMLParser):
    """The words a browser shows, in order, and how many of each element."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.counts = [], {}

    def handle_starttag(self, tag, attrs):
        self.counts[tag] = self.counts.get(tag, 0) + 1
        self.text.append(" ")

    def handle_endtag(self, tag):
        self.text.append(" ")

    def handle_data(self, data):
        self.text.append(data)


def view(markdown: bytes):
    v = View()
    v.feed(gfm_html(markdown))
    v.close()
    return " ".join("".join(v.text).split()), v.counts


def read(name) -> bytes:
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def codes(reports):
    return [(r["code"], r["count"]) for r in reports]


UNKNOWN = ("rtf.unknown-control-words", 1)
IMAGES = ("rtf.images-dropped", 1)
STYLE = ("markdown.style-dropped", 1)

# The blocks of source.md that must come back from LibreOffice's RTF as they are.
STRUCTURE = ("h1", "h2", "h3", "ul", "ol", "li", "table", "thead", "tr", "th", "td", "a", "em", "del", "sup")


class ProducersTest(unittest.TestCase):
    # (fixture, report codes, elements it has beyond the source's and why)
    LIBREOFFICE = [
        # Its headings are bold as well. Each footnote's parser reports its own unknown words; they group.
        ("libreoffice.rtf", [("rtf.unknown-control-words", 3)], {"strong": 3}),
        # From the ODT: the headings are bold (the second also italic) and so is the table's header row; the
        # headings are numbered, and the page footer holds a PAGE field, neither of which is text.
        ("libreoffice_odt.rtf", [("rtf.unknown-control-words", 3), STYLE], {"strong": 5, "em": 1}),
    ]

    def test_libreoffice_keeps_the_source(self):
        text, counts = view(read("source.md"))
        for name, expected_codes, extra in self.LIBREOFFICE:
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(os.path.join(FIXTURES, name))
                    self.assertEqual((got.exit, codes(got.reports)), (0, expected_codes))
                    back_text, back_counts = view(got.artifact)
                    self.assertEqual(back_text, text)
                    for tag in STRUCTURE + ("strong",):
                        self.assertEqual(back_counts.get(tag, 0), counts.get(tag, 0) + extra.get(tag, 0), tag)
                    # RTF has no code block: the code is a paragraph.
                    self.assertNotIn("pre", back_counts)

    def test_pandoc_writes_lists_as_marked_paragraphs(self):
        text, counts = view(read("source.md"))
        got = ravlin.convert(os.path.join(FIXTURES, "pandoc.rtf"))
        self.assertEqual(codes(got.reports), [UNKNOWN, STYLE])
        back_text, back_counts = view(got.artifact)
        # pandoc's RTF has no list words: each item is a paragraph that starts with its marker.
        for marker in ("\u2022 ", "\u2013 ", "1. ", "2. ", "3. "):
            back_text = back_text.replace(marker, "")
        self.assertEqual(back_text, text)
        same = ("h1", "h2", "h3", "table", "tr", "th", "td", "a", "em", "del", "sup")
        self.assertEqual({t: back_counts.get(t) for t in same}, {t: counts.get(t) for t in same})
        markdown = got.artifact.decode()
        for line in [
            "Plain text with **bold**, _italic_, **_both_**, ~~struck~~ and a [link](https://example.com/a?b=1&c=2).",
            "Accents: café, naïve, “quoted” — dash. CJK: 中文字符 and 日本語. Emoji: 😀 done.",
            "A sentence with a note.[^1] And another.[^2]",
            "[^1]: The first note, with _emphasis_.",
        ]:
            self.assertIn(line, markdown)

    def test_paragraph_styles_in_the_manifest(self):
        result = ravlin.convert(os.path.join(FIXTURES, "libreoffice.rtf"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["style"]["rows"]
        names = [row["name"] for row in rows]
        # One row per paragraph with a style, in order: the headings, the body's paragraphs, then the nine
        # list items and six table cells in "Compact" (the \pard inside each list number does not clear it).
        self.assertEqual(names[:4], ["Heading 1", "Heading 2", "First Paragraph", "Text Body"])
        self.assertEqual(names.count("Compact"), 9 + 6)
        self.assertEqual([row["entity"] for row in rows], list(range(len(rows))))
        # Without preserve_facets the manifest counts them and keeps no rows.
        plain = json.loads(ravlin.convert(os.path.join(FIXTURES, "libreoffice.rtf")).manifest_json)
        self.assertEqual((plain["facets"]["style"]["count"], "rows" in plain["facets"]["style"]), (len(rows), False))

    def test_merged_cells_and_an_image(self):
        got = ravlin.convert(os.path.join(FIXTURES, "libreoffice_merged.rtf"))
        self.assertEqual(codes(got.reports), [UNKNOWN, IMAGES])
        self.assertEqual(got.artifact.decode(), (
            "# **Merged cells**\n\n"
            "Before the table, with an image: and more.\n\n"
            "| **Name** | **Q1**        | **Q2** |\n"
            "| -------- | ------------- | ------ |\n"
            "| Oslo     | both quarters |        |\n"
            "| Lima     | 3             | 4      |\n"
            "|          | 5             | 6      |\n\n"
            "After the table.\n"))

    def test_wordpad(self):
        got = ravlin.convert(os.path.join(FIXTURES, "wordpad.rtf"))
        self.assertEqual(codes(got.reports), [UNKNOWN, IMAGES, ("markdown.style-dropped", 2)])
        self.assertEqual(got.artifact.decode(), (
            "**Shopping list**\n\n"
            "- Café beans\n\n- Green tea\n\n"
            "1. First step\n\n2. Second step\n\n"
            "_Italic_, underlined, ~~struck~~ and **bold**.\n\n"
            "Price: 5€ or £5, see [example.org](http://example.org/shop).\n"))

    def test_textedit(self):
        # TextEdit ends each paragraph with an escaped line end and spells every other character with \u.
        got = ravlin.convert(os.path.join(FIXTURES, "textedit.rtf"))
        self.assertEqual(codes(got.reports), [UNKNOWN])
        self.assertEqual(got.artifact.decode(), (
            "**Notes from Lisbon**\n\n"
            "It\u2019s warm; we ate past\u00e9is de nata \U0001F373 and walked a lot.\n\n"
            "- Tram 28\n\n- Alfama\n\n"
            "See [the city guide](https://www.visitlisboa.com/).\n"))

    def test_code_pages_as_libreoffice_reads_them(self):
        # 8-bit text in the code pages of WordPad and Word on Cyrillic, Greek and Central European systems, and
        # Word's fonts of several charsets in one Western document; LibreOffice's text export is the oracle.
        for name in ("wordpad_cyrillic", "wordpad_greek", "wordpad_central_european", "word_mixed_charsets"):
            with self.subTest(name=name):
                got = ravlin.convert(os.path.join(FIXTURES, name + ".rtf"))
                self.assertEqual(codes(got.reports), [UNKNOWN])
                shown, _ = view(got.artifact)
                self.assertEqual(shown, " ".join(read(name + ".txt").decode().split()))

    def test_word(self):
        got = ravlin.convert(os.path.join(FIXTURES, "word.rtf"))
        self.assertEqual(codes(got.reports), [("rtf.unknown-control-words", 2), IMAGES,
                                              ("rtf.objects-dropped", 1), STYLE])
        markdown = got.artifact.decode()
        self.assertEqual(markdown, (
            "# **Quarterly notes**\n\n"
            "The café opened in München—with “fresh” bread **daily**.[^1] See "
            "[the menu](https://example.com/menu?x=1&y=2). Chinese: 中文, smile: 😀, café ansi.\n\n"
            "## **_Lists_**\n\n"
            "- Apples\n\n- Pears\n\n  - Green pears\n\n"
            "1. Wash\n\n2. Slice\n\n"
            "| **Fruit**    | **Count** | **Note** |\n"
            "| ------------ | --------- | -------- |\n"
            "| Apples       | 12        | Fresh    |\n"
            "| Pears merged |           | Soft     |\n\n"
            "A picture: and an object: .\n\n"
            "[^1]: Opened in _March_.\n"))
        _, counts = view(got.artifact)
        self.assertEqual((counts["h1"], counts["h2"], counts["ul"], counts["ol"], counts["li"], counts["tr"]),
                         (1, 1, 2, 2, 6, 3))  # the notes are one more ordered list


NOT_RTF = report(
    "rtf.not-rtf", "NOT AN RTF DOCUMENT",
    "This file does not begin with `{\\rtf`, so it is not an RTF document.", STOPPED,
    ("Select the real format", "If the format was misdetected, select the actual one with --from."))
GROUPS_TOO_DEEP = report(
    "rtf.groups-too-deep", "RTF GROUPS NEST TOO DEEPLY",
    "This document nests RTF groups deeper than any real producer writes.", STOPPED,
    ("Do not trust this file",
     "Treat the file as suspect; re-export it from its producing application if it is a real document."),
    exit_class="limit")
UNKNOWN_WORDS = report(
    "rtf.unknown-control-words", "UNKNOWN CONTROL WORDS SKIPPED",
    "This document uses RTF control words ravlin does not recognize. RTF producers vary widely, and the reader is "
    "tolerant by design.",
    "The unknown instructions were skipped; their text content, if any, was kept.",
    ("Check the output", "Skim the output for anything missing or misformatted, and keep the source if details "
     "matter."), severity="note", loss="presentation")
IMAGES_DROPPED = report(
    "rtf.images-dropped", "EMBEDDED IMAGES DROPPED",
    "This document embeds images as hex-encoded `\\pict` data. RTF stores no file names for them, and ravlin does "
    "not extract image bytes.",
    "The images do not appear in the output.",
    ("Keep the source", "Keep the source RTF if the images matter; they exist only there. Run with --strict to stop "
     "instead of converting with losses."), severity="warning", loss="dropped")
OBJECTS_DROPPED = report(
    "rtf.objects-dropped", "EMBEDDED OBJECTS DROPPED",
    "This document embeds OLE objects (spreadsheets, drawings, equations) that only their producing applications "
    "can render.",
    "The objects do not appear in the output.",
    ("Keep the source", "Keep the source RTF if the objects matter; they exist only there. Run with --strict to "
     "stop instead of converting with losses."), severity="warning", loss="dropped")
NESTED = report(
    "rtf.nested-table-flattened", "NESTED TABLE FLATTENED",
    "This document nests a table inside a table cell. Markdown tables hold only inline content, so the nested table "
    "cannot keep its structure.",
    "The nested table's text was folded into its parent cell.",
    ("Keep the source", "Keep the source RTF if the nested layout matters."), severity="note", loss="structural",
    count=2)

CHECK_FILE = ("Check the file", "Compare the output with the document in its producing application; fetch or export "
              "the file again if it was cut short.")
TRAILING = report(
    "rtf.trailing-content", "CONTENT AFTER THE END OF THE DOCUMENT",
    "This file goes on after the group that holds the RTF document has closed. RTF readers ignore anything there; it "
    "may be the rest of a damaged file or data appended to it.",
    "The content after the document's end was not converted.", CHECK_FILE, severity="warning", loss="dropped")
UNCLOSED = report(
    "rtf.unclosed-groups", "DOCUMENT ENDS INSIDE OPEN GROUPS",
    "This file ends before every RTF group it opens has closed, as a file cut short in a download or a copy does.",
    "Everything up to the end of the file was converted; whatever followed it in the complete document is missing.",
    CHECK_FILE, severity="warning", loss="dropped")
UNSUPPORTED_PAGE = report(
    "rtf.unsupported-code-page", "TEXT IN AN UNSUPPORTED CODE PAGE",
    "This document writes some text as 8-bit bytes in a code page ravlin cannot decode (a double-byte East Asian "
    "page such as Shift-JIS, GBK, Big5 or Korean, or another page it does not know).",
    "Each character in that code page was replaced by U+FFFD (\ufffd).",
    ("Re-save as Unicode", "Open the file in its producing application and save it again as RTF (recent versions "
     "write every character as \\u escapes) or as DOCX, then convert that."), severity="warning", loss="dropped")


class RtfCasesTest(TempDirTest):
    def test_documents_and_their_markdown(self):
        cases = [
            (b"{\\rtf1 {\\b bold {\\i both}} \\'93q\\'94 \\u233?\\par\\pard\\outlinelevel1 H\\par}",
             "**bold _both_** \u201cq\u201d \u00e9\n\n## H\n".encode()),
            (b"{\\rtf1 \\trowd\\trhdr\\cellx1\\cellx2\\intbl a\\cell b\\cell\\row"
             b"\\trowd\\cellx1\\cellx2\\intbl 1\\cell 2\\cell\\row\\pard after\\par}",
             b"| a   | b   |\n| --- | --- |\n| 1   | 2   |\n\nafter\n"),
            (b"{\\rtf1 a{\\footnote b}}", b"a[^1]\n\n[^1]: b\n"),
            (b"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"https://x.example/\"}{\\fldrslt here}}}",
             b"[here](https://x.example/)\n"),
            (b"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \\\\o \"tip\" \"https://x.example/\"}{\\fldrslt here}}}",
             b"[here](https://x.example/)\n"),
        ]
        for rtf, markdown in cases:
            with self.subTest(rtf=rtf):
                result = ravlin.convert(input_bytes=rtf, name="a.rtf")
                self.assertEqual((result.ok, result.reports, result.artifact), (True, [], markdown))
        # Damaged files convert what they hold and say what is wrong.
        damaged = [
            (b"{\\rtf1 a}}b", b"a\n", [TRAILING]),
            (b"{\\rtf1 a}\r\n\0", b"a\n", []),
            (b"{\\rtf1 {\\b a}\\par b", b"**a**\n\nb\n", [UNCLOSED]),
            (b"{\\rtf1\\ansicpg932 a\\'82\\'a0 \\'82\\'a0", "a\ufffd \ufffd\n".encode(), [UNSUPPORTED_PAGE, UNCLOSED]),
        ]
        for rtf, markdown, reports in damaged:
            with self.subTest(rtf=rtf):
                result = ravlin.convert(input_bytes=rtf, name="a.rtf")
                self.assertEqual((result.ok, result.reports, result.artifact), (True, reports, markdown))

    def test_losses_in_full(self):
        rtf = (b"{\\rtf1 \\foo a{\\pict 00}{\\pict 01}{\\object x}\\trowd\\cellx1\\pard\\intbl b\\par"
               b"\\itap2 c\\nestcell\\nestrow\\cell\\row}")
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(self.write("loss.rtf", rtf))
                self.assertEqual((got.exit, got.reports), (0, [UNKNOWN_WORDS, NESTED, IMAGES_DROPPED,
                                                               OBJECTS_DROPPED]))
                got = via_cli(self.write("loss.rtf", rtf), strict="content")
                self.assertEqual(got.exit, 1)
                self.assertEqual(got.reports[-1]["code"], "core.strict-refused")

    def test_refusals(self):
        deep = b"{\\rtf1" + b"{" * 128 + b"x"
        cases = [
            ("upper.rtf", b"{\\RTF1 a}", 1, [NOT_RTF]),
            ("bom.rtf", b"\xef\xbb\xbf{\\rtf1 a}", 1, [NOT_RTF]),
            ("deep.rtf", deep, 3, [GROUPS_TOO_DEEP]),
        ]
        for name, data, code, reports in cases:
            source = self.write(name, data)
            out = self.fresh_dir(name + ".out")
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(source, os.path.join(out, "x.md"))
                    self.assertEqual((got.exit, got.reports, got.manifest), (code, refusals_at(reports, name), None))
                    self.assertEqual(os.listdir(out), [])
        # An empty document converts to nothing; its group never closed.
        result = ravlin.convert(input_bytes=b"{\\rtf", name="a.rtf")
        self.assertEqual((result.ok, result.reports, result.artifact), (True, [UNCLOSED], None))
        # One group fewer is a document.
        result = ravlin.convert(input_bytes=b"{\\rtf1" + b"{" * 127 + b"x", name="a.rtf")
        self.assertEqual((result.ok, result.artifact), (True, b"x\n"))
        # Text that only says it is RTF is read as RTF when asked to.
        got = via_cli(self.write("a.txt", b"{\\rtf1 hi}"), from_format="rtf")
        self.assertEqual((got.exit, got.artifact), (0, b"hi\n"))

    def test_node_limit_and_its_suggestion(self):
        source = self.write("many.rtf", b"{\\rtf1 " + b"a\\par " * 30 + b"}")
        for via, run in RUNNERS:
            with self.subTest(via=via):
                # The count goes on past the limit: 30 paragraphs of one word each.
                got = run(source, limits={"max_nodes": 40})
                self.assertEqual((got.exit, got.reports),
                                 (3, [limit_exhausted("many.rtf", "rtf", "max_nodes", 40, 60)]))
        # Exactly enough.
        self.assertEqual(via_cli(source, limits={"max_nodes": 60}).exit, 0)
        self.assertEqual(via_cli(source, limits={"max_nodes": 59}).exit, 3)

    def test_depth_and_text_limits(self):
        # A fourth-level item's paragraph stands eight containers deep.
        source = self.write("deep.rtf", b"{\\rtf1 \\pard\\ls1\\ilvl3 deep\\par}")
        # The text limit is met at the only word: the suggestion is its four bytes.
        for limit, value, fits, suggestion in (("max_depth", 8, 9, None), ("max_decoded_text_bytes", 3, 4, 4)):
            for via, run in RUNNERS:
                with self.subTest(limit=limit, via=via):
                    got = run(source, limits={limit: value})
                    self.assertEqual((got.exit, got.reports),
                                     (3, [limit_exhausted("deep.rtf", "rtf", limit, value, suggestion)]))
                    got = run(source, limits={limit: fits})
                    self.assertEqual((got.exit, got.reports), (0, []))
                    self.assertEqual(view(got.artifact)[1]["ul"], 4)

    def test_published_output_and_manifest(self):
        rtf = b"{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}\\pard\\outlinelevel0 Title\\par\\pard Body \\b text\\b0.\\par}"
        source = self.write("doc.rtf", rtf)
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"doc.{via}")
                target = os.path.join(out, "doc.md")
                got = run(source, target)
                self.assertEqual((got.exit, got.reports), (0, []))
                self.assertEqual(sorted(os.listdir(out)), ["doc.md", "doc.md.ravlin.json"])
                with open(target, "rb") as f:
                    markdown = f.read()
                self.assertEqual(markdown, b"# Title\n\nBody **text**.\n")
                with open(target + ".ravlin.json", "rb") as f:
                    self.assertEqual(f.read(), manifest("doc.rtf", "rtf", rtf, "doc.md", markdown))


if __name__ == "__main__":
    unittest.main()
