#include "platform/allocator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/check.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAVLIN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RAVLIN_ASAN 1
#endif
#if defined(RAVLIN_ASAN)
#include <sanitizer/asan_interface.h>
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVLIN_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RAVLIN_TSAN 1
#endif

namespace ravlin {

namespace {

// Blocks this large are pages of their own (a mapping or a slot): growing
// one never copies it through the heap, which is what the columns of a
// large document do over and over, from their first tens of kilobytes on.
constexpr size_t kMapThreshold = 64u << 10;
// A cache takes smaller blocks into slots too: the heap would give the
// pages of a conversion's small chunks back to the system after every
// conversion and fault them in again in the next.
constexpr size_t kSlotThreshold = 16u << 10;
constexpr size_t kPage = 4096;

// Reserved address space comes in regions of this many slots; a cache holds
// at most kMaxRegions of them, which is more blocks than a conversion lives
// with at once.
constexpr size_t kSlotsPerRegion = 32;
constexpr size_t kMaxRegions = 32;
constexpr size_t kMaxSlots = kSlotsPerRegion * kMaxRegions;

// Huge pages. On a virtual machine that maps every page of a process a
// second time, the first touch of a 4 KiB page costs tens of microseconds,
// and a 10 MB conversion touches thousands of them, while a 2 MiB page
// costs what a few to a few dozen small ones do. So a block is held in huge
// pages over every 2 MiB span it fills half of or more past the first; a
// span it had reached in small pages is collapsed into a huge one once it
// grows there. The first span, where it started in small pages, is left
// as it is: collapsing it copies what it holds, stops every thread of the
// process to flush its address translations, and makes all of the span
// resident, where a block that ends in it (a column of a 1 MB table) needs
// only what it grew by, faulted in with one call (the system may still
// collapse it later, in the background). A block smaller than that stays
// in small pages, which hold no more than it needs.
constexpr size_t kHugePage = size_t{2} << 20;

// Cells: slots of 128 KiB, sixteen to a 2 MiB span, for blocks that start
// that small. The first touch of a page in a span no page of the process
// has touched yet costs the system a page table as well; on a virtual
// machine that keeps a second copy of every table, that is several times
// the cost of the page, and so is removing it at the end. Slots half a
// gigabyte apart would pay it for every block, and a small conversion
// holds a dozen blocks of a few pages each. A block that outgrows its cell
// is copied to a slot: at most 128 KiB, onto pages filled in one call.
constexpr size_t kCellBytes = size_t{128} << 10;
constexpr size_t kMaxCells = 256;
constexpr size_t kCellAreaBytes = kMaxCells * kCellBytes + kHugePage;

// An input this large makes a conversion whose lists outgrow their cells:
// a block past this size there is a list on its way up (an arena hands out
// smaller ones from its chunks) and starts on a slot, where it grows in
// place, rather than be copied out of a cell whose pages are then given
// back, a flush of every thread's address translations each time.
constexpr uint64_t kLargeInput = uint64_t{1} << 20;
constexpr size_t kLargeInputCellBytes = size_t{32} << 10;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// --- reserved address space under a limit
//
// Reserved address space counts against the process's limits on it
// (RLIMIT_AS, and RLIMIT_DATA, which counts writable private mappings
// touched or not) as much as memory in use does. A service that caps a
// worker at a few gigabytes would refuse the first region of half-gigabyte
// slots, and every block would then be a mapping of its own, faulted in
// page by page: three to five times slower. So under a limit, slots are
// as large as lets a region of them fit in the budget below, and regions
// are reserved while they fit; blocks too large for such a slot, and those
// past the slots the budget allows, are mappings of their own, which the
// limit bounds as it bounds any memory.

std::atomic<size_t>& processReservedBytes() {
  static std::atomic<size_t> bytes{0};
  return bytes;
}

// The smaller of the two limits in force, SIZE_MAX when neither is set.
size_t addressSpaceLimit() {
  size_t limit = SIZE_MAX;
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(which, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < limit) {
      limit = static_cast<size_t>(r.rlim_cur);
    }
  }
  return limit;
}

// The process's mapped and resident bytes, as /proc/self/statm gives them
// ("size resident shared ...", in pages); false when it cannot be read.
bool readStatm(size_t& mapped, size_t& resident) {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) return false;
  const char* end = text + n;
  size_t sizePages = 0;
  size_t residentPages = 0;
  const auto size = std::from_chars(text, end, sizePages);
  if (size.ec != std::errc() || size.ptr == end || *size.ptr != ' ') return false;
  if (std::from_chars(size.ptr + 1, end, residentPages).ec != std::errc()) return false;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  mapped = sizePages * page;
  resident = residentPages * page;
  return true;
}

