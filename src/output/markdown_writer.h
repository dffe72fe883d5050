// The Markdown writer: turns a sealed Document into CommonMark in its GFM
// dialect (pipe tables, strikethrough, footnotes), one line at a time, into
// the ByteSink emission hands it.
//
// The writer never reads the plan's chosen alternatives: it applies the same
// lowering rules to the tree and counts every degradation it performs, either
// against the LoweringPlan (a count above its planned count stops the
// process: plan and writer disagree) or, without a plan, by adding the
// kind's report at once.
//
// Nothing here recurses on the tree: blocks are walked with the `frames`
// array and inline spans with `spanFrames`, both of max_depth entries, which
// validation guarantees are enough.
//
// Errors: OutOfMemory from any buffer, the sink's error, or the collector's
// error; the writer stops at the first one and returns it unchanged. Bytes
// already handed to the sink stay written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/document_view.h"
#include "output/degradation.h"
#include "output/planner.h"
#include "output/sink.h"

namespace ravlin {

// How renderInlines treats breaks and "|".
enum class InlineRenderMode : uint8_t {
  multiline = 0,    // plain, paragraph: soft break LF, hard break backslash LF
  single_line = 1,  // line, definition_term: breaks become one space
  cell = 2,         // inside a table cell: as single_line, "|" escaped in code spans too
  heading = 3,      // a heading's text: as single_line
  caption = 4,      // a table caption, flattened onto a line of its own: as cell
};

// Whether the rendering starts a Markdown line, where "-", "#", "1." and the
// like would begin a block. A table cell follows the row's "|" and a
// heading's text its "#" marker: there they are only text.
constexpr bool rendersAtLineStart(InlineRenderMode mode) {
  return mode != InlineRenderMode::cell && mode != InlineRenderMode::heading;
}

// Whether "|" must be escaped everywhere, code spans and links included: it
// would split a table row.
constexpr bool escapesPipes(InlineRenderMode mode) {
  return mode == InlineRenderMode::cell || mode == InlineRenderMode::caption;
}

// What the last line written leaves open for the next one of its
// container: nothing; a paragraph (or a table row) that a line starting no
// block of its own continues; raw HTML that runs to a blank line and takes
// every line before it.
enum class LastLine : uint8_t { closed, paragraph, html };

// One value per block kind that opens a frame.
enum class ContainerFrameKind : uint8_t {
  quote = 0,
  container,
  extension,
  figure,
  caption,
  list,
  list_item,
  definition_list,
  definition_entry,
  definition_body,
};

// One open container block.
struct ContainerFrame {
  int64_t counter = 1;        // list: the number the next item shows
  uint32_t end = 0;           // one past the container's last descendant
  uint32_t prefixLength = 0;  // `prefix` is cut back to this on close
  ContainerFrameKind kind = ContainerFrameKind::quote;
  uint8_t childWritten = 0;   // a child block has been started
  uint8_t tight = 0;          // list and list_item: the list is tight
  uint8_t orderedList = 0;    // list: ordered
  ListDelimiter delimiter = ListDelimiter::period;
  // The length of `markerLine` when the frame opened under a pending marker;
  // the marker's line is cut back to it when the frame closes still pending.
  uint32_t markerLength = 0;
  // list: the marker character ('-' or '*', '.' or ')'); sibling lists that
  // share it would merge into one list.
  char markerChar = '-';
  // Lines written before the frame opened, to tell an empty list or quote.
  uint64_t linesAtOpen = 0;
};

// One open inline container. Offsets point into `inlineBuffer` and
// `closerStack`.
struct InlineSpanFrame {
  size_t closerStart = 0;     // the closer's bytes in closerStack
  size_t closerLength = 0;
  uint32_t end = 0;           // one past the container's last descendant
  size_t openerPosition = 0;  // inlineBuffer length just before the opener
  uint8_t openerLength = 0;
  uint8_t trim = 0;           // emphasis, strong, strikethrough: spaces move outside
  uint8_t countsLink = 0;     // written as a link (not one nested in another)
  uint8_t countsImage = 0;    // written as an image
  uint8_t countsStrike = 0;   // written as strikethrough (not one nested in another)
  InlineKind kind = InlineKind::span;
  // An emphasis "_" closer stood right before the opener: the byte after
  // it, the opener or a space moved before it, is known at the close.
  bool underscoreBefore = false;
  size_t underscoreOpener = 0;
  size_t underscoreCloser = 0;
  size_t underscoreDecides = 0;
};

// Rows of a table that went to the scratch before the open chunk. A
// chunk's `lengths` holds, row after row, the row's cell count (four bytes)
// followed by its cells' lengths (see pushCellLength); the cells' texts lie
// side by side in `text`. Both blocks belong to the chunk (from the writer's
// arena) and are given back as soon as its last row is written.
struct TableChunk {
  char* text = nullptr;
  size_t textSize = 0;
  size_t textCapacity = 0;
  uint8_t* lengths = nullptr;
  size_t lengthCount = 0;  // bytes
  size_t lengthCapacity = 0;
  // Its rows, and what their cells longer than the widest column add: the
  // chunk's padded size is known without a pass over its cells.
  uint64_t rows = 0;
  uint64_t overflow = 0;
};

// The scratch of the table being written; reused from table to table (a
// table inside a cell is a placeholder, so only one is ever open). Rows are
// rendered into the open chunk, rowText and lengths laid out as in a
// TableChunk; once either holds a mebibyte the chunk moves to `chunks`, so
// a row never straddles two chunks.
// A cell's length in a chunk's lengths: one byte below kEmptyCells, else
// kLongCellLength and the length's four bytes. Most cells are short, so the
// lengths of a large table take about a byte per cell rather than four.
// A cell whose text shows in fewer columns than it has bytes (one holding
// a character outside ASCII) has kNarrowCell before its length, and the
// bytes past its columns, written as a length, between the two. A run of
// empty cells (the columns a merged cell spans past its first) longer than
// kEmptyCellsBytes is kEmptyCells and the run's count in four bytes: a row
// of a few cells may span millions of columns.
inline constexpr uint8_t kEmptyCells = 253;
inline constexpr uint8_t kNarrowCell = 254;
inline constexpr uint8_t kLongCellLength = 255;
inline constexpr uint32_t kEmptyCellsBytes = 5;
[[nodiscard]] Status pushLongCellLength(Vec<uint8_t>& lengths, uint64_t length);
[[nodiscard]] [[gnu::always_inline]] inline Status pushCellLength(Vec<uint8_t>& lengths, uint64_t length) {
  if (length < kEmptyCells) return lengths.push(static_cast<uint8_t>(length));
  return pushLongCellLength(lengths, length);
}
[[nodiscard]] Status pushEmptyCells(Vec<uint8_t>& lengths, uint32_t count);

struct TableScratch {
  ByteBuffer rowText;
  Vec<uint8_t> lengths;
  Vec<TableChunk> chunks;
  Vec<uint8_t> widths;  // per column, 3 to 30
  // For an output that only counts, the widths past kDenseWidthColumns
  // that a cell sets above the narrowest, each as its column times 32 plus
  // the width: a table of a few cells may span millions of columns, and
  // only their sum is asked for.
  Vec<uint64_t> farWidths;
  static constexpr uint64_t kDenseWidthColumns = uint64_t{1} << 16;
  Vec<uint32_t> captions;
  uint64_t rowCount = 0;
  uint64_t columns = 0;  // the most cells a row has
  uint64_t rowSpanned = 0;  // the columns the row being collected spans past its cells' first
  // What the cells longer than the widest column add to their rows, over
  // all rows, and to the first row (what a cell adds does not depend on
  // the widths: only a cell past the widest column is longer than its own).
  uint64_t overflow = 0;
  uint64_t firstOverflow = 0;
  // The rows and overflow of the moved chunks; the rest is the open chunk's.
  uint64_t chunkedRows = 0;
  uint64_t chunkedOverflow = 0;
  // A section whose rows span at least this many blocks has them collected
  // in ranges, on helper threads, while a core is idle; tests lower it to
  // take that path with small tables. Below it (a CSV of some 30,000
  // rows of eight columns) splitting saved nothing measurable.
  uint32_t splitBlocks = kSplitTableBlocks;
  static constexpr uint32_t kSplitTableBlocks = 1u << 19;
  // The rows after the first and the alignment row, when they come to at
  // least this many bytes and the output offers windows for them, are
  // padded straight into those, chunk by chunk (on idle cores too, for a
  // large table); tests lower it to take that path with small tables.
  // Even near it, that costs fewer instructions than writing row by row.
  uint64_t windowBytes = kWindowTableBytes;
  static constexpr uint64_t kWindowTableBytes = uint64_t{16} << 10;
  // Helpers to ask for there; kIdleHelpers: as many as cores are idle.
  size_t windowHelpers = kIdleHelpers;
  static constexpr size_t kIdleHelpers = SIZE_MAX;
};

// Paragraphs of plain words rendered ahead of the block walk on helper
// threads, a window of blocks at a time (markdown_ahead.cpp).
struct ParagraphsAhead;

// The state of one emission. Create with initMarkdownWriter, free with
// deinitMarkdownWriter. Fields are public for the writer's files and tests;
// only the operations below change them.
struct MarkdownWriter {
  Arena* allocator = nullptr;
  const DocumentView* view = nullptr;
  const Document* doc = nullptr;
  ByteSink out{};
  ReportCollector* collector = nullptr;
  Limits limitCopy;
  LoweringPlan* plan = nullptr;  // none: each degradation adds its report

