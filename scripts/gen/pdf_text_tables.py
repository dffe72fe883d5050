#!/usr/bin/env python3
"""Writes src/readers/pdf/pdf_text_tables.cpp: what the PDF reader needs to
know about characters to put a page's text back into reading order.

- The bidirectional class of every code point, as ranges: the classes
  that matter for ordering one line without explicit embeddings (L, R,
  AL, EN, ES, ET, AN, CS, NSM), with the explicit formatting characters
  and the other boundary neutrals as BN and every other neutral (B, S, WS,
  ON) as one class. Unassigned code points take the class Unicode gives
  their block by default (R or AL in the right-to-left blocks, ET for the
  currency symbols, L elsewhere).
- The letters an accent drawn apart can sit on (general categories Lu, Ll,
  Lt and Lo below U+0590 and from U+1E00 to U+1FFF: Latin, Greek, Cyrillic
  and Armenian), as ranges.
- Every letter that Unicode composes (NFC) with one of the thirteen
  combining accents into a single character, and that character.
- Every character a right-to-left run shows mirrored that has a mirror
  image of its own (BidiMirroring.txt), and whether it is the opening or
  the closing one of a bracket pair (BidiBrackets.txt).

From Python's unicodedata and the Unicode Character Database files of
Debian's unicode-data (/usr/share/unicode, or the folder given as the first
argument); both versions are written into the file. Run from the
repository root:

    python3 scripts/gen/pdf_text_tables.py > src/readers/pdf/pdf_text_tables.cpp
"""

import os
import re
import sys
import unicodedata

CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "ON"]
MERGED = {"B": "ON", "S": "ON", "WS": "ON", "LRE": "BN", "RLE": "BN", "LRO": "BN", "RLO": "BN", "PDF": "BN",
          "LRI": "BN", "RLI": "BN", "FSI": "BN", "PDI": "BN"}

# Defaults of unassigned code points (DerivedBidiClass.txt's header).
DEFAULT_R = [(0x0590, 0x05FF), (0x07C0, 0x085F), (0xFB1D, 0xFB4F), (0x10800, 0x10CFF), (0x10D40, 0x10EBF),
             (0x10F00, 0x10F2F), (0x10F70, 0x10FFF), (0x1E800, 0x1EC6F), (0x1ECC0, 0x1ECFF), (0x1ED50, 0x1EDFF),
             (0x1EF00, 0x1EFFF)]
DEFAULT_AL = [(0x0600, 0x07BF), (0x0860, 0x08FF), (0xFB50, 0xFDCF), (0xFDF0, 0xFDFF), (0xFE70, 0xFEFF),
              (0x10D00, 0x10D3F), (0x10EC0, 0x10EFF), (0x10F30, 0x10F6F), (0x1EC70, 0x1ECBF), (0x1ED00, 0x1ED4F),
              (0x1EE00, 0x1EEFF)]
DEFAULT_ET = [(0x20A0, 0x20CF)]

# The combining accents, in the order PdfAccent numbers them.
MARKS = [0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308, 0x030A, 0x030B, 0x030C, 0x0327, 0x0328]


def bidi_class(cp):
    b = unicodedata.bidirectional(chr(cp))
    if b == "":
        for table, name in ((DEFAULT_R, "R"), (DEFAULT_AL, "AL"), (DEFAULT_ET, "ET")):
            if any(lo <= cp <= hi for lo, hi in table):
                return name
        return "L"
    return MERGED.get(b, b)


def is_base_letter(cp):
    return (cp < 0x0590 or 0x1E00 <= cp < 0x2000) and unicodedata.category(chr(cp)) in ("Lu", "Ll", "Lt", "Lo")


def ucd_rows(folder, name):
    """The version in the file's first line, and its rows as lists of fields."""
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        version = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline()).group(1)
        rows = []
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append([field.strip() for field in line.split(";")])
    return version, rows


def mirrors(folder):
    """(code point << 2 | kind, its mirror image), kind 0 for a character
    that is no bracket, 1 an opening and 2 a closing bracket."""
    version, rows = ucd_rows(folder, "BidiMirroring.txt")
    pairs = {int(a, 16): int(b, 16) for a, b in rows}
    brackets_version, rows = ucd_rows(folder, "BidiBrackets.txt")
    assert brackets_version == version
    kinds = {}
    for cp, pair, kind in rows:
        cp, pair = int(cp, 16), int(pair, 16)
        assert pairs.get(cp) == pair, hex(cp)
        kinds[cp] = 1 if kind == "o" else 2
    return version, sorted((cp << 2 | kinds.get(cp, 0), m) for cp, m in pairs.items())


def table(out, declaration, items, per_row):
    """Appends a C++ array definition, `per_row` items a line."""
    out.append(declaration + " = {")
    for i in range(0, len(items), per_row):
        out.append("    " + ", ".join(items[i:i + per_row]) + ",")
    out.append("};")
    out.append("")


def main():
    bidi = []
    for cp in range(0x110000):
        c = bidi_class(cp)
        if not bidi or bidi[-1][1] != c:
            bidi.append((cp, c))
    letters = []
    for cp in range(0x2000):
        if is_base_letter(cp):
            if letters and letters[-1][1] == cp - 1:
                letters[-1][1] = cp
            else:
                letters.append([cp, cp])
    compositions = []
    for cp in range(0x2000):
        if not is_base_letter(cp):
            continue
        for i, mark in enumerate(MARKS):
            composed = unicodedata.normalize("NFC", chr(cp) + chr(mark))
            if len(composed) == 1:
                compositions.append((cp << 4 | i, ord(composed)))
    compositions.sort()
    ucd_version, mirrored = mirrors(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")

    out = ["// Generated by scripts/gen/pdf_text_tables.py from Python's unicodedata "
           f"(Unicode {unicodedata.unidata_version}) and BidiMirroring.txt, BidiBrackets.txt "
           f"(Unicode {ucd_version}); do not edit.",
           '#include "readers/pdf/pdf_text_tables.h"', "", "namespace ravlin {", ""]
    table(out, f"const uint32_t kPdfBidiRanges[{len(bidi)}]",
          [f"0x{cp:06X}{CLASSES.index(c):X}" for cp, c in bidi], 8)
    table(out, f"const uint16_t kPdfAccentBaseRanges[{len(letters)}][2]",
          [f"{{0x{lo:04X}, 0x{hi:04X}}}" for lo, hi in letters], 6)
    table(out, f"const PdfAccentComposition kPdfAccentCompositions[{len(compositions)}]",
          [f"{{0x{key:05X}, 0x{composed:04X}}}" for key, composed in compositions], 6)
    table(out, f"const PdfMirror kPdfMirrors[{len(mirrored)}]",
          [f"{{0x{key:06X}, 0x{m:05X}}}" for key, m in mirrored], 6)
    out.append(f"const size_t kPdfBidiRangeCount = {len(bidi)};")
    out.append(f"const size_t kPdfAccentBaseRangeCount = {len(letters)};")
    out.append(f"const size_t kPdfAccentCompositionCount = {len(compositions)};")
    out.append(f"const size_t kPdfMirrorCount = {len(mirrored)};")
    out.append("")
    out.append("}  // namespace ravlin")
    print("\n".join(out))

if __name__ == "__main__":
    main()
