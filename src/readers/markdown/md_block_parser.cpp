// Line by line: the open containers take their prefixes off the line, an
// open leaf may take the rest, and otherwise the rest opens new blocks. The
// open chain is kept as a stack, so that a line touches only the containers
// its prefixes match (plus the first that refuses), and the walks a blank
// line makes over the chain are not repeated while the chain is unchanged:
// every line costs about its length, however deep the nesting.
#include "readers/markdown/md_block_parser.h"

#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/checked.h"
#include "core/markdown_html.h"
#include "core/markdown_unicode.h"

namespace ravlin {

namespace {

constexpr bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
constexpr bool isLabelSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimLeadingSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  return s;
}

// What block structure has not taken of a line yet. TAB stops lie every
// 4 columns from the line's start, so a TAB's width depends on where it
// stands; an indentation that takes part of a TAB leaves its other columns
// as spaces before the bytes ("-" and a TAB: the item takes one column, and
// two are left for the content).
struct LineRest {
  std::string_view text;
  uint32_t column = 0;         // where the rest begins, its spaces left included
  uint32_t spacesBefore = 0;   // left of a TAB taken in part: 0 to 3

  // The column text[0] stands at.
  uint32_t textColumn() const { return column + spacesBefore; }
};

constexpr uint32_t tabWidthAt(uint32_t column) { return 4 - column % 4; }

// Columns of the leading white space, counted no further than `enough`.
uint32_t leadingColumns(const LineRest& r, uint32_t enough) {
  uint32_t columns = r.spacesBefore;
  uint32_t at = r.textColumn();
  for (char c : r.text) {
    if (columns >= enough) break;
    const uint32_t width = c == ' ' ? 1 : c == '\t' ? tabWidthAt(at) : 0;
    if (width == 0) break;
    columns += width;
    at += width;
  }
  return columns;
}

// Takes `n` columns of leading white space (all of it when there is less);
// a TAB that crosses the limit leaves its other columns as spaces.
LineRest skipIndentColumns(LineRest r, uint32_t n) {
  const uint32_t fromSpaces = r.spacesBefore < n ? r.spacesBefore : n;
  r.spacesBefore -= fromSpaces;
  r.column += fromSpaces;
  n -= fromSpaces;
  size_t i = 0;
  while (n > 0 && i < r.text.size()) {
    const char c = r.text[i];
    if (c == ' ') {
      ++r.column;
      --n;
    } else if (c == '\t') {
      const uint32_t width = tabWidthAt(r.column);
      const uint32_t used = width < n ? width : n;
      r.column += used;
      r.spacesBefore = width - used;
      n -= used;
    } else {
      break;
    }
    ++i;
  }
  r.text.remove_prefix(i);
  return r;
}

// Past `count` bytes of the text, none of them a TAB taken in part.
LineRest advanceBytes(LineRest r, size_t count) {
  uint32_t at = r.textColumn();
  for (size_t i = 0; i < count; ++i) at += r.text[i] == '\t' ? tabWidthAt(at) : 1;
  r.text.remove_prefix(count);
  r.column = at;
  r.spacesBefore = 0;
  return r;
}

// Past all leading white space; `*columns` gets its width.
LineRest skipIndent(const LineRest& r, uint32_t* columns) {
  size_t i = 0;
  while (i < r.text.size() && isSpaceOrTab(r.text[i])) ++i;
  LineRest after = advanceBytes(r, i);
  *columns = after.column - r.column;
  return after;
}

// The rest after a block quote marker, or false. A TAB after the ">" gives
// one column to the marker, as a space would.
bool blockQuoteMarker(const LineRest& rest, LineRest* after) {
  uint32_t indent = 0;
  LineRest r = skipIndent(rest, &indent);
  if (indent >= 4 || r.text.empty() || r.text[0] != '>') return false;
  r = advanceBytes(r, 1);
  if (!r.text.empty() && isSpaceOrTab(r.text[0])) r = skipIndentColumns(r, 1);
  *after = r;
  return true;
}

struct FenceOpener {
  char marker = 0;
  uint32_t length = 0;
  std::string_view info;  // the info string's first word
};

bool parseFenceOpener(std::string_view s, FenceOpener* fence) {
  if (s.size() < 3 || (s[0] != '`' && s[0] != '~')) return false;
  const char c = s[0];
  size_t run = 0;
  while (run < s.size() && s[run] == c) ++run;
  if (run < 3) return false;
  const std::string_view info = trimSpacesAndTabs(s.substr(run));
  if (c == '`' && info.find('`') != std::string_view::npos) return false;
  size_t word = 0;
  while (word < info.size() && !isSpaceOrTab(info[word])) ++word;
  uint32_t length = 0;
  if (!tryNarrow(run, &length)) return false;
  fence->marker = c;
  fence->length = length;
  fence->info = info.substr(0, word);
  return true;
}

bool isClosingFence(const LineRest& rest, char marker, uint32_t length) {
  uint32_t indent = 0;
  const std::string_view text = skipIndent(rest, &indent).text;
  if (indent > 3) return false;
  size_t i = 0;
  while (i < text.size() && text[i] == marker) ++i;
  if (i < length) return false;
  for (; i < text.size(); ++i) {
    if (!isSpaceOrTab(text[i])) return false;
  }
  return true;
}

// Trailing white space is no part of an underline: GitHub takes "===  ".
bool isSetextUnderline(std::string_view s) {
  s = trimSpacesAndTabs(s);
  if (s.empty() || (s[0] != '=' && s[0] != '-')) return false;
  for (char c : s) {
    if (c != s[0]) return false;
  }
  return true;
}

// Splits the delimiter row into alignments appended to `out`; false (and
// `out` unchanged) when the row is none.
Result<bool> parseTableDelimiterRow(std::string_view s, Vec<ColumnAlignment>& out) {
  bool hyphen = false;
  for (char c : s) {
    if (c == '-') {
      hyphen = true;
    } else if (c != ' ' && c != '\t' && c != ':' && c != '|') {
      return false;
    }
  }
  if (!hyphen) return false;
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  const size_t mark = out.size();
  for (;;) {
    const size_t bar = s.find('|');
    std::string_view cell = trimSpacesAndTabs(s.substr(0, bar));
    if (cell.empty()) {
      out.truncate(mark);
      return false;
    }
    const bool left = cell.front() == ':';
    if (left) cell.remove_prefix(1);
    const bool right = !cell.empty() && cell.back() == ':';
    if (right) cell.remove_suffix(1);
    if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) {
      out.truncate(mark);
      return false;
    }
    ColumnAlignment a = left && right ? ColumnAlignment::center
                        : left        ? ColumnAlignment::left
                        : right       ? ColumnAlignment::right
                                      : ColumnAlignment::default_;
    RV_TRY(out.push(a));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return true;
}

// A bar at the end of `s` that a backslash escapes (an odd run before it).
bool endsInEscapedBar(std::string_view s) {
  size_t backslashes = 0;
  for (size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 1;
}

// What one line is measured by, computed once however many passes the
// block starts make over its rest.
struct LineScan {
  std::string_view line;
  size_t inkEnd = 0;  // just past the last byte that is not a space or TAB
  // The thematic-break test per character (* - _): where a test from a
  // position at or before `failFrom` is known to fail. A run of list
  // markers would otherwise test the same tail once per marker.
  size_t breakFailFrom[3] = {0, 0, 0};
  bool breakFailKnown[3] = {false, false, false};
  ForwardFind closes{"]"};

  explicit LineScan(std::string_view l) : line(l) {
    inkEnd = l.size();
    while (inkEnd > 0 && isSpaceOrTab(l[inkEnd - 1])) --inkEnd;
  }
  size_t offsetOf(std::string_view rest) const { return static_cast<size_t>(rest.data() - line.data()); }
  bool blank(std::string_view rest) const { return offsetOf(rest) >= inkEnd; }

  bool thematicBreak(std::string_view s) {
    if (s.empty()) return false;
    const char c = s[0];
    const int slot = c == '*' ? 0 : c == '-' ? 1 : c == '_' ? 2 : -1;
    if (slot < 0) return false;
    const size_t at = offsetOf(s);
    if (breakFailKnown[slot] && at <= breakFailFrom[slot]) return false;
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == c) {
        ++count;
      } else if (!isSpaceOrTab(s[i])) {
        breakFailKnown[slot] = true;
        breakFailFrom[slot] = at + i;
        return false;
      }
    }
    if (count >= 3) return true;
    // Every later start holds fewer of the character still.
    breakFailKnown[slot] = true;
    breakFailFrom[slot] = line.size();
    return false;
  }

