"""Files whose name says one format and whose bytes another, and empty
files: the extension still decides the reader, and when that reader refuses
the file, the reports name the file and say what its bytes are."""

import os
import unittest

import ravlin
from support import TempDirTest

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class MisnamedTest(TempDirTest):
    def test_a_refused_file_with_another_formats_signature_says_so(self):
        text = "Plain words, café.\n".encode()
        cases = [
            # (the bytes, misleading name, what its bytes are)
            (fixture("pdf/reader/report.pdf"), "paper.docx", "pdf"),
            (fixture("docx/report.docx"), "notes.txt", "docx"),
            (fixture("xls/book.xls"), "book.xlsx", "xls"),
            (fixture("odf/report.odt"), "report.pdf", "odt"),
            # Text has no signature, but its bytes say what it is.
            (text, "notes.doc", "text"),
            (b"\xef\xbb\xbf" + text, "notes.docx", "text"),
            (b"%PDX is not how a PDF begins\n", "notes.pdf", "text"),
        ]
        for data, name, actual in cases:
            with self.subTest(name=name):
                path = self.write(name, data)
                result = ravlin.convert(path)
                self.assertFalse(result.ok)
                codes = [r["code"] for r in result.reports]
                # It comes before the reader's refusal, whose advice (repair
                # the file, convert its encoding) does not fit.
                self.assertEqual(codes[0], "core.signature-mismatch", codes)
                self.assertEqual(len(codes), 2, codes)
                report = result.reports[0]
                self.assertIn(f"`{name}`", report["problem"])
                self.assertIn("its bytes are UTF-8 text" if actual == "text" else f"a {actual} signature",
                              report["problem"])
                self.assertEqual(report["directions"][0]["command"], ["ravlin", "--from", actual, name])
                # ... and the command it gives converts the file.
                self.assertTrue(ravlin.convert(path, from_format=actual).ok)

    def test_a_file_the_reader_refuses_for_other_reasons_gets_no_such_report(self):
        cases = [("broken.docx", fixture("docx/report.docx")[:3000]), ("notes.pdf", b"%PDX\x00\xff not a pdf"),
                 ("latin.doc", "Caf\u00e9 in Latin-1\n".encode("latin-1")),
                 # RTF is text itself: a damaged one is not called plain text.
                 ("upper.rtf", b"{\\RTF1 a}")]
        for name, data in cases:
            with self.subTest(name=name):
                result = ravlin.convert(self.write(name, data))
                self.assertFalse(result.ok)
                self.assertNotIn("core.signature-mismatch", [r["code"] for r in result.reports])

    def test_an_empty_file_is_called_empty(self):
        for name in ("a.docx", "a.pdf", "a.xls", "a.epub", "a.rtf", "a.xlsb", "a.odp"):
            with self.subTest(name=name):
                result = ravlin.convert(self.write(name, b""))
                self.assertFalse(result.ok)
                (report,) = result.reports
                self.assertEqual(report["code"], "core.empty-input")
                self.assertIn(f"`{name}` is empty (0 bytes)", report["problem"])
                self.assertNotIn("truncated", str(report))
        # Formats whose empty file is an empty document still convert.
        for name in ("a.txt", "a.md", "a.csv", "a.html"):
            with self.subTest(name=name):
                self.assertTrue(ravlin.convert(self.write(name, b"")).ok)
        result = ravlin.convert(input_bytes=b"", name="stdin.txt", from_format="pdf")
        self.assertEqual([r["code"] for r in result.reports], ["core.empty-input"])


if __name__ == "__main__":
    unittest.main()
