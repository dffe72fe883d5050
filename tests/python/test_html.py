"""HTML pages converted end to end, through the Python API and the command
line: real pages made by pandoc and LibreOffice and a saved news page,
checked against what Python's own HTML parser sees in them (the text a
browser would show, and the blocks that hold it); the GFM specification's
examples as cmark-gfm renders them, converted back and rendered again; and
the refusals and losses the reader reports, written out in full."""

import gzip
import html.parser
import json
import os
import unittest

import gfm
import ravlin
from test_end_to_end import RUNNERS, STOPPED, TempDirTest, manifest, read_at, report, via_cli

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "html")


def gfm_html(markdown: bytes) -> str:
    return gfm.render(markdown, unsafe=False)


# What a browser does not show.
HIDDEN = {"head", "title", "script", "style", "svg", "iframe", "noscript", "template"}
# Elements whose start or end separates words.
SEPARATE = {"br", "p", "li", "td", "th", "tr", "div", "h1", "h2", "h3", "h4", "h5", "h6", "dt", "dd", "option",
            "label", "button", "textarea", "blockquote", "pre", "figcaption", "caption"}
BLOCKS = ("h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "td", "th", "pre", "blockquote", "table", "hr", "img")


class PageView(html.parser.HTMLParser):
    """The words a browser shows, in order (an image by its description), and
    how many of each block element hold them. A table's caption is read after
    the table, where the Markdown writer places it."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.hidden, self.counts, self.caption = [], [], {}, None

    def handle_starttag(self, tag, attrs):
        if self.hidden or tag in HIDDEN:
            if tag in HIDDEN:
                self.hidden.append(tag)
            return
        self.counts[tag] = self.counts.get(tag, 0) + 1
        if tag == "caption":
            self.caption, self.text = self.text, []
        if tag == "img":
            self.text.append(" " + (dict(attrs).get("alt") or "") + " ")
        if tag in SEPARATE:
            self.text.append(" ")

    def handle_startendtag(self, tag, attrs):
        if tag != "svg":
            self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if self.hidden:
            if self.hidden[-1] == tag:
                self.hidden.pop()
            return
        if tag in SEPARATE:
            self.text.append(" ")
        if tag == "caption":
            self.caption, self.text = self.text, self.caption
        if tag == "table" and self.caption is not None:
            self.text += [" "] + self.caption + [" "]
            self.caption = None

    def handle_data(self, data):
        if not self.hidden:
            self.text.append(data)


def page_view(page: str):
    view = PageView()
    view.feed(page)
    view.close()
    return " ".join("".join(view.text).split()), {tag: view.counts.get(tag, 0) for tag in BLOCKS}


def without_back_links(text):
    return " ".join(text.replace("\u21a9\ufe0e", " ").replace("\u21a9", " ").split())


def codes(reports):
    return sorted((r["code"], r["count"]) for r in reports)


class FixtureTest(unittest.TestCase):
    # (fixture, report codes and counts, block counts that differ from the page's and why)
    CASES = [
        # The footnote becomes a note: its reference and its section are no longer a superscript and a classed
        # container; the rule above the notes goes with their section. Its figure carries no attributes.
        ("pandoc.html",
         [("markdown.container-attributes-dropped", 2), ("markdown.style-dropped", 2)], {"hr": -1}),
        # LibreOffice nests lists as <ul><ul><li>: each inner list gets the item it lacks. Its list items hold
        # <p> elements, which the view counts as paragraphs too.
        ("libreoffice.html",
         [("markdown.container-attributes-dropped", 1), ("markdown.style-dropped", 3)], {"li": 3}),
        # Its footnote link is unmarked, its note in a section of class "footnotes": the section goes, its rule
        # with it.
        ("article.html",
         [("html.skipped-embedded-content", 1), ("html.skipped-embedded-content", 1),
          ("markdown.container-attributes-dropped", 9),
          ("markdown.style-dropped", 1), ("markdown.table-caption-degraded", 1)], {"hr": -1}),
    ]

    MOVED_NOTES = {"article.html": ["Sonning\u2019s council minutes for 1949 are lost."]}

    def test_pages_keep_their_text_and_blocks(self):
        for name, expected_codes, extra_blocks in self.CASES:
            path = os.path.join(FIXTURES, name)
            with open(path, encoding="utf-8") as f:
                text, blocks = page_view(f.read())
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(path)
                    self.assertEqual((got.exit, codes(got.reports)), (0, expected_codes))
                    back_text, back_blocks = page_view(gfm_html(got.artifact))
                    # A note's link back to its reference is each renderer's own; a note's text moves to the
                    # end, where Markdown puts notes.
                    text, back_text = without_back_links(text), without_back_links(back_text)
                    for note in self.MOVED_NOTES.get(name, ()):
                        self.assertTrue(back_text.endswith(note), note)
                        text, back_text = text.replace(" " + note, ""), back_text.replace(" " + note, "")
                    self.assertEqual(back_text, text)
                    expected = {tag: count + extra_blocks.get(tag, 0) for tag, count in blocks.items()}
                    # The paragraphs of a tight list item are written without <p>.
                    back_blocks.pop("p")
                    expected.pop("p")
                    self.assertEqual(back_blocks, expected)

    def test_merged_cells_land_where_libreoffice_puts_them(self):
        # LibreOffice Writer read spans.html and saved it as DOCX and ODT, which write out the positions a span
        # covers: the page's cells must land in the same columns.
        page = ravlin.convert(os.path.join(FIXTURES, "spans.html")).artifact
        for name in ("spans.docx", "spans.odt"):
            with self.subTest(name=name):
                self.assertEqual(page.decode(), ravlin.convert(os.path.join(FIXTURES, name)).artifact.decode())

    def test_pandoc_page_reads_as_its_source(self):
        got = ravlin.convert(os.path.join(FIXTURES, "pandoc.html"))
        markdown = got.artifact.decode()
        for line in [
            "An _introduction_ with **bold**, ~~struck~~ and `inline code`, a "
            '[link](https://example.com/page?a=1&b=2 "Example") and a footnote.[^1]',
            "[^1]: The footnote text.\n",
            "- Naïve approach\n  - nested one\n  - nested two\n    1. deep first\n    2. deep second\n"
            "- 東京 and 😀",
            "| apples | 3   | crisp       |",
            '```\ndef greet(name):\n    return f"<b>{name}</b> & co"\n```',
            "> A quoted line with **emphasis**.\n>\n> A second paragraph.",
            "![A small picture](pixel.png)",
        ]:
            self.assertIn(line, markdown)


class GfmExamplesTest(unittest.TestCase):
    """Each example's HTML, as cmark-gfm renders it, converted and rendered
    again, shows the same words in the same blocks."""

    # Elements that hold only a comment (cmark-gfm's "raw HTML omitted"), or
    # nothing (an empty quote shows nothing), build nothing.
    EMPTY = {143, 187, 217, 218, 632, 633, 634, 635, 642, 653, 663, 664}

    def test_examples_round_trip(self):
        with gzip.open(os.path.join(FIXTURES, "gfm_examples.jsonl.gz"), "rt", encoding="utf-8") as f:
            examples = [json.loads(line) for line in f]
        self.assertEqual(len(examples), 673)
        differ = set()
        for example in examples:
            result = ravlin.convert(input_bytes=example["html"].encode(), name="example.html")
            self.assertTrue(result.ok, (example["example"], result.reports))
            self.assertEqual(result.reports, [], example["example"])
            if page_view(gfm_html(result.artifact or b"")) != page_view(example["html"]):
                differ.add(example["example"])
        self.assertEqual(differ, self.EMPTY)


HTML_INVALID_UTF8 = report(
    "html.invalid-utf8", "THE INPUT IS NOT VALID UTF-8",
    "This file contains bytes that are not valid UTF-8; it may declare a legacy charset ravlin does not transcode.",
    STOPPED,
    ("Convert the encoding first", "Convert the page to UTF-8 \u2014 for example with `iconv -f windows-1252 -t "
     "utf-8` \u2014 and run ravlin on the result."))


def too_deep(source, raisable=True):
    """A page the cap takes is given the command that retries at the cap; one
    past the cap is told that no limit gets past it."""
    if raisable:
        problem = "This page nests elements deeper than the depth limit."
        direction = ("Raise the limit if the page is trusted",
                     "If this is a legitimate page, raise the limit for this run with --limit max_depth=4096.",
                     ["ravlin", "--limit", "max_depth=4096", source])
    else:
        problem = ("This page nests elements deeper than 4096 levels, the most the reader follows whatever "
                   "`max_depth` says.")
        direction = ("Flatten or split the source", "No --limit value gets past this bound. Flatten the nesting "
                     "(saving the file again from the program that made it often does) or split the document, then "
                     "convert the parts.")
    return read_at(report(
        "html.too-deep", "HTML NESTS TOO DEEPLY",
        problem + " Real pages stay far below it; generated or hostile markup does not.", STOPPED, direction,
        exit_class="limit"), source)


SVG_SKIPPED = report(
    "html.skipped-embedded-content", "EMBEDDED CONTENT WAS NOT CONVERTED",
    "This page draws an inline SVG graphic. ravlin reads documents, not vector drawings, so the graphic's "
    "contents were not converted.",
    "The Markdown has no trace of it. Everything around it converted normally.",
    ("Convert the graphic separately if it carries text",
     "Export the drawing and convert that file on its own; a graphic that only decorates the page needs nothing."),
    severity="warning", loss="dropped", samples=[{"kind": "logical", "location": "svg"}])

IFRAME_SKIPPED = report(
    "html.skipped-embedded-content", "EMBEDDED CONTENT WAS NOT CONVERTED",
    "This page embeds another document in a frame. ravlin converts the page it was given and never fetches what a "
    "frame points at.",
    "The Markdown has no trace of it. Everything around it converted normally.",
    ("Convert the framed document separately", "Fetch the page the frame points at yourself and run ravlin on it."),
    severity="warning", loss="dropped", samples=[{"kind": "logical", "location": "iframe"}])


def skipped_to_end(what):
    return report(
        "html.skipped-to-end", "THE REST OF THE PAGE WAS SKIPPED",
        "Something whose content ravlin skips \u2014 a comment, a declaration, or a script, style, title, template, "
        "frame or drawing element \u2014 is never closed on this page, so everything after its start reads as part "
        "of it.",
        "Nothing after its start was converted.",
        ("Close it where it ends",
         "Add the missing end \u2014 \"-->\" after a comment, \">\" after a declaration, the end tag (such as "
         "</script>) after an element \u2014 where it belongs, or remove the stray start, and convert again."),
        severity="warning", loss="dropped", samples=[{"kind": "logical", "location": what}])


def unclosed_quote(what):
    return report(
        "html.skipped-to-end", "THE REST OF THE PAGE WAS SKIPPED",
        "A tag on this page opens a quoted attribute value that is never closed, so everything after the quote reads "
        "as part of that value, as browsers read it.",
        "Nothing after the start of the tag was converted.",
        ("Close the quote",
         "Add the missing quote where the attribute value ends, or remove the stray one, and convert again."),
        severity="warning", loss="dropped", samples=[{"kind": "logical", "location": what}])


TABLE_CONTENT_MOVED = report(
    "html.table-content-moved", "TEXT BETWEEN TABLE ROWS WAS MOVED",
    "A table on this page holds text outside any of its cells, between its rows or cells, where a table has no "
    "place for it. Browsers show such text above the table.",
    "The text follows the table as a paragraph of its own; anything else that stood there, such as a rule, was "
    "dropped.",
    ("Check the table's markup",
     "If the text belongs to a cell, put it inside that <td> element; otherwise move it before or after the table."),
    severity="note", loss="structural")


LIST_NUMBERS_CHANGED = report(
    "html.list-numbers-changed", "LIST NUMBERS CHANGED",
    "An ordered list on this page shows numbers a Markdown list cannot: it counts down, an item sets its own "
    "number, it starts below 0 or past 999999999, or text outside its items becomes an item with a number of its "
    "own. A Markdown list counts up by one from its first number.",
    "The Markdown list starts where it keeps the page's first number, or as near as it can, and counts up by one, "
    "so some items show other numbers than on the page; their text and order are unchanged.",
    ("Keep the page if its numbers matter",
     "Where the text refers to an item by its number, the Markdown may show that item under another one; keep the "
     "page, or mend such references in the Markdown."),
    severity="note", loss="structural")


def rendered_list_numbers(markdown: bytes):
    """The numbers cmark-gfm shows beside the items of the one list in `markdown`."""
    rendered = gfm_html(markdown)
    start = int(rendered.split('<ol start="')[1].split('"')[0]) if '<ol start="' in rendered else 1
    return [start + i for i in range(rendered.count("<li>"))]


class HtmlCasesTest(TempDirTest):
    def test_pages_and_their_markdown(self):
        # (page, Markdown, report codes)
        cases = [
            (b'<h2>T</h2><p>a <b>b</b> <a href="u" title="t">l</a></p>', b'## T\n\na **b** [l](u "t")\n', []),
            (b"<table><tr><th>a</th><th colspan=2>b</th></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
             b"| a   | b   |     |\n| --- | --- | --- |\n| 1   | 2   | 3   |\n", ["markdown.cell-span-degraded"]),
            (b"<p>&lt;b&gt; &amp;amp; &notin;</p>", b"\\<b> \\&amp; \xe2\x88\x89\n", []),
            (b"<p>a</p><svg><text>t</text></svg>", b"a\n", ["html.skipped-embedded-content"]),
            (b'<img src="../a.png" alt="r"> <img src="https://x.example/b.png" alt="s"> '
             b'<img src="data:image/png;base64,iVBORw0KGgo=" alt="d">',
             b"![r](../a.png) ![s](https://x.example/b.png) ![d](data:image/png;base64,iVBORw0KGgo=)\n", []),
            (b"<p>a<br>b</p><hr><p>c</p>", b"a\\\nb\n\n---\n\nc\n", []),
            (b"<dl><dt>T</dt><dd>D</dd></dl>", b"T\n\nD\n", []),
            (b"<ol><li>a<ul><li>b</li></ul></li><li>c</li></ol>", b"1. a\n   - b\n2. c\n", []),
            # Text after a block in an item is the item's text, no paragraph: the list stays tight.
            (b"<ul><li><pre>c</pre>b</li><li>d</li></ul>", b"- ```\n  c\n  ```\n  b\n- d\n", []),
            (b"<blockquote><p>q</p></blockquote>", b"> q\n", []),
            (b'<p><a name="top">anchor</a> <a href="#top">link</a></p>', b"anchor [link](#top)\n", []),
            (b"<p>Use <kbd>Ctrl</kbd>+<kbd>C</kbd>, then <code>x &lt; y</code>.</p>",
             b"Use `Ctrl`+`C`, then `x < y`.\n", []),
            (b'<pre><code class="language-c">int <span class="n">x</span> = 1;\nx++;</code></pre>',
             b"```\nint x = 1;\nx++;\n```\n", []),
            (b"<html><head><title>T</title><meta charset=utf-8><body><p>shown</p>", b"shown\n", []),
            (b"<table><tr><td>a<tr><td>b</table>", b"| a   |\n| --- |\n| b   |\n", []),
            (b"<table><caption>Cap</caption><thead><tr><th>h<tbody><tr><td>b</table>",
             b"| h   |\n| --- |\n| b   |\n\nCap\n", ["markdown.table-caption-degraded"]),
            (b"<table><tr><td>a</td></tr>between<tr><td>b</td></tr></table>",
             b"| a   |\n| --- |\n| b   |\n\nbetween\n", ["html.table-content-moved"]),
            (b"<menu><li>a<li>b</menu>", b"- a\n- b\n", []),
            (b"<p>&#147;quoted&#148; &#150; &#128;5</p>", "\u201cquoted\u201d \u2013 \u20ac5\n".encode(), []),
            # A cell goes to the first column no span from an earlier row covers; a span ends with its section.
            (b"<table><tr><td rowspan=2>a2</td><td>b2</td><td>c2</td></tr><tr><td>b3</td><td>c3</td></tr>"
             b"<tbody><tr><td>b4</td><td>c4</td></tr></table>",
             b"| a2  | b2  | c2  |\n| --- | --- | --- |\n|     | b3  | c3  |\n| b4  | c4  |     |\n",
             ["markdown.cell-span-degraded"]),
            (b"<table><tr><td colspan=2 rowspan=2>ab</td><td>c</td></tr><tr><td>c2</td></tr></table>",
             b"| ab  |     | c   |\n| --- | --- | --- |\n|     |     | c2  |\n", ["markdown.cell-span-degraded"]),
            # The foot closes the table wherever it was written.
            (b"<table><thead><tr><th>h</th></tr></thead><tfoot><tr><td>f</td></tr></tfoot>"
             b"<tbody><tr><td>b</td></tr></tbody></table>",
             b"| h   |\n| --- |\n| b   |\n| f   |\n", []),
            # And the head opens it: a browser draws it first.
            (b"<table><tbody><tr><td>b</td></tr></tbody><thead><tr><th>h</th></tr></thead></table>",
             b"| h   |\n| --- |\n| b   |\n", []),
            # Row span 0 reaches to the end of the row group: 2 stands under 1.
            (b"<table><tr><td rowspan=0>A</td><td>1</td></tr><tr><td>2</td></tr></table>",
             b"| A   | 1   |\n| --- | --- |\n|     | 2   |\n", ["markdown.cell-span-degraded"]),
            # A span cut by the end of its row group merges nothing.
            (b"<table><thead><tr><th rowspan=2>h</th><th>i</th></tr></thead>"
             b"<tbody><tr><td>b</td><td rowspan=3>c</td></tr></tbody></table>",
             b"| h   | i   |\n| --- | --- |\n| b   | c   |\n", []),
            (b'<ol start="5"><li>five</li><li>six</li></ol><ol start=-2><li>x</li></ol>',
             b"5. five\n6. six\n\n0) x\n", ["html.list-numbers-changed"]),
            (b'<figure><img src="i.png" alt="Alt text"><figcaption>Figure caption text</figcaption></figure>'
             b'<figure id="f"><img src="j.png" alt="J"></figure>',
             b"![Alt text](i.png)\n\nFigure caption text\n\n![J](j.png)\n", ["markdown.container-attributes-dropped"]),
            (b"<pre>\nx\n  y\n</pre>", b"```\nx\n  y\n```\n", []),
            # A font, an unknown or a custom element is part of a line, as in browsers; a font may also wrap blocks.
            (b"<body><font color=red>b</font> c and <blink>x</blink> y", b"b c and x y\n", []),
            (b"<my-tag>a</my-tag> <nobr>b</nobr> <big>c</big> <tt>d</tt> e", b"a b c `d` e\n", []),
            (b'<font face="Arial" size=2><p>Intro</p><table><tr><th>a</th></tr><tr><td>1</td></tr></table>more</font>'
             b" text", b"Intro\n\n| a   |\n| --- |\n| 1   |\n\nmore text\n", []),
            (b"a<center>b</center>c", b"a\n\nb\n\nc\n", []),
            # Terms and descriptions are lines of their own, in a list item too.
            (b"<ul><li><dl><dt>A<dd>B<dt>C<dd>D</dl></ul>", b"- A\n\n  B\n\n  C\n\n  D\n", []),
            # A tag or comment the page ends in, or one a browser ends early, shows nothing.
            (b"<p>next<h2", b"next\n", []),
            (b'<p>see <a href="https://x.example/', b"see\n", []),
            (b"a<!-->b<!-- c --!>d", b"abd\n", []),
        ]
        for page, markdown, expected_codes in cases:
            with self.subTest(page=page):
                result = ravlin.convert(input_bytes=page, name="page.html")
                self.assertEqual(([r["code"] for r in result.reports], result.artifact), (expected_codes, markdown))

    def test_list_numbers(self):
        changed, style = "html.list-numbers-changed", "markdown.list-number-style-degraded"
        # (page, Markdown, the numbers a browser shows beside the items, None where it shows none): where
        # cmark-gfm shows other numbers, the change is reported.
        cases = [
            (b"<ol start=5><li>a<li>b</ol>", b"5. a\n6. b\n", [5, 6]),
            (b"<ol><li value=7>a<li>b<li value=9>c</ol>", b"7. a\n8. b\n9. c\n", [7, 8, 9]),
            (b"<ol><li>a<li value=10>b<li>c</ol>", b"1. a\n2. b\n3. c\n", [1, 10, 11]),
            (b"<ol reversed><li>a<li>b<li>c</ol>", b"3. a\n4. b\n5. c\n", [3, 2, 1]),
            (b"<ol reversed start=4><li>a</ol>", b"4. a\n", [4]),
            (b"<ol start=-2><li>a<li>b<li>c</ol>", b"0. a\n1. b\n2. c\n", [-2, -1, 0]),
            (b"<ol start=0><li>a<li>b</ol>", b"0. a\n1. b\n", [0, 1]),
            (b"<ol start=999999999><li>a<li>b</ol>", b"999999999. a\n999999999. b\n", [999999999, 1000000000]),
            (b"<ol start=1000000000><li>a</ol>", b"999999999. a\n", [1000000000]),
            # What stands in a list outside its items gets an item of its own, numbered where it keeps the items'.
            (b"<ol>t<li>a<li>b</ol>", b"0. t\n1. a\n2. b\n", [None, 1, 2]),
            (b"<ol><li>a<p>t</p></li><li>b</ol>", b"1. a\n\n   t\n\n2. b\n", [1, 2]),
            (b"<ol><li>a</li><p>t</p><li>b</ol>", b"1. a\n\n2. t\n\n3. b\n", [1, None, 2]),
        ]
        for page, markdown, numbers in cases:
            with self.subTest(page=page):
                result = ravlin.convert(input_bytes=page, name="page.html")
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact, markdown)
                shown = rendered_list_numbers(markdown)
                self.assertEqual(len(shown), len(numbers))
                differs = any(n is not None and n != m for n, m in zip(numbers, shown))
                self.assertEqual([r["code"] for r in result.reports], [changed] if differs else [])

        # Letters and Roman numerals become decimal numbers, and say so.
        for page, markdown, codes in [(b'<ol type="a"><li>x<li>y</ol>', b"1. x\n2. y\n", [style]),
                                      (b'<ol type="I" reversed><li>x<li>y</ol>', b"2. x\n3. y\n", [changed, style]),
                                      (b'<ol type="1"><li>x</ol><ol type="b"><li>y</ol>', b"1. x\n\n1) y\n", [])]:
            with self.subTest(page=page):
                result = ravlin.convert(input_bytes=page, name="page.html")
                self.assertEqual((result.artifact, [r["code"] for r in result.reports]), (markdown, codes))

        # A changed number is a loss of structure.
        reversed_list, refused = b"<ol reversed><li>a<li>b</ol>", "core.strict-refused"
        for page, strict, codes in [(reversed_list, "exact", [changed, refused]),
                                    (reversed_list, "structure", [changed, refused]),
                                    (reversed_list, "content", [changed]),
                                    (b"<ol start=5><li>a<li>b</ol>", "exact", [])]:
            with self.subTest(page=page, strict=strict):
                result = ravlin.convert(input_bytes=page, name="page.html", strict=strict)
                self.assertEqual((result.ok, [r["code"] for r in result.reports]), (refused not in codes, codes))

    def test_footnotes(self):
        # (page, Markdown): marked references and unmarked links into a
        # section of notes become notes; a link elsewhere stays a link.
        notes = '<section class="footnotes"><hr><ol><li id="fn1">One.</li><li id="fn2">Two <a href="#r2">&#8617;</a>' \
                '</li></ol></section>'
        cases = [
            ('<p>a<a href="#fn1" role="doc-noteref">1</a> b<sup><a href="#fn2" id="r2">2</a></sup></p>' + notes,
             "a[^1] b[^2]\n\n[^1]: One.\n\n[^2]: Two\n"),
            # The same note twice is one note; a note not referenced keeps
            # the section.
            ('<p>a<a href="#fn1">1</a> b<a href="#fn1">1</a></p>' + notes,
             "a[^1] b[^1]\n\n---\n\n1. Two [\u21a9](#r2)\n\n[^1]: One.\n"),
            # The first element of that id is not in the section.
            ('<p><a href="#fn1">see</a> <a href="#after">after</a></p><p id="fn1">not a note</p>' + notes
             + '<p id="after">x</p>',
             "[see](#fn1) [after](#after)\n\nnot a note\n\n---\n\n1. One.\n2. Two [\u21a9](#r2)\n\nx\n"),
            ('<p><a href="#fn9">9</a></p>' + notes, '[9](#fn9)\n\n---\n\n1. One.\n2. Two [\u21a9](#r2)\n'),
        ]
        for page, markdown in cases:
            with self.subTest(page=page):
                result = ravlin.convert(input_bytes=page.encode(), name="page.html")
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)

    def test_reports_in_full(self):
        cases = [
            (b"<svg><text>t</text></svg><p>a</p><iframe src=x></iframe>", [SVG_SKIPPED, IFRAME_SKIPPED]),
            (b"<p>a</p><!-- never closed", [skipped_to_end("comment")]),
            (b"<p>a</p><script>never closed", [skipped_to_end("script")]),
            # Only a quote that took in a ">" is said: a tag merely cut short loses nothing else.
            (b'<p>a</p><a href="x>link</a> and the rest', [unclosed_quote("a")]),
            (b"<p>a</p><x-y title='never>closed", [unclosed_quote("tag")]),
            (b'<p>a</p><p class="cut short', []),
            (b"<table><tr><td>a</td></tr><hr><tr><td>b</td></tr></table>", [TABLE_CONTENT_MOVED]),
            (b"<ol reversed><li>a<li>b</ol><ol><li value=3>c<li value=1>d</ol>", [dict(LIST_NUMBERS_CHANGED, count=2)]),
        ]
        for page, reports in cases:
            with self.subTest(page=page):
                result = ravlin.convert(input_bytes=page, name="page.html")
                self.assertTrue(result.ok)
                self.assertEqual(result.reports, reports)

    def test_numeric_references_128_to_159_read_as_windows_1252(self):
        page = "".join(f"&#{n};" for n in range(128, 160))
        result = ravlin.convert(input_bytes=f"<p>x{page}x</p>".encode(), name="page.html")
        # Python's codec leaves the five bytes Windows-1252 does not define
        # undecoded; the HTML standard keeps them as the C1 controls.
        expected = "".join(bytes([n]).decode("cp1252", errors="ignore") or chr(n) for n in range(128, 160))
        self.assertEqual(len(expected), 32)
        self.assertEqual(result.artifact.decode().strip(), f"x{expected}x")

    def test_pages_that_are_not_utf8_are_refused(self):
        cases = [
            ("latin1.html", b"<p>caf\xe9</p>"),
            ("declared.htm", b'<html><head><meta charset="windows-1252"></head><body><p>caf\xe9</p></body></html>'),
        ]
        for name, data in cases:
            source = self.write(name, data)
            out = self.fresh_dir(name + ".out")
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(source, os.path.join(out, "x.md"))
                    self.assertEqual((got.exit, got.reports, got.manifest), (1, [read_at(HTML_INVALID_UTF8, name)], None))
                    self.assertEqual(os.listdir(out), [])
        # A legacy charset declared over ASCII bytes converts.
        result = ravlin.convert(input_bytes=b'<meta charset="windows-1252"><p>cafe</p>', name="a.html")
        self.assertEqual((result.ok, result.artifact), (True, b"cafe\n"))

    def test_depth_limit_and_its_suggestion(self):
        source = self.write("deep.html", b"<p>" + b"<span>" * 300 + b"deep" + b"</span>" * 300 + b"</p>")
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source)
                self.assertEqual((got.exit, got.reports, got.artifact), (3, [too_deep("deep.html")], None))
                # The suggested value reads it.
                got = run(source, limits={"max_depth": 4096})
                self.assertEqual((got.exit, got.reports, got.artifact), (0, [], b"deep\n"))
        # Past the cap, whatever the limit, no command is given.
        deeper = self.write("deeper.html", b"<div>" * 5000)
        for limits in ({}, {"max_depth": 4096}):
            with self.subTest(limits=limits):
                got = via_cli(deeper, limits=limits)
                self.assertEqual((got.exit, got.reports), (3, [too_deep("deeper.html", raisable=False)]))

    def test_spanned_columns_and_the_output_limit(self):
        # Two cells span 2,001 columns over five rows, every row writes them
        # all: 6 lines of 12,008 bytes. The limit's suggestion converts it.
        page = (b"<table><tr>" + b"<td colspan=1000 rowspan=5>x</td>" * 2 + b"</tr>" + b"<tr><td>y</td>" * 4
                + b"</table>")
        source = self.write("wide.html", page)
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source, limits={"max_output_bytes": 50000})
                self.assertEqual((got.exit, [r["code"] for r in got.reports]),
                                 (3, ["markdown.cell-span-degraded", "core.output-too-large"]))
                command = got.reports[1]["directions"][0]["command"]
                self.assertIn("max_output_bytes=72048", command)
                got = run(source, limits={"max_output_bytes": 72048})
                self.assertEqual((got.exit, len(got.artifact)), (0, 72048))
                self.assertEqual(got.artifact.splitlines()[2][:25], b"|     |     |     |     |")
                self.assertTrue(got.artifact.endswith(b"| y   |\n"))
        # The suggestion is the size the table takes wherever it stands, its
        # cells past 65,536 columns wide, narrow on screen or long included.
        far = ("<table><tr>" + "<td colspan=1000>x</td>" * 70 + "</tr><tr><td colspan=66000>a</td><td>" + "w" * 45
               + "</td><td>" + "\u4e2d\u6587" * 9 + "</td><td>abcd</td></tr>"
               + "<tr><td colspan=66001>b</td><td>abcdefgh</td><td>\u00e9\u00e9</td></tr></table>")
        for page in (far, "<p>x</p>" + far, "<blockquote>" + far + "</blockquote>", "<ul><li>t" + far + "</li></ul>"):
            with self.subTest(page=page[-40:]):
                size = len(ravlin.convert(input_bytes=page.encode(), name="far.html").artifact)
                got = ravlin.convert(input_bytes=page.encode(), name="far.html", limits={"max_output_bytes": size - 1})
                self.assertEqual(got.reports[-1]["directions"][0]["command"][2], f"max_output_bytes={size}")

    def test_published_output_and_manifest(self):
        page = b"<!DOCTYPE html><title>t</title><h1>Title</h1><p>Body <img src='img/a.png' alt='a'></p>"
        for name in ("page.html", "page.HTM"):
            source = self.write(name, page)
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    out = self.fresh_dir(f"{name}.{via}")
                    target = os.path.join(out, "page.md")
                    got = run(source, target)
                    self.assertEqual((got.exit, got.reports), (0, []))
                    self.assertEqual(sorted(os.listdir(out)), ["page.md", "page.md.ravlin.json"])
                    with open(target, "rb") as f:
                        markdown = f.read()
                    self.assertEqual(markdown, b"# Title\n\nBody ![a](img/a.png)\n")
                    with open(target + ".ravlin.json", "rb") as f:
                        self.assertEqual(f.read(), manifest(name, "html", page, "page.md", markdown))


if __name__ == "__main__":
    unittest.main()
