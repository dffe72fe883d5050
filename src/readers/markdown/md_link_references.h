// The link reference definitions of one Markdown read: a normalised label
// to its destination and title.
//
// A document can be nothing but definitions, one per short line, so each
// costs little: one byte buffer holds every definition's label,
// destination and title in turn, a list of 16-byte entries says where each
// begins, and an index of 8-byte slots (a hash's high half beside the
// entry's number) finds them, touching an entry only when the hash agrees.
// The definitions are all known before any is looked up, so the index is
// built once they are, fetching the slots of the next definitions while
// one goes in: a slot is a cache miss once the index outgrows the cache,
// and taken one after another they would make the time per definition
// grow with the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

struct MarkdownLinkReference {
  std::string_view destination;
  std::string_view title;  // empty when none
};

class MarkdownLinkReferences {
 public:
  explicit MarkdownLinkReferences(Arena& arena);
  MarkdownLinkReferences(const MarkdownLinkReferences&) = delete;
  MarkdownLinkReferences& operator=(const MarkdownLinkReferences&) = delete;

  bool empty() const { return entries_.empty(); }
  // The longest label defined: a label being normalised for a lookup can
  // stop past it.
  uint32_t longestLabel() const { return longestLabel_; }

  // Adds a definition of `label` (normalised, not empty); of several
  // definitions of a label the first is found. Not after seal(). Errors:
  // OutOfMemory; LimitExceeded past 4 GiB of definitions.
  [[nodiscard]] Status add(std::string_view label, std::string_view destination, std::string_view title);

  // Builds the index of the definitions added. Errors: OutOfMemory.
  [[nodiscard]] Status seal();

  // The definition of `label` (normalised), once sealed.
  std::optional<MarkdownLinkReference> find(std::string_view label) const;

 private:
  struct Entry {
    uint32_t offset;  // of the label; the destination and title follow it
    uint32_t labelLength;
    uint32_t destinationLength;
    uint32_t titleLength;
  };

  std::string_view labelOf(const Entry& e) const { return bytes_.view().substr(e.offset, e.labelLength); }
  uint64_t hashOf(const Entry& e) const;
  // The slot holding `label`, or the empty slot where it would go.
  size_t slotOf(std::string_view label, uint64_t hash) const;

  HashSeed seed_;
  ByteBuffer bytes_;
  Vec<Entry> entries_;
  // 0: empty. Else the hash's high 32 bits over 1 + the entry's index.
  Vec<uint64_t> slots_;
  unsigned slotBits_ = 0;  // slots_ holds 2^slotBits_ slots
  uint32_t longestLabel_ = 0;
  bool sealed_ = false;
};

}  // namespace ravlin
