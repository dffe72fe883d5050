// CSV and TSV: a short pre-scan of the first record (separator and width),
// then one forward pass. Unquoted runs are found with a stop-byte table and
// quoted ones with memchr; a field that is one contiguous run of the input
// goes to the builder as a view, and only fields that join several runs
// (doubled quotes, text after a quoted section) are copied into the field
// buffer.
//
// A double quote opens a quoted section only where a field begins; anywhere
// else it is an ordinary byte, as spreadsheet programs and Python's csv
// module read it (say "hi" now, 5'10"). Line breaks a quoted section keeps
// become spaces in the cell: they are counted and reported once.
#include "readers/text/csv_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/checked.h"
#include "core/utf.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/inline_payloads.h"
#include "document/reader_helpers.h"
#include "document/bulk_text.h"
#include "platform/helpers.h"
#include "readers/text/byte_order_mark.h"
#include "readers/text/text_encoding.h"

namespace ravlin {

namespace {

// --- reports

constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "Re-export the data as UTF-8 CSV, or convert it — for example with `iconv -f windows-1252 -t utf-8` — and "
    "run ravlin on the result.",
}};
constexpr Direction kUnterminatedQuoteDirections[] = {{
    "Fix the quote",
    "Find the unbalanced double quote — it is usually in the last row the file was edited in — and close or "
    "remove it. A literal quote inside a quoted field is written doubled: \"\".",
}};
constexpr Direction kRaggedRowDirections[] = {{
    "Check the source data",
    "Check the source data for missing or extra separators in that row if the table looks wrong.",
}};

Report invalidUtf8Report() {
  Report r;
  r.code = "csv.invalid-utf8";
  r.title = "THE INPUT IS NOT VALID UTF-8";
  r.problem = "This file contains bytes that are not valid UTF-8. It may be in a legacy spreadsheet export encoding.";
  r.consequence = kStopped;
  r.directions = kInvalidUtf8Directions;
  r.severity = Severity::Error;
  return r;
}

Report unterminatedQuoteReport() {
  Report r;
  r.code = "csv.unterminated-quote";
  r.title = "A QUOTED FIELD NEVER ENDS";
  r.problem = "A field opens with a double quote that is never closed, so the rest of the file is one endless field.";
  r.consequence = kStopped;
  r.directions = kUnterminatedQuoteDirections;
  r.severity = Severity::Error;
  return r;
}

constexpr Direction kCellLineBreakDirections[] = {{
    "Keep the source if the lines matter",
    "A GFM table cell is one line. Keep the CSV file if the line structure inside those fields matters; the "
    "text itself is intact in the table.",
}};

// Counted once per line break (CR LF is one), in one report for the file.
Report cellLineBreakReport(uint32_t count) {
  Report r;
  r.code = "csv.cell-line-breaks";
  r.title = "LINE BREAKS IN FIELDS BECAME SPACES";
  r.problem = "A quoted field holds a line break, and a GFM table cell is a single line.";
  r.consequence = "Each line break inside a quoted field became a space in its cell; the text was kept.";
  r.directions = kCellLineBreakDirections;
  r.count = count;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Presentation;
  return r;
}

Report raggedRowReport() {
  Report r;
  r.code = "csv.ragged-row";
  r.title = "ROW WIDTH DIFFERS FROM THE HEADER";
  r.problem = "A row has a different number of fields than the first row.";
  r.consequence = "The row was kept as-is; the rendered table pads or truncates its columns to stay rectangular.";
  r.directions = kRaggedRowDirections;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Structural;
  return r;
}

// --- scanning tables

// Bytes that end an unquoted run: the separator, the quote, CR and LF.
struct StopBytes {
  uint8_t stop[256] = {};
};

constexpr StopBytes makeStopBytes(char separator) {
  StopBytes t;
  t.stop[static_cast<uint8_t>(separator)] = 1;
  t.stop['"'] = 1;
  t.stop['\r'] = 1;
  t.stop['\n'] = 1;
  return t;
}

constexpr StopBytes kCommaStops = makeStopBytes(',');
constexpr StopBytes kTabStops = makeStopBytes('\t');

// The first byte at or after `p` that the table stops at, or `end`.
inline const char* findStop(const StopBytes& table, const char* p, const char* end) {
  while (p != end && table.stop[static_cast<uint8_t>(*p)] == 0) ++p;
  return p;
}

