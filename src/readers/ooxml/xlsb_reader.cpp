// Shared strings, styles and relationships are read first, then the
// workbook's records, each sheet read while the walk stands on its record.
// Record streams are walked in place; each sheet twice (width, then cells),
// cells emitted as they are read.
//
// Memory: the reader's state lives in a scratch arena released when it
// returns; each other part in a part arena released once read, and cell
// texts in a row arena released at every row's end.
#include "readers/ooxml/xlsb_reader.h"

#include "containers/opc.h"
#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/hash_map.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/ooxml/sheet_package.h"
#include "readers/ooxml/xlsb_records.h"
#include "readers/sheets/binary_cells.h"
#include "readers/sheets/number_format.h"
#include "readers/sheets/sheet_table.h"

namespace ravlin {

namespace {

// Record ids of [MS-XLSB] that the reader acts on.
enum : uint16_t {
  kBrtRowHdr = 0,
  kBrtCellBlank = 1,
  kBrtCellRk = 2,
  kBrtCellError = 3,
  kBrtCellBool = 4,
  kBrtCellReal = 5,
  kBrtCellSt = 6,
  kBrtCellIsst = 7,
  kBrtFmlaString = 8,
  kBrtFmlaNum = 9,
  kBrtFmlaBool = 10,
  kBrtFmlaError = 11,
  kBrtShortBlank = 12,
  kBrtShortIsst = 18,
  kBrtSSTItem = 19,
  kBrtFmt = 44,
  kBrtXF = 47,
  kBrtCellRString = 62,
  kBrtBeginSheet = 129,
  kBrtEndSheet = 130,
  kBrtBeginBook = 131,
  kBrtEndBook = 132,
  kBrtWbProp = 153,
  kBrtBundleSh = 156,
  kBrtBeginSst = 159,
  kBrtEndSst = 160,
  kBrtBeginStyleSheet = 278,
  kBrtEndStyleSheet = 279,
  kBrtBeginCellXFs = 617,
  kBrtEndCellXFs = 618,
};

constexpr uint32_t kLastColumn = kMaxSheetColumns - 1;

// The records of one part's stream as they go by: whether any came, the
// first and the last, and whether the stream broke off.
struct RecordRun {
  uint16_t first = 0;
  uint16_t last = 0;
  bool any = false;
  bool cut = false;

  void see(const XlsbRecord& record) {
    cut = cut || record.cut;
    if (!record.present) return;
    if (!any) first = record.id;
    any = true;
    last = record.id;
  }
  // Whole: it holds records, nothing broke off, and a stream that opens
  // with `begin` closes with `end`. One that stops short of it lost what
  // followed; one emptied holds not even its first record.
  bool closed(uint16_t begin, uint16_t end) const { return any && !cut && (first != begin || last == end); }
};

constexpr SheetReportCodes kCodes = {
    .notAnArchive = "xlsb.not-an-archive",
    .notAnArchiveTitle = "NOT A READABLE XLSB ARCHIVE",
    .archiveLimit = "xlsb.archive-limit",
    .sharedStringMissing = "xlsb.shared-string-missing",
    .cellsBeyondColumnLimit = "xlsb.cells-beyond-column-limit",
    .gridFacetsTruncated = "xlsb.grid-facets-truncated",
    .sheetRepeated = "xlsb.sheet-repeated",
    .cellLineBreaks = "xlsb.cell-line-breaks",
    .encryptionRefused = "xlsb.encryption-refused",
    .stylesUnreadable = "xlsb.styles-unreadable",
    .stylesProblem = "The workbook's styles part (xl/styles.bin) is damaged, so dates, times and percentages "
                     "cannot be told from plain numbers.",
    .sharedStringsPart = "xl/sharedStrings.bin",
    .stylesPart = "xl/styles.bin",
    .sheetSkipped = "xlsb.sheet-skipped",
    .sheetsUnreadable = "xlsb.sheets-unreadable",
    .missingPart = "xlsb.missing-part",
};

// --- reports

constexpr Direction kReexportBinary[] = {{
    "Re-export the file",
    "Re-save the workbook from its native application and convert the fresh copy.",
}};
constexpr Direction kReexportAsXlsx[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy, or export it as .xlsx.",
}};
constexpr Direction kReexportCells[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice, or export it as .xlsx, and convert again.",
}};

