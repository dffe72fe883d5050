// The first item of each name among a list of named items, found in constant
// expected time: built once over the list, so that lookups which input can
// repeat (archive entries by name, relationships by id) never scan it. The
// hash is keyed per index, so that hostile names cannot pile onto one probe
// chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/arena.h"
#include "core/ascii.h"
#include "core/hash_map.h"
#include "core/result.h"

namespace ravlin {

// How an index tells names apart: byte for byte, or up to ASCII case
// (A-Z and a-z alike, every other byte as it is).
enum class NameFold : uint8_t { exact = 0, asciiCase = 1 };

struct NameIndex {
  struct Slot {
    uint32_t itemPlusOne;  // 0: empty
    uint32_t hashTag;      // the hash's upper half, compared before the name
  };
  Slot* slots = nullptr;  // null for an empty list
  uint32_t mask = 0;
  HashSeed seed;
  NameFold fold = NameFold::exact;
};

inline uint64_t hashIndexedName(const NameIndex& index, std::string_view name) {
  return index.fold == NameFold::exact ? sipHash13(index.seed, name.data(), name.size())
                                       : sipHash13Caseless(index.seed, name.data(), name.size());
}

inline bool sameIndexedName(const NameIndex& index, std::string_view a, std::string_view b) {
  return index.fold == NameFold::exact ? a == b : asciiEqualIgnoreCase(a, b);
}

inline constexpr uint32_t kNotIndexed = UINT32_MAX;

// Indexes items 0 to count - 1 by `nameOf(i)` (a std::string_view that
// lives as long as the index), names told apart under `fold`; of items with
// equal names only the first is kept, as a scan in list order would find it, and each later one is handed
// to `onDuplicate(first, later)` (a Status; its error ends the build).
// count must be below UINT32_MAX. Error: OutOfMemory, or that of
// onDuplicate (the index is then empty).
// Names are hashed, and their first slots fetched, some items ahead of the
// one going in: once the slots outgrow the cache each is a miss, and taken
// one after another they would make the time per item grow with the list.
template <class NameOf, class OnDuplicate>
[[nodiscard]] Status buildNameIndex(Arena& arena, NameIndex& index, size_t count, NameOf nameOf,
                                    OnDuplicate onDuplicate, NameFold fold = NameFold::exact) {
  index = NameIndex{};
  index.fold = fold;
  if (count == 0) return kOk;
  RV_CHECK(count < kNotIndexed);
  // At most half the slots in use keeps probe chains short.
  size_t capacity = 16;
  while (capacity / 2 < count) capacity *= 2;
  auto* slots = arena.allocateArray<NameIndex::Slot>(capacity);
  if (slots == nullptr) return Error::OutOfMemory;
  std::memset(static_cast<void*>(slots), 0, capacity * sizeof(NameIndex::Slot));
  index.slots = slots;
  index.mask = static_cast<uint32_t>(capacity - 1);
  index.seed = randomHashSeed();
  constexpr size_t kAhead = 16;
  uint64_t ahead[kAhead];
  // Item k - kAhead goes in before item k's hash takes its place.
  for (size_t k = 0; k < count + kAhead; ++k) {
    if (k >= kAhead) {
      const size_t item = k - kAhead;
      const std::string_view name = nameOf(item);
      const uint64_t h = ahead[item % kAhead];
      const auto tag = static_cast<uint32_t>(h >> 32);
      for (size_t i = static_cast<size_t>(h) & index.mask;; i = (i + 1) & index.mask) {
        NameIndex::Slot& slot = slots[i];
        if (slot.itemPlusOne == 0) {
          slot = {static_cast<uint32_t>(item + 1), tag};
          break;
        }
        if (slot.hashTag == tag && sameIndexedName(index, nameOf(slot.itemPlusOne - 1), name)) {
          const Status noted =
              onDuplicate(static_cast<uint32_t>(slot.itemPlusOne - 1), static_cast<uint32_t>(item));
          if (!noted.ok()) {
            arena.releaseBlock(slots, capacity * sizeof(NameIndex::Slot));
            index = NameIndex{};
            index.fold = fold;
            return noted;
          }
          break;
        }
      }
    }
    if (k < count) {
      const std::string_view next = nameOf(k);
      ahead[k % kAhead] = hashIndexedName(index, next);
      __builtin_prefetch(slots + (static_cast<size_t>(ahead[k % kAhead]) & index.mask));
    }
  }
  return kOk;
}

template <class NameOf>
[[nodiscard]] Status buildNameIndex(Arena& arena, NameIndex& index, size_t count, NameOf nameOf) {
  return buildNameIndex(arena, index, count, nameOf, [](uint32_t, uint32_t) { return Status(kOk); });
}

// The first item named `name` (under the index's fold), or kNotIndexed.
template <class NameOf>
uint32_t findInNameIndex(const NameIndex& index, std::string_view name, NameOf nameOf) {
  if (index.slots == nullptr) return kNotIndexed;
  const uint64_t h = hashIndexedName(index, name);
  const auto tag = static_cast<uint32_t>(h >> 32);
  for (size_t i = static_cast<size_t>(h) & index.mask;; i = (i + 1) & index.mask) {
    const NameIndex::Slot& slot = index.slots[i];
    if (slot.itemPlusOne == 0) return kNotIndexed;
    if (slot.hashTag == tag && sameIndexedName(index, nameOf(slot.itemPlusOne - 1), name)) {
      return slot.itemPlusOne - 1;
    }
  }
}

}  // namespace ravlin
