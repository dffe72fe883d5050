// Binding, nodes, text, attributes, tables, link targets and facets.
#include "document/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/checked.h"
#include "document/media_registry.h"
#include "document/run_spaces.h"

namespace ravlin {

DocumentBuilder::~DocumentBuilder() { deinitDocumentBuilder(*this); }

void initDocumentBuilder(DocumentBuilder& b, Arena& allocator, Document& doc, const Limits& limits) {
  RV_CHECK(b.document == nullptr);
  RV_CHECK(limits.max_depth <= kMaxBuilderDepth);
  b.allocator = &allocator;
  b.document = &doc;
  b.limits = limits;
  b.resourceBytes = 0;

  b.scratch = Arena(allocator.backing());
  HashSeed seed = randomHashSeed();
  b.pendingMetadata.bind(&b.scratch);
  b.interned.bind(&b.scratch, seed);
  b.facetKeys.bind(&b.scratch, seed);
  b.mediaNames.bind(&b.scratch, seed);
  b.mediaSlots.bind(&b.scratch);
  b.imageLinks.bind(&b.scratch);
  b.mediaIndexed = 0;

  b.blockStart = nextIndex(doc.blocks.size());
  b.rootEnd = 0;
  b.rootEndSet = false;
  b.openNoteBody = kNone;
  b.blockDepth = 0;
  b.openLeafIndex = kNone;
  b.leafInlineStart = 0;
  b.inLeaf = false;
  b.inlineDepth = 0;
  b.lastText = kNone;
  b.pendingAttrs = kNone;
  b.nextFacetKey = 0;
  b.blockFacetLinksStart = nextIndex(doc.blockFacetLinks.size());
  b.inlineFacetLinksStart = nextIndex(doc.inlineFacetLinks.size());
  b.provenanceFacetsStart = nextIndex(doc.provenanceFacets.size());
  b.styleFacetsStart = nextIndex(doc.styleFacets.size());
  b.layoutFacetsStart = nextIndex(doc.layoutFacets.size());
  b.gridFacetsStart = nextIndex(doc.gridFacets.size());
  b.revisionFacetsStart = nextIndex(doc.revisionFacets.size());
  b.facetRowsUsed = 0;
  b.textRun = TextRunState::boundary;
}

Error limitExceeded(DocumentBuilder& b, LimitId id, uint64_t need) {
  // The pool and the media bytes are addressed by 32-bit offsets: past that
  // edge no value of their limits would help.
  const bool addressed = id == LimitId::max_decoded_text_bytes || id == LimitId::max_resource_bytes;
  const uint64_t ceiling = addressed ? kMaxAddressableBytes : UINT64_MAX;
  if (need > std::min(limitMaximum(id), ceiling)) return limitPastReach(b, id);
  b.limitHit = LimitHit{true, id, limitValue(b.limits, id), ceiling};
  b.limitHit.need = need;
  return Error::LimitExceeded;
}

Error depthPastReach(DocumentBuilder& b, uint32_t reach) {
  b.limitHit = LimitHit{true, LimitId::max_depth, reach, reach};
  b.limitHit.pastReach = true;
  return Error::DepthLimitExceeded;
}

Error limitPastReach(DocumentBuilder& b, LimitId id) {
  const uint64_t most = limitMaximum(id);
  b.limitHit = LimitHit{true, id, most, most};
  b.limitHit.pastReach = true;
  return Error::LimitExceeded;
}

void followReadPart(DocumentBuilder& b, uint64_t start, uint64_t whole) {
  b.inParts = true;
  b.partStart = start;
  b.wholeSize = whole;
}

namespace {

// Where the reader stands in the whole; false when it does not say.
bool readSoFar(const DocumentBuilder& b, const char* text, ReadPoint* point, uint64_t* size) {
  const ReadProgress& p = b.progress;
  if (p.reached == nullptr && !b.inParts) return false;
  const ReadPoint in = p.reached != nullptr ? p.reached(p.reader, text) : ReadPoint{};
  point->built = addSaturating(b.partStart, in.built);
  point->read = addSaturating(b.partStart, std::max(in.built, in.read));
  *size = b.inParts ? b.wholeSize : p.size;
  return true;
}

// How far the reader had got when a tree limit refused, from where its
// content began: as far as it had built, which is all the refused step
// had to show for its use; as far as it had read when it was still
// building the content's first piece; nothing before it read any.
void noteReadProgress(DocumentBuilder& b, const char* text) {
  ReadPoint point;
  uint64_t size = 0;
  if (!readSoFar(b, text, &point, &size)) return;
  const uint64_t from = std::min(b.contentStart, size);
  const uint64_t read = point.built > from ? point.built : point.read;
  if (read <= from) return;
  b.limitHit.inputRead = read - from;
  b.limitHit.inputSize = size - from;
}

}  // namespace

Error treeLimitExceeded(DocumentBuilder& b, LimitId id, uint64_t used) {
  const Error error = limitExceeded(b, id);
  if (!b.limitHit.pastReach) {
    b.limitHit.used = used;
    noteReadProgress(b, nullptr);
  }
  return error;
}

namespace {

uint64_t nodesCounted(const DocumentBuilder& b) {
  const Document& doc = *b.document;
  return uint64_t{doc.blocks.size()} + doc.inlines.size() + b.count.blocks + b.count.inlines;
}

uint64_t textCounted(const DocumentBuilder& b) { return b.document->textPool.size() + b.count.textBytes; }

// A step that would bring the use of tree limit `id` to `used`, past the
// limit: the refusal, or, for a builder that counts past tree limits, the
// start of the count (success: the caller goes on counting). Only the
// count keeps the limit met; limitHit stays free for what may stop the
// reader later.
Status meetTreeLimit(DocumentBuilder& b, LimitId id, uint64_t used) {
  if (!b.countPastTreeLimits) return treeLimitExceeded(b, id, used);
  const LimitHit before = b.limitHit;
  const Error refused = treeLimitExceeded(b, id, used);
  if (b.limitHit.pastReach) return refused;
  b.count = TreeCount{};
  b.count.on = true;
  b.count.hit = b.limitHit;
  b.limitHit = before;
  if (b.textRun == TextRunState::afterText) {
    const Document& doc = *b.document;
    const TextRef ref = doc.textSpans[doc.inlines.payload(b.lastText)];
    b.count.runEnd = uint64_t{ref.offset} + ref.length;
    b.count.runLength = ref.length;
  }
  return kOk;
}

// One node more, counted: its index lies past the end of its list.
Result<uint32_t> countNode(DocumentBuilder& b, bool block) {
  if (nodesCounted(b) >= limitMaximum(LimitId::max_nodes)) return limitPastReach(b, LimitId::max_nodes);
  const Document& doc = *b.document;
  uint64_t& counted = block ? b.count.blocks : b.count.inlines;
  const uint64_t index = (block ? uint64_t{doc.blocks.size()} : uint64_t{doc.inlines.size()}) + counted;
  ++counted;
  b.pendingAttrs = kNone;
  return static_cast<uint32_t>(index);
}

// `bytes` more of text, counted.
Status countText(DocumentBuilder& b, uint64_t bytes) {
  const uint64_t most = std::min(limitMaximum(LimitId::max_decoded_text_bytes), kMaxAddressableBytes);
  if (bytes > most - std::min(most, textCounted(b))) return limitPastReach(b, LimitId::max_decoded_text_bytes);
  b.count.textBytes += bytes;
  return kOk;
}

// Facet rows charged against max_facet_rows.
Status chargeFacetRows(DocumentBuilder& b, uint64_t rows) {
  const uint64_t used = addSaturating<uint64_t>(b.facetRowsUsed, rows);
  if (!b.count.on && used > b.limits.max_facet_rows) RV_TRY(meetTreeLimit(b, LimitId::max_facet_rows, used));
  if (used > limitMaximum(LimitId::max_facet_rows)) return limitPastReach(b, LimitId::max_facet_rows);
  b.facetRowsUsed = static_cast<uint32_t>(used);
  return kOk;
}

bool countedBlock(const DocumentBuilder& b, uint32_t index) { return index >= b.document->blocks.size(); }
bool countedInline(const DocumentBuilder& b, uint32_t index) { return index >= b.document->inlines.size(); }

}  // namespace

Status countUnbuilt(DocumentBuilder& b, uint64_t nodes, uint64_t textBytes, uint64_t facetRows) {
  if (!b.count.on) RV_TRY(meetTreeLimit(b, LimitId::max_nodes, addSaturating(nodesCounted(b), nodes)));
  if (nodes > limitMaximum(LimitId::max_nodes) - std::min(limitMaximum(LimitId::max_nodes), nodesCounted(b))) {
    return limitPastReach(b, LimitId::max_nodes);
  }
  b.count.blocks += nodes;
  RV_TRY(countText(b, textBytes));
  return chargeFacetRows(b, facetRows);
}

bool finishTreeCount(DocumentBuilder& b) {
  if (!b.count.on) return false;
  const LimitHit& hit = b.count.hit;
  uint64_t need = 0;
  switch (hit.id) {
    case LimitId::max_nodes: need = nodesCounted(b); break;
    case LimitId::max_decoded_text_bytes: need = textCounted(b); break;
    default: need = b.facetRowsUsed; break;
  }
  // A count that stopped short of the limit (a mark taken back) leaves the
  // limit as the refusal recorded it.
  b.limitHit = hit;
  if (need > hit.value) b.limitHit.need = need;
  if (need > std::min(limitMaximum(hit.id), hit.ceiling)) (void)limitPastReach(b, hit.id);
  return true;
}

ListStyle* builtListStyle(DocumentBuilder& b, uint32_t list) {
  Document& doc = *b.document;
  if (countedBlock(b, list)) return nullptr;
  RV_CHECK(doc.blocks.kind(list) == BlockKind::list);
  return &doc.listStyles[doc.blocks.payload(list)];
}

Status reserveTextRoom(DocumentBuilder& b, size_t inlines, size_t spans, size_t textBytes) {
  if (b.count.on) return kOk;
  // Past this many bytes a list's room would not pay: the allocator grows a
  // block that large in place, without copying, and holds a block reserved
  // at half a huge page or more in huge pages at once, whatever it fills.
  constexpr size_t kMostRoomBytes = size_t{960} << 10;
  Document& doc = *b.document;
  const size_t nodes = std::min<size_t>({inlines, b.limits.max_nodes, kMostRoomBytes});
  spans = std::min(spans, kMostRoomBytes / sizeof(uint32_t));
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>({textBytes, b.limits.max_decoded_text_bytes,
                                                               kMaxAddressableBytes, kMostRoomBytes}));
  if (doc.inlines.size() < nodes) RV_TRY(doc.inlines.reserveBulk(nodes));
  if (doc.textSpans.size() < std::min(spans, nodes)) RV_TRY(doc.textSpans.reserve(std::min(spans, nodes)));
  if (doc.textPool.size() < bytes) RV_TRY(doc.textPool.reserve(bytes));
  return kOk;
}

