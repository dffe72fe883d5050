// The inline markup of reStructuredText paragraphs, titles and list items:
// inline literals, strong text, emphasis and hyperlink references, with
// backslash escapes.
#pragma once

#include <string_view>

#include "core/hash_map.h"
#include "core/result.h"
#include "document/builder.h"

namespace ravlin {

// Hyperlink target name -> URL, both views into the input.
using RstTargets = HashMap<std::string_view, std::string_view, BytesKeyHash>;

// Appends the inlines of `text` (lines joined by LF) to the open leaf:
// ``literal`` as inline code, **strong**, *emphasis*, and `text <url>`_,
// `name`_ (a link when `targets` has the name) and their anonymous "__"
// forms as links; interpreted text and markup without its end stay text.
// Markup is recognised where docutils recognises it: its start after white
// space, punctuation or the start, its end before them or the end, no white
// space just inside either. A backslash makes the next byte plain text and
// is dropped; a backslash before white space drops both. Markup does not
// nest: strong and emphasis hold plain text.
// Errors: the builder's (LimitExceeded, DepthLimitExceeded, OutOfMemory).
[[nodiscard]] Status parseRstInlines(DocumentBuilder& builder, const RstTargets& targets, std::string_view text);

}  // namespace ravlin
