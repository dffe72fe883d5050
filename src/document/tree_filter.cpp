/*
 * Runs the registered tree filters over a document view one after another, each pass in three
 * steps. Walk visits the root's blocks, and the inlines of inline holders, in document order; it
 * calls the filter and records block and inline edits in the context. The edits are then sorted
 * stably by node. Rebuild appends a new copy of the root at the end of the block list, rewriting
 * only subtrees that hold an edit and copying the rest whole, and remaps facet links through span
 * maps from old to new indices. Metadata edits yield a new top-level map, the old nodes stay in
 * the lists while only the view moves, and a failed pass is rolled back to the lengths taken
 * before it.
 */
#include "document/tree_filter.h"

#include "document/builder.h"
#include "document/document_lengths.h"
#include "document/validate.h"

namespace ravlin {

namespace {

// --- edit lookup

// Index of the first edit whose node is at or after `node`.
template <class Edit>
size_t firstEditAtOrAfter(std::span<const Edit> edits, uint32_t node) {
  // Bisection over edits sorted by node; it returns edits.size() when every edit lies before
  // `node`, so callers test the index before reading the edit.
  size_t lo = 0, hi = edits.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (edits[mid].node < node) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// True when some edit's node lies in [first, end), with 64-bit bounds so callers can pass first +
// count without wrapping. An empty range gives false, and a `first` above kNone holds no node and
// keeps the narrowing below exact. Example: with edits at nodes 3, 7 and 9, first 4 and end 8,
// bisection lands on node 7, which is below 8, so true.
template <class Edit>
bool editWithin(std::span<const Edit> edits, uint64_t first, uint64_t end) {
  if (first >= end || first > kNone) return false;
  size_t i = firstEditAtOrAfter(edits, static_cast<uint32_t>(first));
  return i < edits.size() && edits[i].node < end;
}

// Only blocks of these categories may be unwrapped, and only these, when they have children,
// become ancestors in the walk and in dirty marking.
bool isBlockContainer(BlockKind kind) {
  BlockCategory c = blockKindRow(kind).category;
  return c == BlockCategory::flow || c == BlockCategory::fixed || c == BlockCategory::figure;
}

// --- the walk

class Walk {
 public:
  // Visits the root's blocks in preorder with an explicit ancestor stack: ends_[d] is one past the
  // subtree of the d-th open container and kinds_[d] is its kind, which the block callback sees as
  // ctx_.ancestors.
  Walk(const TreeFilter& filter, TreeFilterContext& context, const DocumentView& view)
      : filter_(filter), ctx_(context), doc_(*view.document), root_(view.root) {}

  Status run() {
    const uint32_t end = root_.first + root_.count;
    uint32_t depth = 0;
    // j moves by one into children, or by the subtree size past a dropped or replaced block;
    // several ancestors can end at the same j, so the pop below runs until the innermost open one
    // ends later.
    for (uint32_t j = root_.first; j < end;) {
      while (depth > 0 && ends_[depth - 1] == j) --depth;
      const BlockKind kind = doc_.blocks.kind(j);
      const uint32_t size = doc_.blocks.subtreeSize(j);
      // A block whose kind is not listed gets no callback but is still descended into, and its
      // inlines are still walked.
      if (filter_.onBlock != nullptr && interested(filter_.blockKinds, kind)) {
        // The ancestors are cleared after the call, so the inline callback, which runs later for
        // the same block, sees none.
        ctx_.ancestors = {kinds_, depth};
        RV_TRY_ASSIGN(FilterAction action, call(filter_.onBlock, j));
        ctx_.ancestors = {};
        bool skip = false;
        switch (action) {
          case FilterAction::keep:
            break;
          case FilterAction::drop:
            // A dropped block's subtree is skipped: its descendants get no callback and its
            // inlines are not walked.
            RV_TRY(ctx_.blockEdits.push(BlockEdit{j, 0, 0, EditOp::drop}));
            skip = true;
            break;
          case FilterAction::unwrap:
            RV_CHECK(isBlockContainer(kind));
            // An unwrapped container stays on the ancestor stack while its children are walked.
            RV_TRY(ctx_.blockEdits.push(BlockEdit{j, 0, 0, EditOp::unwrap}));
            break;
          case FilterAction::replaced:
            // call() clears the replacement fields before each callback, so a replacement left
            // over from an earlier node fails this check; the old subtree is skipped.
            RV_CHECK(ctx_.replacementSet && ctx_.replacementNode == j);
            skip = true;
            break;
          default:
            RV_UNREACHABLE();
        }
        if (skip) {
          j += size;
          continue;
        }
      }
      // Inlines are walked only after the block callback, and only when it did not skip the block.
      if (filter_.onInline != nullptr && blockKindRow(kind).category == BlockCategory::inlineHolder) {
        RV_TRY(walkInlines(doc_.blocks.inlines(j)));
      }
      // Leaves and empty containers never become ancestors.
      if (isBlockContainer(kind) && size > 1) {
        // Validation bounded the nesting by max_depth, itself at most this.
        RV_CHECK(depth < kMaxBuilderDepth);
        ends_[depth] = j + size;
        kinds_[depth] = kind;
        ++depth;
      }
      ++j;
    }
    return kOk;
  }

 private:
  template <class Kind>
  static bool interested(std::span<const Kind> kinds, Kind kind) {
    if (kinds.empty()) return true;
    for (Kind k : kinds) {
      if (k == kind) return true;
    }
    return false;
  }

  // Resets the replacement fields so the replaced checks test this call alone; an error the
  // callback sets wins over its action.
  Result<FilterAction> call(TreeFilterCallback callback, uint32_t node) {
    ctx_.replacementNode = kNone;
    ctx_.replacementSet = false;
    FilterResult result;
    callback(result, filter_, ctx_, node);
    if (result.error != Error::None) return result.error;
    return result.action;
  }

  // Walks one block's inline range in preorder without an ancestor stack; a kind that is not
  // listed steps to its first child, so listed kinds nested inside it are still visited.
  Status walkInlines(InlineRange range) {
    const uint32_t end = range.first + range.count;
    // With one kind of interest every inline of that kind is visited, also
    // inside a dropped one; otherwise a drop skips the dropped subtree.
    const bool oneKind = filter_.inlineKinds.size() == 1;
    for (uint32_t b = range.first; b < end;) {
      const InlineKind kind = doc_.inlines.kind(b);
      const uint32_t size = doc_.inlines.subtreeSize(b);
      if (!interested(filter_.inlineKinds, kind)) {
        ++b;
        continue;
      }
      RV_TRY_ASSIGN(FilterAction action, call(filter_.onInline, b));
      uint32_t next = b + 1;
      switch (action) {
        case FilterAction::keep:
          break;
        case FilterAction::drop:
          RV_TRY(ctx_.inlineEdits.push(InlineEdit{b, 0, EditOp::drop}));
          if (!oneKind) next = b + size;
          break;
        case FilterAction::unwrap:
          // The kind is tested when the edit is applied.
          RV_TRY(ctx_.inlineEdits.push(InlineEdit{b, 0, EditOp::unwrap}));
          break;
        // Unlike a replaced block, a replaced inline does not skip its subtree: the walk goes on
        // to its first child.
        case FilterAction::replaced:
          RV_CHECK(ctx_.replacementSet && ctx_.replacementNode == b);
          break;
        default:
          RV_UNREACHABLE();
      }
      b = next;
    }
    return kOk;
  }

  const TreeFilter& filter_;
  TreeFilterContext& ctx_;
  const Document& doc_;
  BlockRange root_;
  // The check before each push keeps depth below this bound.
  uint32_t ends_[kMaxBuilderDepth];
  BlockKind kinds_[kMaxBuilderDepth];
};

// --- the rebuild

struct SpanMapEntry {
  // A run of `length` consecutive old indices starting at oldStart now starts at newStart; a link
  // on old node n in the run moves to newStart + (n - oldStart).
  uint32_t oldStart;
  uint32_t newStart;
  uint32_t length;
};

// An open frame holds the old siblings [start, end) still to rebuild; a close frame, pushed below
// a node's children, fixes that new node's subtree size once they are all appended.
struct WorkFrame {
  uint32_t start;  // a close frame: the new node whose size it sets
  uint32_t end;
  bool close;
};

// Rebuilds the root with a stack of work frames rather than recursion, and records span maps only
// while the view has facet links, since only the link remap reads them.
class Rebuild {
 public:
  Rebuild(Arena& scratch, Document& doc, const DocumentView& view, std::span<const BlockEdit> blockEdits,
          std::span<const InlineEdit> inlineEdits)
      : scratch_(scratch),
        doc_(doc),
        view_(view),
        blockEdits_(blockEdits),
        inlineEdits_(inlineEdits),
        hasLinks_(view.blockFacetRange.count > 0 || view.inlineFacetRange.count > 0),
        blockSpans_(&scratch),
        inlineSpans_(&scratch),
        work_(&scratch),
        inlineWork_(&scratch),
        dirty_(&scratch) {}

  // Appends the rebuilt root and, when the view has facet links, the
  // remapped links and their references; fills the new view's ranges.
  Status run(DocumentView& out) {
    // rebuildBlock reads the dirty marks to choose between copying and rewriting, so they must
    // exist before the first frame.
    RV_TRY(markDirtySubtrees());
    // Old nodes stay in place, so copied runs and replacement runs can still be read from them.
    const uint32_t newFirst = doc_.blocks.size();
    RV_TRY(work_.push(WorkFrame{view_.root.first, view_.root.first + view_.root.count, false}));
    while (!work_.empty()) {
      WorkFrame& top = work_.back();
      if (top.close) {
        const uint32_t node = top.start;
        work_.pop();
        // A node with children was appended with size 0, so a second close of the same node fails
        // this check.
        RV_CHECK(doc_.blocks.subtreeSize(node) == 0);
        // Example: a node appended at 40 whose descendants took 41 to 46 gets size 47 - 40 = 7.
        doc_.blocks.setSubtreeSize(node, doc_.blocks.size() - node);
        continue;
      }
      if (top.start == top.end) {
        work_.pop();
        continue;
      }
      const uint32_t v = top.start;
      // Each step takes one old sibling with its whole subtree; whatever rebuildBlock does with
      // it, the frame has already moved past all of it.
      const uint32_t end = v + doc_.blocks.subtreeSize(v);
      top.start = end;  // `top` may dangle once frames are pushed below
      RV_TRY(rebuildBlock(v, end));
    }
    out.root = {newFirst, doc_.blocks.size() - newFirst};
    if (hasLinks_) RV_TRY(remapLinks(out));
    return kOk;
  }

 private:
  // The first edit on v chooses the case. Drop appends nothing and the subtree is already passed;
  // unwrap puts the children in the node's place; a replacement copies the run the edit names
  // instead of the subtree.
  Status rebuildBlock(uint32_t v, uint32_t end) {
    size_t e = firstEditAtOrAfter(blockEdits_, v);
    if (e < blockEdits_.size() && blockEdits_[e].node == v) {
      const BlockEdit& edit = blockEdits_[e];
      switch (edit.op) {
        case EditOp::drop:
          return kOk;
        case EditOp::unwrap:
          RV_CHECK(isBlockContainer(doc_.blocks.kind(v)));
          return work_.push(WorkFrame{v + 1, end, false});
        case EditOp::set_payload:
        case EditOp::set_attributes:
          return rewriteBlockNode(v, end, e);
        case EditOp::replace_with_run:
          return copyBlockRun(edit.value, edit.count);
        default:
          RV_UNREACHABLE();
      }
    }
    // A subtree with no edit anywhere is copied whole with its sizes; a dirty block without an
    // edit of its own is rewritten with no set edits, so its children are visited.
    if (!dirty_[v - view_.root.first]) return copyBlockRun(v, end - v);
    return rewriteBlockNode(v, end, blockEdits_.size());
  }

  // Marks every root block whose subtree holds a block edit or whose own or
  // descendants' inline ranges hold an inline edit: those are rewritten node
  // by node, all others copied whole. One walk; a mark climbs the ancestors
  // only until it meets one already marked, so the walk stays linear.
  Status markDirtySubtrees() {
    // One mark per root block, indexed from the root's first block.
    RV_TRY(dirty_.resize(view_.root.count));
    Vec<WorkFrame> open(&scratch_);  // start: the container, end: its end
    const uint32_t end = view_.root.first + view_.root.count;
    for (uint32_t j = view_.root.first; j < end; ++j) {
      while (!open.empty() && open.back().end == j) open.pop();
      const BlockKind kind = doc_.blocks.kind(j);
      const uint32_t size = doc_.blocks.subtreeSize(j);
      const InlineRange inl = doc_.blocks.inlines(j);
      // A block is dirty on its own when an edit names it or when any of its inline nodes carries
      // an inline edit.
      bool own = editWithin(blockEdits_, j, uint64_t{j} + 1) ||
                 editWithin(inlineEdits_, inl.first, uint64_t{inl.first} + inl.count);
      if (own) {
        dirty_[j - view_.root.first] = 1;
        // The climb stops at the first marked ancestor: a block is only marked together with all
        // its open ancestors, so nothing above it needs a visit and each mark is set at most once.
        for (size_t f = open.size(); f > 0; --f) {
          uint8_t& mark = dirty_[open[f - 1].start - view_.root.first];
          if (mark != 0) break;
          mark = 1;
        }
      }
      // Containers enter the stack by the same rule as in the walk.
      if (isBlockContainer(kind) && size > 1) RV_TRY(open.push(WorkFrame{j, j + size, false}));
    }
    open.release();
    return kOk;
  }

  // --- appends, each refused once a list would reach 2^32 - 1 entries

  Status appendBlock(BlockKind kind, uint32_t payload, uint32_t attrs, InlineRange inlines, uint32_t size) {
    if (!listHasRoom(doc_.blocks.size(), 1)) return Error::LimitExceeded;
    return doc_.blocks.append(kind, payload, attrs, inlines, size);
  }

  Status appendInline(InlineKind kind, uint32_t payload, uint32_t attrs, uint32_t size) {
    if (!listHasRoom(doc_.inlines.size(), 1)) return Error::LimitExceeded;
    return doc_.inlines.append(kind, payload, attrs, size);
  }

  // Extends the last span when the new one continues it in both lists.
  Status appendSpanMap(Vec<SpanMapEntry>& map, uint32_t oldStart, uint32_t newStart, uint32_t length) {
    // Example: a last entry {10, 50, 3} and a new run from 13 to 53 of length 2 become {10, 50,
    // 5}; the sums are taken in 64 bits so they cannot wrap.
    if (!hasLinks_ || length == 0) return kOk;
    if (!map.empty()) {
      SpanMapEntry& last = map.back();
      if (uint64_t{last.oldStart} + last.length == oldStart && uint64_t{last.newStart} + last.length == newStart) {
        last.length += length;
        return kOk;
      }
    }
    return map.push(SpanMapEntry{oldStart, newStart, length});
  }

  // Applies the set_payload and set_attributes edits of one node from
  // index `e` on; other operations are the caller's.
  template <class Edit>
  static void applySetEdits(std::span<const Edit> edits, size_t e, uint32_t node, uint32_t& payload,
                            uint32_t& attrs) {
    // Edits are sorted stably by node, so the edits of one node sit together in recording order
    // and a later set of the same field wins.
    for (; e < edits.size() && edits[e].node == node; ++e) {
      if (edits[e].op == EditOp::set_payload) {
        payload = edits[e].value;
      } else if (edits[e].op == EditOp::set_attributes) {
        attrs = edits[e].value;
      } else {
        // Any other operation ends the set edits; the check only bounds the value to the known
        // operations.
        RV_CHECK(edits[e].op <= EditOp::replace_with_run);
        break;
      }
    }
  }

  Status rewriteBlockNode(uint32_t v, uint32_t end, size_t firstEdit) {
    const BlockKind kind = doc_.blocks.kind(v);
    uint32_t payload = doc_.blocks.payload(v);
    uint32_t attrs = doc_.blocks.attrs(v);
    InlineRange inlines = doc_.blocks.inlines(v);
    const uint32_t size = doc_.blocks.subtreeSize(v);
    applySetEdits(blockEdits_, firstEdit, v, payload, attrs);

    // Only an inline range that holds an inline edit is rebuilt into new inline nodes; otherwise
    // the block keeps pointing at its old inlines, and an identity span carries their links.
    if (inlines.count > 0 && editWithin(inlineEdits_, inlines.first, uint64_t{inlines.first} + inlines.count)) {
      RV_TRY_ASSIGN(inlines, rebuildInlineRange(inlines));
    } else {
      RV_TRY(appendSpanMap(inlineSpans_, inlines.first, inlines.first, inlines.count));
    }
    const uint32_t index = doc_.blocks.size();
    // Maps just this node; its children get their own spans as they are appended.
    RV_TRY(appendSpanMap(blockSpans_, v, index, 1));
    // A leaf gets its size at once. A node with children gets 0 and a close frame, pushed before
    // its children's frame so that it is popped after all of them.
    if (size == 1) return appendBlock(kind, payload, attrs, inlines, 1);
    RV_TRY(appendBlock(kind, payload, attrs, inlines, 0));
    RV_TRY(work_.push(WorkFrame{index, 0, true}));
    return work_.push(WorkFrame{v + 1, end, false});
  }

  Status copyBlockRun(uint32_t first, uint32_t count) {
    // A replacement run outside the list is a filter's misuse.
    RV_CHECK(uint64_t{first} + count <= doc_.blocks.size());
    const uint32_t newFirst = doc_.blocks.size();
    // The whole run is checked up front, so a run too long for the list fails before any block is
    // appended.
    if (!listHasRoom(newFirst, count)) return Error::LimitExceeded;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t v = first + i;
      const InlineRange inlines = doc_.blocks.inlines(v);
      // Sizes and inline ranges are copied as they are: the run's nodes keep their relative
      // positions, and their inline ranges still name the old inline nodes.
      RV_TRY(appendBlock(doc_.blocks.kind(v), doc_.blocks.payload(v), doc_.blocks.attrs(v), inlines,
                         doc_.blocks.subtreeSize(v)));
      RV_TRY(appendSpanMap(inlineSpans_, inlines.first, inlines.first, inlines.count));
    }
    // One span maps the whole run, since it stays contiguous.
    return appendSpanMap(blockSpans_, first, newFirst, count);
  }

  Status copyInlineRun(uint32_t first, uint32_t count) {
    const uint32_t newFirst = doc_.inlines.size();
    if (!listHasRoom(newFirst, count)) return Error::LimitExceeded;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t g = first + i;
      RV_TRY(appendInline(doc_.inlines.kind(g), doc_.inlines.payload(g), doc_.inlines.attrs(g),
                          doc_.inlines.subtreeSize(g)));
    }
    return appendSpanMap(inlineSpans_, first, newFirst, count);
  }

