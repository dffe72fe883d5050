// readOds: one pass over content.xml. Cells are collected per row and rows
// per sheet, because a table's width (its widest row, after trailing empty
// cells and rows are trimmed) must be known before it opens.
#include "readers/odf/ods_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "containers/xml_reader.h"
#include "core/checked.h"
#include "core/parse_int.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/bulk_text.h"
#include "document/reader_helpers.h"
#include "readers/odf/odf_names.h"
#include "readers/odf/odf_package.h"

namespace ravlin {

namespace {

constexpr OdfFormat kOds = OdfFormat::ods;
// Significant digits a number shows, as the spreadsheets show them.
constexpr int kShownDigits = 15;

// A run of equal cells: ODF writes a cell repeated across columns once.
struct OdsCell {
  std::string_view text;
  std::string_view formula;
  std::string_view raw;
  uint32_t repeat = 1;
  uint16_t rowSpan = 1;
  uint16_t columnSpan = 1;
  bool hasFormula = false;
  GridValueType valueType = GridValueType::empty;
};

// A run of equal rows: its cell runs, the cells they make, and how often
// the row repeats. Runs are expanded only as the table is emitted, where
// the builder's max_nodes bounds them, so that a sheet filled down over
// thousands of rows keeps every row and trailing empty repeats cost
// nothing.
struct OdsRow {
  const OdsCell* cells = nullptr;
  uint32_t runs = 0;
  uint64_t width = 0;
  uint32_t repeat = 1;
};

// The attributes of the cell being read.
struct CellAttributes {
  std::string_view valueType;
  std::string_view value;
  std::string_view dateValue;
  std::string_view timeValue;
  std::string_view booleanValue;
  std::string_view formula;
  uint32_t repeated = 1;    // as declared
  uint16_t rowSpan = 1;
  uint16_t columnSpan = 1;
  bool hasFormula = false;
};

struct OdsWalker {
  explicit OdsWalker(ReaderInput& in)
      : input(in), b(*in.builder), scratch(in.arena->backing()), rows(in.arena), cells(in.arena),
        cellBuffer(in.arena), alignments(in.arena) {}