// The same for the table of `separator`, 16 bytes at a time while 16 are
// left: most fields are shorter, so the first compare usually finds the end.
[[gnu::always_inline]] inline const char* findFieldStop(const StopBytes& table, char separator, const char* p,
                                                        const char* end) {
#if defined(__SSE2__)
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sep), _mm_cmpeq_epi8(v, quote)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 16;
  }
#else
  (void)separator;
#endif
  return findStop(table, p, end);
}

const char* skipLineBreaks(const char* p, const char* end) {
  while (p != end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

// The separator of a source named "*.tsv" (exact bytes) is TAB. Otherwise
// the first record's line decides, quotes not considered: a comma wins, then
// a TAB, else the comma. That line is the one the width comes from: leading
// empty lines are skipped and a lone CR ends it too, so that a TSV export
// with a blank first line or old Mac line ends is not read as one column.
char chooseSeparator(std::string_view sourceName, const char* p, const char* end) {
  if (sourceName.size() >= 4 && sourceName.substr(sourceName.size() - 4) == ".tsv") return '\t';
  bool sawTab = false;
  for (p = skipLineBreaks(p, end); p != end && *p != '\r' && *p != '\n'; ++p) {
    if (*p == ',') return ',';
    if (*p == '\t') sawTab = true;
  }
  return sawTab ? '\t' : ',';
}

// The field count of the first record (1 for an input of line breaks only).
// False when it passes what a 32-bit count holds.
bool countFirstRecord(const StopBytes& stops, char separator, const char* p, const char* end, uint32_t* width) {
  uint32_t count = 1;
  p = skipLineBreaks(p, end);
  const char* fieldStart = p;
  while (p != end) {
    p = findStop(stops, p, end);
    if (p == end || *p == '\r' || *p == '\n') break;
    if (*p == separator) {
      if (!tryAdd(count, 1u, &count)) return false;
      fieldStart = ++p;
      continue;
    }
    if (p != fieldStart) {
      ++p;  // a quote inside a field is an ordinary byte
      continue;
    }
    // A quoted section: doubled quotes stay inside, a single one leaves.
    ++p;
    for (;;) {
      const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
      if (q == nullptr) {
        p = end;
        break;
      }
      p = q + 1;
      if (p == end || *p != '"') break;
      ++p;
    }
  }
  *width = count;
  return true;
}

// --- the parser

// The scan of the records: where the current field stands and the row's
// count. What the fields become is the sink's (see the sinks below).
struct CsvParser {
  const char* begin = nullptr;
  const char* end = nullptr;
  char separator = ',';
  uint32_t expectedWidth = 0;

  // The current field: a view into the input while it is one run, else the
  // buffer (emptied after each field, its capacity kept).
  const char* viewStart = nullptr;
  size_t viewLength = 0;
  bool buffered = false;
  ByteBuffer buffer;

  // The most a field may hold in the buffer; past it the read fails with
  // LimitExceeded.
  size_t maxBuffered = SIZE_MAX;

  bool rowOpen = false;
  uint32_t fieldsInRow = 0;
  uint64_t cellLineBreaks = 0;  // kept by quoted sections
  // The start of the record being read: how far a read that stopped got.
  const char* recordStart = nullptr;

  explicit CsvParser(Arena* arena) : buffer(arena) {}
  // Every return path gives the buffer back.
  ~CsvParser() { buffer.release(); }
  CsvParser(const CsvParser&) = delete;
  CsvParser& operator=(const CsvParser&) = delete;

  bool fieldEmpty() const { return buffered ? buffer.empty() : viewLength == 0; }
  std::string_view field() const { return buffered ? buffer.view() : std::string_view(viewStart, viewLength); }
};

// A field's second run and later ones: the field no longer lies in one
// piece of the input.
[[gnu::noinline]] Status addRunToBuffer(CsvParser& csv, const char* from, const char* to) {
  const size_t held = csv.buffered ? csv.buffer.size() : csv.viewLength;
  if (static_cast<size_t>(to - from) > csv.maxBuffered - std::min(held, csv.maxBuffered)) return Error::LimitExceeded;
  if (!csv.buffered) {
    RV_TRY(csv.buffer.append(csv.viewStart, csv.viewLength));
    csv.buffered = true;
  }
  return csv.buffer.append(from, static_cast<size_t>(to - from));
}

// Most fields are one run, kept as a view without a call.
[[gnu::always_inline]] inline Status addToField(CsvParser& csv, const char* from, const char* to) {
  if (from == to) return kOk;
  if (!csv.buffered && csv.viewLength == 0) {
    csv.viewStart = from;
    csv.viewLength = static_cast<size_t>(to - from);
    return kOk;
  }
  return addRunToBuffer(csv, from, to);
}

// Hands the field to the sink as one cell of the current row, opening the
// row first when none is open.
template <class Sink>
[[gnu::always_inline]] inline Status endCsvField(CsvParser& csv, Sink& sink) {
  if (!csv.rowOpen) {
    RV_TRY(sink.openRow());
    csv.rowOpen = true;
    csv.fieldsInRow = 0;
  }
  RV_TRY(sink.cell(csv.field()));
  csv.viewLength = 0;
  csv.buffered = false;
  csv.buffer.clear();
  // The row's cells are nodes, and nodes stop at max_nodes, far below 2^32.
  csv.fieldsInRow = addOrDie(csv.fieldsInRow, 1u);
  return kOk;
}

template <class Sink>
Status endCsvRecord(CsvParser& csv, Sink& sink, bool pending) {
  if (!pending && csv.fieldEmpty() && !csv.rowOpen) return kOk;  // an empty line
  RV_TRY(endCsvField(csv, sink));
  csv.rowOpen = false;
  return sink.closeRow(csv.fieldsInRow, csv.fieldsInRow != csv.expectedWidth);
}

// Counts the line breaks of [p, q), a piece of a quoted section: a CR LF
// pair is one. Pieces end at quotes, so a pair is never split between two.
inline void countLineBreaks(CsvParser& csv, const char* p, const char* q) {
  const size_t length = static_cast<size_t>(q - p);
  if (std::memchr(p, '\n', length) == nullptr && std::memchr(p, '\r', length) == nullptr) return;
  uint64_t breaks = 0;
  for (const char* c = p; c != q; ++c) {
    breaks += *c == '\n' || (*c == '\r' && (c + 1 == q || c[1] != '\n'));
  }
  csv.cellLineBreaks += breaks;
}

// Reads the records from `from`, which begins a record, until a line break
// ends one at or past `stopAt` while the sink allows stopping, or until the
// input ends; `*stopped` is then where the next record begins (the end).
// Fails with Malformed for a quote that never closes, or the sink's error.
template <class Sink>
Status parseRecords(CsvParser& csv, Sink& sink, const char* from, const char* stopAt, const char** stopped) {
  const StopBytes& stops = csv.separator == '\t' ? kTabStops : kCommaStops;
  const char separator = csv.separator;
  const char* const end = csv.end;
  const char* p = from;
  csv.recordStart = from;
  bool pending = false;  // the current field has begun
  while (p != end) {
    const char* stop = findFieldStop(stops, separator, p, end);
    // A quote that does not begin its field is an ordinary byte: the run
    // goes on past it.
    while (stop != end && *stop == '"' && (pending || stop != p)) stop = findFieldStop(stops, separator, stop + 1, end);
    if (stop != p) {
      RV_TRY(addToField(csv, p, stop));
      pending = true;
    }
    if (stop == end) break;
    const char c = *stop;
    p = stop + 1;
    if (c == '"') {
      // Up to the closing quote; a doubled quote keeps one of its two.
      for (;;) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (q == nullptr) return sink.unterminatedQuote();
        countLineBreaks(csv, p, q);
        if (q + 1 != end && q[1] == '"') {
          RV_TRY(addToField(csv, p, q + 1));
          p = q + 2;
          continue;
        }
        RV_TRY(addToField(csv, p, q));
        p = q + 1;
        pending = true;
        break;
      }
    } else if (c == separator) {
      RV_TRY(endCsvField(csv, sink));
      pending = false;
    } else {
      // CR LF is one break; a lone CR or LF is one each.
      if (c == '\r' && p != end && *p == '\n') ++p;
      RV_TRY(endCsvRecord(csv, sink, pending));
      pending = false;
      csv.recordStart = p;
      if (p >= stopAt && sink.mayStop()) {
        *stopped = p;
        return kOk;
      }
      sink.recordEnd(p, csv.cellLineBreaks);
    }
  }
  // A last record without a line break still counts.
  *stopped = end;
  return endCsvRecord(csv, sink, pending);
}

// --- the sinks

// Builds the table: the first record as the head row, the rest in a body.
struct TableSink {
  ReaderInput* input = nullptr;
  uint32_t rowsEnded = 0;
  uint32_t row = kNone;
  uint32_t head = kNone;
  bool headOpen = false;
  uint32_t body = kNone;
  bool bodyOpen = false;
  uint32_t table = kNone;
  // Records to end before mayStop() allows a stop.
  uint32_t stopRows = 0;
  // Rows whose width differs from the first row's, reported once: a file of
  // millions of them is one report, not millions of addReport calls.
  uint64_t raggedRows = 0;
  // Every cell is alike (emitCellParagraph's record), so the builder's room
  // carries from cell to cell.
  TableCellRecord cellRecord{};
  TextCellRoom cellRoom;

  explicit TableSink(ReaderInput& in) : input(&in) {
    cellRecord.row_span = 1;
    cellRecord.col_span = 1;
    cellRecord.alignment = ColumnAlignment::default_;
  }

  // Opens the head before the first row and the body before the second.
  Status openRow() {
    DocumentBuilder& builder = *input->builder;
    if (rowsEnded == 0) {
      RV_TRY_ASSIGN(head, openBlock(builder, BlockKind::table_head, 0));
      headOpen = true;
    } else if (rowsEnded == 1) {
      RV_TRY_ASSIGN(body, openTableBody(builder));
      bodyOpen = true;
    }
    RV_TRY_ASSIGN(row, openBlock(builder, BlockKind::table_row, 0, cellRoom));
    return kOk;
  }
  [[gnu::always_inline]] Status cell(std::string_view text) {
    return addTextCell(*input->builder, cellRecord, text, cellRoom);
  }
  // Closes the row (and after the first row the head) and notes a row
  // whose width differs from the first row's.
  Status closeRow(uint32_t, bool ragged) {
    DocumentBuilder& builder = *input->builder;
    closeBlock(builder, row);
    if (headOpen) {
      closeBlock(builder, head);
      headOpen = false;
    }
    raggedRows += ragged;
    rowsEnded = addSaturating(rowsEnded, 1u);
    return kOk;
  }
  // The ragged rows counted so far, as one report (none for none).
  Status reportRaggedRows() {
    if (raggedRows == 0) return kOk;
    Report r = raggedRowReport();
    r.count = raggedRows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(raggedRows);
    raggedRows = 0;
    return input->collector->addReport(r);
  }
  Status unterminatedQuote() {
    // The rows read before the quote were reported before the refusal.
    RV_TRY(reportRaggedRows());
    RV_TRY(input->collector->addReport(unterminatedQuoteReport()));
    return Error::Malformed;
  }
  bool mayStop() const { return rowsEnded >= stopRows; }
  static void recordEnd(const char*, uint64_t) {}
};

// What a piece of the body adds, and how it ends; counted by its first
// pass, written by its second.
struct PieceCount {
  BulkTextSize size;
  uint64_t raggedRows = 0;
  uint64_t cellLineBreaks = 0;
};

// A record end the first read passed, with what came before it. A read
// that began inside a quoted section mostly finds its way back to the
// record ends of the true read within a few records: from the first it
// shares on, the two are one read.
struct PieceMark {
  const char* at = nullptr;
  PieceCount count;
};

constexpr uint32_t kPieceMarks = 16;

struct PieceRecord {
  PieceCount count;  // up to `stopped`
  const char* stopped = nullptr;
  Status status = kOk;
  PieceMark marks[kPieceMarks];  // the first record ends
  uint32_t markCount = 0;
};

// Counts the rows of a piece. A quote that never closes fails the piece
// without a report: the piece may begin inside a quoted section, and only
// the read that takes it up from a known record start may report.
struct CountSink {
  PieceRecord* record;
  uint64_t cells = 0;

  Status openRow() {
    cells = 0;
    return kOk;
  }
  [[gnu::always_inline]] Status cell(std::string_view text) {
    countTextCell(record->count.size, text);
    ++cells;
    return kOk;
  }
  Status closeRow(uint32_t, bool ragged) {
    countTextCellRow(record->count.size, cells);
    record->count.raggedRows += ragged;
    return kOk;
  }
  static Status unterminatedQuote() { return Error::Malformed; }
  static bool mayStop() { return true; }
  void recordEnd(const char* at, uint64_t lineBreaks) {
    if (record->markCount == kPieceMarks) return;
    PieceMark& mark = record->marks[record->markCount++];
    mark.at = at;
    mark.count = record->count;
    mark.count.cellLineBreaks = lineBreaks;
  }
};

// Writes the counted rows of a piece into the room reserved for them.
struct WriteSink {
  BulkTextWriter* writer;
  const CsvParser* csv;

  Status openRow() {
    writer->openRow();
    return kOk;
  }
  [[gnu::always_inline]] Status cell(std::string_view text) {
    // A field that lies in the input may be read on up to its end; one in
    // the field buffer only up to its own.
    const bool inInput = text.data() >= csv->begin && text.data() < csv->end;
    writer->cell(text, inInput ? csv->end : text.data() + text.size());
    return kOk;
  }
  Status closeRow(uint32_t, bool) {
    writer->closeRow();
    return kOk;
  }
  static Status unterminatedQuote() { return Error::Malformed; }
  static bool mayStop() { return true; }
  static void recordEnd(const char*, uint64_t) {}
};

// --- the body in pieces

// The body is cut into pieces at line ends, each read twice on a thread of
// its own: once to count what its rows add, once to write them into room
// the builder reserved for every piece. A cut may fall inside a quoted
// section, so a piece counts only from where the true read of the piece
// before it ends: its start, or a record end its first read passed too
// (from a shared record end on, two reads are one). The first piece begins
// where the builder stands. A piece that does not chain, or fails, or that
// the builder cannot take in bulk, is read on the builder's own path
// instead, which reports what it finds as a read from the start does.

constexpr uint32_t kMaxPieces = 64;
constexpr size_t kMaxPieceField = size_t{1} << 20;

struct PieceWork {
  const char* start = nullptr;
  const char* stopAt = nullptr;  // the next piece's start, or the end
  PieceRecord record;
  // The second read: from a record end of the first, what it adds from
  // there, its place, and what it leaves.
  const char* writeFrom = nullptr;
  PieceCount taken;
  BulkPart bulk;
};

struct PieceSplit {
  const CsvParser* model;  // input, separator and width
  const Allocator* backing;
  Document* doc;
  PieceWork* pieces;
};

// Reads one piece with `sink` on a parser of its own, whose field buffer
// comes from an arena of its own: the reader's arena serves one thread.
template <class Sink>
Status readPiece(const PieceSplit& split, const PieceWork& piece, const char* from, Sink& sink, const char** stopped,
                 uint64_t* lineBreaks) {
  Arena arena(*split.backing);
  CsvParser csv(&arena);
  csv.begin = split.model->begin;
  csv.end = split.model->end;
  csv.separator = split.model->separator;
  csv.expectedWidth = split.model->expectedWidth;
  // A piece that began inside a quoted section may read the rest of the
  // input as fields joined in the buffer: it gives up long before holding
  // that, and the builder's own path reads the piece instead.
  csv.maxBuffered = kMaxPieceField;
  Status s = parseRecords(csv, sink, from, piece.stopAt, stopped);
  *lineBreaks = csv.cellLineBreaks;
  return s;
}

void countPieceTask(void* context, size_t index) {
  const PieceSplit& split = *static_cast<const PieceSplit*>(context);
  PieceWork& piece = split.pieces[index];
  CountSink sink{&piece.record};
  piece.record.status =
      readPiece(split, piece, piece.start, sink, &piece.record.stopped, &piece.record.count.cellLineBreaks);
}

void writePieceTask(void* context, size_t index) {
  const PieceSplit& split = *static_cast<const PieceSplit*>(context);
  PieceWork& piece = split.pieces[index];
  BulkPart& bulk = piece.bulk;
  BulkTextWriter writer(*split.doc, bulk);
  WriteSink sink{&writer, split.model};
  uint64_t lineBreaks = 0;
  const char* stopped = nullptr;
  // Only memory can fail a second read that the first passed.
  const Status s = readPiece(split, piece, piece.writeFrom, sink, &stopped, &lineBreaks);
  RV_CHECK(!s.ok() || stopped == piece.record.stopped);
  bulk.written = s.ok();
  bulk.lastText = writer.lastText();
}

// Sets what the piece's second read takes when it begins at `from`, a
// record end of the true read: the piece's start, or a record end its
// first read shares. False when neither (or the first read failed).
bool takePieceFrom(PieceWork& piece, const char* from) {
  const PieceRecord& record = piece.record;
  if (!record.status.ok()) return false;
  piece.writeFrom = from;
  if (from == piece.start) {
    piece.taken = record.count;
    return true;
  }
  for (uint32_t m = 0; m < record.markCount; ++m) {
    const PieceMark& mark = record.marks[m];
    if (mark.at != from) continue;
    piece.taken.size = record.count.size;
    piece.taken.size.remove(mark.count.size);
    piece.taken.raggedRows = record.count.raggedRows - mark.count.raggedRows;
    piece.taken.cellLineBreaks = record.count.cellLineBreaks - mark.count.cellLineBreaks;
    return true;
  }
  return false;
}

// Adds the counted pieces [first, end), which chain from where the builder
// stands, in bulk. False (nothing added) when the builder cannot take them
// so or a write fails.
Result<bool> writePieces(ReaderInput& input, CsvParser& csv, TableSink& sink, PieceSplit& split, size_t first,
                         size_t end, size_t maxHelpers, uint64_t minSlicedCommit) {
  BulkPart* parts[kMaxPieces];
  for (size_t k = first; k < end; ++k) {
    split.pieces[k].bulk.size = split.pieces[k].taken.size;
    parts[k - first] = &split.pieces[k].bulk;
  }
  PieceSplit chain = split;
  chain.pieces = split.pieces + first;
  if (!writeBulkParts(*input.builder, *input.arena, BulkTextShape::tableRows, parts, end - first, writePieceTask,
                      &chain, maxHelpers, minSlicedCommit)) {
    return false;
  }
  sink.cellRoom.valid = false;
  for (size_t k = first; k < end; ++k) {
    const PieceCount& taken = split.pieces[k].taken;
    sink.raggedRows += taken.raggedRows;
    csv.cellLineBreaks += taken.cellLineBreaks;
    const uint64_t rows = sink.rowsEnded + taken.size.rows;
    sink.rowsEnded = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
  }
  return true;
}

// Quotes in [p, end).
uint64_t countQuotes(const char* p, const char* end) {
  uint64_t quotes = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    quotes += InlinePayloads::countBits(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))));
  }