  // The inline counterpart of rewriteBlockNode. It is also called with firstEdit past the end, for
  // an unedited container whose descendants hold edits, so that no set edit applies.
  Status copyInlineWithPayload(uint32_t g, uint32_t end, size_t firstEdit) {
    const InlineKind kind = doc_.inlines.kind(g);
    uint32_t payload = doc_.inlines.payload(g);
    uint32_t attrs = doc_.inlines.attrs(g);
    applySetEdits(inlineEdits_, firstEdit, g, payload, attrs);
    const uint32_t index = doc_.inlines.size();
    RV_TRY(appendSpanMap(inlineSpans_, g, index, 1));
    if (end - g == 1) return appendInline(kind, payload, attrs, 1);
    RV_TRY(appendInline(kind, payload, attrs, 0));
    RV_TRY(inlineWork_.push(WorkFrame{index, 0, true}));
    return inlineWork_.push(WorkFrame{g + 1, end, false});
  }

  Result<InlineRange> rebuildInlineRange(InlineRange range) {
    const uint32_t before = doc_.inlines.size();
    // This stack is separate from work_ because the range is rebuilt in the middle of the block
    // loop, while work_ still holds frames.
    inlineWork_.clear();
    RV_TRY(inlineWork_.push(WorkFrame{range.first, range.first + range.count, false}));
    while (!inlineWork_.empty()) {
      WorkFrame& top = inlineWork_.back();
      if (top.close) {
        const uint32_t node = top.start;
        inlineWork_.pop();
        RV_CHECK(doc_.inlines.subtreeSize(node) == 0);
        doc_.inlines.setSubtreeSize(node, doc_.inlines.size() - node);
        continue;
      }
      if (top.start == top.end) {
        inlineWork_.pop();
        continue;
      }
      const uint32_t g = top.start;
      const uint32_t end = g + doc_.inlines.subtreeSize(g);
      top.start = end;
      const size_t e = firstEditAtOrAfter(inlineEdits_, g);
      if (e < inlineEdits_.size() && inlineEdits_[e].node == g) {
        switch (inlineEdits_[e].op) {
          case EditOp::drop:
            break;
          case EditOp::unwrap:
            RV_CHECK(inlineKindRow(doc_.inlines.kind(g)).container != 0);
            RV_TRY(inlineWork_.push(WorkFrame{g + 1, end, false}));
            break;
          case EditOp::set_payload:
          case EditOp::set_attributes:
            RV_TRY(copyInlineWithPayload(g, end, e));
            break;
          default:
            RV_UNREACHABLE();  // replace_with_run is for blocks only
        }
      } else if (end - g == 1) {
        RV_TRY(copyInlineRun(g, 1));
      } else if (editWithin(inlineEdits_, uint64_t{g} + 1, end)) {
        RV_TRY(copyInlineWithPayload(g, end, inlineEdits_.size()));
      } else {
        RV_TRY(copyInlineRun(g, end - g));
      }
    }
    // The new range starts where this call began appending; it is empty when every inline was
    // dropped.
    return InlineRange{before, doc_.inlines.size() - before};
  }

