// The Document: the one in-memory form of a converted document. Two node
// lists in pre-order stored column by column, a text pool that holds every
// string, and side lists for what nodes point to. Nothing in it is a pointer:
// every reference is a 32-bit index into one of its lists (kNone for none).
//
// A Document lives in the conversion's arena and only grows, except for the
// tree-filter stage's rollback to recorded lengths.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/check.h"
#include "core/fill_column.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/inline_payloads.h"
#include "document/kinds.h"
#include "document/records.h"
#include "document/subtree_sizes.h"
#include "document/text_spans.h"

namespace ravlin {

// One column per field, all of the node count's length, so that walks read
// only the columns they need; except the inline ranges, which only inline
// holders have (half the blocks of a table are cells without inlines): a
// bit per block says which blocks have one, the ranges are a list of their
// own, and a count of ranges before every 64 blocks finds a block's range.
class BlockColumns {
 public:
  explicit BlockColumns(Arena* arena)
      : kind_(arena),
        payload_(arena, 0),
        attrs_(arena, kNone),
        rangeBits_(arena),
        rangesBefore_(arena),
        rangeFirst_(arena),
        rangeCount_(arena),
        subtree_(arena, true) {}

  uint32_t size() const { return static_cast<uint32_t>(kind_.size()); }
  // Appends one node, all columns or none.
  Status append(BlockKind kind, uint32_t payload, uint32_t attrs, InlineRange inlines, uint32_t subtreeSize) {
    if (!takes(payload, attrs) || !subtree_.takes(subtreeSize)) {
      return appendGrowing(kind, payload, attrs, inlines, subtreeSize);
    }
    appendTaken(kind, payload, attrs, inlines, subtreeSize);
    return kOk;
  }
  // Appends a node the caller made sure takes() accepts, of a subtree size
  // from 1 to 254.
  [[gnu::always_inline]] void appendTaken(BlockKind kind, uint32_t payload, uint32_t attrs, InlineRange inlines,
                                          uint32_t subtreeSize) {
    pushRange(kind, inlines);
    kind_.pushUnchecked(static_cast<uint8_t>(kind));
    payload_.pushUnchecked(payload);
    attrs_.pushUnchecked(attrs);
    subtree_.pushUnchecked(subtreeSize);
  }
  // Appends a node and its one child, without attributes, where the caller
  // made sure of room for both (as for two appendTaken calls).
  [[gnu::always_inline]] void appendTakenPair(BlockKind kind, uint32_t payload, BlockKind childKind,
                                              uint32_t childPayload, InlineRange childInlines) {
    pushRange(kind, InlineRange{});
    kind_.pushUnchecked(static_cast<uint8_t>(kind));
    pushRange(childKind, childInlines);
    kind_.pushUnchecked(static_cast<uint8_t>(childKind));
    payload_.pushPairUnchecked(payload, childPayload);
    attrs_.pushPairUnchecked(kNone, kNone);
    subtree_.pushPairUnchecked(2, 1);
  }
  // For bulk appends of nodes whose payload and attributes are the columns'
  // fill (payloadColumn() and attrsColumn() null): the first free slots of
  // the other columns. The caller writes at most the reserved nodes there,
  // the inline range of each inline holder among them, in order, at
  // rangeFirst and rangeCount (no other node has one), a subtree size of
  // 255 or more as its byte SubtreeSizes::kLong, then commits them and sets
  // those sizes again through setSubtreeSize.
  struct Tail {
    uint8_t* kind;
    uint32_t* rangeFirst;
    uint32_t* rangeCount;
    uint8_t* subtree;
  };
  // Room for `count` nodes in all, `ranges` inline ranges in all, and for
  // `longSizes` more subtree sizes of 255 or more.
  [[nodiscard]] Status reserveBulk(size_t count, size_t ranges, size_t longSizes);
  Tail tail() {
    const size_t n = kind_.size();
    const size_t r = rangeFirst_.size();
    return {kind_.data() + n, rangeFirst_.data() + r, rangeCount_.data() + r, subtree_.data() + n};
  }
  // Takes `count` nodes written at tail(), `ranges` of them inline holders.
  void commit(size_t count, size_t ranges);
  void truncate(uint32_t count);
  // Gives the columns back to the arena; the list is empty afterwards.
  void release();
  // True when a node with this payload and these attributes can be appended
  // without allocating.
  bool takes(uint32_t payload, uint32_t attrs) const {
    return hasRoom() && payload_.takes(payload) && attrs_.takes(attrs);
  }
  // Nodes of payload 0 without attributes that fit before a column grows.
  size_t spare() const {
    size_t n = kind_.spare();
    for (size_t m : {payload_.spare(), attrs_.spare(), rangeFirst_.spare(), rangeCount_.spare(), subtree_.spare(),
                     bitRoom()}) {
      if (m < n) n = m;
    }
    return n;
  }

