#include "support/reader_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <utility>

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
  useBytes(text, name);
  return reader(input);
}

void ReaderRun::useBytes(std::string text, std::string_view name) {
  bytes = std::move(text);
  input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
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

// Everything a read leaves that a later stage reads: every node, span, pool
// byte and cell record, the builder's last word, and the reports.
std::string describeRead(const ReaderRun& r, Status s) {
  std::string d = s.ok() ? "ok" : std::string(errorName(s.error()));
  const Document& doc = r.doc;
  d += "\nblocks";
  for (uint32_t i = 0; i < doc.blocks.size(); ++i) {
    const InlineRange in = doc.blocks.inlines(i);
    d += " " + std::to_string(static_cast<int>(doc.blocks.kind(i))) + "/" + std::to_string(doc.blocks.payload(i)) +
         "/" + std::to_string(doc.blocks.attrs(i)) + "/" + std::to_string(in.first) + "+" +
         std::to_string(in.count) + "/" + std::to_string(doc.blocks.subtreeSize(i));
  }
  d += "\ninlines";
  for (uint32_t i = 0; i < doc.inlines.size(); ++i) {
    d += " " + std::to_string(static_cast<int>(doc.inlines.kind(i))) + "/" + std::to_string(doc.inlines.payload(i)) +
         "/" + std::to_string(doc.inlines.attrs(i)) + "/" + std::to_string(doc.inlines.subtreeSize(i));
  }
  d += "\nspans";
  for (size_t i = 0; i < doc.textSpans.size(); ++i) {
    d += " " + std::to_string(doc.textSpans[i].offset) + "+" + std::to_string(doc.textSpans[i].length);
  }
  d += "\npool " + std::string(doc.textPool.view());
  d += "\ncells " + std::to_string(doc.tableCells.size()) + " bodies " + std::to_string(doc.tableBodies.size());
  d += "\nlast text " + std::to_string(r.builder->lastText) + " depth " + std::to_string(r.builder->blockDepth);
  if (r.builder->limitHit.known) d += " limit " + std::to_string(static_cast<int>(r.builder->limitHit.id));
  for (size_t g = 0; g < r.collector.groupCount(); ++g) {
    d += "\nreport " + std::string(r.collector.group(g).report.code) + " x" +
         std::to_string(r.collector.group(g).report.count);
  }
  return d;
}

}  // namespace ravlin::testing
