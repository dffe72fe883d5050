// A region allocator released in one step. Small requests are bumped out of
// chunks; large ones are blocks of their own, so that a growing list frees
// its outgrown copy instead of keeping it until the arena goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/allocator.h"

namespace ravlin {

class Arena {
 public:
  // Requests above this size get a block of their own.
  static constexpr size_t kLargeThreshold = 32 * 1024;

  explicit Arena(const Allocator& backing = generalAllocator()) : backing_(&backing) {}
  ~Arena() { releaseAll(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;

  // Null when memory runs out. `align` is at most 16.
  void* allocate(size_t size, size_t align = alignof(std::max_align_t));

  // Grows (or shrinks) a block from this arena to `newSize`, keeping its first
  // min(oldSize, newSize) bytes. The last small block grows in place; a large
  // block is moved and the old one released. Null when memory runs out; the
  // old block is then still valid.
  void* reallocate(void* ptr, size_t oldSize, size_t newSize, size_t align = alignof(std::max_align_t));

  // Gives a large block back early; small blocks stay until releaseAll.
  void releaseBlock(void* ptr, size_t size);

  // Takes the large block `ptr` of `size` bytes over from `from`, an arena
  // over the same backing allocator: from then on this arena releases it,
  // and `from` no longer does. Neither arena may be in use elsewhere
  // meanwhile.
  void adoptBlock(Arena& from, void* ptr, size_t size);

  // Releases every buffer at once. The arena stays usable.
  void releaseAll();

  template <class T>
  T* allocateArray(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate(count * sizeof(T), alignof(T) < 16 ? alignof(T) : 16));
  }

  // Bytes currently held from the backing allocator (chunks and large blocks).
  size_t bytesHeld() const { return bytesHeld_; }
  const Allocator& backing() const { return *backing_; }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;  // usable bytes after the header
  };
  struct LargeBlock {
    LargeBlock* prev;
    LargeBlock* next;
    size_t size;
    size_t pad;
  };
  static_assert(sizeof(Chunk) % 16 == 0 && sizeof(LargeBlock) % 16 == 0);

  void* allocateLarge(size_t size);
  void* allocateSmall(size_t size, size_t align);

  const Allocator* backing_;
  Chunk* chunks_ = nullptr;
  LargeBlock* large_ = nullptr;
  uintptr_t cursor_ = 0;
  uintptr_t end_ = 0;
  uintptr_t lastBlock_ = 0;  // start of the most recent small block
  size_t nextChunkSize_ = 16 * 1024;
  size_t bytesHeld_ = 0;
};

}  // namespace ravlin
