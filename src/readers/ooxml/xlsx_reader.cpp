// The package is read in a fixed order: shared strings, styles, the
// workbook's relationships, then the workbook, whose walk reads each sheet
// while it stands on the sheet's element, so that sheets come out in
// workbook order. Each sheet is walked twice: once for the table's width,
// once to build it, cells emitted as they are read.
//
// Memory: the reader's state (strings, styles, relationships, the workbook
// part) lives in a scratch arena released when it returns; each other part,
// sheets included, in a part arena released as soon as it is read, and cell
// texts in a row arena released at every row's end.
#include "readers/ooxml/xlsx_reader.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "containers/opc.h"
#include "containers/xml_reader.h"
#include "core/hash_map.h"
#include "core/parse_int.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/ooxml/sheet_numbers.h"
#include "readers/ooxml/sheet_package.h"
#include "readers/ooxml/sheet_table.h"

namespace ravlin {

namespace {

// SpreadsheetML's main namespace, transitional and Strict: the two
// vocabularies name the same elements, and a Strict workbook reads alike.
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictMainNamespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";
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
    "xlsx.not-an-archive",
    "NOT A READABLE XLSX ARCHIVE",
    "xlsx.shared-string-missing",
    "xlsx.cells-beyond-column-limit",
    "xlsx.grid-facets-truncated",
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
constexpr Direction kReexportStyles[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to keep dates and percentages.",
}};

Status reportMissingWorkbook(ReaderInput& input) {
  Report r;
  r.code = "xlsx.missing-workbook";
  r.title = "THE WORKBOOK PART IS MISSING";
  r.problem = "The archive opens but does not contain a readable xl/workbook.xml, so it is not a spreadsheet.";
  r.consequence = kReaderStopped;
  r.directions = kReexportSpreadsheet;
  r.severity = Severity::Error;
  return input.collector->addReport(r);
}

// One report per sheet, located by its name; equal ones merge into a count.
constexpr SheetLossTexts kSheetSkipped = {
    "xlsx.sheet-skipped", "SOME SHEETS COULD NOT BE READ",
    "One or more sheet parts named by the workbook could not be located or parsed.", "Sheet ",
    " is absent from the output.", kRecoverSheetsDirections};
constexpr SheetLossTexts kSheetTruncated = {
    "xlsx.sheet-truncated", "A SHEET ENDS EARLY",
    "The XML of this sheet is damaged part way through; the sheet is shown up to the damage.",
    "The cells of sheet ", " after the damage are absent from the output.", kRecoverSheetsDirections};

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

Status reportStylesUnreadable(ReaderInput& input) {
  Report r;
  r.code = "xlsx.styles-unreadable";
  r.title = "NUMBER FORMATS COULD NOT BE READ";
  r.problem =
      "The workbook's styles part (xl/styles.xml) is damaged, so dates, times and percentages cannot be told "
      "from plain numbers.";
  r.consequence = "Every number is shown as written: dates and times appear as serial day numbers.";
  r.directions = kReexportStyles;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Presentation;
  return input.collector->addReport(r);
}

// --- reader state

struct XlsxReader : SheetWorkbook {
  explicit XlsxReader(ReaderInput& in) : SheetWorkbook(in) {}
  bool formulaNoted = false;
};

// --- shared strings

Status walkSharedStrings(XlsxReader& r, std::string_view xml) {
  XmlReader xml_;
  initXmlReader(xml_, r.partArena, xml, r.input.limits.max_xml_depth);
  SharedStrings& strings = r.strings;
  bool inItem = false, inText = false;
  Status walked = [&]() -> Status {
    for (;;) {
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

// Walks the part `name` with `walk` (absent: nothing). True when it is
// damaged: it does not extract, or its XML is malformed. A limit (named) or
// OutOfMemory is returned.
template <class Walk>
Result<bool> walkXmlPart(XlsxReader& r, std::string_view name, Walk walk) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(r.input, r.archive, r.partArena, name));
  Status walked = kOk;
  if (part.status == PartStatus::read) walked = walk(r, part.text());
  r.partArena.releaseAll();
  if (!walked.ok()) {
    const Error failure = xmlPartFailure(r.input, walked.error());
    if (failure != Error::Malformed) return failure;
    return true;
  }
  return part.status == PartStatus::damaged;
}

Status readSharedStrings(XlsxReader& r) {
  RV_TRY_ASSIGN(const bool damaged, walkXmlPart(r, "xl/sharedStrings.xml", walkSharedStrings));
  if (damaged) {
    // Cells that refer to the table count as missing their text.
    r.strings.damaged = true;
    r.strings.clear();
    r.strings.bytes.release();
    r.strings.ends.release();
  }
  return kOk;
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
        RV_TRY(r.setNumberFormat(*id, classifyFormatCode(code)));
      } else if (isMain(event.name, "cellXfs")) {
        inCellXfs = !event.selfClosing;
      } else if (inCellXfs && isMain(event.name, "xf")) {
        bool hasId;
        const std::string_view idText = lastAttribute(event.attributes, "numFmtId", &hasId);
        const XlsxFormatKind kind =
            hasId ? r.formatKind(parseDecimal<uint32_t>(idText).value_or(0)) : XlsxFormatKind::general;
        RV_TRY(r.styleKinds.push(kind));
      }
    }
  }();
  deinitXmlReader(xml_);
  return walked;
}

