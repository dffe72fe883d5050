"""PPTX converted end to end through the Python API and the command line:
decks made by pandoc and LibreOffice (tests/fixtures/pptx, with the script
that made them), the repairs the walker makes, small packages written here
for the walker's rules, and every hostile package the reader refuses.
Markdown that carries structure is read back with cmark-gfm; the text of
every real deck is checked against what a plain zipfile scan finds in it."""

import io
import json
import os
import random
import re
import unittest
import zipfile

import ravlin
from support import declared
from test_docx import codes, render, without
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, damaged_part, logical, member, missing_part,
                             missing_relationships, read_at, refusals_at, repacked, report, via_api)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pptx")
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def fixture(name):
    return os.path.join(FIXTURES, name)


# ---------------------------------------------------------------- the reports

PROJECTION = report("pptx.presentation-projection", "A PRESENTATION LOSES ITS GEOMETRY",
                    "A slide deck is a spatial, animated medium. This projection keeps the readable content: titles, "
                    "body text, lists, tables, hyperlinks, image references, and speaker notes.",
                    "Positioning, animation, transitions, charts, SmartArt, and embedded media are absent from the "
                    "output.",
                    ("Keep the source", "Keep the source PPTX; the visual design exists only there. Run with --strict "
                     "to stop instead of converting with these losses."), severity="warning", loss="dropped")
NOT_ARCHIVE = report("pptx.not-an-archive", "NOT A READABLE PPTX ARCHIVE",
                     "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.", STOPPED,
                     ("Check the file", "Open the file in PowerPoint or LibreOffice to verify it is intact, and check "
                      "the detected format."))
PROTECTED = ("Remove the protection first", "Open the file in its native application with its password, remove "
             "the password protection, save, and convert the unprotected copy.")
MISSING = report("pptx.missing-presentation", "THE PRESENTATION PART IS MISSING",
                 "The archive opens but does not contain a readable ppt/presentation.xml, so it is not a presentation.",
                 STOPPED, ("Re-export the file", "Re-save the presentation from its native application and convert "
                           "the fresh copy."), samples=[member("ppt/presentation.xml")])
MALFORMED = report("pptx.malformed-xml", "MALFORMED XML INSIDE THE PRESENTATION",
                   "A part inside this presentation is not well-formed XML, so the presentation cannot be read.",
                   STOPPED, ("Re-export the file", "Open the presentation in PowerPoint or LibreOffice; if it opens, "
                             "re-save it and convert the fresh copy. If it does not, the file is corrupted and the "
                             "original producer must repair it."), samples=[member("ppt/presentation.xml")])
DOCTYPE = dict(MALFORMED, problem="A part inside this presentation carries a DOCTYPE declaration, which ravlin never "
               "reads, so the presentation cannot be read.")
MERGED = report("pptx.merged-cells", "MERGED TABLE CELLS FLATTENED",
                "A table on a slide merges cells across rows or columns, and Markdown tables have no merged cells.",
                "Each merged region keeps its content in the top-left cell; the covered cells are absent from the "
                "output.", ("Keep the source", "Keep the source presentation if the merged-cell layout matters."),
                severity="note", loss="structural")
RE_EXPORT = ("Re-export the file", "Re-save the presentation from its native application and convert the fresh copy.")
NOTES_CONTAINER = "markdown.container-attributes-dropped"


def slide_skipped(*locations):
    return report("pptx.slide-skipped", "A SLIDE WAS SKIPPED",
                  "The presentation lists a slide whose part is missing from the archive or cannot be read.",
                  "The slide's content is absent from the output; the other slides converted.", RE_EXPORT,
                  severity="warning", loss="dropped", count=len(locations),
                  samples=[logical(location) for location in locations])


def notes_skipped(*locations):
    return report("pptx.notes-skipped", "SPEAKER NOTES SKIPPED",
                  "A slide's speaker notes cannot be read: their part, or the slide's relationships part that links "
                  "to it, is missing from the archive or cannot be read.",
                  "Those notes are absent from the output; the slide itself converted.", RE_EXPORT,
                  severity="warning", loss="dropped", count=len(locations),
                  samples=[logical(location) for location in locations])


def slide_links_missing(*parts):
    return missing_part("pptx", "What the slide links to (pictures, link targets, speaker notes) is absent from the "
                        "output; its text converted.", *parts)


def truncated(location):
    return report("pptx.part-truncated", "A SLIDE BREAKS OFF",
                  "A slide or notes part is not well-formed XML, nests deeper than the XML depth limit, or carries a "
                  "DOCTYPE, which is never read.",
                  "The part's content up to the damage converted; the rest of it is absent from the output.",
                  RE_EXPORT, severity="warning", loss="dropped", samples=[logical(location)])


def limit_hit(source, limit, value, setting):
    return report("core.limit-exceeded", "A RESOURCE LIMIT WAS HIT",
                  f"Reading `{source}` as pptx exhausted `{limit}` ({value}).", STOPPED,
                  ("Raise the limit if the input is trusted",
                   f"If the file is trusted, retry with --limit {setting}. The converter may then use up to that much "
                   "for it; otherwise split or shrink the source.", ["ravlin", "--limit", setting, source]),
                  exit_class="limit", samples=[{"kind": "path", "operation": "read the input", "path": source}])


# ---------------------------------------------------------------- packages written here


