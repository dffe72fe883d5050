// The process-wide general-purpose allocator and the small interface through
// which arenas and results reach it. Allocation failure is a null pointer,
// never an exception or an abort.
#pragma once

#include <cstddef>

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

}  // namespace ravlin
