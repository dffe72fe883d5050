#include "readers/markdown/md_reader.h"

#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/markdown/md_block_parser.h"
#include "readers/markdown/md_inline_parser.h"
#include "readers/text/byte_order_mark.h"

namespace ravlin {

namespace {

constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "Convert the file to UTF-8 — for example with `iconv -f windows-1252 -t utf-8` — and run ravlin on the result.",
}};

Report invalidUtf8Report() {
  Report r;
  r.code = "markdown.invalid-utf8";
  r.title = "THE INPUT IS NOT VALID UTF-8";
  r.problem = "This file contains bytes that are not valid UTF-8, so I cannot read it as Markdown.";
  r.consequence = "The conversion stopped and no output file was created.";
  r.directions = kInvalidUtf8Directions;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

constexpr bool isTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isTrailingSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isTrailingSpace(s.front())) s.remove_prefix(1);
  return trimEnd(s);
}

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One open container of the walk.
struct RenderFrame {
  uint32_t block;
  uint32_t next;  // the child to visit next, kNone when done
  uint32_t node;  // the container opened in the Document
  bool opened;
  bool tight;  // paragraphs directly inside become plain blocks
};

struct Renderer {
  DocumentBuilder& builder;
  const MarkdownParser& parser;
  MarkdownInlines& inlines;
  Vec<RenderFrame> frames;
  ByteBuffer cell;
  // How far into the input the blocks rendered so far reach: where the
  // last settled stretch began, or the text of a block in it whose text
  // is a view of the input (a copied text cannot say), to its end.
  ReadPoint reached;

  void noteSource(std::string_view text) {
    uint64_t at = 0;
    if (!offsetIn(parser.input, text.data(), &at) || at < reached.built) return;
    reached = {at, at + text.size()};
  }
};

// A "\|" in a cell stands for a bar wherever it is, in a code span too:
// the bar only had to be kept from splitting the row.
Result<std::string_view> unescapeCellBars(ByteBuffer& out, std::string_view cell) {
  if (cell.find("\\|") == std::string_view::npos) return cell;
  out.clear();
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\\' && i + 1 < cell.size()) {
      if (cell[i + 1] != '|') RV_TRY(out.push('\\'));
      RV_TRY(out.push(cell[++i]));
    } else {
      RV_TRY(out.push(cell[i]));
    }
  }
  return out.view();
}

Status renderPipeTableCell(Renderer& r, std::string_view cell) {
  // Most cells are a word or two of plain text: the builder takes those
  // whole.
  if (isPlainMarkdownText(cell)) return addTextCell(r.builder, TableCellRecord{}, cell);
  RV_TRY_ASSIGN(uint32_t node, openTableCell(r.builder, TableCellRecord{}));
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(r.builder, BlockKind::plain, 0));
  RV_TRY_ASSIGN(std::string_view text, unescapeCellBars(r.cell, cell));
  if (!text.empty()) RV_TRY(parseMarkdownInlines(r.inlines, text));
  closeBlock(r.builder, leaf);
  closeBlock(r.builder, node);
  return kOk;
}

// One table row of exactly `columns` cells: those beyond are dropped,
// missing ones are empty.
Status renderPipeTableRow(Renderer& r, std::string_view text, uint32_t columns) {
  r.noteSource(text);
  RV_TRY_ASSIGN(uint32_t row, openBlock(r.builder, BlockKind::table_row, 0));
  PipeRowCells cells(text);
  std::string_view cell;
  uint32_t done = 0;
  while (done < columns && cells.next(&cell)) {
    RV_TRY(renderPipeTableCell(r, trimSpacesAndTabs(cell)));
    ++done;
  }
  for (; done < columns; ++done) RV_TRY(renderPipeTableCell(r, {}));
  closeBlock(r.builder, row);
  return kOk;
}

