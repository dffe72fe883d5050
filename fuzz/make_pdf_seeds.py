#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_convert_pdf: small PDF files with their
streams uncompressed, so that mutations reach the content operators, fonts
and CMaps, not only the bytes of a Flate stream. Each seed starts with the
three option bytes fuzz_convert.cpp reads (choices, then the mask of the
limits that follow). Two small fixtures of the reader's tests join them. Standard library only; run from the repository root:

    python3 fuzz/make_pdf_seeds.py fuzz/corpus/fuzz_convert_pdf
"""

import os
import sys
import zlib


def pdf(objects, trailer=""):
    """A file of numbered objects (1 is the catalog) with a classic table."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        body = objects[number]
        out += b"%d 0 obj\n" % number + (body if isinstance(body, bytes) else body.encode("latin-1")) + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer.encode(), xref)
    return bytes(out)


def stream(dictionary, data):
    data = data if isinstance(data, bytes) else data.encode("latin-1")
    return b"<< %s /Length %d >>\nstream\n" % (dictionary.encode(), len(data)) + data + b"\nendstream"


WIDTHS = " ".join(["500"] * 95)
SIMPLE_FONT = f"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [{WIDTHS}] " \
              "/Encoding /WinAnsiEncoding >>"
CMAP = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange "
        "2 beginbfchar <0003> <0020> <0010> <FB01> endbfchar "
        "2 beginbfrange <0024> <0040> <0041> <0050> <0052> [<00E9> <00FC> <4F60>] endbfrange "
        "endcmap CMapName currentdict /CMap defineresource pop end end")


def kitchen_sink():
    """Two pages: headings, paragraphs, a ruled table, aligned columns,
    bullets, a form under a matrix, images of each kind, a composite font,
    a Type 3 font, link annotations and an Info dictionary."""
    page1 = """BT /F1 20 Tf 72 740 Td (Quarterly report) Tj ET
BT /F1 10 Tf 72 710 Td [(Revenue grew in ev) -20 (ery region) -400 (this quarter.)] TJ 0 -12 Td (A second line of exam-) Tj
0 -12 Td (ple text.) Tj ET
0.5 w 72 600 m 300 600 l S 72 620 m 300 620 l S 72 640 m 300 640 l S
72 600 m 72 640 l S 180 600 m 180 640 l S 300 600 m 300 640 l S
BT /F1 10 Tf 1 0 0 1 80 625 Tm (Name) Tj 1 0 0 1 190 625 Tm (Value) Tj 1 0 0 1 80 605 Tm (a) Tj 1 0 0 1 190 605 Tm (1) Tj ET
BT /F1 10 Tf 1 0 0 1 72 560 Tm (North) Tj 1 0 0 1 200 560 Tm (1200) Tj 1 0 0 1 72 548 Tm (South) Tj
1 0 0 1 205 548 Tm (980) Tj 1 0 0 1 72 536 Tm (East) Tj 1 0 0 1 200 536 Tm (1410) Tj ET
BT /F1 10 Tf 1 0 0 1 80 500 Tm <95> Tj 1 0 0 1 92 500 Tm (one) Tj 1 0 0 1 80 488 Tm <95> Tj 1 0 0 1 92 488 Tm (two) Tj ET
q 2 0 0 2 0 0 cm /Fm Do Q
q 20 0 0 20 72 300 cm /Jpg Do Q q 2 0 0 2 100 300 cm /Rgb Do Q /Rgb Do
BI /W 2 /H 1 /CS /G /BPC 8 ID ab EI
BT /F2 12 Tf 72 250 Td <00240025002600030010> Tj ET
BT /F3 10 Tf 72 230 Td (abc) Tj ET
"""
    page2 = "BT /F1 10 Tf 14 TL 72 740 Td (the second page goes on) Tj T* (and ends.) ' ET\n"
    resources = ("<< /Font << /F1 10 0 R /F2 11 0 R /F3 14 0 R >> "
                 "/XObject << /Fm 20 0 R /Jpg 21 0 R /Rgb 22 0 R >> >>")
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 9 0 R /MediaBox [0 0 612 792] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R "
           "/Annots [<< /Subtype /Link /Rect [72 700 200 720] /A << /URI (https://example.org) >> >>] >>",
        4: "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] /MediaBox [0 0 595 842] >>",
        5: stream("", page1),
        6: stream("", page2[:40]),
        7: stream("", page2[40:]),
        8: "<< /Title <FEFF0051007500610072007400650072201C> /Author (Ada \\223Lovelace\\224) /Subject (s) >>",
        9: resources,
        10: SIMPLE_FONT,
        11: "<< /Type /Font /Subtype /Type0 /BaseFont /Sample-Bold /Encoding /Identity-H "
            "/DescendantFonts [12 0 R] /ToUnicode 13 0 R >>",
        12: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sample-Bold /DW 1000 /W [3 [250] 36 [600 650] 16 20 500] >>",
        13: stream("", CMAP),
        14: "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 60 70] /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 97 "
            "/LastChar 99 /Widths [60 60 60] /Encoding << /Differences [97 /a /b /c] >> "
            "/CharProcs << /a 15 0 R /b 15 0 R /c 15 0 R >> /Resources << >> >>",
        15: stream("", "60 0 0 0 50 70 d1 5 0 50 70 re f"),
        20: stream("/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Matrix [1 0 0 1 10 150]",
                   "BT /F1 10 Tf 0 0 Td (Inside a form) Tj ET /Fm Do"),
        21: stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                   "/Filter /DCTDecode", b"\xff\xd8\xff\xe0 not a real jpeg \xff\xd9"),
        22: stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   bytes(range(12))),
    }
    return pdf(objects, "/Info 8 0 R")


