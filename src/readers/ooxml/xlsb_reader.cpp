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
#include "core/checked.h"
#include "core/hash_map.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/ooxml/byte_cursor.h"
#include "readers/ooxml/sheet_numbers.h"
#include "readers/ooxml/sheet_package.h"
#include "readers/ooxml/sheet_table.h"
#include "readers/ooxml/xlsb_records.h"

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
  kBrtSSTItem = 19,
  kBrtFmt = 44,
  kBrtXF = 47,
  kBrtWbProp = 153,
  kBrtBundleSh = 156,
  kBrtBeginCellXFs = 617,
  kBrtEndCellXFs = 618,
};

constexpr uint32_t kLastColumn = kMaxSheetColumns - 1;

constexpr SheetReportCodes kCodes = {
    "xlsb.not-an-archive",
    "NOT A READABLE XLSB ARCHIVE",
    "xlsb.shared-string-missing",
    "xlsb.cells-beyond-column-limit",
    "xlsb.grid-facets-truncated",
    "xlsb.encryption-refused",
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

Status reportFatal(ReaderInput& input, std::string_view code, std::string_view title, std::string_view problem,
                   std::span<const Direction> directions) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kReaderStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  RV_TRY(input.collector->addReport(r));
  return Error::Malformed;
}

Status reportSheetsSkipped(ReaderInput& input, uint32_t count) {
  Report r;
  r.code = "xlsb.sheet-skipped";
  r.title = "SOME SHEETS COULD NOT BE READ";
  r.problem = "One or more sheet parts named by the workbook could not be located or parsed.";
  r.consequence = "Those sheets are absent from the output.";
  r.directions = kRecoverSheetsDirections;
  r.count = count;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return input.collector->addReport(r);
}

constexpr SheetLossTexts kCellsOutOfOrder = {
    "xlsb.cells-out-of-order", "CELLS OUT OF ORDER WERE DROPPED",
    "Rows of this sheet list a cell before one to its left, which a sound binary workbook never does.",
    "Those cells of sheet ", " are absent from the output.", kReexportCells};

// --- reader state

struct XlsbReader : SheetWorkbook {
  explicit XlsbReader(ReaderInput& in) : SheetWorkbook(in), cellText(&rowArena) {}
  ByteBuffer cellText;  // a string cell's text, in the row arena
  uint32_t sheetsListed = 0;
  uint32_t sheetsRead = 0;
};

// --- shared strings, styles, relationships

Status readSharedStrings(XlsbReader& r) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(r.input, r.archive, r.partArena, "xl/sharedStrings.bin"));
  SharedStrings& strings = r.strings;
  if (part.status == PartStatus::damaged) strings.damaged = true;
  ByteCursor stream(part.bytes);
  while (!strings.damaged) {
    const XlsbRecord record = nextXlsbRecord(stream);
    if (!record.present) break;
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

Status readStyles(XlsbReader& r) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(r.input, r.archive, r.partArena, "xl/styles.bin"));
  ByteBuffer code(&r.partArena);
  bool inCellXfs = false;
  ByteCursor stream(part.bytes);
  Status walked = [&]() -> Status {
    for (;;) {
      const XlsbRecord record = nextXlsbRecord(stream);
      if (!record.present) return kOk;
      switch (record.id) {
        case kBrtFmt: {
          if (record.payload.size() < 2) break;
          const uint32_t id = loadU16(record.payload, 0);
          ByteCursor payload(record.payload);
          payload.position = 2;
          code.clear();
          Status read = appendXlsbWideString(payload, code);
          if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
          if (!read.ok()) break;
          RV_TRY(r.setNumberFormat(id, classifyFormatCode(code.view())));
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
          RV_TRY(r.styleKinds.push(r.formatKind(loadU16(record.payload, 2))));
          break;
        }
        default:
          break;
      }
    }
  }();
  r.partArena.releaseAll();
  return walked;
}

// --- sheets

struct SheetCounts {
  uint64_t beyondLimit = 0;
  uint64_t outOfOrder = 0;
};

// One cell record (ids 1 to 11) of an open row, at `column` (at most the
// last column).
Status emitCell(XlsbReader& r, SheetTable& table, std::string_view sheet, const XlsbRecord& record,
                uint32_t column, uint32_t rowNumber, SheetCounts& counts) {
  const std::span<const uint8_t> payload = record.payload;
  if (column < table.cells) {
    if (record.id != kBrtCellBlank) ++counts.outOfOrder;
    return kOk;
  }
  RV_TRY(table.fillTo(column));
  const uint32_t style = loadU32(payload, 4) & 0xFFFFFF;
  const XlsxFormatKind kind = r.styleKind(style);
  const size_t size = payload.size();
  std::string_view text;
  GridValueType type = GridValueType::text;
  switch (record.id) {
    case kBrtCellRk:
      type = isDateKind(kind) ? GridValueType::date : GridValueType::number;
      if (size >= 12) {
        RV_TRY_ASSIGN(text, showSheetNumber(r.rowArena, decodeRkNumber(loadU32(payload, 8)), kind, r.date1904));
      }
      break;
    case kBrtCellReal:
    case kBrtFmlaNum:
      type = isDateKind(kind) ? GridValueType::date : GridValueType::number;
      if (size >= 16) {
        RV_TRY_ASSIGN(text, showSheetNumber(r.rowArena, loadF64(payload, 8), kind, r.date1904));
      }
      break;
    case kBrtCellError:
    case kBrtFmlaError:
      type = GridValueType::error_value;
      if (size >= 9) text = sheetErrorText(payload[8]);
      break;
    case kBrtCellBool:
    case kBrtFmlaBool:
      type = GridValueType::boolean;
      if (size >= 9) text = payload[8] == 0 ? "FALSE" : "TRUE";
      break;
    case kBrtCellSt:
    case kBrtFmlaString: {
      ByteCursor cursor(payload);
      cursor.position = 8;
      r.cellText.clear();
      Status read = appendXlsbWideString(cursor, r.cellText);
      if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
      if (read.ok()) text = r.cellText.view();
      break;
    }
    case kBrtCellIsst:
      if (size >= 12) {
        const uint32_t index = loadU32(payload, 8);
        if (index < r.strings.size()) {
          text = r.strings.at(index);
        } else {
          ++r.missingStrings;
        }
      }
      break;
    default:  // kBrtCellBlank
      break;
  }
  if (!text.empty() && table.wantsFacets()) {
    GridInput grid;
    grid.sheet = sheet;
    grid.row = rowNumber;
    grid.col = column;
    grid.cached = text;
    grid.value_type = type;
    return table.cell(text, &grid);
  }
  return table.cell(text, nullptr);
}

