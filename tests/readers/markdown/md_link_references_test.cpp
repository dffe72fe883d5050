#include "readers/markdown/md_link_references.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

std::string label(size_t i) { return "label " + std::to_string(i); }

// Enough definitions for an index of many slots: each is found with its own
// destination and title, the first of two definitions of a label wins, and
// labels never defined are not found.
TEST(MarkdownLinkReferences, FindsEveryDefinitionTheFirstOfALabel) {
  Arena arena;
  MarkdownLinkReferences refs(arena);
  const size_t n = 5000;
  for (size_t i = 0; i < n; ++i) {
    const std::string title = i % 3 == 0 ? "" : "t" + std::to_string(i);
    ASSERT_TRUE(refs.add(label(i), "/u" + std::to_string(i), title).ok()) << i;
    if (i % 1000 == 7) {
      ASSERT_TRUE(refs.add(label(i - 7), "/later", "").ok());
    }
  }
  ASSERT_TRUE(refs.seal().ok());
  EXPECT_FALSE(refs.empty());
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

TEST(MarkdownLinkReferences, NoneFindsNothing) {
  Arena arena;
  MarkdownLinkReferences refs(arena);
  ASSERT_TRUE(refs.seal().ok());
  EXPECT_TRUE(refs.empty());
  EXPECT_FALSE(refs.find("a").has_value());
}

// Out of memory at any allocation is returned, from the definition that
// met it or from building the index.
TEST(MarkdownLinkReferences, ReturnsOutOfMemoryAtEveryAllocation) {
  const size_t n = 2000;
  for (int64_t failAt = 0;; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Arena arena(failing.allocator());
    MarkdownLinkReferences refs(arena);
    Status status = kOk;
    for (size_t i = 0; i < n && status.ok(); ++i) status = refs.add(label(i), std::string(40, 'd'), "");
    if (status.ok()) status = refs.seal();
    if (!failing.failed()) {
      ASSERT_TRUE(status.ok());
      for (size_t i = 0; i < n; ++i) ASSERT_TRUE(refs.find(label(i)).has_value()) << i;
      break;
    }
    EXPECT_EQ(status.error(), Error::OutOfMemory) << failAt;
  }
}

}  // namespace
}  // namespace ravlin
