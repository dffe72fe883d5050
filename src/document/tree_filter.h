// The tree-filter stage: an extension point between validation and planning.
// Registered filters visit the sealed, validated tree node by node and ask
// for edits (drop a node, unwrap a container, replace a payload or the
// attributes, replace a block by a run of blocks, set top-level metadata).
// The stage applies them by rebuilding the reader's tree behind the existing
// node lists (old nodes stay, unreferenced), carries the facet links along,
// validates the result, and rolls the Document back to its pre-pass lengths
// when a pass fails. The bridge registers no filter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/error.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/kinds.h"
#include "document/records.h"
#include "document/seal.h"

namespace ravlin {

inline constexpr uint32_t kMaxTreeFilters = 32;

enum class FilterAction : uint8_t { keep = 0, drop = 1, unwrap = 2, replaced = 3 };

enum class EditOp : uint8_t {
  drop = 0,
  unwrap = 1,
  set_payload = 2,       // value: the new payload
  set_attributes = 3,    // value: the new attributes index (kNone for none)
  replace_with_run = 4,  // blocks only: value is the run's first node, count its length
};

// Edits of one pass, applied in node order. For a node with several edits
// the first decides; set_payload and set_attributes edits that follow a
// first set_payload or set_attributes of the same node all apply, in order.
struct BlockEdit {
  uint32_t node = 0;
  uint32_t value = 0;
  uint32_t count = 0;
  EditOp op = EditOp::drop;
};

struct InlineEdit {
  uint32_t node = 0;
  uint32_t value = 0;
  EditOp op = EditOp::drop;
};

// Sets a top-level metadata entry; the key must be text of the Document's
// pool. When several edits set one key, the last one wins.
struct MetadataEdit {
  TextRef key;
  MetadataValue value;
};

// What a callback answers. An error ends the pass and rolls it back; the
// callback may return OutOfMemory, LimitExceeded, DepthLimitExceeded or
// InvalidDocument (any other error stops the process).
struct FilterResult {
  Error error = Error::None;
  FilterAction action = FilterAction::keep;
};

struct TreeFilter;
struct TreeFilterContext;

// Called with the visited node's index (a block or an inline of the view).
using TreeFilterCallback = void (*)(FilterResult& result, const TreeFilter& filter, TreeFilterContext& context,
                                    uint32_t node);

// One registered filter. The stage never reads `state` or `moreState`.
struct TreeFilter {
  void* state = nullptr;
  std::span<const BlockKind> blockKinds;    // empty: every kind
  std::span<const InlineKind> inlineKinds;  // empty: every kind
  TreeFilterCallback onBlock = nullptr;
  TreeFilterCallback onInline = nullptr;
  void* moreState = nullptr;
};

struct FilterRegistry {
  TreeFilter slots[kMaxTreeFilters];
  uint32_t count = 0;  // above kMaxTreeFilters is a programming error
};

// Handed to every callback of one pass. The edit lists belong to the pass:
// a filter appends set_payload, set_attributes, replace_with_run and
// metadata edits itself (the stage appends drop and unwrap for the answers
// drop and unwrap). Replacement content is appended to the Document.
struct TreeFilterContext {
  explicit TreeFilterContext(Arena& passScratch)
      : blockEdits(&passScratch), inlineEdits(&passScratch), metadataEdits(&passScratch) {}

  Arena* allocator = nullptr;  // the conversion arena, which owns the Document
  const DocumentView* view = nullptr;
  ReportCollector* collector = nullptr;
  Limits limits;
  // Kinds of the containers enclosing the visited block, outermost first.
  std::span<const BlockKind> ancestors;
  Document* document = nullptr;
  Vec<BlockEdit> blockEdits;
  Vec<InlineEdit> inlineEdits;
  Vec<MetadataEdit> metadataEdits;
  // Zeroed at the start of each pass, for the filter's own use.
  uint64_t scratch[8] = {};
  // A callback that answers replaced must first name the visited node here.
  uint32_t replacementNode = kNone;
  bool replacementSet = false;

  void markReplaced(uint32_t node) {
    replacementNode = node;
    replacementSet = true;
  }
};

// Runs the registry's filters in slot order on `view`, each pass on the
// result of the one before, and returns the final view (the given one when
// no filter is registered). Errors: OutOfMemory (the failed pass rolled
// back); Failed after adding "core.invalid-document-tree" (location
// "core.pipeline") for a callback's InvalidDocument or DepthLimitExceeded or
// a result that fails validation, or the reader-failure report for
// LimitExceeded; or the error of adding that report.
[[nodiscard]] Result<DocumentView> runTreeFilters(Arena& arena, const ConversionSettings& settings,
                                                  std::string_view sourceName, std::string_view formatName,
                                                  const DocumentView& view, ReportCollector& collector);

}  // namespace ravlin