def reading_order():
    """Right-to-left text drawn as it looks (pieces from right to left,
    glyphs one by one, a vowel mark on its own, a ligature, a span's actual
    text) and accents drawn apart from their letters (before, after, raised
    over a capital, alone)."""
    content = """BT /F1 10 Tf 1 0 0 1 300 700 Tm (ba 12) Tj 1 0 0 1 250 700 Tm (dc) Tj 1 0 0 1 240 700 Tm (f) Tj
1 0 0 1 236 700 Tm (m) Tj 1 0 0 1 230 700 Tm (g) Tj /Span << /ActualText <FEFF05D005D1> >> BDC (xy) Tj EMC ET
BT /F1 10 Tf 72 650 Td [(necess) (\264) 500 (arios) (nai) 500 (\250) (ve de) -600 (\264) 500 (Ecole)] TJ
1 0 0 1 72 632.5 Tm (\264) Tj 1 0 0 1 72 630 Tm (Ecole \264 q) Tj ET
"""
    cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
            "1 begincodespacerange <00> <FF> endcodespacerange "
            "7 beginbfchar <61> <05D0> <62> <05D1> <63> <05D2> <64> <05D3> <66> <06440627> <67> <0648> "
            "<6D> <064E> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")
    return pdf({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        4: SIMPLE_FONT[:-3] + " /ToUnicode 6 0 R >>",
        5: stream("", content),
        6: stream("", cmap),
    })


def flate_content():
    """One page whose content is Flate with a PNG predictor."""
    text = b"BT /F1 12 Tf 72 700 Td (Compressed content) Tj ET"
    columns = 8
    rows = [text[i:i + columns].ljust(columns, b" ") for i in range(0, len(text), columns)]
    data = zlib.compress(b"".join(b"\x00" + r for r in rows))
    return pdf({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        4: SIMPLE_FONT,
        5: stream(f"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns {columns} >>", data),
    })


def encrypted():
    return pdf({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [] /Count 0 >>"},
               "/Encrypt << /Filter /Standard /V 1 /R 2 >>")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    no_limits = b"\x00\x00\x00"
    # Facets on, and max_resources (bit 14) at 1: the media limit.
    media_limit = bytes([0x10, 0x00, 0x40, 0x00])
    seeds = {
        "kitchen-sink": no_limits + kitchen_sink(),
        "kitchen-sink-media-limit": media_limit + kitchen_sink(),
        "flate-predictor": no_limits + flate_content(),
        "reading-order": no_limits + reading_order(),
        "encrypted": no_limits + encrypted(),
    }
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "pdf", "reader")
    for name in ("type3", "image"):
        with open(os.path.join(fixtures, name + ".pdf"), "rb") as f:
            seeds["fixture-" + name] = no_limits + f.read()
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
