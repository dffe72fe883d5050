// The process-wide general-purpose allocator, the per-thread block cache
// conversions allocate from, and the small interface through which arenas
// and results reach either. Allocation failure is a null pointer, never an
// exception or an abort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct Allocator {
  void* (*allocateFn)(void* context, size_t size, size_t align);
  void (*releaseFn)(void* context, void* ptr, size_t size, size_t align);
  void* context;
  // Optional: moves a block to `newSize` keeping its bytes, cheaper than
  // allocate-copy-release (large blocks are remapped or grown in place, not
  // copied). Null on failure, the old block then still valid. When absent,
  // callers copy.
  void* (*reallocateFn)(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) = nullptr;

  void* allocate(size_t size, size_t align) const { return allocateFn(context, size, align); }
  void release(void* ptr, size_t size, size_t align) const {
    if (ptr != nullptr) releaseFn(context, ptr, size, align);
  }
};

// Thread-safe; the same record for every caller. Blocks of 64 KiB and more
// are mappings of their own, grown by remapping.
const Allocator& generalAllocator();

// The memory of one worker thread's conversions, kept from one conversion to
// the next so that a steady run of them asks the system for nothing: no
// mapping, no remapping, no unmapping, and no page it has not touched before.
//
// Blocks of 16 KiB and more each take a slot: a stretch of address space
// reserved once (512 MiB of it, no memory behind it until touched), where
// the block grows in place. Under a limit on address space (ulimit -v,
// RLIMIT_DATA) the slots of all caches take at most half of what the
// limit leaves the process, each smaller so that a region of 32 fits:
// 16 MiB under a limit of 2 GB. A block that starts at 128 KiB or less takes a
// cell instead, a slot of that size beside its fellows (a small conversion
// then touches one span of pages, not a dozen far apart), and is copied to
// a slot once it outgrows it; in a conversion of a large input (see
// expectInput) only one of 32 KiB or less does. A released slot keeps its touched pages for
// the next block, and a new block takes the free slot reserved first: the
// same conversion done again puts every block where it was the last time,
// on pages already touched. Smaller blocks come from the general allocator.
//
// The fresh pages of a block larger than a cell, and those a block grows
// by, are faulted in with one call, not one fault each.
//
// The first use of a cache (see firstUse) is a thread's first conversion,
// the only one of a process that converts once: there blocks take the free
// slots whose pages fit them, so that a block as large as one released
// before it finds its pages in place. Pages never move between slots:
// moving them costs the whole process a flush of its address translations.
//
// A block that fills half a 2 MiB span or more is held in huge pages there,
// where the system allows them: a conversion's first touch of its large
// blocks then costs a fault per 2 MiB rather than per 4 KiB.
//
// Idle touched pages are bounded: at most kMaxIdleBytes in one cache and
// kMaxProcessIdleBytes over the process; past either, released slots give
// their pages back at once. A slot keeps the most its blocks ever touched,
// so a cache settles at the sum of those, not at a conversion's peak: a
// million-cell workbook settles near 200 MiB (its first conversion peaks
// at 86), and a bound below that would fault its pages in on every
// conversion. A block larger than a slot, or any block once
// address space cannot be reserved, is a mapping of its own, as the general
// allocator makes it.
//
// Its blocks of 64 KiB and more and the general allocator's are the same
// kind of block: each may release or grow what the other allocated.
// Allocation and release are thread-safe (a result may be freed on any
// thread); a cache is reference counted, and goes, with all its address
// space, when the last reference is dropped. Every block must have been
// released by then.
class BlockCache {
 public:
  static constexpr size_t kSlotBytes = size_t{512} << 20;
  static constexpr size_t kMaxIdleBytes = size_t{256} << 20;
  static constexpr size_t kMaxProcessIdleBytes = size_t{1} << 30;

  // A cache with one reference, or null when memory runs out.
  static BlockCache* create();
  void retain();
  void drop();

  const Allocator& allocator() const { return allocator_; }
  // True for the first call on this cache, false for every later one. The
  // first call starts the cache's first use; finishFirstUse ends it, and
  // then trims as trimBelowPeak(coming) does.
  bool firstUse();
  void finishFirstUse(size_t coming);
  // Tells the cache the size of the input the conversion under way reads,
  // once known; 0 when none is under way. A large one's growing blocks
  // start on slots rather than in cells (every conversion of it alike, so
  // that one done again finds its blocks' pages where they were).
  void expectInput(uint64_t bytes);

  // Gives idle pages back until, once `coming` more bytes are touched, the
  // process is at most at its highest resident memory so far. For a
  // conversion whose caller is about to copy its artifact: without it, a
  // process that converts once peaks at the copy.
  void trimBelowPeak(size_t coming);
  // Gives back the idle pages of every free slot.
  void trimAll();

  struct Counts {
    size_t slots = 0;       // slots reserved so far
    size_t liveSlots = 0;   // slots holding a block
    size_t idleBytes = 0;   // touched pages of free slots
    size_t touchedBytes = 0;  // touched pages of all slots
    bool inFirstUse = false;  // between firstUse and finishFirstUse
    size_t slotBytes = 0;     // the size of this cache's slots
  };
  Counts counts() const;

  struct State;

 private:
  BlockCache() = default;
  ~BlockCache() = default;
  State* state_ = nullptr;
  Allocator allocator_{};
};

// The process's resident memory now and at its highest.
struct ProcessMemory {
  size_t peak = 0;
  size_t resident = 0;
  bool known = false;
};
ProcessMemory processMemory();

}  // namespace ravlin
