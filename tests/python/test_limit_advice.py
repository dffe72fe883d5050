"""Every limit's advice, pasted as a user pastes it: a limit met far below
what a real file needs stops the conversion with exit 3 and a command that
converts the file in one paste (or meets another limit, whose command does),
the same in the text reports and in --json. No limit ends in exit 0 with an
empty or cut output. The files are the committed fixtures, made by the
programs people use (each folder holds the script that made them)."""

import json
import os
import shlex
import shutil

from support import TempDirTest
from test_cli import REPO, checkout_link, printed_commands, run_pasted

FIXTURES = os.path.join(REPO, "tests", "fixtures")

# One file of each format the engine reads.
READERS = {
    "text": "doc/lists.txt",
    "markdown": "markdown/readme.md",
    "csv": "odf/sheets.csv",
    "docx": "docx/report.docx",
    "rtf": "rtf/libreoffice.rtf",
    "xlsx": "xlsx/book.xlsx",
    "odt": "odf/writer.odt",
    "pptx": "pptx/deck-lo.pptx",
    "html": "html/pandoc.html",
    "asciidoc": "markup/pandoc.adoc",
    "rst": "markup/pandoc.rst",
    "ods": "odf/sheets.ods",
    "odp": "odf/deck.odp",
    "epub": "epub/book2.epub",
    "pdf": "pdf/writer.pdf",
    "doc": "doc/report.doc",
    "xls": "xls/book.xls",
    "ppt": "ppt/deck.ppt",
    "xlsb": "xlsb/book.xlsb",
}

# The readers of XML parts, with a second producer's file where the format
# has two (pandoc's deck nests its shapes otherwise than LibreOffice's).
XML_READERS = ["docx", "xlsx", "odt", "pptx", "ods", "odp", "epub", "xlsb"]
SECOND_PRODUCERS = {"pptx": "pptx/deck.pptx", "docx": "docx/report-lo.docx", "xlsx": "xlsx/sheetjs.xlsx"}


def limit_in(command):
    """The NAME and VALUE a suggested command sets with --limit."""
    setting = command[command.index("--limit") + 1]
    name, value = setting.split("=")
    return name, int(value)


class PastingTest(TempDirTest):
    """A working folder with ./ravlin in it, and the steps of a user who
    pastes what the reports say."""

    def setUp(self):
        super().setUp()
        checkout_link(self.tmp)

    def place(self, relative, name=None):
        """The fixture copied into the working folder; its name there."""
        name = name or os.path.basename(relative)
        shutil.copyfile(os.path.join(FIXTURES, relative), os.path.join(self.tmp, name))
        return name

    def run_line(self, line):
        """`line` run in the working folder: the run, and when it failed
        (publishing nothing) the reports of the same line with --json,
        which fails alike."""
        text = run_pasted(line, self.tmp)
        if text.returncode == 0:
            return text, None
        words = shlex.split(line)
        data = run_pasted(shlex.join([words[0], "--json", *words[1:]]), self.tmp)
        self.assertEqual(data.returncode, text.returncode, data.stderr)
        return text, json.loads(data.stderr)

    def converted(self, relative, output):
        """The Markdown of a conversion at the default limits."""
        name = self.place(relative)
        done = run_pasted(f"./ravlin {shlex.quote(name)} -o {shlex.quote(output)} --overwrite", self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.read(output)

    def paste_until_converted(self, line, output):
        """Runs `line` and pastes each command a limit's report gives until
        the conversion succeeds; each limit is met once at most, and each
        command is the same in text and JSON. The limits met, with the value
        each command gave, in order; the output's bytes."""
        met = []
        while True:
            text, reports = self.run_line(line)
            if text.returncode == 0:
                return met, self.read(output)
            self.assertEqual(text.returncode, 3, text.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.tmp, output)), "a refused conversion published")
            (error,) = [r for r in reports if r["severity"] == "error"]
            self.assertEqual(error["exit_class"], "limit")
            (command,) = [d["command"] for d in error["directions"] if "command" in d]
            pasted = shlex.join(arg for arg in command if arg != "--json")
            self.assertEqual(printed_commands(text.stderr), [pasted])
            name, value = limit_in(command)
            self.assertNotIn(name, [n for n, _ in met], f"{name} met again after its command: {met}")
            met.append((name, value))
            line = pasted

