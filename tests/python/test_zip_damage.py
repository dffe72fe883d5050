"""A damaged or incomplete package never converts to changed text without a
word. Real packages of every ZIP format (made by pandoc, LibreOffice and
SheetJS, tests/fixtures) are damaged one entry at a time:

- one bit flipped in the entry's stored data (a flipped bit inside a
  deflated stream often still decodes, to other text: only the entry's
  CRC-32 tells);
- one bit flipped in the entry's name in the central directory, the local
  header keeping the right one (the entry is then invisible under its real
  name, unless the two headers are compared);
- the entry deleted from the central directory (a part the package names
  but the archive lacks);
- a second entry of the same name holding other bytes (a letter of its text
  in the other case), before the entry or after it: other programs read the
  last copy, so a file can show one document here and another there;
- the same, under the name in another letter case, which Office Open XML
  takes for the same part and OpenDocument and EPUB for another one;
- a second entry of the same name holding the same bytes, compressed
  otherwise (some ZIP writers emit such copies): that is no damage;
- the entry renamed in another letter case (both headers): no damage to
  Office Open XML, whose readers find the part and the targets that point
  at it up to case; a part missing under its name to OpenDocument and EPUB;
- the entry rewritten to 0 bytes, its checksum and sizes sound: a part
  that is there and holds nothing, as damaged as one cut short wherever
  its format needs a root element or a first record;
- the entry's directory record pointed at a new local header with a name of
  65,535 bytes, which thousands of new directory records (up to the entry
  limit) share: each lookup the directory cannot answer reads the local
  headers (what that costs in memory is counted in
  tests/readers/package_part_test.cpp).

Each copy must give exactly what the undamaged file gives (the reader never
needs that entry), or stop, or say what it lost with a report (or a count or
sample of one) the undamaged file does not give. Two copies of a part,
whichever comes first, and a shared long local name make the part damaged:
each gives exactly what damaged data of that entry gives, reported in the
reader's own words. A refusal or report that damage to an entry causes
names that entry, by its archive name or by the slide or sheet it holds. A
part reported missing is the part deleted, never one whose directory name
is damaged: that one is damaged, and said to be. Every copy is converted
from a file, as a user converts one.

A copy that converts never converts to nothing where the undamaged file
gives text. A package's main part, and the relationship part that alone
links a deck or workbook to its slides or sheets, hold everything: damaged
or deleted, either stops the conversion with a refusal that names it, and
says it is damaged only when it is.

A part that holds a deck's or a spreadsheet's content, cut in half or
broken at its first element inside a sound entry, is no well-formed markup:
said so and named, never called missing; a package whose every content
part (slide, sheet, main part, chapter) breaks that way converts nothing,
and says so. An EPUB chapter that ends before its root element closes is
said to end early, and named. The other
parts a reader parses (a document's body and notes, styles, numbering,
shared strings, a slide's relationships, an EPUB's container and package
documents) broken so stop the conversion or are said to be skipped, each
naming the part.

The table holds packages as real producers write them: a handmade fixture
that names none of its parts (docx/lists.docx) has no part that is missing
when deleted, only optional ones."""

import collections
import io
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest
import zipfile
import zlib

import ravlin
from test_end_to_end import DAMAGED_PART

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

# Parts without which nothing converts.
KEY_PARTS = {
    ("pptx", "ppt/presentation.xml"), ("pptx", "ppt/_rels/presentation.xml.rels"),
    ("xlsx", "xl/workbook.xml"), ("xlsx", "xl/_rels/workbook.xml.rels"),
    ("xlsb", "xl/workbook.bin"), ("xlsb", "xl/_rels/workbook.bin.rels"),
}


def outcome(data, fmt, folder):
    """Everything a user gets from a conversion of `data` as a file, but the
    input's digest."""
    path = os.path.join(folder, "in." + fmt)
    with open(path, "wb") as f:
        f.write(data)
    result = ravlin.convert(path, from_format=fmt)
    manifest = json.loads(result.manifest_json) if result.manifest_json else None
    if manifest is not None:
        manifest.pop("source", None)
    missing = [s["member"] for r in result.reports if r["code"].endswith(".missing-part") for s in r["samples"]]
    return {"ok": result.ok, "artifact": result.artifact, "media": [m.data for m in result.resources],
            "manifest": manifest, "codes": [r["code"] for r in result.reports], "missing": missing,
            "reports": [{k: r[k] for k in ("code", "severity", "title", "problem", "count", "samples")}
                        for r in result.reports]}