  // --- facet links

  // Links of nodes the pass did not rebuild (note bodies and metadata
  // fragments, reached through Document.blockRanges and inlineRanges) keep
  // their nodes: identity spans carry them, where a span map of the root
  // alone would drop every facet of every note whenever a filter edits.
  Status addUntouchedSpans() {
    const uint64_t rootFirst = view_.root.first;
    const uint64_t rootEnd = rootFirst + view_.root.count;
    const bool inlineLinks = view_.inlineFacetRange.count > 0;
    for (const BlockRange& range : doc_.blockRanges) {
      const uint64_t end = uint64_t{range.first} + range.count;
      // Ranges that overlap the root are left to the rebuild's own span maps; an empty range maps
      // nothing.
      if (range.count == 0 || (range.first < rootEnd && end > rootFirst)) continue;
      RV_TRY(blockSpans_.push(SpanMapEntry{range.first, range.first, range.count}));
      if (!inlineLinks) continue;
      // The inline nodes of these blocks keep their indices too.
      for (uint32_t j = range.first; j < end; ++j) {
        const InlineRange inl = doc_.blocks.inlines(j);
        if (inl.count > 0) RV_TRY(inlineSpans_.push(SpanMapEntry{inl.first, inl.first, inl.count}));
      }
    }
    if (inlineLinks) {
      for (const InlineRange& range : doc_.inlineRanges) {
        if (range.count > 0) RV_TRY(inlineSpans_.push(SpanMapEntry{range.first, range.first, range.count}));
      }
    }
    return kOk;
  }