class TreeLimitsTest(PastingTest):
    def test_text_and_node_limits_far_below_the_need(self):
        # Met at its first byte or node, the limit is counted through the
        # file: its command gives what the file needs, not a guess.
        for fmt, relative in READERS.items():
            name = os.path.basename(relative)
            expected = self.converted(relative, f"base/{name}.md")
            for limit in ("max_decoded_text_bytes", "max_nodes"):
                with self.subTest(reader=fmt, limit=limit):
                    output = f"out/{limit}/{name}.md"
                    met, markdown = self.paste_until_converted(
                        f"./ravlin --limit {limit}=1 {shlex.quote(name)} -o {output}", output)
                    self.assertEqual(markdown, expected)
                    self.assertEqual([n for n, _ in met], [limit])
                    # Exactly what it needs: one less stops again.
                    fewer = run_pasted(f"./ravlin --limit {limit}={met[0][1] - 1} {shlex.quote(name)}", self.tmp)
                    self.assertEqual(fewer.returncode, 3, fewer.stderr)

class XmlDepthTest(PastingTest):
    def test_xml_depth_below_every_parts_nesting(self):
        # At every depth short of what the file nests, the conversion stops
        # with the limit named: no part is cut with exit 0.
        files = [(fmt, READERS[fmt]) for fmt in XML_READERS] + list(SECOND_PRODUCERS.items())
        for fmt, relative in files:
            name = os.path.basename(relative)
            expected = self.converted(relative, f"base/{name}.md")
            pasted = {}
            for depth in range(1, 64):
                with self.subTest(reader=fmt, file=name, depth=depth):
                    output = f"out/{depth}/{name}.md"
                    line = f"./ravlin --limit max_xml_depth={depth} {shlex.quote(name)} -o {output}"
                    text, reports = self.run_line(line)
                    if text.returncode == 0:
                        self.assertEqual(self.read(output), expected)
                        break
                    self.assertEqual(text.returncode, 3, text.stderr)
                    (error,) = [r for r in reports if r["severity"] == "error"]
                    (command,) = [d["command"] for d in error["directions"] if "command" in d]
                    self.assertEqual(limit_in(command)[0], "max_xml_depth")
                    # Every depth gives the same command; pasted once, it converts.
                    key = shlex.join(arg for arg in command if arg != "--json")
                    if key not in pasted:
                        met, pasted[key] = self.paste_until_converted(key, output)
                        self.assertEqual(met, [])
                    self.assertEqual(pasted[key], expected)
            else:
                self.fail(f"{name} does not convert at any depth")

class SidecarLimitsTest(PastingTest):
    def test_sidecar_limits(self):
        # The manifest an output keeps beside it is read again when that
        # output is converted: past a limit, it is a limit met, and the
        # command that reads it keeps what it preserved.
        for fmt in ("docx", "pptx", "xlsx", "pdf", "html"):
            relative = READERS[fmt]
            source = self.place(relative)
            done = run_pasted(f"./ravlin --preserve-facets {shlex.quote(source)} -o side/{fmt}.md", self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(self.tmp, "side", f"{fmt}.md.ravlin.json"), "rb") as f:
                plugins = json.load(f).get("plugins")
            done = run_pasted(f"./ravlin side/{fmt}.md -o base/{fmt}.md", self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            expected = self.read(f"base/{fmt}.md")
            for limit in ("max_manifest_depth", "max_manifest_bytes", "max_plugin_data_bytes"):
                if limit == "max_plugin_data_bytes" and not plugins:
                    continue
                with self.subTest(reader=fmt, limit=limit):
                    output = f"out/{limit}/{fmt}.md"
                    met, markdown = self.paste_until_converted(
                        f"./ravlin --limit {limit}=1 side/{fmt}.md -o {output}", output)
                    self.assertEqual(met[0][0], limit)
                    self.assertEqual(markdown, expected)
                    with open(os.path.join(self.tmp, output + ".ravlin.json"), "rb") as f:
                        self.assertEqual(json.load(f).get("plugins"), plugins)
