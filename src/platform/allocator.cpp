#include "platform/allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ravlin {

namespace {

// Blocks this large are mapped pages of their own: growing one remaps its
// pages instead of copying them and faulting in fresh ones, which is what
// the columns of a large document do over and over, from their first tens
// of kilobytes on.
constexpr size_t kMapThreshold = 64u << 10;
constexpr size_t kPage = 4096;

size_t pageRound(size_t size) { return (size + kPage - 1) & ~(kPage - 1); }

void* mapPages(size_t size) {
  void* p = mmap(nullptr, pageRound(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* gpaAllocate(void*, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (size >= kMapThreshold && align <= kPage) {
    if (size > SIZE_MAX - kPage) return nullptr;
    return mapPages(size);
  }
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void gpaRelease(void*, void* ptr, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (size >= kMapThreshold && align <= kPage) {
    munmap(ptr, pageRound(size));
    return;
  }
  std::free(ptr);
}

void* gpaReallocate(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) {
  if (oldSize == 0) oldSize = 1;
  if (newSize == 0) newSize = 1;
  const bool oldMapped = oldSize >= kMapThreshold && align <= kPage;
  const bool newMapped = newSize >= kMapThreshold && align <= kPage;
  if (oldMapped && newMapped) {
    if (newSize > SIZE_MAX - kPage) return nullptr;
    void* p = mremap(ptr, pageRound(oldSize), pageRound(newSize), MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
  }
  void* moved = gpaAllocate(context, newSize, align);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, oldSize < newSize ? oldSize : newSize);
  gpaRelease(context, ptr, oldSize, align);
  return moved;
}

constexpr Allocator kGeneral{gpaAllocate, gpaRelease, nullptr, gpaReallocate};

}  // namespace

const Allocator& generalAllocator() { return kGeneral; }

}  // namespace ravlin
