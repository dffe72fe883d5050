"""Small files that ask for much work: one part or stream named again and
again. The tests (test_hostile_work.py) check what each conversion reports;
bench/hostile_cases.py times them beside every other hostile fixture.
Standard library only; the same bytes on every run."""

import io
import random
import struct
import zipfile
import zlib

# ------------------------------------------------------------------ PDF


def _stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def _pdf_with_xref_stream(objects, compressed):
    """`objects`: number -> body, written in the file; `compressed`:
    number -> (object stream number, index)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    size = max(list(objects) + list(compressed)) + 2
    xref = size - 1
    offsets[xref] = len(out)
    rows = bytearray()
    for n in range(size):
        if n in offsets:
            rows += struct.pack(">BIH", 1, offsets[n], 0)
        elif n in compressed:
            rows += struct.pack(">BIH", 2, *compressed[n])
        else:
            rows += struct.pack(">BIH", 0, 0, 0)
    extra = b"/Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode" % size
    out += b"%d 0 obj\n" % xref + _stream(zlib.compress(bytes(rows), 9), extra) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xref]
    return bytes(out)


def _text_content(size):
    """Text drawing operators of about `size` bytes, varied enough that they
    deflate well under the default compression ratio."""
    rnd = random.Random(7)
    ops = []
    total = 0
    while total < size:
        word = "".join(rnd.choice("abcdefghij") for _ in range(6))
        op = "BT /F1 9 Tf %d %d Td (%s) Tj ET\n" % (rnd.randint(0, 500), rnd.randint(0, 700), word)
        ops.append(op)
        total += len(op)
    return "".join(ops).encode("latin-1")


def pdf_shared_content(pages=4000, content_bytes=256 * 1024):
    """Every page draws the one compressed content stream; the pages and
    their tree sit in a compressed object stream, so the file stays small."""
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: _stream(zlib.compress(_text_content(content_bytes), 9), b"/Filter /FlateDecode"),
        4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + i) for i in range(pages))
    packed = [
        (2, b"<< /Type /Pages /Count %d /Kids [%s] /Resources << /Font << /F1 4 0 R >> >> "
            b"/MediaBox [0 0 612 792] >>" % (pages, kids))
    ]
    packed += [(first + i, b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>") for i in range(pages)]
    header = bytearray()
    body = bytearray()
    for number, text in packed:
        header += b"%d %d " % (number, len(body))
        body += text + b" "
    objects[5] = _stream(zlib.compress(bytes(header + body), 9),
                         b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (len(packed), len(header)))
    return _pdf_with_xref_stream(objects, {number: (5, i) for i, (number, _) in enumerate(packed)})


def pdf_flate_bomb(decoded=1 << 30):
    """One page whose content inflates to `decoded` bytes of spaces."""
    z = zlib.compressobj(9)
    data = bytearray()
    chunk = b" " * (1 << 20)
    for _ in range(decoded >> 20):
        data += z.compress(chunk)
    data += z.flush()
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 612 792] >>",
        4: _stream(bytes(data), b"/Filter /FlateDecode"),
    }
    return _pdf_with_xref_stream(objects, {})


# ------------------------------------------------------------ packages

PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PML = "http://schemas.openxmlformats.org/presentationml/2006/main"
DML = "http://schemas.openxmlformats.org/drawingml/2006/main"
SML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def _zip(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buffer.getvalue()


def _relationships(rows):
    body = "".join('<Relationship Id="%s" Type="%s" Target="%s"/>' % row for row in rows)
    return '<Relationships xmlns="%s">%s</Relationships>' % (PKG, body)


def pptx_repeated_slide(slides=2000, paragraphs=2000):
    """A presentation that lists `slides` slides, all naming one slide part
    of `paragraphs` paragraphs."""
    text = "".join("<a:p><a:r><a:t>Line %d of the one slide</a:t></a:r></a:p>" % i for i in range(paragraphs))
    slide = ('<p:sld xmlns:p="%s" xmlns:a="%s"><p:cSld><p:spTree><p:sp><p:txBody>%s</p:txBody></p:sp>'
             "</p:spTree></p:cSld></p:sld>" % (PML, DML, text))
    ids = "".join('<p:sldId id="%d" r:id="rId%d"/>' % (256 + i, i + 1) for i in range(slides))
    presentation = ('<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst>%s</p:sldIdLst></p:presentation>'
                    % (PML, REL, ids))
    rels = [("rId%d" % (i + 1), REL + "/slide", "slides/slide1.xml") for i in range(slides)]
    return _zip([
        ("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("_rels/.rels", _relationships([("rId1", REL + "/officeDocument", "ppt/presentation.xml")])),
        ("ppt/presentation.xml", presentation),
        ("ppt/_rels/presentation.xml.rels", _relationships(rels)),
        ("ppt/slides/slide1.xml", slide),
    ])


def xlsx_repeated_sheet(sheets=2000, rows=2000):
    """A workbook of `sheets` sheets that all name one worksheet part of
    `rows` rows."""
    cells = "".join('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" t="inlineStr"><is><t>row %d</t></is></c></row>'
                    % (r, r, r, r, r) for r in range(1, rows + 1))
    sheet = '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (SML, cells)
    listed = "".join('<sheet name="S%d" sheetId="%d" r:id="rId%d"/>' % (i + 1, i + 1, i + 1) for i in range(sheets))
    workbook = '<workbook xmlns="%s" xmlns:r="%s"><sheets>%s</sheets></workbook>' % (SML, REL, listed)
    rels = [("rId%d" % (i + 1), REL + "/worksheet", "worksheets/sheet1.xml") for i in range(sheets)]
    return _zip([
        ("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("_rels/.rels", _relationships([("rId1", REL + "/officeDocument", "xl/workbook.xml")])),
        ("xl/workbook.xml", workbook),
        ("xl/_rels/workbook.xml.rels", _relationships(rels)),
        ("xl/worksheets/sheet1.xml", sheet),
    ])


# Name, maker: the cases the benchmark times.
CASES = [
    ("shared-content.pdf", pdf_shared_content),
    ("flate-bomb-1gib.pdf", pdf_flate_bomb),
    ("repeated-slide.pptx", pptx_repeated_slide),
    ("repeated-sheet.xlsx", xlsx_repeated_sheet),
]
