// What the ODT and ODP readers learn from the styles of a package: which
// text and paragraph styles carry character formatting, which list styles
// are numbered, and (ODT) which styles are the named styles of styles.xml
// and what each style's parent is.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// The seven character flags, as bits, in the order their inline nodes nest
// (outermost first): strong, emphasis, strikethrough, superscript,
// subscript, small caps, underline.
using TextStyleFlags = uint8_t;
enum : TextStyleFlags {
  kOdfBold = 1u << 0,
  kOdfItalic = 1u << 1,
  kOdfStrike = 1u << 2,
  kOdfSuperscript = 1u << 3,
  kOdfSubscript = 1u << 4,
  kOdfSmallCaps = 1u << 5,
  kOdfUnderline = 1u << 6,
};
inline constexpr uint32_t kOdfStyleFlagCount = 7;

// List styles define levels 1 to 10; 16 are kept.
inline constexpr uint32_t kOdfListLevels = 16;

// One list style: which of its levels are defined and numbered, and where
// each numbered level starts counting.
struct OdfListStyle {
  // Bit k of the low half set when level k + 1 is defined, of the high half
  // when that level is numbered (not a bullet or a picture).
  uint32_t levels = 0;
  uint32_t starts[kOdfListLevels] = {};
};

// How a list at one level of a list style shows its items.
struct OdfListLevel {
  bool ordered = false;
  uint32_t start = 1;  // the number of its first item
};

// The style knowledge of one package. Keys and values are views of the
// parts' bytes (or of decoded attribute values), which live in the
// conversion arena as long as the reader runs. A later definition of a
// name replaces an earlier one.
struct OdfStyleTable {
  OdfStyleTable() = default;
  OdfStyleTable(const OdfStyleTable&) = delete;
  OdfStyleTable& operator=(const OdfStyleTable&) = delete;

  // Only styles with at least one flag set.
  HashMap<std::string_view, TextStyleFlags, BytesKeyHash> flags;
  HashMap<std::string_view, OdfListStyle, BytesKeyHash> lists;
  // The text and paragraph styles of styles.xml (a set; the value is unused).
  HashMap<std::string_view, uint8_t, BytesKeyHash> commonStyles;
  HashMap<std::string_view, std::string_view, BytesKeyHash> parents;
  // content.xml of a text document: the offset of its office:body start
  // tag when the part read well-formed up to it and everything before it
  // in the root is parts the body walk passes over whole, so that the walk
  // may resume there; 0 otherwise.
  uint64_t contentBodyAt = 0;
};

// Binds the maps to `arena` under one fresh seed.
void initOdfStyleTable(OdfStyleTable& table, Arena& arena);

enum class OdfStylePart : uint8_t {
  odtStyles = 0,   // styles.xml of a text document: names go to commonStyles
  odtContent = 1,  // content.xml of a text document
  odp = 2,         // either part of a presentation: presentation styles count, no names or parents kept
};

// Reads the styles of one part into `table`. Parents are resolved within
// the part alone (16 links at most). A part that is not well-formed XML
// ends the collection early: nothing of it reaches `flags`, while list
// kinds, names and parents already read stay. True when the whole part
// parsed. Errors: OutOfMemory, and DepthLimitExceeded for nesting past
// `maxDepth`.
[[nodiscard]] Result<bool> collectOdfStyles(Arena& arena, std::string_view xml, uint32_t maxDepth,
                                            OdfStyleTable& table, OdfStylePart part);

struct OdfPackage;

// The styles of a package into `table` (already initialised): styles.xml
// when the package has a readable one, then its content.xml, so that a name
// defined in both takes content.xml's definition. A styles.xml that does
// not extract or parse is reported as damaged, one that the manifest lists
// and the archive lacks as missing. Errors: OutOfMemory, and a limit (an
// entry budget, max_xml_depth) recorded with the builder; an addReport
// error.
[[nodiscard]] Status readOdfStyles(ReaderInput& input, OdfPackage& package, OdfStyleTable& table, bool presentation);

// The flags of a style name, 0 when it has none.
inline TextStyleFlags odfStyleFlags(const OdfStyleTable& table, std::string_view name) {
  const TextStyleFlags* found = table.flags.find(name);
  return found == nullptr ? 0 : *found;
}

// How a list at nesting `level` (1 for a list outside any list) in list
// style `name` is numbered: by the level's own definition when the style
// has one, else by the style's first level; a style the table lacks is
// bulleted.
OdfListLevel odfListLevel(const OdfStyleTable& table, std::string_view name, uint32_t level);

// Replaces the value of `key` in `map`, or adds it.
template <class Map, class Key, class Value>
[[nodiscard]] Status putOdfValue(Map& map, const Key& key, const Value& value) {
  if (auto* found = map.find(key)) {
    *found = value;
    return kOk;
  }
  return map.insert(key, value).status();
}

}  // namespace ravlin
