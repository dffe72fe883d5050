// Markdown: GitHub-flavoured Markdown in (CommonMark blocks and inlines,
// pipe tables, strikethrough, footnotes), the Document out. The block
// parser reads every line first, so that link references and footnotes may
// be defined after their use; the tree is then rendered, each leaf's text
// through the inline parser, and every registered footnote becomes a note
// whose body follows the document body.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the whole in-memory input (a file source is a programming error).
// A leading UTF-8 byte order mark is skipped; U+0000 reads as U+FFFD. Errors: Malformed after the
// "markdown.invalid-utf8" report; DepthLimitExceeded (blocks nested past
// 4096, recorded with the builder as past max_depth's reach; 256 open
// inlines in one leaf; the builder's max_depth);
// LimitExceeded for an input of 4 GiB or more, and LimitExceeded and
// OutOfMemory from the builder. The parser's scratch is
// released before returning.
[[nodiscard]] Status readMarkdown(ReaderInput& input);

// readMarkdown with the token count given at which a leaf's inline parser
// hands its settled tokens to the builder (see MarkdownInlines): tests
// lower it to take that path on short paragraphs.
[[nodiscard]] Status readMarkdownSettlingAt(ReaderInput& input, uint32_t settleTokens);

}  // namespace ravlin
