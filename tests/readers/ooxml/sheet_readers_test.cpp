// Out of memory in the spreadsheet readers: whatever allocation fails, the
// reader ends with OutOfMemory (never as a damaged part, a skipped sheet or
// a missing workbook) and leaves nothing allocated behind.
#include <gtest/gtest.h>

#include <string>

#include "readers/ooxml/xlsb_reader.h"
#include "readers/ooxml/xlsx_reader.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

TEST(SheetReaders, ReturnOutOfMemoryAtEveryAllocation) {
  const struct {
    const char* file;
    Status (*read)(ReaderInput&);
  } cases[] = {
      {"xlsx/book.xlsx", readXlsx},
      {"xlsx/damaged-strings.xlsx", readXlsx},  // tolerated damage must not hide a failed allocation
      {"xlsx/damaged-sheet.xlsx", readXlsx},
      {"xlsx/missing-sheet.xlsx", readXlsx},  // a sheet counted among those not read
      {"xlsx/strict.xlsx", readXlsx},
      {"xlsb/book.xlsb", readXlsb},
      {"xlsb/formats.xlsb", readXlsb},
      {"xlsb/sheetjs.xlsb", readXlsb},  // short cells, a line break, a sheet taken back
      {"xlsx/shown.xlsx", readXlsx},
  };
  for (const auto& c : cases) {
    for (bool facets : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (facets ? " with facet rows" : ""));
      EXPECT_GE(testing::readFailingEachAllocation(c.read, testing::fixtureBytes(c.file), c.file, 20000, facets), 0);
    }
  }
}

}  // namespace
}  // namespace ravlin
