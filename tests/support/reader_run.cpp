#include "support/reader_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
#include "support/tree_text.h"

namespace ravlin::testing {

ReaderRun::ReaderRun(std::string data, const Limits& limits, const Allocator& backing, bool facets)
    : bytes(std::move(data)), arena(backing), doc(arena), collector(arena, 4, 16384) {
  initDocumentBuilder(*builder, arena, doc, limits);
  input.arena = &arena;
  input.builder = builder.get();
  input.collector = &collector;
  input.limits = limits;
  input.preserveFacets = facets;
  input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "input");
}

bool ReaderRun::valid() {
  auto view = sealDocument(*builder);
  return view.ok() && validateDocument(*view, input.limits).ok();
}

std::string ReaderRun::tree() const {
  const uint32_t end = builder->rootEndSet ? builder->rootEnd : doc.blocks.size();
  return describeTree(doc, BlockRange{0, end});
}

std::string ReaderRun::reportCodes() const {
  std::string out;
  for (size_t i = 0; i < collector.groupCount(); ++i) {
    const Report& r = collector.group(i).report;
    if (!out.empty()) out += ' ';
    out += std::string(r.code) + " x" + std::to_string(r.count);
  }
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
        ReaderRun run(data, Limits{}, failing.allocator(), facets);
        const Status s = read(run.input);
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
