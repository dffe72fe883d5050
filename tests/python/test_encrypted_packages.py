"""Password-protected Office packages: Word, Excel, PowerPoint and
LibreOffice save them as a compound file holding the encrypted package, not
as a ZIP archive. Each package reader refuses them as encrypted rather than
as damaged, from a path (the extension names the reader) and from bytes with
the format given. The files were saved by LibreOffice with a password
(tests/fixtures/docx/make_fixtures.py, tests/fixtures/xlsx/make_password.py);
an encrypted XLSB is the same container, since nothing inside it can be told
apart before decryption."""

import os
import unittest

import ravlin
from test_end_to_end import RUNNERS, STOPPED, TempDirTest, read_at, refusals_at, report

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
PROBLEM = ("This file is protected with a password: it holds an encrypted package instead of a ZIP archive, and "
           "ravlin does not decrypt documents.")
DIRECTION = ("Remove the protection first", "Open the file in its native application with its password, remove the "
             "password protection, save, and convert the unprotected copy.")

CASES = [
    ("docx/password.docx", "docx", "docx.encrypted", "THE DOCUMENT IS ENCRYPTED"),
    ("pptx/password.pptx", "pptx", "pptx.encryption-refused", "THE PRESENTATION IS ENCRYPTED"),
    ("xlsx/password.xlsx", "xlsx", "xlsx.encryption-refused", "THE WORKBOOK IS ENCRYPTED"),
    ("xlsb/password.xlsb", "xlsb", "xlsb.encryption-refused", "THE WORKBOOK IS ENCRYPTED"),
]


class EncryptedPackageTest(TempDirTest):
    def test_protected_packages_are_refused_as_encrypted(self):
        for name, fmt, code, title in CASES:
            refused = [report(code, title, PROBLEM, STOPPED, DIRECTION)]
            path = os.path.join(FIXTURES, name)
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    out = self.fresh_dir(f"{via}-{fmt}")
                    got = run(path, os.path.join(out, "x.md"))
                    self.assertEqual((got.exit, got.reports), (1, refusals_at(refused, os.path.basename(path))))
                    self.assertEqual(os.listdir(out), [])
            with open(path, "rb") as f:
                data = f.read()
            # Bytes with the format given, or only named: the name decides
            # which reader refuses, and no mismatch note is added.
            for options in ({"from_format": fmt}, {}):
                with self.subTest(name=name, via="bytes", options=options):
                    result = ravlin.convert(input_bytes=data, name="in." + fmt, **options)
                    self.assertEqual((result.ok, result.reports), (False, refusals_at(refused, "in." + fmt)))
            # Without an extension nothing tells which package it holds:
            # the Word reader refuses it.
            with self.subTest(name=name, via="bytes without an extension"):
                result = ravlin.convert(input_bytes=data, name="protected")
                self.assertEqual([r["code"] for r in result.reports], ["docx.encrypted"])

    def test_an_entry_limit_is_named_and_its_suggestion_reaches_the_refusal(self):
        # Under a directory entry limit the file is still told from a damaged
        # one: the limit stops it with the count the directory holds, and with
        # that count it is refused as encrypted.
        for name, fmt, code, title in CASES:
            path = os.path.join(FIXTURES, name)
            with self.subTest(name=name):
                got = ravlin.convert(path, limits={"max_archive_entries": 2})
                self.assertEqual([r["code"] for r in got.reports], ["core.limit-exceeded"])
                setting = got.reports[0]["directions"][0]["command"][2].split("=")
                self.assertEqual(setting[0], "max_archive_entries")
                again = ravlin.convert(path, limits={setting[0]: int(setting[1])})
                self.assertEqual([r["code"] for r in again.reports], [code])

    def test_other_compound_files_stay_unreadable_archives(self):
        # A compound file without an encrypted package (a Word 97 document
        # given as DOCX) is no archive, not an encrypted one; its bytes say
        # what it is.
        for fmt, code in (("docx", "docx.not-an-archive"), ("pptx", "pptx.not-an-archive"),
                          ("xlsx", "xlsx.not-an-archive"), ("xlsb", "xlsb.not-an-archive")):
            with self.subTest(fmt=fmt):
                with open(os.path.join(FIXTURES, "doc", "password.doc"), "rb") as f:
                    result = ravlin.convert(input_bytes=f.read(), name="in." + fmt, from_format=fmt)
                self.assertEqual((result.ok, [r["code"] for r in result.reports]),
                                 (False, ["core.signature-mismatch", code]))


if __name__ == "__main__":
    unittest.main()
