#include "readers/pdf/pdf_document.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "pdf_test_support.h"
#include "readers/pdf/pdf_filters.h"

namespace ravlin {
namespace {

using testing::zlibOf;
using testing::OpenedPdf;
using testing::PdfFileWriter;

// Object 1 is `body` (written as is after "1 0 obj\n"); objects 2 and 3
// are the integers 5 and a reference to 2.
std::string withObject(const std::string& body) {
  PdfFileWriter w;
  w.raw("1 0 obj\n" + body + "\nendobj\n");
  std::string head = w.bytes();
  PdfFileWriter all(head);
  all.object(2, "5");
  all.object(3, "2 0 R");
  // Object 1 sits right after the header.
  std::string t = "xref\n0 1\n0000000000 65535 f \n1 1\n0000000009 00000 n \n";
  const std::string file = all.bytes();
  char row[32];
  std::string rows;
  for (const char* key : {"2 0 obj", "3 0 obj"}) {
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", file.find(key));
    rows += row;
  }
  PdfFileWriter tail(file);
  const uint64_t at = tail.raw(t + "2 2\n" + rows + "trailer\n<< >>\n");
  return tail.finish(at);
}

TEST(PdfDocument, StreamExtents) {
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"length exact", "<< /Length 5 >> stream\r\nhello\nendstream", "[hello]"},
      {"length takes the LF", "<< /Length 6 >> stream\r\nhello\nendstream", "[hello\\x0A]"},
      {"length past the end", "<< /Length 999999 >> stream\r\nhello\nendstream", "[hello]"},
      {"length short", "<< /Length 3 >> stream\r\nhello\nendstream", "[hello]"},
      {"length negative", "<< /Length -1 >> stream\nhello\r\nendstream", "[hello]"},
      {"length a name", "<< /Length /L >> stream\nhello\nendstream", "[hello]"},
      {"no length", "<< >> stream\nhello\nendstream", "[hello]"},
      {"length by reference", "<< /Length 2 0 R >> stream\nhello endstream", "[hello]"},
      {"length through two references", "<< /Length 3 0 R >> stream\nhello endstream", "[hello]"},
      {"four spaces before endstream", "<< /Length 5 >> stream\nhello \r\n\tendstream", "[hello]"},
      {"five spaces before endstream", "<< /Length 5 >> stream\nhello     endstream", "[hello     ]"},
      {"lone CR after the keyword", "<< /Length 5 >> stream\rhello endstream", "[hello]"},
      {"a delimiter after the keyword", "<< /Length 7 >> stream(hello) endstream", "[(hello)]"},
      {"search trims LF then CR only", "<< >> stream\nhello\r\n\nendstream", "[hello\\x0D\\x0A]"},
      {"empty data", "<< >> stream\nendstream", "[]"},
      {"no endstream", "<< /Length 5 >> stream\nhello", "Malformed"},
      {"stream after an array", "[1] stream\nhello\nendstream", "Malformed"},
      {"a plain value", "(just a string)", "(just a string)"},
  };
  for (const Case& c : cases) {
    OpenedPdf pdf(withObject(c.body));
    ASSERT_TRUE(pdf.status.ok()) << c.what;
    std::string got = pdf.show(1);
    const size_t data = got.find(">>[");
    if (got.rfind("stream", 0) == 0 && data != std::string::npos) got = got.substr(data + 2);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A /Length that is a chain of references, or refers to its own stream,
// falls back to the search instead of failing.
TEST(PdfDocument, LengthsThatCannotBeHad) {
  PdfFileWriter w;
  for (uint32_t n = 1; n <= 40; ++n) w.object(n, std::to_string(n + 1) + " 0 R");
  w.stream(41, "/Length 1 0 R", "chained");
  w.stream(42, "/Length 42 0 R", "self");
  OpenedPdf pdf(w.finish(w.table("<< >>")));
  ASSERT_TRUE(pdf.status.ok());
  EXPECT_EQ(pdf.show(41), "stream<</Length 1 0 R >>[chained]");
  EXPECT_EQ(pdf.show(42), "stream<</Length 42 0 R >>[self]");
}

TEST(PdfDocument, Lookups) {
  PdfFileWriter w;
  w.object(1, "<< /Null null /Missing 9 0 R /Ref 2 0 R /Chain 3 0 R /Long 10 0 R >>");
  w.object(2, "(two)");
  w.object(3, "2 0 R");
  // 10 -> 11 -> ... -> 42 -> (end): 33 references in a row from /Long.
  for (uint32_t n = 10; n < 42; ++n) w.object(n, std::to_string(n + 1) + " 0 R");
  w.object(42, "(end)");
  OpenedPdf pdf(w.finish(w.table("<< >>")));
  ASSERT_TRUE(pdf.status.ok());
  const PdfValue one = *resolvePdfObject(pdf.doc, 1);
  const PdfDict d = *pdfDictOf(one);
  auto lookup = [&](std::string_view key) {
    Result<std::optional<PdfValue>> r = pdfDictLookup(pdf.doc, d, key);
    if (!r.ok()) return std::string(errorName(r.error()));
    return r->has_value() ? testing::showPdf(**r) : std::string("absent");
  };
  EXPECT_EQ(lookup("Null"), "absent");
  EXPECT_TRUE(pdfDictGet(d, "Null"));
  EXPECT_EQ(lookup("Missing"), "absent");
  EXPECT_TRUE(pdfDictGet(d, "Missing"));
  EXPECT_EQ(lookup("Nothing"), "absent");
  EXPECT_EQ(lookup("Ref"), "(two)");
  EXPECT_EQ(lookup("Chain"), "(two)");
  // From /Long: 32 references are followed, the 33rd is one too many.
  EXPECT_EQ(lookup("Long"), "Malformed");
  EXPECT_EQ(testing::showPdf(*pdfFollowRefs(pdf.doc, PdfValue::makeRef(11, 0))), "(end)");
  // A number no section lists is null, every time.
  EXPECT_EQ(pdf.show(99), "null");
  EXPECT_EQ(pdf.show(99), "null");
}

TEST(PdfDocument, ObjectHeads) {
  PdfFileWriter w;
  w.object(1, "(one)");
  w.raw("7 0 obj (seven) endobj\n");
  const uint64_t wrongHead = w.raw("2 0 foo (two) endobj\n");
  const uint64_t noGen = w.raw("3 obj (three) endobj\n");
  std::string file = w.bytes();
  // Object 5 is listed at object 1's place, 6 at a head that is not one.
  char rows[256];
  std::snprintf(rows, sizeof rows,
                "xref\n5 4\n0000000009 00000 n \n%010llu 00000 n \n%010llu 00000 n \n%010llu 00000 n \ntrailer\n<< >>\n",
                static_cast<unsigned long long>(wrongHead), static_cast<unsigned long long>(noGen),
                static_cast<unsigned long long>(file.size() + 5000));
  PdfFileWriter tail(file);
  OpenedPdf pdf(tail.finish(tail.raw(rows)));
  ASSERT_TRUE(pdf.status.ok());
  EXPECT_EQ(pdf.show(5), "Malformed");  // 1 0 obj where 5 was asked for
  EXPECT_EQ(pdf.show(6), "Malformed");
  // Listed at a head that is not its own, but the file has one.
  EXPECT_EQ(pdf.show(7), "(seven)");
  EXPECT_EQ(pdf.show(8), "Malformed");  // past the end, and no head anywhere
}

// A file whose xref stream (object 20) lists `rows`: each a type, a second
// and a third field.
struct Row {
  int type;
  uint64_t f2;
  uint64_t f3;
};
std::string withXrefStream(PdfFileWriter& w, std::vector<Row> rows) {
  const uint64_t at = w.bytes().size();
  rows.push_back({1, at, 0});  // object rows.size(): the stream itself
  std::string data;
  for (const Row& r : rows) {
    data += static_cast<char>(r.type);
    for (int i = 3; i >= 0; --i) data += static_cast<char>(r.f2 >> (8 * i));
    data += static_cast<char>(r.f3 >> 8);
    data += static_cast<char>(r.f3);
  }
  w.stream(static_cast<uint32_t>(rows.size() - 1),
           "/Type /XRef /Size " + std::to_string(rows.size()) + " /W [1 4 2] /Length " + std::to_string(data.size()),
           data);
  return w.finish(at);
}

TEST(PdfDocument, ObjectStreams) {
  PdfFileWriter w;
  const std::string objects = "10 0 11 6 12 15 (ten) [11 0 R] << /Twelve true >>";
  const std::string packed = zlibOf(objects);
  const uint64_t s1 = w.stream(1, "/Type /ObjStm /N 3 /First 16 /Filter /FlateDecode /Length " +
                                      std::to_string(packed.size()), packed);
  // Stream 2's header breaks at its second pair; stream 3 lacks /First.
  const uint64_t s2 = w.stream(2, "/Type /ObjStm /N 2 /First 8 /Length 12", "20 0 x 5 (a)");
  const uint64_t s3 = w.stream(3, "/Type /ObjStm /N 1 /Length 7", "30 0 1 ");
  // Rows 0..9, then 10.. for the objects inside.
  std::vector<Row> rows = {{0, 0, 0}, {1, s1, 0}, {1, s2, 0}, {1, s3, 0}, {0, 0, 0}, {0, 0, 0},
                           {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 1, 0},  {2, 1, 1},
                           {2, 1, 2}, {2, 1, 3}, {2, 9, 0}, {2, 10, 0}, {0, 0, 0}, {0, 0, 0},
                           {0, 0, 0}, {0, 0, 0}, {2, 2, 0}, {2, 3, 0}};
  OpenedPdf pdf(withXrefStream(w, rows));
  ASSERT_TRUE(pdf.status.ok()) << errorName(pdf.status.error());
  EXPECT_EQ(pdf.show(10), "(ten)");
  EXPECT_EQ(pdf.show(11), "[11 0 R]");
  EXPECT_EQ(pdf.show(12), "<</Twelve true >>");
  EXPECT_EQ(pdf.show(13), "Malformed");  // index 3 of 3
  EXPECT_EQ(pdf.show(14), "Malformed");  // "stream" 9 is not listed
  EXPECT_EQ(pdf.show(15), "Malformed");  // stream 10 lives in a stream itself
  EXPECT_EQ(pdf.show(20), "Malformed");  // the pair asked for precedes the bad token
  EXPECT_EQ(pdf.show(21), "Malformed");  // no /First
  // The stream was decoded once for all three objects.
  EXPECT_EQ(pdf.doc.objectStreams.size(), 5u);
}

// Each failure is remembered: asking again neither decodes nor parses again.
TEST(PdfDocument, FailuresAreCached) {
  Limits limits;
  limits.max_compression_ratio = 2;
  PdfFileWriter w;
  const std::string bomb = zlibOf(std::string(100000, ' '));
  const uint64_t s1 = w.stream(1, "/Type /ObjStm /N 1 /First 4 /Filter /Fl /Length " + std::to_string(bomb.size()),
                               bomb);
  const uint64_t deep = w.object(2, std::string(300, '[') + std::string(300, ']'));
  std::vector<Row> rows = {{0, 0, 0}, {1, s1, 0}, {1, deep, 0}};
  for (int i = 0; i < 1000; ++i) rows.push_back({2, 1, 0});
  OpenedPdf pdf(withXrefStream(w, rows), limits);
  ASSERT_TRUE(pdf.status.ok());
  // A decode or parse that ran again would note its limit again.
  EXPECT_EQ(pdf.show(3), "LimitExceeded");
  EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::max_compression_ratio);
  pdf.doc.limitHit = {};
  for (uint32_t n = 3; n < 1003; ++n) ASSERT_EQ(pdf.show(n), "LimitExceeded") << n;
  EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::none);
  EXPECT_EQ(pdf.show(2), "LimitExceeded");
  EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::max_depth);
  pdf.doc.limitHit = {};
  const uint64_t parsed = pdf.doc.parseWork();
  EXPECT_EQ(pdf.show(2), "LimitExceeded");
  EXPECT_EQ(pdf.doc.parseWork(), parsed);
  EXPECT_EQ(pdf.doc.limitHit.bound, PdfBound::none);
}

