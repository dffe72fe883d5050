#include "readers/html/html_table_grid.h"

#include "core/check.h"
#include "core/checked.h"

namespace ravlin {

namespace {

// Past this many columns a table could not be written anyway; a page of
// the largest input allowed reaches far fewer.
constexpr uint64_t kMaxGridWidth = uint64_t{1} << 62;
// The tree's depth is at most 62 levels: a walk down it keeps two entries a
// level.
constexpr size_t kMaxWalk = 2 * 64;

HtmlTableGrid& innermost(HtmlTableGrids& g) {
  RV_CHECK(!g.open.empty());
  return g.open.back();
}

uint32_t maxOf(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The first column at or after `from` that no span covers in `row`.
uint64_t firstFreeColumn(const HtmlTableGrids& g, const HtmlTableGrid& grid, uint64_t from, uint32_t row) {
  if (from >= grid.width) return from;
  struct Step {
    uint32_t node;
    uint32_t above;  // the most cover of the nodes above it
    uint64_t first;
    uint64_t size;
  };
  Step steps[kMaxWalk];
  size_t n = 0;
  steps[n++] = Step{static_cast<uint32_t>(grid.nodesFrom), 0, 0, grid.width};
  while (n > 0) {
    const Step s = steps[--n];
    if (s.first + s.size <= from) continue;
    const HtmlCoverNode& node = g.nodes[s.node];
    // Every column of the range is covered in this row.
    if (maxOf(s.above, node.least) > row) continue;
    if (node.children == kNone) return s.first > from ? s.first : from;
    const uint64_t half = s.size / 2;
    const uint32_t above = maxOf(s.above, node.cover);
    RV_CHECK(n + 2 <= kMaxWalk);
    steps[n++] = Step{node.children + 1, above, s.first + half, half};
    steps[n++] = Step{node.children, above, s.first, half};
  }
  return grid.width;
}

// A pair of children for `node`, both free of cover: one let go before,
// or a new one. Error: OutOfMemory.
Status split(HtmlTableGrids& g, HtmlTableGrid& grid, uint32_t node) {
  uint32_t children = grid.freePairs;
  if (children != kNone) {
    grid.freePairs = g.nodes[children].children;
  } else {
    if (g.nodes.size() > UINT32_MAX - 2) return Error::OutOfMemory;
    children = static_cast<uint32_t>(g.nodes.size());
    RV_TRY(g.nodes.resize(g.nodes.size() + 2));
  }
  g.nodes[children] = HtmlCoverNode{};
  g.nodes[children + 1] = HtmlCoverNode{};
  g.nodes[node].children = children;
  return kOk;
}

// After a range was covered below `node`: its least follows its halves,
// and halves that say the same of every column are let go, so that a run of
// spans alike keeps a few nodes, not a few per span.
void settle(HtmlTableGrids& g, HtmlTableGrid& grid, uint32_t node) {
  HtmlCoverNode& n = g.nodes[node];
  const uint32_t pair = n.children;
  const HtmlCoverNode left = g.nodes[pair];
  const HtmlCoverNode right = g.nodes[pair + 1];
  if (left.children == kNone && right.children == kNone && maxOf(n.cover, left.cover) == maxOf(n.cover, right.cover)) {
    n.cover = maxOf(n.cover, left.cover);
    n.least = n.cover;
    n.children = kNone;
    g.nodes[pair].children = grid.freePairs;
    grid.freePairs = pair;
    return;
  }
  n.least = maxOf(n.cover, left.least < right.least ? left.least : right.least);
}

// Covers the columns [first, end) in the rows before `until`.
Status coverColumns(HtmlTableGrids& g, HtmlTableGrid& grid, uint64_t first, uint64_t end, uint32_t until) {
  if (end > kMaxGridWidth) return Error::OutOfMemory;
  const auto root = static_cast<uint32_t>(grid.nodesFrom);
  // The tree doubles until it holds the range: the old root becomes the
  // left half of the new one.
  while (grid.width < end) {
    const HtmlCoverNode old = g.nodes[root];
    g.nodes[root] = HtmlCoverNode{};
    RV_TRY(split(g, grid, root));
    g.nodes[g.nodes[root].children] = old;
    grid.width *= 2;
  }
  struct Step {
    uint32_t node;
    bool split;  // its children are done: its least follows theirs
    uint64_t first;
    uint64_t size;
  };
  Step steps[kMaxWalk];
  size_t n = 0;
  steps[n++] = Step{root, false, 0, grid.width};
  while (n > 0) {
    Step& s = steps[n - 1];
    if (s.split) {
      settle(g, grid, s.node);
      --n;
      continue;
    }
    HtmlCoverNode& node = g.nodes[s.node];
    if (s.first >= end || s.first + s.size <= first || node.least >= until) {
      --n;
      continue;
    }
    if (first <= s.first && s.first + s.size <= end) {
      node.cover = maxOf(node.cover, until);
      node.least = maxOf(node.least, until);
      --n;
      continue;
    }
    // Only part of the range: a range of one column is inside or outside.
    RV_CHECK(s.size >= 2);
    if (node.children == kNone) RV_TRY(split(g, grid, s.node));
    const uint32_t children = g.nodes[s.node].children;
    const uint64_t half = s.size / 2;
    s.split = true;
    const Step left{children, false, s.first, half};
    const Step right{children + 1, false, s.first + half, half};
    RV_CHECK(n + 2 <= kMaxWalk);
    steps[n++] = right;
    steps[n++] = left;
  }
  return kOk;
}

// The row group ends: each span that reaches past its last row, or to its
// end, is given the rows it has.
Status endRowGroup(HtmlTableGrids& g, HtmlTableGrid& grid, DocumentBuilder& b) {
  for (size_t i = grid.spanningFrom; i < g.spanning.size(); ++i) {
    const HtmlSpanningCell& cell = g.spanning[i];
    RV_CHECK(cell.row < grid.rows);
    const uint32_t left = grid.rows - cell.row;
    const uint32_t reach = cell.rowSpan == 0 || cell.rowSpan > left ? left : cell.rowSpan;
    if (reach == cell.opened.row_span) continue;
    TableCellRecord spans = cell.opened;
    spans.row_span = reach;
    RV_TRY(setTableCellSpans(b, cell.node, spans));
  }
  g.spanning.truncate(grid.spanningFrom);
  g.nodes.truncate(grid.nodesFrom + 1);
  g.nodes[grid.nodesFrom] = HtmlCoverNode{};
  grid.width = 1;
  grid.freePairs = kNone;
  grid.rows = 0;
  grid.column = 0;
  return kOk;
}

}  // namespace

Status openHtmlTableGrid(HtmlTableGrids& g) {
  HtmlTableGrid grid;
  grid.nodesFrom = g.nodes.size();
  grid.spanningFrom = g.spanning.size();
  RV_TRY(g.nodes.push(HtmlCoverNode{}));
  return g.open.push(grid);
}

Status closeHtmlTableGrid(HtmlTableGrids& g, DocumentBuilder& b) {
  HtmlTableGrid& grid = innermost(g);
  RV_TRY(endRowGroup(g, grid, b));
  g.nodes.truncate(grid.nodesFrom);
  g.open.pop();
  return kOk;
}

Status startHtmlRowGroup(HtmlTableGrids& g, DocumentBuilder& b) { return endRowGroup(g, innermost(g), b); }

void startHtmlGridRow(HtmlTableGrids& g) {
  HtmlTableGrid& grid = innermost(g);
  grid.rows = addSaturating(grid.rows, 1u);
  grid.column = 0;
}

Result<uint32_t> openHtmlGridCell(HtmlTableGrids& g, DocumentBuilder& b, const TableCellRecord& spans) {
  HtmlTableGrid& grid = innermost(g);
  RV_CHECK(grid.rows > 0 && spans.col_span >= 1);
  const uint32_t row = grid.rows - 1;
  const uint64_t free = firstFreeColumn(g, grid, grid.column, row);
  for (uint64_t at = grid.column; at < free;) {
    TableCellRecord empty;
    empty.col_span = free - at < UINT32_MAX ? static_cast<uint32_t>(free - at) : UINT32_MAX;
    RV_TRY_ASSIGN(const uint32_t cell, openTableCell(b, empty));
    closeBlock(b, cell);
    at += empty.col_span;
  }
  const uint64_t end = addSaturating<uint64_t>(free, spans.col_span);
  grid.column = end;
  const bool down = spans.row_span != 1;
  if (down) {
    const uint32_t until = spans.row_span == 0 ? UINT32_MAX : addSaturating(row, spans.row_span);
    RV_TRY(coverColumns(g, grid, free, end, until));
  }
  TableCellRecord opened = spans;
  if (opened.row_span == 0) opened.row_span = 1;
  RV_TRY_ASSIGN(const uint32_t cell, openTableCell(b, opened));
  if (down) RV_TRY(g.spanning.push(HtmlSpanningCell{cell, row, spans.row_span, opened}));
  return cell;
}

}  // namespace ravlin
