"""GitHub Flavored Markdown's reference examples, converted.

For every example of the GitHub Flavored Markdown reference document that
Debian's cmark-gfm package ships (spec.txt.gz), the input is rendered by
cmark-gfm (with the autolink extension, as GitHub shows it), converted by
ravlin, and the output rendered the same way: the two renderings, normalised, must be
equal. Where the reader simplifies on purpose, the example is listed below
with the reason; a listed example that passes fails the test too, so that the
list stays true. Every example that passes must also survive a second
conversion unchanged, byte for byte.

The pass counts per section go to standard error (`ctest -V` shows them);
set RAVLIN_CONFORMANCE_SHOW=1 to print every allowed difference as well."""

import concurrent.futures
import gzip
import os
import subprocess
import sys
import unittest

import ravlin

import gfm

GFM_EXAMPLES = "/usr/share/doc/cmark-gfm/spec.txt.gz"
FENCE = "`" * 32

# Examples whose rendering differs by design, by section: {number: reason}.
# Reasons starting "writer:" are choices of the Markdown writer, not of the
# reader (what the reader built is right).
EMPTY_CODE = "writer: an empty code block is written with one empty line"
EMPTY_QUOTE = "writer: a quote of nothing shows nothing, and is not written"
ALLOWED = {
    "Fenced code blocks": {96: EMPTY_CODE, 100: EMPTY_CODE, 114: EMPTY_CODE},
    "Link reference definitions": {187: EMPTY_QUOTE},
    "Block quotes": {215: EMPTY_CODE, 217: EMPTY_QUOTE, 218: EMPTY_QUOTE},
    "Lists": {
        298: "writer: blank lines that end a code block are dropped",
    },
}


def read_examples(path):
    """[(number, section, markdown bytes)] in the document's order."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples = []
    section = ""
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(FENCE + " example"):
            i += 1
            body = []
            while lines[i] != ".":
                body.append(lines[i])
                i += 1
            while lines[i] != FENCE:
                i += 1
            markdown = "".join(l + "\n" for l in body).replace("\u2192", "\t")
            examples.append((len(examples) + 1, section, markdown.encode("utf-8")))
        elif line.startswith("## ") or line.startswith("# "):
            section = line.lstrip("#").strip()
        i += 1
    return examples


# GitHub also links the addresses that stand in running text: the examples
# are read as it shows them.
EXTENSIONS = gfm.EXTENSIONS + (() if "autolink" in gfm.EXTENSIONS else ("-e", "autolink"))


def render(markdown):
    done = subprocess.run([gfm.CMARK_GFM, *EXTENSIONS, "--unsafe"], input=markdown, capture_output=True, check=True,
                          env=gfm.ORACLE_ENV)
    return done.stdout.decode("utf-8", "replace")


def convert(markdown):
    result = ravlin.convert(input_bytes=markdown, name="example.md")
    if not result.ok:
        return None, [r["code"] for r in result.reports]
    return result.artifact or b"", None


def check(example):
    """(number, section, passed, detail, round trip ok)."""
    number, section, markdown = example
    output, failure = convert(markdown)
    if output is None:
        return number, section, False, "conversion failed: %s" % failure, True
    expected = gfm.normalize(render(markdown))
    got = gfm.normalize(render(output))
    if expected != got:
        detail = "input %r\noutput %r\nexpected %s\ngot      %s" % (markdown, output, expected, got)
        return number, section, False, detail, True
    again, _ = convert(output)
    return number, section, True, "", again == output


@unittest.skipUnless(os.path.exists(GFM_EXAMPLES), "cmark-gfm's reference examples are not installed")
class GfmExamples(unittest.TestCase):
    def test_examples(self):
        examples = read_examples(GFM_EXAMPLES)
        self.assertGreater(len(examples), 600)
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(check, examples))
        show = os.environ.get("RAVLIN_CONFORMANCE_SHOW") == "1"
        sections = {}
        problems = []
        for number, section, passed, detail, round_trip in results:
            reason = ALLOWED.get(section, {}).get(number)
            counts = sections.setdefault(section, [0, 0, 0])
            counts[2] += 1
            if passed:
                counts[0] += 1
                if reason is not None:
                    problems.append("example %d (%s) passes but is allowed to differ: %s" % (number, section, reason))
                if not round_trip:
                    problems.append("example %d (%s): a second conversion changes the output" % (number, section))
            elif reason is not None:
                counts[1] += 1
                if show:
                    print("allowed %d (%s): %s\n%s" % (number, section, reason, detail))
            else:
                problems.append("example %d (%s) differs:\n%s" % (number, section, detail))
        for section, (passed, allowed, total) in sections.items():
            print("%-45s %3d passed, %3d allowed, of %3d" % (section, passed, allowed, total), file=sys.stderr)
        print("total %d passed of %d" % (sum(c[0] for c in sections.values()), len(results)), file=sys.stderr)
        self.assertEqual(problems, [], "\n\n".join(problems))


if __name__ == "__main__":
    unittest.main()
