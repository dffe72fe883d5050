#include "output/planner.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "core/byte_words.h"
#include "core/check.h"
#include "core/checked.h"
#include "core/display_text.h"
#include "core/limit_direction.h"
#include "core/limits.h"
#include "document/document.h"
#include "document/kinds.h"
#include "platform/helpers.h"

namespace ravlin {

// --- the writer's view of a plan

const WriterRules& markdownWriterRules() {
  static constexpr WriterRules kRules{"markdown", kMarkdownNativeKindMasks, listNodeAlternatives};
  return kRules;
}

void raiseRenderedCount(LoweringPlan& plan, DegradationKind kind) {
  auto k = static_cast<uint32_t>(kind);
  RV_CHECK(k < kDegradationKindCount);
  RV_CHECK(plan.rendered[k] < plan.planned[k]);
  ++plan.rendered[k];
}

uint32_t plannedCount(const LoweringPlan& plan, DegradationKind kind) {
  auto k = static_cast<uint32_t>(kind);
  RV_CHECK(k < kDegradationKindCount);
  return plan.planned[k];
}

uint32_t renderedCount(const LoweringPlan& plan, DegradationKind kind) {
  auto k = static_cast<uint32_t>(kind);
  RV_CHECK(k < kDegradationKindCount);
  return plan.rendered[k];
}

bool countsAgree(const LoweringPlan& plan) {
  for (uint32_t k = 0; k < kDegradationKindCount; ++k) {
    if (plan.planned[k] != plan.rendered[k]) return false;
  }
  return true;
}

Result<uint32_t> PlanChoices::intern(const ChoiceRecord& r) {
  if (lastRecord_ != kNone && records_[lastRecord_] == r) return lastRecord_;
  // Few distinct records exist (the rules list a handful of alternatives),
  // so a scan finds the others.
  for (uint32_t i = 0; i < records_.size(); ++i) {
    if (records_[i] == r) {
      lastRecord_ = i;
      return i;
    }
  }
  const uint32_t index = nextIndex(records_.size());
  RV_TRY(records_.push(r));
  lastRecord_ = index;
  return index;
}

Status PlanChoices::push(uint32_t node, const ChoiceRecord& r) {
  RV_TRY_ASSIGN(uint32_t record, intern(r));
  return entries_.push(ChoiceEntry{node, record});
}

Status PlanChoices::set(size_t i, const ChoiceRecord& r) {
  RV_CHECK(i < entries_.size());
  RV_TRY_ASSIGN(uint32_t record, intern(r));
  entries_[i].record = record;
  return kOk;
}

void PlanChoices::dropPassThrough() {
  uint32_t passThrough = kNone;
  for (uint32_t i = 0; i < records_.size(); ++i) {
    if (records_[i].passesThrough()) passThrough = i;
  }
  if (passThrough == kNone) return;
  size_t kept = 0;
  for (const ChoiceEntry& e : entries_) {
    if (e.record != passThrough) entries_[kept++] = e;
  }
  entries_.truncate(kept);
}

const PlanChoice* findChoice(ChoiceCursor& cursor, uint32_t node) {
  RV_CHECK(cursor.choices != nullptr);
  const std::span<const ChoiceEntry> c = cursor.choices->entries().span();
  if (!cursor.started) {
    size_t lo = 0;
    size_t hi = c.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (c[mid].node < node) lo = mid + 1;
      else hi = mid;
    }
    cursor.position = lo;
    cursor.started = true;
  } else {
    RV_CHECK(node >= cursor.lastNode);
    while (cursor.position < c.size() && c[cursor.position].node < node) ++cursor.position;
  }
  cursor.lastNode = node;
  if (cursor.position < c.size() && c[cursor.position].node == node) {
    cursor.found = (*cursor.choices)[cursor.position];
    return &cursor.found;
  }
  return nullptr;
}

