// The package is read in a fixed order: shared strings, styles, the
// workbook's relationships, then the workbook, whose walk reads each sheet
// while it stands on the sheet's element, so that sheets come out in
// workbook order. A sheet's table is built in one walk, cells emitted as
// they are read, at the width the sheet declares; where it declares none or
// the walk proves it wrong, the walk is undone and the sheet walked twice:
// once for the table's width, once to build it. Plainly written rows
// and shared strings are read by a scanner of their own instead of the XML
// parser, to the same result (xlsx_plain_scanner.h).
//
// Memory: the reader's state (strings, styles, relationships, the workbook
// part) lives in a scratch arena released when it returns; each other part,
// sheets included, in a part arena released as soon as it is read, and cell
// texts in a row arena released once it holds more than a chunk, at a
// row's end.
#include "readers/ooxml/xlsx_reader.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "containers/opc.h"
#include "containers/xml_reader.h"
#include "core/checked.h"
#include "core/parse_int.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/ooxml/sheet_package.h"
#include "readers/ooxml/xlsx_cells.h"
#include "readers/ooxml/xlsx_plain_scanner.h"
#include "readers/sheets/number_format.h"
#include "readers/sheets/sheet_table.h"

namespace ravlin {

namespace {

constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";

bool isMainNamespace(std::string_view ns) { return ns == kMainNamespace || ns == kStrictMainNamespace; }

// isMainNamespace for the names of one walk over one part. A part declares
// its namespace once, and every name in the declaration's scope shares the
// declaration's text: the same view again is the same answer. The part's
// bytes and the texts decoded from them stay put while the walk lasts.
struct MainNamespaceCache {
  std::string_view known;
  bool is(std::string_view ns) {
    if (ns.data() == known.data() && ns.size() == known.size() && !ns.empty()) return true;
    if (!isMainNamespace(ns)) return false;
    known = ns;
    return true;
  }
};

bool isMain(const XmlName& name, std::string_view local) { return name.local == local && isMainNamespace(name.ns); }

constexpr SheetReportCodes kCodes = {
    .notAnArchive = "xlsx.not-an-archive",
    .notAnArchiveTitle = "NOT A READABLE XLSX ARCHIVE",
    .archiveLimit = "xlsx.archive-limit",
    .sharedStringMissing = "xlsx.shared-string-missing",
    .cellsBeyondColumnLimit = "xlsx.cells-beyond-column-limit",
    .gridFacetsTruncated = "xlsx.grid-facets-truncated",
    .sheetRepeated = "xlsx.sheet-repeated",
    .cellLineBreaks = "xlsx.cell-line-breaks",
    .encryptionRefused = "xlsx.encryption-refused",
    .stylesUnreadable = "xlsx.styles-unreadable",
    .stylesProblem = "The workbook's styles part (xl/styles.xml) is damaged, so dates, times and percentages "
                     "cannot be told from plain numbers.",
    .sharedStringsPart = "xl/sharedStrings.xml",
    .stylesPart = "xl/styles.xml",
    .sheetSkipped = "xlsx.sheet-skipped",
    .sheetsUnreadable = "xlsx.sheets-unreadable",
    .missingPart = "xlsx.missing-part",
};

// --- reports

constexpr Direction kReexportSpreadsheet[] = {{
    "Re-export the file",
    "Re-save the spreadsheet from its native application and convert the fresh copy.",
}};
constexpr Direction kRecalculate[] = {{
    "Recalculate and re-save",
    "Open the spreadsheet, let it recalculate, save, and convert again; the cached values will then be present.",
}};
// A refusal that names the workbook part.
Status refuseWorkbook(ReaderInput& input, std::string_view code, std::string_view title, std::string_view problem,
                      std::span<const Direction> directions) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kReaderStopped;
  r.hasLocation = true;
  r.location = Location::archiveMember("xl/workbook.xml");
  r.directions = directions;
  r.severity = Severity::Error;
  RV_TRY(input.collector->addReport(r));
  return Error::Malformed;
}

Status refuseMissingWorkbook(ReaderInput& input) {
  return refuseWorkbook(input, "xlsx.missing-workbook", "THE WORKBOOK PART IS MISSING",
                        "The archive opens but does not contain a readable xl/workbook.xml, so it is not a "
                        "spreadsheet.",
                        kReexportSpreadsheet);
}

// The workbook part is no well-formed XML, or carries a DOCTYPE.
Status refuseMalformedWorkbook(ReaderInput& input, bool doctype) {
  static constexpr Direction kReexportOrRepair[] = {{
      "Re-export the file",
      "Open the spreadsheet in Excel or LibreOffice; if it opens, re-save it and convert the fresh copy. If it "
      "does not, the file is corrupted and the original producer must repair it.",
  }};
  return refuseWorkbook(input, "xlsx.malformed-xml", "MALFORMED XML INSIDE THE SPREADSHEET",
                        doctype ? "A part inside this spreadsheet carries a DOCTYPE declaration, which ravlin never "
                                  "reads, so the spreadsheet cannot be read."
                                : "A part inside this spreadsheet is not well-formed XML, so the spreadsheet cannot "
                                  "be read.",
                        kReexportOrRepair);
}

// One report per sheet, located by its name; the sheets merge into one
// report with their count.
constexpr SheetLossTexts kSheetTruncated = {
    "xlsx.sheet-truncated", "A SHEET ENDS EARLY",
    "The XML of a sheet is damaged part way through; the sheet is shown up to the damage.",
    "The cells of those sheets after the damage are absent from the output.", kRecoverSheetsDirections};

Status reportFormulaWithoutCachedValue(ReaderInput& input) {
  Report r;
  r.code = "xlsx.formula-without-cached-value";
  r.title = "FORMULAS WITHOUT CACHED VALUES";
  r.problem = "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.";
  r.consequence = "Those cells are empty in the output.";
  r.directions = kRecalculate;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return input.collector->addReport(r);
}

// --- reader state

struct XlsxReader : PackageWorkbook {
  explicit XlsxReader(ReaderInput& in) : PackageWorkbook(in, kCodes) {}
  bool formulaNoted = false;
  bool formulaPending = false;  // noted by a walk that may still be undone
  bool plainScanner = true;  // rows and strings the plain scanner takes skip the XML parser
};

// --- parts

// Walks the part `name` with `walk` (absent: nothing, or a report of the
// missing part as `kind`, unless null, when the workbook names it). True
// when it is damaged: it does not extract, or its XML is malformed. A limit
// (named) or OutOfMemory is returned.
template <class Walk>
Result<bool> walkXmlPart(XlsxReader& r, std::string_view name, const MissingPartKind* kind, Walk walk) {
  RV_TRY_ASSIGN(PackagePart part, readWorkbookPart(r, name, kind));
  Status walked = kOk;
  if (part.status == PartStatus::read) walked = walk(r, part.text());
  // Measured while the part's bytes are still there.
  const Error failure = walked.ok() ? Error::None : xmlPartFailure(r.input, walked.error(), part.text());
  r.partArena.releaseAll();
  if (failure == Error::None) return part.status == PartStatus::damaged;
  if (failure != Error::Malformed) return failure;
  return true;
}

// --- styles

// The last attribute of the name wins, as the attribute order says nothing.
std::string_view lastAttribute(std::span<const XmlAttribute> attributes, std::string_view local, bool* found) {
  std::string_view value;
  *found = false;
  for (const XmlAttribute& a : attributes) {
    if (a.name.local == local && a.name.ns.empty()) {
      value = a.value;
      *found = true;
    }
  }
  return value;
}

Status walkStyles(XlsxReader& r, std::string_view xml) {
  XmlReader xml_;
  initXmlReader(xml_, r.partArena, xml, r.input.limits.max_xml_depth);
  bool inCellXfs = false;
  Status walked = [&]() -> Status {
    for (;;) {
      RV_TRY_ASSIGN(XmlEvent event, nextXmlEvent(xml_));
      if (event.kind == XmlEventKind::end_of_input) return kOk;
      if (event.kind == XmlEventKind::end_element) {
        if (event.name.local == "cellXfs") inCellXfs = false;
        continue;
      }
      if (event.kind != XmlEventKind::start_element) continue;
      if (isMain(event.name, "numFmt")) {
        bool hasId, hasCode;
        const std::string_view idText = lastAttribute(event.attributes, "numFmtId", &hasId);
        const std::string_view code = lastAttribute(event.attributes, "formatCode", &hasCode);
        const std::optional<uint32_t> id = parseDecimal<uint32_t>(idText);
        if (!hasId || !hasCode || !id) continue;
        RV_TRY(r.setNumberFormat(*id, parseFormatCode(code)));
      } else if (isMain(event.name, "cellXfs")) {
        inCellXfs = !event.selfClosing;
      } else if (inCellXfs && isMain(event.name, "xf")) {
        bool hasId;
        const std::string_view idText = lastAttribute(event.attributes, "numFmtId", &hasId);
        const SheetNumberFormat format =
            hasId ? r.numberFormat(parseDecimal<uint32_t>(idText).value_or(0)) : SheetNumberFormat{};
        RV_TRY(r.styleFormats.push(format));
      }
    }
  }();
  deinitXmlReader(xml_);
  return walked;
}

Status readStyles(XlsxReader& r) {
  RV_TRY_ASSIGN(const bool damaged, walkXmlPart(r, "xl/styles.xml", &kMissingWorkbookStyles, walkStyles));
  if (damaged) {
    // Every cell general: better numbers as written than a guess.
    r.styleFormats.clear();
    RV_TRY(reportStylesUnreadable(r.input, kCodes));
  }
  return kOk;
}

// --- cells

// A value as the sheet gives it: nearly always one text event, kept as a
// view; only text split over several events is joined in the buffer.
struct SplitText {
  explicit SplitText(Arena* arena) : buffer(arena) {}
  std::string_view view;
  ByteBuffer buffer;
  bool buffered = false;

