/*
 * Tests the Markdown degradation rules: the per-kind table of names, prices and report texts,
 * checked cost-vector addition and ordering, the writer's native kind masks, and
 * `listNodeAlternatives`. A `Tree` helper builds a small `Document` one column entry at a time,
 * and each case hands one node, plus any ancestors, to the lister. `listFor` and `expectOne` then
 * check that exactly one alternative comes back with the expected id, rule, rank and kinds. The
 * `Tree` constructor must run first, because every helper defaults its payload to index 0, and
 * index 0 is only valid once the default records have been pushed.
 */
#include "output/degradation.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/document.h"

namespace ravlin {
namespace {

using K = DegradationKind;

// --- the table and its reports

TEST(DegradationTable, RowsHaveTheirNamesPricesAndReports) {
  // Expected values for one table row. `grade` also fixes the row's price and the report's loss,
  // and `directionTitle` is the title of the single direction.
  struct Row {
    K kind;
    const char* name;
    const char* code;
    const char* title;
    Severity severity;
    LossGrade grade;
    const char* directionTitle;
  };
  const Row rows[] = {
      {K::style_dropped, "style-dropped", "markdown.style-dropped", "STYLE DROPPED", Severity::Note,
       LossGrade::Presentation, "Keep the source"},
      // Priced by the grade its note declares, so --strict=structure refuses it.
      {K::extension_fallback, "extension-fallback", "markdown.extension-fallback", "EXTENSION LOWERED TO FALLBACK",
       Severity::Note, LossGrade::Structural, "Keep the source"},
      {K::citation_dropped, "citation-dropped", "markdown.citation-dropped", "CITATION DROPPED", Severity::Note,
       LossGrade::Presentation, "Keep the source"},
      {K::raw_dropped, "raw-dropped", "markdown.raw-dropped", "RAW CONTENT DROPPED", Severity::Note, LossGrade::Dropped,
       "Keep the source"},
      {K::nested_table, "nested-table", "markdown.nested-table-dropped", "NESTED TABLE DROPPED", Severity::Warning,
       LossGrade::Dropped, "Restructure or keep the source"},
      {K::cell_flattened, "cell-flattened", "markdown.table-cell-flattened", "TABLE CELL FLATTENED", Severity::Note,
       LossGrade::Structural, "Keep the source"},
      {K::cell_span, "cell-span", "markdown.cell-span-degraded", "CELL SPAN DEGRADED", Severity::Note,
       LossGrade::Structural, "Keep the source"},
      {K::number_style, "number-style", "markdown.list-number-style-degraded", "LIST NUMBER STYLE DEGRADED",
       Severity::Note, LossGrade::Presentation, "Keep the source"},
      {K::definition_list, "definition-list", "markdown.definition-list-degraded", "DEFINITION LIST DEGRADED",
       Severity::Note, LossGrade::Structural, "Keep the source"},
      {K::container_attrs, "container-attrs", "markdown.container-attributes-dropped", "CONTAINER ATTRIBUTES DROPPED",
       Severity::Note, LossGrade::Presentation, "Choose which representation is authoritative"},
      {K::table_caption, "table-caption", "markdown.table-caption-degraded", "TABLE CAPTION MOVED INTO FLOW",
       Severity::Note, LossGrade::Structural, "Choose a format with table captions"},
  };
  // Both counts must equal `kDegradationKindCount`, so adding a kind without a row here fails
  // before the loop runs.
  ASSERT_EQ(degradationTable().size(), kDegradationKindCount);
  ASSERT_EQ(std::size(rows), kDegradationKindCount);

  Arena arena;
  // One collector takes every row's report. The group count checked after the loop then shows that
  // no two rows' reports fold into the same group.
  ReportCollector collector(arena, 4, 100);
  for (const Row& expected : rows) {
    SCOPED_TRACE(expected.name);
    const DegradationRow& row = degradationRow(expected.kind);
    // `degradationRow` must return the table entry itself, at the index given by the kind's
    // numeric value, not a copy or a lookup by name.
    EXPECT_EQ(&row, &degradationTable()[static_cast<size_t>(expected.kind)]);
    EXPECT_EQ(row.name, expected.name);
    EXPECT_EQ(row.grade, expected.grade);
    CostVector price;
    // The price is a unit vector: 1 in the component indexed by the grade and zero elsewhere. For
    // example, a `Structural` row costs exactly one in that component.
    price.part[static_cast<size_t>(expected.grade)] = 1;
    EXPECT_EQ(row.price, price);

    Report r;
    r.count = 99;
    r.hasLocation = true;  // every field is overwritten
    // `describe` fills the given report in place. The preset `count` of 99 must come back as 1,
    // and `hasLocation` must come back false.
    row.describe(r);
    EXPECT_EQ(r.code, expected.code);
    EXPECT_EQ(r.title, expected.title);
    EXPECT_EQ(r.severity, expected.severity);
    EXPECT_TRUE(r.hasLoss);
    EXPECT_EQ(r.loss, expected.grade);
    EXPECT_EQ(r.exitClass, ExitClass::Conversion);
    EXPECT_EQ(r.count, 1u);
    EXPECT_FALSE(r.hasLocation);
    EXPECT_TRUE(r.samples.empty());
    ASSERT_EQ(r.directions.size(), 1u);
    EXPECT_EQ(r.directions[0].title, expected.directionTitle);
    EXPECT_FALSE(r.directions[0].hasCommand);
    EXPECT_FALSE(r.directions[0].hasReplacement);
    EXPECT_FALSE(r.problem.empty());
    EXPECT_FALSE(r.consequence.empty());
    EXPECT_FALSE(r.directions[0].explanation.empty());

    // `describeDegradation` gives the same report as `describe` on the row, returned by value.
    Report same = describeDegradation(expected.kind);
    EXPECT_EQ(same.code, r.code);
    EXPECT_EQ(same.problem, r.problem);
    // The collector's own checks accept it as a well-formed report.
    EXPECT_TRUE(collector.addReport(r).ok());
  }
  EXPECT_EQ(collector.groupCount(), kDegradationKindCount);
}

// The exact wording of four kinds is pinned, so any edit to these texts must be matched here.
TEST(DegradationTable, ReportTextsAreExact) {
  Report r = describeDegradation(K::nested_table);
  EXPECT_EQ(r.problem, "A table cell contains another table, and a GFM pipe table cannot nest.");
  EXPECT_EQ(r.consequence, "The inner table was replaced with the placeholder `(nested table)`.");
  EXPECT_EQ(r.directions[0].explanation,
            "Restructure the source so tables do not nest, or keep the source document; the inner table's content "
            "exists only there.");

  r = describeDegradation(K::extension_fallback);
  EXPECT_EQ(r.problem,
            "This document carries a namespaced plugin extension construct that the Markdown writer does not "
            "understand.");
  EXPECT_EQ(r.consequence,
            "The extension's source-neutral fallback content was written; the extension identity and any behavior "
            "it implied were dropped.");

  r = describeDegradation(K::container_attrs);
  EXPECT_EQ(r.directions[0].explanation,
            "Keep the source and its adjacent manifest if the container roles matter. If Markdown is authoritative, "
            "remove the id, classes, and attributes before converting.");

  r = describeDegradation(K::table_caption);
  EXPECT_EQ(r.problem,
            "This table has a caption, and a GFM pipe table has no syntax that associates caption blocks with the "
            "table.");
  EXPECT_EQ(r.consequence,
            "The caption content was flattened onto one line after the table; its association and block structure "
            "were dropped.");
}

// `addCostVector` adds component by component and refuses on overflow. Reaching exactly the
// maximum is allowed, as the first add shows: max-1 plus 1.
TEST(DegradationCost, AddsCheckedAndComparesLexicographically) {
  CostVector a;
  a.part[5] = std::numeric_limits<uint64_t>::max() - 1;
  CostVector one;
  one.part[5] = 1;
  ASSERT_TRUE(addCostVector(&a, one).ok());
  EXPECT_EQ(a.part[5], std::numeric_limits<uint64_t>::max());
  const CostVector before = a;
  CostVector two;
  two.part[0] = 1;
  two.part[5] = 1;
  // Component 5 would overflow. The refusal must come before component 0 is written, or `a` would
  // differ from `before` there.
  EXPECT_EQ(addCostVector(&a, two).error(), Error::CostOverflow);
  EXPECT_EQ(a, before);  // no component changed

  // The reserved components take part like any other.
  CostVector reserved;
  // `reserved_b` at the maximum, added to itself, overflows like any other component.
  reserved.part[static_cast<size_t>(CostComponent::reserved_b)] = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(addCostVector(&reserved, reserved).error(), Error::CostOverflow);

  // Builds a vector from its leading components. The components not listed keep their default
  // value.
  auto vec = [](std::initializer_list<uint64_t> parts) {
    CostVector c;
    size_t i = 0;
    for (uint64_t p : parts) c.part[i++] = p;
    return c;
  };
  // `costLess` is lexicographic, with index 0 most significant: the first component that differs
  // decides.
  EXPECT_TRUE(costLess(vec({0, 0, 0, 0, 0, 9}), vec({0, 0, 1})));  // a presentation loss outweighs any base
  EXPECT_TRUE(costLess(vec({0, 5, 5}), vec({1})));                 // dropped comes first
  EXPECT_TRUE(costLess(vec({0, 0, 0, 1}), vec({0, 0, 0, 2})));
  // Equal vectors are not less than each other, so the order is strict.
  EXPECT_FALSE(costLess(vec({0, 1}), vec({0, 1})));
}

// The Markdown writer's native masks must hold every kind except the listed ones, and no kind may
// be forbidden.
TEST(DegradationMasks, NativeKindsAreTheWriterOwn) {
  const BlockKind nonNativeBlocks[] = {
      BlockKind::raw_block,       BlockKind::list,       BlockKind::definition_list,  BlockKind::table,
      BlockKind::container,       BlockKind::extension,  BlockKind::definition_entry, BlockKind::definition_term,
      BlockKind::definition_body, BlockKind::table_body, BlockKind::table_cell};
  const InlineKind nonNativeInlines[] = {InlineKind::underline,  InlineKind::superscript, InlineKind::subscript,
                                         InlineKind::small_caps, InlineKind::raw,         InlineKind::citation,
                                         InlineKind::extension};
  // One bit per kind. The shift needs fewer than 32 kinds to stay defined.
  uint32_t blocks = (1u << kBlockKindCount) - 1;
  for (BlockKind k : nonNativeBlocks) blocks &= ~(1u << static_cast<uint32_t>(k));
  uint32_t inlines = (1u << kInlineKindCount) - 1;
  for (InlineKind k : nonNativeInlines) inlines &= ~(1u << static_cast<uint32_t>(k));
  EXPECT_EQ(kMarkdownNativeKindMasks.nativeBlocks, blocks);
  EXPECT_EQ(kMarkdownNativeKindMasks.nativeInlines, inlines);
  EXPECT_EQ(kMarkdownNativeKindMasks.forbiddenBlocks, 0u);
  EXPECT_EQ(kMarkdownNativeKindMasks.forbiddenInlines, 0u);
}

// --- the alternatives

// A Document written column by column: each node is given its subtree size.
struct Tree {
  // Members are initialized in declaration order, so `arena` exists before `doc` uses it. `view`
  // starts with an empty root.
  Arena arena;
  Document doc{arena};
  DocumentView view{&doc, {}};