  BlockKind kind(uint32_t i) const { return static_cast<BlockKind>(kind_[i]); }
  uint32_t payload(uint32_t i) const { return payload_[i]; }
  uint32_t attrs(uint32_t i) const { return attrs_[i]; }
  // {0, 0} for a node without a range.
  InlineRange inlines(uint32_t i) const {
    RV_CHECK(i < kind_.size());
    if (!hasRange(i)) return InlineRange{};
    const uint32_t r = rangeIndex(i);
    return {rangeFirst_.data()[r], rangeCount_.data()[r]};
  }
  uint32_t subtreeSize(uint32_t i) const { return subtree_[i]; }
  // Whether node `i` has an inline range of its own, and the ranges of the
  // nodes before it: its range's index when it has one.
  [[gnu::always_inline]] bool hasRange(uint32_t i) const { return (rangeBits_.data()[i >> 6] >> (i & 63)) & 1u; }
  [[gnu::always_inline]] uint32_t rangeIndex(uint32_t i) const {
    const uint64_t below = rangeBits_.data()[i >> 6] & ((uint64_t{1} << (i & 63)) - 1);
    return rangesBefore_.data()[i >> 6] + InlinePayloads::countBits(below);
  }

  // A node keeps its range, or its lack of one ({0, 0}), whatever kind it
  // is given.
  void setKind(uint32_t i, BlockKind k) { kind_[i] = static_cast<uint8_t>(k); }
  // Error: OutOfMemory (the column may have to hold every payload).
  [[nodiscard]] Status setPayload(uint32_t i, uint32_t v) {
    RV_TRY(payload_.reserveFor(payload_.size(), v));
    payload_.set(i, v);
    return kOk;
  }
  void setAttrs(uint32_t i, uint32_t v) { attrs_.set(i, v); }
  // A node appended as neither an inline holder nor with a range gets one
  // here, which may have to allocate: the process stops when memory runs
  // out, as for SubtreeSizes::set. (The builder only sets the ranges of
  // inline holders.)
  void setInlines(uint32_t i, InlineRange r) {
    RV_CHECK(i < kind_.size());
    if (!hasRange(i)) {
      if (r.first == 0 && r.count == 0) return;
      insertRange(i);
    }
    const uint32_t k = rangeIndex(i);
    rangeFirst_[k] = r.first;
    rangeCount_[k] = r.count;
  }
  void setSubtreeSize(uint32_t i, uint32_t v) { subtree_.set(i, v); }

  const uint8_t* kindColumn() const { return kind_.data(); }
  SubtreeView subtreeColumn() const { return subtree_.view(); }
  // Null while every payload is 0.
  const uint32_t* payloadColumn() const { return payload_.data(); }
  // Null while no node has attributes.
  const uint32_t* attrsColumn() const { return attrs_.data(); }
  // The ranges, by rangeIndex, and their number.
  uint32_t rangeListSize() const { return static_cast<uint32_t>(rangeFirst_.size()); }
  const uint32_t* rangeFirstColumn() const { return rangeFirst_.data(); }
  const uint32_t* rangeCountColumn() const { return rangeCount_.data(); }

  // The kinds whose nodes have an inline range (the inline holders).
  static bool holdsInlines(BlockKind k) {
    const auto v = static_cast<uint32_t>(k);
    return v < 32 && ((kHolderKinds >> v) & 1u) != 0;
  }
  static constexpr uint32_t kHolderKinds =
      1u << static_cast<uint32_t>(BlockKind::plain) | 1u << static_cast<uint32_t>(BlockKind::paragraph) |
      1u << static_cast<uint32_t>(BlockKind::heading) | 1u << static_cast<uint32_t>(BlockKind::line) |
      1u << static_cast<uint32_t>(BlockKind::definition_term);