// The refusal `code`, naming the archive member `member` (static, or in
// the conversion arena) unless that is null.
Status reportFatal(ReaderInput& input, std::string_view code, std::string_view title, std::string_view problem,
                   std::span<const Direction> directions, const Location* member) {
  Report r;
  if (member != nullptr) {
    r.hasLocation = true;
    r.location = *member;
  }
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kReaderStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  RV_TRY(input.collector->addReport(r));
  return Error::Malformed;
}

constexpr SheetLossTexts kCellsOutOfOrder = {
    "xlsb.cells-out-of-order", "CELLS OUT OF ORDER WERE DROPPED",
    "Rows of a sheet list a cell before one to its left, which a sound binary workbook never does.",
    "Those cells are absent from the output.", kReexportCells};

constexpr SheetLossTexts kSheetTruncated = {
    "xlsb.sheet-truncated", "A SHEET ENDS EARLY",
    "The records of a sheet break off before the sheet's end; the sheet is shown up to the break.",
    "The cells of those sheets after the break are absent from the output.", kRecoverSheetsDirections};

constexpr SheetLossTexts kCellsUnreadable = {
    "xlsb.cells-unreadable", "CELLS THAT COULD NOT BE READ WERE DROPPED",
    "A sheet has cell records outside any row, or too short to hold their value.",
    "Those cells are absent from the output.", kReexportCells};

// --- reader state

struct XlsbReader : PackageWorkbook {
  explicit XlsbReader(ReaderInput& in)
      : PackageWorkbook(in, kCodes), cellText(&rowArena) {}
  ByteBuffer cellText;  // a string cell's text, in the row arena
};

// --- shared strings, styles, relationships

Status readSharedStrings(XlsbReader& r) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(r.input, r.archive, r.partArena, "xl/sharedStrings.bin"));
  SharedStrings& strings = r.strings;
  if (part.status == PartStatus::damaged) strings.damaged = true;
  ByteCursor stream(part.bytes);
  RecordRun run;
  while (part.status == PartStatus::read && !strings.damaged) {
    const XlsbRecord record = nextXlsbRecord(stream);
    run.see(record);
    if (!record.present) {
      // Strings after a break would be lost without a word.
      if (!run.closed(kBrtBeginSst, kBrtEndSst)) strings.damaged = true;
      break;
    }
    if (record.id != kBrtSSTItem) continue;
    // The rich-text flags byte, then the text; runs and phonetic data after
    // it say nothing about the text.
    ByteCursor payload(record.payload);
    Status read = payload.skip(1) ? appendXlsbWideString(payload, strings.bytes) : Status(Error::Malformed);
    if (read.ok()) read = strings.finishEntry();
    if (read.error() == Error::OutOfMemory) {
      r.partArena.releaseAll();
      return Error::OutOfMemory;
    }
    if (!read.ok()) strings.damaged = true;
  }
  r.partArena.releaseAll();
  if (strings.damaged) {
    strings.clear();
    strings.bytes.release();
    strings.ends.release();
  }
  return kOk;
}

// Reads the number formats and cell formats; a format code that does not
// read, or a stream that breaks off, marks the part `damaged`.
Status walkStyles(XlsbReader& r, std::span<const uint8_t> bytes, bool& damaged) {
  ByteBuffer code(&r.partArena);
  bool inCellXfs = false;
  ByteCursor stream(bytes);
  RecordRun run;
  for (;;) {
    const XlsbRecord record = nextXlsbRecord(stream);
    run.see(record);
    if (!record.present) {
      if (!run.closed(kBrtBeginStyleSheet, kBrtEndStyleSheet)) damaged = true;
      return kOk;
    }
    switch (record.id) {
      case kBrtFmt: {
        if (record.payload.size() < 2) break;
        const uint32_t id = loadU16(record.payload, 0);
        ByteCursor payload(record.payload);
        payload.position = 2;
        code.clear();
        Status read = appendXlsbWideString(payload, code);
        if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
        if (!read.ok()) {
          damaged = true;
          break;
        }
        RV_TRY(r.setNumberFormat(id, parseFormatCode(code.view())));
        break;
      }
      case kBrtBeginCellXFs:
        inCellXfs = true;
        break;
      case kBrtEndCellXFs:
        inCellXfs = false;
        break;
      case kBrtXF: {
        if (!inCellXfs || record.payload.size() < 4) break;
        RV_TRY(r.styleFormats.push(r.numberFormat(loadU16(record.payload, 2))));
        break;
      }
      default:
        break;
    }
  }
}

