// The link reference definitions of one Markdown read: a normalised label
// to its destination and title.
//
// A document can be nothing but definitions, one per short line, so each
// costs little: one byte buffer holds every definition's label,
// destination and title in turn, a list of 16-byte entries says where each
// begins, and a name index finds them. The definitions are all known
// before any is looked up, so the index is built once, when they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/arena.h"
#include "containers/name_index.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

struct MarkdownLinkReference {
  std::string_view destination;
  std::string_view title;  // empty when none
};

// A link reference definition as written: the label between its brackets,
// the destination without angle brackets, the title without its quotes
// (escapes and character references not yet undone).
struct LinkDefinitionText {
  std::string_view label;
  std::string_view destination;
  std::string_view title;
  size_t end = 0;  // past the line that ends it, its LF included
};

// The definition that `text` (a paragraph's text from one of its line
// starts) begins with, or false. The destination may stand on the line
// after the label, the title on the line after the destination and over
// several lines; a title followed by more text on its line leaves the
// definition without it, when its line was the destination's next.
bool parseLinkDefinition(std::string_view text, LinkDefinitionText* out);

// The character reference ("&name;", "&#digits;", "&#xhex;") at `at`
// ("&" first): its length, with its value's UTF-8 in `value` (into
// `utf8` for a numeric one); 0 when none is there.
size_t markdownCharacterReference(std::string_view text, size_t at, char utf8[4], std::string_view* value);

// Appends `raw` to `out` with character references decoded and then
// backslash escapes of punctuation undone in the result, as GitHub reads
// link destinations and titles.
// Error: OutOfMemory.
[[nodiscard]] Status appendLinkText(std::string_view raw, ByteBuffer& out);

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

  std::string_view labelOf(size_t entry) const {
    return bytes_.view().substr(entries_[entry].offset, entries_[entry].labelLength);
  }

  Arena& arena_;
  ByteBuffer bytes_;
  Vec<Entry> entries_;
  NameIndex index_;
  uint32_t longestLabel_ = 0;
  bool sealed_ = false;
};

}  // namespace ravlin
