/*
 * Tests FillColumn, which counts entries equal to its fill value without storing them and builds
 * its array once reserveFor is called with another value; from then on every earlier entry reads
 * back as the fill value. Each test reserves room before pushUnchecked or commit.
 */
#include "core/fill_column.h"

#include <gtest/gtest.h>

#include "core/arena.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

TEST(FillColumn, HoldsNoArrayUntilAnotherValueArrivesThenKeepsEveryEntry) {
  Arena arena;
  FillColumn<uint32_t> c(&arena, 7);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.reserveFor(c.size() + 1, 7).ok());
  for (int i = 0; i < 1000; ++i) c.pushUnchecked(7);
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_EQ(c.data(), nullptr);
  EXPECT_EQ(arena.bytesHeld(), 0u);
  EXPECT_TRUE(c.takes(7));
  EXPECT_FALSE(c.takes(8));
  c.set(5, 7);  // the fill value itself needs no array

  ASSERT_TRUE(c.reserveFor(c.size() + 1, 3).ok());
  c.pushUnchecked(3);
  ASSERT_NE(c.data(), nullptr);
  EXPECT_EQ(c.size(), 1001u);
  EXPECT_EQ(c[0], 7u);
  EXPECT_EQ(c[999], 7u);
  EXPECT_EQ(c[1000], 3u);
  c.set(2, 9);
  EXPECT_EQ(c.data()[2], 9u);

  c.truncate(500);
  EXPECT_EQ(c.size(), 500u);
  EXPECT_EQ(c[2], 9u);
  c.release();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.data(), nullptr);
}

TEST(FillColumn, BulkCommitCountsFillEntriesWithoutAnArray) {
  Arena arena;
  FillColumn<uint32_t> c(&arena, 1);
  c.commit(40);
  EXPECT_EQ(c.size(), 40u);
  EXPECT_EQ(c.data(), nullptr);
  // 0 is not the fill value 1, so this reservation builds the array, and the 40 committed entries
  // read back as 1 below.
  ASSERT_TRUE(c.reserveFor(60, 0).ok());
  c.pushUnchecked(0);
  ASSERT_TRUE(c.reserveFor(60, 1).ok());
  c.data()[41] = 1;  // written past size() as a bulk append does
  c.commit(1);
  EXPECT_EQ(c.size(), 42u);
  EXPECT_EQ(c[39], 1u);
  EXPECT_EQ(c[40], 0u);
  EXPECT_EQ(c[41], 1u);
}

TEST(FillColumn, AFailedArrayLeavesTheColumnAsItWas) {
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  FillColumn<uint32_t> c(&arena, 7);
  c.commit(100);
  // Every allocation fails here, so the array can't be built: reserveFor reports OutOfMemory and
  // the 100 counted entries still read as 7.
  EXPECT_EQ(c.reserveFor(101, 3).error(), Error::OutOfMemory);
  EXPECT_EQ(c.size(), 100u);
  EXPECT_EQ(c.data(), nullptr);
  EXPECT_EQ(c[99], 7u);
  EXPECT_TRUE(c.takes(7));
}

}  // namespace
}  // namespace ravlin