// The address space the process has mapped so far (its code, heap, thread
// stacks and blocks), 0 when it cannot be read.
size_t mappedBytes() {
  size_t mapped = 0;
  size_t resident = 0;
  return readStatm(mapped, resident) ? mapped : 0;
}

// Reservations of every cache of the process take at most half of what the
// limit leaves past what was mapped before them: the other half holds the
// blocks that are mappings of their own, so that a conversion that fits
// under the limit without slots still fits beside them.
size_t reservationBudget() {
  const size_t limit = addressSpaceLimit();
  if (limit == SIZE_MAX) return SIZE_MAX;
  const size_t reserved = processReservedBytes().load(std::memory_order_relaxed);
  const size_t mapped = mappedBytes();
  const size_t others = mapped > reserved ? mapped - reserved : 0;
  return limit > others ? (limit - others) / 2 : 0;
}

// Counts `bytes` more of reserved address space against the budget; false,
// counting nothing, when the budget has no room for them.
bool takeReservation(size_t bytes) {
  const size_t budget = reservationBudget();
  std::atomic<size_t>& reserved = processReservedBytes();
  size_t now = reserved.load(std::memory_order_relaxed);
  do {
    if (bytes > budget || now > budget - bytes) return false;
  } while (!reserved.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void giveReservation(size_t bytes) { processReservedBytes().fetch_sub(bytes, std::memory_order_relaxed); }

// The size of a new cache's slots: the largest, down to a huge page, of
// which a region fits in what the budget leaves.
size_t slotBytesFor(size_t budget) {
  const size_t reserved = processReservedBytes().load(std::memory_order_relaxed);
  const size_t room = budget > reserved ? budget - reserved : 0;
  size_t slot = BlockCache::kSlotBytes;
  while (slot > kHugePage && kSlotsPerRegion * slot + kHugePage > room) slot /= 2;
  return slot;
}

// The record in front of every block that is pages of its own.
struct BlockHeader {
  uint64_t mapped;  // a mapping of its own: its bytes, header included; a slot: 0
  BlockCache::State* cache;
  uint32_t slot;
  uint32_t unused;
  uint64_t pad[5];
};
constexpr size_t kHeader = sizeof(BlockHeader);
static_assert(kHeader == 64);

size_t roundUp(size_t size, size_t unit) { return (size + unit - 1) & ~(unit - 1); }
size_t pageRound(size_t size) { return roundUp(size, kPage); }

// Whether a block of `size` is pages of its own rather than heap memory:
// the general allocator's (no context) from 64 KiB, a cache's from 16 KiB.
bool isMapped(const void* context, size_t size, size_t align) {
  return size >= (context == nullptr ? kMapThreshold : kSlotThreshold) && align <= 16;
}

BlockHeader* headerOf(void* ptr) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(ptr) - kHeader); }

// Pages a released block keeps for the next one are out of bounds to
// everyone until then, so that the address sanitizer sees a late use.
void markIdle(uintptr_t start, size_t length) {
#if defined(RAVLIN_ASAN)
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(start), length);
#else
  (void)start;
  (void)length;