  ReaderInput& input;
  DocumentBuilder& b;
  XmlReader reader;
  // Row copies and formatted values of the sheet being read, given back
  // when the sheet has been emitted.
  Arena scratch;
  std::string_view sheetName = "Sheet";
  Vec<OdsRow> rows;
  Vec<OdsCell> cells;
  uint32_t rowsRepeated = 1;  // as declared
  CellAttributes cell;
  // The text of the cell being read: a view of one text run, or the runs
  // joined in cellBuffer.
  std::string_view cellText;
  bool cellTextJoined = false;
  ByteBuffer cellBuffer;
  Vec<ColumnAlignment> alignments;
  bool inSpreadsheet = false;
  bool inRow = false;
  bool inCell = false;
  bool formulaReported = false;
  // Pictures, charts and shapes in the sheets; line breaks inside cells.
  uint32_t drawings = 0;
  uint32_t lineBreaks = 0;
  OdfFacetBudget facets;
  TextCellRoom room;
};

Status addText(OdsWalker& w, std::string_view text) {
  if (text.empty()) return kOk;
  if (w.cellText.empty() && !w.cellTextJoined) {
    w.cellText = text;
    return kOk;
  }
  if (!w.cellTextJoined) {
    w.cellBuffer.clear();
    RV_TRY(w.cellBuffer.append(w.cellText));
    w.cellTextJoined = true;
  }
  RV_TRY(w.cellBuffer.append(text));
  w.cellText = w.cellBuffer.view();
  return kOk;
}

uint32_t parseRepeat(std::string_view text) { return parseDecimal<uint32_t>(text).value_or(1); }

uint16_t parseSpan(std::string_view text) {
  const uint16_t span = parseDecimal<uint16_t>(text).value_or(1);
  return span == 0 ? 1 : span;
}

void readCellAttributes(OdsWalker& w, const XmlEvent& e) {
  CellAttributes c;
  for (const XmlAttribute& a : e.attributes) {
    const std::string_view l = a.name.local;
    if (a.name.ns == kOdfTableNs) {
      if (l == "number-columns-repeated") {
        c.repeated = parseRepeat(a.value);
      } else if (l == "formula") {
        c.formula = a.value;
        c.hasFormula = true;
      } else if (l == "number-rows-spanned") {
        c.rowSpan = parseSpan(a.value);
      } else if (l == "number-columns-spanned") {
        c.columnSpan = parseSpan(a.value);
      }
    } else if (a.name.ns == kOdfOfficeNs) {
      if (l == "value-type") {
        c.valueType = a.value;
      } else if (l == "value") {
        c.value = a.value;
      } else if (l == "date-value") {
        c.dateValue = a.value;
      } else if (l == "time-value") {
        c.timeValue = a.value;
      } else if (l == "boolean-value") {
        c.booleanValue = a.value;
      }
    }
  }
  w.cell = c;
  w.cellText = {};
  w.cellTextJoined = false;
}

inline std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "PT" hours "H" minutes "M" seconds "S", fractions of a second dropped;
// nothing when the value has another form.
Result<std::string_view> formatTime(Arena& arena, std::string_view value) {
  if (value.size() < 3 || value.substr(0, 2) != "PT") return std::string_view{};
  uint32_t number = 0;
  TimeOfDay time;
  bool digits = false;
  bool fraction = false;
  for (char c : value.substr(2)) {
    if (c >= '0' && c <= '9') {
      digits = true;
      if (!fraction) number = addSaturating(mulSaturating(number, 10u), static_cast<uint32_t>(c - '0'));
      continue;
    }
    uint32_t* field = nullptr;
    if (c == 'H') {
      field = &time.hours;
    } else if (c == 'M') {
      field = &time.minutes;
    } else if (c == 'S') {
      field = &time.seconds;
    } else if (c == '.') {
      fraction = true;
      continue;
    } else {
      return std::string_view{};
    }
    *field = number;
    number = 0;
    fraction = false;
  }
  if (!digits) return std::string_view{};
  return formatTimeOfDay(arena, time);
}

// The significant digits of a shown number when it is plain (an optional
// minus, digits, an optional point with digits, then `suffix`); 0 for any
// other text (a currency, a fraction, an exponent, a boolean, grouping, a
// decimal comma).
int plainSignificantDigits(std::string_view shown, std::string_view suffix) {
  if (shown.size() <= suffix.size() || shown.substr(shown.size() - suffix.size()) != suffix) return 0;
  shown.remove_suffix(suffix.size());
  if (!shown.empty() && shown.front() == '-') shown.remove_prefix(1);
  int significant = 0;
  bool leading = true;
  bool point = false;
  for (size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '.' && !point && i > 0 && i + 1 < shown.size()) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    if (c != '0') leading = false;
    if (!leading) ++significant;
  }
  return leading ? 1 : significant;
}

// A number as the spreadsheet shows it: the text the cell shows (what its
// style made of the value: fixed decimals, TRUE from a boolean style, a
// currency, a fraction), except that no number shows more than 15
// significant digits; the value itself, so rounded, when the cell shows
// nothing.
Result<std::string_view> formatNumber(Arena& arena, std::string_view value, std::string_view shown, bool percent) {
  const std::string_view suffix = percent ? "%" : "";
  if (!shown.empty() && plainSignificantDigits(shown, suffix) <= kShownDigits) return shown;
  double number = 0;
  if (value.empty()) return shown;
  const char* end = value.data() + value.size();
  const auto parsed = std::from_chars(value.data(), end, number);
  if (parsed.ec != std::errc{} || parsed.ptr != end) return shown;
  if (percent) number *= 100;
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.*g", kShownDigits, number);
  std::from_chars(digits, digits + std::strlen(digits), number);
  ByteBuffer out(&arena);
  RV_TRY_ASSIGN(std::string_view general, formatGeneralNumber(arena, number));
  RV_TRY(out.append(general));
  RV_TRY(out.append(suffix));
  return out.view();
}

// The cell's text as the spreadsheet shows it, by its value type.
Result<std::string_view> outputText(OdsWalker& w, std::string_view displayed) {
  const CellAttributes& c = w.cell;
  const std::string_view type = c.valueType;
  std::string_view out;
  if (type == "float" || type == "currency" || type == "percentage") {
    RV_TRY_ASSIGN(out, formatNumber(w.scratch, c.value, displayed, type == "percentage"));
  } else if (!displayed.empty() && (type == "date" || type == "time")) {
    // The date or time as the cell's style wrote it.
    out = displayed;
  } else if (type == "date") {
    // Without a text, a date-time shows its date.
    if (c.dateValue.size() >= 10) out = c.dateValue.substr(0, c.dateValue.find('T'));
  } else if (type == "time") {
    RV_TRY_ASSIGN(out, formatTime(w.scratch, c.timeValue));
  } else if (type == "boolean") {
    if (!c.booleanValue.empty()) out = c.booleanValue == "true" ? "TRUE" : "FALSE";
  }
  if (out.empty()) out = !displayed.empty() ? displayed : c.value;
  return out;
}

GridValueType valueTypeOf(std::string_view type, bool hasText) {
  if (type == "float" || type == "percentage" || type == "currency") return GridValueType::number;
  if (type == "date" || type == "time") return GridValueType::date;
  if (type == "boolean") return GridValueType::boolean;
  return hasText ? GridValueType::text : GridValueType::empty;
}

bool hasContent(const OdsCell& cell) { return !cell.text.empty() || cell.hasFormula; }

// Appends a run of `repeated` equal cells to the row.
Status addCells(OdsWalker& w, OdsCell cell, uint32_t repeated) {
  if (repeated == 0) return kOk;
  cell.repeat = repeated;
  return w.cells.push(cell);
}

// Appends the finished cell, repeated as declared, to the row.
Status finishCell(OdsWalker& w) {
  const CellAttributes& c = w.cell;
  std::string_view displayed = trimSpaces(w.cellText);
  if (w.cellTextJoined) {
    // The buffer serves the next cell: the text gets a copy of its own.
    RV_TRY_ASSIGN(displayed, copyText(w.scratch, displayed));
  }
  OdsCell cell;
  RV_TRY_ASSIGN(cell.text, outputText(w, displayed));
  if (c.hasFormula && cell.text.empty() && !w.formulaReported) {
    w.formulaReported = true;
    RV_TRY(w.input.collector->addReport(odsFormulaWithoutValueReport()));
  }
  cell.formula = c.formula;
  cell.hasFormula = c.hasFormula;
  cell.rowSpan = c.rowSpan;
  cell.columnSpan = c.columnSpan;
  cell.valueType = valueTypeOf(c.valueType, !cell.text.empty());
  for (std::string_view raw : {c.value, c.dateValue, c.timeValue, c.booleanValue}) {
    if (!raw.empty()) {
      cell.raw = raw;
      break;
    }
  }
  if (cell.raw.empty()) cell.raw = cell.text;
  return addCells(w, cell, c.repeated);
}

// A covered position of a merge: an empty cell, so that the cells after it
// keep their columns.
Status coverCell(OdsWalker& w, const XmlEvent& e) {
  return addCells(w, OdsCell{}, parseRepeat(lastOdfValue(e.attributes, kOdfTableNs, "number-columns-repeated")));
}

// The row without its trailing empty cells, added as declared.
Status finishRow(OdsWalker& w) {
  w.inRow = false;
  if (w.rowsRepeated == 0) return kOk;
  size_t count = w.cells.size();
  while (count > 0 && w.cells[count - 1].text.empty()) --count;
  OdsRow row;
  row.runs = static_cast<uint32_t>(count);
  row.repeat = w.rowsRepeated;
  if (count > 0) {
    OdsCell* copy = w.scratch.allocateArray<OdsCell>(count);
    if (copy == nullptr) return Error::OutOfMemory;
    std::memcpy(static_cast<void*>(copy), w.cells.data(), count * sizeof(OdsCell));
    row.cells = copy;
    for (size_t i = 0; i < count; ++i) row.width += copy[i].repeat;
  }
  return w.rows.push(row);
}

Status emitCell(OdsWalker& w, const OdsCell* cell, uint32_t rowIndex, uint32_t column) {
  DocumentBuilder& b = w.b;
  // Grid rows are built only when they are kept, as for the other
  // spreadsheets: a cell's facet costs more than the cell itself.
  if (cell == nullptr || !hasContent(*cell) || !w.input.preserveFacets || !odfFacetRoom(w.input, w.facets)) {
    return addTextCell(b, TableCellRecord{}, cell == nullptr ? std::string_view{} : cell->text, w.room);
  }
  GridInput grid;
  grid.sheet = w.sheetName;
  grid.row = rowIndex;
  grid.col = column;
  grid.formula = cell->formula;
  grid.cached = cell->raw;
  grid.merge_rows = cell->rowSpan;
  grid.merge_cols = cell->columnSpan;
  grid.value_type = cell->valueType;
  RV_TRY_ASSIGN(uint32_t node, openTableCell(b, TableCellRecord{}));
  RV_TRY(attachGrid(b, node, grid));
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(b, BlockKind::plain, 0));
  if (!cell->text.empty()) RV_TRY(appendText(b, cell->text));
  closeBlock(b, leaf);
  closeBlock(b, node);
  return kOk;
}

