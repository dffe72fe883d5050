#include "readers/legacy/doc_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/arena.h"

namespace ravlin {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

void put(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An LVL: start, number format, flags (0x08 no restart, 0x04 legal) and
// restart limit, no modifiers, then the number text.
Bytes level(uint8_t nfc, const std::u16string& text, int32_t start = 1, uint8_t flags = 0, uint8_t restartLimit = 0) {
  Bytes out;
  put(out, static_cast<uint32_t>(start), 4);
  out.push_back(nfc);
  out.push_back(flags);
  out.resize(out.size() + 10);  // where the numbers go, what follows them
  put(out, 0, 8);               // indent, unused
  for (const uint8_t b : {uint8_t{0}, uint8_t{0}, restartLimit, uint8_t{0}}) out.push_back(b);
  put(out, text.size(), 2);
  for (const char16_t unit : text) put(out, unit, 2);
  return out;
}

// Nine decimal levels "1.", "1.", ... with `changed` in place of level `at`.
std::vector<Bytes> levels(uint8_t at = 0, Bytes changed = {}) {
  std::vector<Bytes> out;
  for (uint8_t k = 0; k < 9; ++k) out.push_back(k == at && !changed.empty() ? changed : level(0, {char16_t(k), u'.'}));
  return out;
}

struct LevelOverride {
  uint8_t level = 0;
  bool startAt = false;
  int32_t start = 0;
  Bytes format;  // empty: none
};

struct Override {
  uint32_t lsid = 0;
  std::vector<LevelOverride> levels;
};

// The table stream holding a PlfLst (each list one level when simple, nine
// otherwise) with its levels after it, then a PlfLfo; `fib` points at them.
Bytes tables(const std::vector<std::pair<uint32_t, std::vector<Bytes>>>& lists, const std::vector<Override>& overrides,
             DocFib& fib) {
  Bytes table(4);  // something before, so that offsets are not zero
  fib.fcPlfLst = static_cast<uint32_t>(table.size());
  put(table, lists.size(), 2);
  for (const auto& [lsid, defined] : lists) {
    put(table, lsid, 4);
    put(table, 0, 4);
    for (int k = 0; k < 9; ++k) put(table, 0x0FFF, 2);
    table.push_back(defined.size() == 1 ? 1 : 0);
    table.push_back(0);
  }
  fib.lcbPlfLst = static_cast<uint32_t>(table.size() - fib.fcPlfLst);
  for (const auto& list : lists) {
    for (const Bytes& l : list.second) table.insert(table.end(), l.begin(), l.end());
  }
  fib.fcPlfLfo = static_cast<uint32_t>(table.size());
  put(table, overrides.size(), 4);
  for (const Override& o : overrides) {
    put(table, o.lsid, 4);
    put(table, 0, 8);
    for (const uint8_t b : {static_cast<uint8_t>(o.levels.size()), uint8_t{0}, uint8_t{0}, uint8_t{0}}) {
      table.push_back(b);
    }
  }
  for (const Override& o : overrides) {
    put(table, 0xFFFFFFFF, 4);
    for (const LevelOverride& l : o.levels) {
      put(table, static_cast<uint32_t>(l.start), 4);
      put(table, l.level | (l.startAt ? 0x10 : 0) | (l.format.empty() ? 0 : 0x20), 4);
      table.insert(table.end(), l.format.begin(), l.format.end());
    }
  }
  fib.lcbPlfLfo = static_cast<uint32_t>(table.size() - fib.fcPlfLfo);
  return table;
}

// next() as (stream, level, number), or (-1, -1, -1) for no item.
using Counted = std::tuple<int64_t, int, int64_t>;

Counted counted(DocLists& lists, uint16_t ilfo, uint8_t ilvl) {
  Result<std::optional<DocListItem>> item = lists.next(ilfo, ilvl);
  EXPECT_TRUE(item.ok());
  if (!item.ok() || !*item) return {-1, -1, -1};
  return {(*item)->stream, (*item)->level, (*item)->number};
}

TEST(DocLists, NumbersCountAsWordCountsThem) {
  // List 0 (lsid 7): level 2 keeps counting past level-1 items (no restart,
  // limit 0); list 1 (lsid 9) is simple.
  const Bytes noRestart = level(0, u"\x02."s, 1, 0x08, 0);
  DocFib fib;
  const Bytes table = tables({{7, levels(2, noRestart)}, {9, {level(23, u"\uF0B7"s)}}},
                             {{7, {}}, {7, {{0, true, 10, {}}}}, {9, {}}, {8, {}}}, fib);
  Arena arena;
  DocLists lists(&arena);
  ASSERT_TRUE(lists.parse(fib, table).ok());
  EXPECT_TRUE(lists.defined());
  const struct {
    uint16_t ilfo;
    uint8_t ilvl;
    Counted expected;
  } steps[] = {
      {1, 0, {0, 0, 1}},  {1, 1, {0, 1, 1}},  {1, 1, {0, 1, 2}},
      {1, 2, {0, 2, 1}},  {1, 0, {0, 0, 2}},  {1, 1, {0, 1, 1}},  // level 1 starts again under a new level 0
      {1, 2, {0, 2, 2}},                                          // level 2 does not
      {2, 0, {3, 0, 10}}, {2, 0, {3, 0, 11}},                     // an override that restarts: its own numbers
      {1, 0, {0, 0, 3}},                                          // the list goes on where it was
      {3, 0, {1, 0, 1}},  {3, 4, {1, 4, 1}},                      // a simple list's one level serves every level
      {1, 12, {0, 8, 1}},                                         // a level past the last is the last
      {4, 0, {-1, -1, -1}},                                       // an override of a list that does not exist
      {5, 0, {-1, -1, -1}}, {0, 0, {-1, -1, -1}},                 // no such override
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.ilfo) + "/" + std::to_string(step.ilvl));
    EXPECT_EQ(counted(lists, step.ilfo, step.ilvl), step.expected);
  }
}

