// The cross-reference table: object number to where the object lives, with
// the resolver's bookkeeping beside it. Producers number objects densely
// from 1, so numbers up to about twice the entry count index an array;
// the rest (a hostile file's scattered numbers) go to a hash map. Either
// way memory stays in proportion to the entries.
#pragma once

#include <cstdint>
#include <span>

#include "core/arena.h"
#include "core/error.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// kind 0: `value` is the byte offset of "n g obj" in the file. kind 1: the
// containing object stream's number in the low 32 bits, the object's index
// in it in the high 32 bits.
struct PdfXrefEntry {
  uint64_t value = 0;
  uint8_t kind = 0;
  // The resolver's bookkeeping (see resolvePdfObject).
  uint8_t state = 0;
  Error failure = Error::None;
  uint8_t present = 0;  // a slot of the array that holds an entry
  uint32_t slot = 0;
};
static_assert(sizeof(PdfXrefEntry) == 16);

class PdfXrefTable {
 public:
  PdfXrefTable(Arena* arena, HashSeed seed) : dense_(arena), numbers_(arena) { sparse_.bind(arena, seed); }

  size_t size() const { return numbers_.size(); }
  // Every number with an entry, in the order the entries were added.
  std::span<const uint32_t> numbers() const { return numbers_.span(); }

  // Null when the number has no entry. Valid until the next insert.
  PdfXrefEntry* find(uint32_t number) {
    if (number < dense_.size()) {
      if (dense_[number].present) return &dense_[number];
    }
    return sparse_.size() == 0 ? nullptr : sparse_.find(number);
  }

  // Adds an entry for a number that has none (a present one is a
  // programming error). OutOfMemory leaves the table as it was.
  Status insert(uint32_t number, PdfXrefEntry entry);

 private:
  Vec<PdfXrefEntry> dense_;
  HashMap<uint32_t, PdfXrefEntry, U32KeyHash> sparse_;
  Vec<uint32_t> numbers_;
};

}  // namespace ravlin
