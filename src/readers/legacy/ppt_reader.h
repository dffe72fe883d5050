// The PPT reader: a PowerPoint 97 presentation (the record stream in the
// "PowerPoint Document" stream of a compound file) keeps only its text:
// titles become level-2 headings, body text paragraphs, speaker notes
// paragraphs inside a container of class "notes". Layout, pictures,
// animation and every other object are dropped, and one warning says so.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the whole input as a compound file.
//
// Fatal, with a report (Malformed): "ppt.not-a-compound-file";
// "ppt.missing-document-stream" (no "PowerPoint Document" stream, or one
// that does not read); "ppt.encryption-refused" (the "Current User" token
// of an encrypted file, a user edit naming a cryptography session, or one
// anywhere in the stream: nothing is decrypted). Fatal as a named limit
// (LimitExceeded): the directory past max_archive_entries, the stream past
// max_entry_uncompressed or max_total_uncompressed. Builder errors and
// OutOfMemory are returned as they come. Every presentation read adds the
// warning "ppt.presentation-projection"; slides that give no text are
// counted in the warning "ppt.slides-without-text".
[[nodiscard]] Status readPpt(ReaderInput& input);

}  // namespace ravlin