  ByteBuffer prefix;  // the container prefix of every line at this place
  // The pending first-line marker: the next line is prefix[0, markerStart)
  // followed by markerLine instead of the rest of the prefix, so a marker
  // takes the place of the spaces its container reserved, wherever they sit.
  bool markerPending = false;
  uint32_t markerStart = 0;
  ByteBuffer markerLine;
  // The length of the last line's prefix (marker included): a paragraph
  // line under a longer one lies in a container the next line may leave.
  uint32_t lastLinePrefixLength = 0;

  ByteBuffer inlineBuffer;  // the result of the last renderInlines
  ByteBuffer flatBuffer;    // one table cell's or caption's flattened text
  // How the blocks being flattened render: cell, or caption while a
  // caption's line is composed.
  InlineRenderMode flatMode = InlineRenderMode::cell;
  ByteBuffer lineBuffer;    // the line being composed for the sink
  ByteBuffer closerStack;   // closers of the open inline spans
  ByteBuffer scratch;       // inline rendering's short-lived bytes
  ByteBuffer codeRun;       // adjacent code inlines waiting to be one span
  ByteBuffer blockScratch;  // a block's composed line or lines
  TableScratch table;

  Vec<uint32_t> footnoteOrder;  // note indices in order of first reference
  uint32_t* noteNumbers = nullptr;  // per Document.blockRanges entry; kNone: not numbered
  uint32_t noteCount = 0;