#endif
  for (; p != end; ++p) quotes += *p == '"';
  return quotes;
}

struct QuoteSpan {
  const char* from = nullptr;
  const char* to = nullptr;
  uint64_t quotes = 0;
};

void countQuotesTask(void* context, size_t index) {
  QuoteSpan& span = static_cast<QuoteSpan*>(context)[index];
  span.quotes = countQuotes(span.from, span.to);
}

// How far past a cut a line end outside quotes is looked for.
constexpr size_t kCutReach = size_t{64} << 10;

// Where the piece after `cut` begins: past the first line end from `cut`
// on with an even number of quotes before it (`odd`: the count before
// `cut` is odd), as every quoted section in most files holds, so that the
// line end is most likely one outside quotes. The first line end when none
// lies within reach; null when there is none. Either way a guess, which
// the pieces' chain then checks.
const char* cutAtLineEnd(const char* cut, const char* end, bool odd) {
  const auto* first = static_cast<const char*>(std::memchr(cut, '\n', static_cast<size_t>(end - cut)));
  if (first == nullptr) return nullptr;
  const char* reach = static_cast<size_t>(end - cut) > kCutReach ? cut + kCutReach : end;
  const char* p = cut;
  for (const char* lf = first; lf != nullptr && lf < reach;) {
    odd ^= (countQuotes(p, lf) & 1) != 0;
    if (!odd) return lf + 1;
    p = lf + 1;
    lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  }
  return first + 1;
}

