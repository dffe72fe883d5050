#include "readers/markdown/md_link_references.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

std::string label(size_t i) { return "label " + std::to_string(i); }

// Enough definitions to grow the index many times over: each is found with
// its own destination and title, a second definition of a label is
// refused, and labels never defined are not found.
TEST(MarkdownLinkReferences, FindsEveryDefinitionAcrossGrowth) {
  Arena arena;
  MarkdownLinkReferences refs(arena);
  EXPECT_FALSE(refs.find("label 0").has_value());
  const size_t n = 5000;
  for (size_t i = 0; i < n; ++i) {
    const std::string title = i % 3 == 0 ? "" : "t" + std::to_string(i);
    Result<bool> added = refs.add(label(i), "/u" + std::to_string(i), title);
    ASSERT_TRUE(added.ok() && *added) << i;
  }
  Result<bool> again = refs.add(label(7), "/other", "");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(refs.size(), n);
  EXPECT_EQ(refs.longestLabel(), label(n - 1).size());
  for (size_t i = 0; i < n; ++i) {
    const std::optional<MarkdownLinkReference> ref = refs.find(label(i));
    ASSERT_TRUE(ref.has_value()) << i;
    EXPECT_EQ(ref->destination, "/u" + std::to_string(i));
    EXPECT_EQ(ref->title, i % 3 == 0 ? "" : "t" + std::to_string(i));
  }
  for (const char* absent : {"label", "label 5000", "label 00", "Label 1", "label 1 "}) {
    EXPECT_FALSE(refs.find(absent).has_value()) << absent;
  }
}

// Out of memory at any allocation leaves what was added findable and the
// failed definition absent.
TEST(MarkdownLinkReferences, OutOfMemoryLosesOnlyTheFailedDefinition) {
  const size_t n = 2000;
  for (int64_t failAt = 0;; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Arena arena(failing.allocator());
    MarkdownLinkReferences refs(arena);
    size_t added = 0;
    for (; added < n; ++added) {
      Result<bool> r = refs.add(label(added), std::string(40, 'd'), "");
      if (!r.ok()) {
        EXPECT_EQ(r.error(), Error::OutOfMemory);
        break;
      }
    }
    EXPECT_EQ(refs.size(), added);
    for (size_t i = 0; i < added; ++i) ASSERT_TRUE(refs.find(label(i)).has_value()) << failAt << " " << i;
    if (!failing.failed()) {
      EXPECT_EQ(added, n);
      break;
    }
    EXPECT_FALSE(refs.find(label(added)).has_value());
  }
}

}  // namespace
}  // namespace ravlin