namespace {

// The builder's own depth bound, recorded like a named limit so that the
// depth report can say which setting to raise.
Error depthLimitExceeded(DocumentBuilder& b) {
  b.limitHit = LimitHit{true, LimitId::max_depth, b.limits.max_depth, UINT64_MAX};
  return Error::DepthLimitExceeded;
}

}  // namespace

void deinitDocumentBuilder(DocumentBuilder& b) {
  if (b.document == nullptr) return;
  b.pendingMetadata.release();
  b.interned.release();
  b.facetKeys.release();
  b.mediaNames.release();
  b.mediaSlots.release();
  b.imageLinks.release();
  // The key copies live in the scratch arena's chunks.
  b.scratch.releaseAll();
  b.document = nullptr;
  b.allocator = nullptr;
}

// --- nodes

namespace {

inline Status checkNodeBudget(DocumentBuilder& b) {
  uint64_t nodes = uint64_t{b.document->blocks.size()} + b.document->inlines.size();
  if (nodes >= b.limits.max_nodes) return meetTreeLimit(b, LimitId::max_nodes, nodes + 1);
  return kOk;
}

// The reader's position at its first block: the content begins there.
[[gnu::noinline]] void takeContentStart(DocumentBuilder& b) {
  b.contentStartTaken = true;
  ReadPoint point;
  uint64_t size = 0;
  if (b.document->blocks.size() == b.blockStart && readSoFar(b, nullptr, &point, &size)) b.contentStart = point.built;
}

bool isContainerCategory(BlockCategory c) {
  return c == BlockCategory::flow || c == BlockCategory::fixed || c == BlockCategory::figure;
}

// appendBlockNode, inlined into the builder's own block operations.
inline Result<uint32_t> appendBlock(DocumentBuilder& b, BlockKind kind, uint32_t payload, uint32_t subtreeSize) {
  if (!b.contentStartTaken) [[unlikely]] takeContentStart(b);
  if (!b.count.on) RV_TRY(checkNodeBudget(b));
  if (b.count.on) [[unlikely]] return countNode(b, true);
  Document& doc = *b.document;
  uint32_t index = doc.blocks.size();
  RV_TRY(doc.blocks.append(kind, payload, b.pendingAttrs, InlineRange{}, subtreeSize));
  b.pendingAttrs = kNone;
  return index;
}

}  // namespace

Result<uint32_t> appendBlockNode(DocumentBuilder& b, BlockKind kind, uint32_t payload, uint32_t subtreeSize) {
  return appendBlock(b, kind, payload, subtreeSize);
}

