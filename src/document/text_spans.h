// The text spans of a Document: {offset, length} in the text pool, one for
// every word and metadata string. Most are short, so a span is its offset
// and a one-byte length; a span of 255 bytes or more keeps its length in a
// list ordered by span, found by bisection, which costs no more steps than
// the span has bytes to read anyway.
//
// The spans of a group of 256 mostly lie within a few kilobytes of the
// pool, one after another: an offset is kept as its low 16 bits, and each
// group keeps the whole offset of its first span, which every other span of
// the group lies at most 65535 bytes past. A span that would not (a group
// reaching over a long text stored between its words) turns the list into
// whole 32-bit offsets, once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/check.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/records.h"

namespace ravlin {

class TextSpanList;

// Read access to a span list that stays as it is, as cheap to copy as a few
// pointers: a loop that also stores bytes elsewhere keeps it in registers
// rather than reading the list's fields again after every store.
struct TextSpanView {
  const uint16_t* low;
  const uint32_t* bases;
  const uint32_t* wide;  // null while the offsets are grouped
  const uint8_t* lengths;
  size_t count;
  const TextSpanList* list;

  [[gnu::always_inline]] inline TextRef operator[](size_t i) const;
};

class TextSpanList {
 public:
  // Lengths from this one on live in the list of long spans.
  static constexpr uint32_t kLong = 255;
  // Spans per group, and how far past its first span's offset a grouped
  // span may lie.
  static constexpr unsigned kGroupShift = 8;
  static constexpr size_t kGroup = size_t{1} << kGroupShift;
  static constexpr uint32_t kReach = 65535;

  explicit TextSpanList(Arena* arena) : low_(arena), bases_(arena), wide_(arena), lengths_(arena), long_(arena) {}

  size_t size() const { return lengths_.size(); }
  bool empty() const { return lengths_.empty(); }

  [[gnu::always_inline]] TextRef operator[](size_t i) const {
    RV_CHECK(i < lengths_.size());
    const uint8_t n = lengths_.data()[i];
    return TextRef{offset(i), n != kLong ? n : longLength(i)};
  }

  TextSpanView view() const {
    return {low_.data(), bases_.data(), isWide_ ? wide_.data() : nullptr, lengths_.data(), lengths_.size(), this};
  }

  // Appends a span; its index is the old size().
  [[nodiscard]] Status push(TextRef ref);
  // Changes span `i`. OutOfMemory leaves it as it was.
  [[nodiscard]] Status set(size_t i, TextRef ref);
  // Room for `count` spans in all, and for a few long ones.
  [[nodiscard]] Status reserve(size_t count);
  // Room for `count` more long lengths.
  [[nodiscard]] Status reserveLong(size_t count);

  // Spans that fit before a list grows; and long lengths that do.
  size_t spare() const {
    const size_t n = lengths_.spare();
    if (isWide_) return wide_.spare() < n ? wide_.spare() : n;
    const size_t groups = bases_.capacity() * kGroup - lengths_.size();
    const size_t m = low_.spare() < groups ? low_.spare() : groups;
    return m < n ? m : n;
  }
  size_t longSpare() const { return long_.spare(); }

  // Pool bytes that spans appended next may take, where every one of them
  // starts where the one before ends, the first at `poolEnd`, without an
  // offset out of its group's reach. Such spans starting new groups take
  // at most kReach bytes between a group's first span and its last; the
  // group open now may already reach back from `poolEnd`.
  uint64_t contiguousRoom(uint64_t poolEnd) const {
    if (isWide_ || (lengths_.size() & (kGroup - 1)) == 0) return isWide_ ? UINT64_MAX : kReach;
    const uint32_t base = bases_.back();
    if (poolEnd < base || poolEnd - base >= kReach) return 0;
    return kReach - (poolEnd - base);
  }
  // The same for `spans` spans of `bytes` in all, every one shorter than
  // kLong: true when they all stay within their groups' reach, however long
  // the run.
  bool takesShortRun(uint64_t poolEnd, uint64_t spans, uint64_t bytes) const {
    if (isWide_) return true;
    const size_t open = lengths_.size() & (kGroup - 1);
    if (open == 0) return true;  // a group's 255 spans after its first fit
    const uint32_t base = bases_.back();
    if (poolEnd < base) return false;
    // The open group's spans that follow: the last starts past all but one.
    const uint64_t later = spans < kGroup - open ? spans : kGroup - open;
    if (later == 0) return true;
    const uint64_t before = (later - 1) * (kLong - 1) < bytes ? (later - 1) * (kLong - 1) : bytes;
    return poolEnd - base <= kReach && before <= kReach - (poolEnd - base);
  }
  // Makes every offset a whole one, for appends that contiguousRoom or
  // takesShortRun would refuse.
  [[nodiscard]] Status widen();
  // Makes sure that a set() of span `i` to `offset` takes it without
  // allocating, as far as the offset goes.
  [[nodiscard]] Status prepareOffset(size_t i, uint32_t offset) {
    return isWide_ || reaches(i, offset) ? kOk : widen();
  }
  bool wide() const { return isWide_; }

