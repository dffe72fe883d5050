// The reStructuredText reader: a line-oriented reader of the part of the
// format people write most. Section titles (underlined, or over- and
// underlined), paragraphs, flat bullet and enumerated lists, literal blocks
// after "::", transitions, directives as classed containers (code, math and
// image directives as what they hold), hyperlink targets and references,
// and the inline markup of rst_inlines.h. Markup it does not know stays
// text; comments and directive options are skipped; no other file is ever
// read.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

struct RstTarget {
  std::string_view name;
  std::string_view url;
};

// A hyperlink target line (trimmed): ".. _name: url". The name runs to the
// first ":" (a name in backquotes to its closing backquote, which a ":"
// must follow), the URL is the rest without its surrounding spaces and
// TABs; both non-empty. Views into `line`.
std::optional<RstTarget> parseRstTarget(std::string_view line);

// Reads the whole memory input (a file source is a programming error) into
// `input.builder`. Returns success, with one "rst.include-refused" warning
// counting the include directives it dropped; Malformed after adding
// "rst.invalid-utf8" (not UTF-8, or NUL bytes); or the error of the
// builder (LimitExceeded, DepthLimitExceeded, OutOfMemory) or of the
// collector, unchanged. Scratch comes from `input.arena` and is given back
// on every path.
[[nodiscard]] Status readRst(ReaderInput& input);

}  // namespace ravlin
