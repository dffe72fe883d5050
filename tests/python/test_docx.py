"""DOCX converted end to end through the Python API and the command line:
documents made by pandoc and LibreOffice (tests/fixtures/docx, with the
script that made them), the repairs the walker makes to what Word and
LibreOffice write, small packages written here for the walker's rules, and
every hostile package the reader refuses. Markdown that carries structure is
read back with cmark-gfm."""

import collections
import io
import json
import os
import re
import unittest
import zipfile

import gfm
import ravlin
from support import declared
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, at_member, damaged_part, member,
                            missing_part, missing_relationships, read_at, refusals_at, report, strict_refused, via_api)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "docx")
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"


def fixture(name):
    return os.path.join(FIXTURES, name)


def render(markdown: bytes) -> str:
    """What the Markdown means, as cmark-gfm renders it."""
    return gfm.render(markdown, unsafe=False)


def codes(reports):
    return [(r["code"], r["severity"], r["count"]) for r in reports]


# ---------------------------------------------------------------- the reports

KEEP_A = ("Keep the source", "Keep the source DOCX if those details matter; they exist only there. Run with --strict "
          "to stop instead of converting with losses.")
KEEP_B = ("Keep the source", "Keep the source DOCX if those details matter.")


def summary(code, title, problem, consequence, severity, loss, direction, count):
    return report(code, title, problem, consequence, direction, severity=severity, loss=loss, count=count)


def bookmarks(count):
    return summary("docx.bookmarks-dropped", "BOOKMARKS DROPPED",
                   "This document contains bookmarks and cross-reference anchors.",
                   "The bookmarks are absent; text that referenced them keeps its display form.", "note",
                   "presentation", KEEP_B, count)


def sections(count):
    return summary("docx.section-properties-dropped", "SECTION PROPERTIES DROPPED",
                   "This document declares page size, margins, columns, or other section properties.",
                   "Layout properties are absent from the output.", "note", "presentation", KEEP_B, count)


def comments(count):
    return summary("docx.comments-dropped", "COMMENTS DROPPED",
                   "This document contains comments, and comments have no place in the shared document tree.",
                   "The comments are absent from the output.", "warning", "dropped", KEEP_A, count)


def deletions(count):
    return summary("docx.tracked-deletions-dropped", "TRACKED DELETIONS DROPPED",
                   "This document contains tracked-change deletions.",
                   "Every tracked change was accepted: inserted text is kept and deleted text is absent from the "
                   "output.", "warning", "dropped", KEEP_A, count)


def text_boxes(count):
    return summary("docx.text-boxes-dropped", "TEXT BOXES DROPPED",
                   "This document contains text boxes or shapes with text.",
                   "The text-box content is absent from the output.", "warning", "dropped", KEEP_A, count)


def equations(count):
    return summary("docx.equations-dropped", "EQUATIONS DROPPED",
                   "This document contains equations (Office Math) with no place in the text: outside any paragraph, "
                   "or with nothing in them to write.",
                   "The equations are absent from the output.", "warning", "dropped", KEEP_A, count)


def equations_as_tex(count):
    return summary("docx.equations-as-tex", "EQUATIONS WRITTEN AS TEX",
                   "This document contains equations (Office Math), and Markdown writes mathematics as TeX.",
                   "Each equation is TeX math in the output ($...$ inline, $$...$$ for an equation paragraph); its "
                   "text is kept, while fonts, spacing and alignment the Word layout gave it are not.",
                   "note", "presentation", KEEP_B, count)


MERGED = report("docx.merged-cells-degraded", "MERGED CELLS DEGRADED",
                "This document merges table cells across rows or columns.",
                "Merged content sits in its first cell; the covered positions are empty.",
                ("Keep the source", "Keep the source document if the merged-cell layout matters."),
                severity="note", loss="structural")


def unhandled(*names, count=1):
    return report("docx.unhandled-construct", "UNHANDLED CONSTRUCT",
                  "This document uses a WordprocessingML construct ravlin does not yet handle. Its children, if any, "
                  "were processed as ordinary content.",
                  "Whatever the construct itself expressed is absent from the output.",
                  ("Keep the source and report this", "Keep the source document. If the missing construct matters, "
                   "report it with this code and the producing application's name so a mapping can be added."),
                  severity="warning", loss="dropped", count=count,
                  samples=[{"kind": "logical", "location": n} for n in names])


def archive_limit(source, setting):
    return report("docx.archive-limit", "ARCHIVE EXPANDS TOO FAR",
                  "Expanding this archive exceeded a resource limit: too many entries, an entry too large, or a "
                  "compression ratio in zip-bomb territory.",
                  "The conversion stopped while the limit held and no output file was created.",
                  ("Raise the limit if the file is trusted",
                   "If the document is legitimate and from a trusted source, raise only the limit it met for this "
                   f"run: --limit {setting}. This permits substantially more decompression.",
                   ["ravlin", "--limit", setting, source]),
                  exit_class="limit")


def too_deep(source, setting):
    return report("docx.xml-too-deep", "XML NESTS TOO DEEPLY",
                  "A part in this document nests XML elements deeper than the limit, which real documents never do.",
                  STOPPED,
                  ("Raise the limit if the file is trusted",
                   f"If this is a legitimate document, raise the depth limit for this run with --limit {setting}. "
                   "Deeper nesting costs proportionally more stack.", ["ravlin", "--limit", setting, source]),
                  exit_class="limit")


# Nesting past the walker's own stacks, which no limit raises.
NESTING = report("docx.xml-too-deep", "XML NESTS TOO DEEPLY",
                 "A part in this document nests its content deeper than the reader follows (256 containers, 64 list "
                 "levels or 32 tables inside one another), which real documents never do.", STOPPED,
                 ("Split or shrink the source", "No limit raises this bound. Re-save the document from its native "
                  "application, which flattens such nesting, or split it and convert the parts."),
                 exit_class="limit")
DOCTYPE = report("docx.doctype-refused", "XML WITH A DOCTYPE REFUSED",
                 "A part in this document carries a DOCTYPE declaration. No office application writes one, and DTD "
                 "processing is how XML entity-expansion attacks work, so ravlin never processes them.", STOPPED,
                 ("Do not trust this file", "Treat the file as suspect; a legitimate document re-exported from its "
                  "native application will not carry a DOCTYPE."), exit_class="limit")
MALFORMED_XML = report("docx.malformed-xml", "MALFORMED XML INSIDE THE DOCUMENT",
                       "A part inside this document is not well-formed XML, so the document cannot be read.", STOPPED,
                       ("Re-export the document", "Open the document in Word or LibreOffice; if it opens, re-save it "
                        "and convert the fresh copy. If it does not, the file is corrupted and the original producer "
                        "must repair it."))
def DAMAGED_XML_PART(consequence, part, loss):
    return report("docx.damaged-part", "A PART IS DAMAGED",
                  "A part of this document is not well-formed XML, or carries a DOCTYPE, which is never read; the "
                  "document converted without it.", consequence,
                  ("Re-export the document", "Open the document in Word or LibreOffice; if it opens, re-save it "
                   "and convert the fresh copy. If it does not, the file is corrupted and the original producer "
                   "must repair it."), severity="warning", loss=loss, samples=[member(part)])


HOSTILE = report("docx.hostile-archive", "THE ARCHIVE LOOKS HOSTILE",
                 "An entry in this archive has a name that tries to escape the archive: an absolute path, a `..` "
                 "component, a backslash, or a NUL byte. No legitimate document produces such names.",
                 "The archive was refused outright and no output file was created.",
                 ("Do not trust this file", "Treat the file as suspect. If it is supposed to be a real document, "
                  "re-export it from the original application."), exit_class="limit")
ENCRYPTED = report("docx.encrypted", "THE DOCUMENT IS ENCRYPTED",
                   "This archive contains encrypted entries, and ravlin does not decrypt documents.", STOPPED,
                   ("Remove the protection first", "Open the document in its native application, remove the password "
                    "protection, save, and convert the unprotected copy."))
