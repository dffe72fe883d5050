// The block-building half of the RTF reader: the text sink with its
// character formatting, and the paragraphs, headings, lists and tables that
// paragraph properties describe. RTF states properties per paragraph, so the
// structure is decided lazily, when a paragraph's first content arrives.
#include "core/ascii.h"
#include "document/builder.h"
#include "readers/rtf/rtf_parser.h"
#include "readers/rtf/rtf_words.h"

namespace ravlin {

bool sameCharacterFlags(const RtfGroupState& a, const RtfGroupState& b) {
  return a.bold == b.bold && a.italic == b.italic && a.strike == b.strike && a.superscript == b.superscript &&
         a.subscript == b.subscript && a.smallCaps == b.smallCaps && a.underline == b.underline;
}

namespace {

DocumentBuilder& builderOf(RtfParser& p) { return *p.input->builder; }

// The inline containers a state asks for, outermost first: the order is
// fixed so that two states share the longest possible prefix.
uint8_t wantedKinds(const RtfGroupState& s, InlineKind out[7]) {
  uint8_t n = 0;
  if (s.bold) out[n++] = InlineKind::strong;
  if (s.italic) out[n++] = InlineKind::emphasis;
  if (s.strike) out[n++] = InlineKind::strikethrough;
  if (s.superscript) out[n++] = InlineKind::superscript;
  if (s.subscript) out[n++] = InlineKind::subscript;
  if (s.smallCaps) out[n++] = InlineKind::small_caps;
  if (s.underline) out[n++] = InlineKind::underline;
  return n;
}

// Opens and closes formatting inlines so that they carry the current state.
Status reconcileFormatting(RtfParser& p) {
  if (sameCharacterFlags(p.state, p.applied)) return kOk;
  InlineKind wanted[7];
  InlineKind applied[7];
  const uint8_t wantedCount = wantedKinds(p.state, wanted);
  const uint8_t appliedCount = wantedKinds(p.applied, applied);
  uint8_t common = 0;
  while (common < wantedCount && common < appliedCount && wanted[common] == applied[common]) ++common;
  DocumentBuilder& b = builderOf(p);
  while (p.formatCount > common) closeInline(b, p.formats[--p.formatCount]);
  for (uint8_t k = common; k < wantedCount; ++k) {
    RV_TRY_ASSIGN(const uint32_t node, openInline(b, wanted[k], 0));
    p.formats[p.formatCount++] = node;
  }
  p.applied = p.state;
  return kOk;
}

// "heading 1" to "heading 9" in any letter case: the level, else 0. Writers
// that keep the outline level in the style alone (LibreOffice) mark their
// headings only so.
uint8_t styleHeadingLevel(std::string_view name) {
  if (name.size() != 9 || !asciiStartsWithIgnoreCase(name, "heading ")) return 0;
  const char digit = name[8];
  return digit >= '1' && digit <= '9' ? static_cast<uint8_t>(digit - '0') : 0;
}

// The first stylesheet entry of that number, or null.
const RtfStyle* findStyle(RtfParser& p, int32_t number) {
  if (number != p.cachedStyle) {
    p.cachedStyle = number;
    p.cachedStyleIndex = -1;
    for (size_t k = 0; k < p.styles.size(); ++k) {
      if (static_cast<int64_t>(p.styles[k].number) == number) {
        p.cachedStyleIndex = static_cast<int32_t>(k);
        break;
      }
    }
  }
  return p.cachedStyleIndex < 0 ? nullptr : &p.styles[static_cast<size_t>(p.cachedStyleIndex)];
}

bool listTextIsNumbered(const RtfParser& p) {
  for (char c : p.listText.view()) {
    if (c == ' ' || c == '\t') continue;
    return c >= '0' && c <= '9';
  }
  return false;
}

Status openRtfTableCell(RtfParser& p) {
  DocumentBuilder& b = builderOf(p);
  RtfTableState& t = p.table;
  if (!t.tableOpen) {
    while (p.levelCount > 0) closeRtfListLevel(p);
    const uint32_t columns = p.cellCount > 1 ? p.cellCount : 1;
    // A row definition declares the columns of one table: tables that
    // follow without a \trowd of their own must not each copy a long one.
    p.cellCount = 0;
    Vec<ColumnAlignment> alignments(p.scratch);
    RV_TRY(alignments.resize(columns));
    Result<uint32_t> table = openTable(b, alignments.span());
    alignments.release();
    if (!table.ok()) return table.error();
    t.table = *table;
    t.tableOpen = 1;
    t.bodyOpened = 0;
  }
  if (!t.rowOpen) {
    if (p.headerRow && !t.bodyOpened) {
      if (!t.headOpen) {
        RV_TRY_ASSIGN(t.head, openBlock(b, BlockKind::table_head, 0));
        t.headOpen = 1;
      }
    } else {
      if (t.headOpen) {
        closeBlock(b, t.head);
        t.headOpen = 0;
      }
      if (!t.bodyOpen) {
        RV_TRY_ASSIGN(t.body, openTableBody(b));
        t.bodyOpen = 1;
        t.bodyOpened = 1;
      }
    }
    RV_TRY_ASSIGN(t.row, openBlock(b, BlockKind::table_row, 0));
    t.rowOpen = 1;
  }
  if (!t.cellOpen) {
    RV_TRY_ASSIGN(t.cell, openTableCell(b, TableCellRecord{}));
    t.cellOpen = 1;
    p.listBase = p.levelCount;
  }
  if (p.para.nested && !p.nestedReported) {
    p.nestedReported = 1;
    RV_TRY(reportRtfNestedTableFlattened(*p.input));
  }
  return kOk;
}

// \cell, and the open cell of a row or table that ends. `keepInTable` is
// set when a table closes: the paragraph's own properties then stay.
Status endRtfCell(RtfParser& p, bool keepInTable) {
  if (!keepInTable) p.para.inTable = 1;
  // A paragraph begun outside the table ends there, before the cell opens:
  // the builder opens no container inside a leaf.
  endRtfParagraph(p);
  RV_TRY(openRtfTableCell(p));
  while (p.levelCount > p.listBase) closeRtfListLevel(p);
  if (p.table.cellOpen) {
    closeBlock(builderOf(p), p.table.cell);
    p.table.cellOpen = 0;
  }
  return kOk;
}

Status endRtfRow(RtfParser& p) {
  if (!p.table.tableOpen) return kOk;
  if (p.table.cellOpen) RV_TRY(endRtfCell(p, false));
  if (p.table.rowOpen) {
    closeBlock(builderOf(p), p.table.row);
    p.table.rowOpen = 0;
  }
  p.headerRow = 0;
  return kOk;
}

}  // namespace

void closeRtfFormatting(RtfParser& p) {
  DocumentBuilder& b = builderOf(p);
  while (p.formatCount > 0) closeInline(b, p.formats[--p.formatCount]);
  p.applied = RtfGroupState{};
}

void closeRtfLink(RtfParser& p) {
  if (!p.linkOpen) return;
  closeRtfFormatting(p);
  closeInline(builderOf(p), p.link);
  p.linkOpen = 0;
}

Status writeRtfText(RtfParser& p, std::string_view bytes) {
  if (p.highSurrogate != 0) {
    // The half of a surrogate pair whose partner never came.
    p.highSurrogate = 0;
    RV_TRY(writeRtfText(p, "\xEF\xBF\xBD"));
  }
  switch (p.state.sink) {
    case RtfSink::fieldInstruction:
      return p.fieldInstruction.append(bytes);
    case RtfSink::listText:
      return p.listText.append(bytes);
    case RtfSink::body:
      break;
  }
  if (p.state.skip) return kOk;
  // Written as the scan passes the bytes: a plain run ends at the position.
  if (p.pending.empty()) p.pendingFrom = p.pos > bytes.size() ? p.pos - bytes.size() : 0;
  return p.pending.append(bytes);
}

Status flushRtfText(RtfParser& p) {
  if (p.highSurrogate != 0) RV_TRY(writeRtfText(p, {}));
  if (p.pending.empty()) return kOk;
  RV_TRY(beginRtfParagraph(p));
  RV_TRY(reconcileFormatting(p));
  Status appended = appendText(builderOf(p), p.pending.view());
  p.pending.clear();
  return appended;
}

Status beginRtfParagraph(RtfParser& p) {
  if (p.leafOpen) return kOk;
  DocumentBuilder& b = builderOf(p);
  if (p.para.inTable) {
    RV_TRY(openRtfTableCell(p));
  } else if (p.table.tableOpen) {
    RV_TRY(closeRtfTable(p));
  }
  const uint32_t base = p.table.cellOpen ? p.listBase : 0;
  const RtfStyle* style = p.para.hasStyle ? findStyle(p, p.para.style) : nullptr;
  uint8_t heading = 0;
  if (p.para.hasOutline) {
    heading = static_cast<uint8_t>(p.para.outlineLevel + 1);
  } else if (style != nullptr) {
    heading = styleHeadingLevel(style->name);
  }
  if (heading > 6) heading = 6;

  if (heading != 0 || !p.para.list) {
    while (p.levelCount > base) closeRtfListLevel(p);
  } else {
    const uint32_t d = p.para.listLevel;
    const bool numbered =
        p.para.listKind == RtfListKind::numbered || (p.para.listKind == RtfListKind::none && listTextIsNumbered(p));
    while (p.levelCount > base) {
      const uint32_t top = p.levelCount - base - 1;
      if (top > d) {
        closeRtfListLevel(p);
        continue;
      }
      if (top == d && (p.levels[p.levelCount - 1].ordered != 0) != numbered) closeRtfListLevel(p);
      break;
    }
    while (p.levelCount - base <= d) {
      RV_CHECK(p.levelCount < kRtfListLevelSlots);
      const uint32_t n = p.levelCount - base;
      const bool ordered = n == d && numbered;
      ListStyle listStyle;
      listStyle.kind = ordered ? ListKind::ordered : ListKind::unordered;
      RV_TRY_ASSIGN(const uint32_t list, openList(b, listStyle));
      RtfListLevel& level = p.levels[p.levelCount];
      level = RtfListLevel{list, 0, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(ordered)};
      ++p.levelCount;
      if (n < d) {
        RV_TRY_ASSIGN(level.item, openBlock(b, BlockKind::list_item, 0));
        level.itemOpen = 1;
      }
    }
    RtfListLevel& top = p.levels[p.levelCount - 1];
    if (top.itemOpen) {
      closeBlock(b, top.item);
      top.itemOpen = 0;
    }
    RV_TRY_ASSIGN(top.item, openBlock(b, BlockKind::list_item, 0));
    top.itemOpen = 1;
  }

  if (heading != 0) {
    RV_TRY_ASSIGN(p.leaf, openHeading(b, heading));
  } else {
    RV_TRY_ASSIGN(p.leaf, openLeaf(b, BlockKind::paragraph, 0));
  }
  p.leafOpen = 1;
  p.applied = RtfGroupState{};
  p.formatCount = 0;
  if (style != nullptr) {
    StyleInput input;
    input.name = style->name;
    RV_TRY(attachStyle(b, p.leaf, input));
  }
  return kOk;
}

void endRtfParagraph(RtfParser& p) {
  if (!p.leafOpen) return;
  closeRtfFormatting(p);
  closeRtfLink(p);
  closeBlock(builderOf(p), p.leaf);
  p.leafOpen = 0;
}

void closeRtfListLevel(RtfParser& p) {
  if (p.levelCount == 0) return;
  DocumentBuilder& b = builderOf(p);
  RtfListLevel& level = p.levels[--p.levelCount];
  if (level.itemOpen) closeBlock(b, level.item);
  closeBlock(b, level.list);
  level = RtfListLevel{};
}

Status closeRtfTable(RtfParser& p) {
  RtfTableState& t = p.table;
  if (!t.tableOpen) return kOk;
  if (t.cellOpen) RV_TRY(endRtfCell(p, true));
  if (t.rowOpen) RV_TRY(endRtfRow(p));
  DocumentBuilder& b = builderOf(p);
  if (t.headOpen) closeBlock(b, t.head);
  if (t.bodyOpen) closeBlock(b, t.body);
  closeBlock(b, t.table);
  t = RtfTableState{};
  return kOk;
}

namespace {

// The words that describe the paragraph rather than a table.
bool isParagraphPropertyWord(RtfWord word) {
  switch (word) {
    case RtfWord::pard:
    case RtfWord::s:
    case RtfWord::intbl:
    case RtfWord::itap:
    case RtfWord::ls:
    case RtfWord::ilvl:
    case RtfWord::pn:
    case RtfWord::pnlvlblt:
    case RtfWord::pnlvlbody:
    case RtfWord::pndec:
    case RtfWord::outlinelevel:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<bool> handleRtfParagraphWord(RtfParser& p, RtfWord word, bool hasParam, int32_t param) {
  RtfParagraphProps& para = p.para;
  // Word opens every list number's group with "\pard\plain": there the
  // words format the number, and must not end the list they number.
  if (p.state.sink == RtfSink::listText && isParagraphPropertyWord(word)) return true;
  switch (word) {
    case RtfWord::pard:
      para = RtfParagraphProps{};
      break;
    case RtfWord::s:
      if (hasParam) {
        para.style = param;
        para.hasStyle = 1;
      }
      break;
    case RtfWord::intbl:
      para.inTable = 1;
      break;
    case RtfWord::itap: {
      const int32_t level = hasParam ? param : 1;
      para.inTable = level > 0;
      para.nested = level >= 2;
      break;
    }
    case RtfWord::trowd:
      p.cellCount = 0;
      p.headerRow = 0;
      break;
    case RtfWord::cellx:
      if (p.cellCount < UINT32_MAX) ++p.cellCount;
      break;
    case RtfWord::trhdr:
      p.headerRow = 1;
      break;
    case RtfWord::cell:
      if (!p.state.skip) RV_TRY(endRtfCell(p, false));
      break;
    case RtfWord::row:
      if (!p.state.skip) RV_TRY(endRtfRow(p));
      break;
    case RtfWord::nestcell:
      if (p.counters.nestedCells < UINT32_MAX) ++p.counters.nestedCells;
      RV_TRY(writeRtfText(p, " "));
      break;
    case RtfWord::nestrow:
      if (p.counters.nestedCells < UINT32_MAX) ++p.counters.nestedCells;
      break;
    case RtfWord::ls:
      para.list = 1;
      break;
    case RtfWord::ilvl: {
      const int32_t level = hasParam ? param : 0;
      para.listLevel = static_cast<uint8_t>(level < 0 ? 0 : level > kRtfMaxListLevel ? kRtfMaxListLevel : level);
      break;
    }
    case RtfWord::listtext:
    case RtfWord::pntext:
      p.state.skip = 1;
      p.state.sink = RtfSink::listText;
      p.listText.clear();
      break;
    case RtfWord::pn:
      para.list = 1;
      break;
    case RtfWord::pnlvlblt:
      para.list = 1;
      para.listKind = RtfListKind::bullet;
      break;
    case RtfWord::pnlvlbody:
    case RtfWord::pndec:
      para.list = 1;
      para.listKind = RtfListKind::numbered;
      break;
    case RtfWord::outlinelevel: {
      const int32_t level = hasParam ? param : 0;
      para.outlineLevel = static_cast<uint8_t>(level < 0 ? 0 : level > 8 ? 8 : level);
      para.hasOutline = 1;
      break;
    }
    default:
      return false;
  }
  return true;
}

Status finishRtfBlocks(RtfParser& p) {
  RV_TRY(flushRtfText(p));
  endRtfParagraph(p);
  RV_TRY(closeRtfTable(p));
  while (p.levelCount > 0) closeRtfListLevel(p);
  return kOk;
}

}  // namespace ravlin