  // The first "]" of `s`, a suffix of the line.
  size_t firstClose(std::string_view s) {
    const size_t at = offsetOf(s);
    const size_t close = closes.next(line, at);
    return close == std::string_view::npos ? std::string_view::npos : close - at;
  }
};

// --- the chain

uint32_t tipIndex(const MarkdownParser& p) { return p.openChain.back().block; }
MarkdownBlock& tipBlock(MarkdownParser& p) { return p.blocks[tipIndex(p)]; }
uint32_t chainBlock(const MarkdownParser& p, size_t position) { return p.openChain[position].block; }

bool tipIsOpenParagraph(MarkdownParser& p) {
  const MarkdownBlock& b = tipBlock(p);
  return b.type == MdBlockType::paragraph && b.open;
}

bool carriesBlankFlag(MdBlockType t) { return t == MdBlockType::listItem || t == MdBlockType::footnoteDefinition; }

// A blank line ends each list item and footnote definition it stands in
// directly: from the deepest container that took the line up to the first
// block quote (a blank line inside a quote ends nothing around it). A run
// of blank lines repeats no walk.
void flagBlankLine(MarkdownParser& p, size_t top) {
  if (p.blankPassVersion == p.chainVersion && p.blankPassTop == top) return;
  p.blankPassVersion = p.chainVersion;
  p.blankPassTop = top;
  for (size_t k = top; k > 0; --k) {
    MarkdownBlock& b = p.blocks[chainBlock(p, k)];
    if (b.type == MdBlockType::blockQuote) break;
    if (carriesBlankFlag(b.type) && !b.endsWithBlank) {
      b.endsWithBlank = true;
      ++p.blankFlagged;
    }
  }
}

// Content arrived after a blank line: the open items no longer end with it.
void clearBlankFlags(MarkdownParser& p) {
  if (p.blankFlagged == 0) return;
  for (const MarkdownOpenBlock& open : p.openChain) {
    MarkdownBlock& b = p.blocks[open.block];
    if (carriesBlankFlag(b.type)) b.endsWithBlank = false;
  }
  p.blankFlagged = 0;
  ++p.chainVersion;
}

