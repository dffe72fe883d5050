// The Markdown writer's block walk: container frames, blank lines and tight
// lists, the Markdown of every block kind but tables, and note definitions.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/checked.h"
#include "core/markdown_html.h"
#include "output/markdown_writer.h"

namespace ravlin {

namespace {

// CommonMark reads at most nine digits as an ordered list number, and no
// sign: a number outside is written clamped so the list stays a list.
constexpr int64_t kMaxListNumber = 999999999;

struct FrameOpen {
  bool opens;
  ContainerFrameKind kind;
};

FrameOpen frameKindOf(BlockKind kind) {
  switch (kind) {
    case BlockKind::quote: return {true, ContainerFrameKind::quote};
    case BlockKind::container: return {true, ContainerFrameKind::container};
    case BlockKind::extension: return {true, ContainerFrameKind::extension};
    case BlockKind::figure: return {true, ContainerFrameKind::figure};
    case BlockKind::caption: return {true, ContainerFrameKind::caption};
    case BlockKind::list: return {true, ContainerFrameKind::list};
    case BlockKind::list_item: return {true, ContainerFrameKind::list_item};
    case BlockKind::definition_list: return {true, ContainerFrameKind::definition_list};
    case BlockKind::definition_entry: return {true, ContainerFrameKind::definition_entry};
    case BlockKind::definition_body: return {true, ContainerFrameKind::definition_body};
    default: return {false, ContainerFrameKind::quote};
  }
}

uint32_t prefixLength(const MarkdownWriter& w) { return narrowOrDie<uint32_t>(w.prefix.size()); }

Status growPrefix(MarkdownWriter& w, std::string_view bytes) {
  RV_TRY(w.prefix.append(bytes));
  RV_CHECK(w.prefix.size() <= kNone);
  // The pending marker's line carries every prefix added after it.
  if (w.markerPending) RV_TRY(w.markerLine.append(bytes));
  return kOk;
}

Status closeFrame(MarkdownWriter& w) {
  RV_CHECK(w.depth > 0);
  const ContainerFrame& f = w.frames[w.depth - 1];
  if (w.markerPending) {
    if (f.kind == ContainerFrameKind::list_item) {
      // An item that wrote nothing still shows its marker.
      RV_TRY(writeBareLine(w));
    } else {
      RV_CHECK(f.markerLength <= w.markerLine.size());
      w.markerLine.truncate(f.markerLength);
    }
  }
  w.prefix.truncate(f.prefixLength);
  if (w.blankPending && w.blankPrefixLength > f.prefixLength) w.blankPending = false;
  if (w.joinCheck && w.joinPrefixLength > f.prefixLength) w.joinCheck = false;
  if (f.kind == ContainerFrameKind::list && w.linesWritten > f.linesAtOpen) {
    w.lastListChar = f.markerChar;
    w.lastListPrefixLength = f.prefixLength;
  }
  --w.depth;
  return kOk;
}

Status closeFramesEndingAt(MarkdownWriter& w, uint32_t index) {
  while (w.depth > 0 && w.frames[w.depth - 1].end == index) RV_TRY(closeFrame(w));
  return kOk;
}

// Separates a block from its previous sibling.
void startChild(MarkdownWriter& w) {
  if (w.depth == 0) {
    if (w.blockWritten) writeBlankLine(w);
    w.blockWritten = 1;
    return;
  }
  ContainerFrame& f = w.frames[w.depth - 1];
  const bool listLevel = f.kind == ContainerFrameKind::list || f.kind == ContainerFrameKind::list_item;
  if (f.childWritten) {
    if (!(listLevel && f.tight)) {
      writeBlankLine(w);
    } else if (f.kind == ContainerFrameKind::list_item) {
      w.joinCheck = true;
      w.joinPrefixLength = prefixLength(w);
    }
  }
  f.childWritten = 1;
}

// A list is tight when no item holds a paragraph of its own: a reader
// shows every paragraph of an item of a loose list apart, whatever stands
// first in the item (code, a quote, a nested list).
bool listIsTight(const Document& doc, uint32_t list) {
  BlockChildren items = listBlockChildren(doc, list);
  while (!items.done()) {
    BlockChildren blocks = listBlockChildren(doc, items.take());
    while (!blocks.done()) {
      if (doc.blocks.kind(blocks.take()) == BlockKind::paragraph) return false;
    }
  }
  return true;
}

bool firstItemIsEmpty(const Document& doc, uint32_t list) {
  BlockChildren items = listBlockChildren(doc, list);
  return !items.done() && listBlockChildren(doc, items.take()).done();
}

ContainerFrame& pushFrame(MarkdownWriter& w, ContainerFrameKind kind, uint32_t index) {
  // Validation bounds the nesting by max_depth.
  RV_CHECK(w.depth < w.limitCopy.max_depth);
  ContainerFrame& f = w.frames[w.depth++];
  f = ContainerFrame{};
  f.kind = kind;
  f.end = addOrDie(index, w.doc->blocks.subtreeSize(index));
  f.prefixLength = prefixLength(w);
  f.markerLength = w.markerPending ? narrowOrDie<uint32_t>(w.markerLine.size()) : 0;
  f.linesAtOpen = w.linesWritten;
  return f;
}

Status openListFrame(MarkdownWriter& w, uint32_t index) {
  const BlockNodeView v = viewBlockNode(*w.doc, index);
  const bool ordered = v.list.kind == ListKind::ordered;
  if (ordered && v.list.style != ListNumberStyle::decimal) RV_TRY(noteDegradation(w, DegradationKind::number_style));
  char markerChar = ordered ? (v.list.delimiter == ListDelimiter::period ? '.' : ')') : '-';
  // A list right after a sibling list with the same marker would continue it.
  if (w.lastListChar == markerChar && w.lastListPrefixLength == prefixLength(w)) {
    markerChar = ordered ? (markerChar == '.' ? ')' : '.') : '*';
  }
  // Three bullets of one character alone on a line ("- - -": an empty
  // item first in a list that opens a list's first item, that opens
  // another's) are a thematic break.
  if (!ordered && w.markerPending && firstItemIsEmpty(*w.doc, index)) {
    std::string_view pending = w.markerLine.view();
    // A quote's bar starts the line anew.
    const size_t bar = pending.rfind('>');
    if (bar != std::string_view::npos) pending.remove_prefix(bar + 1);
    size_t same = 0;
    bool onlyMarkers = true;
    for (char c : pending) {
      if (c == markerChar) {
        ++same;
      } else if (c != ' ') {
        onlyMarkers = false;
      }
    }
    if (onlyMarkers && same >= 2) markerChar = markerChar == '-' ? '*' : '-';
  }
  ContainerFrame& f = pushFrame(w, ContainerFrameKind::list, index);
  f.counter = v.list.start;
  f.orderedList = ordered ? 1 : 0;
  f.delimiter = v.list.delimiter;
  f.tight = listIsTight(*w.doc, index) ? 1 : 0;
  f.markerChar = markerChar;
  return kOk;
}

Status openListItemFrame(MarkdownWriter& w, uint32_t index) {
  RV_CHECK(w.depth > 0 && w.frames[w.depth - 1].kind == ContainerFrameKind::list);
  ContainerFrame& list = w.frames[w.depth - 1];
  char marker[32];
  size_t length = 0;
  if (list.orderedList) {
    int64_t shown = list.counter < 0 ? 0 : (list.counter > kMaxListNumber ? kMaxListNumber : list.counter);
    auto r = std::to_chars(marker, marker + 20, shown);
    length = static_cast<size_t>(r.ptr - marker);
    // Saturates rather than wraps: the shown number is clamped anyway.
    if (list.counter < INT64_MAX) ++list.counter;
  }
  marker[length++] = list.markerChar;
  marker[length++] = ' ';
  const uint8_t tight = list.tight;
  ContainerFrame& item = pushFrame(w, ContainerFrameKind::list_item, index);
  item.tight = tight;
  return appendPendingMarker(w, std::string_view(marker, length), narrowOrDie<uint32_t>(length));
}

Status openFrame(MarkdownWriter& w, ContainerFrameKind kind, uint32_t index) {
  switch (kind) {
    case ContainerFrameKind::quote:
      pushFrame(w, kind, index);
      return growPrefix(w, "> ");
    case ContainerFrameKind::list:
      return openListFrame(w, index);
    case ContainerFrameKind::list_item:
      return openListItemFrame(w, index);
    case ContainerFrameKind::definition_list:
      RV_TRY(noteDegradation(w, DegradationKind::definition_list));
      pushFrame(w, kind, index);
      return kOk;
    case ContainerFrameKind::container:
      if (w.doc->blocks.attrs(index) != kNone) RV_TRY(noteDegradation(w, DegradationKind::container_attrs));
      pushFrame(w, kind, index);
      return kOk;
    case ContainerFrameKind::extension:
      RV_TRY(noteDegradation(w, DegradationKind::extension_fallback));
      pushFrame(w, kind, index);
      return kOk;
    case ContainerFrameKind::definition_entry:
    case ContainerFrameKind::definition_body:
    case ContainerFrameKind::figure:
    case ContainerFrameKind::caption:
      pushFrame(w, kind, index);
      return kOk;
  }
  RV_UNREACHABLE();
}

// --- blocks without frames

size_t longestRun(std::string_view text, char c) {
  size_t best = 0;
  size_t run = 0;
  for (char b : text) {
    run = b == c ? run + 1 : 0;
    if (run > best) best = run;
  }
  return best;
}

// Line ends inside code, raw text or an attribute; CR is one as well for
// every CommonMark reader.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

std::string_view trimTrailingLineEnds(std::string_view text) {
  while (!text.empty() && isLineEnd(text.back())) text.remove_suffix(1);
  return text;
}

// Appends `text` with line ends turned into spaces (one-line attributes).
Status appendOneLine(ByteBuffer& out, std::string_view text) {
  for (char c : text) RV_TRY(out.push(isLineEnd(c) ? ' ' : c));
  return kOk;
}

std::string_view firstClass(const Document& doc, uint32_t attrs) {
  if (attrs == kNone) return {};
  const Attributes& a = doc.attributes[attrs];
  if (a.classes.count == 0) return {};
  return doc.text(doc.classRefs[a.classes.first]);
}

Status renderCodeBlock(MarkdownWriter& w, const BlockNodeView& v) {
  const std::string_view text = w.doc->text(v.text);
  const std::string_view info = firstClass(*w.doc, v.attrs);
  // An info string with a backtick cannot follow a backtick fence.
  const char fenceChar = info.find('`') == std::string_view::npos ? '`' : '~';
  size_t fenceLength = longestRun(text, fenceChar) + 1;
  if (fenceLength < 3) fenceLength = 3;
  ByteBuffer& line = w.blockScratch;
  line.clear();
  RV_TRY(line.resize(fenceLength));
  std::memset(line.data(), fenceChar, fenceLength);
  RV_TRY(appendOneLine(line, info));
  RV_TRY(writeLine(w, line.view()));
  RV_TRY(writeTextLines(w, trimTrailingLineEnds(text)));
  line.truncate(fenceLength);
  RV_TRY(writeLine(w, line.view()));
  w.lastLine = LastLine::closed;
  return kOk;
}

// Whether a paragraph's line, which its inlines could not escape (it is in
// raw HTML), would end the paragraph or change it. On its first line, raw
// HTML that starts an HTML block, a tag alone included; on a later one,
// what starts a block there (a block-level tag, a list item, a quote and
// the like: the input held it indented, or as a lazy line), or "=" or "-"
// alone, which would underline the lines above as a heading (a lazy line
// of a quote or an item underlines nothing).
bool breaksParagraphLine(std::string_view line, bool first) {
  size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  if (at == line.size()) return false;
  if (first) return line[at] == '<' && htmlBlockStart(line.substr(at)) != MdHtmlBlockKind::none;
  if (interruptsParagraph(line, false)) return true;
  const char c = line[at];
  if (c != '=' && c != '-') return false;
  size_t end = at;
  while (end < line.size() && line[end] == c) ++end;
  while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
  return end == line.size();
}

// The paragraph's lines with each that would end or change it guarded so
// that it shows as written: `text` itself, or a copy in the writer's scratch.
Result<std::string_view> keepLinesInParagraph(MarkdownWriter& w, std::string_view text) {
  if (text.find('<') == std::string_view::npos) return text;
  ByteBuffer& out = w.scratch;
  out.clear();
  size_t copied = 0;
  bool guarded = false;
  for (size_t line = 0; line < text.size();) {
    const size_t end = std::min(text.find('\n', line), text.size());
    const std::string_view content = text.substr(line, end - line);
    if (breaksParagraphLine(content, line == 0)) {
      RV_TRY(out.append(text.substr(copied, line - copied)));
      // Before a tag, a space's reference; inside one (its attributes run
      // over lines), where a reference would break it, four spaces, which a
      // paragraph's later line loses and which keep it from starting a block.
      const size_t first = content.find_first_not_of(' ');
      RV_TRY(out.append(line == 0 || content[first] == '<' ? "&#32;" : "    "));
      copied = line;
      guarded = true;
    }
    line = end + 1;
  }
  if (!guarded) return text;
  RV_TRY(out.append(text.substr(copied)));
  return out.view();
}

// Whether inline `index` shows no more than white space.
bool showsOnlySpace(const Document& doc, uint32_t index) {
  switch (doc.inlines.kind(index)) {
    case InlineKind::space:
    case InlineKind::soft_break:
    case InlineKind::hard_break:
      return true;
    case InlineKind::text: {
      std::string_view text = doc.text(doc.textSpans[doc.inlines.payload(index)]);
      while (!text.empty()) {
        if (text[0] == ' ' || text[0] == '\t') {
          text.remove_prefix(1);
        } else if (text.starts_with("\xC2\xA0")) {  // no-break space
          text.remove_prefix(2);
        } else {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Whether a line break stands between the range's words: one before or
// after them all shows as nothing more than space in a heading's line.
bool holdsHardBreak(const Document& doc, InlineRange range) {
  uint32_t first = range.first;
  uint32_t end = range.first + range.count;
  while (first < end && showsOnlySpace(doc, first)) ++first;
  while (end > first && showsOnlySpace(doc, end - 1)) --end;
  if (first == end) return false;
  const uint8_t* kinds = doc.inlines.kindColumn();
  return std::memchr(kinds + first, static_cast<int>(InlineKind::hard_break), end - first) != nullptr;
}

// A heading of level 1 or 2 that holds a line break is underlined, its
// lines written as a paragraph's: an ATX heading is one line.
Status renderSetextHeading(MarkdownWriter& w, const BlockNodeView& v, std::string_view content, std::string_view id) {
  ByteBuffer& lines = w.blockScratch;
  lines.clear();
  RV_TRY(lines.append(content));
  if (!id.empty()) {
    RV_TRY(lines.append(" {#"));
    RV_TRY(appendOneLine(lines, id));
    RV_TRY(lines.push('}'));
  }
  RV_TRY_ASSIGN(std::string_view text, keepLinesInParagraph(w, lines.view()));
  RV_TRY(writeTextLines(w, text));
  RV_TRY(writeLine(w, v.level == 1 ? "===" : "---"));
  w.lastLine = LastLine::closed;
  return kOk;
}

Status renderHeading(MarkdownWriter& w, const BlockNodeView& v) {
  RV_CHECK(v.level >= 1 && v.level <= 6);
  std::string_view id;
  if (v.attrs != kNone) id = w.doc->text(w.doc->attributes[v.attrs].id);
  if (v.level <= 2 && holdsHardBreak(*w.doc, v.inlines)) {
    RV_TRY_ASSIGN(std::string_view lines, renderInlines(w, v.inlines, InlineRenderMode::multiline));
    // Nothing to underline: "===" alone would be a paragraph.
    if (!lines.empty()) return renderSetextHeading(w, v, lines, id);
  }
  RV_TRY_ASSIGN(std::string_view content, renderInlines(w, v.inlines, InlineRenderMode::heading));
  ByteBuffer& line = w.blockScratch;
  line.clear();
  for (uint8_t i = 0; i < v.level; ++i) RV_TRY(line.push('#'));
  RV_TRY(line.push(' '));
  size_t hashes = 0;
  while (hashes < content.size() && content[content.size() - 1 - hashes] == '#') ++hashes;
  if (id.empty() && hashes > 0 && (hashes == content.size() || content[content.size() - 1 - hashes] == ' ')) {
    // A trailing run of "#" after a space is the heading's closing sequence.
    RV_TRY(line.append(content.substr(0, content.size() - hashes)));
    RV_TRY(line.push('\\'));
    RV_TRY(line.append(content.substr(content.size() - hashes)));
  } else {
    RV_TRY(line.append(content));
  }
  if (!id.empty()) {
    RV_TRY(line.append(" {#"));
    RV_TRY(appendOneLine(line, id));
    RV_TRY(line.push('}'));
  }
  RV_TRY(writeLine(w, line.view()));
  w.lastLine = LastLine::closed;
  return kOk;
}

// How raw HTML ends as an HTML block: it starts none (it is a
// paragraph); a blank line ends it (a block-level tag, a tag alone); its
// end marker does, on its last line or before; or nothing in it does, and
// it runs on to the end of its container.
enum class RawHtmlEnd : uint8_t { paragraph, blankLine, lastLine, earlier, never };

RawHtmlEnd rawHtmlEnd(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && at < 3 && text[at] == ' ') ++at;
  const MdHtmlBlockKind kind = htmlBlockStart(text.substr(at, text.find_first_of("\n\r", at) - at));
  switch (kind) {
    case MdHtmlBlockKind::none:
      return RawHtmlEnd::paragraph;
    case MdHtmlBlockKind::blockTag:
    case MdHtmlBlockKind::loneTag:
      return RawHtmlEnd::blankLine;
    default:
      for (size_t from = 0;;) {
        const size_t end = std::min(text.find_first_of("\n\r", from), text.size());
        if (htmlBlockEnds(kind, text.substr(from, end - from))) {
          return end == text.size() ? RawHtmlEnd::lastLine : RawHtmlEnd::earlier;
        }
        if (end == text.size()) return RawHtmlEnd::never;
        from = end + 1;
      }
  }
}

// What raw HTML leaves open after its last line: what follows an end
// marker before it may be anything.
LastLine rawHtmlLeaves(std::string_view text) {
  switch (rawHtmlEnd(text)) {
    case RawHtmlEnd::paragraph: return LastLine::paragraph;
    case RawHtmlEnd::lastLine: return LastLine::closed;
    default: return LastLine::html;
  }
}

// An empty paragraph writes nothing: an empty line would show nothing in
// any reader, yet end the artifact on a blank line, make a tight list loose
// or, first in an item, leave the item empty.
Status writeParagraphLines(MarkdownWriter& w, std::string_view text) {
  if (text.empty()) return kOk;
  RV_TRY_ASSIGN(text, keepLinesInParagraph(w, text));
  RV_TRY(writeTextLines(w, text));
  w.lastLine = LastLine::paragraph;
  return kOk;
}

Status renderLineBlock(MarkdownWriter& w, uint32_t index) {
  ByteBuffer& joined = w.blockScratch;
  joined.clear();
  size_t keep = 0;  // trailing empty lines would end on a stray backslash
  BlockChildren lines = listBlockChildren(*w.doc, index);
  bool first = true;
  while (!lines.done()) {
    uint32_t line = lines.take();
    RV_CHECK(w.doc->blocks.kind(line) == BlockKind::line);
    RV_TRY_ASSIGN(std::string_view text, renderInlines(w, w.doc->blocks.inlines(line), InlineRenderMode::single_line));
    if (!first) RV_TRY(joined.append("\\\n"));
    first = false;
    RV_TRY(joined.append(text));
    if (!text.empty()) keep = joined.size();
  }
  joined.truncate(keep);
  return writeParagraphLines(w, joined.view());
}

Status renderBlock(MarkdownWriter& w, BlockKind kind, uint32_t* index) {
  const uint32_t at = *index;
  const BlockNodeView v = viewBlockNode(*w.doc, at);
  *index = addOrDie(at, w.doc->blocks.subtreeSize(at));
  switch (kind) {
    case BlockKind::plain:
    case BlockKind::paragraph: {
      std::string_view text;
      bool ahead = false;
      if (kind == BlockKind::paragraph) {
        RV_TRY_ASSIGN(ahead, takeParagraphAhead(w, at, &text));
      }
      if (!ahead) {
        RV_TRY_ASSIGN(text, renderInlines(w, v.inlines, InlineRenderMode::multiline));
      }
      return writeParagraphLines(w, text);
    }
    case BlockKind::line_block:
      return renderLineBlock(w, at);
    case BlockKind::heading:
      return renderHeading(w, v);
    case BlockKind::code_block:
      return renderCodeBlock(w, v);
    case BlockKind::raw_block: {
      if (!isPassThroughRawFormat(w.doc->text(v.format))) return noteDegradation(w, DegradationKind::raw_dropped);
      // The spaces before its first line would tie it to a list item just
      // closed, whose content they reach.
      std::string_view text = trimTrailingLineEnds(w.doc->text(v.text));
      for (int k = 0; k < 3 && !text.empty() && text[0] == ' '; ++k) text.remove_prefix(1);
      RV_TRY(writeTextLines(w, text));
      w.lastLine = rawHtmlLeaves(text);
      return kOk;
    }
    case BlockKind::thematic_break:
      // "- ---" would read as one thematic break, not an item holding one,
      // and "---" right under a paragraph line as its setext underline.
      RV_TRY(writeLine(w, w.markerPending || (w.joinCheck && w.lastLine != LastLine::closed) ? "___" : "---"));
      w.lastLine = LastLine::closed;
      return kOk;
    case BlockKind::definition_term: {
      RV_TRY_ASSIGN(std::string_view text, renderInlines(w, v.inlines, InlineRenderMode::single_line));
      // An empty term writes nothing: "****" would be a thematic break.
      if (text.empty()) return kOk;
      ByteBuffer& line = w.blockScratch;
      line.clear();
      RV_TRY(line.append("**"));
      RV_TRY(line.append(text));
      RV_TRY(line.append("**"));
      RV_TRY(writeLine(w, line.view()));
      w.lastLine = LastLine::paragraph;
      return kOk;
    }
    case BlockKind::table: {
      uint32_t next = at;
      RV_TRY(renderTable(w, at, &next));
      RV_CHECK(next == *index);
      w.lastLine = LastLine::paragraph;
      return kOk;
    }
    default:
      // Table parts and lines are reached only through their table or line
      // block; anything else here is a walk that lost its place.
      RV_UNREACHABLE();
  }
}

Status renderRange(MarkdownWriter& w, uint32_t first, uint32_t count, std::string_view marker, uint32_t reserve) {
  RV_CHECK(w.depth == 0);
  RV_CHECK(!w.markerPending);
  const uint32_t entryPrefix = prefixLength(w);
  uint32_t end;
  RV_CHECK(tryAdd(first, count, &end) && end <= w.doc->blocks.size());
  if (!marker.empty()) RV_TRY(appendPendingMarker(w, marker, reserve));

  uint32_t j = first;
  while (j < end) {
    RV_TRY(closeFramesEndingAt(w, j));
    startChild(w);
    const BlockKind kind = w.doc->blocks.kind(j);
    const FrameOpen frame = frameKindOf(kind);
    if (frame.opens) {
      RV_TRY(openFrame(w, frame.kind, j));
      ++j;
    } else {
      RV_TRY(renderBlock(w, kind, &j));
    }
  }
  RV_TRY(closeFramesEndingAt(w, end));
  RV_CHECK(w.depth == 0);
  if (w.markerPending) {
    // Nothing consumed the marker: a note whose body wrote nothing still
    // gets its definition, or its reference would read as plain text.
    if (count == 0) {
      if (w.blockWritten) writeBlankLine(w);
      w.blockWritten = 1;
    }
    RV_TRY(writeBareLine(w));
  }
  // The artifact ends after its last line; nothing separates it from more.
  w.blankPending = false;
  w.joinCheck = false;
  w.prefix.truncate(entryPrefix);
  return kOk;
}

}  // namespace

Status renderBlockRange(MarkdownWriter& w, uint32_t first, uint32_t count, std::string_view marker) {
  return renderRange(w, first, count, marker, narrowOrDie<uint32_t>(marker.size()));
}

Status renderNoteDefinition(MarkdownWriter& w, uint32_t position) {
  RV_CHECK(position < w.footnoteOrder.size());
  const uint32_t note = w.footnoteOrder[position];
  char marker[24] = {'[', '^'};
  auto r = std::to_chars(marker + 2, marker + 20, uint64_t{position} + 1);
  char* p = r.ptr;
  *p++ = ']';
  *p++ = ':';
  *p++ = ' ';
  const BlockRange body = w.doc->blockRanges[note];
  // GFM strips four columns from a footnote's later lines whatever the
  // label's width; more would start indented code, less would leave them out.
  return renderRange(w, body.first, body.count, std::string_view(marker, static_cast<size_t>(p - marker)), 4);
}

// The last top-level block of the body when it is raw HTML that nothing
// ends: it would take the note definitions written after it in. kNone
// otherwise.
uint32_t openEndedLastBlock(const MarkdownWriter& w) {
  const BlockRange root = w.view->root;
  if (root.count == 0) return kNone;
  const uint32_t end = root.first + root.count;
  uint32_t last = root.first;
  while (last + w.doc->blocks.subtreeSize(last) < end) last += w.doc->blocks.subtreeSize(last);
  if (w.doc->blocks.kind(last) != BlockKind::raw_block) return kNone;
  const BlockNodeView v = viewBlockNode(*w.doc, last);
  if (!isPassThroughRawFormat(w.doc->text(v.format))) return kNone;
  return rawHtmlEnd(trimTrailingLineEnds(w.doc->text(v.text))) == RawHtmlEnd::never ? last : kNone;
}

Status renderDocument(MarkdownWriter& w) {
  // Raw HTML that runs to the end of the input goes after the notes.
  const uint32_t openEnded = openEndedLastBlock(w);
  const BlockRange root = w.view->root;
  const uint32_t before = openEnded == kNone ? root.count : openEnded - root.first;
  RV_TRY(renderBlockRange(w, root.first, before, {}));
  uint32_t n = 0;
  for (;;) {
    for (; n < w.footnoteOrder.size(); ++n) RV_TRY(renderNoteDefinition(w, n));
    // Notes left out that refer onward are written too, after the others,
    // so that the notes they refer to show as they did on GitHub.
    const uint32_t numbered = n;
    RV_TRY(reachNotesReferringOnward(
        *w.doc, [&](uint32_t note) { return w.noteNumbers[note] != kNone; },
        [&](uint32_t note) -> Status {
          w.noteNumbers[note] = nextIndex(w.footnoteOrder.size());
          return w.footnoteOrder.push(note);
        }));
    if (w.footnoteOrder.size() == numbered) break;
  }
  if (openEnded == kNone) return kOk;
  return renderBlockRange(w, openEnded, root.count - before, {});
}

}  // namespace ravlin
