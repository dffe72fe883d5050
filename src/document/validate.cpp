#include "document/validate.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"
#include "core/utf.h"
#include "document/kinds.h"
#include "platform/helpers.h"

namespace ravlin {

namespace {

constexpr uint32_t kMaxFrames = kMaxBuilderDepth;
// Text pool bytes plus nodes from which validation is shared out: below,
// the few milliseconds saved do not pay for waking helpers on a busy
// machine (conversions side by side of a few megabytes each ran slower).
constexpr uint64_t kSplitMinWork = uint64_t{4} << 20;
// Helpers are parked between runs, so waking seven costs little more than
// waking three; they only start on idle cores.
constexpr size_t kSplitHelpers = 7;

struct BlockFrame {
  uint32_t end;        // index of the node after the container's subtree
  uint32_t extension;  // ExtensionRecord of an extension block, else kNone
  uint32_t outerExtensionFrame;  // nearest enclosing frame of an extension block, else kNone
  uint32_t allowedChildren;      // bit k set: kind k may stand directly in the container
};

// What the block walk needs of a kind, in one place.
struct BlockKindInfo {
  uint64_t payloadBound;  // payload < payloadBound, unless fullPayloadCheck
  uint32_t childMask;     // bit k set: kind k may stand directly in it
  BlockCategory category;
  PayloadClass payloadClass;
  bool fullPayloadCheck;  // the payload's record needs more than an index check
};

// Where a block walk stands between two nodes; the frames below `depth`
// are in the walker's blockStack.
struct BlockWalk {
  uint32_t depth;
  uint32_t parentEnd;
  uint32_t allowed;  // the kinds that may stand in the current parent
  uint32_t innermostExtension;
  uint32_t rangeEnd;
};

struct InlineFrame {
  uint32_t end;
  uint32_t extension;
  uint32_t outerExtensionFrame;
};

// Nonzero iff some byte of `word` is below 0x21: a space, tab, CR, LF or
// another control byte.
uint64_t bytesBelow0x21(uint64_t word) { return bytesBelow(word, 0x21); }

bool isBreakByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Sixteen zero bytes, then sixteen 0xFF bytes: the bytes loaded from
// kPastText + 16 - n are 0xFF exactly from the n-th byte on.
constexpr char kPastText[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// True when none of the n bytes at p is a space, tab, CR or LF; `readable`
// bytes from p may be loaded. Every word of a text comes through here, so
// the common case (at most 16 bytes, away from the pool's end) is one
// sixteen-byte test with no branch on the length: the bytes past the text
// become 0xFF, and a text without any byte below 0x21 holds none of the
// four. Only a text with a control byte is looked at byte by byte.
[[gnu::always_inline]] inline bool noBreakBytes(const char* p, uint32_t n, uint64_t readable) {
  if (n <= 16 && readable >= 16) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPastText + 16 - n)));
    const __m128i low = _mm_cmpeq_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8(0x20)), _mm_setzero_si128());
    if (_mm_movemask_epi8(low) == 0) return true;
#else
    const uint64_t flagged = bytesBelow0x21(loadByteWord(p) | loadByteWord(kPastText + 16 - n)) |
                             bytesBelow0x21(loadByteWord(p + 8) | loadByteWord(kPastText + 24 - n));
    if (flagged == 0) return true;
#endif
  } else if (n > 16) {
    uint64_t flagged = 0;
    for (uint32_t i = 0; i + 8 < n; i += 8) flagged |= bytesBelow0x21(loadByteWord(p + i));
    flagged |= bytesBelow0x21(loadByteWord(p + n - 8));  // may overlap the previous word
    if (flagged == 0) return true;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (isBreakByte(p[i])) return false;
  }
  return true;
}

// What checkCellRun reads, copied out of the Validator by its caller once
// and kept as a local: a walk over many short runs (the cells of a table)
// then does not load it again from the Validator for every run.
struct LeafRunView {
  const uint8_t* kinds;
  SubtreeView subtree;
  const uint32_t* payloads;  // the dense payload column, or null
  const uint32_t* attrs;
  TextSpanView spans;
  uint64_t attrLimit;
  const char* pool;
  uint64_t poolLimit;  // as poolEnd
  uint64_t poolSize;
};

// The whole state of one validateDocument call. The stacks are sized for
// the depth hard cap so that no input can overflow them. The hot walks read
// the node columns through raw pointers: every index is range-checked
// against the column length before it is read.
struct Validator {
  // The stacks stay uninitialized: every frame is written before it is read.
  Validator(const Document& d, const Limits& l) : doc(d), limits(l) {
    uint32_t flowKinds = 0;
    for (uint32_t k = 0; k < kBlockKindCount; ++k) {
      if (isFlowKind(static_cast<BlockKind>(k))) flowKinds |= 1u << k;
    }
    for (const BlockKindRow& row : blockKindTable()) {
      const auto k = static_cast<uint32_t>(row.kind);
      uint32_t listed = 0;
      for (BlockKind child : row.allowedChildren) listed |= 1u << static_cast<uint32_t>(child);
      BlockKindInfo& info = blockInfo[k];
      switch (row.category) {
        case BlockCategory::flow:
          info.childMask = flowKinds;
          break;
        case BlockCategory::figure:
          info.childMask = flowKinds | listed;
          break;
        case BlockCategory::fixed:
          info.childMask = listed;
          break;
        default:
          info.childMask = 0;  // leaves hold no blocks
          break;
      }
      info.category = row.category;
      info.payloadClass = row.payloadClass;
      info.fullPayloadCheck = false;
      switch (row.payloadClass) {
        case PayloadClass::none:
          info.payloadBound = 1;
          break;
        case PayloadClass::listStyle:
          info.payloadBound = doc.listStyles.size();
          break;
        case PayloadClass::tableBody:
          info.payloadBound = doc.tableBodies.size();
          break;
        case PayloadClass::tableCell:
          info.payloadBound = doc.tableCells.size();
          break;
        default:
          info.payloadBound = 0;
          info.fullPayloadCheck = true;
          break;
      }
    }
    topChildMask = flowKinds;
    for (const InlineKindRow& row : inlineKindTable()) {
      const auto k = static_cast<uint32_t>(row.kind);
      inlinePayload[k] = row.payloadClass;
      inlineContainer[k] = row.container != 0;
    }
  }

