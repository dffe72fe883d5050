// The workbook stream is copied out of the compound file once and walked in
// place: first its globals (formats, cell formats, shared strings, the
// sheet list), then each worksheet's records from the offset the sheet list
// gives. A worksheet is walked first to measure it (its width, and whether
// its cells come in row and column order, as every producer writes them),
// then to build it, each cell shown as it is met. Without cell facets, the
// rows past the second are counted on that walk and written in bulk on one
// more, into room reserved once, so that the Document's lists never grow
// and copy on the way. A sheet whose cells come out of order is built from
// its cells' positions, sorted.
//
// Memory: the reader's state, the compound file's tables and the stream
// live in a scratch arena released when it returns; the cell texts of a row
// in a row arena released at the row's end.
#include "readers/legacy/xls_reader.h"

#include <algorithm>
#include <tuple>

#include "containers/compound_file.h"
#include "core/byte_cursor.h"
#include "core/checked.h"
#include "document/builder.h"
#include "document/bulk_text.h"
#include "document/inline_payloads.h"
#include "document/reader_helpers.h"
#include "readers/legacy/biff_records.h"
#include "readers/legacy/legacy_container.h"
#include "readers/legacy/legacy_text.h"
#include "readers/sheets/binary_cells.h"
#include "readers/sheets/number_format.h"
#include "readers/sheets/sheet_reports.h"
#include "readers/sheets/sheet_table.h"
#include "readers/sheets/sheet_workbook.h"

namespace ravlin {

namespace {

// Record ids of [MS-XLS] that the reader acts on.
enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDate1904 = 0x0022,
  kFilepass = 0x002F,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

constexpr uint16_t kBiff8 = 0x0600;
constexpr uint32_t kMaxSharedStrings = 4194304;
constexpr uint32_t kLastColumn = kMaxSheetColumns - 1;

// --- reports

constexpr Direction kCheckFile[] = {{
    "Check the file",
    "Open the file in Excel or LibreOffice to verify it is intact, and check the detected format.",
}};
constexpr Direction kReexport[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy, or export it as .xlsx.",
}};
constexpr Direction kDecrypt[] = {{
    "Decrypt it first",
    "Open the workbook in Excel with its password, save an unencrypted copy, and convert that.",
}};
constexpr Direction kResave[] = {{
    "Re-save in a newer format",
    "Open the workbook in Excel or LibreOffice and save it as .xls (Excel 97) or .xlsx, then convert that.",
}};
constexpr Direction kRecalculate[] = {{
    "Recalculate and re-save",
    "Open the workbook, let it recalculate, save, and convert again; the cached values will then be present.",
}};
constexpr Direction kKeepSource[] = {{
    "Keep the source",
    "Charts and macro sheets exist only in the source workbook; keep it alongside the Markdown.",
}};
constexpr Direction kReexportCells[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice, or export it as .xlsx, and convert again.",
}};

constexpr std::string_view kStreams[] = {"Workbook", "Book"};
constexpr LegacyContainerTexts kContainer = {
    "xls.not-a-compound-file",
    "NOT A READABLE EXCEL FILE",
    kCheckFile,
    kStreams,
    "xls.missing-workbook",
    "THE WORKBOOK STREAM IS MISSING",
    "The compound file opens but has no readable Workbook stream, so it is not an Excel workbook.",
    kReexport};

constexpr SheetReportCodes kCodes = {
    .notAnArchive = "xls.not-a-compound-file",
    .notAnArchiveTitle = "NOT A READABLE EXCEL FILE",
    .sharedStringMissing = "xls.shared-string-missing",
    .cellsBeyondColumnLimit = "xls.cells-beyond-column-limit",
    .gridFacetsTruncated = "xls.grid-facets-truncated",
    .cellLineBreaks = "xls.cell-line-breaks",
};

constexpr SheetLossTexts kSheetSkipped = {
    "xls.sheet-skipped", "SOME SHEETS COULD NOT BE READ",
    "One or more worksheets named by the workbook lie outside its record stream, or where other sheets' records "
    "lie.",
    "Those sheets are absent from the output.", kRecoverSheetsDirections};
constexpr SheetLossTexts kDuplicateCells = {
    "xls.duplicate-cells", "CELLS STORED TWICE WERE DROPPED",
    "A sheet stores more than one value for the same cell, which a sound workbook never does.",
    "The later values of those cells are absent from the output.", kReexportCells};

