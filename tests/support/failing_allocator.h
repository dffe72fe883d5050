// An allocator that fails on request, for the out-of-memory paths, and
// counts what passes through it: bytes rather than resident pages, so that
// a test of how memory grows gives the same figures on every machine.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/allocator.h"

namespace ravlin::testing {

class FailingAllocator {
 public:
  // Allocation number `failAt` (counting from 0) and every later one fail;
  // a negative value never fails.
  explicit FailingAllocator(int64_t failAt = -1) : failAt_(failAt) {
    allocator_ = Allocator{&allocateThunk, &releaseThunk, this};
  }
  const Allocator& allocator() const { return allocator_; }
  int64_t allocations() const { return count_.load(); }
  int64_t liveBlocks() const { return live_.load(); }
  // The bytes held at once at their peak, and all ever asked for (a list
  // that grows by copying asks again for all it holds).
  uint64_t peakBytes() const { return peakBytes_.load(); }
  uint64_t totalBytes() const { return totalBytes_.load(); }
  uint64_t liveBytes() const { return liveBytes_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  static void* allocateThunk(void* ctx, size_t size, size_t align) {
    auto* self = static_cast<FailingAllocator*>(ctx);
    int64_t n = self->count_.fetch_add(1);
    if (self->failAt_ >= 0 && n >= self->failAt_) {
      self->failed_.store(true);
      return nullptr;
    }
    void* p = generalAllocator().allocate(size, align);
    if (p == nullptr) return nullptr;
    self->live_.fetch_add(1);
    self->totalBytes_.fetch_add(size);
    const uint64_t held = self->liveBytes_.fetch_add(size) + size;
    uint64_t peak = self->peakBytes_.load();
    while (held > peak && !self->peakBytes_.compare_exchange_weak(peak, held)) {
    }
    return p;
  }
  static void releaseThunk(void* ctx, void* ptr, size_t size, size_t align) {
    auto* self = static_cast<FailingAllocator*>(ctx);
    self->live_.fetch_sub(1);
    self->liveBytes_.fetch_sub(size);
    generalAllocator().release(ptr, size, align);
  }

  Allocator allocator_;
  int64_t failAt_;
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> live_{0};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> liveBytes_{0};
  std::atomic<uint64_t> peakBytes_{0};
  std::atomic<uint64_t> totalBytes_{0};
};

}  // namespace ravlin::testing
