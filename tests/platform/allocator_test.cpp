#include "platform/allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ravlin {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif
#else
constexpr bool kSanitizedMemory = false;
#endif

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

// A cache for one test, dropped at its end.
struct Cache {
  BlockCache* cache = BlockCache::create();
  ~Cache() { cache->drop(); }
  const Allocator& allocator() const { return cache->allocator(); }
  BlockCache::Counts counts() const { return cache->counts(); }
};

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Released blocks' slots are reused under later blocks: many blocks growing,
// shrinking and going in an interleaved order each keep exactly their own
// bytes, in the cache's first use (where blocks choose slots by the pages
// they hold) and after it.
class BlockCacheUse : public testing::TestWithParam<bool> {};

TEST_P(BlockCacheUse, ReusedSlotsKeepEveryBlocksBytesApart) {
  Cache cache;
  ASSERT_NE(cache.cache, nullptr);
  if (GetParam()) {
    ASSERT_TRUE(cache.cache->firstUse());
  } else {
    ASSERT_TRUE(cache.cache->firstUse());
    cache.cache->finishFirstUse(0);
  }
  const Allocator& a = cache.allocator();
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
    // Heap blocks, slots of a few pages and larger ones, and blocks that
    // mostly grow.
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
  const BlockCache::Counts c = cache.counts();
  EXPECT_EQ(c.liveSlots, 0u);
  EXPECT_LE(c.idleBytes, BlockCache::kMaxIdleBytes);
}

INSTANTIATE_TEST_SUITE_P(FirstUseAndAfter, BlockCacheUse, testing::Bool());

// In the first use a block takes the slot of a released one as large, its
// pages in place, and a small block does not take that slot: the process
// touches no more pages than its live blocks need, and moves none.
TEST(BlockCache, FirstUseGivesReleasedPagesToABlockAsLarge) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  auto* input = static_cast<uint8_t*>(a.allocate(8 * kMiB, 16));
  ASSERT_NE(input, nullptr);
  fill(input, 8 * kMiB, 3);
  a.release(input, 8 * kMiB, 16);
  const size_t touched = cache.counts().touchedBytes;
  auto* small = static_cast<uint8_t*>(a.allocate(64 * 1024, 16));
  ASSERT_TRUE(small != nullptr && small != input);
  fill(small, 64 * 1024, 4);
  const long faults = minorFaults();
  auto* output = static_cast<uint8_t*>(a.allocate(7 * kMiB, 16));
  ASSERT_EQ(output, input);
  fill(output, 7 * kMiB, 5);
  // Fresh small pages would fault 1792 times (a sanitizer's shadow of them
  // may take a quarter as many).
  EXPECT_LT(minorFaults() - faults, 448);
  EXPECT_LE(cache.counts().touchedBytes, touched + 2 * 64 * 1024);
  EXPECT_TRUE(holds(small, 64 * 1024, 4));
  a.release(small, 64 * 1024, 16);
  a.release(output, 7 * kMiB, 16);
  cache.cache->finishFirstUse(0);
}

// Whether the system gives huge pages to a mapping that asks for them.
bool hugePagesOnRequest() {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (f == nullptr) return false;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  return read && std::strstr(line, "[never]") == nullptr;
}

// A block that grows past half a huge page is held in huge pages past the
// span it started in: a large column filled from nothing faults a few times
// per 2 MiB, not 512 times.
TEST(BlockCache, LargeBlocksAreHeldInHugePages) {
  if (!hugePagesOnRequest()) GTEST_SKIP() << "no huge pages on this system";
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  size_t size = 64 * 1024;
  auto* column = static_cast<uint8_t*>(a.allocate(size, 16));
  ASSERT_NE(column, nullptr);
  fill(column, size, 6);
  long faults = 0;
  for (; size < 16 * kMiB; size *= 2) {
    const long before = minorFaults();
    column = static_cast<uint8_t*>(a.reallocateFn(a.context, column, size, 2 * size, 16));
    ASSERT_NE(column, nullptr);
    ASSERT_TRUE(holds(column, size, 6));
    std::memset(column + size, 0x33, size);
    fill(column, 2 * size, 6);
    // Past the first span; in it, small pages are fine.
    if (size >= 2 * kMiB) faults += minorFaults() - before;
  }
  // 3584 in small pages. A sanitizer's shadow of the column takes small
  // pages of its own.
  if (!kSanitizedMemory) {
    EXPECT_LT(faults, 64);
  }
  // No more than a huge page past what the block needs.
  EXPECT_LT(cache.counts().touchedBytes, size + 2 * kMiB);
  a.release(column, size, 16);
  cache.cache->finishFirstUse(0);
}