PASSWORD = report("docx.encrypted", "THE DOCUMENT IS ENCRYPTED",
                  "This file is protected with a password: it holds an encrypted package instead of a ZIP archive, "
                  "and ravlin does not decrypt documents.", STOPPED,
                  ("Remove the protection first", "Open the file in its native application with its password, remove "
                   "the password protection, save, and convert the unprotected copy."))
METHOD = report("docx.unsupported-compression", "UNSUPPORTED COMPRESSION METHOD",
                "An entry uses a compression method other than stored or deflate, which no office application "
                "writes.", STOPPED,
                ("Re-export the document", "Re-save the document from its native application; office suites write "
                 "standard deflate archives."))
NOT_ARCHIVE = report("docx.not-an-archive", "NOT A READABLE DOCX ARCHIVE",
                     "This file is not a ZIP archive ravlin can read: it may be truncated, corrupted, or not a DOCX "
                     "at all.", STOPPED,
                     ("Check the file", "Open the file in Word or LibreOffice to verify it is intact. If it opens "
                      "there, keep the file and report this. If the format was misdetected, select the real one with "
                      "--from."))
MISSING_PART = report("docx.missing-document-part", "THE MAIN DOCUMENT PART IS MISSING",
                      "The archive opens, but the main document part the package relationships point at is not in "
                      "it.", STOPPED,
                      ("Re-export the document", "The file is structurally incomplete. Re-save it from its native "
                       "application and convert the fresh copy."))

# ---------------------------------------------------------------- packages written here


def package(body, parts=(), rels=(), name_space="", word=W):
    """A minimal DOCX holding `body` inside w:body (in the vocabulary `word`),
    with extra parts and document relationships (id, type suffix, target[,
    external])."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                   'officeDocument" Target="/word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<w:document xmlns:w="{word}" xmlns:r="{R}" xmlns:mc="{MC}" xmlns:m="{M}"{name_space}>'
                   f"<w:body>{body}</w:body></w:document>")
        if rels:
            items = "".join(
                f'<Relationship Id="{r[0]}" Type="{R}/{r[1]}" Target="{r[2]}"'
                + (' TargetMode="External"' if len(r) > 3 else "") + "/>" for r in rels)
            z.writestr("word/_rels/document.xml.rels",
                       f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{items}'
                       "</Relationships>")
        for name, data in parts:
            z.writestr(name, data)
    return buffer.getvalue()


def p(inner="", props=""):
    return f"<w:p>{'<w:pPr>' + props + '</w:pPr>' if props else ''}{inner}</w:p>"


def r(text, props=""):
    return f"<w:r>{'<w:rPr>' + props + '</w:rPr>' if props else ''}<w:t xml:space=\"preserve\">{text}</w:t></w:r>"


def convert_bytes(data, **options):
    return ravlin.convert(input_bytes=data, name="t.docx", **options)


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

| Name | City   |
| ---- | ------ |
| Ana  | Lisboa |

{image}

a red dot

Inline code here.

{code}

Accents: café, naïve. CJK: 漢字かな. Emoji: 😀.

[^1]: The note text.
"""