# Readers that name a loss by its place in the document (a slide, a sheet)
# rather than by the part that held it.
PLACED = {"pptx", "xlsx", "xlsb"}


def names(sample, entry, fmt):
    """Whether a report's sample names the damaged entry: as an archive
    member, as a picture's archive path, or as the slide or sheet it held."""
    if entry in (sample.get("member"), sample.get("location")):
        return True
    return fmt in PLACED and sample["kind"] == "logical"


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
    """Bit 0x01 of the first letter of the name's last segment (another
    letter, not the other case, which Office Open XML takes for the same
    name), in the central directory only."""
    records, _ = directory_records(data)
    name_start = records[index][2]
    name = info.orig_filename.encode()
    segment = name.rstrip(b"/").rfind(b"/") + 1
    at = next((i for i in range(segment, len(name)) if chr(name[i]).isalpha()), segment)
    damaged = bytearray(data)
    damaged[name_start + at] ^= 0x01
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


def with_records(data, index, local, make_records):
    """The archive with `local` (a local header and its data) placed after
    the last entry's data, and entry `index`'s directory record replaced by
    make_records(record, offset of `local`)."""
    records, end = directory_records(data)
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    start, stop, _ = records[index]
    replaced = make_records(data[start:stop], offset)
    directory = data[offset:start] + b"".join(replaced) + data[stop:end]
    tail = bytearray(data[end:])
    total = count - 1 + len(replaced)
    struct.pack_into("<HHII", tail, 8, total, total, len(directory), offset + len(local))
    return data[:offset] + local + directory + bytes(tail)


def patched(record, offset, name=None, crc=None, sizes=None):
    """A directory record pointing at `offset`, with another name, CRC-32 or
    (compressed, uncompressed) sizes when given."""
    name_length, extra_length, comment_length = struct.unpack_from("<HHH", record, 28)
    fixed = bytearray(record[:46])
    struct.pack_into("<I", fixed, 42, offset)
    if crc is not None:
        struct.pack_into("<III", fixed, 16, crc, *sizes)
    if name is None:
        return bytes(fixed) + record[46:]
    struct.pack_into("<H", fixed, 28, len(name))
    return bytes(fixed) + name + record[46 + name_length:]


def local_entry(data, info, name, content, level):
    """A local header named `name` and `content` compressed as the entry is
    (deflated at `level`), with the CRC-32 and sizes for its directory
    record."""
    if info.compress_type == zipfile.ZIP_DEFLATED:
        packer = zlib.compressobj(level, zlib.DEFLATED, -15)
        payload = packer.compress(content) + packer.flush()
    else:
        payload = content
    crc = zlib.crc32(content)
    header = bytearray(data[info.header_offset:info.header_offset + 30])
    flags = struct.unpack_from("<H", header, 6)[0] & ~0x08  # sizes here, no descriptor
    struct.pack_into("<H", header, 6, flags)
    struct.pack_into("<IIIHH", header, 14, crc, len(payload), len(content), len(name), 0)
    return bytes(header) + name + payload, crc, (len(payload), len(content))


def altered(content):
    """Other bytes: a letter of the last text between tags in the other case
    (the XML stays well-formed), else one bit of the middle byte."""
    if not content:
        return b"x"
    last = None
    for last in re.finditer(rb">[^<]*?[A-Za-z]", content):
        pass
    at = last.end() - 1 if last else len(content) // 2
    return content[:at] + bytes([content[at] ^ (0x20 if last else 0x04)]) + content[at + 1:]


def in_other_case(name):
    """The name with the first letter of its last segment in the other case,
    or None when that segment has no letter."""
    segment = name.rstrip(b"/").rfind(b"/") + 1
    at = next((i for i in range(segment, len(name)) if chr(name[i]).isalpha()), None)
    return None if at is None else name[:at] + bytes([name[at] ^ 0x20]) + name[at + 1:]


