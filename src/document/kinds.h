// Node kinds and the static tables that say what each kind may hold.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ravlin {

enum class BlockKind : uint8_t {
  plain = 0,
  paragraph,
  line_block,
  heading,
  code_block,
  raw_block,
  quote,
  list,
  definition_list,
  thematic_break,
  table,
  figure,
  container,
  extension,
  line,
  list_item,
  definition_entry,
  definition_term,
  definition_body,
  caption,
  table_head,
  table_body,
  table_foot,
  table_row,
  table_cell,
};
inline constexpr uint32_t kBlockKindCount = 25;

enum class InlineKind : uint8_t {
  text = 0,
  space,
  soft_break,
  hard_break,
  emphasis,
  underline,
  strong,
  strikethrough,
  superscript,
  subscript,
  small_caps,
  quote,
  code,
  math,
  raw,
  link,
  image,
  note,
  span,
  citation,
  extension,
};
inline constexpr uint32_t kInlineKindCount = 21;

enum class BlockCategory : uint8_t { flow = 0, fixed = 1, figure = 2, inlineHolder = 3, textLeaf = 4 };

enum class PayloadClass : uint8_t {
  none = 0,
  headingLevel,
  listStyle,
  codeText,
  raw,
  tableColumns,
  tableBody,
  tableCell,
  text,
  math,
  linkTarget,
  note,
  citationGroup,
  smallValue,
  extension,
};

struct BlockKindRow {
  std::span<const BlockKind> allowedChildren;  // empty for flow, inlineHolder and textLeaf
  BlockCategory category;
  BlockKind kind;
  PayloadClass payloadClass;
};

struct InlineKindRow {
  InlineKind kind;
  PayloadClass payloadClass;
  uint8_t container;  // 1: may hold inline children
};

// Rows indexed by kind; a kind beyond the table is a programming error.
const BlockKindRow& blockKindRow(BlockKind kind);
const InlineKindRow& inlineKindRow(InlineKind kind);
std::span<const BlockKindRow> blockKindTable();
std::span<const InlineKindRow> inlineKindTable();

// The flow kinds (plain to extension) may stand at the top of any block range.
inline constexpr bool isFlowKind(BlockKind kind) { return static_cast<uint8_t>(kind) <= 13; }

// The system's words for the kinds ("table_cell", "soft_break").
std::string_view blockKindName(BlockKind kind);
std::string_view inlineKindName(InlineKind kind);

}  // namespace ravlin
