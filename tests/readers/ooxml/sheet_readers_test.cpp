// Out of memory in the spreadsheet readers: whatever allocation fails, the
// reader ends with OutOfMemory (never as a damaged part, a skipped sheet or
// a missing workbook) and leaves nothing allocated behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "readers/ooxml/xlsb_reader.h"
#include "readers/ooxml/xlsx_reader.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SheetRun {
  SheetRun(const std::string& data, const std::string& name, const Allocator& backing, bool facets)
      : arena(backing), doc(arena), collector(arena, 4, 16384) {
    initDocumentBuilder(*builder, arena, doc, limits);
    input.arena = &arena;
    input.builder = builder.get();
    input.collector = &collector;
    input.limits = limits;
    input.preserveFacets = facets;
    input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, name);
  }
  Limits limits;
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
};

TEST(SheetReaders, ReturnOutOfMemoryAtEveryAllocation) {
  const struct {
    const char* file;
    Status (*read)(ReaderInput&);
  } cases[] = {
      {"xlsx/book.xlsx", readXlsx},
      {"xlsx/damaged-strings.xlsx", readXlsx},  // tolerated damage must not hide a failed allocation
      {"xlsx/damaged-sheet.xlsx", readXlsx},
      {"xlsx/strict.xlsx", readXlsx},
      {"xlsb/book.xlsb", readXlsb},
      {"xlsb/formats.xlsb", readXlsb},
  };
  for (const auto& c : cases) {
    const std::string data = fixture(c.file);
    for (bool facets : {false, true}) {
      bool succeeded = false;
      for (int64_t failAt = 0; failAt < 20000 && !succeeded; ++failAt) {
        testing::FailingAllocator failing(failAt);
        {
          SheetRun run(data, "book", failing.allocator(), facets);
          const Status s = c.read(run.input);
          succeeded = s.ok();
          if (!succeeded) {
            ASSERT_EQ(s.error(), Error::OutOfMemory) << c.file << " allocation " << failAt;
          }
        }
        ASSERT_EQ(failing.liveBlocks(), 0) << c.file << " allocation " << failAt;
      }
      EXPECT_TRUE(succeeded) << c.file;
    }
  }
}

}  // namespace
}  // namespace ravlin