namespace {

// --- planning state

// What the walks ask of a kind value, from the kind tables and the writer's
// masks: one byte per value, so that a hot loop tests a node with one load.
enum KindFlag : uint8_t {
  kParent = 1,        // a block holding blocks, an inline container
  kHoldsInlines = 2,  // blocks only
  kNative = 4,
  kBadKind = 8,       // past the kind tables
};

struct KindFlags {
  uint8_t block[256];
  uint8_t inl[256];
  // Inline kinds below this value are native leaves, which the inline walk
  // skips a word at a time.
  uint32_t leafInlinesBelow = 0;
};

void fillKindFlags(const NativeKindMasks& masks, KindFlags& f) {
  for (uint32_t k = 0; k < 256; ++k) {
    f.block[k] = kBadKind;
    f.inl[k] = kBadKind;
  }
  for (const BlockKindRow& row : blockKindTable()) {
    const auto k = static_cast<uint32_t>(row.kind);
    uint8_t v = 0;
    if (row.category < BlockCategory::inlineHolder) v |= kParent;
    if (row.category == BlockCategory::inlineHolder) v |= kHoldsInlines;
    if (maskHas(masks.nativeBlocks, k)) v |= kNative;
    f.block[k] = v;
  }
  for (const InlineKindRow& row : inlineKindTable()) {
    const auto k = static_cast<uint32_t>(row.kind);
    uint8_t v = 0;
    if (row.container != 0) v |= kParent;
    if (maskHas(masks.nativeInlines, k)) v |= kNative;
    f.inl[k] = v;
  }
  f.leafInlinesBelow = 0;
  while (f.leafInlinesBelow < 128 && f.inl[f.leafInlinesBelow] == kNative) ++f.leafInlinesBelow;
}

struct Planner {
  Arena& arena;
  const WriterRules& rules;
  const Limits& limits;
  const DocumentView& view;
  const Document& doc;
  LoweringPlan& plan;
  KindFlags flags;
  bool markdown = false;       // the Markdown rules: their one alternative is taken directly
  bool blocksInOrder = true;   // choices reserved in increasing node order: already sorted
  bool inlinesInOrder = true;
  bool degrades = false;       // some choice lists a degradation kind
  // Planned ranges share nodes: the choices a node gets in each are
  // compared, so the Markdown rules push pass-through choices too (sorting
  // drops them afterwards). Otherwise those take no entry.
  bool keepPassThrough = false;
  bool inlinesPlain = false;   // every inline node is a native leaf: inline content costs nothing
  uint64_t nextBlockNode = 0;  // one past the node of the last choice reserved
  uint64_t nextInlineNode = 0;
  // The last table cell of one leaf child decided with the Markdown rules:
  // its choice depends only on its cell record and the child's kind, so
  // later cells of that shape take its record without asking again.
  uint32_t cellPayload = 0;
  uint32_t cellRecord = kNone;  // the record's index, or kPassThroughSlot; kNone: none decided yet
  uint8_t cellChildKind = 0;
  PlanSplit split{};
  // The end of the last section whose rows were found not all plain: its
  // rows are not checked again, one call per row.
  uint32_t notPlainRowsEnd = kNone;
};

uint32_t rangeEnd(IndexRange range, uint32_t nodeCount) {
  uint32_t end = 0;
  RV_CHECK(tryAdd(range.first, range.count, &end) && end <= nodeCount);
  return end;
}

// The first node of [q, stop) that is not a native leaf. Most of any text
// is words, spaces and breaks, whose kinds are the lowest values: eight
// kinds are tested at a time while all are below `leafBelow` (at most 128),
// then one at a time through the flags.
inline uint32_t skipNativeLeaves(const uint8_t* kinds, const uint8_t* flags, uint32_t leafBelow, uint32_t q,
                                 uint32_t stop) {
  if (leafBelow > 0) {
    // The addition sets a byte's high bit exactly when the byte is at least
    // leafBelow; bytes of 0x80 and up have it already.
    const uint64_t add = kByteOnes * (0x80u - leafBelow);
    while (stop - q >= 8) {
      uint64_t word;
      std::memcpy(&word, kinds + q, sizeof word);
      if ((((word + add) | word) & kByteHighs) != 0) break;
      q += 8;
    }
  }
  while (q < stop && flags[kinds[q]] == kNative) ++q;
  return q;
}

ChoiceRecord recordOf(const LoweringAlternative& a) {
  ChoiceRecord r;
  r.payload = a.payload;
  r.rule = a.rule;
  for (uint32_t j = 0; j < 4; ++j) r.kinds[j] = j < a.kindCount ? a.kinds[j] : kNoDegradationKind;
  r.alternativeId = a.id;
  r.lossRank = a.lossRank;
  r.keepsChildren = a.keepsChildren;
  r.kindCount = a.kindCount;
  return r;
}

// The Markdown choice of a non-native node. It depends on the node and its
// ancestors only, so it is made when the walk first meets the node; an error
// waits until the node is costed, where other rules are asked, so that
// errors keep their order.
Status markdownChoice(Planner& pl, LoweringNode node, uint32_t kindValue, std::span<const uint32_t> blockAncestors,
                      ChoiceRecord* choice) {
  const NativeKindMasks& masks = pl.plan.masks;
  if (maskHas(node.isInline != 0 ? masks.forbiddenInlines : masks.forbiddenBlocks, kindValue)) {
    return Error::InvalidPlan;
  }
  LoweringAlternative a;
  RV_TRY(markdownAlternative(pl.doc, blockAncestors, node, &a));
  // What appending to a buffer without room would say.
  if (pl.limits.max_lowering_alternatives == 0) return Error::AlternativeLimitExceeded;
  RV_CHECK(a.baseCost == 0 && a.kindCount <= 4);  // a choice has no room for a base cost
  *choice = recordOf(a);
  return kOk;
}

// The choices of one node list (blocks or inlines) while they are reserved.
struct ChoiceList {
  PlanChoices& choices;
  uint64_t& next;  // one past the node of the last choice reserved
  bool& inOrder;
};

// Appends the choice of `node`, noting whether the list stays in node order.
inline Status pushChoice(ChoiceList list, uint32_t node, const ChoiceRecord& choice) {
  if (node < list.next) list.inOrder = false;
  list.next = uint64_t{node} + 1;
  return list.choices.push(node, choice);
}

// A non-native node's place in its choice array, taken when the walk first
// meets the node: choices then stand in pre-order within each planned range.
// With the Markdown rules the slot holds the choice at once, and a choice
// that passes through takes no place (kPassThroughSlot) unless
// keepPassThrough; `pending` gets the error its making met, if any.
[[gnu::always_inline]] inline Status reserveChoice(Planner& pl, ChoiceList list, LoweringNode node,
                                                   uint32_t kindValue, std::span<const uint32_t> blockAncestors,
                                                   uint32_t* slot, Error* pending) {
  *pending = Error::None;
  ChoiceRecord choice;
  if (pl.markdown) {
    const Status made = markdownChoice(pl, node, kindValue, blockAncestors, &choice);
    if (!made.ok()) {
      choice = ChoiceRecord{};
      *pending = made.error();
    }
    if (!pl.keepPassThrough && choice.passesThrough()) {
      *slot = kPassThroughSlot;
      return kOk;
    }
  }
  *slot = nextIndex(list.choices.size());
  RV_CHECK(*slot < kPassThroughSlot);
  return pushChoice(list, node.index, choice);
}

ChoiceList blockChoiceList(Planner& pl) { return {pl.plan.blockChoices, pl.nextBlockNode, pl.blocksInOrder}; }
ChoiceList inlineChoiceList(Planner& pl) { return {pl.plan.inlineChoices, pl.nextInlineNode, pl.inlinesInOrder}; }

Status countWork(Planner& pl, size_t listed) {
  LoweringPlan& plan = pl.plan;
  if (!tryAdd<uint64_t>(plan.work, listed, &plan.work)) return Error::CostOverflow;
  if (plan.work > pl.limits.max_lowering_work) return Error::WorkLimitExceeded;
  return kOk;
}

// One choice per non-native node: the cheapest of the alternatives the
// writer's rules list, after checking that they form a bounded plan. The
// choice fills the node's reserved slot.
Result<CostVector> chooseAlternative(Planner& pl, const LoweringContext& context, LoweringNode node,
                                     uint32_t kindValue, const CostVector& children, uint32_t slot) {
  LoweringPlan& plan = pl.plan;
  const NativeKindMasks& masks = plan.masks;
  if (maskHas(node.isInline != 0 ? masks.forbiddenInlines : masks.forbiddenBlocks, kindValue)) {
    return Error::InvalidPlan;
  }

  AlternativeBuffer buffer{plan.alternatives, 0, pl.limits.max_lowering_alternatives};
  Status listed = pl.rules.listAlternatives(context, node, buffer);
  if (!listed.ok()) {
    RV_CHECK(listed.error() == Error::AlternativeLimitExceeded || listed.error() == Error::InvalidPlan);
    return listed.error();
  }
  RV_CHECK(buffer.count <= buffer.limit);
  if (buffer.count == 0) return Error::InvalidPlan;

  const std::span<const LoweringAlternative> alts = buffer.span();
  for (size_t i = 0; i < alts.size(); ++i) {
    const LoweringAlternative& a = alts[i];
    if (a.kindCount > 4 || a.keepsChildren > 1) return Error::InvalidPlan;
    if (a.kindCount > 0 && a.lossRank == 0) return Error::InvalidPlan;
    for (uint32_t j = 0; j < a.kindCount; ++j) {
      if (a.kinds[j] >= plan.table.size()) return Error::InvalidPlan;
    }
    for (size_t j = i + 1; j < alts.size(); ++j) {
      if (alts[j].id == a.id) return Error::InvalidPlan;
    }
  }

  RV_TRY(countWork(pl, alts.size()));

  size_t best = 0;
  CostVector bestCost;
  for (size_t i = 0; i < alts.size(); ++i) {
    const LoweringAlternative& a = alts[i];
    CostVector cost;
    for (uint32_t j = 0; j < a.kindCount; ++j) RV_TRY(addCostVector(&cost, plan.table[a.kinds[j]].price));
    CostVector base;
    base.part[static_cast<uint8_t>(CostComponent::base)] = a.baseCost;
    RV_TRY(addCostVector(&cost, base));
    if (a.keepsChildren != 0) RV_TRY(addCostVector(&cost, children));
    const LoweringAlternative& b = alts[best];
    bool better = i == 0 || costLess(cost, bestCost) ||
                  (cost == bestCost && (a.id < b.id || (a.id == b.id && a.lossRank < b.lossRank)));
    if (better) {
      best = i;
      bestCost = cost;
    }
  }

  PlanChoices& choices = node.isInline != 0 ? plan.inlineChoices : plan.blockChoices;
  RV_CHECK(choices.node(slot) == node.index);
  const ChoiceRecord chosen = recordOf(alts[best]);
  RV_TRY(choices.set(slot, chosen));
  if (chosen.kindCount > 0) pl.degrades = true;
  return bestCost;
}

// Where a non-native node stands when it is costed, for rules that read it.
struct NodePlace {
  std::span<const uint32_t> blockAncestors;
  std::span<const uint32_t> inlineAncestors;
  uint32_t holdingBlock = kNone;
};

// The cost of a choice that lists degradations: rare, so out of the walks.
Status addDegradingCost(Planner& pl, const ChoiceRecord& c, const CostVector& children, CostVector* into) {
  pl.degrades = true;
  CostVector cost;
  for (uint32_t j = 0; j < c.kindCount; ++j) RV_TRY(addCostVector(&cost, pl.plan.table[c.kinds[j]].price));
  if (c.keepsChildren != 0) RV_TRY(addCostVector(&cost, children));
  return addCostVector(into, cost);
}

Status addChosenCost(Planner& pl, LoweringNode node, uint32_t kindValue, uint32_t slot, const CostVector& children,
                     CostVector* into, const NodePlace& place) {
  const LoweringContext context{&pl.view, place.blockAncestors, place.inlineAncestors, place.holdingBlock};
  RV_TRY_ASSIGN(CostVector cost, chooseAlternative(pl, context, node, kindValue, children, slot));
  return addCostVector(into, cost);
}

// Adds a non-native node's cost, that of its chosen alternative, into
// `*into`. A Markdown choice was made when the node was reserved.
[[gnu::always_inline]] inline Status addChoiceCost(Planner& pl, ChoiceList list, LoweringNode node, uint32_t slot,
                                                   Error pending, const CostVector& children, CostVector* into,
                                                   const NodePlace& place) {
  const uint32_t kindValue = node.isInline != 0 ? static_cast<uint32_t>(pl.doc.inlines.kind(node.index))
                                                : static_cast<uint32_t>(pl.doc.blocks.kind(node.index));
  const NativeKindMasks& masks = pl.plan.masks;
  RV_CHECK(!maskHas(node.isInline != 0 ? masks.nativeInlines : masks.nativeBlocks, kindValue));
  if (!pl.markdown) return addChosenCost(pl, node, kindValue, slot, children, into, place);
  if (pending != Error::None) return pending;
  RV_TRY(countWork(pl, 1));
  if (slot == kPassThroughSlot) return addCostVector(into, children);
  RV_CHECK(list.choices.node(slot) == node.index);
  const ChoiceRecord& c = list.choices.record(slot);
  if (c.kindCount == 0) return c.keepsChildren != 0 ? addCostVector(into, children) : kOk;
  return addDegradingCost(pl, c, children, into);
}

// The node of a frame, costed when the walk leaves its subtree, adds into
// the enclosing frame or the range total.
[[gnu::always_inline]] inline Status popFrame(Planner& pl, ChoiceList list, PlanFrame* frames, uint32_t depth,
                                              CostVector* total, uint8_t isInline, const NodePlace& place) {
  const PlanFrame& f = frames[depth];
  CostVector* into = depth == 0 ? total : &frames[depth - 1].children;
  if (f.choiceSlot == kNone) return addCostVector(into, f.children);
  return addChoiceCost(pl, list, LoweringNode{f.start, isInline}, f.choiceSlot, f.pending, f.children, into, place);
}

void pushFrame(PlanFrame* frames, uint32_t* ancestors, uint32_t depth, uint32_t node, uint32_t size, uint32_t slot,
               Error pending) {
  PlanFrame& f = frames[depth];
  f.children = CostVector{};
  f.start = node;
  f.end = addOrDie(node, size);
  f.choiceSlot = slot;
  f.pending = pending;
  ancestors[depth] = node;
}

// The inline content [first, end) of one block, costed in post-order like
// the blocks. Native leaves cost nothing and take no choice: runs of them
// are skipped.
Status planInlines(Planner& pl, uint32_t holdingBlock, uint32_t first, uint32_t end,
                   std::span<const uint32_t> blockAncestors, CostVector* total) {
  const uint8_t* kinds = pl.doc.inlines.kindColumn();
  const SubtreeView subtree = pl.doc.inlines.subtreeColumn();
  const uint8_t* flags = pl.flags.inl;
  const uint32_t leafBelow = pl.flags.leafInlinesBelow;
  const ChoiceList list = inlineChoiceList(pl);
  PlanFrame* frames = pl.plan.inlineFrames;
  uint32_t* ancestors = pl.plan.inlineAncestors;
  uint32_t depth = 0;

  uint32_t q = first;
  for (;;) {
    while (depth > 0 && frames[depth - 1].end <= q) {
      RV_CHECK(frames[depth - 1].end == q);
      --depth;
      RV_TRY(popFrame(pl, list, frames, depth, total, 1, NodePlace{blockAncestors, {ancestors, depth}, holdingBlock}));
    }
    if (q >= end) break;
    const uint32_t frameEnd = depth > 0 ? frames[depth - 1].end : end;
    q = skipNativeLeaves(kinds, flags, leafBelow, q, frameEnd < end ? frameEnd : end);
    if (q == end || q == frameEnd) continue;
    const uint8_t f = flags[kinds[q]];
    RV_CHECK((f & kBadKind) == 0);
    const uint32_t size = subtree[q];
    const LoweringNode node{q, 1};
    uint32_t slot = kNone;
    Error pending = Error::None;
    if ((f & kParent) != 0 && size > 1) {
      if (depth == pl.limits.max_depth) return Error::DepthLimitExceeded;
      if ((f & kNative) == 0) RV_TRY(reserveChoice(pl, list, node, kinds[q], blockAncestors, &slot, &pending));
      pushFrame(frames, ancestors, depth, q, size, slot, pending);
      ++depth;
      ++q;
      continue;
    }
    RV_CHECK(size == 1);
    if ((f & kNative) == 0) {
      RV_TRY(reserveChoice(pl, list, node, kinds[q], blockAncestors, &slot, &pending));
      CostVector* into = depth == 0 ? total : &frames[depth - 1].children;
      RV_TRY(addChoiceCost(pl, list, node, slot, pending, CostVector{}, into,
                           NodePlace{blockAncestors, {ancestors, depth}, holdingBlock}));
    }
    ++q;
  }
  RV_CHECK(depth == 0);
  return kOk;
}

// Four cells of one shape from `n` on: the cell kind and `childKind` in
// turn, sizes 2 and 1 in turn. The caller makes sure the eight bytes of
// each column are there.
inline bool fourPlainCells(const uint8_t* kinds, const uint8_t* sizes, uint32_t n, uint8_t childKind) {
  constexpr uint64_t kPairs = 0x0001000100010001ULL;
  const uint64_t kindPairs = (uint64_t{static_cast<uint8_t>(BlockKind::table_cell)} | uint64_t{childKind} << 8) * kPairs;
  constexpr uint64_t kSizePairs = (uint64_t{2} | uint64_t{1} << 8) * kPairs;
  return ((loadByteWord(kinds + n) ^ kindPairs) | (loadByteWord(sizes + n) ^ kSizePairs)) == 0;
}

// Plans the table cell `p`, whose one child is a native leaf costing
// nothing, and the run of sibling cells of the same shape after it, before
// `stop`: they all get the first one's record. Every cell counts against the
// work budget, and a cell whose choice is listed is pushed and priced in
// order, so a limit stops where one cell at a time would. A run that passes
// through, every cell of a plain table, only counts its cells. Returns one
// past the run.
Result<uint32_t> planCellRun(Planner& pl, ChoiceList list, uint32_t p, uint32_t stop,
                             std::span<const uint32_t> blockAncestors, CostVector* into) {
  const BlockColumns& blk = pl.doc.blocks;
  const uint8_t* kinds = blk.kindColumn();
  const SubtreeView subtree = blk.subtreeColumn();
  const uint32_t* payloads = blk.payloadColumn();
  const uint32_t payload = payloads != nullptr ? payloads[p] : 0;
  const uint8_t childKind = kinds[p + 1];
  PlanChoices& choices = list.choices;
  const bool decided = pl.cellRecord != kNone && pl.cellPayload == payload && pl.cellChildKind == childKind;
  if (!decided) {
    uint32_t slot = kNone;
    Error pending = Error::None;
    RV_TRY(reserveChoice(pl, list, LoweringNode{p, 0}, kinds[p], blockAncestors, &slot, &pending));
    if (pending != Error::None) return pending;
    pl.cellPayload = payload;
    pl.cellChildKind = childKind;
    pl.cellRecord = slot == kPassThroughSlot ? kPassThroughSlot : choices.recordIndex(slot);
  }
  const uint32_t record = pl.cellRecord;

  uint32_t n = p + 2;
  // Four cells at a time while the columns allow: a plain table's rows are
  // runs of cells of one shape, and this walk visits every one of them.
  if (payloads == nullptr && subtree.bytes != nullptr) {
    while (uint64_t{n} + 8 <= stop && fourPlainCells(kinds, subtree.bytes, n, childKind)) n += 8;
  }
  while (n + 1 < stop && kinds[n] == static_cast<uint8_t>(BlockKind::table_cell) && subtree[n] == 2 &&
         kinds[n + 1] == childKind && subtree[n + 1] == 1 && (payloads != nullptr ? payloads[n] : 0) == payload) {
    n += 2;
  }
  if (record == kPassThroughSlot) {
    RV_TRY(countWork(pl, (n - p) / 2));
    return n;
  }

  if (decided) {
    RV_TRY(choices.pushInterned(p, record));
    if (p < list.next) list.inOrder = false;
  }
  const ChoiceRecord& c = choices.record(choices.size() - 1);
  for (uint32_t cell = p;; cell += 2) {
    RV_TRY(countWork(pl, 1));
    if (c.kindCount > 0) RV_TRY(addDegradingCost(pl, c, CostVector{}, into));
    if (cell + 2 == n) break;
    RV_TRY(choices.pushInterned(cell + 2, record));
  }
  list.next = uint64_t{n} - 1;  // one past the run's last cell
  return n;
}

// --- sections of plain text rows, in slices

// The most slices a run is cut into.
constexpr size_t kMaxPlanSlices = 64;
// Slices per thread: enough that threads which finish early take more.
constexpr size_t kPlanSlicesPerThread = 4;

size_t planSliceCount(const PlanSplit& split) {
  const size_t count = (split.maxHelpers + 1) * kPlanSlicesPerThread;
  return count < kMaxPlanSlices ? count : kMaxPlanSlices;
}

// One slice of a section's rows: [first, stop), both row starts as far as
// the slice before can tell.
struct RowSlice {
  uint32_t first;
  uint32_t stop;
  uint64_t cells;
  bool plain;
};

struct PlainRows {
  const uint8_t* kinds;
  SubtreeView subtree;
  uint8_t childKind;
  RowSlice* slices;
};

// Walks the slice's rows; plain when each is a table row of at least one
// cell, every cell holding one leaf of the child kind, and the last ends
// exactly at the slice's stop.
void planRowSliceTask(void* context, size_t index) {
  const PlainRows& run = *static_cast<const PlainRows*>(context);
  RowSlice& slice = run.slices[index];
  const uint8_t* kinds = run.kinds;
  const uint8_t* sizes = run.subtree.bytes;
  uint32_t at = slice.first;
  uint64_t cells = 0;
  slice.plain = false;
  while (at < slice.stop) {
    if (kinds[at] != static_cast<uint8_t>(BlockKind::table_row)) return;
    const uint32_t size = run.subtree[at];
    if (size < 3 || size % 2 == 0 || size > slice.stop - at) return;
    const uint32_t end = at + size;
    uint32_t n = at + 1;
    while (n + 8 <= end && fourPlainCells(kinds, sizes, n, run.childKind)) n += 8;
    for (; n < end; n += 2) {
      if (kinds[n] != static_cast<uint8_t>(BlockKind::table_cell) || sizes[n] != 2 || kinds[n + 1] != run.childKind ||
          sizes[n + 1] != 1) {
        return;
      }
    }
    cells += (size - 1) / 2;
    at = end;
  }
  slice.cells = cells;
  slice.plain = true;
}

// The rows [first, stop) of a table section, all the rest of it, planned
// at once where the walk would find every one of them plain and its cells
// passing through as the cells before did: it would then only count their
// cells as work. True when they were; false leaves them to the walk, with
// nothing changed (also where the work would pass its limit, which the walk
// then meets at its own cell). `depth` is the rows' frame depth.
bool planPlainRows(Planner& pl, uint32_t first, uint32_t stop, uint32_t depth) {
  const BlockColumns& blk = pl.doc.blocks;
  const uint8_t* kinds = blk.kindColumn();
  const SubtreeView subtree = blk.subtreeColumn();
  if (stop - first < pl.split.minNodes || stop == pl.notPlainRowsEnd || !pl.markdown || blk.payloadColumn() != nullptr ||
      subtree.bytes == nullptr || pl.cellRecord != kPassThroughSlot || pl.cellPayload != 0 ||
      depth >= pl.limits.max_depth) {
    return false;
  }
  // The kinds must take the walk's paths: a native row with a frame of its
  // own, a cell that is not native, over a native leaf that costs nothing.
  const uint8_t row = pl.flags.block[static_cast<uint8_t>(BlockKind::table_row)];
  const uint8_t cell = pl.flags.block[static_cast<uint8_t>(BlockKind::table_cell)];
  const uint8_t child = pl.flags.block[pl.cellChildKind];
  if ((row & (kParent | kNative | kBadKind)) != (kParent | kNative) || (cell & (kParent | kNative | kBadKind)) != kParent ||
      (child & (kNative | kBadKind)) != kNative || ((child & kHoldsInlines) != 0 && !pl.inlinesPlain)) {
    return false;
  }
  // Each slice starts at the first row kind at or after its share of the
  // run. A row kind inside some other structure would make the slice
  // before it miss its stop: the walks chain from `first` on, or fail.
  RowSlice slices[kMaxPlanSlices];
  const size_t count = planSliceCount(pl.split);
  const uint64_t length = stop - first;
  for (size_t i = 0; i < count; ++i) {
    uint32_t at = first;
    if (i > 0) {
      at = first + static_cast<uint32_t>(length * i / count);
      const void* found = std::memchr(kinds + at, static_cast<uint8_t>(BlockKind::table_row), stop - at);
      at = found == nullptr ? stop : static_cast<uint32_t>(static_cast<const uint8_t*>(found) - kinds);
      if (at < slices[i - 1].first) at = slices[i - 1].first;
    }
    slices[i] = RowSlice{at, stop, 0, false};
    if (i > 0) slices[i - 1].stop = at;
  }
  PlainRows run{kinds, subtree, pl.cellChildKind, slices};
  runTasks(count, pl.split.maxHelpers, planRowSliceTask, &run);
  uint64_t cells = 0;
  uint64_t work = 0;
  bool plain = true;
  for (size_t i = 0; i < count; ++i) {
    plain = plain && slices[i].plain;
    cells += slices[i].cells;
  }
  if (!plain || !tryAdd<uint64_t>(pl.plan.work, cells, &work) || work > pl.limits.max_lowering_work) {
    pl.notPlainRowsEnd = stop;
    return false;
  }
  pl.plan.work = work;
  return true;
}

// The walk reads the kind and subtree columns in node order, a table row
// at a time on a large table, faster than the hardware fetches them on its
// own: each node it visits asks for the lines of the node this far ahead.
constexpr uint32_t kReadAhead = 512;

// The cost of one block range, every node costed in post-order with the
// block frame stack; a node's children are summed into its frame first.
Result<CostVector> planRange(Planner& pl, BlockRange range) {
  const BlockColumns& blk = pl.doc.blocks;
  const InlineColumns& inl = pl.doc.inlines;
  const uint32_t end = rangeEnd(range, blk.size());
  const uint8_t* kinds = blk.kindColumn();
  const SubtreeView subtree = blk.subtreeColumn();
  const uint8_t* flags = pl.flags.block;
  const uint8_t* inlineKinds = inl.kindColumn();
  const ChoiceList list = blockChoiceList(pl);
  PlanFrame* frames = pl.plan.blockFrames;
  uint32_t* ancestors = pl.plan.blockAncestors;
  uint32_t depth = 0;
  CostVector total;

  for (uint32_t p = range.first;; ++p) {
    while (depth > 0 && frames[depth - 1].end <= p) {
      RV_CHECK(frames[depth - 1].end == p);
      --depth;
      RV_TRY(popFrame(pl, list, frames, depth, &total, 0, NodePlace{{ancestors, depth}, {}, kNone}));
    }
    if (p >= end) break;
    if (end - p > kReadAhead) {
      __builtin_prefetch(kinds + p + kReadAhead);
      __builtin_prefetch(subtree.bytes + p + kReadAhead);
    }
    const uint8_t f = flags[kinds[p]];
    RV_CHECK((f & kBadKind) == 0);
    const uint32_t size = subtree[p];
    // The rest of a large section of plain text rows, once its cells are
    // known to pass through: a million of them in a large CSV.
    if (kinds[p] == static_cast<uint8_t>(BlockKind::table_row) && depth > 0 && pl.cellRecord == kPassThroughSlot) {
      if (planPlainRows(pl, p, frames[depth - 1].end, depth)) {
        p = frames[depth - 1].end - 1;
        continue;
      }
    }
    const LoweringNode node{p, 0};
    uint32_t slot = kNone;
    Error pending = Error::None;
    if ((f & kParent) != 0 && size > 1) {
      if (depth == pl.limits.max_depth) return Error::DepthLimitExceeded;
      bool leafChild = false;
      if (size == 2 && p + 1 < end) {
        const uint8_t cf = flags[kinds[p + 1]];
        leafChild = (cf & (kNative | kBadKind)) == kNative && subtree[p + 1] == 1 &&
                    ((cf & kHoldsInlines) == 0 || pl.inlinesPlain);
      }
      // Table cells of plain text, a million in a large table: a row's run
      // of them is planned at once.
      if (leafChild && pl.markdown && (f & kNative) == 0 && kinds[p] == static_cast<uint8_t>(BlockKind::table_cell)) {
        const uint32_t stop = depth > 0 && frames[depth - 1].end < end ? frames[depth - 1].end : end;
        CostVector* into = depth == 0 ? &total : &frames[depth - 1].children;
        RV_TRY_ASSIGN(const uint32_t next, planCellRun(pl, list, p, stop, {ancestors, depth}, into));
        p = next - 1;
        continue;
      }
      if ((f & kNative) == 0) RV_TRY(reserveChoice(pl, list, node, kinds[p], {ancestors, depth}, &slot, &pending));
      // One native leaf that costs nothing below: the node is costed at
      // once, without a frame.
      if (leafChild) {
        if (slot != kNone) {
          CostVector* into = depth == 0 ? &total : &frames[depth - 1].children;
          RV_TRY(addChoiceCost(pl, list, node, slot, pending, CostVector{}, into,
                               NodePlace{{ancestors, depth}, {}, kNone}));
        }
        ++p;
        continue;
      }
      pushFrame(frames, ancestors, depth, p, size, slot, pending);
      ++depth;
      continue;
    }
    RV_CHECK(size == 1);
    if ((f & kNative) == 0) RV_TRY(reserveChoice(pl, list, node, kinds[p], {ancestors, depth}, &slot, &pending));
    CostVector* into = depth == 0 ? &total : &frames[depth - 1].children;
    // A native leaf with nothing to walk costs nothing.
    if (slot == kNone && ((f & kHoldsInlines) == 0 || pl.inlinesPlain)) continue;
    CostVector children;
    if ((f & kHoldsInlines) != 0 && !pl.inlinesPlain) {
      const InlineRange inlines = blk.inlines(p);
      const uint32_t inlineEnd = rangeEnd(inlines, inl.size());
      // A block of plain words costs nothing and needs no walk of its own.
      if (skipNativeLeaves(inlineKinds, pl.flags.inl, pl.flags.leafInlinesBelow, inlines.first, inlineEnd) <
          inlineEnd) {
        RV_TRY(planInlines(pl, p, inlines.first, inlineEnd, {ancestors, depth}, &children));
      }
    }
    if (slot == kNone) {
      RV_TRY(addCostVector(into, children));
    } else {
      RV_TRY(addChoiceCost(pl, list, node, slot, pending, children, into, NodePlace{{ancestors, depth}, {}, kNone}));
    }
  }
  RV_CHECK(depth == 0);
  return total;
}

// --- notes

// The notes reachable from some ranges, each once, in breadth-first order
// of first reference. `seen` has one bit per Document.blockRanges entry.
struct NoteOrder {
  uint64_t* seen = nullptr;
  uint32_t* order = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;  // Document.blockRanges length