  const Document& doc;
  const Limits& limits;
  uint64_t nodesSeen = 0;

  const char* pool = doc.textPool.data();
  const uint64_t poolSize = doc.textPool.size();
  // inPool also keeps ends within the 32-bit offsets.
  const uint64_t poolEnd = doc.textPool.size() < kNone ? doc.textPool.size() : kNone;
  const TextSpanList& spans = doc.textSpans;
  const uint64_t spanCount = doc.textSpans.size();
  const uint64_t attrCount = doc.attributes.size();

  const uint32_t blockCount = doc.blocks.size();
  const uint8_t* blockKinds = doc.blocks.kindColumn();
  const SubtreeView blockSubtree = doc.blocks.subtreeColumn();
  const uint32_t* blockPayloads = doc.blocks.payloadColumn();
  const uint32_t* blockAttrs = doc.blocks.attrsColumn();
  const BlockColumns& blockColumns = doc.blocks;

  const uint32_t inlineCount = doc.inlines.size();
  const uint8_t* inlineKinds = doc.inlines.kindColumn();
  const SubtreeView inlineSubtree = doc.inlines.subtreeColumn();
  const uint32_t* inlineDensePayloads = doc.inlines.payloads().denseData();  // null: see TextPayloadWalk
  const uint32_t* inlineAttrs = doc.inlines.attrsColumn();

  // The kind tables as flat arrays.
  BlockKindInfo blockInfo[kBlockKindCount];
  uint32_t topChildMask;  // the kinds that may stand at the top of a range
  PayloadClass inlinePayload[kInlineKindCount];
  bool inlineContainer[kInlineKindCount];

  BlockFrame blockStack[kMaxFrames];
  InlineFrame inlineStack[kMaxFrames];

  bool inPool(TextRef ref) const { return uint64_t{ref.offset} + ref.length <= poolEnd; }
  static bool rangeWithin(IndexRange range, size_t length) { return uint64_t{range.first} + range.count <= length; }

  // Counts nodes of the reachable trees, a whole range before it is walked.
  // A walk either visits every node of its range or fails, so counting up
  // front refuses the same documents as counting node by node, and it also
  // bounds the work of ranges that repeat one another.
  bool countNodes(uint32_t count) {
    nodesSeen += count;
    return nodesSeen <= limits.max_nodes;
  }

  // A text span in the pool without space, tab, CR or LF.
  bool checkTextSpan(uint32_t span) const {
    if (span >= spanCount) return false;
    const TextRef ref = spans[span];
    const uint64_t end = uint64_t{ref.offset} + ref.length;
    if (end > poolEnd) return false;
    return noBreakBytes(pool + ref.offset, ref.length, doc.textPool.size() - ref.offset);
  }

  bool checkPayloadRef(PayloadClass payloadClass, uint32_t payload) const {
    switch (payloadClass) {
      case PayloadClass::none:
        return payload == 0;
      case PayloadClass::headingLevel:
        return payload < doc.headingLevels.size() && doc.headingLevels[payload] >= 1 &&
               doc.headingLevels[payload] <= 6;
      case PayloadClass::listStyle:
        return payload < doc.listStyles.size();
      case PayloadClass::codeText:
        return payload < doc.codeTexts.size() && inPool(doc.codeTexts[payload]);
      case PayloadClass::raw:
        return payload < doc.rawRecords.size() && inPool(doc.rawRecords[payload].format) &&
               inPool(doc.rawRecords[payload].text);
      case PayloadClass::tableColumns:
        return payload < doc.tableColumns.size() &&
               rangeWithin(doc.tableColumns[payload], doc.columnAlignments.size());
      case PayloadClass::tableBody:
        return payload < doc.tableBodies.size();
      case PayloadClass::tableCell:
        return payload < doc.tableCells.size();
      case PayloadClass::text:
        return payload < doc.textSpans.size() && inPool(doc.textSpans[payload]);
      case PayloadClass::math:
        return payload < doc.mathRecords.size() && inPool(doc.mathRecords[payload].text);
      case PayloadClass::linkTarget:
        return payload < doc.linkTargets.size() && inPool(doc.linkTargets[payload].url) &&
               inPool(doc.linkTargets[payload].title);
      case PayloadClass::note:
        return payload < doc.blockRanges.size();
      case PayloadClass::citationGroup:
        return payload < doc.citationGroups.size() && rangeWithin(doc.citationGroups[payload], doc.citations.size());
      case PayloadClass::smallValue:
        return payload <= 1;
      case PayloadClass::extension: {
        if (payload >= doc.extensions.size()) return false;
        const ExtensionRecord& e = doc.extensions[payload];
        return e.owner.length > 0 && e.extension_name.length > 0 && inPool(e.owner) && inPool(e.extension_name);
      }
    }
    return false;
  }

  // The records themselves are checked once in checkSharedRecords; a node
  // only needs a valid index, however many nodes share one record. kNone
  // wraps to 0 and passes.
  bool checkAttrs(uint32_t attrs) const { return uint64_t{static_cast<uint32_t>(attrs + 1)} <= attrCount; }

  bool sameOwner(uint32_t extensionA, uint32_t extensionB) const {
    return doc.text(doc.extensions[extensionA].owner) == doc.text(doc.extensions[extensionB].owner);
  }

