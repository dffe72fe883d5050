#include "document/subtree_sizes.h"

#include <algorithm>
#include <cstring>

namespace ravlin {

size_t SubtreeSizes::firstLongAtOrAfter(uint32_t node) const {
  const LongSize* first = long_.data();
  const LongSize* last = first + long_.size();
  return static_cast<size_t>(
      std::lower_bound(first, last, node, [](const LongSize& e, uint32_t n) { return e.node < n; }) - first);
}

uint32_t SubtreeSizes::longSize(uint32_t node) const {
  const size_t at = firstLongAtOrAfter(node);
  RV_CHECK(at < long_.size() && long_.data()[at].node == node);
  return long_.data()[at].size;
}

Status SubtreeSizes::reserveFor(size_t count, uint32_t value) {
  // An array of bytes from the start: 0 is not the fill.
  RV_TRY(bytes_.reserveFor(count, alwaysArray_ ? 0 : byteOf(value)));
  if (needsLongEntry(value)) {
    if (pending_ >= SIZE_MAX - long_.size()) return Error::OutOfMemory;
    RV_TRY(long_.reserve(long_.size() + pending_ + 1));
  }
  return kOk;
}

Status SubtreeSizes::reserveLong(size_t count) {
  if (count == 0) return kOk;
  if (pending_ >= SIZE_MAX - long_.size() || count > SIZE_MAX - long_.size() - pending_) return Error::OutOfMemory;
  return long_.reserve(long_.size() + pending_ + count);
}

void SubtreeSizes::pushOther(uint32_t value) {
  const auto node = static_cast<uint32_t>(bytes_.size());
  RV_CHECK(long_.spare() > pending_);
  bytes_.pushUnchecked(byteOf(value));
  if (value == 0) {
    ++pending_;
  } else if (value >= kLong) {
    // The last node: its entry goes last.
    long_.pushUnchecked(LongSize{node, value});
  }
}

void SubtreeSizes::putLong(uint32_t node, uint32_t size) {
  const size_t n = long_.size();
  if (n == 0 || long_.data()[n - 1].node < node) {
    long_.pushUnchecked(LongSize{node, size});
    return;
  }
  const size_t lo = firstLongAtOrAfter(node);
  LongSize* at = long_.data() + lo;
  if (lo < n && at->node == node) {
    at->size = size;
    return;
  }
  // A container closing after long ones inside it: the entries after its
  // own are those of its subtree.
  std::memmove(static_cast<void*>(at + 1), at, (n - lo) * sizeof(LongSize));
  *at = LongSize{node, size};
  long_.commit(1);
}

void SubtreeSizes::dropLong(uint32_t node) {
  const size_t n = long_.size();
  const size_t lo = firstLongAtOrAfter(node);
  RV_CHECK(lo < n && long_.data()[lo].node == node);
  LongSize* at = long_.data() + lo;
  std::memmove(static_cast<void*>(at), at + 1, (n - lo - 1) * sizeof(LongSize));
  long_.truncate(n - 1);
}

void SubtreeSizes::set(uint32_t i, uint32_t value) {
  const uint8_t old = bytes_[i];
  // Its reserved entry, if any, is free now, for this size or another.
  if (old == 0) --pending_;
  if (value >= kLong) {
    if (old != kLong && long_.spare() == 0) {
      // Only a node that never held 0 (an edit of a finished tree) can get
      // here: a closing container has its entry reserved.
      RV_CHECK(long_.reserve(long_.size() + pending_ + 1).ok());
    }
    putLong(i, value);
  } else if (old == kLong) {
    dropLong(i);
  }
  if (value == 0) {
    ++pending_;
    if (long_.spare() < pending_) RV_CHECK(long_.reserve(long_.size() + pending_).ok());
  }
  bytes_.set(i, byteOf(value));
}

void SubtreeSizes::truncate(size_t count) {
  RV_CHECK(count <= bytes_.size());
  if (const uint8_t* bytes = bytes_.data()) {
    for (size_t k = count; k < bytes_.size(); ++k) {
      if (bytes[k] == 0) --pending_;
    }
  }
  bytes_.truncate(count);
  size_t keep = long_.size();
  while (keep > 0 && long_.data()[keep - 1].node >= count) --keep;
  long_.truncate(keep);
}

void SubtreeSizes::release() {
  bytes_.release();
  long_.release();
  pending_ = 0;
}

}  // namespace ravlin
