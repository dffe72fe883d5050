"""Right-to-left lines in a PDF read back as they were written. Each line of
the tables below is turned into the order a page draws it by FriBidi (the
`fribidi` command of Debian's libfribidi-bin, the oracle), drawn on a page
flush right for a right-to-left paragraph and flush left for a
left-to-right one, converted, and compared with the line as written.

Two written lines can draw the same glyphs ("יש 3 GB פנוי" and "יש GB 3
פנוי" look alike on a page): such a line is marked ambiguous, and it is
enough that what we read draws the same."""

import importlib.util
import os
import subprocess
import unicodedata
import unittest

import ravlin
from test_pdf import ORACLE_ENV, REPO, outline

# The fixtures' own writer of a PDF's objects, cross-reference table and
# trailer.
_spec = importlib.util.spec_from_file_location(
    "make_type3", os.path.join(REPO, "tests", "fixtures", "pdf", "reader", "sources", "make_type3.py"))
make_type3 = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_type3)

FRIBIDI = "/usr/bin/fribidi"

RIGHT_TO_LEFT = [
    # Arabic: European digits after Arabic letters are Arabic numbers, so
    # a range, a sum or a phone number reads from its right end.
    ("العام 2023-2024", False),
    ("السعر 50%", False),
    ("السعر 1+2", False),
    ("المجموع 1,250.75 ريال", False),
    ("اتصل على 555-1234 اليوم", False),
    ("النسبة 12.5% من الكل", False),
    ("سال ۱۴۰۲ شمسی و قیمت ۵۰٪", False),
    ("الفصل (3) من الكتاب", False),
    ("انظر [المرجع 2] أولا", False),
    ("قال «مرحبا» ثم ذهب", False),
    ("افتح الملف report.pdf الآن", False),
    ("الإصدار Windows 10 جديد", False),
    ("نسخة PDF 2.0 جديدة", False),
    # Hebrew: numbers after Hebrew letters stay European.
    ("המחיר 50% בלבד", False),
    ("השנים 2023-2024 היו טובות", False),
    ("קובץ file.txt כאן", False),
    ("שלום (abc) עולם", False),
    ("הטלפון 03-1234567 בבית", False),
    ("גרסה 2.0 של התוכנה", False),
    ('הוא אמר "שלום" ויצא', False),
    ("מחיר $30 לאדם", False),
    ("אם א < ב אז כן", False),
    ("ראה [1] ו-(2)", False),
    ("עולם abc (def) ghi", False),
    ("יש 3 GB פנוי", True),
    ("הספר 1984 של Orwell", True),
]

LEFT_TO_RIGHT = [
    ("abc שלום, עולם def", False),
    ("The word שלום means peace.", False),
    ("The book كتاب جديد is new.", False),
    ("Read שלום (עולם) twice.", False),
    ("Between אבג 12 דהו here.", False),
    ("Prices: שלום 50% off", True),
    ("Version 2.0 of התוכנה is out.", False),
    ("See العام 2023-2024 below.", True),
]


def as_drawn(lines, right_to_left):
    """The lines as FriBidi draws them, left to right. It shapes Arabic
    into presentation forms; a PDF's ToUnicode map gives letters, so each
    form becomes its letters, a ligature's drawn right to left (and the
    zero-width no-break space it puts after a lam-alef is dropped)."""
    done = subprocess.run([FRIBIDI, "--rtl" if right_to_left else "--ltr", "--nopad", "--nobreak"],
                          input="\n".join(lines).encode() + b"\n", capture_output=True, check=True, env=ORACLE_ENV)
    out = []
    for line in done.stdout.decode().split("\n")[:len(lines)]:
        out.append("".join(unicodedata.normalize("NFKC", c)[::-1]
                           if 0xFB50 <= ord(c) <= 0xFDFF or 0xFE70 <= ord(c) < 0xFEFF else c
                           for c in line if c != "\uFEFF"))
    return out