 private:
  // A failed growth may leave the columns with unequal capacities, so each
  // one is asked.
  bool hasRoom() const {
    return kind_.spare() != 0 && rangeFirst_.spare() != 0 && rangeCount_.spare() != 0 && subtree_.spare() != 0 &&
           bitRoom() != 0;
  }
  // Nodes the bit words have room for.
  size_t bitRoom() const {
    const size_t words = rangesBefore_.capacity() < rangeBits_.capacity() ? rangesBefore_.capacity()
                                                                           : rangeBits_.capacity();
    return words * 64 > kind_.size() ? words * 64 - kind_.size() : 0;
  }
  // Notes the range of the node about to be appended: one is kept for an
  // inline holder and for any node given a range other than {0, 0}.
  [[gnu::always_inline]] void pushRange(BlockKind kind, InlineRange inlines) {
    const size_t i = kind_.size();
    if ((i & 63) == 0) {
      rangeBits_.pushUnchecked(0);
      rangesBefore_.pushUnchecked(static_cast<uint32_t>(rangeFirst_.size()));
    }
    if (holdsInlines(kind) || inlines.first != 0 || inlines.count != 0) {
      rangeBits_.data()[i >> 6] |= uint64_t{1} << (i & 63);
      rangeFirst_.pushUnchecked(inlines.first);
      rangeCount_.pushUnchecked(inlines.count);
    }
  }
  void insertRange(uint32_t i);
  Status reserveNodes(size_t count, size_t ranges);
  Status appendGrowing(BlockKind kind, uint32_t payload, uint32_t attrs, InlineRange inlines, uint32_t subtreeSize);

  Vec<uint8_t> kind_;
  FillColumn<uint32_t> payload_;
  FillColumn<uint32_t> attrs_;
  Vec<uint64_t> rangeBits_;
  Vec<uint32_t> rangesBefore_;
  Vec<uint32_t> rangeFirst_;
  Vec<uint32_t> rangeCount_;
  SubtreeSizes subtree_;
};

class InlineColumns {
 public:
  explicit InlineColumns(Arena* arena) : kind_(arena), payload_(arena), attrs_(arena, kNone), subtree_(arena, false) {}

  uint32_t size() const { return static_cast<uint32_t>(kind_.size()); }
  Status append(InlineKind kind, uint32_t payload, uint32_t attrs, uint32_t subtreeSize) {
    const auto k = static_cast<uint8_t>(kind);
    if (kind_.spare() == 0 || !payload_.takes(k, payload) || !attrs_.takes(attrs) || !subtree_.takes(subtreeSize)) {
      return appendGrowing(kind, payload, attrs, subtreeSize);
    }
    kind_.pushUnchecked(k);
    payload_.pushUnchecked(k, payload);
    attrs_.pushUnchecked(attrs);
    subtree_.pushUnchecked(subtreeSize);
    return kOk;
  }
  // Room for `count` nodes in all, as long as the new ones are words taking
  // the next text payloads and payload-free kinds (what tail() takes).
  [[nodiscard]] Status reserveBulk(size_t count);
  void truncate(uint32_t count);
  void release();

  // Nodes that fit in every column before one grows, as long as each is a
  // word taking the next text payload (nextTextPayload) or a payload-free
  // kind.
  size_t spare() const {
    size_t n = kind_.spare();
    if (payload_.spare() < n) n = payload_.spare();
    if (attrs_.spare() < n) n = attrs_.spare();
    if (subtree_.spare() < n) n = subtree_.spare();
    return n;
  }
  // For bulk appends: the columns' first free slots. The caller writes at
  // most spare() nodes there and then commits them. `attrs` and `subtree`
  // are null while those columns hold only their fill (no attributes,
  // subtree size 1), which is all such an append may add to them then.
  // `payload` is null while the payloads are not one array: the nodes are
  // then words, whose payloads count up from nextTextPayload(), and
  // payload-free kinds.
  struct Tail {
    uint8_t* kind;
    uint32_t* payload;
    uint32_t* attrs;
    uint8_t* subtree;
  };
  Tail tail() {
    size_t n = kind_.size();
    uint32_t* attrs = attrs_.data();
    uint8_t* subtree = subtree_.data();
    return {kind_.data() + n, payload_.denseTail(), attrs != nullptr ? attrs + n : nullptr,
            subtree != nullptr ? subtree + n : nullptr};
  }
  void commit(uint32_t count) { commit(count, InlinePayloads::CommitSplit{SIZE_MAX, 0, 0}); }
  // commit(count) with the payloads' share-out given.
  void commit(uint32_t count, const InlinePayloads::CommitSplit& split) {
    payload_.commit(kind_.data() + kind_.size(), count, split);
    kind_.commit(count);
    attrs_.commit(count);
    subtree_.commit(count);
  }
  // commit(count) of at most 64 nodes written at tail(), bit k of `words`
  // set where node k of them is a word.
  void commitWords(uint32_t count, uint64_t words) {
    payload_.commitWords(count, words);
    kind_.commit(count);
    attrs_.commit(count);
    subtree_.commit(count);
  }
  // commit(1) of a word written at tail().
  [[gnu::always_inline]] void commitWord() {
    RV_CHECK(kind_.data()[kind_.size()] == static_cast<uint8_t>(InlineKind::text));
    payload_.commitWord();
    kind_.commit(1);
    attrs_.commit(1);
    subtree_.commit(1);
  }
  // The payload a word appended next gets without costing memory.
  uint32_t nextTextPayload() const { return payload_.nextTextPayload(); }