  Result<IndexRange> remapSpans(Vec<FacetLink>& links, IndexRange range, const Vec<SpanMapEntry>& spans) {
    // The old links are copied out first because pushing onto `links` may move its storage while
    // they are still being read.
    Vec<FacetLink> old(&scratch_);
    if (range.count > 0) RV_TRY(old.append(links.data() + range.first, range.count));
    const uint32_t first = nextIndex(links.size());
    // Every old link pushes at most one link, so room for range.count is enough.
    if (!listHasRoom(links.size(), range.count)) return Error::LimitExceeded;
    size_t cursor = 0;
    // The cursor only moves forward, so the walk relies on the range's links ascending by node and
    // on the spans sorted by oldStart; it skips every span that ends at or before the link's node.
    for (const FacetLink& link : old) {
      while (cursor < spans.size() && uint64_t{spans[cursor].oldStart} + spans[cursor].length <= link.node) ++cursor;
      // Every remaining link lies past the last span, so none of them is mapped.
      if (cursor == spans.size()) break;
      const SpanMapEntry& span = spans[cursor];
      // A node before the span was dropped or unwrapped: its link goes.
      if (link.node < span.oldStart) continue;
      // Example: a span {10, 40, 5} and a link on node 12 give a link on node 42.
      RV_TRY(links.push(FacetLink{span.newStart + (link.node - span.oldStart), link.key}));
    }
    old.release();
    std::span<FacetLink> added{links.data() + first, links.size() - first};
    // Unwrapped, replacement and untouched runs can land in any order, so mapped nodes need not
    // keep their old order; the stable sort restores node order among the new links.
    RV_TRY(stableSort(scratch_, added, [](const FacetLink& a, const FacetLink& b) { return a.node < b.node; }));
    return IndexRange{first, static_cast<uint32_t>(added.size())};
  }

