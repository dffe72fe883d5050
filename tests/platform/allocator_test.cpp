// The allocators' promises, not their tuning: blocks of every size keep
// their bytes and their alignment, on any thread; a cache's blocks grow in
// place, and work done again lands where it did and touches no fresh pages;
// small blocks share a span; idle pages are bounded and given back. Where a
// block lies and how large its cells are is the cache's own affair.
#include "platform/allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ravlin {
namespace {

constexpr size_t kKiB = size_t{1} << 10;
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

uint8_t* allocate(const Allocator& a, size_t size, size_t align = 16) {
  return static_cast<uint8_t*>(a.allocate(size, align));
}

uint8_t* reallocate(const Allocator& a, uint8_t* p, size_t oldSize, size_t newSize, size_t align = 16) {
  return static_cast<uint8_t*>(a.reallocateFn(a.context, p, oldSize, newSize, align));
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

// A block that grows and shrinks between the heap and mapped sizes keeps
// its bytes, whichever way it moves.
TEST(GeneralAllocator, ReallocationKeepsBytesAcrossEverySizeClass) {
  const Allocator& a = generalAllocator();
  ASSERT_NE(a.reallocateFn, nullptr);
  const std::vector<size_t> sizes = {100,          64 * kKiB - 1,   64 * kKiB, 200 * kKiB, kMiB - 1,      kMiB,
                                     3 * kMiB + 7, 4 * kMiB,        4 * kMiB + 1, 9 * kMiB, 9 * kMiB + 4096, 6 * kMiB,
                                     2 * kMiB,     40 * kMiB + 3,   500,       12 * kMiB, 4 * kMiB - 1};
  size_t size = 64;
  uint8_t* p = allocate(a, size);
  ASSERT_NE(p, nullptr);
  fill(p, size, 1);
  for (size_t next : sizes) {
    const size_t kept = size < next ? size : next;
    uint8_t* q = reallocate(a, p, size, next);
    ASSERT_NE(q, nullptr) << next;
    EXPECT_TRUE(holds(q, kept, 1)) << size << " -> " << next;
    std::memset(q + kept, 0xee, next - kept);  // the new tail is writable
    fill(q, next, 1);
    p = q;
    size = next;
  }
  a.release(p, size, 16);
}

// Every block of the general allocator and of a cache, from the heap's
// sizes to mappings of their own, is writable whole and aligned as asked,
// fresh and once grown.
TEST(Allocators, BlocksAreAlignedAndWritableWhole) {
  Cache cache;
  ASSERT_NE(cache.cache, nullptr);
  const struct {
    const char* name;
    const Allocator& allocator;
  } allocators[] = {{"general", generalAllocator()}, {"cache", cache.allocator()}};
  const size_t sizes[] = {0, 1, 100, 16 * kKiB - 1, 16 * kKiB, 64 * kKiB, 200 * kKiB, 2 * kMiB + 5};
  for (const auto& [name, a] : allocators) {
    for (size_t align : {size_t{1}, size_t{8}, size_t{16}, size_t{64}, size_t{4096}}) {
      for (size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << name << " size " << size << " align " << align);
        uint8_t* p = allocate(a, size, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        if (size != 0) {
          std::memset(p, 0x11, size);
          fill(p, size, 3);
        }
        const size_t grown = size * 2 + 1;
        uint8_t* q = reallocate(a, p, size, grown, align);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % align, 0u);
        if (size != 0) {
          EXPECT_TRUE(holds(q, size, 3));
        }
        std::memset(q, 0x22, grown);
        a.release(q, grown, align);
      }
    }
  }
  EXPECT_EQ(cache.counts().liveSlots, 0u);
}

// Released blocks' slots are reused under later blocks: many blocks growing,
// shrinking and going in an interleaved order each keep exactly their own
// bytes, in the cache's first use (where blocks choose slots by the pages
// they hold) and after it.
class BlockCacheUse : public testing::TestWithParam<bool> {
 protected:
  // A fresh cache, in its first use or past it as the test's parameter says.
  void start(Cache& cache) {
    ASSERT_NE(cache.cache, nullptr);
    ASSERT_TRUE(cache.cache->firstUse());
    if (!GetParam()) cache.cache->finishFirstUse(0);
  }
};

// A small xorshift generator: the same sequence on every run.
struct Random {
  uint64_t state;
  uint64_t next(uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  }
};

struct Live {
  uint8_t* p = nullptr;
  size_t size = 0;
  uint8_t seed = 0;
};

TEST_P(BlockCacheUse, ReusedSlotsKeepEveryBlocksBytesApart) {
  Cache cache;
  start(cache);
  const Allocator& a = cache.allocator();
  std::vector<Live> live(24);
  Random random{0x9e3779b97f4a7c15u};
  for (int step = 0; step < 6000; ++step) {
    Live& b = live[random.next(live.size())];
    // Heap blocks, blocks of a few pages and larger ones, and blocks that
    // mostly grow.
    const uint64_t roll = random.next(8);
    size_t size = roll == 0  ? 1 + random.next(64 * kKiB)
                  : roll < 5 ? 64 * kKiB + random.next(192 * kKiB)
                             : 64 * kKiB + random.next(6 * kMiB);
    if (b.p != nullptr && random.next(2) == 0) size = b.size + 1 + random.next(512 * kKiB);
    const uint8_t seed = static_cast<uint8_t>(step);
    if (b.p == nullptr) {
      b.p = allocate(a, size);
      ASSERT_NE(b.p, nullptr);
    } else if (random.next(5) == 0) {
      ASSERT_TRUE(holds(b.p, b.size, b.seed)) << step;
      a.release(b.p, b.size, 16);
      b = Live{};
      continue;
    } else {
      ASSERT_TRUE(holds(b.p, b.size, b.seed)) << step;
      b.p = reallocate(a, b.p, b.size, size);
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

// Several threads allocate, grow and release blocks of one cache at once,
// and each hands half of its blocks to the next thread, which checks and
// releases them: a result may be freed on any thread.
TEST_P(BlockCacheUse, BlocksPassBetweenThreads) {
  Cache cache;
  start(cache);
  const Allocator& a = cache.allocator();
  constexpr int kThreads = 4;
  struct Mailbox {
    std::mutex lock;
    std::vector<Live> blocks;
  };
  Mailbox boxes[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Random random{0x2545f4914f6cdd1du + static_cast<uint64_t>(t)};
      std::vector<Live> own;
      for (int step = 0; step < 250; ++step) {
        const uint64_t roll = random.next(4);
        const size_t size = roll == 0   ? 1 + random.next(16 * kKiB)
                            : roll == 1 ? 16 * kKiB + random.next(112 * kKiB)
                                        : 128 * kKiB + random.next(2 * kMiB);
        Live b{allocate(a, size), size, static_cast<uint8_t>(step * kThreads + t)};
        if (b.p == nullptr) {
          ADD_FAILURE() << "no block of " << size;
          return;
        }
        fill(b.p, b.size, b.seed);
        if (random.next(2) == 0) {
          const size_t grown = b.size + 1 + random.next(kMiB);
          b.p = reallocate(a, b.p, b.size, grown);
          if (b.p == nullptr || !holds(b.p, b.size, b.seed)) {
            ADD_FAILURE() << "a grown block lost its bytes";
            return;
          }
          b.size = grown;
          fill(b.p, b.size, b.seed);
        }
        if (random.next(2) == 0) {
          Mailbox& next = boxes[(t + 1) % kThreads];
          std::lock_guard<std::mutex> guard(next.lock);
          next.blocks.push_back(b);
        } else {
          own.push_back(b);
        }
        std::vector<Live> received;
        {
          std::lock_guard<std::mutex> guard(boxes[t].lock);
          received.swap(boxes[t].blocks);
        }
        if (own.size() > 8) {
          received.push_back(own.front());
          own.erase(own.begin());
        }
        for (const Live& r : received) {
          EXPECT_TRUE(holds(r.p, r.size, r.seed));
          a.release(r.p, r.size, 16);
        }
      }
      for (const Live& r : own) {
        EXPECT_TRUE(holds(r.p, r.size, r.seed));
        a.release(r.p, r.size, 16);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (Mailbox& box : boxes) {
    for (const Live& r : box.blocks) {
      EXPECT_TRUE(holds(r.p, r.size, r.seed));
      a.release(r.p, r.size, 16);
    }
  }
  EXPECT_EQ(cache.counts().liveSlots, 0u);
}

INSTANTIATE_TEST_SUITE_P(FirstUseAndAfter, BlockCacheUse, testing::Bool());

// The blocks of one round of work, by their addresses: an input, a column
// that grows from small, a dozen small blocks, an output sized after the
// input is released.
std::vector<uintptr_t> workRound(const Allocator& a) {
  std::vector<uintptr_t> at;
  uint8_t* input = allocate(a, 3 * kMiB);
  uint8_t* column = allocate(a, 64 * kKiB);
  if (input == nullptr || column == nullptr) return {};
  at.push_back(reinterpret_cast<uintptr_t>(input));
  fill(input, 3 * kMiB, 1);
  std::vector<uint8_t*> small;
  for (size_t i = 0; i < 12; ++i) {
    small.push_back(allocate(a, 20 * kKiB + i * 8 * kKiB));
    if (small.back() == nullptr) return {};
    at.push_back(reinterpret_cast<uintptr_t>(small.back()));
    fill(small.back(), 20 * kKiB, 2);
  }
  for (size_t size = 64 * kKiB; size < 8 * kMiB; size *= 2) {
    column = reallocate(a, column, size, size * 2);
    if (column == nullptr) return {};
    std::memset(column + size, 0x22, size);
  }
  at.push_back(reinterpret_cast<uintptr_t>(column));
  a.release(input, 3 * kMiB, 16);
  uint8_t* output = allocate(a, 2 * kMiB);
  if (output == nullptr) return {};
  at.push_back(reinterpret_cast<uintptr_t>(output));
  fill(output, 2 * kMiB, 3);
  a.release(output, 2 * kMiB, 16);
  for (size_t i = 0; i < small.size(); ++i) a.release(small[i], 20 * kKiB + i * 8 * kKiB, 16);
  a.release(column, 8 * kMiB, 16);
  return at;
}

// The same work done again puts every block where it was and takes no page
// it has not touched before: no fresh slot, no fresh page, no fault beyond
// what a sanitizer's own bookkeeping takes.
TEST(BlockCache, RepeatedWorkLandsWhereItDidOnTouchedPages) {
  Cache cache;
  const Allocator& a = cache.allocator();
  const std::vector<uintptr_t> first = workRound(a);
  ASSERT_FALSE(first.empty());
  const BlockCache::Counts before = cache.counts();
  const long faults = minorFaults();
  for (int i = 0; i < 20; ++i) {
    const std::vector<uintptr_t> again = workRound(a);
    ASSERT_EQ(again, first) << "round " << i;
  }
  EXPECT_LT(minorFaults() - faults, 20);
  const BlockCache::Counts later = cache.counts();
  EXPECT_EQ(later.slots, before.slots);
  EXPECT_EQ(later.touchedBytes, before.touchedBytes);
}

// Small blocks share a span of pages: a small conversion's dozen blocks lie
// closer together than two slots do (each slot is a stretch of kSlotBytes
// of its own).
TEST(BlockCache, SmallBlocksShareASpan) {
  Cache cache;
  const Allocator& a = cache.allocator();
  std::vector<uint8_t*> blocks;
  for (size_t i = 0; i < 12; ++i) {
    blocks.push_back(allocate(a, 20 * kKiB + i * 8 * kKiB));
    ASSERT_NE(blocks.back(), nullptr);
  }
  const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
  EXPECT_LT(static_cast<size_t>(*high - *low), BlockCache::kSlotBytes);
  for (size_t i = 0; i < blocks.size(); ++i) a.release(blocks[i], 20 * kKiB + i * 8 * kKiB, 16);
}

// A block grows in place, its bytes kept; one that starts small keeps its
// bytes wherever its growth takes it; one grown past a whole slot becomes a
// mapping of its own and holds no slot.
TEST(BlockCache, BlocksGrowInPlaceAndKeepTheirBytes) {
  Cache cache;
  const Allocator& a = cache.allocator();
  uint8_t* large = allocate(a, kMiB);
  uint8_t* small = allocate(a, 40 * kKiB);
  ASSERT_TRUE(large != nullptr && small != nullptr);
  fill(large, kMiB, 5);
  fill(small, 40 * kKiB, 6);
  uint8_t* grown = reallocate(a, large, kMiB, 6 * kMiB);
  ASSERT_EQ(grown, large);
  EXPECT_TRUE(holds(grown, kMiB, 5));
  fill(grown, 6 * kMiB, 7);
  uint8_t* moved = reallocate(a, small, 40 * kKiB, 3 * kMiB);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(holds(moved, 40 * kKiB, 6));
  EXPECT_TRUE(holds(grown, 6 * kMiB, 7));
  a.release(moved, 3 * kMiB, 16);
  const size_t huge = BlockCache::kSlotBytes + kMiB;
  uint8_t* p = reallocate(a, grown, 6 * kMiB, huge);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(holds(p, 6 * kMiB, 7));
  p[huge - 1] = 1;
  EXPECT_EQ(cache.counts().liveSlots, 0u);
  a.release(p, huge, 16);
}

// In the first use a block takes the pages of a released one as large,
// rather than touching fresh ones while those lie idle: the process touches
// no more pages than its live blocks need.
TEST(BlockCache, FirstUseGivesReleasedPagesToABlockAsLarge) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  uint8_t* input = allocate(a, 8 * kMiB);
  ASSERT_NE(input, nullptr);
  fill(input, 8 * kMiB, 3);
  a.release(input, 8 * kMiB, 16);
  const size_t touched = cache.counts().touchedBytes;
  uint8_t* small = allocate(a, 64 * kKiB);
  ASSERT_NE(small, nullptr);
  fill(small, 64 * kKiB, 4);
  uint8_t* output = allocate(a, 7 * kMiB);
  ASSERT_NE(output, nullptr);
  fill(output, 7 * kMiB, 5);
  EXPECT_LE(cache.counts().touchedBytes, touched + 2 * 64 * kKiB);
  EXPECT_TRUE(holds(small, 64 * kKiB, 4));
  a.release(small, 64 * kKiB, 16);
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
// span it started in: filled from nothing, it faults a small fraction of
// the times its small pages would, and holds at most a huge page more than
// it needs.
TEST(BlockCache, LargeBlocksAreHeldInHugePages) {
  if (!hugePagesOnRequest()) GTEST_SKIP() << "no huge pages on this system";
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  size_t size = 64 * kKiB;
  uint8_t* column = allocate(a, size);
  ASSERT_NE(column, nullptr);
  fill(column, size, 6);
  long faults = 0;
  size_t smallPages = 0;
  for (; size < 16 * kMiB; size *= 2) {
    const long before = minorFaults();
    column = reallocate(a, column, size, 2 * size);
    ASSERT_NE(column, nullptr);
    ASSERT_TRUE(holds(column, size, 6));
    std::memset(column + size, 0x33, size);
    fill(column, 2 * size, 6);
    // Past the first span; in it, small pages are fine.
    if (size >= 2 * kMiB) {
      faults += minorFaults() - before;
      smallPages += size / 4096;
    }
  }
  // A sanitizer's shadow of the column takes small pages of its own.
  if (!kSanitizedMemory) {
    EXPECT_LT(static_cast<size_t>(faults), smallPages / 8);
  }
  EXPECT_LT(cache.counts().touchedBytes, size + 2 * kMiB);
  a.release(column, size, 16);
  cache.cache->finishFirstUse(0);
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

// A large block, and what any block grows by, are resident before they are
// written (one call for all their pages, not a fault each); a small block's
// pages come only as it touches them.
TEST(BlockCache, LargeAndGrownBlocksArriveResident) {
  if (!populatesOnRequest()) GTEST_SKIP() << "pages cannot be faulted in on request here";
  Cache cache;
  const Allocator& a = cache.allocator();
  uint8_t* small = allocate(a, 48 * kKiB);
  uint8_t* large = allocate(a, kMiB);
  ASSERT_TRUE(small != nullptr && large != nullptr);
  EXPECT_LT(residence(small, 48 * kKiB).resident, 4u);
  EXPECT_TRUE(allResident(large, kMiB));
  uint8_t* grown = reallocate(a, large, kMiB, 1536 * kKiB);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(allResident(grown, 1536 * kKiB));
  fill(small, 48 * kKiB, 3);
  uint8_t* moved = reallocate(a, small, 48 * kKiB, kMiB);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(holds(moved, 48 * kKiB, 3));
  EXPECT_TRUE(allResident(moved, kMiB));
  a.release(moved, kMiB, 16);
  a.release(grown, 1536 * kKiB, 16);
}

// In the first use a small block that grows leaves none of its old pages
// behind: a process that converts once does not carry them to its peak.
TEST(BlockCache, FirstUseLeavesNoPagesBehindAGrowingBlock) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  const Allocator& a = cache.allocator();
  uint8_t* small = allocate(a, 48 * kKiB);
  ASSERT_NE(small, nullptr);
  fill(small, 48 * kKiB, 4);
  uint8_t* moved = reallocate(a, small, 48 * kKiB, 4 * kMiB);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(holds(moved, 48 * kKiB, 4));
  if (moved != small) {
    EXPECT_EQ(residence(small, 48 * kKiB).resident, 0u);
  }
  EXPECT_EQ(cache.counts().idleBytes, 0u);
  a.release(moved, 4 * kMiB, 16);
  cache.cache->finishFirstUse(0);
}

// A conversion told its input is large grows its lists in place, in its
// first use and after, while its small blocks still share a span; for a
// small input, or once the conversion is over, a list keeps its bytes
// wherever it grows.
TEST(BlockCache, ListsOfALargeInputGrowInPlace) {
  struct Case {
    bool firstUse;
    uint64_t input;
    bool growsInPlace;
  };
  for (const Case& c : {Case{true, 10 * kMiB, true}, Case{false, 10 * kMiB, true}, Case{true, 64 * kKiB, false},
                        Case{false, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.firstUse << " " << c.input);
    Cache cache;
    ASSERT_TRUE(cache.cache->firstUse());
    if (!c.firstUse) cache.cache->finishFirstUse(0);
    cache.cache->expectInput(c.input);
    const Allocator& a = cache.allocator();
    uint8_t* small = allocate(a, 20 * kKiB);
    uint8_t* other = allocate(a, 20 * kKiB);
    uint8_t* list = allocate(a, 48 * kKiB);
    ASSERT_TRUE(small != nullptr && other != nullptr && list != nullptr);
    EXPECT_LT(static_cast<size_t>(std::max(small, other) - std::min(small, other)), BlockCache::kSlotBytes);
    fill(list, 48 * kKiB, 2);
    uint8_t* grown = reallocate(a, list, 48 * kKiB, 300 * kKiB);
    ASSERT_NE(grown, nullptr);
    if (c.growsInPlace) {
      EXPECT_EQ(grown, list);
    }
    EXPECT_TRUE(holds(grown, 48 * kKiB, 2));
    a.release(grown, 300 * kKiB, 16);
    a.release(other, 20 * kKiB, 16);
    a.release(small, 20 * kKiB, 16);
    if (c.firstUse) cache.cache->finishFirstUse(0);
  }
}

// Converting a large input again, a list that starts small leaves the
// pages of a released large block to the large block coming after it,
// which finds them in place: nothing fresh is touched for it.
TEST(BlockCache, ListsOfALargeInputLeaveLargePagesToLargeBlocks) {
  Cache cache;
  ASSERT_TRUE(cache.cache->firstUse());
  cache.cache->finishFirstUse(0);
  cache.cache->expectInput(10 * kMiB);
  const Allocator& a = cache.allocator();
  uint8_t* large = allocate(a, 4 * kMiB);
  ASSERT_NE(large, nullptr);
  fill(large, 4 * kMiB, 1);
  a.release(large, 4 * kMiB, 16);
  const size_t touched = cache.counts().touchedBytes;
  uint8_t* list = allocate(a, 48 * kKiB);
  uint8_t* again = allocate(a, 3 * kMiB);
  ASSERT_TRUE(list != nullptr && again != nullptr);
  fill(again, 3 * kMiB, 2);
  EXPECT_LE(cache.counts().touchedBytes, touched + 2 * 48 * kKiB);
  a.release(again, 3 * kMiB, 16);
  a.release(list, 48 * kKiB, 16);
  cache.cache->expectInput(0);
}

// Idle pages stay within the cache's bound; trimAll gives them all back, and
// a block on a trimmed slot reads zeros. Idle pages are given back as well
// where the process would otherwise pass its peak, and kept where it would
// not.
TEST(BlockCache, IdlePagesAreBoundedAndGivenBack) {
  Cache cache;
  const Allocator& a = cache.allocator();
  std::vector<uint8_t*> blocks;
  // Counted as touched whether or not they are: no memory is needed here.
  for (int i = 0; i < 5; ++i) blocks.push_back(allocate(a, 60 * kMiB));
  for (uint8_t* p : blocks) {
    ASSERT_NE(p, nullptr);
    p[0] = 9;
    a.release(p, 60 * kMiB, 16);
  }
  EXPECT_LE(cache.counts().idleBytes, BlockCache::kMaxIdleBytes);
  EXPECT_GT(cache.counts().idleBytes, 0u);
  cache.cache->trimAll();
  EXPECT_EQ(cache.counts().idleBytes, 0u);
  uint8_t* p = allocate(a, 60 * kMiB);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  a.release(p, 60 * kMiB, 16);

  uint8_t* block = allocate(a, 4 * kMiB);
  ASSERT_NE(block, nullptr);
  fill(block, 4 * kMiB, 1);
  a.release(block, 4 * kMiB, 16);
  const size_t idle = cache.counts().idleBytes;
  ASSERT_GT(idle, 0u);
  cache.cache->trimBelowPeak(0);
  EXPECT_EQ(cache.counts().idleBytes, idle);
  // More than any process's peak could hold.
  cache.cache->trimBelowPeak(size_t{1} << 50);
  EXPECT_EQ(cache.counts().idleBytes, 0u);
}

// Blocks of the general allocator and of a cache are the same blocks:
// either may grow or release what the other allocated.
TEST(BlockCache, BlocksPassBetweenItAndTheGeneralAllocator) {
  const Allocator& general = generalAllocator();
  Cache cache;
  const Allocator& a = cache.allocator();
  uint8_t* first = allocate(general, 3 * kMiB);
  ASSERT_NE(first, nullptr);
  fill(first, 3 * kMiB, 7);
  uint8_t* grown = reallocate(a, first, 3 * kMiB, 5 * kMiB);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, 3 * kMiB, 7));
  a.release(grown, 5 * kMiB, 16);
  uint8_t* cached = allocate(a, 2 * kMiB);
  ASSERT_NE(cached, nullptr);
  fill(cached, 2 * kMiB, 8);
  cached = reallocate(general, cached, 2 * kMiB, 4 * kMiB);
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(holds(cached, 2 * kMiB, 8));
  general.release(cached, 4 * kMiB, 16);
  EXPECT_EQ(cache.counts().liveSlots, 0u);
}

// The address space this process has mapped.
size_t mappedBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  size_t pages = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Under a limit on address space (ulimit -v) a cache still reserves
// slots, smaller ones within half of what the limit leaves, where blocks
// grow in place; blocks past what the limit holds are null, never a crash.
// In a child, whose limit is its own.
TEST(BlockCache, AnAddressSpaceLimitKeepsSlotsWithinIt) {
  if (kSanitizedMemory) GTEST_SKIP() << "a sanitizer's shadow memory is address space too";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const size_t headroom = size_t{1} << 30;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = mappedBytes() + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    BlockCache* cache = BlockCache::create();
    if (cache == nullptr) _exit(11);
    const size_t slot = cache->counts().slotBytes;
    if (slot < 2 * kMiB || 32 * slot > headroom / 2) _exit(12);
    const Allocator& a = cache->allocator();
    uint8_t* block = allocate(a, kMiB);
    if (block == nullptr || cache->counts().liveSlots != 1) _exit(13);
    fill(block, kMiB, 4);
    if (reallocate(a, block, kMiB, slot / 2) != block || !holds(block, kMiB, 4)) _exit(14);
    std::vector<uint8_t*> more;
    for (size_t total = 0;; total += 64 * kMiB) {
      if (total > headroom) _exit(15);
      uint8_t* p = allocate(a, 64 * kMiB);
      if (p == nullptr) break;
      p[64 * kMiB - 1] = 1;
      more.push_back(p);
    }
    if (more.empty()) _exit(16);
    for (uint8_t* p : more) a.release(p, 64 * kMiB, 16);
    a.release(block, slot / 2, 16);
    cache->drop();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A cache outlives the reference it was created with while another holds
// it; its first use is told apart from the rest.
TEST(BlockCache, LivesWhileReferenced) {
  BlockCache* cache = BlockCache::create();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->firstUse());
  EXPECT_TRUE(cache->counts().inFirstUse);
  EXPECT_FALSE(cache->firstUse());
  cache->finishFirstUse(0);
  EXPECT_FALSE(cache->counts().inFirstUse);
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