Status renderTable(Renderer& r, const MarkdownBlock& table) {
  const std::span<const ColumnAlignment> alignments =
      r.parser.alignments.span().subspan(static_cast<size_t>(table.value), table.valueLength);
  RV_TRY_ASSIGN(uint32_t node, openTable(r.builder, alignments));
  RV_TRY_ASSIGN(uint32_t head, openBlock(r.builder, BlockKind::table_head, 0));
  RV_TRY(renderPipeTableRow(r, trimEnd(markdownBlockText(r.parser, table)), table.valueLength));
  closeBlock(r.builder, head);
  if (table.firstChild != kNone) {
    RV_TRY_ASSIGN(uint32_t body, openTableBody(r.builder));
    for (uint32_t row = table.firstChild; row != kNone; row = r.parser.blocks[row].nextSibling) {
      RV_TRY(renderPipeTableRow(r, markdownBlockText(r.parser, r.parser.blocks[row]), table.valueLength));
    }
    closeBlock(r.builder, body);
  }
  closeBlock(r.builder, node);
  return kOk;
}

Status renderLeaf(Renderer& r, const MarkdownBlock& block, bool tight) {
  DocumentBuilder& b = r.builder;
  const std::string_view text = markdownBlockText(r.parser, block);
  r.noteSource(text);
  switch (block.type) {
    case MdBlockType::paragraph: {
      if (block.empty) return kOk;
      RV_TRY_ASSIGN(uint32_t leaf, openLeaf(b, tight ? BlockKind::plain : BlockKind::paragraph, 0));
      RV_TRY(parseMarkdownInlines(r.inlines, trimEnd(text)));
      closeBlock(b, leaf);
      return kOk;
    }
    case MdBlockType::heading: {
      const uint8_t level = block.headingLevel < 1 ? 1 : block.headingLevel > 6 ? 6 : block.headingLevel;
      RV_TRY_ASSIGN(uint32_t leaf, openHeading(b, level));
      const std::string_view content = trim(text);
      if (!content.empty()) RV_TRY(parseMarkdownInlines(r.inlines, content));
      closeBlock(b, leaf);
      return kOk;
    }
    case MdBlockType::fencedCode: {
      const std::string_view info = r.parser.input.substr(static_cast<size_t>(block.value), block.valueLength);
      return addCodeBlock(b, info, text).status();
    }
    case MdBlockType::indentedCode:
      return addCodeBlock(b, {}, text).status();
    case MdBlockType::htmlBlock: {
      RV_TRY_ASSIGN(uint32_t record, addRawHtmlRecord(b, text));
      return appendBlockNode(b, BlockKind::raw_block, record, 1).status();
    }
    case MdBlockType::thematicBreak:
      return addTextLeaf(b, BlockKind::thematic_break, 0).status();
    case MdBlockType::table:
      return renderTable(r, block);
    default:
      RV_UNREACHABLE();
  }
}

// Renders the children of `start` at the builder's current position: a
// depth-first walk over an explicit stack, which the parser's depth bound
// keeps within kMaxMarkdownBlockDepth frames.
Status renderMarkdownBlocks(Renderer& r, uint32_t start) {
  DocumentBuilder& b = r.builder;
  r.frames.clear();
  RV_TRY(r.frames.push(RenderFrame{start, r.parser.blocks[start].firstChild, kNone, false, false}));
  while (!r.frames.empty()) {
    RenderFrame& top = r.frames.back();
    if (top.next == kNone) {
      if (top.opened) closeBlock(b, top.node);
      r.frames.pop();
      continue;
    }
    const uint32_t child = top.next;
    const bool tight = top.tight;
    const MarkdownBlock& block = r.parser.blocks[child];
    top.next = block.nextSibling;
    switch (block.type) {
      case MdBlockType::blockQuote: {
        RV_TRY_ASSIGN(uint32_t node, openBlock(b, BlockKind::quote, 0));
        RV_TRY(r.frames.push(RenderFrame{child, block.firstChild, node, true, false}));
        break;
      }
      case MdBlockType::list: {
        ListStyle style;
        style.start = block.ordered ? static_cast<int64_t>(block.value) : 1;
        style.kind = block.ordered ? ListKind::ordered : ListKind::unordered;
        style.delimiter = block.marker == ')' ? ListDelimiter::paren : ListDelimiter::period;
        RV_TRY_ASSIGN(uint32_t node, openList(b, style));
        RV_TRY(r.frames.push(RenderFrame{child, block.firstChild, node, true, block.tight}));
        break;
      }
      case MdBlockType::listItem: {
        RV_TRY_ASSIGN(uint32_t node, openBlock(b, BlockKind::list_item, 0));
        RV_TRY(r.frames.push(RenderFrame{child, block.firstChild, node, true, tight}));
        break;
      }
      case MdBlockType::footnoteDefinition:
        break;  // a note body, rendered after the document body
      default:
        RV_TRY(renderLeaf(r, block, tight));
        break;
    }
  }
  return kOk;
}