  bool validateInlines(InlineRange range);
  uint32_t checkLeafRun(uint32_t b, uint32_t end, bool& afterText, TextPayloadWalk& words) const;
  LeafRunView leafRunView() const {
    return {inlineKinds, inlineSubtree, inlineDensePayloads, inlineAttrs, spans.view(),
            attrCount,   pool,          poolEnd,             poolSize};
  }
  uint32_t skipCells(uint32_t j, uint32_t parentEnd, uint32_t depth, bool& failed);
  template <bool kBare>
  uint32_t skipCellsOf(uint32_t j, uint32_t parentEnd, uint32_t depth, bool& failed);
  bool validateTree(BlockRange range);
  [[gnu::always_inline]] inline bool walkBlocks(uint32_t j, uint32_t stop, BlockWalk& walk);
  bool checkSharedRecords() const;
};

// Checks the run of words, spaces and soft breaks (subtree size 1) from `b`
// up to `end` and returns where it stops: at a node of another kind or
// size, or at `end`; kNone at the first node of the run that is invalid.
// `afterText` carries whether the parent's last child was a text; `words`
// gives the words' payloads, and has been asked for every word before `b`
// in the walk. This one serves the leaves of table cells, many short runs
// in a row; Validator::checkLeafRun the leaves of the general walk.
// `kBare`: the caller knows the subtree, attribute and payload columns are
// null and no word payload is shifted.
template <bool kBare>
[[gnu::always_inline]] inline uint32_t checkCellRun(const LeafRunView& v, uint32_t b, uint32_t end, bool& afterText,
                                                    TextPayloadWalk& words) {
  for (; b < end; ++b) {
    const uint32_t kind = v.kinds[b];
    // A null column holds only its fill: subtree size 1, no attributes.
    if constexpr (kBare) {
      if (kind > static_cast<uint32_t>(InlineKind::soft_break)) return b;
    } else {
      if ((!v.subtree.allOne() && v.subtree.bytes[b] != 1) || kind > static_cast<uint32_t>(InlineKind::soft_break)) {
        return b;
      }
      if (v.attrs != nullptr && uint64_t{static_cast<uint32_t>(v.attrs[b] + 1)} > v.attrLimit) return kNone;  // as checkAttrs
    }
    if (kind == static_cast<uint32_t>(InlineKind::text)) {
      const uint32_t payload = kBare ? words.nextRank() : words.next(b);
      if (afterText || payload >= v.spans.count) return kNone;
      const TextRef ref = v.spans[payload];
      if (uint64_t{ref.offset} + ref.length > v.poolLimit) return kNone;
      if (!noBreakBytes(v.pool + ref.offset, ref.length, v.poolSize - ref.offset)) return kNone;
      afterText = true;
    } else {
      // Outside the array a payload-free kind holds 0.
      if (!kBare && v.payloads != nullptr && v.payloads[b] != 0) return kNone;
      afterText = false;
    }
  }
  return end;
}

// checkCellRun for the general walk, the columns read from the validator:
// the same tests, laid out as the walk over the leaves of text documents
// runs fastest (through a view it ran measurably slower).
[[gnu::always_inline]] inline uint32_t Validator::checkLeafRun(uint32_t b, uint32_t end, bool& afterText,
                                                               TextPayloadWalk& words) const {
  const uint8_t* const kinds = inlineKinds;
  const SubtreeView subtree = inlineSubtree;
  const uint32_t* const payloads = inlineDensePayloads;
  const uint32_t* const attrs = inlineAttrs;
  const TextSpanList& textSpans = spans;
  const uint64_t textSpanCount = spanCount;
  const uint64_t attrLimit = attrCount;
  const char* const poolBytes = pool;
  const uint64_t poolLimit = poolEnd;
  const uint64_t bytesInPool = poolSize;
  for (; b < end; ++b) {
    const uint32_t kind = kinds[b];
    if ((!subtree.allOne() && subtree.bytes[b] != 1) || kind > static_cast<uint32_t>(InlineKind::soft_break)) return b;
    if (attrs != nullptr && uint64_t{static_cast<uint32_t>(attrs[b] + 1)} > attrLimit) return kNone;  // as checkAttrs
    if (kind == static_cast<uint32_t>(InlineKind::text)) {
      const uint32_t payload = words.next(b);
      if (afterText || payload >= textSpanCount) return kNone;
      const TextRef ref = textSpans[payload];
      if (uint64_t{ref.offset} + ref.length > poolLimit) return kNone;
      if (!noBreakBytes(poolBytes + ref.offset, ref.length, bytesInPool - ref.offset)) return kNone;
      afterText = true;
    } else {
      if (payloads != nullptr && payloads[b] != 0) return kNone;
      afterText = false;
    }
  }
  return end;
}

