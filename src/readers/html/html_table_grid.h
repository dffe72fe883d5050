// Where the cells of an HTML table go, as the HTML table model lays them
// out: HTML writes no cell for a position that a cell of an earlier row
// spans down over, so each cell goes to the first column of its row that no
// such span still covers, and the columns passed get one empty cell, as the
// readers of formats that write covered cells give them. A span ends with
// its row group: rowspan 0 reaches to its end, and a span written past it
// is cut there, so that no cell claims rows it does not have.
//
// The columns covered are held as ranges, not one by one: a row of a few
// bytes may pass a million columns that spans cover, and finding the next
// free one or covering a range costs the depth of a tree over the columns.
// Private to the HTML reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/builder.h"

namespace ravlin {

// The most rows and columns one cell spans, as browsers read them.
inline constexpr uint32_t kMaxHtmlRowSpan = 65534;
inline constexpr uint32_t kMaxHtmlColSpan = 1000;

// A node of a table's column tree, over a power-of-two range of columns.
struct HtmlCoverNode {
  uint32_t children = kNone;  // the left child; the right one follows it
  // Every column of the range is covered in the rows before this one.
  uint32_t cover = 0;
  // The least row, over the range's columns, from which this node and
  // those below it leave the column free: cover, or more.
  uint32_t least = 0;
};

// A cell whose span may reach below its row, with the spans it was opened
// with; row span 0 reaches to the end of the row group.
struct HtmlSpanningCell {
  uint32_t node = 0;
  uint32_t row = 0;  // its row in the row group, from 0
  uint32_t rowSpan = 0;
  TableCellRecord opened;
};

// One open table.
struct HtmlTableGrid {
  size_t nodesFrom = 0;     // its tree in HtmlTableGrids::nodes, the root first
  size_t spanningFrom = 0;  // its cells in HtmlTableGrids::spanning
  uint64_t width = 1;       // the columns the tree holds: a power of two
  uint32_t freePairs = kNone;  // pairs of its nodes let go, linked by their first's children
  uint32_t rows = 0;        // the rows its current row group has begun
  uint64_t column = 0;      // the next column of the current row
};

// The grids of the open tables, the innermost last: only it takes cells (a
// table inside a cell ends before the cell's table goes on).
struct HtmlTableGrids {
  Vec<HtmlTableGrid> open;
  Vec<HtmlCoverNode> nodes;
  Vec<HtmlSpanningCell> spanning;
  void bind(Arena* arena) {
    open.bind(arena);
    nodes.bind(arena);
    spanning.bind(arena);
  }
};

// A table opens. Error: OutOfMemory.
[[nodiscard]] Status openHtmlTableGrid(HtmlTableGrids& grids);
// The innermost table closes: its last row group ends. Errors: those of
// setTableCellSpans.
[[nodiscard]] Status closeHtmlTableGrid(HtmlTableGrids& grids, DocumentBuilder& builder);
// A row group of the innermost table begins, and the one before ends.
[[nodiscard]] Status startHtmlRowGroup(HtmlTableGrids& grids, DocumentBuilder& builder);
void startHtmlGridRow(HtmlTableGrids& grids);
// Opens a cell of `spans` (row span 0: to the end of the row group) in the
// current row of the innermost table, after the empty cell for the columns
// that spans from above cover before it, and returns the cell, left open.
// Errors: the builder's, OutOfMemory.
[[nodiscard]] Result<uint32_t> openHtmlGridCell(HtmlTableGrids& grids, DocumentBuilder& builder,
                                               const TableCellRecord& spans);

}  // namespace ravlin
