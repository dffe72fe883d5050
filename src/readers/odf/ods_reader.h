// The ODS reader entry (OpenDocument spreadsheet packages).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads content.xml of the package in `input.source`: every sheet with
// content becomes a level-2 heading with the sheet's name and one table,
// its first row the table's head. A cell shows its value as the
// spreadsheet displays it (numbers as written, percentages, ISO dates,
// times, TRUE and FALSE); cells with a value or a formula carry a grid
// facet row with the sheet, position, formula, raw value and type.
// Repeated rows and cells are expanded, up to 1,024 cells a row, 1,024
// copies of a row and 65,536 rows a sheet; cells with content past those
// caps are counted in "ods.cells-dropped". Covered cells of a merge are
// empty cells, so that every cell keeps its column.
//
// Returns success (with warnings for annotations, a note for formulas
// without cached values, the count of facet rows past max_facet_rows);
// Malformed after "ods.not-an-archive", "ods.encryption-refused",
// "ods.missing-content" or "ods.malformed-xml"; LimitExceeded at an
// archive budget or max_xml_depth, named for the conversion's report; the
// builder's errors; OutOfMemory.
[[nodiscard]] Status readOds(ReaderInput& input);

}  // namespace ravlin
