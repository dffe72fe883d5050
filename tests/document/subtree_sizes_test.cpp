// Subtree sizes are one byte each with long ones on the side; nested
// containers closing inside out, sizes shrinking back, cuts and a failing
// allocator must all read back as a plain array would.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "document/document.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

void expectSame(const SubtreeSizes& column, const std::vector<uint32_t>& model) {
  ASSERT_EQ(column.size(), model.size());
  const SubtreeView view = column.view();
  for (uint32_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(column[i], model[i]) << i;
    ASSERT_EQ(view[i], model[i]) << i;
  }
}

// Containers opened with 0 and closed with their size, nested and side by
// side at random, as a builder does; some later shrink or are cut away.
TEST(SubtreeSizes, ReadsBackWhatContainersCloseWith) {
  for (const bool alwaysArray : {false, true}) {
    SCOPED_TRACE(alwaysArray);
    Arena arena;
    SubtreeSizes column(&arena, alwaysArray);
    std::vector<uint32_t> model;
    std::vector<uint32_t> open;
    std::mt19937 rng(11);
    auto append = [&](uint32_t value) {
      if (!column.takes(value)) {
        ASSERT_TRUE(column.reserveFor(column.size() + 1, value).ok());
      }
      column.pushUnchecked(value);
      model.push_back(value);
    };
    // A node and its one child at once, as a table cell and its leaf.
    auto appendPair = [&](uint32_t value) {
      if (!column.takes(value) || column.spare() < 2) {
        ASSERT_TRUE(column.reserveFor(column.size() + 2, value).ok());
      }
      column.pushPairUnchecked(value, 1);
      model.push_back(value);
      model.push_back(1);
    };
    for (int step = 0; step < 40000; ++step) {
      const uint32_t roll = rng() % 100;
      if (roll < 3 && open.size() < 300) {
        open.push_back(static_cast<uint32_t>(model.size()));
        append(0);
      } else if (roll < 6 && !open.empty()) {
        const uint32_t node = open.back();
        open.pop_back();
        model[node] = static_cast<uint32_t>(model.size()) - node;
        column.set(node, model[node]);
      } else if (roll < 7 && alwaysArray) {
        append(1 + rng() % 400);  // a size known when the node is appended
      } else if (roll < 9 && alwaysArray) {
        const uint32_t value = rng() % 4 == 0 ? 0 : 2 + rng() % 400;
        if (value == 0) open.push_back(static_cast<uint32_t>(model.size()));
        appendPair(value);
      } else {
        append(1);
      }
    }
    expectSame(column, model);
    // Long sizes turn short and back, and a cut drops what lay past it.
    for (uint32_t i = 0; i < model.size(); ++i) {
      if (model[i] >= SubtreeSizes::kLong && i % 2 == 0) {
        model[i] = 7;
        column.set(i, 7);
      }
    }
    expectSame(column, model);
    const size_t keep = model.size() / 3;
    column.truncate(keep);
    model.resize(keep);
    while (!open.empty() && open.back() >= keep) open.pop_back();
    for (int k = 0; k < 600; ++k) append(1);
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      model[*it] = static_cast<uint32_t>(model.size()) - *it;
      column.set(*it, model[*it]);
    }
    expectSame(column, model);
  }
}

TEST(SubtreeSizes, AllOnesCostNothingAndAFailedAppendChangesNothing) {
  Arena arena;
  SubtreeSizes ones(&arena, false);
  for (int k = 0; k < 1000; ++k) {
    ASSERT_TRUE(ones.takes(1));
    ones.pushUnchecked(1);
  }
  EXPECT_TRUE(ones.view().allOne());
  EXPECT_EQ(arena.bytesHeld(), 0u);

  testing::FailingAllocator failing(0);
  Arena starved(failing.allocator());
  SubtreeSizes column(&starved, false);
  ASSERT_TRUE(column.reserveFor(1, 1).ok());
  column.pushUnchecked(1);
  EXPECT_FALSE(column.takes(0));
  EXPECT_EQ(column.reserveFor(2, 0).error(), Error::OutOfMemory);
  EXPECT_EQ(column.size(), 1u);
  EXPECT_EQ(column[0], 1u);
}

}  // namespace
}  // namespace ravlin
