// Pipe tables: every cell flattened onto one line, merged cells spread,
// nested tables replaced by a placeholder, captions written after the table.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/byte_words.h"
#include "core/checked.h"
#include "core/display_width.h"
#include "output/markdown_writer.h"
#include "platform/helpers.h"

namespace ravlin {

namespace {

constexpr uint64_t kMinColumnWidth = 3;
constexpr uint64_t kMaxColumnWidth = 30;
// The open chunk moves aside once its text or its lengths reach these
// sizes, which the system allocator maps on their own, so that giving a
// chunk back returns its pages at once. A fresh chunk reserves some room
// past them for the row that crosses the mark. A block that fills half a
// 2 MiB span or more is held in a huge page there, whole as soon as it is
// touched (see BlockCache): the text fills nearly one, and the lengths,
// which a table of short cells needs far fewer bytes of, stay below half
// of one, in small pages touched as they fill. (Both at a mebibyte, every
// chunk held two huge pages for a third of their bytes.)
constexpr size_t kChunkBytes = (size_t{2} << 20) - (size_t{128} << 10);
constexpr size_t kChunkRoom = kChunkBytes + (size_t{64} << 10);
constexpr size_t kChunkLengthBytes = (size_t{1} << 20) - (size_t{128} << 10);
constexpr size_t kChunkLengthRoom = kChunkLengthBytes + (size_t{64} << 10);

bool isFlatSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

Status separate(ByteBuffer& flat) {
  if (flat.size() > 0 && flat.data()[flat.size() - 1] != ' ') return flat.push(' ');
  return kOk;
}

// Runs of TAB, LF and CR become one space, never a leading or a doubled
// one; with `cell`, "|" is escaped.
Status appendFlatText(ByteBuffer& flat, std::string_view text, bool cell) {
  bool clean = true;
  for (char c : text) {
    if (isFlatSpace(c) || (cell && c == '|')) {
      clean = false;
      break;
    }
  }
  if (clean) return flat.append(text);
  bool pendingSpace = false;
  for (char c : text) {
    if (isFlatSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && flat.size() > 0 && flat.data()[flat.size() - 1] != ' ') RV_TRY(flat.push(' '));
    pendingSpace = false;
    if (cell && c == '|') RV_TRY(flat.push('\\'));
    RV_TRY(flat.push(c));
  }
  return kOk;
}

// A code block in a cell is a code span.
Status appendFlatCode(MarkdownWriter& w, std::string_view text) {
  ByteBuffer& code = w.scratch;
  code.clear();
  RV_TRY(appendFlatText(code, text, false));
  const std::string_view body = code.view();
  const CodeSpanFence fence = codeSpanFence(body);
  ByteBuffer& flat = w.flatBuffer;
  RV_TRY(separate(flat));
  for (size_t i = 0; i < fence.ticks; ++i) RV_TRY(flat.push('`'));
  if (fence.pad) RV_TRY(flat.push(' '));
  for (char c : body) {
    if (c == '|') RV_TRY(flat.push('\\'));
    RV_TRY(flat.push(c));
  }
  if (fence.pad) RV_TRY(flat.push(' '));
  for (size_t i = 0; i < fence.ticks; ++i) RV_TRY(flat.push('`'));
  return kOk;
}

// Appends one block of a cell or caption to flatBuffer and counts what the
// block itself loses; its descendants come through the walk.
Status renderLeafInlines(MarkdownWriter& w, uint32_t index) {
  const Document& doc = *w.doc;
  const BlockNodeView v = viewBlockNode(doc, index);
  switch (v.kind) {
    case BlockKind::plain:
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::line:
    case BlockKind::definition_term: {
      RV_TRY_ASSIGN(std::string_view text, renderInlines(w, v.inlines, w.flatMode));
      if (text.empty()) return kOk;
      RV_TRY(separate(w.flatBuffer));
      return appendFlatText(w.flatBuffer, text, false);
    }
    case BlockKind::code_block:
      return appendFlatCode(w, doc.text(v.text));
    case BlockKind::raw_block: {
      if (!isPassThroughRawFormat(doc.text(v.format))) return noteDegradation(w, DegradationKind::raw_dropped);
      const std::string_view text = doc.text(v.text);
      if (text.empty()) return kOk;
      RV_TRY(separate(w.flatBuffer));
      return appendFlatText(w.flatBuffer, text, true);
    }
    case BlockKind::list:
      if (v.list.kind == ListKind::ordered && v.list.style != ListNumberStyle::decimal) {
        return noteDegradation(w, DegradationKind::number_style);
      }
      return kOk;
    case BlockKind::definition_list:
      return noteDegradation(w, DegradationKind::definition_list);
    case BlockKind::container:
      if (v.attrs != kNone) return noteDegradation(w, DegradationKind::container_attrs);
      return kOk;
    case BlockKind::extension:
      return noteDegradation(w, DegradationKind::extension_fallback);
    default:
      // A thematic break leaves no trace; containers give only their content.
      return kOk;
  }
}

// Flattens every block of [first, end) into flatBuffer. A table inside is
// the placeholder, its whole subtree skipped (so tables inside it are not
// counted again).
Status flattenBlocks(MarkdownWriter& w, uint32_t first, uint32_t end) {
  uint32_t j = first;
  while (j < end) {
    if (w.doc->blocks.kind(j) == BlockKind::table) {
      RV_TRY(separate(w.flatBuffer));
      RV_TRY(appendFlatText(w.flatBuffer, "(nested table)", false));
      RV_TRY(noteDegradation(w, DegradationKind::nested_table));
      j = addOrDie(j, w.doc->blocks.subtreeSize(j));
      continue;
    }
    RV_TRY(renderLeafInlines(w, j));
    ++j;
  }
  return kOk;
}

// True when `text` holds a byte that flattening changes. Eight bytes at a
// time look for any byte below 0x0E first (the test never misses one); the
// few words that hold one are checked byte by byte. A short text is read
// as the last bytes of the word ending with it when the bytes before it,
// from `readable` on, fill that word.
bool hasFlatSpace(std::string_view text, const char* readable) {
  auto unsure = [&](const char* at) { return bytesBelow(loadByteWord(at), 0x0E); };
  auto bytesHold = [](const char* from, const char* to) {
    for (; from < to; ++from) {
      if (isFlatSpace(*from)) return true;
    }
    return false;
  };
  const char* d = text.data();
  const size_t n = text.size();
  if (n < 8) {
    if (n == 0) return false;
    if (d + n - readable < 8) return bytesHold(d, d + n);
    return unsure(d + n - 8) != 0 && bytesHold(d, d + n);
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (unsure(d + i) != 0 && bytesHold(d + i, d + i + 8)) return true;
  }
  // The rest is the end of a word that overlaps the last one checked.
  return i < n && unsure(d + n - 8) != 0 && bytesHold(d + i, d + n);
}

// A row's cell count goes first in the lengths, as four bytes written once
// its cells are in, with kNarrowRow set when some of its cells are narrow
// (kNarrowCell): a row of 2^31 cells is more than the scratch can hold.
constexpr size_t kRowCountBytes = 4;
constexpr uint32_t kNarrowRow = uint32_t{1} << 31;

struct RowHead {
  uint32_t cells;
  bool narrow;
};

// The row head at `p`, and the cell length there, each moving `p` past it.
RowHead takeRowHead(const uint8_t*& p, const uint8_t* end) {
  RV_CHECK(static_cast<size_t>(end - p) >= kRowCountBytes);
  uint32_t count;
  std::memcpy(&count, p, kRowCountBytes);
  p += kRowCountBytes;
  return RowHead{count & ~kNarrowRow, (count & kNarrowRow) != 0};
}

[[gnu::always_inline]] inline uint32_t takeLength(const uint8_t*& p, const uint8_t* end) {
  RV_CHECK(p < end);
  const uint8_t first = *p++;
  if (first < kEmptyCells) return first;
  RV_CHECK(first == kLongCellLength && end - p >= 4);
  const uint32_t length = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  p += 4;
  return length;
}

// The count of the run of empty cells at `p`, moving `p` past it.
uint32_t takeEmptyCells(const uint8_t*& p, const uint8_t* end) {
  RV_CHECK(end - p >= kEmptyCellsBytes && *p == kEmptyCells);
  const uint32_t count = uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24;
  p += kEmptyCellsBytes;
  return count;
}

// A cell's bytes and the columns they show in.
struct CellExtent {
  uint64_t length;
  uint64_t width;
};

[[gnu::always_inline]] inline CellExtent takeCell(const uint8_t*& p, const uint8_t* end) {
  RV_CHECK(p < end);
  uint64_t narrower = 0;
  if (*p == kNarrowCell) {
    ++p;
    narrower = takeLength(p, end);
  }
  const uint64_t length = takeLength(p, end);
  RV_CHECK(narrower <= length);
  return CellExtent{length, length - narrower};
}

// What a cell adds to its row past its column's width: the bytes it has
// past the columns it is padded to, which are the column's width or, when
// the cell shows in fewer, its own.
[[gnu::always_inline]] inline uint64_t cellOverflow(const CellExtent& cell, uint64_t width) {
  return cell.length - (cell.width < width ? cell.width : width);
}

// True when some byte of `text` is outside ASCII.
bool hasNonAscii(const char* text, size_t n) {
  uint64_t any = 0;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & kByteHighs) != 0;
  }
  size_t i = 0;
  for (; i + 16 < n; i += 16) any |= loadByteWord(text + i) | loadByteWord(text + i + 8);
  if (i + 8 < n) any |= loadByteWord(text + i);
  // The last word overlaps the ones before rather than take a byte loop.
  any |= loadByteWord(text + n - 8);
  return (any & kByteHighs) != 0;
}

