// Two passes over the lines: the first collects the hyperlink targets, so
// that a reference may come before its target; the second builds the
// blocks, one line at a time, looking at most two lines ahead for a title's
// underline. Text is copied only into the paragraph and literal buffers.
//
// Where docutils reads something this reader does not build, the reader
// keeps what a reader of the rendered document would see: a comment's
// indented body and a directive's options are not shown; the text of a
// footnote stays a paragraph; a code directive keeps its lines as code
// rather than as paragraphs whose asterisks would turn into emphasis.
#include "readers/markup/rst_reader.h"

#include <charconv>

#include "core/ascii.h"
#include "core/check.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/markup/lightweight_markup.h"
#include "readers/markup/rst_inlines.h"

namespace ravlin {

namespace {

constexpr Direction kIncludeDirections[] = {{
    "Pre-process the includes",
    "Resolve the includes with a trusted docutils toolchain first and convert the combined document.",
}};
constexpr Direction kTableDirections[] = {{
    "Keep the source if the tables matter",
    "Keep the source document if the tables must stay tables, or render it to HTML with docutils and convert "
    "the HTML.",
}};
constexpr std::string_view kTableProblem =
    "This document contains grid or simple tables, and ravlin reads them as the lines they are drawn with.";
constexpr std::string_view kIncludeProblem =
    "This document uses .. include:: directives. A converter that reads arbitrary files named by its input is a "
    "file-disclosure primitive, so ravlin never follows them.";
constexpr MarkupLossTexts kLossTexts{"rst.table-kept-as-text", kTableProblem, kTableDirections,
                                     "rst.include-refused",    kIncludeProblem, kIncludeDirections};

// Class names and code languages longer than this are not kept.
constexpr size_t kMaxNameBytes = 64;
constexpr uint32_t kMaxAdornments = 6;

struct RstParser {
  explicit RstParser(ReaderInput& in) : builder(*in.builder), paragraph(in.arena), literal(in.arena) {
    targets.bind(in.arena, randomHashSeed());
  }
  ~RstParser() {
    paragraph.release();
    literal.release();
    targets.release();
  }
  RstParser(const RstParser&) = delete;
  RstParser& operator=(const RstParser&) = delete;

  DocumentBuilder& builder;
  RstTargets targets;

  ByteBuffer paragraph;   // trimmed lines joined by LF
  bool itemText = false;  // the paragraph is the open list item's text

  ByteBuffer literal;
  bool literalMode = false;
  bool literalBlank = false;  // a blank line since the block's last line
  bool literalIndentSet = false;
  uint32_t literalIndent = 0;
  std::string_view literalInfo;  // a code directive's language

  bool containerOpen = false;
  uint32_t container = 0;
  uint32_t containerIndent = 0;

  bool listOpen = false;
  bool listOrdered = false;
  uint32_t list = 0;
  uint32_t item = 0;

  // Title adornments in order of first use: the byte, plus 0x100 when the
  // title has an overline too (docutils counts that as another style).
  uint16_t adornments[kMaxAdornments] = {};
  uint32_t adornmentCount = 0;
  uint32_t skipLines = 0;  // underlines (and titles) already taken

  // The indented body of a comment or a target, skipped.
  bool skipping = false;
  bool skipEndsAtBlank = false;
  uint32_t skipIndent = 0;

  // The options that follow a directive line, skipped; an image waits for
  // its ":alt:" among them.
  bool options = false;
  uint32_t optionIndent = 0;
  bool imagePending = false;
  std::string_view imageUrl;
  std::string_view imageAlt;

  // A table's lines, kept as they are in the literal buffer until the
  // blank line after it.
  bool tableMode = false;
  uint32_t tableIndent = 0;
  uint32_t tables = 0;

  uint32_t includes = 0;