// A limit met part way: how far the blocks built reach says what the
// whole input needs.
ReadPoint renderReached(const void* renderer, const char* refused) {
  const auto& r = *static_cast<const Renderer*>(renderer);
  return progressInto(r.parser.input, r.reached.built, r.reached.read, refused);
}

// Reads the lines into the parser and closes what is left open, handing
// the blocks to `settle` whenever they are settled. A final line break ends
// the last line: it adds no empty line after it, which an unclosed fence
// would otherwise take as content. `reached` follows the lines read. With
// `enough` (an offset) short of the end, the read stops at the first settled point at
// or past it, leaving the parser settled and unfinished.
template <class Settle>
Status parseBlocks(MarkdownParser& parser, std::string_view text, Settle&& settle, const char** reached,
                   size_t enough = SIZE_MAX) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (static_cast<size_t>(p - text.data()) >= enough && markdownBlocksSettled(parser)) return kOk;
    *reached = p;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = lf != nullptr ? lf : end;
    while (lineEnd != p && lineEnd[-1] == '\r') --lineEnd;
    RV_TRY(addMarkdownLine(parser, std::string_view(p, static_cast<size_t>(lineEnd - p))));
    if (markdownBlocksSettled(parser)) RV_TRY(settle());
    p = lf != nullptr ? lf + 1 : end;
  }
  RV_TRY(finishMarkdownBlocks(parser));
  return settle();
}

// Lines no longer than this cannot reach the parser's depth bound: every
// container a line matches or opens takes at least one of its bytes (a list
// and its item two levels for one), and the leaf adds one more.
constexpr size_t kShallowLineBytes = (kMaxMarkdownBlockDepth - 2) / 2 - 16;
static_assert(2 + 2 * kShallowLineBytes + 1 < kMaxMarkdownBlockDepth);

// Just past the line holding `at`.
const char* pastLine(const char* at, const char* end) {
  if (at >= end) return end;
  const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
  return lf != nullptr ? lf + 1 : end;
}

// How far the first pass must read before the blocks it skips could change
// nothing it finds: past the last line that may define a link reference or
// a footnote (both need "]:" on the line), and past the last line long
// enough to nest blocks too deep, so that a depth error is still met before
// anything is built. Past that point the second pass alone does the rest.
size_t firstPassEnd(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* needed = begin;
  for (const char* p = end; p - begin >= 2;) {
    const char* colon = static_cast<const char*>(memrchr(begin + 1, ':', static_cast<size_t>(p - begin - 1)));
    if (colon == nullptr) break;
    if (colon[-1] == ']') {
      needed = pastLine(colon, end);
      break;
    }
    p = colon;
  }
  // From each line start, the last LF within a shallow line's reach: a
  // window without one holds the start of a long line.
  for (const char* p = begin; static_cast<size_t>(end - p) > kShallowLineBytes;) {
    const void* lf = memrchr(p, '\n', kShallowLineBytes + 1);
    if (lf != nullptr) {
      p = static_cast<const char*>(lf) + 1;
      continue;
    }
    p = pastLine(p + kShallowLineBytes, end);
    if (p > needed) needed = p;
  }
  return static_cast<size_t>(needed - begin);
}

