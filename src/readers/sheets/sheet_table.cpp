/*
 * Builds one sheet's heading and table on the input's document builder: the first row becomes the
 * head, and the body opens before the second row. A row is beginRow, then cells through cell or
 * textCell, then endRow, with fillTo and endRow padding the row with empty cells. finish closes
 * whatever is still open. The builder mark taken before the heading lets finish rewind the whole
 * sheet when no cell had content.
 */
#include "readers/sheets/sheet_table.h"

#include <span>

#include "core/check.h"
#include "core/vec.h"
#include "document/reader_helpers.h"

namespace ravlin {

// One record, single-spanned and default-aligned, serves every cell of the table.
SheetTable::SheetTable(ReaderInput& in) : input(&in) {
  record.row_span = 1;
  record.col_span = 1;
  record.alignment = ColumnAlignment::default_;
}

Status SheetTable::open(std::string_view name, uint32_t columns) {
  // The column count is bounded by the size of the stack alignment array below, and a table opens
  // only once.
  RV_CHECK(!tableOpen && columns >= 1 && columns <= kMaxSheetColumns);
  DocumentBuilder& builder = *input->builder;
  // Taken before the heading, so that an empty sheet rewinds with its heading too.
  mark = markBuilder(builder);
  RV_TRY_ASSIGN(uint32_t heading, openHeading(builder, 2));
  RV_TRY(appendText(builder, name));
  closeBlock(builder, heading);
  ColumnAlignment alignments[kMaxSheetColumns] = {};  // every column default
  RV_TRY_ASSIGN(table, openTable(builder, std::span<const ColumnAlignment>(alignments, columns)));
  tableOpen = true;
  width = columns;
  return kOk;
}

Status SheetTable::beginRow() {
  RV_CHECK(tableOpen && !rowOpen);
  DocumentBuilder& builder = *input->builder;
  // rowsDone counts closed rows, so 0 means the first row, which goes in the head.
  if (rowsDone == 0) {
    RV_TRY_ASSIGN(head, openBlock(builder, BlockKind::table_head, 0));
    headOpen = true;
  } else if (!bodyOpen) {
    RV_TRY_ASSIGN(body, openTableBody(builder));
    bodyOpen = true;
  }
  RV_TRY_ASSIGN(row, openBlock(builder, BlockKind::table_row, 0, room));
  rowOpen = true;
  cells = 0;
  return kOk;
}

Status SheetTable::fillTo(uint32_t count) {
  RV_CHECK(rowOpen);
  while (cells < count) {
    // Padding cells have empty text, so they never mark the sheet as having content.
    RV_TRY(addTextCell(*input->builder, record, {}, room));
    ++cells;
  }
  return kOk;
}

Status SheetTable::cell(std::string_view text, const GridInput* grid) {
  RV_CHECK(rowOpen);
  if (grid != nullptr && wantsFacets()) {
    const DocumentBuilder& builder = *input->builder;
    // Past the limit the cell falls back to a plain text cell and is counted: with max_facet_rows
    // 100, the 101st facet cell loses its facet.
    if (builder.facetRowsUsed < builder.limits.max_facet_rows) {
      RV_TRY(emitCellParagraph(*input, text, grid));
      ++cells;
      // A facet cannot be taken back: its table stays.
      hasContent = true;
      if (!text.empty()) noteText(text);
      return kOk;
    }
    ++facetsDropped;
  }
  return textCell(text);
}

Status SheetTable::endRow(bool fill) {
  RV_CHECK(rowOpen);
  if (fill) RV_TRY(fillTo(width));
  DocumentBuilder& builder = *input->builder;
  closeBlock(builder, row);
  rowOpen = false;
  // Only the first row is in the head, so the head closes with it.
  if (headOpen) {
    closeBlock(builder, head);
    headOpen = false;
  }
  ++rowsDone;
  return kOk;
}

Status SheetTable::finish(bool fill) {
  if (!tableOpen) return kOk;
  if (rowOpen) RV_TRY(endRow(fill));
  DocumentBuilder& builder = *input->builder;
  if (bodyOpen) {
    closeBlock(builder, body);
    bodyOpen = false;
  }
  closeBlock(builder, table);
  tableOpen = false;
  if (!hasContent) {
    // Rewinds to the mark taken in open, dropping the heading as well as the table.
    rewindBuilder(builder, mark);
    lineBreaks = 0;
  }
  return kOk;
}

}  // namespace ravlin
