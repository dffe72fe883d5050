#include "platform/allocator.h"

#include <cstdlib>

namespace ravlin {

namespace {

void* gpaAllocate(void*, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void gpaRelease(void*, void* ptr, size_t, size_t) { std::free(ptr); }

constexpr Allocator kGeneral{gpaAllocate, gpaRelease, nullptr};

}  // namespace

const Allocator& generalAllocator() { return kGeneral; }

}  // namespace ravlin