// Where the first byte outside ASCII of text[from, end) is, else `end`.
size_t nextNonAscii(const char* text, size_t from, size_t end) {
  size_t i = from;
  for (; i + 8 <= end; i += 8) {
    const uint64_t highs = loadByteWord(text + i) & kByteHighs;
    if (highs != 0) return i + static_cast<size_t>(std::countr_zero(highs)) / 8;
  }
  for (; i < end; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return end;
}

// Marks each cell of the row whose lengths start at `cellsAt` (and its
// text at `textAt`) that shows in fewer columns than it has bytes.
Status markNarrowCells(MarkdownWriter& w, TableScratch& t, size_t cellsAt, size_t textAt) {
  ByteBuffer& plain = w.scratch;
  plain.clear();
  RV_TRY(plain.append(reinterpret_cast<const char*>(t.lengths.data() + cellsAt), t.lengths.size() - cellsAt));
  t.lengths.truncate(cellsAt);
  const auto* p = reinterpret_cast<const uint8_t*>(plain.data());
  const uint8_t* const end = p + plain.size();
  const char* const rowText = t.rowText.data();
  const size_t textEnd = t.rowText.size();
  size_t offset = textAt;
  // Most cells of such a row are plain ASCII still: only those that hold
  // the next byte outside it are measured.
  size_t high = nextNonAscii(rowText, offset, textEnd);
  while (p != end) {
    if (*p == kEmptyCells) {
      RV_TRY(pushEmptyCells(t.lengths, takeEmptyCells(p, end)));
      continue;
    }
    const uint64_t length = takeLength(p, end);
    RV_CHECK(length <= textEnd - offset);
    uint64_t narrower = 0;
    if (high < offset + length) {
      narrower = length - displayWidth(std::string_view(rowText + offset, length));
      high = nextNonAscii(rowText, offset + length, textEnd);
    }
    offset += length;
    if (narrower != 0) {
      RV_TRY(t.lengths.push(kNarrowCell));
      RV_TRY(pushCellLength(t.lengths, narrower));
    }
    RV_TRY(pushCellLength(t.lengths, length));
  }
  return kOk;
}

// Collects the cell at `cell`, a child of a row whose children end at
// `siblingsEnd`, into `t` and sets `*next` past its subtree.
Status collectCell(MarkdownWriter& w, TableScratch& t, uint32_t cell, uint32_t siblingsEnd, uint32_t* next) {
  const Document& doc = *w.doc;
  const BlockColumns& blocks = doc.blocks;
  // A cell is read column by column: a million of them make whole node
  // views show.
  RV_CHECK(siblingsEnd <= blocks.size() && cell < siblingsEnd && blocks.kind(cell) == BlockKind::table_cell);
  const uint32_t subtreeSize = blocks.subtreeSize(cell);
  uint32_t cellEnd;
  RV_CHECK(subtreeSize >= 1 && tryAdd(cell, subtreeSize, &cellEnd) && cellEnd <= siblingsEnd);
  *next = cellEnd;
  const BlockRange content{cell + 1, subtreeSize - 1};
  const TableCellRecord spans = doc.tableCells[blocks.payload(cell)];
  if (spans.row_span > 1 || spans.col_span > 1) RV_TRY(noteDegradation(w, DegradationKind::cell_span));
  // Most cells are one plain or paragraph leaf: its rendered text goes to
  // the row at once when flattening would leave it as it is, as it surely
  // does when the leaf holds only words.
  if (content.count == 1) {
    const BlockKind leaf = blocks.kind(content.first);
    if (leaf == BlockKind::plain || leaf == BlockKind::paragraph) {
      const uint64_t start = t.rowText.size();
      bool words;
      RV_TRY(appendCellInlines(w, blocks.inlines(content.first), t.rowText, &words));
      const std::string_view text(t.rowText.data() + start, t.rowText.size() - start);
      if (!words && hasFlatSpace(text, t.rowText.data())) {
        w.flatBuffer.clear();
        RV_TRY(appendFlatText(w.flatBuffer, text, false));
        const std::string_view flat = w.flatBuffer.view();
        RV_CHECK(flat.find('\n') == std::string_view::npos);
        t.rowText.truncate(start);
        RV_TRY(t.rowText.append(flat));
      }
      RV_TRY(pushCellLength(t.lengths, t.rowText.size() - start));
      if (spans.col_span <= 1) return kOk;
      t.rowSpanned += spans.col_span - 1;
      return pushEmptyCells(t.lengths, spans.col_span - 1);
    }
  }
  const BlockNodeView v = viewBlockNode(doc, cell);
  w.flatBuffer.clear();
  RV_TRY(flattenBlocks(w, v.content.first, v.content.first + v.content.count));
  if (isComplexBlockRange(doc, v.content)) RV_TRY(noteDegradation(w, DegradationKind::cell_flattened));
  // Flattening leaves no line end; one here would break the row apart.
  RV_CHECK(w.flatBuffer.view().find('\n') == std::string_view::npos);
  RV_TRY(t.rowText.append(w.flatBuffer.view()));
  RV_TRY(pushCellLength(t.lengths, w.flatBuffer.size()));
  // Merged content stays in the first position of its span.
  if (v.cell.col_span <= 1) return kOk;
  t.rowSpanned += v.cell.col_span - 1;
  return pushEmptyCells(t.lengths, v.cell.col_span - 1);
}

// The bytes `rows` rows of `columns` columns and the alignment row take at
// least: "|", " " and three bytes and " |" per column, and LF.
uint64_t tableFloorBytes(uint64_t rows, uint64_t columns) {
  return mulSaturating<uint64_t>(addSaturating<uint64_t>(rows, 1),
                                 addSaturating<uint64_t>(mulSaturating<uint64_t>(columns, 6), 2));
}

// Columns no row reached yet start at the narrowest width. A row of a few
// cells may span millions of columns, each of which every row writes: a
// table of `rows` rows that the output cannot take stops before its widths
// are held.
Status growWidths(TableScratch& t, uint64_t columns, uint64_t rows, const ByteSink& out) {
  const size_t old = t.widths.size();
  if (columns <= old) return kOk;
  RV_TRY(out.expect(tableFloorBytes(rows, columns)));
  if (columns > SIZE_MAX) return Error::OutOfMemory;
  RV_TRY(t.widths.resize(static_cast<size_t>(columns)));
  std::memset(t.widths.data() + old, kMinColumnWidth, static_cast<size_t>(columns) - old);
  return kOk;
}

// The open chunk, as a chunk: the rows and overflow not in moved ones.
TableChunk openChunk(TableScratch& t) {
  return TableChunk{t.rowText.data(), t.rowText.size(),     t.rowText.capacity(),
                    t.lengths.data(), t.lengths.size(),     t.lengths.capacity(),
                    t.rowCount - t.chunkedRows,             t.overflow - t.chunkedOverflow};
}

// Moves the open chunk to `chunks`, which owns its blocks from then on;
// the open chunk starts over empty.
Status moveOpenChunk(TableScratch& t, Arena* allocator) {
  RV_TRY(t.chunks.push(openChunk(t)));
  t.chunkedRows = t.rowCount;
  t.chunkedOverflow = t.overflow;
  t.rowText = ByteBuffer(allocator);
  t.lengths = Vec<uint8_t>(allocator);
  return kOk;
}

// Moves the open chunk aside and opens a fresh one.
Status sealChunk(TableScratch& t, Arena* allocator) {
  RV_TRY(moveOpenChunk(t, allocator));
  RV_TRY(t.rowText.reserve(kChunkRoom));
  return t.lengths.reserve(kChunkLengthRoom);
}

void releaseChunk(Arena& allocator, TableChunk& chunk) {
  allocator.releaseBlock(chunk.text, chunk.textCapacity);
  allocator.releaseBlock(chunk.lengths, chunk.lengthCapacity);
  chunk = TableChunk{};
}

// A cell with no content that spans one row and one column: written as
// nothing, with nothing lost.
bool isBareCell(const Document& doc, uint32_t cell, uint32_t siblingsEnd) {
  const BlockColumns& blocks = doc.blocks;
  if (cell >= siblingsEnd || blocks.kind(cell) != BlockKind::table_cell || blocks.subtreeSize(cell) != 1) return false;
  const TableCellRecord spans = doc.tableCells[blocks.payload(cell)];
  return spans.row_span <= 1 && spans.col_span <= 1;
}

// Widths follow the rows while their cells are still at hand, from the
// cells [cell, end) of one row (kNarrow: as markNarrowCells left them); the
// count comes from the same walk. `out` refuses widths the output could not
// take.
template <bool kNarrow>
[[gnu::always_inline]] inline Status measureRow(TableScratch& t, const uint8_t* cell, const uint8_t* end,
                                                const ByteSink& out, uint64_t* count) {
  uint64_t n = 0;
  for (; cell != end; ++n) {
    // Empty cells leave their columns' widths as they are.
    if (*cell == kEmptyCells) {
      n += takeEmptyCells(cell, end);
      --n;
      continue;
    }
    uint64_t length;
    uint64_t columns;
    if constexpr (kNarrow) {
      const CellExtent extent = takeCell(cell, end);
      length = extent.length;
      columns = extent.width;
    } else {
      length = columns = takeLength(cell, end);
    }
    if (n >= t.widths.size()) {
      if (out.counts() && n >= TableScratch::kDenseWidthColumns) {
        // Only counted: a far cell's width is noted apart, and what it
        // holds past the widest column makes its row longer, as below.
        if (columns > kMinColumnWidth) {
          RV_TRY(t.farWidths.push(n << 5 | (columns < kMaxColumnWidth ? columns : kMaxColumnWidth)));
        }
        t.overflow += cellOverflow(CellExtent{length, columns}, kMaxColumnWidth);
        continue;
      }
      RV_TRY(growWidths(t, n + 1, t.rowCount + 1, out));
    }
    uint8_t& width = t.widths[n];
    if (columns > width) {
      width = static_cast<uint8_t>(columns < kMaxColumnWidth ? columns : kMaxColumnWidth);
      // No column is wider than that: what a cell holds past it makes its
      // row longer, whatever rows come later.
      if (!kNarrow && length > kMaxColumnWidth) t.overflow += length - kMaxColumnWidth;
    }
    if constexpr (kNarrow) t.overflow += cellOverflow(CellExtent{length, columns}, kMaxColumnWidth);
  }
  *count = n;
  return kOk;
}

// Collects the rows among `rows` into `t`, its chunks from `allocator`.
// With `wordsOnly`, a row holding a cell that is neither a word cell (as
// appendWordCells takes) nor a bare one is left out with all the rows after
// it: such a cell may count losses or number notes, which only the writer's
// own walk may do, in its order. `*stop` is set to the first row not
// collected.
Status collectRowRange(MarkdownWriter& w, TableScratch& t, Arena* allocator, SiblingCursor rows, bool wordsOnly,
                       uint32_t* stop) {
  *stop = rows.next;
  while (!rows.done()) {
    const uint32_t row = rows.take();
    RV_CHECK(w.doc->blocks.kind(row) == BlockKind::table_row);
    // The count goes first; it is known once the cells are in.
    const size_t countAt = t.lengths.size();
    const size_t textAt = t.rowText.size();
    RV_TRY(t.lengths.resize(countAt + kRowCountBytes));
    t.rowSpanned = 0;
    // The cells are stepped through here as BlockChildren would, by the
    // subtree sizes collectCell reads anyway.
    const BlockChildren cells = listBlockChildren(*w.doc, row);
    for (uint32_t cell = cells.next; cell < cells.end;) {
      RV_TRY_ASSIGN(cell, appendWordCells(w, cell, cells.end, t.rowText, t.lengths));
      if (cell >= cells.end) break;
      if (!wordsOnly) {
        RV_TRY(collectCell(w, t, cell, cells.end, &cell));
      } else if (isBareCell(*w.doc, cell, cells.end)) {
        RV_TRY(t.lengths.push(0));
        ++cell;
      } else {
        t.rowText.truncate(textAt);
        t.lengths.truncate(countAt);
        return kOk;
      }
    }
    // A row whose spans alone pass the columns so far may make the table
    // more than the output takes before a width of it is held.
    if (t.rowSpanned > t.widths.size()) RV_TRY(w.out.expect(tableFloorBytes(t.rowCount + 1, t.rowSpanned)));
    // Columns are counted on screen: a row with text outside ASCII says
    // which cells show in fewer columns than they have bytes.
    const bool narrow = hasNonAscii(t.rowText.data() + textAt, t.rowText.size() - textAt);
    if (narrow) RV_TRY(markNarrowCells(w, t, countAt + kRowCountBytes, textAt));
    // The row's cells are the lengths after its count.
    const uint8_t* const cellsStart = t.lengths.data() + countAt + kRowCountBytes;
    const uint8_t* const cellsEnd = t.lengths.data() + t.lengths.size();
    uint64_t count = 0;
    RV_TRY(narrow ? measureRow<true>(t, cellsStart, cellsEnd, w.out, &count)
                  : measureRow<false>(t, cellsStart, cellsEnd, w.out, &count));
    // A row of 2^31 cells is more than the scratch can hold. Only its count
    // is asked for when the output only counts, and that is kept apart.
    if (count >= kNarrowRow && !w.out.counts()) return Error::OutOfMemory;
    const uint32_t rowCells = static_cast<uint32_t>(count < kNarrowRow ? count : 0) | (narrow ? kNarrowRow : 0);
    std::memcpy(t.lengths.data() + countAt, &rowCells, kRowCountBytes);
    t.rowCount += 1;
    if (t.rowCount == 1) t.firstOverflow = t.overflow;
    if (count > t.columns) t.columns = count;
    *stop = rows.next;
    if (t.rowText.size() >= kChunkBytes || t.lengths.size() >= kChunkLengthBytes) {
      RV_TRY(sealChunk(t, allocator));
    }
  }
  return kOk;
}

// --- rows collected in ranges

// Ranges per thread that may work on a section: enough that threads which
// finish early take more.
constexpr size_t kRangesPerThread = 4;
// A range holds at least this share of the blocks that make a section
// worth splitting.
constexpr uint32_t kMinRangeShare = 64;
// How far ahead of the cut's walk over the rows their sizes are fetched.
constexpr uint32_t kCutReadAhead = 2048;

// One range of a section's rows, collected on its own: a writer of its own
// (for the word cells' walk and state) whose scratch and memory come from
// its own arena over the writer's backing allocator.
struct RowRangeWork {
  explicit RowRangeWork(const Allocator& backing) : arena(backing) {}
  Arena arena;
  MarkdownWriter writer;
  SiblingCursor rows{};
  uint32_t stop = 0;  // the first row not collected
  Status status = kOk;
};

struct SplitRows {
  const MarkdownWriter* writer;
  RowRangeWork* work;
};

// Binds the range's writer and scratch to its arena. Done on the calling
// thread, range after range, so that their first blocks come from the
// allocator in the same order each time: a steady run of conversions then
// finds each one where the last one put it, on pages already touched.
Status prepareRange(const MarkdownWriter& w, RowRangeWork& r) {
  MarkdownWriter& own = r.writer;
  bindHelperWriter(w, own, r.arena);
  TableScratch& t = own.table;
  t.rowText = ByteBuffer(&r.arena);
  t.lengths = Vec<uint8_t>(&r.arena);
  t.chunks = Vec<TableChunk>(&r.arena);
  t.widths = Vec<uint8_t>(&r.arena);
  own.scratch = ByteBuffer(&r.arena);
  RV_TRY(t.chunks.reserve(4));
  RV_TRY(t.widths.reserve(64));
  // Every block of the range's chunks is a large one from the start, which
  // the writer's arena can take over as it is.
  RV_TRY(t.rowText.reserve(Arena::kLargeThreshold + 1));
  return t.lengths.reserve(Arena::kLargeThreshold + 1);
}

void collectRangeTask(void* context, size_t index) {
  const SplitRows& split = *static_cast<const SplitRows*>(context);
  RowRangeWork& r = split.work[index];
  if (r.status.ok()) r.status = collectRowRange(r.writer, r.writer.table, &r.arena, r.rows, true, &r.stop);
}

// Adds what the range collected to the table, its chunks after every one
// the table holds, and collects the rows it left on the writer's own walk.
Status mergeRange(MarkdownWriter& w, RowRangeWork& r) {
  TableScratch& t = w.table;
  SiblingCursor rest = r.rows;
  if (r.status.ok()) {
    TableScratch& own = r.writer.table;
    if (own.rowCount > 0) {
      if (!t.lengths.empty()) RV_TRY(moveOpenChunk(t, w.allocator));
      RV_TRY(own.chunks.push(openChunk(own)));
      RV_TRY(t.chunks.reserve(t.chunks.size() + own.chunks.size()));
      for (const TableChunk& chunk : own.chunks) {
        if (chunk.lengthCount == 0) continue;
        w.allocator->adoptBlock(r.arena, chunk.text, chunk.textCapacity);
        w.allocator->adoptBlock(r.arena, chunk.lengths, chunk.lengthCapacity);
        t.chunks.pushUnchecked(chunk);
      }
      RV_TRY(growWidths(t, own.widths.size(), t.rowCount + own.rowCount, w.out));
      for (size_t j = 0; j < own.widths.size(); ++j) {
        if (own.widths[j] > t.widths[j]) t.widths[j] = own.widths[j];
      }
      // Every row of the range now lies in a moved chunk.
      if (t.rowCount == 0) t.firstOverflow = own.firstOverflow;
      t.rowCount += own.rowCount;
      t.overflow += own.overflow;
      t.chunkedRows = t.rowCount;
      t.chunkedOverflow = t.overflow;
      if (own.columns > t.columns) t.columns = own.columns;
    }
    rest.next = r.stop;
  }
  // A range that failed (out of memory, say) is collected again here,
  // where a failure is the writer's own.
  uint32_t stop;
  return collectRowRange(w, t, w.allocator, rest, false, &stop);
}

// `helpers`: the helpers to ask for, besides the calling thread.
Status collectRowsInRanges(MarkdownWriter& w, const SiblingCursor& rows, size_t helpers) {
  const uint32_t blocks = rows.end - rows.next;
  const uint32_t minRangeBlocks = w.table.splitBlocks / kMinRangeShare > 0 ? w.table.splitBlocks / kMinRangeShare : 1;
  size_t count = (helpers + 1) * kRangesPerThread;
  if (count > blocks / minRangeBlocks) count = blocks / minRangeBlocks;
  if (count < 2) count = 2;
  auto* work = w.allocator->allocateArray<RowRangeWork>(count);
  if (work == nullptr) return Error::OutOfMemory;
  // Ranges of about as many blocks each, cut between rows.
  uint32_t at = rows.next;
  for (size_t i = 0; i < count; ++i) {
    RowRangeWork* r = new (&work[i]) RowRangeWork(w.allocator->backing());
    r->rows = rows;
    r->rows.next = at;
    const uint32_t target = rows.next + static_cast<uint32_t>(uint64_t{blocks} * (i + 1) / count);
    SiblingCursor walk = r->rows;
    while (!walk.done() && walk.next < target) {
      // Each step waits for the size before it, and a large table's rows
      // span megabytes of sizes that no cache holds yet: fetch them ahead.
      if (walk.subtree.bytes != nullptr && walk.end - walk.next > kCutReadAhead) {
        __builtin_prefetch(walk.subtree.bytes + walk.next + kCutReadAhead);
      }
      walk.take();
    }
    at = walk.next;
    r->rows.end = at;
    r->stop = r->rows.next;
    r->status = prepareRange(w, *r);
  }
  SplitRows split{&w, work};
  runTasks(count, helpers, collectRangeTask, &split);
  Status s = kOk;
  for (size_t i = 0; i < count; ++i) {
    if (s.ok()) s = mergeRange(w, work[i]);
    work[i].~RowRangeWork();
  }
  w.allocator->releaseBlock(work, count * sizeof(RowRangeWork));
  return s;
}

Status collectRows(MarkdownWriter& w, uint32_t section) {
  const BlockChildren rows = listBlockChildren(*w.doc, section);
  // Where every core is busy already (conversions side by side), no helper
  // would start, and the ranges would only cost their set-up. An output
  // that only counts keeps the widths of far columns apart, which ranges
  // do not.
  if (rows.end - rows.next >= w.table.splitBlocks && !w.out.counts()) {
    const size_t idle = idleCores();
    const size_t most = usableCores() - 1;
    if (idle > 0) return collectRowsInRanges(w, rows, idle < most ? idle : most);
  }
  uint32_t stop;
  return collectRowRange(w, w.table, w.allocator, rows, false, &stop);
}

// The rows of one chunk not written yet.
struct RowCursor {
  const uint8_t* entry;
  const uint8_t* entryEnd;
  const char* text;
  const char* textEnd;
};

// Short texts and paddings are copied as fixed-size blocks where the room
// allows: a column is never wider than one.
constexpr size_t kBlock = 32;
static_assert(kMaxColumnWidth <= kBlock);

// What the cells of the row at `at` longer than their columns add to it.
uint64_t rowOverflow(const TableScratch& t, const RowCursor& at) {
  const uint8_t* p = at.entry;
  const RowHead row = takeRowHead(p, at.entryEnd);
  RV_CHECK(row.cells <= t.widths.size());
  uint64_t overflow = 0;
  for (uint64_t j = 0; j < row.cells; ++j) {
    RV_CHECK(p < at.entryEnd);
    if (*p == kEmptyCells) {
      const uint32_t run = takeEmptyCells(p, at.entryEnd);
      RV_CHECK(run <= row.cells - j);
      j += run - 1;
      continue;
    }
    const uint64_t width = t.widths[j];
    if (row.narrow) {
      overflow += cellOverflow(takeCell(p, at.entryEnd), width);
    } else {
      const uint64_t length = takeLength(p, at.entryEnd);
      if (length > width) overflow += length - width;
    }
  }
  return overflow;
}

// Pads the cells of a row (`cellCount` of them, at `at`) into `p` on, after
// its "|", and moves `at` past them; returns the row's end. kNarrow: some
// cells show in fewer columns than they have bytes, and are padded by
// columns.
template <bool kNarrow>
[[gnu::always_inline]] inline char* padCells(const TableScratch& t, RowCursor& at, uint64_t cellCount,
                                             uint64_t columns, size_t rowBase, char* const start, char* p,
                                             const char* limit) {
  const uint8_t* widths = t.widths.data();
  size_t length = rowBase;
  char spaces[kBlock];
  std::memset(spaces, ' ', kBlock);
  const char* text = at.text;
  const size_t textSize = static_cast<size_t>(at.textEnd - at.text);
  size_t offset = 0;  // the cell's offset from the row's text
  for (uint64_t j = 0; j < columns; ++j) {
    size_t cellLength = 0;
    size_t cellWidth = 0;  // the columns it shows in (kNarrow)
    if (j < cellCount) {
      RV_CHECK(at.entry < at.entryEnd);
      if (*at.entry < kEmptyCells) {
        cellLength = *at.entry++;
        if constexpr (kNarrow) cellWidth = cellLength;
      } else if (*at.entry == kEmptyCells) {
        // The columns a merged cell spans past its first, empty.
        const uint32_t run = takeEmptyCells(at.entry, at.entryEnd);
        RV_CHECK(run <= cellCount - j);
        for (const uint64_t runEnd = j + run; j < runEnd; ++j) {
          *p++ = ' ';
          std::memset(p, ' ', widths[j]);
          p += widths[j];
          *p++ = ' ';
          *p++ = '|';
        }
        --j;
        continue;
      } else {
        const CellExtent cell = takeCell(at.entry, at.entryEnd);
        RV_CHECK(kNarrow || cell.width == cell.length);
        cellLength = cell.length;
        cellWidth = cell.width;
      }
    }
    if constexpr (!kNarrow) cellWidth = cellLength;
    RV_CHECK(cellLength <= textSize - offset);
    const size_t shown = kNarrow && cellWidth < widths[j] ? cellWidth : widths[j];
    if (cellLength > shown) {
      length = addOrDie<size_t>(length, cellLength - shown);
      RV_CHECK(static_cast<size_t>(limit - start) >= length);
    }
    *p++ = ' ';
    if (cellLength <= kBlock && textSize - offset >= kBlock && static_cast<size_t>(limit - p) >= kBlock) {
      std::memcpy(p, text + offset, kBlock);
    } else if (cellLength > 0) {
      std::memcpy(p, text + offset, cellLength);
    }
    offset += cellLength;
    p += cellLength;
    if (cellWidth < widths[j]) {
      if (static_cast<size_t>(limit - p) >= kBlock) {
        std::memcpy(p, spaces, kBlock);
      } else {
        std::memset(p, ' ', widths[j] - cellWidth);
      }
      p += widths[j] - cellWidth;
    }
    *p++ = ' ';
    *p++ = '|';
  }
  RV_CHECK(p == start + length);
  at.text += offset;
  return p;
}

// Pads the row at `at` into `p` on and moves `at` past it; returns the
// row's end. `rowBase` is the length of a row whose every cell fits its
// column: "|" and " text |" per column. Nothing is written at or past
// `limit`, which must leave room for the row; the blocks may run past the
// row's end up to there.
char* padTableRow(const TableScratch& t, RowCursor& at, uint64_t columns, size_t rowBase, char* p,
                  const char* limit) {
  RV_CHECK(columns <= t.widths.size());
  const RowHead row = takeRowHead(at.entry, at.entryEnd);
  RV_CHECK(row.cells <= columns);
  char* const start = p;
  RV_CHECK(limit >= start && static_cast<size_t>(limit - start) >= rowBase);
  *p++ = '|';
  return row.narrow ? padCells<true>(t, at, row.cells, columns, rowBase, start, p, limit)
                    : padCells<false>(t, at, row.cells, columns, rowBase, start, p, limit);
}

// Writes the row at `at`, moves `at` past it and sets `*length` to the
// row's length without its LF.
Status writeTableRow(MarkdownWriter& w, RowCursor& at, uint64_t columns, size_t rowBase, size_t* length) {
  *length = addOrDie<size_t>(rowBase, narrowOrDie<size_t>(rowOverflow(w.table, at)));
  // Mostly the row is composed right after the prefix in the line buffer,
  // which then goes to the sink as it is; otherwise it goes through
  // writeLine.
  const bool composed = lineGoesAsComposed(w);
  ByteBuffer& line = composed ? w.lineBuffer : w.blockScratch;
  line.clear();
  if (composed) RV_TRY(line.append(w.prefix.view()));
  const size_t head = line.size();
  // Room for the blocks past the row, and the LF.
  RV_TRY(line.reserve(addOrDie<size_t>(head, addOrDie<size_t>(*length, kBlock + 1))));
  char* end = padTableRow(w.table, at, columns, rowBase, line.data() + head, line.data() + line.capacity());
  RV_CHECK(end == line.data() + head + *length);
  if (!composed) {
    line.commit(*length);
    return writeLine(w, line.view());
  }
  *end = '\n';
  line.commit(*length + 1);
  return writeComposedLine(w);
}

// --- rows padded in place

// A table of at least this many bytes has its chunks padded on helpers
// too, while cores are idle.
constexpr uint64_t kHelpedWindowBytes = uint64_t{4} << 20;
// Chunks per thread in a wave: enough that threads which finish early take
// more.
constexpr size_t kWindowTasksPerThread = 2;

// The rows of one chunk (or what is left of it), padded into their place
// of a window: `dest` up to `end`, each row after the prefix and with its
// LF.
struct WindowTask {
  RowCursor at;
  uint64_t rows;
  size_t size;
  size_t chunk;  // its index in TableScratch::chunks; SIZE_MAX: the open chunk
  char* dest;
  char* end;
};

struct WindowRows {
  const TableScratch* table;
  std::string_view prefix;
  uint64_t columns;
  size_t rowBase;
  WindowTask* tasks;
};

void padRowsTask(void* context, size_t index) {
  const WindowRows& job = *static_cast<const WindowRows*>(context);
  WindowTask& task = job.tasks[index];
  const size_t prefixSize = job.prefix.size();
  char* p = task.dest;
  for (uint64_t r = 0; r < task.rows; ++r) {
    RV_CHECK(static_cast<size_t>(task.end - p) > prefixSize);
    if (prefixSize > 0) std::memcpy(p, job.prefix.data(), prefixSize);
    p = padTableRow(*job.table, task.at, job.columns, job.rowBase, p + prefixSize, task.end - 1);
    *p++ = '\n';
  }
  RV_CHECK(p == task.end && task.at.entry == task.at.entryEnd && task.at.text == task.at.textEnd);
}

RowCursor rowsOf(const TableChunk& chunk) {
  return RowCursor{chunk.lengths, chunk.lengths + chunk.lengthCount, chunk.text, chunk.text + chunk.textSize};
}

// The line state writeComposedLine leaves after `count` lines.
void noteComposedLines(MarkdownWriter& w, uint64_t count) {
  w.joinCheck = false;
  w.anyLineWritten = true;
  w.linesWritten = addSaturating<uint64_t>(w.linesWritten, count);
  w.lastListChar = 0;
}

// After the table's first row (its overflow `firstOverflow`; `at` is past
// it in chunk `c`) and the alignment row: every other row goes, as the
// composed lines writeTableRow would write, straight into windows of the
// output, each chunk into its own place, on the calling thread or a
// helper. Sets `*written` when it did; otherwise (a small table, no window
// offered, a line that would not go as composed) the rows are left to
// writeTableRow.
Status writeRowsInWindow(MarkdownWriter& w, size_t c, const RowCursor& at, uint64_t firstOverflow, uint64_t columns,
                         size_t rowBase, bool* written) {
  *written = false;
  TableScratch& t = w.table;
  if (w.out.reserveFn == nullptr || !lineGoesAsComposed(w) || t.rowCount < 2) return kOk;
  const uint64_t lineBytes = addSaturating<uint64_t>(addSaturating<uint64_t>(w.prefix.size(), rowBase), 1);
  const uint64_t bytes =
      addSaturating<uint64_t>(mulSaturating<uint64_t>(t.rowCount - 1, lineBytes), t.overflow - firstOverflow);
  // Past SIZE_MAX the writes fail at the limit as they would one by one.
  if (bytes < t.windowBytes || bytes >= SIZE_MAX) return kOk;

  // A task per chunk that holds rows; the first one starts past the first
  // row. Each chunk's size follows from its rows and overflow.
  size_t count = 0;
  for (size_t k = c; k <= t.chunks.size(); ++k) {
    const TableChunk chunk = k == t.chunks.size() ? openChunk(t) : t.chunks[k];
    if (chunk.rows > (k == c ? 1 : 0)) ++count;
  }
  auto* tasks = w.allocator->allocateArray<WindowTask>(count);
  if (tasks == nullptr) return Error::OutOfMemory;
  size_t n = 0;
  uint64_t total = 0;
  for (size_t k = c; k <= t.chunks.size(); ++k) {
    const TableChunk chunk = k == t.chunks.size() ? openChunk(t) : t.chunks[k];
    const uint64_t rows = k == c ? chunk.rows - 1 : chunk.rows;
    if (rows == 0) continue;
    const uint64_t overflow = k == c ? chunk.overflow - firstOverflow : chunk.overflow;
    const size_t size = static_cast<size_t>(rows * lineBytes + overflow);
    tasks[n++] = WindowTask{k == c ? at : rowsOf(chunk), rows, size, k == t.chunks.size() ? SIZE_MAX : k, nullptr,
                            nullptr};
    total += size;
  }
  RV_CHECK(n == count && total == bytes);
  // Helpers wake for tables large enough that they shorten the conversion
  // more than they cost: below that, conversions side by side lost
  // throughput to them.
  size_t helpers = 0;
  if (count > 1) {
    helpers = t.windowHelpers;
    if (helpers == TableScratch::kIdleHelpers) {
      const size_t idle = bytes >= kHelpedWindowBytes ? idleCores() : 0;
      const size_t most = usableCores() - 1;
      helpers = idle < most ? idle : most;
    }
  }
  // A window per wave of a few chunks per thread, taken once the chunks
  // before are given back: the output then grows over the pages they held,
  // and the memory held stays near what writing row by row holds.
  const size_t wave = (helpers + 1) * kWindowTasksPerThread;
  Status s = kOk;
  for (size_t first = 0; first < count && s.ok(); first += wave) {
    const size_t waveCount = count - first < wave ? count - first : wave;
    size_t waveBytes = 0;
    for (size_t i = first; i < first + waveCount; ++i) waveBytes += tasks[i].size;
    char* window;
    s = w.out.reserve(waveBytes, &window);
    if (!s.ok()) break;
    if (window == nullptr) {
      // Not offered: the rows go one by one, as no byte went yet.
      RV_CHECK(first == 0);
      w.allocator->releaseBlock(tasks, count * sizeof(WindowTask));
      return kOk;
    }
    for (size_t i = first; i < first + waveCount; ++i) {
      tasks[i].dest = window;
      window += tasks[i].size;
      tasks[i].end = window;
    }
    WindowRows job{&t, w.prefix.view(), columns, rowBase, tasks + first};
    runTasks(waveCount, helpers, padRowsTask, &job);
    for (size_t i = first; i < first + waveCount; ++i) {
      if (tasks[i].chunk != SIZE_MAX) releaseChunk(*w.allocator, t.chunks[tasks[i].chunk]);
    }
  }
  w.allocator->releaseBlock(tasks, count * sizeof(WindowTask));
  RV_TRY(s);
  noteComposedLines(w, t.rowCount - 1);
  *written = true;
  return kOk;
}

// The bytes the table's lines will write: every row and the alignment row
// (as long as rowBase, as is every row whose cells fit their columns), each
// with its LF, what longer cells add, the prefix of every line after the
// first and whatever comes before the first line's text. Only a blank line
// that a join check would insert before the first line is left out (rows
// start with "|", which mostly needs none), so this never exceeds what goes
// out. Saturates rather than wraps.
uint64_t tableBytes(const MarkdownWriter& w, size_t rowBase) {
  const TableScratch& t = w.table;
  const uint64_t lines = addSaturating<uint64_t>(t.rowCount, 1);
  uint64_t total = mulSaturating<uint64_t>(lines, addSaturating<uint64_t>(rowBase, 1));
  total = addSaturating<uint64_t>(total, mulSaturating<uint64_t>(lines - 1, w.prefix.size()));
  total = addSaturating<uint64_t>(total, nextLineHeadBytes(w));
  return addSaturating<uint64_t>(total, t.overflow);
}

// What the columns past the dense widths add to a row: three bytes and
// their widths each, the widths noted apart where a cell set one.
size_t farColumnsBytes(TableScratch& t, uint64_t count) {
  size_t bytes = narrowOrDie<size_t>(mulOrDie<uint64_t>(count, kMinColumnWidth + 3));
  uint64_t* far = t.farWidths.data();
  std::sort(far, far + t.farWidths.size());
  // Each column's widest comes last of its own.
  for (size_t i = 0; i < t.farWidths.size(); ++i) {
    if (i + 1 < t.farWidths.size() && far[i + 1] >> 5 == far[i] >> 5) continue;
    bytes = addOrDie<size_t>(bytes, (far[i] & 31) - kMinColumnWidth);
  }
  return bytes;
}

// For an output that only counts: the table's lines as the loop of
// renderTableLines writes them, their bytes told rather than composed (a
// table may be gigabytes of padding). The first two lines go through
// writeLine as their first byte, which decides all that goes before them,
// and the count of the rest; then the rows after them, which go as
// composed lines.
Status countTableLines(MarkdownWriter& w, size_t rowBase) {
  TableScratch& t = w.table;
  const uint64_t firstOverflow = t.firstOverflow;
  RV_TRY(writeLine(w, "|"));
  RV_TRY(w.out.skip(rowBase - 1 + firstOverflow));
  RV_TRY(writeLine(w, "|"));
  RV_TRY(w.out.skip(rowBase - 1));
  if (t.rowCount < 2) return kOk;
  RV_CHECK(lineGoesAsComposed(w));
  const uint64_t lineBytes = addSaturating<uint64_t>(addSaturating<uint64_t>(w.prefix.size(), rowBase), 1);
  RV_TRY(w.out.skip(addSaturating<uint64_t>(mulSaturating<uint64_t>(t.rowCount - 1, lineBytes),
                                            t.overflow - firstOverflow)));
  noteComposedLines(w, t.rowCount - 1);
  return kOk;
}

Status writeAlignmentRow(MarkdownWriter& w, IndexRange alignments, uint64_t columns) {
  ByteBuffer& line = w.blockScratch;
  line.clear();
  RV_TRY(line.push('|'));
  for (uint64_t j = 0; j < columns; ++j) {
    ColumnAlignment a = j < alignments.count ? w.doc->columnAlignments[alignments.first + j] : ColumnAlignment::default_;
    const uint64_t width = w.table.widths[j];
    RV_TRY(line.push(' '));
    const size_t start = line.size();
    RV_TRY(line.resize(start + width));
    std::memset(line.data() + start, '-', width);
    if (a == ColumnAlignment::left || a == ColumnAlignment::center) line.data()[start] = ':';
    if (a == ColumnAlignment::right || a == ColumnAlignment::center) line.data()[start + width - 1] = ':';
    RV_TRY(line.append(" |"));
  }
  return writeLine(w, line.view());
}

Status renderCaptionLine(MarkdownWriter& w, uint32_t caption, bool blankFirst) {
  if (blankFirst) writeBlankLine(w);
  w.flatBuffer.clear();
  const IndexRange content = viewBlockNode(*w.doc, caption).content;
  w.flatMode = InlineRenderMode::caption;
  Status flattened = flattenBlocks(w, content.first, content.first + content.count);
  w.flatMode = InlineRenderMode::cell;
  RV_TRY(flattened);
  // An empty caption writes nothing, as an empty paragraph.
  if (w.flatBuffer.size() == 0) return kOk;
  return writeLine(w, w.flatBuffer.view());
}

Status renderTableLines(MarkdownWriter& w, uint32_t index) {
  const Document& doc = *w.doc;
  TableScratch& t = w.table;
  const BlockNodeView v = viewBlockNode(doc, index);
  RV_CHECK(v.kind == BlockKind::table);
  // The first head opens the table and a foot closes it, wherever they
  // were written (a page may write its head after the body, and HTML 4
  // wrote the foot before it); every other section stays where it stands.
  uint32_t head = kNone;
  bool hasFoot = false;
  for (BlockChildren children = listBlockChildren(doc, index); !children.done();) {
    const uint32_t child = children.take();
    switch (doc.blocks.kind(child)) {
      case BlockKind::caption:
        RV_TRY(t.captions.push(child));
        break;
      case BlockKind::table_head:
        if (head == kNone) head = child;
        break;
      case BlockKind::table_body:
        break;
      case BlockKind::table_foot:
        hasFoot = true;
        break;
      default:
        RV_UNREACHABLE();
    }
  }
  if (head != kNone) RV_TRY(collectRows(w, head));
  for (BlockChildren children = listBlockChildren(doc, index); !children.done();) {
    const uint32_t child = children.take();
    const BlockKind kind = doc.blocks.kind(child);
    if ((kind == BlockKind::table_head && child != head) || kind == BlockKind::table_body) {
      RV_TRY(collectRows(w, child));
    }
  }
  if (hasFoot) {
    for (BlockChildren children = listBlockChildren(doc, index); !children.done();) {
      const uint32_t child = children.take();
      if (doc.blocks.kind(child) == BlockKind::table_foot) RV_TRY(collectRows(w, child));
    }
  }

  const uint64_t columns = v.columns.count > t.columns ? v.columns.count : t.columns;
  // Rows without a single cell or declared column have nothing to show; a
  // pipe table needs at least one column, so they are written like no rows.
  const bool hasLines = t.rowCount > 0 && columns > 0;
  if (hasLines) {
    // An output that only counts holds no widths past the dense ones.
    const uint64_t held = w.out.counts() && columns > TableScratch::kDenseWidthColumns
                              ? TableScratch::kDenseWidthColumns
                              : columns;
    RV_TRY(growWidths(t, held, t.rowCount, w.out));
    size_t rowBase = 1;
    for (uint64_t j = 0; j < held; ++j) rowBase = addOrDie<size_t>(rowBase, size_t{t.widths[j]} + 3);
    if (held < columns) rowBase = addOrDie<size_t>(rowBase, farColumnsBytes(t, columns - held));
    // Padding makes a table far larger than its text: one wide row widens
    // every other. A table the output cannot take stops here, before its
    // first byte, as it would at the byte that passes the limit.
    RV_TRY(w.out.expect(tableBytes(w, rowBase)));
    if (w.out.counts()) {
      RV_TRY(countTableLines(w, rowBase));
    } else {
      bool first = true;
      bool windowed = false;  // the rows after the first went into a window
      // The open chunk comes last, after every moved one.
      for (size_t c = 0; c <= t.chunks.size(); ++c) {
        const bool open = c == t.chunks.size();
        RowCursor at = rowsOf(open ? openChunk(t) : t.chunks[c]);
        while (!windowed && at.entry != at.entryEnd) {
          size_t length;
          RV_TRY(writeTableRow(w, at, columns, rowBase, &length));
          if (first) {
            first = false;
            RV_TRY(writeAlignmentRow(w, v.columns, columns));
            RV_TRY(writeRowsInWindow(w, c, at, length - rowBase, columns, rowBase, &windowed));
          }
        }
        RV_CHECK(windowed || at.text == at.textEnd);
        if (!open) releaseChunk(*w.allocator, t.chunks[c]);
      }
    }
  }
  // Every caption is written, each on its own line after the table; the
  // loss is one per table, as the plan prices it.
  if (!t.captions.empty()) RV_TRY(noteDegradation(w, DegradationKind::table_caption));
  for (size_t c = 0; c < t.captions.size(); ++c) {
    RV_TRY(renderCaptionLine(w, t.captions[c], hasLines || c > 0));
  }
  return kOk;
}

}  // namespace