class RealDocumentsTest(TempDirTest):
    def check_report_structure(self, markdown, stem):
        html = render(markdown)
        for fragment in ("<h1>Intro</h1>", "<h2>Lists</h2>", "<h3>Table and picture</h3>",
                         "<strong>bold</strong>", "<em>italic</em>", "<del>struck</del>",
                         '<a href="https://example.com/page">link</a>',
                         "<li>first bullet\n<ul>\n<li>nested bullet</li>", "<ol>\n<li>one</li>",
                         "<th>Name</th>", "<td>Lisboa</td>", f'src="{stem}_media/image-1.png"',
                         'class="footnotes"', "The note text.", "漢字かな", "😀"):
            self.assertIn(fragment, html)

    def test_pandoc_document_publishes_its_picture_and_style_ids(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"{via}-out")
                target = os.path.join(out, "report.md")
                got = run(fixture("report.docx"), target)
                self.assertEqual((got.exit, got.reports), (0, [bookmarks(3), sections(1)]))
                markdown = self.read(f"{via}-out/report.md")
                self.assertEqual(markdown.decode(), REPORT_MARKDOWN.format(
                    image="![a red dot](report_media/image-1.png)", code="block code\\\nindented"))
                self.check_report_structure(markdown, "report")
                with open(fixture("dot.png"), "rb") as f:
                    self.assertEqual(self.read(f"{via}-out/report_media/image-1.png"), f.read())
                manifest = json.loads(self.read(f"{via}-out/report.md.ravlin.json"))
                self.assertEqual(manifest["plugins"], {"orvex.ravlin.docx": {"version": 1, "data": {
                    "paragraph_style_ids": ["BodyText", "CaptionedFigure", "Compact", "FirstParagraph",
                                            "FootnoteText", "ImageCaption", "SourceCode"]}}})
                self.assertEqual([(m["path"], m["mime"], m["source"]) for m in manifest["media"]],
                                 [("report_media/image-1.png", "image/png", "word/media/rId22.png")])
                self.assertEqual(manifest["source"]["format"], "docx")

    def test_libreoffice_document_has_the_same_structure(self):
        result = ravlin.convert(fixture("report-lo.docx"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.decode(), REPORT_MARKDOWN.format(
            image="![](report-lo_media/image-1.png)", code="block code\n\nindented"))
        self.check_report_structure(result.artifact, "report-lo")
        self.assertEqual(codes(result.reports), [("docx.bookmarks-dropped", "note", 3),
                                                 ("docx.section-properties-dropped", "note", 1)])
        self.assertEqual([m.data for m in result.resources][0][:8], b"\x89PNG\r\n\x1a\n")
        # LibreOffice writes the page size (US Letter here) in twips; the layout
        # row gives it in EMU (635 a twip) on the first paragraph, whose facet
        # key follows the eleven style rows.
        manifest = json.loads(result.manifest_json)
        layout = manifest["facets"]["layout"]["rows"]
        self.assertEqual([(row["entity"], row["width"], row["height"], row["surface"]) for row in layout],
                         [(11, 12240 * 635, 15840 * 635, "page")])

    def test_other_spellings_of_the_report_read_like_it(self):
        # The same document written two other ways: indentation between an
        # owner and its properties, which hides nothing (pretty), and Word's
        # "Strict Open XML", every namespace and relationship type in its ISO
        # Strict form (strict).
        original = ravlin.convert(fixture("report.docx"))
        for name in ("pretty", "strict"):
            with self.subTest(name):
                got = ravlin.convert(fixture(f"{name}.docx"))
                self.assertTrue(got.ok, got.reports)
                self.assertEqual(got.artifact.replace(f"{name}_media".encode(), b"report_media"), original.artifact)
                self.assertEqual(got.reports, original.reports)
                self.assertEqual([m.data for m in got.resources], [m.data for m in original.resources])
                self.assertEqual(json.loads(got.manifest_json)["plugins"],
                                 json.loads(original.manifest_json)["plugins"])

    def test_footnotes_and_endnotes_share_one_sequence_in_document_order(self):
        # LibreOffice wrote two footnotes and two endnotes, interleaved; pandoc
        # reads them back in the same order, the endnote of two paragraphs
        # whole.
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("notes.docx"))
                self.assertEqual((got.exit, [r["code"] for r in got.reports]),
                                 (0, ["docx.section-properties-dropped"]))
                self.assertEqual(got.artifact.decode(), NOTES_MARKDOWN)
        html = render(NOTES_MARKDOWN.encode())
        bodies = [html.index(text) for text in ("Footnote one body.", "Endnote one body.",
                                                "Endnote one second paragraph.", "Endnote two body.",
                                                "Footnote two body.")]
        self.assertEqual(bodies, sorted(bodies))
        self.assertEqual(html.count('class="footnote-ref"'), 4)

    def test_linked_picture_keeps_its_address(self):
        # A picture LibreOffice links by its web address (an external image
        # relationship) is shown with that address and never fetched.
        result = ravlin.convert(fixture("linked.docx"))
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact, b"Before the linked picture.\n\n"
                                          b"![A linked picture](https://example.com/pictures/linked.png)\n\n"
                                          b"After the linked picture.\n")
        self.assertEqual((result.resources, codes(result.reports)), ([], [("docx.section-properties-dropped",
                                                                          "note", 1)]))
        self.assertIn('<img src="https://example.com/pictures/linked.png" alt="A linked picture"',
                      render(result.artifact))

    def test_tracked_changes_and_comments(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(fixture("revisions.docx"))
                self.assertEqual((got.exit, got.artifact), (0, b"Kept new and text.\n\nA commented word.\n"))
                self.assertEqual(got.reports, [comments(1), deletions(1), sections(1)])
                got = run(fixture("revisions.docx"), strict="content")
                self.assertEqual(got.exit, 1)
                self.assertEqual([r["code"] for r in got.reports],
                                 ["docx.comments-dropped", "docx.tracked-deletions-dropped",
                                  "docx.section-properties-dropped", "core.strict-refused"])
        # The revision rows name their authors.
        result = ravlin.convert(fixture("revisions.docx"), preserve_facets=True)
        rows = json.loads(result.manifest_json)["facets"]["revision"]["rows"]
        self.assertEqual([(row["author"], row["kind"]) for row in rows], [("Ana", "insertion"), ("Ana", "deletion")])

    def test_a_document_with_footnotes_converts_under_strict_content(self):
        result = ravlin.convert(fixture("controls.docx"), strict="content")
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact, b"Inside the control\n\nNoted.[^1]\n\n[^1]: Note body.\n")
        for name in ("report.docx", "report-lo.docx"):
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name), strict="content")
                self.assertTrue(result.ok, result.reports)

    def test_equations_become_tex_math(self):
        result = ravlin.convert(fixture("equation.docx"))
        self.assertTrue(result.ok)
        self.assertEqual(result.artifact, b"The area is ${x}^{2}$ here.\n\n$$E=m{c}^{2}$$\n")
        self.assertEqual(result.reports, [sections(1), equations_as_tex(2)])

    def test_equations_match_the_tex_pandoc_reads_back(self):
        # equations.pandoc.md is pandoc's own reading of equations.docx: the
        # same control words and letters, spelled a little differently
        # (pmatrix for a bracketed matrix).
        result = ravlin.convert(fixture("equations.docx"))
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.reports, [sections(1), equations_as_tex(9)])
        with open(fixture("equations.pandoc.md"), encoding="utf-8") as f:
            oracle = collections.Counter(w.casefold() for w in re.findall(r"[^\W_]+", f.read()))
        markdown = result.artifact.decode()
        ours = collections.Counter(w.casefold() for w in re.findall(r"[^\W_]+", markdown))
        self.assertEqual(oracle - ours, collections.Counter({"pmatrix": 2}))
        self.assertEqual(ours - oracle, collections.Counter({"matrix": 2, "left": 2, "right": 2}))
        for tex in (r"$\frac{a+b}{c}$", r"${x}_{i}^{2}+{e}^{-{x}^{2}}$", r"$\sqrt[3]{y}$", r"$\sqrt{2}$",
                    r"$$\sum_{k=1}^{n}{k}=\frac{n\left( n+1 \right)}{2}$$",
                    r"\prod_{i}{{x}_{i}}\leq\left\lbrack \frac{1}{2} \right\rbrack",
                    r"$$\sin\theta+{\cos}^{2}\alpha=\lim_{n\rightarrow\infty}{\left( 1+\frac{1}{n} \right)}^{n}$$",
                    r"\underset{c}{\underbrace{a+b}}\neq\{\alpha,\beta\}",
                    r"\left( \begin{matrix} a & b \\ c & d \end{matrix} \right)\cdot\mathbf{v}"):
            self.assertIn(tex, markdown)

    def test_office_math_constructs(self):
        def math(inner):
            return f"<m:oMath>{inner}</m:oMath>"

        def mr(text, props=""):
            return f"<m:r>{'<m:rPr>' + props + '</m:rPr>' if props else ''}<m:t>{text}</m:t></m:r>"

        def el(name, *args, props=""):
            inner = "".join(f"<m:{a}>{v}</m:{a}>" for a, v in args)
            pr = f"<m:{name}Pr>{props}</m:{name}Pr>" if props else ""
            return f"<m:{name}>{pr}{inner}</m:{name}>"

        cases = [
            ("hidden and empty scripts of an operator vanish",
             el("nary", ("sub", mr("i")), ("sup", mr("n")), ("e", mr("x")),
                props='<m:chr m:val="∑"/><m:supHide m:val="1"/>')
             + el("nary", ("sub", ""), ("sup", ""), ("e", mr("y"))), r"$\sum_{i}{x}\int{y}$"),
            ("delimiters with their separator",
             el("d", ("e", mr("a")), ("e", mr("b")),
                props='<m:begChr m:val="{"/><m:endChr m:val=""/><m:sepChr m:val=","/>'),
             r"$\left\{ a , b \right.$"),
            ("a radical without a degree", el("rad", ("deg", ""), ("e", mr("2")), props='<m:degHide m:val="1"/>'),
             r"$\sqrt{2}$"),
            ("linear and stacked fractions",
             el("f", ("num", mr("a")), ("den", mr("b")), props='<m:type m:val="lin"/>')
             + el("f", ("num", mr("n")), ("den", mr("k")), props='<m:type m:val="noBar"/>'),
             r"${a}/{b}\genfrac{}{}{0pt}{}{n}{k}$"),
            ("a function and an operator limit",
             el("func", ("fName", mr("log")), ("e", mr("x")))
             + el("func", ("fName", el("limLow", ("e", mr("lim")), ("lim", mr("n")))), ("e", mr("y"))),
             r"$\log{x}\lim_{n}{y}$"),
            ("accents and bars",
             el("acc", ("e", mr("x"))) + el("acc", ("e", mr("v")), props='<m:chr m:val="⃗"/>')
             + el("bar", ("e", mr("z")), props='<m:pos m:val="top"/>') + el("bar", ("e", mr("w"))),
             r"$\widehat{x}\overrightarrow{v}\overline{z}\underline{w}$"),
            ("pre-scripts, a box and an equation array",
             el("sPre", ("sub", mr("1")), ("sup", mr("2")), ("e", mr("X")))
             + el("borderBox", ("e", mr("b"))) + el("eqArr", ("e", mr("p")), ("e", mr("q"))),
             r"${}_{1}^{2}{X}\boxed{b}\begin{aligned} p \\ q \end{aligned}$"),
            ("TeX's special characters and symbols are spelled out",
             mr("{a}%#&amp;_$~^\\") + mr("α≤∞") + mr("x") + mr("sin", '<m:sty m:val="p"/>') + mr("𝑥𝟐"),
             r"$\{a\}\%\#\&\_\$\sim\hat{}\backslash\alpha\leq\infty x\sin x2$"),
            ("characters named in settings are escaped too",
             el("d", ("e", mr("x")), props='<m:begChr m:val="$"/><m:endChr m:val="%"/>')
             + el("nary", ("e", mr("y")), props='<m:chr m:val="#"/>'), r"$\left\$ x \right\%\#{y}$"),
            ("styled runs",
             mr("F", '<m:sty m:val="b"/>') + mr("R", '<m:scr m:val="double-struck"/>') + mr("d", "<m:nor/>"),
             r"$\mathbf{F}\mathbb{R}\text{d}$"),
        ]
        for label, inner, tex in cases:
            with self.subTest(label):
                result = convert_bytes(package(p(math(inner))))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), tex + "\n")
                self.assertEqual([r["code"] for r in result.reports], ["docx.equations-as-tex"])

        # An equation paragraph of two equations is one display, a line each;
        # an equation with nothing to show, or outside any paragraph, is a
        # drop.
        para = "<m:oMathPara>" + math(mr("a")) + math(mr("b")) + "</m:oMathPara>"
        result = convert_bytes(package(p(r("x ") + para) + p(math("")) + math(mr("c"))))
        self.assertEqual(result.artifact.decode(), "x $$a \\\\ b$$\n")
        self.assertEqual(result.reports, [equations(2), equations_as_tex(2)])

        # Nesting deeper than the XML limit stops the conversion as the limit.
        deep = "<m:sSup><m:e>" * 300 + mr("x") + "</m:e></m:sSup>" * 300
        self.assertFalse(convert_bytes(package(p(math(deep)))).ok)

    def test_text_box_counted_once_from_one_branch(self):
        result = ravlin.convert(fixture("textbox.docx"))
        self.assertTrue(result.ok)
        self.assertEqual(result.artifact, b"Before the box.\n\nAfter the box.\n")
        self.assertEqual(result.reports, [sections(1), text_boxes(1)])

    def test_merged_cells_keep_their_columns(self):
        result = ravlin.convert(fixture("merged.docx"))
        self.assertTrue(result.ok)
        self.assertEqual(result.artifact.decode(), "| Head A | Head B | Head C |\n| ------ | ------ | ------ |\n"
                         "| wide   |        | c1     |\n| tall   | b2     | c2     |\n|        | b3     | c3     |\n")
        self.assertEqual(codes(result.reports), [("docx.merged-cells-degraded", "note", 1),
                                                 ("docx.section-properties-dropped", "note", 1),
                                                 ("markdown.cell-span-degraded", "note", 1)])