// The same work done again takes no page it has not touched before: the
// blocks come back on the same slots, grown in place.
TEST(BlockCache, RepeatedWorkTouchesNoFreshPages) {
  Cache cache;
  const Allocator& a = cache.allocator();
  auto round = [&] {
    auto* input = static_cast<uint8_t*>(a.allocate(3 * kMiB, 16));
    auto* column = static_cast<uint8_t*>(a.allocate(64 * 1024, 16));
    ASSERT_TRUE(input != nullptr && column != nullptr);
    fill(input, 3 * kMiB, 1);
    for (size_t size = 64 * 1024; size < 8 * kMiB; size *= 2) {
      column = static_cast<uint8_t*>(a.reallocateFn(a.context, column, size, size * 2, 16));
      ASSERT_NE(column, nullptr);
      std::memset(column + size, 0x22, size);
    }
    a.release(input, 3 * kMiB, 16);
    auto* output = static_cast<uint8_t*>(a.allocate(2 * kMiB, 16));
    ASSERT_NE(output, nullptr);
    fill(output, 2 * kMiB, 2);
    a.release(output, 2 * kMiB, 16);
    a.release(column, 8 * kMiB, 16);
  };
  round();
  const BlockCache::Counts first = cache.counts();
  const long faults = minorFaults();
  for (int i = 0; i < 20; ++i) round();
  EXPECT_LT(minorFaults() - faults, 20);  // a sanitizer's own bookkeeping may take a few
  const BlockCache::Counts later = cache.counts();
  EXPECT_EQ(later.slots, first.slots);
  EXPECT_EQ(later.touchedBytes, first.touchedBytes);
}

