// The tag names the HTML reader knows, and what each one is to it. Names
// are compared lower-cased; a name the table lacks is an "other" element.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

enum class HtmlTag : uint8_t {
  a, abbr, address, area, article, aside, b, base, basefont, bgsound, blockquote, body, br, caption, center, cite, code,
  col, colgroup, dd, del, details, dialog, dir, div, dl, dt, em, embed, fieldset, figcaption, figure, footer, form,
  frame, frameset, h1, h2, h3, h4, h5, h6, head, header, hgroup, hr, html, i, iframe, img, input, ins, kbd, keygen,
  legend, li, link, listing, main, mark, menu, meta, nav, noscript, ol, optgroup, option, p, param, plaintext, pre, q,
  rb, rp, rt, rtc, ruby, s, samp, script, search, section, select, small, source, span, strike, strong, style, sub,
  summary, sup, svg, table, tbody, td, template_, tfoot, th, thead, title, tr, track, tt, u, ul, wbr, xmp,
  other,  // every name the table lacks
};
inline constexpr uint32_t kHtmlTagCount = static_cast<uint32_t>(HtmlTag::other);

// What an open element is; decides where its content goes and what ends it.
enum class HtmlElementKind : uint8_t {
  heading = 0,
  paragraph,
  blockquote,
  list,
  list_item,
  preformatted,
  division,
  details,
  table,
  table_section,
  table_row,
  table_cell,
  emphasis,
  strong,
  strike,
  superscript,
  subscript,
  underline,
  code,
  anchor,
  span,
  other,
  caption,
};

// The elements that only style or wrap inline content, and the elements
// that build nothing: walks for a block boundary pass over them.
constexpr bool isInlineLike(HtmlElementKind kind) {
  return kind >= HtmlElementKind::emphasis && kind <= HtmlElementKind::other;
}

// The tag of a lower-case name of at most 24 bytes; HtmlTag::other when the
// table lacks it.
HtmlTag findHtmlTag(std::string_view lowerName);

// The tag's name as written lower-case ("template" for template_).
std::string_view htmlTagName(HtmlTag tag);

// The element kind a start tag opens.
HtmlElementKind htmlElementKind(HtmlTag tag);

// The elements of kind other that a browser lays out as blocks of their
// own (a form, a centred block, a description list), and the choices of a
// select, each read as a line of its own: like any block they end the
// paragraph before them.
bool isHtmlBlockOfNoKind(HtmlTag tag);

// The name an end tag closes an element by: any of h1 to h6 closes any
// heading, th closes a td and tfoot a tbody, as those share their entry.
HtmlTag htmlMatchTag(HtmlTag tag);

}  // namespace ravlin