Status readStyles(XlsxReader& r) {
  RV_TRY_ASSIGN(const bool damaged, walkXmlPart(r, "xl/styles.xml", walkStyles));
  if (damaged) {
    // Every cell general: better numbers as written than a guess.
    r.styleKinds.clear();
    RV_TRY(reportStylesUnreadable(r.input));
  }
  return kOk;
}

// --- cells

// The column number of a cell reference's leading capital letters ("A" 1,
// "AA" 27), saturating; 0 without letters.
uint32_t referenceColumn(std::string_view reference) {
  uint32_t column = 0;
  for (char c : reference) {
    if (c < 'A' || c > 'Z') break;
    const uint32_t digit = static_cast<uint32_t>(c - 'A') + 1;
    column = column > (UINT32_MAX - digit) / 26 ? UINT32_MAX : column * 26 + digit;
  }
  return column;
}

enum class CellType : uint8_t { number = 0, shared = 1, inline_text = 2, boolean = 3, error = 4 };

CellType cellType(std::string_view t) {
  if (t == "s") return CellType::shared;
  if (t == "inlineStr" || t == "str") return CellType::inline_text;
  if (t == "b") return CellType::boolean;
  if (t == "e") return CellType::error;
  return CellType::number;
}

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

// --- sheets

struct SheetScan {
  uint32_t width = 0;
  Error xmlError = Error::None;  // what ended the walk early
  uint64_t beyondLimit = 0;      // cells with content past the last column
};