Result<uint32_t> appendInlineNode(DocumentBuilder& b, InlineKind kind, uint32_t payload, uint32_t subtreeSize) {
  if (!b.count.on) RV_TRY(checkNodeBudget(b));
  if (b.count.on) [[unlikely]] {
    RV_TRY_ASSIGN(uint32_t counted, countNode(b, false));
    b.textRun = TextRunState::boundary;
    return counted;
  }
  Document& doc = *b.document;
  uint32_t index = doc.inlines.size();
  RV_TRY(doc.inlines.append(kind, payload, b.pendingAttrs, subtreeSize));
  b.pendingAttrs = kNone;
  // Any other inline ends a run of words; the text operations set their own
  // state after this. A word merged across a raw or math node would move.
  b.textRun = TextRunState::boundary;
  if (kind == InlineKind::image) RV_TRY(trackImage(b, payload));
  return index;
}

namespace {

// openBlock and openLeaf past their kind tests, for callers whose kind is fixed.
inline Result<uint32_t> openContainerOfKind(DocumentBuilder& b, BlockKind kind, uint32_t payload) {
  RV_CHECK(!b.inLeaf);
  RV_CHECK(!topLevelClosed(b));
  if (b.blockDepth >= b.limits.max_depth) return depthLimitExceeded(b);
  RV_TRY_ASSIGN(uint32_t index, appendBlock(b, kind, payload, 0));
  b.blockStack[b.blockDepth++] = index;
  return index;
}

inline Result<uint32_t> openLeafOfKind(DocumentBuilder& b, BlockKind kind, uint32_t payload) {
  RV_CHECK(!b.inLeaf);
  RV_CHECK(b.inlineDepth == 0);
  RV_CHECK(!topLevelClosed(b));
  if (b.blockDepth >= b.limits.max_depth) return depthLimitExceeded(b);
  RV_TRY_ASSIGN(uint32_t index, appendBlock(b, kind, payload, 1));
  b.inLeaf = true;
  b.openLeafIndex = index;
  b.leafInlineStart = b.document->inlines.size();
  b.textRun = TextRunState::boundary;
  return index;
}

}  // namespace

Result<uint32_t> openBlock(DocumentBuilder& b, BlockKind kind, uint32_t payload) {
  RV_CHECK(isContainerCategory(blockKindRow(kind).category));
  return openContainerOfKind(b, kind, payload);
}

Result<uint32_t> openLeaf(DocumentBuilder& b, BlockKind kind, uint32_t payload) {
  RV_CHECK(blockKindRow(kind).category == BlockCategory::inlineHolder);
  return openLeafOfKind(b, kind, payload);
}

namespace {

// closeBlock, inlined into addTextCell.
inline uint32_t closeBlockInline(DocumentBuilder& b, uint32_t index) {
  Document& doc = *b.document;
  if (b.inLeaf) {
    RV_CHECK(index == b.openLeafIndex);
    RV_CHECK(b.inlineDepth == 0);
    if (!countedBlock(b, index)) {
      doc.blocks.setInlines(index, InlineRange{b.leafInlineStart, doc.inlines.size() - b.leafInlineStart});
    }
    b.inLeaf = false;
    b.openLeafIndex = kNone;
    b.textRun = TextRunState::boundary;
    return index;
  }
  RV_CHECK(b.blockDepth > 0);
  RV_CHECK(b.blockStack[b.blockDepth - 1] == index);
  --b.blockDepth;
  if (!countedBlock(b, index)) doc.blocks.setSubtreeSize(index, doc.blocks.size() - index);
  return index;
}

}  // namespace

uint32_t closeBlock(DocumentBuilder& b, uint32_t index) { return closeBlockInline(b, index); }

Result<uint32_t> openInline(DocumentBuilder& b, InlineKind kind, uint32_t payload) {
  RV_CHECK(static_cast<uint32_t>(kind) < kInlineKindCount);
  RV_CHECK(inlineKindRow(kind).container == 1);
  RV_CHECK(b.inLeaf);
  if (b.inlineDepth >= b.limits.max_depth) return depthLimitExceeded(b);
  RV_TRY_ASSIGN(uint32_t index, appendInlineNode(b, kind, payload, 0));
  b.inlineStack[b.inlineDepth++] = index;
  b.textRun = TextRunState::boundary;
  return index;
}

void closeInline(DocumentBuilder& b, uint32_t index) {
  RV_CHECK(b.inlineDepth > 0);
  RV_CHECK(b.inlineStack[b.inlineDepth - 1] == index);
  --b.inlineDepth;
  Document& doc = *b.document;
  if (!countedInline(b, index)) doc.inlines.setSubtreeSize(index, doc.inlines.size() - index);
  b.textRun = TextRunState::boundary;
}

// --- text

