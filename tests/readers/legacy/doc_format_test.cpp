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
                                    uint32_t lcb) {
  DocFib fib;
  fib.fcPlcfBteChpx = 0;
  fib.lcbPlcfBteChpx = lcb;
  Arena arena;
  Vec<DocDroppedRun> runs(&arena);
  EXPECT_TRUE(parseDocDroppedRuns(fib, stream, table, runs).ok());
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

}  // namespace
}  // namespace ravlin
