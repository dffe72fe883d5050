"""Every example of the README runs as it says: each line of its ```sh blocks
in a shell, at a ./ravlin that is the checkout's script, in one directory
holding the files the examples name (exit status 0, or the one a "# exits N"
comment gives); and its ```python blocks in order, each print printing what
its comment says."""

import contextlib
import io
import os
import re
import subprocess
import unittest

import gfm
from support import TempDirTest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def docx_fixture(name, folder="docx"):
    with open(os.path.join(REPO, "tests", "fixtures", folder, name), "rb") as f:
        return f.read()


# The files the examples convert.
FIXTURES = {
    "notes.txt": b"Meeting notes\n\nThe figures are in *sales.csv*.\n- not a list\n",
    "table.csv": b"region,amount\nNorth,-12.5\nSouth,56448.81\n",
    "sales.csv": b'region,amount,note\nNorth,1200,"late, paid in full"\nSouth,-12.5,"two\nlines"\n',
    "page.html": b'<!DOCTYPE html><title>Sales</title><h1>Sales</h1><p>See <a href="sales.csv">the figures</a>.</p>\n',
    "report.docx": docx_fixture("report.docx"),
    "letter.rtf": b"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\outlinelevel0 Dear Ana\\par"
                  b"\\pard Caf\\'e9 at {\\b noon}.\\par}",
    "revisions.docx": docx_fixture("revisions.docx"),
    "README.rst": docx_fixture("sphinx-readme.rst", "markup"),
    "guide.adoc": docx_fixture("asciidoctor-guide.adoc", "markup"),
    "report.odt": docx_fixture("report.odt", "odf"),
    "sheets.ods": docx_fixture("sheets.ods", "odf"),
    "deck.odp": docx_fixture("deck.odp", "odf"),
}
with open(os.path.join(REPO, "README.md"), "rb") as _f:
    FIXTURES["README.md"] = _f.read()
for _name in ("xlsx/book.xlsx", "xlsb/book.xlsb", "pptx/deck.pptx", "epub/book3.epub", "xls/book.xls", "doc/report.doc",
              "ppt/deck.ppt"):
    with open(os.path.join(REPO, "tests", "fixtures", _name), "rb") as _f:
        FIXTURES[os.path.basename(_name).replace("book3", "book")] = _f.read()


def blocks(kind):
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^```" + kind + r"\n(.*?)^```$", text, re.S | re.M)


# Files the examples convert, copied from the fixtures.
COPIED = {"paper.pdf": os.path.join(REPO, "tests", "fixtures", "pdf", "reader", "report.pdf")}


class ReadmeTest(TempDirTest):
    def setUp(self):
        super().setUp()
        for name, data in FIXTURES.items():
            self.write(name, data)
        for name, path in COPIED.items():
            with open(path, "rb") as f:
                self.write(name, f.read())
        os.symlink(os.path.join(REPO, "ravlin"), os.path.join(self.tmp, "ravlin"))

    def test_shell_examples(self):
        commands = [line for block in blocks("sh") for line in block.splitlines() if line.strip()]
        self.assertGreaterEqual(len(commands), 8)
        for command in commands:
            with self.subTest(command=command):
                self.assertIn("./ravlin", command)
                expected = re.search(r"# exits (\d+)", command)
                done = subprocess.run(["bash", "-c", command], cwd=self.tmp, capture_output=True, timeout=300)
                self.assertEqual(done.returncode, int(expected.group(1)) if expected else 0, done.stderr)
                for output in re.findall(r"-o (\S+)", command):
                    if output != "-" and done.returncode == 0:
                        self.assertTrue(os.path.isfile(os.path.join(self.tmp, output)), output)
                        self.assertTrue(os.path.isfile(os.path.join(self.tmp, output + ".ravlin.json")), output)
        # What the text says of them.
        self.assertIn(b"| North  | 1200   | late, paid in full |\n| South  | -12.5  | two lines          |",
                      self.read("out/sales.md"))
        self.assertIn(b"\\*sales.csv\\*", self.read("notes.md"))
        self.assertEqual(self.read("out/page.md"), b"# Sales\n\nSee [the figures](sales.csv).\n")
        self.assertIn(b"![a red dot](report_media/image-1.png)", self.read("out/report.md"))
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "out/report_media/image-1.png")))
        self.assertIn(b"## Highlights\n\n- Revenue **grew**", self.read("out/deck.md"))
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "out/deck_media/image-1.png")))
        self.assertIn(b"| Date       | 2024-03-15          |", self.read("book.md"))
        self.assertIn(b"# Quarterly Report\n", self.read("out/paper.md"))
        self.assertIn(b"![](paper_media/image-1.jpg)", self.read("out/paper.md"))
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "out/paper_media/image-1.jpg")))
        self.assertIn(b"```python\nfrom skyhopper import Planner, load\n", self.read("out/README.md"))
        self.assertIn(b"```yaml\nvessel: Nordlys\n", self.read("out/guide.md"))
        self.assertIn(b"| Date       | 2024-03-15          |", self.read("sheets/book.md"))
        self.assertIn(b"# Intro\n\nPlain text with bold, italic and struck words, and a [link](https://example.com/page).",
                      self.read("legacy/report.md"))
        self.assertEqual(gfm.normalize(gfm.render(self.read("out/readme.md"))),
                         gfm.normalize(gfm.render(FIXTURES["README.md"])))

    def test_python_examples(self):
        code = blocks("python")
        self.assertTrue(code)
        for block in code:
            with self.subTest(block=block.splitlines()[0]):
                expected = [m.group(1).strip() for m in re.finditer(r"print\(.*\)\s*#(.*)$", block, re.M)]
                printed = io.StringIO()
                with contextlib.chdir(self.tmp), contextlib.redirect_stdout(printed):
                    exec(compile(block, "README.md", "exec"), {})
                self.assertEqual(printed.getvalue().splitlines(), expected)


if __name__ == "__main__":
    unittest.main()
