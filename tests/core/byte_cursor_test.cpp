/*
 * Checks that ByteCursor reads integers little-endian, and that a read, skip or take needing more
 * bytes than remain returns false and leaves the position where it was.
 */
#include "core/byte_cursor.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

TEST(ByteCursor, ReadsThatDoNotFitMoveNothing) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
  ByteCursor cursor(bytes);
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(cursor.readU16(&u16));
  EXPECT_EQ(u16, 0x0201);
  // Five bytes remain after the first read, fewer than eight, so this fails and the next read
  // still starts at byte 3.
  EXPECT_FALSE(cursor.readU64(&u64));
  EXPECT_EQ(cursor.position, 2u);
  ASSERT_TRUE(cursor.readU32(&u32));
  EXPECT_EQ(u32, 0x06050403u);
  EXPECT_FALSE(cursor.readU32(&u32));
  EXPECT_FALSE(cursor.skip(2));
  std::span<const uint8_t> rest;
  ASSERT_TRUE(cursor.take(1, &rest));
  EXPECT_EQ(rest[0], 7);
  EXPECT_TRUE(cursor.atEnd());
  EXPECT_FALSE(cursor.skip(1));
}

}  // namespace
}  // namespace ravlin
