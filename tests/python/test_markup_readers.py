"""reStructuredText and AsciiDoc converted end to end through the Python API
and the command line. The fixtures (tests/fixtures/markup, with the script
that made them) are pandoc's renderings of one rich Markdown source and two
hand-written documents; each is checked against what docutils or
Asciidoctor renders of the same file (committed beside it): our Markdown,
rendered by cmark-gfm, must show the same headings, links, images, code,
list items and words, but for the differences listed with their reasons."""

import collections
import html.parser
import os
import re
import unittest

import gfm
import ravlin
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, limit_exhausted, refusals_at, report,
                            strict_refused)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "markup")


def fixture(name):
    return os.path.join(FIXTURES, name)


def render(markdown: bytes) -> str:
    return gfm.render(markdown, unsafe=False)


# Page furniture the oracles add around the document: the table of contents
# (Asciidoctor's and docutils's "contents"), admonition labels, footnote
# brackets and label links, and secure-mode links in place of includes.
SKIPPED_CLASSES = {"icon", "admonition-title", "contents", "fn-bracket", "label", "include"}
SKIPPED_IDS = {"toc", "footer"}
VOID = {"img", "br", "hr", "meta", "link", "input", "col"}


class Facts(html.parser.HTMLParser):
    """What a reader of a rendered page sees: headings (level, text), links
    (href, text), images (src, alt), code blocks, the text of each list item
    before its nested lists, in document order, and every word."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.open = []  # (tag, skipped)
        self.captures = []  # [kind, parts, key, depth, nested list seen]
        self.headings, self.links, self.images, self.code, self.items = [], [], [], [], []
        self.words = collections.Counter()
        self.feed(page)
        self.close()

    def skipping(self):
        return any(skipped for _, skipped in self.open)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = set((a.get("class") or "").split())
        if tag in VOID:
            if tag == "img" and not self.skipping():
                self.images.append((a.get("src"), a.get("alt") or ""))
            return
        self.open.append((tag, tag in ("head", "style", "script") or bool(classes & SKIPPED_CLASSES)
                          or a.get("id") in SKIPPED_IDS))
        if self.skipping():
            return
        depth = len(self.open)
        if tag in ("ul", "ol", "pre", "table"):
            for capture in self.captures:
                capture[4] = True
        if re.fullmatch(r"h[1-6]", tag):
            self.captures.append(["h", [], int(tag[1]), depth, False])
        elif tag == "a" and a.get("href") and not a["href"].startswith("#"):
            self.captures.append(["a", [], a["href"], depth, False])
        elif tag == "pre":
            self.captures.append(["pre", [], None, depth, False])
        elif tag == "li":
            self.items.append(None)
            self.captures.append(["li", [], len(self.items) - 1, depth, False])

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in VOID or not any(t == tag for t, _ in self.open):
            return
        while self.open:
            closed, _ = self.open.pop()
            while self.captures and self.captures[-1][3] > len(self.open):
                kind, parts, key, _, _ = self.captures.pop()
                text = "".join(parts)
                if kind == "h":
                    self.headings.append((key, " ".join(text.split())))
                elif kind == "a":
                    self.links.append((key, " ".join(text.split())))
                elif kind == "pre":
                    self.code.append(text.rstrip("\n"))
                else:
                    self.items[key] = " ".join(text.split())
            if closed == tag:
                break

    def handle_data(self, data):
        if self.skipping():
            return
        for kind, parts, _, _, nested in self.captures:
            if not (kind == "li" and nested):
                parts.append(data)
        self.words.update(re.findall(r"\w+", data))


def looks_like_table(code):
    return code.startswith(("+-", "+=", "===", "|==="))


# Per fixture: its oracle; the oracle's words we do not show and our words
# it does not show (each with the reason); the oracle's links and images we
# do not show, and our code blocks it does not show.
ORACLE_CASES = {
    "pandoc.rst": dict(
        oracle="pandoc.docutils.html",
        # "[1]_" and ":sub:`2`": footnote references and roles stay text.
        extra={"1": 1, "_": 1, "sub": 1}),
    "sphinx-readme.rst": dict(
        oracle="sphinx-readme.docutils.html",
        # "|build|" as text; the console block, whose :caption: option only
        # Sphinx knows (docutils drops the block); the toctree's entries,
        # which only Sphinx turns into links.
        extra={"build": 1, "pip": 1, "install": 1, "skyhopper": 2, "git": 3, "clone": 1, "https": 1, "example": 1,
               "org": 1, "cd": 1, "e": 1, "maps": 1, "api": 1, "changelog": 1},
        code=['$ git clone https://git.example.org/skyhopper.git\n$ cd skyhopper && pip install -e ".[maps]"'],
        # The badge and its link: substitutions stay text.
        links=[("https://ci.example.org/job", "")], images=[("https://ci.example.org/badge.svg", "build")]),
    "pandoc.adoc": dict(
        oracle="pandoc.asciidoctor.html",
        # Asciidoctor's footnote numbers; footnote:[...] and [line-through]
        # stay text.
        missing={"1": 2}, extra={"footnote": 1, "line": 1, "through": 1}),
    "asciidoctor-guide.adoc": dict(
        oracle="asciidoctor-guide.asciidoctor.html",
        # The header's revision line ("version 2.1", from :revnumber:, kept
        # as metadata) and the caption number Asciidoctor gives a titled
        # table. The author's address in the header stays text, which GitHub
        # shows as a mail link, as Asciidoctor does.
        missing={"version": 1, "2": 1, "1": 2, "Table": 1}),
}


class OracleTest(unittest.TestCase):
    def test_fixtures_show_what_docutils_and_asciidoctor_show(self):
        for name, case in ORACLE_CASES.items():
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name))
                self.assertTrue(result.ok, result.reports)
                page = render(result.artifact)
                # Nothing that is only punctuation: no colon left by "::", no
                # ".." that separated two lists.
                self.assertNotRegex(page, r"<p>\W*</p>")
                ours = Facts(page)
                with open(fixture(case["oracle"]), encoding="utf-8") as f:
                    theirs = Facts(f.read())
                self.assertEqual(ours.headings, theirs.headings)
                self.assertEqual(ours.items, theirs.items)
                self.assertEqual(ours.links, [x for x in theirs.links if x not in case.get("links", [])])
                self.assertEqual(ours.images, [x for x in theirs.images if x not in case.get("images", [])])
                # Tables are kept as their lines, in code blocks of their own.
                code = [c for c in ours.code if not looks_like_table(c) and c not in case.get("code", [])]
                self.assertEqual(code, theirs.code)
                self.assertEqual(dict(theirs.words - ours.words), case.get("missing", {}))
                self.assertEqual(dict(ours.words - theirs.words), case.get("extra", {}))


class FixturesTest(TempDirTest):
    def test_reports_and_published_files(self):
        tables = {
            "rst": report("rst.table-kept-as-text", "TABLES KEPT AS PREFORMATTED TEXT",
                          "This document contains grid or simple tables, and ravlin reads them as the lines they "
                          "are drawn with.",
                          "Each table is a block of preformatted text with all its cells; it is not a Markdown table.",
                          ("Keep the source if the tables matter",
                           "Keep the source document if the tables must stay tables, or render it to HTML with "
                           "docutils and convert the HTML."), severity="note", loss="structural"),
            "asciidoc": report("asciidoc.table-kept-as-text", "TABLES KEPT AS PREFORMATTED TEXT",
                               "This document contains tables, and ravlin reads them as the lines they are written "
                               "with.",
                               "Each table is a block of preformatted text with all its cells; it is not a Markdown "
                               "table.",
                               ("Keep the source if the tables matter",
                                "Keep the source document if the tables must stay tables, or render it to HTML with "
                                "Asciidoctor and convert the HTML."), severity="note", loss="structural"),
        }
        cases = [
            ("pandoc.rst", ["rst.table-kept-as-text", "markdown.container-attributes-dropped"]),
            ("sphinx-readme.rst",
             ["rst.table-kept-as-text", "rst.include-refused", "markdown.container-attributes-dropped"]),
            ("pandoc.adoc", ["asciidoc.table-kept-as-text"]),
            ("asciidoctor-guide.adoc",
             ["asciidoc.table-kept-as-text", "asciidoc.include-refused", "markdown.container-attributes-dropped"]),
        ]
        for name, codes in cases:
            fmt = "rst" if name.endswith(".rst") else "asciidoc"
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    out = self.fresh_dir(f"{name}-{via}")
                    target = os.path.join(out, "doc.md")
                    got = run(fixture(name), target)
                    self.assertEqual((got.exit, [r["code"] for r in got.reports]), (0, codes))
                    self.assertEqual(got.reports[0], tables[fmt])
                    # Images are named, never read or published.
                    self.assertEqual(sorted(os.listdir(out)), ["doc.md", "doc.md.ravlin.json"])

    def test_pandoc_documents_read_as_their_source(self):
        # The pandoc fixtures, written from one Markdown source, read back to
        # the same headings, inlines, nested lists and code as cmark-gfm
        # renders of that source.
        for name in ("pandoc.rst", "pandoc.adoc"):
            with self.subTest(name=name):
                page = render(ravlin.convert(fixture(name)).artifact)
                # Indentation does not nest reStructuredText lists: the list
                # under South is a list of its own, and East's list starts at 3.
                nested = "<li>South</li>\n</ol>\n<ul>\n<li>Coastal towns</li>" if name.endswith(".rst") else \
                    "<li>South\n<ul>\n<li>Coastal towns</li>"
                for expected in (
                        "<h2>Introduction</h2>", "<em>three</em>", "<strong>two</strong>", "<code>inline code</code>",
                        '<a href="https://example.com/about">link to the site</a>', nested, "<li>East</li>",
                        '<code class="language-python">def total(*args, **kwargs):',
                        "<h5>Überschrift vier</h5>"):
                    self.assertIn(expected, page)
                start = "<ol>" if name.endswith(".adoc") else '<ol start="3">'
                self.assertIn(start, page)
        # The figure keeps its image and caption; AsciiDoc's image keeps its alternative text.
        self.assertIn('<img src="chart.png" alt="A small chart" />', render(ravlin.convert(fixture("pandoc.rst")).artifact))
        self.assertIn('<img src="chart.png" alt="A small chart" />',
                      render(ravlin.convert(fixture("pandoc.adoc")).artifact))

    def test_attributes_become_metadata(self):
        result = ravlin.convert(fixture("asciidoctor-guide.adoc"))
        self.assertTrue(result.ok)
        import json
        metadata = json.loads(result.manifest_json)["document_metadata"]
        self.assertEqual(metadata, {"author": "Mara Lindqvist", "icons": "font", "revnumber": "2.1", "toc": "left"})


INCLUDE_REFUSED = {
    "rst": ("This document uses .. include:: directives. A converter that reads arbitrary files named by its input "
            "is a file-disclosure primitive, so ravlin never follows them.",
            "Resolve the includes with a trusted docutils toolchain first and convert the combined document."),
    "asciidoc": ("This document uses include:: directives. A converter that reads arbitrary files named by its input "
                 "is a file-disclosure primitive, so ravlin never follows them.",
                 "Resolve the includes first with a trusted AsciiDoc toolchain \u2014 `asciidoctor -o combined.adoc` "
                 "style \u2014 and convert the combined document."),
}


def include_refused(fmt, count):
    problem, explanation = INCLUDE_REFUSED[fmt]
    return report(f"{fmt}.include-refused", "INCLUDE DIRECTIVES REFUSED", problem,
                  "The included files' content is absent from the output.",
                  ("Pre-process the includes", explanation), severity="warning", loss="dropped", count=count)


def strict_content(source):
    return report("core.strict-refused", "STOPPED ON DECLARED LOSS",
                  "The conversion would drop semantic content and --strict is set.",
                  "No output was committed. The notes above price exactly what the selected lowering would have lost.",
                  ("Review the losses", "Review each note above. Run without --strict to accept the stated losses, "
                   "choose a looser grade, or fix the source so the losses disappear."),
                  samples=[{"kind": "logical", "location": source}])


def invalid_utf8(fmt):
    return report(f"{fmt}.invalid-utf8", "THE INPUT IS NOT VALID UTF-8",
                  "This file contains bytes that are not valid UTF-8.", STOPPED,
                  ("Convert the encoding first", "Convert the file to UTF-8 and run ravlin on the result."))


class ReferencesTest(TempDirTest):
    DOCUMENTS = {
        "a.rst": (b"Title\n=====\n\n.. include:: secret.txt\n.. literalinclude:: secret.txt\n\n"
                  b".. raw:: html\n   :file: secret.txt\n\n.. csv-table::\n   :file: secret.txt\n\n"
                  b".. image:: picture.png\n\nSee `the notes <secret.txt>`_.\n"),
        "a.adoc": (b"= Title\n\ninclude::secret.txt[]\ninclude::secret.txt[lines=1]\n\nimage::picture.png[A picture]\n\n"
                   b"See https://example.org/secret.txt[the notes].\n"),
    }

    def test_includes_and_images_are_never_read(self):
        # The named file is a FIFO: opening it to read would wait forever for
        # a writer, so a conversion that ends has not tried.
        for name, data in self.DOCUMENTS.items():
            fmt = "rst" if name.endswith(".rst") else "asciidoc"
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    folder = self.fresh_dir(f"{name}-{via}")
                    os.mkfifo(os.path.join(folder, "secret.txt"))
                    os.mkfifo(os.path.join(folder, "picture.png"))
                    source = self.write(f"{name}-{via}/{name}", data)
                    out = os.path.join(folder, "out", "a.md")
                    os.makedirs(os.path.dirname(out))
                    got = run(source, out)
                    self.assertEqual(got.exit, 0)
                    self.assertEqual(got.reports[0], include_refused(fmt, 2))
                    self.assertEqual(sorted(os.listdir(os.path.dirname(out))), ["a.md", "a.md.ravlin.json"])
                    page = render(self.read(f"{name}-{via}/out/a.md"))
                    self.assertIn('<img src="picture.png"', page)
                    self.assertIn("the notes</a>", page)

    def test_loss_and_refusals(self):
        # (name, bytes, options, exit status, reports)
        include = b".. include:: x.rst\n\ntext\n"
        table = b"+---+\n| a |\n+---+\n"
        cases = [
            ("i.rst", include, {"strict": "content"}, 1,
             [include_refused("rst", 1), strict_content("i.rst")]),
            ("i.adoc", b"include::x[]\n", {"strict": "content"}, 1,
             [include_refused("asciidoc", 1), strict_content("i.adoc")]),
            ("t.rst", table, {"strict": "content"}, 0, None),
            ("t.rst", table, {"strict": "structure"}, 1, None),
            ("u.rst", b"Title\n=====\n\n\xff", {}, 1, [invalid_utf8("rst")]),
            ("u.asciidoc", b"= Title\n\n\xc3(", {}, 1, [invalid_utf8("asciidoc")]),
            ("a.txt", b"= Title\n", {"from_format": "asciidoc"}, 0, []),
            ("a.txt", b"Title\n=====\n", {"from_format": "rst"}, 0, []),
        ]
        for index, (name, data, options, status, reports) in enumerate(cases):
            source = self.write(f"{index}/{name}", data)
            for via, run in RUNNERS:
                with self.subTest(name=name, options=options, via=via):
                    got = run(source, **options)
                    self.assertEqual(got.exit, status)
                    if reports is not None:
                        self.assertEqual(got.reports, refusals_at(reports, name))
                    if status == 0 and name.startswith("a."):
                        self.assertEqual(got.artifact, b"# Title\n")

    def test_named_limits_and_their_suggestions(self):
        cases = [
            # Stopped in the list, the count goes on to the end of the file:
            # the suggestion is what it needs.
            ("n.rst", b"Title\n=====\n\n- one\n- two\n\n.. note:: three\n", "max_nodes", 8, 12),
            ("n.adoc", b"= Title\n\n* one\n** two\n\nNOTE: three\n", "max_nodes", 8, 13),
            ("d.rst", b".. note::\n\n   - item\n", "max_depth", 2, None),
            ("d.adoc", b"* a\n** b\n*** c\n", "max_depth", 4, None),
        ]
        for index, (name, data, limit, value, suggestion) in enumerate(cases):
            source = self.write(f"{index}/{name}", data)
            fmt = "rst" if name.endswith(".rst") else "asciidoc"
            for via, run in RUNNERS:
                with self.subTest(name=name, limit=limit, via=via):
                    got = run(source, limits={limit: value})
                    if limit == "max_nodes":
                        self.assertEqual((got.exit, got.reports),
                                         (3, [limit_exhausted(name, fmt, limit, value, suggestion)]))
                        command = got.reports[0]["directions"][0]["command"]
                        suggested, suggestion = command[command.index("--limit") + 1].split("=")
                        limits = {suggested: int(suggestion)}
                    else:
                        # The builder's depth bound gives the pipeline's own report.
                        self.assertEqual((got.exit, [r["code"] for r in got.reports]),
                                         (1, ["core.depth-limit-exceeded"]))
                        limits = {limit: 2 * value}
                    self.assertEqual(run(source, limits=limits).exit, 0)


if __name__ == "__main__":
    unittest.main()