// Appends a block as the last child of the chain's tip; an open one joins
// the chain.
Result<uint32_t> appendBlock(MarkdownParser& p, MdBlockType type, bool open) {
  const size_t depth = p.openChain.size() + 1;
  if (depth > kMaxMarkdownBlockDepth) return Error::DepthLimitExceeded;
  if (p.blocks.size() >= kNone - 1) return Error::LimitExceeded;
  const uint32_t parent = tipIndex(p);
  bool loosened = false;
  if (p.blankFlagged != 0) {
    // A blank line lies between this block and its previous sibling.
    MarkdownBlock& up = p.blocks[parent];
    loosened = carriesBlankFlag(up.type) && up.endsWithBlank && !up.looseItem;
    if (loosened) up.looseItem = true;
    clearBlankFlags(p);
  }
  const uint32_t index = static_cast<uint32_t>(p.blocks.size());
  MarkdownBlock block;
  block.type = type;
  block.open = open;
  block.loosenedItem = loosened;
  RV_TRY(p.blocks.push(block));
  MarkdownOpenBlock& up = p.openChain.back();
  if (up.lastChild == kNone) {
    p.blocks[parent].firstChild = index;
  } else {
    p.blocks[up.lastChild].nextSibling = index;
  }
  up.lastChild = index;
  if (open) RV_TRY(p.openChain.push(MarkdownOpenBlock{index, kNone}));
  ++p.chainVersion;
  return index;
}

// The input is shorter than 4 GiB, so its offsets and lengths fit.
void setTextView(MarkdownParser& p, MarkdownBlock& b, std::string_view piece) {
  b.textOffset = static_cast<uint32_t>(piece.data() - p.input.data());
  b.textLength = static_cast<uint32_t>(piece.size());
  b.textCopied = false;
}

// Appends `piece` (a view into the input) and LF to the block's text,
// after `spaces` spaces (what a TAB taken in part left): by widening the
// block's view when the piece follows it in the input with its own LF
// after it, else by copying.
Status appendLine(MarkdownParser& p, MarkdownBlock& b, std::string_view piece, uint32_t spaces = 0) {
  const uint64_t add = uint64_t{piece.size()} + 1 + spaces;
  const char* base = p.input.data();
  const size_t at = static_cast<size_t>(piece.data() - base);
  const size_t end = at + piece.size();
  if (!b.textCopied) {
    // A view ends within the input, which is shorter than 4 GiB.
    const bool lfFollows = end < p.input.size() && base[end] == '\n';
    // Every reader of a paragraph's text trims its end, so the last line of
    // an input without a final line break may end one without its LF:
    // copying a long paragraph only to add one would hold it twice.
    const bool endsParagraph = end == p.input.size() && b.type == MdBlockType::paragraph;
    if (spaces == 0 && (lfFollows || endsParagraph) &&
        (b.textLength == 0 || at == uint64_t{b.textOffset} + b.textLength)) {
      if (b.textLength == 0) b.textOffset = static_cast<uint32_t>(at);
      b.textLength += static_cast<uint32_t>(lfFollows ? add : piece.size());
      return kOk;
    }
    const size_t start = p.texts.size();
    if (start + b.textLength + add > UINT32_MAX) return Error::LimitExceeded;
    RV_TRY(p.texts.append(base + b.textOffset, b.textLength));
    b.textOffset = static_cast<uint32_t>(start);
    b.textCopied = true;
  }
  if (p.texts.size() + add > UINT32_MAX) return Error::LimitExceeded;
  // Only the chain's deepest leaf takes text, so its copy ends the buffer.
  RV_CHECK(b.textOffset + b.textLength == p.texts.size());
  for (uint32_t k = 0; k < spaces; ++k) RV_TRY(p.texts.push(' '));
  RV_TRY(p.texts.append(piece));
  RV_TRY(p.texts.push('\n'));
  b.textLength += static_cast<uint32_t>(add);
  return kOk;
}

Status appendLine(MarkdownParser& p, MarkdownBlock& b, const LineRest& rest) {
  return appendLine(p, b, rest.text, rest.spacesBefore);
}

Status finishList(MarkdownParser& p, MarkdownBlock& list) {
  for (uint32_t item = list.firstChild; item != kNone; item = p.blocks[item].nextSibling) {
    const MarkdownBlock& b = p.blocks[item];
    if (b.looseItem || (b.endsWithBlank && b.nextSibling != kNone)) {
      list.tight = false;
      break;
    }
  }
  return kOk;
}

// Takes the link reference definitions off the start of a paragraph's
// text (trimmed at its end); the first definition of a label wins. Returns
// where the text left after them begins.
Result<size_t> takeDefinitions(MarkdownParser& p, std::string_view text) {
  size_t pos = 0;
  LinkDefinitionText definition;
  while (pos < text.size() && text[pos] == '[' && parseLinkDefinition(text.substr(pos), &definition)) {
    RV_TRY_ASSIGN(bool isLabel, normalizeMarkdownLabel(definition.label, kMaxMarkdownLabelBytes, p.scratch));
    if (!isLabel) break;
    // A second pass meets the definitions the first has already taken.
    if (!p.secondPass) {
      p.unescaped.clear();
      RV_TRY(appendLinkText(definition.destination, p.unescaped));
      const size_t destinationLength = p.unescaped.size();
      RV_TRY(appendLinkText(definition.title, p.unescaped));
      const std::string_view both = p.unescaped.view();
      RV_TRY(p.linkReferences.add(p.scratch.view(), both.substr(0, destinationLength), both.substr(destinationLength)));
    }
    // Only a lazy line keeps its indentation here, and GitHub reads no
    // definition on one that has any.
    pos += definition.end;
  }
  return pos;
}

