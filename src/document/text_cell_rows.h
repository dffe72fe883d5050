// Rows of plain text cells added in bulk: the nodes, spans and pool bytes
// that openBlock(table_row), addTextCell for each cell and closeBlock add
// inside an open table section, built in three steps so that several
// threads can write the rows of one table at once. First each thread counts
// its run of rows; then the builder checks every limit and reserves room
// for all of them; then each thread writes its run at its own place in that
// room, and the builder commits the lot.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "document/builder.h"
#include "document/document.h"

namespace ravlin {

// What a run of rows adds to the Document's lists.
struct TextCellRowsSize {
  uint64_t rows = 0;
  uint64_t blocks = 0;
  uint64_t inlines = 0;
  uint64_t spans = 0;
  uint64_t poolBytes = 0;
  uint64_t longSpans = 0;  // spans of TextSpanList::kLong bytes or more
  uint64_t longRows = 0;   // rows of SubtreeSizes::kLong blocks or more

  void add(const TextCellRowsSize& other);
  // Takes away a part of these rows counted on its own.
  void remove(const TextCellRowsSize& part);
};

// Counts a cell holding `text` (valid UTF-8) into the open row.
void countTextCell(TextCellRowsSize& size, std::string_view text);
// Counts a row of `cells` cells, its cells counted already.
void countTextCellRow(TextCellRowsSize& size, uint64_t cells);

// Where a run of rows begins in the lists.
struct TextCellRowsAt {
  uint32_t block = 0;
  uint32_t inlineNode = 0;
  uint32_t span = 0;
  uint32_t pool = 0;
};

// A long span length or row size, which the commit stores.
struct LongEntry {
  uint32_t index;
  uint32_t value;
};

// Where the run after `at` begins when the run holds `size`.
TextCellRowsAt textCellRowsAfter(const TextCellRowsAt& at, const TextCellRowsSize& size);

// The builder's lists as they are now: where a bulk append begins.
TextCellRowsAt textCellRowsStart(const DocumentBuilder& builder);

// Checks that rows holding `size` can be added in bulk with the same result
// as one by one: the builder at the level of a table section, no attributes
// pending, every cell of the table alike and the table's only cell record,
// the columns in the forms a bulk append writes, and every limit and
// 32-bit bound met by the whole run. False changes nothing. True reserves
// the room (OutOfMemory when it cannot be had; the lists are as they were,
// with more capacity perhaps).
[[nodiscard]] Result<bool> reserveTextCellRows(DocumentBuilder& builder, const TextCellRowsSize& size);

// Writes a counted run of rows at `at`, inside the room reserved for it,
// where no other writer writes: the same nodes, spans and pool bytes as the
// builder's own operations, with long lengths and sizes kept in the two
// arrays the caller sized from the count.
class TextCellRowsWriter {
 public:
  // `poolEnd` is where the run's pool bytes end: what follows is another
  // writer's.
  TextCellRowsWriter(Document& doc, const TextCellRowsAt& at, uint32_t poolEnd, LongEntry* longSpans,
                     LongEntry* longRows);
  void openRow();
  // `readable` bounds the bytes that may be read past the text's words
  // (the end of the input the text lies in).
  void cell(std::string_view text, const char* readable);
  void closeRow();
  // The text inline written last, kNone when none was.
  uint32_t lastText() const { return lastText_; }

 private:
  void word(const char* p, uint32_t length, const char* readable);

  uint8_t* blockKind_;
  uint32_t* inlineFirst_;
  uint32_t* inlineCount_;
  uint8_t* blockSubtree_;
  uint8_t* inlineKind_;
  uint32_t* spanOffsets_;
  uint8_t* spanLengths_;
  char* pool_;
  uint32_t poolAt_;
  uint32_t poolEnd_;
  // Indices from the start of the tails.
  uint32_t block_ = 0;
  uint32_t inline_ = 0;
  uint32_t span_ = 0;
  uint32_t firstBlock_;
  uint32_t firstInline_;
  uint32_t firstSpan_;
  uint32_t row_ = 0;
  uint32_t lastText_ = kNone;
  LongEntry* longSpans_;
  LongEntry* longRows_;
};

// Takes the rows written into the room as counted by `size` into the
// lists and stores the long entries (each array in order, as written).
// `lastText` is the text inline written last (kNone when none was).
void commitTextCellRows(DocumentBuilder& builder, const TextCellRowsSize& size, uint32_t lastText);
// Stores long entries the writers kept, run after run in order, after the
// commit.
void storeLongSpans(Document& doc, const LongEntry* entries, uint64_t count);
void storeLongRows(Document& doc, const LongEntry* entries, uint64_t count);

}  // namespace ravlin
