/*
 * Small requests are bumped from a cursor through chunks taken from the backing allocator, each
 * new chunk twice the last up to 1 MiB. Requests over kLargeThreshold get their own backing
 * allocation, linked in a doubly linked list, so only these can be released, resized or handed to
 * another arena one at a time. releaseAll returns everything to the backing. bytesHeld_ counts
 * what is taken from the backing, headers included.
 */
#include "core/arena.h"

#include <cstring>
#include <utility>

#include "core/check.h"

namespace ravlin {

namespace {
constexpr size_t kMaxChunk = 1024 * 1024;
// Align must be a power of two: v=13, align=8 gives (13+7) & ~7 = 16.
uintptr_t alignUp(uintptr_t v, size_t align) { return (v + (align - 1)) & ~static_cast<uintptr_t>(align - 1); }
}  // namespace

// backing_ is copied first so that the releaseAll inside operator= has a backing to release
// through.
Arena::Arena(Arena&& other) noexcept : backing_(other.backing_) { *this = std::move(other); }

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this == &other) return *this;
  releaseAll();
  backing_ = other.backing_;
  chunks_ = std::exchange(other.chunks_, nullptr);
  large_ = std::exchange(other.large_, nullptr);
  cursor_ = std::exchange(other.cursor_, 0);
  end_ = std::exchange(other.end_, 0);
  lastBlock_ = std::exchange(other.lastBlock_, 0);
  // The moved-from arena is left empty and back at the first chunk size, so it can allocate again.
  nextChunkSize_ = std::exchange(other.nextChunkSize_, 16 * 1024);
  bytesHeld_ = std::exchange(other.bytesHeld_, 0);
  return *this;
}

void* Arena::allocate(size_t size, size_t align) {
  // Chunks and large blocks come from the backing 16-aligned, so no block can promise more.
  RV_CHECK(align != 0 && (align & (align - 1)) == 0 && align <= 16);
  if (size > kLargeThreshold) return allocateLarge(size);
  // A zero-byte request still takes one byte, so every call returns a distinct address.
  return allocateSmall(size == 0 ? 1 : size, align);
}

void* Arena::allocateSmall(size_t size, size_t align) {
  uintptr_t start = alignUp(cursor_, align);
  // A cursor of 0 means no chunk yet; the rest of a full chunk is abandoned, not reused.
  if (cursor_ == 0 || start + size > end_) {
    size_t chunkSize = nextChunkSize_;
    while (chunkSize < size + align) chunkSize *= 2;
    void* raw = backing_->allocate(sizeof(Chunk) + chunkSize, 16);
    if (raw == nullptr) return nullptr;
    auto* chunk = static_cast<Chunk*>(raw);
    chunk->next = chunks_;
    chunk->size = chunkSize;
    chunks_ = chunk;
    bytesHeld_ += sizeof(Chunk) + chunkSize;
    cursor_ = reinterpret_cast<uintptr_t>(chunk + 1);
    end_ = cursor_ + chunkSize;
    if (nextChunkSize_ < kMaxChunk) nextChunkSize_ *= 2;
    start = alignUp(cursor_, align);
  }
  cursor_ = start + size;
  // Remembered so reallocate can grow or shrink this block in place.
  lastBlock_ = start;
  return reinterpret_cast<void*>(start);
}

void* Arena::allocateLarge(size_t size) {
  // Keeps header plus size from wrapping around.
  if (size > SIZE_MAX - sizeof(LargeBlock)) return nullptr;
  void* raw = backing_->allocate(sizeof(LargeBlock) + size, 16);
  if (raw == nullptr) return nullptr;
  auto* block = static_cast<LargeBlock*>(raw);
  block->prev = nullptr;
  block->next = large_;
  block->size = size;
  block->pad = 0;
  if (large_ != nullptr) large_->prev = block;
  large_ = block;
  bytesHeld_ += sizeof(LargeBlock) + size;
  // The caller's pointer follows the header; releaseBlock and reallocate step back one LargeBlock
  // to find it.
  return block + 1;
}

void* Arena::reallocate(void* ptr, size_t oldSize, size_t newSize, size_t align) {
  if (ptr == nullptr) return allocate(newSize, align);
  auto addr = reinterpret_cast<uintptr_t>(ptr);
  // The most recent small block can move its end in place.
  if (oldSize <= kLargeThreshold && newSize <= kLargeThreshold && addr == lastBlock_ &&
      addr + newSize <= end_) {
    cursor_ = addr + (newSize == 0 ? 1 : newSize);
    return ptr;
  }
  // A large block that stays large moves through the backing allocator,
  // which may remap it rather than copy it.
  if (oldSize > kLargeThreshold && newSize > kLargeThreshold && backing_->reallocateFn != nullptr) {
    auto* block = static_cast<LargeBlock*>(ptr) - 1;
    RV_CHECK(block->size == oldSize);
    if (newSize > SIZE_MAX - sizeof(LargeBlock)) return nullptr;
    void* raw = backing_->reallocateFn(backing_->context, block, sizeof(LargeBlock) + oldSize,
                                       sizeof(LargeBlock) + newSize, 16);
    if (raw == nullptr) return nullptr;
    block = static_cast<LargeBlock*>(raw);
    block->size = newSize;
    if (block->prev != nullptr) block->prev->next = block;
    else large_ = block;
    if (block->next != nullptr) block->next->prev = block;
    // The header sizes cancel, so only the payload difference changes the total.
    bytesHeld_ = bytesHeld_ - oldSize + newSize;
    return block + 1;
  }
  // Small blocks that cannot grow in place are copied; the old copy stays in its chunk until
  // releaseAll.
  void* moved = allocate(newSize, align);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, oldSize < newSize ? oldSize : newSize);
  releaseBlock(ptr, oldSize);
  return moved;
}

void Arena::releaseBlock(void* ptr, size_t size) {
  // Small blocks are never freed singly.
  if (ptr == nullptr || size <= kLargeThreshold) return;
  auto* block = static_cast<LargeBlock*>(ptr) - 1;
  RV_CHECK(block->size == size);
  if (block->prev != nullptr) block->prev->next = block->next;
  else large_ = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  bytesHeld_ -= sizeof(LargeBlock) + size;
  backing_->release(block, sizeof(LargeBlock) + size, 16);
}

// Moves a large block between arenas with the same backing without copying, shifting its bytes
// from one bytesHeld_ to the other.
void Arena::adoptBlock(Arena& from, void* ptr, size_t size) {
  RV_CHECK(from.backing_ == backing_ && ptr != nullptr && size > kLargeThreshold);
  auto* block = static_cast<LargeBlock*>(ptr) - 1;
  RV_CHECK(block->size == size);
  if (block->prev != nullptr) block->prev->next = block->next;
  else from.large_ = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  from.bytesHeld_ -= sizeof(LargeBlock) + size;
  block->prev = nullptr;
  block->next = large_;
  if (large_ != nullptr) large_->prev = block;
  large_ = block;
  bytesHeld_ += sizeof(LargeBlock) + size;
}

void Arena::releaseAll() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    backing_->release(chunks_, sizeof(Chunk) + chunks_->size, 16);
    chunks_ = next;
  }
  while (large_ != nullptr) {
    LargeBlock* next = large_->next;
    backing_->release(large_, sizeof(LargeBlock) + large_->size, 16);
    large_ = next;
  }
  cursor_ = end_ = lastBlock_ = 0;
  nextChunkSize_ = 16 * 1024;
  bytesHeld_ = 0;
}

}  // namespace ravlin