// One table row: the row's runs expanded, padded with empty cells to the
// table's width.
Status emitRow(OdsWalker& w, const OdsRow& row, uint32_t rowIndex, uint32_t width) {
  DocumentBuilder& b = w.b;
  RV_TRY_ASSIGN(uint32_t node, openBlock(b, BlockKind::table_row, 0));
  uint32_t column = 0;
  for (uint32_t run = 0; run < row.runs; ++run) {
    const OdsCell& cell = row.cells[run];
    for (uint32_t i = 0; i < cell.repeat; ++i) RV_TRY(emitCell(w, &cell, rowIndex, column++));
  }
  for (; column < width; ++column) RV_TRY(emitCell(w, nullptr, rowIndex, column));
  closeBlock(b, node);
  return kOk;
}

// A sheet past max_nodes on its own, counted without expanding its runs:
// what emitSheet would add, the facet rows its cells would take while
// there is room for them, and the text of those facets.
Status countSheet(OdsWalker& w, size_t count, uint64_t width, uint64_t total) {
  BulkTextSize size;
  TextRunState run = TextRunState::boundary;
  countParagraph(size);  // the heading
  countParagraphLine(size, run, w.sheetName, true);
  size.blocks += total > 1 ? 3 : 2;  // the table, its head and its body
  uint64_t withContent = 0;
  uint64_t facetText = 0;
  for (size_t i = 0; i < count; ++i) {
    const OdsRow& row = w.rows[i];
    BulkTextSize one;
    countTextCellRow(one, width);
    uint64_t rowContent = 0;
    uint64_t rowFacetText = 0;
    for (uint32_t r = 0; r < row.runs; ++r) {
      const OdsCell& cell = row.cells[r];
      BulkTextSize cells;
      countTextCell(cells, cell.text);
      one.blocks = addSaturating(one.blocks, mulSaturating<uint64_t>(cells.blocks, cell.repeat));
      one.inlines = addSaturating(one.inlines, mulSaturating<uint64_t>(cells.inlines, cell.repeat));
      one.poolBytes = addSaturating(one.poolBytes, mulSaturating<uint64_t>(cells.poolBytes, cell.repeat));
      if (!hasContent(cell)) continue;
      rowContent += cell.repeat;
      rowFacetText = addSaturating<uint64_t>(rowFacetText, mulSaturating<uint64_t>(cell.formula.size() + cell.raw.size(),
                                                                                   cell.repeat));
    }
    one.blocks = addSaturating<uint64_t>(one.blocks, 2 * (width - row.width));  // empty cells to the table's width
    size.blocks = addSaturating(size.blocks, mulSaturating<uint64_t>(one.blocks, row.repeat));
    size.inlines = addSaturating(size.inlines, mulSaturating<uint64_t>(one.inlines, row.repeat));
    size.poolBytes = addSaturating(size.poolBytes, mulSaturating<uint64_t>(one.poolBytes, row.repeat));
    withContent = addSaturating(withContent, mulSaturating<uint64_t>(rowContent, row.repeat));
    facetText = addSaturating(facetText, mulSaturating<uint64_t>(rowFacetText, row.repeat));
  }
  uint64_t facets = 0;
  if (w.input.preserveFacets && withContent != 0) {
    const DocumentBuilder& b = w.b;
    const uint64_t room = b.limits.max_facet_rows - std::min<uint64_t>(b.facetRowsUsed, b.limits.max_facet_rows);
    facets = std::min(room, withContent);
    w.facets.dropped = addSaturating(w.facets.dropped, static_cast<uint32_t>(std::min<uint64_t>(
                                                           withContent - facets, UINT32_MAX)));
    // Every cell's facet text is counted, also past the room: a need
    // counted too high still converts.
    if (facets != 0) size.poolBytes = addSaturating(size.poolBytes, facetText + w.sheetName.size());
  }
  return countUnbuilt(w.b, addSaturating(size.blocks, size.inlines), size.poolBytes, facets);
}

