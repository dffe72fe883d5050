#!/usr/bin/env python3
"""Writes src/readers/pdf/pdf_encoding_tables.cpp: the upper halves of the
three single-byte encodings PDF fonts name (StandardEncoding, WinAnsiEncoding,
MacRomanEncoding), PDFDocEncoding (the text of document-information strings
without a byte order mark), and the glyph names a font's /Differences most
often uses, with their code points from the Adobe Glyph List; then the
names of mathematical, Greek and ligature glyphs (searched second), and
the combining accents TeX fonts name with "cmb"; and every Latin letter
with an accent that Unicode composes into one character, named as the
Adobe list names them (a letter and the accent: "eogonek", "Scaron").

WinAnsi and Mac OS Roman come from Python's codecs (cp1252, with the five
bytes it leaves undefined mapped to the code points of the same value;
mac_roman); StandardEncoding and PDFDocEncoding are written out below as
the PDF reference lists them. Run from the repository root:

    python3 scripts/gen/pdf_encodings.py > src/readers/pdf/pdf_encoding_tables.cpp
"""

STANDARD = {
    0xA1: 0x00A1, 0xA2: 0x00A2, 0xA3: 0x00A3, 0xA4: 0x2044, 0xA5: 0x00A5, 0xA6: 0x0192, 0xA7: 0x00A7,
    0xA8: 0x00A4, 0xA9: 0x0027, 0xAA: 0x201C, 0xAB: 0x00AB, 0xAC: 0x2039, 0xAD: 0x203A, 0xAE: 0xFB01,
    0xAF: 0xFB02, 0xB1: 0x2013, 0xB2: 0x2020, 0xB3: 0x2021, 0xB4: 0x00B7, 0xB6: 0x00B6, 0xB7: 0x2022,
    0xB8: 0x201A, 0xB9: 0x201E, 0xBA: 0x201D, 0xBB: 0x00BB, 0xBC: 0x2026, 0xBD: 0x2030, 0xBF: 0x00BF,
    0xC1: 0x0060, 0xC2: 0x00B4, 0xC3: 0x02C6, 0xC4: 0x02DC, 0xC5: 0x00AF, 0xC6: 0x02D8, 0xC7: 0x02D9,
    0xC8: 0x00A8, 0xCA: 0x02DA, 0xCB: 0x00B8, 0xCD: 0x02DD, 0xCE: 0x02DB, 0xCF: 0x02C7, 0xD0: 0x2014,
    0xE1: 0x00C6, 0xE3: 0x00AA, 0xE8: 0x0141, 0xE9: 0x00D8, 0xEA: 0x0152, 0xEB: 0x00BA, 0xF1: 0x00E6,
    0xF5: 0x0131, 0xF8: 0x0142, 0xF9: 0x00F8, 0xFA: 0x0153, 0xFB: 0x00DF,
}

# PDFDocEncoding where it differs from Latin-1; None where it defines no
# character. TAB, LF and CR are its only control characters.
PDFDOC = {0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB, 0x1E: 0x02DA,
          0x1F: 0x02DC, 0x7F: None, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014,
          0x85: 0x2013, 0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A, 0x8A: 0x2212, 0x8B: 0x2030,
          0x8C: 0x201E, 0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018, 0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122,
          0x93: 0xFB01, 0x94: 0xFB02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D,
          0x9A: 0x0131, 0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0x9F: None, 0xA0: 0x20AC,
          0xAD: None}

