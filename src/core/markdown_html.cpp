/*
 * Recognizes the raw HTML blocks of Markdown: given a line starting with '<', htmlBlockStart names
 * the kind of block it opens, and htmlBlockEnds tells whether a later line closes that kind. Kinds
 * are tried in a fixed order, since comment, CDATA and declaration openings all start with "<!"
 * and must be told apart before the tag-name tests. Block tags are recognized by a
 * case-insensitive lookup in a sorted table of names. Any other complete tag counts only when
 * nothing but white space follows it on the line. For the block-tag, lone-tag and none kinds,
 * htmlBlockEnds reports no end marker.
 */
#include "core/markdown_html.h"

#include <algorithm>
#include <iterator>

#include "core/ascii.h"

namespace ravlin {

namespace {

using md_html_detail::isLetter;
using md_html_detail::isSpace;

// Sorted, lower case: the names whose tags start a block of their own.
constexpr std::string_view kBlockTagNames[] = {
    "address", "article", "aside",    "base",     "basefont", "blockquote", "body",     "caption",  "center",
    "col",     "colgroup", "dd",      "details",  "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer", "form",     "frame",      "frameset", "h1",       "h2",
    "h3",      "h4",       "h5",      "h6",       "head",     "header",     "hr",       "html",     "iframe",
    "legend",  "li",       "link",    "main",     "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",  "p",       "param",    "section",  "summary",  "table",    "tbody",
    "td",      "tfoot",    "th",      "thead",    "title",    "tr",         "track",    "ul",
};

bool isBlockTagName(std::string_view name) {
  char lower[16];
  // Names longer than 16 bytes cannot match, since the longest in the table, "figcaption", has 10.
  if (name.size() > sizeof lower) return false;
  for (size_t i = 0; i < name.size(); ++i) lower[i] = asciiLower(name[i]);
  const std::string_view key(lower, name.size());
  // binary_search needs the table sorted and in lower case, so a new name must go in its sorted
  // place.
  return std::binary_search(std::begin(kBlockTagNames), std::end(kBlockTagNames), key);
}

// `text` continues at `at` with white space, the end, or `ends`.
bool nameEndsAt(std::string_view text, size_t at, std::string_view ends) {
  // '>' also ends a name: "<div class" and "<div>" match div, "<divx" does not.
  return at >= text.size() || isSpace(text[at]) || text.substr(at, ends.size()) == ends || text[at] == '>';
}

bool onlySpaceFrom(std::string_view text, size_t at) {
  for (; at < text.size(); ++at) {
    if (!isSpace(text[at])) return false;
  }
  return true;
}

}  // namespace

MdHtmlBlockKind htmlBlockStart(std::string_view text) {
  if (text.size() < 2 || text[0] != '<') return MdHtmlBlockKind::none;
  for (std::string_view name : {"pre", "script", "style"}) {
    // "<pre>" and "<script src=x>" open raw text, "<prefix" does not.
    if (asciiStartsWithIgnoreCase(text.substr(1), name) && nameEndsAt(text, 1 + name.size(), ">")) {
      return MdHtmlBlockKind::rawText;
    }
  }
  if (text.starts_with("<!--")) return MdHtmlBlockKind::comment;
  if (text.starts_with("<?")) return MdHtmlBlockKind::instruction;
  // In any letter case, as GitHub reads it.
  if (asciiStartsWithIgnoreCase(text, "<![CDATA[")) return MdHtmlBlockKind::cdata;
  // "<!DOCTYPE" is a declaration; a lower-case letter after "<!" is not.
  if (text.size() >= 3 && text[1] == '!' && text[2] >= 'A' && text[2] <= 'Z') return MdHtmlBlockKind::declaration;
  // Closing tags such as "</div" are tried as well.
  const size_t nameAt = text[1] == '/' ? 2 : 1;
  size_t nameEnd = nameAt;
  // A name starts with a letter and may go on with letters or digits, as in "h1".
  while (nameEnd < text.size() && (isLetter(text[nameEnd]) || (nameEnd > nameAt && md_html_detail::isDigit(text[nameEnd])))) {
    ++nameEnd;
  }
  // The name must end at white space, the end, '>' or "/>", as in "<hr/>".
  if (nameEnd > nameAt && isBlockTagName(text.substr(nameAt, nameEnd - nameAt)) && nameEndsAt(text, nameEnd, "/>")) {
    return MdHtmlBlockKind::blockTag;
  }
  const size_t tag = htmlTagLength(text);
  // htmlTagLength returns 0 when the text does not start with a complete tag; otherwise only white
  // space may follow that tag.
  if (tag != 0 && onlySpaceFrom(text, tag)) return MdHtmlBlockKind::loneTag;
  return MdHtmlBlockKind::none;
}

bool htmlBlockEnds(MdHtmlBlockKind kind, std::string_view line) {
  switch (kind) {
    case MdHtmlBlockKind::rawText:
      // Any of the three closing tags ends a raw-text block, in any case, whichever tag opened it.
      return asciiContainsIgnoreCase(line, "</pre>") || asciiContainsIgnoreCase(line, "</script>") ||
             asciiContainsIgnoreCase(line, "</style>");
    case MdHtmlBlockKind::comment:
      return line.find("-->") != std::string_view::npos;
    case MdHtmlBlockKind::instruction:
      return line.find("?>") != std::string_view::npos;
    case MdHtmlBlockKind::declaration:
      return line.find('>') != std::string_view::npos;
    case MdHtmlBlockKind::cdata:
      return line.find("]]>") != std::string_view::npos;
    default:
      // The block-tag, lone-tag and none kinds have no closing marker that this test could find.
      return false;
  }
}

}  // namespace ravlin
