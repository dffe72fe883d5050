// HTML inside Markdown: which lines start an HTML block and which end it,
// and the tag grammar that decides both whether a line of tags alone starts
// one and whether a "<" in running text opens raw inline HTML. The reader
// reads by it; the writer keeps raw HTML where it stood by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravlin {

// The seven kinds of HTML block, by what starts them. The first five run to
// the line holding their end marker; a block-level tag and a line of one
// tag alone run to a blank line, and only they may be ended by their
// container.
enum class MdHtmlBlockKind : uint8_t {
  none = 0,
  rawText = 1,      // <pre, <script, <style: to </pre>, </script> or </style>
  comment = 2,      // <!-- to -->
  instruction = 3,  // <? to ?>
  declaration = 4,  // <! and an uppercase letter, to >
  cdata = 5,        // <![CDATA[ to ]]>
  blockTag = 6,     // a block-level tag name such as div, p, td or details
  loneTag = 7,      // any complete tag alone on its line
};

// The kind of block that `text` (a line after its indentation, "<" first)
// starts; none when it starts none. A lone tag cannot interrupt a
// paragraph: the caller decides that.
MdHtmlBlockKind htmlBlockStart(std::string_view text);

// True when `line` holds the end marker of a block of `kind`; always false
// for the kinds that run to a blank line.
bool htmlBlockEnds(MdHtmlBlockKind kind, std::string_view line);

// The length of the open or closing tag that `text` begins with (its "<"
// first, its ">" last), 0 when it begins with none. White space inside may
// hold line breaks; `quoteEnd`, when given, finds the closing quote of an
// attribute value (the first `quote` at or after a position, npos for
// none), so that a caller scanning one text forward need not search it
// again for every "<".
template <class QuoteEnd>
size_t htmlTagLength(std::string_view text, QuoteEnd&& quoteEnd);

size_t htmlTagLength(std::string_view text);

// --- implementation of the template

namespace md_html_detail {
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
constexpr bool isAttributeNameStart(char c) { return isLetter(c) || c == '_' || c == ':'; }
constexpr bool isAttributeName(char c) {
  return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == ':' || c == '-';
}
constexpr bool isUnquotedValue(char c) {
  return !isSpace(c) && c != '"' && c != '\'' && c != '=' && c != '<' && c != '>' && c != '`';
}
}  // namespace md_html_detail

template <class QuoteEnd>
size_t htmlTagLength(std::string_view text, QuoteEnd&& quoteEnd) {
  using namespace md_html_detail;
  const size_t n = text.size();
  if (n < 3 || text[0] != '<') return 0;
  size_t i = 1;
  const bool closing = text[1] == '/';
  if (closing) ++i;
  if (i >= n || !isLetter(text[i])) return 0;
  while (i < n && (isLetter(text[i]) || isDigit(text[i]) || text[i] == '-')) ++i;
  auto spaces = [&] {
    const size_t from = i;
    while (i < n && isSpace(text[i])) ++i;
    return i > from;
  };
  if (closing) {
    spaces();
    return i < n && text[i] == '>' ? i + 1 : 0;
  }
  for (;;) {
    const bool spaced = spaces();
    if (i >= n) return 0;
    if (text[i] == '>') return i + 1;
    if (text[i] == '/') return i + 1 < n && text[i + 1] == '>' ? i + 2 : 0;
    if (!spaced || !isAttributeNameStart(text[i])) return 0;
    while (i < n && isAttributeName(text[i])) ++i;
    const size_t afterName = i;
    spaces();
    if (i >= n || text[i] != '=') {
      i = afterName;
      continue;
    }
    ++i;
    spaces();
    if (i >= n) return 0;
    if (text[i] == '"' || text[i] == '\'') {
      const size_t close = quoteEnd(text[i], i + 1);
      if (close == std::string_view::npos || close >= n) return 0;
      i = close + 1;
    } else {
      const size_t from = i;
      while (i < n && isUnquotedValue(text[i])) ++i;
      if (i == from) return 0;
    }
  }
}

inline size_t htmlTagLength(std::string_view text) {
  return htmlTagLength(text, [text](char quote, size_t from) { return text.find(quote, from); });
}

}  // namespace ravlin
