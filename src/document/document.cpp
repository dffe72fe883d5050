/*
 * Implements the column storage of block and inline nodes and the read-only views of a Document.
 * Single appends reserve every column before writing, so an allocation failure leaves the columns
 * the same length. Bulk appends reserve room, let writers fill the tails, and then commit, which
 * rebuilds the block range bits from the kinds written. The views resolve a node's payload index
 * into the side list chosen by its kind's payload class. Sibling cursors step over whole subtrees
 * using their sizes.
 */
#include "document/document.h"

#include <cstring>

#include "core/checked.h"

namespace ravlin {

// One bit word and one ranges-before count cover each 64 blocks, so count / 64 + 1 words cover
// indices 0 to count - 1; for example, 100 nodes need words 0 and 1, and 2 are reserved.
Status BlockColumns::reserveNodes(size_t count, size_t ranges) {
  RV_TRY(kind_.reserve(count));
  RV_TRY(rangeFirst_.reserve(ranges));
  RV_TRY(rangeCount_.reserve(ranges));
  const size_t words = count / 64 + 1;
  RV_TRY(rangeBits_.reserve(words));
  return rangesBefore_.reserve(words);
}

// Gives block `i` an empty range inside the range list, which is ordered by block index. Later
// ranges move up one slot, and each later word's count of earlier ranges rises by one, so
// rangeIndex stays correct for every block.
void BlockColumns::insertRange(uint32_t i) {
  const uint32_t at = rangeIndex(i);
  const size_t n = rangeFirst_.size();
  // The process stops here if memory runs out, so the pushes below cannot fail and their results
  // are ignored.
  RV_CHECK(rangeFirst_.reserve(n + 1).ok() && rangeCount_.reserve(n + 1).ok());
  (void)rangeFirst_.push(0);
  (void)rangeCount_.push(0);
  // Opens slot `at` by moving the n - at ranges of later blocks up by one; the pushes above
  // already grew both lists to n + 1.
  std::memmove(rangeFirst_.data() + at + 1, rangeFirst_.data() + at, (n - at) * sizeof(uint32_t));
  std::memmove(rangeCount_.data() + at + 1, rangeCount_.data() + at, (n - at) * sizeof(uint32_t));
  rangeFirst_[at] = 0;
  rangeCount_[at] = 0;
  rangeBits_[i >> 6] |= uint64_t{1} << (i & 63);
  // Word i >> 6 counts only ranges before it, so its own count is unchanged; its new bit is
  // counted by rangeIndex through the bit mask.
  for (size_t w = (i >> 6) + 1; w < rangesBefore_.size(); ++w) ++rangesBefore_[w];
}

// The slow path of append, taken when some column lacks room or cannot hold the value without
// growing.
Status BlockColumns::appendGrowing(BlockKind kind, uint32_t payload, uint32_t attrs, InlineRange inlines,
                                   uint32_t subtreeSize) {
  size_t n = kind_.size() + 1;
  // Reserve every column first so that a failure leaves all of them alike.
  RV_TRY(reserveNodes(n, rangeFirst_.size() + 1));
  RV_TRY(payload_.reserveFor(n, payload));
  RV_TRY(attrs_.reserveFor(n, attrs));
  RV_TRY(subtree_.reserveFor(n, subtreeSize));
  appendTaken(kind, payload, attrs, inlines, subtreeSize);
  return kOk;
}

// Bulk nodes must have payload 0 and no attributes, so both columns must still be pure fill (null
// data). Subtree room is reserved for size 1, and the long sizes get room of their own.
Status BlockColumns::reserveBulk(size_t count, size_t ranges, size_t longSizes) {
  RV_CHECK(payload_.data() == nullptr && attrs_.data() == nullptr);
  RV_TRY(reserveNodes(count, ranges));
  RV_TRY(subtree_.reserveFor(count, 1));
  return subtree_.reserveLong(longSizes);
}

// kind_.size() is still the committed length, so `i` starts at the first node the writers left in
// the tail.
void BlockColumns::commit(size_t count, size_t ranges) {
  // The bits follow from the kinds the writers left: a bulk append gives
  // ranges to the inline holders only.
  size_t i = kind_.size();
  const size_t end = i + count;
  const uint8_t* kinds = kind_.data();
  size_t taken = rangeFirst_.size();
  while (i < end) {
    // Each block at a multiple of 64 starts a new bit word, recording how many ranges came before
    // it; the room was reserved through reserveNodes.
    if ((i & 63) == 0) {
      rangeBits_.pushUnchecked(0);
      rangesBefore_.pushUnchecked(static_cast<uint32_t>(taken));
    }
    // The rest of the word at once.
    const size_t stop = end - i < 64 - (i & 63) ? end : (i | 63) + 1;
    uint64_t bits = 0;
    for (size_t j = i; j < stop; ++j) {
      bits |= static_cast<uint64_t>(holdsInlines(static_cast<BlockKind>(kinds[j]))) << (j & 63);
    }
    rangeBits_.data()[i >> 6] |= bits;
    taken += InlinePayloads::countBits(bits);
    i = stop;
  }
  // The holders counted from the kinds must match the ranges the caller says were written; a
  // mismatch would misplace every later rangeIndex.
  RV_CHECK(taken == rangeFirst_.size() + ranges);
  kind_.commit(count);
  payload_.commit(count);
  attrs_.commit(count);
  rangeFirst_.commit(ranges);
  rangeCount_.commit(ranges);
  subtree_.commit(count);
}

// Only a shrink trims the range data. rangeIndex(count) gives the number of ranges held by blocks
// before `count`.
void BlockColumns::truncate(uint32_t count) {
  if (count < kind_.size()) {
    const uint32_t ranges = rangeIndex(count);
    // For example, count = 70 keeps 2 words, and the mask (1 << 6) - 1 clears the bits of blocks
    // 70 to 127 in the last word.
    const size_t words = (size_t{count} + 63) / 64;
    rangeBits_.truncate(words);
    rangesBefore_.truncate(words);
    if ((count & 63) != 0) rangeBits_.back() &= (uint64_t{1} << (count & 63)) - 1;
    rangeFirst_.truncate(ranges);
    rangeCount_.truncate(ranges);
  }
  kind_.truncate(count);
  payload_.truncate(count);
  attrs_.truncate(count);
  subtree_.truncate(count);
}

void BlockColumns::release() {
  kind_.release();
  payload_.release();
  attrs_.release();
  rangeBits_.release();
  rangesBefore_.release();
  rangeFirst_.release();
  rangeCount_.release();
  subtree_.release();
}

Status InlineColumns::appendGrowing(InlineKind kind, uint32_t payload, uint32_t attrs, uint32_t subtreeSize) {
  size_t n = kind_.size() + 1;
  const auto k = static_cast<uint8_t>(kind);
  RV_TRY(kind_.reserve(n));
  RV_TRY(payload_.reserveFor(n, k, payload, kind_.data()));
  RV_TRY(attrs_.reserveFor(n, attrs));
  RV_TRY(subtree_.reserveFor(n, subtreeSize));
  (void)kind_.push(k);
  payload_.pushUnchecked(k, payload);
  attrs_.pushUnchecked(attrs);
  subtree_.pushUnchecked(subtreeSize);
  return kOk;
}

Status InlineColumns::reserveBulk(size_t count) {
  RV_TRY(kind_.reserve(count));
  // The payload room assumes each new node is a word taking the next text payloads, which is what
  // a bulk tail writes.
  RV_TRY(payload_.reserveFor(count, InlinePayloads::kText, payload_.nextTextPayload(), kind_.data()));
  RV_TRY(attrs_.reserveFor(count, kNone));
  return subtree_.reserveFor(count, 1);
}

// The payloads are prepared before the kind changes, so an OutOfMemory leaves both the kind and
// the payload as they were.
Status InlineColumns::setKind(uint32_t i, InlineKind k) {
  const uint8_t from = kind_[i];
  RV_TRY(payload_.prepareKindChange(i, from, static_cast<uint8_t>(k), kind_.data()));
  kind_[i] = static_cast<uint8_t>(k);
  return kOk;
}

Status InlineColumns::setPayload(uint32_t i, uint32_t v) { return payload_.set(i, kind_[i], v, kind_.data()); }

void InlineColumns::truncate(uint32_t count) {
  kind_.truncate(count);
  payload_.truncate(count);
  attrs_.truncate(count);
  subtree_.truncate(count);
}

void InlineColumns::release() {
  kind_.release();
  payload_.release();
  attrs_.release();
  subtree_.release();
}

Document::Document(Arena& a)
    : arena(&a),
      blocks(&a),
      inlines(&a),
      textPool(&a),
      preservationData(&a),
      attributes(&a),
      classRefs(&a),
      attrPairs(&a),
      textSpans(&a),
      codeTexts(&a),
      rawRecords(&a),
      mathRecords(&a),
      headingLevels(&a),
      listStyles(&a),
      tableColumns(&a),
      tableBodies(&a),
      tableCells(&a),
      columnAlignments(&a),
      linkTargets(&a),
      citations(&a),
      citationGroups(&a),
      blockRanges(&a),
      inlineRanges(&a),
      extensions(&a),
      blockFacetLinks(&a),
      inlineFacetLinks(&a),
      facetRefs(&a),
      provenanceFacets(&a),
      styleFacets(&a),
      styleProperties(&a),
      layoutFacets(&a),
      gridFacets(&a),
      revisionFacets(&a),
      mediaResources(&a),
      resourceData(&a),
      metadataValues(&a),
      metadataEntries(&a),
      metadataMaps(&a),
      metadataArrays(&a),
      arrayItems(&a),
      integers(&a),
      floats(&a),
      preservationRecords(&a) {}

namespace {

// {index + 1, subtreeSize - 1}, with the node and its range checked.
IndexRange contentOf(uint32_t index, uint32_t count, uint32_t subtreeSize) {
  // The subtree must lie within the list: index + subtreeSize is checked for overflow and must not
  // pass count. A size of at least 1 keeps the content count from wrapping.
  RV_CHECK(index < count && subtreeSize >= 1);
  uint32_t end;
  RV_CHECK(tryAdd(index, subtreeSize, &end) && end <= count);
  return {index + 1, subtreeSize - 1};
}

}  // namespace

BlockNodeView viewBlockNode(const Document& doc, uint32_t index) {
  const BlockColumns& b = doc.blocks;
  RV_CHECK(index < b.size());
  BlockNodeView v{};
  v.kind = b.kind(index);
  v.attrs = b.attrs(index);
  v.index = index;
  v.content = contentOf(index, b.size(), b.subtreeSize(index));
  const uint32_t p = b.payload(index);
  switch (blockKindRow(v.kind).payloadClass) {
    case PayloadClass::none:
      break;
    case PayloadClass::headingLevel:
      v.level = doc.headingLevels[p];
      break;
    case PayloadClass::codeText:
      v.text = doc.codeTexts[p];
      break;
    case PayloadClass::raw:
      v.format = doc.rawRecords[p].format;
      v.text = doc.rawRecords[p].text;
      break;
    case PayloadClass::listStyle:
      v.list = doc.listStyles[p];
      break;
    case PayloadClass::tableColumns:
      v.columns = doc.tableColumns[p];
      break;
    case PayloadClass::tableBody:
      v.body = doc.tableBodies[p];
      break;
    case PayloadClass::tableCell:
      v.cell = doc.tableCells[p];
      break;
    case PayloadClass::extension:
      v.extension = doc.extensions[p];
      break;
    default:
      RV_UNREACHABLE();
  }
  // Only inline holders read a range; other blocks keep inlines at its zero value.
  if (blockKindRow(v.kind).category == BlockCategory::inlineHolder) v.inlines = b.inlines(index);
  return v;
}

InlineNodeView viewInlineNode(const Document& doc, uint32_t index) {
  const InlineColumns& n = doc.inlines;
  RV_CHECK(index < n.size());
  InlineNodeView v{};
  v.kind = n.kind(index);
  v.attrs = n.attrs(index);
  v.index = index;
  v.content = contentOf(index, n.size(), n.subtreeSize(index));
  const uint32_t p = n.payload(index);
  switch (inlineKindRow(v.kind).payloadClass) {
    case PayloadClass::none:
      break;
    case PayloadClass::text:
      v.text = doc.textSpans[p];
      break;
    case PayloadClass::codeText:
      v.text = doc.codeTexts[p];
      break;
    case PayloadClass::math:
      v.text = doc.mathRecords[p].text;
      v.math = doc.mathRecords[p].kind;
      break;
    case PayloadClass::raw:
      v.format = doc.rawRecords[p].format;
      v.text = doc.rawRecords[p].text;
      break;
    case PayloadClass::smallValue:
      // A small value here is a QuoteKind, and only 0 and 1 are accepted.
      RV_CHECK(p <= 1);
      v.quote = static_cast<QuoteKind>(p);
      break;
    case PayloadClass::linkTarget: {
      const LinkTarget& t = doc.linkTargets[p];
      v.url = t.url;
      v.title = t.title;
      // Links and images share LinkTarget records, but only an image reports the resource.
      v.resource = v.kind == InlineKind::image ? t.resource : kNone;
      break;
    }
    case PayloadClass::note:
      v.blocks = doc.blockRanges[p];
      break;
    case PayloadClass::citationGroup:
      v.citations = doc.citationGroups[p];
      break;
    case PayloadClass::extension:
      v.extension = doc.extensions[p];
      break;
    default:
      RV_UNREACHABLE();
  }
  return v;
}

BlockChildren listBlockChildren(const Document& doc, uint32_t index) {
  IndexRange content = contentOf(index, doc.blocks.size(), doc.blocks.subtreeSize(index));
  return {doc.blocks.subtreeColumn(), doc.blocks.size(), content.first, content.first + content.count};
}

// Returns the current sibling and skips its whole subtree. The checks stop a zero size from
// looping forever and stop an overflowing or overlong subtree from going past `end`.
uint32_t SiblingCursor::take() {
  RV_CHECK(next < end && next < nodeCount);
  uint32_t node = next;
  const uint32_t size = subtree[node];
  RV_CHECK(size >= 1);
  RV_CHECK(tryAdd(next, size, &next) && next <= end);
  return node;
}

namespace {
SiblingCursor cursorOver(SubtreeView subtree, uint32_t nodeCount, IndexRange range) {
  uint32_t end;
  // The range must end within the node list; the cursor then checks each subtree against that end.
  RV_CHECK(tryAdd(range.first, range.count, &end) && end <= nodeCount);
  return {subtree, nodeCount, range.first, end};
}
}  // namespace

SiblingCursor blockSiblings(const Document& doc, BlockRange range) {
  return cursorOver(doc.blocks.subtreeColumn(), doc.blocks.size(), range);
}

SiblingCursor inlineSiblings(const Document& doc, InlineRange range) {
  return cursorOver(doc.inlines.subtreeColumn(), doc.inlines.size(), range);
}

// Returns true at the first top-level sibling that is neither plain nor a paragraph. Otherwise the
// result rests on the count: one paragraph gives false, and two plain blocks give true.
bool isComplexBlockRange(const Document& doc, BlockRange range) {
  SiblingCursor c = blockSiblings(doc, range);
  uint32_t count = 0;
  while (!c.done()) {
    uint32_t node = c.take();
    BlockKind k = doc.blocks.kind(node);
    if (k != BlockKind::plain && k != BlockKind::paragraph) return true;
    ++count;
  }
  return count >= 2;
}

}  // namespace ravlin
