#include "support/reader_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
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
  bytes = text;
  input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
  return reader(input);
}

std::string ReaderRun::tree() {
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

void expectOutOfMemoryAtEveryAllocation(Status (*read)(ReaderInput&), const std::string& data, const std::string& what) {
  for (bool facets : {false, true}) {
    bool succeeded = false;
    for (int64_t failAt = 0; failAt < 20000 && !succeeded; ++failAt) {
      FailingAllocator failing(failAt);
      {
        ReaderRun run(Limits{}, failing.allocator());
        run.input.preserveFacets = facets;
        const Status s = run.read(read, data, "input");
        succeeded = s.ok();
        if (!succeeded) {
          ASSERT_EQ(s.error(), Error::OutOfMemory) << what << " allocation " << failAt;
        }
      }
      ASSERT_EQ(failing.liveBlocks(), 0) << what << " allocation " << failAt;
    }
    EXPECT_TRUE(succeeded) << what;
  }
}

}  // namespace ravlin::testing