constexpr LegacyLossTexts kFormulaWithoutValue = {
    "xls.formula-without-cached-value", "FORMULAS WITHOUT CACHED VALUES",
    "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.",
    "Those cells are empty in the output.", kRecalculate, Severity::Note, LossGrade::Dropped};
constexpr LegacyLossTexts kFormulasRecalculated = {
    "xls.formulas-need-recalculation", "FORMULA RESULTS MAY BE OUT OF DATE",
    "Some formulas are marked to be recalculated whenever the workbook opens (volatile functions such as TODAY or "
    "RAND, or a program that saved them without computing them), and ravlin does not evaluate formulas.",
    "Those cells show the result stored in the file, which may differ from what a spreadsheet program shows.",
    kRecalculate, Severity::Warning, LossGrade::Dropped};
constexpr LegacyLossTexts kChartSheetsDropped = {
    "xls.chart-sheets-dropped", "CHART AND MACRO SHEETS DROPPED",
    "The workbook has sheets that are not worksheets: charts, macro sheets or code modules.",
    "Those sheets are absent from the output.", kKeepSource, Severity::Warning, LossGrade::Dropped};

// --- reader state

struct XlsSheet {
  std::string_view name;
  uint32_t offset = 0;  // of the sheet's BOF in the stream
};

// Where a cell came from: the record at `at` in the stream (for a formula's
// string result, the STRING record after it) and, in a MULRK, the entry.
struct XlsCellRef {
  uint32_t row = 0;
  uint32_t col = 0;
  uint64_t at = 0;
  uint32_t entry = 0;
  bool recalculated = false;  // a formula's stored result, marked to be recalculated on open
};

struct XlsReader : SheetWorkbook {
  explicit XlsReader(ReaderInput& in)
      : SheetWorkbook(in), sheets(&scratch), units(&scratch), text(&scratch), generalStyles(&scratch) {}
  std::span<const uint8_t> stream;  // the workbook stream, in `scratch`
  Vec<XlsSheet> sheets;
  ByteBuffer units;  // 16-bit characters of a string being decoded
  ByteBuffer text;   // the string last decoded
  // Per cell format, whether it is the general format: most cells are
  // numbers under it, shown without formatting.
  Vec<uint8_t> generalStyles;
  char shortNumber[kShortGeneralCapacity];  // the text of the number last shown under it
  // Bytes of records the sheet walks may still read. The worksheets of a
  // sound workbook are disjoint stretches of the stream, each charged twice;
  // sheets that claim the same records again (a thousand sheet entries at
  // one offset) would walk the stream over and over.
  uint64_t walkBudget = 0;
  bool sawBof = false;
  bool formulaWithoutValue = false;
  uint32_t recalculated = 0;  // shown formula results marked to be recalculated
  uint32_t otherSheets = 0;   // charts, macro sheets, modules
};

// --- globals

// Reads the next string at the cursor into r.text: false when it does not
// read (a damaged record chain), OutOfMemory as an error.
Result<bool> readString(XlsReader& r, BiffRecordCursor& cursor) {
  r.text.clear();
  const Status read = appendBiffUnicodeString(cursor, r.text, r.units);
  if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
  return read.ok();
}

Status readSharedStrings(XlsReader& r, std::span<const uint8_t> payload, ByteCursor& stream) {
  if (payload.size() < 8) return kOk;
  uint32_t count = loadU32(payload, 4);
  if (count > kMaxSharedStrings) count = kMaxSharedStrings;
  SharedStrings& strings = r.strings;
  BiffRecordCursor cursor{payload, 8, &stream};
  for (uint32_t i = 0; i < count; ++i) {
    Status read = appendBiffUnicodeString(cursor, strings.bytes, r.units);
    if (read.ok()) read = strings.finishEntry();
    if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (!read.ok()) {
      // The table ends at the first string that does not read; cells that
      // refer past it are counted as missing their text.
      strings.dropUnfinished();
      break;
    }
  }
  return kOk;
}