// One walk over a sheet: `kEmit` false measures the width (the most cells
// any row will hold, as the building walk places them), true builds the
// table. Both place cells alike, so that the width is exact. An XML error
// ends the walk and is left in `scan`; builder and memory errors return.
template <bool kEmit>
Status walkSheet(XlsxReader& r, std::string_view xml, std::string_view sheetName, SheetTable& table,
                 SheetScan& scan) {
  ReaderInput& input = r.input;
  const bool facets = kEmit && table.wantsFacets();
  XmlReader xml_;
  initXmlReader(xml_, r.partArena, xml, input.limits.max_xml_depth);
  SplitText value(&r.partArena);
  SplitText formula(&r.partArena);
  MainNamespaceCache main;

  bool rowOpen = false;
  uint32_t cells = 0;  // of the open row
  bool inValue = false, inFormula = false, hasFormula = false;
  CellType type = CellType::number;
  XlsxFormatKind kind = XlsxFormatKind::general;

  auto endRow = [&]() -> Status {
    rowOpen = false;
    if constexpr (kEmit) {
      RV_TRY(table.endRow(true));
      r.rowArena.releaseAll();
    }
    return kOk;
  };

  Status walked = [&]() -> Status {
    for (;;) {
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
            if (inValue) {
              RV_TRY(value.add(event.text));
            } else if (inFormula && facets) {
              RV_TRY(formula.add(event.text));
            }
          }
          break;

        case XmlEventKind::start_element: {
          const std::string_view local = event.name.local;
          if (local.size() == 1) {
            const char c = local[0];
            if ((c == 'v' || c == 't') && main.is(event.name.ns)) {
              inValue = !event.selfClosing;
              break;
            }
            if (c == 'f' && main.is(event.name.ns)) {
              hasFormula = true;
              inFormula = !event.selfClosing;
              break;
            }
            if (c != 'c' || !main.is(event.name.ns)) break;
            // A cell begins.
            value.clear();
            formula.clear();
            hasFormula = false;
            inValue = inFormula = false;
            type = CellType::number;
            kind = XlsxFormatKind::general;
            bool hasReference = false;
            uint32_t column = 0;
            for (const XmlAttribute& a : event.attributes) {
              if (a.name.local.size() != 1 || !a.name.ns.empty()) continue;
              switch (a.name.local[0]) {
                case 'r':
                  hasReference = true;
                  column = referenceColumn(a.value);
                  break;
                case 't':
                  type = cellType(a.value);
                  break;
                case 's':
                  if constexpr (kEmit) {
                    const uint32_t style = parseDecimal<uint32_t>(a.value).value_or(0);
                    kind = r.styleKind(style);
                  }
                  break;
                default:
                  break;
              }
            }
            if (rowOpen && hasReference) {
              // Columns left out before this one are empty cells.
              const uint32_t position = column == 0 ? 0 : column - 1;
              const uint32_t upTo = position < kMaxSheetColumns ? position : kMaxSheetColumns;
              if constexpr (kEmit) {
                RV_TRY(table.fillTo(upTo));
                cells = table.cells;
              } else {
                if (cells < upTo) cells = upTo;
              }
            }
            if (event.selfClosing && rowOpen && cells < kMaxSheetColumns) {
              if constexpr (kEmit) RV_TRY(table.cell({}, nullptr));
              ++cells;
            }
            if (cells > scan.width) scan.width = cells;
            break;
          }
          if (local == "row" && main.is(event.name.ns)) {
            // A row inside a row (malformed) first ends the open one.
            if (rowOpen) RV_TRY(endRow());
            if constexpr (kEmit) RV_TRY(table.beginRow());
            rowOpen = true;
            cells = 0;
            if (event.selfClosing) RV_TRY(endRow());
          }
          break;
        }

        case XmlEventKind::end_element: {
          const std::string_view local = event.name.local;
          if (local.size() == 1) {
            const char c = local[0];
            if (c == 'v' || c == 't') {
              inValue = false;
            } else if (c == 'f') {
              inFormula = false;
            } else if (c == 'c') {
              if (!rowOpen) break;
              if (cells >= kMaxSheetColumns) {
                if constexpr (kEmit) {
                  if (!value.text().empty() || hasFormula) ++scan.beyondLimit;
                }
                break;
              }
              if constexpr (kEmit) {
                const std::string_view written = value.text();
                std::string_view shown;
                GridValueType valueType = GridValueType::empty;
                switch (type) {
                  case CellType::number:
                    if (written.empty()) break;
                    valueType = isDateKind(kind) ? GridValueType::date : GridValueType::number;
                    shown = written;
                    if (kind != XlsxFormatKind::general) {
                      if (const std::optional<double> number = parseFloat(written)) {
                        Result<std::string_view> formatted =
                            formatSheetNumber(r.rowArena, *number, kind, r.date1904);
                        if (formatted.ok()) {
                          shown = *formatted;
                        } else if (formatted.error() == Error::OutOfMemory) {
                          return Error::OutOfMemory;
                        }
                      }
                    }
                    break;
                  case CellType::shared: {
                    valueType = GridValueType::text;
                    const std::optional<uint64_t> index = parseDecimal<uint64_t>(written);
                    if (index && *index < r.strings.size()) {
                      shown = r.strings.at(static_cast<size_t>(*index));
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
                  RV_TRY(reportFormulaWithoutCachedValue(input));
                }
                if (facets && (!written.empty() || hasFormula)) {
                  GridInput grid;
                  grid.sheet = sheetName;
                  grid.row = table.rowsDone;
                  grid.col = cells;
                  grid.formula = formula.text();
                  grid.cached = written;
                  grid.value_type = valueType;
                  RV_TRY(table.cell(shown, &grid));
                } else {
                  RV_TRY(table.cell(shown, nullptr));
                }
              }
              ++cells;
              if (cells > scan.width) scan.width = cells;
            }
            break;
          }
          if (local == "row" && rowOpen) RV_TRY(endRow());
          break;
        }
      }
    }
  }();
  deinitXmlReader(xml_);
  value.buffer.release();
  formula.buffer.release();
  return walked;
}

