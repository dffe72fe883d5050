// The XLSB reader: a binary workbook (a ZIP package whose workbook, sheet,
// shared-string and style parts are record streams) becomes one level-2
// heading and one table per sheet, in workbook order. Numbers are shown
// through their number format, classified as the XLSX reader classifies
// format codes, in the workbook's date system; cells also hold strings,
// TRUE or FALSE, error codes and formulas' cached values. With
// preserve_facets, non-empty cells carry a grid facet.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the package in `input.source` through the ZIP reader.
//
// Fatal, with a report: "xlsb.not-an-archive" (Malformed), which names
// the part when xl/workbook.bin or its relationships part is damaged;
// "xlsb.missing-workbook" (Malformed) when xl/workbook.bin is absent;
// "xlsb.malformed-records" (Malformed, naming the part) when it does not
// begin with the workbook's first record or its records break off;
// "xlsb.sheets-unreadable" (Malformed) when sheets could not be read (a
// sheet part that holds no record, or breaks off before any cell, is not
// read) and the rest, if any, are empty. Fatal as a named limit
// (LimitExceeded): an
// archive limit met opening the package or reading a part, or the
// relationships' XML nested past max_xml_depth. Builder errors and
// OutOfMemory are returned as they come.
//
// Losses the conversion survives are reported: sheets not read
// ("xlsb.sheet-skipped", with their count), cells whose shared string is
// missing, cells past column 1024 or out of order in their row, cells past
// max_facet_rows without their facet.
[[nodiscard]] Status readXlsb(ReaderInput& input);

}  // namespace ravlin