Status readStyles(XlsbReader& r) {
  RV_TRY_ASSIGN(PackagePart part, readWorkbookPart(r, "xl/styles.bin", &kMissingWorkbookStyles));
  bool damaged = part.status == PartStatus::damaged;
  const Status walked = part.status == PartStatus::read ? walkStyles(r, part.bytes, damaged) : kOk;
  r.partArena.releaseAll();
  RV_TRY(walked);
  if (damaged) {
    // Every cell general: better numbers as written than a guess.
    r.styleFormats.clear();
    RV_TRY(reportStylesUnreadable(r.input, kCodes));
  }
  return kOk;
}

// --- sheets

struct SheetCounts {
  uint64_t beyondLimit = 0;
  uint64_t outOfOrder = 0;
  uint64_t unreadable = 0;
};

bool isCellRecord(uint16_t id) { return (id >= kBrtCellBlank && id <= kBrtShortIsst) || id == kBrtCellRString; }

// One cell record, whichever form it takes. The full records (1 to 11, and
// the rich string 62) carry their column; the short ones (12 to 18), which
// writers use for a cell right after another, take the column after the
// previous cell of the row.
struct XlsbCell {
  uint16_t kind = 0;  // the full record's id: 1 to 11, or 62
  uint32_t column = 0;
  uint32_t style = 0;
  std::span<const uint8_t> value;  // the payload past column and style
};

// The cell of cell record `record` in a row whose previous cell stood at
// `next` - 1. False when the payload is too short for the column and style.
bool readCellRecord(const XlsbRecord& record, uint32_t next, XlsbCell* cell) {
  const std::span<const uint8_t> p = record.payload;
  if (record.id >= kBrtShortBlank && record.id <= kBrtShortIsst) {
    if (p.size() < 4) return false;
    cell->kind = static_cast<uint16_t>(record.id - kBrtShortBlank + kBrtCellBlank);
    cell->column = next;
    cell->style = loadU32(p, 0) & 0xFFFFFF;
    cell->value = p.subspan(4);
    return true;
  }
  if (p.size() < 8) return false;
  cell->kind = record.id;
  cell->column = loadU32(p, 0);
  cell->style = loadU32(p, 4) & 0xFFFFFF;
  cell->value = p.subspan(8);
  return true;
}

// Where the cells of one row stand, as both walks of a sheet follow them.
struct RowWalk {
  bool inRow = false;
  uint32_t next = 0;  // the column a short cell takes

  void startRow() {
    inRow = true;
    next = 0;
  }
  // The cell of `record` (a cell record), or false when it has none: outside
  // a row, or too short.
  bool cellOf(const XlsbRecord& record, XlsbCell* cell) {
    if (!inRow || !readCellRecord(record, next, cell)) return false;
    next = addSaturating(cell->column, 1u);
    return true;
  }
};

// What a cell shows, and what its facet records.
struct ShownValue {
  std::string_view text;
  std::string_view exact;  // a number's facet text: every digit that reads back to it
  GridValueType type = GridValueType::text;
  bool unreadable = false;  // too short for its value, or a string that does not read
};