TEST(DocLists, MarkersAndTheirText) {
  const struct {
    Bytes format;
    uint8_t at;  // its level
    DocMarker marker;
    ListNumberStyle style;
    ListDelimiter delimiter;
    bool simplified;
    std::string label;  // after an item at level 0, then this one
    bool exact;
  } cases[] = {
      {level(0, u"\x00."s), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, false, "2.", true},
      {level(4, u"\x00)"s), 0, DocMarker::number, ListNumberStyle::lower_alpha, ListDelimiter::paren, false, "b)",
       true},
      {level(3, u"(\x00)"s, 26), 0, DocMarker::number, ListNumberStyle::upper_alpha, ListDelimiter::two_parens, false,
       "(AA)", true},
      {level(2, u"\x00."s, 3998), 0, DocMarker::number, ListNumberStyle::lower_roman, ListDelimiter::period, false,
       "mmmcmxcix.", true},
      {level(1, u"\x00."s, 3999), 0, DocMarker::number, ListNumberStyle::upper_roman, ListDelimiter::period, false,
       "4000.", false},  // past the Roman numerals: digits
      {level(22, u"\x00."s, 4), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true, "05.",
       true},
      {level(0, u"\x00.\x01."s), 1, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true, "I.1.",
       true},
      {level(0, u"\x00.\x01."s, 1, 0x04), 1, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true,
       "1.1.", true},
      {level(0, u"Step \x00:"s), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true,
       "Step 2:", true},
      {level(0, u"\x00"s), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true, "2", true},
      {level(0, u"\x01."s), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true, ".", false},
      {level(58, u"\x00."s), 0, DocMarker::number, ListNumberStyle::decimal, ListDelimiter::period, true, "2.",
       false},  // a scheme of its own: digits
      {level(23, u"\uF0B7"s), 0, DocMarker::bullet, ListNumberStyle::decimal, ListDelimiter::period, false, "", false},
      {level(0, u"\u2013 "s), 0, DocMarker::bullet, ListNumberStyle::decimal, ListDelimiter::period, false, "", false},
      {level(255, u"\x00."s), 0, DocMarker::bullet, ListNumberStyle::decimal, ListDelimiter::period, false, "", false},
      {level(255, u""s), 0, DocMarker::none, ListNumberStyle::decimal, ListDelimiter::period, false, "", true},
      {level(0, u" "s), 0, DocMarker::none, ListNumberStyle::decimal, ListDelimiter::period, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Level 0 is upper Roman, so that a legal level shows it in digits.
    std::vector<Bytes> defined = levels(c.at, c.format);
    if (c.at != 0) defined[0] = level(1, u"\x00."s);
    DocFib fib;
    const Bytes table = tables({{1, defined}}, {{1, {}}}, fib);
    Arena arena;
    DocLists lists(&arena);
    ASSERT_TRUE(lists.parse(fib, table).ok());
    ASSERT_TRUE(lists.next(1, 0).ok());
    Result<std::optional<DocListItem>> item = lists.next(1, c.at);
    ASSERT_TRUE(item.ok() && item->has_value());
    const DocListLevel& f = (*item)->format;
    EXPECT_EQ(std::tuple(f.marker, f.style, f.delimiter, f.simplified),
              std::tuple(c.marker, c.style, c.delimiter, c.simplified));
    ByteBuffer label(&arena);
    Result<bool> exact = lists.appendLabel(**item, label);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(std::pair(std::string(label.view()), *exact), std::pair(c.label, c.exact));
  }
}

TEST(DocLists, DamagedTablesLeaveWhatFollowsUnknown) {
  DocFib fib;
  Bytes table = tables({{1, levels()}, {2, levels()}},
                       {{1, {{0, true, 4, {}}}}, {2, {{0, true, 7, {}}}}, {1, {}}}, fib);
  {
    // A level of the second list runs past the table: that list is
    // unknown, the first one stays.
    std::vector<Bytes> broken = levels();
    broken[3][28] = 0x88;
    broken[3][29] = 0x13;
    DocFib damaged;
    const Bytes other = tables({{1, levels()}, {2, broken}}, {{2, {}}, {1, {}}}, damaged);
    Arena arena;
    DocLists lists(&arena);
    ASSERT_TRUE(lists.parse(damaged, other).ok());
    EXPECT_EQ(counted(lists, 1, 0), (Counted{-1, -1, -1}));
    EXPECT_EQ(counted(lists, 2, 0), (Counted{0, 0, 1}));
  }
  {
    // The second override's data is cut off: from there on the overrides
    // are unknown, so their items count apart and say they are simplified.
    DocFib cut = fib;
    cut.lcbPlfLfo -= 10;
    Arena arena;
    DocLists lists(&arena);
    ASSERT_TRUE(lists.parse(cut, table).ok());
    EXPECT_EQ(counted(lists, 1, 0), (Counted{2, 0, 4}));
    for (const uint16_t ilfo : {2, 3}) {
      Result<std::optional<DocListItem>> item = lists.next(ilfo, 0);
      ASSERT_TRUE(item.ok() && item->has_value());
      EXPECT_EQ(std::tuple((*item)->stream, (*item)->number, (*item)->format.simplified),
                std::tuple(uint32_t{1} + ilfo, int64_t{1}, true));
    }
  }
  for (const auto& [offset, value] : {std::pair{fib.fcPlfLst, 0xFFFFu}, std::pair{fib.fcPlfLfo, 0x10000000u}}) {
    // A negative count of lists, more overrides than the table holds.
    Bytes broken = table;
    for (int i = 0; i < 4; ++i) broken[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    Arena arena;
    DocLists lists(&arena);
    ASSERT_TRUE(lists.parse(fib, broken).ok());
    EXPECT_EQ(counted(lists, 1, 0), (Counted{-1, -1, -1}));
  }
}

}  // namespace
}  // namespace ravlin
