// The hostile files of make_hostile.py: each must end in its own error or
// limit, with work and memory in proportion to its size (or, for the
// million objects, to its entries).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include <zlib.h>

#include "pdf_test_support.h"
#include "readers/pdf/pdf_filters.h"

namespace ravlin {
namespace {

using testing::OpenedPdf;
using testing::readFixture;

struct Outcome {
  std::string summary;
  PdfBound bound = PdfBound::none;
  uint64_t parseWork = 0;
  size_t held = 0;
};

// Loads the sections, resolves every listed object and decodes every
// stream; counts the outcomes by error name.
Outcome runAll(const std::string& file, const Limits& limits) {
  OpenedPdf pdf(file, limits);
  Outcome out;
  out.summary = "load " + std::string(errorName(pdf.status.error()));
  std::map<std::string, size_t> resolved, decoded;
  if (pdf.status.ok()) {
    for (uint32_t n : pdf.doc.xref.numbers()) {
      Result<PdfValue> v = resolvePdfObject(pdf.doc, n);
      ++resolved[std::string(errorName(v.error()))];
      if (!v.ok() || v->tag != PdfTag::stream) continue;
      Arena scratch;
      Result<std::string_view> data = decodePdfStream(pdf.doc, *v, scratch);
      ++decoded[std::string(errorName(data.error()))];
    }
  }
  for (auto& [name, n] : resolved) out.summary += ", resolve " + name + " " + std::to_string(n);
  for (auto& [name, n] : decoded) out.summary += ", decode " + name + " " + std::to_string(n);
  out.bound = pdf.doc.limitHit.bound;
  out.parseWork = pdf.doc.parseWork();
  out.held = pdf.arena.bytesHeld();
  return out;
}

TEST(PdfHostile, EachEndsInItsOwnWay) {
  struct Case {
    const char* file;
    const char* summary;
    PdfBound bound;
    size_t maxHeldMiB;
    uint32_t ratio = 0;  // max_compression_ratio, when not the default
  };
  const Case cases[] = {
      {"prev-loop.pdf", "load None, resolve None 2", PdfBound::none, 1},
      {"prev-self.pdf", "load None, resolve None 2", PdfBound::none, 1},
      {"xrefstm-loop.pdf", "load None, resolve None 2", PdfBound::none, 1},
      {"prev-chain-64.pdf", "load None, resolve None 2", PdfBound::none, 1},
      {"prev-chain-65.pdf", "load LimitExceeded", PdfBound::xref_sections, 1},
      {"length-self.pdf", "load None, resolve None 3, decode None 1", PdfBound::none, 1},
      {"length-chain.pdf", "load None, resolve None 202, decode None 200", PdfBound::none, 4},
      {"deep-array.pdf", "load None, resolve LimitExceeded 1, resolve None 2", PdfBound::max_depth, 2},
      {"flate-bomb.pdf", "load None, resolve None 3, decode LimitExceeded 1", PdfBound::max_compression_ratio, 4},
      {"bad-predictors.pdf", "load None, resolve None 5, decode Malformed 3", PdfBound::none, 1},
      // Each object is found at its own head in the file instead.
      {"wrong-offsets.pdf", "load None, resolve None 3", PdfBound::none, 1},
      {"no-endstream.pdf", "load None, resolve Malformed 1, resolve None 2", PdfBound::none, 1},
      {"objstm-self.pdf", "load None, resolve Malformed 3, resolve None 3, decode None 1", PdfBound::none, 1},
      // A million entries that all name the same bytes: they compress far
      // beyond the default ratio, and with it raised the reads of the one
      // object, again and again, run into the bound on overlapping reads.
      {"many-objects.pdf", "load LimitExceeded", PdfBound::max_compression_ratio, 1},
      {"many-objects.pdf", "load None, resolve Malformed 732072, resolve None 267932, decode None 2",
       PdfBound::none, 96, 5000},
      // Objects nested in each other's strings: once the reads pass four
      // times the file, the rest are refused.
      {"nested-strings.pdf", "load None, resolve Malformed 4977, resolve None 25", PdfBound::none, 8},
      {"too-many-rows.pdf", "load LimitExceeded", PdfBound::xref_subsection_rows, 1},
      {"truncated.pdf", "load Malformed", PdfBound::none, 1},
      {"truncated-table.pdf", "load Malformed", PdfBound::none, 1},
  };
  for (const Case& c : cases) {
    const std::string file = readFixture(std::string("hostile/") + c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    const auto start = std::chrono::steady_clock::now();
    Limits limits;
    if (c.ratio != 0) limits.max_compression_ratio = c.ratio;
    const Outcome out = runAll(file, limits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.summary, c.summary) << c.file;
    EXPECT_EQ(out.bound, c.bound) << c.file;
    // Reads of disjoint objects add up to the file; overlapping ones are
    // cut off at four times that.
    EXPECT_LE(out.parseWork, 4 * file.size() + (2 << 20)) << c.file;
    EXPECT_LE(out.held, c.maxHeldMiB << 20) << c.file;
    // Only a blow-up shows here: every case takes milliseconds.
    EXPECT_LT(seconds, 20.0) << c.file;
  }
}

// A million distinct objects, a thousand to each of a thousand compressed
// object streams, listed by a compressed cross-reference stream: all of
// them resolve, each stream decoded once.
TEST(PdfHostile, AMillionObjects) {
  constexpr uint32_t kStreams = 1000, kPerStream = 1000, kObjects = kStreams * kPerStream;
  auto deflated = [](const std::string& s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
              static_cast<uLong>(s.size()), 1);
    out.resize(n);
    return out;
  };
  std::string file = "%PDF-1.7\n";
  std::string rows;
  auto row = [&](int type, uint32_t a, uint32_t b) {
    rows += static_cast<char>(type);
    for (int i = 3; i >= 0; --i) rows += static_cast<char>(a >> (8 * i));
    rows += static_cast<char>(b >> 8);
    rows += static_cast<char>(b);
  };
  row(0, 0, 0);
  for (uint32_t n = 1; n <= kObjects; ++n) row(2, kObjects + 1 + (n - 1) / kPerStream, (n - 1) % kPerStream);
  for (uint32_t s = 0; s < kStreams; ++s) {
    std::string header, body;
    for (uint32_t k = 0; k < kPerStream; ++k) {
      const uint32_t n = s * kPerStream + k + 1;
      header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
      body += "[" + std::to_string(n) + "] ";
    }
    const std::string packed = deflated(header + body);
    row(1, static_cast<uint32_t>(file.size()), 0);
    file += std::to_string(kObjects + 1 + s) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(kPerStream) +
            " /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
            std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  }
  const uint32_t xrefNumber = kObjects + 1 + kStreams;
  const size_t at = file.size();
  row(1, static_cast<uint32_t>(at), 0);
  const std::string packed = deflated(rows);
  file += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xrefNumber + 1) +
          " /W [1 4 2] /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
          "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";

  const auto start = std::chrono::steady_clock::now();
  OpenedPdf pdf(file);
  ASSERT_TRUE(pdf.status.ok());
  ASSERT_EQ(pdf.doc.xref.size(), size_t{xrefNumber});
  for (uint32_t n = 1; n <= kObjects; ++n) {
    Result<PdfValue> v = resolvePdfObject(pdf.doc, n);
    ASSERT_TRUE(v.ok() && v->tag == PdfTag::array && v->items[0].integer == n) << n;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(pdf.doc.objectStreams.size(), kStreams);
  EXPECT_LT(pdf.arena.bytesHeld(), size_t{200} << 20);
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
}  // namespace ravlin