def copied(data, info, index, content, name=None, first=False, level=6):
    """A second entry holding `content`, under the entry's name or `name`,
    before the entry in the directory or after it."""
    name = name or info.orig_filename.encode()
    local, crc, sizes = local_entry(data, info, name, content, level)

    def records(record, offset):
        copy = patched(record, offset, name, crc, sizes)
        return [copy, record] if first else [record, copy]
    return with_records(data, index, local, records)


def entry_content(data, info):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(info)


def altered_first(data, info, index):
    return copied(data, info, index, altered(entry_content(data, info)), first=True)


def altered_second(data, info, index):
    return copied(data, info, index, altered(entry_content(data, info)))


def altered_other_case(data, info, index):
    name = in_other_case(info.orig_filename.encode())
    return name and copied(data, info, index, altered(entry_content(data, info)), name=name)


def renamed_other_case(data, info, index):
    """The entry alone, renamed in its directory record and its local header
    with the first letter of its last segment in the other case: Office Open
    XML takes that for the same name, finding the part and the targets of
    relationships that point at it; OpenDocument and EPUB for another."""
    name = in_other_case(info.orig_filename.encode())
    if name is None:
        return None
    records, _ = directory_records(data)
    renamed = bytearray(data)
    for at in (records[index][2], info.header_offset + 30):
        renamed[at:at + len(name)] = name
    return bytes(renamed)


def same_copy(data, info, index):
    return copied(data, info, index, entry_content(data, info), level=1)


def hidden_altered_copy(data, info, index):
    """The entry's directory record twice at its own local header, and an
    altered copy in a local header the directory leaves out, which a reader
    that walks local headers shows."""
    local, _, _ = local_entry(data, info, info.orig_filename.encode(), altered(entry_content(data, info)), 6)
    return with_records(data, index, local, lambda record, offset: [record, record])


def shared_long_local_name(data, info, index):
    records, _ = directory_records(data)
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    header = bytearray(data[info.header_offset:info.header_offset + 30])
    struct.pack_into("<HH", header, 26, 65535, 0)
    local = bytes(header) + b"n" * 65535 + data[start:start + info.compress_size]
    others = 4096 - len(records)
    return with_records(data, index, local, lambda record, offset: [patched(record, offset)] + [
        patched(record, offset, b"shared/%05d.xml" % i) for i in range(others)])