// A failure caused by an entry still missing is not kept once a later
// section adds it.
TEST(PdfDocument, FailuresWaitForLaterSections) {
  PdfFileWriter w;
  const uint64_t s1 = w.stream(1, "/Type /ObjStm /N 1 /First 4 /Length 8", "5 0 (in)");
  std::vector<Row> rows = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 1, 0}};
  const std::string file = withXrefStream(w, rows);
  Arena arena;
  PdfDocument doc(arena, file, Limits{});
  ASSERT_TRUE(loadXrefSection(doc, *findPdfStartXref(file)).ok());
  EXPECT_FALSE(resolvePdfObject(doc, 5).ok());
  ASSERT_TRUE(addXrefEntry(doc, 1, PdfXrefEntry{s1, 0}).ok());
  Result<PdfValue> later = resolvePdfObject(doc, 5);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(testing::showPdf(*later), "(in)");
}

// Two objects streams, each listed inside the other: the second resolution
// of the first finds it in progress.
TEST(PdfDocument, CyclesEnd) {
  PdfFileWriter w;
  w.object(1, "<< /A 1 0 R >>");
  const uint64_t two = w.stream(2, "/Type /ObjStm /N 1 /First 4 /Length 3 0 R", "9 0 (x)");
  const uint64_t three = w.object(3, "4 0 R");
  std::vector<Row> rows = {{0, 0, 0}, {1, 9, 0}, {1, two, 0}, {1, three, 0}, {2, 2, 0}, {2, 5, 0}, {2, 4, 0}};
  OpenedPdf pdf(withXrefStream(w, rows));
  ASSERT_TRUE(pdf.status.ok());
  EXPECT_EQ(pdf.show(1), "<</A 1 0 R >>");
  EXPECT_EQ(pdf.show(5), "Malformed");
  EXPECT_EQ(pdf.show(6), "Malformed");
  // Stream 2's /Length leads to 4, which lives in stream 2: the extent
  // comes from the search, and 4 is not held against it afterwards.
  EXPECT_EQ(pdf.show(2), "stream<</Type /ObjStm /N 1 /First 4 /Length 3 0 R >>[9 0 (x)]");
  EXPECT_EQ(pdf.show(4), "(x)");
}

// The bounds a reader reports: the settings by their limit, the fixed caps
// by words and value.
TEST(PdfDocument, BoundsNameTheirLimits) {
  for (PdfBound b : {PdfBound::max_depth, PdfBound::max_total_uncompressed, PdfBound::max_entry_uncompressed,
                     PdfBound::max_compression_ratio}) {
    const PdfBoundInfo& info = pdfBoundInfo(b);
    EXPECT_TRUE(info.setting);
    EXPECT_EQ(limitInfo(info.limit).name, info.name);
  }
  EXPECT_FALSE(pdfBoundInfo(PdfBound::xref_sections).setting);
  EXPECT_EQ(pdfBoundInfo(PdfBound::xref_sections).fixedValue, 64u);
  EXPECT_EQ(pdfBoundInfo(PdfBound::xref_entries).fixedValue, 2097152u);
}

}  // namespace
}  // namespace ravlin
