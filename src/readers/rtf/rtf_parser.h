// The RTF reader's parser state, shared by its tokenizer (rtf_scan.cpp),
// its block builder (rtf_blocks.cpp) and its reports (rtf_reports.cpp).
// Private to the reader.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/reader_input.h"
#include "readers/deferred_note.h"
#include "readers/rtf/rtf_words.h"

namespace ravlin {

// Groups nest at most this deep; one more "{" stops the reader.
inline constexpr uint32_t kRtfMaxGroupDepth = 128;
inline constexpr uint32_t kRtfMaxStyles = 256;
inline constexpr uint32_t kRtfMaxStyleNameBytes = 128;
// Lists nest at most kRtfMaxListLevel + 1 deep (\ilvl is clamped to it).
inline constexpr uint8_t kRtfMaxListLevel = 8;
inline constexpr uint32_t kRtfListLevelSlots = 10;
inline constexpr uint32_t kRtfFormatSlots = 8;

enum class RtfSink : uint8_t { body = 0, fieldInstruction = 1, listText = 2 };

// What a group saves and its "}" restores.
struct RtfGroupState {
  uint8_t bold = 0;
  uint8_t italic = 0;
  uint8_t strike = 0;
  uint8_t superscript = 0;
  uint8_t subscript = 0;
  uint8_t smallCaps = 0;
  uint8_t underline = 0;
  uint8_t fallbackCount = 1;  // characters skipped after \u, 0 to 8
  uint8_t skip = 0;           // the group's body text is dropped
  RtfSink sink = RtfSink::body;
  // The code page of the current font (\f); 0 follows the document's.
  uint16_t codePage = 0;
};

// The seven character flags, as the inline containers that carry them.
bool sameCharacterFlags(const RtfGroupState& a, const RtfGroupState& b);

struct RtfStyle {
  std::string_view name;  // 1 to 128 bytes of UTF-8, in the scratch arena
  uint32_t number = 0;    // the N of \sN
};

struct RtfFont {
  int32_t number = 0;     // the N of \fN
  uint16_t codePage = 0;  // from \fcharset or \cpg; 0 follows the document's
};

// How 8-bit text is decoded: one record for the document and all its
// footnotes, which use the same font table.
struct RtfCodePages {
  explicit RtfCodePages(Arena* arena) : fonts(arena) {}
  Vec<RtfFont> fonts;       // sorted by number once the font table ends
  uint16_t document = 1252;  // \ansicpg, \mac, \pc, \pca
  int32_t defaultFont = -1;  // \deff
  uint8_t unsupportedReported = 0;
};

struct RtfListLevel {
  uint32_t list = 0;
  uint32_t item = 0;
  uint8_t itemOpen = 0;
  uint8_t level = 0;
  uint8_t ordered = 0;
};

enum class RtfListKind : uint8_t { none = 0, bullet = 1, numbered = 2 };

// Paragraph properties: they persist from paragraph to paragraph until \pard.
struct RtfParagraphProps {
  int32_t style = 0;
  uint8_t hasStyle = 0;
  uint8_t inTable = 0;
  uint8_t nested = 0;
  uint8_t list = 0;
  uint8_t listLevel = 0;  // 0 to 8
  RtfListKind listKind = RtfListKind::none;
  uint8_t outlineLevel = 0;  // 0 to 8
  uint8_t hasOutline = 0;
};

struct RtfTableState {
  uint32_t table = 0;
  uint32_t head = 0;
  uint32_t body = 0;
  uint32_t row = 0;
  uint32_t cell = 0;
  uint8_t tableOpen = 0;
  uint8_t headOpen = 0;
  uint8_t bodyOpen = 0;
  uint8_t bodyOpened = 0;  // a body was opened in this table: later \trhdr rows are body rows
  uint8_t rowOpen = 0;
  uint8_t cellOpen = 0;
};

struct RtfCounters {
  uint32_t pictures = 0;
  uint32_t objects = 0;
  uint32_t nestedCells = 0;
};

// One parse: the document body, or one deferred footnote body.
struct RtfParser {
  RtfParser(ReaderInput& in, Arena& scratchArena, RtfCodePages& codePages, std::span<const uint8_t> bytes,
            bool forNote)
      : input(&in),
        scratch(&scratchArena),
        pages(&codePages),
        text(bytes),
        styles(&scratchArena),
        notes(&scratchArena),
        listText(&scratchArena),
        fieldInstruction(&scratchArena),
        pending(&scratchArena),
        noteParser(forNote) {}
  RtfParser(const RtfParser&) = delete;
  RtfParser& operator=(const RtfParser&) = delete;
  ~RtfParser() { release(); }
  void release() {
    styles.release();
    notes.release();
    listText.release();
    fieldInstruction.release();
    pending.release();
  }