  void clear() {
    if (capacity > 0) std::memset(seen, 0, sizeof(uint64_t) * ((capacity + 63) / 64));
    length = 0;
  }
  bool has(uint32_t note) const {
    RV_CHECK(note < capacity);
    return (seen[note / 64] >> (note % 64) & 1) != 0;
  }
  void record(uint32_t note) {
    RV_CHECK(note < capacity);
    uint64_t bit = uint64_t{1} << (note % 64);
    if ((seen[note / 64] & bit) != 0) return;
    seen[note / 64] |= bit;
    order[length++] = note;
  }
  // The notes not seen that refer to one not seen, as the writer takes
  // them; true when there were any.
  bool recordNotesReferringOnward(const Document& doc) {
    const uint32_t before = length;
    Status s = reachNotesReferringOnward(
        doc, [&](uint32_t note) { return has(note); },
        [&](uint32_t note) {
          record(note);
          return kOk;
        });
    RV_CHECK(s.ok());
    return length > before;
  }
};

// Records the note references among the inline nodes [first, end). Notes
// are rare: the kind column is searched a byte at a time by memchr.
void recordNotes(const InlineColumns& inl, uint32_t first, uint32_t end, NoteOrder& notes) {
  const uint8_t* kinds = inl.kindColumn();
  const auto noteKind = static_cast<int>(InlineKind::note);
  uint32_t q = first;
  while (q < end) {
    const void* hit = std::memchr(kinds + q, noteKind, end - q);
    if (hit == nullptr) return;
    q = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - kinds);
    notes.record(inl.payload(q));
    ++q;
  }
}