# ---------------------------------------------------------------- the walker's repairs


def without(path, *deleted):
    """The package at `path` without the entries `deleted`."""
    out = io.BytesIO()
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(out, "w") as target:
        for item in source.infolist():
            if item.filename not in deleted:
                target.writestr(item, source.read(item))
    return out.getvalue()


class MissingPartsTest(unittest.TestCase):
    def test_parts_the_body_needs_are_missing_whether_named_or_not(self):
        # lists.docx and controls.docx name none of their parts (no document
        # relationships): a part is found by its usual name, and missing when
        # the body uses what it holds. report.docx (pandoc) loses its
        # relationships too.
        styles = missing_part("docx", "Headings that the document's styles define are plain paragraphs.",
                              "word/styles.xml", loss="structural")
        numbering = missing_part("docx", "Numbered lists are shown as bulleted lists.", "word/numbering.xml",
                                 loss="structural")
        footnotes = missing_part("docx", "Footnote texts are missing: each footnote has an empty note.",
                                 "word/footnotes.xml")
        relationships = missing_part("docx", "The link targets and pictures the part refers to are absent from the "
                                     "output; the link texts stay.", "word/_rels/document.xml.rels")
        cases = [
            ("lists.docx", ["word/numbering.xml"],
             "# Chapter one\n\n- three\n  - inner\n\nnot an item\n\n- three again\n\n###### Deep heading\n",
             [numbering, "docx.heading-level-clamped"]),
            ("lists.docx", ["word/styles.xml"],
             "Chapter one\n\n3. three\n   - inner\n\nnot an item\n\n3. three again\n\nDeep heading\n", [styles]),
            ("controls.docx", ["word/footnotes.xml"], "Inside the control\n\nNoted.[^1]\n\n[^1]:\n",
             [footnotes, "markdown.container-attributes-dropped"]),
            ("report.docx", ["word/_rels/document.xml.rels", "word/footnotes.xml"], None,
             [relationships, footnotes, "docx.bookmarks-dropped", "docx.section-properties-dropped"]),
            ("report.docx", ["word/_rels/document.xml.rels", "word/numbering.xml", "word/styles.xml"], None,
             [relationships, styles, numbering, "docx.bookmarks-dropped", "docx.section-properties-dropped"]),
            # A footnote's link is an id of the footnotes' own relationship part.
            ("note-links.docx", ["word/_rels/footnotes.xml.rels"],
             "See [the body link](https://example.com/body) and a footnote[^1] and an endnote[^2].\n\n"
             "[^1]: Footnote with [its own link]().\n\n"
             "[^2]: Endnote with [another link](https://example.net/endnote).\n",
             [{**relationships, "samples": [{"kind": "archive-member", "member": "word/_rels/footnotes.xml.rels"}]},
              "docx.section-properties-dropped"]),
        ]
        for name, deleted, markdown, reports in cases:
            with self.subTest(name=name, deleted=deleted):
                result = convert_bytes(without(fixture(name), *deleted))
                self.assertTrue(result.ok, result.reports)
                if markdown is not None:
                    self.assertEqual(result.artifact.decode(), markdown)
                # The missing parts in full, the other reports by their codes.
                got = [r["code"] if isinstance(want, str) else r for r, want in zip(result.reports, reports)]
                self.assertEqual((got, len(result.reports)), (reports, len(reports)))
        # Numbering used inside a footnote only needs its part as much.
        notes = ("word/footnotes.xml", f'<w:footnotes xmlns:w="{W}"><w:footnote w:id="1">'
                 + p(r("item"), '<w:numPr><w:ilvl w:val="0"/><w:numId w:val="4"/></w:numPr>')
                 + "</w:footnote></w:footnotes>")
        result = convert_bytes(package(p(r("x") + '<w:r><w:footnoteReference w:id="1"/></w:r>'), parts=[notes]))
        self.assertEqual((result.artifact, result.reports), (b"x[^1]\n\n[^1]: - item\n", [numbering]))

    def test_notes_their_part_lacks_are_reported(self):
        # notes.docx (LibreOffice) with notes taken out of the parts that
        # are there: each becomes an empty note, counted in one report that
        # names the parts that lack them. A part the archive lacks is
        # reported missing instead, not twice.
        def lacking(footnotes=(), endnotes=()):
            out = io.BytesIO()
            with zipfile.ZipFile(fixture("notes.docx")) as source, zipfile.ZipFile(out, "w") as target:
                for item in source.infolist():
                    data = source.read(item)
                    for kind, ids in (("footnote", footnotes), ("endnote", endnotes)):
                        for id_ in ids:
                            data, n = re.subn(rf'<w:{kind} w:id="{id_}">.*?</w:{kind}>'.encode(), b"", data,
                                              flags=re.S)
                            self.assertEqual(n, int(item.filename == f"word/{kind}s.xml"))
                    target.writestr(item, data)
            return out.getvalue()

        def missing_notes(count, *parts):
            return report("docx.missing-note", "NOTES ARE MISSING",
                          "The document refers to footnotes or endnotes that its notes part does not hold: the file "
                          "is incomplete.", "Those notes are empty in the output; their references stay in the text.",
                          ("Re-export the document", "The file is structurally incomplete. Re-save it from its native "
                           "application and convert the fresh copy."),
                          severity="warning", loss="dropped", count=count, samples=[member(p) for p in parts])

        def emptied(*notes):
            markdown = NOTES_MARKDOWN
            for n in notes:
                markdown = re.sub(rf"\[\^{n}\]: .*?\n\n(?=\[|$)", f"[^{n}]:\n\n", markdown + "\n", flags=re.S)
            return markdown.rstrip("\n") + "\n"

        cases = [
            (lacking(footnotes=[2]), emptied(1), [missing_notes(1, "word/footnotes.xml")]),
            (lacking(footnotes=[2, 3], endnotes=[3]), emptied(1, 3, 4),
             [missing_notes(3, "word/footnotes.xml", "word/endnotes.xml")]),
            (without(fixture("notes.docx"), "word/endnotes.xml"), emptied(2, 3),
             [missing_part("docx", "Endnote texts are missing: each endnote has an empty note.",
                           "word/endnotes.xml")]),
        ]
        for data, markdown, reports in cases:
            with self.subTest(markdown=markdown):
                result = convert_bytes(data)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual([r for r in result.reports if r["code"] != "docx.section-properties-dropped"],
                                 reports)


