#include "support/reader_run.h"

#include <gtest/gtest.h>

#include "document/seal.h"
#include "document/validate.h"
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

}  // namespace ravlin::testing
