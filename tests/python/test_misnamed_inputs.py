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
        cases = [
            # (real file, misleading name, what its bytes are)
            ("pdf/reader/report.pdf", "paper.docx", "pdf"),
            ("docx/report.docx", "notes.txt", "docx"),
            ("xls/book.xls", "book.xlsx", "xls"),
            ("odf/report.odt", "report.pdf", "odt"),
        ]
        for real, name, actual in cases:
            with self.subTest(name=name):
                path = self.write(name, fixture(real))
                result = ravlin.convert(path)
                self.assertFalse(result.ok)
                codes = [r["code"] for r in result.reports]
                # The reader of the extension's format had its say first.
                self.assertEqual(codes[-1], "core.signature-mismatch", codes)
                report = result.reports[-1]
                self.assertIn(f"`{name}`", report["problem"])
                self.assertIn(f"a {actual} signature", report["problem"])
                self.assertEqual(report["directions"][0]["command"], ["ravlin", "--from", actual, name])
                # ... and the command it gives converts the file.
                self.assertTrue(ravlin.convert(path, from_format=actual).ok)

    def test_a_file_the_reader_refuses_for_other_reasons_gets_no_such_report(self):
        cases = [("broken.docx", fixture("docx/report.docx")[:3000]), ("notes.pdf", b"%PDX not a pdf")]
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