// The width walk of a plainly written sheet, without the XML parser: what
// walkSheet<false> finds, for sheets whose root declares SpreadsheetML as
// its default namespace and whose cell and row tags carry no prefix,
// namespace declaration or reference in a value. Only the tags that begin
// with "<c", "<row", "</c" and "</row" are looked at. Comments, CDATA
// sections and processing instructions give none, as does a width of 0,
// and the XML walk measures instead. Where this misjudges a sheet (markup
// the XML walk reads otherwise, which only a malformed or unusual sheet
// has), the table gets empty columns or rows wider than it: every cell is
// still placed by the XML walk alone.
std::optional<uint32_t> quickSheetWidth(std::string_view xml) {
  const char* p = xml.data();
  const char* const end = p + xml.size();
  auto find = [&](const char* from, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
  };
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The prolog, then the root's start tag.
  const char* root = find(p, '<');
  while (root != nullptr && end - root >= 2 && root[1] == '?') {
    const char* close = find(root, '>');
    if (close == nullptr) return std::nullopt;
    root = find(close, '<');
  }
  if (root == nullptr) return std::nullopt;
  const char* rootEnd = find(root, '>');
  if (rootEnd == nullptr) return std::nullopt;
  const std::string_view rootTag(root, static_cast<size_t>(rootEnd - root));
  const size_t rootName = rootTag.find_first_of(" \t\r\n/");
  if (rootTag.substr(0, rootName).find(':') != std::string_view::npos) return std::nullopt;
  auto declares = [&](std::string_view ns) {
    const size_t at = rootTag.find(ns);
    return at != std::string_view::npos && at >= 7 && rootTag.substr(at - 7, 7) == "xmlns=\"" &&
           at + ns.size() < rootTag.size() && rootTag[at + ns.size()] == '"';
  };
  if (!declares(kMainNamespace) && !declares(kStrictMainNamespace)) return std::nullopt;

  uint32_t width = 0, cells = 0;
  bool rowOpen = false;
  p = rootEnd + 1;
  while ((p = find(p, '<')) != nullptr) {
    ++p;
    const size_t left = static_cast<size_t>(end - p);
    if (left == 0) return std::nullopt;
    const char first = *p;
    if (first == '!' || first == '?') return std::nullopt;
    if (first == '/') {
      // "</c>" and "</row>"; other end tags say nothing.
      if (left >= 3 && p[1] == 'c' && (p[2] == '>' || isSpace(p[2]))) {
        if (rowOpen && cells < kMaxSheetColumns) ++cells;
        if (cells > width) width = cells;
      } else if (left >= 5 && std::memcmp(p + 1, "row", 3) == 0 && (p[4] == '>' || isSpace(p[4]))) {
        rowOpen = false;
      }
      continue;
    }
    const bool isCell = first == 'c' && left >= 2 && (isSpace(p[1]) || p[1] == '>' || p[1] == '/');
    const bool isRow = !isCell && left >= 4 && std::memcmp(p, "row", 3) == 0 &&
                       (isSpace(p[3]) || p[3] == '>' || p[3] == '/');
    if (!isCell && !isRow) continue;
    // The tag's attributes up to its ">" (values hold no ">" in such sheets;
    // one that does only misjudges the width).
    const char* close = find(p, '>');
    if (close == nullptr) return std::nullopt;
    const std::string_view tag(p, static_cast<size_t>(close - p));
    if (tag.find("xmlns") != std::string_view::npos || tag.find('&') != std::string_view::npos) {
      return std::nullopt;
    }
    const bool selfClosing = tag.back() == '/';
    p = close + 1;
    if (isRow) {
      rowOpen = !selfClosing;
      cells = 0;
      continue;
    }
    if (!rowOpen) continue;
    // The unprefixed r attribute: " r=" then a quoted value.
    for (size_t at = tag.find("r="); at != std::string_view::npos; at = tag.find("r=", at + 2)) {
      if (!isSpace(tag[at - 1]) || at + 2 >= tag.size() || (tag[at + 2] != '"' && tag[at + 2] != '\'')) continue;
      const size_t valueEnd = tag.find(tag[at + 2], at + 3);
      if (valueEnd == std::string_view::npos) return std::nullopt;
      const uint32_t column = referenceColumn(tag.substr(at + 3, valueEnd - at - 3));
      const uint32_t position = column == 0 ? 0 : column - 1;
      const uint32_t upTo = position < kMaxSheetColumns ? position : kMaxSheetColumns;
      if (cells < upTo) cells = upTo;
      break;
    }
    if (selfClosing && cells < kMaxSheetColumns) ++cells;
    if (cells > width) width = cells;
  }
  if (width == 0) return std::nullopt;
  return width;
}

