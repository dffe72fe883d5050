"""Markdown converted end to end, through the Python API and the command line.

The oracle is cmark-gfm: the fixtures (one written by hand, the others by
pandoc and by cmark-gfm itself) and our output must render to the same HTML,
and a second conversion must give the output back byte for byte."""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import ravlin

import gfm

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "markdown")

_NOTE_IDS = re.compile(r'(fnref|fn)-[^"]*"')


def meaning(markdown: bytes) -> str:
    """What cmark-gfm makes of the Markdown, without the note labels (the
    writer numbers notes; the numbers shown stay those of first use)."""
    return _NOTE_IDS.sub(r'\1-N"', gfm.normalize(gfm.render(markdown)))


def convert_bytes(data: bytes, name="in.md", **options):
    return ravlin.convert(input_bytes=data, name=name, **options)


class Fixtures(unittest.TestCase):
    def test_every_fixture_means_what_its_source_means(self):
        paths = sorted(glob.glob(os.path.join(FIXTURES, "*.md")))
        self.assertGreaterEqual(len(paths), 4)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    source = f.read()
                result = ravlin.convert(path)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(result.reports, [])
                self.assertEqual(meaning(result.artifact), meaning(source))
                again = convert_bytes(result.artifact)
                self.assertEqual(again.artifact, result.artifact)
                source_ref = result.manifest["source"]
                self.assertEqual((source_ref["format"], source_ref["plugin"]["id"]),
                                 ("markdown", "orvex.ravlin.markdown"))

    def test_readme_keeps_its_constructs(self):
        with open(os.path.join(FIXTURES, "readme.md"), "rb") as f:
            source = f.read()
        out = convert_bytes(source).artifact.decode()
        html = gfm.render(out.encode())
        # Notes are numbered by first reference: fn, then y, then x.
        self.assertIn("a[^2] b[^3]", out)
        self.assertIn("[^2]: First referenced.", out)
        self.assertIn("[^3]: Second defined, referenced second.", out)
        for fragment in ('<code class="language-sh">', '<ol start="7">', '<th align="left">',
                         '<th align="center">', '<th align="right">', "<del>old text</del>",
                         "<code>code with ` a backtick</code>", "© ä € 😀", '<a href="mailto:mail@example.com">',
                         '<a href="https://example.com/docs" title="Docs">the docs</a>',
                         '<img src="images/logo.png" alt="logo" title="Logo" />', "<kbd>Ctrl</kbd>",
                         "<summary>Raw HTML</summary>", "pipe | escaped", "Hard break here<br />"):
            self.assertIn(fragment, html)

    def test_the_repository_readme(self):
        path = os.path.join(ROOT, "README.md")
        with open(path, "rb") as f:
            source = f.read()
        result = ravlin.convert(path)
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(meaning(result.artifact), meaning(source))


