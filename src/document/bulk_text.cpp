#include "document/bulk_text.h"

#include <cstring>

#include "core/check.h"
#include "document/inline_payloads.h"
#include "document/run_spaces.h"
#include "platform/helpers.h"

namespace ravlin {

void BulkTextSize::add(const BulkTextSize& other) {
  rows += other.rows;
  blocks += other.blocks;
  ranges += other.ranges;
  inlines += other.inlines;
  spans += other.spans;
  poolBytes += other.poolBytes;
  longSpans += other.longSpans;
  longRows += other.longRows;
}

void BulkTextSize::remove(const BulkTextSize& part) {
  RV_CHECK(part.rows <= rows && part.blocks <= blocks && part.ranges <= ranges && part.inlines <= inlines && part.spans <= spans &&
           part.poolBytes <= poolBytes && part.longSpans <= longSpans && part.longRows <= longRows);
  rows -= part.rows;
  blocks -= part.blocks;
  ranges -= part.ranges;
  inlines -= part.inlines;
  spans -= part.spans;
  poolBytes -= part.poolBytes;
  longSpans -= part.longSpans;
  longRows -= part.longRows;
}

namespace {

// Counts what appending `text` adds when the run stands at `run` (a new
// leaf or cell, or after a break: never right after a word, which the next
// word would join), and leaves `run` where the text leaves it.
void countText(BulkTextSize& size, TextRunState& run, std::string_view text) {
  RV_CHECK(run != TextRunState::afterText);
  if (text.empty()) return;
  const char* const p = text.data();
  const char* const end = p + text.size();
  if (text.size() >= TextSpanList::kLong) {
    // Only a text this long can hold a long word.
    forEachRunToken(p, end, nullptr, [&](bool isSpace, const char* from, const char* to) __attribute__((always_inline)) {
      if (isSpace) {
        if (run != TextRunState::afterBreak) ++size.inlines;
        run = TextRunState::afterBreak;
        return;
      }
      const auto length = static_cast<uint64_t>(to - from);
      ++size.inlines;
      ++size.spans;
      size.poolBytes += length;
      size.longSpans += length >= TextSpanList::kLong;
      run = TextRunState::afterText;
    });
    return;
  }
  // One node per token, but a leading whitespace run after a break: a
  // token begins at every edge between a space and a word byte, and words
  // and whitespace runs alternate.
  uint64_t edges = 0;
  uint64_t spaceBytes = 0;
  const bool firstSpace = isRunSpace(static_cast<unsigned char>(*p));
  uint64_t carry = firstSpace ? 1 : 0;
  for (const char* base = p; base < end; base += 64) {
    const size_t n = static_cast<size_t>(end - base) < 64 ? static_cast<size_t>(end - base) : 64;
    const uint64_t spaces = runSpaceMask(base, n);
    const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    edges += InlinePayloads::countBits((spaces ^ ((spaces << 1) | carry)) & valid);
    spaceBytes += InlinePayloads::countBits(spaces & valid);
    carry = spaces >> 63;
  }
  const uint64_t tokens = edges + 1;
  size.inlines += tokens - (firstSpace && run == TextRunState::afterBreak ? 1 : 0);
  size.spans += firstSpace ? tokens / 2 : (tokens + 1) / 2;
  size.poolBytes += text.size() - spaceBytes;
  const bool lastSpace = (tokens & 1) != 0 ? firstSpace : !firstSpace;
  run = lastSpace ? TextRunState::afterBreak : TextRunState::afterText;
}

}  // namespace

void countTextCell(BulkTextSize& size, std::string_view text) {
  size.blocks += 2;  // the cell and its leaf
  ++size.ranges;
  TextRunState run = TextRunState::boundary;
  countText(size, run, text);
}

void countTextCellRow(BulkTextSize& size, uint64_t cells) {
  ++size.rows;
  ++size.blocks;
  size.longRows += 1 + 2 * cells >= SubtreeSizes::kLong;
}

void countParagraph(BulkTextSize& size) {
  ++size.blocks;
  ++size.ranges;
}

void countParagraphLine(BulkTextSize& size, TextRunState& run, std::string_view line, bool first) {
  if (!first && run != TextRunState::afterBreak) {
    ++size.inlines;  // the soft break
    run = TextRunState::afterBreak;
  }
  countText(size, run, line);
}

BulkTextWriter::BulkTextWriter(Document& doc, const BulkPart& part)
    : poolAt_(part.at.pool),
      poolEnd_(part.poolEnd),
      firstBlock_(part.at.block),
      firstInline_(part.at.inlineNode),
      firstSpan_(part.at.span),
      longSpans_(part.longSpans),
      longRows_(part.longRows) {
  const BulkTextAt& at = part.at;
  // The tails start at the lists' ends; this run starts further on.
  const BlockColumns::Tail blocks = doc.blocks.tail();
  const size_t blockSkip = at.block - doc.blocks.size();
  blockKind_ = blocks.kind + blockSkip;
  const size_t rangeSkip = at.range - doc.blocks.rangeListSize();
  rangeFirst_ = blocks.rangeFirst + rangeSkip;
  rangeCount_ = blocks.rangeCount + rangeSkip;
  blockSubtree_ = blocks.subtree + blockSkip;
  const InlineColumns::Tail inlines = doc.inlines.tail();
  const size_t inlineSkip = at.inlineNode - doc.inlines.size();
  inlineKind_ = inlines.kind + inlineSkip;
  const size_t spanSkip = at.span - doc.textSpans.size();
  spans_ = &doc.textSpans;
  spanLengths_ = doc.textSpans.lengthTail() + spanSkip;
  pool_ = doc.textPool.data();
}

void BulkTextWriter::openRow() {
  open_ = block_;
  blockKind_[block_] = static_cast<uint8_t>(BlockKind::table_row);
  ++block_;
}

void BulkTextWriter::closeRow() {
  const uint32_t size = block_ - open_;
  if (size < SubtreeSizes::kLong) {
    blockSubtree_[open_] = static_cast<uint8_t>(size);
  } else {
    blockSubtree_[open_] = SubtreeSizes::kLong;
    *longRows_++ = LongEntry{firstBlock_ + open_, size};
  }
}

[[gnu::always_inline]] inline void BulkTextWriter::word(const char* p, uint32_t length, const char* readable) {
  lastText_ = firstInline_ + inline_;
  node(InlineKind::text);
  spans_->setTailOffset(firstSpan_ + span_, poolAt_);
  if (length < TextSpanList::kLong) {
    spanLengths_[span_] = static_cast<uint8_t>(length);
  } else {
    spanLengths_[span_] = TextSpanList::kLong;
    *longSpans_++ = LongEntry{firstSpan_ + span_, length};
  }
  RV_CHECK(length <= poolEnd_ - poolAt_);
  // A short word goes as one 16-byte move where the bytes past it land in
  // this part's own room, to be overwritten by what follows.
  if (length <= 16 && readable - p >= 16 && poolEnd_ - poolAt_ >= 16) {
    std::memcpy(pool_ + poolAt_, p, 16);
  } else {
    copyShort(pool_ + poolAt_, p, length);
  }
  poolAt_ += length;
  ++span_;
  run_ = TextRunState::afterText;
}

void BulkTextWriter::text(std::string_view text, const char* readable) {
  const size_t n = text.size();
  if (n == 0) return;
  // Most cells hold one word or number.
  const uint64_t spaces = runSpaceMask(text.data(), n < 64 ? n : 64);
  if (n <= 64 && spaces == 0) {
    word(text.data(), static_cast<uint32_t>(n), readable);
    return;
  }
  forEachRunToken(text.data(), text.data() + n, &spaces,
                  [&](bool isSpace, const char* from, const char* to) __attribute__((always_inline)) {
                    if (!isSpace) {
                      word(from, static_cast<uint32_t>(to - from), readable);
                    } else if (run_ != TextRunState::afterBreak) {
                      node(InlineKind::space);
                      run_ = TextRunState::afterBreak;
                    }
                  });
}

void BulkTextWriter::cell(std::string_view text, const char* readable) {
  const uint32_t b = block_;
  blockKind_[b] = static_cast<uint8_t>(BlockKind::table_cell);
  blockSubtree_[b] = 2;
  blockKind_[b + 1] = static_cast<uint8_t>(BlockKind::plain);
  blockSubtree_[b + 1] = 1;
  block_ += 2;
  const uint32_t r = range_++;
  rangeFirst_[r] = firstInline_ + inline_;
  const uint32_t first = inline_;
  run_ = TextRunState::boundary;
  this->text(text, readable);
  rangeCount_[r] = inline_ - first;
}

void BulkTextWriter::openParagraph() {
  open_ = block_;
  openInline_ = inline_;
  openRange_ = range_++;
  blockKind_[block_] = static_cast<uint8_t>(BlockKind::paragraph);
  rangeFirst_[openRange_] = firstInline_ + inline_;
  blockSubtree_[block_] = 1;
  ++block_;
  run_ = TextRunState::boundary;
}

void BulkTextWriter::line(std::string_view text, const char* readable, bool first) {
  if (!first && run_ != TextRunState::afterBreak) {
    node(InlineKind::soft_break);
    run_ = TextRunState::afterBreak;
  }
  this->text(text, readable);
}

void BulkTextWriter::closeParagraph() {
  rangeCount_[openRange_] = inline_ - openInline_;
  run_ = TextRunState::boundary;
}

namespace {

// Where the part after `at` begins when the part holds `size`.
BulkTextAt bulkTextAfter(const BulkTextAt& at, const BulkTextSize& size) {
  // reserveBulkText made sure every list stays within 32 bits.
  return {static_cast<uint32_t>(at.block + size.blocks), static_cast<uint32_t>(at.range + size.ranges),
          static_cast<uint32_t>(at.inlineNode + size.inlines),
          static_cast<uint32_t>(at.span + size.spans), static_cast<uint32_t>(at.pool + size.poolBytes)};
}

// The builder's lists as they are now: where a bulk append begins.
BulkTextAt bulkTextStart(const DocumentBuilder& b) {
  const Document& doc = *b.document;
  return {doc.blocks.size(), doc.blocks.rangeListSize(), doc.inlines.size(),
          static_cast<uint32_t>(doc.textSpans.size()),
          static_cast<uint32_t>(doc.textPool.size())};
}

// Checks that text of `shape` holding `size` can be added in bulk with the
// same result as through the builder's own operations: no leaf open or
// attributes pending, room for the blocks' depth, the block columns without
// payloads (for table rows: the table's one cell record, every cell alike)
// and the inline columns in the forms a bulk append writes, and every limit
// and 32-bit bound met by the whole run. False changes nothing. True
// reserves the room (OutOfMemory when it cannot be had; the lists are as
// they were, with more capacity perhaps).
Result<bool> reserveBulkText(DocumentBuilder& b, const BulkTextSize& size, BulkTextShape shape) {
  Document& doc = *b.document;
  if (b.inLeaf || b.inlineDepth != 0 || b.pendingAttrs != kNone || topLevelClosed(b) || b.count.on) return false;
  if (shape == BulkTextShape::tableRows) {
    // A row, its cells and their leaves open below the section.
    if (uint64_t{b.blockDepth} + 2 >= b.limits.max_depth) return false;
    // The writers leave every payload at the column's fill, 0: the one cell
    // record, which every cell of a table of alike cells shares.
    if (doc.tableCells.size() != 1 || doc.tableCells[0].row_span != 1 || doc.tableCells[0].col_span != 1) {
      return false;
    }
  } else if (b.blockDepth >= b.limits.max_depth) {
    return false;
  }
  if (doc.blocks.payloadColumn() != nullptr || doc.blocks.attrsColumn() != nullptr) return false;
  // Words written without their payloads must get the next span each, and
  // no inline may have attributes or a subtree yet, which the writers
  // leave at their fill.
  if (doc.inlines.payloads().denseData() != nullptr || doc.inlines.nextTextPayload() != doc.textSpans.size() ||
      doc.inlines.attrsColumn() != nullptr || !doc.inlines.subtreeColumn().allOne()) {
    return false;
  }
  const uint64_t blocks = uint64_t{doc.blocks.size()} + size.blocks;
  const uint64_t inlines = uint64_t{doc.inlines.size()} + size.inlines;
  const uint64_t spans = doc.textSpans.size() + size.spans;
  if (blocks + inlines > b.limits.max_nodes || blocks >= kNone || inlines >= kNone || spans >= kNone) return false;
  if (!byteBudgetAllows(doc.textPool.size(), size.poolBytes, b.limits.max_decoded_text_bytes)) return false;

  RV_TRY(doc.blocks.reserveBulk(blocks, doc.blocks.rangeListSize() + size.ranges, size.longRows));
  RV_TRY(doc.inlines.reserveBulk(inlines));
  // The parts' words follow one another in the pool.
  const uint64_t poolEnd = doc.textPool.size();
  const bool grouped = size.longSpans == 0 ? doc.textSpans.takesShortRun(poolEnd, size.spans, size.poolBytes)
                                           : doc.textSpans.contiguousRoom(poolEnd) >= size.poolBytes;
  if (!grouped) RV_TRY(doc.textSpans.widen());
  RV_TRY(doc.textSpans.reserve(spans));
  RV_TRY(doc.textSpans.reserveLong(size.longSpans));
  RV_TRY(doc.textPool.reserve(doc.textPool.size() + size.poolBytes));
  return true;
}

void commitBulkText(DocumentBuilder& b, const BulkTextSize& size, uint32_t lastText,
                    const InlinePayloads::CommitSplit& split) {
  Document& doc = *b.document;
  doc.blocks.commit(size.blocks, size.ranges);
  doc.inlines.commit(static_cast<uint32_t>(size.inlines), split);
  doc.textSpans.commit(size.spans);
  doc.textPool.commit(size.poolBytes);
  if (lastText != kNone) b.lastText = lastText;
  b.textRun = TextRunState::boundary;
}

}  // namespace

Status reserveEstimate(DocumentBuilder& b, const BulkTextSize& size) {
  if (b.count.on) return kOk;
  Document& doc = *b.document;
  // Bulk reservations keep the payload and attribute columns at their fill,
  // as the appends of text rows and paragraphs do.
  if (doc.blocks.payloadColumn() != nullptr || doc.blocks.attrsColumn() != nullptr) return kOk;
  const uint64_t blocks = uint64_t{doc.blocks.size()} + size.blocks;
  const uint64_t inlines = uint64_t{doc.inlines.size()} + size.inlines;
  const uint64_t spans = doc.textSpans.size() + size.spans;
  if (blocks + inlines > b.limits.max_nodes || blocks >= kNone || inlines >= kNone || spans >= kNone) return kOk;
  if (!byteBudgetAllows(doc.textPool.size(), size.poolBytes, b.limits.max_decoded_text_bytes)) return kOk;
  RV_TRY(doc.blocks.reserveBulk(blocks, doc.blocks.rangeListSize() + size.ranges, 0));
  RV_TRY(doc.inlines.reserveBulk(inlines));
  RV_TRY(doc.textSpans.reserve(spans));
  return doc.textPool.reserve(doc.textPool.size() + size.poolBytes);
}

// From 4 MiB, in eight pieces, with a helper for every piece but the
// caller's: helpers only start on idle cores, and parked ones wake cheaply.
// On the 100 MB CSV seven took the conversion from 338 to 273 ms against
// three.
BulkReadSplit defaultBulkReadSplit() { return BulkReadSplit{uint64_t{4} << 20, 8, 7}; }

bool writeBulkParts(DocumentBuilder& b, Arena& scratch, BulkTextShape shape, BulkPart* const* parts, size_t count,
                    void (*write)(void* context, size_t index), void* context, size_t maxHelpers,
                    uint64_t minSlicedCommit) {
  BulkTextSize total;
  for (size_t k = 0; k < count; ++k) total.add(parts[k]->size);
  Result<bool> reserved = reserveBulkText(b, total, shape);
  if (!reserved.ok() || !*reserved) return false;
  Vec<LongEntry> longs(&scratch);
  if (!longs.resize(total.longSpans + total.longRows).ok()) return false;
  BulkTextAt at = bulkTextStart(b);
  LongEntry* longSpans = longs.data();
  LongEntry* longRows = longs.data() + total.longSpans;
  for (size_t k = 0; k < count; ++k) {
    BulkPart& part = *parts[k];
    part.at = at;
    at = bulkTextAfter(at, part.size);
    part.poolEnd = at.pool;
    part.longSpans = longSpans;
    part.longRows = longRows;
    part.lastText = kNone;
    part.written = false;
    longSpans += part.size.longSpans;
    longRows += part.size.longRows;
  }
  runTasks(count, maxHelpers, write, context);
  uint32_t lastText = kNone;
  for (size_t k = 0; k < count; ++k) {
    if (!parts[k]->written) {
      longs.release();
      return false;
    }
    if (parts[k]->lastText != kNone) lastText = parts[k]->lastText;
  }
  InlinePayloads::CommitSplit commitSplit = InlinePayloads::defaultCommitSplit(maxHelpers);
  commitSplit.minCount = minSlicedCommit;
  commitBulkText(b, total, lastText, commitSplit);
  Document& doc = *b.document;
  for (uint64_t k = 0; k < total.longSpans; ++k) doc.textSpans.setLengthUnchecked(longs[k].index, longs[k].value);
  for (uint64_t k = total.longSpans; k < longs.size(); ++k) doc.blocks.setSubtreeSize(longs[k].index, longs[k].value);
  longs.release();
  return true;
}

}  // namespace ravlin