Status readBoundSheet(XlsReader& r, std::span<const uint8_t> payload) {
  if (payload.size() < 8) return kOk;
  if (payload[5] != 0) {
    r.otherSheets = addSaturating(r.otherSheets, 1u);
    return kOk;
  }
  const size_t chars = payload[6];
  ByteBuffer name(&r.scratch);
  if ((payload[7] & 0x01) != 0) {
    const size_t end = std::min(payload.size(), 8 + 2 * chars);
    RV_TRY(utf16leToUtf8Append(name, payload.subspan(8, end - 8)));
  } else {
    const size_t end = std::min(payload.size(), 8 + chars);
    RV_TRY(appendWindows1252(name, payload.subspan(8, end - 8)));
  }
  return r.sheets.push(XlsSheet{name.view(), loadU32(payload, 0)});
}

Status readGlobals(XlsReader& r) {
  ReaderInput& input = r.input;
  ByteCursor stream(r.stream);
  for (;;) {
    const BiffRecord record = nextBiffRecord(stream);
    if (!record.present || record.id == kEof) break;
    const std::span<const uint8_t> payload = record.payload;
    switch (record.id) {
      case kBof:
        if (payload.size() < 4) return reportLegacyMissing(input, kContainer);
        if (!r.sawBof && loadU16(payload, 0) != kBiff8) {
          return reportLegacyFatal(input, "xls.unsupported-biff", "ONLY BIFF8 WORKBOOKS ARE READ",
                                   "This workbook uses a BIFF version older than Excel 97 (BIFF8), which this "
                                   "reader does not decode.",
                                   kResave);
        }
        r.sawBof = true;
        break;
      case kFilepass:
        return reportLegacyFatal(input, "xls.encryption-refused", "THE WORKBOOK IS ENCRYPTED",
                                 "The workbook carries a FILEPASS record, and ravlin never attempts decryption.",
                                 kDecrypt);
      case kDate1904:
        if (payload.size() >= 2) r.date1904 = loadU16(payload, 0) == 1;
        break;
      case kBoundSheet:
        RV_TRY(readBoundSheet(r, payload));
        break;
      case kXf:
        if (payload.size() >= 4) RV_TRY(r.styleFormats.push(r.numberFormat(loadU16(payload, 2))));
        break;
      case kFormat: {
        if (payload.size() < 2) break;
        BiffRecordCursor cursor{payload, 2, &stream};
        RV_TRY_ASSIGN(const bool read, readString(r, cursor));
        if (read) RV_TRY(r.setNumberFormat(loadU16(payload, 0), parseFormatCode(r.text.view())));
        break;
      }
      case kSst:
        RV_TRY(readSharedStrings(r, payload, stream));
        break;
      default:
        break;
    }
  }
  // A stream without a BOF is no workbook, whatever else it holds.
  if (!r.sawBof) return reportLegacyMissing(input, kContainer);
  RV_TRY(r.generalStyles.reserve(r.styleFormats.size()));
  for (const SheetNumberFormat& format : r.styleFormats) r.generalStyles.pushUnchecked(format.isGeneral() ? 1 : 0);
  return kOk;
}

// --- cells

struct SheetCounts {
  uint64_t beyondLimit = 0;
  uint64_t duplicates = 0;
  uint64_t missingStrings = 0;
  uint32_t recalculated = 0;  // shown formula results marked to be recalculated
};

