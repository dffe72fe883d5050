// The DOCX reader entry (WordprocessingML packages, ECMA-376 transitional).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the package in `input.source` through the ZIP reader: the main
// document part (named by the package relationships), the paragraph styles
// that give heading levels, the numbering definitions, the document
// relationships, and every footnote the body references. Builds the
// Document, adds the loss reports, registers the pictures as media, and
// leaves the paragraph style ids it met as preservation data.
//
// Returns success; LimitExceeded after "docx.archive-limit" or
// "docx.xml-too-deep"; Malformed after its own error report (hostile,
// encrypted, unreadable or incomplete package, malformed XML, a DOCTYPE);
// OutOfMemory; or the builder's DepthLimitExceeded or LimitExceeded, and
// DepthLimitExceeded for nesting past the walker's fixed stacks.
[[nodiscard]] Status readDocx(ReaderInput& input);

}  // namespace ravlin