Result<ShownValue> showCell(XlsbReader& r, const XlsbCell& cell, bool facets) {
  const std::span<const uint8_t> v = cell.value;
  const size_t size = v.size();
  ShownValue shown;
  switch (cell.kind) {
    case kBrtCellRk:
    case kBrtCellReal:
    case kBrtFmlaNum: {
      const SheetNumberFormat format = r.styleFormat(cell.style);
      shown.type = isDateKind(format.kind) ? GridValueType::date : GridValueType::number;
      const bool rk = cell.kind == kBrtCellRk;
      if (size < (rk ? 4u : 8u)) {
        shown.unreadable = true;
        break;
      }
      const double value = rk ? decodeRkNumber(loadU32(v, 0)) : loadF64(v, 0);
      RV_TRY_ASSIGN(shown.text, formatShownNumber(r.rowArena, value, format, r.date1904));
      if (facets) {
    RV_TRY_ASSIGN(shown.exact, showSheetNumber(r.rowArena, value, format.kind, r.date1904));
  }
      return shown;
    }
    case kBrtCellError:
    case kBrtFmlaError:
      shown.type = GridValueType::error_value;
      if (size >= 1) shown.text = sheetErrorText(v[0]);
      shown.unreadable = size < 1;
      break;
    case kBrtCellBool:
    case kBrtFmlaBool:
      shown.type = GridValueType::boolean;
      if (size >= 1) shown.text = v[0] == 0 ? "FALSE" : "TRUE";
      shown.unreadable = size < 1;
      break;
    case kBrtCellSt:
    case kBrtFmlaString:
    case kBrtCellRString: {
      // A rich string leads with its flags byte; its runs after the text
      // say nothing about it.
      ByteCursor cursor(v);
      r.cellText.clear();
      Status read = cell.kind != kBrtCellRString || cursor.skip(1) ? appendXlsbWideString(cursor, r.cellText)
                                                                   : Status(Error::Malformed);
      if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
      if (read.ok()) shown.text = r.cellText.view();
      shown.unreadable = !read.ok();
      break;
    }
    case kBrtCellIsst:
      if (size >= 4) {
        const uint32_t index = loadU32(v, 0);
        if (index < r.strings.size()) {
          shown.text = r.strings.at(index);
        } else {
          ++r.missingStrings;
        }
      } else {
        shown.unreadable = true;
      }
      break;
    default:  // kBrtCellBlank
      break;
  }
  shown.exact = shown.text;
  return shown;
}

// One cell of an open row, at most at the last column.
Status emitCell(XlsbReader& r, SheetTable& table, std::string_view sheet, const XlsbCell& cell, uint32_t rowNumber,
                SheetCounts& counts) {
  if (cell.column < table.cells) {
    if (cell.kind != kBrtCellBlank) ++counts.outOfOrder;
    return kOk;
  }
  RV_TRY(table.fillTo(cell.column));
  RV_TRY_ASSIGN(const ShownValue shown, showCell(r, cell, table.wantsFacets()));
  if (shown.unreadable) ++counts.unreadable;
  if (!shown.text.empty() && table.wantsFacets()) {
    GridInput grid;
    grid.sheet = sheet;
    grid.row = rowNumber;
    grid.col = cell.column;
    grid.cached = shown.exact;
    grid.value_type = shown.type;
    return table.cell(shown.text, &grid);
  }
  return table.cell(shown.text, nullptr);
}

// How a sheet's record stream served: read whole; read up to where it
// breaks off (cut, or ending before the sheet's end record); or not read,
// holding no cell before such a break, or no record at all.
enum class SheetBuild : uint8_t { whole, truncated, unread };