// Walks the records of the worksheet at `offset` and calls `visit` with
// each cell in stream order. The walk ends at the sheet's EOF (embedded
// substreams, such as a chart's, nest BOF and EOF inside it), a truncated
// record or the end of the stream. With `charge`, the walk is charged
// twice (for this walk and the build's) against r.walkBudget, and stops
// with *overBudget set when that runs out. A build in bulk walks the sheet
// two or three times more, uncharged: the work stays within a few walks of
// each charged one.
template <class Visit>
Status walkCells(XlsReader& r, uint32_t offset, SheetCounts& counts, Visit&& visit, bool charge = false,
                 bool* overBudget = nullptr) {
  ByteCursor stream(r.stream);
  stream.position = offset;
  uint32_t depth = 0;
  // A FORMULA whose result is a string is followed by a STRING record with
  // it; records of other kinds (shared formulas, arrays) may stand between.
  bool expectString = false;
  uint32_t formulaRow = 0;
  uint32_t formulaCol = 0;
  bool formulaRecalculated = false;
  for (;;) {
    const uint64_t at = stream.position;
    const BiffRecord record = nextBiffRecord(stream);
    if (!record.present) return kOk;
    if (charge) {
      const uint64_t cost = 2 * (stream.position - at);
      if (cost > r.walkBudget) {
        *overBudget = true;
        return kOk;
      }
      r.walkBudget -= cost;
    }
    const std::span<const uint8_t> p = record.payload;
    switch (record.id) {
      case kBof:
        depth = addSaturating(depth, 1u);
        continue;
      case kEof:
        if (depth < 2) return kOk;
        --depth;
        continue;
      case kString: {
        if (!expectString) continue;
        expectString = false;
        BiffRecordCursor cursor{p, 0, &stream};
        RV_TRY_ASSIGN(const bool read, readString(r, cursor));
        if (read) RV_TRY(visit(XlsCellRef{formulaRow, formulaCol, at, 0, formulaRecalculated}));
        continue;
      }
      case kNumber:
      case kRk:
      case kMulRk:
      case kLabelSst:
      case kLabel:
      case kBoolErr:
      case kFormula:
        expectString = false;
        break;
      default:
        continue;
    }
    if (p.size() < 6) continue;
    XlsCellRef ref{loadU16(p, 0), loadU16(p, 2), at, 0};
    switch (record.id) {
      case kNumber:
        if (p.size() >= 14) RV_TRY(visit(ref));
        break;
      case kRk:
        if (p.size() >= 10) RV_TRY(visit(ref));
        break;
      case kMulRk:
        if (p.size() >= 12) {
          // Entries of an XF index and an RK number for successive columns;
          // the last column field after them is not needed.
          const uint32_t first = ref.col;
          const uint32_t entries = static_cast<uint32_t>((p.size() - 6) / 6);
          for (uint32_t i = 0; i < entries; ++i) {
            ref.col = first + i;
            ref.entry = i;
            RV_TRY(visit(ref));
          }
        }
        break;
      case kLabelSst:
        if (p.size() >= 10) {
          if (loadU32(p, 6) < r.strings.size()) {
            RV_TRY(visit(ref));
          } else {
            ++counts.missingStrings;
          }
        }
        break;
      case kLabel: {
        BiffRecordCursor cursor{p, 6, &stream};
        RV_TRY_ASSIGN(const bool read, readString(r, cursor));
        if (read) RV_TRY(visit(ref));
        break;
      }
      case kBoolErr:
        if (p.size() >= 8) RV_TRY(visit(ref));
        break;
      case kFormula:
        if (p.size() < 14) break;
        // fAlwaysCalc: the stored result is not to be trusted as it stands
        ref.recalculated = p.size() >= 16 && (loadU16(p, 14) & 0x0001) != 0;
        if (loadU16(p, 12) != 0xFFFF) {
          RV_TRY(visit(ref));
          break;
        }
        switch (p[6]) {
          case 0:  // a string, in the STRING record to come
            expectString = true;
            formulaRow = ref.row;
            formulaCol = ref.col;
            formulaRecalculated = ref.recalculated;
            break;
          case 1:  // boolean
          case 2:  // error
            RV_TRY(visit(ref));
            break;
          case 3:  // the empty string: nothing to show, nothing lost
            break;
          default:
            r.formulaWithoutValue = true;
            break;
        }
        break;
      default:
        break;
    }
  }
}

struct ShownCell {
  std::string_view text;
  std::string_view exact;  // a number's facet text: every digit that reads back to it
  GridValueType type = GridValueType::text;
};

Result<ShownCell> shownNumber(XlsReader& r, double value, uint16_t xf, bool facets) {
  // A format index past the table stands for the general format.
  if (!facets && (xf >= r.generalStyles.size() || r.generalStyles[xf] != 0)) {
    const size_t length = formatShortGeneral(value, r.shortNumber);
    if (length != 0) return ShownCell{std::string_view(r.shortNumber, length), {}, GridValueType::number};
  }
  const SheetNumberFormat format = r.styleFormat(xf);
  ShownCell shown;
  shown.type = isDateKind(format.kind) ? GridValueType::date : GridValueType::number;
  RV_TRY_ASSIGN(shown.text, formatShownNumber(r.rowArena, value, format, r.date1904));
  if (facets) {
    RV_TRY_ASSIGN(shown.exact, showSheetNumber(r.rowArena, value, format.kind, r.date1904));
  }
  return shown;
}

ShownCell shownText(std::string_view text, GridValueType type) { return ShownCell{text, text, type}; }

ShownCell shownFlag(uint8_t value, bool isError) {
  if (isError) return shownText(sheetErrorText(value), GridValueType::error_value);
  return shownText(value != 0 ? "TRUE" : "FALSE", GridValueType::boolean);
}