namespace {

// appendWord past a tree limit: the same nodes and pool bytes, counted.
Status countWord(DocumentBuilder& b, std::string_view word) {
  if (b.textRun == TextRunState::afterText && b.pendingAttrs == kNone) {
    // Text stored since the run's last word moves the run to the pool's end.
    if (b.count.runEnd != textCounted(b)) RV_TRY(countText(b, b.count.runLength));
    RV_TRY(countText(b, word.size()));
    b.count.runLength += word.size();
    b.count.runEnd = textCounted(b);
    return kOk;
  }
  RV_TRY(countText(b, word.size()));
  RV_TRY_ASSIGN(uint32_t node, appendInlineNode(b, InlineKind::text, 0, 1));
  b.lastText = node;
  b.textRun = TextRunState::afterText;
  b.count.runLength = word.size();
  b.count.runEnd = textCounted(b);
  return kOk;
}

Status appendWord(DocumentBuilder& b, std::string_view word) {
  if (b.count.on) [[unlikely]] return countWord(b, word);
  Document& doc = *b.document;
  if (b.textRun == TextRunState::afterText && b.pendingAttrs == kNone) {
    ByteBuffer& pool = doc.textPool;
    const uint32_t span = doc.inlines.payload(b.lastText);
    TextRef ref = doc.textSpans[span];
    const uint64_t limit = b.limits.max_decoded_text_bytes;
    // The span's new length must find its room before any byte moves, so
    // that nothing is left half done.
    if (uint64_t{ref.length} + word.size() >= TextSpanList::kLong && doc.textSpans.longSpare() == 0) {
      RV_TRY(doc.textSpans.reserveLong(1));
    }
    if (uint64_t{ref.offset} + ref.length != pool.size()) {
      // Text was stored since the run's last word (a facet, a medium or
      // metadata added inside the leaf): move the run to the pool's end so
      // that it stays one contiguous text. The old copy stays as unused bytes.
      if (!byteBudgetAllows(pool.size(), uint64_t{ref.length} + word.size(), limit)) {
        RV_TRY(meetTreeLimit(b, LimitId::max_decoded_text_bytes, pool.size() + ref.length + word.size()));
        return countWord(b, word);
      }
      RV_TRY(pool.reserve(pool.size() + ref.length + word.size()));  // the copy below reads the pool itself
      uint32_t moved = static_cast<uint32_t>(pool.size());
      RV_TRY(doc.textSpans.prepareOffset(span, moved));
      RV_TRY(pool.append(pool.data() + ref.offset, ref.length));
      ref.offset = moved;
    }
    if (!byteBudgetAllows(pool.size(), word.size(), limit)) {
      RV_TRY(meetTreeLimit(b, LimitId::max_decoded_text_bytes, pool.size() + word.size()));
      return countWord(b, word);
    }
    RV_TRY(pool.append(word));
    ref.length += static_cast<uint32_t>(word.size());
    // Room for the length and the offset was made above.
    RV_CHECK(doc.textSpans.set(span, ref).ok());
    return kOk;
  }
  if (!byteBudgetAllows(doc.textPool.size(), word.size(), b.limits.max_decoded_text_bytes)) {
    RV_TRY(meetTreeLimit(b, LimitId::max_decoded_text_bytes, addSaturating<uint64_t>(doc.textPool.size(), word.size())));
    return countWord(b, word);
  }
  RV_TRY_ASSIGN(TextRef ref, storeText(b, word));
  RV_TRY_ASSIGN(uint32_t span, pushRecord(doc.textSpans, ref));
  RV_TRY_ASSIGN(uint32_t node, appendInlineNode(b, InlineKind::text, span, 1));
  b.lastText = node;
  b.textRun = TextRunState::afterText;
  if (b.count.on) [[unlikely]] {
    // The node met the node limit: the word is stored, its node counted.
    b.count.runLength = word.size();
    b.count.runEnd = textCounted(b);
  }
  return kOk;
}

// One word or one whitespace run from `p` on, node by node with every test;
// returns where the next one begins.
Result<const char*> appendTokenChecked(DocumentBuilder& b, const char* p, const char* end) {
  const char* q = p + 1;
  Status added = kOk;
  if (isRunSpace(static_cast<unsigned char>(*p))) {
    while (q != end && isRunSpace(static_cast<unsigned char>(*q))) ++q;
    if (b.textRun != TextRunState::afterBreak) {
      added = appendInlineNode(b, InlineKind::space, 0, 1).status();
      if (added.ok()) b.textRun = TextRunState::afterBreak;
    }
  } else {
    while (q != end && !isRunSpace(static_cast<unsigned char>(*q))) ++q;
    added = appendWord(b, std::string_view(p, static_cast<size_t>(q - p)));
  }
  if (!added.ok()) {
    // The reader may know where in its input the refused token ends.
    if (added.error() == Error::LimitExceeded && b.limitHit.known && !b.limitHit.pastReach) noteReadProgress(b, q);
    return added.error();
  }
  return q;
}

// How many bytes the unchecked path may take now. n bytes add at most n
// nodes, n spans and n pool bytes; within this room no node or text budget
// test can fail and no list grows, so skipping them changes nothing. Zero
// when the next node would take pending attributes or a word would have to
// move its run (the checked path handles those).
size_t uncheckedTextRoom(const DocumentBuilder& b, uint64_t otherNodes);

size_t uncheckedRoom(const DocumentBuilder& b) {
  if (b.pendingAttrs != kNone || b.count.on) return 0;
  const Document& doc = *b.document;
  if (b.textRun == TextRunState::afterText) {
    const TextRef& ref = doc.textSpans[doc.inlines.payload(b.lastText)];
    if (uint64_t{ref.offset} + ref.length != doc.textPool.size()) return 0;
  }
  return uncheckedTextRoom(b, 0);
}

// True when the next word's payload, unless written, is the next span:
// always while the payloads are an array, which bulk appends write.
bool textPayloadsFollowSpans(const Document& doc) {
  return doc.inlines.payloads().denseData() != nullptr || doc.inlines.nextTextPayload() == doc.textSpans.size();
}

// The room for text no growth, span bound or text budget can refuse.
size_t textCapacityRoom(const DocumentBuilder& b) {
  const Document& doc = *b.document;
  const ByteBuffer& pool = doc.textPool;
  // pushRecord keeps the span list below kNone - 1 entries before a push.
  if (doc.textSpans.size() >= kNone - 1) return 0;
  uint64_t room = kNone - 1 - doc.textSpans.size();
  const uint64_t limit = b.limits.max_decoded_text_bytes;
  const uint64_t cap = limit < kMaxAddressableBytes ? limit : kMaxAddressableBytes;
  if (pool.size() > cap) return 0;
  room = std::min<uint64_t>(room, cap - pool.size());
  room = std::min<uint64_t>(room, doc.inlines.spare());
  room = std::min<uint64_t>(room, doc.textSpans.spare());
  // The run's words follow one another in the pool.
  room = std::min<uint64_t>(room, doc.textSpans.contiguousRoom(pool.size()));
  room = std::min<uint64_t>(room, pool.spare());
  // n bytes make at most n / 255 new long spans, and may make the span
  // they continue long: n < 255 * L needs at most L long lengths.
  room = std::min<uint64_t>(room, uint64_t{TextSpanList::kLong} * doc.textSpans.longSpare());
  if (room > 0) --room;
  // Words written without their payloads must get the next span each.
  if (!textPayloadsFollowSpans(doc)) return 0;
  return static_cast<size_t>(room);
}

// The same within the node budget, with `otherNodes` more nodes appended
// before the text.
size_t uncheckedTextRoom(const DocumentBuilder& b, uint64_t otherNodes) {
  const Document& doc = *b.document;
  const uint64_t nodes = uint64_t{doc.blocks.size()} + doc.inlines.size() + otherNodes;
  if (nodes >= b.limits.max_nodes) return 0;
  return static_cast<size_t>(std::min<uint64_t>(b.limits.max_nodes - nodes, textCapacityRoom(b)));
}

// Where appendRunUnchecked writes: the free slots of the inline columns, the
// span list and the pool, and how far each got.
struct RunWriter {
  InlineColumns::Tail tail;
  uint32_t firstNode;
  uint32_t nodes = 0;
  TextSpanList* spans;
  uint32_t firstSpan;
  uint32_t spanCount = 0;
  char* poolStart;
  char* pool;
  char* poolLimit;  // the pool's capacity end
  TextRunState run;
  uint32_t lastText;
  uint32_t open;  // the span the next word merges into, while run is afterText
  uint32_t openLength;
  uint64_t words = 0;  // bit k: node k is a word, for the first 64 nodes

  // No attributes, subtree size 1: only written where those columns are
  // arrays already.
  void plainLeaf() {
    if (tail.attrs != nullptr) tail.attrs[nodes] = kNone;
    if (tail.subtree != nullptr) tail.subtree[nodes] = 1;
  }

  // The open span's length is written once no word can merge into it.
  void closeText() { spans->setLengthUnchecked(open, openLength); }

  void space() {
    if (run == TextRunState::afterBreak) return;
    if (run == TextRunState::afterText) closeText();
    tail.kind[nodes] = static_cast<uint8_t>(InlineKind::space);
    if (tail.payload != nullptr) tail.payload[nodes] = 0;
    plainLeaf();
    ++nodes;
    run = TextRunState::afterBreak;
  }