// Every note reference of every block of the range, rendered or not.
void collectNoteRefs(const Document& doc, const KindFlags& flags, BlockRange range, NoteOrder& notes) {
  const uint32_t end = rangeEnd(range, doc.blocks.size());
  const uint8_t* kinds = doc.blocks.kindColumn();
  for (uint32_t p = range.first; p < end; ++p) {
    const uint8_t f = flags.block[kinds[p]];
    RV_CHECK((f & kBadKind) == 0);
    if ((f & kHoldsInlines) == 0) continue;
    const InlineRange inlines = doc.blocks.inlines(p);
    recordNotes(doc.inlines, inlines.first, rangeEnd(inlines, doc.inlines.size()), notes);
  }
}

// --- the plan walk

Status countChoiceDegradations(LoweringPlan& plan, const ChoiceRecord& choice) {
  for (uint32_t j = 0; j < choice.kindCount; ++j) {
    const uint16_t k = choice.kinds[j];
    RV_CHECK(k < kDegradationKindCount);
    // Only note bodies shared between references can multiply a count this
    // far; refuse the plan rather than wrap.
    if (plan.planned[k] == std::numeric_limits<uint32_t>::max()) return Error::CostOverflow;
    if (plan.planned[k] == 0) plan.usedKinds[plan.usedKindCount++] = k;
    ++plan.planned[k];
  }
  return kOk;
}

