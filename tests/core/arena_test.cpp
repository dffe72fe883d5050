#include "core/arena.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/vec.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

TEST(Arena, SmallBlocksAreAlignedAndDistinct) {
  Arena arena;
  for (size_t align : {1, 2, 4, 8, 16}) {
    auto* a = static_cast<char*>(arena.allocate(3, align));
    auto* b = static_cast<char*>(arena.allocate(5, align));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % align, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % align, 0u);
    EXPECT_GE(b, a + 3);
  }
}

TEST(Arena, LastSmallBlockGrowsInPlaceAndKeepsItsBytes) {
  Arena arena;
  auto* p = static_cast<char*>(arena.allocate(8, 1));
  std::memcpy(p, "abcdefgh", 8);
  auto* q = static_cast<char*>(arena.reallocate(p, 8, 64, 1));
  EXPECT_EQ(p, q);
  EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
  // Not the last block any more: it moves, bytes intact.
  (void)arena.allocate(1, 1);
  auto* r = static_cast<char*>(arena.reallocate(q, 64, 128, 1));
  EXPECT_NE(r, q);
  EXPECT_EQ(std::memcmp(r, "abcdefgh", 8), 0);
}

TEST(Arena, GrowingListDoesNotKeepOutgrownLargeCopies) {
  testing::FailingAllocator counting;
  Arena arena(counting.allocator());
  Vec<uint64_t> list(&arena);
  for (uint64_t i = 0; i < 4'000'000; ++i) ASSERT_TRUE(list.push(i).ok());
  EXPECT_EQ(list[3'999'999], 3'999'999u);
  // The list's own bytes plus small chunks; outgrown copies would double it.
  EXPECT_LT(arena.bytesHeld(), list.capacity() * sizeof(uint64_t) + 2 * 1024 * 1024);
  arena.releaseAll();
  EXPECT_EQ(counting.liveBlocks(), 0);
}

// Through the general allocator large blocks are remapped as they grow:
// interleaved lists must keep their bytes and the block list its links.
TEST(Arena, RemappedLargeBlocksKeepTheirBytesAndLinks) {
  Arena arena;
  Vec<uint32_t> a(&arena);
  Vec<uint32_t> b(&arena);
  Vec<uint32_t> c(&arena);
  for (uint32_t i = 0; i < 3'000'000; ++i) {
    ASSERT_TRUE(a.push(i).ok());
    ASSERT_TRUE(b.push(~i).ok());
    if (i % 3 == 0) {
      ASSERT_TRUE(c.push(i * 7).ok());
    }
  }
  for (uint32_t i = 0; i < 3'000'000; i += 9973) {
    EXPECT_EQ(a[i], i);
    EXPECT_EQ(b[i], ~i);
  }
  EXPECT_EQ(c[999'999], 2'999'997u * 7);
  b.release();  // a block in the middle of the list goes first
  EXPECT_LT(arena.bytesHeld(), (a.capacity() + c.capacity()) * sizeof(uint32_t) + 2 * 1024 * 1024);
  arena.releaseAll();
  EXPECT_EQ(arena.bytesHeld(), 0u);
}

TEST(Arena, ReleaseAllReturnsEveryBlockAndStaysUsable) {
  testing::FailingAllocator counting;
  {
    Arena arena(counting.allocator());
    for (int i = 0; i < 1000; ++i) ASSERT_NE(arena.allocate(static_cast<size_t>(i) * 97 + 1), nullptr);
    arena.releaseAll();
    EXPECT_EQ(counting.liveBlocks(), 0);
    EXPECT_NE(arena.allocate(100000), nullptr);
  }
  EXPECT_EQ(counting.liveBlocks(), 0);
}

TEST(Arena, AllocationFailureIsANullPointerAndVecReportsIt) {
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  EXPECT_EQ(arena.allocate(10), nullptr);
  EXPECT_EQ(arena.allocate(1 << 20), nullptr);
  Vec<int> list(&arena);
  EXPECT_EQ(list.push(1).error(), Error::OutOfMemory);
  EXPECT_EQ(list.size(), 0u);
  ByteBuffer bytes(&arena);
  EXPECT_EQ(bytes.reserve(SIZE_MAX).error(), Error::OutOfMemory);
}

// A block taken over is released by its new arena, by releaseBlock or with
// everything else, and never by the one it came from; the blocks left in
// either stay linked.
TEST(Arena, AdoptedBlocksGoBackThroughTheirNewArena) {
  testing::FailingAllocator counting;
  constexpr size_t kLarge = Arena::kLargeThreshold + 100;
  Arena to(counting.allocator());
  void* kept = to.allocate(kLarge);
  for (int whichFirst = 0; whichFirst < 3; ++whichFirst) {
    Arena from(counting.allocator());
    void* blocks[3] = {from.allocate(kLarge), from.allocate(kLarge), from.allocate(kLarge)};
    std::memset(blocks[whichFirst], 0x5A, kLarge);
    const size_t fromHeld = from.bytesHeld();
    const size_t toHeld = to.bytesHeld();
    to.adoptBlock(from, blocks[whichFirst], kLarge);
    EXPECT_EQ(from.bytesHeld() + (to.bytesHeld() - toHeld), fromHeld);
    EXPECT_EQ(static_cast<unsigned char*>(blocks[whichFirst])[kLarge - 1], 0x5A);
    // The rest of `from` is still a list it can walk and release.
    from.releaseBlock(blocks[(whichFirst + 1) % 3], kLarge);
    from.releaseAll();
    EXPECT_EQ(from.bytesHeld(), 0u);
    if (whichFirst == 1) to.releaseBlock(blocks[whichFirst], kLarge);
  }
  EXPECT_EQ(counting.liveBlocks(), 3);  // `kept` and two adopted blocks
  to.releaseBlock(kept, kLarge);
  to.releaseAll();
  EXPECT_EQ(counting.liveBlocks(), 0);
}

}  // namespace
}  // namespace ravlin
