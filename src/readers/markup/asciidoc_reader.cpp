// One pass over the lines; each line is looked at once. Text is copied only
// into the paragraph and code buffers; delimiter and attribute lines are
// kept as views into the input, which outlives the read.
//
// Lists nest as Asciidoctor nests them: an item whose marker ("*", "**",
// ".", "..") is that of an open list returns to that list, closing the ones
// inside it; any other marker opens a list inside the current item. So a
// numbered list with bullets under one item goes on numbering after them.
#include "readers/markup/asciidoc_reader.h"

#include "core/ascii.h"
#include "core/check.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/markup/asciidoc_inlines.h"
#include "readers/markup/lightweight_markup.h"

namespace ravlin {

namespace {

constexpr Direction kIncludeDirections[] = {{
    "Pre-process the includes",
    "Resolve the includes first with a trusted AsciiDoc toolchain \xE2\x80\x94 `asciidoctor -o combined.adoc` "
    "style \xE2\x80\x94 and convert the combined document.",
}};
constexpr Direction kTableDirections[] = {{
    "Keep the source if the tables matter",
    "Keep the source document if the tables must stay tables, or render it to HTML with Asciidoctor and convert "
    "the HTML.",
}};
constexpr std::string_view kTableProblem =
    "This document contains tables, and ravlin reads them as the lines they are written with.";
constexpr std::string_view kIncludeProblem =
    "This document uses include:: directives. A converter that reads arbitrary files named by its input is a "
    "file-disclosure primitive, so ravlin never follows them.";
constexpr MarkupLossTexts kLossTexts{"asciidoc.table-kept-as-text", kTableProblem, kTableDirections,
                                     "asciidoc.include-refused",    kIncludeProblem, kIncludeDirections};

// Class names and code languages longer than this are not kept.
constexpr size_t kMaxNameBytes = 64;
constexpr uint32_t kMaxMarkers = 8;
// One open list per marker: up to eight of each kind.
constexpr uint32_t kMaxListLevels = 2 * kMaxMarkers;

struct AsciiDocListLevel {
  uint32_t markers = 0;
  uint32_t list = 0;
  uint32_t item = 0;
  bool itemOpen = false;
  bool ordered = false;
};

// What the pending text becomes when it is flushed.
enum class TextKind : uint8_t {
  paragraph,   // a paragraph
  item,        // the open list item's text, as a plain block
  admonition,  // the paragraph of an admonition container, which closes after it
};

struct AsciiDocParser {
  explicit AsciiDocParser(ReaderInput& in) : builder(*in.builder), paragraph(in.arena), code(in.arena) {}
  ~AsciiDocParser() {
    paragraph.release();
    code.release();
  }
  AsciiDocParser(const AsciiDocParser&) = delete;
  AsciiDocParser& operator=(const AsciiDocParser&) = delete;

  DocumentBuilder& builder;

  ByteBuffer paragraph;  // lines joined by LF
  TextKind textKind = TextKind::paragraph;
  uint32_t admonition = 0;

  bool attributePending = false;
  std::string_view attribute;  // between the brackets

  bool containerOpen = false;
  uint32_t container = 0;
  std::string_view containerLine;

  bool codeOpen = false;
  bool codeIsTable = false;  // the delimiters are kept too
  std::string_view codeLine;
  std::string_view codeInfo;
  ByteBuffer code;

  bool commentOpen = false;
  std::string_view commentLine;

  AsciiDocListLevel levels[kMaxListLevels];
  uint32_t levelCount = 0;

  uint32_t tables = 0;
  uint32_t includes = 0;