class RepairsTest(unittest.TestCase):
    def test_ids_the_relationships_part_lacks_are_reported(self):
        # A link and a picture whose ids the relationships part does not
        # hold lose their targets: reported once per id, located at the part
        # that lacks them, which is there (not a missing part). A link
        # without an id (an anchor) refers to nothing.
        link = '<w:hyperlink r:id="{}"><w:r><w:t>site</w:t></w:r></w:hyperlink>'
        rels = [("rId1", "hyperlink", "https://example.com/", True)]
        whole = convert_bytes(package(p(link.format("rId1")), rels=rels))
        self.assertEqual((whole.artifact, whole.reports), (b"[site](https://example.com/)\n", []))
        picture = ('<w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
                   'wordprocessingDrawing"><wp:docPr id="1" name="p" descr="dot"/><a:graphic xmlns:a="http://'
                   'schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><pic:pic xmlns:pic="http://'
                   'schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId9"/>'
                   '</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')
        for count, body in ((2, p(link.format("rId7")) + p(link.format("rId8")) + p(link.format("rId7"))),
                            (1, p(picture))):
            result = convert_bytes(package(body, rels=rels))
            self.assertTrue(result.ok, result.reports)
            self.assertEqual(result.reports, [missing_relationships(
                "docx", "The link targets and pictures of those ids are absent from the output; the link texts stay.",
                count, "word/_rels/document.xml.rels")], result.artifact)
        # The handmade large.docx names links rId0 to rId999 and refers to
        # links up to rId1499 as well: 375 of them.
        large = ravlin.convert(os.path.join(FIXTURES, "large.docx"))
        self.assertEqual(large.reports, [missing_relationships(
            "docx", "The link targets and pictures of those ids are absent from the output; the link texts stay.",
            375, "word/_rels/document.xml.rels")])
        anchor = convert_bytes(package(p('<w:hyperlink w:anchor="x"><w:r><w:t>here</w:t></w:r></w:hyperlink>'),
                                       rels=rels))
        self.assertEqual(anchor.reports, [])

    def test_fixture_cases(self):
        cases = [
            # numId 0 is no list; a style name and a basedOn chain give headings; level 8 is clamped.
            ("lists.docx", "# Chapter one\n\n3. three\n   - inner\n\nnot an item\n\n3. three again\n\n"
                           "###### Deep heading\n", ["docx.heading-level-clamped"]),
            # Switches are skipped; \l names an anchor.
            ("fields.docx", "[Go to intro](#_Toc1)\n\n[tipped](https://example.com/x)\n\n"
                            "[framed](https://example.com/y)\n\n[both](https://example.com/z#part)\n", []),
            # One branch of each mc:AlternateContent.
            ("alternate.docx", "fallback one\n\nonly choice\n\nfirst choice\n", []),
            # Links inside notes are ids of the notes parts' own relationships.
            ("note-links.docx", "See [the body link](https://example.com/body) and a footnote[^1] and an "
                                "endnote[^2].\n\n[^1]: Footnote with [its own link](https://example.org/footnote).\n\n"
                                "[^2]: Endnote with [another link](https://example.net/endnote).\n",
             ["docx.section-properties-dropped"]),
            # The covered position is an empty cell; a hostile span stops at the grid.
            ("spans.docx", "| a    | b   | c   |\n| ---- | --- | --- |\n| d    |     | f   |\n| wide |     |     |\n",
             ["docx.merged-cells-degraded", "markdown.cell-span-degraded"]),
        ]
        for name, markdown, report_codes in cases:
            with self.subTest(name=name):
                result = ravlin.convert(fixture(name))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual([r["code"] for r in result.reports], report_codes)

    def test_walker_rules(self):
        # (body, extra parts, relationships, Markdown, report codes)
        numbering = ("word/numbering.xml",
                     f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0">'
                     '<w:numFmt w:val="decimal"/></w:lvl></w:abstractNum><w:num w:numId="7"><w:abstractNumId '
                     'w:val="1"/></w:num><w:num w:numId="8"><w:abstractNumId w:val="1"/></w:num></w:numbering>')
        item = lambda text, num, level=0: p(r(text), f'<w:numPr><w:ilvl w:val="{level}"/><w:numId w:val="{num}"/>'
                                                     "</w:numPr>")
        cases = [
            ("bold then italic", p(r("a", "<w:b/><w:i/>") + r("b", "<w:i/>")), (), (), "**_a_**_b_\n", []),
            ("same format one inline", p(r("a ", "<w:b/>") + r("b", "<w:b/>")), (), (), "**a b**\n", []),
            ("b false is off, b off is on", p(r("x", '<w:b w:val="false"/>') + r("y", '<w:b w:val="off"/>')),
             (), (), "x**y**\n", []),
            ("monospace font is code", p(r("before ") + r("\ncode()\n", '<w:rFonts w:ascii="courier new"/>')),
             (), (), "before `code()`\n", []),
            # A numbering instance the package has no numbering part for.
            ("three levels from nothing", item("deep", 3, 2), (), (), "- - - deep\n", ["docx.missing-part"]),
            ("two lists side by side", item("a", 7) + item("b", 8), (numbering,), (), "1. a\n\n1) b\n",
             []),
            ("page break dropped, column break kept",
             p(r("a") + '<w:r><w:br w:type="page"/></w:r>' + r("b") + '<w:r><w:br w:type="column"/></w:r>' + r("c")),
             (), (), "ab\\\nc\n", ["docx.page-breaks-dropped"]),
            ("tab is a space", p(r("a") + "<w:r><w:tab/></w:r>" + r("b")), (), (), "a b\n", []),
            ("header rows lead",
             "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>"
             f"<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc>{p(r('h1'))}</w:tc><w:tc>{p(r('h2'))}</w:tc></w:tr>"
             f"<w:tr><w:tc>{p(r('a'))}</w:tc><w:tc>{p(r('b'))}</w:tc></w:tr></w:tbl>",
             (), (), "| h1  | h2  |\n| --- | --- |\n| a   | b   |\n", []),
            ("hyperlink by relationship and by anchor",
             p(f'<w:hyperlink r:id="rId5">{r("out")}</w:hyperlink> <w:hyperlink w:anchor="top">{r("up")}</w:hyperlink>'),
             (), (("rId5", "hyperlink", "https://example.com/", True),), "[out](https://example.com/)[up](#top)\n", []),
            ("picture with a description only",
             p('<w:r><w:drawing><wp:docPr xmlns:wp="urn:x" descr="a chart"/></w:drawing></w:r>'), (), (),
             "![a chart]()\n", []),
            ("footnote referenced twice, its part missing",
             p(r("x") + '<w:r><w:footnoteReference w:id="9"/></w:r>' + '<w:r><w:footnoteReference w:id="9"/></w:r>'),
             (), (), "x[^1][^1]\n\n[^1]:\n", ["docx.missing-part"]),
            ("footnote 1 and endnote 1 are two notes; an endnote its part lacks is empty",
             p(r("a") + '<w:r><w:endnoteReference w:id="1"/></w:r>' + r("b")
               + '<w:r><w:footnoteReference w:id="1"/></w:r>' + '<w:r><w:endnoteReference w:id="2"/></w:r>'
               + '<w:r><w:endnoteReference w:id="1"/></w:r>'),
             (("word/footnotes.xml", f'<w:footnotes xmlns:w="{W}"><w:footnote w:id="1">{p(r("foot"))}</w:footnote>'
                                     "</w:footnotes>"),
              ("word/endnotes.xml", f'<w:endnotes xmlns:w="{W}"><w:endnote w:id="0">{p(r("separator"))}</w:endnote>'
                                    f'<w:endnote w:id="1">{p("<w:r><w:endnoteRef/></w:r>" + r("end"))}</w:endnote>'
                                    "</w:endnotes>")),
             (), "a[^1]b[^2][^3][^1]\n\n[^1]: end\n\n[^2]: foot\n\n[^3]:\n", ["docx.missing-note"]),
            ("unknown element reported, its runs kept", p("<w:customXml>" + r("kept") + "</w:customXml>"), (), (),
             "kept\n", ["docx.unhandled-construct"]),
            ("paragraph inside a paragraph joins it", p(r("a") + p(r("b"))), (), (), "ab\n", []),
            ("deleted paragraph content dropped", p("<w:del>" + r("gone") + "</w:del>" + r("kept")), (), (),
             "kept\n", ["docx.tracked-deletions-dropped"]),
            ("inline content control with tag",
             p('<w:sdt><w:sdtPr><w:tag w:val="Name"/></w:sdtPr><w:sdtContent>' + r("Ana", "<w:b/>")
               + "</w:sdtContent></w:sdt>" + r(" done")), (), (), "**Ana** done\n", []),
            ("text outside cells in a table is dropped",
             "<w:tbl><w:tblGrid><w:gridCol/></w:tblGrid>" + p(r("stray")) + f"<w:tr><w:tc>{p(r('cell'))}</w:tc></w:tr>"
             "</w:tbl>", (), (), "| cell |\n| ---- |\n", []),
            ("equation inside a paragraph", p(r("x ") + "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>"), (), (),
             "x $y$\n", ["docx.equations-as-tex"]),
        ]
        for label, body, parts, rels, markdown, report_codes in cases:
            with self.subTest(label):
                result = convert_bytes(package(body, parts, rels))
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual([r["code"] for r in result.reports], report_codes)

    def test_unhandled_constructs_name_their_elements(self):
        body = p("<w:customXml>" + r("a") + "</w:customXml><w:customXml/><w:fldSimple>" + r("b") + "</w:fldSimple>")
        result = convert_bytes(package(body))
        self.assertEqual(result.reports, [unhandled("customXml", "fldSimple", count=3)])

    def test_media_limit_writes_the_description_and_the_limits_that_take_every_picture(self):
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()
        pictures = "".join(
            f'<w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="{d}"/><a:blip xmlns:a="urn:a" r:embed="rId{i}"/>'
            f"</w:drawing></w:r>" for i, d in ((1, "one"), (2, "A blue box"), (1, "one"), (2, ""), (3, "three")))
        data = package(p(pictures), [("word/media/one.png", png), ("word/media/two.png", png + b"x"),
                                     ("word/media/three.png", png + b"yy")],
                       (("rId1", "image", "media/one.png"), ("rId2", "image", "/word/media/two.png"),
                        ("rId3", "image", "media/three.png")))
        pictures_bytes = 3 * len(png) + 3
        cases = [
            ({"max_resources": 1}, "max_resources=3"),
            ({"max_resource_bytes": len(png) + 1}, f"max_resource_bytes={pictures_bytes}"),
            ({"max_resources": 1, "max_resource_bytes": len(png)}, None),
        ]
        for limits, setting in cases:
            with self.subTest(limits=limits):
                result = convert_bytes(data, limits=limits)
                self.assertTrue(result.ok, result.reports)
                # A refused picture is its description, never a link into the
                # package; one without a description leaves nothing.
                self.assertEqual(result.artifact, b"![one](t_media/image-1.png)A blue box![one](t_media/image-1.png)"
                                                  b"three\n")
                self.assertEqual([m.data for m in result.resources], [png])
                # Each showing counts, and the command takes every picture.
                (refused,) = result.reports
                self.assertEqual((refused["code"], refused["count"]), ("docx.media-limit", 3))
                (direction,) = refused["directions"]
                if setting is None:
                    self.assertEqual(direction["command"], ["ravlin", "--limit", "max_resources=3", "--limit",
                                                            f"max_resource_bytes={pictures_bytes}", "t.docx"])
                    continue
                self.assertEqual(direction["command"], ["ravlin", "--limit", setting, "t.docx"])
                name, value = setting.split("=")
                again = convert_bytes(data, limits={**limits, name: int(value)})
                self.assertEqual((again.ok, again.reports), (True, []))
                self.assertEqual(len(again.resources), 3)

    def test_preservation_ids_sorted_and_absent_without_styles(self):
        body = p(r("a"), '<w:pStyle w:val="Quote"/>') + p(r("b"), '<w:pStyle w:val="BodyText"/>') + p(r("c"))
        result = convert_bytes(package(body))
        self.assertEqual(json.loads(result.manifest_json)["plugins"],
                         {"orvex.ravlin.docx": {"version": 1, "data": {"paragraph_style_ids": ["BodyText", "Quote"]}}})
        result = convert_bytes(package(p(r("plain"))))
        self.assertEqual(json.loads(result.manifest_json)["plugins"], {})