  // Where the lines not yet built begin (a paragraph, a literal block or a
  // table is built once it ends): how far a read that stopped got.
  uint64_t unbuilt = 0;
  uint64_t lineEnd = 0;  // of the line being read
};

ReadPoint unbuiltFrom(const void* parser, const char*) {
  const auto& p = *static_cast<const RstParser*>(parser);
  return {p.unbuilt, p.lineEnd};
}


bool paragraphPending(const RstParser& p) { return !p.paragraph.empty() && !p.itemText; }

Status flushParagraph(RstParser& p) {
  if (p.paragraph.empty()) {
    p.itemText = false;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(p.builder, p.itemText ? BlockKind::plain : BlockKind::paragraph, 0));
  RV_TRY(parseRstInlines(p.builder, p.targets, p.paragraph.view()));
  closeBlock(p.builder, leaf);
  p.paragraph.clear();
  p.itemText = false;
  return kOk;
}

Status closeList(RstParser& p) {
  RV_TRY(flushParagraph(p));
  if (!p.listOpen) return kOk;
  closeBlock(p.builder, p.item);
  closeBlock(p.builder, p.list);
  p.listOpen = false;
  return kOk;
}

Status closeContainer(RstParser& p) {
  RV_TRY(closeList(p));
  if (!p.containerOpen) return kOk;
  closeBlock(p.builder, p.container);
  p.containerOpen = false;
  return kOk;
}

Status endLiteral(RstParser& p) {
  std::string_view code = p.literal.view();
  while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
  RV_TRY(addCodeBlock(p.builder, p.literalInfo, code));
  p.literal.clear();
  p.literalMode = false;
  p.literalInfo = {};
  return kOk;
}

void startLiteral(RstParser& p, std::string_view info) {
  p.literalMode = true;
  p.literalBlank = false;
  p.literalIndentSet = false;
  p.literalIndent = 0;
  p.literalInfo = info;
  p.literal.clear();
}

// The bytes of `line` after `columns` columns of its indentation (a TAB
// counts four and goes whole).
std::string_view withoutIndent(std::string_view line, uint32_t columns) {
  size_t cut = 0;
  for (uint32_t taken = 0; cut < line.size() && taken < columns && isSpaceOrTab(line[cut]); ++cut) {
    taken += line[cut] == '\t' ? 4 : 1;
  }
  return line.substr(cut);
}

// The first line of a table: a grid table's border ("+---+===+") or a
// simple table's ("=====  ====").
bool tableBorder(std::string_view t) {
  if (t.size() >= 3 && t.front() == '+' && t.back() == '+' && t.find_first_not_of("+-=") == std::string_view::npos) {
    return t.find_first_not_of('+') != std::string_view::npos;
  }
  return !t.empty() && t.front() == '=' && t.find(' ') != std::string_view::npos &&
         t.find_first_not_of("= ") == std::string_view::npos;
}

Status endTable(RstParser& p) {
  std::string_view lines = p.literal.view();
  while (!lines.empty() && lines.back() == '\n') lines.remove_suffix(1);
  RV_TRY(addCodeBlock(p.builder, {}, lines));
  p.literal.clear();
  p.tableMode = false;
  return kOk;
}

// A line in literal mode; false when it ends the block and must be read as
// an ordinary line.
Result<bool> literalLine(RstParser& p, std::string_view line) {
  if (trimSpacesAndTabs(line).empty()) {
    if (!p.literal.empty()) RV_TRY(p.literal.push('\n'));
    p.literalBlank = true;
    return true;
  }
  const uint32_t indent = indentColumns(line);
  if (!p.literalIndentSet && indent > 0) {
    p.literalIndent = indent;
    p.literalIndentSet = true;
  }
  if (!p.literalIndentSet || indent < p.literalIndent) {
    RV_TRY(endLiteral(p));
    // The block took the blank lines before this one, and a blank line
    // ends a list: the line after the block does not go into the item.
    if (p.literalBlank) RV_TRY(closeList(p));
    return false;
  }
  p.literalBlank = false;
  // The block's indentation goes, counted in columns, and never takes text.
  RV_TRY(p.literal.append(withoutIndent(line, p.literalIndent)));
  RV_TRY(p.literal.push('\n'));
  return true;
}

uint8_t headingLevel(RstParser& p, uint16_t adornment) {
  for (uint32_t i = 0; i < p.adornmentCount; ++i) {
    if (p.adornments[i] == adornment) return static_cast<uint8_t>(i + 1);
  }
  if (p.adornmentCount == kMaxAdornments) return kMaxAdornments;
  p.adornments[p.adornmentCount++] = adornment;
  return static_cast<uint8_t>(p.adornmentCount);
}

Status addTitle(RstParser& p, std::string_view title, uint16_t adornment) {
  RV_TRY(closeList(p));
  RV_TRY_ASSIGN(uint32_t heading, openHeading(p.builder, headingLevel(p, adornment)));
  RV_TRY(parseRstInlines(p.builder, p.targets, title));
  closeBlock(p.builder, heading);
  return kOk;
}

// Adds `line` to the paragraph; a line ending in "::" ends the paragraph
// and starts a literal block. Of the "::", one ":" stays after text; after
// white space, or alone, neither does.
Status addParagraphLine(RstParser& p, std::string_view line) {
  if (!p.paragraph.empty()) RV_TRY(p.paragraph.push('\n'));
  RV_TRY(p.paragraph.append(line));
  if (line.size() < 2 || line.substr(line.size() - 2) != "::") return kOk;
  p.paragraph.truncate(p.paragraph.size() - 2);
  if (p.paragraph.empty() || isAsciiWhitespace(p.paragraph.back())) {
    while (!p.paragraph.empty() && isAsciiWhitespace(p.paragraph.back())) p.paragraph.pop();
  } else {
    RV_TRY(p.paragraph.push(':'));
  }
  RV_TRY(flushParagraph(p));
  startLiteral(p, {});
  return kOk;
}

Status addItem(RstParser& p, bool ordered, int64_t start, std::string_view text) {
  RV_TRY(flushParagraph(p));
  if (p.listOpen && p.listOrdered != ordered) RV_TRY(closeList(p));
  if (p.listOpen) {
    closeBlock(p.builder, p.item);
  } else {
    ListStyle style;
    style.start = start;
    style.kind = ordered ? ListKind::ordered : ListKind::unordered;
    style.style = ListNumberStyle::decimal;
    style.delimiter = ListDelimiter::period;
    RV_TRY_ASSIGN(p.list, openList(p.builder, style));
    p.listOpen = true;
    p.listOrdered = ordered;
  }
  RV_TRY_ASSIGN(p.item, openBlock(p.builder, BlockKind::list_item, 0));
  // The item's text continues on the lines that follow it.
  p.itemText = true;
  return addParagraphLine(p, text);
}

// "12. text" or "#. text": the text after ". " and the number (1 for "#",
// the largest number for one too long to hold).
bool enumeratedItem(std::string_view t, int64_t* number, std::string_view* text) {
  size_t digits = 0;
  while (digits < t.size() && isAsciiDigit(t[digits])) ++digits;
  if (digits == 0) {
    if (t.size() < 3 || t.substr(0, 3) != "#. ") return false;
    *number = 1;
    *text = trimLeadingSpaces(t.substr(3));
    return true;
  }
  if (t.size() < digits + 2 || t[digits] != '.' || t[digits + 1] != ' ') return false;
  if (std::from_chars(t.data(), t.data() + digits, *number).ec != std::errc{}) *number = INT64_MAX;
  *text = trimLeadingSpaces(t.substr(digits + 2));
  return true;
}

Status emitPendingImage(RstParser& p) {
  if (!p.imagePending) return kOk;
  p.imagePending = false;
  RV_TRY(flushParagraph(p));
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(p.builder, BlockKind::paragraph, 0));
  RV_TRY_ASSIGN(uint32_t image, openImage(p.builder, p.imageUrl, {}));
  if (!p.imageAlt.empty()) RV_TRY(appendText(p.builder, p.imageAlt));
  closeInline(p.builder, image);
  closeBlock(p.builder, leaf);
  return kOk;
}

// An option line of a directive (":name: value", or ":name:").
bool optionLine(std::string_view t, std::string_view* name, std::string_view* value) {
  if (t.size() < 3 || t[0] != ':') return false;
  const size_t colon = t.find(':', 1);
  if (colon == std::string_view::npos || colon == 1) return false;
  *name = t.substr(1, colon - 1);
  *value = trimSpacesAndTabs(t.substr(colon + 1));
  return true;
}

bool nameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

// The directive name of an explicit markup line's text after "..": a name
// without white space, then "::" (one space may come between) followed by
// white space or the end. False for anything else, which is a comment.
bool directiveName(std::string_view rest, std::string_view* name, std::string_view* arguments) {
  const size_t marker = rest.find("::");
  if (marker == std::string_view::npos) return false;
  std::string_view n = rest.substr(0, marker);
  if (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  if (n.empty()) return false;
  for (char c : n) {
    if (isAsciiWhitespace(c)) return false;
  }
  const std::string_view after = rest.substr(marker + 2);
  if (!after.empty() && !isSpaceOrTab(after.front())) return false;
  *name = n;
  *arguments = trimSpacesAndTabs(after);
  return true;
}

Status startDirective(RstParser& p, std::string_view name, std::string_view arguments, uint32_t indent) {
  char lowered[kMaxNameBytes];
  const bool named = name.size() <= kMaxNameBytes;
  const std::string_view lname = named ? lowerAsciiInto(name, lowered) : std::string_view{};
  p.options = true;
  p.optionIndent = indent;
  if (nameIn(lname, {"include", "literalinclude"})) {
    if (p.includes != UINT32_MAX) ++p.includes;
    return kOk;
  }
  if (nameIn(lname, {"code", "code-block", "sourcecode", "math"})) {
    std::string_view language = lname == "math" ? std::string_view("math") : arguments;
    const size_t space = language.find_first_of(" \t");
    if (space != std::string_view::npos) language = language.substr(0, space);
    startLiteral(p, language.size() <= kMaxNameBytes ? language : std::string_view{});
    return kOk;
  }
  if (lname == "image") {
    p.imagePending = !arguments.empty();
    p.imageUrl = arguments;
    p.imageAlt = {};
    return kOk;
  }
  RV_TRY(closeContainer(p));
  if (named) {
    const std::string_view classes[] = {lname};
    RV_TRY(setAttributes(p.builder, AttributesInput{{}, classes, {}}));
  }
  RV_TRY_ASSIGN(p.container, openBlock(p.builder, BlockKind::container, 0));
  p.containerOpen = true;
  p.containerIndent = indent > UINT32_MAX - 3 ? UINT32_MAX : indent + 3;
  if (lname == "figure") {
    p.imagePending = !arguments.empty();
    p.imageUrl = arguments;
    p.imageAlt = {};
  } else if (nameIn(lname, {"attention", "caution", "danger", "error", "hint", "important", "note", "tip",
                            "warning", "admonition", "topic", "sidebar", "rubric"}) &&
             !arguments.empty()) {
    // An admonition's first paragraph may begin on the directive line; the
    // others' argument is the title they show.
    RV_TRY(addParagraphLine(p, arguments));
  }
  return kOk;
}

// An include directive, however it is spelled: it is refused, so it is
// reported even where docutils would not take it for one.
bool includeDirective(std::string_view rest) {
  for (std::string_view name : {std::string_view("include"), std::string_view("literalinclude")}) {
    if (rest.size() < name.size() || !asciiEqualIgnoreCase(rest.substr(0, name.size()), name)) continue;
    const std::string_view after = trimLeadingSpaces(rest.substr(name.size()));
    if (after.starts_with("::")) return true;
  }
  return false;
}

// An explicit markup line: trimmed starts with ".. " or is "..".
Status explicitMarkup(RstParser& p, std::string_view trimmed, uint32_t indent, const LineWindow& lines) {
  RV_TRY(closeList(p));
  const std::string_view rest = trimSpacesAndTabs(trimmed.substr(2));
  std::string_view name;
  std::string_view arguments;
  if (parseRstTarget(trimmed)) {
    // Taken in the first pass; a long URL may go on over indented lines.
    p.skipping = true;
    p.skipEndsAtBlank = true;
    p.skipIndent = indent;
  } else if (rest.size() >= 3 && rest.front() == '[' && rest.find(']') != std::string_view::npos) {
    // A footnote or citation: its label and text stay as a paragraph.
    RV_TRY(addParagraphLine(p, rest));
  } else if (includeDirective(rest)) {
    RV_TRY(startDirective(p, "include", {}, indent));
  } else if (directiveName(rest, &name, &arguments)) {
    RV_TRY(startDirective(p, name, arguments, indent));
  } else {
    // A comment, with the indented block after it. An empty comment before
    // a blank line is only a separator: what follows the blank is text.
    std::string_view next;
    p.skipping = !rest.empty() || (lines.ahead(1, &next) && !trimSpacesAndTabs(next).empty());
    p.skipEndsAtBlank = false;
    p.skipIndent = indent;
  }
  return kOk;
}

Status readLine(RstParser& p, const LineWindow& lines) {
  const std::string_view line = lines.current();
  if (p.skipLines > 0) {
    --p.skipLines;
    return kOk;
  }
  const std::string_view trimmed = trimSpacesAndTabs(line);
  const uint32_t indent = indentColumns(line);
  if (p.skipping) {
    if (trimmed.empty()) {
      if (!p.skipEndsAtBlank) return kOk;
    } else if (indent > p.skipIndent) {
      return kOk;
    }
    p.skipping = false;
  }
  if (p.options) {
    std::string_view name;
    std::string_view value;
    if (!trimmed.empty() && indent > p.optionIndent && optionLine(trimmed, &name, &value)) {
      if (name == "alt") p.imageAlt = value;
      return kOk;
    }
    p.options = false;
    RV_TRY(emitPendingImage(p));
  }
  if (p.literalMode) {
    RV_TRY_ASSIGN(bool taken, literalLine(p, line));
    if (taken) return kOk;
  }
  if (p.tableMode) {
    if (!trimmed.empty()) {
      RV_TRY(p.literal.append(trimTrailingSpacesAndTabs(withoutIndent(line, p.tableIndent))));
      return p.literal.push('\n');
    }
    RV_TRY(endTable(p));
  }
  if (p.containerOpen && !trimmed.empty() && indent < p.containerIndent) RV_TRY(closeContainer(p));
  if (trimmed.empty()) return closeList(p);
  if (trimmed == ".." || trimmed.starts_with(".. ") || trimmed.starts_with("..\t")) {
    return explicitMarkup(p, trimmed, indent, lines);
  }

  if (p.paragraph.empty() && tableBorder(trimmed)) {
    // Tables are kept as the lines they are drawn with, which read as a
    // table in preformatted text; their cells as paragraphs would not.
    RV_TRY(closeList(p));
    p.tableMode = true;
    p.tableIndent = indent;
    p.literal.clear();
    if (p.tables != UINT32_MAX) ++p.tables;
    RV_TRY(p.literal.append(trimTrailingSpacesAndTabs(withoutIndent(line, indent))));
    return p.literal.push('\n');
  }
  std::string_view next;
  if (!paragraphPending(p) && lines.ahead(1, &next)) {
    next = trimSpacesAndTabs(next);
    if (isRepeatedMark(next, 2) && next.size() >= countCharacters(trimmed)) {
      // Underline length is counted in characters, as the title shows.
      RV_TRY(addTitle(p, trimmed, static_cast<uint8_t>(next.front())));
      p.skipLines = 1;
      return kOk;
    }
    std::string_view under;
    if (isRepeatedMark(trimmed, 2) && !next.empty() && lines.ahead(2, &under) &&
        trimSpacesAndTabs(under) == trimmed && countCharacters(next) <= trimmed.size()) {
      RV_TRY(addTitle(p, next, static_cast<uint16_t>(0x100 | static_cast<uint8_t>(trimmed.front()))));
      p.skipLines = 2;
      return kOk;
    }
  }
  if (!paragraphPending(p) && isRepeatedMark(trimmed, 4)) {
    RV_TRY(closeList(p));
    return addTextLeaf(p.builder, BlockKind::thematic_break, 0).status();
  }
  if (trimmed.size() >= 2 && (trimmed[0] == '*' || trimmed[0] == '+' || trimmed[0] == '-') && trimmed[1] == ' ') {
    return addItem(p, false, 1, trimLeadingSpaces(trimmed.substr(2)));
  }
  int64_t number = 1;
  std::string_view itemText;
  if (enumeratedItem(trimmed, &number, &itemText)) return addItem(p, true, number, itemText);
  return addParagraphLine(p, trimmed);
}

Status collectTargets(RstParser& p, std::string_view text) {
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(&line)) {
    const std::optional<RstTarget> target = parseRstTarget(trimSpacesAndTabs(line));
    if (!target) continue;
    if (std::string_view* url = p.targets.find(target->name); url != nullptr) {
      *url = target->url;
    } else {
      RV_TRY(p.targets.insert(target->name, target->url));
    }
  }
  return kOk;
}

}  // namespace