#endif
}

void markInUse(uintptr_t start, size_t length) {
#if defined(RAVLIN_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), length);
#else
  (void)start;
  (void)length;
#endif
}

void* mapFresh(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// --- blocks that are mappings of their own

void* allocatePlain(size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  void* p = mapFresh(bytes);
  if (p == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(p);
  *h = BlockHeader{bytes, nullptr, 0, 0, {}};
  return static_cast<char*>(p) + kHeader;
}

void releasePlain(BlockHeader* h) { munmap(h, h->mapped); }

void* reallocatePlain(BlockHeader* h, size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  if (bytes <= h->mapped) return reinterpret_cast<char*>(h) + kHeader;
#if defined(RAVLIN_TSAN)
  // The thread sanitizer follows mappings made and removed, not moved: the
  // accesses to the addresses a moved mapping leaves would stay on record
  // and meet whatever the system maps there next, in another thread. So it
  // is shown a new mapping, a copy and the old one removed.
  void* p = mapFresh(bytes);
  if (p == nullptr) return nullptr;
  std::memcpy(p, h, h->mapped);
  munmap(h, h->mapped);
#else
  void* p = mremap(h, h->mapped, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return nullptr;
#endif
  h = static_cast<BlockHeader*>(p);
  h->mapped = bytes;
  return reinterpret_cast<char*>(h) + kHeader;
}

// Idle pages over every cache of the process.
std::atomic<size_t>& processIdleBytes() {
  static std::atomic<size_t> bytes{0};
  return bytes;
}

}  // namespace

// --- the block cache

struct BlockCache::State {
  struct Slot {
    uintptr_t base;
    size_t touched;  // bytes from the base that may be resident
    size_t capacity;  // kCellBytes for a cell, else slotBytes
    bool live;
  };
  std::mutex lock;
  std::atomic<uint32_t> references{1};
  // The size of this cache's slots (BlockCache::kSlotBytes but under an
  // address-space limit), and of a region of them.
  size_t slotBytes = BlockCache::kSlotBytes;
  size_t regionBytes = 0;
  uintptr_t reservations[kMaxRegions];
  uintptr_t regions[kMaxRegions];  // the first slot of each
  size_t regionCount = 0;
  bool reserveFailed = false;
  size_t bigSlots = 0;  // slots in the regions, the cells apart
  uintptr_t cellReservation = 0;
  uintptr_t cellArea = 0;  // the first cell, at a whole huge page
  size_t cellCount = 0;
  bool cellReserveFailed = false;
  Slot slots[kMaxSlots + kMaxCells];
  size_t slotCount = 0;
  size_t liveSlots = 0;
  size_t idleBytes = 0;
  std::atomic<bool> used{false};
  // The cache's first use, when blocks choose slots by the pages they hold
  // (chooseSlot).
  bool firstUse = false;
  // The conversion under way reads an input large enough that its growing
  // blocks start on slots (expectInput).
  bool largeInput = false;
};

namespace {

using State = BlockCache::State;
using Slot = BlockCache::State::Slot;

// Gives the idle pages of a free slot back. Under the cache's lock.
void trimSlot(State& s, Slot& slot) {
  if (slot.touched == 0) return;
  // Trimmed pages read as zeros; only idle touched pages stay marked.
  markInUse(slot.base, slot.touched);
  madvise(reinterpret_cast<void*>(slot.base), slot.touched, MADV_DONTNEED);
  s.idleBytes -= slot.touched;
  processIdleBytes().fetch_sub(slot.touched, std::memory_order_relaxed);
  slot.touched = 0;
}

// The free slot with the most touched bytes, or null. Under the cache's
// lock.
Slot* mostTouched(State& s) {
  Slot* most = nullptr;
  for (size_t i = 0; i < s.slotCount; ++i) {
    Slot& slot = s.slots[i];
    if (!slot.live && (most == nullptr || slot.touched > most->touched)) most = &slot;
  }
  return most;
}

// Faults in the small pages of a block's bytes [from, to) in one call,
// where the system can (Linux 5.14 on); else they fault one at a time when
// touched. Only the first span: past it the block is in huge pages, a
// fault per 2 MiB already, and filling them ahead would make resident what
// the block may never reach (a column grown by half, a tenth of it used).
void populate(uintptr_t base, size_t from, size_t to) {
  if (to > kHugePage) to = kHugePage;
  if (from < to) madvise(reinterpret_cast<void*>(base + from), to - from, MADV_POPULATE_WRITE);
}

// Raises the touched bytes of the live `slot` to `need`. Later conversions
// find their blocks' pages in place. Returns where the block's pages not
// touched before begin (`need` when there are none). Under the cache's
// lock.
size_t raiseTouched(Slot& slot, size_t need) {
  const size_t at = slot.touched;
  if (at >= need) return need;
  // Whole spans are huge pages, and so is the last one once the block fills
  // half of it.
  size_t to = need & ~(kHugePage - 1);
  if (need - to >= kHugePage / 2) to += kHugePage;
  const size_t from = at & ~(kHugePage - 1);
  if (to > from) {
    madvise(reinterpret_cast<void*>(slot.base + from), to - from, MADV_HUGEPAGE);
    // A page the block had reached there would keep the span's rest in
    // small pages too.
    if (at > from && from > 0) madvise(reinterpret_cast<void*>(slot.base + from), kHugePage, MADV_COLLAPSE);
  }
  slot.touched = to > need ? to : need;
  return at;
}

// A fresh slot, reserving a region when every reserved one is taken. Under
// the cache's lock; null when address space cannot be had.
Slot* newSlot(State& s) {
  if (s.bigSlots == s.regionCount * kSlotsPerRegion) {
    if (s.reserveFailed || s.regionCount == kMaxRegions) return nullptr;
    // No memory stands behind the reservation until a page is touched, and
    // none of it is counted against the system's commit limit.
    // One huge page more, so that the slots can start at whole ones.
    if (!takeReservation(s.regionBytes)) {
      s.reserveFailed = true;
      return nullptr;
    }
    void* p = mmap(nullptr, s.regionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      giveReservation(s.regionBytes);
      s.reserveFailed = true;
      return nullptr;
    }
    const uintptr_t first = roundUp(reinterpret_cast<uintptr_t>(p), kHugePage);
    // Huge pages would make every touched slot hold at least 2 MiB.
    madvise(reinterpret_cast<void*>(first), kSlotsPerRegion * s.slotBytes, MADV_NOHUGEPAGE);
    s.reservations[s.regionCount] = reinterpret_cast<uintptr_t>(p);
    s.regions[s.regionCount++] = first;
  }
  const size_t k = s.bigSlots++;
  Slot& slot = s.slots[s.slotCount++];
  slot = Slot{s.regions[k / kSlotsPerRegion] + (k % kSlotsPerRegion) * s.slotBytes, 0, s.slotBytes, false};
  return &slot;
}

// A fresh cell, reserving the cells' span at the first. Under the cache's
// lock; null when every cell is taken or address space cannot be had.
Slot* newCell(State& s) {
  if (s.cellCount == kMaxCells) return nullptr;
  if (s.cellArea == 0) {
    if (s.cellReserveFailed) return nullptr;
    if (!takeReservation(kCellAreaBytes)) {
      s.cellReserveFailed = true;
      return nullptr;
    }
    void* p = mmap(nullptr, kCellAreaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      giveReservation(kCellAreaBytes);
      s.cellReserveFailed = true;
      return nullptr;
    }
    s.cellReservation = reinterpret_cast<uintptr_t>(p);
    s.cellArea = roundUp(s.cellReservation, kHugePage);
    madvise(reinterpret_cast<void*>(s.cellArea), kMaxCells * kCellBytes, MADV_NOHUGEPAGE);
  }
  Slot& slot = s.slots[s.slotCount++];
  slot = Slot{s.cellArea + s.cellCount++ * kCellBytes, 0, kCellBytes, false};
  return &slot;
}

// The slot for a new block of `need` bytes among the cells (`cells`) or
// the slots: the free one reserved first, else a fresh one. Blocks do not
// choose by size: a conversion done again then puts every block on the slot
// it had the last time, which holds every page it needs, while choosing by
// the pages slots hold now sends blocks to other slots every time, and the
// pages they touch add up.
//
// In the cache's first use, though, a block takes a free slot that holds
// its pages and not many more, else an untouched one: so the pages of a
// large block released early go to a block as large, such as an output
// sized from the input, not to whichever comes next. The conversion after
// it settles every block on its slot again.
//
// Under the cache's lock; null when none can be had.
Slot* chooseAmong(State& s, size_t need, bool cells) {
  auto free = [&](const Slot& slot) { return !slot.live && (slot.capacity == kCellBytes) == cells; };
  // Cells are too small for the choice to pay: any one's pages serve.
  if (s.firstUse && !cells) {
    Slot* fit = nullptr;
    Slot* untouched = nullptr;
    for (size_t i = 0; i < s.slotCount; ++i) {
      Slot& slot = s.slots[i];
      if (!free(slot)) continue;
      if (slot.touched >= need && slot.touched / 2 <= need && (fit == nullptr || slot.touched < fit->touched)) {
        fit = &slot;
      }
      if (slot.touched == 0 && untouched == nullptr) untouched = &slot;
    }
    if (fit != nullptr) return fit;
    if (untouched != nullptr) return untouched;
    if (Slot* fresh = cells ? newCell(s) : newSlot(s)) return fresh;
  }
  // A list that would have started in a cell leaves the slots that hold
  // huge pages to the blocks that fill them.
  const bool small = !cells && s.largeInput && need <= kCellBytes;
  for (size_t i = 0; i < s.slotCount; ++i) {
    if (free(s.slots[i]) && !(small && s.slots[i].touched >= kHugePage)) return &s.slots[i];
  }
  return cells ? newCell(s) : newSlot(s);
}

// A cell for a block that fits one, else a slot.
Slot* chooseSlot(State& s, size_t need) {
  if (need <= kCellBytes && !(s.largeInput && need > kLargeInputCellBytes)) {
    if (Slot* cell = chooseAmong(s, need, true)) return cell;
  }
  return chooseAmong(s, need, false);
}

// Marks `slot` as holding a block of `need` bytes, header included, and
// returns where its untouched pages begin. Under the cache's lock.
size_t takeSlot(State& s, Slot& slot, size_t need) {
  s.idleBytes -= slot.touched;
  processIdleBytes().fetch_sub(slot.touched, std::memory_order_relaxed);
  slot.live = true;
  ++s.liveSlots;
  // Pages past what the block needs would stay idle while it lives. A huge
  // page is kept whole: cutting one splits it.
  const size_t keep = slot.touched >= kHugePage / 2 ? roundUp(need, kHugePage) : need;
  if (s.firstUse && slot.touched > keep + (size_t{256} << 10)) {
    markInUse(slot.base + keep, slot.touched - keep);
    madvise(reinterpret_cast<void*>(slot.base + keep), slot.touched - keep, MADV_DONTNEED);
    slot.touched = keep;
  }
  return raiseTouched(slot, need);
}

void* startBlock(State& s, Slot& slot, size_t need) {
  markInUse(slot.base, need);
  auto* h = reinterpret_cast<BlockHeader*>(slot.base);
  *h = BlockHeader{0, &s, static_cast<uint32_t>(&slot - s.slots), 0, {}};
  return reinterpret_cast<char*>(slot.base) + kHeader;
}

void* allocateSlot(State& s, size_t size) {
  if (size > s.slotBytes - kHeader) return allocatePlain(size);
  const size_t need = pageRound(kHeader + size);
  Slot* slot;
  size_t fresh = need;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    slot = chooseSlot(s, need);
    if (slot != nullptr) fresh = takeSlot(s, *slot, need);
  }
  if (slot == nullptr) return allocatePlain(size);
  // A block larger than a cell is an input, an output or a chunk sized to
  // be filled: its fresh pages in one call cost half what a fault each
  // does. A cell's block may use a page of its dozens.
  if (need > kCellBytes) populate(slot->base, fresh, need);
  return startBlock(s, *slot, need);
}

// Frees the slot `index`; `outgrown` when its block moved out of a cell.
void releaseSlot(State& s, uint32_t index, bool outgrown = false) {
  std::lock_guard<std::mutex> guard(s.lock);
  Slot& slot = s.slots[index];
  RV_CHECK(slot.live);
  slot.live = false;
  --s.liveSlots;
  markIdle(slot.base, slot.touched);
  s.idleBytes += slot.touched;
  const size_t processIdle = processIdleBytes().fetch_add(slot.touched, std::memory_order_relaxed) + slot.touched;
  // In the first use, the cells that growing blocks leave behind would add
  // up on the peak of a process that converts once (a 10 MB table leaves
  // dozens); later conversions keep them for their blocks' next start.
  if ((outgrown && s.firstUse) || s.idleBytes > BlockCache::kMaxIdleBytes ||
      processIdle > BlockCache::kMaxProcessIdleBytes) {
    trimSlot(s, slot);
  }
}

// Grows the block in slot `index` to `size` bytes: in place, or copied out
// of its cell into a slot, or past the size of a slot into a mapping of its
// own.
void* reallocateSlot(State& s, uint32_t index, void* ptr, size_t oldSize, size_t size) {
  const size_t need = size > s.slotBytes - kHeader ? SIZE_MAX : pageRound(kHeader + size);
  std::unique_lock<std::mutex> guard(s.lock);
  Slot& slot = s.slots[index];
  if (need > slot.capacity) {
    guard.unlock();
    void* moved = allocateSlot(s, size);
    if (moved == nullptr) return nullptr;
    populate(reinterpret_cast<uintptr_t>(headerOf(moved)), 0, pageRound(kHeader + oldSize));
    std::memcpy(moved, ptr, oldSize);
    releaseSlot(s, index, true);
    return moved;
  }
  // Pages below the slot's touched ones may still be marked idle.
  markInUse(slot.base, need);
  const size_t fresh = raiseTouched(slot, need);
  const uintptr_t base = slot.base;
  guard.unlock();
  // A block grows when it is full, and goes on filling what it grew by.
  populate(base, fresh, need);
  return ptr;
}

// --- the allocator functions, shared by the general allocator (no cache)
// and every block cache

void* blockAllocate(void* context, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (isMapped(context, size, align)) {
    return context == nullptr ? allocatePlain(size) : allocateSlot(*static_cast<State*>(context), size);
  }
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void blockRelease(void* context, void* ptr, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (!isMapped(context, size, align)) {
    std::free(ptr);
    return;
  }
  BlockHeader* h = headerOf(ptr);
  if (h->cache == nullptr) {
    releasePlain(h);
  } else {
    releaseSlot(*h->cache, h->slot);
  }
}

void* blockReallocate(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) {
  if (oldSize == 0) oldSize = 1;
  if (newSize == 0) newSize = 1;
  if (isMapped(context, oldSize, align) && isMapped(context, newSize, align)) {
    BlockHeader* h = headerOf(ptr);
    if (h->cache == nullptr) return reallocatePlain(h, newSize);
    return reallocateSlot(*h->cache, h->slot, ptr, oldSize, newSize);
  }
  void* moved = blockAllocate(context, newSize, align);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, oldSize < newSize ? oldSize : newSize);
  blockRelease(context, ptr, oldSize, align);
  return moved;
}

constexpr Allocator kGeneral{blockAllocate, blockRelease, nullptr, blockReallocate};

}  // namespace

const Allocator& generalAllocator() { return kGeneral; }

BlockCache* BlockCache::create() {
  void* memory = std::malloc(sizeof(BlockCache));
  void* state = std::malloc(sizeof(State));
  if (memory == nullptr || state == nullptr) {
    std::free(memory);
    std::free(state);
    return nullptr;
  }
  auto* cache = new (memory) BlockCache();
  // Default- rather than value-initialised: the slot tables are read only
  // as far as they are filled, and zeroing them would touch every page of
  // a record of some 25 KB in a process that converts once.
  cache->state_ = new (state) State;
  cache->state_->slotBytes = slotBytesFor(reservationBudget());
  cache->state_->regionBytes = kSlotsPerRegion * cache->state_->slotBytes + kHugePage;
  cache->allocator_ = Allocator{blockAllocate, blockRelease, cache->state_, blockReallocate};
  return cache;
}

bool BlockCache::firstUse() {
  if (state_->used.exchange(true, std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->firstUse = true;
  return true;
}

void BlockCache::retain() { state_->references.fetch_add(1, std::memory_order_relaxed); }

void BlockCache::drop() {
  if (state_->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  State& s = *state_;
  RV_CHECK(s.liveSlots == 0);
  processIdleBytes().fetch_sub(s.idleBytes, std::memory_order_relaxed);
  for (size_t i = 0; i < s.slotCount; ++i) markInUse(s.slots[i].base, s.slots[i].touched);
  for (size_t i = 0; i < s.regionCount; ++i) {
    munmap(reinterpret_cast<void*>(s.reservations[i]), s.regionBytes);
    giveReservation(s.regionBytes);
  }
  if (s.cellReservation != 0) {
    munmap(reinterpret_cast<void*>(s.cellReservation), kCellAreaBytes);
    giveReservation(kCellAreaBytes);
  }
  s.~State();
  std::free(state_);
  this->~BlockCache();
  std::free(this);
}

void BlockCache::expectInput(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->largeInput = bytes >= kLargeInput;
}

void BlockCache::finishFirstUse(size_t coming) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->firstUse = false;
  }
  trimBelowPeak(coming);
}

void BlockCache::trimBelowPeak(size_t coming) {
  // Nothing coming cannot lift the process past its peak.
  if (coming == 0) return;
  const ProcessMemory m = processMemory();
  if (!m.known) {
    trimAll();
    return;
  }
  const size_t after = m.resident + coming;
  size_t over = after > m.peak ? after - m.peak : 0;
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  // The fullest slots go first: fewest calls for the bytes.
  while (over > 0) {
    Slot* most = mostTouched(s);
    if (most == nullptr || most->touched == 0) break;
    over = most->touched < over ? over - most->touched : 0;
    trimSlot(s, *most);
  }
}

void BlockCache::trimAll() {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  for (size_t i = 0; i < s.slotCount; ++i) {
    if (!s.slots[i].live) trimSlot(s, s.slots[i]);
  }
}

BlockCache::Counts BlockCache::counts() const {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  Counts c;
  c.slots = s.slotCount;
  c.liveSlots = s.liveSlots;
  c.idleBytes = s.idleBytes;
  c.inFirstUse = s.firstUse;
  c.slotBytes = s.slotBytes;
  for (size_t i = 0; i < s.slotCount; ++i) c.touchedBytes += s.slots[i].touched;
  return c;
}

ProcessMemory processMemory() {
  ProcessMemory m;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0) return m;
  size_t mapped = 0;
  if (!readStatm(mapped, m.resident)) return m;
  m.peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
  m.known = true;
  return m;
}

}  // namespace ravlin
