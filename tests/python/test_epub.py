"""EPUB converted end to end through the Python API and the command line:
books made by pandoc (EPUB 3 and EPUB 2) and a hand-made EPUB 2
(tests/fixtures/epub, with the script that made them), small books written
here for the rules of the container, the package and the spine, and every
book the reader refuses. The expected Markdown was checked against what
`pandoc -f epub` reads from the same files; Markdown that carries structure
is read back with cmark-gfm."""

import io
import json
import os
import unittest
import warnings
import zipfile

import ravlin
from support import declared
from test_docx import codes, render
from test_end_to_end import (RUNNERS, STOPPED, TempDirTest, limit_exhausted, member, read_at, refusals_at, report,
                             via_api)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "epub")
CONTAINER_NS = "urn:oasis:names:tc:opendocument:xmlns:container"
OPF_NS = "http://www.idpf.org/2007/opf"
DC_NS = "http://purl.org/dc/elements/1.1/"


def fixture(name):
    return os.path.join(FIXTURES, name)


def fixture_bytes(name):
    with open(fixture(name), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the reports

REEXPORT = ("Re-export the book", "Re-export the EPUB from the original application and convert the fresh file.")
INCOMPLETE = ("Re-export the book", "Re-export the EPUB from the original application; this copy is incomplete.")

BAD_ARCHIVE = report("epub.bad-archive", "THE ARCHIVE CANNOT BE READ",
                     "This file is not a ZIP archive ravlin can read: it is truncated, encrypted, hostile, or uses an "
                     "unsupported compression method.", STOPPED, REEXPORT)
DRM = report("epub.drm-refused", "THIS BOOK IS ENCRYPTED",
             "This EPUB carries `META-INF/encryption.xml`: some or all of its content is DRM-protected or "
             "font-obfuscated.",
             "The book was refused outright and no output file was created. There is no override flag.",
             ("Obtain an unprotected copy", "Ask the publisher or storefront for a DRM-free copy and convert that "
              "file."), exit_class="limit")
MISSING_CONTAINER = report("epub.missing-container", "NOT AN EPUB CONTAINER",
                           "This ZIP has no `META-INF/container.xml`, the entry every EPUB must carry to name its "
                           "package document.", STOPPED,
                           ("Check the file", "The file may be a plain ZIP or a different format wearing the .epub "
                            "extension. Convert the real source, or select the actual format with --from."))
DAMAGED = ("Re-export the book", "Re-export the EPUB from the original application; this copy is damaged.")
MALFORMED_CONTAINER = report("epub.malformed-container", "THE CONTAINER DOCUMENT IS MALFORMED",
                             "The container document, which names the book's package document, is not well-formed "
                             "XML.", STOPPED, DAMAGED, samples=[member("META-INF/container.xml")])


def malformed_package(name):
    return report("epub.malformed-package", "THE PACKAGE DOCUMENT IS MALFORMED",
                  "The OPF package document is not well-formed XML.", STOPPED, DAMAGED, samples=[member(name)])


CONTAINER_WITHOUT_PACKAGE = report("epub.malformed-container", "THE CONTAINER NAMES NO PACKAGE DOCUMENT",
                                   "The container document, which names the book's package document, holds no "
                                   "rootfile with a full-path: it is damaged or incomplete.", STOPPED, DAMAGED,
                                   samples=[member("META-INF/container.xml")])


def missing_package(member):
    return report("epub.missing-package", "THE PACKAGE DOCUMENT IS MISSING",
                  "The container names a package document that is not in the archive.", STOPPED, INCOMPLETE,
                  samples=[{"kind": "archive-member", "member": member}])


def no_chapter_listed(package):
    return report("epub.chapters-unreadable", "THE SPINE LISTS NO CHAPTER",
                  "The spine lists no XHTML document to convert: its items are images, scripts, or unknown ids.",
                  STOPPED, INCOMPLETE, samples=[member(package)])


def chapters_missing(*members):
    return report("epub.chapters-unreadable", "NO CHAPTER COULD BE READ",
                  "The spine lists chapters, but none of their files is in the archive.", STOPPED, INCOMPLETE,
                  count=len(members), samples=[member(m) for m in dict.fromkeys(members)])


def truncated_chapters(*members):
    return report("epub.chapter-truncated", "A CHAPTER ENDS EARLY",
                  "The XHTML of a chapter ends before its root element closes: its file is cut short or empty; the "
                  "chapter is shown up to where it ends.",
                  "The text of those chapters past the break is absent from the output.", DAMAGED,
                  severity="warning", loss="dropped", count=len(members), samples=[member(m) for m in members])


def missing_chapters(*members):
    return report("epub.missing-chapter", "A SPINE CHAPTER IS MISSING",
                  "The spine references chapters whose files are not in the archive.",
                  "The missing chapters are absent from the output; everything else converted.", INCOMPLETE,
                  severity="warning", loss="dropped", count=len(members),
                  samples=[{"kind": "archive-member", "member": m} for m in members])


def skipped_items(count):
    return report("epub.skipped-spine-item", "NON-TEXT SPINE ITEMS SKIPPED",
                  "The spine lists items that are not XHTML documents (images, scripts, or unknown ids).",
                  "Those items are not part of the output; the XHTML chapters converted in order.",
                  ("Keep the source", "Keep the EPUB if the skipped items (covers, embedded media) matter."),
                  severity="note", loss="dropped", count=count)


def media_limit(count, command):
    return report("epub.media-limit", "MEDIA EXTRACTION STOPPED AT THE LIMIT",
                  "This book holds more image data than the resource and archive limits allow to extract.",
                  "Images past the limit are left out, their descriptions kept as text in their place; the text "
                  "converted completely.",
                  ("Raise the resource limits if the images matter",
                   f"Run again with {' '.join(command[1:-1])} to extract them.", command),
                  severity="note", loss="dropped", count=count)


def archive_limit(source, setting):
    return report("epub.archive-limit", "THE ARCHIVE TRIPS A SAFETY LIMIT",
                  "Unpacking this EPUB exceeds an archive safety limit (entry count, entry size, or compression "
                  "ratio).", STOPPED,
                  ("Raise the limit if the book is trusted",
                   f"If this is a legitimate book, raise the limit it met for this run with --limit {setting}.",
                   ["ravlin", "--limit", setting, source]), exit_class="limit")


# ---------------------------------------------------------------- books written here


def container(*paths):
    rootfiles = "".join(f'<rootfile full-path="{p}" media-type="application/oebps-package+xml"/>' for p in paths)
    return f'<?xml version="1.0"?><container version="1.0" xmlns="{CONTAINER_NS}"><rootfiles>{rootfiles}' \
           "</rootfiles></container>"


def opf(items=(), spine=(), metadata=""):
    """A package document: items are (id, href[, media type]), the
    media type application/xhtml+xml when not given."""
    manifest = "".join(
        f'<item id="{i[0]}" href="{i[1]}" media-type="{i[2] if len(i) > 2 else "application/xhtml+xml"}"/>'
        for i in items)
    refs = "".join(f'<itemref idref="{idref}"/>' for idref in spine)
    return (f'<?xml version="1.0"?><package xmlns="{OPF_NS}" version="3.0">'
            f'<metadata xmlns:dc="{DC_NS}">{metadata}</metadata>'
            f"<manifest>{manifest}</manifest><spine>{refs}</spine></package>")


def xhtml(body):
    return f'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>' \
           f"<body>{body}</body></html>"


def book(package, entries=(), package_path="OEBPS/content.opf", container_xml=None):
    """An EPUB: mimetype, the container, the package, then the entries."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", container_xml if container_xml is not None else container(package_path))
        if package is not None:
            z.writestr(package_path, package)
        for name, data in entries:
            z.writestr(name, data)
    return buffer.getvalue()


def convert_bytes(data, **options):
    return ravlin.convert(input_bytes=data, name="t.epub", **options)


def provenance(result):
    rows = json.loads(result.manifest_json)["facets"].get("provenance", {"rows": []})["rows"]
    return [(row["entity"], row["member"]) for row in rows]


# ---------------------------------------------------------------- real books

BOOK = """# A Small Book

Ana Autora

2024-03-15

# First chapter

Plain text with **bold**, _italic_ and ~~struck~~ words, and a [link](https://example.com/page). See [the second chapter](EPUB/text/ch002.xhtml#second). A footnote follows here.[^1]

## Lists

- first bullet
  - nested bullet
- second bullet

1. one
2. two

# Second chapter

| Name | City   |
| ---- | ------ |
| Ana  | Lisboa |

{image}

Inline `code` here.

```
block code
indented
```

Accents: café, naïve. CJK: 漢字かな. Emoji: 😀.

[^1]: The note text.
"""

HANDMADE = """# Arrival

The boats came in at _dawn_, and the **harbour** woke.

![A red buoy](handmade_media/image-1.png)

## The quay

- ropes
- nets
  1. green
  2. blue

Continue to [the departure](OEBPS/Text/Chapter%202.xhtml#departure).

# Departure

| Boat  | Hour  |
| ----- | ----- |
| Maria | 06:10 |

```
knot --tight
  bowline
```

Olá, São João. 港. ⚓

## Appendix

Tide tables are _not_ included.
"""


class RealBooksTest(TempDirTest):
    def check_structure(self, markdown, stem):
        html = render(markdown)
        for fragment in ("<h1>A Small Book</h1>", "<h1>First chapter</h1>", "<h2>Lists</h2>",
                         "<h1>Second chapter</h1>", "<strong>bold</strong>", "<em>italic</em>", "<del>struck</del>",
                         '<a href="https://example.com/page">link</a>', "<li>first bullet\n<ul>\n<li>nested bullet",
                         "<ol>\n<li>one</li>", 'class="footnotes"', "The note text.", "<th>Name</th>", "<td>Lisboa</td>",
                         f'src="{stem}_media/image-1.png"', "<code>code</code>", "block code\nindented",
                         "漢字かな", "😀"):
            self.assertIn(fragment, html)
        # The chapters in spine order.
        self.assertLess(html.index("First chapter"), html.index("Second chapter"))

    def test_pandoc_books_publish_their_picture_and_metadata(self):
        # The footnote is a note: its reference links to its body, and the
        # section of notes is gone from the text.
        # EPUB 3 puts the picture in a bare figure, EPUB 2 in a division of class figure: either way its caption is
        # a paragraph.
        cases = [("book3.epub", "![a red dot](book3_media/image-1.png)\n\na red dot", 4),
                 ("book2.epub", "![](book2_media/image-1.png)\n\na red dot", 4)]
        for name, image, containers in cases:
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    out = self.fresh_dir(f"{via}-{name}")
                    stem = name[:-5]
                    got = run(fixture(name), os.path.join(out, stem + ".md"))
                    self.assertEqual(got.exit, 0, got.reports)
                    # pandoc's sections carry ids and classes Markdown cannot hold.
                    self.assertEqual(codes(got.reports), [("markdown.container-attributes-dropped", "note",
                                                           containers)])
                    markdown = self.read(f"{via}-{name}/{stem}.md")
                    self.assertEqual(markdown.decode(), BOOK.format(image=image))
                    self.check_structure(markdown, stem)
                    self.assertEqual(self.read(f"{via}-{name}/{stem}_media/image-1.png"), fixture_bytes("dot.png"))
                    manifest = json.loads(self.read(f"{via}-{name}/{stem}.md.ravlin.json"))
                    self.assertEqual(manifest["document_metadata"], {
                        "author": "Ana Autora", "date": "2024-03-15", "language": "pt-PT", "title": "A Small Book"})
                    self.assertEqual([(m["path"], m["mime"], m["source"]) for m in manifest["media"]],
                                     [(f"{stem}_media/image-1.png", "image/png", "EPUB/media/file0.png")])
                    self.assertEqual(manifest["source"]["format"], "epub")

    def test_each_chapter_marks_its_first_block(self):
        result = ravlin.convert(fixture("book3.epub"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual([member for _, member in provenance(result)],
                         ["EPUB/text/title_page.xhtml", "EPUB/text/ch001.xhtml", "EPUB/text/ch002.xhtml"])

    def test_spine_entries_naming_places_in_a_chapter(self):
        # fragments.epub lists the first chapter three times, twice by an
        # anchor in it: it converts completely, once, with nothing missing.
        book3 = ravlin.convert(fixture("book3.epub"), preserve_facets=True)
        result = ravlin.convert(fixture("fragments.epub"), preserve_facets=True)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(result.artifact.replace(b"fragments_media", b"book3_media"), book3.artifact)
        self.assertEqual(codes(result.reports), codes(book3.reports))
        self.assertEqual(provenance(result), provenance(book3))

    def test_handmade_epub2(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                out = self.fresh_dir(f"{via}-handmade")
                got = run(fixture("handmade.epub"), os.path.join(out, "handmade.md"))
                self.assertEqual((got.exit, got.reports), (0, [skipped_items(1)]))
                # The chapter whose file name holds a space is found through
                # its escaped href; the appendix stands beside the package
                # directory.
                self.assertEqual(self.read(f"{via}-handmade/handmade.md").decode(), HANDMADE)
                self.assertEqual(self.read(f"{via}-handmade/handmade_media/image-1.png"), fixture_bytes("dot.png"))
                manifest = json.loads(self.read(f"{via}-handmade/handmade.md.ravlin.json"))
                # The title's surrounding white space goes; the first creator is the author.
                self.assertEqual(manifest["document_metadata"], {
                    "author": "Rui Sousa", "date": "2019-06-01", "language": "en", "title": "Notes from the Harbour"})
        result = ravlin.convert(fixture("handmade.epub"), preserve_facets=True)
        self.assertEqual([member for _, member in provenance(result)],
                         ["OEBPS/Text/chapter1.xhtml", "OEBPS/Text/Chapter 2.xhtml", "extra/appendix.xhtml"])


# ---------------------------------------------------------------- the package and the spine


class PackageRulesTest(unittest.TestCase):
    def test_container_and_package(self):
        chapter = [("OEBPS/c.xhtml", xhtml("<p>Text</p>"))]
        package = opf([("c", "c.xhtml")], ["c"])
        cases = [
            ("an empty full-path is passed over",
             book(package, chapter, container_xml=container("", "OEBPS/content.opf")), True, []),
            ("no rootfile", book(package, chapter, container_xml=f'<container xmlns="{CONTAINER_NS}"/>'), False,
             [CONTAINER_WITHOUT_PACKAGE]),
            ("a container with a DOCTYPE",
             book(package, chapter, container_xml='<!DOCTYPE c [<!ENTITY x "y">]>' + container("OEBPS/content.opf")),
             False, [MALFORMED_CONTAINER]),
            ("a container that is not XML", book(package, chapter, container_xml="<container"), False,
             [MALFORMED_CONTAINER]),
            ("an emptied container", book(package, chapter, container_xml=""), False, [MALFORMED_CONTAINER]),
            ("no package entry", book(None, chapter), False, [missing_package("OEBPS/content.opf")]),
            ("a package with a DOCTYPE", book('<!DOCTYPE p [<!ENTITY x "y">]>' + package.split("?>", 1)[1], chapter),
             False, [malformed_package("OEBPS/content.opf")]),
            ("a package that is not XML", book(package.replace("</package>", ""), chapter), False,
             [malformed_package("OEBPS/content.opf")]),
            ("an emptied package", book("", chapter), False, [malformed_package("OEBPS/content.opf")]),
            ("a spine of images only",
             book(opf([("i", "i.png", "image/png")], ["i", "i"]), [("OEBPS/i.png", fixture_bytes("dot.png"))]),
             False, [no_chapter_listed("OEBPS/content.opf")]),
            ("a spine of unknown ids", book(opf([], ["x"]), chapter), False, [no_chapter_listed("OEBPS/content.opf")]),
            # The package is there: the chapters it lists are not, the first
            # named first; the items that are no chapter are no cause.
            ("every chapter missing",
             book(opf([("a", "a.xhtml"), ("i", "i.png", "image/png"), ("b", "x/b.xhtml")], ["a", "i", "b", "a"])),
             False, [chapters_missing("OEBPS/a.xhtml", "OEBPS/x/b.xhtml", "OEBPS/a.xhtml")]),
        ]
        for label, data, ok, reports in cases:
            with self.subTest(label):
                result = convert_bytes(data)
                self.assertEqual((result.ok, result.reports), (ok, reports if ok else refusals_at(reports, "t.epub")))
                if ok:
                    self.assertEqual(result.artifact, b"Text\n")

    def test_metadata_fields(self):
        metadata = ("<dc:title> <b>Nested</b> </dc:title><dc:title>Second title</dc:title>"
                    "<dc:creator>  </dc:creator><dc:creator>\n Ana \n</dc:creator><dc:creator>Rui</dc:creator>"
                    '<title>Not Dublin Core</title><dc:language/><dc:language>fr</dc:language>'
                    "<dc:date>2020<x/></dc:date>")
        result = convert_bytes(book(opf(metadata=metadata)))
        # An empty spine: the metadata alone, and no report.
        self.assertEqual((result.ok, result.reports, result.artifact), (True, [], None))
        # Nested markup and white space leave a field unset; the first set value stays.
        self.assertEqual(json.loads(result.manifest_json)["document_metadata"],
                         {"author": "Ana", "language": "fr", "title": "Second title"})

    def test_spine_rules(self):
        def chapter(name, text):
            return (name, xhtml(f"<p>{text}</p>"))

        cases = [
            ("missing and skipped are counted",
             book(opf([("a", "a.xhtml"), ("m1", "m1.xhtml"), ("m2", "m2.xhtml"), ("m3", "x/m3.xhtml"),
                       ("css", "s.css", "text/css")], ["m1", "a", "css", "m2", "nothere", "m3"]),
                  [chapter("OEBPS/a.xhtml", "A")]),
             "A\n", [missing_chapters("OEBPS/m1.xhtml", "OEBPS/m2.xhtml", "OEBPS/x/m3.xhtml"), skipped_items(2)],
             [(0, "OEBPS/a.xhtml")]),
            ("a chapter twice converts twice",
             book(opf([("a", "a.xhtml")], ["a", "a"]), [chapter("OEBPS/a.xhtml", "A")]),
             "A\n\nA\n", [], [(0, "OEBPS/a.xhtml"), (1, "OEBPS/a.xhtml")]),
            ("text/html counts, the media type must match exactly",
             book(opf([("a", "a.html", "text/html"), ("b", "b.xhtml", "application/xhtml+xml; charset=utf-8")],
                      ["a", "b"]), [chapter("OEBPS/a.html", "A"), chapter("OEBPS/b.xhtml", "B")]),
             "A\n", [skipped_items(1)], [(0, "OEBPS/a.html")]),
            ("a chapter with no blocks gets no row",
             book(opf([("e", "e.xhtml"), ("a", "a.xhtml")], ["e", "a"]),
                  [("OEBPS/e.xhtml", xhtml("")), chapter("OEBPS/a.xhtml", "A")]),
             "A\n", [], [(0, "OEBPS/a.xhtml")]),
            ("a climbing href leaves the package directory",
             book(opf([("a", "../Text/../other/./a.xhtml")], ["a"]), [chapter("other/a.xhtml", "A")]),
             "A\n", [], [(0, "other/a.xhtml")]),
            ("an absolute href starts at the root",
             book(opf([("a", "/root.xhtml")], ["a"]), [chapter("root.xhtml", "R")]), "R\n", [], [(0, "root.xhtml")]),
            ("a package at the root",
             book(opf([("a", "a.xhtml")], ["a"]), [chapter("a.xhtml", "A")], package_path="content.opf"),
             "A\n", [], [(0, "a.xhtml")]),
            ("an escaped href finds its file",
             book(opf([("a", "my%20chapter.xhtml")], ["a"]), [chapter("OEBPS/my chapter.xhtml", "A")]),
             "A\n", [], [(0, "OEBPS/my chapter.xhtml")]),
            ("a fragment names a place in its file, which converts once",
             book(opf([("a", "a.xhtml#top"), ("b", "b.xhtml"), ("a2", "a.xhtml#mid"), ("a3", "a.xhtml"),
                       ("c", "c.xhtml#x")], ["a", "b", "a2", "a3", "c"]),
                  [chapter("OEBPS/a.xhtml", "A"), chapter("OEBPS/b.xhtml", "B")]),
             "A\n\nB\n", [missing_chapters("OEBPS/c.xhtml")], [(0, "OEBPS/a.xhtml"), (1, "OEBPS/b.xhtml")]),
        ]
        for label, data, markdown, reports, rows in cases:
            with self.subTest(label):
                result = convert_bytes(data, preserve_facets=True)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)
                self.assertEqual(result.reports, reports)
                self.assertEqual(provenance(result), rows)

    def test_chapters_cut_short(self):
        whole = xhtml("<p>One</p><p>Two</p>")

        def two(first, media_type="application/xhtml+xml"):
            return book(opf([("a", "a.xhtml", media_type), ("b", "b.xhtml")], ["a", "b"]),
                        [("OEBPS/a.xhtml", first), ("OEBPS/b.xhtml", xhtml("<p>B</p>"))])

        cut = truncated_chapters("OEBPS/a.xhtml")
        cases = [
            ("cut inside an element: shown up to the cut", two(whole[:whole.index("Two") + 2]), "One\n\nTw\n\nB\n",
             [cut]),
            ("cut after its body", two(whole[:whole.index("</html>")]), "One\n\nTwo\n\nB\n", [cut]),
            ("emptied", two(""), "B\n", [cut]),
            ("white space, a comment and an instruction after the root",
             two(whole + "\n<!-- end --><?pi x?>\n"), "One\n\nTwo\n\nB\n", []),
            ("HTML may leave its end tags out", two("<p>One<p>Two", "text/html"), "One\n\nTwo\n\nB\n", []),
            ("an HTML chapter emptied", two(" \n", "text/html"), "B\n", [cut]),
        ]
        for label, data, markdown, reports in cases:
            with self.subTest(label):
                result = convert_bytes(data)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual((result.artifact.decode(), result.reports), (markdown, reports))

    def test_a_book_whose_chapters_all_break_off_is_refused(self):
        def chapters(*texts):
            ids = [f"c{i}" for i in range(len(texts))]
            return book(opf([(i, f"{i}.xhtml") for i in ids], ids),
                        [(f"OEBPS/{i}.xhtml", text) for i, text in zip(ids, texts)])

        def unreadable(title, problem):
            return report("epub.chapters-unreadable", title, problem, STOPPED, DAMAGED,
                          samples=[member("OEBPS/c0.xhtml")])

        cases = [
            ("every chapter emptied", chapters("", ""),
             [truncated_chapters("OEBPS/c0.xhtml", "OEBPS/c1.xhtml"),
              unreadable("NO CHAPTER COULD BE READ", "The spine lists chapters, but each of their files ends before "
                         "its root element closes: they are cut short or empty.")]),
            ("cut in its head, the other empty", chapters(xhtml("")[:xhtml("").index("</head>")], xhtml("")),
             [truncated_chapters("OEBPS/c0.xhtml"),
              unreadable("NO CHAPTER WITH CONTENT COULD BE READ",
                         "The chapters of the book that could be read whole are empty, and the others end before "
                         "their root element closes: their files are cut short or empty.")]),
        ]
        for label, data, reports in cases:
            with self.subTest(label):
                result = convert_bytes(data)
                self.assertEqual((result.ok, result.reports), (False, reports))
        # Chapters whole and empty convert to the empty book they are.
        self.assertTrue(convert_bytes(chapters(xhtml(""))).ok)

    def test_footnotes_within_a_chapter(self):
        def two(first, second=""):
            return book(opf([("a", "a.xhtml"), ("b", "b.xhtml")], ["a", "b"]),
                        [("OEBPS/a.xhtml", xhtml(first)), ("OEBPS/b.xhtml", xhtml(second or "<p>B</p>"))])

        back = '<a href="#r1" role="doc-backlink">↩</a>'
        cases = [
            # EPUB 3: an aside after the reference; its back link goes.
            ("noteref and aside",
             two(f'<p>A<a epub:type="noteref" href="#n1">1</a> a.</p><aside epub:type="footnote" id="n1">'
                 f'<p>Note <em>one</em>.{back}</p></aside>'),
             "A[^1] a.\n\nB\n\n[^1]: Note _one_.\n"),
            # pandoc's HTML: a section of notes, its rule and list gone.
            ("section of notes",
             two('<p>A<a class="footnote-ref" href="#fn1" id="r1"><sup>1</sup></a>.</p><section '
                 f'role="doc-endnotes"><hr/><ol><li id="fn1"><p>First.{back}</p></li></ol></section>',
                 '<p>B<a role="doc-noteref" href="#fn1">1</a></p><ol class="footnotes"><li id="fn1">Second.'
                 "</li></ol>"),
             "A[^1].\n\nB[^2]\n\n[^1]: First.\n\n[^2]: Second.\n"),
            # A section that holds more than its notes stays, without them.
            ("notes and text",
             two('<p>A<a class="footnote-ref" href="#fn1">1</a></p><div class="footnotes"><p>Kept.</p>'
                 '<p id="fn1">Note.</p></div>'),
             "A[^1]\n\nKept.\n\nB\n\n[^1]: Note.\n"),
            # Plain links, and references to notes that are not on the page,
            # stay links.
            ("links stay",
             two('<p><a href="#s">see</a> <a epub:type="noteref" href="notes.xhtml#n1">1</a> '
                 '<a epub:type="noteref" href="#gone">2</a></p><p id="s">S</p>'),
             "[see](#s) [1](OEBPS/notes.xhtml#n1) [2](#gone)\n\nS\n\nB\n"),
        ]
        for label, data, markdown in cases:
            with self.subTest(label):
                result = convert_bytes(data)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact.decode(), markdown)

    def test_a_chapter_that_is_not_utf8_stops_the_book(self):
        data = book(opf([("a", "a.xhtml"), ("b", "b.xhtml")], ["a", "b"]),
                    [("OEBPS/a.xhtml", xhtml("<p>A</p>")), ("OEBPS/b.xhtml", b"<p>caf\xe9</p>")])
        result = convert_bytes(data)
        self.assertFalse(result.ok)
        self.assertEqual([r["code"] for r in result.reports], ["html.invalid-utf8"])

    def test_images(self):
        png = fixture_bytes("dot.png")
        items = [("c", "Text/c.xhtml"), ("i1", "Images/one.png", "image/png"), ("i2", "Images/two%20b.png",
                                                                              "image/png")]
        body = ('<p><img src="../Images/one.png" alt="one"/><img src="../Images/two%20b.png"/>'
                '<img src="../Images/one.png"/><img src="../Images/unlisted.png"/><img src="../Images/none.png"/>'
                '<img src="https://example.com/x.png"/></p>')
        entries = [("OEBPS/Text/c.xhtml", xhtml(body)), ("OEBPS/Images/one.png", png),
                   ("OEBPS/Images/two b.png", png + b"2"), ("OEBPS/Images/unlisted.png", png)]
        result = convert_bytes(book(opf(items, ["c"]), entries))
        self.assertTrue(result.ok, result.reports)
        # Each listed image once, shown as often as the page shows it; an
        # image the manifest does not list or the archive lacks keeps its path.
        self.assertEqual(result.artifact, b"![one](t_media/image-1.png)![](t_media/image-2.png)"
                                          b"![](t_media/image-1.png)![](OEBPS/Images/unlisted.png)"
                                          b"![](OEBPS/Images/none.png)![](https://example.com/x.png)\n")
        self.assertEqual([m.data for m in result.resources], [png, png + b"2"])
        self.assertEqual(result.reports, [])
        # Past the media limits a picture is its description, never a link
        # into the book; one without a description leaves nothing. Each
        # showing counts, and the command takes every picture.
        shown_twice = body.replace('two%20b.png"', 'two%20b.png" alt="two"').replace(
            "</p>", '<img src="../Images/two%20b.png"/></p>')
        entries[0] = ("OEBPS/Text/c.xhtml", xhtml(shown_twice))
        pictures_bytes = 2 * len(png) + 1
        cases = [
            ({"max_resources": 1}, ["max_resources=2"]),
            ({"max_resource_bytes": len(png)}, [f"max_resource_bytes={pictures_bytes}"]),
        ]
        for limits, settings in cases:
            with self.subTest(limits=limits):
                result = convert_bytes(book(opf(items, ["c"]), entries), limits=limits)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.artifact, b"![one](t_media/image-1.png)two![](t_media/image-1.png)"
                                                  b"![](OEBPS/Images/unlisted.png)![](OEBPS/Images/none.png)"
                                                  b"![](https://example.com/x.png)\n")
                command = ["ravlin", *[a for x in settings for a in ("--limit", x)], "t.epub"]
                self.assertEqual(result.reports, [media_limit(2, command)])
                raised = {k: int(v) for k, v in (x.split("=") for x in settings)}
                again = convert_bytes(book(opf(items, ["c"]), entries), limits={**limits, **raised})
                self.assertEqual((again.ok, again.reports), (True, []))
                self.assertEqual([m.data for m in again.resources], [png, png + b"2"])

    def test_a_picture_name_held_twice(self):
        # A book's archive names its entries byte for byte: two entries of
        # one name and other bytes, each whole, are one name held twice, and
        # which picture the chapter shows cannot be told. Names that differ
        # in case are two pictures.
        png = fixture_bytes("dot.png")
        held_twice = report("epub.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                            "This book's archive holds two different pictures under one name, so which of them the "
                            "book shows cannot be told.",
                            "Those pictures are absent from the output; their descriptions are kept as text in their "
                            "places.", DAMAGED, severity="warning", loss="dropped",
                            samples=[member("OEBPS/dot.png")])
        cases = [
            ("one name, other bytes", "OEBPS/dot.png", b"Before a dot\n", [], [held_twice]),
            ("names in two cases", "OEBPS/DOT.png", b"Before ![a dot](t_media/image-1.png)\n", [png], []),
        ]
        for label, second, markdown, media, reports in cases:
            with self.subTest(label), warnings.catch_warnings():
                warnings.simplefilter("ignore")  # zipfile's duplicate name
                data = book(opf([("c", "c.xhtml"), ("i", "dot.png", "image/png")], ["c"]), [
                    ("OEBPS/c.xhtml", xhtml('<p>Before <img src="dot.png" alt="a dot"/></p>')),
                    ("OEBPS/dot.png", png), (second, png + b"\0")])
                result = convert_bytes(data)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual((result.artifact, [m.data for m in result.resources], result.reports),
                                 (markdown, media, reports))


# ---------------------------------------------------------------- refusals and limits


class RefusalsTest(TempDirTest):
    def test_refused_books(self):
        # The ratio the directory declares for the chapter.
        ratio = declared(fixture("bomb.epub"))[1]
        cases = [
            ("drm.epub", {}, 3, [DRM]),
            ("truncated.epub", {}, 1, [BAD_ARCHIVE]),
            ("hostile-name.epub", {}, 1, [BAD_ARCHIVE]),
            ("encrypted-flag.epub", {}, 1, [BAD_ARCHIVE]),
            ("method-9.epub", {}, 1, [BAD_ARCHIVE]),
            ("plain.epub", {}, 1, [MISSING_CONTAINER]),
            ("bomb.epub", {}, 3, [archive_limit("bomb.epub", f"max_compression_ratio={ratio}")]),
        ]
        for name, limits, exit_code, reports in cases:
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    out = self.fresh_dir(f"{via}-{name}")
                    got = run(fixture(name), os.path.join(out, "x.md"), limits=limits)
                    self.assertEqual((got.exit, got.reports), (exit_code, refusals_at(reports, name)))
                    self.assertEqual(os.listdir(out), [])

    def test_limits_at_and_one_past(self):
        with zipfile.ZipFile(fixture("handmade.epub")) as z:
            infos = z.infolist()
        entries = len(infos)
        longest = max(len(i.filename.encode()) for i in infos)
        # The total counts every entry read: the container, the package, the
        # chapters and the picture they show (not the cover, the stylesheet
        # or the NCX).
        read = sum(i.file_size for i in infos if i.filename.endswith((".xhtml", ".opf", "container.xml", "dot.png")))
        deep = self.write("deep.epub", book(opf([("a", "a.xhtml")], ["a"],
                                                metadata="<x>" * 250 + "</x>" * 250),
                                            [("OEBPS/a.xhtml", xhtml("<p>A</p>"))]))
        cases = [
            ("handmade.epub", "max_archive_entries", entries, "ok"),
            ("handmade.epub", "max_archive_entries", entries - 1, "epub.archive-limit"),
            ("handmade.epub", "max_entry_name_bytes", longest, "ok"),
            ("handmade.epub", "max_entry_name_bytes", longest - 1, "epub.archive-limit"),
            ("handmade.epub", "max_total_uncompressed", read, "ok"),
            ("handmade.epub", "max_total_uncompressed", read - 1, "epub.archive-limit"),
            # package, metadata and 250 elements
            (deep, "max_xml_depth", 252, "ok"),
            (deep, "max_xml_depth", 251, "core.limit-exceeded"),
        ]
        for name, limit, value, expected in cases:
            path = fixture(name) if os.sep not in name else name
            with self.subTest(name=name, limit=limit, value=value):
                got = via_api(path, limits={limit: value})
                if expected == "ok":
                    self.assertEqual((got.exit, got.reports), (0, [skipped_items(1)] if name == "handmade.epub" else []))
                    continue
                self.assertEqual((got.exit, [r["code"] for r in got.reports]), (3, [expected]))
                # The report names the limit it met and the command that gets past it.
                command = got.reports[0]["directions"][0]["command"]
                self.assertEqual(command[:2], ["ravlin", "--limit"])
                self.assertTrue(command[2].startswith(limit + "="), command)
                retried = via_api(path, limits={limit: int(command[2].split("=")[1])})
                self.assertEqual(retried.exit, 0, retried.reports)
        got = via_api(deep, limits={"max_xml_depth": 251})
        self.assertEqual(got.reports, [limit_exhausted("deep.epub", "epub", "max_xml_depth", 251)])

    def test_nodes_of_every_chapter_count(self):
        # The smallest max_nodes the book fits in: the last chapter meets it.
        low, high = 1, 4096
        while low < high:
            middle = (low + high) // 2
            if via_api(fixture("handmade.epub"), limits={"max_nodes": middle}).exit == 0:
                high = middle
            else:
                low = middle + 1
        self.assertGreater(low, 100)
        # One short, the limit is counted on through the book: its command
        # gives that smallest value.
        got = via_api(fixture("handmade.epub"), limits={"max_nodes": low - 1})
        self.assertEqual((got.exit, got.reports),
                         (3, [skipped_items(1), limit_exhausted("handmade.epub", "epub", "max_nodes", low - 1, low)]))

    def test_a_large_chapter_past_the_entry_limit(self):
        got = via_api(fixture("bomb.epub"), limits={"max_compression_ratio": 2000, "max_entry_uncompressed": 1 << 20})
        largest = declared(fixture("bomb.epub"))[0]
        self.assertEqual((got.exit, got.reports),
                         (3, [read_at(archive_limit("bomb.epub", f"max_entry_uncompressed={largest}"), "bomb.epub")]))
        got = via_api(fixture("bomb.epub"), limits={"max_compression_ratio": 2000})
        self.assertEqual((got.exit, got.artifact), (0, b"x\n"))


if __name__ == "__main__":
    unittest.main()
