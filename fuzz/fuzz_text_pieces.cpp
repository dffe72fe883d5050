// The text and CSV readers' reads in pieces against their reads on one
// thread, on small inputs cut as a large one is.
//
// Input layout: one byte of choices (bit 0: CSV, else text; bit 1: the CSV
// source is named "*.tsv"; bits 2-4: 2 to 9 pieces; bit 5: helpers may
// take pieces; bits 6-7: max_nodes unlimited, or 8, 40 or 200), then the
// input. An odd number of pieces also commits the inline nodes in slices,
// however few.
//
// Property: both reads end with the same status, reports and Document,
// every node, span and pool byte of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "fuzz_support.h"
#include "readers/text/csv_reader.h"
#include "readers/text/text_reader.h"
#include "support/read_dump.h"

namespace {

std::string readOnce(const std::string& bytes, const char* name, const ravlin::Limits& limits, bool csv,
                     uint32_t pieces, size_t helpers) {
  ravlin::Arena arena;
  ravlin::Document doc(arena);
  ravlin::DocumentBuilder builder;
  ravlin::initDocumentBuilder(builder, arena, doc, limits);
  ravlin::ReportCollector collector(arena, 4, 16384);
  ravlin::ReaderInput input;
  input.arena = &arena;
  input.builder = &builder;
  input.collector = &collector;
  input.limits = limits;
  input.source = ravlin::InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
  const uint64_t minBytes = pieces > 1 ? 0 : UINT64_MAX;
  const uint64_t sliced = pieces % 2 == 1 ? 0 : ravlin::InlinePayloads::kMinSlicedCommit;
  const ravlin::BulkReadSplit split{minBytes, pieces, helpers, sliced};
  const ravlin::Status s = csv ? ravlin::readCsvSplit(input, split) : ravlin::readTextSplit(input, split);
  return ravlin::testing::describeRead(doc, builder, collector, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choices = data[0];
  const bool csv = (choices & 1) != 0;
  const char* name = csv ? ((choices & 2) != 0 ? "a.tsv" : "a.csv") : "a.txt";
  const auto pieces = static_cast<uint32_t>(2 + ((choices >> 2) & 7));
  const size_t helpers = (choices & 0x20) != 0 ? 2 : 0;
  ravlin::Limits limits;
  constexpr uint64_t kNodes[] = {0, 8, 40, 200};
  if ((choices >> 6) != 0) limits.max_nodes = kNodes[choices >> 6];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = readOnce(bytes, name, limits, csv, 1, 0);
  const std::string split = readOnce(bytes, name, limits, csv, pieces, helpers);
  FUZZ_CHECK(split == whole, "one thread:\n" + whole + "\nin pieces:\n" + split);
  return 0;
}