bool Validator::validateInlines(InlineRange range) {
  if (!rangeWithin(range, inlineCount)) return false;
  if (!countNodes(range.count)) return false;
  const uint32_t rangeEnd = range.first + range.count;
  uint32_t depth = 0;
  uint32_t parentEnd = rangeEnd;
  bool afterText = false;  // the current parent's last child was a text
  uint32_t innermostExtension = kNone;  // frame index
  TextPayloadWalk words(doc.inlines, range.first);

  uint32_t b = range.first;
  for (;;) {
    b = checkLeafRun(b, parentEnd, afterText, words);
    if (b == kNone) return false;
    if (b == parentEnd) {
      if (depth == 0) return true;
      // Containers are closed here, and the last child of the parent is then
      // the container itself.
      do {
        --depth;
        if (innermostExtension == depth) innermostExtension = inlineStack[depth].outerExtensionFrame;
        parentEnd = depth > 0 ? inlineStack[depth - 1].end : rangeEnd;
      } while (depth > 0 && b == parentEnd);
      afterText = false;
      continue;
    }

    const uint32_t size = inlineSubtree[b];
    if (size < 1 || uint64_t{b} + size > parentEnd) return false;
    const uint32_t rawKind = inlineKinds[b];
    if (rawKind >= kInlineKindCount) return false;
    const auto kind = static_cast<InlineKind>(rawKind);
    if (afterText && kind == InlineKind::text) return false;
    afterText = kind == InlineKind::text;

    if (inlineAttrs != nullptr && !checkAttrs(inlineAttrs[b])) return false;
    const uint32_t payload = kind == InlineKind::text ? words.next(b) : doc.inlines.payload(b);
    if (!checkPayloadRef(inlinePayload[rawKind], payload)) return false;

    if (kind == InlineKind::link && doc.linkTargets[payload].resource != kNone) return false;
    if (kind == InlineKind::image) {
      uint32_t resource = doc.linkTargets[payload].resource;
      if (resource != kNone && resource >= doc.mediaResources.size()) return false;
    }
    if (kind == InlineKind::text && !checkTextSpan(payload)) return false;

    uint32_t extension = kNone;
    if (kind == InlineKind::extension) {
      if (size == 1) return false;
      for (uint32_t f = innermostExtension; f != kNone; f = inlineStack[f].outerExtensionFrame) {
        if (sameOwner(inlineStack[f].extension, payload)) return false;
      }
      extension = payload;
    }

    if (inlineContainer[rawKind]) {
      if (size > 1) {
        if (depth >= limits.max_depth) return false;
        inlineStack[depth] = {b + size, extension, innermostExtension};
        if (extension != kNone) innermostExtension = depth;
        ++depth;
        parentEnd = b + size;
        afterText = false;
      }
    } else if (size != 1) {
      return false;
    }
    ++b;
  }
}

// A table row is mostly cells that are empty or hold one plain leaf of
// words. Such cells are checked here as a whole, with no frame for the cell:
// the frame would only restore what the row's frame already holds. Returns
// the first node not taken, which the general walk then checks; a cell this
// path cannot vouch for is left to it, so both refuse the same trees.
uint32_t Validator::skipCells(uint32_t j, uint32_t parentEnd, uint32_t depth, bool& failed) {
  // Tables read from spreadsheets and CSV files mostly have no attributes,
  // no inline containers, only block payloads of 0 and words whose payloads
  // count up, which a walk knowing it need not test node by node.
  const bool bare = blockAttrs == nullptr && inlineAttrs == nullptr && inlineSubtree.allOne() &&
                    inlineDensePayloads == nullptr && !doc.inlines.payloads().hasShifts() &&
                    !blockSubtree.allOne() && blockPayloads == nullptr &&
                    blockInfo[static_cast<uint32_t>(BlockKind::table_cell)].payloadBound > 0 &&
                    blockInfo[static_cast<uint32_t>(BlockKind::plain)].payloadBound > 0;
  return bare ? skipCellsOf<true>(j, parentEnd, depth, failed) : skipCellsOf<false>(j, parentEnd, depth, failed);
}

// skipCells; with kBare, the tests its caller found to pass for every node
// (see there) are left out.
template <bool kBare>
uint32_t Validator::skipCellsOf(uint32_t j, uint32_t parentEnd, uint32_t depth, bool& failed) {
  constexpr uint32_t kCell = static_cast<uint32_t>(BlockKind::table_cell);
  constexpr uint32_t kPlain = static_cast<uint32_t>(BlockKind::plain);
  const uint8_t* const kinds = blockKinds;
  const SubtreeView subtree = blockSubtree;
  const uint32_t* const payloads = blockPayloads;
  const uint32_t* const attrs = blockAttrs;
  const BlockColumns& columns = blockColumns;
  const uint64_t cellBound = blockInfo[kCell].payloadBound;
  const uint64_t plainBound = blockInfo[kPlain].payloadBound;
  const bool leafFits = depth < limits.max_depth;
  // The cells' words follow one another in the inline list, so one walk
  // over their payloads serves the whole row: it is set up again only where
  // a cell's words do not start where the last cell's ended. The node count
  // stays in a local, so that nothing the walk reads is reloaded per cell.
  TextPayloadWalk words(doc.inlines, kNone);
  const LeafRunView run = leafRunView();
  uint32_t walkAt = kNone;
  uint64_t seen = nodesSeen;
  const uint64_t maxNodes = limits.max_nodes;
  // A cell and its leaf as the builder makes them are told by one load of
  // their two kinds, one of their two sizes and one of their two inline
  // counts (the cell's must be 0): the leaf's inlines, or false for a pair
  // to take the tests one by one.
  const auto builtPair = [&](uint32_t cell, uint32_t& first, uint32_t& count) {
    if (cell + 1 >= parentEnd || !leafFits) return false;
    uint16_t pairKinds;
    uint16_t pairSizes;
    std::memcpy(&pairKinds, kinds + cell, 2);
    std::memcpy(&pairSizes, subtree.bytes + cell, 2);
    // A cell has no range as the builder makes it, and its leaf one.
    if (pairKinds != (kCell | kPlain << 8) || pairSizes != (2 | 1 << 8) || columns.hasRange(cell)) return false;
    const uint32_t r = columns.rangeIndex(cell + 1);
    first = columns.rangeFirstColumn()[r];
    count = columns.rangeCountColumn()[r];
    return true;
  };
  while (j < parentEnd && kinds[j] == kCell) {
    uint32_t leafFirst = 0;
    uint32_t leafCount = 0;
    bool built = false;
    if constexpr (kBare) built = builtPair(j, leafFirst, leafCount);
    if (!built) {
      const uint32_t size = subtree[j];
      if constexpr (!kBare) {
        if (attrs != nullptr && !checkAttrs(attrs[j])) break;
        if ((payloads != nullptr ? payloads[j] : 0) >= cellBound) break;
      }
      if (columns.inlines(j).count != 0) break;
      if (size == 1) {
        ++j;
        continue;
      }
      const uint32_t leaf = j + 1;
      if (size != 2 || !leafFits || leaf >= parentEnd || kinds[leaf] != kPlain || subtree[leaf] != 1) break;
      if constexpr (!kBare) {
        if (attrs != nullptr && !checkAttrs(attrs[leaf])) break;
        if ((payloads != nullptr ? payloads[leaf] : 0) >= plainBound) break;
      }
      const InlineRange leafRange = columns.inlines(leaf);
      leafFirst = leafRange.first;
      leafCount = leafRange.count;
    }
    const uint32_t first = leafFirst;
    const uint32_t count = leafCount;
    if (!rangeWithin({first, count}, inlineCount)) break;
    if (first != walkAt) words = TextPayloadWalk(doc.inlines, first);
    bool afterText = false;
    if (checkCellRun<kBare>(run, first, first + count, afterText, words) != first + count) break;
    walkAt = first + count;
    seen += count;
    if (seen > maxNodes) {
      nodesSeen = seen;
      failed = true;
      return j;
    }
    j += 2;
  }
  nodesSeen = seen;
  return j;
}