// A heading with the sheet's name and one table of its rows; nothing for a
// sheet without content.
Status emitSheet(OdsWalker& w) {
  size_t count = w.rows.size();
  while (count > 0 && w.rows[count - 1].runs == 0) --count;
  if (count == 0) return kOk;
  uint64_t width = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    width = w.rows[i].width > width ? w.rows[i].width : width;
    total += w.rows[i].repeat;
  }
  // Every row and every cell is a node: past max_nodes the table cannot be
  // built, and the limit says so before the runs are expanded.
  const uint64_t maxNodes = w.input.limits.max_nodes;
  if (width > maxNodes || total > maxNodes || mulSaturating(width + 1, total) > maxNodes) {
    return countSheet(w, count, width, total);
  }
  DocumentBuilder& b = w.b;
  RV_TRY_ASSIGN(uint32_t heading, openHeading(b, 2));
  RV_TRY(appendText(b, w.sheetName));
  closeBlock(b, heading);
  RV_TRY(w.alignments.resize(width));
  for (ColumnAlignment& a : w.alignments) a = ColumnAlignment::default_;
  RV_TRY_ASSIGN(uint32_t table, openTable(b, w.alignments.span()));
  uint32_t part = 0;
  w.room = TextCellRoom{};
  uint32_t r = 0;
  for (size_t i = 0; i < count; ++i) {
    for (uint32_t copy = 0; copy < w.rows[i].repeat; ++copy, ++r) {
      // The first row is the head.
      if (r == 0) {
        RV_TRY_ASSIGN(part, openBlock(b, BlockKind::table_head, 0));
      } else if (r == 1) {
        closeBlock(b, part);
        RV_TRY_ASSIGN(part, openTableBody(b));
      }
      RV_TRY(emitRow(w, w.rows[i], r, static_cast<uint32_t>(width)));
    }
  }
  closeBlock(b, part);
  closeBlock(b, table);
  return kOk;
}

