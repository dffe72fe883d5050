#include "readers/legacy/doc_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "core/arena.h"

namespace ravlin {
namespace {

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A character property page at `page` of `stream`: runs [fcs[i], fcs[i+1])
// with the given grpprls (empty: no properties).
void chpxPage(std::vector<uint8_t>& stream, size_t page, const std::vector<uint32_t>& fcs,
              const std::vector<std::vector<uint8_t>>& grpprls) {
  const size_t crun = grpprls.size();
  for (size_t i = 0; i < fcs.size(); ++i) put32(stream, page + 4 * i, fcs[i]);
  size_t at = 200;
  for (size_t i = 0; i < crun; ++i) {
    if (grpprls[i].empty()) continue;
    stream[page + 4 * (crun + 1) + i] = static_cast<uint8_t>(at / 2);
    stream[page + at] = static_cast<uint8_t>(grpprls[i].size());
    std::memcpy(&stream[page + at + 1], grpprls[i].data(), grpprls[i].size());
    at += 2 * ((grpprls[i].size() + 2) / 2);
  }
  stream[page + 511] = static_cast<uint8_t>(crun);
}

using DroppedRun = std::tuple<uint32_t, uint32_t, DocDropped>;

std::vector<DroppedRun> droppedRuns(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& table,
                                    uint32_t lcb, const std::vector<uint8_t>& hiddenStyles = {}) {
  DocFib fib;
  fib.fcPlcfBteChpx = 0;
  fib.lcbPlcfBteChpx = lcb;
  Arena arena;
  Vec<DocDroppedRun> runs(&arena);
  EXPECT_TRUE(parseDocDroppedRuns(fib, stream, table, hiddenStyles, runs).ok());
  std::vector<DroppedRun> out;
  for (const DocDroppedRun& r : runs) out.emplace_back(r.begin, r.end, r.why);
  return out;
}

TEST(DocFormat, DroppedRunsFromCharacterProperties) {
  const std::vector<uint8_t> deleted = {0x00, 0x08, 0x01};  // sprmCFRMarkDel on
  // A variable-length sprm before sprmCFVanish with 0x81 (opposite of the
  // plain style): hidden.
  const std::vector<uint8_t> hiddenAfterVariable = {0x89, 0xCA, 0x02, 0xAA, 0xBB, 0x3C, 0x08, 0x81};
  const std::vector<uint8_t> hiddenAndDeleted = {0x3C, 0x08, 0x01, 0x00, 0x08, 0x01};
  const std::vector<uint8_t> vanishAsStyle = {0x3C, 0x08, 0x80};
  const std::vector<uint8_t> cutShort = {0x00, 0x08};  // the operand is missing
  std::vector<uint8_t> stream(4 * 512);
  chpxPage(stream, 2 * 512, {100, 110, 120, 130}, {deleted, hiddenAfterVariable, {}});
  // The second page overlaps the first (a damaged file): the later run is
  // cut where the earlier one ends, and joins a neighbour of its kind.
  chpxPage(stream, 3 * 512, {115, 140, 150, 160}, {hiddenAndDeleted, vanishAsStyle, cutShort});
  // Bin table: FCs 100, 115, 160, 170 and pages 2, 3, and one past the
  // stream, which is passed over.
  std::vector<uint8_t> table(4 * 4 + 3 * 4);
  const uint32_t fcs[] = {100, 115, 160, 170};
  const uint32_t pages[] = {2, 3, 9};
  for (size_t i = 0; i < 4; ++i) put32(table, 4 * i, fcs[i]);
  for (size_t i = 0; i < 3; ++i) put32(table, 16 + 4 * i, pages[i]);
  EXPECT_EQ(droppedRuns(stream, table, static_cast<uint32_t>(table.size())),
            (std::vector<DroppedRun>{{100, 110, DocDropped::deleted},
                              {110, 120, DocDropped::hidden},
                              {120, 140, DocDropped::deleted}}));
  // A bin table that does not fit the table stream gives no runs.
  EXPECT_TRUE(droppedRuns(stream, table, static_cast<uint32_t>(table.size()) + 4).empty());
}

// A bin table over one character property page (page 1 of the stream).
std::vector<uint8_t> onePageBinTable(uint32_t first, uint32_t last) {
  std::vector<uint8_t> table(12);
  put32(table, 0, first);
  put32(table, 4, last);
  put32(table, 8, 1);
  return table;
}

TEST(DocFormat, HiddenThroughCharacterStyles) {
  // Style 3 hides text, style 4 does not; sprmCIstd picks the style.
  const std::vector<uint8_t> hiddenStyles = {0, 0, 0, 1, 0};
  const std::vector<uint8_t> styled = {0x30, 0x4A, 0x03, 0x00};
  const std::vector<uint8_t> shownStyle = {0x30, 0x4A, 0x04, 0x00};
  const std::vector<uint8_t> asStyle = {0x30, 0x4A, 0x03, 0x00, 0x3C, 0x08, 0x80};
  const std::vector<uint8_t> oppositeOfStyle = {0x3C, 0x08, 0x81, 0x30, 0x4A, 0x03, 0x00};
  const std::vector<uint8_t> shownOverStyle = {0x30, 0x4A, 0x03, 0x00, 0x3C, 0x08, 0x00};
  const std::vector<uint8_t> pastTheStyles = {0x30, 0x4A, 0x40, 0x00};
  const std::vector<uint8_t> deletedInStyle = {0x30, 0x4A, 0x03, 0x00, 0x00, 0x08, 0x01};
  std::vector<uint8_t> stream(2 * 512);
  chpxPage(stream, 512, {10, 20, 30, 40, 50, 60, 70, 80},
           {styled, shownStyle, asStyle, oppositeOfStyle, shownOverStyle, pastTheStyles, deletedInStyle});
  const std::vector<uint8_t> table = onePageBinTable(10, 80);
  EXPECT_EQ(droppedRuns(stream, table, 12, hiddenStyles),
            (std::vector<DroppedRun>{{10, 20, DocDropped::hidden},
                                     {30, 40, DocDropped::hidden},
                                     {70, 80, DocDropped::deleted}}));
  // Without the styles every style shows its text: only the opposite of one hides.
  EXPECT_EQ(droppedRuns(stream, table, 12),
            (std::vector<DroppedRun>{{40, 50, DocDropped::hidden}, {70, 80, DocDropped::deleted}}));
}

// Appends each item at an even offset after its u16 length, as STDs and
// UPXs are stored.
void appendCounted(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& items) {
  for (const std::vector<uint8_t>& item : items) {
    if (out.size() % 2 != 0) out.push_back(0);
    out.push_back(static_cast<uint8_t>(item.size()));
    out.push_back(static_cast<uint8_t>(item.size() >> 8));
    out.insert(out.end(), item.begin(), item.end());
  }
}

// One STD: the 10-byte base (sti, kind and base style, UPX count), the
// name, then the UPXs.
std::vector<uint8_t> styleDefinition(uint16_t kind, uint16_t base, const std::vector<std::vector<uint8_t>>& upxs) {
  std::vector<uint8_t> out = {0xFE, 0x0F, static_cast<uint8_t>(kind | (base << 4)), static_cast<uint8_t>(base >> 4),
                              static_cast<uint8_t>(upxs.size()), 0, 0, 0, 0, 0};
  for (const int byte : {1, 0, int{'S'}, 0, 0, 0}) out.push_back(static_cast<uint8_t>(byte));  // the name "S", NUL
  appendCounted(out, upxs);
  return out;
}

std::vector<uint8_t> hiddenStyles(const std::vector<std::vector<uint8_t>>& styles) {
  std::vector<uint8_t> table = {6, 0, static_cast<uint8_t>(styles.size()), 0, 10, 0, 0, 0};  // STSHI: 6 bytes
  appendCounted(table, styles);
  DocFib fib;
  fib.fcStshf = 0;
  fib.lcbStshf = static_cast<uint32_t>(table.size());
  Arena arena;
  Vec<uint8_t> out(&arena);
  EXPECT_TRUE(parseDocHiddenStyles(fib, table, out).ok());
  return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(DocFormat, HiddenStylesFollowTheirBases) {
  constexpr uint16_t kParagraph = 1, kCharacter = 2, kTable = 3, kNone = 0x0FFF;
  const std::vector<uint8_t> vanish = {0x3C, 0x08, 0x01};
  const std::vector<uint8_t> opposite = {0x3C, 0x08, 0x81};
  const std::vector<uint8_t> bold = {0x35, 0x08, 0x01};
  const std::vector<uint8_t> paragraphProperties = {0x00, 0x00, 0x3C, 0x08, 0x01};  // istd, then bytes that look like a vanish
  EXPECT_EQ(hiddenStyles({
                styleDefinition(kParagraph, kNone, {paragraphProperties, bold}),  // 0: its paragraph UPX is no CHPX
                styleDefinition(kCharacter, kNone, {vanish}),                      // 1: hides
                styleDefinition(kCharacter, 1, {bold}),                            // 2: hides through 1
                styleDefinition(kCharacter, 2, {opposite}),                        // 3: the opposite of 2
                styleDefinition(kCharacter, 3, {opposite}),                        // 4: the opposite of 3
                styleDefinition(kCharacter, 6, {}),                                // 5: based on a loop
                styleDefinition(kCharacter, 7, {bold}),                            // 6 and 7 base on each other
                styleDefinition(kCharacter, 6, {bold}),
                styleDefinition(kParagraph, kNone, {{0x00, 0x00}, vanish}),        // 8: a paragraph style hides
                styleDefinition(kTable, kNone, {{}, {0x00, 0x00}, vanish}),        // 9: a table style hides
                styleDefinition(kCharacter, 40, {}),                               // 10: based on no style
                styleDefinition(kCharacter, kNone, {{0x3C, 0x08}}),                // 11: its sprm is cut short
            }),
            (std::vector<uint8_t>{0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0}));
  // An unusable stylesheet gives no styles.
  EXPECT_TRUE(hiddenStyles({}).empty());
}

// The list each style gives as (ilfo, ilvl), -1 where it sets none.
std::vector<std::pair<int, int>> styleLists(const std::vector<std::vector<uint8_t>>& styles) {
  std::vector<uint8_t> table = {6, 0, static_cast<uint8_t>(styles.size()), 0, 10, 0, 0, 0};
  appendCounted(table, styles);
  DocFib fib;
  fib.lcbStshf = static_cast<uint32_t>(table.size());
  Arena arena;
  Vec<DocListReference> out(&arena);
  EXPECT_TRUE(parseDocStyleLists(fib, table, out).ok());
  std::vector<std::pair<int, int>> lists;
  for (const DocListReference& r : out) lists.emplace_back(r.ilfo ? *r.ilfo : -1, r.ilvl ? *r.ilvl : -1);
  return lists;
}

TEST(DocFormat, StyleListsFollowTheirBases) {
  constexpr uint16_t kParagraph = 1, kCharacter = 2, kTable = 3, kNone = 0x0FFF;
  // A paragraph UPX: the style index, then sprmPIlvl 1 and sprmPIlfo 3.
  const std::vector<uint8_t> listed = {0x00, 0x00, 0x0A, 0x26, 0x01, 0x0B, 0x46, 0x03, 0x00};
  const std::vector<uint8_t> unlisted = {0x00, 0x00, 0x0B, 0x46, 0x00, 0x00};  // sprmPIlfo 0
  const std::vector<uint8_t> fifth = {0x00, 0x00, 0x0B, 0x46, 0x05, 0x00};
  EXPECT_EQ(styleLists({
                styleDefinition(kParagraph, kNone, {listed}),          // 0: its own
                styleDefinition(kParagraph, 0, {unlisted}),            // 1: leaves the list, keeps the level
                styleDefinition(kParagraph, 0, {}),                    // 2: all from 0
                styleDefinition(kCharacter, kNone, {fifth}),           // 3: a character UPX is no paragraph's
                styleDefinition(kTable, kNone, {{}, fifth}),           // 4: a table style's paragraph UPX
                styleDefinition(kParagraph, 6, {{0x00, 0x00, 0x0B}}),  // 5: cut short, based on a loop
                styleDefinition(kParagraph, 5, {}),
            }),
            (std::vector<std::pair<int, int>>{{3, 1}, {0, 1}, {3, 1}, {-1, -1}, {5, -1}, {-1, -1}, {-1, -1}}));
}

// A paragraph property page of three paragraphs: one without a PAPX, one
// whose PAPX has a count (istd at +1), one whose count is zero (the real
// count follows, istd at +2).
TEST(DocFormat, ParagraphPropertiesAndTheirModifiers) {
  std::vector<uint8_t> stream(2 * 512);
  const size_t page = 512;
  const uint32_t fcs[] = {100, 110, 120, 130};
  for (size_t i = 0; i < 4; ++i) put32(stream, page + 4 * i, fcs[i]);
  // Run 1: cb 4 (7 bytes: istd 2, sprmPIlfo 3, a pad byte) at 200.
  stream[page + 16 + 13] = 100;
  const uint8_t counted[] = {4, 0x02, 0x00, 0x0B, 0x46, 0x03, 0x00, 0x00};
  std::memcpy(&stream[page + 200], counted, sizeof counted);
  // Run 2: cb 0, then 3 words (istd 5, sprmPIlvl 2, a pad byte) at 240.
  stream[page + 16 + 26] = 120;
  const uint8_t zero[] = {0, 3, 0x05, 0x00, 0x0A, 0x26, 0x02, 0x00};
  std::memcpy(&stream[page + 240], zero, sizeof zero);
  stream[page + 511] = 3;
  const std::vector<uint8_t> table = onePageBinTable(100, 130);
  DocFib fib;
  fib.lcbPlcfBtePapx = 12;
  Arena arena;
  DocStylesheet styles(&arena);
  // No stylesheet: the properties are still found, without styles.
  ASSERT_TRUE(parseDocStylesheet(fib, stream, table, styles).ok());
  ASSERT_TRUE(styles.propertiesUsable());
  EXPECT_FALSE(styles.usable());
  const auto lookup = [&](uint64_t position) {
    const std::optional<DocParagraphProperties> found = findParagraphProperties(styles, position);
    if (!found) return std::tuple<int, int, int, int>{-1, -1, -1, -1};
    const DocListReference list = readDocListReference(found->grpprl);
    return std::tuple<int, int, int, int>{found->istd, static_cast<int>(found->end), list.ilfo ? *list.ilfo : -1,
                                          list.ilvl ? *list.ilvl : -1};
  };
  EXPECT_EQ(lookup(105), (std::tuple<int, int, int, int>{0, 110, -1, -1}));
  EXPECT_EQ(lookup(119), (std::tuple<int, int, int, int>{2, 120, 3, -1}));
  EXPECT_EQ(lookup(120), (std::tuple<int, int, int, int>{5, 130, -1, 2}));
  EXPECT_EQ(lookup(130), (std::tuple<int, int, int, int>{-1, -1, -1, -1}));
}

}  // namespace
}  // namespace ravlin
