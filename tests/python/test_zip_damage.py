"""A damaged or incomplete package never converts to changed text without a
word. Real packages of every ZIP format (made by pandoc, LibreOffice and
SheetJS, tests/fixtures) are damaged one entry at a time, in three ways:

- one bit flipped in the entry's stored data (a flipped bit inside a
  deflated stream often still decodes, to other text: only the entry's
  CRC-32 tells);
- one bit flipped in the entry's name in the central directory, the local
  header keeping the right one (the entry is then invisible under its real
  name, unless the two headers are compared);
- the entry deleted from the central directory (a part the package names
  but the archive lacks).

Each copy must give exactly what the undamaged file gives (the reader never
needs that entry), or stop, or say what it lost with a report the undamaged
file does not give. A part reported missing is the part deleted, never one
whose directory name is damaged: that one is damaged, and said to be.

The table holds packages as real producers write them: a handmade fixture
that names none of its parts (docx/lists.docx) has no part that is missing
when deleted, only optional ones."""

import collections
import json
import os
import struct
import sys
import unittest
import zipfile

import ravlin

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")

PACKAGES = [
    ("docx", "docx/report.docx"),
    ("docx", "docx/report-lo.docx"),
    ("docx", "docx/notes.docx"),
    ("docx", "docx/linked.docx"),
    ("pptx", "pptx/deck.pptx"),
    ("pptx", "pptx/deck-lo.pptx"),
    ("xlsx", "xlsx/book.xlsx"),
    ("xlsx", "xlsx/codes.xlsx"),
    ("xlsx", "xlsx/sheetjs.xlsx"),
    ("xlsb", "xlsb/book.xlsb"),
    ("xlsb", "xlsb/sheetjs-sst.xlsb"),
    ("odt", "odf/report-lo.odt"),
    ("odt", "odf/note-comment.odt"),
    ("ods", "odf/sheets.ods"),
    ("ods", "odf/codes.ods"),
    ("odp", "odf/deck.odp"),
    ("epub", "epub/book2.epub"),
    ("epub", "epub/handmade.epub"),
]


def outcome(data, fmt):
    """Everything a user gets from a conversion, but the input's digest."""
    result = ravlin.convert(input_bytes=data, name="in." + fmt, from_format=fmt)
    manifest = json.loads(result.manifest_json) if result.manifest_json else None
    if manifest is not None:
        manifest.pop("source", None)
    missing = [s["member"] for r in result.reports if r["code"].endswith(".missing-part") for s in r["samples"]]
    return {"ok": result.ok, "artifact": result.artifact, "media": [m.data for m in result.resources],
            "manifest": manifest, "codes": [r["code"] for r in result.reports], "missing": missing}


def directory_records(data):
    """(start, end, name start) of each central-directory record, in order,
    and the end record's offset."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    records, p = [], offset
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, p + 28)
        records.append((p, p + 46 + name_length + extra_length + comment_length, p + 46))
        p = records[-1][1]
    return records, end


def flip_data(data, info, index):
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    damaged = bytearray(data)
    damaged[start + info.compress_size // 2] ^= 0x04
    return bytes(damaged)


def flip_name(data, info, index):
    """The first letter of the name's last segment in the other case (bit
    0x20), in the central directory only."""
    records, _ = directory_records(data)
    name_start = records[index][2]
    name = info.orig_filename.encode()
    segment = name.rstrip(b"/").rfind(b"/") + 1
    at = next((i for i in range(segment, len(name)) if chr(name[i]).isalpha()), segment)
    damaged = bytearray(data)
    damaged[name_start + at] ^= 0x20 if chr(name[at]).isalpha() else 0x01
    return bytes(damaged)


def delete_entry(data, info, index):
    """The archive without the entry's central-directory record: the other
    entries, their offsets and the stored bytes stay as they were."""
    records, end = directory_records(data)
    start, stop, _ = records[index]
    removed = stop - start
    count, size = struct.unpack_from("<HI", data, end + 10)[0], struct.unpack_from("<I", data, end + 12)[0]
    tail = bytearray(data[end:])
    struct.pack_into("<HHI", tail, 8, count - 1, count - 1, size - removed)
    return data[:start] + data[stop:end] + bytes(tail)


DAMAGES = [("data bit", flip_data), ("name bit", flip_name), ("deleted", delete_entry)]


class DamagedPackageTest(unittest.TestCase):
    def test_damage_to_any_entry_is_never_silent(self):
        counts = collections.defaultdict(collections.Counter)
        for fmt, name in PACKAGES:
            with open(os.path.join(FIXTURES, name), "rb") as f:
                clean = f.read()
            whole = outcome(clean, fmt)
            self.assertTrue(whole["ok"], (name, whole["codes"]))
            with zipfile.ZipFile(os.path.join(FIXTURES, name)) as z:
                entries = z.infolist()
            for index, info in enumerate(entries):
                for damage, make in DAMAGES:
                    if damage == "data bit" and info.compress_size == 0:
                        continue
                    got = outcome(make(clean, info, index), fmt)
                    new = set(got["codes"]) - set(whole["codes"])
                    kind = "same" if got == whole else "refused" if not got["ok"] else "reported" if new else "silent"
                    counts[fmt]["copies"] += 1
                    counts[fmt][kind] += 1
                    with self.subTest(package=name, entry=info.filename, damage=damage):
                        self.assertNotEqual(kind, "silent", f"converted silently: {got['codes']}")
                        self.assertIn(got["missing"], ([], [info.filename] if damage == "deleted" else []))
        for fmt, c in counts.items():
            print(f"{fmt}: {c['copies']} copies, {c['same']} same, {c['reported']} reported, "
                  f"{c['refused']} refused", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