  // For bulk appends: write the offset of span `i` (size() <= i, within the
  // room reserved) here and the length through setLengthUnchecked, then
  // commit. Offsets of spans that contiguousRoom or takesShortRun allowed.
  [[gnu::always_inline]] void setTailOffset(size_t i, uint32_t offset) {
    if (isWide_) {
      RV_CHECK(i < wide_.capacity());
      wide_.data()[i] = offset;
      return;
    }
    RV_CHECK(i < low_.capacity());
    low_.data()[i] = static_cast<uint16_t>(offset);
    if ((i & (kGroup - 1)) == 0) bases_.data()[i >> kGroupShift] = offset;
  }
  // The same for the length bytes, for writers that keep the long lengths
  // aside and set them through setLengthUnchecked after the commit.
  uint8_t* lengthTail() { return lengths_.data() + lengths_.size(); }
  void commit(size_t count) {
    const size_t n = lengths_.size() + count;
    if (isWide_) {
      wide_.commit(count);
    } else {
      low_.commit(count);
      bases_.commit(((n + kGroup - 1) >> kGroupShift) - bases_.size());
    }
    lengths_.commit(count);
  }
  // Sets the length of span `i`, which may lie in the tail not committed
  // yet. A long length takes one of longSpare(), which must be there.
  [[gnu::always_inline]] void setLengthUnchecked(size_t i, uint32_t length) {
    RV_CHECK(i < lengths_.capacity());
    if (length < kLong) {
      lengths_.data()[i] = static_cast<uint8_t>(length);
    } else {
      lengths_.data()[i] = kLong;
      putLong(static_cast<uint32_t>(i), length);
    }
  }

  void truncate(size_t count);
  void clear() { truncate(0); }
  void release();

 private:
  friend struct TextSpanView;
  struct LongLength {
    uint32_t span;
    uint32_t length;
  };
  static uint32_t grouped(uint32_t base, uint16_t low) {
    return base + static_cast<uint16_t>(low - static_cast<uint16_t>(base));
  }
  [[gnu::always_inline]] uint32_t offset(size_t i) const {
    if (isWide_) return wide_.data()[i];
    return grouped(bases_.data()[i >> kGroupShift], low_.data()[i]);
  }
  // Whether span `i` (at most size()) may take `offset` as it is grouped.
  bool reaches(size_t i, uint32_t offset) const;
  size_t firstLongAtOrAfter(size_t span) const;
  uint32_t longLength(size_t i) const;
  void putLong(uint32_t span, uint32_t length);

  Vec<uint16_t> low_;
  Vec<uint32_t> bases_;  // one per group begun
  Vec<uint32_t> wide_;   // the offsets once whole
  Vec<uint8_t> lengths_;
  // Ascending by span. An entry whose span's byte says short again is stale
  // and never read; it is overwritten when the span grows long again.
  Vec<LongLength> long_;
  bool isWide_ = false;
};

inline TextRef TextSpanView::operator[](size_t i) const {
  RV_CHECK(i < count);
  const uint8_t n = lengths[i];
  const uint32_t offset =
      wide != nullptr ? wide[i] : TextSpanList::grouped(bases[i >> TextSpanList::kGroupShift], low[i]);
  return TextRef{offset, n != TextSpanList::kLong ? n : list->longLength(i)};
}

}  // namespace ravlin