// Reads the sheet `name` whose relationship id is `relationshipId`.
Status readSheet(XlsxReader& r, std::string_view name, std::string_view relationshipId) {
  ReaderInput& input = r.input;
  RV_TRY_ASSIGN(PackagePart part, readSheetPart(r, relationshipId));
  if (part.status != PartStatus::read) {
    r.partArena.releaseAll();
    return reportSheetLoss(input, kSheetSkipped, name, 1);
  }
  const std::string_view xml = part.text();

  SheetTable table(input);
  SheetScan measured;
  Status status = kOk;
  if (const std::optional<uint32_t> width = quickSheetWidth(xml)) {
    measured.width = *width;
  } else {
    status = walkSheet<false>(r, xml, name, table, measured);
  }
  if (status.ok() && measured.xmlError != Error::None) {
    const Error failure = xmlPartFailure(input, measured.xmlError);
    if (failure != Error::Malformed) status = failure;
  }
  SheetScan built;
  if (status.ok() && measured.width > 0) {
    status = table.open(name, measured.width);
    if (status.ok()) status = walkSheet<true>(r, xml, name, table, built);
    // A damaged sheet ends where the damage begins; the row then open is
    // closed as it stands.
    if (status.ok()) status = table.finish(false);
  }
  r.facetsDropped += table.facetsDropped;
  r.partArena.releaseAll();
  r.rowArena.releaseAll();
  RV_TRY(status);
  // An XML error the quick width walk could not see shows in the building walk.
  const Error xmlError = measured.xmlError != Error::None ? measured.xmlError : built.xmlError;
  if (xmlError != Error::None) {
    const Error failure = xmlPartFailure(input, xmlError);
    if (failure != Error::Malformed) return failure;
    RV_TRY(reportSheetLoss(input, measured.width > 0 ? kSheetTruncated : kSheetSkipped, name, 1));
  }
  return reportCellsBeyondColumnLimit(input, kCodes, name, built.beyondLimit);
}

// --- workbook

bool isTrue(std::string_view text) { return text == "1" || text == "true"; }

Status walkWorkbook(XlsxReader& r, std::string_view xml) {
  ReaderInput& input = r.input;
  XmlReader xml_;
  initXmlReader(xml_, r.scratch, xml, input.limits.max_xml_depth);
  bool rootSeen = false;
  Status walked = [&]() -> Status {
    for (;;) {
      Result<XmlEvent> next = nextXmlEvent(xml_);
      if (!next.ok()) return xmlPartFailure(input, next.error());
      const XmlEvent& event = *next;
      if (event.kind == XmlEventKind::end_of_input) return rootSeen ? kOk : Error::Malformed;
      if (event.kind != XmlEventKind::start_element) continue;
      if (!rootSeen) {
        // Anything but a SpreadsheetML workbook would succeed as an empty
        // document: refuse it instead.
        if (!isMain(event.name, "workbook")) return Error::Malformed;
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
      RV_TRY(readSheet(r, name, relationshipId));
    }
  }();
  deinitXmlReader(xml_);
  return walked;
}

}  // namespace

Status readXlsx(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  XlsxReader r(input);
  RV_TRY_ASSIGN(r.archive, openSheetPackage(input, r.scratch, kCodes));
  RV_TRY(readSharedStrings(r));
  RV_TRY(readStyles(r));
  RV_TRY(readWorkbookRelationships(r, "xl/_rels/workbook.xml.rels"));

  RV_TRY_ASSIGN(PackagePart workbook, readPackagePart(input, r.archive, r.scratch, "xl/workbook.xml"));
  if (workbook.status != PartStatus::read) {
    RV_TRY(reportMissingWorkbook(input));
    return Error::Malformed;
  }
  Status walked = walkWorkbook(r, workbook.text());
  if (walked.error() == Error::Malformed) {
    RV_TRY(reportMissingWorkbook(input));
    return Error::Malformed;
  }
  RV_TRY(walked);
  if (r.strings.damaged || r.missingStrings != 0) RV_TRY(reportSharedStringsMissing(input, kCodes, r.missingStrings));
  return reportGridFacetsTruncated(input, kCodes, r.facetsDropped);
}

}  // namespace ravlin
