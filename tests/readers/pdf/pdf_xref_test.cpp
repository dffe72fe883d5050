/*
 * Tests the cross-reference layer: finding the last startxref, reading classic table rows and
 * cross-reference streams, following /Prev chains with trailer merging, hybrid files with
 * /XRefStm, and the caps on subsections, Index pairs and entries. Most cases build a file with
 * PdfFileWriter, whose 9-byte header puts object 1 at offset 9. They load it through OpenedPdf
 * from its last startxref, then compare the load status's error name and what object 1 resolves
 * to. Where the loaded rows give object 1 no entry, as with a free row or a failed load, show
 * prints null.
 */
#include "readers/pdf/pdf_xref.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "pdf_test_support.h"

namespace ravlin {
namespace {

using testing::OpenedPdf;
using testing::PdfFileWriter;

// Big-endian bytes of v in exactly width bytes, with higher bits dropped; be(9, 2) is "\x00\x09",
// and width 0 gives an empty string, which is how a zero-width field is left out of a row.
std::string be(uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  return s;
}

TEST(PdfXref, StartXref) {
  struct Case {
    std::string tail;
    std::string expected;
  };
  const Case cases[] = {
      {"startxref\n123\n%%EOF", "123"},
      {"startxref 1 startxref\r\n\t 77 %%EOF", "77"},
      {"startxref\n", "Malformed"},
      {"startxref x1", "Malformed"},
      {"startxre", "Malformed"},
      {"startxref 99999999999999999999", "Malformed"},
      {"startxref 18446744073709551615", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    // Each tail follows a 9-byte header. The second case shows that the last keyword wins and that
    // CR, LF and tab before the number are skipped. A 20-digit value that overflows 64 bits is
    // Malformed, while the largest 64-bit value is returned as is.
    Result<uint64_t> r = findPdfStartXref("%PDF-1.4\n" + c.tail);
    EXPECT_EQ(r.ok() ? std::to_string(*r) : std::string(errorName(r.error())), c.expected) << c.tail;
  }
  // Only the last 2048 bytes are searched, and the keyword must lie wholly
  // inside them.
  const std::string early = "startxref 5\n" + std::string(2048, ' ');
  EXPECT_FALSE(findPdfStartXref(early).ok());
  // 11 bytes plus 2042 spaces make 2053, so the 2048-byte window starts at offset 5, inside the
  // keyword.
  const std::string straddling = "startxref 5" + std::string(2048 - 6, ' ');
  EXPECT_FALSE(findPdfStartXref(straddling).ok());
  // 11 plus 2037 is exactly 2048 bytes, so the whole file is the window.
  const std::string inside = "startxref 5" + std::string(2048 - 11, ' ');
  EXPECT_EQ(*findPdfStartXref(inside), 5u);
}

TEST(PdfXref, ClassicTableRows) {
  struct Case {
    const char* what;
    std::string table;  // after the objects; "trailer" and startxref follow unless it says otherwise
    std::string expected;  // the load's outcome
    std::string one;       // object 1 resolved
  };
  // The count cap case asks for 2,097,153 rows, one past the entry cap; the last case starts at
  // 4294967295, so its second row's object number needs 33 bits.
  const Case cases[] = {
      {"plain", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n", "Success", "(one)"},
      {"CR LF rows and comments", "xref\r\n% c\r\n0 2\r\n0000000000 65535 f\r\n0000000009 00000 n\r\n", "Success",
       "(one)"},
      {"free row", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 f \n", "Success", "null"},
      {"spaces after the offset", "xref\n1 1\n9          00000 n \n", "Success", "(one)"},
      // White space before a row is skipped, so a row may not start with it.
      {"spaces before the offset", "xref\n1 1\n        9  00000 n \n", "Malformed", "null"},
      {"empty subsection", "xref\n0 0\n1 1\n0000000009 00000 n \n", "Success", "(one)"},
      {"bad row type", "xref\n1 1\n0000000009 00000 x \n", "Malformed", "null"},
      {"offset not a number", "xref\n1 1\n00000000x9 00000 n \n", "Malformed", "null"},
      {"first number a name", "xref\n/A 1\n", "Malformed", "null"},
      {"count negative", "xref\n0 -1\n", "Malformed", "null"},
      {"count over the cap", "xref\n0 2097153\n", "LimitExceeded", "null"},
      {"number past 32 bits", "xref\n4294967295 2\n0000000009 00000 n \n0000000009 00000 n \n", "Malformed",
       "null"},
  };
  for (const Case& c : cases) {
    PdfFileWriter w;
    w.object(1, "(one)");
    const uint64_t at = w.raw(c.table + "trailer\n<< /Size 2 >>\n");
    OpenedPdf pdf(w.finish(at));
    // A successful load leaves a Status whose error is named None, so Success is translated before
    // comparing.
    EXPECT_EQ(std::string(errorName(pdf.status.error())), c.expected == "Success" ? "None" : c.expected) << c.what;
    EXPECT_EQ(pdf.show(1), c.one) << c.what;
  }
}

TEST(PdfXref, RowAtTheEndOfTheFile) {
  // A complete row is read even when the file ends with it (the section
  // then lacks its trailer); a row cut short is not.
  for (size_t cut : {0, 1}) {
    // Offset 9 points at "1 0 obj" right after the 9-byte header; cut 1 drops the type letter,
    // leaving the row incomplete.
    std::string file = "%PDF-1.4\n1 0 obj (one) endobj\nxref\n1 1\n0000000009 00000 n";
    file.resize(file.size() - cut);
    Arena arena;
    PdfDocument doc(arena, file, Limits{});
    Result<std::optional<uint64_t>> r = loadXrefSection(doc, file.find("xref"));
    // Both cuts fail because the section ends without a trailer; only the complete row leaves an
    // entry behind.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(doc.xref.size(), cut == 0 ? 1u : 0u);
  }
}

TEST(PdfXref, SubsectionCap) {
  for (int count : {4096, 4097}) {
    PdfFileWriter w;
    w.object(1, "(one)");
    std::string table = "xref\n";
    // count - 1 empty subsections numbered from 10 upward, then the real one for object 1, make
    // exactly count subsections: 4096 loads and 4097 trips the cap.
    for (int i = 0; i + 1 < count; ++i) table += std::to_string(10 + i) + " 0\n";
    table += "1 1\n0000000009 00000 n \ntrailer\n<< >>\n";
    OpenedPdf pdf(w.finish(w.raw(table)));
    if (count == 4096) {
      EXPECT_TRUE(pdf.status.ok());
    } else {
      EXPECT_EQ(pdf.status.error(), Error::LimitExceeded);
      EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::xref_subsections);
    }
  }
}

// The newest section's entries and trailer keys win; older ones only fill
// in. A /Prev of 0, negative or a reference names nothing.
TEST(PdfXref, IncrementalUpdates) {
  PdfFileWriter w;
  w.object(1, "<< /Type /Catalog >>");
  w.object(5, "(old five)");
  w.object(6, "(six)");
  // table() writes rows for objects 0 to 6, with free rows for 2 to 4, then clears the offsets, so
  // the second table lists only objects up to 5.
  const uint64_t first = w.table("<< /Size 7 /Root 1 0 R /Info 6 0 R /Old 1 /Dup 1 /Dup 2 >>");
  w.object(5, "(new five)");
  const uint64_t second = w.table("<< /Size 7 /Prev " + std::to_string(first) + " /Info 5 0 R /Dup 3 >>");
  OpenedPdf pdf(w.finish(second));
  ASSERT_TRUE(pdf.status.ok());
  EXPECT_EQ(pdf.show(5), "(new five)");
  EXPECT_EQ(pdf.show(6), "(six)");
  std::string trailer;
  for (const PdfDictEntry& e : pdf.doc.trailer) trailer += std::string(e.key) + "=" + testing::showPdf(e.value) + " ";
  // Newest keys come first in their own order. From the older trailer only Root and Old are new;
  // its Size, Info and both Dup entries are dropped.
  EXPECT_EQ(trailer, "Size=7 Prev=" + std::to_string(first) + " Info=5 0 R Dup=3 Root=1 0 R Old=1 ");

  // Each text is parsed as a one-entry dictionary for getTrailerPrev: zero, negative, a reference
  // and a name give nothing, and the real 1.5 yields 1.
  for (const char* prev : {"0", "-5", "3 0 R", "/X", "1.5"}) {
    Arena arena, scratch;
    PdfParseStacks stacks(&scratch);
    const std::string text = std::string("<< /Prev ") + prev + " >>";
    PdfLexer lx{text, 0, &arena};
    const PdfValue d = *parsePdfObject(lx, 4, stacks);
    const std::optional<uint64_t> got = getTrailerPrev(d.dict());
    if (std::string_view(prev) == "1.5") {
      EXPECT_EQ(got, 1u);
    } else {
      EXPECT_FALSE(got) << prev;
    }
  }
}

TEST(PdfXref, TrailerMerge) {
  Arena arena;
  PdfDocument doc(arena, "", Limits{});
  const PdfDictEntry newest[] = {{"A", PdfValue::makeInteger(1)}, {"A", PdfValue::makeInteger(2)}};
  const PdfDictEntry older[] = {{"B", PdfValue::makeInteger(3)}, {"A", PdfValue::makeInteger(4)},
                                {"B", PdfValue::makeInteger(5)}};
  // Merging the newest first keeps both of its A entries. The older one then adds only keys not
  // yet present, so A4 is dropped and, of its two B entries, only B3 is added, giving A1A2B3.
  ASSERT_TRUE(mergeTrailer(doc, newest).ok());
  ASSERT_TRUE(mergeTrailer(doc, older).ok());
  std::string merged;
  for (const PdfDictEntry& e : doc.trailer) merged += std::string(e.key) + testing::showPdf(e.value);
  EXPECT_EQ(merged, "A1A2B3");
}

// A classic section whose /XRefStm names a stream: the stream's rows fill
// in what the table lacks, the table wins where both list an object, and a
// stream that cannot be read costs nothing but its rows.
TEST(PdfXref, HybridFiles) {
  // A row under /W [1 4 4] is one type byte and two four-byte fields, nine bytes in all, so the
  // six rows take 54 bytes.
  auto row = [](char type, uint64_t a, uint64_t b) { return std::string(1, type) + be(a, 4) + be(b, 4); };
  for (bool broken : {false, true}) {
    PdfFileWriter w;
    const uint64_t one = w.object(1, "(table one)");
    const uint64_t two = w.object(2, "(stream two)");
    // An object stream holding object 3: its header "3 0" places object 3 at data offset 0,
    // counted from /First 4, where "(three)" begins; 4 + 7 bytes give /Length 11.
    const uint64_t four = w.stream(4, "/Type /ObjStm /N 1 /First 4 /Length 11", "3 0 (three)");
    // The offset where object 5, the cross-reference stream, is written next, so its own row can
    // point at it.
    const uint64_t five = w.bytes().size();
    // The stream claims object 1 too, at object 2's offset.
    const std::string rows = row(0, 0, 0) + row(1, two, 0) + row(1, two, 0) + row(2, 4, 0) + row(1, four, 0) +
                             row(1, five, 0);
    // The broken case gives five bytes, fewer than one nine-byte row, so the stream adds nothing
    // while the load still succeeds.
    const std::string data = broken ? std::string("short") : rows;
    w.stream(5, "/Type /XRef /Size 6 /W [1 4 4] /Length " + std::to_string(data.size()), data);
    char classic[96];
    // The classic part covers only objects 0 and 1, so objects 2 and 3 can come only from the
    // stream.
    std::snprintf(classic, sizeof classic, "xref\n0 2\n0000000000 65535 f \n%010llu 00000 n \n",
                  static_cast<unsigned long long>(one));
    const uint64_t at = w.raw(std::string(classic) + "trailer\n<< /Size 6 /XRefStm " + std::to_string(five) + " >>\n");
    OpenedPdf pdf(w.finish(at));
    ASSERT_TRUE(pdf.status.ok()) << broken;
    EXPECT_EQ(pdf.show(1), "(table one)");
    EXPECT_EQ(pdf.show(2), broken ? "null" : "(stream two)");
    EXPECT_EQ(pdf.show(3), broken ? "null" : "(three)");
  }
}

// Builds a file with object 1 at offset 9 and, as object 9, a cross-reference stream made of dict
// and rows with a matching /Length; startxref points at that stream.
std::string xrefStreamFile(const std::string& dict, const std::string& rows) {
  PdfFileWriter w;
  w.object(1, "(one)");
  const uint64_t at = w.stream(9, dict + " /Length " + std::to_string(rows.size()), rows);
  return w.finish(at);
}

TEST(PdfXref, CrossReferenceStreams) {
  const std::string one = be(9, 0);  // object 1 sits at offset 9
  struct Case {
    const char* what;
    std::string dict;
    std::string rows;
    std::string expected;  // the load's error, or what object 1 resolves to
  };
  // Two rows under /W [1 2 1], four bytes each: object 0 free, then object 1 as type 1 at offset 9
  // with generation 0; substr(4) is that second row alone.
  const std::string r121 = be(0, 1) + be(0, 2) + be(0, 1) + be(1, 1) + be(9, 2) + be(0, 1);
  // W [0 3 0] has no type field, yet object 1 still resolves, so its rows count as type 1. A W of
  // 2.9 acts as 2 because r121's middle field is two bytes wide. The Index past 128 case holds 65
  // pairs, which is 130 numbers.
  const Case cases[] = {
      {"W 1 2 1 without Index", "/Size 2 /W [1 2 1]", r121, "(one)"},
      {"W 0 3 0", "/Size 2 /W [0 3 0]", be(0, 3) + be(9, 3), "(one)"},
      {"W as reals", "/Size 2 /W [1.0 2.9 1]", r121, "(one)"},
      {"extra W elements", "/Size 2 /W [1 2 1 7]", r121, "(one)"},
      {"Index", "/Size 9 /Index [1 1] /W [1 2 1]", r121.substr(4), "(one)"},
      {"empty Index", "/Size 9 /Index [] /W [1 2 1]", "", "null"},
      {"free and unknown types skipped", "/Size 2 /W [1 2 1]", r121.substr(0, 4) + be(7, 1) + be(9, 2) + be(0, 1),
       "null"},
      {"W 1 2", "/Size 2 /W [1 2]", r121, "Malformed"},
      {"W 1 9 1", "/Size 2 /W [1 9 1]", r121, "Malformed"},
      {"W all zero", "/Size 2 /W [0 0 0]", r121, "Malformed"},
      {"W a name", "/Size 2 /W /X", r121, "Malformed"},
      {"no Size", "/W [1 2 1]", r121, "Malformed"},
      {"negative Size", "/Size -1 /W [1 2 1]", r121, "Malformed"},
      {"Index of three", "/Size 2 /Index [0 1 2] /W [1 2 1]", r121, "Malformed"},
      {"Index negative", "/Size 2 /Index [0 -1] /W [1 2 1]", r121, "Malformed"},
      {"Index past 128", "/Size 2 /Index [" + [] {
         std::string s;
         for (int i = 0; i < 65; ++i) s += "0 0 ";
         return s;
       }() + "] /W [1 2 1]",
       r121, "LimitExceeded"},
      {"Index count over the cap", "/Size 2 /Index [0 2097153] /W [1 2 1]", r121, "LimitExceeded"},
      {"rows missing", "/Size 3 /W [1 2 1]", r121, "Malformed"},
      {"number past 32 bits", "/Size 2 /Index [4294967295 2] /W [1 2 1]", r121, "Malformed"},
      {"object stream index past 32 bits", "/Size 2 /W [1 2 5]",
       be(0, 8) + be(2, 1) + be(4, 2) + be(uint64_t{1} << 32, 5), "Malformed"},
  };
  // A failed load is judged by its error name. A successful one is judged by what object 1
  // resolves to, which is how the cases with skipped rows show null.
  for (const Case& c : cases) {
    OpenedPdf pdf(xrefStreamFile(c.dict, c.rows));
    if (!pdf.status.ok()) {
      EXPECT_EQ(errorName(pdf.status.error()), c.expected) << c.what;
      continue;
    }
    EXPECT_EQ(pdf.show(1), c.expected) << c.what;
  }
  // The count cap case is loaded again to check which bound it records.
  OpenedPdf pdf(xrefStreamFile("/Size 2 /Index [0 2097153] /W [1 2 1]", r121));
  EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::xref_subsection_rows);

  // An empty stream dictionary (no /Length either: the extent comes from
  // the search) is Malformed.
  PdfFileWriter w;
  // The stream has data, but its dictionary lacks /W and /Size as well as /Length.
  const uint64_t at = w.object(9, "<< >>\nstream\n\x01\x00\x09\x00\nendstream");
  OpenedPdf empty(w.finish(at));
  EXPECT_EQ(empty.status.error(), Error::Malformed);
}

// The table holds at most 2,097,152 entries; the next addition fails even
// for a number it already has.
TEST(PdfXref, EntryCap) {
  const uint32_t cap = kPdfMaxXrefEntries;
  const std::string rows(cap, '\x01');  // type 1, offset 1 (width 0)
  Arena arena;
  // /W [1 0 0] makes each one-byte row a full entry, so cap bytes give cap rows for objects 0 to
  // cap - 1 and fill the table exactly.
  const std::string file = xrefStreamFile("/Size " + std::to_string(cap) + " /W [1 0 0]", rows);
  PdfDocument doc(arena, file, Limits{});
  ASSERT_TRUE(loadPdfXrefChain(doc, *findPdfStartXref(file)).ok());
  EXPECT_EQ(doc.xref.size(), cap);
  EXPECT_EQ(addXrefEntry(doc, 0, PdfXrefEntry{}).error(), Error::LimitExceeded);
  // The refused addition records which bound it hit.
  EXPECT_EQ(doc.limitHit.bound, PdfBound::xref_entries);
  // Dense numbers sit in an array of 16 bytes an entry, not in a hash map.
  EXPECT_LT(arena.bytesHeld(), size_t{cap} * 16 * 3);
}

}  // namespace
}  // namespace ravlin