// Reads the records from `from` (which begins one, with the body open) to
// the end in pieces.
Status readBodyInPieces(ReaderInput& input, CsvParser& csv, TableSink& sink, const char* from,
                        const BulkReadSplit& split) {
  const char* const end = csv.end;
  PieceWork pieces[kMaxPieces];
  const uint32_t wanted = split.pieces < kMaxPieces ? split.pieces : kMaxPieces;
  const auto length = static_cast<uint64_t>(end - from);
  // The quotes before each cut, counted in parallel, say which line ends
  // near it lie outside quotes.
  QuoteSpan spans[kMaxPieces];
  for (uint32_t j = 0; j + 1 < wanted; ++j) {
    spans[j].from = from + length * j / wanted;
    spans[j].to = from + length * (j + 1) / wanted;
  }
  runTasks(wanted - 1, split.maxHelpers, countQuotesTask, spans);
  size_t count = 0;
  pieces[0].start = from;
  bool odd = false;
  for (uint32_t j = 1; j < wanted; ++j) {
    odd ^= (spans[j - 1].quotes & 1) != 0;
    const char* cut = spans[j - 1].to;
    if (cut <= pieces[count].start) continue;
    const char* next = cutAtLineEnd(cut, end, odd);
    if (next == nullptr || next == end) break;
    if (next <= pieces[count].start) continue;
    pieces[count].stopAt = next;
    pieces[++count].start = next;
  }
  pieces[count++].stopAt = end;
  // No line end to cut at (lone CR line ends, or one long record): the
  // builder's own path is the faster one.
  if (count == 1) return parseRecords(csv, sink, from, end, &from);

  PieceSplit work{&csv, &input.arena->backing(), input.builder->document, pieces};
  runTasks(count, split.maxHelpers, countPieceTask, &work);

  const char* at = from;
  size_t next = 0;  // the piece whose cut range holds `at`
  while (at != end) {
    while (pieces[next].stopAt <= at) ++next;
    size_t chainEnd = next;
    const char* cursor = at;
    while (chainEnd < count && takePieceFrom(pieces[chainEnd], cursor)) {
      cursor = pieces[chainEnd].record.stopped;
      ++chainEnd;
    }
    if (chainEnd > next) {
      RV_TRY_ASSIGN(bool written, writePieces(input, csv, sink, work, next, chainEnd, split.maxHelpers,
                                                            split.minSlicedCommit));
      if (written) {
        at = cursor;
        continue;
      }
    }
    // The builder's own path, to the end of the cut range.
    RV_TRY(parseRecords(csv, sink, at, pieces[next].stopAt, &at));
  }
  return kOk;
}

