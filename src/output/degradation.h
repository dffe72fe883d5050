// The Markdown writer's side of the lowering contract: the kinds of loss it
// may perform (DegradationKind) with their price and report, the node kinds
// it renders natively, and the one lowering alternative it offers for every
// other node. The planner prices these alternatives; the writer performs
// them and counts each degradation, so both must follow the same rules.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/report.h"
#include "core/result.h"
#include "document/document_view.h"

namespace ravlin {

// --- costs

// The components of a CostVector, compared in this order.
enum class CostComponent : uint8_t {
  dropped = 0,
  structural = 1,
  presentation = 2,
  reserved_a = 3,  // no Markdown rule sets the two reserved components
  reserved_b = 4,
  base = 5,        // the sum of the alternatives' base costs
};
inline constexpr uint32_t kCostComponentCount = 6;

// The price of a lowering: degradation counts per loss grade, then the base
// costs, compared lexicographically.
struct CostVector {
  uint64_t part[kCostComponentCount] = {0, 0, 0, 0, 0, 0};

  uint64_t operator[](CostComponent c) const { return part[static_cast<uint8_t>(c)]; }
  bool operator==(const CostVector&) const = default;
};

// Adds `add` into `*into` component by component. CostOverflow (with `*into`
// unchanged) when any component would pass 2^64 - 1.
// Inline: the planner adds a vector for every node, most of them zero.
[[nodiscard]] inline Status addCostVector(CostVector* into, const CostVector& add) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < kCostComponentCount; ++i) any |= add.part[i];
  if (any == 0) return kOk;
  CostVector sum;
  for (uint32_t i = 0; i < kCostComponentCount; ++i) {
    if (__builtin_add_overflow(into->part[i], add.part[i], &sum.part[i])) return Error::CostOverflow;
  }
  *into = sum;
  return kOk;
}

// Lexicographic order over the six components.
bool costLess(const CostVector& a, const CostVector& b);

// --- degradation kinds

// Index into the degradation table; values and names are fixed.
enum class DegradationKind : uint16_t {
  style_dropped = 0,       // "style-dropped"
  extension_fallback = 1,  // "extension-fallback"
  citation_dropped = 2,    // "citation-dropped"
  raw_dropped = 3,         // "raw-dropped"
  nested_table = 4,        // "nested-table"
  cell_flattened = 5,      // "cell-flattened"
  cell_span = 6,           // "cell-span"
  number_style = 7,        // "number-style"
  definition_list = 8,     // "definition-list"
  container_attrs = 9,     // "container-attrs"
  table_caption = 10,      // "table-caption"
};
inline constexpr uint32_t kDegradationKindCount = 11;
// An empty kind slot in an alternative or a plan choice.
inline constexpr uint16_t kNoDegradationKind = 0xFFFF;

// Fills every field of `out` (static texts, count 1, no location, no
// samples, one direction). Reports built by these functions are safe to add
// to any collector: nothing they point to is ever freed.
using DescribeFn = void (*)(Report& out);

struct DegradationRow {
  std::string_view name;  // "style-dropped", ...
  CostVector price;       // a single 1 in the component of `grade`
  LossGrade grade;        // the grade the report declares; always that of the price
  DescribeFn describe;
};

// The 11 rows, indexed by DegradationKind value.
std::span<const DegradationRow> degradationTable();
// The row of a kind; a value of 11 or more is a programming error.
const DegradationRow& degradationRow(DegradationKind kind);

// The kind's report with count 1: what a writer working without a plan adds
// once per degradation it performs.
Report describeDegradation(DegradationKind kind);

void describeStyleDropped(Report& out);
void describeExtensionFallback(Report& out);
void describeCitationDropped(Report& out);
void describeRawDropped(Report& out);
void describeNestedTableDropped(Report& out);
void describeTableCellFlattened(Report& out);
void describeCellSpanDegraded(Report& out);
void describeListNumberStyleDegraded(Report& out);
void describeDefinitionListDegraded(Report& out);
void describeContainerAttributesDropped(Report& out);
void describeTableCaptionDegraded(Report& out);

// --- native kinds