// Leaves the block's text from `pos` on; empty when nothing is left.
void keepTextFrom(MarkdownBlock& b, std::string_view text, size_t pos) {
  if (pos >= text.size()) {
    b.empty = true;
    b.textLength = 0;
    return;
  }
  b.textOffset += static_cast<uint32_t>(pos);
  b.textLength = static_cast<uint32_t>(text.size() - pos);
}

std::string_view trimTextEnd(std::string_view text) {
  while (!text.empty() && (isSpaceOrTab(text.back()) || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

Status finishParagraph(MarkdownParser& p, MarkdownBlock& b) {
  const std::string_view text = trimTextEnd(markdownBlockText(p, b));
  if (b.keepsDefinitions) {
    keepTextFrom(b, text, 0);
    return kOk;
  }
  RV_TRY_ASSIGN(size_t pos, takeDefinitions(p, text));
  keepTextFrom(b, text, pos);
  return kOk;
}

// Closes the chain's tip, which must be `index`.
Status closeBlock(MarkdownParser& p, uint32_t index) {
  RV_CHECK(index != 0 && !p.openChain.empty() && tipIndex(p) == index);
  p.openChain.pop();
  ++p.chainVersion;
  MarkdownBlock& b = p.blocks[index];
  RV_CHECK(b.open);
  b.open = false;
  if (b.endsWithBlank && carriesBlankFlag(b.type)) --p.blankFlagged;
  switch (b.type) {
    case MdBlockType::list:
      return finishList(p, b);
    case MdBlockType::paragraph: {
      RV_TRY(finishParagraph(p, b));
      if (b.empty && b.loosenedItem) {
        // Nothing shows of it: the item ends with the blank line before it.
        MarkdownBlock& item = tipBlock(p);
        item.looseItem = false;
        if (!item.endsWithBlank) {
          item.endsWithBlank = true;
          ++p.blankFlagged;
        }
        ++p.chainVersion;
      }
      return kOk;
    }
    case MdBlockType::indentedCode: {
      // Blank lines after the last code line belong to no code block.
      const std::string_view text = markdownBlockText(p, b);
      size_t keep = text.size();
      for (size_t i = text.size(); i > 0; --i) {
        const char c = text[i - 1];
        if (c == '\n') {
          keep = i;
        } else if (!isSpaceOrTab(c)) {
          break;
        }
      }
      b.textLength = static_cast<uint32_t>(keep);
      return kOk;
    }
    default:
      return kOk;
  }
}

// Closes the blocks deeper than chain position `top`.
Status closeBelow(MarkdownParser& p, size_t top) {
  while (p.openChain.size() > top + 1) RV_TRY(closeBlock(p, tipIndex(p)));
  return kOk;
}

// From the container at chain position `*top` (the chain's tip): closes
// lists upward and leaves `*top` at the first block that is not a list.
Status closeListsUpward(MarkdownParser& p, size_t* top) {
  while (p.blocks[chainBlock(p, *top)].type == MdBlockType::list) {
    RV_TRY(closeBlock(p, chainBlock(p, *top)));
    --*top;
  }
  return kOk;
}

// Closes what lies below the container and the lists it stands in, ready
// for a new block in it.
Status makeRoomIn(MarkdownParser& p, size_t* top) {
  RV_TRY(closeBelow(p, *top));
  return closeListsUpward(p, top);
}

struct ListMarker {
  uint32_t start = 1;  // at most nine digits
  uint32_t contentIndent = 0;
  char marker = 0;
  bool ordered = false;
  LineRest content;
};

// A list item marker at `at` (the rest after `indent` columns of leading
// white space).
bool parseListMarker(const LineScan& scan, const LineRest& at, uint32_t indent, ListMarker* m) {
  const std::string_view text = at.text;
  size_t width = 0;
  if (!text.empty() && (text[0] == '*' || text[0] == '+' || text[0] == '-')) {
    m->marker = text[0];
    m->ordered = false;
    m->start = 1;
    width = 1;
  } else {
    uint32_t start = 0;
    while (width < text.size() && width < 10 && isDigit(text[width])) {
      start = start * 10 + static_cast<uint32_t>(text[width] - '0');
      ++width;
    }
    if (width == 0 || width > 9 || width >= text.size() || (text[width] != '.' && text[width] != ')')) return false;
    m->marker = text[width];
    m->ordered = true;
    m->start = start;
    ++width;
  }
  const LineRest after = advanceBytes(at, width);
  if (!after.text.empty() && !isSpaceOrTab(after.text[0])) return false;
  uint32_t spacing = 1;
  if (scan.blank(after.text)) {
    // Nothing after the marker: the content starts on the next line, one
    // column past the marker, however many spaces end this one.
    m->content = advanceBytes(after, after.text.size());
  } else {
    // One to four columns of white space belong to the marker; past that
    // the content is indented code one column after it.
    const uint32_t columns = leadingColumns(after, 5);
    if (columns <= 4) spacing = columns;
    m->content = skipIndentColumns(after, spacing);
  }
  m->contentIndent = indent + static_cast<uint32_t>(width) + spacing;
  return true;
}

// The ATX heading content of `text`, or false.
bool parseAtxHeading(std::string_view text, uint8_t* level, std::string_view* content) {
  size_t n = 0;
  while (n < text.size() && n < 7 && text[n] == '#') ++n;
  if (n == 0 || n > 6 || (n < text.size() && !isSpaceOrTab(text[n]))) return false;
  std::string_view c = trimSpacesAndTabs(text.substr(n));
  size_t run = c.size();
  while (run > 0 && c[run - 1] == '#') --run;
  if (run < c.size() && (run == 0 || c[run - 1] == ' ')) {
    c = c.substr(0, run);
    while (!c.empty() && isSpaceOrTab(c.back())) c.remove_suffix(1);
  }
  *level = static_cast<uint8_t>(n);
  *content = c;
  return true;
}

// Registers a footnote definition's label unless it is no label or taken.
// In a second pass the labels are known: the first definition of each,
// met again, takes its place.
Status registerFootnote(MarkdownParser& p, uint32_t index, std::string_view label) {
  RV_TRY_ASSIGN(bool isLabel, normalizeMarkdownLabel(label, kMaxMarkdownLabelBytes, p.scratch));
  if (!isLabel) return kOk;
  const uint32_t* known = p.footnoteLabels.find(p.scratch.view());
  if (p.secondPass) {
    if (known != nullptr && p.footnoteDefinitions[*known] == kNone) {
      p.footnoteDefinitions[*known] = index;
      p.keepSettled = true;
    }
    return kOk;
  }
  if (known != nullptr) return kOk;
  const uint32_t order = static_cast<uint32_t>(p.footnoteDefinitions.size());
  RV_TRY_ASSIGN(std::string_view key, copyText(*p.arena, p.scratch.view()));
  RV_TRY(p.footnoteLabels.insert(key, order));
  RV_TRY(p.footnoteDefinitions.push(index));
  if (key.size() > p.longestFootnoteLabel) p.longestFootnoteLabel = static_cast<uint32_t>(key.size());
  return kOk;
}

// The open leaf at the chain's tip, its containers all matched, may take
// the line. True when it did.
Result<bool> continueLeaf(MarkdownParser& p, LineScan& scan, const LineRest& rest, size_t matched) {
  const uint32_t tip = tipIndex(p);
  MarkdownBlock& b = p.blocks[tip];
  switch (b.type) {
    case MdBlockType::fencedCode: {
      if (isClosingFence(rest, static_cast<char>(b.marker), b.width)) {
        RV_TRY(closeBlock(p, tip));
        return true;
      }
      // The fence's indentation comes off each line, as far as it goes.
      const uint32_t strip = std::min<uint32_t>(b.fenceIndent, leadingColumns(rest, b.fenceIndent));
      RV_TRY(appendLine(p, b, skipIndentColumns(rest, strip)));
      return true;
    }
    case MdBlockType::indentedCode:
      if (scan.blank(rest.text)) {
        RV_TRY(appendLine(p, b, skipIndentColumns(rest, 4)));
        flagBlankLine(p, matched - 1);
        return true;
      }
      if (leadingColumns(rest, 4) < 4) return false;
      RV_TRY(appendLine(p, b, skipIndentColumns(rest, 4)));
      clearBlankFlags(p);
      return true;
    case MdBlockType::htmlBlock: {
      const auto kind = static_cast<MdHtmlBlockKind>(b.value);
      // A blank line ends the blocks that run to one, as any blank line.
      if (scan.blank(rest.text) && (kind == MdHtmlBlockKind::blockTag || kind == MdHtmlBlockKind::loneTag)) {
        return false;
      }
      RV_TRY(appendLine(p, b, rest));
      if (htmlBlockEnds(kind, rest.text)) RV_TRY(closeBlock(p, tip));
      return true;
    }
    default:
      return false;
  }
}

// The paragraph's last line, under a delimiter row of as many cells,
// becomes a table's header; the lines before it stay a paragraph. True
// when it did.
Result<bool> tryTable(MarkdownParser& p, std::string_view text) {
  const uint32_t paraIndex = tipIndex(p);
  const std::string_view lines = markdownBlockText(p, p.blocks[paraIndex]);
  if (lines.empty() || lines.back() != '\n') return false;
  const size_t lastLine = lines.size() < 2 ? 0 : lines.rfind('\n', lines.size() - 2) + 1;  // npos + 1 is 0
  const std::string_view header = lines.substr(lastLine, lines.size() - 1 - lastLine);
  const size_t first = p.alignments.size();
  RV_TRY_ASSIGN(bool isRow, parseTableDelimiterRow(text, p.alignments));
  if (!isRow) return false;
  const size_t columns = p.alignments.size() - first;
  if (countPipeRowCells(header) != columns) {
    p.alignments.truncate(first);
    return false;
  }
  uint32_t tableIndex = paraIndex;
  if (lastLine != 0) {
    MarkdownBlock& para = p.blocks[paraIndex];
    const MarkdownBlock before = para;
    para.textLength = static_cast<uint32_t>(lastLine);
    para.keepsDefinitions = true;
    RV_TRY(closeBlock(p, paraIndex));
    RV_TRY_ASSIGN(tableIndex, appendBlock(p, MdBlockType::table, true));
    MarkdownBlock& table = p.blocks[tableIndex];
    table.textOffset = before.textOffset + static_cast<uint32_t>(lastLine);
    table.textLength = before.textLength - static_cast<uint32_t>(lastLine);
    table.textCopied = before.textCopied;
  }
  MarkdownBlock& table = p.blocks[tableIndex];
  table.type = MdBlockType::table;
  table.value = static_cast<uint32_t>(first);
  table.valueLength = static_cast<uint32_t>(columns);
  return true;
}

// Steps 5 and 6: block starts from the container at chain position `top`,
// then paragraph text.
Status startBlocks(MarkdownParser& p, LineScan& scan, LineRest rest, size_t top) {
  // The open paragraph took every container prefix of the line: only then
  // may the line underline it, make it a table's header, or be kept from
  // interrupting it.
  const auto paragraphMatched = [&] { return tipIsOpenParagraph(p) && top + 2 == p.openChain.size(); };
  for (;;) {
    // Only a container start leaves a blank rest here: it opens nothing more.
    if (scan.blank(rest.text)) return kOk;
    if (leadingColumns(rest, 4) >= 4) {
      if (tipIsOpenParagraph(p)) break;
      RV_TRY(makeRoomIn(p, &top));
      RV_TRY_ASSIGN(uint32_t code, appendBlock(p, MdBlockType::indentedCode, true));
      return appendLine(p, p.blocks[code], skipIndentColumns(rest, 4));
    }
    uint32_t spaces = 0;
    const LineRest atText = skipIndent(rest, &spaces);
    const std::string_view text = atText.text;

    LineRest afterQuote;
    if (blockQuoteMarker(rest, &afterQuote)) {
      RV_TRY(makeRoomIn(p, &top));
      RV_TRY(appendBlock(p, MdBlockType::blockQuote, true).status());
      top = p.openChain.size() - 1;
      rest = afterQuote;
      continue;
    }

    if (text.size() >= 2 && text[0] == '[' && text[1] == '^') {
      const size_t close = scan.firstClose(text);
      // GitHub takes no white space (nor NUL) in a definition's label: with
      // it the line may define a link instead ("[^a b]: u").
      if (close != std::string_view::npos && close >= 3 && close + 1 < text.size() && text[close + 1] == ':' &&
          text.substr(2, close - 2).find_first_of(std::string_view(" \t\r\0", 4)) == std::string_view::npos) {
        RV_TRY(makeRoomIn(p, &top));
        RV_TRY_ASSIGN(uint32_t def, appendBlock(p, MdBlockType::footnoteDefinition, true));
        const std::string_view label = text.substr(2, close - 2);
        p.blocks[def].width = 4;
        setTextView(p, p.blocks[def], label);
        RV_TRY(registerFootnote(p, def, label));
        top = p.openChain.size() - 1;
        uint32_t ignored = 0;
        rest = skipIndent(advanceBytes(atText, close + 2), &ignored);
        continue;
      }
    }

    // A thematic break is never read as list items, however its characters
    // are spaced.
    ListMarker item;
    bool startsItem = !scan.thematicBreak(text) && parseListMarker(scan, atText, spaces, &item);
    bool continues = false;
    if (startsItem) {
      const MarkdownBlock& container = p.blocks[chainBlock(p, top)];
      continues = container.type == MdBlockType::list && container.marker == item.marker;
      const bool mayInterrupt = !(item.ordered && item.start != 1) && !scan.blank(item.content.text);
      // Only a paragraph whose containers all took the line is in the way
      // (after a lazy line an item may start a list however it is
      // numbered); the line is then its text, or its underline ("-").
      if (paragraphMatched() && !continues && !mayInterrupt) startsItem = false;
    }
    if (startsItem) {
      const MarkdownBlock& container = p.blocks[chainBlock(p, top)];
      RV_TRY(closeBelow(p, top));
      if (container.type == MdBlockType::list && !continues) {
        RV_TRY(closeBlock(p, chainBlock(p, top)));
        --top;
      }
      if (p.blocks[chainBlock(p, top)].type != MdBlockType::list) {
        RV_TRY_ASSIGN(uint32_t list, appendBlock(p, MdBlockType::list, true));
        MarkdownBlock& l = p.blocks[list];
        l.value = item.start;
        l.ordered = item.ordered;
        l.marker = static_cast<uint8_t>(item.marker);
      }
      RV_TRY_ASSIGN(uint32_t li, appendBlock(p, MdBlockType::listItem, true));
      p.blocks[li].width = item.contentIndent;
      p.blocks[li].marker = static_cast<uint8_t>(item.marker);
      top = p.openChain.size() - 1;
      rest = item.content;
      continue;
    }

    uint8_t level = 0;
    std::string_view content;
    if (parseAtxHeading(text, &level, &content)) {
      RV_TRY(makeRoomIn(p, &top));
      RV_TRY_ASSIGN(uint32_t h, appendBlock(p, MdBlockType::heading, false));
      p.blocks[h].headingLevel = level;
      setTextView(p, p.blocks[h], content);
      return kOk;
    }

    FenceOpener fence;
    if (parseFenceOpener(text, &fence)) {
      RV_TRY(makeRoomIn(p, &top));
      RV_TRY_ASSIGN(uint32_t code, appendBlock(p, MdBlockType::fencedCode, true));
      MarkdownBlock& c = p.blocks[code];
      c.marker = static_cast<uint8_t>(fence.marker);
      c.width = fence.length;
      c.fenceIndent = static_cast<uint8_t>(spaces);
      c.value = static_cast<uint32_t>(fence.info.data() - p.input.data());
      c.valueLength = static_cast<uint32_t>(fence.info.size());
      return kOk;
    }

    // Only a paragraph whose containers all took the line may be underlined
    // or become a table's header: a lazy line continues it as text at most.
    if (paragraphMatched()) {
      MarkdownBlock& para = tipBlock(p);
      if (isSetextUnderline(text) && para.textLength != 0) {
        // The definitions the paragraph starts with stay definitions; when
        // nothing else is left the underline is the paragraph's text.
        const std::string_view lines = trimTextEnd(markdownBlockText(p, para));
        RV_TRY_ASSIGN(size_t pos, takeDefinitions(p, lines));
        if (pos < lines.size()) {
          keepTextFrom(para, lines, pos);
          para.type = MdBlockType::heading;
          para.headingLevel = text[0] == '=' ? 1 : 2;
          para.open = false;
          p.openChain.pop();
          ++p.chainVersion;
          return kOk;
        }
        para.textLength = 0;
        para.textCopied = false;
        break;
      }
      RV_TRY_ASSIGN(bool table, tryTable(p, text));
      if (table) return kOk;
    }

    if (scan.thematicBreak(text)) {
      RV_TRY(makeRoomIn(p, &top));
      return appendBlock(p, MdBlockType::thematicBreak, false).status();
    }

    // A tag alone on its line cannot interrupt a paragraph (a lazy line's
    // paragraph is not in its way); the other kinds can.
    const MdHtmlBlockKind html = htmlBlockStart(text);
    if (html != MdHtmlBlockKind::none && !(html == MdHtmlBlockKind::loneTag && paragraphMatched())) {
      RV_TRY(makeRoomIn(p, &top));
      RV_TRY_ASSIGN(uint32_t index, appendBlock(p, MdBlockType::htmlBlock, true));
      MarkdownBlock& block = p.blocks[index];
      block.value = static_cast<uint32_t>(html);
      RV_TRY(appendLine(p, block, rest));
      if (htmlBlockEnds(html, rest.text)) RV_TRY(closeBlock(p, index));
      return kOk;
    }
    break;
  }

  // Paragraph text, or a table's row: any line that starts no other block
  // continues a table whose containers all took it.
  if (tipIsOpenParagraph(p)) {
    // A paragraph's lines lose their indentation, which a code span or a
    // tag running over them would otherwise keep; a lazy line (one its
    // containers did not all take) keeps it, as GitHub reads it.
    if (top + 2 == p.openChain.size()) {
      RV_TRY(appendLine(p, tipBlock(p), trimLeadingSpacesAndTabs(rest.text)));
    } else {
      RV_TRY(appendLine(p, tipBlock(p), rest));
    }
  } else if (tipBlock(p).type == MdBlockType::table && tipBlock(p).open && top + 2 == p.openChain.size()) {
    RV_TRY_ASSIGN(uint32_t row, appendBlock(p, MdBlockType::tableRow, false));
    setTextView(p, p.blocks[row], trimSpacesAndTabs(rest.text));
  } else {
    RV_TRY(makeRoomIn(p, &top));
    RV_TRY_ASSIGN(uint32_t para, appendBlock(p, MdBlockType::paragraph, true));
    RV_TRY(appendLine(p, p.blocks[para], trimLeadingSpacesAndTabs(rest.text)));
  }
  return kOk;
}

}  // namespace

MarkdownParser::MarkdownParser(Arena& a, std::string_view in)
    : arena(&a),
      input(in),
      blocks(&a),
      texts(&a),
      alignments(&a),
      linkReferences(a),
      footnoteDefinitions(&a),
      openChain(&a),
      scratch(&a),
      unescaped(&a) {
  footnoteLabels.bind(&a, randomHashSeed());
}

Status startMarkdownParser(MarkdownParser& p) {
  RV_CHECK(p.blocks.empty());
  MarkdownBlock document;
  document.type = MdBlockType::document;
  document.open = true;
  RV_TRY(p.blocks.push(document));
  return p.openChain.push(MarkdownOpenBlock{0, kNone});
}

void dropSettledMarkdownBlocks(MarkdownParser& p) {
  RV_CHECK(markdownBlocksSettled(p));
  if (p.keepSettled) {
    // Whole stretches are kept: the indices within stay as they are.
    p.keptBlocks = static_cast<uint32_t>(p.blocks.size());
    p.keptTexts = static_cast<uint32_t>(p.texts.size());
    p.keptAlignments = static_cast<uint32_t>(p.alignments.size());
    p.keepSettled = false;
  } else {
    p.blocks.truncate(p.keptBlocks);
    p.texts.truncate(p.keptTexts);
    p.alignments.truncate(p.keptAlignments);
  }
  p.blocks[0].firstChild = kNone;
  p.openChain[0].lastChild = kNone;
}

Status restartMarkdownParser(MarkdownParser& p) {
  RV_CHECK(!p.secondPass && markdownBlocksSettled(p));
  p.blocks.clear();
  p.texts.clear();
  p.alignments.clear();
  p.openChain.clear();
  p.keptBlocks = 1;
  p.keptTexts = 0;
  p.keptAlignments = 0;
  p.keepSettled = false;
  p.blankFlagged = 0;
  p.chainVersion = 1;
  p.blankPassVersion = 0;
  p.blankPassTop = 0;
  p.blankMatchVersion = 0;
  p.blankMatched = 0;
  p.blankColumns = 0;
  for (uint32_t& definition : p.footnoteDefinitions.span()) definition = kNone;
  p.secondPass = true;
  RV_TRY(p.linkReferences.seal());
  return startMarkdownParser(p);
}

std::string_view markdownBlockText(const MarkdownParser& p, const MarkdownBlock& b) {
  const std::string_view from = b.textCopied ? p.texts.view() : p.input;
  return from.substr(b.textOffset, b.textLength);
}

Status addMarkdownLine(MarkdownParser& p, std::string_view line) {
  LineScan scan(line);
  const bool blankLine = scan.inkEnd == 0;

  // Container matching. A blank line is matched alike by an unchanged
  // chain: lists, items and definitions take it, the first block quote
  // refuses it; only how far it is indented may differ.
  LineRest rest{line};
  size_t matched = 1;
  const size_t chain = p.openChain.size();
  if (blankLine) {
    if (p.blankMatchVersion != p.chainVersion) {
      uint32_t columns = 0;
      for (; matched < chain; ++matched) {
        const MarkdownBlock& b = p.blocks[chainBlock(p, matched)];
        if (b.type == MdBlockType::listItem || b.type == MdBlockType::footnoteDefinition) {
          columns += b.width;
        } else if (b.type != MdBlockType::list) {
          break;
        }
      }
      p.blankMatchVersion = p.chainVersion;
      p.blankMatched = matched;
      p.blankColumns = columns;
    }
    matched = p.blankMatched;
    uint32_t columns = p.blankColumns;
    // An item whose marker line held nothing (so the tip) ends at a blank
    // line, unless it is indented as far as the item's content.
    const MarkdownBlock& last = p.blocks[chainBlock(p, matched - 1)];
    if (matched == chain && last.type == MdBlockType::listItem && last.firstChild == kNone &&
        leadingColumns(rest, columns) < columns) {
      --matched;
      columns -= last.width;
    }
    // The containers take their indentation off it, or all of a line less
    // indented: the leaf gets an empty line then.
    rest = leadingColumns(rest, columns) >= columns ? skipIndentColumns(rest, columns) : advanceBytes(rest, line.size());
  } else {
    while (matched < chain) {
      const MarkdownBlock& b = p.blocks[chainBlock(p, matched)];
      if (b.type == MdBlockType::listItem || b.type == MdBlockType::footnoteDefinition) {
        // What the quote markers left may be blank: taken as a blank line.
        if (leadingColumns(rest, b.width) >= b.width) {
          rest = skipIndentColumns(rest, b.width);
        } else if (scan.blank(rest.text) && !(b.type == MdBlockType::listItem && b.firstChild == kNone)) {
          rest = advanceBytes(rest, rest.text.size());
        } else {
          break;
        }
      } else if (b.type == MdBlockType::blockQuote) {
        LineRest after;
        if (!blockQuoteMarker(rest, &after)) break;
        rest = after;
      } else if (b.type != MdBlockType::list) {
        break;
      }
      ++matched;
    }
  }

  const MarkdownBlock& tip = tipBlock(p);
  if (!isContainerBlock(tip.type) && tip.open && chain - 1 == matched) {
    RV_TRY_ASSIGN(bool taken, continueLeaf(p, scan, rest, matched));
    if (taken) return kOk;
  }

  if (scan.blank(rest.text)) {
    // A blank line ends every block that did not take it: the open leaf,
    // and a block quote with all it holds, so that "> a", a blank line and
    // "> b" are two quotes.
    const uint32_t refused = matched < p.openChain.size() ? chainBlock(p, matched) : kNone;
    RV_TRY(closeBelow(p, matched - 1));
    // An empty item that a blank line ended stands apart from the next.
    if (refused != kNone && p.blocks[refused].type == MdBlockType::listItem) p.blocks[refused].endsWithBlank = true;
    flagBlankLine(p, matched - 1);
    return kOk;
  }

  return startBlocks(p, scan, rest, matched - 1);
}

Status finishMarkdownBlocks(MarkdownParser& p) {
  while (p.openChain.size() > 1) RV_TRY(closeBlock(p, tipIndex(p)));
  p.blocks[0].open = false;
  return kOk;
}

Result<bool> normalizeMarkdownLabel(std::string_view label, uint32_t bound, ByteBuffer& out) {
  out.clear();
  size_t i = 0;
  while (i < label.size() && isLabelSpace(label[i])) ++i;
  bool space = false;
  for (; i < label.size(); ++i) {
    const char c = label[i];
    if (isLabelSpace(c)) {
      space = true;
      continue;
    }
    // A code point folds whole: "[ẞ]" finds "[SS]", "[ΑΓΩ]" finds "[αγω]".
    std::string_view piece;
    char lower = c;
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c >= 'A' && c <= 'Z') lower = static_cast<char>(c - 'A' + 'a');
      piece = std::string_view(&lower, 1);
    } else {
      const size_t length = utf8SequenceAt(label, i);
      const std::string_view folded = caseFoldOf(decodeUtf8Sequence(label.substr(i, length)));
      piece = folded.empty() ? label.substr(i, length) : folded;
      i += length - 1;
    }
    if (out.size() + (space ? 1 : 0) + piece.size() > bound) return false;
    if (space) RV_TRY(out.push(' '));
    space = false;
    RV_TRY(out.append(piece));
  }
  return !out.empty();
}

PipeRowCells::PipeRowCells(std::string_view row) {
  while (!row.empty() && (isSpaceOrTab(row.front()) || row.front() == '\n')) row.remove_prefix(1);
  while (!row.empty() && (isSpaceOrTab(row.back()) || row.back() == '\n')) row.remove_suffix(1);
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  // An escaped bar at the end is content: the cell keeps it.
  while (!row.empty() && row.back() == '|' && !endsInEscapedBar(row)) row.remove_suffix(1);
  rest_ = row;
}

bool PipeRowCells::next(std::string_view* cell) {
  if (done_) return false;
  for (size_t i = 0; i < rest_.size(); ++i) {
    if (rest_[i] == '\\') {
      ++i;
    } else if (rest_[i] == '|') {
      *cell = rest_.substr(0, i);
      rest_.remove_prefix(i + 1);
      return true;
    }
  }
  *cell = rest_;
  done_ = true;
  return true;
}

size_t countPipeRowCells(std::string_view row) {
  PipeRowCells cells(row);
  std::string_view cell;
  size_t n = 0;
  while (cells.next(&cell)) ++n;
  return n;
}

}  // namespace ravlin
