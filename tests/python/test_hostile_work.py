"""Small files that name one stream or part again and again must not
multiply the work: the repeated content is decoded or read once, and what
is left out says so (hostile_files.py makes the files)."""

import unittest

import ravlin
from hostile_files import pdf_flate_bomb, pdf_shared_content, pptx_repeated_slide, xlsx_repeated_sheet


def counts(result):
    out = {}
    for r in result.reports:
        out[r["code"]] = out.get(r["code"], 0) + r["count"]
    return out


class RepeatedStreams(unittest.TestCase):
    def test_shared_content_is_decoded_once(self):
        # Fifty pages draw one 16 KiB stream: decoded for each page they
        # would pass a 256 KiB total; decoded once they all convert.
        data = pdf_shared_content(pages=50, content_bytes=16 * 1024)
        r = ravlin.convert(input_bytes=data, name="shared.pdf", limits={"max_total_uncompressed": 256 * 1024})
        self.assertEqual(r.status_name, "converted")
        self.assertNotIn("pdf.page-content-skipped", counts(r))

    def test_a_shared_stream_that_fails_fails_every_page_once(self):
        data = pdf_shared_content(pages=30, content_bytes=4096)
        start = data.index(b"stream\n", data.index(b"3 0 obj")) + len(b"stream\n")
        broken = data[:start] + bytes(b ^ 0x55 for b in data[start:start + 8]) + data[start + 8:]
        r = ravlin.convert(input_bytes=broken, name="broken.pdf")
        self.assertEqual(counts(r).get("pdf.page-content-skipped"), 30)

    def test_a_flate_bomb_stops_at_the_ratio(self):
        # The limit is met, named, and the value it gives is the most any
        # stream can need.
        r = ravlin.convert(input_bytes=pdf_flate_bomb(decoded=512 << 20), name="bomb.pdf")
        self.assertEqual(r.status_name, "failed")
        (limit,) = [x for x in r.reports if x["severity"] == "error"]
        self.assertEqual(limit["code"], "core.limit-exceeded")
        self.assertIn("`max_compression_ratio` (200)", limit["problem"])
        self.assertEqual(limit["directions"][0]["command"][1:3], ["--limit", "max_compression_ratio=1032"])


class RepeatedParts(unittest.TestCase):
    def test_slides_naming_one_part(self):
        r = ravlin.convert(input_bytes=pptx_repeated_slide(slides=300, paragraphs=20), name="deck.pptx")
        self.assertEqual(r.status_name, "converted")
        self.assertEqual(counts(r).get("pptx.part-repeated"), 299)
        self.assertEqual(r.artifact.decode().count("Line 7 of the one slide"), 1)
        strict = ravlin.convert(input_bytes=pptx_repeated_slide(slides=3, paragraphs=2), name="deck.pptx",
                                strict="content")
        self.assertEqual(strict.status_name, "failed")

    def test_sheets_naming_one_part(self):
        r = ravlin.convert(input_bytes=xlsx_repeated_sheet(sheets=300, rows=20), name="book.xlsx")
        self.assertEqual(r.status_name, "converted")
        self.assertEqual(counts(r).get("xlsx.sheet-repeated"), 299)
        self.assertEqual(r.artifact.decode().count("row 17"), 1)


if __name__ == "__main__":
    unittest.main()
