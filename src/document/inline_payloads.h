// The payload column of the inline nodes, kept small for what documents
// mostly are: runs of words and spaces. A word's payload is its text span,
// and the builder makes the spans in the order of the words, so a word's
// payload is its rank among the words plus a shift that changes only where
// some other span was made in between (a metadata string). Spaces, breaks
// and the plain containers hold 0. Only the kinds whose payload names a
// record of their own (code, math, raw, link, image, note, quote, citation,
// extension) keep it, in node order.
//
// So the column holds, per 64 nodes, which of them are words and which keep
// a payload, with how many of each came before, and the list of shifts. A
// payload no such rule gives (a word out of order beyond a bound on the
// shifts, a payload-free kind holding something, an unknown kind) turns the
// column into one array of every payload, for good. Either way get() gives
// every node's payload as it was appended or set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/byte_words.h"
#include "core/check.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

class InlinePayloads {
 public:
  explicit InlinePayloads(Arena* arena) : values_(arena), groups_(arena), owns_(arena), shifts_(arena) {}

  size_t size() const { return size_; }
  // Every payload in node order once the column is an array; null before.
  const uint32_t* denseData() const { return dense_ ? values_.data() : nullptr; }

  // True for the kinds whose payload the column keeps as it is.
  static constexpr bool keepsPayload(uint8_t kind) { return kind < 32 && ((kOwnKinds >> kind) & 1) != 0; }
  static constexpr uint8_t kText = 0;

  // The payload of node `i`, whose kind is `kind`.
  [[gnu::always_inline]] uint32_t get(uint32_t i, uint8_t kind) const {
    RV_CHECK(i < size_);
    if (dense_) return values_.data()[i];
    if (kind == kText) return textRank(i) + shiftAt(i);
    if (keepsPayload(kind)) return owns_.data()[ownRank(i)];
    return 0;
  }

  // Words before node `i` (i at most size()), and the shift of a word at `i`:
  // outside the array form, a word's payload is their sum.
  [[gnu::always_inline]] uint32_t textRank(uint32_t i) const {
    if ((i & 63) == 0 && (i >> 6) == groups_.size()) return texts_;
    const Group& g = groups_.data()[i >> 6];
    return g.textsBefore + countBits(g.texts & lowBits(i & 63));
  }
  [[gnu::always_inline]] uint32_t shiftAt(uint32_t i) const {
    if (shifts_.empty()) return 0;
    const Shift& last = shifts_.data()[shifts_.size() - 1];
    return i >= last.node ? last.shift : shiftBefore(i);
  }

  // True when some word's payload is shifted from its rank.
  bool hasShifts() const { return !shifts_.empty(); }

  // The payload the next word appended gets without a new shift.
  uint32_t nextTextPayload() const { return texts_ + (shifts_.empty() ? 0 : shifts_.back().shift); }

  // True when a node of `kind` and `payload` can be appended without
  // allocating or changing the column's form.
  [[gnu::always_inline]] bool takes(uint8_t kind, uint32_t payload) const {
    if (dense_) return values_.spare() != 0;
    if ((size_ & 63) == 0 && groups_.spare() == 0) return false;
    if (kind == kText) return payload == nextTextPayload();
    if (keepsPayload(kind)) return owns_.spare() != 0;
    return kind < kKindLimit && payload == 0;
  }
  // After takes() or reserveFor().
  void pushUnchecked(uint8_t kind, uint32_t payload);
  // Room for `count` nodes in all, the next of which is `kind` with
  // `payload`; it may turn the column into the array, which reads the kinds
  // of the nodes so far from `kinds`.
  [[nodiscard]] Status reserveFor(size_t count, uint8_t kind, uint32_t payload, const uint8_t* kinds);

  // Nodes that fit before the column allocates, as long as each is a word
  // with the next text payload or a payload-free kind.
  size_t spare() const {
    if (dense_) return values_.spare();
    return groups_.capacity() * 64 - size_;
  }
  // For bulk appends: the array's first free slot, null outside the array
  // form (the payloads then need not be written).
  uint32_t* denseTail() { return dense_ ? values_.data() + size_ : nullptr; }
  // Takes `count` nodes written past size() into the column: in the array
  // form their payloads are in denseTail(); otherwise `kinds` (the nodes'
  // kinds) holds only words, which get the next text payloads in order, and
  // payload-free kinds. Within spare(). `kinds` is the tail of the kind
  // column: the size() kinds before it are readable too.
  void commit(const uint8_t* kinds, size_t count);

