// The XLS reader: an Excel 97 workbook (the BIFF8 record stream in the
// "Workbook" stream of a compound file) becomes one level-2 heading and one
// table per worksheet with cells, in workbook order. Numbers are shown
// through their number format, classified as the XLSX and XLSB readers
// classify format codes, in the workbook's date system; cells also hold
// shared and inline strings, TRUE or FALSE, error codes and formulas'
// cached values (formulas are never evaluated). With preserve_facets,
// non-empty cells carry a grid facet.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the whole input as a compound file.
//
// Fatal, with a report (Malformed): "xls.not-a-compound-file";
// "xls.missing-workbook" (no Workbook or Book stream, one that does not
// read, no BOF record or a short one); "xls.unsupported-biff" (a first BOF
// older than BIFF8); "xls.encryption-refused" (a FILEPASS record: nothing
// is decrypted). Fatal as a named limit (LimitExceeded): the directory past
// max_archive_entries, the stream past max_entry_uncompressed or
// max_total_uncompressed. Builder errors and OutOfMemory are returned as
// they come.
//
// Losses the conversion survives are reported: worksheets whose records lie
// outside the stream ("xls.sheet-skipped", per sheet), chart and macro
// sheets, cells whose shared string is missing, cells past column 1024,
// cells stored twice, formulas without a cached value, cells past
// max_facet_rows without their facet.
[[nodiscard]] Status readXls(ReaderInput& input);

}  // namespace ravlin
