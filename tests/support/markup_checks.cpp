/*
 * Test helpers over a ReaderRun. readTree turns one read into its tree text, and the extractors
 * pull out what that text omits: code block classes, list starts, metadata and report codes.
 * expectOutOfMemoryAtEveryAllocation drives a read with a FailingAllocator whose failing point
 * moves up one allocation per round.
 */
#include "support/markup_checks.h"

#include <gtest/gtest.h>

#include "support/failing_allocator.h"

namespace ravlin::testing {

std::string readTree(ReadFunction read, const std::string& text) {
  ReaderRun r;
  Status s = r.read(read, text, "doc");
  EXPECT_TRUE(s.ok()) << errorName(s.error());
  // A failed read yields its error name in angle brackets, so a tree comparison shows which error
  // came back rather than an empty string.
  if (!s.ok()) return "<" + std::string(errorName(s.error())) + ">";
  return r.tree();
}

void expectTrees(ReadFunction read, const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) EXPECT_EQ(readTree(read, c.input), c.tree) << ::testing::PrintToString(c.input);
}

std::vector<std::string> codeLanguages(const Document& doc) {
  std::vector<std::string> out;
  for (uint32_t b = 0; b < doc.blocks.size(); ++b) {
    if (doc.blocks.kind(b) != BlockKind::code_block) continue;
    const uint32_t attrs = doc.blocks.attrs(b);
    // Blocks are walked in index order, and only a code block's first class counts; one without
    // attributes or classes gives "".
    const bool hasClass = attrs != kNone && doc.attributes[attrs].classes.count > 0;
    out.emplace_back(hasClass ? doc.text(doc.classRefs[doc.attributes[attrs].classes.first]) : "");
  }
  return out;
}

std::vector<int64_t> listStarts(const Document& doc) {
  std::vector<int64_t> out;
  for (const ListStyle& style : doc.listStyles) out.push_back(style.start);
  return out;
}

std::vector<std::string> metadata(const ReaderRun& run) {
  std::vector<std::string> out;
  for (const MetadataEntry& e : run.builder->pendingMetadata) {
    const MetadataValue& value = run.doc.metadataValues[e.value];
    // Each value is looked up through its payload, which indexes a text span.
    out.push_back(std::string(run.doc.text(e.key)) + "=" + std::string(run.doc.text(run.doc.textSpans[value.payload])));
  }
  return out;
}

std::vector<std::string> reportCounts(const ReaderRun& run) {
  std::vector<std::string> out;
  for (size_t i = 0; i < run.collector.groupCount(); ++i) {
    const Report& r = run.collector.group(i).report;
    out.push_back(std::string(r.code) + (r.count == 1 ? "" : " x" + std::to_string(r.count)));
  }
  return out;
}

void expectOutOfMemoryAtEveryAllocation(ReadFunction read, const std::string& text) {
  bool succeeded = false;
  // Each round builds a fresh allocator that fails from allocation failAt on. The loop stops at
  // the first read that succeeds, and the final EXPECT_TRUE fails if 5000 failing points were not
  // enough.
  for (int64_t failAt = 0; failAt < 5000 && !succeeded; ++failAt) {
    FailingAllocator failing(failAt);
    {
      ReaderRun r(Limits{}, failing.allocator());
      Status s = r.read(read, text, "doc");
      succeeded = s.ok();
      if (!succeeded) {
        ASSERT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    // Checked after r is destroyed, so every block taken during a failed read must have been
    // released.
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace ravlin::testing