// Builds the sheet of `name` from the record stream `bytes`.
Result<SheetBuild> buildSheet(XlsbReader& r, std::string_view name, std::span<const uint8_t> bytes,
                              SheetTable& table, SheetCounts& counts) {
  uint32_t width = 0;
  ByteCursor stream(bytes);
  RowWalk walk;
  RecordRun run;
  for (;;) {
    const XlsbRecord record = nextXlsbRecord(stream);
    run.see(record);
    if (!record.present) break;
    if (record.id == kBrtRowHdr) walk.startRow();
    XlsbCell cell;
    if (!isCellRecord(record.id) || !walk.cellOf(record, &cell)) continue;
    const uint32_t columns = (cell.column < kLastColumn ? cell.column : kLastColumn) + 1;
    if (columns > width) width = columns;
  }
  // Chart and dialog sheets close with other records.
  const bool whole = run.closed(kBrtBeginSheet, kBrtEndSheet);
  if (width == 0) return whole ? SheetBuild::whole : SheetBuild::unread;

  RV_TRY(table.open(name, width));
  uint32_t rowNumber = 0;
  stream = ByteCursor(bytes);
  walk = RowWalk{};
  for (;;) {
    const XlsbRecord record = nextXlsbRecord(stream);
    if (!record.present) break;
    if (record.id == kBrtRowHdr) {
      if (table.rowOpen) {
        RV_TRY(table.endRow(true));
        r.cellText.release();
        r.rowArena.releaseAll();
      }
      rowNumber = record.payload.size() >= 4 ? loadU32(record.payload, 0) : table.rowsDone;
      RV_TRY(table.beginRow());
      walk.startRow();
      continue;
    }
    if (!isCellRecord(record.id)) continue;
    XlsbCell cell;
    if (!walk.cellOf(record, &cell)) {
      // A blank cell loses nothing.
      if (record.id != kBrtCellBlank && record.id != kBrtShortBlank) ++counts.unreadable;
      continue;
    }
    if (cell.column > kLastColumn) {
      if (cell.kind != kBrtCellBlank) {
        ++counts.beyondLimit;
        table.hasContent = true;  // a table the loss report can point to
      }
      continue;
    }
    RV_TRY(emitCell(r, table, name, cell, rowNumber, counts));
  }
  RV_TRY(table.finish(true));
  return whole ? SheetBuild::whole : SheetBuild::truncated;
}

// Reads the sheet of one BrtBundleSh record. False in `read` when the sheet
// cannot be located or extracted; `sought` then learns the part to name
// for it, if any (in r.scratch, or static).
Status readSheet(XlsbReader& r, std::span<const uint8_t> payload, bool* read, std::string_view* sought) {
  ReaderInput& input = r.input;
  *read = false;
  *sought = {};
  if (payload.size() < 12) return kOk;
  // The relationship id is a count of UTF-16 units at 8 (or, in the other
  // layout met in the wild, at 12), then the units, then the name, which
  // must end the record.
  ByteBuffer relationshipId(&r.partArena);
  ByteBuffer name(&r.scratch);
  bool accepted = false;
  for (const uint64_t at : {uint64_t{8}, uint64_t{12}}) {
    ByteCursor cursor(payload);
    cursor.position = at;
    uint32_t units;
    std::span<const uint8_t> idBytes;
    if (!cursor.readU32(&units) || units == UINT32_MAX || units > cursor.remaining() / 2 ||
        !cursor.take(uint64_t{units} * 2, &idBytes) || units == 0) {
      continue;
    }
    relationshipId.clear();
    name.clear();
    RV_TRY(decodeXlsbUtf16(relationshipId, idBytes));
    Status named = appendXlsbWideString(cursor, name);
    if (named.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (named.ok() && cursor.atEnd() && !relationshipId.empty()) {
      accepted = true;
      break;
    }
  }
  if (!accepted) {
    r.partArena.releaseAll();
    return kOk;
  }
  Result<PackagePart> part = readSheetPart(r, relationshipId.view());
  if (part.ok() && part->status == PartStatus::repeated) {
    // Reported as what it is, not counted among the sheets not read.
    r.partArena.releaseAll();
    *read = true;
    return kOk;
  }
  if (!part.ok() || part->status != PartStatus::read) {
    r.partArena.releaseAll();
    if (!part.ok()) return part.status();
    *sought = part->name;
    return kOk;
  }

  SheetTable table(input);
  SheetCounts counts;
  Result<SheetBuild> built = buildSheet(r, name.view(), part->bytes, table, counts);
  r.facetsDropped += table.facetsDropped;
  r.lineBreaks += table.lineBreaks;
  r.partArena.releaseAll();
  r.cellText.release();
  r.rowArena.releaseAll();
  RV_TRY(built);
  if (*built == SheetBuild::unread) {
    *sought = part->name;
    return kOk;
  }
  *read = true;
  if (*built == SheetBuild::truncated) RV_TRY(truncateSheet(r, kSheetTruncated, name.view(), part->name));
  RV_TRY(reportCellsBeyondColumnLimit(input, kCodes, name.view(), counts.beyondLimit));
  RV_TRY(reportSheetLoss(input, kCellsUnreadable, name.view(), counts.unreadable));
  return reportSheetLoss(input, kCellsOutOfOrder, name.view(), counts.outOfOrder);
}

// Whether `bytes` is a workbook's record stream: one that begins with the
// workbook's first record and runs whole to its last. Sheets after a break
// would be lost without a word.
bool wellFormedWorkbook(std::span<const uint8_t> bytes) {
  ByteCursor stream(bytes);
  XlsbRecord record = nextXlsbRecord(stream);
  if (!record.present || record.id != kBrtBeginBook) return false;
  uint16_t last = record.id;
  while (record.present) {
    if (record.cut) return false;
    last = record.id;
    record = nextXlsbRecord(stream);
  }
  return !record.cut && last == kBrtEndBook;
}

}  // namespace

