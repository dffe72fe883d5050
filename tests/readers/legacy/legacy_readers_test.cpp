// Out of memory in the legacy Office readers: whatever allocation fails, the
// reader ends with OutOfMemory (never as a damaged file, a missing stream or
// a skipped sheet) and leaves nothing allocated behind.
#include <gtest/gtest.h>

#include <string>

#include "readers/legacy/doc_reader.h"
#include "readers/legacy/ppt_reader.h"
#include "readers/legacy/xls_reader.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

TEST(LegacyReaders, ReturnOutOfMemoryAtEveryAllocation) {
  const struct {
    const char* file;
    Status (*read)(ReaderInput&);
  } cases[] = {
      {"xls/book.xls", readXls},
      {"xls/cells.xls", readXls},  // strings across records, cells out of order, every loss report
      {"xls/shown.xls", readXls},  // numbers in their formats, a line break, a sheet taken back
      {"doc/report.doc", readDoc},
      {"doc/styles.doc", readDoc},  // links, styles, every end report
      {"doc/no-table.doc", readDoc},
      {"doc/revisions.doc", readDoc},  // deleted and hidden runs, header and text-box stories
      {"doc/lists.doc", readDoc},        // lists nested, continued and restarted, numbered headings
      {"doc/list-tables.doc", readDoc},  // lists from styles and overrides, an unknown list
      {"ppt/deck.ppt", readPpt},
      {"ppt/powerpoint.ppt", readPpt},  // masters passed over, fields, notes
      {"ppt/drawing.ppt", readPpt},     // slides through the edit chain, outline references
  };
  for (const auto& c : cases) {
    for (bool facets : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (facets ? " with facet rows" : ""));
      // Container, streams, scratch and tree each allocate: several reads fail before one succeeds.
      EXPECT_GT(testing::readFailingEachAllocation(c.read, testing::fixtureBytes(c.file), c.file, 20000, facets), 5);
    }
  }
}

}  // namespace
}  // namespace ravlin