class Cases(unittest.TestCase):
    def test_constructs(self):
        cases = [
            # (markdown, the HTML cmark-gfm must make of our output)
            (b"# T\n", "<h1>T</h1>"),
            (b"\xef\xbb\xbf# T\n", "<h1>T</h1>"),
            (b"* * *\n- - -\n", "<hr /><hr />"),
            (b"x&auml;&#65;\n", "<p>x\u00e4A</p>"),
            (b"a|b\n-|-|-\n", "<p>a|b -|-|-</p>"),
            (b"- a\n  - b\n\n    c\n- d\n",
             "<ul><li>a<ul><li><p>b</p><p>c</p></li></ul></li><li>d</li></ul>"),
            (b"3. c\n4. d\n", '<ol start="3"><li>c</li><li>d</li></ol>'),
            (b"<div>\n*raw*\n</div>\n", "<div>*raw*</div>"),
            # A lazy line is never an underline nor a delimiter row.
            (b"> Quoted remark.\n---\n", "<blockquote><p>Quoted remark.</p></blockquote><hr />"),
            (b"- first item\n---\n", "<ul><li>first item</li></ul><hr />"),
            (b"- item\n===\n", "<ul><li>item ===</li></ul>"),
            (b"> a\n> b\n===\n", "<blockquote><p>a b ===</p></blockquote>"),
            (b"> | a | b |\n|---|---|\n", "<blockquote><p>| a | b | |---|---|</p></blockquote>"),
            (b">b\n=\n`\n>[](i)`", "<blockquote><p>b = <code> [](i)</code></p></blockquote>"),
            (b"Title\n===  \n", "<h1>Title</h1>"),
            (b"[a](/u (t))\n", '<p><a href="/u" title="t">a</a></p>'),
            # A tag followed by text on its line starts no HTML block: the
            # reference link in it stays a link.
            (b"<docs-info>See the [guide][mw] first.</docs-info>\n\n[mw]: ./mw.md\n",
             '<p><docs-info>See the <a href="./mw.md">guide</a> first.</docs-info></p>'),
            (b"- yellow\n</details>\n", "<ul><li>yellow</li></ul></details>"),
            # A blank line ends a block quote; alerts stay apart.
            (b"> a\n\n> b\n", "<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote>"),
            (b"> [!NOTE]\n> n\n\n> [!TIP]\n> t\n",
             "<blockquote><p>[!NOTE] n</p></blockquote><blockquote><p>[!TIP] t</p></blockquote>"),
            (b"Intro:\n| a | b |\n|---|---|\n| 1 | 2 |\n",
             "<p>Intro:</p><table><thead><tr><th>a</th><th>b</th></tr></thead>"
             "<tbody><tr><td>1</td><td>2</td></tr></tbody></table>"),
            (b"- x\n- y\n3. next step\n", '<ul><li>x</li><li>y</li></ul><ol start="3"><li>next step</li></ol>'),
            (b"1. a\n2) b\n", '<ol><li>a</li></ol><ol start="2"><li>b</li></ol>'),
            ("**Be.**（重庆）\n".encode(), "<p><strong>Be.</strong>（重庆）</p>"),
            (b"~done~\n", "<p><del>done</del></p>"),
            (b"[a]:\n/url\n'title'\n\n[a]\n", '<p><a href="/url" title="title">a</a></p>'),
            (b"[a]: <my url>\n\n[a]\n", '<p><a href="my%20url">a</a></p>'),
            (b"[a\\]b]: /u\n\n[a\\]b]\n", '<p><a href="/u">a]b</a></p>'),
            ("[\u00c4\u00d6]\n\n[\u00e4\u00f6]: /u\n".encode(), '<p><a href="/u">\u00c4\u00d6</a></p>'),
            # A TAB stops at the next multiple of 4 columns from the line's
            # start; what an indentation leaves of it reads as spaces.
            (b"-\t\tfoo\n", "<ul><li><pre><code>  foo\n</code></pre></li></ul>"),
            (b">\t# h\n", "<blockquote><h1>h</h1></blockquote>"),
            (b" - a\n   - b\n\t - c\n", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>"),
            (b"  ```\n\tfoo\n  ```\n", "<pre><code>  foo\n</code></pre>"),
            (b"&#0; &#xD800; &#99999999; &#000000065;\n", "<p>\ufffd \ufffd \ufffd &amp;#000000065;</p>"),
            # GitHub ends a destination at white space, parentheses left open or not.
            (b"[a](b(c \"t\") [d](e(f)\n", '<p><a href="b(c" title="t">a</a> [d](e(f)</p>'),
            (b"[g]: h(i\n\n[g]\n", '<p><a href="h(i">g</a></p>'),
            # A lazy line keeps its indentation, which a code span running over it shows.
            (b"1.  a `` b\n  ``\n", "<ol><li>a <code>b </code></li></ol>"),
            # GitHub takes an address in text whole, escapes and delimiters in it included.
            (b"see https://e.com/a\\_b**c** and **d**\n",
             '<p>see <a href="https://e.com/a%5C_b**c">https://e.com/a\\_b**c</a>** and <strong>d</strong></p>'),
            # An empty item first in a list that opens a list's first item,
            # that opens another's, is no thematic break.
            (b"Foo\n* + *\nbaz\n", "<p>Foo</p><ul><li><ul><li><ul><li></li></ul></li></ul></li></ul><p>baz</p>"),
            # A list or a block-level tag after a paragraph of a deeper
            # container, or after the item's own paragraph, keeps the list tight.
            (b"- a\n    - b\n  *\n", "<ul><li>a<ul><li>b</li></ul><ul><li></li></ul></li></ul>"),
            (b"- Foo\n  </tr>\n", "<ul><li>Foo</tr></li></ul>"),
            # GitHub reads no definition on a lazy line that keeps indentation.
            (b"- [a]: /u\n [b]: /v\nw\n", "<ul><li>[b]: /v w</li></ul>"),
            # References are decoded before escapes are read in a title or destination.
            (b'[a](/u\\&amp; "\\&copy; &#92;*")\n', '<p><a href="/u&amp;" title="\\\u00a9 *">a</a></p>'),
        ]
        for markdown, html in cases:
            with self.subTest(markdown):
                self.assertEqual(gfm.normalize(gfm.render(markdown)), html, "the row disagrees with cmark-gfm")
                result = convert_bytes(markdown)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(gfm.normalize(gfm.render(result.artifact)), html)

    def test_note_references_to_nothing_mean_what_they_mean_to_cmark_gfm(self):
        # cmark-gfm shows such a reference as written, character references,
        # escapes and emphasis inside it included; the second pair is what
        # the Markdown fuzz target found.
        for markdown in (b"x [^f&ouml;] y\n", b"x [^x&amp;y] y\n", b"x [^a*b* `c`] y\n", b"[^a\\]] *[^b* c] d*\n",
                         b"[y [^a] z](u) ![^i*j*]\n", b"x [^n] [^m *e*]\n\n[^n]: note\n"):
            with self.subTest(markdown):
                result = convert_bytes(markdown)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(meaning(result.artifact), meaning(markdown))
                self.assertEqual(convert_bytes(result.artifact).artifact, result.artifact)

    def test_note_labels_as_github_reads_them(self):
        # White space keeps a line from defining a note (it may define a
        # link); "[" does not.
        for markdown in (b"x [^a b] y [^c]\n\n[^a b]: note\n[^c]: cc\n", b"x [^a\tb]\n\n[^a\tb]: note\n",
                         b"x [^a[b] y [^a]\n\n[^a[b]: note\n[^a]: n\n"):
            with self.subTest(markdown):
                result = convert_bytes(markdown)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(meaning(result.artifact), meaning(markdown))

    def test_notes_that_only_notes_refer_to_show_as_on_github(self):
        # GitHub shows every note some note's body refers to, even one that
        # nothing shown refers to, and hides those nothing refers to.
        for markdown in (b"x\n\n[^a]: note [^a]\n", b"x [^b]\n\n[^a]: note [^a]\n[^b]: bee\n",
                         b"x\n\n[^c]: see [^d]\n[^d]: dee [^e]\n[^e]: e\n[^f]: alone\n"):
            with self.subTest(markdown):
                result = convert_bytes(markdown)
                self.assertTrue(result.ok, result.reports)
                self.assertEqual(meaning(result.artifact), meaning(markdown))

    def test_invalid_utf8_is_refused(self):
        result = convert_bytes(b"# ok\n\xff\n")
        self.assertEqual(result.status, ravlin.Status.FAILED)
        self.assertEqual(result.exit_class, ravlin.ExitClass.CONVERSION)
        self.assertIsNone(result.artifact)
        self.assertEqual(result.reports, [{
            "code": "markdown.invalid-utf8",
            "consequence": "The conversion stopped and no output file was created.",
            "count": 1,
            "directions": [{
                "explanation": "Convert the file to UTF-8 — for example with `iconv -f windows-1252 -t utf-8` — "
                               "and run ravlin on the result.",
                "title": "Convert the encoding first",
            }],
            "exit_class": "conversion",
            "problem": "This file contains bytes that are not valid UTF-8, so I cannot read it as Markdown.",
            "samples": [{"kind": "path", "operation": "read the input", "path": "in.md"}],
            "severity": "error",
            "title": "THE INPUT IS NOT VALID UTF-8",
        }])

    def test_max_depth_exactly_and_one_past(self):
        # Ten quotes and the paragraph inside them: eleven levels.
        nested = b"> " * 10 + b"deep\n"
        at = convert_bytes(nested, limits={"max_depth": 11})
        self.assertTrue(at.ok, at.reports)
        past = convert_bytes(nested, limits={"max_depth": 10})
        self.assertEqual([r["code"] for r in past.reports], ["core.depth-limit-exceeded"])

    def test_nesting_past_max_depth(self):
        deep = b">" * 300 + b" deep\n"
        result = convert_bytes(deep, name="deep.md")
        self.assertEqual(result.status, ravlin.Status.FAILED)
        self.assertEqual([r["code"] for r in result.reports], ["core.depth-limit-exceeded"])
        self.assertEqual(result.reports[0]["severity"], "error")
        # The report names the limit and the value that reads it.
        self.assertEqual(result.reports[0]["problem"], "Reading `deep.md` as markdown nests deeper than `max_depth` (256).")
        self.assertEqual(result.reports[0]["directions"][0]["command"], ["ravlin", "--limit", "max_depth=4096", "deep.md"])
        raised = convert_bytes(deep, name="deep.md", limits={"max_depth": 4096})
        self.assertTrue(raised.ok, raised.reports)
        self.assertEqual(gfm.visible_text(gfm.render(raised.artifact)), "deep")


class CommandLine(unittest.TestCase):
    def test_stdout_and_published_files(self):
        path = os.path.join(FIXTURES, "readme.md")
        api = ravlin.convert(path)
        done = subprocess.run([sys.executable, "-m", "ravlin", path], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, api.artifact)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "readme.md")
            done = subprocess.run([sys.executable, "-m", "ravlin", path, "-o", out], capture_output=True,
                                  timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), api.artifact)
            with open(out + ".ravlin.json", "rb") as f:
                manifest = json.loads(f.read())
            self.assertEqual(manifest["source"]["name"], "readme.md")
            self.assertEqual(manifest["source"]["format"], "markdown")
            self.assertEqual(manifest["reports"], [])


if __name__ == "__main__":
    unittest.main()