  void clear() {
    view = {};
    buffered = false;
    buffer.clear();
  }
  Status add(std::string_view text) {
    if (text.empty()) return kOk;
    if (!buffered) {
      if (view.empty()) {
        view = text;
        return kOk;
      }
      RV_TRY(buffer.append(view));
      buffered = true;
    }
    return buffer.append(text);
  }
  std::string_view text() const { return buffered ? buffer.view() : view; }
};

std::optional<double> parseFloat(std::string_view text) {
  double value;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  if (parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  return value;
}

// The shared-string index `text` gives, UINT64_MAX when none (no table
// is that long either).
uint64_t parseIndex(std::string_view text) {
  const uint64_t value = plainDigits(text);
  if (value != kNotDigits) return value;
  return parseDecimal<uint64_t>(text).value_or(UINT64_MAX);
}

uint32_t parseStyle(std::string_view text) {
  if (const uint64_t value = plainDigits(text); value <= UINT32_MAX) return static_cast<uint32_t>(value);
  return parseDecimal<uint32_t>(text).value_or(0);
}

// The texts of whole-day dates already shown in this sheet, by day: a
// column of dates repeats the same few thousand days. Direct-mapped, so
// that any 16,384 consecutive days (some 45 years, as a column of business
// dates spans) stay side by side.
struct DateMemo {
  static constexpr uint32_t kSlots = 16384;
  static constexpr size_t kText = 22;  // "September 30, 2024" and the like; longer texts are not kept
  struct Slot {
    uint32_t day = 0;  // 0: empty (day 0 is no date)
    uint8_t size = 0;
    char text[kText];
    const char* code = nullptr;  // the format the text was shown in
  };
  Slot* slots = nullptr;
};

// --- sheets

struct SheetScan {
  uint32_t width = 0;
  Error xmlError = Error::None;  // what ended the walk early
  uint64_t beyondLimit = 0;      // cells with content past the last column
  // The width a building walk's table was opened at on the sheet's word
  // (0: measured first). The walk gives up, `abandoned`, as soon as a row
  // proves it wrong or the first rows make it unlikely.
  uint32_t guessed = 0;
  bool abandoned = false;
};

// Rows a guessed width has to be reached within.
constexpr uint32_t kGuessRows = 256;

// What the walk does at rows and cells, whichever way they were read: the
// XML parser's events or the plain scanner. Keeping one copy of it is
// what makes both ways build the same table.
template <bool kEmit>
struct SheetCells {
  SheetCells(XlsxReader& reader, std::string_view name, SheetTable& t, SheetScan& s)
      : r(reader), sheetName(name), table(t), scan(s), facets(kEmit && t.wantsFacets()),
        value(&reader.partArena), formula(&reader.partArena) {}

  XlsxReader& r;
  std::string_view sheetName;
  SheetTable& table;
  SheetScan& scan;
  const bool facets;
  SplitText value;
  SplitText formula;
  bool rowOpen = false;
  uint32_t cells = 0;  // of the open row
  bool inValue = false, inFormula = false, hasFormula = false;
  CellType type = CellType::number;
  SheetNumberFormat numberFormat;
  uint64_t valueDigits = kNotDigits;  // the open cell's PlainCell::digits

  DateMemo dates;

  Status endRow() {
    rowOpen = false;
    if constexpr (kEmit) {
      if (scan.guessed != 0 &&
          (scan.width > scan.guessed || (scan.width < scan.guessed && table.rowsDone + 1 >= kGuessRows))) {
        scan.abandoned = true;
        return Error::Failed;
      }
      RV_TRY(table.endRow(true));
      // The row's texts are in the document now; the arena's first chunk is
      // kept for the next rows rather than given back each time.
      if (r.rowArena.bytesHeld() > kRowArenaKept) r.rowArena.releaseAll();
    }
    return kOk;
  }

  static constexpr size_t kRowArenaKept = 64 * 1024;

  // `written` as the spreadsheet shows it in the cell's format; OutOfRange
  // when it is not a number.
  Result<std::string_view> showNumber(std::string_view written) {
    const std::optional<double> number = parseFloat(written);
    if (!number) return Error::OutOfRange;
    return formatShownNumber(r.rowArena, *number, numberFormat, r.date1904);
  }

  // A number in a general format that is shown as written: at most 15
  // digits, none of them in an exponent. (Writers put a number's shortest
  // or 17-digit form in the sheet; the spreadsheet shows 15.)
  static bool shownAsWritten(std::string_view written) {
    if (written.size() > 15) return false;
    for (char c : written) {
      if (c == 'E' || c == 'e') return false;
    }
    return true;
  }

  // The memo's day of a serial number of whole days.
  uint64_t dateDay(uint64_t whole) const { return whole + (r.date1904 ? static_cast<uint64_t>(kDate1904Offset) : 0); }

  // showNumber() for a date, remembered by day and format for whole days.
  Result<std::string_view> formatDate(std::string_view written) {
    const uint64_t whole =
        written.size() > 7 ? kNotDigits : valueDigits != kNotDigits ? valueDigits : plainDigits(written);
    const uint64_t day = whole != kNotDigits ? dateDay(whole) : 0;
    if (day == 0) return showNumber(written);
    if (dates.slots == nullptr) {
      dates.slots = r.partArena.allocateArray<DateMemo::Slot>(DateMemo::kSlots);
      if (dates.slots == nullptr) return Error::OutOfMemory;
      for (uint32_t i = 0; i < DateMemo::kSlots; ++i) dates.slots[i].day = 0;
    }
    DateMemo::Slot& slot = dates.slots[day % DateMemo::kSlots];
    if (slot.day == day && slot.code == numberFormat.code.data()) return std::string_view(slot.text, slot.size);
    RV_TRY_ASSIGN(const std::string_view shown, showNumber(written));
    if (shown.size() <= DateMemo::kText) {
      std::memcpy(slot.text, shown.data(), shown.size());
      slot.size = static_cast<uint8_t>(shown.size());
      slot.day = static_cast<uint32_t>(day);
      slot.code = numberFormat.code.data();
    }
    return shown;
  }

  Status startRow(bool selfClosing) {
    // A row inside a row (malformed) first ends the open one.
    if (rowOpen) RV_TRY(endRow());
    if constexpr (kEmit) RV_TRY(table.beginRow());
    rowOpen = true;
    cells = 0;
    if (selfClosing) RV_TRY(endRow());
    return kOk;
  }

  Status startCell(const CellStart& start) {
    value.clear();
    formula.clear();
    hasFormula = false;
    inValue = inFormula = false;
    return placeCell(start, kEmit ? styleFormat(start.style) : SheetNumberFormat{});
  }

  SheetNumberFormat styleFormat(std::string_view style) const {
    return style.data() != nullptr ? r.styleFormat(parseStyle(style)) : SheetNumberFormat{};
  }

  // startCell past what it clears, the kind of the cell's style known.
  [[gnu::always_inline]] Status placeCell(const CellStart& start, const SheetNumberFormat& styleFormat) {
    type = start.type;
    numberFormat = styleFormat;
    if (rowOpen && start.hasReference) {
      // Columns left out before this one are empty cells.
      const uint32_t position = start.column == 0 ? 0 : start.column - 1;
      const uint32_t upTo = position < kMaxSheetColumns ? position : kMaxSheetColumns;
      if constexpr (kEmit) {
        if (table.cells < upTo) RV_TRY(table.fillTo(upTo));
        cells = table.cells;
      } else {
        if (cells < upTo) cells = upTo;
      }
    }
    if (start.selfClosing && rowOpen && cells < kMaxSheetColumns) {
      if constexpr (kEmit) RV_TRY(table.textCell({}));
      ++cells;
    }
    if (cells > scan.width) scan.width = cells;
    return kOk;
  }

  Status endCell() {
    if (!rowOpen) return kOk;
    if (cells >= kMaxSheetColumns) {
      if constexpr (kEmit) {
        if (!value.text().empty() || hasFormula) {
          ++scan.beyondLimit;
          table.hasContent = true;  // a table the loss report can point to
        }
      }
      return kOk;
    }
    if constexpr (kEmit) RV_TRY(emitCell());
    ++cells;
    if (cells > scan.width) scan.width = cells;
    return kOk;
  }

  Status emitCell() {
    const std::string_view written = value.text();
    std::string_view shown;
    GridValueType valueType = GridValueType::empty;
    switch (type) {
      case CellType::number:
        if (written.empty()) break;
        valueType = isDateKind(numberFormat.kind) ? GridValueType::date : GridValueType::number;
        shown = written;
        if (!numberFormat.isGeneral() || !shownAsWritten(written)) {
          Result<std::string_view> formatted =
              numberFormat.kind == NumberFormatKind::date ? formatDate(written) : showNumber(written);
          if (formatted.ok()) {
            shown = *formatted;
          } else if (formatted.error() == Error::OutOfMemory) {
            return Error::OutOfMemory;
          }
        }
        break;
      case CellType::shared: {
        valueType = GridValueType::text;
        const uint64_t index = valueDigits != kNotDigits ? valueDigits : parseIndex(written);
        if (index < r.strings.size()) {
          shown = r.strings.at(static_cast<size_t>(index));
        } else {
          ++r.missingStrings;
        }
        break;
      }
      case CellType::inline_text:
        valueType = GridValueType::text;
        shown = written;
        break;
      case CellType::boolean:
        valueType = GridValueType::boolean;
        shown = written == "1" ? "TRUE" : "FALSE";
        break;
      case CellType::error:
        valueType = GridValueType::error_value;
        shown = written;
        break;
    }
    if (written.empty() && hasFormula && !r.formulaNoted) {
      r.formulaNoted = true;
      // A walk on a guessed width may be undone: its report waits for the
      // walk to be kept (no other report comes between).
      if (scan.guessed != 0) {
        r.formulaPending = true;
      } else {
        RV_TRY(reportFormulaWithoutCachedValue(r.input));
      }
    }
    if (facets && (!written.empty() || hasFormula)) {
      GridInput grid;
      grid.sheet = sheetName;
      grid.row = table.rowsDone;
      grid.col = cells;
      grid.formula = formula.text();
      grid.cached = written;
      grid.value_type = valueType;
      return table.cell(shown, &grid);
    }
    return table.textCell(shown);
  }

  // A row the plain scanner read whole, as the XML walk would have
  // placed it event by event.
  Status plainRow(bool selfClosing, std::span<PlainCell> row) {
    RV_TRY(startRow(selfClosing));
    if (selfClosing) return kOk;
    if constexpr (kEmit) {
      // The row's shared strings lie anywhere in a table of megabytes, and
      // the texts of its dates in a memo of a quarter megabyte: asked for
      // together, their cache misses overlap instead of coming one per cell
      // as each is copied. The scanner asked for the strings' ends already,
      // as it read each index.
      for (PlainCell& c : row) {
        c.numberFormat = styleFormat(c.start.style);
        if (c.start.type == CellType::shared) {
          if (c.digits < r.strings.size()) __builtin_prefetch(r.strings.at(static_cast<size_t>(c.digits)).data());
        } else if (c.numberFormat.kind == NumberFormatKind::date && dates.slots != nullptr && c.value.size() - 1 < 7) {
          c.digits = plainDigits(c.value);
          if (c.digits != kNotDigits) __builtin_prefetch(&dates.slots[dateDay(c.digits) % DateMemo::kSlots]);
        }
      }
    }
    // Each cell leaves what startCell would: a self-closing one has no
    // value, formula or digits, and the texts are views, so their buffers
    // stay as emptied here.
    value.clear();
    formula.clear();
    for (const PlainCell& c : row) {
      value.view = c.value;
      if (facets) formula.view = c.formula;
      hasFormula = c.hasFormula;
      valueDigits = c.digits;
      RV_TRY(placeCell(c.start, c.numberFormat));
      if (!c.start.selfClosing) RV_TRY(endCell());
    }
    valueDigits = kNotDigits;
    return endRow();
  }
};

// One walk over a sheet: `kEmit` false measures the width (the most cells
// any row will hold, as the building walk places them), true builds the
// table. Both place cells alike, so that the width is exact. An XML error
// ends the walk and is left in `scan`; builder and memory errors return.
// `plainRows` lets the plain scanner read the rows it can.
template <bool kEmit>
Status walkSheet(XlsxReader& r, std::string_view xml, std::string_view sheetName, SheetTable& table,
                 SheetScan& scan, bool plainRows) {
  ReaderInput& input = r.input;
  XmlReader xml_;
  initXmlReader(xml_, r.partArena, xml, input.limits.max_xml_depth);
  SheetCells<kEmit> s(r, sheetName, table, scan);
  MainNamespaceCache main;
  Vec<PlainCell> plainCells(&r.partArena);
  PlainScanner scanner{xml_, r.partArena, xml.data() + xml.size(), kEmit ? &r.strings : nullptr};

  // The next row read by the scanner, when it is one it takes: true then.
  // Only between rows, outside any value, and where a row and its deepest
  // text (row, c, is, t) stay within the depth limit.
  auto scanRow = [&]() -> Result<bool> {
    const char* p = skipXmlSpaces(xml.data() + xml_.position, scanner.end);
    if (scanner.end - p < 5 || p[0] != '<' || p[1] != 'r' || xml_.depth + 4 > xml_.maxDepth) return false;
    const std::optional<std::string_view> ns = lookupNamespace(xml_, {});
    if (!ns || !main.is(*ns)) return false;
    bool selfClosing = false;
    RV_TRY_ASSIGN(const char* after, scanner.row(p, &selfClosing, plainCells));
    if (after == nullptr) return false;
    RV_TRY(s.plainRow(selfClosing, plainCells.span()));
    resumeXmlReaderAt(xml_, static_cast<uint64_t>(after - xml.data()));
    return true;
  };

  Status walked = [&]() -> Status {
    for (;;) {
      if (plainRows && !s.rowOpen && !s.inValue && !s.inFormula) {
        RV_TRY_ASSIGN(const bool scanned, scanRow());
        if (scanned) continue;
      }
      Result<XmlEvent> next = nextXmlEvent(xml_);
      if (!next.ok()) {
        if (next.error() == Error::OutOfMemory) return Error::OutOfMemory;
        scan.xmlError = next.error();
        return kOk;
      }
      const XmlEvent& event = *next;
      switch (event.kind) {
        case XmlEventKind::end_of_input:
          return kOk;

        case XmlEventKind::text:
          if constexpr (kEmit) {
            if (s.inValue) {
              RV_TRY(s.value.add(event.text));
            } else if (s.inFormula && s.facets) {
              RV_TRY(s.formula.add(event.text));
            }
          }
          break;

        case XmlEventKind::start_element: {
          const std::string_view local = event.name.local;
          if (local.size() == 1) {
            const char c = local[0];
            if ((c == 'v' || c == 't') && main.is(event.name.ns)) {
              s.inValue = !event.selfClosing;
              break;
            }
            if (c == 'f' && main.is(event.name.ns)) {
              s.hasFormula = true;
              s.inFormula = !event.selfClosing;
              break;
            }
            if (c != 'c' || !main.is(event.name.ns)) break;
            CellStart start;
            start.selfClosing = event.selfClosing;
            for (const XmlAttribute& a : event.attributes) {
              if (a.name.local.size() != 1 || !a.name.ns.empty()) continue;
              switch (a.name.local[0]) {
                case 'r':
                  start.hasReference = true;
                  start.column = referenceColumn(a.value);
                  break;
                case 't':
                  start.type = cellType(a.value);
                  break;
                case 's':
                  // Never null: a value is a view of the part or a copy.
                  start.style = a.value.data() != nullptr ? a.value : std::string_view("", 0);
                  break;
                default:
                  break;
              }
            }
            RV_TRY(s.startCell(start));
            break;
          }
          if (local == "row" && main.is(event.name.ns)) RV_TRY(s.startRow(event.selfClosing));
          break;
        }

        case XmlEventKind::end_element: {
          const std::string_view local = event.name.local;
          if (local.size() == 1) {
            const char c = local[0];
            if (c == 'v' || c == 't') {
              s.inValue = false;
            } else if (c == 'f') {
              s.inFormula = false;
            } else if (c == 'c') {
              RV_TRY(s.endCell());
            }
            break;
          }
          if (local == "row" && s.rowOpen) RV_TRY(s.endRow());
          break;
        }
      }
    }
  }();
  deinitXmlReader(xml_);
  s.value.buffer.release();
  s.formula.buffer.release();
  plainCells.release();
  return walked;
}

// The table width a sheet declares in its dimension element ("A1:J100"
// gives 10), capped at the widest table; 0 when the head of the part holds
// none. Only a guess: nothing obliges a writer to keep it true.
uint32_t declaredSheetWidth(std::string_view xml) {
  constexpr size_t kHead = 4096;
  const std::string_view head = xml.substr(0, kHead);
  const size_t tag = head.find("<dimension ");
  if (tag == std::string_view::npos) return 0;
  const size_t close = head.find('>', tag);
  if (close == std::string_view::npos) return 0;
  const std::string_view attributes = head.substr(tag, close - tag);
  const size_t ref = attributes.find(" ref=\"");
  if (ref == std::string_view::npos) return 0;
  std::string_view range = attributes.substr(ref + 6);
  const size_t quote = range.find('"');
  if (quote == std::string_view::npos) return 0;
  range = range.substr(0, quote);
  if (const size_t colon = range.find(':'); colon != std::string_view::npos) range = range.substr(colon + 1);
  const uint32_t column = referenceColumn(range);
  return column < kMaxSheetColumns ? column : kMaxSheetColumns;
}

// Builds the sheet's table at the width its dimension declares, without
// first walking the sheet to measure it. True when the build is kept: the
// walk placed every cell and its widest row is that width, so the table is
// the one a measured width gives. Otherwise (a row wider or none as wide,
// damaged XML, a limit met) everything the walk built or counted is undone
// and false returned, for the measuring build to do it again.
Result<bool> buildAtDeclaredWidth(XlsxReader& r, std::string_view xml, std::string_view name, uint32_t width,
                                  SheetScan& built) {
  DocumentBuilder& builder = *r.input.builder;
  const BuilderMark mark = markBuilder(builder);
  const uint64_t missingStrings = r.missingStrings;
  const bool formulaNoted = r.formulaNoted;
  SheetTable table(r.input);
  built.guessed = width;
  Status status = table.open(name, width);
  if (status.ok()) status = walkSheet<true>(r, xml, name, table, built, r.plainScanner);
  if (status.ok()) status = table.finish(false);
  r.rowArena.releaseAll();
  if (!status.ok() && status.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (status.ok() && !built.abandoned && built.xmlError == Error::None && built.width == width) {
    r.lineBreaks += table.lineBreaks;
    if (r.formulaPending) {
      r.formulaPending = false;
      RV_TRY(reportFormulaWithoutCachedValue(r.input));
    }
    return true;
  }
  rewindBuilder(builder, mark);
  r.missingStrings = missingStrings;
  r.formulaNoted = formulaNoted;
  r.formulaPending = false;
  built = SheetScan{};
  return false;
}

// The sheet `name` is absent from the output: `part` kept it out. Sheets
// not read are named by their names.
Status skipNamedSheet(XlsxReader& r, std::string_view name, std::string_view part) {
  const Location place = Location::logical(name);
  return skipSheet(r, &place, part);
}

// Reads the sheet `name` whose relationship id is `relationshipId`.
Status readSheet(XlsxReader& r, std::string_view name, std::string_view relationshipId) {
  ReaderInput& input = r.input;
  RV_TRY_ASSIGN(PackagePart part, readSheetPart(r, relationshipId));
  if (part.status != PartStatus::read) {
    r.partArena.releaseAll();
    // A repeated sheet is left out as what it is, not among the sheets not
    // read.
    return part.status == PartStatus::repeated ? kOk : skipNamedSheet(r, name, part.name);
  }
  const std::string_view xml = part.text();

  // Most sheets declare their width, and a walk to measure it would read
  // all of their XML once more. Cells with facets are not built on a guess
  // (their keys could not be undone).
  if (!input.preserveFacets) {
    if (const uint32_t declared = declaredSheetWidth(xml); declared != 0) {
      SheetScan built;
      RV_TRY_ASSIGN(const bool kept, buildAtDeclaredWidth(r, xml, name, declared, built));
      if (kept) {
        r.partArena.releaseAll();
        return reportCellsBeyondColumnLimit(input, kCodes, name, built.beyondLimit);
      }
    }
  }

  SheetTable table(input);
  SheetScan measured;
  Status status = kOk;
  if (const std::optional<uint32_t> width = quickSheetWidth(xml)) {
    measured.width = *width;
  } else {
    status = walkSheet<false>(r, xml, name, table, measured, r.plainScanner);
  }
  if (status.ok() && measured.xmlError != Error::None) {
    const Error failure = xmlPartFailure(input, measured.xmlError, xml);
    if (failure != Error::Malformed) status = failure;
  }
  SheetScan built;
  if (status.ok() && measured.width > 0) {
    status = table.open(name, measured.width);
    if (status.ok()) status = walkSheet<true>(r, xml, name, table, built, r.plainScanner);
    // A damaged sheet ends where the damage begins; the row then open is
    // closed as it stands.
    if (status.ok()) status = table.finish(false);
  }
  // An XML error the quick width walk could not see shows in the building
  // walk; it is measured while the part's bytes are still there.
  const Error xmlError = measured.xmlError != Error::None ? measured.xmlError : built.xmlError;
  const Error failure = status.ok() && xmlError != Error::None ? xmlPartFailure(input, xmlError, xml) : Error::None;
  // A sheet without cells may be text alone, or nothing (no XML
  // document), or another document: no sheet read. Chart and dialog sheets
  // hold no cells.
  bool rooted = true;
  if (status.ok() && failure == Error::None && measured.width == 0) {
    Result<XmlRoot> root = readXmlRoot(r.partArena, xml, input.limits.max_xml_depth);
    if (root.error() == Error::OutOfMemory) status = Error::OutOfMemory;
    rooted = false;
    if (root.ok() && root->found) {
      for (const std::string_view kind : {"worksheet", "chartsheet", "dialogsheet", "macrosheet"}) {
        rooted = rooted || root->name.local == kind;
      }
    }
  }
  r.facetsDropped += table.facetsDropped;
  r.lineBreaks += table.lineBreaks;
  r.partArena.releaseAll();
  r.rowArena.releaseAll();
  RV_TRY(status);
  if (failure != Error::None) {
    if (failure != Error::Malformed) return failure;
    if (measured.width == 0) return skipNamedSheet(r, name, part.name);
    RV_TRY(truncateSheet(r, kSheetTruncated, name, part.name));
  } else if (!rooted) {
    return skipNamedSheet(r, name, part.name);
  }
  return reportCellsBeyondColumnLimit(input, kCodes, name, built.beyondLimit);
}

// --- shared strings

// The shared strings, item by item: an item written plainly (one t of
// text) by the plain scanner, any other through the parser.
Status walkSharedStrings(XlsxReader& r, std::string_view xml) {
  XmlReader xml_;
  initXmlReader(xml_, r.partArena, xml, r.input.limits.max_xml_depth);
  SharedStrings& strings = r.strings;
  PlainScanner scanner{xml_, r.partArena, xml.data() + xml.size()};
  MainNamespaceCache main;
  bool inItem = false, inText = false;

  // The next item, read by the scanner when it takes it: true then. Only
  // between items, where the item and its text (si, t) stay within the
  // depth limit.
  auto scanItem = [&]() -> Result<bool> {
    const char* p = skipXmlSpaces(xml.data() + xml_.position, scanner.end);
    if (scanner.end - p < 4 || p[0] != '<' || p[1] != 's' || xml_.depth + 2 > xml_.maxDepth) return false;
    const std::optional<std::string_view> ns = lookupNamespace(xml_, {});
    if (!ns || !main.is(*ns)) return false;
    std::string_view text;
    RV_TRY_ASSIGN(const char* after, scanner.item(p, &text));
    if (after == nullptr) return false;
    strings.dropUnfinished();
    if (!text.empty()) RV_TRY(strings.bytes.append(text));
    RV_TRY(strings.finishEntry());
    resumeXmlReaderAt(xml_, static_cast<uint64_t>(after - xml.data()));
    return true;
  };

  Status walked = [&]() -> Status {
    for (;;) {
      if (r.plainScanner && !inItem) {
        RV_TRY_ASSIGN(const bool scanned, scanItem());
        if (scanned) {
          inText = false;
          continue;
        }
      }
      RV_TRY_ASSIGN(XmlEvent event, nextXmlEvent(xml_));
      switch (event.kind) {
        case XmlEventKind::end_of_input:
          return kOk;
        case XmlEventKind::start_element:
          if (isMain(event.name, "si")) {
            strings.dropUnfinished();
            inItem = true;
            inText = false;
          } else if (isMain(event.name, "t")) {
            inText = !event.selfClosing;
          }
          break;
        case XmlEventKind::end_element:
          if (event.name.local == "t") {
            inText = false;
          } else if (event.name.local == "si" && inItem) {
            RV_TRY(strings.finishEntry());
            inItem = false;
          }
          break;
        case XmlEventKind::text:
          // Rich-text and phonetic runs alike: every t of the item counts.
          if (inItem && inText) RV_TRY(strings.bytes.append(event.text));
          break;
      }
    }
  }();
  deinitXmlReader(xml_);
  return walked;
}

Status readSharedStrings(XlsxReader& r) {
  RV_TRY_ASSIGN(const bool damaged, walkXmlPart(r, "xl/sharedStrings.xml", nullptr, walkSharedStrings));
  if (damaged) {
    // Cells that refer to the table count as missing their text.
    r.strings.damaged = true;
    r.strings.clear();
    r.strings.bytes.release();
    r.strings.ends.release();
  }
  return kOk;
}

// --- workbook

bool isTrue(std::string_view text) { return text == "1" || text == "true"; }

// Walks the workbook part and its sheets. Refused when the part is no
// well-formed XML (text alone, or nothing, included), carries a DOCTYPE, or
// holds no workbook.
Status walkWorkbook(XlsxReader& r, std::string_view xml) {
  ReaderInput& input = r.input;
  XmlReader xml_;
  initXmlReader(xml_, r.scratch, xml, input.limits.max_xml_depth);
  bool rootSeen = false;
  Status walked = [&]() -> Status {
    for (;;) {
      Result<XmlEvent> next = nextXmlEvent(xml_);
      if (!next.ok()) {
        const Error failure = xmlPartFailure(input, next.error(), xml);
        if (failure != Error::Malformed) return failure;
        return refuseMalformedWorkbook(input, next.error() == Error::DoctypeRefused);
      }
      const XmlEvent& event = *next;
      if (event.kind == XmlEventKind::end_of_input) return rootSeen ? kOk : refuseMalformedWorkbook(input, false);
      if (event.kind != XmlEventKind::start_element) continue;
      if (!rootSeen) {
        // Anything but a SpreadsheetML workbook would succeed as an empty
        // document: refuse it instead.
        if (!isMain(event.name, "workbook")) return refuseMissingWorkbook(input);
        rootSeen = true;
        continue;
      }
      if (isMain(event.name, "workbookPr")) {
        for (const XmlAttribute& a : event.attributes) {
          if (a.name.local == "date1904" && a.name.ns.empty()) r.date1904 = isTrue(a.value);
        }
        continue;
      }
      if (!isMain(event.name, "sheet")) continue;
      std::string_view name = "Sheet", relationshipId;
      for (const XmlAttribute& a : event.attributes) {
        if (a.name.local == "name") {
          name = a.value;
        } else if (a.name.local == "id" &&
                   (a.name.ns == kRelationshipsNamespace || a.name.ns == kStrictRelationshipsNamespace)) {
          relationshipId = a.value;
        }
      }
      // The attributes are the parser's until its next event; the sheet's
      // walk outlives that.
      RV_TRY_ASSIGN(name, copyText(r.scratch, name));
      RV_TRY_ASSIGN(relationshipId, copyText(r.scratch, relationshipId));
      r.sheetsListed = addSaturating<uint64_t>(r.sheetsListed, 1);
      RV_TRY(readSheet(r, name, relationshipId));
    }
  }();
  deinitXmlReader(xml_);
  return walked;
}

}  // namespace

namespace {

Status readXlsxWith(ReaderInput& input, bool plainScanner) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  XlsxReader r(input);
  r.plainScanner = plainScanner;
  RV_TRY_ASSIGN(r.archive, openSheetPackage(input, r.scratch, kCodes));
  // The relationships first: they tell whether an absent part is missing.
  RV_TRY(readWorkbookRelationships(r, "xl/_rels/workbook.xml.rels"));
  RV_TRY(readSharedStrings(r));
  RV_TRY(readStyles(r));

  RV_TRY_ASSIGN(PackagePart workbook, readPackagePart(input, r.archive, r.scratch, "xl/workbook.xml"));
  if (workbook.status == PartStatus::damaged) return refuseDamagedSheetPart(input, kCodes, "xl/workbook.xml");
  if (workbook.status != PartStatus::read) return refuseMissingWorkbook(input);
  RV_TRY(walkWorkbook(r, workbook.text()));
  RV_TRY(reportMissingSharedStrings(r, "xl/sharedStrings.xml"));
  if (r.strings.damaged || r.missingStrings != 0) {
    RV_TRY(reportSharedStringsMissing(input, kCodes, r.missingStrings, r.strings.damaged));
  }
  RV_TRY(reportSheetsRepeated(input, kCodes, r.sheetsRepeated));
  RV_TRY(reportCellLineBreaks(input, kCodes, r.lineBreaks));
  RV_TRY(reportGridFacetsTruncated(input, kCodes, r.facetsDropped));
  return finishSheets(r, kRecoverSheetsDirections);
}

}  // namespace

Status readXlsx(ReaderInput& input) { return readXlsxWith(input, true); }

Status readXlsxThroughParser(ReaderInput& input) { return readXlsxWith(input, false); }

}  // namespace ravlin
