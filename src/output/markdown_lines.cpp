// The Markdown writer's lifetime, its line primitives (prefix, pending
// marker, lazy blank lines) and its degradation accounting.
#include <bit>
#include <cstring>

#include "core/byte_words.h"
#include "core/checked.h"
#include "core/markdown_html.h"
#include "output/markdown_writer.h"

namespace ravlin {

// --- lifetime

Status initMarkdownWriter(MarkdownWriter& w, Arena& allocator, const DocumentView& view, ByteSink out,
                          ReportCollector& collector, const Limits& limits, LoweringPlan* plan) {
  RV_CHECK(view.document != nullptr);
  RV_CHECK(limits.max_depth >= 1);
  w.allocator = &allocator;
  w.view = &view;
  w.doc = view.document;
  w.out = out;
  w.collector = &collector;
  w.limitCopy = limits;
  w.plan = plan;

  w.prefix = ByteBuffer(&allocator);
  w.markerLine = ByteBuffer(&allocator);
  w.inlineBuffer = ByteBuffer(&allocator);
  w.flatBuffer = ByteBuffer(&allocator);
  w.lineBuffer = ByteBuffer(&allocator);
  w.closerStack = ByteBuffer(&allocator);
  w.scratch = ByteBuffer(&allocator);
  w.blockScratch = ByteBuffer(&allocator);
  w.codeRun = ByteBuffer(&allocator);
  w.table.rowText = ByteBuffer(&allocator);
  w.table.lengths = Vec<uint8_t>(&allocator);
  w.table.chunks = Vec<TableChunk>(&allocator);
  w.table.widths = Vec<uint8_t>(&allocator);
  w.table.farWidths = Vec<uint64_t>(&allocator);
  w.table.captions = Vec<uint32_t>(&allocator);
  w.footnoteOrder = Vec<uint32_t>(&allocator);

  w.noteCount = nextIndex(w.doc->blockRanges.size());
  w.noteNumbers = nullptr;
  if (w.noteCount > 0) {
    w.noteNumbers = allocator.allocateArray<uint32_t>(w.noteCount);
    if (w.noteNumbers == nullptr) return Error::OutOfMemory;
    for (uint32_t i = 0; i < w.noteCount; ++i) w.noteNumbers[i] = kNone;
  }
  w.frames = allocator.allocateArray<ContainerFrame>(limits.max_depth);
  w.spanFrames = allocator.allocateArray<InlineSpanFrame>(limits.max_depth);
  if (w.frames == nullptr || w.spanFrames == nullptr) return Error::OutOfMemory;

  for (uint32_t k = 0; k < kInlineKindCount; ++k) {
    w.inlineContainer[k] = inlineKindRow(static_cast<InlineKind>(k)).container;
  }
  w.markerPending = false;
  w.markerStart = 0;
  w.depth = 0;
  w.spanDepth = 0;
  w.blockWritten = 0;
  w.blankPending = false;
  w.blankPrefixLength = 0;
  w.anyLineWritten = false;
  w.linesWritten = 0;
  w.joinCheck = false;
  w.joinPrefixLength = 0;
  w.lastLine = LastLine::closed;
  w.lastListChar = 0;
  w.lastListPrefixLength = 0;
  w.lastTextEnd = SIZE_MAX;
  w.underscorePending = false;
  return kOk;
}

void bindHelperWriter(const MarkdownWriter& w, MarkdownWriter& own, Arena& arena) {
  own.allocator = &arena;
  own.view = w.view;
  own.doc = w.doc;
  own.limitCopy = w.limitCopy;
  std::memcpy(own.inlineContainer, w.inlineContainer, sizeof own.inlineContainer);
}

void deinitMarkdownWriter(MarkdownWriter& w) {
  if (w.allocator == nullptr) return;
  w.prefix.release();
  w.markerLine.release();
  w.inlineBuffer.release();
  w.flatBuffer.release();
  w.lineBuffer.release();
  w.closerStack.release();
  w.scratch.release();
  w.blockScratch.release();
  w.codeRun.release();
  w.table.rowText.release();
  w.table.lengths.release();
  // renderTable gives every chunk back before it returns.
  w.table.chunks.release();
  w.table.widths.release();
  w.table.farWidths.release();
  w.table.captions.release();
  w.footnoteOrder.release();
  if (w.noteNumbers != nullptr) w.allocator->releaseBlock(w.noteNumbers, size_t{w.noteCount} * sizeof(uint32_t));
  if (w.frames != nullptr) w.allocator->releaseBlock(w.frames, size_t{w.limitCopy.max_depth} * sizeof(ContainerFrame));
  if (w.spanFrames != nullptr) {
    w.allocator->releaseBlock(w.spanFrames, size_t{w.limitCopy.max_depth} * sizeof(InlineSpanFrame));
  }
  releaseParagraphsAhead(w);
  w.noteNumbers = nullptr;
  w.frames = nullptr;
  w.spanFrames = nullptr;
  w.allocator = nullptr;
}

// --- byte strings

Result<std::string_view> concatBytes(Arena& allocator, std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return std::string_view{};
  size_t total;
  if (!tryAdd(a.size(), b.size(), &total)) return Error::OutOfMemory;
  char* p = allocator.allocateArray<char>(total);
  if (p == nullptr) return Error::OutOfMemory;
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
  return std::string_view(p, total);
}

// --- lines

namespace {

std::string_view rtrimSpaces(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

}  // namespace

bool interruptsParagraph(std::string_view s, bool paragraphDeeper) {
  size_t i = 0;
  while (i < s.size() && i < 3 && s[i] == ' ') ++i;
  s.remove_prefix(i);
  if (s.empty()) return false;
  const char c = s[0];
  if (s.starts_with("```") || s.starts_with("~~~")) return true;
  if (c == '>' || c == '|') return true;
  if (c == '<') {
    const MdHtmlBlockKind kind = htmlBlockStart(s);
    return kind != MdHtmlBlockKind::none && (paragraphDeeper || kind != MdHtmlBlockKind::loneTag);
  }
  if (c == '#') {
    size_t n = 0;
    while (n < s.size() && s[n] == '#') ++n;
    return n <= 6 && (n == s.size() || s[n] == ' ');
  }
  // A list item interrupts a paragraph only when it is not empty and, if
  // ordered, starts at 1; any item starts a list after a paragraph in a
  // container the line leaves (`paragraphDeeper`).
  auto itemHasText = [&](size_t after) {
    if (paragraphDeeper) return after >= s.size() || s[after] == ' ';
    if (after >= s.size() || s[after] != ' ') return false;
    for (size_t k = after; k < s.size(); ++k) {
      if (s[k] != ' ') return true;
    }
    return false;
  };
  if (c == '-' || c == '*' || c == '+' || c == '_') {
    size_t same = 0;
    for (char d : s) {
      if (d == c) {
        ++same;
      } else if (d != ' ' && d != '\t') {
        same = 0;
        break;
      }
    }
    // A thematic break interrupts a paragraph, except one of "-", which
    // underlines it as a setext heading.
    if (same >= 3 && c != '+') return c != '-';
    return c != '_' && itemHasText(1);
  }
  if (c == '1' && s.size() >= 2 && (s[1] == '.' || s[1] == ')')) return itemHasText(2);
  if (paragraphDeeper) {
    size_t digits = 0;
    while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits > 0 && digits < 10 && digits < s.size() && (s[digits] == '.' || s[digits] == ')')) {
      return itemHasText(digits + 1);
    }
  }
  return false;
}

namespace {

Status appendPrefixPart(ByteBuffer& line, const ByteBuffer& prefix, size_t length) {
  RV_CHECK(length <= prefix.size());
  return line.append(prefix.data(), length);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Lines of at least this many bytes of text are not composed whole.
constexpr size_t kLineThrough = size_t{64} << 10;

// The one place lines reach the sink. `bare` writes a pending marker alone.
Status emitLine(MarkdownWriter& w, std::string_view text, bool bare) {
  ByteBuffer& line = w.lineBuffer;
  line.clear();
  if (w.blankPending) {
    w.blankPending = false;
    if (w.anyLineWritten) {
      RV_TRY(appendPrefixPart(line, w.prefix, w.blankPrefixLength));
      std::string_view trimmed = rtrimSpaces(line.view());
      line.truncate(trimmed.size());
      RV_TRY(line.push('\n'));
      // A blank line already separates this line from the paragraph above.
      w.joinCheck = false;
    }
  }
  const size_t head = line.size();
  bool checkJoin = w.joinCheck && w.lastLine != LastLine::closed;
  if (w.markerPending) {
    // A marker pending from before the check's container means the item
    // has written nothing yet: nothing to join.
    if (w.markerStart < w.joinPrefixLength) checkJoin = false;
    RV_TRY(appendPrefixPart(line, w.prefix, w.markerStart));
    RV_TRY(line.append(w.markerLine.view()));
    w.markerPending = false;
  } else {
    RV_TRY(line.append(w.prefix.view()));
  }
  const uint32_t prefixOfThisLine = narrowOrDie<uint32_t>(line.size() - head);
  w.joinCheck = false;
  if (!w.anyLineWritten && line.empty() && text.starts_with(kByteOrderMark)) {
    // Readers take U+FEFF first in a file for a byte order mark and drop
    // it, and what follows may then start a block ("-" an empty item): the
    // character is written as a reference, which reads back as itself.
    RV_TRY(line.append("&#xFEFF;"));
    text.remove_prefix(kByteOrderMark.size());
  }
  if (text.size() >= kLineThrough && !checkJoin) {
    // A long line (a paragraph of one line, say) goes to the sink after its
    // head rather than through a copy the size of its text; the sink hears
    // of all of it first, so that a limit refuses the line as a whole.
    RV_TRY(w.out.expect(uint64_t{line.size()} + text.size() + 1));
    RV_TRY(w.out.write(line.view()));
    RV_TRY(w.out.write(text));
    RV_TRY(w.out.write("\n"));
  } else {
    RV_TRY(line.append(text));
    if (text.empty()) line.truncate(rtrimSpaces(line.view()).size());
    if (checkJoin && line.size() >= head + w.joinPrefixLength &&
        (w.lastLine == LastLine::html ||
         !interruptsParagraph(line.view().substr(head + w.joinPrefixLength),
                              w.lastLinePrefixLength > w.joinPrefixLength))) {
      // Insert a blank line carrying the item's prefix before this one.
      size_t blankLength = rtrimSpaces(std::string_view(w.prefix.data(), w.joinPrefixLength)).size();
      size_t insert = blankLength + 1;
      size_t old = line.size();
      RV_TRY(line.resize(old + insert));
      std::memmove(line.data() + head + insert, line.data() + head, old - head);
      std::memcpy(line.data() + head, w.prefix.data(), blankLength);
      line.data()[head + blankLength] = '\n';
    }
    RV_TRY(line.push('\n'));
    RV_TRY(w.out.write(line.view()));
  }
  w.anyLineWritten = true;
  w.lastLinePrefixLength = prefixOfThisLine;
  w.linesWritten = addSaturating<uint64_t>(w.linesWritten, 1);
  // Blank lines do not keep two lists apart; any other line does.
  if (!text.empty() || bare) w.lastListChar = 0;
  return kOk;
}

}  // namespace

Status writeLine(MarkdownWriter& w, std::string_view text) {
  // A first line cannot be empty: "-" followed by a blank line is an empty
  // item and the item's later blocks would fall out of it.
  if (text.empty() && w.markerPending) return kOk;
  return emitLine(w, text, false);
}

uint64_t nextLineHeadBytes(const MarkdownWriter& w) {
  uint64_t bytes = 0;
  if (w.blankPending && w.anyLineWritten) {
    bytes = rtrimSpaces(std::string_view(w.prefix.data(), w.blankPrefixLength)).size() + 1;
  }
  return bytes + (w.markerPending ? uint64_t{w.markerStart} + w.markerLine.size() : w.prefix.size());
}

bool lineGoesAsComposed(const MarkdownWriter& w) {
  return !w.blankPending && !w.markerPending && !(w.joinCheck && w.lastLine != LastLine::closed);
}

// What emitLine does after composing a line of text, for a line composed
// in place.
Status writeComposedLine(MarkdownWriter& w) {
  RV_CHECK(lineGoesAsComposed(w));
  const std::string_view line = w.lineBuffer.view();
  RV_CHECK(line.size() > w.prefix.size() + 1 && line.back() == '\n');
  w.joinCheck = false;
  RV_TRY(w.out.write(line));
  w.anyLineWritten = true;
  w.lastLinePrefixLength = narrowOrDie<uint32_t>(w.prefix.size());
  w.linesWritten = addSaturating<uint64_t>(w.linesWritten, 1);
  w.lastListChar = 0;
  return kOk;
}

Status writeBareLine(MarkdownWriter& w) {
  Status s = emitLine(w, {}, true);
  w.lastLine = LastLine::closed;
  return s;
}

void writeBlankLine(MarkdownWriter& w) {
  uint32_t length = w.markerPending ? w.markerStart : narrowOrDie<uint32_t>(w.prefix.size());
  if (!w.blankPending || length < w.blankPrefixLength) w.blankPrefixLength = length;
  w.blankPending = true;
}

namespace {

// The first LF or CR at or after `i`, or the size: eight bytes at a time.
size_t findLineEnd(std::string_view text, size_t i) {
  const char* d = text.data();
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t x = loadByteWord(d + i);
    const uint64_t m = bytesEqual(x, '\n') | bytesEqual(x, '\r');
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m)) / 8;
  }
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
  return i;
}

}  // namespace

Status writeTextLines(MarkdownWriter& w, std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t i = findLineEnd(text, start);
    RV_TRY(writeLine(w, text.substr(start, i - start)));
    if (i >= text.size()) return kOk;
    start = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
  }
}

Status appendPendingMarker(MarkdownWriter& w, std::string_view marker, uint32_t reserve) {
  RV_CHECK(!marker.empty());
  if (!w.markerPending) {
    w.markerStart = narrowOrDie<uint32_t>(w.prefix.size());
    w.markerLine.clear();
  }
  RV_TRY(w.markerLine.append(marker));
  RV_TRY(w.prefix.resize(addOrDie<size_t>(w.prefix.size(), reserve)));
  std::memset(w.prefix.data() + w.prefix.size() - reserve, ' ', reserve);
  RV_CHECK(w.prefix.size() <= kNone);
  w.markerPending = true;
  return kOk;
}

// --- degradations

Status noteDegradation(MarkdownWriter& w, DegradationKind kind) {
  RV_CHECK(static_cast<uint32_t>(kind) < kDegradationKindCount);
  if (w.plan != nullptr) {
    raiseRenderedCount(*w.plan, kind);
    return kOk;
  }
  return w.collector->addReport(describeDegradation(kind));
}

}  // namespace ravlin
