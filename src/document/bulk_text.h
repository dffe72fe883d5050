// Plain text added in bulk: the nodes, spans and pool bytes that the
// builder's own operations add for rows of text cells (openBlock(table_row),
// addTextCell for each cell, closeBlock, inside an open table section) or
// for paragraphs of lines (openLeaf(paragraph), appendText for each line
// with appendSoftBreak between, closeBlock, at the top level). Built in
// three steps so that several threads can write one run of them at once:
// first each thread counts its part; then the builder checks every limit
// and reserves room for all of them; then each thread writes its part at
// its own place in that room, and the builder commits the lot.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "document/builder.h"
#include "document/document.h"

namespace ravlin {

// What a part adds to the Document's lists.
struct BulkTextSize {
  uint64_t rows = 0;  // table rows
  uint64_t blocks = 0;
  uint64_t ranges = 0;  // blocks with inline ranges (the leaves)
  uint64_t inlines = 0;
  uint64_t spans = 0;
  uint64_t poolBytes = 0;
  uint64_t longSpans = 0;  // spans of TextSpanList::kLong bytes or more
  uint64_t longRows = 0;   // rows of SubtreeSizes::kLong blocks or more

  void add(const BulkTextSize& other);
  // Takes away a part of these counted on its own.
  void remove(const BulkTextSize& part);
};

// Counts a cell holding `text` (valid UTF-8) into the open row.
void countTextCell(BulkTextSize& size, std::string_view text);
// Counts a row of `cells` cells, its cells counted already.
void countTextCellRow(BulkTextSize& size, uint64_t cells);
// Counts a paragraph; its lines are counted one by one, `run` starting as
// TextRunState::boundary for the first.
void countParagraph(BulkTextSize& size);
void countParagraphLine(BulkTextSize& size, TextRunState& run, std::string_view line, bool first);

// Reserves room for about `size` more in the lists, where it lies within the
// limits: for a reader that knows roughly what its input adds and appends
// it on the builder's own path, so that no list grows by copying (and no
// fresh page is first touched one at a time). An estimate too small costs
// a growth at the end, one too large some untouched address space.
[[nodiscard]] Status reserveEstimate(DocumentBuilder& builder, const BulkTextSize& size);

// Where a part begins in the lists.
struct BulkTextAt {
  uint32_t block = 0;
  uint32_t range = 0;
  uint32_t inlineNode = 0;
  uint32_t span = 0;
  uint32_t pool = 0;
};

// A long span length or row size, which the commit stores.
struct LongEntry {
  uint32_t index;
  uint32_t value;
};

enum class BulkTextShape : uint8_t { tableRows, paragraphs };

struct BulkPart;

// Writes a counted part at the place writeBulkParts gave it, inside the room
// reserved for it, where no other writer writes: the same nodes, spans and
// pool bytes as the builder's own operations, with long lengths and sizes
// kept in the part's two arrays. `readable` bounds the bytes that may be
// read past a text's words (the end of the input the text lies in).
class BulkTextWriter {
 public:
  BulkTextWriter(Document& doc, const BulkPart& part);
  void openRow();
  void cell(std::string_view text, const char* readable);
  void closeRow();
  void openParagraph();
  void line(std::string_view text, const char* readable, bool first);
  void closeParagraph();
  // The text inline written last, kNone when none was.
  uint32_t lastText() const { return lastText_; }

 private:
  void node(InlineKind kind) { inlineKind_[inline_++] = static_cast<uint8_t>(kind); }
  void word(const char* p, uint32_t length, const char* readable);
  void text(std::string_view text, const char* readable);

  uint8_t* blockKind_;
  uint32_t* rangeFirst_;
  uint32_t* rangeCount_;
  uint8_t* blockSubtree_;
  uint8_t* inlineKind_;
  TextSpanList* spans_;
  uint8_t* spanLengths_;
  char* pool_;
  uint32_t poolAt_;
  uint32_t poolEnd_;
  // Indices from the start of the tails.
  uint32_t block_ = 0;
  uint32_t range_ = 0;
  uint32_t inline_ = 0;
  uint32_t span_ = 0;
  uint32_t firstBlock_;
  uint32_t firstInline_;
  uint32_t firstSpan_;
  uint32_t open_ = 0;        // the open row or paragraph
  uint32_t openRange_ = 0;   // the open paragraph's range
  uint32_t openInline_ = 0;  // the open paragraph's first inline
  TextRunState run_ = TextRunState::boundary;
  uint32_t lastText_ = kNone;
  LongEntry* longSpans_;
  LongEntry* longRows_;
};

// How a reader of text in pieces (plain text, CSV) shares out a large input.
struct BulkReadSplit {
  // Inputs smaller than this are read on the calling thread alone.
  uint64_t minBytes;
  // Pieces to aim for (at most 64).
  uint32_t pieces;
  // Helper threads to ask for; zero reads every piece on the calling
  // thread (and then also when no core is idle).
  size_t maxHelpers;
  // Pieces adding fewer inline nodes than this are committed by the calling
  // thread alone.
  uint64_t minSlicedCommit = InlinePayloads::kMinSlicedCommit;
};
BulkReadSplit defaultBulkReadSplit();

// One part of a bulk append: what it adds, where its writer writes, and
// what the write left.
struct BulkPart {
  BulkTextSize size;  // counted
  BulkTextAt at;
  uint32_t poolEnd = 0;
  LongEntry* longSpans = nullptr;
  LongEntry* longRows = nullptr;
  uint32_t lastText = kNone;
  bool written = false;  // the write ran through to the counted end
};

// Adds `count` counted parts in bulk, one after another: reserves their
// room, gives each its place, runs `write(context, k)` for part k on the
// calling thread and on up to `maxHelpers` helpers (a BulkTextWriter on the
// part's place, which sets `lastText` and `written`), and commits them once
// every write ran through: from `minSlicedCommit` inline nodes on, in
// slices on those helpers too (see InlinePayloads::CommitSplit). False
// (nothing added) when reserveBulkText refuses or fails, memory for the
// long entries cannot be had from `scratch`, or a write did not run through.
bool writeBulkParts(DocumentBuilder& builder, Arena& scratch, BulkTextShape shape, BulkPart* const* parts,
                    size_t count, void (*write)(void* context, size_t index), void* context, size_t maxHelpers,
                    uint64_t minSlicedCommit);

}  // namespace ravlin
