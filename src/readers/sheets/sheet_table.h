// One sheet as the spreadsheet readers build it: a level-2 heading with the
// sheet's name, then one table whose first row is the head and the rest the
// body. Cells are added left to right; the caller decides where a row
// begins and ends and which cells are dropped.
//
// A sheet whose cells all came out empty is taken back when it finishes:
// neither its heading nor its table stays. Line breaks in cell texts, which
// a table cell shows as spaces, are counted for the reader to report.
//
// Cell facets: with the request's preserve_facets off, cells carry none
// (the manifest would only digest them). With it on, a cell past
// max_facet_rows keeps its text without a facet and is counted in
// `facetsDropped`, so that a large workbook still converts.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/check.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/reader_input.h"

namespace ravlin {

// The widest table a sheet becomes; cells past it are dropped and counted.
inline constexpr uint32_t kMaxSheetColumns = 1024;

// Line breaks in `text`: LF, CR LF and a CR alone each count once.
inline uint64_t countLineBreaks(std::string_view text) {
  uint64_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    count += c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  return count;
}

struct SheetTable {
  explicit SheetTable(ReaderInput& in);

  ReaderInput* input;
  uint32_t width = 0;
  uint32_t table = kNone;
  uint32_t head = kNone;
  uint32_t body = kNone;
  uint32_t row = kNone;
  bool tableOpen = false;
  bool headOpen = false;
  bool bodyOpen = false;
  bool rowOpen = false;
  uint32_t rowsDone = 0;  // rows closed so far
  uint32_t cells = 0;     // cells in the open row
  uint64_t facetsDropped = 0;
  uint64_t lineBreaks = 0;  // in the texts of the cells (CR LF counts once)
  bool hasContent = false;  // a cell with text or a facet, or one dropped past the last column
  BuilderMark mark;         // before the heading
  TableCellRecord record;
  TextCellRoom room;

  // Whether cells should be given a facet at all.
  bool wantsFacets() const { return input->preserveFacets; }

  // The heading and a table of `columns` (1 to 1024) default columns.
  [[nodiscard]] Status open(std::string_view name, uint32_t columns);
  // Opens a row (the head for the first, the body before the second).
  // Precondition: no row open.
  [[nodiscard]] Status beginRow();
  // Empty cells without facets until the row holds `count` cells.
  [[nodiscard]] Status fillTo(uint32_t count);
  // One cell holding `text`, with `grid` as its facet when not null (and
  // room is left for it). Precondition: a row is open.
  [[nodiscard]] Status cell(std::string_view text, const GridInput* grid);
  // cell(text, nullptr), inline for the many cells without a facet.
  [[nodiscard]] Status textCell(std::string_view text) {
    RV_CHECK(rowOpen);
    RV_TRY(addTextCell(*input->builder, record, text, room));
    ++cells;
    if (!text.empty()) noteText(text);
    return kOk;
  }
  // Closes the open row, first filled up to the width when `fill`.
  [[nodiscard]] Status endRow(bool fill);
  // Closes what is open: the row (filled when `fill`), the head, the body
  // and the table, and takes everything back when no cell had content.
  // Nothing when the table was never opened.
  [[nodiscard]] Status finish(bool fill);

 private:
  void noteText(std::string_view text) {
    hasContent = true;
    lineBreaks += countLineBreaks(text);
  }
};

}  // namespace ravlin
