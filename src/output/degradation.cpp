/*
 * Catalogues the Markdown writer's losses and decides, node by node, how the lowering planner may
 * lower what Markdown cannot spell natively. Eleven report kinds each pair fixed texts and
 * directions with a severity and loss grade; kTable turns each grade into a price and a describe
 * function, and degradationRow indexes it by kind. The rule functions give a single alternative
 * per block or inline node, either a lossless pass-through or a lossy lowering naming one or two
 * kinds. listNodeAlternatives is the planner's entry; markdownAlternative checks the index and
 * dispatches to the block or inline rules.
 */
#include "output/degradation.h"

#include "core/check.h"
#include "core/checked.h"
#include "document/document.h"
#include "document/kinds.h"

namespace ravlin {

// --- costs

bool costLess(const CostVector& a, const CostVector& b) {
  // Compares component by component from index 0, so the first differing component decides and
  // lower-index components outweigh all later ones; for example a = {0, 5} and b = {1, 0} give
  // true, because part[0] is 0 < 1.
  for (uint32_t i = 0; i < kCostComponentCount; ++i) {
    if (a.part[i] != b.part[i]) return a.part[i] < b.part[i];
  }
  // Equal vectors are not less, which keeps this a strict ordering.
  return false;
}

// --- reports

namespace {

// Fixed text and classification for one report kind; fill copies these views into a Report, so the
// strings must be static, as these literals are.
struct KindText {
  std::string_view code;
  std::string_view title;
  std::string_view problem;
  std::string_view consequence;
  Severity severity;
  LossGrade grade;
};

constexpr KindText kStyleDropped{
    "markdown.style-dropped", "STYLE DROPPED",
    "This document uses underline, small caps, superscript, or subscript styling, which CommonMark cannot spell.",
    "The styled text was kept; the styling was dropped.", Severity::Note, LossGrade::Presentation};
// fill stores a span over this array in the report; being a namespace-scope constexpr array it has
// static storage and outlives any report.
constexpr Direction kStyleDroppedDirections[] = {
    {"Keep the source",
     "Keep the source document if the exact styling matters; the text itself is intact in the output."}};

// Declared structural: the extension's identity and behaviour are gone, not
// only its looks. Its price follows the same grade, so --strict=structure
// refuses what this note calls a structural loss.
constexpr KindText kExtensionFallback{
    "markdown.extension-fallback", "EXTENSION LOWERED TO FALLBACK",
    "This document carries a namespaced plugin extension construct that the Markdown writer does not understand.",
    "The extension's source-neutral fallback content was written; the extension identity and any behavior it "
    "implied were dropped.",
    Severity::Note, LossGrade::Structural};
constexpr Direction kExtensionFallbackDirections[] = {
    {"Keep the source",
     "Keep the source document, or convert with a writer that declares this extension namespace, if the "
     "construct itself matters downstream."}};

constexpr KindText kCitationDropped{
    "markdown.citation-dropped", "CITATION DROPPED",
    "This document contains a structured citation, and GFM has no citation syntax.",
    "The citation's visible text was kept; the structured reference data was dropped.", Severity::Note,
    LossGrade::Presentation};
constexpr Direction kCitationDroppedDirections[] = {
    {"Keep the source", "Keep the source document if the citation data matters for downstream processing."}};

constexpr KindText kRawDropped{
    "markdown.raw-dropped", "RAW CONTENT DROPPED",
    "This document embeds raw content in a format that is neither Markdown nor HTML.",
    "The raw fragment was dropped; emitting it verbatim would corrupt the output.", Severity::Note,
    LossGrade::Dropped};
constexpr Direction kRawDroppedDirections[] = {
    {"Keep the source", "Keep the source document; the fragment exists only there."}};

constexpr KindText kNestedTable{
    "markdown.nested-table-dropped", "NESTED TABLE DROPPED",
    "A table cell contains another table, and a GFM pipe table cannot nest.",
    "The inner table was replaced with the placeholder `(nested table)`.", Severity::Warning, LossGrade::Dropped};
constexpr Direction kNestedTableDirections[] = {
    {"Restructure or keep the source",
     "Restructure the source so tables do not nest, or keep the source document; the inner table's content "
     "exists only there."}};

constexpr KindText kCellFlattened{
    "markdown.table-cell-flattened", "TABLE CELL FLATTENED",
    "A table cell holds more than one block, or a block that is not a paragraph, and a GFM pipe-table cell is a "
    "single line of inline text.",
    "The cell's content was flattened onto one line.", Severity::Note, LossGrade::Structural};
constexpr Direction kCellFlattenedDirections[] = {
    {"Keep the source", "Keep the source document if the cell's block structure matters."}};

constexpr KindText kCellSpan{
    "markdown.cell-span-degraded", "CELL SPAN DEGRADED",
    "This table merges cells across rows or columns, and a GFM pipe table has no merged cells.",
    "Merged content was placed in the first cell of its span and the remaining positions were left empty.",
    Severity::Note, LossGrade::Structural};
constexpr Direction kCellSpanDirections[] = {
    {"Keep the source", "Keep the source document if the merged-cell layout matters."}};

constexpr KindText kNumberStyle{
    "markdown.list-number-style-degraded", "LIST NUMBER STYLE DEGRADED",
    "This document numbers a list with letters or Roman numerals, and Markdown ordered lists use decimal numbers.",
    "The list was renumbered decimally from its recorded start.", Severity::Note, LossGrade::Presentation};
constexpr Direction kNumberStyleDirections[] = {
    {"Keep the source", "Keep the source document if the numbering style matters."}};

constexpr KindText kDefinitionList{
    "markdown.definition-list-degraded", "DEFINITION LIST DEGRADED",
    "This document contains a definition list, and GFM has no definition-list syntax.",
    "Each term was emitted as a bold paragraph and each definition as ordinary paragraphs below it.",
    Severity::Note, LossGrade::Structural};
constexpr Direction kDefinitionListDirections[] = {
    {"Keep the source", "Keep the source document if the exact definition-list structure matters downstream."}};

constexpr KindText kContainerAttrs{
    "markdown.container-attributes-dropped", "CONTAINER ATTRIBUTES DROPPED",
    "A container in this document carries an identifier, classes, or attributes, and Markdown has no plain "
    "syntax for an attributed container.",
    "The container's content was kept; its attributes were dropped.", Severity::Note, LossGrade::Presentation};
constexpr Direction kContainerAttrsDirections[] = {
    {"Choose which representation is authoritative",
     "Keep the source and its adjacent manifest if the container roles matter. If Markdown is authoritative, "
     "remove the id, classes, and attributes before converting."}};

constexpr KindText kTableCaption{
    "markdown.table-caption-degraded", "TABLE CAPTION MOVED INTO FLOW",
    "This table has a caption, and a GFM pipe table has no syntax that associates caption blocks with the table.",
    "The caption content was flattened onto one line after the table; its association and block structure "
    "were dropped.",
    Severity::Note, LossGrade::Structural};
constexpr Direction kTableCaptionDirections[] = {
    {"Choose a format with table captions",
     "Keep the source, or select a target writer that declares table-caption support, if the association "
     "matters."}};

// Resets the whole report first so that no field left from an earlier use survives; every kind is
// reported once, with a loss, in the Conversion exit class.
void fill(Report& out, const KindText& text, std::span<const Direction> directions) {
  out = Report{};
  out.code = text.code;
  out.title = text.title;
  out.problem = text.problem;
  out.consequence = text.consequence;
  out.directions = directions;
  out.count = 1;
  out.severity = text.severity;
  out.hasLoss = true;
  out.loss = text.grade;
  out.exitClass = ExitClass::Conversion;
}

// Sets to 1 the component at the grade's index, so kinds sharing a grade share a price and
// costLess ranks kinds by the order of their grades.
constexpr CostVector priceOf(LossGrade grade) {
  CostVector c;
  c.part[static_cast<uint8_t>(grade)] = 1;
  return c;
}

using K = DegradationKind;

// Indexed directly by DegradationKind in degradationRow, so the rows must follow the enum's order;
// each row takes price and grade from the same KindText grade, so a kind's price and its report's
// loss grade always agree.
constexpr DegradationRow kTable[kDegradationKindCount] = {
    {"style-dropped", priceOf(kStyleDropped.grade), kStyleDropped.grade, describeStyleDropped},
    {"extension-fallback", priceOf(kExtensionFallback.grade), kExtensionFallback.grade, describeExtensionFallback},
    {"citation-dropped", priceOf(kCitationDropped.grade), kCitationDropped.grade, describeCitationDropped},
    {"raw-dropped", priceOf(kRawDropped.grade), kRawDropped.grade, describeRawDropped},
    {"nested-table", priceOf(kNestedTable.grade), kNestedTable.grade, describeNestedTableDropped},
    {"cell-flattened", priceOf(kCellFlattened.grade), kCellFlattened.grade, describeTableCellFlattened},
    {"cell-span", priceOf(kCellSpan.grade), kCellSpan.grade, describeCellSpanDegraded},
    {"number-style", priceOf(kNumberStyle.grade), kNumberStyle.grade, describeListNumberStyleDegraded},
    {"definition-list", priceOf(kDefinitionList.grade), kDefinitionList.grade, describeDefinitionListDegraded},
    {"container-attrs", priceOf(kContainerAttrs.grade), kContainerAttrs.grade, describeContainerAttributesDropped},
    {"table-caption", priceOf(kTableCaption.grade), kTableCaption.grade, describeTableCaptionDegraded},
};

}  // namespace

// Each describe function fills the caller's report from its kind's texts and directions; kTable
// holds pointers to them.
void describeStyleDropped(Report& out) { fill(out, kStyleDropped, kStyleDroppedDirections); }
void describeExtensionFallback(Report& out) { fill(out, kExtensionFallback, kExtensionFallbackDirections); }
void describeCitationDropped(Report& out) { fill(out, kCitationDropped, kCitationDroppedDirections); }
void describeRawDropped(Report& out) { fill(out, kRawDropped, kRawDroppedDirections); }
void describeNestedTableDropped(Report& out) { fill(out, kNestedTable, kNestedTableDirections); }
void describeTableCellFlattened(Report& out) { fill(out, kCellFlattened, kCellFlattenedDirections); }
void describeCellSpanDegraded(Report& out) { fill(out, kCellSpan, kCellSpanDirections); }
void describeListNumberStyleDegraded(Report& out) { fill(out, kNumberStyle, kNumberStyleDirections); }
void describeDefinitionListDegraded(Report& out) { fill(out, kDefinitionList, kDefinitionListDirections); }
void describeContainerAttributesDropped(Report& out) { fill(out, kContainerAttrs, kContainerAttrsDirections); }
void describeTableCaptionDegraded(Report& out) { fill(out, kTableCaption, kTableCaptionDirections); }

// The whole table, one row per kind in enum order.
std::span<const DegradationRow> degradationTable() { return kTable; }

const DegradationRow& degradationRow(DegradationKind kind) {
  // A value outside the table fails the check instead of reading past kTable.
  auto i = static_cast<uint32_t>(kind);
  RV_CHECK(i < kDegradationKindCount);
  return kTable[i];
}

// Dispatches through the row's describe pointer, so the report texts come from the same row as the
// price.
Report describeDegradation(DegradationKind kind) {
  Report r;
  degradationRow(kind).describe(r);
  return r;
}

// --- native kinds

namespace {

// Sets bit k for each kind of value k; the static_assert below keeps every kind value under 32 so
// the shift stays inside uint32_t.
template <class Kind, size_t N>
constexpr uint32_t maskOf(const Kind (&kinds)[N]) {
  uint32_t mask = 0;
  for (Kind k : kinds) mask |= 1u << static_cast<uint32_t>(k);
  return mask;
}

using B = BlockKind;
using I = InlineKind;
constexpr BlockKind kNativeBlocks[] = {B::plain,     B::paragraph,      B::line_block, B::heading,
                                       B::code_block, B::quote,         B::thematic_break, B::figure,
                                       B::line,      B::list_item,      B::caption,    B::table_head,
                                       B::table_foot, B::table_row};
constexpr InlineKind kNativeInlines[] = {I::text,  I::space,  I::soft_break, I::hard_break, I::emphasis,
                                         I::strong, I::strikethrough, I::quote, I::code, I::math,
                                         I::link,  I::image,  I::note,       I::span};
// Adding a native kind to these lists without updating the header masks, or the reverse, stops the
// build.
static_assert(maskOf(kNativeBlocks) == kMarkdownNativeKindMasks.nativeBlocks);
static_assert(maskOf(kNativeInlines) == kMarkdownNativeKindMasks.nativeInlines);
static_assert(kBlockKindCount <= 32 && kInlineKindCount <= 32);

}  // namespace

// --- lowering alternatives

Status AlternativeBuffer::append(const LoweringAlternative& alternative) {
  // Checks the buffer's own invariants before writing: storage present, limit within
  // kMaxLoweringAlternatives, count not past limit.
  RV_CHECK(entries != nullptr && limit <= kMaxLoweringAlternatives && count <= limit);
  // A full buffer returns an error and leaves entries and count unchanged.
  if (count == limit) return Error::AlternativeLimitExceeded;
  entries[count++] = alternative;
  return kOk;
}

namespace {

// The rules fill the caller's alternative in place: the planner reads it
// field by field right away, which a copy made of wide loads would stall.
bool passThrough(LoweringAlternative* a) {
  *a = LoweringAlternative{};
  // Returning true lets a rule write `return passThrough(out)` to report both that a rule exists
  // and that nothing is lost.
  return true;
}

// rule holds the first kind's numeric value and kinds starts with that kind alone; callers pass
// keepsChildren 0 only for the raw and nested-table lowerings, which drop or replace the node's
// content, and 1 otherwise.
bool lossy(LoweringAlternative* a, uint16_t id, LossRank rank, uint8_t keepsChildren, DegradationKind first) {
  *a = LoweringAlternative{};
  a->id = id;
  a->rule = static_cast<uint32_t>(first);
  a->lossRank = static_cast<uint8_t>(rank);
  a->keepsChildren = keepsChildren;
  a->kinds[0] = static_cast<uint16_t>(first);
  a->kindCount = 1;
  return true;
}

// Raw content survives only in the two formats Markdown can carry verbatim;
// the comparison is bytewise, so "HTML" is another format.
bool rawPassesThrough(const Document& doc, TextRef format) {
  std::string_view f = doc.text(format);
  return f == "markdown" || f == "html";
}

// Only ordered lists with a non-decimal number style degrade; bullet lists pass through whatever
// their style.
bool droppedNumberStyle(const ListStyle& style) {
  return style.kind == ListKind::ordered && style.style != ListNumberStyle::decimal;
}

// Reads the columns directly: the planner asks this for every non-native
// node, a million times for a large table.
// False for a kind without a rule.
bool blockAlternative(const Document& doc, std::span<const uint32_t> blockAncestors, uint32_t index,
                      LoweringAlternative* out) {
  const BlockColumns& b = doc.blocks;
  // Returning false means the kind has no rule here; markdownAlternative turns that into
  // InvalidPlan.
  switch (b.kind(index)) {
    case B::extension:
      return lossy(out, 2, LossRank::wrapper_dropped, 1, K::extension_fallback);
    case B::raw_block:
      // For raw blocks the payload indexes rawRecords, whose format text decides between
      // pass-through and dropping the whole fragment.
      if (rawPassesThrough(doc, doc.rawRecords[b.payload(index)].format)) return passThrough(out);
      return lossy(out, 4, LossRank::subtree_dropped, 0, K::raw_dropped);
    case B::list:
      if (droppedNumberStyle(doc.listStyles[b.payload(index)])) {
        // Renumbering keeps the items, so children stay and only the numbering style is lost.
        return lossy(out, 8, LossRank::reexpressed, 1, K::number_style);
      }
      return passThrough(out);
    case B::definition_list:
      return lossy(out, 9, LossRank::reexpressed, 1, K::definition_list);
    case B::table: {
      // Any table among the ancestors makes this one nested, whatever lies
      // between; that test comes before the caption test.
      for (uint32_t a : blockAncestors) {
        if (b.kind(a) == B::table) return lossy(out, 5, LossRank::placeholder, 0, K::nested_table);
      }
      // The first caption among the table's children decides; a table with none passes through
      // unchanged.
      BlockChildren children = listBlockChildren(doc, index);
      while (!children.done()) {
        if (b.kind(children.take()) == B::caption) {
          return lossy(out, 11, LossRank::reexpressed, 1, K::table_caption);
        }
      }
      return passThrough(out);
    }
    case B::container:
      // Any attributes on a container drop only the wrapper's attributes; its content is kept.
      if (b.attrs(index) != kNone) return lossy(out, 10, LossRank::wrapper_dropped, 1, K::container_attrs);
      return passThrough(out);
    case B::definition_entry:
    case B::definition_term:
    case B::definition_body:
    case B::table_body:
      // These structural kinds always pass through, so the planner receives an alternative for
      // them rather than InvalidPlan.
      return passThrough(out);
    case B::table_cell: {
      // For a cell the payload indexes tableCells, which holds its row and column spans.
      const TableCellRecord& cell = doc.tableCells[b.payload(index)];
      const uint32_t size = b.subtreeSize(index);
      uint32_t end = 0;
      // subtreeSize counts the cell itself, so size is at least 1, and the checked end keeps the
      // descendant range inside the block list; for example a cell at 10 with subtreeSize 3 ends
      // at 13, and its descendants are the range starting at 11 of length 2.
      RV_CHECK(size >= 1 && tryAdd(index, size, &end) && end <= b.size());
      bool spans = cell.row_span > 1 || cell.col_span > 1;
      // Complexity is judged on the cell's descendants only, not on the cell node.
      bool complex = isComplexBlockRange(doc, BlockRange{index + 1, size - 1});
      if (!spans && !complex) return passThrough(out);
      // A span takes the first kind slot; a cell that both spans and is complex lists both kinds,
      // for example {cell_span, cell_flattened} with kindCount 2, while a complex cell without a
      // span gets cell_flattened alone.
      lossy(out, 1, LossRank::reexpressed, 1, spans ? K::cell_span : K::cell_flattened);
      if (spans && complex) {
        out->kinds[1] = static_cast<uint16_t>(K::cell_flattened);
        out->kindCount = 2;
      }
      return true;
    }
    default:
      return false;
  }
}

bool inlineAlternative(const Document& doc, uint32_t index, LoweringAlternative* out) {
  const InlineColumns& n = doc.inlines;
  switch (n.kind(index)) {
    case I::underline:
    case I::superscript:
    case I::subscript:
    case I::small_caps:
      // All four style inlines share one rule and one kind; their text is kept and only the
      // wrapper goes.
      return lossy(out, 1, LossRank::wrapper_dropped, 1, K::style_dropped);
    case I::extension:
      return lossy(out, 2, LossRank::wrapper_dropped, 1, K::extension_fallback);
    case I::citation:
      return lossy(out, 3, LossRank::wrapper_dropped, 1, K::citation_dropped);
    case I::raw:
      if (rawPassesThrough(doc, doc.rawRecords[n.payload(index)].format)) return passThrough(out);
      return lossy(out, 4, LossRank::subtree_dropped, 0, K::raw_dropped);
    // Native inlines and any kind without a rule fall here and become InvalidPlan in
    // markdownAlternative.
    default:
      return false;
  }
}

}  // namespace

Status markdownAlternative(const Document& doc, std::span<const uint32_t> blockAncestors, LoweringNode node,
                           LoweringAlternative* out) {
  // Checks the index against the column of the node's own kind, inline or block, before any rule
  // reads that column.
  bool hasRule = false;
  if (node.isInline != 0) {
    RV_CHECK(node.index < doc.inlines.size());
    hasRule = inlineAlternative(doc, node.index, out);
  } else {
    RV_CHECK(node.index < doc.blocks.size());
    hasRule = blockAlternative(doc, blockAncestors, node.index, out);
  }
  // A node kind with no rule is a planning error, not a loss.
  if (!hasRule) return Error::InvalidPlan;
  return kOk;
}

Status listNodeAlternatives(const LoweringContext& context, LoweringNode node, AlternativeBuffer& out) {
  // The view and its document must be set; the context's block ancestors are passed on for the
  // nested-table test.
  RV_CHECK(context.view != nullptr && context.view->document != nullptr);
  LoweringAlternative a;
  RV_TRY(markdownAlternative(*context.view->document, context.blockAncestors, node, &a));
  // Each node yields one alternative here, so the buffer's limit is reached only if it is already
  // full.
  return out.append(a);
}

}  // namespace ravlin