def package(*slides, notes=None, media=(), slide_rels=None):
    """A minimal PPTX: one slide per spTree content given; `notes` the spTree
    of the first slide's notes; `slide_rels` extra relationships of the first
    slide (id, type suffix, target)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        ids = "".join(f'<p:sldId id="{256 + i}" r:id="rId{i + 1}"/>' for i in range(len(slides)))
        z.writestr("ppt/presentation.xml",
                   f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst>{ids}</p:sldIdLst></p:presentation>')
        items = "".join(f'<Relationship Id="rId{i + 1}" Type="{R}/slide" Target="slides/slide{i + 1}.xml"/>'
                        for i in range(len(slides)))
        z.writestr("ppt/_rels/presentation.xml.rels", f'<Relationships xmlns="{PKG}">{items}</Relationships>')
        for i, tree in enumerate(slides):
            z.writestr(f"ppt/slides/slide{i + 1}.xml", part(tree))
        first = list(slide_rels or [])
        if notes is not None:
            first.append(("rIdNotes", "notesSlide", "../notesSlides/notesSlide1.xml"))
            z.writestr("ppt/notesSlides/notesSlide1.xml", part(notes, "notes"))
        if first:
            items = "".join(f'<Relationship Id="{r[0]}" Type="{R}/{r[1]}" Target="{r[2]}"/>' for r in first)
            z.writestr("ppt/slides/_rels/slide1.xml.rels", f'<Relationships xmlns="{PKG}">{items}</Relationships>')
        for name, data in media:
            z.writestr(name, data)
    return buffer.getvalue()


def part(tree, root="sld"):
    return (f'<p:{root} xmlns:p="{P}" xmlns:a="{A}" xmlns:r="{R}" xmlns:mc="{MC}"><p:cSld><p:spTree>{tree}'
            f"</p:spTree></p:cSld></p:{root}>")


def sp(body, ph=None, xfrm=""):
    placeholder = f"<p:ph {ph}/>" if ph is not None else ""
    return (f"<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>{placeholder}</p:nvPr></p:nvSpPr>"
            f"<p:spPr>{xfrm}</p:spPr><p:txBody><a:bodyPr/>{body}</p:txBody></p:sp>")


def p(runs, ppr=""):
    return f"<a:p>{ppr}{runs}</a:p>"


def r(text, rpr=""):
    return f"<a:r>{rpr}<a:t>{text}</a:t></a:r>"


def convert_bytes(data, **options):
    return ravlin.convert(input_bytes=data, name="t.pptx", **options)


def slide_texts(path):
    """Every a:t of the slides and their notes, in presentation order: what a
    user scripting zipfile and a regular expression would pull out."""
    with zipfile.ZipFile(path) as z:
        presentation = z.read("ppt/presentation.xml").decode()
        targets = dict(re.findall(r'Id="([^"]+)"[^>]*Target="([^"]+)"', z.read("ppt/_rels/presentation.xml.rels")
                                  .decode()))
        texts = []
        for rid in re.findall(r'<p:sldId [^>]*r:id="([^"]+)"', presentation):
            name = "ppt/" + targets[rid]
            texts += re.findall(r"<a:t>([^<]*)</a:t>", z.read(name).decode())
            rels = name.replace("slides/", "slides/_rels/") + ".rels"
            notes = re.findall(r'notesSlide" Target="../notesSlides/([^"]+)"', z.read(rels).decode())
            if notes:
                body = z.read("ppt/notesSlides/" + notes[0]).decode()
                # The slide number placeholder is page furniture.
                body = re.sub(r'<p:sp>(?:(?!</p:sp>).)*type="sldNum"(?:(?!</p:sp>).)*</p:sp>', "", body)
                texts += re.findall(r"<a:t>([^<]*)</a:t>", body)
        return texts


# ---------------------------------------------------------------- real decks

DECK_MARKDOWN = """## Quarterly Review

Ana Lima

2024-03-15

## Highlights