// A block grows in place; a new block takes the free slot reserved first,
// whatever its size, or, as small as a cell, the first free cell, which it
// leaves for a slot once it outgrows it; a block growing past a whole slot
// becomes a mapping of its own. Its bytes come along every time.
TEST(BlockCache, BlocksGrowInPlaceAndReuseTheFirstFreeSlot) {
  Cache cache;
  const Allocator& a = cache.allocator();
  auto* first = static_cast<uint8_t*>(a.allocate(128 * 1024, 16));
  auto* second = static_cast<uint8_t*>(a.allocate(8 * kMiB, 16));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  fill(first, 128 * 1024, 5);
  auto* grown = static_cast<uint8_t*>(a.reallocateFn(a.context, first, 128 * 1024, 3 * kMiB, 16));
  ASSERT_EQ(grown, first);
  EXPECT_TRUE(holds(grown, 128 * 1024, 5));
  a.release(second, 8 * kMiB, 16);
  a.release(grown, 3 * kMiB, 16);
  auto* p = static_cast<uint8_t*>(a.allocate(200 * 1024, 16));
  ASSERT_EQ(p, first);
  auto* cell = static_cast<uint8_t*>(a.allocate(100 * 1024, 16));
  auto* other = static_cast<uint8_t*>(a.allocate(40 * 1024, 16));
  ASSERT_TRUE(cell != nullptr && other != nullptr);
  // Cells lie side by side, far from the slots.
  EXPECT_EQ(other - cell, 128 * 1024);
  fill(cell, 100 * 1024, 8);
  fill(other, 40 * 1024, 9);
  auto* moved = static_cast<uint8_t*>(a.reallocateFn(a.context, cell, 100 * 1024, 4 * kMiB, 16));
  ASSERT_EQ(moved, second);
  EXPECT_TRUE(holds(moved, 100 * 1024, 8));
  EXPECT_TRUE(holds(other, 40 * 1024, 9));
  a.release(other, 40 * 1024, 16);
  EXPECT_EQ(a.allocate(60 * 1024, 16), cell);
  a.release(cell, 60 * 1024, 16);
  a.release(moved, 4 * kMiB, 16);
  p = static_cast<uint8_t*>(a.reallocateFn(a.context, p, 200 * 1024, 6 * kMiB, 16));
  ASSERT_EQ(p, first);
  fill(p, 6 * kMiB, 7);
  const size_t huge = BlockCache::kSlotBytes + kMiB;
  p = static_cast<uint8_t*>(a.reallocateFn(a.context, p, 6 * kMiB, huge, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(holds(p, 6 * kMiB, 7));
  p[huge - 1] = 1;
  EXPECT_EQ(cache.counts().liveSlots, 0u);
  a.release(p, huge, 16);
}

// Whether the system faults in a range's pages on request.
bool populatesOnRequest() {
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  const bool ok = madvise(p, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  munmap(p, 4096);
  return ok;
}

// Pages of [p, p + size) already resident, and how many pages it spans.
struct Residence {
  size_t resident = 0;
  size_t pages = 0;
};
Residence residence(const void* p, size_t size) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const size_t count = (reinterpret_cast<uintptr_t>(p) + size - start + page - 1) / page;
  std::vector<unsigned char> in(count);
  Residence r{0, count};
  if (mincore(reinterpret_cast<void*>(start), count * page, in.data()) != 0) return r;
  for (unsigned char c : in) r.resident += c & 1;
  return r;
}
bool allResident(const void* p, size_t size) {
  const Residence r = residence(p, size);
  return r.resident == r.pages;
}

// A block larger than a cell, and what a block grows by, are resident
// before they are written (one call for all their pages, not a fault
// each); a small block's pages come only as it touches them.
TEST(BlockCache, LargeAndGrownBlocksArriveResident) {
  if (!populatesOnRequest()) GTEST_SKIP() << "pages cannot be faulted in on request here";
  Cache cache;
  const Allocator& a = cache.allocator();
  auto* small = static_cast<uint8_t*>(a.allocate(96 * 1024, 16));
  auto* large = static_cast<uint8_t*>(a.allocate(512 * 1024, 16));
  ASSERT_TRUE(small != nullptr && large != nullptr);
  EXPECT_LT(residence(small, 96 * 1024).resident, 4u);
  EXPECT_TRUE(allResident(large, 512 * 1024));
  auto* grown = static_cast<uint8_t*>(a.reallocateFn(a.context, large, 512 * 1024, 900 * 1024, 16));
  ASSERT_EQ(grown, large);
  EXPECT_TRUE(allResident(grown, 900 * 1024));
  // Out of its cell, onto a slot's pages, bytes and all.
  fill(small, 96 * 1024, 3);
  auto* moved = static_cast<uint8_t*>(a.reallocateFn(a.context, small, 96 * 1024, 300 * 1024, 16));
  ASSERT_NE(moved, small);
  EXPECT_TRUE(holds(moved, 96 * 1024, 3));
  EXPECT_TRUE(allResident(moved, 300 * 1024));
  a.release(moved, 300 * 1024, 16);
  a.release(grown, 900 * 1024, 16);
}

// In the first use a block that outgrows its cell leaves none of its pages
// behind there: a process that converts once does not carry them to its
// peak.
TEST(BlockCache, FirstUseGivesBackTheCellABlockOutgrows) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  auto* small = static_cast<uint8_t*>(a.allocate(96 * 1024, 16));
  ASSERT_NE(small, nullptr);
  fill(small, 96 * 1024, 4);
  auto* moved = static_cast<uint8_t*>(a.reallocateFn(a.context, small, 96 * 1024, 300 * 1024, 16));
  ASSERT_NE(moved, small);
  EXPECT_TRUE(holds(moved, 96 * 1024, 4));
  EXPECT_EQ(residence(small, 96 * 1024).resident, 0u);
  EXPECT_EQ(cache.counts().idleBytes, 0u);
  a.release(moved, 300 * 1024, 16);
  cache.cache->finishFirstUse(0);
}

// A conversion told its input is large starts its growing lists on slots,
// where they grow in place, not in cells they would be copied out of, in
// its first use and after; small blocks still share cells. For a small
// input, or once the conversion is over, a list starts in a cell.
TEST(BlockCache, ListsOfALargeInputStartWhereTheyGrow) {
  struct Case {
    bool firstUse;
    uint64_t input;
    bool growsInPlace;
  };
  for (const Case& c : {Case{true, 10 * kMiB, true}, Case{false, 10 * kMiB, true}, Case{true, 64 * 1024, false},
                        Case{false, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.firstUse << " " << c.input);
    Cache cache;
    ASSERT_TRUE(cache.cache->firstUse());
    if (!c.firstUse) cache.cache->finishFirstUse(0);
    cache.cache->expectInput(c.input);
    const Allocator& a = cache.allocator();
    auto* small = static_cast<uint8_t*>(a.allocate(20 * 1024, 16));
    auto* other = static_cast<uint8_t*>(a.allocate(20 * 1024, 16));
    auto* list = static_cast<uint8_t*>(a.allocate(48 * 1024, 16));
    ASSERT_TRUE(small != nullptr && other != nullptr && list != nullptr);
    EXPECT_EQ(other - small, 128 * 1024);
    fill(list, 48 * 1024, 2);
    auto* grown = static_cast<uint8_t*>(a.reallocateFn(a.context, list, 48 * 1024, 300 * 1024, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown == list, c.growsInPlace);
    EXPECT_TRUE(holds(grown, 48 * 1024, 2));
    a.release(grown, 300 * 1024, 16);
    a.release(other, 20 * 1024, 16);
    a.release(small, 20 * 1024, 16);
    if (c.firstUse) cache.cache->finishFirstUse(0);
  }
}

// Converting a large input again, a list that starts small passes over the
// free slots that hold huge pages, which the large blocks coming after it
// take as they did the last time.
TEST(BlockCache, ListsOfALargeInputLeaveHugePagesToLargeBlocks) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  cache.cache->finishFirstUse(0);
  cache.cache->expectInput(10 * kMiB);
  const Allocator& a = cache.allocator();
  auto* large = static_cast<uint8_t*>(a.allocate(4 * kMiB, 16));
  ASSERT_NE(large, nullptr);
  fill(large, 4 * kMiB, 1);
  a.release(large, 4 * kMiB, 16);
  auto* list = static_cast<uint8_t*>(a.allocate(48 * 1024, 16));
  auto* again = static_cast<uint8_t*>(a.allocate(3 * kMiB, 16));
  ASSERT_TRUE(list != nullptr && again != nullptr);
  EXPECT_NE(list, large);
  EXPECT_EQ(again, large);
  a.release(again, 3 * kMiB, 16);
  a.release(list, 48 * 1024, 16);
  cache.cache->expectInput(0);
}

// Idle pages stay within the cache's bound; trimAll gives them all back, and
// a block on a trimmed slot reads zeros.
TEST(BlockCache, IdlePagesAreBounded) {
  Cache cache;
  const Allocator& a = cache.allocator();
  std::vector<uint8_t*> blocks;
  // Counted as touched whether or not they are: no memory is needed here.
  for (int i = 0; i < 5; ++i) blocks.push_back(static_cast<uint8_t*>(a.allocate(60 * kMiB, 16)));
  for (uint8_t* p : blocks) {
    ASSERT_NE(p, nullptr);
    p[0] = 9;
    a.release(p, 60 * kMiB, 16);
  }
  EXPECT_LE(cache.counts().idleBytes, BlockCache::kMaxIdleBytes);
  EXPECT_GT(cache.counts().idleBytes, 0u);
  cache.cache->trimAll();
  EXPECT_EQ(cache.counts().idleBytes, 0u);
  auto* p = static_cast<uint8_t*>(a.allocate(60 * kMiB, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  a.release(p, 60 * kMiB, 16);
}

// Blocks of the general allocator and of a cache are the same blocks:
// either may grow or release what the other allocated.
TEST(BlockCache, BlocksPassBetweenItAndTheGeneralAllocator) {
  const Allocator& general = generalAllocator();
  Cache cache;
  const Allocator& a = cache.allocator();
  auto* first = static_cast<uint8_t*>(general.allocate(3 * kMiB, 16));
  ASSERT_NE(first, nullptr);
  fill(first, 3 * kMiB, 7);
  auto* grown = static_cast<uint8_t*>(a.reallocateFn(a.context, first, 3 * kMiB, 5 * kMiB, 16));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, 3 * kMiB, 7));
  a.release(grown, 5 * kMiB, 16);
  auto* cached = static_cast<uint8_t*>(a.allocate(2 * kMiB, 16));
  ASSERT_NE(cached, nullptr);
  fill(cached, 2 * kMiB, 8);
  cached = static_cast<uint8_t*>(general.reallocateFn(general.context, cached, 2 * kMiB, 4 * kMiB, 16));
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(holds(cached, 2 * kMiB, 8));
  general.release(cached, 4 * kMiB, 16);
  EXPECT_EQ(cache.counts().liveSlots, 0u);
}

// A cache outlives the reference it was created with while another holds
// it; its first use is told apart from the rest.
TEST(BlockCache, LivesWhileReferenced) {
  BlockCache* cache = BlockCache::create();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->firstUse());
  EXPECT_FALSE(cache->firstUse());
  cache->retain();
  cache->drop();
  const Allocator& a = cache->allocator();
  void* p = a.allocate(kMiB, 16);
  ASSERT_NE(p, nullptr);
  a.release(p, kMiB, 16);
  cache->drop();
}

}  // namespace
}  // namespace ravlin