  Status remapLinks(DocumentView& out) {
    // The identity spans are added before the sort, since remapSpans needs every span in one
    // ascending walk.
    RV_TRY(addUntouchedSpans());
    auto byOldStart = [](const SpanMapEntry& a, const SpanMapEntry& b) { return a.oldStart < b.oldStart; };
    // The rebuild appends spans in new-index order, which a replacement run can take out of old
    // order, so both maps are sorted by old start.
    RV_TRY(stableSort(scratch_, blockSpans_.span(), byOldStart));
    RV_TRY(stableSort(scratch_, inlineSpans_.span(), byOldStart));
    RV_TRY_ASSIGN(out.blockFacetRange, remapSpans(doc_.blockFacetLinks, view_.blockFacetRange, blockSpans_));
    RV_TRY_ASSIGN(out.inlineFacetRange, remapSpans(doc_.inlineFacetLinks, view_.inlineFacetRange, inlineSpans_));
    // Facet references are rebuilt from the two new link ranges.
    RV_TRY_ASSIGN(out.facetRefRange, mergeFacetLinks(scratch_, doc_, out.blockFacetRange, out.inlineFacetRange));
    return kOk;
  }

  Arena& scratch_;
  Document& doc_;
  const DocumentView& view_;
  std::span<const BlockEdit> blockEdits_;
  std::span<const InlineEdit> inlineEdits_;
  const bool hasLinks_;
  Vec<SpanMapEntry> blockSpans_;
  Vec<SpanMapEntry> inlineSpans_;
  Vec<WorkFrame> work_;
  Vec<WorkFrame> inlineWork_;
  Vec<uint8_t> dirty_;  // per root block: its subtree holds an edit
};

// A new top-level map: the old entries, then the edits in list order, sorted
// by key with the last entry of each key kept, so an edit replaces the
// reader's entry and a key set twice by the filter stays once (the metadata
// JSON refuses repeated keys).
Result<uint32_t> applyMetadataEdits(Arena& scratch, Document& doc, uint32_t oldMap,
                                    std::span<const MetadataEdit> edits) {
  RV_CHECK(oldMap < doc.metadataMaps.size());
  const IndexRange old = doc.metadataMaps[oldMap];
  RV_CHECK(uint64_t{old.first} + old.count <= doc.metadataEntries.size());
  Vec<MetadataEntry> entries(&scratch);
  // The old entries are copied rather than edited, so the old map stays as it was in the Document.
  if (old.count > 0) RV_TRY(entries.append(doc.metadataEntries.data() + old.first, old.count));
  for (const MetadataEdit& edit : edits) {
    // Keys are read by the writers without checks; a filter's bad key is
    // refused like an invalid tree.
    if (uint64_t{edit.key.offset} + edit.key.length > doc.textPool.size()) return Error::InvalidDocument;
    // Each edit's value becomes a new record, even when a later edit of the same key supersedes
    // it.
    RV_TRY_ASSIGN(uint32_t value, pushRecord(doc.metadataValues, edit.value));
    RV_TRY(entries.push(MetadataEntry{edit.key, value}));
  }
  const Document& reading = doc;
  // The sort is stable, so entries with equal keys keep their order: the reader's entry first,
  // then the edits as recorded.
  RV_TRY(stableSort(scratch, entries.span(), [&reading](const MetadataEntry& a, const MetadataEntry& b) {
    return reading.text(a.key) < reading.text(b.key);
  }));
  size_t kept = 0;
  // An entry is kept only when the next one has another key, so the last of each run of equal keys
  // survives. Example: a:1 from the reader, then edits a:2 and a:3, sort to a:1, a:2, a:3, and
  // only a:3 is kept. kept never passes i, so the writes never overwrite an entry not yet read.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && doc.text(entries[i].key) == doc.text(entries[i + 1].key)) continue;
    entries[kept++] = entries[i];
  }
  // The old map stays in the lists; the caller puts the returned index into view.metadata.
  RV_TRY_ASSIGN(uint32_t first, appendRecords(doc.metadataEntries, std::span<const MetadataEntry>(entries.data(), kept)));
  return pushRecord(doc.metadataMaps, IndexRange{first, static_cast<uint32_t>(kept)});
}