// The walk below when no inline node has a choice and no note is referenced:
// only the block choices of the range count, so it steps through those.
Status walkBlockChoices(LoweringPlan& plan, const Document& doc, BlockRange range) {
  const BlockColumns& blk = doc.blocks;
  const uint32_t end = rangeEnd(range, blk.size());
  const PlanChoices& choices = plan.blockChoices;
  const std::span<const ChoiceEntry> c = choices.entries().span();
  size_t lo = 0;
  size_t hi = c.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (c[mid].node < range.first) lo = mid + 1;
    else hi = mid;
  }
  uint32_t hiddenEnd = range.first;  // nodes below a choice that drops its children
  for (size_t i = lo; i < c.size() && c[i].node < end; ++i) {
    if (c[i].node < hiddenEnd) continue;
    const ChoiceRecord& r = choices.record(i);
    RV_TRY(countChoiceDegradations(plan, r));
    if (r.keepsChildren == 0) hiddenEnd = addOrDie(c[i].node, blk.subtreeSize(c[i].node));
  }
  return kOk;
}

// Walks the range the way the writer renders it: a choice that does not keep
// its children hides its whole subtree, note references there included.
Status walkPlan(LoweringPlan& plan, const Document& doc, const KindFlags& flags, BlockRange range,
                NoteOrder& notes) {
  const BlockColumns& blk = doc.blocks;
  const InlineColumns& inl = doc.inlines;
  ChoiceCursor blockCursor = choiceCursor(plan.blockChoices);
  const uint32_t end = rangeEnd(range, blk.size());
  uint32_t p = range.first;
  while (p < end) {
    if (const PlanChoice* c = findChoice(blockCursor, p)) {
      RV_TRY(countChoiceDegradations(plan, *c));
      if (c->keepsChildren == 0) {
        p = addOrDie(p, blk.subtreeSize(p));
        continue;
      }
    }
    const uint8_t f = flags.block[static_cast<uint8_t>(blk.kind(p))];
    RV_CHECK((f & kBadKind) == 0);
    if ((f & kHoldsInlines) != 0) {
      const InlineRange inlines = blk.inlines(p);
      const uint32_t inlineEnd = rangeEnd(inlines, inl.size());
      ChoiceCursor inlineCursor = choiceCursor(plan.inlineChoices);
      uint32_t q = inlines.first;
      while (q < inlineEnd) {
        // No choice left in the block: only its notes remain to be found.
        const std::span<const ChoiceEntry> pending = inlineCursor.choices->entries().span();
        if ((inlineCursor.started || pending.empty()) &&
            (inlineCursor.position >= pending.size() || pending[inlineCursor.position].node >= inlineEnd)) {
          recordNotes(inl, q, inlineEnd, notes);
          break;
        }
        if (const PlanChoice* c = findChoice(inlineCursor, q)) {
          RV_TRY(countChoiceDegradations(plan, *c));
          if (c->keepsChildren == 0) {
            q = addOrDie(q, inl.subtreeSize(q));
            continue;
          }
        }
        if (inl.kind(q) == InlineKind::note) notes.record(inl.payload(q));
        ++q;
      }
    }
    ++p;
  }
  return kOk;
}