Status endSheet(OdsWalker& w) {
  RV_TRY(emitSheet(w));
  w.rows.clear();
  // Nothing refers to the sheet's copies any more, unless a table stood
  // inside a row (which no producer writes).
  if (!w.inRow) w.scratch.releaseAll();
  return kOk;
}

Status skip(OdsWalker& w) {
  Status skipped = skipXmlSubtree(w.reader);
  return skipped.ok() ? kOk : Status(failOdfXml(w.input, kOds, skipped.error(), w.reader));
}

// The drawing objects a sheet may hold: pictures, charts and objects in
// frames, and shapes.
bool isDrawing(const XmlName& name) {
  if (name.ns != kOdfDrawNs) return false;
  const std::string_view l = name.local;
  return l == "frame" || l == "custom-shape" || l == "rect" || l == "ellipse" || l == "circle" || l == "line" ||
         l == "polyline" || l == "polygon" || l == "path" || l == "connector" || l == "measure";
}

Status onStart(OdsWalker& w, const XmlEvent& e) {
  if (!w.inSpreadsheet) {
    w.inSpreadsheet = isOfficeName(e.name, "spreadsheet") && !e.selfClosing;
    return kOk;
  }
  const std::string_view l = e.name.local;
  if (e.name.ns == kOdfTableNs) {
    if (l == "table-cell") {
      readCellAttributes(w, e);
      if (e.selfClosing) return finishCell(w);
      w.inCell = true;
    } else if (l == "table-row") {
      w.cells.clear();
      w.rowsRepeated = parseRepeat(lastOdfValue(e.attributes, kOdfTableNs, "number-rows-repeated"));
      w.inRow = true;
      if (e.selfClosing) return finishRow(w);
    } else if (l == "covered-table-cell") {
      RV_TRY(coverCell(w, e));
      return e.selfClosing ? kOk : skip(w);
    } else if (l == "table") {
      const XmlAttribute* name = lastOdfAttribute(e.attributes, kOdfTableNs, "name");
      w.sheetName = name == nullptr ? std::string_view("Sheet") : name->value;
      w.rows.clear();
      if (e.selfClosing) return endSheet(w);
    }
    return kOk;
  }
  if (isOfficeName(e.name, "annotation")) {
    // A comment's text never reaches its cell.
    RV_TRY(w.input.collector->addReport(odfAnnotationsReport(kOds)));
    return e.selfClosing ? kOk : skip(w);
  }
  if (isDrawing(e.name)) {
    // A sheet converts to its cells: what is drawn over them is counted,
    // and text in it never reaches a cell.
    w.drawings = addSaturating(w.drawings, 1u);
    return e.selfClosing ? kOk : skip(w);
  }
  if (w.inCell && e.name.ns == kOdfTextNs) {
    if (l == "p") {
      // Paragraphs of one cell are joined by a space, as line breaks are:
      // a table cell is one line.
      if (w.cellText.empty()) return kOk;
      w.lineBreaks = addSaturating(w.lineBreaks, 1u);
      return addText(w, " ");
    }
    if (l == "line-break") {
      w.lineBreaks = addSaturating(w.lineBreaks, 1u);
      return addText(w, " ");
    }
    if (l == "s" || l == "tab") return addText(w, " ");
  }
  return kOk;
}

