"""ODT converted end to end through the Python API and the command line:
documents made by pandoc and LibreOffice (tests/fixtures/odf, with the
script that made them), every hostile package the reader refuses, and the
limits it meets. Markdown that carries structure is read back with
cmark-gfm."""

import html.parser
import io
import json
import os
import re
import zipfile

import ravlin
from support import declared
from test_docx import codes, render
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, limit_exhausted, member, read_at, refusals_at, repacked,
                             report, via_api)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "odf")
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"


def fixture(name):
    return os.path.join(FIXTURES, name)


def odt(body, parts=()):
    """A minimal package holding `body` inside office:text."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", f'<office:document-content xmlns:office="{OFFICE}" xmlns:text="{TEXT}">'
                                  f"<office:body><office:text>{body}</office:text></office:body>"
                                  "</office:document-content>")
        for name, data in parts:
            z.writestr(name, data)
    return buffer.getvalue()


# ---------------------------------------------------------------- the reports

ANNOTATIONS = report("odt.annotations-dropped", "ANNOTATIONS DROPPED",
                     "This document contains annotations (comments), and comments have no place in the shared "
                     "document tree.", "The annotations are absent from the output.",
                     ("Keep the source", "Keep the source ODT if the annotations matter; they exist only there."),
                     severity="warning", loss="dropped")
NOT_ARCHIVE = report("odt.not-an-archive", "NOT A READABLE ODT ARCHIVE",
                     "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.", STOPPED,
                     ("Check the file", "Open the file in LibreOffice to verify it is intact, and check the "
                      "detected format."))
MISSING = report("odt.missing-content", "THE CONTENT PART IS MISSING",
                 "The archive opens but contains no content.xml, so it is not an OpenDocument text file.", STOPPED,
                 ("Re-export the document", "Re-save the document from LibreOffice or its producing application "
                  "and convert the fresh copy."))
MALFORMED = report("odt.malformed-xml", "MALFORMED XML INSIDE THE DOCUMENT",
                   "A part inside this document is not well-formed XML, or nests beyond the safety limit.", STOPPED,
                   ("Re-export the document", "Open the document in LibreOffice; if it opens, re-save it and "
                    "convert the fresh copy."), samples=[member("content.xml")])
ENCRYPTED = report("odt.encryption-refused", "THE FILE IS ENCRYPTED",
                   "This file is protected with a password, and ravlin does not decrypt documents.", STOPPED,
                   ("Remove the protection first", "Open the document in LibreOffice, remove the password "
                    "protection, save, and convert the unprotected copy."))
RENUMBERED = report("odt.list-renumbered", "LIST ITEMS RENUMBERED",
                    "A numbered list restarts or skips its numbering part-way through, and a Markdown list numbers "
                    "its items one after another from its first number.",
                    "Those items show the next number in sequence instead of their own; their text is kept.",
                    ("Keep the source", "Keep the source file if the item numbers matter; they exist only there."),
                    severity="warning", loss="structural", samples=[member("content.xml")], count=2)
STYLE_DROPPED = ("markdown.style-dropped", "note", 4)
SPAN_DEGRADED = ("markdown.cell-span-degraded", "note", 1)
CONTAINER_ATTRIBUTES = ("markdown.container-attributes-dropped", "note", 1)

# ---------------------------------------------------------------- real documents

REPORT_MARKDOWN = """# Intro