  ReaderInput* input;
  Arena* scratch;
  RtfCodePages* pages;
  std::span<const uint8_t> text;
  size_t pos = 0;

  Vec<RtfStyle> styles;
  Vec<DeferredNote> notes;
  ByteBuffer listText;
  ByteBuffer fieldInstruction;
  // Body text written under the current state and not yet handed to the
  // builder: a run of text and escapes reaches appendText in one call.
  ByteBuffer pending;
  size_t pendingFrom = 0;  // about where in `text` the pending text began

  RtfListLevel levels[kRtfListLevelSlots] = {};
  uint32_t levelCount = 0;
  uint32_t listBase = 0;
  RtfParagraphProps para;
  RtfTableState table;
  uint32_t cellCount = 0;
  uint32_t formats[kRtfFormatSlots] = {};
  uint8_t formatCount = 0;

  uint32_t fieldDepth = 0;
  uint8_t fieldActive = 0;
  // The field stands in a skipped group (a page footer's PAGE field): its
  // result is skipped with it.
  uint8_t fieldSkipped = 0;
  uint32_t link = 0;
  uint8_t linkOpen = 0;
  uint32_t leaf = 0;
  uint8_t leafOpen = 0;

  uint32_t depth = 0;
  RtfCounters counters;
  RtfGroupState applied;

  uint8_t unknownReported = 0;
  uint8_t headerRow = 0;
  uint8_t nestedReported = 0;
  uint8_t stylesheetRead = 0;
  // The depth of the font table's group while it is read, else UINT32_MAX.
  uint32_t fontTableDepth = UINT32_MAX;
  // A group-end search from this group depth found no "}": the group never
  // closes, so a later search from the same depth needs no scan.
  uint32_t unclosedDepth = UINT32_MAX;

  // The high half of a surrogate pair written with \u, waiting for its low
  // half; any other text or word in between makes it U+FFFD.
  uint32_t highSurrogate = 0;
  // The style of the last lookup, so that a run of paragraphs of one style
  // does not search the stylesheet each time.
  int32_t cachedStyle = -1;
  int32_t cachedStyleIndex = -1;

  RtfGroupState state;
  bool noteParser;
  RtfGroupState stack[kRtfMaxGroupDepth];
};

// --- rtf_blocks.cpp

// Routes text by the current group's sink: the field instruction, the list
// text, or (unless the group is skipped) the pending body text.
[[nodiscard]] Status writeRtfText(RtfParser& p, std::string_view bytes);
// Hands the pending body text to the builder: opens the leaf if needed,
// brings the formatting inlines in line with the current state, appends.
[[nodiscard]] Status flushRtfText(RtfParser& p);
// Makes sure a leaf is open for new content.
[[nodiscard]] Status beginRtfParagraph(RtfParser& p);
void endRtfParagraph(RtfParser& p);
[[nodiscard]] Status closeRtfTable(RtfParser& p);
void closeRtfListLevel(RtfParser& p);
// Closes the formatting inlines, innermost first, and resets the applied state.
void closeRtfFormatting(RtfParser& p);
// Closes an open hyperlink (its formatting inlines first).
void closeRtfLink(RtfParser& p);
// The paragraph, table and list words; false for any other word.
[[nodiscard]] Result<bool> handleRtfParagraphWord(RtfParser& p, RtfWord word, bool hasParam, int32_t param);
// Everything still open at the end of a parse.
[[nodiscard]] Status finishRtfBlocks(RtfParser& p);

// --- rtf_reports.cpp

[[nodiscard]] Status reportRtfNotRtf(ReaderInput& input);
[[nodiscard]] Status reportRtfGroupsTooDeep(ReaderInput& input);
[[nodiscard]] Status reportRtfUnknownControlWords(ReaderInput& input);
[[nodiscard]] Status reportRtfImagesDropped(ReaderInput& input);
[[nodiscard]] Status reportRtfObjectsDropped(ReaderInput& input);
[[nodiscard]] Status reportRtfNestedTableFlattened(ReaderInput& input);
[[nodiscard]] Status reportRtfUnsupportedCodePage(ReaderInput& input);
[[nodiscard]] Status reportRtfTrailingContent(ReaderInput& input);
[[nodiscard]] Status reportRtfUnclosedGroups(ReaderInput& input);

}  // namespace ravlin
