// The lists of a Word 97 document: the list definitions (PlfLst, each
// with one or nine levels after it) and the list format overrides
// (PlfLfo) that paragraphs name through sprmPIlfo, and the numbers that
// Word counts for the items as they come. What a level shows is sorted
// into what the document model holds (bullet, or a number in one of its
// styles and delimiters) and whether that is exactly what Word shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/records.h"
#include "readers/legacy/doc_format.h"

namespace ravlin {

// Levels 0 to 8.
inline constexpr uint8_t kDocListLevels = 9;

enum class DocMarker : uint8_t { none = 0, bullet = 1, number = 2 };

// One level of a list definition.
struct DocListLevel {
  int32_t start = 1;
  uint8_t nfc = 0;       // the number format
  bool legal = false;    // the numbers of all levels in digits
  DocMarker marker = DocMarker::none;
  ListNumberStyle style = ListNumberStyle::decimal;
  ListDelimiter delimiter = ListDelimiter::period;
  // A number a list item shows only in part: with the numbers of other
  // levels (1.2), text around it, or a scheme the model has no style for.
  bool simplified = false;
  // Items of a shallower level restart the count only below this level.
  uint8_t restartBelow = 0;
  // The number text (UTF-16LE, in the table stream): literal characters,
  // and units 0 to 8 where the numbers of those levels go.
  std::span<const uint8_t> text;
};

// One paragraph's place in its list, counted.
struct DocListItem {
  uint32_t stream = 0;  // the numbering it counts in: items of one stream number on from each other
  uint32_t lfo = 0;     // the list format override it names, from 0
  uint8_t level = 0;
  DocListLevel format;
  int64_t number = 0;
};

class DocLists {
 public:
  explicit DocLists(Arena* arena)
      : lists_(arena), levels_(arena), lfos_(arena), overrides_(arena), slots_(arena), counters_(arena) {}

  // Reads the two tables from `table`. A table that does not fit, or that
  // stops short, leaves what follows unknown. OutOfMemory only.
  [[nodiscard]] Status parse(const DocFib& fib, std::span<const uint8_t> table);

  // Whether the document defines any list a paragraph can name.
  bool defined() const { return !lfos_.empty(); }

  // The item a paragraph of list format override `ilfo` (1-based) at level
  // `ilvl` makes, numbered on from the items before it; the count moves
  // on. None when the override or its list is unknown.
  [[nodiscard]] Result<std::optional<DocListItem>> next(uint16_t ilfo, uint8_t ilvl);

  // Appends to `out` the number text `item` shows (such as "2.1." or
  // "Step 3:"), as UTF-8, with the numbers as they stand after next() gave
  // it. Returns whether that is what Word shows: a number in a scheme other
  // than digits, letters and Roman numerals is written in digits, and a
  // bullet appends nothing. OutOfMemory.
  [[nodiscard]] Result<bool> appendLabel(const DocListItem& item, ByteBuffer& out);

 private:
  struct List {
    uint32_t lsid = 0;
    uint32_t firstLevel = 0;
    uint8_t levels = 0;  // 1 or 9; 0 while unknown
  };
  struct Override {
    uint8_t level = 0;
    bool startAt = false;
    bool formatted = false;
    int32_t start = 0;
    DocListLevel format;  // when formatted
  };
  struct Lfo {
    uint32_t list = 0xFFFFFFFF;  // index into lists_, or none
    uint32_t firstOverride = 0;
    uint8_t overrides = 0;
    bool overridesKnown = true;
  };

  // The format of level `level` as override `lfo` of a known list gives it.
  DocListLevel levelFormat(const Lfo& lfo, uint8_t level) const;
  Status parseLists(const DocFib& fib, std::span<const uint8_t> table);
  Status parseOverrides(const DocFib& fib, std::span<const uint8_t> table);
  Result<int64_t*> countersOf(uint32_t stream);

  Vec<List> lists_;
  Vec<DocListLevel> levels_;
  Vec<Lfo> lfos_;
  Vec<Override> overrides_;
  // Per stream (each list, then each override that overrides levels: Word
  // numbers those apart), where its counters lie in counters_, made when
  // its first item comes: one per level, kNotCounted before its first item.
  Vec<uint32_t> slots_;
  Vec<int64_t> counters_;
};

}  // namespace ravlin