def rewritten(data, contents):
    """The archive with the bytes of the entries named in `contents`
    replaced, stored soundly (checksums and sizes agree): damage no archive
    check can see."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w") as w:
        for other in z.infolist():
            w.writestr(other, contents[other.filename] if other.filename in contents else z.read(other))
    return out.getvalue()


# The parts that hold a deck's or a spreadsheet's content, besides
# KEY_PARTS: their markup or records broken inside a sound entry stop the
# conversion or say what was lost, naming the part or the slide or sheet.
CONTENT_PARTS = {
    "pptx": re.compile(r"ppt/slides/slide\d+\.xml"),
    "xlsx": re.compile(r"xl/worksheets/sheet\d+\.xml"),
    "xlsb": re.compile(r"xl/worksheets/sheet\d+\.bin"),
    "ods": re.compile(r"content\.xml"),
    "odp": re.compile(r"content\.xml"),
}


# Other parts the readers parse.
PARSED_PARTS = {
    "epub": re.compile(r"META-INF/container\.xml|.+\.opf|.+\.xhtml"),
    "docx": re.compile(r"word/(document|footnotes|endnotes|styles|numbering)\.xml|word/_rels/document\.xml\.rels"),
    "pptx": re.compile(r"ppt/slides/_rels/slide\d+\.xml\.rels"),
    "xlsx": re.compile(r"xl/(styles|sharedStrings)\.xml"),
    "xlsb": re.compile(r"xl/(styles|sharedStrings)\.bin"),
    "odt": re.compile(r"(content|styles)\.xml"),
    "odp": re.compile(r"styles\.xml"),
}


def holds_content(fmt, name):
    return (fmt, name) in KEY_PARTS or any(
        fmt in parts and parts[fmt].fullmatch(name) is not None for parts in (CONTENT_PARTS, PARSED_PARTS))


def cut_in_half(data, info, index):
    content = entry_content(data, info)
    return rewritten(data, {info.filename: content[:len(content) // 2]}) if len(content) >= 2 else None


def broken_first_element(content):
    """The part cut inside its first element's start tag (after any
    declaration); a record part, after its first byte."""
    if not content.lstrip().startswith(b"<"):
        return content[:1]
    at = next(m.start() for m in re.finditer(rb"<[^?!]", content + b"<x"))
    return content[:at + 2]


def root_tag_left_open(content):
    """The part with its root element's start tag missing its ">"; None
    for a record part."""
    if not content.lstrip().startswith(b"<"):
        return None
    at = content.index(b">", next(m.start() for m in re.finditer(rb"<[^?!]", content)))
    return content[:at] + content[at + 1:]


def first_element_broken(data, info, index):
    return rewritten(data, {info.filename: broken_first_element(entry_content(data, info))})


def emptied(data, info, index):
    """The entry rewritten to 0 bytes inside a sound entry: a part that is
    there and holds nothing."""
    return rewritten(data, {info.filename: b""}) if info.file_size else None


# Each damage, and what a copy must give: "noticed" exactly what the entry's
# flipped data bit gives (the part is damaged, and said to be, as damaged
# data is), the same as the undamaged file when the reader never reads the
# entry; "any" anything but silence; "same" exactly the undamaged file;
# "caseless" noticed where part names are equal up to case (Office Open XML),
# else the same; "renamed" the same where they are, else anything but
# silence (the part is missing under its name).
DAMAGES = [
    ("data bit", flip_data, "any"),
    ("name bit", flip_name, "any"),
    ("deleted", delete_entry, "any"),
    ("altered copy first", altered_first, "noticed"),
    ("altered copy second", altered_second, "noticed"),
    ("altered copy in other case", altered_other_case, "caseless"),
    ("same copy", same_copy, "same"),
    ("renamed in other case", renamed_other_case, "renamed"),
    ("hidden altered copy", hidden_altered_copy, "noticed"),
    ("shared long local name", shared_long_local_name, "noticed"),
    ("cut in half", cut_in_half, "any"),
    ("first element broken", first_element_broken, "any"),
    ("emptied", emptied, "any"),
]
# Damage inside a sound entry: the part is no well-formed markup, and its
# refusal says so, never that the part is missing or the archive damaged.
MALFORMED = {"cut in half", "first element broken", "emptied"}
# Those tried on the parts a reader parses; an entry of any kind is emptied.
# A PNG is cut in half too: it ends before its last chunk, a picture as
# damaged as one whose data fails its checksum.
MARKUP_DAMAGES = {"cut in half", "first element broken"}
PNG = re.compile(r".+\.png", re.IGNORECASE)
CASELESS = {"docx", "pptx", "xlsx", "xlsb"}
# Damages that hold a part's name twice, each copy whole: a picture so is
# said to share its name with another picture rather than to be damaged.
HELD_TWICE = {"altered copy first", "altered copy second", "altered copy in other case"}


def said_damaged(outcome):
    """`outcome` with a picture said to be held twice said to be damaged,
    as damaged data of its entry says it: what else it gives must not
    differ."""
    def damaged(report):
        return {**report, "code": report["code"].replace(".picture-held-twice", ".damaged-image"),
                "title": "", "problem": ""} if ".picture-held-twice" in report["code"] or \
            ".damaged-image" in report["code"] else report
    manifest = outcome["manifest"] and {**outcome["manifest"], "reports": None}
    return {**outcome, "codes": [c.replace(".picture-held-twice", ".damaged-image") for c in outcome["codes"]],
            "reports": [damaged(r) for r in outcome["reports"]], "manifest": manifest}


class DamagedPackageTest(unittest.TestCase):
    def test_damage_to_any_entry_is_never_silent(self):
        counts = collections.defaultdict(collections.Counter)
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for fmt, name in PACKAGES:
            with open(os.path.join(FIXTURES, name), "rb") as f:
                clean = f.read()
            whole = outcome(clean, fmt, folder)
            self.assertTrue(whole["ok"], (name, whole["codes"]))
            with zipfile.ZipFile(os.path.join(FIXTURES, name)) as z:
                entries = z.infolist()
            for index, info in enumerate(entries):
                damaged_data = None  # what the entry's flipped data bit gives
                for damage, make, expect in DAMAGES:
                    if damage == "data bit" and info.compress_size == 0:
                        continue
                    if damage in MARKUP_DAMAGES and not holds_content(fmt, info.filename) and \
                            not (damage == "cut in half" and PNG.fullmatch(info.filename)):
                        continue
                    damaged = make(clean, info, index)
                    if damaged is None:
                        continue
                    got = outcome(damaged, fmt, folder)
                    new = [r for r in got["reports"] if r not in whole["reports"]]
                    kind = "same" if got == whole else "refused" if not got["ok"] else "reported" if new else "silent"
                    if damage == "data bit":
                        damaged_data = got
                    counts[fmt, damage]["copies"] += 1
                    counts[fmt, damage][kind] += 1
                    with self.subTest(package=name, entry=info.filename, damage=damage):
                        self.assertNotEqual(kind, "silent", f"converted silently: {got['codes']}")
                        gone = damage == "deleted" or damage == "renamed in other case" and fmt not in CASELESS
                        if got["ok"] and whole["artifact"]:
                            self.assertTrue((got["artifact"] or b"").strip(), f"converted to nothing: {got['codes']}")
                        if (fmt, info.filename) in KEY_PARTS and kind != "same":
                            refusals = [r for r in new if r["severity"] == "error" and
                                        {"kind": "archive-member", "member": info.filename} in r["samples"]]
                            self.assertEqual((got["ok"], bool(refusals)), (False, True), got["codes"])
                            self.assertEqual(any(r["problem"] == DAMAGED_PART for r in refusals),
                                             not gone and damage not in MALFORMED, got["codes"])
                            if damage in MALFORMED:
                                self.assertFalse([r for r in refusals if "MISSING" in r["title"]], got["codes"])
                        self.assertIn(got["missing"], ([], [info.filename] if gone else []))
                        if not gone and kind in ("reported", "refused"):
                            self.assertTrue(any(names(s, info.filename, fmt) for r in new for s in r["samples"]),
                                            f"the entry is not named: {new}")
                        wanted = {"caseless": "noticed" if fmt in CASELESS else "same",
                                  "renamed": "same" if fmt in CASELESS else "any"}.get(expect, expect)
                        if wanted == "same":
                            self.assertEqual(kind, "same", got["codes"])
                        elif wanted == "noticed" and damaged_data is not None:
                            seen = (got, damaged_data) if damage not in HELD_TWICE else \
                                (said_damaged(got), said_damaged(damaged_data))
                            self.assertEqual(*seen, "not handled as a damaged part")
        for (fmt, damage), c in counts.items():
            print(f"{fmt} {damage}: {c['copies']} copies, {c['same']} same, {c['reported']} reported, "
                  f"{c['refused']} refused, {c['silent']} silent", file=sys.stderr)

    def test_a_package_whose_every_content_part_breaks_is_refused(self):
        # Each part that holds the content broken at its first element (or
        # its first record), its root's start tag left open, or emptied:
        # nothing of any was read, so nothing converted, whatever the notes
        # or the workbook part still give; a refusal names one of them.
        content = {"docx": re.compile(r"word/document\.xml"), "odt": re.compile(r"content\.xml"),
                   "epub": re.compile(r".+\.xhtml"), **CONTENT_PARTS}
        damages = [("first element broken", broken_first_element), ("emptied", lambda part: b""),
                   ("root tag left open", root_tag_left_open)]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for fmt, name in PACKAGES:
            with open(os.path.join(FIXTURES, name), "rb") as f:
                data = f.read()
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                infos = [i for i in z.infolist() if content[fmt].fullmatch(i.filename)]
            self.assertTrue(infos, name)
            for damage, broken in damages:
                parts = {i.filename: broken(entry_content(data, i)) for i in infos}
                # Binary records have no tag, and HTML leaves a tag left
                # open to the next one: nothing is lost.
                if None in parts.values() or damage == "root tag left open" and fmt == "epub":
                    continue
                with self.subTest(package=name, damage=damage):
                    got = outcome(rewritten(data, parts), fmt, folder)
                    refusals = [r for r in got["reports"] if r["severity"] == "error"]
                    self.assertEqual((got["ok"], len(refusals)), (False, 1), got["codes"])
                    self.assertIn(refusals[0]["samples"][0].get("member"), parts, got["codes"])

if __name__ == "__main__":
    unittest.main()