Status readXlsb(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  XlsbReader r(input);
  RV_TRY_ASSIGN(r.archive, openSheetPackage(input, r.scratch, kCodes));
  // The relationships first: they tell whether an absent part is missing.
  RV_TRY(readWorkbookRelationships(r, "xl/_rels/workbook.bin.rels"));
  RV_TRY(readSharedStrings(r));
  RV_TRY(readStyles(r));

  RV_TRY_ASSIGN(PackagePart workbook, readPackagePart(input, r.archive, r.scratch, "xl/workbook.bin"));
  if (workbook.status == PartStatus::damaged) return refuseDamagedSheetPart(input, kCodes, "xl/workbook.bin");
  if (workbook.status != PartStatus::read) {
    const Location part = Location::archiveMember("xl/workbook.bin");
    return reportFatal(input, "xlsb.missing-workbook", "THE WORKBOOK PART IS MISSING",
                       "The archive opens but does not contain a readable xl/workbook.bin, so it is not a binary "
                       "workbook.",
                       kReexportBinary, &part);
  }
  if (!wellFormedWorkbook(workbook.bytes)) {
    static constexpr Direction kReexportOrRepair[] = {{
        "Re-export the file",
        "Open the workbook in Excel or LibreOffice; if it opens, re-save it and convert the fresh copy. If it does "
        "not, the file is corrupted and the original producer must repair it.",
    }};
    const Location part = Location::archiveMember("xl/workbook.bin");
    return reportFatal(input, "xlsb.malformed-records", "MALFORMED RECORDS INSIDE THE SPREADSHEET",
                       "A part inside this spreadsheet does not hold a well-formed stream of workbook records, so "
                       "the spreadsheet cannot be read.",
                       kReexportOrRepair, &part);
  }
  ByteCursor stream(workbook.bytes);
  for (;;) {
    const XlsbRecord record = nextXlsbRecord(stream);
    if (!record.present) break;
    if (record.id == kBrtWbProp) {
      // The first flag bit is f1904: serial 0 is 1904-01-01.
      if (record.payload.size() >= 4) r.date1904 = (loadU32(record.payload, 0) & 1) != 0;
      continue;
    }
    if (record.id != kBrtBundleSh) continue;
    r.sheetsListed = addSaturating<uint64_t>(r.sheetsListed, 1);
    bool read = false;
    std::string_view sought;
    RV_TRY(readSheet(r, record.payload, &read, &sought));
    if (!read) {
      // Named by their parts.
      const Location part = Location::archiveMember(sought);
      RV_TRY(skipSheet(r, sought.empty() ? nullptr : &part, sought));
    }
  }

  RV_TRY(reportMissingSharedStrings(r, "xl/sharedStrings.bin"));
  if (r.strings.damaged || r.missingStrings != 0) {
    RV_TRY(reportSharedStringsMissing(input, kCodes, r.missingStrings, r.strings.damaged));
  }
  RV_TRY(reportCellLineBreaks(input, kCodes, r.lineBreaks));
  RV_TRY(reportGridFacetsTruncated(input, kCodes, r.facetsDropped));
  RV_TRY(reportSheetsRepeated(input, kCodes, r.sheetsRepeated));
  return finishSheets(r, kReexportAsXlsx);
}

}  // namespace ravlin
