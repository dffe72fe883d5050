// The lowering planner: before any output is opened, decides for every node
// the writer cannot render natively how it is lowered, prices what the
// rendered output loses, adds one note per degradation kind used and applies
// the strict level, so that a refusal never leaves a partial artifact.
//
// The writer renders independently of the chosen alternatives but counts
// every degradation it performs against the plan's planned counts (through
// raiseRenderedCount); emission checks that both agree (countsAgree).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/document_view.h"
#include "output/degradation.h"

namespace ravlin {

// What was chosen for a node, apart from the node: its alternative's
// payload, rule, id, loss rank, whether its children are rendered, and the
// degradation kinds it performs. The default record is the pass-through:
// the node is rendered as it is, children included, losing nothing.
struct ChoiceRecord {
  uint64_t payload = 0;
  uint32_t rule = kPassThroughRule;
  uint16_t kinds[4] = {kNoDegradationKind, kNoDegradationKind, kNoDegradationKind, kNoDegradationKind};
  uint16_t alternativeId = 0;
  uint8_t lossRank = 0;
  uint8_t keepsChildren = 1;  // the node's children are rendered and priced
  uint8_t kindCount = 0;

  bool operator==(const ChoiceRecord&) const = default;
  bool passesThrough() const { return *this == ChoiceRecord{}; }
};

// The alternative chosen for one node.
struct PlanChoice : ChoiceRecord {
  uint32_t node = 0;  // block or inline node index
};

// One list of choices. Only choices that do something are listed: a node
// without one is native or passes through (ChoiceRecord{}), as a table of
// plain cells does, cells and all, so a plan holds as many choices as the
// document has lossy constructs, not one per table cell. Those use a
// handful of different records, so each distinct record is kept once and a
// choice is its node and the record's index: 8 bytes instead of 32.
//
// While a plan is made the list may hold pass-through choices too (slots
// reserved before the rules are asked, or every choice while planned ranges
// share nodes); dropPassThrough() removes them once duplicates are compared.
struct ChoiceEntry {
  uint32_t node;
  uint32_t record;
};

class PlanChoices {
 public:
  void bind(Arena* arena) {
    entries_.bind(arena);
    records_.bind(arena);
    lastRecord_ = kNone;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  uint32_t node(size_t i) const { return entries_[i].node; }
  const ChoiceRecord& record(size_t i) const { return records_[entries_[i].record]; }
  PlanChoice operator[](size_t i) const {
    PlanChoice c;
    static_cast<ChoiceRecord&>(c) = record(i);
    c.node = node(i);
    return c;
  }

  // Appends a choice for `node`; set() may give it another record later.
  [[nodiscard]] Status push(uint32_t node, const ChoiceRecord& r);
  // Appends a choice for `node` with the record of index `record`, which
  // an earlier push interned.
  [[nodiscard]] Status pushInterned(uint32_t node, uint32_t record) {
    return entries_.push(ChoiceEntry{node, record});
  }
  uint32_t recordIndex(size_t i) const { return entries_[i].record; }
  size_t recordCount() const { return records_.size(); }
  // Gives choice `i` the record `r`.
  [[nodiscard]] Status set(size_t i, const ChoiceRecord& r);
  // Removes every pass-through choice, keeping the others' order.
  void dropPassThrough();
  // For sorting: entries are equal choices exactly when both fields are.
  Vec<ChoiceEntry>& entries() { return entries_; }
  const Vec<ChoiceEntry>& entries() const { return entries_; }
  void release() {
    entries_.release();
    records_.release();
    lastRecord_ = kNone;
  }

  class Iterator {
   public:
    Iterator(const PlanChoices* list, size_t i) : list_(list), i_(i) {}
    PlanChoice operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const PlanChoices* list_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  [[nodiscard]] Result<uint32_t> intern(const ChoiceRecord& r);

  Vec<ChoiceEntry> entries_;
  Vec<ChoiceRecord> records_;
  uint32_t lastRecord_ = kNone;  // the record interned last: runs of alike choices
};

// The choice slot of a non-native node that passes through and so takes no
// place in its choice array.
inline constexpr uint32_t kPassThroughSlot = kNone - 1;

// One open node of the planner's post-order walk.
struct PlanFrame {
  CostVector children;  // the children costed so far
  uint32_t start = 0;
  uint32_t end = 0;  // start + subtree size, exclusive
  // The node's place in its choice array; kNone: native; kPassThroughSlot:
  // non-native, passing through without an entry.
  uint32_t choiceSlot = kNone;
  Error pending = Error::None;  // the node's choice failed; reported when the node is costed
};

// A writer's side of the contract, as the planner consults it.
struct WriterRules {
  std::string_view writerName;  // "markdown": the location of "core.invalid-lowering-plan"
  NativeKindMasks masks;
  ListAlternativesFn listAlternatives;
};

// The Markdown writer's rules (listNodeAlternatives, kMarkdownNativeKindMasks).
const WriterRules& markdownWriterRules();

// The planner's result. Buffers come from `allocator` (the conversion
// allocator) and live as long as it; the view (which must outlive the plan)
// and the static degradation table are borrowed.
// After planning only the rendered counts change, raised by the writer.
struct LoweringPlan {
  Arena* allocator = nullptr;
  const DocumentView* view = nullptr;
  std::span<const DegradationRow> table;
  // Sorted by node index, at most one per node and none that passes
  // through: a node without a choice is rendered as it is.
  PlanChoices blockChoices;
  PlanChoices inlineChoices;  // the same for inline nodes
  uint32_t planned[kDegradationKindCount] = {};   // degradations the rendered output will hold
  uint32_t rendered[kDegradationKindCount] = {};  // degradations the writer has performed
  uint16_t usedKinds[kDegradationKindCount] = {};  // kinds with planned > 0, in first-use order
  CostVector totals;  // the rendered content: the body and every note it references
  uint64_t work = 0;  // alternatives listed over the whole plan
  PlanFrame* blockFrames = nullptr;  // max_depth entries each
  PlanFrame* inlineFrames = nullptr;
  uint32_t* blockAncestors = nullptr;
  uint32_t* inlineAncestors = nullptr;
  LoweringAlternative* alternatives = nullptr;  // kMaxLoweringAlternatives entries
  NativeKindMasks masks;
  uint32_t usedKindCount = 0;

  std::span<const uint16_t> used() const { return {usedKinds, usedKindCount}; }
};

// Records one degradation the writer performed. Exceeding the planned count
// (or a kind of 11 or more) is a programming error: plan and writer disagree.
void raiseRenderedCount(LoweringPlan& plan, DegradationKind kind);

// The counts of one kind; a kind of 11 or more is a programming error.
uint32_t plannedCount(const LoweringPlan& plan, DegradationKind kind);
uint32_t renderedCount(const LoweringPlan& plan, DegradationKind kind);

// True when every kind's rendered count equals its planned count.
bool countsAgree(const LoweringPlan& plan);

// Notes that no reference in the rendered output reaches, yet whose
// bodies refer to a note not reached (themselves included): GitHub shows
// every note that any note's body refers to, and hides one that nothing
// refers to, so such a note is written, hidden as it was, and the notes it
// refers to show. For each note not `reached`, in index order, `reach` is
// called with it when a reference in its body (rendered or not) names a
// note not reached at that moment. The planner and the writer take the
// same notes by it. Returns the first error of `reach`.
template <class Reached, class Reach>
[[nodiscard]] Status reachNotesReferringOnward(const Document& doc, Reached&& reached, Reach&& reach) {
  const uint32_t notes = static_cast<uint32_t>(doc.blockRanges.size());
  const uint8_t* kinds = doc.inlines.kindColumn();
  for (uint32_t u = 0; u < notes; ++u) {
    if (reached(u)) continue;
    const BlockRange body = doc.blockRanges[u];
    bool onward = false;
    for (uint32_t p = body.first; !onward && p - body.first < body.count; ++p) {
      const InlineRange inlines = doc.blocks.inlines(p);
      for (uint32_t q = inlines.first; !onward && q - inlines.first < inlines.count; ++q) {
        onward = kinds[q] == static_cast<uint8_t>(InlineKind::note) && !reached(doc.inlines.payload(q));
      }
    }
    if (onward) RV_TRY(reach(u));
  }
  return kOk;
}

struct PlanResult {
  LoweringPlan plan;  // all-zero unless hasPlan
  uint8_t hasPlan = 0;
  Error error = Error::None;  // None, Failed (a report was added) or OutOfMemory
};

// Plans the lowering of `view` for the Markdown writer. Reads the settings'
// limits (max_depth, max_lowering_alternatives, max_lowering_work) and
// strict level; `sourceName` is the logical location of the limit and
// strictness reports (copied). Adds to `collector` either one error report
// ("core.lowering-limit" or "core.invalid-lowering-plan"), or the
// degradation notes, followed by "core.strict-refused" when the strict level
// refuses. Returns the plan, Failed after an error report, or OutOfMemory.
[[nodiscard]] PlanResult planLowering(Arena& allocator, const ConversionSettings& settings,
                                      std::string_view sourceName, const DocumentView& view,
                                      ReportCollector& collector);

// The same for any writer's rules; the planner keeps no pointer to them.
// The degradation table is always the one above.
[[nodiscard]] PlanResult planLoweringWithRules(Arena& allocator, const WriterRules& rules,
                                               const ConversionSettings& settings, std::string_view sourceName,
                                               const DocumentView& view, ReportCollector& collector);

// How planning shares out large runs of alike nodes (the inline kinds'
// scan, the rest of a table section of plain text rows) in slices on the
// calling thread and on helper threads while cores are idle: the plan is
// the one the walk node by node gives.
struct PlanSplit {
  // Runs of fewer nodes are walked node by node.
  uint32_t minNodes;
  // Helper threads to ask for; zero takes every slice on the calling
  // thread.
  size_t maxHelpers;
};
PlanSplit defaultPlanSplit();

// planLoweringWithRules with the split given: tests lower minNodes to take
// the sliced paths on small documents.
[[nodiscard]] PlanResult planLoweringSplit(Arena& allocator, const WriterRules& rules,
                                           const ConversionSettings& settings, std::string_view sourceName,
                                           const DocumentView& view, ReportCollector& collector,
                                           const PlanSplit& split);

// Looks up choices by node index in a sorted choice array. The first lookup
// is a binary search; later ones must ask for non-decreasing node indices
// (a programming error otherwise) and scan forward from the last answer.
struct ChoiceCursor {
  const PlanChoices* choices = nullptr;
  size_t position = 0;
  uint32_t lastNode = 0;
  bool started = false;
  PlanChoice found;  // the last answer, which findChoice points to
};

inline ChoiceCursor choiceCursor(const PlanChoices& choices) { return ChoiceCursor{&choices}; }

// The choice of `node`, or null when the node has none (a native node, or
// one that passes through). The answer stays valid until the cursor's next
// lookup.
const PlanChoice* findChoice(ChoiceCursor& cursor, uint32_t node);

}  // namespace ravlin