// The display text of the cell `ref` names (walkCells made sure it has one).
Result<ShownCell> showCell(XlsReader& r, const XlsCellRef& ref, bool facets) {
  ByteCursor stream(r.stream);
  stream.position = ref.at;
  const BiffRecord record = nextBiffRecord(stream);
  const std::span<const uint8_t> p = record.payload;
  switch (record.id) {
    case kNumber:
      return shownNumber(r, loadF64(p, 6), loadU16(p, 4), facets);
    case kRk:
      return shownNumber(r, decodeRkNumber(loadU32(p, 6)), loadU16(p, 4), facets);
    case kMulRk: {
      const size_t at = 4 + 6 * size_t{ref.entry};
      return shownNumber(r, decodeRkNumber(loadU32(p, at + 2)), loadU16(p, at), facets);
    }
    case kLabelSst:
      return shownText(r.strings.at(loadU32(p, 6)), GridValueType::text);
    case kLabel:
    case kString: {
      BiffRecordCursor cursor{p, record.id == kLabel ? 6u : 0u, &stream};
      RV_TRY_ASSIGN(const bool read, readString(r, cursor));
      return shownText(read ? r.text.view() : std::string_view{}, GridValueType::text);
    }
    case kBoolErr:
      return shownFlag(p[6], p[7] != 0);
    case kFormula:
      if (loadU16(p, 12) != 0xFFFF) return shownNumber(r, loadF64(p, 6), loadU16(p, 4), facets);
      return shownFlag(p[8], p[6] == 2);
    default:
      RV_UNREACHABLE();
  }
}

// Where the cells of a sheet go, a row at a time, each row filled up to the
// table's width: the table itself (TableRows), or the count and then the
// write of body rows added in bulk (CountRows, WriteRows). placeCell
// decides for all three which cells are shown, dropped or counted.
template <class Rows>
Status placeCell(XlsReader& r, Rows& rows, SheetCounts& counts, const XlsCellRef& ref) {
  if (!rows.rowOpen() || ref.row != rows.row) {
    if (rows.rowOpen()) {
      RV_TRY(rows.endRow());
      r.rowArena.releaseAll();
    }
    RV_TRY(rows.beginRow());
    rows.row = ref.row;
  }
  if (ref.col > kLastColumn) {
    ++counts.beyondLimit;
    rows.markContent();  // a table the loss report can point to
    return kOk;
  }
  // Cells come sorted: one behind the filled position stands where a cell
  // was already shown.
  if (ref.col < rows.cells()) {
    ++counts.duplicates;
    return kOk;
  }
  RV_TRY(rows.fillTo(ref.col));
  if (ref.recalculated) counts.recalculated = addSaturating(counts.recalculated, 1u);
  RV_TRY_ASSIGN(const ShownCell shown, showCell(r, ref, rows.wantsFacets()));
  return rows.cell(ref, shown);
}

struct TableRows {
  SheetTable& table;
  const XlsSheet& sheet;
  uint32_t row = 0;

  bool rowOpen() const { return table.rowOpen; }
  uint32_t cells() const { return table.cells; }
  bool wantsFacets() const { return table.wantsFacets(); }
  Status beginRow() { return table.beginRow(); }
  Status endRow() { return table.endRow(true); }
  Status fillTo(uint32_t count) { return table.fillTo(count); }
  void markContent() { table.hasContent = true; }
  Status cell(const XlsCellRef& ref, const ShownCell& shown) {
    if (shown.text.empty() || !table.wantsFacets()) return table.cell(shown.text, nullptr);
    GridInput grid;
    grid.sheet = sheet.name;
    grid.row = ref.row;
    grid.col = ref.col;
    grid.cached = shown.exact;
    grid.value_type = shown.type;
    return table.cell(shown.text, &grid);
  }
};

// What the bulk rows add, and what the table would have noted of their texts.
struct CountRows {
  uint32_t width = 0;
  uint32_t row = 0;
  bool open = false;
  uint32_t filled = 0;
  BulkTextSize size;
  uint64_t lineBreaks = 0;
  bool hasContent = false;

