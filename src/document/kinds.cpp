/*
 * Describes each block and inline node kind through static tables that are indexed by the kind's
 * numeric value. A block row gives the kind's category, its payload class and, for fixed
 * containers, the child kinds it may hold. An inline row gives the payload class and whether the
 * kind may hold inline children. A compile-time check ties each row's position to its kind. The
 * lookups return rows and names by reference into this static storage.
 */
#include "document/kinds.h"

#include "core/check.h"

namespace ravlin {

namespace {

using B = BlockKind;
using C = BlockCategory;
using P = PayloadClass;

// Child lists for the fixed-category kinds, which the block rows point to. Figure's list names
// only caption; its other children follow the figure category's rules.
constexpr BlockKind kLineBlockChildren[] = {B::line};
constexpr BlockKind kListChildren[] = {B::list_item};
constexpr BlockKind kDefinitionListChildren[] = {B::definition_entry};
constexpr BlockKind kTableChildren[] = {B::caption, B::table_head, B::table_body, B::table_foot};
constexpr BlockKind kFigureChildren[] = {B::caption};
constexpr BlockKind kEntryChildren[] = {B::definition_term, B::definition_body};
constexpr BlockKind kRowParentChildren[] = {B::table_row};
constexpr BlockKind kRowChildren[] = {B::table_cell};

// Row i must describe the BlockKind whose value is i. For example, heading is value 3, so row 3 is
// heading with the headingLevel payload. Rows whose first field is {} get an empty child span. The
// first fourteen rows (values 0 to 13) are the flow kinds that isFlowKind accepts.
constexpr BlockKindRow kBlockTable[kBlockKindCount] = {
    {{}, C::inlineHolder, B::plain, P::none},
    {{}, C::inlineHolder, B::paragraph, P::none},
    {kLineBlockChildren, C::fixed, B::line_block, P::none},
    {{}, C::inlineHolder, B::heading, P::headingLevel},
    {{}, C::textLeaf, B::code_block, P::codeText},
    {{}, C::textLeaf, B::raw_block, P::raw},
    {{}, C::flow, B::quote, P::none},
    {kListChildren, C::fixed, B::list, P::listStyle},
    {kDefinitionListChildren, C::fixed, B::definition_list, P::none},
    {{}, C::textLeaf, B::thematic_break, P::none},
    {kTableChildren, C::fixed, B::table, P::tableColumns},
    {kFigureChildren, C::figure, B::figure, P::none},
    {{}, C::flow, B::container, P::none},
    {{}, C::flow, B::extension, P::extension},
    {{}, C::inlineHolder, B::line, P::none},
    {{}, C::flow, B::list_item, P::none},
    {kEntryChildren, C::fixed, B::definition_entry, P::none},
    {{}, C::inlineHolder, B::definition_term, P::none},
    {{}, C::flow, B::definition_body, P::none},
    {{}, C::flow, B::caption, P::none},
    {kRowParentChildren, C::fixed, B::table_head, P::none},
    {kRowParentChildren, C::fixed, B::table_body, P::tableBody},
    {kRowParentChildren, C::fixed, B::table_foot, P::none},
    {kRowChildren, C::fixed, B::table_row, P::none},
    {{}, C::flow, B::table_cell, P::tableCell},
};

using I = InlineKind;
// The third field is 1 when the kind may hold inline children. Text, code, math and raw carry
// their content as a payload, and note is also 0, so they hold no inline children.
constexpr InlineKindRow kInlineTable[kInlineKindCount] = {
    {I::text, P::text, 0},          {I::space, P::none, 0},         {I::soft_break, P::none, 0},
    {I::hard_break, P::none, 0},    {I::emphasis, P::none, 1},      {I::underline, P::none, 1},
    {I::strong, P::none, 1},        {I::strikethrough, P::none, 1}, {I::superscript, P::none, 1},
    {I::subscript, P::none, 1},     {I::small_caps, P::none, 1},    {I::quote, P::smallValue, 1},
    {I::code, P::codeText, 0},      {I::math, P::math, 0},          {I::raw, P::raw, 0},
    {I::link, P::linkTarget, 1},    {I::image, P::linkTarget, 1},   {I::note, P::note, 0},
    {I::span, P::none, 1},          {I::citation, P::citationGroup, 1}, {I::extension, P::extension, 1},
};

// Listed in enum order, so blockKindName can index this array directly by value.
constexpr std::string_view kBlockNames[kBlockKindCount] = {
    "plain",          "paragraph",  "line_block", "heading",          "code_block",       "raw_block",
    "quote",          "list",       "definition_list", "thematic_break", "table",          "figure",
    "container",      "extension",  "line",       "list_item",        "definition_entry", "definition_term",
    "definition_body", "caption",   "table_head", "table_body",       "table_foot",       "table_row",
    "table_cell"};

constexpr std::string_view kInlineNames[kInlineKindCount] = {
    "text",      "space",      "soft_break", "hard_break", "emphasis", "underline", "strong",
    "strikethrough", "superscript", "subscript", "small_caps", "quote",   "code",      "math",
    "raw",       "link",       "image",      "note",       "span",     "citation",  "extension"};

// This runs at compile time through the static_assert below. If a row is inserted out of order,
// the build fails instead of a lookup returning the wrong kind's row.
constexpr bool tablesAreIndexed() {
  for (uint32_t i = 0; i < kBlockKindCount; ++i) {
    if (static_cast<uint32_t>(kBlockTable[i].kind) != i) return false;
  }
  for (uint32_t i = 0; i < kInlineKindCount; ++i) {
    if (static_cast<uint32_t>(kInlineTable[i].kind) != i) return false;
  }
  return true;
}
static_assert(tablesAreIndexed());

}  // namespace

// The enum is widened to uint32_t before the bound check. A byte value such as 25, forced into
// BlockKind, then stops at RV_CHECK instead of reading past the table.
const BlockKindRow& blockKindRow(BlockKind kind) {
  auto i = static_cast<uint32_t>(kind);
  RV_CHECK(i < kBlockKindCount);
  return kBlockTable[i];
}

const InlineKindRow& inlineKindRow(InlineKind kind) {
  auto i = static_cast<uint32_t>(kind);
  RV_CHECK(i < kInlineKindCount);
  return kInlineTable[i];
}

// The span covers all kBlockKindCount rows of static storage, so it stays valid for the life of
// the program.
std::span<const BlockKindRow> blockKindTable() { return kBlockTable; }
std::span<const InlineKindRow> inlineKindTable() { return kInlineTable; }

// The returned view points at a static literal, so the caller needs no arena to keep it.
std::string_view blockKindName(BlockKind kind) {
  auto i = static_cast<uint32_t>(kind);
  RV_CHECK(i < kBlockKindCount);
  return kBlockNames[i];
}

std::string_view inlineKindName(InlineKind kind) {
  auto i = static_cast<uint32_t>(kind);
  RV_CHECK(i < kInlineKindCount);
  return kInlineNames[i];
}

}  // namespace ravlin