GLYPHS = """space 0020 exclam 0021 quotedbl 0022 numbersign 0023 dollar 0024 percent 0025 ampersand 0026
quotesingle 0027 parenleft 0028 parenright 0029 asterisk 002A plus 002B comma 002C hyphen 002D period 002E
slash 002F zero 0030 one 0031 two 0032 three 0033 four 0034 five 0035 six 0036 seven 0037 eight 0038
nine 0039 colon 003A semicolon 003B less 003C equal 003D greater 003E question 003F at 0040
bracketleft 005B backslash 005C bracketright 005D asciicircum 005E underscore 005F grave 0060
braceleft 007B bar 007C braceright 007D asciitilde 007E quoteleft 2018 quoteright 2019 quotedblleft 201C
quotedblright 201D quotesinglbase 201A quotedblbase 201E endash 2013 emdash 2014 bullet 2022 dagger 2020
daggerdbl 2021 ellipsis 2026 fi FB01 fl FB02 florin 0192 fraction 2044 guillemotleft 00AB
guillemotright 00BB guilsinglleft 2039 guilsinglright 203A periodcentered 00B7 perthousand 2030
section 00A7 paragraph 00B6 sterling 00A3 yen 00A5 cent 00A2 currency 00A4 degree 00B0 divide 00F7
multiply 00D7 plusminus 00B1 registered 00AE copyright 00A9 trademark 2122 logicalnot 00AC mu 00B5
Euro 20AC minus 2212 exclamdown 00A1 questiondown 00BF brokenbar 00A6 ordfeminine 00AA
ordmasculine 00BA onequarter 00BC onehalf 00BD threequarters 00BE onesuperior 00B9 twosuperior 00B2
threesuperior 00B3 macron 00AF acute 00B4 dieresis 00A8 cedilla 00B8 circumflex 02C6 tilde 02DC
breve 02D8 dotaccent 02D9 ring 02DA hungarumlaut 02DD ogonek 02DB caron 02C7 germandbls 00DF
dotlessi 0131 AE 00C6 ae 00E6 OE 0152 oe 0153 Oslash 00D8 oslash 00F8 Lslash 0141 lslash 0142
Thorn 00DE thorn 00FE Eth 00D0 eth 00F0 Scaron 0160 scaron 0161 Zcaron 017D zcaron 017E
Ydieresis 0178 nbspace 00A0 sfthyphen 00AD"""


# Searched after GLYPHS. Greek capitals take the Greek block, not the
# mathematical duplicates the Adobe list also gives (Delta, Omega).
MORE_GLYPHS = """ff FB00 ffi FB03 ffl FB04 dotlessj 0237
Alpha 0391 Beta 0392 Gamma 0393 Delta 0394 Epsilon 0395 Zeta 0396 Eta 0397 Theta 0398 Iota 0399
Kappa 039A Lambda 039B Mu 039C Nu 039D Xi 039E Omicron 039F Pi 03A0 Rho 03A1 Sigma 03A3 Tau 03A4
Upsilon 03A5 Phi 03A6 Chi 03A7 Psi 03A8 Omega 03A9 alpha 03B1 beta 03B2 gamma 03B3 delta 03B4
epsilon 03B5 zeta 03B6 eta 03B7 theta 03B8 iota 03B9 kappa 03BA lambda 03BB nu 03BD xi 03BE
omicron 03BF pi 03C0 rho 03C1 sigma1 03C2 sigma 03C3 tau 03C4 upsilon 03C5 phi 03C6 chi 03C7 psi 03C8
omega 03C9 theta1 03D1 phi1 03D5 omega1 03D6
summation 2211 product 220F integral 222B contourintegral 222E radical 221A infinity 221E
partialdiff 2202 nabla 2207 gradient 2207 element 2208 notelement 2209 suchthat 220B union 222A
intersection 2229 propersubset 2282 propersuperset 2283 reflexsubset 2286 reflexsuperset 2287
notsubset 2284 emptyset 2205 logicaland 2227 logicalor 2228 universal 2200 existential 2203
therefore 2234 similar 223C congruent 2245 approxequal 2248 notequal 2260 equivalence 2261
lessequal 2264 greaterequal 2265 proportional 221D perpendicular 22A5 angle 2220 angleleft 2329
angleright 232A arrowleft 2190 arrowup 2191 arrowright 2192 arrowdown 2193 arrowboth 2194
arrowupdn 2195 arrowdblleft 21D0 arrowdblup 21D1 arrowdblright 21D2 arrowdbldown 21D3
arrowdblboth 21D4 aleph 2135 weierstrass 2118 Ifraktur 2111 Rfraktur 211C dotmath 22C5
circlemultiply 2297 circleplus 2295 asteriskmath 2217 minute 2032 second 2033 lozenge 25CA
gravecomb 0300 acutecomb 0301 tildecomb 0303 hookabovecomb 0309 dotbelowcomb 0323
circumflexcmb 0302 caroncmb 030C brevecmb 0306 macroncmb 0304 dotaccentcmb 0307 dieresiscmb 0308
ringcmb 030A"""