  bool rowOpen() const { return open; }
  uint32_t cells() const { return filled; }
  static bool wantsFacets() { return false; }
  Status beginRow() {
    open = true;
    filled = 0;
    return kOk;
  }
  Status endRow() {
    RV_TRY(fillTo(width));
    countTextCellRow(size, filled);
    open = false;
    return kOk;
  }
  Status fillTo(uint32_t count) {
    for (; filled < count; ++filled) countTextCell(size, {});
    return kOk;
  }
  void markContent() { hasContent = true; }
  Status cell(const XlsCellRef&, const ShownCell& shown) {
    countTextCell(size, shown.text);
    ++filled;
    if (!shown.text.empty()) {
      hasContent = true;
      lineBreaks += countLineBreaks(shown.text);
    }
    return kOk;
  }
};

struct WriteRows {
  BulkTextWriter& writer;
  uint32_t width = 0;
  uint32_t row = 0;
  bool open = false;
  uint32_t filled = 0;

  bool rowOpen() const { return open; }
  uint32_t cells() const { return filled; }
  static bool wantsFacets() { return false; }
  Status beginRow() {
    writer.openRow();
    open = true;
    filled = 0;
    return kOk;
  }
  Status endRow() {
    RV_TRY(fillTo(width));
    writer.closeRow();
    open = false;
    return kOk;
  }
  Status fillTo(uint32_t count) {
    for (; filled < count; ++filled) writer.cell({}, nullptr);
    return kOk;
  }
  static void markContent() {}
  Status cell(const XlsCellRef&, const ShownCell& shown) {
    writer.cell(shown.text, shown.text.data() + shown.text.size());
    ++filled;
    return kOk;
  }
};

// Rows before this many go through the table, so that the bulk rows only
// add to an open body.
constexpr uint32_t kRowsBeforeBulk = 2;

struct BulkSheet {
  XlsReader& r;
  const XlsSheet& sheet;
  uint32_t width;
  uint32_t fromRow;  // the sheet row the bulk rows begin at
  BulkPart part;
  Status status = kOk;
};

void writeBulkSheet(void* context, size_t) {
  BulkSheet& bulk = *static_cast<BulkSheet*>(context);
  BulkTextWriter writer(*bulk.r.input.builder->document, bulk.part);
  WriteRows rows{writer, bulk.width};
  SheetCounts ignored;
  bulk.status = walkCells(bulk.r, bulk.sheet.offset, ignored, [&](const XlsCellRef& ref) -> Status {
    return ref.row < bulk.fromRow ? kOk : placeCell(bulk.r, rows, ignored, ref);
  });
  if (bulk.status.ok() && rows.open) bulk.status = rows.endRow();
  bulk.r.rowArena.releaseAll();
  bulk.part.written = bulk.status.ok();
  bulk.part.lastText = writer.lastText();
}

// Builds a sheet whose cells come in order and carry no facets: its first
// rows through the table, the rest counted, then added in bulk (the room for
// all of them reserved at once, no list growing as it goes). When the builder
// cannot take them so, they go through the table after all.
Status buildOrderedSheet(XlsReader& r, const XlsSheet& sheet, SheetTable& table, SheetCounts& counts) {
  TableRows direct{table, sheet};
  CountRows counted;
  counted.width = table.width;
  uint32_t rowsSeen = 0;
  uint32_t lastRow = 0;
  uint32_t fromRow = 0;
  bool inBulk = false;
  auto route = [&](const XlsCellRef& ref) -> Status {
    if (rowsSeen == 0 || ref.row != lastRow) {
      ++rowsSeen;
      lastRow = ref.row;
      if (rowsSeen == kRowsBeforeBulk + 1) {
        RV_TRY(table.endRow(true));
        r.rowArena.releaseAll();
        inBulk = true;
        fromRow = ref.row;
      }
    }
    return inBulk ? placeCell(r, counted, counts, ref) : placeCell(r, direct, counts, ref);
  };
  RV_TRY(walkCells(r, sheet.offset, counts, route));
  if (!inBulk) return kOk;
  RV_TRY(counted.endRow());
  r.rowArena.releaseAll();

  BulkSheet bulk{r, sheet, table.width, fromRow, {}};
  bulk.part.size = counted.size;
  BulkPart* parts[] = {&bulk.part};
  if (writeBulkParts(*r.input.builder, r.partArena, BulkTextShape::tableRows, parts, 1, writeBulkSheet, &bulk, 0,
                     InlinePayloads::kMinSlicedCommit)) {
    table.room.valid = false;
    table.rowsDone = addSaturating(table.rowsDone, static_cast<uint32_t>(counted.size.rows));
    table.lineBreaks += counted.lineBreaks;
    table.hasContent = table.hasContent || counted.hasContent;
    return kOk;
  }
  if (bulk.status.error() == Error::OutOfMemory) return Error::OutOfMemory;
  // Refused (a limit, or lists the writer cannot fill): the rows go
  // through the table, their cells counted once already.
  SheetCounts again;
  return walkCells(r, sheet.offset, again, [&](const XlsCellRef& ref) -> Status {
    return ref.row < fromRow ? kOk : placeCell(r, direct, again, ref);
  });
}