def page(lines):
    """A one-page PDF drawing (x, y, text) lines, each as one string in a
    10-point composite font whose glyphs are all 5 points wide."""
    characters = sorted({c for _, _, text in lines for c in text})
    code = {c: i + 1 for i, c in enumerate(characters)}
    shown = "".join(f"1 0 0 1 {x:.2f} {y} Tm <{''.join('%04X' % code[c] for c in text)}> Tj\n" for x, y, text in lines)
    content = ("BT /F1 10 Tf\n" + shown + "ET\n").encode()
    entries = [f"<{code[c]:04X}> <{c.encode('utf-16-be').hex().upper()}>" for c in characters]
    cmap = ["/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
            "1 begincodespacerange <0000> <FFFF> endcodespacerange"]
    for i in range(0, len(entries), 100):
        chunk = entries[i:i + 100]
        cmap += [f"{len(chunk)} beginbfchar"] + chunk + ["endbfchar"]
    cmap += ["endcmap end end"]
    cmap = "\n".join(cmap).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Sample /Encoding /Identity-H /DescendantFonts [6 0 R] "
        b"/ToUnicode 7 0 R >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sample /CIDSystemInfo << /Registry (Adobe) "
        b"/Ordering (Identity) /Supplement 0 >> /DW 500 >>",
        b"<< /Length %d >>\nstream\n" % len(cmap) + cmap + b"\nendstream",
    ]
    return make_type3.pdf_bytes(objects, 1)


LEFT, RIGHT = 72, 540


def read(lines):
    """Our paragraphs of a page drawing `lines`: (text as drawn, right to
    left) pairs, one paragraph each, flush right or flush left."""
    placed = []
    for k, (text, right_to_left) in enumerate(lines):
        x = RIGHT - 5 * len(text) if right_to_left else LEFT
        placed.append((x, 760 - 24 * k, text))
    result = ravlin.convert(input_bytes=page(placed), name="lines.pdf")
    return [text for _, text in outline(result.artifact)]


class WrittenLinesTest(unittest.TestCase):

    def check(self, table, right_to_left):
        written = [line for line, _ in table]
        drawn = as_drawn(written, right_to_left)
        # A line of the other direction on the page, so that each of ours
        # stands at one margin only.
        other = "Left" if right_to_left else "ימין"
        ours = read([(d, right_to_left) for d in drawn] + [(other, not right_to_left)])
        self.assertEqual(len(ours), len(written) + 1)
        for (line, ambiguous), d, got in zip(table, drawn, ours):
            with self.subTest(line):
                if ambiguous:
                    self.assertEqual(as_drawn([got], right_to_left), [d])
                else:
                    self.assertEqual(got, line)

    def test_right_to_left_paragraphs(self):
        self.check(RIGHT_TO_LEFT, True)

    def test_left_to_right_paragraphs(self):
        self.check(LEFT_TO_RIGHT, False)

    def test_the_paragraph_decides_the_direction_of_each_line(self):
        # A right-to-left paragraph of two lines, its last line flush right;
        # its first line holds more Latin letters than Hebrew ones and still
        # reads right to left with the paragraph.
        first, last = "זה קובץ README.md ו-CHANGELOG", "שלום לכם"
        drawn = as_drawn([first, last], True)
        placed = [(RIGHT - 5 * len(drawn[0]), 700, drawn[0]), (RIGHT - 5 * len(drawn[1]), 688, drawn[1]),
                  (LEFT, 600, "Left")]
        result = ravlin.convert(input_bytes=page(placed), name="paragraph.pdf")
        self.assertEqual([text for _, text in outline(result.artifact)], [first + " " + last, "Left"])

    def test_lines_aligned_to_both_sides_are_no_paragraph(self):
        # A heading and a label flush left, a sample flush right right under
        # them: close enough to join, and more Latin letters than Hebrew in
        # all, but the sample reads right to left, as its side says.
        sample = "גודל 50%"
        placed = [(LEFT, 700, "Hebrew samples:"), (LEFT, 688, "Regular:"),
                  (RIGHT - 5 * len(sample), 676, as_drawn([sample], True)[0])]
        result = ravlin.convert(input_bytes=page(placed), name="samples.pdf")
        self.assertEqual([text for _, text in outline(result.artifact)], ["Hebrew samples: Regular: " + sample])


if __name__ == "__main__":
    unittest.main()