Plain text with **bold**, _italic_ and ~~struck~~ words, and a [link](https://example.com/page). A footnote follows here.[^1]

## Lists

- first bullet
  - nested bullet
- second bullet

1. one
2. two

### Table and picture

{table}

{image}

_a red dot_

Inline code here.

{code}

Accents: café, naïve. CJK: 漢字かな. Emoji: 😀.

[^1]: The note text.
"""

WRITER_MARKDOWN = """# Field report

Plain text with **bold**, _italic_, ~~struck~~, underlined, x2, H2O, Small Caps and **_both_** words, and a [link](https://example.com/page).

**A whole paragraph in bold, with a footnote[^1] and an endnote[^2].**

## Lists

- first bullet
  1. nested bullet
- second bullet

1. one
2. two

### Table and picture

| Name         | City   | Year |
| ------------ | ------ | ---- |
| Ana          | Lisboa | 2021 |
| Rui          |        | 2022 |
| Both columns |        | 2023 |

![a red dot](writer_media/image-1.png) A picture above.

int main() {\\
return 0;\\
}

_Accents: café, naïve. CJK: 漢字かな. Emoji: 😀._

Inside a section with **strong emphasis**.

[^1]: The _footnote_ text.

[^2]: The endnote text.
"""


class _NumberedItems(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.lists = []  # the next number of each open list, None for bullets
        self.items = []
        self.pending = None

    def handle_starttag(self, tag, attrs):
        if tag in ("ol", "ul"):
            self.lists.append(int(dict(attrs).get("start", 1)) if tag == "ol" else None)
        elif tag == "li" and self.lists and self.lists[-1] is not None:
            self.pending = self.lists[-1]
            self.lists[-1] += 1

    def handle_endtag(self, tag):
        if tag in ("ol", "ul"):
            self.lists.pop()

    def handle_data(self, data):
        if self.pending is not None and data.strip():
            self.items.append((self.pending, data.strip()))
            self.pending = None


def numbered_items(markdown):
    """(number, text) of each numbered item, as cmark-gfm reads the Markdown."""
    parser = _NumberedItems()
    parser.feed(render(markdown))
    return parser.items


def shown_items(path):
    """(number, text) of each numbered line of a producer's text of a document."""
    with open(path, encoding="utf-8-sig") as f:
        return [(int(m[1]), m[2]) for m in re.finditer(r"^\s*(\d+)\. (.+)$", f.read(), re.M)]


class RealDocumentsTest(TempDirTest):
    def check_report_structure(self, markdown, stem):
        html = render(markdown)
        for fragment in ("<h1>Intro</h1>", "<h2>Lists</h2>", "<h3>Table and picture</h3>",
                         "<strong>bold</strong>", "<em>italic</em>", "<del>struck</del>",
                         '<a href="https://example.com/page">link</a>',
                         "<li>first bullet\n<ul>\n<li>nested bullet</li>", "<ol>\n<li>one</li>",
                         "<td>Lisboa</td>", f'src="{stem}_media/image-1.png"',
                         'class="footnotes"', "The note text.", "漢字かな", "😀"):
            self.assertIn(fragment, html)

    def test_pandoc_document_publishes_its_picture(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"{via}-out")
                got = run(fixture("report.odt"), os.path.join(out, "report.md"))
                self.assertEqual((got.exit, got.reports), (0, []))
                markdown = self.read(f"{via}-out/report.md")
                # pandoc's table heading style is bold; its picture frame is
                # named, not described.
                self.assertEqual(markdown.decode(), REPORT_MARKDOWN.format(
                    table="| **Name** | **City** |\n| -------- | -------- |\n| Ana      | Lisboa   |",
                    image="![img1](report_media/image-1.png)", code="block code\n\nindented"))
                self.check_report_structure(markdown, "report")
                with open(os.path.join(FIXTURES, "..", "docx", "dot.png"), "rb") as f:
                    self.assertEqual(self.read(f"{via}-out/report_media/image-1.png"), f.read())
                manifest = json.loads(self.read(f"{via}-out/report.md.ravlin.json"))
                self.assertEqual([(m["path"], m["mime"], m["source"]) for m in manifest["media"]],
                                 [("report_media/image-1.png", "image/png", "Pictures/0.png")])
                self.assertEqual(manifest["source"]["format"], "odt")

    def test_libreoffice_document_has_the_same_structure(self):
        result = ravlin.convert(fixture("report-lo.odt"))
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), REPORT_MARKDOWN.format(
            table="| Name | City   |\n| ---- | ------ |\n| Ana  | Lisboa |",
            image="![a red dot](report-lo_media/image-1.png)", code="block code\\\nindented"))
        self.check_report_structure(result.artifact, "report-lo")
        self.assertEqual(result.reports, [])
        self.assertEqual([m.data for m in result.resources][0][:8], b"\x89PNG\r\n\x1a\n")

    def test_list_numbers_are_those_the_producer_shows(self):
        # lists.odt (pandoc) against pandoc's reading of it; lists-lo.odt
        # (LibreOffice) against its text export, whose jump to 10 part-way
        # through a list no Markdown list shows.
        with open(fixture("lists-pandoc.md"), "rb") as f:
            pandoc = numbered_items(f.read())
        cases = [
            ("lists.odt", pandoc, [], []),
            ("lists-lo.odt", shown_items(fixture("lists-lo.txt")), [(8, "ten"), (9, "eleven")], [RENUMBERED]),
        ]
        for name, oracle, renumbered, reports in cases:
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name))
                self.assertEqual(result.reports, reports)
                ours = numbered_items(result.artifact)
                self.assertEqual([text for _, text in ours], [text for _, text in oracle])
                self.assertEqual([item for item, shown in zip(ours, oracle) if item != shown], renumbered)

    def test_every_character_format_merge_and_note(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"{via}-out")
                got = run(fixture("writer.odt"), os.path.join(out, "writer.md"))
                self.assertEqual(got.exit, 0)
                self.assertEqual(codes(got.reports), [("odt.annotations-dropped", "warning", 1), STYLE_DROPPED,
                                                      SPAN_DEGRADED, CONTAINER_ATTRIBUTES])
                self.assertEqual(got.reports[0], ANNOTATIONS)
                markdown = self.read(f"{via}-out/writer.md")
                self.assertEqual(markdown.decode(), WRITER_MARKDOWN)
                html = render(markdown)
                for fragment in ("<td>Rui</td>\n<td></td>\n<td>2022</td>", "<li>first bullet\n<ol>",
                                 '<img src="writer_media/image-1.png" alt="a red dot" />',
                                 "<p><em>Accents: café, naïve. CJK: 漢字かな. Emoji: 😀.</em></p>"):
                    self.assertIn(fragment, html)
                self.assertTrue(os.path.exists(os.path.join(out, "writer_media", "image-1.png")))
        # The annotation survives as a revision row on its paragraph.
        result = ravlin.convert(fixture("writer.odt"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["revision"]["rows"]
        self.assertEqual([(r["author"], r["kind"], r["note"], r["timestamp"]) for r in rows],
                         [("Ana Lima", "comment", "Check the accents.", "2024-03-15T10:00:00")])

    def test_notes_without_their_body_are_reported(self):
        # writer.odt (LibreOffice) with its footnote's body taken out: the
        # note is empty and one report counts it at the part that lacks it.
        # A body written empty is the note as written: no loss.
        def edited(body):
            out = io.BytesIO()
            with zipfile.ZipFile(fixture("writer.odt")) as source, zipfile.ZipFile(out, "w") as target:
                for item in source.infolist():
                    data = source.read(item)
                    if item.filename == "content.xml":
                        data, n = re.subn(rb'(<text:note text:id="ftn1"[^>]*><text:note-citation>1'
                                          rb"</text:note-citation>)<text:note-body>.*?</text:note-body>",
                                          rb"\1" + body, data, flags=re.S)
                        self.assertEqual(n, 1)
                    target.writestr(item, data)
            return out.getvalue()

        missing = report("odt.missing-note", "NOTES ARE MISSING",
                         "The document has footnotes or endnotes without their text: the file is incomplete.",
                         "Those notes are empty in the output; their references stay in the text.",
                         ("Re-export the document", "The file is incomplete. Re-save it from LibreOffice or the "
                          "application that made it and convert the fresh copy."),
                         severity="warning", loss="dropped", samples=[member("content.xml")])
        emptied = WRITER_MARKDOWN.replace("[^1]: The _footnote_ text.\n", "[^1]:\n")
        self.assertNotEqual(emptied, WRITER_MARKDOWN)
        for body, reports in ((b"", [missing]), (b"<text:note-body/>", [])):
            with self.subTest(body=body):
                result = ravlin.convert(input_bytes=edited(body), name="writer.odt")
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), emptied)
                self.assertEqual([r for r in result.reports if r["code"].startswith("odt.missing")], reports)

    def test_comment_in_a_footnote(self):
        # LibreOffice writes the comment with prefixes only the document's
        # root declares; the note keeps its text.
        result = ravlin.convert(fixture("note-comment.odt"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), "A claim[^1] stands.\n\n[^1]: The source, page 4.\n")
        self.assertEqual(result.reports, [ANNOTATIONS])
        self.assertIn('class="footnotes"', render(result.artifact))
        rows = json.loads(result.manifest_json)["facets"]["revision"]["rows"]
        self.assertEqual([(r["author"], r["note"]) for r in rows], [("Ann", "Check this source.")])

    def test_tracked_changes_read_as_accepted_and_say_so(self):
        # LibreOffice keeps a deletion's text only among the tracked changes;
        # the insertion stands in the body.
        result = ravlin.convert(fixture("revisions.odt"))
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), "Kept new and text.\n\nA commented word.\n")
        [deletions] = [r for r in result.reports if r["code"] == "odt.tracked-deletions-dropped"]
        self.assertEqual((deletions["count"], deletions["severity"], deletions["loss"]), (1, "warning", "dropped"))
        self.assertIn("deleted text is absent", deletions["consequence"])

    def test_annotations_stop_a_strict_conversion(self):
        result = ravlin.convert(fixture("writer.odt"), strict="content")
        self.assertFalse(result.ok)
        self.assertEqual([r["code"] for r in result.reports][0], "odt.annotations-dropped")
        self.assertEqual([r["code"] for r in result.reports][-1], "core.strict-refused")
        self.assertTrue(ravlin.convert(fixture("report-lo.odt"), strict="content").ok)


    def test_text_frames_give_their_text(self):
        # frames.odt (make_cases.py): a text frame amid a paragraph, a
        # picture, and a captioned picture, which LibreOffice writes as a
        # text frame holding the picture and its caption.
        result = ravlin.convert(fixture("frames.odt"))
        self.assertEqual(result.reports, [])
        self.assertEqual(result.artifact.decode(), FRAMES_MARKDOWN)
        self.assertNotIn("Frame1", result.artifact.decode())
        self.assertEqual(len(result.resources), 1)


