// The ODS reader entry (OpenDocument spreadsheet packages).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads content.xml of the package in `input.source`: every sheet with
// content becomes a level-2 heading with the sheet's name and one table,
// its first row the table's head. A cell shows its value as the
// spreadsheet displays it (numbers as their style shows them, at most 15
// significant digits, ISO dates, times, TRUE and FALSE); cells with a value
// or a formula carry a grid facet row with the sheet, position, formula,
// raw value and type. Repeated rows and cells are kept as runs and
// expanded as the table is built, so a fill-down keeps every row and
// trailing empty repeats cost nothing; a sheet too large for max_nodes
// stops there, named. Covered cells of a merge are empty cells, so that
// every cell keeps its column. Pictures, charts and shapes over a sheet
// are counted in "ods.images-dropped"; line breaks inside cells, which
// become spaces, in "ods.cell-line-breaks".
//
// Returns success (with warnings for annotations, a note for formulas
// without cached values, the count of facet rows past max_facet_rows);
// Malformed after "ods.not-an-archive", "ods.encryption-refused",
// "ods.missing-content" or "ods.malformed-xml"; LimitExceeded at an
// archive budget or max_xml_depth, named for the conversion's report; the
// builder's errors; OutOfMemory.
[[nodiscard]] Status readOds(ReaderInput& input);

}  // namespace ravlin