// The text with every U+0000 replaced by U+FFFD: a NUL passed on would cut
// the Markdown short for any reader of C strings. The input itself when it
// holds none.
Result<std::string_view> withoutNul(ByteBuffer& out, std::string_view text) {
  size_t at = text.find('\0');
  if (at == std::string_view::npos) return text;
  size_t from = 0;
  for (; at != std::string_view::npos; at = text.find('\0', from)) {
    RV_TRY(out.append(text.substr(from, at - from)));
    RV_TRY(out.append("\xEF\xBF\xBD"));
    from = at + 1;
  }
  RV_TRY(out.append(text.substr(from)));
  return out.view();
}

// What the text will need of the document: its bytes other than white
// space and the delimiters of emphasis and code, which mostly vanish (pool
// bytes, about), and the words that follow white space within a line
// (each a space node, a word node and a text span, about). Sixteen bytes
// at a time where the machine allows.
struct TextShape {
  size_t kept = 0;
  size_t wordsAfterSpace = 0;
};

constexpr bool isDelimiter(unsigned char c) { return c == '*' || c == '_' || c == '~' || c == '`'; }

#if defined(__SSE2__)
// The bytes of a counter that a run of compares decremented, summed.
size_t sumCounters(__m128i counters) {
  const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
}
#endif

TextShape measureText(std::string_view text) {
  TextShape shape;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  bool afterSpace = false;  // the byte before i is a space or TAB
#if defined(__SSE2__)
  if (n > 16) {
    // The first byte alone, so that every block can load the byte before it.
    const unsigned char c = p[0];
    afterSpace = c == ' ' || c == '\t';
    if (!afterSpace && c != '\n' && !isDelimiter(c)) ++shape.kept;
    i = 1;
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i star = _mm_set1_epi8('*');
    const __m128i underscore = _mm_set1_epi8('_');
    const __m128i tilde = _mm_set1_epi8('~');
    const __m128i backtick = _mm_set1_epi8('`');
    // Per-byte counters, decremented by the compares' all-ones bytes and
    // summed before 255 blocks can wrap them.
    while (n - i >= 16) {
      __m128i kept = _mm_setzero_si128();
      __m128i words = _mm_setzero_si128();
      for (size_t blocks = 0; blocks < 255 && n - i >= 16; ++blocks, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
        const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                           _mm_cmpeq_epi8(v, lf));
        const __m128i blankBefore = _mm_or_si128(_mm_cmpeq_epi8(before, space), _mm_cmpeq_epi8(before, tab));
        const __m128i delimiter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, underscore)),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_cmpeq_epi8(v, backtick)));
        words = _mm_sub_epi8(words, _mm_andnot_si128(white, blankBefore));
        kept = _mm_sub_epi8(kept, _mm_andnot_si128(_mm_or_si128(white, delimiter), _mm_set1_epi8(-1)));
      }
      shape.kept += sumCounters(kept);
      shape.wordsAfterSpace += sumCounters(words);
    }
    afterSpace = p[i - 1] == ' ' || p[i - 1] == '\t';
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    const bool blank = c == ' ' || c == '\t';
    if (!blank && c != '\n') {
      if (!isDelimiter(c)) ++shape.kept;
      if (afterSpace) ++shape.wordsAfterSpace;
    }
    afterSpace = blank;
  }
  return shape;
}

// Room in the document for the text ahead, so that its columns do not grow
// by copying. A guess too high costs memory the text never uses (reserved
// pages come resident), so it follows the text's words, not its size: a
// run of markup or of indentation reserves no nodes.
Status reserveForText(DocumentBuilder& builder, std::string_view text) {
  const TextShape shape = measureText(text);
  return reserveTextRoom(builder, 2 * shape.wordsAfterSpace, shape.wordsAfterSpace, shape.kept);
}

}  // namespace