// What the records of [p, end) add to the document, about: every separator
// and line break ends a cell, and every run of spaces parts two words.
// Quotes are not followed, so one of those inside a quoted field counts
// too, and a little room is left over.
BulkTextSize estimateTable(const char* p, const char* end, char separator) {
  const auto bytes = static_cast<uint64_t>(end - p);
  uint64_t separators = 0;
  uint64_t breaks = 0;
  uint64_t spaces = 0;
  uint64_t spaceRuns = 0;
  bool lastSpace = false;
  const auto countByte = [&](char c) {
    separators += c == separator;
    breaks += c == '\n';
    spaces += c == ' ';
    spaceRuns += c == ' ' && !lastSpace;
    lastSpace = c == ' ';
  };
  if (p != end) countByte(*p++);
#if defined(__SSE2__)
  // Byte counters, one lane per byte position, summed up before any can
  // wrap; a space begins a run where the byte before it is none.
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i zero = _mm_setzero_si128();
  const auto sum = [&](__m128i counts) {
    const __m128i halves = _mm_sad_epu8(counts, zero);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  };
  while (end - p >= 16) {
    __m128i sepCounts = zero;
    __m128i lfCounts = zero;
    __m128i spaceCounts = zero;
    __m128i runCounts = zero;
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i isSpace = _mm_cmpeq_epi8(v, space);
      sepCounts = _mm_sub_epi8(sepCounts, _mm_cmpeq_epi8(v, sep));
      lfCounts = _mm_sub_epi8(lfCounts, _mm_cmpeq_epi8(v, lf));
      spaceCounts = _mm_sub_epi8(spaceCounts, isSpace);
      runCounts = _mm_sub_epi8(runCounts, _mm_andnot_si128(_mm_cmpeq_epi8(before, space), isSpace));
    }
    separators += sum(sepCounts);
    breaks += sum(lfCounts);
    spaces += sum(spaceCounts);
    spaceRuns += sum(runCounts);
  }
  if (bytes > 0) lastSpace = p[-1] == ' ';