// --- sorting the choices

// Records are interned, so equal indices mean equal records.
bool sameChoice(const ChoiceEntry& a, const ChoiceEntry& b) { return a.node == b.node && a.record == b.record; }

// A stable bottom-up merge sort over the natural runs of `items`, with
// `scratch` of the same length: O(n log r) for r runs.
template <class T, class Less>
void mergeSortRuns(T* items, T* scratch, size_t n, Less less) {
  T* src = items;
  T* dst = scratch;
  for (;;) {
    size_t merges = 0;
    for (size_t lo = 0; lo < n; ++merges) {
      size_t mid = lo + 1;
      while (mid < n && !less(src[mid], src[mid - 1])) ++mid;
      size_t hi = mid;
      if (hi < n) {
        ++hi;
        while (hi < n && !less(src[hi], src[hi - 1])) ++hi;
      }
      size_t a = lo;
      size_t b = mid;
      size_t out = lo;
      while (a < mid && b < hi) dst[out++] = less(src[b], src[a]) ? src[b++] : src[a++];
      while (a < mid) dst[out++] = src[a++];
      while (b < hi) dst[out++] = src[b++];
      lo = hi;
    }
    T* t = src;
    src = dst;
    dst = t;
    if (merges <= 1) break;
  }
  if (src != items) std::memcpy(static_cast<void*>(items), src, n * sizeof(T));
}

struct ChoiceRun {
  uint32_t firstNode;
  size_t start;
  size_t length;
};

bool nodeLess(const ChoiceEntry& a, const ChoiceEntry& b) { return a.node < b.node; }

// Orders the runs of `items` (one per planned range, each already in node
// order) by their first node. Disjoint ranges come out sorted at once, in
// O(n + r log r); ranges that share nodes need the full merge.
Status sortByRuns(Arena& arena, ChoiceEntry* items, size_t n) {
  size_t runCount = 1;
  for (size_t i = 1; i < n; ++i) runCount += items[i].node < items[i - 1].node ? 1 : 0;
  if (runCount == 1) return kOk;
  ChoiceEntry* scratch = arena.allocateArray<ChoiceEntry>(n);
  ChoiceRun* runs = arena.allocateArray<ChoiceRun>(2 * runCount);
  Status status = kOk;
  if (scratch == nullptr || runs == nullptr) {
    status = Error::OutOfMemory;
  } else {
    size_t r = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i == 0 || items[i].node < items[i - 1].node) runs[r++] = ChoiceRun{items[i].node, i, 0};
      ++runs[r - 1].length;
    }
    mergeSortRuns(runs, runs + runCount, runCount,
                  [](const ChoiceRun& a, const ChoiceRun& b) { return a.firstNode < b.firstNode; });
    size_t out = 0;
    bool sorted = true;
    for (size_t k = 0; k < runCount; ++k) {
      std::memcpy(static_cast<void*>(scratch + out), items + runs[k].start, runs[k].length * sizeof(ChoiceEntry));
      if (out > 0 && scratch[out].node < scratch[out - 1].node) sorted = false;
      out += runs[k].length;
    }
    std::memcpy(static_cast<void*>(items), scratch, n * sizeof(ChoiceEntry));
    if (!sorted) mergeSortRuns(items, scratch, n, nodeLess);
  }
  arena.releaseBlock(runs, sizeof(ChoiceRun) * 2 * runCount);
  arena.releaseBlock(scratch, sizeof(ChoiceEntry) * n);
  return status;
}

// Sorts by node index and keeps one choice per node. A node planned twice,
// which only note bodies that share nodes with another range can cause, must
// have been given the same choice both times: the walk and the writer see
// only one. Choices reserved in increasing node order need no sort. Then the
// choices that pass through go: the plan lists only what does something.
Status sortChoices(Arena& arena, PlanChoices& list, bool inOrder) {
  if (!inOrder) {
    Vec<ChoiceEntry>& choices = list.entries();
    const size_t n = choices.size();
    ChoiceEntry* items = choices.data();
    RV_TRY(sortByRuns(arena, items, n));
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (kept > 0 && items[kept - 1].node == items[i].node) {
        if (!sameChoice(items[kept - 1], items[i])) return Error::InvalidPlan;
        continue;
      }
      items[kept++] = items[i];
    }
    choices.truncate(kept);
  }
  list.dropPassThrough();
  return kOk;
}

struct NodeSpan {
  uint32_t first;
  uint32_t end;
};

// True when two of the ranges to plan, the body and the reachable notes,
// share a node: only then is a node planned more than once.
Result<bool> plannedRangesShareNodes(Arena& arena, const Document& doc, BlockRange root, const NoteOrder& notes) {
  if (notes.length == 0) return false;
  const size_t n = size_t{notes.length} + 1;
  NodeSpan* spans = arena.allocateArray<NodeSpan>(2 * n);
  if (spans == nullptr) return Error::OutOfMemory;
  size_t count = 0;
  auto add = [&](BlockRange range) {
    if (range.count > 0) spans[count++] = NodeSpan{range.first, rangeEnd(range, doc.blocks.size())};
  };
  add(root);
  for (uint32_t i = 0; i < notes.length; ++i) add(doc.blockRanges[notes.order[i]]);
  mergeSortRuns(spans, spans + n, count, [](const NodeSpan& a, const NodeSpan& b) { return a.first < b.first; });
  bool shared = false;
  uint32_t reached = 0;  // the furthest end so far
  for (size_t i = 0; i < count && !shared; ++i) {
    shared = i > 0 && spans[i].first < reached;
    if (spans[i].end > reached) reached = spans[i].end;
  }
  arena.releaseBlock(spans, sizeof(NodeSpan) * 2 * n);
  return shared;
}

// --- reports

// Texts of the reports built here live in the conversion allocator, as long
// as the collector's groups.
class TextBuilder {
 public:
  explicit TextBuilder(Arena& arena) : buffer_(&arena) {}
  TextBuilder& add(std::string_view text) {
    if (ok_) ok_ = buffer_.append(text).ok();
    return *this;
  }
  TextBuilder& add(uint64_t value) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    return add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  Result<std::string_view> finish() {
    if (!ok_) return Error::OutOfMemory;
    return buffer_.view();
  }

 private:
  ByteBuffer buffer_;
  bool ok_ = true;
};

Result<const Direction*> oneDirection(Arena& arena, std::string_view title, std::string_view explanation) {
  Direction* d = arena.allocateArray<Direction>(1);
  if (d == nullptr) return Error::OutOfMemory;
  new (d) Direction{};
  d->title = title;
  d->explanation = explanation;
  return static_cast<const Direction*>(d);
}

Report errorReport(std::string_view code, std::string_view title, ExitClass exitClass) {
  Report r;
  r.code = code;
  r.title = title;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = exitClass;
  return r;
}

Status reportLoweringLimit(Arena& arena, ReportCollector& collector, std::string_view sourceName, LimitId id,
                           uint64_t value, uint64_t suggestion) {
  const LimitInfo& info = limitInfo(id);
  Report r = errorReport("core.lowering-limit", "LOWERING STOPPED AT A SAFETY LIMIT", ExitClass::Limit);
  RV_TRY_ASSIGN(r.problem,
                TextBuilder(arena).add("Planning this conversion exhausted `").add(info.name).add("` (").add(value)
                    .add(").").finish());
  r.consequence = "Planning stopped before the writer opened the output, so no artifact was created or replaced.";
  RV_TRY_ASSIGN(std::string_view shownSource, displayText(arena, sourceName));
  if (suggestion > value) {
    RV_TRY_ASSIGN(r.directions,
                  limitRetryDirection(arena, id, value, suggestion,
                                      {"Simplify the source or raise only this limit",
                                       "If the input and writer plugin are trusted, retry with --limit ",
                                       ". This permits that much planning work or memory; otherwise simplify the "
                                       "source construct."},
                                      shownSource));
  } else {
    RV_TRY_ASSIGN(std::string_view explanation,
                  TextBuilder(arena)
                      .add("`")
                      .add(info.name)
                      .add("` is already at its compiled safety cap (")
                      .add(value)
                      .add("), so it cannot be raised. Simplify or split the source construct instead.")
                      .finish());
    RV_TRY_ASSIGN(const Direction* direction,
                  oneDirection(arena, "Simplify the source or raise only this limit", explanation));
    r.directions = {direction, 1};
  }
  RV_TRY_ASSIGN(std::string_view location, copyText(arena, sourceName));
  r.hasLocation = true;
  r.location = Location::logical(location);
  return collector.addReport(r);
}