  // `readable` bounds the input bytes that may be read past the word.
  [[gnu::always_inline]] void word(const char* p, uint32_t length, const char* readable) {
    // A short word goes as one 16-byte move; the bytes past it land in the
    // pool's spare capacity and are overwritten by what follows.
    if (length <= 16 && readable - p >= 16 && poolLimit - pool >= 16) {
      std::memcpy(pool, p, 16);
    } else {
      copyShort(pool, p, length);
    }
    if (run == TextRunState::afterText) {
      openLength += length;
    } else {
      open = firstSpan + spanCount;
      openLength = length;
      spans->setTailOffset(open, static_cast<uint32_t>(pool - poolStart));
      tail.kind[nodes] = static_cast<uint8_t>(InlineKind::text);
      if (tail.payload != nullptr) tail.payload[nodes] = open;
      plainLeaf();
      if (nodes < 64) words |= uint64_t{1} << nodes;
      lastText = firstNode + nodes;
      ++spanCount;
      ++nodes;
      run = TextRunState::afterText;
    }
    pool += length;
  }

  [[gnu::always_inline]] void token(bool isSpace, const char* p, const char* q, const char* readable) {
    if (isSpace) {
      space();
    } else {
      word(p, static_cast<uint32_t>(q - p), readable);
    }
  }
};

// The same nodes, spans and pool bytes as appendTokenChecked over [p, end),
// written straight into room uncheckedRoom granted.
// `firstSpaces`, when not null, is runSpaceMask of the first block, which
// the caller has already.
void appendRunUnchecked(DocumentBuilder& b, const char* p, const char* const end,
                        const uint64_t* firstSpaces = nullptr) {
  Document& doc = *b.document;
  RunWriter w;
  w.tail = doc.inlines.tail();
  w.firstNode = doc.inlines.size();
  w.spans = &doc.textSpans;
  w.firstSpan = static_cast<uint32_t>(doc.textSpans.size());
  w.poolStart = doc.textPool.data();
  w.pool = w.poolStart + doc.textPool.size();
  w.poolLimit = w.poolStart + doc.textPool.capacity();
  w.run = b.textRun;
  w.lastText = b.lastText;
  w.open = kNone;
  w.openLength = 0;
  if (w.run == TextRunState::afterText) {
    w.open = doc.inlines.payload(w.lastText);
    w.openLength = doc.textSpans[w.open].length;
  }

  forEachRunToken(p, end, firstSpaces,
                  [&](bool isSpace, const char* from, const char* to) __attribute__((always_inline)) { w.token(isSpace, from, to, end); });
  if (w.run == TextRunState::afterText) w.closeText();

  if (w.nodes <= 64) {
    doc.inlines.commitWords(w.nodes, w.words);
  } else {
    doc.inlines.commit(w.nodes);
  }
  doc.textSpans.commit(w.spanCount);
  doc.textPool.commit(static_cast<size_t>(w.pool - w.poolStart) - doc.textPool.size());
  b.textRun = w.run;
  b.lastText = w.lastText;
}

}  // namespace

Status appendText(DocumentBuilder& b, std::string_view bytes) {
  RV_CHECK(b.inLeaf);
  // Room for the long spans a long text may make, so that it goes the
  // unchecked way in one piece (see textCapacityRoom).
  TextSpanList& spans = b.document->textSpans;
  if (bytes.size() >= TextSpanList::kLong && spans.longSpare() <= bytes.size() / TextSpanList::kLong + 1) {
    RV_TRY(spans.reserveLong(bytes.size() / TextSpanList::kLong + 2));
  }
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    const char* stop = end;
    const size_t room = uncheckedRoom(b);
    if (room < static_cast<size_t>(end - p)) {
      // End the unchecked part between two tokens, so that each word meets
      // its budget test whole, as on the checked path.
      stop = p + room;
      while (stop != p && isRunSpace(static_cast<unsigned char>(stop[-1])) ==
                              isRunSpace(static_cast<unsigned char>(*stop))) {
        --stop;
      }
    }
    if (stop == p) {
      RV_TRY_ASSIGN(p, appendTokenChecked(b, p, end));
      continue;
    }
    appendRunUnchecked(b, p, stop);
    p = stop;
  }
  return kOk;
}

Status appendSoftBreak(DocumentBuilder& b) {
  RV_CHECK(b.inLeaf);
  if (b.textRun == TextRunState::afterBreak) return kOk;
  RV_TRY(appendInlineNode(b, InlineKind::soft_break, 0, 1));
  b.textRun = TextRunState::afterBreak;
  return kOk;
}

Status appendHardBreak(DocumentBuilder& b) {
  RV_CHECK(b.inLeaf);
  RV_TRY(appendInlineNode(b, InlineKind::hard_break, 0, 1));
  b.textRun = TextRunState::afterBreak;
  return kOk;
}

Result<uint32_t> pushRecord(TextSpanList& list, TextRef value) {
  if (!listHasRoom(list.size(), 1)) return Error::LimitExceeded;
  const auto index = static_cast<uint32_t>(list.size());
  RV_TRY(list.push(value));
  return index;
}

Result<TextRef> storeText(DocumentBuilder& b, std::string_view bytes) {
  ByteBuffer& pool = b.document->textPool;
  if (!b.count.on && !byteBudgetAllows(pool.size(), bytes.size(), b.limits.max_decoded_text_bytes)) {
    RV_TRY(meetTreeLimit(b, LimitId::max_decoded_text_bytes, addSaturating<uint64_t>(pool.size(), bytes.size())));
  }
  if (b.count.on) [[unlikely]] {
    RV_TRY(countText(b, bytes.size()));
    return TextRef{};
  }
  TextRef ref{static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(bytes.size())};
  RV_TRY(pool.append(bytes));
  return ref;
}

Result<TextRef> internString(DocumentBuilder& b, std::string_view bytes) {
  if (const TextRef* known = b.interned.find(bytes)) return *known;
  // Counted past a tree limit, the string is still known by its bytes, so
  // that its repeats cost nothing, as stored.
  RV_TRY_ASSIGN(TextRef ref, storeText(b, bytes));
  RV_TRY_ASSIGN(std::string_view key, copyText(b.scratch, bytes));
  RV_TRY(b.interned.insert(key, ref));
  return ref;
}

// --- attributes

// The text of attributes counted past a tree limit; the next node takes
// them as it would stored ones.
Status countAttributes(DocumentBuilder& b, const AttributesInput& in) {
  RV_TRY(storeText(b, in.id));
  for (std::string_view cls : in.classes) RV_TRY(internString(b, cls));
  for (const AttrPairInput& pair : in.pairs) {
    RV_TRY(internString(b, pair.key));
    RV_TRY(storeText(b, pair.value));
  }
  b.pendingAttrs = 0;
  return kOk;
}