bool Validator::validateTree(BlockRange range) {
  if (!rangeWithin(range, blockCount)) return false;
  if (!countNodes(range.count)) return false;
  const uint32_t rangeEnd = range.first + range.count;
  BlockWalk walk{0, rangeEnd, topChildMask, kNone, rangeEnd};
  return walkBlocks(range.first, rangeEnd, walk);
}

// The block walk of a tree from node `j`, in the state `walk` (whose frames
// are in blockStack), up to `stop`: the tree's end, or for a piece of it a
// node where a subtree at the walk's starting depth begins. On success
// `walk` is the state at `stop`; frames ending at `stop` are not yet closed.
[[gnu::always_inline]] inline bool Validator::walkBlocks(uint32_t j, uint32_t stop, BlockWalk& walk) {
  const uint8_t* const kinds = blockKinds;
  const SubtreeView subtree = blockSubtree;
  const uint32_t* const payloads = blockPayloads;
  const uint32_t* const attrs = blockAttrs;
  const BlockColumns& columns = blockColumns;
  const uint32_t rangeEnd = walk.rangeEnd;
  uint32_t depth = walk.depth;
  uint32_t parentEnd = walk.parentEnd;
  uint32_t allowed = walk.allowed;
  uint32_t innermostExtension = walk.innermostExtension;
  // The cell path needs table_cell allowed where it stands and plain in it.
  constexpr uint32_t kCell = static_cast<uint32_t>(BlockKind::table_cell);
  const bool cellsFast = !subtree.allOne() && !blockInfo[kCell].fullPayloadCheck &&
                         blockInfo[kCell].category != BlockCategory::inlineHolder &&
                         blockInfo[kCell].category != BlockCategory::textLeaf &&
                         ((blockInfo[kCell].childMask >> static_cast<uint32_t>(BlockKind::plain)) & 1u) != 0 &&
                         blockInfo[static_cast<uint32_t>(BlockKind::plain)].category == BlockCategory::inlineHolder &&
                         !blockInfo[static_cast<uint32_t>(BlockKind::plain)].fullPayloadCheck;

  for (; j < stop; ++j) {
    // Only a frame can end before rangeEnd, so the top of the range stops this.
    while (j == parentEnd) {
      --depth;
      if (innermostExtension == depth) innermostExtension = blockStack[depth].outerExtensionFrame;
      parentEnd = depth > 0 ? blockStack[depth - 1].end : rangeEnd;
      allowed = depth > 0 ? blockStack[depth - 1].allowedChildren : topChildMask;
    }
    if (cellsFast && kinds[j] == kCell && ((allowed >> kCell) & 1u) != 0) {
      bool failed = false;
      // A piece's cells end at its stop; within a subtree the parent ends first.
      const uint32_t next = skipCells(j, parentEnd < stop ? parentEnd : stop, depth, failed);
      if (failed) return false;
      if (next != j) {
        j = next - 1;  // the loop steps to `next`
        continue;
      }
    }
    const uint32_t size = subtree[j];
    if (size < 1 || uint64_t{j} + size > parentEnd) return false;

    const uint32_t rawKind = kinds[j];
    if (rawKind >= kBlockKindCount || ((allowed >> rawKind) & 1u) == 0) return false;
    const BlockKindInfo& info = blockInfo[rawKind];

    if (attrs != nullptr && !checkAttrs(attrs[j])) return false;
    const uint32_t payload = payloads != nullptr ? payloads[j] : 0;
    if (info.fullPayloadCheck ? !checkPayloadRef(info.payloadClass, payload) : payload >= info.payloadBound) {
      return false;
    }

    const InlineRange inlines = columns.inlines(j);
    if (info.category == BlockCategory::inlineHolder) {
      if (!validateInlines(inlines)) return false;
    } else if (inlines.count != 0) {
      return false;
    }

    uint32_t extension = kNone;
    if (rawKind == static_cast<uint32_t>(BlockKind::extension)) {
      if (size == 1) return false;
      for (uint32_t f = innermostExtension; f != kNone; f = blockStack[f].outerExtensionFrame) {
        if (sameOwner(blockStack[f].extension, payload)) return false;
      }
      extension = payload;
    }

    if (info.category == BlockCategory::inlineHolder || info.category == BlockCategory::textLeaf) {
      if (size != 1) return false;
    } else if (size > 1) {
      if (depth >= limits.max_depth) return false;
      blockStack[depth] = {j + size, extension, innermostExtension, info.childMask};
      if (extension != kNone) innermostExtension = depth;
      ++depth;
      parentEnd = j + size;
      allowed = info.childMask;
    }
  }
  walk = {depth, parentEnd, allowed, innermostExtension, rangeEnd};
  return true;
}

