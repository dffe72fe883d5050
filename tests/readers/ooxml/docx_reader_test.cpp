#include "readers/ooxml/docx_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

std::string readFixture(std::string_view name) { return testing::fixtureBytes("docx/" + std::string(name)); }

struct DocxRun : testing::ReaderRun {
  explicit DocxRun(const std::string& data, const Limits& lim = Limits{}, const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing) {
    useBytes(data, "t.docx");
  }
  Status run() { return readDocx(input); }

  // Seals and validates what the reader built.
  bool valid() {
    auto view = sealDocument(*builder);
    return view.ok() && validateDocument(*view, input.limits).ok();
  }

  size_t count(BlockKind kind) const {
    size_t n = 0;
    for (uint32_t i = 0; i < doc.blocks.size(); ++i) n += doc.blocks.kind(i) == kind ? 1 : 0;
    return n;
  }

};

// Every fixture the reader accepts builds a tree the validator accepts.
TEST(DocxReader, FixturesBuildValidTrees) {
  for (const char* name :
       {"report.docx", "report-lo.docx", "pretty.docx", "revisions.docx", "equation.docx", "merged.docx",
        "textbox.docx", "lists.docx", "fields.docx", "alternate.docx", "spans.docx", "controls.docx", "large.docx",
        "strict.docx", "notes.docx", "linked.docx", "note-links.docx"}) {
    SCOPED_TRACE(name);
    DocxRun r(readFixture(name));
    ASSERT_TRUE(r.run().ok());
    EXPECT_TRUE(r.valid());
  }
}

TEST(DocxReader, TablesAndListsAsBuilt) {
  DocxRun merged(readFixture("merged.docx"));
  ASSERT_TRUE(merged.run().ok());
  // Three columns; four rows of which the last holds the covered position
  // of the vertical merge as an empty cell: 3 + 2 + 3 + 3 cells.
  EXPECT_EQ(merged.doc.columnAlignments.size(), 3u);
  EXPECT_EQ(merged.count(BlockKind::table_row), 4u);
  EXPECT_EQ(merged.count(BlockKind::table_cell), 11u);

  DocxRun lists(readFixture("lists.docx"));
  ASSERT_TRUE(lists.run().ok());
  // The outer list starts at 3 (decimal), the inner is a bullet list; the
  // cancelled item splits the outer list in two.
  ASSERT_EQ(lists.doc.listStyles.size(), 3u);
  EXPECT_EQ(lists.doc.listStyles[0].start, 3);
  EXPECT_EQ(lists.doc.listStyles[0].kind, ListKind::ordered);
  EXPECT_EQ(lists.doc.listStyles[1].kind, ListKind::unordered);
  EXPECT_EQ(lists.doc.listStyles[2].start, 3);
}

// Running out of memory anywhere, the styles, numbering, relationships and
// footnotes included, ends the read with OutOfMemory and never with a
// refusal or a silent skip.
TEST(DocxReader, ReturnsOutOfMemoryAtEveryAllocation) {
  for (const char* name : {"large.docx", "lists.docx", "controls.docx", "alternate.docx"}) {
    SCOPED_TRACE(name);
    const int64_t failedReads = testing::readFailingEachAllocation(readDocx, readFixture(name), "t.docx");
    EXPECT_GE(failedReads, 0);
    // The read does allocate: the first allocations fail it.
    if (std::string_view(name) == "large.docx") {
      EXPECT_GT(failedReads, 20);
    }
  }
}

}  // namespace
}  // namespace ravlin