Status setAttributes(DocumentBuilder& b, const AttributesInput& in) {
  RV_CHECK(b.pendingAttrs == kNone);
  if (in.id.empty() && in.classes.empty() && in.pairs.empty()) return kOk;
  if (b.count.on) [[unlikely]] return countAttributes(b, in);
  Document& doc = *b.document;
  Attributes attrs;
  if (!in.id.empty()) {
    RV_TRY_ASSIGN(attrs.id, storeText(b, in.id));
  }

  if (!listHasRoom(doc.classRefs.size(), in.classes.size())) return Error::LimitExceeded;
  attrs.classes = {static_cast<uint32_t>(doc.classRefs.size()), static_cast<uint32_t>(in.classes.size())};
  for (std::string_view cls : in.classes) {
    RV_TRY_ASSIGN(TextRef ref, internString(b, cls));
    RV_TRY(doc.classRefs.push(ref));
  }

  if (!listHasRoom(doc.attrPairs.size(), in.pairs.size())) return Error::LimitExceeded;
  attrs.pairs = {static_cast<uint32_t>(doc.attrPairs.size()), static_cast<uint32_t>(in.pairs.size())};
  for (const AttrPairInput& pair : in.pairs) {
    AttrPair stored;
    RV_TRY_ASSIGN(stored.key, internString(b, pair.key));
    RV_TRY_ASSIGN(stored.value, storeText(b, pair.value));
    RV_TRY(doc.attrPairs.push(stored));
  }

  RV_TRY_ASSIGN(b.pendingAttrs, pushRecord(doc.attributes, attrs));
  return kOk;
}

// --- typed containers and leaves

Result<uint32_t> openHeading(DocumentBuilder& b, uint8_t level) {
  RV_CHECK(level >= 1 && level <= 6);
  RV_CHECK(!b.inLeaf);
  RV_TRY_ASSIGN(uint32_t payload, pushNodeRecord(b, b.document->headingLevels, level));
  return openLeaf(b, BlockKind::heading, payload);
}

namespace {

// The cell record for a new cell: the last one when alike, else a new one.
// Cells may share a record; a run of alike cells (every cell of a CSV) then
// stores one instead of one each.
inline Result<uint32_t> tableCellPayload(DocumentBuilder& b, const TableCellRecord& cell) {
  if (b.count.on) [[unlikely]] return 0u;
  Vec<TableCellRecord>& cells = b.document->tableCells;
  if (!cells.empty()) {
    const TableCellRecord& last = cells.back();
    if (last.row_span == cell.row_span && last.col_span == cell.col_span && last.alignment == cell.alignment) {
      return nextIndex(cells.size() - 1);
    }
  }
  return pushRecord(cells, cell);
}

}  // namespace

Result<uint32_t> openTableCell(DocumentBuilder& b, const TableCellRecord& cell) {
  RV_CHECK(!b.inLeaf);
  RV_TRY_ASSIGN(uint32_t payload, tableCellPayload(b, cell));
  return openContainerOfKind(b, BlockKind::table_cell, payload);
}

Status setTableCellSpans(DocumentBuilder& b, uint32_t cell, const TableCellRecord& spans) {
  if (b.count.on) return kOk;
  BlockColumns& blocks = b.document->blocks;
  RV_CHECK(cell < blocks.size() && blocks.kind(cell) == BlockKind::table_cell);
  // The record may be shared with other cells: the cell gets another.
  RV_TRY_ASSIGN(uint32_t payload, tableCellPayload(b, spans));
  return blocks.setPayload(cell, payload);
}

namespace {

// The tests of textCellFits that do not depend on how much room is left.
inline bool textCellStateFits(const DocumentBuilder& b, const TableCellRecord& cell) {
  if (b.inLeaf || b.pendingAttrs != kNone || topLevelClosed(b) || b.count.on) return false;
  if (uint64_t{b.blockDepth} + 1 >= b.limits.max_depth) return false;
  const Document& doc = *b.document;
  if (doc.tableCells.empty()) return false;
  const TableCellRecord& last = doc.tableCells.back();
  return last.row_span == cell.row_span && last.col_span == cell.col_span && last.alignment == cell.alignment;
}

// True when a cell of `cell` holding `textBytes` of text can be added with
// nothing able to fail: no pending attributes, depth for the cell and its
// leaf, the cell record the last one, room in every list and every budget.
// The checked path below gives the same nodes in every such case.
bool textCellFits(const DocumentBuilder& b, const TableCellRecord& cell, size_t textBytes) {
  if (!textCellStateFits(b, cell)) return false;
  const Document& doc = *b.document;
  // The cell and its leaf (payload 0): one node's room more for the leaf.
  if (doc.blocks.spare() < 2 || !doc.blocks.takes(nextIndex(doc.tableCells.size() - 1), kNone)) return false;
  const uint64_t nodes = uint64_t{doc.blocks.size()} + doc.inlines.size();
  if (nodes + 2 > b.limits.max_nodes) return false;
  return textBytes == 0 || uncheckedTextRoom(b, 2) >= textBytes;
}

// textCellFits from a room left by an earlier cell. While the lists have the
// lengths the room was left at, only that cell's unchecked appends happened
// since the room was measured: no column grew, the payload column is as
// takes() found it, and each budget shrank by at most what was counted down
// (a cell of n text bytes adds 2 blocks, at most n inlines and spans, and n
// pool bytes). So a true result here is a true textCellFits.
// True when the lists have the lengths the room was left at.
inline bool roomHolds(const Document& doc, const TextCellRoom& room) {
  return room.valid && doc.blocks.size() == room.blocks && doc.inlines.size() == room.inlines &&
         doc.textSpans.size() == room.spans && doc.textPool.size() == room.pool && doc.tableCells.size() == room.cells;
}

inline bool textCellFitsRoom(const DocumentBuilder& b, const TableCellRecord& cell, size_t textBytes,
                             const TextCellRoom& room) {
  const Document& doc = *b.document;
  if (!roomHolds(doc, room)) return false;
  if (room.blockSlots < 2 || textBytes > room.textBytes || !textCellStateFits(b, cell)) return false;
  const uint64_t nodes = uint64_t{doc.blocks.size()} + doc.inlines.size();
  return nodes + 2 + textBytes <= b.limits.max_nodes;
}

// A text of one word: the one text node appendRunUnchecked would write,
// without its token loop. Most cells of a table hold one word or number.
[[gnu::always_inline]] inline void appendWordUnchecked(DocumentBuilder& b, const char* p, uint32_t length) {
  Document& doc = *b.document;
  InlineColumns::Tail tail = doc.inlines.tail();
  const uint32_t node = doc.inlines.size();
  const uint32_t span = static_cast<uint32_t>(doc.textSpans.size());
  ByteBuffer& pool = doc.textPool;
  const size_t offset = pool.size();
  copyShort(pool.data() + offset, p, length);
  doc.textSpans.setTailOffset(span, static_cast<uint32_t>(offset));
  doc.textSpans.setLengthUnchecked(span, length);
  tail.kind[0] = static_cast<uint8_t>(InlineKind::text);
  if (tail.payload != nullptr) tail.payload[0] = span;
  if (tail.attrs != nullptr) tail.attrs[0] = kNone;
  if (tail.subtree != nullptr) tail.subtree[0] = 1;
  doc.inlines.commitWord();
  doc.textSpans.commit(1);
  pool.commit(length);
  b.lastText = node;
}

[[gnu::always_inline]] inline void addTextCellUnchecked(DocumentBuilder& b, std::string_view text) {
  Document& doc = *b.document;
  const uint32_t cell = doc.blocks.size();
  const uint32_t record = nextIndex(doc.tableCells.size() - 1);
  const uint32_t first = doc.inlines.size();
  b.leafInlineStart = first;
  const size_t n = text.size();
  // textCellFits made sure of room for both blocks. An empty text or one
  // word: the leaf's inline range is known before it.
  if (n == 0) {
    doc.blocks.appendTakenPair(BlockKind::table_cell, record, BlockKind::plain, 0, InlineRange{first, 0});
  } else {
    const uint64_t spaces = runSpaceMask(text.data(), n < 64 ? n : 64);
    if (n <= 64 && spaces == 0) {
      doc.blocks.appendTakenPair(BlockKind::table_cell, record, BlockKind::plain, 0, InlineRange{first, 1});
      appendWordUnchecked(b, text.data(), static_cast<uint32_t>(n));
    } else {
      doc.blocks.appendTakenPair(BlockKind::table_cell, record, BlockKind::plain, 0, InlineRange{});
      b.textRun = TextRunState::boundary;
      appendRunUnchecked(b, text.data(), text.data() + n, &spaces);
      doc.blocks.setInlines(cell + 1, InlineRange{first, doc.inlines.size() - first});
    }
  }
  b.textRun = TextRunState::boundary;
}

Status addTextCellChecked(DocumentBuilder& b, const TableCellRecord& cell, std::string_view text) {
  RV_TRY_ASSIGN(uint32_t index, openTableCell(b, cell));
  RV_TRY_ASSIGN(uint32_t leaf, openLeafOfKind(b, BlockKind::plain, 0));
  if (!text.empty()) RV_TRY(appendText(b, text));
  closeBlockInline(b, leaf);
  closeBlockInline(b, index);
  return kOk;
}

// Notes the lists' lengths after an unchecked cell.
inline void leaveRoom(const Document& doc, TextCellRoom& room) {
  room.blocks = doc.blocks.size();
  room.inlines = doc.inlines.size();
  room.spans = static_cast<uint32_t>(doc.textSpans.size());
  room.pool = doc.textPool.size();
  room.cells = static_cast<uint32_t>(doc.tableCells.size());
}

// The first cell of a room, and every cell the room does not cover: the full
// test, then a new room when it passes. Out of line, so that the counted-down
// path stays small.
[[gnu::noinline]] Status addTextCellMeasuring(DocumentBuilder& b, const TableCellRecord& cell, std::string_view text,
                                              TextCellRoom& room) {
  const size_t n = text.size();
  if (textCellFits(b, cell, n)) {
    const Document& doc = *b.document;
    room.valid = true;
    room.blockSlots = doc.blocks.spare() - 2;
    room.textBytes = textCapacityRoom(b) - n;  // at least n: textCellFits asked the same and more
    addTextCellUnchecked(b, text);
    leaveRoom(doc, room);
    return kOk;
  }
  room.valid = false;
  return addTextCellChecked(b, cell, text);
}

}  // namespace

