"""ODP converted end to end through the Python API and the command line: a
deck that pandoc wrote as PPTX and LibreOffice turned into ODP
(tests/fixtures/odf, with the script that made it), its slide headings,
lists, table and notes, the positions kept as layout rows, and the
refusals."""

import io
import json
import os
import zipfile

import ravlin
from test_docx import render
from test_end_to_end import RUNNERS, STOPPED, TempDirTest, member, read_at, refusals_at, repacked, report, via_api
from test_odt import numbered_items, shown_items

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "odf")

PROJECTION = report("odp.presentation-projection", "A PRESENTATION LOSES THE MOST",
                    "A slide deck is a spatial, animated medium, and this projection keeps only its text: titles, "
                    "body text, and speaker notes.",
                    "Positioning, animation, transitions, images, charts, and non-text shapes are absent from the "
                    "output.",
                    ("Keep the source", "Keep the source ODP; the visual design exists only there. Run with "
                     "--strict to stop instead of converting with these losses."),
                    severity="warning", loss="dropped")

# LibreOffice keeps the deck's nested bullet in a list of its own. The
# slide-number placeholder of the first slide's notes is left out.
DECK_MARKDOWN = """## Quarterly **review**

- Growth in _every_ region

* - Lisboa: café sales
* New office in 東京 🎉

Speak slowly on this slide.

## Steps

1. Plan
2. Build

## Figures

| Region | Sales |
| ------ | ----- |
| North  | 120   |

## Picture

a red dot
"""


class DeckTest(TempDirTest):
    def test_libreoffice_deck(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(os.path.join(FIXTURES, "deck.odp"))
                self.assertEqual(got.exit, 0)
                self.assertEqual([r["code"] for r in got.reports],
                                 ["odp.presentation-projection", "markdown.container-attributes-dropped"])
                self.assertEqual(got.reports[0], PROJECTION)
                self.assertEqual(got.artifact.decode(), DECK_MARKDOWN)
                html = render(got.artifact)
                for fragment in ("<h2>Quarterly <strong>review</strong></h2>", "<h2>Steps</h2>",
                                 "<ol>\n<li>Plan</li>", "<th>Region</th>", "<td>120</td>", "東京 🎉"):
                    self.assertIn(fragment, html)

    def test_list_numbers_are_those_the_producer_shows(self):
        # lists.odp: a slide list starting at 5, against the text of
        # LibreOffice's PDF of the deck.
        result = ravlin.convert(os.path.join(FIXTURES, "lists.odp"))
        self.assertEqual([r["code"] for r in result.reports],
                         ["odp.presentation-projection", "markdown.container-attributes-dropped"])
        self.assertEqual(numbered_items(result.artifact), shown_items(os.path.join(FIXTURES, "lists-odp.txt")))

    def test_positions_are_layout_rows(self):
        result = ravlin.convert(os.path.join(FIXTURES, "deck.odp"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["layout"]["rows"]
        # Each slide's title frame (1.27 cm, 0.572 cm; 22.859 cm by 2.38 cm)
        # on the first block it gives.
        titles = [(r["surface_index"], r["x"], r["y"], r["width"], r["height"]) for r in rows
                  if r["width"] == 8229240 and r["height"] == 856800]
        self.assertEqual(titles, [(i, 457200, 205920, 8229240, 856800) for i in range(4)])
        self.assertEqual({r["surface"] for r in rows}, {"slide"})

    def test_refusals(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            z.writestr("mimetype", "application/vnd.oasis.opendocument.presentation")
            z.writestr("styles.xml", "<x/>")
        missing = report("odp.missing-content", "THE CONTENT PART IS MISSING",
                         "The archive opens but contains no content.xml, so it is not an OpenDocument presentation.",
                         STOPPED, ("Re-export the file", "Re-save the presentation from LibreOffice or its producing "
                                   "application and convert the fresh copy."))
        source = self.write("empty.odp", buffer.getvalue())
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source)
                self.assertEqual((got.exit, got.reports), (1, [read_at(missing, "empty.odp")]))
        # A content part that is no XML document (text alone, no bytes), or
        # holds another document, would convert to nothing.
        malformed = report("odp.malformed-xml", "MALFORMED XML INSIDE THE PRESENTATION",
                           "A part inside this presentation is not well-formed XML, or nests beyond the safety limit.",
                           STOPPED, ("Re-export the file", "Open the presentation in LibreOffice; if it opens, re-save "
                                     "it and convert the fresh copy."), samples=[member("content.xml")])
        foreign = dict(missing, problem="The archive's content.xml holds no OpenDocument content, so it is not an "
                       "OpenDocument presentation.", samples=[member("content.xml")])
        with open(os.path.join(FIXTURES, "deck.odp"), "rb") as f:
            deck = f.read()
        for content, expected in ((b"Slide one", malformed), (b"", malformed), (b"<x><y>Slide one</y></x>", foreign)):
            with self.subTest(content=content):
                got = via_api(self.write("content.odp", repacked(deck, replace={"content.xml": content})))
                self.assertEqual((got.exit, got.reports), (1, refusals_at([expected], "content.odp")))