// Bit i stands for the BlockKind or InlineKind of value i.
struct NativeKindMasks {
  uint32_t nativeBlocks = 0;
  uint32_t nativeInlines = 0;
  uint32_t forbiddenBlocks = 0;
  uint32_t forbiddenInlines = 0;
};

// The Markdown writer's masks: a native node is rendered without loss and
// gets no lowering choice; nothing is forbidden.
inline constexpr NativeKindMasks kMarkdownNativeKindMasks{0x00d8ca5fu, 0x0007b8dfu, 0u, 0u};

inline constexpr bool maskHas(uint32_t mask, uint32_t kindValue) {
  return kindValue < 32 && ((mask >> kindValue) & 1u) != 0;
}

// --- lowering alternatives

// Alternative ids of the Markdown rules (unique among one node's
// alternatives) and the rule of the pass-through alternative.
inline constexpr uint16_t kPassThroughId = 0;
inline constexpr uint32_t kPassThroughRule = 0xFFFF;

// How much of a construct survives a lowering; compared after cost and id.
enum class LossRank : uint8_t {
  pass_through = 0,     // nothing lost
  reexpressed = 1,      // re-expressed in other Markdown (renumbered, moved, flattened)
  wrapper_dropped = 3,  // the wrapper goes, its content stays
  placeholder = 4,      // the subtree is replaced by a placeholder
  subtree_dropped = 5,  // the subtree goes
};

// One way to lower one node.
struct LoweringAlternative {
  uint64_t baseCost = 0;   // added to the base component of its cost
  uint64_t payload = 0;    // carried into the plan choice
  uint16_t id = 0;         // unique among the node's alternatives
  uint32_t rule = kPassThroughRule;  // else the first listed kind
  uint8_t lossRank = 0;    // must not be 0 when kinds are listed
  uint8_t keepsChildren = 1;  // 1: the children are rendered, priced and walked
  uint16_t kinds[4] = {kNoDegradationKind, kNoDegradationKind, kNoDegradationKind, kNoDegradationKind};
  uint8_t kindCount = 0;   // 0 to 4
};

// The compiled safety cap of max_lowering_alternatives: the buffer's storage.
inline constexpr uint32_t kMaxLoweringAlternatives = 64;

// The alternatives of one node, filled by a rule function. `entries` has
// kMaxLoweringAlternatives slots; `limit` (1 to 64) is max_lowering_alternatives.
struct AlternativeBuffer {
  LoweringAlternative* entries = nullptr;
  uint32_t count = 0;
  uint32_t limit = 0;

  // AlternativeLimitExceeded, appending nothing, when `count` already
  // equals `limit`.
  [[nodiscard]] Status append(const LoweringAlternative& alternative);
  std::span<const LoweringAlternative> span() const { return {entries, count}; }
};

// What the rules may read about a node's place.
struct LoweringContext {
  const DocumentView* view = nullptr;
  std::span<const uint32_t> blockAncestors;   // outermost first, inside the range being planned
  std::span<const uint32_t> inlineAncestors;  // outermost first, inside the holding block
  uint32_t holdingBlock = kNone;              // inline nodes: the block whose inline range holds it
};

struct LoweringNode {
  uint32_t index = 0;
  uint8_t isInline = 0;
};

// A writer's rule function: appends the alternatives of one non-native node.
using ListAlternativesFn = Status (*)(const LoweringContext& context, LoweringNode node, AlternativeBuffer& out);

// The Markdown rules: exactly one alternative per non-native node.
// AlternativeLimitExceeded when the buffer is full; InvalidPlan for a kind
// without a rule (every native kind). A node index outside its list is a
// programming error.
[[nodiscard]] Status listNodeAlternatives(const LoweringContext& context, LoweringNode node, AlternativeBuffer& out);

// The one alternative listNodeAlternatives lists for `node`, without a
// buffer: InvalidPlan for a kind without a rule. The planner calls it
// directly when planning with the Markdown rules.
[[nodiscard]] Status markdownAlternative(const Document& doc, std::span<const uint32_t> blockAncestors,
                                         LoweringNode node, LoweringAlternative* out);

}  // namespace ravlin