  // Payload 0 of every kind names a default record.
  Tree() {
    // Each list gets a default record at index 0. This makes the default payload 0 of `block` and
    // `inl` resolve to something for every kind.
    record(doc.tableColumns, TableColumns{});
    record(doc.tableBodies, TableBodyRecord{});
    record(doc.tableCells, TableCellRecord{});
    record(doc.listStyles, ListStyle{});
    record(doc.codeTexts, TextRef{});
    record(doc.rawRecords, RawRecord{});
    record(doc.extensions, ExtensionRecord{});
  }

  // The offset is the pool size before the append. For example, with 3 bytes pooled, "html" gives
  // offset 3 and length 4.
  TextRef text(std::string_view s) {
    TextRef ref{static_cast<uint32_t>(doc.textPool.size()), static_cast<uint32_t>(s.size())};
    EXPECT_TRUE(doc.textPool.append(s).ok());
    return ref;
  }
  template <class List, class T>
  uint32_t record(List& list, const T& value) {
    EXPECT_TRUE(list.push(value).ok());
    return static_cast<uint32_t>(list.size() - 1);
  }
  // Blocks are appended in preorder. `subtree` counts the node and all its descendants, so a block
  // with subtree 3 covers itself and the next two blocks. Returns the new block's index.
  uint32_t block(BlockKind kind, uint32_t subtree = 1, uint32_t payload = 0, uint32_t attrs = kNone) {
    EXPECT_TRUE(doc.blocks.append(kind, payload, attrs, {}, subtree).ok());
    return doc.blocks.size() - 1;
  }
  uint32_t inl(InlineKind kind, uint32_t subtree = 1, uint32_t payload = 0) {
    EXPECT_TRUE(doc.inlines.append(kind, payload, kNone, subtree).ok());
    return doc.inlines.size() - 1;
  }
  // A raw record whose format is the given text and whose content is "x".
  uint32_t raw(std::string_view format) { return record(doc.rawRecords, RawRecord{text(format), text("x")}); }
  // A list-style record with the given list kind and number style and a period delimiter.
  uint32_t list(ListKind kind, ListNumberStyle style) {
    return record(doc.listStyles, ListStyle{1, kind, style, ListDelimiter::period});
  }
  // A cell record with the given row and column spans; `cell(1, 2)` is a column span of 2.
  uint32_t cell(uint32_t rows, uint32_t cols) {
    return record(doc.tableCells, TableCellRecord{rows, cols, ColumnAlignment::default_});
  }
};

// What one returned alternative must hold: id, rule, loss rank, whether children are kept, and its
// degradation kinds in order.
struct Expected {
  uint16_t id;
  uint32_t rule;
  uint8_t rank;
  uint8_t keeps;
  std::vector<K> kinds;
};
// The expectation for a node with nothing to degrade: id 0, rule 0xFFFF, rank 0, children kept, no
// kinds.
const Expected kPass{0, 0xFFFF, 0, 1, {}};

// The buffer is capped at 8 entries and lives in local storage. Only the `buffer.count` filled
// entries are copied out. Any failed status is reported by error name.
std::vector<LoweringAlternative> listFor(const Tree& t, LoweringNode node, std::vector<uint32_t> ancestors = {}) {
  LoweringAlternative storage[kMaxLoweringAlternatives];
  AlternativeBuffer buffer{storage, 0, 8};
  LoweringContext context{&t.view, ancestors, {}, kNone};
  Status s = listNodeAlternatives(context, node, buffer);
  EXPECT_TRUE(s.ok()) << errorName(s.error());
  return {storage, storage + buffer.count};
}

// `baseCost` and `payload` must be zero in every case here.
void expectOne(const std::vector<LoweringAlternative>& got, const Expected& e) {
  ASSERT_EQ(got.size(), 1u);
  const LoweringAlternative& a = got[0];
  EXPECT_EQ(a.id, e.id);
  EXPECT_EQ(a.rule, e.rule);
  EXPECT_EQ(a.lossRank, e.rank);
  EXPECT_EQ(a.keepsChildren, e.keeps);
  EXPECT_EQ(a.baseCost, 0u);
  EXPECT_EQ(a.payload, 0u);
  ASSERT_EQ(a.kindCount, e.kinds.size());
  // Each alternative has four kind slots. The slots past `kindCount` must hold
  // `kNoDegradationKind`.
  for (size_t i = 0; i < 4; ++i) {
    uint16_t want = i < e.kinds.size() ? static_cast<uint16_t>(e.kinds[i]) : kNoDegradationKind;
    EXPECT_EQ(a.kinds[i], want) << "slot " << i;
  }
}

// Inline nodes are passed as {index, 1} and blocks as {index, 0}. Raw format names match
// case-sensitively: only exactly "html" and "markdown" pass. "HTML", "Markdown", "latex" and the
// empty format are all dropped.
TEST(DegradationAlternatives, InlineKinds) {
  Tree t;
  struct Case {
    const char* what;
    uint32_t node;
    Expected expected;
  };
  // One expectation is shared by underline, superscript, subscript and small caps.
  const Expected style{1, 0, 3, 1, {K::style_dropped}};
  const Expected rawDropped{4, 3, 5, 0, {K::raw_dropped}};
  const Case cases[] = {
      {"underline", t.inl(InlineKind::underline), style},
      {"superscript", t.inl(InlineKind::superscript), style},
      {"subscript", t.inl(InlineKind::subscript), style},
      {"small_caps", t.inl(InlineKind::small_caps), style},
      {"extension",
       t.inl(InlineKind::extension, 1, t.record(t.doc.extensions, ExtensionRecord{t.text("p"), t.text("e"), 0})),
       {2, 1, 3, 1, {K::extension_fallback}}},
      {"citation",
       t.inl(InlineKind::citation, 1, t.record(t.doc.citationGroups, IndexRange{})),
       {3, 2, 3, 1, {K::citation_dropped}}},
      {"raw html", t.inl(InlineKind::raw, 1, t.raw("html")), kPass},
      {"raw markdown", t.inl(InlineKind::raw, 1, t.raw("markdown")), kPass},
      {"raw HTML", t.inl(InlineKind::raw, 1, t.raw("HTML")), rawDropped},
      {"raw Markdown", t.inl(InlineKind::raw, 1, t.raw("Markdown")), rawDropped},
      {"raw latex", t.inl(InlineKind::raw, 1, t.raw("latex")), rawDropped},
      {"raw empty format", t.inl(InlineKind::raw, 1, t.raw("")), rawDropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectOne(listFor(t, {c.node, 1}), c.expected);
  }
}

TEST(DegradationAlternatives, BlockKinds) {
  Tree t;
  struct Case {
    const char* what;
    uint32_t node;
    Expected expected;
    std::vector<uint32_t> ancestors;
  };
  // Cases go into a vector through `add`, because each case may carry its own ancestor list.
  std::vector<Case> cases;
  auto add = [&](const char* what, uint32_t node, Expected e, std::vector<uint32_t> ancestors = {}) {
    cases.push_back({what, node, std::move(e), std::move(ancestors)});
  };
  const Expected rawDropped{4, 3, 5, 0, {K::raw_dropped}};
  add("raw_block html", t.block(BlockKind::raw_block, 1, t.raw("html")), kPass);
  add("raw_block markdown", t.block(BlockKind::raw_block, 1, t.raw("markdown")), kPass);
  add("raw_block latex", t.block(BlockKind::raw_block, 1, t.raw("latex")), rawDropped);
  add("raw_block HTML", t.block(BlockKind::raw_block, 1, t.raw("HTML")), rawDropped);

  // Only ordered lists with a non-decimal number style degrade. An unordered list ignores its
  // style.
  const Expected numberStyle{8, 7, 1, 1, {K::number_style}};
  add("ordered upper_roman", t.block(BlockKind::list, 1, t.list(ListKind::ordered, ListNumberStyle::upper_roman)),
      numberStyle);
  add("ordered lower_alpha", t.block(BlockKind::list, 1, t.list(ListKind::ordered, ListNumberStyle::lower_alpha)),
      numberStyle);
  add("ordered decimal", t.block(BlockKind::list, 1, t.list(ListKind::ordered, ListNumberStyle::decimal)), kPass);
  add("unordered with a roman style",
      t.block(BlockKind::list, 1, t.list(ListKind::unordered, ListNumberStyle::lower_roman)), kPass);

  add("definition_list", t.block(BlockKind::definition_list), {9, 8, 1, 1, {K::definition_list}});
  add("definition_entry", t.block(BlockKind::definition_entry), kPass);
  add("definition_term", t.block(BlockKind::definition_term), kPass);
  add("definition_body", t.block(BlockKind::definition_body), kPass);
  add("table_body", t.block(BlockKind::table_body), kPass);
  add("extension",
      t.block(BlockKind::extension, 1, t.record(t.doc.extensions, ExtensionRecord{t.text("p"), t.text("e"), 0})),
      {2, 1, 3, 1, {K::extension_fallback}});

  // An attributes record holding only an id is enough to trigger the container rule.
  const uint32_t attrs = t.record(t.doc.attributes, Attributes{t.text("only-an-id"), {}, {}});
  add("container with an id", t.block(BlockKind::container, 1, 0, attrs), {10, 9, 3, 1, {K::container_attrs}});
  add("container without attributes", t.block(BlockKind::container), kPass);

  // table > caption: the caption moves; the same table under another table
  // is only a placeholder, whatever lies between.
  const uint32_t outer = t.block(BlockKind::table, 1);
  // Subtree 3 covers the body and the caption that follow, both as direct children of this table.
  const uint32_t captioned = t.block(BlockKind::table, 3);
  t.block(BlockKind::table_body, 1);
  t.block(BlockKind::caption, 1);
  const Expected caption{11, 10, 1, 1, {K::table_caption}};
  const Expected nested{5, 4, 4, 0, {K::nested_table}};
  add("table with a caption", captioned, caption);
  // With a table among the ancestors, the nested-table alternative replaces the caption one, and
  // its children are not kept.
  add("table with a caption under a table", captioned, nested,
      {outer, t.block(BlockKind::table_cell, 1, t.cell(1, 1))});
  add("table under a quote only", captioned, caption, {t.block(BlockKind::quote)});
  add("plain table", t.block(BlockKind::table), kPass);
  // Only direct children count as the table's caption.
  const uint32_t deepCaption = t.block(BlockKind::table, 5);
  t.block(BlockKind::table_body, 4);
  t.block(BlockKind::table_row, 3);
  t.block(BlockKind::table_cell, 2, t.cell(1, 1));
  t.block(BlockKind::caption, 1);
  add("caption below a cell", deepCaption, kPass);

  // Cells: spans and complex content.
  auto cell = [&](uint32_t rows, uint32_t cols, std::vector<BlockKind> children) {
    // The cell's subtree is its child count plus one, with each child a single-block leaf.
    uint32_t c = t.block(BlockKind::table_cell, static_cast<uint32_t>(children.size()) + 1, t.cell(rows, cols));
    for (BlockKind k : children) t.block(k);
    return c;
  };
  const Expected span{1, 6, 1, 1, {K::cell_span}};
  const Expected flattened{1, 5, 1, 1, {K::cell_flattened}};
  // One alternative can carry two kinds, span first and then flattened, under the span rule 6.
  const Expected both{1, 6, 1, 1, {K::cell_span, K::cell_flattened}};
  add("col span 2, one paragraph", cell(1, 2, {BlockKind::paragraph}), span);
  add("row span 2, one plain", cell(2, 1, {BlockKind::plain}), span);
  add("col span 2, two paragraphs", cell(1, 2, {BlockKind::paragraph, BlockKind::paragraph}), both);
  // One plain child or no children stays native. A code block or more than one child flattens the
  // cell.
  add("spans 1, one plain", cell(1, 1, {BlockKind::plain}), kPass);
  add("spans 1, empty", cell(1, 1, {}), kPass);
  add("spans 1, a code block", cell(1, 1, {BlockKind::code_block}), flattened);
  add("spans 1, two plains", cell(1, 1, {BlockKind::plain, BlockKind::plain}), flattened);

  // The root is widened to every block appended so far, once all the cases have been built.
  t.view.root = {0, t.doc.blocks.size()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectOne(listFor(t, {c.node, 0}, c.ancestors), c.expected);
  }
}

// Native kinds, such as a paragraph or a text inline, have no rule, and the lister refuses them
// with `InvalidPlan`.
TEST(DegradationAlternatives, NativeKindsHaveNoRuleAndAFullBufferRefuses) {
  Tree t;
  const uint32_t para = t.block(BlockKind::paragraph);
  const uint32_t text = t.inl(InlineKind::text, 1, t.record(t.doc.textSpans, t.text("a")));
  const uint32_t def = t.block(BlockKind::definition_list);
  LoweringAlternative storage[kMaxLoweringAlternatives];
  // The capacity is set to 1, so the second definition-list call finds the buffer full.
  AlternativeBuffer buffer{storage, 0, 1};
  LoweringContext context{&t.view, {}, {}, kNone};
  EXPECT_EQ(listNodeAlternatives(context, {para, 0}, buffer).error(), Error::InvalidPlan);
  EXPECT_EQ(listNodeAlternatives(context, {text, 1}, buffer).error(), Error::InvalidPlan);
  // Neither refused call may leave an entry in the buffer.
  EXPECT_EQ(buffer.count, 0u);

  ASSERT_TRUE(listNodeAlternatives(context, {def, 0}, buffer).ok());
  EXPECT_EQ(buffer.count, 1u);
  // A sentinel goes into the slot just past capacity, to show whether the refused call writes
  // there.
  storage[1].id = 77;
  EXPECT_EQ(listNodeAlternatives(context, {def, 0}, buffer).error(), Error::AlternativeLimitExceeded);
  EXPECT_EQ(buffer.count, 1u);
  EXPECT_EQ(storage[1].id, 77);  // nothing appended
}

}  // namespace
}  // namespace ravlin