Status buildSheet(XlsReader& r, const XlsSheet& sheet) {
  ReaderInput& input = r.input;
  uint64_t count = 0;
  uint32_t width = 0;
  bool ordered = true;
  uint64_t lastKey = 0;
  SheetCounts measured;
  bool overBudget = false;
  RV_TRY(walkCells(
      r, sheet.offset, measured,
      [&](const XlsCellRef& ref) -> Status {
        const uint64_t key = (uint64_t{ref.row} << 32) | ref.col;
        if (count != 0 && key < lastKey) ordered = false;
        lastKey = key;
        ++count;
        const uint32_t columns = std::min(ref.col, kLastColumn) + 1;
        if (columns > width) width = columns;
        return kOk;
      },
      true, &overBudget));
  if (overBudget) return reportSheetLoss(input, kSheetSkipped, sheet.name, 1);
  if (count == 0) return kOk;

  SheetTable table(input);
  SheetCounts counts;
  RV_TRY(table.open(sheet.name, width));
  TableRows direct{table, sheet};
  if (ordered && !table.wantsFacets()) {
    RV_TRY(buildOrderedSheet(r, sheet, table, counts));
  } else if (ordered) {
    RV_TRY(walkCells(r, sheet.offset, counts,
                     [&](const XlsCellRef& ref) { return placeCell(r, direct, counts, ref); }));
  } else {
    // Out of order: sorted by position, cells of one place in stream order.
    Vec<XlsCellRef> refs(&r.partArena);
    RV_TRY(walkCells(r, sheet.offset, counts, [&](const XlsCellRef& ref) { return refs.push(ref); }));
    std::sort(refs.begin(), refs.end(), [](const XlsCellRef& a, const XlsCellRef& b) {
      return std::tie(a.row, a.col, a.at, a.entry) < std::tie(b.row, b.col, b.at, b.entry);
    });
    for (const XlsCellRef& ref : refs) RV_TRY(placeCell(r, direct, counts, ref));
    refs.release();
  }
  RV_TRY(table.finish(true));
  r.rowArena.releaseAll();
  r.partArena.releaseAll();
  r.recalculated = addSaturating(r.recalculated, counts.recalculated);
  r.facetsDropped += table.facetsDropped;
  r.lineBreaks += table.lineBreaks;
  r.missingStrings += counts.missingStrings;
  RV_TRY(reportCellsBeyondColumnLimit(input, kCodes, sheet.name, counts.beyondLimit));
  return reportSheetLoss(input, kDuplicateCells, sheet.name, counts.duplicates);
}

}  // namespace

Status readXls(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  XlsReader r(input);
  RV_TRY_ASSIGN(const LegacyMainStream main, openLegacyMainStream(input, r.scratch, kContainer));
  r.stream = main.bytes;

  RV_TRY(readGlobals(r));
  r.walkBudget = mulSaturating(r.stream.size(), uint64_t{2});
  for (const XlsSheet& sheet : r.sheets) {
    if (sheet.offset >= r.stream.size()) {
      RV_TRY(reportSheetLoss(input, kSheetSkipped, sheet.name, 1));
      continue;
    }
    RV_TRY(buildSheet(r, sheet));
  }

  if (r.formulaWithoutValue) RV_TRY(reportLegacyLoss(input, kFormulaWithoutValue, 1));
  if (r.recalculated != 0) RV_TRY(reportLegacyLoss(input, kFormulasRecalculated, r.recalculated));
  RV_TRY(reportSharedStringsMissing(input, kCodes, r.missingStrings));
  RV_TRY(reportCellLineBreaks(input, kCodes, r.lineBreaks));
  RV_TRY(reportGridFacetsTruncated(input, kCodes, r.facetsDropped));
  if (r.otherSheets != 0) RV_TRY(reportLegacyLoss(input, kChartSheetsDropped, r.otherSheets));
  return kOk;
}

}  // namespace ravlin