  InlineKind kind(uint32_t i) const { return static_cast<InlineKind>(kind_[i]); }
  uint32_t payload(uint32_t i) const { return payload_.get(i, kind_[i]); }
  uint32_t attrs(uint32_t i) const { return attrs_[i]; }
  uint32_t subtreeSize(uint32_t i) const { return subtree_[i]; }

  // OutOfMemory when the payloads need more room to take the change; the
  // node is then as it was.
  [[nodiscard]] Status setKind(uint32_t i, InlineKind k);
  [[nodiscard]] Status setPayload(uint32_t i, uint32_t v);
  void setAttrs(uint32_t i, uint32_t v) { attrs_.set(i, v); }
  void setSubtreeSize(uint32_t i, uint32_t v) { subtree_.set(i, v); }

  const uint8_t* kindColumn() const { return kind_.data(); }
  // allOne() while every inline has subtree size 1 (no container was added).
  SubtreeView subtreeColumn() const { return subtree_.view(); }
  const InlinePayloads& payloads() const { return payload_; }
  // Null while no inline has attributes.
  const uint32_t* attrsColumn() const { return attrs_.data(); }

 private:
  Status appendGrowing(InlineKind kind, uint32_t payload, uint32_t attrs, uint32_t subtreeSize);

  Vec<uint8_t> kind_;
  InlinePayloads payload_;
  FillColumn<uint32_t> attrs_;
  SubtreeSizes subtree_;
};

// The payloads of the words of a walk that visits every node from `first`
// on in order, at the cost of a counter: ask next(i) for each word i. The
// nodes must not change while a walk lives.
class TextPayloadWalk {
 public:
  // A walk of no list, only to be assigned a real one before next().
  TextPayloadWalk() = default;
  TextPayloadWalk(const InlineColumns& nodes, uint32_t first)
      : payloads_(&nodes.payloads()), dense_(nodes.payloads().denseData()), shifted_(nodes.payloads().hasShifts()) {
    if (dense_ == nullptr && first <= nodes.size()) rank_ = payloads_->textRank(first);
  }
  // Mostly no word is shifted: the walk knows it without asking the column
  // again for every word.
  [[gnu::always_inline]] uint32_t next(uint32_t i) {
    if (dense_ != nullptr) return dense_[i];
    return shifted_ ? rank_++ + payloads_->shiftAt(i) : rank_++;
  }
  // next() for a list the caller knows to hold its payloads neither as an
  // array nor shifted.
  [[gnu::always_inline]] uint32_t nextRank() { return rank_++; }

 private:
  const InlinePayloads* payloads_ = nullptr;
  const uint32_t* dense_ = nullptr;
  bool shifted_ = false;
  uint32_t rank_ = 0;
};

struct Document {
  explicit Document(Arena& arena);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Arena* arena;

