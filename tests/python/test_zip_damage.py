"""A damaged ZIP entry never converts silently. Real packages of every ZIP
format (made by pandoc and LibreOffice, tests/fixtures) get one bit flipped
in the stored data of each entry in turn; each conversion must then either
give exactly what the undamaged file gives (the reader never reads that
entry), or stop, or say what it lost with a report the undamaged file does
not give. A flipped bit inside a deflated stream often still decodes, to
other text: only the entry's CRC-32 tells."""

import json
import os
import struct
import unittest
import zipfile

import ravlin

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")

PACKAGES = [
    ("docx", "docx/report.docx"),
    ("docx", "docx/report-lo.docx"),
    ("pptx", "pptx/deck.pptx"),
    ("pptx", "pptx/deck-lo.pptx"),
    ("xlsx", "xlsx/book.xlsx"),
    ("xlsb", "xlsb/book.xlsb"),
    ("odt", "odf/report-lo.odt"),
    ("ods", "odf/sheets.ods"),
    ("odp", "odf/deck.odp"),
    ("epub", "epub/book2.epub"),
]


def outcome(data, fmt):
    """Everything a user gets from a conversion, but the input's digest."""
    result = ravlin.convert(input_bytes=data, name="in." + fmt, from_format=fmt)
    manifest = json.loads(result.manifest_json) if result.manifest_json else None
    if manifest is not None:
        manifest.pop("source", None)
    return {"ok": result.ok, "artifact": result.artifact, "media": [m.data for m in result.resources],
            "manifest": manifest, "codes": [r["code"] for r in result.reports]}


def data_span(data, info):
    """Where `info`'s stored bytes lie in the archive."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    return start, start + info.compress_size


class DamagedEntryTest(unittest.TestCase):
    def test_one_flipped_bit_in_any_entry_is_never_silent(self):
        for fmt, name in PACKAGES:
            with open(os.path.join(FIXTURES, name), "rb") as f:
                clean = f.read()
            whole = outcome(clean, fmt)
            self.assertTrue(whole["ok"], (name, whole["codes"]))
            with zipfile.ZipFile(os.path.join(FIXTURES, name)) as z:
                entries = [i for i in z.infolist() if i.compress_size > 0]
            for info in entries:
                start, end = data_span(clean, info)
                damaged = bytearray(clean)
                damaged[(start + end) // 2] ^= 0x04
                got = outcome(bytes(damaged), fmt)
                with self.subTest(package=name, entry=info.filename):
                    if got == whole:
                        continue  # an entry the reader does not read
                    new = set(got["codes"]) - set(whole["codes"])
                    self.assertTrue(not got["ok"] or new, f"converted silently: {got['codes']}")


if __name__ == "__main__":
    unittest.main()