#endif
  while (p != end) countByte(*p++);
  BulkTextSize size;
  size.rows = breaks + 1;
  const uint64_t cells = separators + breaks + 1;
  size.ranges = cells;
  size.blocks = 3 + size.rows + 2 * cells;  // the table, its head and body, the rows, cells and leaves
  size.spans = cells + spaceRuns;
  size.inlines = size.spans + spaceRuns;
  size.poolBytes = bytes - separators - breaks - spaces;
  return size;
}

Status readTable(ReaderInput& input, CsvParser& csv, const BulkReadSplit& split) {
  DocumentBuilder& builder = *input.builder;
  const bool inPieces = static_cast<size_t>(csv.end - csv.begin) >= split.minBytes && split.pieces > 1 &&
                        (split.maxHelpers == 0 || idleCores() > 0);
  // Read on the builder's own path, the table's lists are sized once from
  // the input; read in pieces, each run of them is sized as it is counted.
  if (!inPieces) RV_TRY(reserveEstimate(builder, estimateTable(csv.begin, csv.end, csv.separator)));
  TableSink sink(input);
  {
    Vec<ColumnAlignment> alignments(input.arena);
    RV_TRY(alignments.resize(csv.expectedWidth));  // zero-filled: every column default
    Result<uint32_t> table = openTable(builder, alignments.span());
    alignments.release();
    if (!table.ok()) return table.error();
    sink.table = *table;
  }

  const char* at = csv.begin;
  Status read = kOk;
  if (inPieces) {
    // The head row and the first body row on the builder's own path: the
    // pieces then only add rows to an open body.
    sink.stopRows = 2;
    read = parseRecords(csv, sink, at, at, &at);
    if (read.ok() && at != csv.end) read = readBodyInPieces(input, csv, sink, at, split);
  } else {
    read = parseRecords(csv, sink, at, csv.end, &at);
  }
  // Rows read before a failure were ragged all the same.
  const Status reported = sink.reportRaggedRows();
  RV_TRY(read);
  RV_TRY(reported);
  if (sink.bodyOpen) {
    closeBlock(builder, sink.body);
    sink.bodyOpen = false;
  }
  closeBlock(builder, sink.table);
  return kOk;
}