Status onEnd(OdsWalker& w, const XmlEvent& e) {
  if (!w.inSpreadsheet) return kOk;
  const std::string_view l = e.name.local;
  if (l == "table-cell") {
    if (!w.inCell) return kOk;
    w.inCell = false;
    return finishCell(w);
  }
  if (l == "table-row") return finishRow(w);
  if (l == "table") return endSheet(w);
  if (l == "spreadsheet") w.inSpreadsheet = false;
  return kOk;
}

Status walk(OdsWalker& w) {
  for (;;) {
    Result<XmlEvent> next = nextXmlEvent(w.reader);
    if (!next.ok()) return failOdfXml(w.input, kOds, next.error(), w.reader);
    const XmlEvent& e = *next;
    switch (e.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::text:
        if (w.inCell) RV_TRY(addText(w, e.text));
        break;
      case XmlEventKind::start_element:
        RV_TRY(onStart(w, e));
        break;
      case XmlEventKind::end_element:
        RV_TRY(onEnd(w, e));
        break;
    }
  }
}

}  // namespace

Status readOds(ReaderInput& input) {
  RV_TRY_ASSIGN(OdfPackage package, openOdfPackage(input, kOds));
  auto* walker = static_cast<OdsWalker*>(input.arena->allocate(sizeof(OdsWalker), alignof(OdsWalker)));
  if (walker == nullptr) return Error::OutOfMemory;
  new (walker) OdsWalker(input);
  OdsWalker& w = *walker;
  initXmlReader(w.reader, *input.arena, package.content, input.limits.max_xml_depth);
  Status status = walk(w);
  if (status.ok() && w.drawings > 0) status = input.collector->addReport(odsImagesDroppedReport(w.drawings));
  if (status.ok() && w.lineBreaks > 0) status = input.collector->addReport(odsCellLineBreaksReport(w.lineBreaks));
  if (status.ok()) status = reportDroppedOdfFacets(input, kOds, w.facets);
  deinitXmlReader(w.reader);
  w.rows.release();
  w.cells.release();
  w.cellBuffer.release();
  w.alignments.release();
  walker->~OdsWalker();
  return status;
}

}  // namespace ravlin