// Records that nodes reach only through other records: attribute sets and
// citations. Checked once each, so a record shared by many nodes costs once.
bool Validator::checkSharedRecords() const {
  for (const Attributes& a : doc.attributes) {
    if (!inPool(a.id) || !rangeWithin(a.classes, doc.classRefs.size()) || !rangeWithin(a.pairs, doc.attrPairs.size())) {
      return false;
    }
  }
  for (const TextRef& c : doc.classRefs) {
    if (!inPool(c)) return false;
  }
  for (const AttrPair& p : doc.attrPairs) {
    if (!inPool(p.key) || !inPool(p.value)) return false;
  }
  // The writers follow a citation's prefix and suffix runs.
  for (const CitationRecord& c : doc.citations) {
    if (!inPool(c.id) || !rangeWithin(c.prefix, doc.inlines.size()) || !rangeWithin(c.suffix, doc.inlines.size())) {
      return false;
    }
  }
  return true;
}

template <class Row>
bool keyInTable(const Vec<Row>& rows, uint32_t key) {
  size_t lo = 0, hi = rows.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (rows[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < rows.size() && rows[lo].key == key;
}

template <class Row>
bool keysAscending(const Vec<Row>& rows, bool strictly) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (strictly ? rows[i].key <= rows[i - 1].key : rows[i].key < rows[i - 1].key) return false;
  }
  return true;
}

bool linksAscendingBelow(const Vec<FacetLink>& links, IndexRange range, uint32_t nodeCount) {
  for (uint32_t i = 0; i < range.count; ++i) {
    const FacetLink& link = links[range.first + i];
    if (link.node >= nodeCount) return false;
    if (i > 0 && link.node <= links[range.first + i - 1].node) return false;
  }
  return true;
}

