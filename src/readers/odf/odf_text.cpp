/*
 * Shares the body walk of the ODT and ODP readers as a stack of element frames, each recording
 * what its element opened so that closeOdfFrame undoes exactly that at the element's end. Each
 * pushed frame inherits from its parent the innermost block holder (context), list item or cell,
 * and list, which the other functions consult to decide whether a block, row, cell or item may
 * open there. Character formatting is tracked as desired flags that spans add to, and inlines open
 * only when text arrives, through reconcileOdfInlines. List numbering keeps per-count state in
 * listCounts, shared by nested lists and by lists that continue one another, and maps xml:id
 * values to counts. Tables live in the fixed tables array, one slot per open nesting level, which
 * the table frame frees on close.
 */
#include "readers/odf/odf_text.h"

#include "core/checked.h"
#include "core/parse_int.h"
#include "readers/odf/odf_names.h"

namespace ravlin {

namespace {

// The kinds whose frame becomes the context of the frames pushed inside it; paragraphs, spans,
// links, pass-throughs and the walkers' own kinds inherit their parent's context instead.
bool holdsBlocks(OdfFrameKind kind) {
  switch (kind) {
    case OdfFrameKind::list:
    case OdfFrameKind::listItem:
    case OdfFrameKind::table:
    case OdfFrameKind::row:
    case OdfFrameKind::cell:
    case OdfFrameKind::section:
    case OdfFrameKind::notes:
      return true;
    default:
      return false;
  }
}

// The inline kind of each flag, in nesting order.
constexpr InlineKind kFlagInlines[kOdfStyleFlagCount] = {
    InlineKind::strong,      InlineKind::emphasis,   InlineKind::strikethrough, InlineKind::superscript,
    InlineKind::subscript,   InlineKind::small_caps, InlineKind::underline,
};

// The open table a row or cell of this context belongs to, or null when
// the context is not `kind`.
OdtOpenTable* tableOfContext(OdfTextWalker& w, OdfFrameKind kind) {
  // Inside an open paragraph no row or cell opens, so the element passes through.
  if (w.inParagraph) return nullptr;
  const OdfElementFrame* context = odfContextFrame(w);
  if (context == nullptr || context->kind != kind) return nullptr;
  // The frame's table field is the slot in w.tables that openOdfTable gave it.
  return &w.tables[context->table];
}

Status passThrough(OdfTextWalker& w, const XmlEvent& event) {
  return event.selfClosing ? kOk : pushOdfFrame(w, OdfFrameKind::passthrough);
}

// The count a list outside any list numbers its items by: the one of the
// list its text:continue-list names, else (text:continue-numbering) that of
// the list right before it when that has the same style, else a fresh one.
// A text:continue-list naming no earlier list starts afresh.
Result<uint32_t> outerListCount(OdfTextWalker& w, const XmlEvent& e, std::string_view style) {
  // Example: a list with xml:id "a" gets count 0; a later list with text:continue-list="a" finds 0
  // in listIds and goes on numbering from that count's last values.
  uint32_t count = kNone;
  const std::string_view continued = lastOdfValue(e.attributes, kOdfTextNs, "continue-list");
  if (!continued.empty()) {
    if (const uint32_t* found = w.listIds.find(continued)) count = *found;
  } else if (lastOdfValue(e.attributes, kOdfTextNs, "continue-numbering") == "true" && w.lastListCount != kNone &&
             w.lastListStyle.view() == style) {
    count = w.lastListCount;
  }
  // Reached for a fresh list, and for a text:continue-list or text:continue-numbering that found
  // nothing to continue.
  if (count == kNone) {
    // Only the list right after it could continue a count no xml:id names:
    // this list takes it over.
    if (w.lastListCount != kNone && !w.listCounts[w.lastListCount].named) {
      // Resetting with OdfListCount{} clears every level's last number and counting bit, so the
      // reused count starts afresh.
      count = w.lastListCount;
      w.listCounts[count] = OdfListCount{};
    } else {
      count = static_cast<uint32_t>(w.listCounts.size());
      RV_TRY(w.listCounts.push(OdfListCount{}));
    }
  }
  // An xml:id binds to whatever count this list uses; a repeated id is rebound to the newer list.
  if (const std::string_view id = lastOdfValue(e.attributes, kXmlNamespace, "id"); !id.empty()) {
    if (uint32_t* known = w.listIds.find(id)) {
      *known = count;
    } else {
      // Note bodies are read from a buffer the next one reuses.
      RV_TRY_ASSIGN(const std::string_view key, copyText(*w.input->arena, id));
      RV_TRY(w.listIds.insert(key, count).status());
    }
    w.listCounts[count].named = true;
  }
  // Recorded for the next outer list's text:continue-numbering; the style is copied into the
  // walker's own buffer rather than kept as a view.
  w.lastListCount = count;
  w.lastListStyle.clear();
  RV_TRY(w.lastListStyle.append(style));
  return count;
}

// The number the document gives a list item at `level` of `count`, which
// counts it: its own text:start-value, else one past the level's last, else
// where the level starts. The levels below restart.
uint32_t countOdfListItem(OdfTextWalker& w, const OdfElementFrame& list, const OdfElementFrame& item) {
  // Example at level 2 (bit 0b10) with counting 0b111: no start value gives last[1] + 1, and
  // counting becomes (0b111 & 0b01) | 0b10 = 0b11, so level 3 restarts while level 1 keeps its
  // count.
  OdfListCount& count = w.listCounts[list.count];
  const uint32_t level = list.listLevel - 1;
  const uint32_t bit = 1u << level;
  uint32_t number;
  if (item.hasStartValue) {
    number = item.startValue;
  } else if ((count.counting & bit) != 0) {
    number = addSaturating(count.last[level], 1u);
  } else {
    // A level not yet counting since its last reset starts where the list style's level says.
    number = odfListLevel(*w.styles, list.listStyle, list.listLevel).start;
  }
  count.last[level] = number;
  // Keeps the bits of the outer levels, sets this level's and drops every deeper one.
  count.counting = (count.counting & (bit - 1)) | bit;
  return number;
}

// Gives the innermost list item its number at its first paragraph. A list
// item holding only a nested list has no number of its own.
void numberOdfListItem(OdfTextWalker& w) {
  // Runs before a paragraph's frame is pushed, so the top frame's itemOrCell is the item or cell
  // the paragraph stands in; in a cell nothing is numbered.
  if (w.frameCount == 0) return;
  const uint32_t at = w.frames[w.frameCount - 1].itemOrCell;
  if (at == kNone || w.frames[at].kind != OdfFrameKind::listItem || w.frames[at].numbered) return;
  OdfElementFrame& item = w.frames[at];
  item.numbered = true;
  OdfElementFrame& list = w.frames[item.list];
  // A list past the counted levels has no count: its item is marked numbered so later paragraphs
  // skip it, but no number is computed.
  if (list.count == kNone) return;
  const uint32_t number = countOdfListItem(w, list, item);
  ListStyle* counted = builtListStyle(*w.builder, list.node);
  if (counted == nullptr || counted->kind != ListKind::ordered) return;
  ListStyle& style = *counted;
  // The output numbers a list's items one after another from its start.
  if (!list.numbered) {
    list.numbered = true;
    // Example: the first numbered item is at place 2 and gets number 5, so the list starts at 3
    // and the output gives it 3 + 2 = 5; a number below the place clamps the start to 0.
    style.start = number >= item.items ? number - item.items : 0;
  }
  // Example: start 3 and an item at place 3 with text:start-value 10 would show 6, not 10, so it
  // is counted.
  if (style.start + item.items != number) w.renumberedItems = addSaturating(w.renumberedItems, 1u);
}

// A cell holding one empty plain leaf that takes one column.
Status addEmptyCell(OdfTextWalker& w, OdtOpenTable& table) {
  // The column is taken first so that later spans in the row clamp against the right position.
  table.rowColumn = addSaturating(table.rowColumn, 1u);
  return addTextCell(*w.builder, TableCellRecord{}, {});
}

}  // namespace

Status initOdfTextWalker(OdfTextWalker& w, ReaderInput& input, const OdfStyleTable& styles) {
  w.input = &input;
  w.builder = input.builder;
  w.styles = &styles;
  // Every element the walker enters is one the XML reader holds open.
  const uint32_t capacity = input.limits.max_xml_depth;
  w.frames = input.arena->allocateArray<OdfElementFrame>(capacity);
  if (w.frames == nullptr) return Error::OutOfMemory;
  w.frameCapacity = capacity;
  w.listCounts.bind(input.arena);
  // The id map gets a fresh random seed.
  w.listIds.bind(input.arena, randomHashSeed());
  w.lastListStyle.bind(input.arena);
  return kOk;
}

// The frame array is arena memory and is not released here.
void deinitOdfTextWalker(OdfTextWalker& w) {
  w.listCounts.release();
  w.listIds.release();
  w.lastListStyle.release();
}

Status pushOdfFrame(OdfTextWalker& w, OdfFrameKind kind, uint32_t node, uint32_t table, TextStyleFlags saved) {
  if (w.frameCount == w.frameCapacity) return Error::DepthLimitExceeded;
  const uint32_t index = w.frameCount;
  OdfElementFrame frame;
  frame.node = node;
  frame.table = table;
  frame.kind = kind;
  frame.saved = saved;
  // The first frame keeps kNone for context, itemOrCell and list.
  if (index > 0) {
    frame.context = w.frames[index - 1].context;
    frame.itemOrCell = w.frames[index - 1].itemOrCell;
    frame.list = w.frames[index - 1].list;
  }
  // A frame's own kind overrides what it inherited: a list is its own list, a block holder its own
  // context, an item or cell its own itemOrCell.
  if (kind == OdfFrameKind::list) frame.list = index;
  if (holdsBlocks(kind)) frame.context = index;
  if (kind == OdfFrameKind::listItem || kind == OdfFrameKind::cell) frame.itemOrCell = index;
  w.frames[index] = frame;
  w.frameCount = index + 1;
  return kOk;
}

const OdfElementFrame* odfContextFrame(const OdfTextWalker& w) {
  if (w.frameCount == 0) return nullptr;
  const uint32_t context = w.frames[w.frameCount - 1].context;
  return context == kNone ? nullptr : &w.frames[context];
}

// Lists, tables and rows take only items, rows or cells, so a paragraph directly in one is refused
// here and odfBlockOpens skips it with its content.
bool odfFlowAllowed(const OdfTextWalker& w) {
  if (w.inParagraph) return false;
  const OdfElementFrame* context = odfContextFrame(w);
  if (context == nullptr) return true;
  switch (context->kind) {
    case OdfFrameKind::list:
    case OdfFrameKind::table:
    case OdfFrameKind::row:
      return false;
    default:
      return true;
  }
}

bool odfInListItem(const OdfTextWalker& w) {
  if (w.frameCount == 0) return false;
  const uint32_t item = w.frames[w.frameCount - 1].itemOrCell;
  return item != kNone && w.frames[item].kind == OdfFrameKind::listItem;
}

// A failure of the XML reader while skipping is turned into the reader's failure for `format`.
Status skipOdfSubtree(OdfTextWalker& w, OdfFormat format) {
  Status skipped = skipXmlSubtree(*w.reader);
  return skipped.ok() ? kOk : Status(failOdfXml(*w.input, format, skipped.error(), *w.reader));
}

// Closing all and reopening keeps the nesting order of kFlagInlines fixed. Example: applied bold,
// desired bold and italic closes strong, then opens strong and emphasis inside it. At most seven
// flags are set and the count is reset first, so styleInlines' eight slots suffice.
Status reconcileOdfInlines(OdfTextWalker& w) {
  if (w.desired == w.applied) return kOk;
  closeOdfStyleInlines(w);
  w.applied = w.desired;
  for (uint32_t bit = 0; bit < kOdfStyleFlagCount; ++bit) {
    if ((w.desired & (1u << bit)) == 0) continue;
    RV_TRY_ASSIGN(uint32_t node, openInline(*w.builder, kFlagInlines[bit], 0));
    w.styleInlines[w.styleInlineCount++] = node;
  }
  return kOk;
}

void closeOdfStyleInlines(OdfTextWalker& w) {
  while (w.styleInlineCount > 0) closeInline(*w.builder, w.styleInlines[--w.styleInlineCount]);
  w.applied = 0;
}

// Formatting opens lazily here, so a span holding no text opens no inlines at all.
Status appendOdfText(OdfTextWalker& w, std::string_view text) {
  RV_TRY(reconcileOdfInlines(w));
  return appendText(*w.builder, text);
}

// Flags only accumulate: a nested span cannot turn off a flag of an enclosing one, and closing the
// span restores the saved set.
Status startOdfSpan(OdfTextWalker& w, const XmlEvent& event) {
  RV_TRY(pushOdfFrame(w, OdfFrameKind::span, 0, 0, w.desired));
  if (const XmlAttribute* style = firstOdfAttribute(event.attributes, kOdfTextNs, "style-name")) {
    w.desired = static_cast<TextStyleFlags>(w.desired | odfStyleFlags(*w.styles, style->value));
  }
  return kOk;
}

Status startOdfLink(OdfTextWalker& w, const XmlEvent& event) {
  // The style inlines reopen inside the link, so that it is not split.
  closeOdfStyleInlines(w);
  RV_TRY_ASSIGN(uint32_t target, addLinkTarget(*w.builder, lastOdfValue(event.attributes, kXlinkNs, "href"), {}));
  RV_TRY_ASSIGN(uint32_t link, openInline(*w.builder, InlineKind::link, target));
  return pushOdfFrame(w, OdfFrameKind::link, link);
}

// text:s and text:tab each add a single space whatever their attributes say; outside a paragraph
// nothing is emitted.
Status startOdfSpacing(OdfTextWalker& w, const XmlEvent& event, bool lineBreak) {
  if (w.inParagraph) RV_TRY(lineBreak ? appendHardBreak(*w.builder) : appendText(*w.builder, " "));
  return passThrough(w, event);
}

// Nesting is read from the top frame's list field, so a list inside an item of another list is
// nested even with paragraphs or other frames between them.
Result<uint32_t> openOdfList(OdfTextWalker& w, const XmlEvent& event) {
  std::string_view style;
  uint32_t level = 1;
  uint32_t count = kNone;
  const bool nested = w.frameCount > 0 && w.frames[w.frameCount - 1].list != kNone;
  if (nested) {
    const OdfElementFrame& outer = w.frames[w.frames[w.frameCount - 1].list];
    style = outer.listStyle;
    level = outer.listLevel + 1;
    count = outer.count;
  }
  // A nested list without a style of its own continues its outer list's.
  if (const XmlAttribute* own = firstOdfAttribute(event.attributes, kOdfTextNs, "style-name")) style = own->value;
  // Only an outer list resolves continuation and becomes the last list that
  // text:continue-numbering looks at.
  if (!nested) {
    RV_TRY_ASSIGN(count, outerListCount(w, event, style));
  }
  // Levels past those counted keep the start their style gives.
  if (level > kOdfListLevels) count = kNone;
  const OdfListLevel numbering = odfListLevel(*w.styles, style, level);
  ListStyle list;
  list.start = numbering.start;
  list.kind = numbering.ordered ? ListKind::ordered : ListKind::unordered;
  RV_TRY_ASSIGN(uint32_t node, openList(*w.builder, list));
  RV_TRY(pushOdfFrame(w, OdfFrameKind::list, node));
  OdfElementFrame& frame = w.frames[w.frameCount - 1];
  frame.listStyle = style;
  frame.listLevel = level;
  frame.count = count;
  return node;
}

namespace {

// A list item (or header) in its list, at the next place.
Status openOdfListItem(OdfTextWalker& w, const XmlEvent& e, bool header) {
  // Called only where the context frame is a list, so the top frame's list index is valid.
  RV_TRY_ASSIGN(uint32_t node, openBlock(*w.builder, BlockKind::list_item, 0));
  OdfElementFrame& list = w.frames[w.frames[w.frameCount - 1].list];
  // The item's zero-based place is taken before the count advances; a list header takes a place
  // too.
  const uint32_t place = list.items;
  list.items = addSaturating(list.items, 1u);
  RV_TRY(pushOdfFrame(w, OdfFrameKind::listItem, node));
  OdfElementFrame& item = w.frames[w.frameCount - 1];
  item.items = place;
  // A list header shows no number.
  item.numbered = header;
  if (const std::optional<uint32_t> start = odfStartValue(e.attributes)) {
    item.startValue = *start;
    item.hasStartValue = true;
  }
  return kOk;
}

}  // namespace

// A self-closing paragraph gets no frame: it is numbered, closed and its formatting cleared at
// once.
Status enterOdfParagraph(OdfTextWalker& w, uint32_t leaf, bool selfClosing) {
  if (selfClosing) {
    numberOdfListItem(w);
    closeBlock(*w.builder, leaf);
    w.desired = 0;
    return kOk;
  }
  // Numbering happens before inParagraph is set and before the frame is pushed, while the item is
  // still the innermost item or cell.
  numberOdfListItem(w);
  w.inParagraph = true;
  w.paragraph = leaf;
  return pushOdfFrame(w, OdfFrameKind::paragraph, leaf);
}

// --- tables

Status openOdfTable(OdfTextWalker& w) {
  // The table opens with one default column; the builder table is opened before the slot limit is
  // checked.
  constexpr ColumnAlignment kOneColumn[] = {ColumnAlignment::default_};
  RV_TRY_ASSIGN(uint32_t table, openTable(*w.builder, kOneColumn));
  if (w.tableCount == kOdfMaxTables) return Error::DepthLimitExceeded;
  const uint32_t slot = w.tableCount;
  w.tables[slot] = OdtOpenTable{};
  w.tables[slot].table = table;
  RV_TRY(pushOdfFrame(w, OdfFrameKind::table, table, slot));
  // Slots are used as a stack: closing a table frame sets tableCount back to its slot.
  w.tableCount = slot + 1;
  return kOk;
}

// Only a column directly in a table counts. A missing or unparsable repeat counts as 1, and a
// repeat of 0 adds nothing.
void countOdfTableColumns(OdfTextWalker& w, const XmlEvent& event) {
  OdtOpenTable* table = tableOfContext(w, OdfFrameKind::table);
  if (table == nullptr) return;
  const std::string_view repeated = lastOdfValue(event.attributes, kOdfTableNs, "number-columns-repeated");
  const uint32_t count = parseDecimal<uint32_t>(repeated).value_or(1);
  table->declaredColumns = addSaturating(table->declaredColumns, count);
}

Status startOdfHeaderRows(OdfTextWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  OdtOpenTable* table = tableOfContext(w, OdfFrameKind::table);
  if (table == nullptr) return pushOdfFrame(w, OdfFrameKind::passthrough);
  table->inHeaderRows = true;
  return pushOdfFrame(w, OdfFrameKind::headerRows, 0, static_cast<uint32_t>(table - w.tables));
}

Status startOdfRow(OdfTextWalker& w, const XmlEvent& event, bool emptyRows) {
  OdtOpenTable* table = tableOfContext(w, OdfFrameKind::table);
  if (table == nullptr) return passThrough(w, event);
  if (event.selfClosing && !emptyRows) return kOk;
  DocumentBuilder& b = *w.builder;
  // Rows of header rows go to the head only until a body opens; a header-rows group after body
  // rows joins the body. The head is closed before the body opens, so at most one is open at a
  // time.
  if (table->inHeaderRows && !table->bodyOpen) {
    if (!table->headOpen) {
      RV_TRY_ASSIGN(table->head, openBlock(b, BlockKind::table_head, 0));
      table->headOpen = true;
    }
  } else {
    if (table->headOpen) {
      closeBlock(b, table->head);
      table->headOpen = false;
    }
    if (!table->bodyOpen) {
      RV_TRY_ASSIGN(table->body, openTableBody(b));
      table->bodyOpen = true;
    }
  }
  // Each row starts at column 0 with no covered cells pending.
  table->rowColumn = 0;
  table->spanCover = 0;
  RV_TRY_ASSIGN(uint32_t row, openBlock(b, BlockKind::table_row, 0));
  if (event.selfClosing) {
    closeBlock(b, row);
    return kOk;
  }
  return pushOdfFrame(w, OdfFrameKind::row, row, static_cast<uint32_t>(table - w.tables));
}

Status startOdfCell(OdfTextWalker& w, const XmlEvent& event) {
  OdtOpenTable* table = tableOfContext(w, OdfFrameKind::row);
  if (table == nullptr) return passThrough(w, event);
  const std::string_view spanned = lastOdfValue(event.attributes, kOdfTableNs, "number-columns-spanned");
  uint32_t span = parseDecimal<uint32_t>(spanned).value_or(1);
  if (span == 0) span = 1;
  // The cover follows the span as written, not the clamped one, so covered cells of the input are
  // absorbed either way.
  table->spanCover = span - 1;
  // A span reaches at most to the table's last declared column, so that no
  // cell can ask for billions of columns.
  uint32_t room = kOdfMaxColumnSpan;
  if (table->declaredColumns > 0) {
    // Example: 4 declared columns, column 3 taken, span 5 gives room 1 and a span of 1; a row
    // already past its declared columns also gets 1.
    room = table->declaredColumns > table->rowColumn ? table->declaredColumns - table->rowColumn : 1;
  }
  TableCellRecord record;
  record.col_span = span < room ? span : room;
  table->rowColumn = addSaturating(table->rowColumn, record.col_span);
  if (event.selfClosing) return addTextCell(*w.builder, record, {});
  RV_TRY_ASSIGN(uint32_t cell, openTableCell(*w.builder, record));
  return pushOdfFrame(w, OdfFrameKind::cell, cell, static_cast<uint32_t>(table - w.tables));
}

// Covered cells outside a row add nothing but are still skipped.
Status startOdfCoveredCell(OdfTextWalker& w, const XmlEvent& event, OdfFormat format) {
  if (OdtOpenTable* table = tableOfContext(w, OdfFrameKind::row)) {
    if (table->spanCover > 0) {
      --table->spanCover;
    } else {
      RV_TRY(addEmptyCell(w, *table));
    }
  }
  return event.selfClosing ? kOk : skipOdfSubtree(w, format);
}

Status passOdfElement(OdfTextWalker& w, const XmlEvent& event) { return passThrough(w, event); }

// Example: a text:p inside an open paragraph gets a nestedParagraph frame and its text joins the
// outer one; a text:list there passes through. A text:p directly in a table is skipped with its
// text.
Result<bool> odfBlockOpens(OdfTextWalker& w, const XmlEvent& e, OdfFormat format, bool paragraph) {
  if (w.inParagraph) {
    if (!paragraph || e.selfClosing) {
      RV_TRY(passThrough(w, e));
    } else {
      RV_TRY(pushOdfFrame(w, OdfFrameKind::nestedParagraph));
    }
    return false;
  }
  // A self-closing list, table, section or notes is dropped, while a self-closing paragraph still
  // opens for the caller.
  if (e.selfClosing && !paragraph) return false;
  if (odfFlowAllowed(w)) return true;
  // A block where its kind cannot stand opens nothing; its content goes with it.
  if (!e.selfClosing) RV_TRY(skipOdfSubtree(w, format));
  return false;
}

// Returns false, untouched, for any element not listed, leaving it to the calling walker.
Result<bool> startOdfSharedElement(OdfTextWalker& w, const XmlEvent& e, OdfFormat format, bool emptyRows) {
  const std::string_view l = e.name.local;
  Status status = kOk;
  if (e.name.ns == kOdfTextNs) {
    if (l == "span") {
      status = e.selfClosing ? kOk : startOdfSpan(w, e);
    } else if (l == "a") {
      status = w.inParagraph && !e.selfClosing ? startOdfLink(w, e) : passThrough(w, e);
    } else if (l == "list-item" || l == "list-header") {
      const OdfElementFrame* context = odfContextFrame(w);
      // A list item opens only directly under a list and outside a paragraph; otherwise its
      // content is walked in a pass-through.
      if (e.selfClosing || w.inParagraph || context == nullptr || context->kind != OdfFrameKind::list) {
        status = passThrough(w, e);
      } else {
        RV_TRY(openOdfListItem(w, e, l == "list-header"));
      }
    } else if (l == "s" || l == "tab" || l == "line-break") {
      status = startOdfSpacing(w, e, l == "line-break");
    } else {
      return false;
    }
  } else if (e.name.ns == kOdfTableNs) {
    if (l == "table-column") {
      countOdfTableColumns(w, e);
      status = passThrough(w, e);
    } else if (l == "table-header-rows") {
      status = startOdfHeaderRows(w, e);
    } else if (l == "table-row") {
      status = startOdfRow(w, e, emptyRows);
    } else if (l == "table-cell") {
      status = startOdfCell(w, e);
    } else if (l == "covered-table-cell") {
      status = startOdfCoveredCell(w, e, format);
    } else {
      return false;
    }
  } else {
    return false;
  }
  if (!status.ok()) return status.error();
  return true;
}

void closeOdfFrame(OdfTextWalker& w, const OdfElementFrame& frame) {
  DocumentBuilder& b = *w.builder;
  switch (frame.kind) {
    case OdfFrameKind::paragraph:
      // Style inlines close before the paragraph block so the builder's calls nest, and the next
      // paragraph starts with no flags.
      closeOdfStyleInlines(w);
      w.desired = 0;
      closeBlock(b, frame.node);
      w.inParagraph = false;
      break;
    case OdfFrameKind::span:
      w.desired = frame.saved;
      break;
    case OdfFrameKind::link:
      // The style inlines opened inside the link close with it; later text reopens them outside.
      closeOdfStyleInlines(w);
      closeInline(b, frame.node);
      break;
    case OdfFrameKind::list:
    case OdfFrameKind::listItem:
    case OdfFrameKind::row:
    case OdfFrameKind::cell:
    case OdfFrameKind::section:
    case OdfFrameKind::notes:
      closeBlock(b, frame.node);
      break;
    case OdfFrameKind::table: {
      OdtOpenTable& table = w.tables[frame.table];
      // Head and body close before the table that holds them.
      if (table.headOpen) closeBlock(b, table.head);
      if (table.bodyOpen) closeBlock(b, table.body);
      closeBlock(b, table.table);
      w.tableCount = frame.table;
      break;
    }
    case OdfFrameKind::headerRows:
      // Only the flag is cleared; an open head stays open until a body row or the table's end
      // closes it.
      w.tables[frame.table].inHeaderRows = false;
      break;
    default:
      break;
  }
}

}  // namespace ravlin
