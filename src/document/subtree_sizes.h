// The subtree-size column of a node list. Almost every node's subtree is
// small (a word, an emphasis around a few words, a paragraph), so a size is
// one byte; a size of 255 or more keeps its value in a list ordered by node,
// found by bisection, which only containers that large pay for. While every
// size is 1 (no container was added) the column stores only its length.
//
// A container is appended with size 0 and given its size when it closes,
// which must not fail: so each node holding 0 keeps one entry of the long
// list reserved, and closing it can always store a long size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/check.h"
#include "core/fill_column.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

class SubtreeSizes;

// Read access to a column, as cheap to copy as a pointer.
struct SubtreeView {
  const uint8_t* bytes;  // null: every size is 1
  const SubtreeSizes* sizes;

  bool allOne() const { return bytes == nullptr; }
  [[gnu::always_inline]] inline uint32_t operator[](uint32_t i) const;
};

class SubtreeSizes {
 public:
  // Sizes from this one on live in the list of long sizes.
  static constexpr uint32_t kLong = 255;

  // `alwaysArray`: the bytes are an array from the first node on, for lists
  // whose nodes are appended with sizes other than 1 without asking takes().
  SubtreeSizes(Arena* arena, bool alwaysArray) : bytes_(arena, 1), long_(arena), alwaysArray_(alwaysArray) {}

  size_t size() const { return bytes_.size(); }
  // Null while every size is 1.
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  SubtreeView view() const { return {bytes_.data(), this}; }

  [[gnu::always_inline]] uint32_t operator[](size_t i) const {
    const uint8_t b = bytes_[i];
    return b != kLong ? b : longSize(static_cast<uint32_t>(i));
  }
  uint32_t longSize(uint32_t node) const;

  // True when `value` can be appended without allocating.
  bool takes(uint32_t value) const {
    return spare() != 0 && bytes_.takes(byteOf(value)) && (!needsLongEntry(value) || long_.spare() > pending_);
  }
  // Appendable entries of size 1, all that a bulk append writes.
  size_t spare() const { return alwaysArray_ && bytes_.data() == nullptr ? 0 : bytes_.spare(); }
  // Room for `count` entries in all, the next of which is `value`.
  [[nodiscard]] Status reserveFor(size_t count, uint32_t value);
  // Room for `count` more long sizes, which set() then stores without
  // allocating.
  [[nodiscard]] Status reserveLong(size_t count);
  // After reserveFor or when takes(value). Sizes from 1 to 254, all but
  // open containers and the largest, take no long entry and stay inline.
  [[gnu::always_inline]] void pushUnchecked(uint32_t value) {
    if (value - 1 < kLong - 1) {
      bytes_.pushUnchecked(static_cast<uint8_t>(value));
      return;
    }
    pushOther(value);
  }
  // Two entries, as two pushUnchecked calls would append them.
  [[gnu::always_inline]] void pushPairUnchecked(uint32_t first, uint32_t second) {
    if (first - 1 < kLong - 1 && second - 1 < kLong - 1) {
      bytes_.pushPairUnchecked(static_cast<uint8_t>(first), static_cast<uint8_t>(second));
      return;
    }
    pushUnchecked(first);
    pushUnchecked(second);
  }
  // Takes `count` entries of size 1 written through data() past size().
  void commit(size_t count) { bytes_.commit(count); }
  // Sets the size of a node. A node appended with size 0 never allocates
  // here (see above); an edit that makes another node's size 0 or long may
  // have to, and stops the process when memory runs out. A size other than
  // 1 is only given to nodes appended with another size than 1.
  void set(uint32_t i, uint32_t value);

  void truncate(size_t count);
  void release();

 private:
  struct LongSize {
    uint32_t node;
    uint32_t size;
  };
  static uint8_t byteOf(uint32_t value) { return value < kLong ? static_cast<uint8_t>(value) : kLong; }
  // Sizes that hold an entry of the long list, now or once set.
  static bool needsLongEntry(uint32_t value) { return value == 0 || value >= kLong; }
  size_t firstLongAtOrAfter(uint32_t node) const;
  void putLong(uint32_t node, uint32_t size);
  void dropLong(uint32_t node);
  void pushOther(uint32_t value);

  FillColumn<uint8_t> bytes_;
  Vec<LongSize> long_;
  // Nodes of size 0 (open containers): each has an entry of the long list's
  // capacity beyond its size.
  size_t pending_ = 0;
  bool alwaysArray_;
};

inline uint32_t SubtreeView::operator[](uint32_t i) const {
  if (bytes == nullptr) return 1;
  const uint8_t b = bytes[i];
  return b != SubtreeSizes::kLong ? b : sizes->longSize(i);
}

}  // namespace ravlin