  ContainerFrame* frames = nullptr;      // max_depth entries
  InlineSpanFrame* spanFrames = nullptr;  // max_depth entries
  uint32_t depth = 0;
  uint32_t spanDepth = 0;
  uint8_t blockWritten = 0;  // some top-level block has been started

  // Blank lines are written lazily: one separating two blocks is dropped
  // when the second one writes nothing and its container closes, and never
  // written first or last.
  bool blankPending = false;
  uint32_t blankPrefixLength = 0;
  bool anyLineWritten = false;
  uint64_t linesWritten = 0;

  // Inside a tight list item nothing separates its blocks; when the line
  // before could absorb the next one (a paragraph line, a table row), the
  // next block's first line is checked and a blank line goes first when it
  // would not start a block of its own.
  bool joinCheck = false;
  uint32_t joinPrefixLength = 0;
  LastLine lastLine = LastLine::closed;

  // The last list that wrote lines and closed, while no other line followed:
  // a sibling list with the same marker character would merge into it.
  char lastListChar = 0;
  uint32_t lastListPrefixLength = 0;

  // renderInlines state.
  uint8_t inlineContainer[kInlineKindCount] = {};  // the kind table's container flags
  size_t lastTextEnd = SIZE_MAX;  // inlineBuffer length after the last text node
  // The last emphasis closed with "_" (its two delimiter positions), until
  // the next byte shows whether it touches a word and needs "*".
  bool underscorePending = false;
  size_t underscoreOpener = 0;
  size_t underscoreCloser = 0;
  size_t underscoreDecides = 0;  // where the byte that decides goes: after the closer, or after strong's closer
  // Where the words of the last table cell written stopped, and the payload
  // walk there: a row's cells follow one another in the inline list, so the
  // next cell mostly goes on from it. kNone: no walk yet.
  uint32_t cellWalkAt = kNone;
  TextPayloadWalk cellWalk;

