/*
 * Sets up one reader run and drives allocation-failure sweeps over it. The constructor ties the
 * arena, builder and collector into the ReaderInput; useBytes or read then installs the memory
 * source, a reader fills the Document, and tree(), codes() or describeRead inspect it. Each sweep
 * step builds a fresh run under a FailingAllocator and checks the allocator after that run is
 * gone.
 */
#include "support/reader_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
#include "support/read_dump.h"
#include "support/tree_text.h"

namespace ravlin::testing {

ReaderRun::ReaderRun(const Limits& lim, const Allocator& backing)
    : limits(lim), arena(backing), doc(arena), collector(arena, 4, 16384) {
  initDocumentBuilder(*builder, arena, doc, limits);
  input.arena = &arena;
  input.builder = builder.get();
  input.collector = &collector;
  input.limits = limits;
}

Status ReaderRun::read(Status (*reader)(ReaderInput&), const std::string& text, const char* name) {
  useBytes(text, name);
  return reader(input);
}

// The source points into `bytes`, so `bytes` must stay untouched while the input is read; another
// useBytes replaces both together.
void ReaderRun::useBytes(std::string text, std::string_view name) {
  bytes = std::move(text);
  input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
}

std::string ReaderRun::tree() {
  // Depth 0 and no open leaf mean every block and leaf the reader opened was closed; these are
  // expectations, so text is still returned when they fail.
  EXPECT_EQ(builder->blockDepth, 0u);
  EXPECT_FALSE(builder->inLeaf);
  Result<DocumentView> view = sealDocument(*builder);
  EXPECT_TRUE(view.ok());
  if (!view.ok()) return "<unsealed>";
  EXPECT_TRUE(validateDocument(*view, limits).ok()) << describeTree(doc, view->root);
  return describeTree(doc, view->root);
}

std::vector<std::string> ReaderRun::codes() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < collector.groupCount(); ++i) out.emplace_back(collector.group(i).report.code);
  return out;
}

std::string fixtureBytes(const std::string& relative) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t readFailingEachAllocation(Status (*reader)(ReaderInput&), const std::string& data, const char* name,
                                  int64_t most, bool facets) {
  for (int64_t failAt = 0; failAt < most; ++failAt) {
    FailingAllocator failing(failAt);
    bool succeeded = false;
    {
      ReaderRun r(Limits{}, failing.allocator());
      r.input.preserveFacets = facets;
      Status s = r.read(reader, data, name);
      succeeded = s.ok();
      EXPECT_TRUE(succeeded || s.error() == Error::OutOfMemory) << "allocation " << failAt;
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << "allocation " << failAt;
    if (succeeded) return failAt;
    // Stops at the first failing point that raised a test failure rather than repeating it for
    // every later allocation.
    if (::testing::Test::HasFailure()) return -1;
  }
  return -1;
}

void expectEachAllocationFailureEndsAlike(const std::function<Status(ReaderInput&)>& read, const std::string& data,
                                          const char* name, const std::string& want) {
  FailingAllocator counting;
  {
    ReaderRun r(Limits{}, counting.allocator());
    r.useBytes(data, name);
    ASSERT_TRUE(read(r.input).ok());
  }
  // failAt runs from 0 to the clean read's count inclusive: with 12 allocations that is 13 runs,
  // the last one past every allocation the clean read made.
  for (int64_t failAt = 0; failAt <= counting.allocations(); ++failAt) {
    FailingAllocator failing(failAt);
    {
      ReaderRun r(Limits{}, failing.allocator());
      r.useBytes(data, name);
      const Status s = read(r.input);
      if (s.ok()) {
        EXPECT_EQ(describeRead(r, s), want) << "allocation " << failAt;
      } else {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << "allocation " << failAt;
  }
}

std::string describeRead(const ReaderRun& r, Status s) { return describeRead(r.doc, *r.builder, r.collector, s); }

}  // namespace ravlin::testing
