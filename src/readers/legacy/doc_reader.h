// The DOC reader: a Word 97 document (the WordDocument stream of a compound
// file and its table stream) becomes its main text as paragraphs, headings
// where the paragraph style is a heading, and links where a HYPERLINK field
// stands. Tracked deletions and hidden text are left out. Table cells, page
// breaks, pictures and the stories beside the main text (notes, comments,
// headers and footers, text boxes) have no structure of their own here.
// Every one of these is counted and reported.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the whole input as a compound file.
//
// Fatal, with a report (Malformed): "doc.not-a-compound-file";
// "doc.missing-word-stream" (no WordDocument stream, one that does not read,
// is shorter than its FIB or has no Word signature); "doc.encryption-refused"
// (the FIB's encryption flag: nothing is decrypted). Fatal as a named limit
// (LimitExceeded): the directory past max_archive_entries, a stream past
// max_entry_uncompressed or max_total_uncompressed. Builder errors and
// OutOfMemory are returned as they come.
//
// A table stream that is missing or damaged costs the piece table (the
// FIB's own text range stands in) and the styles, which
// "doc.styles-omitted" reports.
[[nodiscard]] Status readDoc(ReaderInput& input);

}  // namespace ravlin
