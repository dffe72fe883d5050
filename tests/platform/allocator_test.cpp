#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ravlin {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

void fill(uint8_t* p, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; i += 4093) p[i] = static_cast<uint8_t>(seed + i / 4093);
  p[size - 1] = static_cast<uint8_t>(seed ^ 0x5a);
}

// The last byte, which fill() sets apart, is not compared.
bool holds(const uint8_t* p, size_t size, uint8_t seed) {
  for (size_t i = 0; i + 1 < size; i += 4093) {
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

// Released blocks' pages are reused under later blocks: many blocks growing,
// shrinking and going in an interleaved order each keep exactly their own
// bytes.
TEST(PageReuse, ReusedPagesKeepEveryBlocksBytesApart) {
  PageReuse reuse;
  const Allocator& a = reuse.allocator();
  struct Live {
    uint8_t* p = nullptr;
    size_t size = 0;
    uint8_t seed = 0;
  };
  std::vector<Live> live(24);
  uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  for (int step = 0; step < 6000; ++step) {
    Live& b = live[next(live.size())];
    // Small mapped blocks leave many short ranges to be reused, and blocks
    // that mostly grow come to be made of many pieces.
    const uint64_t roll = next(8);
    size_t size = roll == 0   ? 1 + next(64 * 1024)
                  : roll < 5 ? 64 * 1024 + next(192 * 1024)
                             : 64 * 1024 + next(6 * kMiB);
    if (b.p != nullptr && next(2) == 0) size = b.size + 1 + next(512 * 1024);
    const uint8_t seed = static_cast<uint8_t>(step);
    if (b.p == nullptr) {
      b.p = static_cast<uint8_t*>(a.allocate(size, 16));
      ASSERT_NE(b.p, nullptr);
    } else if (next(5) == 0) {
      ASSERT_TRUE(holds(b.p, b.size, b.seed)) << step;
      a.release(b.p, b.size, 16);
      b = Live{};
      continue;
    } else {
      ASSERT_TRUE(holds(b.p, b.size, b.seed)) << step;
      b.p = static_cast<uint8_t*>(a.reallocateFn(a.context, b.p, b.size, size, 16));
      ASSERT_NE(b.p, nullptr);
      const size_t kept = b.size < size ? b.size : size;
      ASSERT_TRUE(holds(b.p, kept, b.seed)) << step;
    }
    fill(b.p, size, seed);
    b.size = size;
    b.seed = seed;
  }
  for (Live& b : live) {
    if (b.p == nullptr) continue;
    EXPECT_TRUE(holds(b.p, b.size, b.seed));
    a.release(b.p, b.size, 16);
  }
}

// Kept pages in many short ranges make a growing block of many pieces,
// until it holds as many as it can list and is copied instead; its bytes
// come through every way it grows.
TEST(PageReuse, ABlockOfManyPiecesKeepsItsBytes) {
  PageReuse reuse;
  const Allocator& a = reuse.allocator();
  std::vector<uint8_t*> small;
  for (int i = 0; i < 200; ++i) {
    auto* p = static_cast<uint8_t*>(a.allocate(64 * 1024, 16));
    ASSERT_NE(p, nullptr);
    fill(p, 64 * 1024, static_cast<uint8_t>(i));
    small.push_back(p);
  }
  for (uint8_t* p : small) a.release(p, 64 * 1024, 16);
  size_t size = 64 * 1024;
  auto* block = static_cast<uint8_t*>(a.allocate(size, 16));
  ASSERT_NE(block, nullptr);
  fill(block, size, 77);
  for (int step = 0; step < 120; ++step) {
    const size_t next = size + 100 * 1024;
    block = static_cast<uint8_t*>(a.reallocateFn(a.context, block, size, next, 16));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(holds(block, size, 77)) << step;
    fill(block, next, 77);
    size = next;
  }
  a.release(block, size, 16);
}

// Blocks of the general allocator and of a page reuse are the same blocks:
// either may release what the other allocated, and pages kept before
// returnPages() are gone after it, not handed out again.
TEST(PageReuse, BlocksPassBetweenItAndTheGeneralAllocator) {
  const Allocator& general = generalAllocator();
  PageReuse reuse;
  const Allocator& a = reuse.allocator();
  auto* first = static_cast<uint8_t*>(general.allocate(3 * kMiB, 16));
  ASSERT_NE(first, nullptr);
  fill(first, 3 * kMiB, 7);
  auto* grown = static_cast<uint8_t*>(a.reallocateFn(a.context, first, 3 * kMiB, 5 * kMiB, 16));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, 3 * kMiB, 7));
  a.release(grown, 5 * kMiB, 16);
  reuse.returnPages();
  auto* fresh = static_cast<uint8_t*>(a.allocate(5 * kMiB, 16));
  ASSERT_NE(fresh, nullptr);
  // Nothing was kept, so these are new pages, which the system zeroes.
  EXPECT_EQ(fresh[0], 0);
  EXPECT_EQ(fresh[4093], 0);
  fill(fresh, 5 * kMiB, 9);
  general.release(fresh, 5 * kMiB, 16);
}

// The pages one page reuse hands over are the next one's: a block of the
// same size comes back on them, bytes and all. Handing over nothing leaves
// the next one fresh pages.
TEST(PageReuse, HandedOverPagesGoToTheNextOne) {
  PageReuse drain;  // takes whatever earlier conversions in this process left
  for (const size_t limit : {~size_t{0}, size_t{0}}) {
    {
      PageReuse first;
      const Allocator& a = first.allocator();
      auto* p = static_cast<uint8_t*>(a.allocate(4 * kMiB, 16));
      ASSERT_NE(p, nullptr);
      fill(p, 4 * kMiB, 3);
      a.release(p, 4 * kMiB, 16);
      first.handOver(limit);
    }
    PageReuse next;
    const Allocator& a = next.allocator();
    auto* p = static_cast<uint8_t*>(a.allocate(4 * kMiB, 16));
    ASSERT_NE(p, nullptr);
    if (limit == 0) {
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[2 * 4093], 0);
    } else {
      EXPECT_TRUE(holds(p, 4 * kMiB, 3));
    }
    a.release(p, 4 * kMiB, 16);
  }
}

// Over any other allocator a page reuse is that allocator unchanged.
TEST(PageReuse, OtherBackingAllocatorsAreUsedAsTheyAre) {
  struct Counting {
    int allocations = 0;
    int releases = 0;
  } counts;
  Allocator counting{[](void* c, size_t size, size_t) -> void* {
                       ++static_cast<Counting*>(c)->allocations;
                       return std::malloc(size);
                     },
                     [](void* c, void* p, size_t, size_t) {
                       ++static_cast<Counting*>(c)->releases;
                       std::free(p);
                     },
                     &counts};
  PageReuse reuse(counting);
  const Allocator& a = reuse.allocator();
  EXPECT_EQ(a.context, &counts);
  EXPECT_EQ(a.reallocateFn, nullptr);
  void* p = a.allocate(4 * kMiB, 16);
  ASSERT_NE(p, nullptr);
  a.release(p, 4 * kMiB, 16);
  EXPECT_EQ(counts.allocations, 1);
  EXPECT_EQ(counts.releases, 1);
}

}  // namespace
}  // namespace ravlin