// --- one pass

// Walks, records and applies one filter's edits. On error the caller rolls
// the Document back.
Status runPass(Arena& arena, Arena& scratch, const ConversionSettings& settings, const TreeFilter& filter,
               ReportCollector& collector, const DocumentLengths& snapshot, DocumentView& view) {
  Document& doc = *view.document;
  TreeFilterContext ctx(scratch);
  // The context's edit lists live in scratch, while the callback is given the long-lived arena to
  // allocate from.
  ctx.allocator = &arena;
  ctx.view = &view;
  ctx.collector = &collector;
  ctx.limits = settings.limits;
  ctx.document = &doc;

  Walk walk(filter, ctx, view);
  RV_TRY(walk.run());

  auto byNode = [](const auto& a, const auto& b) { return a.node < b.node; };
  // Sorted stably by node for the bisections in the rebuild, keeping several edits of one node in
  // recording order.
  RV_TRY(stableSort(scratch, ctx.blockEdits.span(), byNode));
  RV_TRY(stableSort(scratch, ctx.inlineEdits.span(), byNode));

  const bool treeEdits = !ctx.blockEdits.empty() || !ctx.inlineEdits.empty();
  if (!treeEdits && ctx.metadataEdits.empty()) {
    // A filter that records nothing must have appended nothing either.
    RV_CHECK(unchangedSince(doc, snapshot));
    return kOk;
  }
  // The view changes only after every step has succeeded; on an error it still names the old tree
  // while the caller rolls back.
  DocumentView next = view;
  // Metadata edits alone leave the tree as it is.
  if (treeEdits) {
    Rebuild rebuild(scratch, doc, view, ctx.blockEdits.span(), ctx.inlineEdits.span());
    RV_TRY(rebuild.run(next));
  }
  if (!ctx.metadataEdits.empty()) {
    RV_TRY_ASSIGN(next.metadata, applyMetadataEdits(scratch, doc, view.metadata, ctx.metadataEdits.span()));
  }
  view = next;
  return kOk;
}