  // How commit() shares out a large commit in the small form: after the
  // group the column stands in, the rest is cut into slices of whole groups
  // whose words are counted on the calling thread and on helper threads
  // (see platform/helpers.h), then each slice's counts before it are added.
  struct CommitSplit {
    // Commits of fewer nodes run as one walk on the calling thread.
    size_t minCount;
    // Slices to aim for (at most 64).
    uint32_t slices;
    // Helper threads to ask for; zero runs every slice on the calling
    // thread, and then also when no core is idle (which otherwise takes the
    // one walk).
    size_t maxHelpers;
  };
  // The split for a commit that may take up to `maxHelpers` helpers, which
  // slices commits of kMinSlicedCommit nodes or more.
  static CommitSplit defaultCommitSplit(size_t maxHelpers);
  // Below about a million nodes (a fifth of a millisecond's walk) the
  // slices, even on helpers awake from the writes, save next to nothing.
  static constexpr size_t kMinSlicedCommit = size_t{1} << 20;
  // commit() shared out as `split` says, leaving the column as commit() does.
  void commit(const uint8_t* kinds, size_t count, const CommitSplit& split);
  // commit() of at most 64 nodes whose words the caller knows: bit k of
  // `words` set where node size() + k is a word, no bit at or past `count`.
  // Rereading kinds just written a byte at a time costs a stalled load.
  void commitWords(size_t count, uint64_t words);
  // commit() of one word, the commonest bulk append (a table cell's).
  [[gnu::always_inline]] void commitWord() {
    RV_CHECK(spare() != 0);
    if (!dense_) {
      const uint32_t i = static_cast<uint32_t>(size_);
      if ((i & 63) == 0) groups_.pushUnchecked(Group{0, 0, texts_, static_cast<uint32_t>(owns_.size())});
      groups_.data()[i >> 6].texts |= uint64_t{1} << (i & 63);
      ++texts_;
    } else {
      values_.commit(1);
    }
    ++size_;
  }

  // Changes the payload of node `i` (of kind `kind`). OutOfMemory when the
  // change needs the array form and it cannot be had; nothing changes then.
  [[nodiscard]] Status set(uint32_t i, uint8_t kind, uint32_t value, const uint8_t* kinds);
  // Makes ready for node `i` to change from kind `from` to `to`, keeping
  // its payload. Call before the kind changes; `kinds` still holds `from`.
  [[nodiscard]] Status prepareKindChange(uint32_t i, uint8_t from, uint8_t to, const uint8_t* kinds);

  // Keeps the first `count` nodes.
  void truncate(size_t count);
  // Gives the memory back; the column is empty and back in its small form.
  void release();

  // Ones in the 64-bit word: a popcount without the instruction, which the
  // baseline x86-64 does not have.
  static uint32_t countBits(uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<uint32_t>(__builtin_popcountll(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<uint32_t>((x * kByteOnes) >> 56);
#endif
  }

 private:
  // quote, code, math, raw, link, image, note, citation, extension.
  static constexpr uint32_t kOwnKinds = (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) |
                                        (1u << 16) | (1u << 17) | (1u << 19) | (1u << 20);
  // Kinds past the table only come from hand-made (invalid) documents.
  static constexpr uint8_t kKindLimit = 21;

  struct Group {
    uint64_t texts;  // bit k: node 64g + k is a word
    uint64_t owns;   // bit k: node 64g + k keeps its payload in owns_
    uint32_t textsBefore;
    uint32_t ownsBefore;
  };
  struct Shift {
    uint32_t node;   // from this node on...
    uint32_t shift;  // ...a word's payload is its rank plus this (mod 2^32)
  };

  static uint64_t lowBits(uint32_t n) { return (uint64_t{1} << n) - 1; }  // n < 64

  uint32_t ownRank(uint32_t i) const {
    const Group& g = groups_.data()[i >> 6];
    return g.ownsBefore + countBits(g.owns & lowBits(i & 63));
  }
  uint32_t shiftBefore(uint32_t i) const;
  // commit() in the small form, from where the column stands, one group at
  // a time; `before` kinds ahead of `kinds` are readable.
  void commitGroups(const uint8_t* kinds, size_t count, size_t before);
  struct SliceRun;
  static void countSliceTask(void* context, size_t index);
  static void shiftSliceTask(void* context, size_t index);
  // A shift list this long costs more than the array would save.
  bool shiftsFull() const { return shifts_.size() >= 64 + size_ / 16; }
  Status makeDense(size_t count, const uint8_t* kinds);

  Vec<uint32_t> values_;  // the array form
  Vec<Group> groups_;
  Vec<uint32_t> owns_;
  Vec<Shift> shifts_;
  size_t size_ = 0;
  uint32_t texts_ = 0;
  bool dense_ = false;
};

}  // namespace ravlin