Status reportInvalidPlan(Arena& arena, ReportCollector& collector, std::string_view writerName, Error error) {
  Report r = errorReport("core.invalid-lowering-plan", "WRITER PLAN IS INVALID", ExitClass::Conversion);
  RV_TRY_ASSIGN(r.problem, TextBuilder(arena)
                               .add("The ")
                               .add(writerName)
                               .add(" writer could not produce a bounded lowering plan (")
                               .add(errorName(error))
                               .add(").")
                               .finish());
  r.consequence = "No output was written. This is a writer plugin defect, not malformed input.";
  static constexpr Direction kDirections[] = {
      {"Report the writer defect",
       "Include the input, target format, and ravlin version so the missing or overflowing lowering rule can be "
       "corrected."}};
  r.directions = kDirections;
  RV_TRY_ASSIGN(std::string_view location, copyText(arena, writerName));
  r.hasLocation = true;
  r.location = Location::logical(location);
  return collector.addReport(r);
}

Status reportStrictRefused(Arena& arena, ReportCollector& collector, std::string_view sourceName,
                           StrictLevel level) {
  Report r = errorReport("core.strict-refused", "STOPPED ON DECLARED LOSS", ExitClass::Conversion);
  switch (level) {
    case StrictLevel::Content:
      r.problem = "The conversion would drop semantic content and --strict is set.";
      break;
    case StrictLevel::Structure:
      r.problem = "The conversion would drop content or degrade structure and --strict=structure is set.";
      break;
    case StrictLevel::Exact:
      r.problem = "The conversion is not an exact rendering and --strict=exact is set.";
      break;
    case StrictLevel::Off:
      RV_UNREACHABLE();
  }
  r.consequence = "No output was committed. The notes above price exactly what the selected lowering would have lost.";
  static constexpr Direction kDirections[] = {
      {"Review the losses",
       "Review each note above. Run without --strict to accept the stated losses, choose a looser grade, or fix "
       "the source so the losses disappear."}};
  r.directions = kDirections;
  RV_TRY_ASSIGN(std::string_view location, copyText(arena, sourceName));
  r.hasLocation = true;
  r.location = Location::logical(location);
  return collector.addReport(r);
}

// --- the whole planning

struct LossTotals {
  uint64_t grade[3] = {0, 0, 0};  // by LossGrade
};

// The losses the strict level judges: every loss report already collected
// (kept in a group or only counted as omitted), plus the rendered content's
// degradations. Taken before the planner's own notes, which price the same
// degradations again.
Result<LossTotals> strictTotals(const ReportCollector& collector, const CostVector& totals) {
  LossTotals t;
  for (size_t i = 0; i < collector.groupCount(); ++i) {
    const Report& r = collector.group(i).report;
    if (!r.hasLoss) continue;
    uint64_t& acc = t.grade[static_cast<uint8_t>(r.loss)];
    if (!tryAdd<uint64_t>(acc, r.count, &acc)) return Error::CostOverflow;
  }
  constexpr LossGrade kGrades[] = {LossGrade::Dropped, LossGrade::Structural, LossGrade::Presentation};
  constexpr CostComponent kComponents[] = {CostComponent::dropped, CostComponent::structural,
                                           CostComponent::presentation};
  for (uint32_t g = 0; g < 3; ++g) {
    uint64_t& acc = t.grade[g];
    if (!tryAdd(acc, collector.omittedLoss(kGrades[g]), &acc)) return Error::CostOverflow;
    if (!tryAdd(acc, totals[kComponents[g]], &acc)) return Error::CostOverflow;
  }
  return t;
}

bool strictRefuses(StrictLevel level, const LossTotals& t) {
  const uint64_t dropped = t.grade[0];
  const uint64_t structural = t.grade[1];
  const uint64_t presentation = t.grade[2];
  switch (level) {
    case StrictLevel::Off: return false;
    case StrictLevel::Content: return dropped > 0;
    case StrictLevel::Structure: return dropped > 0 || structural > 0;
    case StrictLevel::Exact: return dropped > 0 || structural > 0 || presentation > 0;
  }
  RV_UNREACHABLE();
}

template <class T>
Result<T*> allocateZeroed(Arena& arena, size_t count) {
  if (count == 0) return static_cast<T*>(nullptr);
  T* p = arena.allocateArray<T>(count);
  if (p == nullptr) return Error::OutOfMemory;
  std::memset(static_cast<void*>(p), 0, count * sizeof(T));
  return p;
}

// Steps 2 to 7: the choices, the planned counts and the totals. Errors are
// the planner's (reported by the caller) or OutOfMemory.
Status buildPlan(Planner& pl) {
  LoweringPlan& plan = pl.plan;
  Arena& arena = pl.arena;
  const uint32_t depth = pl.limits.max_depth;
  RV_TRY_ASSIGN(plan.blockFrames, allocateZeroed<PlanFrame>(arena, depth));
  RV_TRY_ASSIGN(plan.inlineFrames, allocateZeroed<PlanFrame>(arena, depth));
  RV_TRY_ASSIGN(plan.blockAncestors, allocateZeroed<uint32_t>(arena, depth));
  RV_TRY_ASSIGN(plan.inlineAncestors, allocateZeroed<uint32_t>(arena, depth));
  RV_TRY_ASSIGN(plan.alternatives, allocateZeroed<LoweringAlternative>(arena, kMaxLoweringAlternatives));

  // Every note reachable through references, rendered or not: a note is
  // planned (and uses work) even when only a dropped subtree refers to it.
  const uint32_t noteCount = nextIndex(pl.doc.blockRanges.size());
  NoteOrder notes;
  notes.capacity = noteCount;
  RV_TRY_ASSIGN(notes.seen, allocateZeroed<uint64_t>(arena, (static_cast<size_t>(noteCount) + 63) / 64));
  RV_TRY_ASSIGN(notes.order, allocateZeroed<uint32_t>(arena, noteCount));
  // Most documents have no note at all: one search of the kind column says so.
  const InlineColumns& inl = pl.doc.inlines;
  const bool hasNotes =
      inl.size() > 0 && std::memchr(inl.kindColumn(), static_cast<int>(InlineKind::note), inl.size()) != nullptr;
  if (hasNotes) {
    collectNoteRefs(pl.doc, pl.flags, pl.view.root, notes);
    uint32_t i = 0;
    do {
      for (; i < notes.length; ++i) collectNoteRefs(pl.doc, pl.flags, pl.doc.blockRanges[notes.order[i]], notes);
    } while (notes.recordNotesReferringOnward(pl.doc));
  }

  // Pass-through choices are kept while they are needed to compare a node's
  // choices in two ranges.
  RV_TRY_ASSIGN(pl.keepPassThrough, plannedRangesShareNodes(arena, pl.doc, pl.view.root, notes));

  // Note costs by position in that order, and each note's position.
  const uint32_t reachable = notes.length;
  RV_TRY_ASSIGN(CostVector * noteCosts, allocateZeroed<CostVector>(arena, reachable));
  RV_TRY_ASSIGN(uint32_t * notePosition, allocateZeroed<uint32_t>(arena, noteCount));
  for (uint32_t i = 0; i < reachable; ++i) notePosition[notes.order[i]] = i;
  for (uint32_t i = reachable; i > 0; --i) {
    RV_TRY_ASSIGN(noteCosts[i - 1], planRange(pl, pl.doc.blockRanges[notes.order[i - 1]]));
  }
  RV_TRY_ASSIGN(CostVector body, planRange(pl, pl.view.root));

  RV_TRY(sortChoices(arena, plan.blockChoices, pl.blocksInOrder));
  RV_TRY(sortChoices(arena, plan.inlineChoices, pl.inlinesInOrder));

  // Only what the rendered output holds is priced and counted: the body,
  // then the notes it references, breadth-first.
  notes.clear();
  plan.totals = body;
  if (!hasNotes) {
    // Nothing to count when no choice degrades; otherwise only block
    // choices can, when no inline node has a choice.
    if (!pl.degrades) return kOk;
    if (plan.inlineChoices.empty()) return walkBlockChoices(plan, pl.doc, pl.view.root);
  }
  RV_TRY(walkPlan(plan, pl.doc, pl.flags, pl.view.root, notes));
  uint32_t i = 0;
  do {
    for (; i < notes.length; ++i) {
      const uint32_t note = notes.order[i];
      RV_TRY(addCostVector(&plan.totals, noteCosts[notePosition[note]]));
      RV_TRY(walkPlan(plan, pl.doc, pl.flags, pl.doc.blockRanges[note], notes));
    }
  } while (hasNotes && notes.recordNotesReferringOnward(pl.doc));
  return kOk;
}

