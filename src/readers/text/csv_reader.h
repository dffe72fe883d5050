// The CSV/TSV reader: one table, the first record as its head row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "document/bulk_text.h"
#include "document/reader_input.h"

namespace ravlin {

// Builds one table from the delimited records of the input through
// `input.builder`. The source must be a memory source holding the whole
// input (a file source is a programming error). One UTF-8 byte order mark at
// the start is skipped. A source name ending in ".tsv" selects TAB as the
// separator; otherwise the first record's line decides (a comma wins, then a
// TAB, else the comma). An empty input builds nothing.
//
// Returns success (a "csv.ragged-row" note per row whose width differs from
// the first row's); Malformed after adding "csv.invalid-utf8" or
// "csv.unterminated-quote"; LimitExceeded when the first record has more
// fields than a 32-bit count holds; or the builder's or collector's error
// unchanged. Its scratch (field buffer, column alignments) comes from
// `input.arena`, and a read in pieces gives each piece a field buffer of
// its own from an arena over the same backing allocator; all of it is
// given back on every path.
//
// A large input is read in pieces on the calling thread and on helper
// threads while cores are idle (see platform/helpers.h), with the same
// Document and reports as a read on one thread.
[[nodiscard]] Status readCsv(ReaderInput& input);

// readCsv with the split given (its pieces are of the body): tests lower
// minBytes to take the piece path on small inputs.
[[nodiscard]] Status readCsvSplit(ReaderInput& input, const BulkReadSplit& split);

}  // namespace ravlin