  // A document of at least this many inlines has its plain paragraphs
  // rendered ahead while a core is idle; tests lower it to take that path
  // with small documents.
  uint64_t aheadMinInlines = kAheadMinInlines;
  static constexpr uint64_t kAheadMinInlines = uint64_t{1} << 20;
  // Helper threads to ask for; zero renders ahead on the calling thread
  // alone, also when no core is idle.
  size_t aheadHelpers = 3;
  ParagraphsAhead* ahead = nullptr;  // null until a paragraph asks for it
};

// --- lifetime

// Binds the writer to its document, output, collector and plan (null: none)
// and allocates its note-number array (one entry per Document.blockRanges
// entry) and both frame arrays (max_depth entries) from `allocator`.
// Error: OutOfMemory.
[[nodiscard]] Status initMarkdownWriter(MarkdownWriter& writer, Arena& allocator, const DocumentView& view,
                                        ByteSink out, ReportCollector& collector, const Limits& limits,
                                        LoweringPlan* plan);

// Frees every buffer and array of the writer. Read footnoteOrder before.
void deinitMarkdownWriter(MarkdownWriter& writer);

// Makes `own` a writer of `writer`'s document for work a helper thread
// does on its own (no output, plan or collector), allocating from `arena`;
// its buffers are the caller's to bind.
void bindHelperWriter(const MarkdownWriter& writer, MarkdownWriter& own, Arena& arena);

// --- rendering

// The rendering of paragraph `block` (multiline, as renderInlines gives
// it) when it was rendered ahead, starting a window of paragraphs rendered
// ahead on idle cores where the document is large enough; false when the
// paragraph is left to renderInlines. The view lives until the next call.
[[nodiscard]] Result<bool> takeParagraphAhead(MarkdownWriter& writer, uint32_t block, std::string_view* text);
// Gives back what rendering ahead holds; deinitMarkdownWriter calls it.
void releaseParagraphsAhead(MarkdownWriter& writer);

// Renders the sibling blocks [first, first + count) with all descendants.
// `marker` (empty: none) is written on the range's first line, in place of
// as many spaces of continuation indent. Requires depth 0 (ranges are never
// nested). A marker that nothing consumed (the range wrote no line) is
// written alone on a line, so a reference never points at nothing.
[[nodiscard]] Status renderBlockRange(MarkdownWriter& writer, uint32_t first, uint32_t count,
                                      std::string_view marker);

// Writes the definition of the note at `position` of footnoteOrder:
// "[^n]: " and its body, later lines indented by four spaces (what GFM
// footnotes strip). A note without blocks gets the line "[^n]:" alone.
[[nodiscard]] Status renderNoteDefinition(MarkdownWriter& writer, uint32_t position);

// Renders the root range, then every numbered note in order, including the
// notes first referenced while note bodies are rendered.
[[nodiscard]] Status renderDocument(MarkdownWriter& writer);

// Renders an inline range into inlineBuffer and returns it (valid until the
// next call). Errors as above.
[[nodiscard]] Result<std::string_view> renderInlines(MarkdownWriter& writer, InlineRange range,
                                                     InlineRenderMode mode);

// As renderInlines, but appends the rendering to `out` (not one of the
// writer's buffers); what `out` held before stays as it was.
[[nodiscard]] Status appendInlines(MarkdownWriter& writer, InlineRange range, InlineRenderMode mode, ByteBuffer& out);

// As appendInlines in cell mode. `*words` tells whether the range held only
// text, space and soft-break nodes, which go without the general set-up:
// the bytes appended then hold no TAB, LF or CR, which validation keeps out
// of text.
[[nodiscard]] Status appendCellInlines(MarkdownWriter& writer, InlineRange range, ByteBuffer& out, bool* words);

// The cells of a table row from `cell` up to `end` (the row's children end),
// while each is a cell spanning one row and one column whose only child is
// a plain or paragraph leaf of text, space and soft-break nodes: each one's
// rendering (as appendCellInlines writes it) is appended to `out` and its
// length to `lengths` (pushCellLength). Returns the first cell not rendered, for the caller's
// general path; what that cell's try left in `out` is gone again. The work
// of a call is set up once for the whole run of cells.
[[nodiscard]] Result<uint32_t> appendWordCells(MarkdownWriter& writer, uint32_t cell, uint32_t end, ByteBuffer& out,
                                               Vec<uint8_t>& lengths);

// The closer of a link or image: "](", the destination, an optional title
// and ")". Newly allocated from `allocator`. Error: OutOfMemory.
[[nodiscard]] Result<std::string_view> formatLinkDestination(Arena& allocator, std::string_view destination,
                                                             std::string_view title);

// `a` followed by `b`, newly allocated; two empty inputs give an empty view
// and allocate nothing. The inputs are neither changed nor freed.
// Error: OutOfMemory.
[[nodiscard]] Result<std::string_view> concatBytes(Arena& allocator, std::string_view a, std::string_view b);

// --- line primitives

// Writes one line: the prefix (or, with a marker pending, the prefix with
// the marker in place of its reserved spaces), the text and LF. An empty
// text under a pending marker writes nothing and leaves the marker pending.
[[nodiscard]] Status writeLine(MarkdownWriter& writer, std::string_view text);
// The bytes the next line, if its text is not empty, writes before its
// text: a pending blank line, and the prefix or the pending marker in it. A
// blank line a join check inserts is not counted.
uint64_t nextLineHeadBytes(const MarkdownWriter& writer);
// True when the next line is the prefix, its text and LF, nothing else: no
// blank line, marker or join check waits. Such a line may be composed in
// lineBuffer itself, prefix first, and written with writeComposedLine.
bool lineGoesAsComposed(const MarkdownWriter& writer);
// Writes lineBuffer, the prefix, a non-empty text and LF, as writeLine would
// have written that text. Requires lineGoesAsComposed.
[[nodiscard]] Status writeComposedLine(MarkdownWriter& writer);
// Asks for one blank line before the next line (prefix trimmed of trailing
// spaces). Requests that meet before a line merge into one.
void writeBlankLine(MarkdownWriter& writer);
// Cuts text at every line end (LF, CR LF, CR) and writes each piece as a line.
[[nodiscard]] Status writeTextLines(MarkdownWriter& writer, std::string_view text);
// Makes `marker` pending (after any marker already pending) and reserves
// `reserve` spaces of prefix for the lines after the first. Error: OutOfMemory.
[[nodiscard]] Status appendPendingMarker(MarkdownWriter& writer, std::string_view marker, uint32_t reserve);

// Records one degradation the writer performed. With a plan, raises its
// rendered count (above the planned count: programming error); without,
// adds the kind's report. Error: the collector's.
[[nodiscard]] Status noteDegradation(MarkdownWriter& writer, DegradationKind kind);

// --- shared between the writer's files

// Writes the prefix, with the pending marker in it if any, alone on its
// line (trailing spaces trimmed): an empty item's marker, an empty quote's
// ">".
[[nodiscard]] Status writeBareLine(MarkdownWriter& writer);

// True when `content`, written right after a paragraph line of the same
// container, starts a block of its own instead of continuing that paragraph
// (or turning it into a setext heading, or a table row). With
// `paragraphDeeper`, the paragraph is in a container the line leaves.
bool interruptsParagraph(std::string_view content, bool paragraphDeeper);

// Writes the table (or the placeholder of nothing) at `index` and sets
// `*next` past its subtree.
[[nodiscard]] Status renderTable(MarkdownWriter& writer, uint32_t index, uint32_t* next);

// How a code span holding `code` is delimited: the backtick run that opens
// and closes it, and whether one space pads each side.
struct CodeSpanFence {
  size_t ticks = 1;
  bool pad = false;
};
CodeSpanFence codeSpanFence(std::string_view code);

// True when the raw format passes through Markdown unchanged.
inline bool isPassThroughRawFormat(std::string_view format) { return format == "markdown" || format == "html"; }

}  // namespace ravlin