# The accents a glyph name may follow a letter with, and the combining
# marks they stand for.
ACCENTS = {"grave": 0x300, "acute": 0x301, "circumflex": 0x302, "tilde": 0x303, "macron": 0x304, "breve": 0x306,
           "dotaccent": 0x307, "dieresis": 0x308, "ring": 0x30A, "hungarumlaut": 0x30B, "caron": 0x30C,
           "commaaccent": 0x326, "cedilla": 0x327, "ogonek": 0x328}


def accented():
    import string
    import unicodedata
    out = []
    for accent, mark in ACCENTS.items():
        for letter in string.ascii_letters:
            composed = unicodedata.normalize("NFC", letter + chr(mark))
            if len(composed) == 1:
                out.append((letter + accent, ord(composed)))
    return out


def upper_half(decode):
    return [decode(b) for b in range(0x80, 0x100)]


def win_ansi(b):
    try:
        return ord(bytes([b]).decode("cp1252"))
    except UnicodeDecodeError:
        return b


def rows(name, values, kind="uint16_t"):
    out = [f"const {kind} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), 8):
        out.append("    " + " ".join(f"0x{v:04X}," for v in values[i:i + 8]))
    out.append("};")
    return out


def names(table, pairs):
    """A table of glyph names and code points (hexadecimal text or int)."""
    out = [f"const PdfGlyphName {table}[{len(pairs)}] = {{"]
    for name, code in pairs:
        value = int(code, 16) if isinstance(code, str) else code
        out.append(f'    {{"{name}", 0x{value:04X}}},')
    out.append("};")
    return out


def main():
    glyphs = GLYPHS.split()
    pairs = list(zip(glyphs[0::2], glyphs[1::2]))
    assert len(pairs) == 126, len(pairs)
    pdfdoc = []
    for b in range(256):
        if b in PDFDOC:
            pdfdoc.append(PDFDOC[b] or 0)
        elif b < 0x20 and b not in (0x09, 0x0A, 0x0D):
            pdfdoc.append(0)
        else:
            pdfdoc.append(b)
    out = ["// Generated by scripts/gen/pdf_encodings.py; do not edit.",
           '#include "readers/pdf/pdf_encodings.h"',
           "",
           "namespace ravlin {",
           ""]
    out += rows("kPdfStandardEncodingHigh", upper_half(lambda b: STANDARD.get(b, 0)))
    out.append("")
    out += rows("kPdfWinAnsiEncodingHigh", upper_half(win_ansi))
    out.append("")
    out += rows("kPdfMacRomanEncodingHigh", upper_half(lambda b: ord(bytes([b]).decode("mac_roman"))))
    out.append("")
    out += rows("kPdfDocEncoding", pdfdoc)
    out.append("")
    more = MORE_GLYPHS.split()
    more_pairs = list(zip(more[0::2], more[1::2]))
    assert len(more_pairs) == 126, len(more_pairs)
    letters = accented()
    assert len(letters) == 255, len(letters)
    out += names("kPdfGlyphNames", pairs)
    out.append("")
    out += names("kPdfMoreGlyphNames", more_pairs)
    out.append("")
    out += names("kPdfAccentedGlyphNames", letters)
    out += ["", "}  // namespace ravlin"]
    print("\n".join(out))


if __name__ == "__main__":
    main()
