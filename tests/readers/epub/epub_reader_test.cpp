#include "readers/epub/epub_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

std::string readFixture(std::string_view name) { return testing::fixtureBytes("epub/" + std::string(name)); }

struct EpubRun : testing::ReaderRun {
  explicit EpubRun(const std::string& data, const Limits& lim = Limits{}, const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing) {
    useBytes(data, "t.epub");
  }
  Status run() { return readEpub(input); }

  bool valid() {
    auto view = sealDocument(*builder);
    return view.ok() && validateDocument(*view, input.limits).ok();
  }

};

// Every chapter is read onto the one builder: the books give trees the
// validator accepts, one provenance row per chapter with blocks, and the
// picture registered once.
TEST(EpubReader, BooksBuildValidTrees) {
  struct Case {
    const char* name;
    size_t rows;
  };
  for (const Case& c : {Case{"book3.epub", 3}, Case{"book2.epub", 3}, Case{"handmade.epub", 3}}) {
    SCOPED_TRACE(c.name);
    EpubRun r(readFixture(c.name));
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.doc.provenanceFacets.size(), c.rows);
    EXPECT_EQ(r.doc.mediaResources.size(), 1u);
    EXPECT_TRUE(r.valid());
  }
}

// Running out of memory anywhere, the container, the package, a chapter or
// an image included, ends the read with OutOfMemory, never with a refusal,
// and leaks nothing.
TEST(EpubReader, ReturnsOutOfMemoryAtEveryAllocation) {
  for (const char* name : {"handmade.epub", "book3.epub"}) {
    SCOPED_TRACE(name);
    const std::string data = readFixture(name);
    bool succeeded = false;
    int64_t failAt = 0;
    for (; failAt < 5000 && !succeeded; ++failAt) {
      testing::FailingAllocator failing(failAt);
      {
        EpubRun r(data, Limits{}, failing.allocator());
        Status s = r.run();
        succeeded = s.ok();
        if (!succeeded) {
          ASSERT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
        }
      }
      EXPECT_EQ(failing.liveBlocks(), 0);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failAt, 5);
  }
}

}  // namespace
}  // namespace ravlin
