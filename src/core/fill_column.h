// A column that stores only its length while every entry holds one value,
// and becomes an ordinary array when another value arrives. Most documents
// never give a node attributes and plain runs of text hold no inline
// container, so those columns cost no memory (and no page faults) until a
// document needs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/check.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

template <class T>
class FillColumn {
 public:
  FillColumn(Arena* arena, T fill) : values_(arena), fill_(fill) {}

  size_t size() const { return size_; }
  T fill() const { return fill_; }
  // Null while every entry holds the fill value.
  const T* data() const { return dense_ ? values_.data() : nullptr; }
  T* data() { return dense_ ? values_.data() : nullptr; }

  T operator[](size_t i) const {
    RV_CHECK(i < size_);
    return dense_ ? values_.data()[i] : fill_;
  }

  // True when `value` can be appended without allocating beyond reserve().
  bool takes(T value) const { return dense_ ? values_.spare() != 0 : value == fill_; }
  size_t spare() const { return dense_ ? values_.spare() : SIZE_MAX - size_; }

  // Room for `count` entries in all, the next of which is `value`.
  Status reserveFor(size_t count, T value) {
    if (!dense_ && value == fill_) return kOk;
    if (!dense_) return materialize(count);
    return values_.reserve(count);
  }

  // After reserveFor or when takes(value).
  void pushUnchecked(T value) {
    if (dense_) {
      values_.pushUnchecked(value);
    } else {
      RV_CHECK(value == fill_);
    }
    ++size_;
  }

  // Two entries, as two pushUnchecked calls would append them.
  void pushPairUnchecked(T first, T second) {
    if (dense_) {
      values_.pushPairUnchecked(first, second);
    } else {
      RV_CHECK(first == fill_ && second == fill_);
    }
    size_ += 2;
  }

  // Takes `count` entries into the column: written through data() past
  // size() when dense, all the fill value otherwise.
  void commit(size_t count) {
    if (dense_) values_.commit(count);
    size_ += count;
  }

  // Changing a fill entry to another value needs memory, so it is reserved
  // for entries appended with another value (the column is dense then).
  void set(size_t i, T value) {
    RV_CHECK(i < size_);
    if (dense_) {
      values_.data()[i] = value;
    } else {
      RV_CHECK(value == fill_);
    }
  }

  void truncate(size_t count) {
    RV_CHECK(count <= size_);
    if (dense_) values_.truncate(count);
    size_ = count;
  }

  void release() {
    values_.release();
    dense_ = false;
    size_ = 0;
  }

 private:
  Status materialize(size_t count) {
    RV_TRY(values_.reserve(count > size_ ? count : size_));
    for (size_t i = 0; i < size_; ++i) values_.pushUnchecked(fill_);
    dense_ = true;
    return kOk;
  }

  Vec<T> values_;
  size_t size_ = 0;
  T fill_;
  bool dense_ = false;
};

}  // namespace ravlin