FRAMES_MARKDOWN = """Before the frame.

Text around

Boxed first paragraph.

Boxed second paragraph.

the frame.

![a red dot](frames_media/image-1.png) A picture above.

![a red dot](frames_media/image-1.png)Illustration 1: a captioned dot

After the frames.
"""


# ---------------------------------------------------------------- refusals and limits


class RefusalsTest(TempDirTest):
    def test_hostile_packages(self):
        ratio = declared(fixture("spaces-64mib.odt"))[1]
        cases = [
            ("password.odt", 1, [ENCRYPTED]),
            ("encrypted-flag.odt", 1, [ENCRYPTED]),
            ("hostile-name.odt", 1, [NOT_ARCHIVE]),
            ("method-9.odt", 1, [NOT_ARCHIVE]),
            ("truncated.odt", 1, [NOT_ARCHIVE]),
            ("no-content.odt", 1, [MISSING]),
            ("doctype.odt", 1, [MALFORMED]),
            ("deep.odt", 3, [limit_exhausted("deep.odt", "odt", "max_xml_depth", 256)]),
            # The ratio the directory declares for the part.
            ("spaces-64mib.odt", 3,
             [limit_exhausted("spaces-64mib.odt", "odt", "max_compression_ratio", 200, ratio)]),
        ]
        for name, exit_code, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(fixture(name))
                    self.assertEqual((got.exit, got.reports), (exit_code, refusals_at(reports, name)))
                    self.assertIsNone(got.artifact)

    def test_a_content_part_that_holds_no_document(self):
        # Text alone, no bytes, or another document: nothing to convert.
        foreign = dict(MISSING, problem="The archive's content.xml holds no OpenDocument content, so it is not an "
                       "OpenDocument text file.", samples=[member("content.xml")])
        with open(fixture("writer.odt"), "rb") as f:
            writer = f.read()
        for content, expected in ((b"Some text", MALFORMED), (b"", MALFORMED), (b"<x><y>Some text</y></x>", foreign)):
            with self.subTest(content=content):
                got = via_api(self.write("content.odt", repacked(writer, replace={"content.xml": content})))
                self.assertEqual((got.exit, got.reports), (1, refusals_at([expected], "content.odt")))

    def test_not_an_archive_at_all(self):
        got = via_api(self.write("plain.odt", b"just some text, not a package"), from_format="odt")
        self.assertEqual((got.exit, got.reports[1:]), (1, [read_at(NOT_ARCHIVE, "plain.odt")]))
        # Ahead of the refusal: its bytes are text, and how to read them so.
        self.assertEqual(got.reports[0]["code"], "core.signature-mismatch")
        self.assertEqual(got.reports[0]["directions"][0]["command"], ["ravlin", "--from", "text", "plain.odt"])

    def test_the_suggested_limit_converts(self):
        # writer.odt holds 20 entries: exactly at the limit converts, one
        # below it is refused with the setting that converts.
        with zipfile.ZipFile(fixture("writer.odt")) as z:
            entries = len(z.infolist())
        for via, run in RUNNERS:
            with self.subTest(via=via):
                target = os.path.join(self.tmp, f"{via}.md")
                converted = run(fixture("writer.odt"), target, limits={"max_archive_entries": entries},
                                overwrite=True)
                self.assertEqual(converted.exit, 0)
                got = run(fixture("writer.odt"), target, limits={"max_archive_entries": entries - 1}, overwrite=True)
                self.assertEqual((got.exit, got.reports),
                                 (3, [limit_exhausted("writer.odt", "odt", "max_archive_entries", entries - 1, entries)]))
                converted = run(fixture("writer.odt"), target, limits={"max_archive_entries": entries}, overwrite=True)
                self.assertEqual(converted.exit, 0)
                # Nesting past max_xml_depth converts once the limit is raised.
                deep = run(fixture("deep.odt"), limits={"max_xml_depth": 4096})
                self.assertEqual((deep.exit, deep.artifact), (0, b"deep\n"))

    def test_facet_rows_past_the_limit_are_counted(self):
        result = ravlin.convert(fixture("writer.odt"), preserve_facets=True, limits={"max_facet_rows": 10})
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), WRITER_MARKDOWN)
        facet = [r for r in result.reports if r["code"] == "odt.facet-limit"]
        self.assertEqual(facet, [report(
            "odt.facet-limit", "FACET ROWS PAST THE LIMIT DROPPED",
            "The converted content needs more facet rows (cell values, styles, positions or comments) than "
            "`max_facet_rows` (10) allows.",
            "The text converted completely; the facet rows past the limit are absent from the manifest.",
            ("Raise the limit if the facets matter", "If the facet rows matter, retry with --limit "
             "max_facet_rows=27.", ["ravlin", "--limit", "max_facet_rows=27", "writer.odt"]),
            severity="warning", loss="dropped", count=17)])
        # Ten rows and the seventeen refused: the suggestion keeps them all.
        result = ravlin.convert(fixture("writer.odt"), preserve_facets=True, limits={"max_facet_rows": 27})
        self.assertEqual([r for r in result.reports if r["code"] == "odt.facet-limit"], [])
        result = ravlin.convert(fixture("writer.odt"), preserve_facets=True, limits={"max_facet_rows": 26})
        self.assertEqual([r["count"] for r in result.reports if r["code"] == "odt.facet-limit"], [1])

    def test_pictures_past_the_resource_limit_are_their_descriptions(self):
        png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\0IEND\xaeB`\x82"  # a signature and the last chunk
        frame = ('<text:p><draw:frame xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" draw:name="{d}">'
                 '<draw:image xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="Pictures/{n}.png"/>'
                 '</draw:frame></text:p>')
        body = "".join(frame.format(n=n, d=d) for n, d in (("a", "a dot"), ("b", "a blue box"), ("a", "a dot"),
                                                            ("c", "")))
        data = odt(body, [(f"Pictures/{n}.png", png + n.encode()) for n in ("a", "b", "c")])
        cases = [
            ({"max_resources": 1}, ["max_resources=3"]),
            ({"max_resource_bytes": 30}, [f"max_resource_bytes={3 * len(png) + 3}"]),
        ]
        for limits, settings in cases:
            with self.subTest(limits=limits):
                result = ravlin.convert(input_bytes=data, name="t.odt", limits=limits)
                self.assertTrue(result.ok, result.reports)
                # A refused picture is its description, never a link into the
                # package; one without a description leaves nothing.
                self.assertEqual(result.artifact, b"![a dot](t_media/image-1.png)\n\na blue box\n\n"
                                                  b"![a dot](t_media/image-1.png)\n")
                self.assertEqual(codes(result.reports), [("odt.media-limit", "note", 2)])
                command = result.reports[0]["directions"][0]["command"]
                self.assertEqual(command, ["ravlin", *[a for x in settings for a in ("--limit", x)], "t.odt"])
                raised = {k: int(v) for k, v in (x.split("=") for x in settings)}
                again = ravlin.convert(input_bytes=data, name="t.odt", limits={**limits, **raised})
                self.assertEqual((again.ok, again.reports, len(again.resources)), (True, [], 3))