  BlockColumns blocks;
  InlineColumns inlines;
  ByteBuffer textPool;  // valid UTF-8, addressed by TextRef
  ByteBuffer preservationData;
  Vec<Attributes> attributes;
  Vec<TextRef> classRefs;
  Vec<AttrPair> attrPairs;
  TextSpanList textSpans;
  Vec<TextRef> codeTexts;
  Vec<RawRecord> rawRecords;
  Vec<MathRecord> mathRecords;
  Vec<uint8_t> headingLevels;
  Vec<ListStyle> listStyles;
  Vec<TableColumns> tableColumns;
  Vec<TableBodyRecord> tableBodies;
  Vec<TableCellRecord> tableCells;
  Vec<ColumnAlignment> columnAlignments;
  Vec<LinkTarget> linkTargets;
  Vec<CitationRecord> citations;
  Vec<IndexRange> citationGroups;
  Vec<BlockRange> blockRanges;
  Vec<InlineRange> inlineRanges;
  Vec<ExtensionRecord> extensions;
  Vec<FacetLink> blockFacetLinks;
  Vec<FacetLink> inlineFacetLinks;
  Vec<FacetRef> facetRefs;
  Vec<ProvenanceFacet> provenanceFacets;
  Vec<StyleFacet> styleFacets;
  Vec<StyleProperty> styleProperties;
  Vec<LayoutFacet> layoutFacets;
  Vec<GridFacet> gridFacets;
  Vec<RevisionFacet> revisionFacets;
  Vec<MediaResource> mediaResources;
  ByteBuffer resourceData;
  Vec<MetadataValue> metadataValues;
  Vec<MetadataEntry> metadataEntries;
  Vec<IndexRange> metadataMaps;
  Vec<IndexRange> metadataArrays;
  Vec<uint32_t> arrayItems;
  Vec<int64_t> integers;
  Vec<double> floats;
  Vec<PreservationRecord> preservationRecords;

  // The bytes of a text; a TextRef past the pool is a programming error.
  std::string_view text(TextRef ref) const {
    RV_CHECK(textInPool(ref));
    return {textPool.data() + ref.offset, ref.length};
  }
  bool textInPool(TextRef ref) const {
    return static_cast<uint64_t>(ref.offset) + ref.length <= textPool.size();
  }
};

// A list length as the index of the next entry; a list that reached 2^32 - 1
// entries cannot be indexed and only a bug lets it grow that far.
inline uint32_t nextIndex(size_t length) {
  RV_CHECK(length < kNone);
  return static_cast<uint32_t>(length);
}

// --- read-only views of sealed, validated documents

struct BlockNodeView {
  BlockKind kind;
  uint32_t attrs;
  uint32_t index;
  BlockRange content;   // {index + 1, subtreeSize - 1}: the whole subtree below
  InlineRange inlines;  // plain, paragraph, line, definition_term, heading
  uint8_t level = 0;    // heading
  TextRef text;         // code_block, raw_block
  TextRef format;       // raw_block
  ListStyle list;       // list
  IndexRange columns;   // table
  TableBodyRecord body;  // table_body
  TableCellRecord cell;  // table_cell
  ExtensionRecord extension;  // extension
};

struct InlineNodeView {
  InlineKind kind;
  uint32_t attrs;
  uint32_t index;
  InlineRange content;  // {index + 1, subtreeSize - 1}
  TextRef text;         // text, code, math, raw
  TextRef format;       // raw
  QuoteKind quote = QuoteKind::single;
  MathDisplay math = MathDisplay::inline_math;
  TextRef url;                // link, image
  TextRef title;              // link, image
  uint32_t resource = kNone;  // image only; always none for a link
  BlockRange blocks;          // note: the note body
  IndexRange citations;       // citation: the group's range
  ExtensionRecord extension;  // extension
};

BlockNodeView viewBlockNode(const Document& doc, uint32_t index);
InlineNodeView viewInlineNode(const Document& doc, uint32_t index);

// Steps through the top-level siblings of a block or inline range by
// subtree sizes.
struct SiblingCursor {
  SubtreeView subtree;
  uint32_t nodeCount;
  uint32_t next;
  uint32_t end;
  bool done() const { return next >= end; }
  // The next sibling's index; advances past its subtree.
  uint32_t take();
};

// The direct children of a block are the siblings of its content.
using BlockChildren = SiblingCursor;
BlockChildren listBlockChildren(const Document& doc, uint32_t index);
SiblingCursor blockSiblings(const Document& doc, BlockRange range);
SiblingCursor inlineSiblings(const Document& doc, InlineRange range);

// True when the range is more than one plain or paragraph block: a table
// cell holding it cannot be written inline.
bool isComplexBlockRange(const Document& doc, BlockRange range);

}  // namespace ravlin