class TagSoupTest(unittest.TestCase):
    """Random nestings of the elements the walker treats specially, in
    places no producer puts them: every one converts to a valid tree (the
    builder would stop the process on a broken nesting) or is refused with a
    report of the reader's own."""

    CONTAINERS = ["w:p", "w:r", "w:t", "w:hyperlink", "w:tbl", "w:tr", "w:tc", "w:sdt", "w:sdtContent", "w:sdtPr",
                  "w:ins", "w:del", "w:smartTag", "w:customXml", "mc:AlternateContent", "mc:Choice", "mc:Fallback",
                  "w:pPr", "w:rPr", "w:tcPr", "w:trPr", "w:tblGrid", "w:instrText", "w:drawing", "m:oMath",
                  "w:sectPr"]
    LEAVES = ['w:br w:type="page"', "w:br", "w:tab", 'w:fldChar w:fldCharType="begin"',
              'w:fldChar w:fldCharType="separate"', 'w:fldChar w:fldCharType="end"', 'w:footnoteReference w:id="1"',
              "w:b", "w:i", 'w:rFonts w:ascii="Consolas"', 'w:numId w:val="1"', 'w:numId w:val="0"',
              'w:ilvl w:val="2"', 'w:pStyle w:val="Heading3"', 'w:pStyle w:val="X"', 'w:gridSpan w:val="3"',
              "w:vMerge", 'w:vMerge w:val="restart"', "w:tblHeader", "w:gridCol", 'w:tag w:val="T"', "w:p", "w:tc",
              "w:tbl", "w:footnoteRef"]
    TEXTS = ["hello", " ", "\n  ", 'HYPERLINK \\l "a"', 'HYPERLINK "http://x" \\o "t"', "x y"]

    # What usually stands inside each element; anything else now and then.
    USUAL = {
        None: ["w:p", "w:p", "w:tbl", "w:sdt"],
        "w:p": ["w:r", "w:r", "w:r", "w:hyperlink", "w:pPr", "w:ins", "w:del", "w:sdt", "mc:AlternateContent"],
        "w:r": ["w:t", "w:t", "w:rPr", "w:instrText", "w:drawing"],
        "w:tbl": ["w:tr", "w:tr", "w:tblGrid"],
        "w:tr": ["w:tc", "w:tc", "w:trPr"],
        "w:tc": ["w:p", "w:tcPr", "w:tbl"],
        "w:sdt": ["w:sdtPr", "w:sdtContent"],
        "w:sdtContent": ["w:p", "w:r", "w:tr", "w:tc"],
        "w:hyperlink": ["w:r"],
        "w:ins": ["w:r", "w:p"],
        "mc:AlternateContent": ["mc:Choice", "mc:Fallback"],
        "mc:Choice": ["w:r", "w:p"],
        "mc:Fallback": ["w:r", "w:p"],
    }

    def soup(self, rng, parent, depth, budget):
        out = []
        for _ in range(rng.randint(2, 8) if parent is None else rng.randint(0, 4)):
            budget[0] += 1
            if budget[0] > 200:
                break
            roll = rng.random()
            if parent == "w:t" or (parent == "w:instrText" and roll < 0.8):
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
        import random
        rng = random.Random(2024)
        numbering = ("word/numbering.xml",
                     f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt '
                     'w:val="decimal"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="1"/>'
                     "</w:num></w:numbering>")
        styles = ("word/styles.xml", f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="Heading3"/>'
                                     "</w:styles>")
        for i in range(400):
            body = self.soup(rng, None, 0, [0])
            notes = self.soup(rng, None, 0, [0]).replace("m:oMath", "w:p")
            footnotes = ("word/footnotes.xml", f'<w:footnotes xmlns:w="{W}" xmlns:mc="{MC}"><w:footnote w:id="1">'
                                               f"{notes}</w:footnote></w:footnotes>")
            result = convert_bytes(package(body, [numbering, styles, footnotes]))
            codes = [r["code"] for r in result.reports]
            with self.subTest(i=i):
                self.assertNotIn("core.invalid-document-tree", codes)
                if not result.ok:
                    self.assertTrue(set(codes) & {"core.depth-limit-exceeded", "core.limit-exceeded",
                                                  "docx.xml-too-deep"}, codes)


