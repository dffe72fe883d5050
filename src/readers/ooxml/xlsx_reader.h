// The XLSX reader: a SpreadsheetML workbook (Office Open XML, transitional
// or Strict vocabulary) becomes one level-2 heading and one table per sheet,
// in workbook order. Each cell holds its display text: shared and inline
// strings, numbers as written or shown through their number format (dates,
// times, elapsed times, percentages) in the workbook's date system, TRUE or
// FALSE, error codes, and a formula's cached value (formulas are never
// evaluated). With preserve_facets, cells with a value or a formula carry a
// grid facet.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the package in `input.source` through the ZIP reader.
//
// Fatal, with a report: "xlsx.not-an-archive" (Malformed), which names
// the part when xl/workbook.xml or its relationships part is damaged;
// "xlsx.missing-workbook" (Malformed) when xl/workbook.xml is absent or
// not a workbook; "xlsx.malformed-xml" (Malformed, naming the part) when it
// is not well-formed XML (text alone or no bytes included) or carries a
// DOCTYPE; "xlsx.sheets-unreadable" (Malformed) when sheets could not be
// read (a sheet part that breaks off at its first element, or holds no XML
// document or another one, is not read) and the rest, if any, are empty.
// Fatal as a
// named limit (LimitExceeded): an archive limit met opening the package or
// reading any part the reader needs, or XML nested past max_xml_depth.
// Builder errors and OutOfMemory are returned as they come.
//
// Losses the conversion survives are reported: a sheet not found or not
// extractable ("xlsx.sheet-skipped"), a sheet cut short by damaged XML
// ("xlsx.sheet-truncated"), cells whose shared string is missing,
// unreadable number formats, cells past column 1024, formulas without a
// cached value, cells past max_facet_rows without their facet.
[[nodiscard]] Status readXlsx(ReaderInput& input);

// readXlsx with every row and shared string read through the XML parser,
// none by the faster scanner of plainly written ones. The two give the
// same document and reports for any input; tests and fuzzing compare them.
[[nodiscard]] Status readXlsxThroughParser(ReaderInput& input);

}  // namespace ravlin