bool validateSideTablesOf(const Validator& v, const DocumentView& view) {
  const Document& doc = v.doc;
  const Limits& limits = v.limits;

  if (!Validator::rangeWithin(view.blockFacetRange, doc.blockFacetLinks.size()) ||
      !linksAscendingBelow(doc.blockFacetLinks, view.blockFacetRange, doc.blocks.size())) {
    return false;
  }
  if (!Validator::rangeWithin(view.inlineFacetRange, doc.inlineFacetLinks.size()) ||
      !linksAscendingBelow(doc.inlineFacetLinks, view.inlineFacetRange, doc.inlines.size())) {
    return false;
  }
  if (!Validator::rangeWithin(view.facetRefRange, doc.facetRefs.size()) ||
      uint64_t{view.facetRefRange.count} != uint64_t{view.blockFacetRange.count} + view.inlineFacetRange.count) {
    return false;
  }
  for (uint32_t i = 0; i < view.facetRefRange.count; ++i) {
    const FacetRef ref = doc.facetRefs[view.facetRefRange.first + i];
    const uint32_t index = ref & ~kInlineFacetRefBit;
    const bool isInline = (ref & kInlineFacetRefBit) != 0;
    const IndexRange range = isInline ? view.inlineFacetRange : view.blockFacetRange;
    if (index < range.first || index - range.first >= range.count) return false;
    const uint32_t key = isInline ? doc.inlineFacetLinks[index].key : doc.blockFacetLinks[index].key;
    if (i > 0) {
      const FacetRef prev = doc.facetRefs[view.facetRefRange.first + i - 1];
      const uint32_t prevIndex = prev & ~kInlineFacetRefBit;
      const uint32_t prevKey = (prev & kInlineFacetRefBit) != 0 ? doc.inlineFacetLinks[prevIndex].key
                                                                : doc.blockFacetLinks[prevIndex].key;
      if (key <= prevKey) return false;
    }
    if (!keyInTable(doc.provenanceFacets, key) && !keyInTable(doc.styleFacets, key) &&
        !keyInTable(doc.layoutFacets, key) && !keyInTable(doc.gridFacets, key) &&
        !keyInTable(doc.revisionFacets, key)) {
      return false;
    }
  }

  const uint64_t rows = uint64_t{doc.provenanceFacets.size()} + doc.styleFacets.size() +
                        doc.styleProperties.size() + doc.layoutFacets.size() + doc.gridFacets.size() +
                        doc.revisionFacets.size();
  if (rows > limits.max_facet_rows) return false;

  if (!keysAscending(doc.provenanceFacets, true)) return false;
  for (const ProvenanceFacet& p : doc.provenanceFacets) {
    if (!v.inPool(p.plugin) || !v.inPool(p.member) || !v.inPool(p.original_geometry)) return false;
  }
  if (!keysAscending(doc.styleFacets, true)) return false;
  for (const StyleFacet& s : doc.styleFacets) {
    if (!v.inPool(s.name) || !v.inPool(s.role) || !v.inPool(s.language)) return false;
  }
  if (!keysAscending(doc.layoutFacets, true)) return false;
  if (!keysAscending(doc.gridFacets, true)) return false;
  for (const GridFacet& g : doc.gridFacets) {
    if (!v.inPool(g.sheet) || !v.inPool(g.formula) || !v.inPool(g.cached)) return false;
  }
  if (!keysAscending(doc.revisionFacets, false)) return false;
  for (const RevisionFacet& r : doc.revisionFacets) {
    if (!v.inPool(r.author) || !v.inPool(r.timestamp) || !v.inPool(r.note)) return false;
  }
  for (const GridFacet& g : doc.gridFacets) {
    if (g.merge_rows < 1 || g.merge_cols < 1 || g.row_height < 0 || g.column_width < 0) return false;
  }
  for (const StyleFacet& s : doc.styleFacets) {
    if (!Validator::rangeWithin(s.properties, doc.styleProperties.size())) return false;
  }

  if (doc.mediaResources.size() > limits.max_resources) return false;
  if (doc.resourceData.size() > limits.max_resource_bytes) return false;
  for (const MediaResource& m : doc.mediaResources) {
    if (!v.inPool(m.name) || !v.inPool(m.mime) || !v.inPool(m.alt)) return false;
    if (!Validator::rangeWithin(m.data, doc.resourceData.size())) return false;
    if (m.name.length == 0 || m.mime.length == 0) return false;
    switch (m.kind) {
      case MediaResourceKind::embedded:
        if (m.data.count == 0) return false;
        break;
      case MediaResourceKind::external:
        if (m.data.count != 0) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The pool less the plugin ids of the view's preservation records, whose
// records must themselves lie in their lists. Sealing appends those ids
// outside the builder's text budget; counting them would refuse a document
// whose reader used the budget exactly, as if the engine were defective.
bool readerTextWithinBudget(const Validator& v, const DocumentView& view) {
  const Document& doc = v.doc;
  uint64_t preservedIds = 0;
  for (uint32_t i = 0; i < view.preservation.count; ++i) {
    const PreservationRecord& r = doc.preservationRecords[view.preservation.first + i];
    if (!v.inPool(TextRef{r.name.first, r.name.count})) return false;
    if (!Validator::rangeWithin(r.data, doc.preservationData.size())) return false;
    preservedIds += r.name.count;
  }
  const uint64_t pool = doc.textPool.size();
  const uint64_t readerText = pool > preservedIds ? pool - preservedIds : 0;
  return readerText <= v.limits.max_decoded_text_bytes;
}

// A large document is validated in pieces that share nothing but the
// read-only Document, each on whichever thread takes it; the verdict is the
// conjunction of theirs and of the checks the calling thread makes, which
// is the one walk's verdict, since that walk fails exactly when one of its
// checks does, and no check depends on the order of the others.
//
// The text pool is cut before bytes that are not continuation bytes: a cut
// there falls between two characters when the whole is valid, and pieces
// that are each valid make a valid whole, so the whole is valid exactly
// when every piece is.
//
// The main tree is cut between sibling subtrees, found by following the
// subtree sizes from a parent's first child. A node larger than a piece (a
// table, its sections) is checked by the calling thread as the walk would
// check it there, and its children are cut in turn; a piece then starts
// with a copy of the frames above it, so that it checks what the one walk
// checks there (allowed children, parents' ends, the depth bound, the
// extension owners above). Word payloads are found from a word's position,
// wherever a walk starts. The node budget is a sum: each piece counts its
// own nodes and fails once they alone exceed it, and the calling thread
// adds up the rest. Where the sizes do not chain up, the tree is left to
// the one walk.

constexpr uint32_t kMaxPieces = 64;
// Levels of large nodes the cutting goes down through.
constexpr uint32_t kSplitDepth = 8;
// Each level open when the pieces run out closes with one more.
constexpr uint32_t kPieceSlots = kMaxPieces + kSplitDepth + 1;

struct TreePiece {
  uint32_t first;
  uint32_t stop;
  BlockWalk walk;
  BlockFrame frames[kSplitDepth];  // the frames above the piece, walk.depth of them
  bool ok;
  uint64_t nodes;
};

struct TextPiece {
  uint64_t first;
  uint64_t size;
  bool ok;
};

struct SplitRun {
  const Document* doc;
  const Limits* limits;
  uint32_t pieceNodes;
  uint32_t treeCount = 0;
  uint32_t textCount = 0;
  TreePiece trees[kPieceSlots];
  TextPiece texts[kMaxPieces];
  // Set by the first piece that fails: the pieces not yet started need not run.
  std::atomic<bool> failed{false};
};

void addTreePiece(SplitRun& run, const Validator& v, uint32_t first, uint32_t stop, const BlockWalk& walk) {
  RV_CHECK(run.treeCount < kPieceSlots && walk.depth <= kSplitDepth);
  TreePiece& p = run.trees[run.treeCount++];
  p.first = first;
  p.stop = stop;
  p.walk = walk;
  std::memcpy(p.frames, v.blockStack, walk.depth * sizeof(BlockFrame));
  p.ok = false;
  p.nodes = 0;
}

enum class Plan { pieces, invalid, serial };

// Cuts the siblings [first, end), which the walk `walk` stands before, into
// pieces of about run.pieceNodes nodes. `v` checks the large nodes itself;
// its frames below walk.depth are the ones above the siblings. Recursion is
// bounded by kSplitDepth.
Plan planSiblings(Validator& v, SplitRun& run, uint32_t first, uint32_t end, const BlockWalk& walk) {
  uint32_t start = first;
  uint32_t k = first;
  // Each step waits for the size before it, and a large table's rows span
  // megabytes of sizes that no cache here holds: fetch them well ahead.
  constexpr uint32_t kAhead = 2048;
  const uint8_t* const sizes = v.blockSubtree.bytes;
  while (k < end) {
    if (sizes != nullptr && end - k > kAhead) __builtin_prefetch(sizes + k + kAhead);
    const uint32_t size = v.blockSubtree[k];
    if (size < 1 || uint64_t{k} + size > end) return Plan::serial;
    const bool room = run.treeCount < kMaxPieces;
    if (size > run.pieceNodes && walk.depth < kSplitDepth && room) {
      if (start < k) addTreePiece(run, v, start, k, walk);
      BlockWalk inner = walk;
      if (!v.walkBlocks(k, k + 1, inner)) return Plan::invalid;
      // A node larger than 1 that the walk takes is a container.
      if (inner.depth != walk.depth + 1) return Plan::serial;
      const Plan plan = planSiblings(v, run, k + 1, k + size, inner);
      if (plan != Plan::pieces) return plan;
      k += size;
      start = k;
      continue;
    }
    k += size;
    if (k - start >= run.pieceNodes && room) {
      addTreePiece(run, v, start, k, walk);
      start = k;
    }
  }
  if (start < end) addTreePiece(run, v, start, end, walk);
  return Plan::pieces;
}

void planText(SplitRun& run, const ByteBuffer& pool, uint32_t pieces) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(pool.data());
  const uint64_t size = pool.size();
  uint64_t start = 0;
  for (uint32_t i = 1; i < pieces; ++i) {
    uint64_t cut = size * i / pieces;
    if (cut <= start) continue;
    // A character has at most three continuation bytes: with none but
    // continuation bytes in four, there is no cut here (and the text is
    // invalid, which a piece will find).
    const uint64_t last = cut + 3 < size ? cut + 3 : size - 1;
    while (cut < last && (bytes[cut] & 0xC0) == 0x80) ++cut;
    if ((bytes[cut] & 0xC0) == 0x80) continue;
    run.texts[run.textCount++] = {start, cut - start, false};
    start = cut;
  }
  run.texts[run.textCount++] = {start, size - start, false};
}

void runPiece(void* context, size_t index) {
  auto& run = *static_cast<SplitRun*>(context);
  if (run.failed.load(std::memory_order_relaxed)) return;
  bool ok;
  if (index < run.treeCount) {
    TreePiece& p = run.trees[index];
    Validator v(*run.doc, *run.limits);
    std::memcpy(v.blockStack, p.frames, p.walk.depth * sizeof(BlockFrame));
    BlockWalk walk = p.walk;
    ok = v.walkBlocks(p.first, p.stop, walk);
    p.nodes = v.nodesSeen;
    p.ok = ok;
  } else {
    TextPiece& p = run.texts[index - run.treeCount];
    ok = isValidUtf8(run.doc->textPool.data() + p.first, p.size);
    p.ok = ok;
  }
  if (!ok) run.failed.store(true, std::memory_order_relaxed);
}

// The text pool and the main tree, in pieces; false where the one walk
// would fail. On success v.nodesSeen is as the one walk leaves it.
bool validatePoolAndTree(Validator& v, BlockRange root, const ValidationSplit& split) {
  const Document& doc = v.doc;
  if (!Validator::rangeWithin(root, v.blockCount)) return false;
  const uint64_t nodesBefore = v.nodesSeen;
  if (!v.countNodes(root.count)) return false;
  const uint32_t pieces = split.pieces < 1 ? 1 : split.pieces > kMaxPieces ? kMaxPieces : split.pieces;
  SplitRun run;
  run.doc = &doc;
  run.limits = &v.limits;
  run.pieceNodes = root.count / pieces > 0 ? root.count / pieces : 1;
  const uint32_t rootEnd = root.first + root.count;
  const Plan plan = planSiblings(v, run, root.first, rootEnd, BlockWalk{0, rootEnd, v.topChildMask, kNone, rootEnd});
  if (plan == Plan::invalid) return false;
  if (plan == Plan::serial) run.treeCount = 0;
  planText(run, doc.textPool, pieces);
  runTasks(run.treeCount + run.textCount, split.maxHelpers, runPiece, &run);
  if (run.failed.load(std::memory_order_relaxed)) return false;
  if (plan == Plan::serial) {
    // The one walk from the root, which counts the tree's nodes again.
    v.nodesSeen = nodesBefore;
    return v.validateTree(root);
  }
  uint64_t nodes = v.nodesSeen;
  for (uint32_t i = 0; i < run.treeCount; ++i) nodes += run.trees[i].nodes;
  v.nodesSeen = nodes;
  return nodes <= v.limits.max_nodes;
}

// Everything but the text pool's UTF-8 and the main tree.
bool validateRecords(const Validator& v, const DocumentView& view) {
  const Document& doc = v.doc;
  // The preservation range is read by the text budget below, so its bounds come first.
  if (!Validator::rangeWithin(view.preservation, doc.preservationRecords.size())) return false;
  if (!readerTextWithinBudget(v, view)) return false;
  return v.checkSharedRecords();
}

bool validateRest(Validator& v, const DocumentView& view) {
  const Document& doc = v.doc;
  for (const BlockRange& range : doc.blockRanges) {
    if (!v.validateTree(range)) return false;
  }
  if (view.metadata >= doc.metadataMaps.size()) return false;
  return validateSideTablesOf(v, view);
}

}  // namespace

ValidationSplit defaultValidationSplit() {
  const size_t cores = usableCores();
  const size_t helpers = cores > kSplitHelpers ? kSplitHelpers : cores - 1;
  return {kSplitMinWork, 16, helpers};
}

Status validateDocument(const DocumentView& view, const Limits& limits) {
  return validateDocumentSplit(view, limits, defaultValidationSplit());
}

Status validateDocumentSplit(const DocumentView& view, const Limits& limits, const ValidationSplit& split) {
  RV_CHECK(view.document != nullptr);
  RV_CHECK(limits.max_depth <= kMaxBuilderDepth);
  const Document& doc = *view.document;
  // Heap-sized scratch would add an OutOfMemory outcome; the stacks fit the
  // conversion thread's 16 MiB easily.
  Validator v(doc, limits);
  const Status invalid = Error::InvalidDocument;
  const uint64_t work = uint64_t{doc.textPool.size()} + doc.blocks.size() + doc.inlines.size();
  if (work >= split.minWork) {
    if (!validateRecords(v, view)) return invalid;
    if (!validatePoolAndTree(v, view.root, split)) return invalid;
  } else {
    if (!isValidUtf8(doc.textPool.data(), doc.textPool.size())) return invalid;
    if (!validateRecords(v, view)) return invalid;
    if (!v.validateTree(view.root)) return invalid;
  }
  if (!validateRest(v, view)) return invalid;
  return kOk;
}

Report invalidDocumentTreeReport(std::string_view location) {
  static constexpr Direction kReportThis[] = {
      {"Report this",
       "Keep the input file and report this with the ravlin version and the input that triggered it; the "
       "validator caught it before any output was written.",
       false, {}, false, {}}};
  Report r;
  r.code = "core.invalid-document-tree";
  r.title = "PLUGIN PRODUCED AN INVALID TREE";
  r.problem =
      "A reader or filter produced a document tree that violates a structural invariant. This is an "
      "implementation bug, not evidence that the source document is malformed.";
  r.consequence = "The conversion stopped and no output file was created.";
  r.hasLocation = true;
  r.location = Location::logical(location);
  r.directions = kReportThis;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

}  // namespace ravlin