NOTES_MARKDOWN = """Alpha cites a footnote[^1] and then an endnote[^2].

Beta cites an endnote first[^3] and a footnote last[^4].

[^1]: Footnote one body.

[^2]: Endnote one body.

    Endnote one second paragraph.

[^3]: Endnote two body.

[^4]: Footnote two body.
"""


# ---------------------------------------------------------------- refusals and limits


class RefusalsTest(TempDirTest):
    def test_hostile_packages(self):
        largest, ratio, _ = declared(fixture("spaces-300mib.docx"))
        lying = declared(fixture("lying-size.docx"))[0]
        cases = [
            # The suggestions are what the directory declares.
            ("spaces-300mib.docx", {}, 3, [archive_limit("spaces-300mib.docx", f"max_entry_uncompressed={largest}")]),
            ("spaces-300mib.docx", {"max_entry_uncompressed": 536870912}, 3,
             [archive_limit("spaces-300mib.docx", f"max_compression_ratio={ratio}")]),
            ("lying-size.docx", {}, 3, [archive_limit("lying-size.docx", f"max_entry_uncompressed={lying}")]),
            ("doctype.docx", {}, 3, [at_member(DOCTYPE, "word/document.xml")]),
            # 300 smart tags inside one another: raising max_xml_depth would
            # only stop at the walker's 256 containers, so no limit is offered.
            ("deep.docx", {}, 3, [NESTING]),
            ("hostile-name.docx", {}, 3, [HOSTILE]),
            ("encrypted-flag.docx", {}, 1, [ENCRYPTED]),
            ("method-9.docx", {}, 1, [METHOD]),
            ("truncated.docx", {}, 1, [NOT_ARCHIVE]),
            ("password.docx", {}, 1, [PASSWORD]),
            ("no-main-part.docx", {}, 1, [MISSING_PART]),
        ]
        for name, limits, exit_code, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(name=name, limits=limits, via=via):
                    out = self.fresh_dir(f"{via}-{name}-{len(limits)}")
                    got = run(fixture(name), os.path.join(out, "x.md"), limits=limits)
                    self.assertEqual((got.exit, got.reports), (exit_code, refusals_at(reports, name)))
                    self.assertEqual(os.listdir(out), [])

    def test_limits_at_and_one_past(self):
        with zipfile.ZipFile(fixture("report.docx")) as z:
            entries = len(z.infolist())
        # 200 elements nested in document, body and p, around r and t.
        nested = self.write("nested.docx", package(p("<w:smartTag>" * 200 + r("x") + "</w:smartTag>" * 200)))
        cases = [
            (nested, "max_xml_depth", 205, "ok"),
            (nested, "max_xml_depth", 204, "docx.xml-too-deep"),
            ("report.docx", "max_archive_entries", entries, "ok"),
            ("report.docx", "max_archive_entries", entries - 1, "docx.archive-limit"),
            ("two-parts.docx", "max_total_uncompressed", 200000, "ok"),
            ("two-parts.docx", "max_total_uncompressed", 100000, "docx.archive-limit"),
            ("report.docx", "max_entry_name_bytes", 28, "docx.archive-limit"),
        ]
        for name, limit, value, expected in cases:
            with self.subTest(name=name, limit=limit, value=value):
                got = via_api(fixture(name) if name.endswith(".docx") and os.sep not in name else name,
                              limits={limit: value})
                if expected == "ok":
                    self.assertEqual(got.exit, 0, got.reports)
                    continue
                self.assertEqual((got.exit, [r["code"] for r in got.reports]), (3, [expected]))
                # The report names the limit it met and the command that gets past it.
                command = got.reports[0]["directions"][0]["command"]
                self.assertEqual(command[:2], ["ravlin", "--limit"])
                self.assertTrue(command[2].startswith(limit + "="), command)
                retried = via_api(fixture(name) if os.sep not in name else name,
                                  limits={limit: int(command[2].split("=")[1])})
                self.assertEqual(retried.exit, 0, retried.reports)

    def test_main_part_in_an_unknown_vocabulary_is_refused(self):
        # Text in a namespace the reader does not know would convert to
        # nothing; it stops instead, saying why.
        unknown = report("docx.unrecognised-main-part", "THE MAIN PART IS NOT A WORD DOCUMENT",
                         "The main document part does not hold a WordprocessingML document in a namespace ravlin reads "
                         "(the transitional one or the ISO Strict one), so none of its text could be read.", STOPPED,
                         ("Re-export the document", "Re-save the document from its native application as a Word "
                          "document (.docx) and convert the fresh copy."))
        result = convert_bytes(package(p(r("words")), word="http://example.com/wordprocessingml/2030/main"))
        self.assertEqual((result.ok, result.reports), (False, [read_at(unknown, "t.docx")]))
        strict = convert_bytes(package(p(r("words")), word="http://purl.oclc.org/ooxml/wordprocessingml/main"))
        self.assertEqual((strict.ok, strict.artifact, strict.reports), (True, b"words\n", []))

    def test_damaged_picture_is_reported(self):
        # The picture's bytes do not match their checksum: the text converts,
        # the picture is named as lost, and its description stands in its
        # place, never a link into the package.
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()
        picture = '<w:r><w:drawing><a:blip xmlns:a="urn:a" r:embed="rId1" descr="dot"/></w:drawing></w:r>'
        data = bytearray(package(p(r("Before ") + picture + r(", ") + picture), [("word/media/dot.png", png)],
                                 (("rId1", "image", "media/dot.png"),)))
        with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
            info = z.getinfo("word/media/dot.png")
        central = data.rindex(b"word/media/dot.png") - 46
        data[central + 16] ^= 0xFF  # the directory's CRC-32
        result = convert_bytes(bytes(data))
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact, b"Before dot, dot\n")
        self.assertEqual(result.resources, [])
        damaged = report("docx.damaged-image", "A PICTURE IS DAMAGED",
                         "A picture stored in this document's archive cannot be read: its data is corrupt, truncated "
                         "or empty, or does not match its checksum.",
                         "The picture is absent from the output; its description is kept as text in its place.",
                         ("Re-export the document", "Open the document in Word or LibreOffice; if the picture shows "
                          "there, re-save it and convert the fresh copy."),
                         severity="warning", loss="dropped", count=2,
                         samples=[{"kind": "logical", "location": "word/media/dot.png"}])
        self.assertEqual(result.reports, [damaged])
        self.assertGreater(info.compress_size, 0)

    def test_two_pictures_whose_names_differ_only_in_case(self):
        # Office Open XML reads part names up to ASCII case: two pictures so
        # named are one name held twice, each whole, and which one a drawing
        # means cannot be told. Said so, not called damaged.
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()

        def picture(rid, descr):
            return f'<w:r><w:drawing><a:blip xmlns:a="urn:a" r:embed="{rid}" descr="{descr}"/></w:drawing></w:r>'
        data = package(p(r("Before ") + picture("rId1", "one") + r(", ") + picture("rId2", "two")),
                       [("word/media/rId20.png", png), ("word/media/RID20.png", png + b"\0")],
                       (("rId1", "image", "media/rId20.png"), ("rId2", "image", "media/RID20.png")))
        result = convert_bytes(data)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual((result.artifact, result.resources), (b"Before one, two\n", []))
        held_twice = report("docx.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                            "This document's archive holds two different pictures under one name (part names are "
                            "read without regard to letter case), so which of them the document shows cannot be "
                            "told.",
                            "The picture is absent from the output; its description is kept as text in its place.",
                            ("Re-export the document", "Open the document in Word or LibreOffice; if the picture "
                             "shows there, re-save it and convert the fresh copy."),
                            severity="warning", loss="dropped", count=2,
                            samples=[{"kind": "logical", "location": "word/media/rId20.png"},
                                     {"kind": "logical", "location": "word/media/RID20.png"}])
        self.assertEqual(result.reports, [held_twice])

    def test_damaged_picture_is_its_description_in_every_package(self):
        # The same for the other packages: the picture's bytes do not match
        # their checksum, and its description stands in its place.
        import test_epub
        import test_odt
        import test_pptx
        with open(fixture("dot.png"), "rb") as f:
            png = f.read()
        pic = ('<p:pic><p:nvPicPr><p:cNvPr id="1" name="p" descr="a dot"/></p:nvPicPr><p:blipFill>'
               '<a:blip r:embed="rId7"/></p:blipFill></p:pic>')
        frame = ('<text:p>Before <draw:frame xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
                 'draw:name="a dot"><draw:image xmlns:xlink="http://www.w3.org/1999/xlink" '
                 'xlink:href="Pictures/dot.png"/></draw:frame></text:p>')
        items = [("c", "c.xhtml"), ("i", "dot.png", "image/png")]
        cases = [
            ("t.pptx", "ppt/media/dot.png", "pptx.damaged-image", b"a dot\n",
             test_pptx.package(pic, media=[("ppt/media/dot.png", png)],
                               slide_rels=(("rId7", "image", "../media/dot.png"),))),
            ("t.odt", "Pictures/dot.png", "odt.damaged-image", b"Before a dot\n",
             test_odt.odt(frame, [("Pictures/dot.png", png)])),
            ("t.epub", "OEBPS/dot.png", "epub.damaged-image", b"Before a dot\n",
             test_epub.book(test_epub.opf(items, ["c"]), [
                 ("OEBPS/c.xhtml", test_epub.xhtml('<p>Before <img src="dot.png" alt="a dot"/></p>')),
                 ("OEBPS/dot.png", png)])),
        ]
        for name, member, code, markdown, data in cases:
            with self.subTest(name=name):
                data = bytearray(data)
                central = data.rindex(member.encode()) - 46
                data[central + 16] ^= 0xFF  # the directory's CRC-32
                result = ravlin.convert(input_bytes=bytes(data), name=name)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual((result.artifact, result.resources), (markdown, []))
                (damaged,) = [x for x in result.reports if x["code"] == code]
                self.assertEqual(damaged["count"], 1)
                self.assertIn("kept as text", damaged["consequence"])

    def test_damaged_text_part_stops_the_conversion(self):
        # One flipped bit in the deflated main part still decodes, to other
        # text; its checksum refuses it.
        data = bytearray(package(p(r("gamma " * 40))))
        with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
            info = z.getinfo("word/document.xml")
        start = info.header_offset + 30 + len(info.filename) + len(info.extra)
        flipped = []
        for at in range(start + 8, start + info.compress_size):
            trial = bytearray(data)
            trial[at] ^= 0x10
            try:
                with zipfile.ZipFile(io.BytesIO(bytes(trial))) as z:
                    z.read("word/document.xml")
            except zipfile.BadZipFile as e:
                if "CRC" in str(e):
                    flipped.append(bytes(trial))
            except Exception:
                pass
        self.assertTrue(flipped)
        for trial in flipped[:5]:
            result = convert_bytes(trial)
            self.assertEqual((result.ok, result.reports), (False, [damaged_part(NOT_ARCHIVE, "word/document.xml")]))

    def test_malformed_main_part(self):
        data = package(p(r("a")).replace("</w:p>", "</w:q>"))
        result = convert_bytes(data)
        self.assertEqual((result.ok, result.reports), (False, [at_member(MALFORMED_XML, "word/document.xml")]))

    def test_broken_optional_parts_are_skipped(self):
        # A part that is not XML costs what it holds, nothing else, and says
        # so, naming the part.
        costs = [
            ("word/styles.xml", "Headings that the document's styles define are plain paragraphs.", "structural"),
            ("word/numbering.xml", "Numbered lists are shown as bulleted lists.", "structural"),
            ("word/_rels/document.xml.rels",
             "The link targets and pictures the part refers to are absent from the output; the link texts stay.",
             "dropped"),
        ]
        for part, consequence, loss in costs:
            with self.subTest(part=part):
                # Only the styles case styles its paragraph: a style used
                # where the archive has no styles part is a missing part.
                style = '<w:pStyle w:val="Heading1"/>' if part == "word/styles.xml" else ""
                data = package(p(r("Title"), style), [(part, "<w:styles")])
                result = convert_bytes(data)
                self.assertEqual((result.ok, result.artifact), (True, b"Title\n"))
                self.assertEqual(result.reports, [DAMAGED_XML_PART(consequence, part, loss)])
        # A limit met there is no reason to skip them quietly: it stops the
        # conversion and says which limit.
        deep = f'<w:styles xmlns:w="{W}">' + "<w:x>" * 300 + "</w:x>" * 300 + "</w:styles>"
        for part in ("word/styles.xml", "word/numbering.xml", "word/_rels/document.xml.rels"):
            with self.subTest(part=part):
                result = convert_bytes(package(p(r("a")), [(part, deep)]))
                self.assertEqual((result.ok, result.reports), (False, [read_at(too_deep("t.docx", "max_xml_depth=4096"), "t.docx")]))

    def test_nested_containers_past_the_stack(self):
        # Past the walker's own stacks no limit helps: the report says so
        # rather than suggest one, also when max_xml_depth stops the read
        # first: nearly every level of a paragraph's nesting opens a
        # container, so 126 content controls (two levels each) that pass the
        # depth limit would pass the stack too.
        def controls(n):
            return package("<w:sdt><w:sdtContent>" * n + p(r("x")) + "</w:sdtContent></w:sdt>" * n)

        past = [read_at(NESTING, "t.docx")]
        cases = [
            (package(p("<w:smartTag>" * 260 + r("x") + "</w:smartTag>" * 260)), {"max_xml_depth": 1000}, past),
            (controls(300), {}, past),
            (controls(126), {}, past),
            # Deep properties open no container: raising the limit works.
            (package(p("<w:r><w:rPr>" + "<w:x>" * 300 + "</w:x>" * 300 + "</w:rPr><w:t>x</w:t></w:r>")), {},
             [read_at(too_deep("t.docx", "max_xml_depth=4096"), "t.docx")]),
        ]
        for data, limits, reports in cases:
            with self.subTest(reports=reports[0]["directions"][0]["title"], limits=limits):
                result = convert_bytes(data, limits=limits)
                self.assertEqual((result.ok, result.reports), (False, reports))
                if reports is not past:
                    self.assertTrue(convert_bytes(data, limits={"max_xml_depth": 4096}).ok)
        # XML past the hard cap: no value of max_xml_depth gets there.
        deeper = package(p("<w:r><w:rPr>" + "<w:x>" * 5000 + "</w:x>" * 5000 + "</w:rPr><w:t>x</w:t></w:r>"))
        for limits in ({}, {"max_xml_depth": 4096}):
            with self.subTest(limits=limits):
                result = convert_bytes(deeper, limits=limits)
                (only,) = result.reports
                self.assertEqual((only["code"], only["exit_class"]), ("docx.xml-too-deep", "limit"))
                self.assertIn("deeper than 4096 levels", only["problem"])
                self.assertNotIn("command", only["directions"][0])


if __name__ == "__main__":
    unittest.main()
