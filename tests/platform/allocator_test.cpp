#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ravlin {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

void fill(uint8_t* p, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; i += 4093) p[i] = static_cast<uint8_t>(seed + i / 4093);
  p[size - 1] = static_cast<uint8_t>(seed ^ 0x5a);
}

bool holds(const uint8_t* p, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; i += 4093) {
    if (p[i] != static_cast<uint8_t>(seed + i / 4093)) return false;
  }
  return true;
}

// A block that grows and shrinks between the heap and mapped sizes keeps
// its bytes, whichever way it moves.
TEST(GeneralAllocator, ReallocationKeepsBytesAcrossEverySizeClass) {
  const Allocator& a = generalAllocator();
  ASSERT_NE(a.reallocateFn, nullptr);
  const std::vector<size_t> sizes = {100,        64 * 1024 - 1, 64 * 1024, 200 * 1024,        kMiB - 1,      kMiB,     3 * kMiB + 7, 4 * kMiB,    4 * kMiB + 1,
                                     9 * kMiB,   9 * kMiB + 4096, 6 * kMiB, 2 * kMiB,    40 * kMiB + 3, 500,
                                     12 * kMiB,  4 * kMiB - 1};
  size_t size = 64;
  auto* p = static_cast<uint8_t*>(a.allocate(size, 16));
  ASSERT_NE(p, nullptr);
  fill(p, size, 1);
  for (size_t next : sizes) {
    const size_t kept = size < next ? size : next;
    auto* q = static_cast<uint8_t*>(a.reallocateFn(a.context, p, size, next, 16));
    ASSERT_NE(q, nullptr) << next;
    EXPECT_TRUE(holds(q, kept, 1)) << size << " -> " << next;
    std::memset(q + kept, 0xee, next - kept);  // the new tail is writable
    fill(q, next, 1);
    p = q;
    size = next;
  }
  a.release(p, size, 16);
}

TEST(GeneralAllocator, FreshBlocksOfEveryClassAreUsable) {
  const Allocator& a = generalAllocator();
  for (size_t size : {size_t{0}, size_t{1}, kMiB, 4 * kMiB, 4 * kMiB + 5, 17 * kMiB}) {
    auto* p = static_cast<uint8_t*>(a.allocate(size, 8));
    ASSERT_NE(p, nullptr) << size;
    if (size != 0) {
      std::memset(p, 0x11, size);
      EXPECT_EQ(p[size - 1], 0x11);
    }
    a.release(p, size, 8);
  }
}

}  // namespace
}  // namespace ravlin
