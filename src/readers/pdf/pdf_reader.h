// The PDF reader's entry: header, cross-reference chain, encryption check,
// catalog, the page walk (each page's content through the interpreter),
// layout reconstruction, document information and the end reports.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Converts the whole input, read once with readWholeInput. Fatal refusals
// add their own error report ("pdf.not-pdf", "pdf.malformed", "pdf.limit"
// for a fixed bound, "pdf.encryption-refused") and return Malformed or
// LimitExceeded; a setting's limit is recorded with limitExceeded for the
// driver's report instead. Damage confined to pages is a counted warning,
// and the read goes on. OutOfMemory.
[[nodiscard]] Status readPdf(ReaderInput& input);

// Document information strings as UTF-8: UTF-16BE after a byte order mark,
// UTF-8 after its mark, else PDFDocEncoding; NUL and unpaired surrogates
// dropped. The result lives in `arena`. OutOfMemory.
[[nodiscard]] Result<std::string_view> decodePdfTextString(Arena& arena, std::string_view bytes);

}  // namespace ravlin