Status addTextCell(DocumentBuilder& b, const TableCellRecord& cell, std::string_view text) {
  if (textCellFits(b, cell, text.size())) {
    addTextCellUnchecked(b, text);
    return kOk;
  }
  return addTextCellChecked(b, cell, text);
}

Status addTextCell(DocumentBuilder& b, const TableCellRecord& cell, std::string_view text, TextCellRoom& room) {
  const size_t n = text.size();
  if (textCellFitsRoom(b, cell, n, room)) {
    addTextCellUnchecked(b, text);
    room.blockSlots -= 2;
    room.textBytes -= n;
    leaveRoom(*b.document, room);
    return kOk;
  }
  return addTextCellMeasuring(b, cell, text, room);
}

Result<uint32_t> openBlock(DocumentBuilder& b, BlockKind kind, uint32_t payload, TextCellRoom& room) {
  // A block that takes a slot the room counted (payload 0, no attributes:
  // what the slots were counted for), and nothing else, leaves every other
  // count of the room as it was.
  const bool carried = roomHolds(*b.document, room) && room.blockSlots >= 1 && payload == 0 &&
                       b.pendingAttrs == kNone && b.document->blocks.takes(payload, b.pendingAttrs);
  RV_TRY_ASSIGN(uint32_t index, openBlock(b, kind, payload));
  if (carried) {
    room.blockSlots -= 1;
    leaveRoom(*b.document, room);
  } else {
    room.valid = false;
  }
  return index;
}

Result<uint32_t> openTableBody(DocumentBuilder& b) {
  RV_CHECK(!b.inLeaf);
  RV_TRY_ASSIGN(uint32_t payload, pushNodeRecord(b, b.document->tableBodies, TableBodyRecord{}));
  return openBlock(b, BlockKind::table_body, payload);
}

Result<uint32_t> openTable(DocumentBuilder& b, std::span<const ColumnAlignment> alignments) {
  RV_CHECK(!b.inLeaf);
  if (b.count.on) [[unlikely]] return openBlock(b, BlockKind::table, 0);
  Document& doc = *b.document;
  RV_TRY_ASSIGN(uint32_t first, appendRecords(doc.columnAlignments, alignments));
  TableColumns columns{first, static_cast<uint32_t>(alignments.size())};
  RV_TRY_ASSIGN(uint32_t payload, pushRecord(doc.tableColumns, columns));
  return openBlock(b, BlockKind::table, payload);
}

Result<uint32_t> addLinkTarget(DocumentBuilder& b, std::string_view url, std::string_view title) {
  LinkTarget target;
  RV_TRY_ASSIGN(target.url, storeText(b, url));
  if (!title.empty()) {
    RV_TRY_ASSIGN(target.title, storeText(b, title));
  }
  return pushNodeRecord(b, b.document->linkTargets, target);
}

// --- facets

namespace {

// The node's facet key, given (with its link) on the first attachment.
Result<uint32_t> facetKeyFor(DocumentBuilder& b, uint32_t node) {
  if (const uint32_t* key = b.facetKeys.find(node)) return *key;
  uint32_t key = b.nextFacetKey;
  RV_TRY(pushRecord(b.document->blockFacetLinks, FacetLink{node, key}));
  if (auto inserted = b.facetKeys.insert(node, key); !inserted.ok()) {
    // No key without its link, so that a retry does not link the node twice.
    b.document->blockFacetLinks.pop();
    return inserted.error();
  }
  ++b.nextFacetKey;
  return key;
}

// The rows and text of a facet counted past a tree limit.
Status countFacet(DocumentBuilder& b, uint64_t rows, std::initializer_list<std::string_view> interned,
                  std::initializer_list<std::string_view> stored) {
  RV_TRY(chargeFacetRows(b, rows));
  for (std::string_view text : interned) RV_TRY(internString(b, text));
  for (std::string_view text : stored) RV_TRY(storeText(b, text));
  return kOk;
}

}  // namespace