- Revenue **grew** by _twelve_ percent

  - Mostly from [the new shop](https://example.com/shop)

  - Costs stayed flat

- Hiring finished

Mention the shop launch first.

Then the hiring.

## Steps

1. Plan

2. Build

   1. Test

3. Ship

## Figures

| Region | Amount |
| ------ | ------ |
| North  | 1200   |
| South  | 980    |

## Picture

![fig: dot.png]({stem}_media/image-1.png)

a red dot

## Accents and more

Café, naïve. CJK: 漢字かな. Emoji: 😀.
"""

LO_MARKDOWN = """## Quarterly Review

Ana Lima, March 2024

## Highlights

- Revenue **grew** by _twelve_ percent

  - Mostly from [the new shop](https://example.com/shop)

  - Costs stayed flat

- Hiring finished

Mention the shop launch first.

Then the hiring.

## Steps

1. Plan

2. Build

   1. Test

3. Ship

## Figures

| Region       | Q1  | Q2   |
| ------------ | --- | ---- |
| North (both) |     | 1200 |
| South        | 980 | 1010 |
|              | 990 | 1020 |

## Picture

![a red dot]({stem}_media/image-1.png)

Grouped one

Grouped two

## Accents and more

Café, naïve. CJK: 漢字かな. Emoji: 😀.

Second line\\
after a break
"""


class RealDecksTest(TempDirTest):
    def check_structure(self, markdown, stem):
        html = render(markdown)
        for fragment in ("<h2>Quarterly Review</h2>", "<h2>Highlights</h2>", "<strong>grew</strong>",
                         "<em>twelve</em>", '<a href="https://example.com/shop">the new shop</a>',
                         "<li>\n<p>Revenue", "<ul>\n<li>\n<p>Mostly from", "<ol>\n<li>\n<p>Plan</p>",
                         "<li>\n<p>Build</p>\n<ol>\n<li>Test</li>", "<th>Region</th>", f'src="{stem}_media/image-1.png"',
                         "漢字かな", "😀"):
            self.assertIn(fragment, html)

    def test_pandoc_deck_publishes_its_picture(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"{via}-out")
                got = run(fixture("deck.pptx"), os.path.join(out, "deck.md"))
                self.assertEqual(got.exit, 0, got.reports)
                self.assertEqual([x["code"] for x in got.reports], ["pptx.presentation-projection", NOTES_CONTAINER])
                self.assertEqual(got.reports[0], PROJECTION)
                markdown = self.read(f"{via}-out/deck.md")
                self.assertEqual(markdown.decode(), DECK_MARKDOWN.format(stem="deck"))
                self.check_structure(markdown, "deck")
                self.assertIn("<td>980</td>", render(markdown))
                with open(fixture("dot.png"), "rb") as f:
                    self.assertEqual(self.read(f"{via}-out/deck_media/image-1.png"), f.read())
                manifest = json.loads(self.read(f"{via}-out/deck.md.ravlin.json"))
                self.assertEqual([(m["path"], m["mime"], m["source"]) for m in manifest["media"]],
                                 [("deck_media/image-1.png", "image/png", "ppt/media/image1.png")])
                self.assertEqual(manifest["source"]["format"], "pptx")

    def test_libreoffice_deck_with_merges_group_and_layout(self):
        result = ravlin.convert(fixture("deck-lo.pptx"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), LO_MARKDOWN.format(stem="deck-lo"))
        self.check_structure(result.artifact, "deck-lo")
        self.assertEqual(codes(result.reports), [("pptx.presentation-projection", "warning", 1),
                                                 ("pptx.merged-cells", "note", 1), (NOTES_CONTAINER, "note", 1),
                                                 ("markdown.cell-span-degraded", "note", 2)])
        self.assertEqual(result.reports[1], MERGED)
        # One layout row per shape that produced a block, on its slide, in
        # EMU as LibreOffice wrote them (the title of slide 2 first there).
        rows = json.loads(result.manifest_json)["facets"]["layout"]["rows"]
        self.assertEqual([row["surface_index"] for row in rows], [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5])
        self.assertEqual({row["surface"] for row in rows}, {"slide"})
        self.assertEqual([(row["x"], row["y"], row["width"], row["height"]) for row in rows[2:4]],
                         [(720000, 360000, 8640000, 1080000), (720000, 1800000, 8640000, 4320000)])

    def test_second_producer_and_rewritten_packages_read_alike(self):
        # Indented parts hide nothing; strict namespaces read like the
        # transitional ones.
        for name, original in (("pretty.pptx", "deck-lo.pptx"), ("strict.pptx", "deck.pptx")):
            with self.subTest(name=name):
                got = ravlin.convert(fixture(name))
                want = ravlin.convert(fixture(original))
                self.assertTrue(got.ok, got.reports)
                stem = name.split(".")[0]
                self.assertEqual(got.artifact.replace(f"{stem}_media".encode(), f"{original[:-5]}_media".encode()),
                                 want.artifact)
                self.assertEqual(got.reports, want.reports)

    def test_text_matches_a_plain_scan_of_the_archive(self):
        # Every a:t run, in order, with runs of one paragraph joined: what is
        # absent from the Markdown is only what the reports name.
        for name in ("deck.pptx", "deck-lo.pptx", "strict.pptx", "pretty.pptx"):
            with self.subTest(name=name):
                markdown = ravlin.convert(fixture(name)).artifact.decode()

                def flatten(text):
                    return " ".join(re.sub(r"[\s*_\\|#\-\[]+", " ", text).split())

                flat = flatten(re.sub(r"\]\([^)]*\)", "", markdown))
                at = 0
                for text in slide_texts(fixture(name)):
                    words = flatten(text)
                    if not words:
                        continue
                    found = flat.find(words, at)
                    self.assertGreaterEqual(found, 0, (text, flat[at:at + 200]))
                    at = found

    def test_strict_content_refuses_the_projection(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("deck.pptx"), strict="content")
                self.assertEqual(got.exit, 1)
                self.assertEqual([x["code"] for x in got.reports][-1], "core.strict-refused")


# ---------------------------------------------------------------- the walker's rules and repairs


class WalkerTest(unittest.TestCase):
    def test_fixture_cases(self):
        cases = [
            # One branch of each mc:AlternateContent.
            ("alternate.pptx", "fallback one\n\nonly choice\n\nfirst choice\n", []),
            # A hostile span stops at the grid; the vertical merge's covered
            # positions stay empty cells, so the cells after them keep their
            # columns; a horizontal cover adds nothing to the span before it.
            ("spans.pptx", "| a          | b   | c   |\n| ---------- | --- | --- |\n| d          |     | f   |\n"
                           "| wide       |     |     |\n| two by two |     | g   |\n|            |     | h   |\n",
             ["pptx.merged-cells", "markdown.cell-span-degraded"]),
            # A paragraph in a paragraph ends the outer one; a table in a
            # paragraph ends it too; text and pictures outside a table's
            # cells are dropped; a list opened in a cell closes with it.
            ("nesting.pptx", "outer\n\n- - - inner\n\nbefore table\n\n| deep in cell |\n| ------------ |\n",
             ["markdown.table-cell-flattened"]),
        ]
        for name, markdown, extra in cases:
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual([x["code"] for x in result.reports], ["pptx.presentation-projection"] + extra)

    def test_walker_rules(self):
        title = 'type="title"'
        bullet = '<a:pPr lvl="{}"><a:buChar char="-"/></a:pPr>'
        number = '<a:pPr lvl="{}"><a:buAutoNum type="arabicPeriod"/></a:pPr>'
        link = '<a:rPr b="1"><a:hlinkClick r:id="rIdL"/></a:rPr>'
        cases = [
            ("a title never becomes a list item", [sp(p(r("T1"), bullet.format(1)) + p(r("T2")), title)], None,
             (), "## T1\n\n## T2\n"),
            ("in the notes a title is a paragraph", [sp(p(r("slide")))], sp(p(r("N")), title), (), "slide\n\nN\n"),
            ("levels 0, 1, 1 without bullets in a text box",
             [sp(p(r("top")) + p(r("a"), '<a:pPr lvl="1"/>') + p(r("b"), '<a:pPr lvl="1"/>') + p(r("after")))], None,
             (), "top\n\n- - a\n\n  - b\n\nafter\n"),
            ("a body placeholder's paragraphs inherit bullets",
             [sp(p(r("one")) + p(r("two"), '<a:pPr lvl="1"/>') + p(r("plain"), "<a:pPr><a:buNone/></a:pPr>"),
                 'idx="1"')], None, (), "- one\n\n  - two\n\nplain\n"),
            ("a character then a number at one level make two lists",
             [sp(p(r("x"), bullet.format(0)) + p(r("y"), number.format(0)))], None, (), "- x\n\n1. y\n"),
            ("white space before the properties hides nothing",
             [sp(f"<a:p>\n  {bullet.format(0)}\n  <a:r>\n    <a:rPr b=\"1\"/>\n    <a:t>bold item</a:t>\n  </a:r>\n"
                 "</a:p>")], None, (), "- **bold item**\n"),
            ("link and bold, then bold alone; equal styles merge",
             [sp(p(r("linked", link) + r(" also", link) + r(" bold", '<a:rPr b="1"/>') + r(" it", '<a:rPr i="1"/>')))],
             None, (("rIdL", "hyperlink", "https://example.com/"),),
             "[**linked also**](https://example.com/) **bold** _it_\n"),
            ("relative targets link nowhere, mail addresses do",
             [sp(p(r("rel", '<a:rPr><a:hlinkClick r:id="rIdL"/></a:rPr>')
                   + r(" mail", '<a:rPr><a:hlinkClick r:id="rIdM"/></a:rPr>')))], None,
             (("rIdL", "slide", "slide2.xml"), ("rIdM", "hyperlink", "mailto:ana@example.com")),
             "rel[ mail](mailto:ana@example.com)\n"),
            ("a break before any text is dropped, one after it kept",
             [sp(p('<a:br/>' + r("a") + "<a:br/>" + r("b")))], None, (), "a\\\nb\n"),
            ("table head from firstRow",
             ['<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblPr firstRow="1"/><a:tblGrid><a:gridCol/>'
              "</a:tblGrid>" + "".join(f"<a:tr><a:tc><a:txBody>{p(r(t))}</a:txBody></a:tc></a:tr>"
                                       for t in ("h", "b1", "b2"))
              + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>"], None, (), "| h   |\n| --- |\n| b1  |\n| b2  |\n"),
            ("a picture without its relationship keeps its description",
             ['<p:pic><p:nvPicPr><p:cNvPr id="1" name="Picture 3" descr="a chart"/></p:nvPicPr><p:blipFill>'
              '<a:blip r:embed="rIdGone"/></p:blipFill></p:pic>'], None, (), "![a chart]()\n"),
            ("a picture without a description is named",
             ['<p:pic><p:nvPicPr><p:cNvPr id="1" name="Picture 3"/></p:nvPicPr></p:pic>'], None, (),
             "![Picture 3]()\n"),
            ("notes page furniture is not notes",
             [sp(p(r("slide")))], sp(p(r("notes")), 'type="body" idx="1"') + sp(p(r("7")), 'type="sldNum"')
             + sp(p(r("footer")), 'type="ftr"'), (), "slide\n\nnotes\n"),
        ]
        for label, slides, notes, rels, markdown in cases:
            with self.subTest(label):
                result = convert_bytes(package(*slides, notes=notes, slide_rels=rels))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)

    def test_only_the_first_notes_part(self):
        data = package(sp(p(r("slide"))), notes=sp(p(r("first notes")), 'type="body"'),
                       slide_rels=(("rIdA", "notesSlide", "../notesSlides/notesSlide1.xml"),
                                   ("rIdB", "notesSlide", "../notesSlides/other.xml")),
                       media=[("ppt/notesSlides/other.xml", part(sp(p(r("second notes"))), "notes"))])
        result = convert_bytes(data)
        self.assertEqual(result.artifact, b"slide\n\nfirst notes\n")

    def test_missing_parts_are_reported_by_slide(self):
        result = ravlin.convert(fixture("missing.pptx"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        # The picture's target climbs out of ppt/slides with ".." and keeps
        # its upper-case extension; the sldNum placeholder of the notes page
        # is not notes.
        self.assertEqual(result.artifact, b"## first\n\n![a dot](missing_media/image-1.png)\n\nfourth\n\nfourth notes\n")
        manifest = json.loads(result.manifest_json)
        self.assertEqual([(m["path"], m["mime"], m["source"]) for m in manifest["media"]],
                         [("missing_media/image-1.png", "image/png", "ppt/media/dot.PNG")])
        self.assertEqual(result.reports, [PROJECTION, notes_skipped("notes of slide 1"),
                                          slide_skipped("slide 2", "slide 3"), result.reports[3]])
        self.assertEqual(result.reports[3]["code"], NOTES_CONTAINER)
        # The slide whose id names no relationship takes no surface index; the
        # one whose part is missing does: the fourth slide is surface 2.
        rows = manifest["facets"]["layout"]["rows"]
        self.assertEqual([(row["surface_index"], row["x"]) for row in rows], [(0, 1), (2, 5)])
        data = package(sp(p(r("one")), xfrm='<a:xfrm><a:off x="-5" y="99999999999"/><a:ext cx="-1" cy="7"/></a:xfrm>'))
        rows = json.loads(convert_bytes(data, preserve_facets=True).manifest_json)["facets"]["layout"]["rows"]
        self.assertEqual([(row["x"], row["y"], row["width"], row["height"]) for row in rows],
                         [(-5, 2147483647, 0, 7)])

    def test_notes_lost_with_their_slides_relationships_join_the_notes_report(self):
        # The only link from a slide to its notes is the slide's
        # relationships part. Without it, a notes part that names the slide,
        # or else one that nothing reads and that names no slide, is that
        # slide's: its notes are skipped, counted with the others.
        slide2 = "ppt/slides/_rels/slide2.xml.rels"
        notes = "Mention the shop launch first."
        cases = [
            # missing.pptx already lacks the notes of slide 1; its notes part
            # for slide 4 names no slide.
            ("missing.pptx", ["ppt/slides/_rels/slide4.xml.rels"], "fourth notes",
             [PROJECTION, notes_skipped("notes of slide 1", "notes of slide 4"), slide_skipped("slide 2", "slide 3"),
              slide_links_missing("ppt/slides/_rels/slide4.xml.rels")]),
            # pandoc's deck: slide 2 has the notes, and notesSlide1 names it.
            ("deck.pptx", [slide2], notes, [PROJECTION, slide_links_missing(slide2), notes_skipped("notes of slide 2")]),
            ("deck.pptx", [slide2, "ppt/notesSlides/_rels/notesSlide1.xml.rels"], notes,
             [PROJECTION, slide_links_missing(slide2), notes_skipped("notes of slide 2")]),
        ]
        for name, deleted, lost, reports in cases:
            with self.subTest(name=name, deleted=deleted):
                self.assertIn(lost, convert_bytes(without(fixture(name))).artifact.decode())
                result = convert_bytes(without(fixture(name), *deleted))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual([r for r in result.reports if r["code"] != NOTES_CONTAINER], reports)
                self.assertNotIn(lost, result.artifact.decode())
        # Every slide linked: notes whose part names no slide lose nothing.
        result = convert_bytes(without(fixture("deck.pptx"), "ppt/notesSlides/_rels/notesSlide1.xml.rels"))
        self.assertEqual((notes in result.artifact.decode(), [r["code"] for r in result.reports]),
                         (True, [PROJECTION["code"], NOTES_CONTAINER]))

    def test_what_the_slides_relationships_lack_is_reported(self):
        # The notes part names its slide; the slide's relationships part,
        # the only way from the slide to its notes, is gone. A slide without
        # relationships whose notes nobody names loses nothing.
        notes_rels = (f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{R}/slide" '
                      f'Target="../slides/slide1.xml"/></Relationships>')
        whole = package(sp(p(r("slide"))), sp(p(r("second"))), notes=sp(p(r("notes")), 'type="body"'),
                        media=[("ppt/notesSlides/_rels/notesSlide1.xml.rels", notes_rels)])
        self.assertEqual(convert_bytes(whole).artifact, b"slide\n\nnotes\n\nsecond\n")
        buffer = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(whole)) as source, zipfile.ZipFile(buffer, "w") as target:
            for item in source.infolist():
                if item.filename != "ppt/slides/_rels/slide1.xml.rels":
                    target.writestr(item, source.read(item))
        result = convert_bytes(buffer.getvalue())
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact, b"slide\n\nsecond\n")
        self.assertEqual(result.reports, [PROJECTION, slide_links_missing("ppt/slides/_rels/slide1.xml.rels"),
                                          notes_skipped("notes of slide 1")])
        self.assertEqual(convert_bytes(package(sp(p(r("alone"))))).reports, [PROJECTION])
        # A link whose id the slide's relationships part lacks.
        lacking = convert_bytes(package(sp(p(r("site", '<a:rPr><a:hlinkClick r:id="rIdZ"/></a:rPr>'))),
                                        slide_rels=(("rIdL", "hyperlink", "https://example.com/"),)))
        self.assertEqual(lacking.reports, [PROJECTION, missing_relationships(
            "pptx", "The pictures and link targets of those ids are absent from the output; the slide's text "
            "converted.", 1, "ppt/slides/_rels/slide1.xml.rels")])

    def test_broken_parts_keep_what_came_before(self):
        for name, markdown in (("broken-slide.pptx", "kept\n\nlost\n\nnext slide\n"),
                               ("doctype-slide.pptx", "Hello\n")):
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual(result.reports, [PROJECTION, truncated("slide 1")])

    def test_media_limit_writes_the_description_and_the_limits_that_take_every_picture(self):
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()
        pictures = "".join(f'<p:pic><p:nvPicPr><p:cNvPr id="1" name="p{i}" descr="{d}"/></p:nvPicPr><p:blipFill>'
                           f'<a:blip r:embed="rId{i}"/></p:blipFill></p:pic>'
                           for i, d in ((7, ""), (8, "a blue box"), (7, ""), (9, "three"), (8, "")))
        data = package(pictures, pictures, media=[("ppt/media/one.png", png), ("ppt/media/two.webp", png + b"x"),
                                                  ("ppt/media/three.png", png + b"yy")],
                       slide_rels=(("rId7", "image", "../media/one.png"), ("rId8", "image", "/ppt/media/two.webp"),
                                   ("rId9", "image", "../media/three.png")))
        pictures_bytes = 3 * len(png) + 3
        cases = [
            ({"max_resources": 1}, "max_resources=3"),
            ({"max_resource_bytes": len(png) + 1}, f"max_resource_bytes={pictures_bytes}"),
            ({"max_resources": 1, "max_resource_bytes": len(png)},
             f"max_resources=3 --limit max_resource_bytes={pictures_bytes}"),
        ]
        for limits, setting in cases:
            with self.subTest(limits=limits):
                result = convert_bytes(data, limits=limits)
                self.assertTrue(result.ok, result.reports)
                # A refused picture is its description (its name when it has
                # none), never a link into the package.
                self.assertEqual(result.artifact.decode().split("\n\n")[:5],
                                 ["![p7](t_media/image-1.png)", "a blue box", "![p7](t_media/image-1.png)", "three",
                                  "p8"])
                # Each showing counts, in one report. The second slide refers
                # to pictures, but the archive lacks its relationships: they
                # are missing, and said to be.
                (refused,) = [x for x in result.reports if x["code"] == "pptx.media-limit"]
                self.assertEqual(refused["count"], 3)
                (direction,) = refused["directions"]
                self.assertEqual(direction["command"], ["ravlin", *f"--limit {setting}".split(), "t.pptx"])
                settings = dict(x.split("=") for x in setting.split(" --limit "))
                again = convert_bytes(data, limits={**limits, **{k: int(v) for k, v in settings.items()}})
                self.assertEqual([x["code"] for x in again.reports], [PROJECTION["code"], "pptx.missing-part"])
                self.assertEqual([m.data for m in again.resources], [png, png + b"x", png + b"yy"])
        result = convert_bytes(data)
        self.assertEqual([m["mime"] for m in json.loads(result.manifest_json)["media"]],
                         ["image/png", "image/webp", "image/png"])

    def test_stacks_past_their_bounds(self):
        table = ("<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblGrid><a:gridCol/></a:tblGrid><a:tr><a:tc>"
                 "<a:txBody>")
        table_end = "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>"
        # Level 9 in a text body that starts at level 9.
        deepest = '<a:pPr lvl="8"><a:buChar char="-"/></a:pPr>'
        cases = [
            ("eight tables nest", table * 8 + p(r("x")) + table_end * 8, True),
            ("a ninth does not", table * 9 + p(r("x")) + table_end * 9, False),
            ("a seventeenth list level", ("<p:sp><p:txBody>" + p(r("x"), deepest)) * 2 + "</p:txBody></p:sp>" * 2,
             False),
            ("129 open elements", "<p:grpSp>" * 126 + "</p:grpSp>" * 126, False),
            ("128 open elements", "<p:grpSp>" * 125 + "</p:grpSp>" * 125, True),
        ]
        for label, tree, ok in cases:
            with self.subTest(label):
                result = convert_bytes(package(tree))
                self.assertEqual(result.ok, ok, result.reports)
                if not ok:
                    self.assertEqual([x["code"] for x in result.reports],
                                     ["pptx.presentation-projection", "core.depth-limit-exceeded"])


class TagSoupTest(unittest.TestCase):
    """Random nestings of the elements the walker treats specially, in
    places no producer puts them: every one converts to a valid tree (the
    builder would stop the process on a broken nesting) or stops at a depth
    limit."""

    CONTAINERS = ["p:sp", "p:graphicFrame", "p:txBody", "a:txBody", "a:p", "a:r", "a:t", "a:tbl", "a:tr", "a:tc",
                  "p:grpSp", "p:pic", "a:pPr", "a:rPr", "a:tblPr", "a:tblGrid", "mc:AlternateContent", "mc:Choice",
                  "mc:Fallback", "a:fld", "p:nvPr", "a:xfrm", "p:xfrm", "a:br"]
    LEAVES = ['p:ph type="title"', 'p:ph type="sldNum"', 'p:ph idx="1"', "a:br", 'a:buChar char="x"', "a:buNone",
              'a:buAutoNum type="arabicPeriod"', 'a:pPr lvl="3"', 'a:pPr lvl="300"', 'a:rPr b="1" i="true"',
              'a:hlinkClick r:id="rIdL"', 'a:blip r:embed="rIdI"', 'p:cNvPr descr="d"', 'a:off x="1" y="-2"',
              'a:ext cx="5" cy="6"', "a:gridCol", 'a:tc gridSpan="3"', 'a:tc vMerge="1"', 'a:tc hMerge="1"', "a:p",
              'a:tblPr firstRow="1"']
    TEXTS = ["hello", " ", "\n  ", "x y", "漢字"]
    USUAL = {
        None: ["p:sp", "p:sp", "p:graphicFrame", "p:grpSp", "p:pic", "mc:AlternateContent"],
        "p:sp": ["p:txBody", "p:nvPr", "a:xfrm"],
        "p:txBody": ["a:p", "a:p", "a:p"],
        "a:txBody": ["a:p", "a:p"],
        "a:p": ["a:r", "a:r", "a:pPr", "a:br", "a:fld"],
        "a:r": ["a:t", "a:rPr"],
        "p:graphicFrame": ["a:tbl", "p:xfrm"],
        "a:tbl": ["a:tr", "a:tr", "a:tblGrid", "a:tblPr"],
        "a:tr": ["a:tc", "a:tc"],
        "a:tc": ["a:txBody"],
        "p:grpSp": ["p:sp", "p:pic", "p:grpSp"],
        "mc:AlternateContent": ["mc:Choice", "mc:Fallback"],
        "mc:Choice": ["p:sp", "a:p"],
        "mc:Fallback": ["p:sp", "a:p"],
    }

    def soup(self, rng, parent, depth, budget):
        out = []
        for _ in range(rng.randint(2, 8) if parent is None else rng.randint(0, 4)):
            budget[0] += 1
            if budget[0] > 200:
                break
            roll = rng.random()
            if parent == "a:t":
                out.append(rng.choice(self.TEXTS))
            elif roll < 0.6 and depth < 30:
                usual = self.USUAL.get(parent)
                name = rng.choice(usual) if usual and rng.random() < 0.85 else rng.choice(self.CONTAINERS)
                out.append(f"<{name}>" + self.soup(rng, name, depth + 1, budget) + f"</{name}>")
            elif roll < 0.9:
                out.append(f"<{rng.choice(self.LEAVES)}/>")
            else:
                out.append(rng.choice(self.TEXTS))
        return "".join(out)

    def test_random_nestings(self):
        rng = random.Random(2024)
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()
        rels = (("rIdL", "hyperlink", "https://example.com/"), ("rIdI", "image", "../media/dot.png"))
        for i in range(300):
            slides = [self.soup(rng, None, 0, [0]) for _ in range(2)]
            notes = self.soup(rng, None, 0, [0])
            result = convert_bytes(package(*slides, notes=notes, slide_rels=rels, media=[("ppt/media/dot.png", png)]))
            found = [x["code"] for x in result.reports]
            with self.subTest(i=i):
                self.assertNotIn("core.invalid-document-tree", found)
                if not result.ok:
                    self.assertIn("core.depth-limit-exceeded", found)


# ---------------------------------------------------------------- refusals and limits


class RefusalsTest(TempDirTest):
    def test_hostile_packages(self):
        # The suggestions are what the directory declares.
        largest, ratio, _ = declared(fixture("spaces-300mib.pptx"))
        lying = declared(fixture("lying-size.pptx"))[0]
        entry_limit = ("max_entry_uncompressed", 268435456)
        cases = [
            ("spaces-300mib.pptx", {}, 3,
             [PROJECTION, limit_hit("spaces-300mib.pptx", *entry_limit, f"max_entry_uncompressed={largest}")]),
            ("spaces-300mib.pptx", {"max_entry_uncompressed": 536870912}, 3,
             [PROJECTION,
              limit_hit("spaces-300mib.pptx", "max_compression_ratio", 200, f"max_compression_ratio={ratio}")]),
            ("lying-size.pptx", {}, 3,
             [PROJECTION, limit_hit("lying-size.pptx", *entry_limit, f"max_entry_uncompressed={lying}")]),
            ("deep.pptx", {}, 3, [PROJECTION, limit_hit("deep.pptx", "max_xml_depth", 256, "max_xml_depth=4096")]),
            ("doctype.pptx", {}, 1, [PROJECTION, DOCTYPE]),
            ("no-presentation.pptx", {}, 1, [MISSING]),
            ("hostile-name.pptx", {}, 1, [NOT_ARCHIVE]),
            ("encrypted-flag.pptx", {}, 1, [NOT_ARCHIVE]),
            ("method-9.pptx", {}, 1, [NOT_ARCHIVE]),
            ("truncated.pptx", {}, 1, [NOT_ARCHIVE]),
            ("password.pptx", {}, 1, [report("pptx.encryption-refused", "THE PRESENTATION IS ENCRYPTED",
                                             "This file is protected with a password: it holds an encrypted package "
                                             "instead of a ZIP archive, and ravlin does not decrypt documents.",
                                             STOPPED, PROTECTED)]),
        ]
        for name, limits, exit_code, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(name=name, limits=limits, via=via):
                    out = self.fresh_dir(f"{via}-{name}-{len(limits)}")
                    got = run(fixture(name), os.path.join(out, "x.md"), limits=limits)
                    self.assertEqual((got.exit, got.reports), (exit_code, refusals_at(reports, name)))
                    self.assertEqual(os.listdir(out), [])

    def test_limits_at_and_one_past(self):
        with zipfile.ZipFile(fixture("deck.pptx")) as z:
            entries = len(z.infolist())
            longest = max(len(i.filename) for i in z.infolist())
        # The presentation part nested 200 deep around its slide list.
        nested = package(sp(p(r("x"))))
        with zipfile.ZipFile(io.BytesIO(nested)) as z:
            parts = {i.filename: z.read(i) for i in z.infolist()}
        parts["ppt/presentation.xml"] = parts["ppt/presentation.xml"].replace(
            b"<p:sldIdLst>", b"<x>" * 199 + b"<p:sldIdLst>").replace(b"</p:sldIdLst>", b"</p:sldIdLst>" + b"</x>" * 199)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data in parts.items():
                z.writestr(name, data)
        nested_path = self.write("nested.pptx", buffer.getvalue())
        cases = [
            (nested_path, "max_xml_depth", 201, True),
            (nested_path, "max_xml_depth", 200, False),
            (fixture("deck.pptx"), "max_archive_entries", entries, True),
            (fixture("deck.pptx"), "max_archive_entries", entries - 1, False),
            (fixture("deck.pptx"), "max_entry_name_bytes", longest, True),
            (fixture("deck.pptx"), "max_entry_name_bytes", longest - 1, False),
            (fixture("two-slides.pptx"), "max_total_uncompressed", 200000, True),
            (fixture("two-slides.pptx"), "max_total_uncompressed", 100000, False),
        ]
        for path, limit, value, ok in cases:
            with self.subTest(path=os.path.basename(path), limit=limit, value=value):
                got = via_api(path, limits={limit: value})
                if ok:
                    self.assertEqual(got.exit, 0, got.reports)
                    continue
                self.assertEqual((got.exit, [x["code"] for x in got.reports][-1]), (3, "core.limit-exceeded"))
                # The report names the limit it met and the command that gets
                # past it: the cap, or what the directory declares.
                command = got.reports[-1]["directions"][0]["command"]
                self.assertEqual(command[:2], ["ravlin", "--limit"])
                name, suggestion = command[2].split("=")
                suggestion = int(suggestion)
                self.assertEqual(name, limit)
                if limit == "max_total_uncompressed":
                    self.assertTrue(value < suggestion <= declared(path)[2], suggestion)
                else:
                    self.assertEqual(suggestion, {"max_xml_depth": 4096, "max_archive_entries": entries,
                                                  "max_entry_name_bytes": longest}[limit])
                retried = via_api(path, limits={limit: suggestion})
                self.assertEqual(retried.exit, 0, retried.reports)

    def test_presentation_part_breaking_after_its_slides(self):
        # The slides were read, but the list they came from is not
        # well-formed: the deck is refused all the same.
        data = package(sp(p(r("one"))), sp(p(r("two"))))
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            parts = {i.filename: z.read(i) for i in z.infolist()}
        parts["ppt/presentation.xml"] = parts["ppt/presentation.xml"].replace(b"</p:presentation>", b"</p:x>")
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, part_data in parts.items():
                z.writestr(name, part_data)
        result = convert_bytes(buffer.getvalue())
        self.assertEqual((result.ok, result.reports), (False, refusals_at([PROJECTION, MALFORMED], "t.pptx")))

    def test_a_deck_that_converts_to_nothing_is_refused(self):
        # The presentation's relationships part alone links its slide list
        # to the slides; a deck whose listed slides cannot be read, but for
        # empty ones, would convert to nothing.
        rels = "ppt/_rels/presentation.xml.rels"

        def unreadable(part, empty=False):
            if empty:
                return report("pptx.slides-unreadable", "NO SLIDE WITH CONTENT COULD BE READ",
                              "The slides of the presentation that could be read are empty, and the others could not "
                              "be located or read.", STOPPED, RE_EXPORT, samples=[member(part)])
            return report("pptx.slides-unreadable", "NO SLIDE COULD BE READ",
                          "The presentation lists slides, but none of their parts could be located or read.",
                          STOPPED, RE_EXPORT, samples=[member(part)])

        two = package(sp(p(r("one"))), sp(p(r("two"))))
        three = package(sp(p(r("one"))), sp(p(r("two"))), sp(p(r("three"))))
        # The third slide names the second one's part.
        shared = zipfile.ZipFile(io.BytesIO(three)).read(rels).replace(b"slides/slide3.xml", b"slides/slide2.xml")
        cases = [
            (repacked(two, damage=[rels]), [damaged_part(NOT_ARCHIVE, rels)], None),
            (repacked(two, damage=["ppt/presentation.xml"]), [damaged_part(NOT_ARCHIVE, "ppt/presentation.xml")],
             None),
            (repacked(two, drop=[rels]),
             [PROJECTION, missing_part("pptx", "Without it no slide of the presentation can be located.", rels),
              unreadable(rels)], None),
            (repacked(two, drop=["ppt/slides/slide1.xml", "ppt/slides/slide2.xml"]),
             [PROJECTION, unreadable("ppt/slides/slide1.xml")], None),
            (repacked(package("", sp(p(r("two")))), damage=["ppt/slides/slide2.xml"]),
             [PROJECTION, unreadable("ppt/slides/slide2.xml", empty=True)], None),
            # A part that did not read for one slide is skipped again for the
            # next that names it, not called a repeat of what was shown.
            (repacked(three, replace={rels: shared}, damage=["ppt/slides/slide2.xml"]),
             [PROJECTION, slide_skipped("slide 2", "slide 3")], b"one\n"),
        ]
        # Slides that break off before they give anything were not read,
        # whatever the break: a DOCTYPE, bytes that are no XML, text alone,
        # no bytes at all. One whose root is no slide's was not read either.
        slides = ["ppt/slides/slide1.xml", "ppt/slides/slide2.xml"]
        both_broken = dict(truncated("slide 1"), count=2, samples=[logical("slide 1"), logical("slide 2")])
        for content in (b'<?xml version="1.0"?><!DOCTYPE x><p:sld/>', bytes(range(256)), b"slide one", b""):
            cases.append((repacked(two, replace={name: content for name in slides}),
                          [PROJECTION, both_broken, unreadable(slides[0])], None))
        cases.append((repacked(two, replace={name: b"<x><y>one</y></x>" for name in slides}),
                      [PROJECTION, unreadable(slides[0])], None))
        # So is a presentation part that is no XML document, or no
        # presentation.
        presentation = "ppt/presentation.xml"
        cases += [(repacked(two, replace={presentation: b"slide one"}), [PROJECTION, MALFORMED], None),
                  (repacked(two, replace={presentation: b""}), [PROJECTION, MALFORMED], None),
                  (repacked(two, replace={presentation: f'<p:sldIdLst xmlns:p="{P}"/>'.encode()}),
                   [PROJECTION, MISSING], None)]
        for data, reports, markdown in cases:
            with self.subTest(reports=[x["code"] for x in reports]):
                result = convert_bytes(data)
                self.assertEqual((result.ok, result.reports, result.artifact),
                                 (markdown is not None, refusals_at(reports, "t.pptx"), markdown))
        # A slide the depth limit cuts stops the read: the limit is in the
        # way, and the value it suggests reads every slide.
        result = convert_bytes(two, limits={"max_xml_depth": 3})
        self.assertEqual((result.exit_class_name, result.reports),
                         ("limit", refusals_at([PROJECTION, limit_hit("t.pptx", "max_xml_depth", 3, "max_xml_depth=4096")],
                                               "t.pptx")))
        self.assertEqual(convert_bytes(two, limits={"max_xml_depth": 4096}).artifact, b"one\n\ntwo\n")

    def test_deep_slide_meets_the_element_stack(self):
        result = ravlin.convert(fixture("deep-slide.pptx"))
        self.assertFalse(result.ok)
        self.assertEqual([x["code"] for x in result.reports],
                         ["pptx.presentation-projection", "core.depth-limit-exceeded"])

    def test_not_a_zip_with_a_pptx_name(self):
        result = ravlin.convert(input_bytes=b"PK\x03\x04 not really", name="x.pptx", from_format="pptx")
        self.assertEqual((result.ok, result.reports), (False, [read_at(NOT_ARCHIVE, "x.pptx")]))


if __name__ == "__main__":
    unittest.main()