std::optional<RstTarget> parseRstTarget(std::string_view line) {
  if (line.size() < 4 || line.substr(0, 4) != ".. _") return std::nullopt;
  std::string_view rest = line.substr(4);
  std::string_view name;
  size_t colon;
  if (!rest.empty() && rest.front() == '`') {
    const size_t close = rest.find('`', 1);
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    name = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    name = rest.substr(0, colon);
  }
  const std::string_view url = trimSpacesAndTabs(rest.substr(colon + 1));
  if (name.empty() || url.empty()) return std::nullopt;
  return RstTarget{name, url};
}

Status readRst(ReaderInput& input) {
  RV_TRY_ASSIGN(const std::string_view text, requireMarkupText(input, "rst.invalid-utf8"));
  RstParser p(input);
  RV_TRY(collectTargets(p, text));
  const ReadProgressScope progress(p.builder, {unbuiltFrom, &p, text.size()});
  LineWindow lines(text);
  while (lines.advance()) {
    if (p.paragraph.empty() && !p.literalMode && !p.tableMode) {
      p.unbuilt = static_cast<uint64_t>(lines.current().data() - text.data());
    }
    p.lineEnd = static_cast<uint64_t>(lines.current().data() + lines.current().size() - text.data());
    RV_TRY(readLine(p, lines));
  }
  if (p.options) RV_TRY(emitPendingImage(p));
  if (p.literalMode) RV_TRY(endLiteral(p));
  if (p.tableMode) RV_TRY(endTable(p));
  RV_TRY(closeContainer(p));
  return addMarkupLosses(*input.collector, kLossTexts, p.tables, p.includes);
}

}  // namespace ravlin
