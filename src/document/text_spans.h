// The text spans of a Document: {offset, length} in the text pool, one for
// every word and metadata string. Most are short, so a span is its offset
// and a one-byte length; a span of 255 bytes or more keeps its length in a
// list ordered by span, found by bisection, which costs no more steps than
// the span has bytes to read anyway.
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

// Read access to a span list that stays as it is, as cheap to copy as two
// pointers: a loop that also stores bytes elsewhere keeps it in registers
// rather than reading the list's fields again after every store.
struct TextSpanView {
  const uint32_t* offsets;
  const uint8_t* lengths;
  size_t count;
  const TextSpanList* list;

  [[gnu::always_inline]] inline TextRef operator[](size_t i) const;
};

class TextSpanList {
 public:
  // Lengths from this one on live in the list of long spans.
  static constexpr uint32_t kLong = 255;

  explicit TextSpanList(Arena* arena) : offsets_(arena), lengths_(arena), long_(arena) {}

  size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.empty(); }

  [[gnu::always_inline]] TextRef operator[](size_t i) const {
    RV_CHECK(i < offsets_.size());
    const uint8_t n = lengths_.data()[i];
    return TextRef{offsets_.data()[i], n != kLong ? n : longLength(i)};
  }

  TextSpanView view() const { return {offsets_.data(), lengths_.data(), offsets_.size(), this}; }

  // Appends a span; its index is the old size().
  [[nodiscard]] Status push(TextRef ref);
  // Changes span `i`. OutOfMemory leaves it as it was.
  [[nodiscard]] Status set(size_t i, TextRef ref);
  // Room for `count` spans in all, and for a few long ones.
  [[nodiscard]] Status reserve(size_t count);
  // Room for `count` more long lengths.
  [[nodiscard]] Status reserveLong(size_t count);

  // Spans that fit before a list grows; and long lengths that do.
  size_t spare() const { return offsets_.spare() < lengths_.spare() ? offsets_.spare() : lengths_.spare(); }
  size_t longSpare() const { return long_.spare(); }

  // For bulk appends: the first free slots. Write an offset at tail() + k
  // and the length through setLength(size() + k, ...) for k < spare(), then
  // commit.
  uint32_t* offsetTail() { return offsets_.data() + offsets_.size(); }
  // The same for the length bytes, for writers that keep the long lengths
  // aside and set them through setLengthUnchecked after the commit.
  uint8_t* lengthTail() { return lengths_.data() + lengths_.size(); }
  void commit(size_t count) {
    offsets_.commit(count);
    lengths_.commit(count);
  }
  void setOffset(size_t i, uint32_t offset) {
    RV_CHECK(i < offsets_.size());
    offsets_.data()[i] = offset;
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
  size_t firstLongAtOrAfter(size_t span) const;
  uint32_t longLength(size_t i) const;
  void putLong(uint32_t span, uint32_t length);

  Vec<uint32_t> offsets_;
  Vec<uint8_t> lengths_;
  // Ascending by span. An entry whose span's byte says short again is stale
  // and never read; it is overwritten when the span grows long again.
  Vec<LongLength> long_;
};

inline TextRef TextSpanView::operator[](size_t i) const {
  RV_CHECK(i < count);
  const uint8_t n = lengths[i];
  return TextRef{offsets[i], n != TextSpanList::kLong ? n : list->longLength(i)};
}

}  // namespace ravlin