// The most work a plan of the document can take, for a retry that gets
// through: every non-native node is planned once, with as many alternatives
// as the rules may list (one under Markdown's).
uint64_t mostWork(const Planner& pl) {
  uint64_t nodes = 0;
  const BlockColumns& blocks = pl.doc.blocks;
  const uint8_t* kinds = blocks.kindColumn();
  for (uint32_t i = 0; i < blocks.size(); ++i) nodes += (pl.flags.block[kinds[i]] & kNative) == 0 ? 1 : 0;
  const InlineColumns& inlines = pl.doc.inlines;
  kinds = inlines.kindColumn();
  for (uint32_t i = 0; i < inlines.size(); ++i) nodes += (pl.flags.inl[kinds[i]] & kNative) == 0 ? 1 : 0;
  return pl.markdown ? nodes : mulSaturating<uint64_t>(nodes, pl.limits.max_lowering_alternatives);
}

PlanResult failed(Error error) {
  PlanResult r;
  r.error = error;
  return r;
}

// Turns a planning error into its report and the planner's result.
// `workNeeded`: the most work the whole plan can take (0: not known).
PlanResult reportFailure(Arena& arena, ReportCollector& collector, const WriterRules& rules, const Limits& limits,
                         std::string_view sourceName, Error error, uint64_t workNeeded = 0) {
  Status added;
  const auto retry = [&](LimitId id, uint64_t value, uint64_t needed) {
    const uint64_t suggestion = needed > value ? needed : suggestedLimit(id, value);
    return reportLoweringLimit(arena, collector, sourceName, id, value, suggestion);
  };
  switch (error) {
    case Error::OutOfMemory:
      return failed(Error::OutOfMemory);
    case Error::DepthLimitExceeded:
      added = retry(LimitId::max_depth, limits.max_depth, 0);
      break;
    case Error::AlternativeLimitExceeded:
      added = retry(LimitId::max_lowering_alternatives, limits.max_lowering_alternatives, 0);
      break;
    case Error::WorkLimitExceeded:
      added = retry(LimitId::max_lowering_work, limits.max_lowering_work, workNeeded);
      break;
    case Error::InvalidPlan:
    case Error::CostOverflow:
      added = reportInvalidPlan(arena, collector, rules.writerName, error);
      break;
    default:
      RV_UNREACHABLE();
  }
  return failed(added.ok() ? Error::Failed : Error::OutOfMemory);
}

}  // namespace

namespace {

// --- the inline kinds' scan, in slices

struct LeafScan {
  const uint8_t* kinds;
  const uint8_t* flags;
  uint32_t leafBelow;
  uint32_t size;
  size_t count;
  std::atomic<bool> other{false};
};

void scanLeavesTask(void* context, size_t index) {
  LeafScan& scan = *static_cast<LeafScan*>(context);
  if (scan.other.load(std::memory_order_relaxed)) return;
  const auto first = static_cast<uint32_t>(uint64_t{scan.size} * index / scan.count);
  const auto stop = static_cast<uint32_t>(uint64_t{scan.size} * (index + 1) / scan.count);
  if (skipNativeLeaves(scan.kinds, scan.flags, scan.leafBelow, first, stop) < stop) {
    scan.other.store(true, std::memory_order_relaxed);
  }
}

// True when every inline node is a native leaf.
bool inlinesArePlain(const Planner& pl) {
  const InlineColumns& inl = pl.doc.inlines;
  if (inl.size() < pl.split.minNodes) {
    return skipNativeLeaves(inl.kindColumn(), pl.flags.inl, pl.flags.leafInlinesBelow, 0, inl.size()) == inl.size();
  }
  LeafScan scan{inl.kindColumn(), pl.flags.inl, pl.flags.leafInlinesBelow, inl.size(), planSliceCount(pl.split)};
  runTasks(scan.count, pl.split.maxHelpers, scanLeavesTask, &scan);
  return !scan.other.load(std::memory_order_relaxed);
}

}  // namespace

PlanSplit defaultPlanSplit() { return PlanSplit{uint32_t{1} << 18, 7}; }

PlanResult planLoweringWithRules(Arena& allocator, const WriterRules& rules, const ConversionSettings& settings,
                                 std::string_view sourceName, const DocumentView& view, ReportCollector& collector) {
  return planLoweringSplit(allocator, rules, settings, sourceName, view, collector, defaultPlanSplit());
}

PlanResult planLoweringSplit(Arena& allocator, const WriterRules& rules, const ConversionSettings& settings,
                             std::string_view sourceName, const DocumentView& view, ReportCollector& collector,
                             const PlanSplit& split) {
  const Limits& limits = settings.limits;
  RV_CHECK(view.document != nullptr && rules.listAlternatives != nullptr);
  RV_CHECK(limits.max_depth >= 1 && limits.max_depth <= 4096);
  if (limits.max_lowering_alternatives > kMaxLoweringAlternatives) {
    return reportFailure(allocator, collector, rules, limits, sourceName, Error::AlternativeLimitExceeded);
  }

  LoweringPlan plan;
  plan.allocator = &allocator;
  plan.view = &view;
  plan.table = degradationTable();
  plan.blockChoices.bind(&allocator);
  plan.inlineChoices.bind(&allocator);
  plan.masks = rules.masks;

  Planner pl{allocator, rules, limits, view, *view.document, plan};
  pl.split = split;
  fillKindFlags(plan.masks, pl.flags);
  // Text that is only words, spaces and breaks is decided by one scan.
  pl.inlinesPlain = inlinesArePlain(pl);
  pl.markdown = rules.listAlternatives == &listNodeAlternatives;
  Status built = buildPlan(pl);
  if (!built.ok()) {
    const uint64_t needed = built.error() == Error::WorkLimitExceeded ? mostWork(pl) : 0;
    return reportFailure(allocator, collector, rules, limits, sourceName, built.error(), needed);
  }

  Result<LossTotals> totals = strictTotals(collector, plan.totals);
  if (!totals.ok()) return reportFailure(allocator, collector, rules, limits, sourceName, totals.error());

  // The notes come before the strict test: a refused conversion still says
  // what it would have lost.
  for (uint16_t kind : plan.used()) {
    Report note;
    plan.table[kind].describe(note);
    note.count = plan.planned[kind];
    Status added = collector.addReport(note);
    if (!added.ok()) return failed(added.error());
  }

  if (strictRefuses(settings.strict, *totals)) {
    Status added = reportStrictRefused(allocator, collector, sourceName, settings.strict);
    return failed(added.ok() ? Error::Failed : Error::OutOfMemory);
  }

  PlanResult result;
  result.plan = static_cast<LoweringPlan&&>(plan);
  result.hasPlan = 1;
  return result;
}

PlanResult planLowering(Arena& allocator, const ConversionSettings& settings, std::string_view sourceName,
                        const DocumentView& view, ReportCollector& collector) {
  return planLoweringWithRules(allocator, markdownWriterRules(), settings, sourceName, view, collector);
}

}  // namespace ravlin