// A limit met part way: how far the read got says what the whole input
// needs. It got into the field being built, which lies in the input unless
// it was pieced together, and everything before it is built.
ReadPoint csvReached(const void* parser, const char* refused) {
  const auto& csv = *static_cast<const CsvParser*>(parser);
  const std::string_view all(csv.begin, static_cast<size_t>(csv.end - csv.begin));
  const auto record = static_cast<uint64_t>(csv.recordStart - csv.begin);
  uint64_t start = 0;
  if (csv.buffered || csv.viewLength == 0 || !offsetIn(all, csv.viewStart, &start) || start < record) {
    return {record, record};
  }
  return progressInto(all, start, start + csv.viewLength, refused);
}

}  // namespace

Status readCsv(ReaderInput& input) { return readCsvSplit(input, defaultBulkReadSplit()); }

Status readCsvSplit(ReaderInput& input, const BulkReadSplit& split) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  const std::string_view text = textWithoutByteOrderMark(input.source.bytes);
  RV_TRY(requireUtf8Text(*input.collector, input.source.bytes, text, invalidUtf8Report()));
  if (text.empty()) return kOk;

  CsvParser csv(input.arena);
  csv.begin = text.data();
  csv.end = text.data() + text.size();
  csv.recordStart = csv.begin;
  csv.separator = chooseSeparator(input.source.name, csv.begin, csv.end);
  const StopBytes& stops = csv.separator == '\t' ? kTabStops : kCommaStops;
  // More columns than a 32-bit count cannot be a table (needs over 4 GiB).
  if (!countFirstRecord(stops, csv.separator, csv.begin, csv.end, &csv.expectedWidth)) return Error::LimitExceeded;

  const ReadProgressScope progress(*input.builder, {csvReached, &csv, static_cast<uint64_t>(csv.end - csv.begin)});
  RV_TRY(readTable(input, csv, split));
  if (csv.cellLineBreaks != 0) {
    const uint32_t count = csv.cellLineBreaks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(csv.cellLineBreaks);
    RV_TRY(input.collector->addReport(cellLineBreakReport(count)));
  }
  return kOk;
}

}  // namespace ravlin
