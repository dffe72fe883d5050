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

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/checked.h"
#include "core/utf.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/text/readers.h"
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

// The state of one read; lives on readCsv's stack.
struct CsvParser {
  ReaderInput* input = nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;

  // The current field: a view into the input while it is one run, else the
  // buffer (emptied after each field, its capacity kept).
  const char* viewStart = nullptr;
  size_t viewLength = 0;
  bool buffered = false;
  ByteBuffer buffer;

  uint32_t row = kNone;
  bool rowOpen = false;
  uint32_t fieldsInRow = 0;
  uint32_t expectedWidth = 0;
  uint32_t rowsEnded = 0;
  uint32_t head = kNone;
  bool headOpen = false;
  uint32_t body = kNone;
  bool bodyOpen = false;
  uint32_t table = kNone;
  char separator = ',';
  uint64_t cellLineBreaks = 0;  // kept by quoted sections
  // Every cell is alike (emitCellParagraph's record), so the builder's room
  // carries from cell to cell.
  TableCellRecord cellRecord{};
  TextCellRoom cellRoom;

  explicit CsvParser(ReaderInput& in) : input(&in), buffer(in.arena) {
    cellRecord.row_span = 1;
    cellRecord.col_span = 1;
    cellRecord.alignment = ColumnAlignment::default_;
  }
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

// Emits the field as one cell of the current row, opening the row (and the
// head or the body) first when none is open.
[[gnu::always_inline]] inline Status endCsvField(CsvParser& csv) {
  DocumentBuilder& builder = *csv.input->builder;
  if (!csv.rowOpen) {
    if (csv.rowsEnded == 0) {
      RV_TRY_ASSIGN(csv.head, openBlock(builder, BlockKind::table_head, 0));
      csv.headOpen = true;
    } else if (csv.rowsEnded == 1) {
      RV_TRY_ASSIGN(csv.body, openTableBody(builder));
      csv.bodyOpen = true;
    }
    RV_TRY_ASSIGN(csv.row, openBlock(builder, BlockKind::table_row, 0, csv.cellRoom));
    csv.rowOpen = true;
    csv.fieldsInRow = 0;
  }
  RV_TRY(addTextCell(builder, csv.cellRecord, csv.field(), csv.cellRoom));
  csv.viewLength = 0;
  csv.buffered = false;
  csv.buffer.clear();
  // The row's cells are nodes, and nodes stop at max_nodes, far below 2^32.
  csv.fieldsInRow = addOrDie(csv.fieldsInRow, 1u);
  return kOk;
}

// Closes the open row (and after the first row the head) and notes a row
// whose width differs from the first row's. Nothing when no row is open.
Status endCsvRow(CsvParser& csv) {
  if (!csv.rowOpen) return kOk;
  DocumentBuilder& builder = *csv.input->builder;
  closeBlock(builder, csv.row);
  csv.rowOpen = false;
  if (csv.headOpen) {
    closeBlock(builder, csv.head);
    csv.headOpen = false;
  }
  if (csv.fieldsInRow != csv.expectedWidth) RV_TRY(csv.input->collector->addReport(raggedRowReport()));
  csv.rowsEnded = addSaturating(csv.rowsEnded, 1u);
  return kOk;
}

Status endCsvRecord(CsvParser& csv, bool pending) {
  if (!pending && csv.fieldEmpty() && !csv.rowOpen) return kOk;  // an empty line
  RV_TRY(endCsvField(csv));
  return endCsvRow(csv);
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

Status parseRecords(CsvParser& csv) {
  const StopBytes& stops = csv.separator == '\t' ? kTabStops : kCommaStops;
  const char separator = csv.separator;
  const char* const end = csv.end;
  const char* p = csv.begin;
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
        if (q == nullptr) {
          RV_TRY(csv.input->collector->addReport(unterminatedQuoteReport()));
          return Error::Malformed;
        }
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
      RV_TRY(endCsvField(csv));
      pending = false;
    } else {
      // CR LF is one break; a lone CR or LF is one each.
      if (c == '\r' && p != end && *p == '\n') ++p;
      RV_TRY(endCsvRecord(csv, pending));
      pending = false;
    }
  }
  // A last record without a line break still counts.
  return endCsvRecord(csv, pending);
}

}  // namespace

Status readCsv(ReaderInput& input) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  const std::string_view text = textWithoutByteOrderMark(input.source.bytes);
  RV_TRY(requireUtf8Text(*input.collector, input.source.bytes, text, invalidUtf8Report()));
  if (text.empty()) return kOk;

  CsvParser csv(input);
  csv.begin = text.data();
  csv.end = text.data() + text.size();
  csv.separator = chooseSeparator(input.source.name, csv.begin, csv.end);
  const StopBytes& stops = csv.separator == '\t' ? kTabStops : kCommaStops;
  // More columns than a 32-bit count cannot be a table (needs over 4 GiB).
  if (!countFirstRecord(stops, csv.separator, csv.begin, csv.end, &csv.expectedWidth)) return Error::LimitExceeded;

  DocumentBuilder& builder = *input.builder;
  {
    Vec<ColumnAlignment> alignments(input.arena);
    RV_TRY(alignments.resize(csv.expectedWidth));  // zero-filled: every column default
    Result<uint32_t> table = openTable(builder, alignments.span());
    alignments.release();
    if (!table.ok()) return table.error();
    csv.table = *table;
  }

  RV_TRY(parseRecords(csv));
  if (csv.bodyOpen) {
    closeBlock(builder, csv.body);
    csv.bodyOpen = false;
  }
  closeBlock(builder, csv.table);
  if (csv.cellLineBreaks != 0) {
    const uint32_t count = csv.cellLineBreaks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(csv.cellLineBreaks);
    RV_TRY(input.collector->addReport(cellLineBreakReport(count)));
  }
  return kOk;
}

}  // namespace ravlin