// Reports a failed pass and gives the stage's error.
Status reportFailedPass(Arena& arena, ReportCollector& collector, Error error, std::string_view sourceName,
                        std::string_view formatName) {
  // Out of memory passes through without a report, and the other expected errors are reported and
  // turned into Failed; a report that cannot be added returns its own error instead.
  switch (error) {
    case Error::OutOfMemory:
      return error;
    case Error::DepthLimitExceeded:
    case Error::InvalidDocument:
      RV_TRY(collector.addReport(invalidDocumentTreeReport("core.pipeline")));
      return Error::Failed;
    case Error::LimitExceeded:
      RV_TRY(reportInputFailure(arena, collector, error, sourceName, formatName));
      return Error::Failed;
    default:
      RV_UNREACHABLE();
  }
}

}  // namespace

Result<DocumentView> runTreeFilters(Arena& arena, const ConversionSettings& settings, std::string_view sourceName,
                                    std::string_view formatName, const DocumentView& view,
                                    ReportCollector& collector) {
  const FilterRegistry* registry = settings.filters;
  if (registry == nullptr || registry->count == 0) return view;
  RV_CHECK(registry->count <= kMaxTreeFilters);
  RV_CHECK(view.document != nullptr);

  DocumentView current = view;
  for (uint32_t i = 0; i < registry->count; ++i) {
    // With these lengths a failure can cut the Document back, and a pass that recorded nothing can
    // be checked to have appended nothing.
    const DocumentLengths snapshot = snapshotLengths(*current.document);
    Status pass;
    {
      // Edit lists, span maps and work frames live only for the pass.
      Arena scratch(arena.backing());
      // Each filter runs on the view the previous pass left.
      pass = runPass(arena, scratch, settings, registry->slots[i], collector, snapshot, current);
    }
    if (!pass.ok()) {
      // runPass leaves `current` as it was on error, so after the rollback both the Document and
      // the view are as they were before this pass.
      rollbackDocument(*current.document, snapshot);
      return reportFailedPass(arena, collector, pass.error(), sourceName, formatName);
    }
    // Each pass's output is checked against the limits before the next filter sees it; a failure
    // here is reported as an invalid tree, with no rollback.
    if (!validateDocument(current, settings.limits).ok()) {
      RV_TRY(collector.addReport(invalidDocumentTreeReport("core.pipeline")));
      return Error::Failed;
    }
  }
  return current;
}

}  // namespace ravlin