Status pushEmptyCells(Vec<uint8_t>& lengths, uint32_t count) {
  RV_TRY(lengths.reserve(lengths.size() + (count <= kEmptyCellsBytes ? count : kEmptyCellsBytes)));
  if (count <= kEmptyCellsBytes) {
    for (uint32_t k = 0; k < count; ++k) lengths.pushUnchecked(0);
    return kOk;
  }
  lengths.pushUnchecked(kEmptyCells);
  for (int k = 0; k < 4; ++k) lengths.pushUnchecked(static_cast<uint8_t>(count >> (8 * k)));
  return kOk;
}

Status pushLongCellLength(Vec<uint8_t>& lengths, uint64_t length) {
  // A cell of 4 GiB or more is more than the scratch can hold.
  if (length > UINT32_MAX) return Error::OutOfMemory;
  RV_TRY(lengths.reserve(lengths.size() + 5));
  lengths.pushUnchecked(kLongCellLength);
  const auto value = static_cast<uint32_t>(length);
  for (int k = 0; k < 4; ++k) lengths.pushUnchecked(static_cast<uint8_t>(value >> (8 * k)));
  return kOk;
}

Status renderTable(MarkdownWriter& w, uint32_t index, uint32_t* next) {
  TableScratch& t = w.table;
  t.rowText.clear();
  t.lengths.clear();
  t.widths.clear();
  t.captions.clear();
  t.farWidths.clear();
  t.rowCount = 0;
  t.columns = 0;
  t.overflow = 0;
  t.firstOverflow = 0;
  t.chunkedRows = 0;
  t.chunkedOverflow = 0;
  Status s = renderTableLines(w, index);
  // Chunks an error left unwritten go back here; an open chunk of mapped
  // size too, while a smaller one stays for the next table.
  for (TableChunk& chunk : t.chunks) releaseChunk(*w.allocator, chunk);
  t.chunks.clear();
  if (t.rowText.capacity() >= kChunkBytes) t.rowText.release();
  if (t.lengths.capacity() >= kChunkLengthBytes) t.lengths.release();
  *next = addOrDie(index, w.doc->blocks.subtreeSize(index));
  return s;
}

}  // namespace ravlin
