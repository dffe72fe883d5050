// The process-wide general-purpose allocator and the small interface through
// which arenas and results reach it. Allocation failure is a null pointer,
// never an exception or an abort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct Allocator {
  void* (*allocateFn)(void* context, size_t size, size_t align);
  void (*releaseFn)(void* context, void* ptr, size_t size, size_t align);
  void* context;
  // Optional: moves a block to `newSize` keeping its bytes, cheaper than
  // allocate-copy-release (large blocks are remapped, not copied). Null on
  // failure, the old block then still valid. When absent, callers copy.
  void* (*reallocateFn)(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) = nullptr;

  void* allocate(size_t size, size_t align) const { return allocateFn(context, size, align); }
  void release(void* ptr, size_t size, size_t align) const {
    if (ptr != nullptr) releaseFn(context, ptr, size, align);
  }
};

// Thread-safe; the same record for every caller.
const Allocator& generalAllocator();

// The large blocks a PageReuse has released and not yet moved elsewhere.
struct KeptPages {
  static constexpr size_t kMaxRanges = 256;
  static constexpr size_t kMaxBytes = size_t{128} << 20;
  struct Range {
    uintptr_t start;
    size_t length;
  };
  Range ranges[kMaxRanges];
  size_t count = 0;
  size_t bytes = 0;
};

// The general allocator for one conversion, keeping the pages of the large
// blocks it releases and moving them (not copying) under the blocks it
// allocates or grows next. A fresh page costs far more than its bytes (the
// system zeroes and accounts it on first touch), and a large conversion
// touches many times its input: its input buffer, for one, comes back as
// table scratch and output. Over any other backing allocator it is that
// allocator unchanged.
//
// It starts with the pages the last one handed over, if any. One thread at
// a time. Kept pages go back to the system on returnPages() and when it is
// destroyed, which must come after every block allocated through it was
// released.
class PageReuse {
 public:
  explicit PageReuse(const Allocator& backing = generalAllocator());
  ~PageReuse() { returnPages(); }
  PageReuse(const PageReuse&) = delete;
  PageReuse& operator=(const PageReuse&) = delete;

  const Allocator& allocator() const { return allocator_; }
  void returnPages();
  // Leaves kept pages, as far as `residentLimit` bytes of them are in
  // memory, to the next PageReuse; returns the rest to the system.
  void handOver(size_t residentLimit);
  // The same, keeping no more than leaves the process at most at its peak
  // resident memory once `coming` more bytes are touched.
  void handOverBelowPeak(size_t coming);

 private:
  // handOver with the resident bytes of each kept range measured already.
  void handOverMeasured(size_t residentLimit, const size_t* resident);

  KeptPages kept_;
  Allocator allocator_;
};

// The process's resident memory now and at its highest.
struct ProcessMemory {
  size_t peak = 0;
  size_t resident = 0;
  bool known = false;
};
ProcessMemory processMemory();

}  // namespace ravlin
