// Only some blocks keep an inline range, found through a bit per block and
// counts of the ranges before every 64: whatever is appended (one by one,
// in pairs or in bulk), set or cut, the ranges must read back exactly as a
// plain array of every block's range would.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "document/document.h"
#include "document/kinds.h"

namespace ravlin {
namespace {

struct Model {
  Arena arena;
  BlockColumns blocks{&arena};
  std::vector<BlockKind> kinds;
  std::vector<InlineRange> ranges;

  void append(BlockKind kind, InlineRange r) {
    ASSERT_TRUE(blocks.append(kind, 0, kNone, r, 1).ok());
    kinds.push_back(kind);
    ranges.push_back(r);
  }
  // Cells and their leaves through the bulk tail, as the bulk text writers
  // leave them: a range for each leaf only.
  void appendBulkCells(uint32_t cells, uint32_t firstInline) {
    const size_t n = kinds.size();
    ASSERT_TRUE(blocks.reserveBulk(n + 2 * cells, blocks.rangeListSize() + cells, 0).ok());
    BlockColumns::Tail tail = blocks.tail();
    for (uint32_t c = 0; c < cells; ++c) {
      tail.kind[2 * c] = static_cast<uint8_t>(BlockKind::table_cell);
      tail.kind[2 * c + 1] = static_cast<uint8_t>(BlockKind::plain);
      tail.subtree[2 * c] = 2;
      tail.subtree[2 * c + 1] = 1;
      tail.rangeFirst[c] = firstInline + c;
      tail.rangeCount[c] = c % 3;
      kinds.push_back(BlockKind::table_cell);
      ranges.push_back({});
      kinds.push_back(BlockKind::plain);
      ranges.push_back({firstInline + c, c % 3});
    }
    blocks.commit(2 * cells, cells);
  }
  void truncate(uint32_t count) {
    blocks.truncate(count);
    kinds.resize(count);
    ranges.resize(count);
  }
  void set(uint32_t i, InlineRange r) {
    blocks.setInlines(i, r);
    ranges[i] = r;
  }

  void expectSame() const {
    ASSERT_EQ(blocks.size(), kinds.size());
    for (uint32_t i = 0; i < kinds.size(); ++i) {
      ASSERT_EQ(blocks.kind(i), kinds[i]) << i;
      const InlineRange r = blocks.inlines(i);
      ASSERT_EQ(r.first, ranges[i].first) << "block " << i;
      ASSERT_EQ(r.count, ranges[i].count) << "block " << i;
    }
  }
};

TEST(BlockColumns, InlineRangesReadBackAsAppendedSetAndCut) {
  Model m;
  // Holders with and without ranges, and other blocks, across several words
  // of bits; a pair as the builder appends a cell and its leaf.
  for (uint32_t i = 0; i < 150; ++i) {
    if (i % 5 == 0) {
      m.append(BlockKind::quote, {});
    } else if (i % 7 == 0) {
      m.append(BlockKind::heading, {});  // a holder not given its range yet
    } else {
      m.append(BlockKind::paragraph, {i * 10, i % 4});
    }
  }
  m.blocks.appendTakenPair(BlockKind::table_cell, 0, BlockKind::plain, 0, InlineRange{2000, 3});
  m.kinds.insert(m.kinds.end(), {BlockKind::table_cell, BlockKind::plain});
  m.ranges.insert(m.ranges.end(), {InlineRange{}, InlineRange{2000, 3}});
  m.expectSame();
  // The builder gives a holder its range when it closes; a block appended
  // as neither holder nor with a range may still be given one.
  m.set(7, {77, 2});
  m.set(5, {55, 1});
  m.set(130, {});
  m.expectSame();
  m.appendBulkCells(100, 5000);
  m.expectSame();
  // Cuts at, before and after a word of bits, then appends again.
  for (uint32_t count : {300u, 257u, 256u, 255u, 128u, 64u, 63u, 1u, 0u}) {
    m.truncate(count);
    m.expectSame();
    m.append(BlockKind::plain, {9, 1});
    m.append(BlockKind::table_row, {});
    m.expectSame();
    m.truncate(count);
  }
  m.appendBulkCells(40, 0);
  m.append(BlockKind::line, {40, 2});
  m.expectSame();
}

// Random runs of the three ways of appending and of cuts.
TEST(BlockColumns, InlineRangesMatchAPlainArrayOverRandomEdits) {
  std::mt19937 gen(7);
  const auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
  Model m;
  const BlockKind kinds[] = {BlockKind::plain, BlockKind::table_row, BlockKind::definition_term, BlockKind::list};
  for (int step = 0; step < 400; ++step) {
    const uint32_t roll = rng() % 10;
    if (roll < 6) {
      const BlockKind k = kinds[rng() % 4];
      const bool holder = BlockColumns::holdsInlines(k);
      m.append(k, holder ? InlineRange{rng() % 1000, rng() % 5} : InlineRange{});
    } else if (roll < 8) {
      m.appendBulkCells(rng() % 70, rng() % 1000);
    } else if (roll < 9 && !m.kinds.empty()) {
      m.truncate(static_cast<uint32_t>(rng() % (m.kinds.size() + 1)));
    } else if (!m.kinds.empty()) {
      const uint32_t i = static_cast<uint32_t>(rng() % m.kinds.size());
      m.set(i, {rng() % 1000, rng() % 5});
    }
  }
  m.expectSame();
}

}  // namespace
}  // namespace ravlin