  // Where the lines not yet built begin (a paragraph or a code block is
  // built once it ends): how far a read that stopped got.
  uint64_t unbuilt = 0;
  uint64_t lineEnd = 0;  // of the line being read
};

ReadPoint unbuiltFrom(const void* parser, const char*) {
  const auto& p = *static_cast<const AsciiDocParser*>(parser);
  return {p.unbuilt, p.lineEnd};
}


Status flushParagraph(AsciiDocParser& p) {
  const TextKind kind = p.textKind;
  p.textKind = TextKind::paragraph;
  if (!p.paragraph.empty()) {
    RV_TRY_ASSIGN(uint32_t leaf, openLeaf(p.builder, kind == TextKind::item ? BlockKind::plain : BlockKind::paragraph, 0));
    RV_TRY(parseAsciiDocInlines(p.builder, p.paragraph.view()));
    closeBlock(p.builder, leaf);
    p.paragraph.clear();
  }
  if (kind == TextKind::admonition) closeBlock(p.builder, p.admonition);
  return kOk;
}

void closeListLevel(AsciiDocParser& p) {
  RV_CHECK(p.levelCount > 0);
  AsciiDocListLevel& level = p.levels[--p.levelCount];
  if (level.itemOpen) closeBlock(p.builder, level.item);
  closeBlock(p.builder, level.list);
}

Status closeLists(AsciiDocParser& p) {
  RV_TRY(flushParagraph(p));
  while (p.levelCount > 0) closeListLevel(p);
  return kOk;
}

Status appendLine(ByteBuffer& buffer, std::string_view line) {
  if (!buffer.empty()) RV_TRY(buffer.push('\n'));
  return buffer.append(line);
}

// The first positional item of the pending block attribute, lower-cased
// into `out` (kMaxNameBytes bytes), and clears it; empty when there is none
// or it is empty or too long.
std::string_view takeBlockStyle(AsciiDocParser& p, char* out) {
  if (!p.attributePending) return {};
  p.attributePending = false;
  std::string_view style = p.attribute.substr(0, p.attribute.find(','));
  return style.size() <= kMaxNameBytes ? lowerAsciiInto(style, out) : std::string_view{};
}

// The language of a "[source,LANG]" (or "[,LANG]") attribute before a code
// block, a view into the input; empty otherwise. Clears the attribute.
std::string_view takeCodeLanguage(AsciiDocParser& p) {
  if (!p.attributePending) return {};
  p.attributePending = false;
  const std::string_view a = p.attribute;
  const size_t comma = a.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string_view style = trimSpacesAndTabs(a.substr(0, comma));
  if (!style.empty() && !asciiEqualIgnoreCase(style, "source")) return {};
  std::string_view language = a.substr(comma + 1);
  language = trimSpacesAndTabs(language.substr(0, language.find(',')));
  if (language.size() > kMaxNameBytes || language.find_first_of(" \t") != std::string_view::npos) return {};
  return language;
}

Status openClassedContainer(AsciiDocParser& p, std::string_view cls, uint32_t* node) {
  const std::string_view classes[] = {cls};
  RV_TRY(setAttributes(p.builder, AttributesInput{{}, classes, {}}));
  RV_TRY_ASSIGN(*node, openBlock(p.builder, BlockKind::container, 0));
  return kOk;
}

Status addItem(AsciiDocParser& p, uint32_t markers, bool ordered, std::string_view text) {
  RV_TRY(flushParagraph(p));
  uint32_t match = p.levelCount;
  for (uint32_t i = p.levelCount; i > 0; --i) {
    if (p.levels[i - 1].markers == markers && p.levels[i - 1].ordered == ordered) {
      match = i - 1;
      break;
    }
  }
  if (match < p.levelCount) {
    while (p.levelCount > match + 1) closeListLevel(p);
  } else {
    // Every open level has another marker, and there are only 16 markers.
    RV_CHECK(p.levelCount < kMaxListLevels);
    ListStyle style;
    style.start = 1;
    style.kind = ordered ? ListKind::ordered : ListKind::unordered;
    style.style = ListNumberStyle::decimal;
    style.delimiter = ListDelimiter::period;
    RV_TRY_ASSIGN(uint32_t list, openList(p.builder, style));
    p.levels[p.levelCount++] = AsciiDocListLevel{markers, list, 0, false, ordered};
  }
  AsciiDocListLevel& level = p.levels[p.levelCount - 1];
  if (level.itemOpen) closeBlock(p.builder, level.item);
  level.itemOpen = false;
  RV_TRY_ASSIGN(level.item, openBlock(p.builder, BlockKind::list_item, 0));
  level.itemOpen = true;
  // The item's text continues on the lines that follow it.
  p.textKind = TextKind::item;
  return appendLine(p.paragraph, text);
}

// A run of 1 to 8 "*" or "." and a space: the item's text after them.
bool listItem(std::string_view line, uint32_t* markers, bool* ordered, std::string_view* text) {
  if (line.empty() || (line[0] != '*' && line[0] != '.')) return false;
  size_t run = 0;
  while (run < line.size() && line[run] == line[0]) ++run;
  if (run > kMaxMarkers || run >= line.size() || line[run] != ' ') return false;
  *markers = static_cast<uint32_t>(run);
  *ordered = line[0] == '.';
  *text = trimLeadingSpaces(line.substr(run + 1));
  return true;
}

// A block image, "image::TARGET[ALT,...]": its target and the first
// positional attribute, its alternative text (empty when it is named, as
// in [alt="x"], or absent).
bool blockImage(std::string_view line, std::string_view* target, std::string_view* alt) {
  if (!line.starts_with("image::") || line.back() != ']') return false;
  const size_t open = line.find('[', 7);
  if (open == std::string_view::npos || open == 7) return false;
  *target = line.substr(7, open - 7);
  std::string_view first = line.substr(open + 1, line.size() - open - 2);
  first = trimSpacesAndTabs(first.substr(0, first.find(',')));
  *alt = first.find('=') == std::string_view::npos ? first : std::string_view{};
  return true;
}

// The class of an admonition paragraph's label ("NOTE: ..."), and its text.
bool admonitionParagraph(std::string_view line, std::string_view* cls, std::string_view* text) {
  static constexpr std::string_view kLabels[][2] = {
      {"NOTE: ", "note"},           {"TIP: ", "tip"},         {"IMPORTANT: ", "important"},
      {"WARNING: ", "warning"},     {"CAUTION: ", "caution"},
  };
  for (const auto& label : kLabels) {
    if (line.size() > label[0].size() && line.starts_with(label[0])) {
      *cls = label[1];
      *text = line.substr(label[0].size());
      return true;
    }
  }
  return false;
}

void openCodeBlock(AsciiDocParser& p, std::string_view line, std::string_view info) {
  p.codeOpen = true;
  p.codeIsTable = false;
  p.codeLine = line;
  p.codeInfo = info;
  p.code.clear();
}

// A table delimiter: "|===" (or the "!", "," and ":" tables).
bool tableDelimiter(std::string_view line) {
  return line.size() >= 4 && (line[0] == '|' || line[0] == '!' || line[0] == ',' || line[0] == ':') &&
         line.find_first_not_of('=', 1) == std::string_view::npos;
}

// A delimiter line (one byte repeated); true when it was one.
Result<bool> delimiter(AsciiDocParser& p, std::string_view line) {
  if (tableDelimiter(line)) {
    // A table is kept as the lines it is written with, through its closing
    // delimiter, as a code block: its cells as paragraphs would run
    // together. Its attributes ([cols=...]) go with it.
    RV_TRY(closeLists(p));
    p.attributePending = false;
    openCodeBlock(p, line, {});
    p.codeIsTable = true;
    RV_TRY(p.code.append(line));
    RV_TRY(p.code.push('\n'));
    if (p.tables != UINT32_MAX) ++p.tables;
    return true;
  }
  if (!isRepeatedMark(line, 3)) return false;
  const char c = line.front();
  if (c == '\'') {
    RV_TRY(closeLists(p));
    RV_TRY(addTextLeaf(p.builder, BlockKind::thematic_break, 0));
    p.attributePending = false;
    return true;
  }
  if (c == '*' || (c == '=' && line.size() >= 4)) {
    RV_TRY(closeLists(p));
    if (!p.containerOpen) {
      char lowered[kMaxNameBytes];
      std::string_view cls = takeBlockStyle(p, lowered);
      if (cls.empty()) cls = c == '*' ? "sidebar" : "example";
      RV_TRY(openClassedContainer(p, cls, &p.container));
      p.containerOpen = true;
      p.containerLine = line;
    }
    return true;
  }
  if (c == '_') {
    RV_TRY(closeLists(p));
    if (!p.containerOpen) {
      RV_TRY_ASSIGN(p.container, openBlock(p.builder, BlockKind::quote, 0));
      p.containerOpen = true;
      p.containerLine = line;
    }
    p.attributePending = false;
    return true;
  }
  if ((c == '-' && line.size() == 4) || c == '.') {
    RV_TRY(closeLists(p));
    openCodeBlock(p, line, takeCodeLanguage(p));
    return true;
  }
  return false;
}

Status readLine(AsciiDocParser& p, std::string_view raw) {
  if (p.codeOpen) {
    if (raw == p.codeLine) {
      if (p.codeIsTable) RV_TRY(p.code.append(raw));
      RV_TRY(addCodeBlock(p.builder, p.codeInfo, p.code.view()));
      p.codeOpen = false;
      return kOk;
    }
    RV_TRY(p.code.append(raw));
    return p.code.push('\n');
  }
  const std::string_view line = trimTrailingSpacesAndTabs(raw);
  if (p.commentOpen) {
    p.commentOpen = line != p.commentLine;
    return kOk;
  }
  if (line.empty()) return closeLists(p);
  // Comments are not content: a line comment leaves the paragraph around
  // it whole; a comment block is skipped to its closing line.
  if (line.starts_with("//")) {
    if (isRepeatedMark(line, 4)) {
      RV_TRY(flushParagraph(p));
      p.commentOpen = true;
      p.commentLine = line;
      return kOk;
    }
    if (line.size() == 2 || line[2] != '/') return kOk;
  }
  if (line == "+" && p.levelCount > 0) {
    // A list continuation: what follows is another block of the item.
    return flushParagraph(p);
  }
  if (p.containerOpen && line == p.containerLine) {
    RV_TRY(closeLists(p));
    closeBlock(p.builder, p.container);
    p.containerOpen = false;
    return kOk;
  }
  if (line.size() >= 3) {
    const size_t colon = line.find(':', 1);
    if (line[0] == ':' && colon != std::string_view::npos && colon >= 2 &&
        line.substr(1, colon - 1).find_first_of(" \t") == std::string_view::npos) {
      RV_TRY(flushParagraph(p));
      return setMetadata(p.builder, line.substr(1, colon - 1), trimLeadingSpaces(line.substr(colon + 1)));
    }
    if (line.size() >= 9 && line.starts_with("include::")) {
      RV_TRY(flushParagraph(p));
      if (p.includes != UINT32_MAX) ++p.includes;
      return kOk;
    }
    if (line.front() == '[' && line.back() == ']') {
      RV_TRY(flushParagraph(p));
      p.attributePending = true;
      p.attribute = line.substr(1, line.size() - 2);
      return kOk;
    }
  }
  size_t level = 0;
  while (level < line.size() && line[level] == '=') ++level;
  if (level >= 1 && level <= 6 && level < line.size() && line[level] == ' ') {
    RV_TRY(closeLists(p));
    RV_TRY_ASSIGN(uint32_t heading, openHeading(p.builder, static_cast<uint8_t>(level)));
    RV_TRY(appendText(p.builder, trimLeadingSpaces(line.substr(level + 1))));
    closeBlock(p.builder, heading);
    p.attributePending = false;
    return kOk;
  }
  RV_TRY_ASSIGN(bool delimited, delimiter(p, line));
  if (delimited) return kOk;
  std::string_view target;
  std::string_view alt;
  if (blockImage(line, &target, &alt)) {
    // The image is named, never read.
    RV_TRY(closeLists(p));
    p.attributePending = false;
    RV_TRY_ASSIGN(uint32_t leaf, openLeaf(p.builder, BlockKind::paragraph, 0));
    RV_TRY_ASSIGN(uint32_t image, openImage(p.builder, target, {}));
    if (!alt.empty()) RV_TRY(appendText(p.builder, alt));
    closeInline(p.builder, image);
    closeBlock(p.builder, leaf);
    return kOk;
  }
  std::string_view cls;
  std::string_view text;
  if (admonitionParagraph(line, &cls, &text)) {
    RV_TRY(closeLists(p));
    RV_TRY(openClassedContainer(p, cls, &p.admonition));
    // The paragraph goes on over the lines that follow; the container
    // closes with it.
    p.textKind = TextKind::admonition;
    return appendLine(p.paragraph, text);
  }
  uint32_t markers = 0;
  bool ordered = false;
  if (listItem(line, &markers, &ordered, &text)) return addItem(p, markers, ordered, text);
  return appendLine(p.paragraph, line);
}

}  // namespace

Status readAsciiDoc(ReaderInput& input) {
  RV_TRY_ASSIGN(const std::string_view text, requireMarkupText(input, "asciidoc.invalid-utf8"));
  AsciiDocParser p(input);
  const ReadProgressScope progress(p.builder, {unbuiltFrom, &p, text.size()});
  LineCursor lines(text);
  std::string_view raw;
  while (lines.next(&raw)) {
    if (p.paragraph.empty() && !p.codeOpen) p.unbuilt = static_cast<uint64_t>(raw.data() - text.data());
    p.lineEnd = static_cast<uint64_t>(raw.data() + raw.size() - text.data());
    RV_TRY(readLine(p, raw));
  }
  RV_TRY(closeLists(p));
  if (p.codeOpen) RV_TRY(addCodeBlock(p.builder, p.codeInfo, p.code.view()));
  if (p.containerOpen) closeBlock(p.builder, p.container);
  return addMarkupLosses(*input.collector, kLossTexts, p.tables, p.includes);
}

}  // namespace ravlin