Status readMarkdown(ReaderInput& input) { return readMarkdownSettlingAt(input, kMarkdownSettleTokens); }

Status readMarkdownSettlingAt(ReaderInput& input, uint32_t settleTokens) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  const std::string_view raw = textWithoutByteOrderMark(input.source.bytes);
  if (!isValidUtf8(raw)) {
    RV_TRY(input.collector->addReport(invalidUtf8Report()));
    return Error::Malformed;
  }
  DocumentBuilder& builder = *input.builder;

  // The parser's blocks, copies and maps die with this arena; only what the
  // builder stores outlives the read.
  Arena scratch(input.arena->backing());
  ByteBuffer cleaned(&scratch);
  RV_TRY_ASSIGN(const std::string_view text, withoutNul(cleaned, raw));
  // Blocks address their texts with 32-bit offsets; the Document's text
  // pool could not hold more either.
  if (text.size() >= UINT32_MAX) return Error::LimitExceeded;
  MarkdownParser parser(scratch, text);
  RV_TRY(startMarkdownParser(parser));
  // A link may use a definition further on: a first pass collects them,
  // its blocks dropped as they settle. It also meets every error the block
  // structure can raise before anything is built. It ends where nothing
  // ahead can define or fail, which for most documents is the start.
  const char* reached = text.data();
  const Status blocks = parseBlocks(
      parser, text,
      [&]() -> Status {
        dropSettledMarkdownBlocks(parser);
        return kOk;
      },
      &reached, firstPassEnd(text));
  if (!blocks.ok()) {
    // Past the parser's own bound, the hard cap of max_depth: the report
    // must not suggest a limit.
    if (blocks.error() == Error::DepthLimitExceeded) return depthPastReach(builder, kMaxMarkdownBlockDepth);
    return blocks;
  }
  RV_TRY(restartMarkdownParser(parser));

  // Every registered footnote becomes a note, referenced or not; their
  // indices follow one another in registration order.
  uint32_t noteBase = kNone;
  for (size_t k = 0; k < parser.footnoteDefinitions.size(); ++k) {
    RV_TRY_ASSIGN(uint32_t note, reserveNote(builder));
    if (k == 0) noteBase = note;
    RV_CHECK(note == noteBase + k);
  }

  RV_TRY(reserveForText(builder, text));

  // The body is built as its blocks settle, so that the parser never holds
  // the records of the whole document.
  MarkdownInlines inlines(scratch, parser, builder, noteBase);
  inlines.settleTokens = settleTokens;
  Renderer renderer{builder, parser, inlines, Vec<RenderFrame>(&scratch), ByteBuffer(&scratch)};
  // A limit met part way: how far the blocks built reach says what the
  // whole input needs.
  const ReadProgressScope progress(builder, {renderReached, &renderer, text.size()});
  auto render = [&]() -> Status {
    RV_TRY(renderMarkdownBlocks(renderer, 0));
    dropSettledMarkdownBlocks(parser);
    // Everything before the line that settled them is built.
    const auto settled = static_cast<uint64_t>(reached - text.data());
    if (settled > renderer.reached.built) renderer.reached = {settled, settled};
    return kOk;
  };
  auto build = [&]() -> Status {
    RV_TRY(parseBlocks(parser, text, render, &reached));
    for (size_t k = 0; k < parser.footnoteDefinitions.size(); ++k) {
      const uint32_t note = noteBase + static_cast<uint32_t>(k);
      RV_CHECK(parser.footnoteDefinitions[k] != kNone);
      beginNoteBody(builder, note);
      RV_TRY(renderMarkdownBlocks(renderer, parser.footnoteDefinitions[k]));
      endNoteBody(builder, note);
    }
    return kOk;
  };
  return build();
}

}  // namespace ravlin
