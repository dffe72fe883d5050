// A growable array of trivially copyable records in an Arena. Growth is
// geometric; outgrown large buffers go back to the arena's allocator at once.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/arena.h"
#include "core/check.h"
#include "core/result.h"

namespace ravlin {

template <class T>
class Vec {
  static_assert(std::is_trivially_copyable_v<T>, "Vec holds plain records");

 public:
  Vec() = default;
  explicit Vec(Arena* arena) : arena_(arena) {}
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  Vec(Vec&& other) noexcept { *this = static_cast<Vec&&>(other); }
  Vec& operator=(Vec&& other) noexcept {
    arena_ = other.arena_;
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    return *this;
  }

  void bind(Arena* arena) {
    RV_CHECK(data_ == nullptr);
    arena_ = arena;
  }
  Arena* arena() const { return arena_; }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

  T& operator[](size_t i) {
    RV_CHECK(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    RV_CHECK(i < size_);
    return data_[i];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  Status reserve(size_t wanted) {
    if (wanted <= capacity_) return kOk;
    if (wanted > SIZE_MAX / sizeof(T)) return Error::OutOfMemory;
    size_t grown = capacity_ < 8 ? 8 : capacity_ + capacity_ / 2;
    if (grown < wanted || grown > SIZE_MAX / sizeof(T)) grown = wanted;
    RV_CHECK(arena_ != nullptr);
    void* moved = arena_->reallocate(data_, capacity_ * sizeof(T), grown * sizeof(T), alignFor());
    if (moved == nullptr) return Error::OutOfMemory;
    data_ = static_cast<T*>(moved);
    capacity_ = grown;
    return kOk;
  }

  // Elements that fit before the next growth.
  size_t spare() const { return capacity_ - size_; }

  // Appends within the capacity; the caller made sure of the room (spare()).
  void pushUnchecked(const T& value) {
    RV_CHECK(size_ < capacity_);
    data_[size_++] = value;
  }

  // Two appends within the capacity, with one check and one size update.
  void pushPairUnchecked(const T& first, const T& second) {
    RV_CHECK(capacity_ - size_ >= 2);
    data_[size_] = first;
    data_[size_ + 1] = second;
    size_ += 2;
  }

  // Takes `count` elements the caller wrote through data() past size() into
  // the list; they must lie within the capacity.
  void commit(size_t count) {
    RV_CHECK(count <= capacity_ - size_);
    size_ += count;
  }

  Status push(const T& value) {
    if (size_ == capacity_) {
      if (size_ == SIZE_MAX) return Error::OutOfMemory;
      RV_TRY(reserve(size_ + 1));
    }
    data_[size_++] = value;
    return kOk;
  }

  Status append(const T* values, size_t count) {
    if (count == 0) return kOk;
    if (count > SIZE_MAX - size_) return Error::OutOfMemory;
    RV_TRY(reserve(size_ + count));
    std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
    size_ += count;
    return kOk;
  }

  // New elements are zero-filled.
  Status resize(size_t count) {
    RV_TRY(reserve(count));
    if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
    size_ = count;
    return kOk;
  }

  void truncate(size_t count) {
    RV_CHECK(count <= size_);
    size_ = count;
  }
  void pop() {
    RV_CHECK(size_ > 0);
    --size_;
  }
  void clear() { size_ = 0; }

  // Gives the buffer back to the arena (large buffers are freed at once).
  void release() {
    if (arena_ != nullptr) arena_->releaseBlock(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  static constexpr size_t alignFor() { return alignof(T) < 16 ? alignof(T) : 16; }

  Arena* arena_ = nullptr;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A byte buffer that reads as text.
class ByteBuffer : public Vec<char> {
 public:
  using Vec<char>::Vec;
  Status append(std::string_view text) { return Vec<char>::append(text.data(), text.size()); }
  Status append(const char* data, size_t size) { return Vec<char>::append(data, size); }
  std::string_view view() const { return {data(), size()}; }
};

// Copies `text` into the arena; an empty text gives an empty view.
inline Result<std::string_view> copyText(Arena& arena, std::string_view text) {
  if (text.empty()) return std::string_view{};
  char* p = arena.allocateArray<char>(text.size());
  if (p == nullptr) return Error::OutOfMemory;
  std::memcpy(p, text.data(), text.size());
  return std::string_view(p, text.size());
}

}  // namespace ravlin
