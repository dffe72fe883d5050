// An insert-only open-addressing hash map in an Arena, for scratch state
// whose keys come from the input (interned strings, node indices). The hash
// is SipHash-1-3 under a per-map random key, so that a hostile input cannot
// aim its keys at one probe chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/arena.h"
#include "core/check.h"
#include "core/result.h"

namespace ravlin {

struct HashSeed {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// A fresh key from the operating system's random source. Should that source
// fail, the key is mixed from addresses and the clock: weaker, but a map
// never becomes unusable for want of randomness.
HashSeed randomHashSeed();

uint64_t sipHash13(const HashSeed& seed, const void* data, size_t size);

// sipHash13 of the bytes with A-Z taken as a-z, without a lowered copy: for
// names that a format compares up to ASCII case.
uint64_t sipHash13Caseless(const HashSeed& seed, const void* data, size_t size);

// Byte-string keys compare by content; the map stores the view, so the bytes
// must outlive the map (callers copy them into the same arena).
struct BytesKeyHash {
  static uint64_t hash(const HashSeed& seed, std::string_view key) { return sipHash13(seed, key.data(), key.size()); }
};

struct U32KeyHash {
  static uint64_t hash(const HashSeed& seed, uint32_t key) { return sipHash13(seed, &key, sizeof key); }
};

struct U64KeyHash {
  static uint64_t hash(const HashSeed& seed, uint64_t key) { return sipHash13(seed, &key, sizeof key); }
};

template <class Key, class Value, class KeyHash>
class HashMap {
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);

 public:
  HashMap() = default;
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  // Must precede the first insert; the map allocates nothing until then.
  void bind(Arena* arena, HashSeed seed) {
    RV_CHECK(slots_ == nullptr);
    arena_ = arena;
    seed_ = seed;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // Null when the key is absent. The pointer stays valid until the next insert.
  Value* find(const Key& key) {
    if (size_ == 0) return nullptr;
    uint64_t h = KeyHash::hash(seed_, key);
    size_t mask = capacity_ - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && s.key == key) return &s.value;
    }
  }
  const Value* find(const Key& key) const { return const_cast<HashMap*>(this)->find(key); }

  // Adds a key that is not in the map yet (a present key is a programming
  // error). OutOfMemory leaves the map as it was.
  Result<Value*> insert(const Key& key, const Value& value) {
    uint64_t h = KeyHash::hash(seed_, key);
    // Load factor at most 3/4; the division keeps the test overflow-free.
    if (capacity_ == 0 || size_ >= capacity_ / 4 * 3) RV_TRY(grow());
    size_t mask = capacity_ - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.key = key;
        s.value = value;
        s.hash = h;
        s.used = true;
        ++size_;
        return &s.value;
      }
      RV_CHECK(!(s.hash == h && s.key == key));
    }
  }

  // Gives the table back to the arena; the map is empty and still bound.
  void release() {
    if (arena_ != nullptr && slots_ != nullptr) arena_->releaseBlock(slots_, capacity_ * sizeof(Slot));
    slots_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  struct Slot {
    Key key;
    Value value;
    uint64_t hash;
    bool used;
  };

  Status grow() {
    RV_CHECK(arena_ != nullptr);
    size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
    if (grown < capacity_ || grown > SIZE_MAX / sizeof(Slot)) return Error::OutOfMemory;
    Slot* fresh = arena_->allocateArray<Slot>(grown);
    if (fresh == nullptr) return Error::OutOfMemory;
    std::memset(static_cast<void*>(fresh), 0, grown * sizeof(Slot));
    size_t mask = grown - 1;
    for (size_t j = 0; j < capacity_; ++j) {
      const Slot& s = slots_[j];
      if (!s.used) continue;
      size_t i = static_cast<size_t>(s.hash) & mask;
      while (fresh[i].used) i = (i + 1) & mask;
      fresh[i] = s;
    }
    if (slots_ != nullptr) arena_->releaseBlock(slots_, capacity_ * sizeof(Slot));
    slots_ = fresh;
    capacity_ = grown;
    return kOk;
  }

  Arena* arena_ = nullptr;
  HashSeed seed_;
  Slot* slots_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace ravlin
