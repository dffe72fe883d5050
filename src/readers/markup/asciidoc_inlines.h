// The inline markup of AsciiDoc paragraphs and list items: strong, emphasis
// and code, constrained (*word*) and unconstrained (**any**), and URL links
// with their text in brackets.
#pragma once

#include <string_view>

#include "core/result.h"
#include "document/builder.h"

namespace ravlin {

// Appends the inlines of `text` (lines joined by LF) to the open leaf.
// A doubled marker ("**", "__", "``") opens wherever it stands and closes
// at the next doubled marker that has text before it. A single marker opens
// after a byte that is not an ASCII letter or digit and before text that is
// neither white space nor the marker, and closes at the next such marker
// after text and before the end or a byte that is not a letter or digit;
// "*" gives strong, "_" emphasis, "`" inline code. A URL (http:// or
// https://) runs to white space or "[": followed by "[text]" it is a link
// with that text (the URL when empty); alone it stays text, and no markup
// is looked for inside it. Markup does not nest.
// Errors: the builder's (LimitExceeded, DepthLimitExceeded, OutOfMemory).
[[nodiscard]] Status parseAsciiDocInlines(DocumentBuilder& builder, std::string_view text);

}  // namespace ravlin