Status attachProvenance(DocumentBuilder& b, uint32_t node, const ProvenanceInput& in) {
  RV_CHECK(!in.plugin.empty());
  if (b.count.on) [[unlikely]] return countFacet(b, 1, {in.plugin, in.member, in.original_geometry}, {});
  RV_TRY_ASSIGN(uint32_t key, facetKeyFor(b, node));
  RV_TRY(chargeFacetRows(b, 1));
  ProvenanceFacet row;
  row.byte_start = in.byte_start;
  row.byte_len = in.byte_len;
  row.key = key;
  RV_TRY_ASSIGN(row.plugin, internString(b, in.plugin));
  RV_TRY_ASSIGN(row.member, internString(b, in.member));
  RV_TRY_ASSIGN(row.original_geometry, internString(b, in.original_geometry));
  row.confidence = in.confidence;
  return pushRecord(b.document->provenanceFacets, row).status();
}

Status attachStyle(DocumentBuilder& b, uint32_t node, const StyleInput& in) {
  RV_CHECK(!in.name.empty() || !in.role.empty() || !in.language.empty() || !in.properties.empty() ||
           in.direction != TextDirection::inherit);
  if (b.count.on) [[unlikely]] return countFacet(b, uint64_t{1} + in.properties.size(), {in.name, in.role, in.language}, {});
  RV_TRY_ASSIGN(uint32_t key, facetKeyFor(b, node));
  RV_TRY(chargeFacetRows(b, uint64_t{1} + in.properties.size()));
  Document& doc = *b.document;
  StyleFacet row;
  row.key = key;
  RV_TRY_ASSIGN(uint32_t first, appendRecords(doc.styleProperties, in.properties));
  row.properties = {first, static_cast<uint32_t>(in.properties.size())};
  RV_TRY_ASSIGN(row.name, internString(b, in.name));
  RV_TRY_ASSIGN(row.role, internString(b, in.role));
  RV_TRY_ASSIGN(row.language, internString(b, in.language));
  row.direction = in.direction;
  return pushRecord(doc.styleFacets, row).status();
}

Status attachGrid(DocumentBuilder& b, uint32_t node, const GridInput& in) {
  RV_CHECK(in.merge_rows >= 1 && in.merge_cols >= 1);
  RV_CHECK(in.row_height >= 0 && in.column_width >= 0);
  if (b.count.on) [[unlikely]] return countFacet(b, 1, {in.sheet}, {in.formula, in.cached});
  RV_TRY_ASSIGN(uint32_t key, facetKeyFor(b, node));
  RV_TRY(chargeFacetRows(b, 1));
  GridFacet row;
  row.key = key;
  RV_TRY_ASSIGN(row.sheet, internString(b, in.sheet));
  row.row = in.row;
  row.col = in.col;
  RV_TRY_ASSIGN(row.formula, storeText(b, in.formula));
  RV_TRY_ASSIGN(row.cached, storeText(b, in.cached));
  row.row_height = in.row_height;
  row.column_width = in.column_width;
  row.merge_rows = in.merge_rows;
  row.merge_cols = in.merge_cols;
  row.value_type = in.value_type;
  row.row_hidden = in.row_hidden ? 1 : 0;
  row.column_hidden = in.column_hidden ? 1 : 0;
  return pushRecord(b.document->gridFacets, row).status();
}

Status attachLayout(DocumentBuilder& b, uint32_t node, const LayoutInput& in) {
  RV_CHECK(in.width >= 0 && in.height >= 0);
  if (b.count.on) [[unlikely]] return countFacet(b, 1, {}, {});
  RV_TRY_ASSIGN(uint32_t key, facetKeyFor(b, node));
  RV_TRY(chargeFacetRows(b, 1));
  LayoutFacet row;
  row.key = key;
  row.surface_index = in.surface_index;
  row.x = in.x;
  row.y = in.y;
  row.width = in.width;
  row.height = in.height;
  row.z_order = in.z_order;
  for (int i = 0; i < 6; ++i) row.transform[i] = in.transform[i];
  row.column = in.column;
  row.reading_after = in.reading_after;
  row.surface = in.surface;
  return pushRecord(b.document->layoutFacets, row).status();
}

Status attachRevision(DocumentBuilder& b, uint32_t node, const RevisionInput& in) {
  if (b.count.on) [[unlikely]] return countFacet(b, 1, {in.author}, {in.timestamp, in.note});
  RV_TRY_ASSIGN(uint32_t key, facetKeyFor(b, node));
  RV_TRY(chargeFacetRows(b, 1));
  RevisionFacet row;
  row.key = key;
  RV_TRY_ASSIGN(row.author, internString(b, in.author));
  RV_TRY_ASSIGN(row.timestamp, storeText(b, in.timestamp));
  RV_TRY_ASSIGN(row.note, storeText(b, in.note));
  row.kind = in.kind;
  return pushRecord(b.document->revisionFacets, row).status();
}

// --- marks

BuilderMark markBuilder(const DocumentBuilder& b) {
  RV_CHECK(!b.inLeaf && b.inlineDepth == 0 && b.pendingAttrs == kNone);
  BuilderMark m;
  m.lengths = snapshotLengths(*b.document);
  m.blockDepth = b.blockDepth;
  m.lastText = b.lastText;
  m.textRun = b.textRun;
  m.limitHit = b.limitHit;
  m.interned = b.interned.size();
  m.facetKeys = b.facetKeys.size();
  m.mediaSlots = b.mediaSlots.size();
  m.pendingMetadata = b.pendingMetadata.size();
  m.facetRowsUsed = b.facetRowsUsed;
  m.rootEnd = b.rootEnd;
  m.rootEndSet = b.rootEndSet;
  m.count = b.count;
  return m;
}

void rewindBuilder(DocumentBuilder& b, const BuilderMark& m) {
  // What the mark cannot undo must not have happened: interned copies and
  // facet keys would point past the rewound lists.
  RV_CHECK(b.interned.size() == m.interned && b.facetKeys.size() == m.facetKeys &&
           b.mediaSlots.size() == m.mediaSlots && b.pendingMetadata.size() == m.pendingMetadata &&
           b.facetRowsUsed == m.facetRowsUsed && b.rootEndSet == m.rootEndSet && b.rootEnd == m.rootEnd);
  RV_CHECK(b.blockDepth >= m.blockDepth);
  rollbackDocument(*b.document, m.lengths);
  b.blockDepth = m.blockDepth;
  b.inLeaf = false;
  b.openLeafIndex = kNone;
  b.leafInlineStart = 0;
  b.inlineDepth = 0;
  b.pendingAttrs = kNone;
  b.lastText = m.lastText;
  b.textRun = m.textRun;
  b.limitHit = m.limitHit;
  b.count = m.count;
}

}  // namespace ravlin