// Builds the sheet of `name` from the record stream `bytes`.
Status buildSheet(XlsbReader& r, std::string_view name, std::span<const uint8_t> bytes, SheetTable& table,
                  SheetCounts& counts) {
  uint32_t width = 0;
  ByteCursor stream(bytes);
  for (;;) {
    const XlsbRecord record = nextXlsbRecord(stream);
    if (!record.present) break;
    if (record.id >= kBrtCellBlank && record.id <= kBrtFmlaError && record.payload.size() >= 4) {
      const uint32_t column = loadU32(record.payload, 0);
      const uint32_t columns = (column < kLastColumn ? column : kLastColumn) + 1;
      if (columns > width) width = columns;
    }
  }
  if (width == 0) return kOk;

  RV_TRY(table.open(name, width));
  uint32_t rowNumber = 0;
  stream = ByteCursor(bytes);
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
      continue;
    }
    if (record.id < kBrtCellBlank || record.id > kBrtFmlaError) continue;
    if (!table.rowOpen || record.payload.size() < 8) continue;
    const uint32_t column = loadU32(record.payload, 0);
    if (column > kLastColumn) {
      if (record.id != kBrtCellBlank) ++counts.beyondLimit;
      continue;
    }
    RV_TRY(emitCell(r, table, name, record, column, rowNumber, counts));
  }
  return table.finish(true);
}

// Reads the sheet of one BrtBundleSh record. False in `read` when the sheet
// cannot be located or extracted.
Status readSheet(XlsbReader& r, std::span<const uint8_t> payload, bool* read) {
  ReaderInput& input = r.input;
  *read = false;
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
  if (!part.ok() || part->status != PartStatus::read) {
    r.partArena.releaseAll();
    return part.ok() ? kOk : part.status();
  }

  SheetTable table(input);
  SheetCounts counts;
  Status built = buildSheet(r, name.view(), part->bytes, table, counts);
  r.facetsDropped += table.facetsDropped;
  r.partArena.releaseAll();
  r.cellText.release();
  r.rowArena.releaseAll();
  RV_TRY(built);
  *read = true;
  RV_TRY(reportCellsBeyondColumnLimit(input, kCodes, name.view(), counts.beyondLimit));
  return reportSheetLoss(input, kCellsOutOfOrder, name.view(), counts.outOfOrder);
}

}  // namespace

Status readXlsb(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  XlsbReader r(input);
  RV_TRY_ASSIGN(r.archive, openSheetPackage(input, r.scratch, kCodes));
  RV_TRY(readSharedStrings(r));
  RV_TRY(readStyles(r));
  RV_TRY(readWorkbookRelationships(r, "xl/_rels/workbook.bin.rels"));

  RV_TRY_ASSIGN(PackagePart workbook, readPackagePart(input, r.archive, r.scratch, "xl/workbook.bin"));
  if (workbook.status != PartStatus::read) {
    return reportFatal(input, "xlsb.missing-workbook", "THE WORKBOOK PART IS MISSING",
                       "The archive opens but does not contain a readable xl/workbook.bin, so it is not a binary "
                       "workbook.",
                       kReexportBinary);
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
    r.sheetsListed = addSaturating(r.sheetsListed, 1u);
    bool read = false;
    RV_TRY(readSheet(r, record.payload, &read));
    if (read) r.sheetsRead = addSaturating(r.sheetsRead, 1u);
  }

  if (r.strings.damaged || r.missingStrings != 0) RV_TRY(reportSharedStringsMissing(input, kCodes, r.missingStrings));
  RV_TRY(reportGridFacetsTruncated(input, kCodes, r.facetsDropped));
  if (r.sheetsListed != 0 && r.sheetsRead == 0) {
    return reportFatal(input, "xlsb.sheets-unreadable", "NO SHEET COULD BE READ",
                       "The workbook lists sheets, but none of their parts could be located or parsed.",
                       kReexportAsXlsx);
  }
  if (r.sheetsRead < r.sheetsListed) RV_TRY(reportSheetsSkipped(input, r.sheetsListed - r.sheetsRead));
  return kOk;
}

}  // namespace ravlin
