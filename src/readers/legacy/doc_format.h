// The structures of a Word 97 document ([MS-DOC]) that the DOC reader
// reads: the FIB fields it needs, the piece table that says where the main
// text lies in the WordDocument stream, and the paragraph styles (the
// stylesheet and the bin table of paragraph property pages) that make
// headings. Damage never fails these steps: a piece table that cannot be
// used falls back to the FIB's own text range, and a stylesheet that
// cannot be used is empty (the reader then reports that headings are
// unknown).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// The FIB's length up to the last field read.
inline constexpr uint64_t kDocFibBytes = 426;
inline constexpr uint16_t kDocIdent = 0xA5EC;

struct DocFib {
  uint16_t ident = 0;
  uint16_t flags = 0;  // fEncrypted 0x0100, fWhichTblStm 0x0200, fExtChar 0x1000
  uint32_t fcMin = 0;  // the older FIB's text range, the piece table's fallback
  uint32_t fcMac = 0;
  uint32_t ccpText = 0;  // characters of the main text
  // The other stories, which follow the main text: footnotes, headers and
  // footers, comments, endnotes, text boxes (of the body and of headers).
  uint32_t ccpFtn = 0;
  uint32_t ccpHdd = 0;
  uint32_t ccpAtn = 0;
  uint32_t ccpEdn = 0;
  uint32_t ccpTxbx = 0;
  uint32_t ccpHdrTxbx = 0;
  uint32_t fcStshf = 0;  // the stylesheet in the table stream
  uint32_t lcbStshf = 0;
  uint32_t fcPlcfHdd = 0;  // where the header and footer stories start (character positions)
  uint32_t lcbPlcfHdd = 0;
  uint32_t fcPlcfBteChpx = 0;  // the character-property bin table in the table stream
  uint32_t lcbPlcfBteChpx = 0;
  uint32_t fcPlcfBtePapx = 0;  // the paragraph-property bin table in the table stream
  uint32_t lcbPlcfBtePapx = 0;
  // Where the text boxes of the body and of the headers start; zero when
  // the FIB is too short to hold them.
  uint32_t fcPlcftxbxTxt = 0;
  uint32_t lcbPlcftxbxTxt = 0;
  uint32_t fcPlcfHdrtxbxTxt = 0;
  uint32_t lcbPlcfHdrtxbxTxt = 0;
  uint32_t fcClx = 0;  // the piece table in the table stream
  uint32_t lcbClx = 0;
  // The list definitions (PlfLst, its levels after it) and the list format
  // overrides (PlfLfo) that paragraphs name; zero when the FIB is too short
  // to hold them.
  uint32_t fcPlfLst = 0;
  uint32_t lcbPlfLst = 0;
  uint32_t fcPlfLfo = 0;
  uint32_t lcbPlfLfo = 0;

  bool encrypted() const { return (flags & 0x0100) != 0; }
  bool tableIsOne() const { return (flags & 0x0200) != 0; }
  bool extChar() const { return (flags & 0x1000) != 0; }
};

// The FIB's length up to the text-box tables, and up to the list tables.
inline constexpr uint64_t kDocFibTextBoxBytes = 626;
inline constexpr uint64_t kDocFibListBytes = 754;

// The FIB of `wordDocument`, which holds at least kDocFibBytes bytes.
DocFib readDocFib(std::span<const uint8_t> wordDocument);

// One run of text in the WordDocument stream.
struct DocPiece {
  uint64_t chars = 0;
  uint64_t offset = 0;      // byte offset in the WordDocument stream
  bool compressed = false;  // one byte a character (Windows-1252), else one UTF-16LE unit
};

// The pieces of the text, in character order, appended to `out`. The CLX is
// read when it lies inside `table`: Prc entries skipped, then the PlcPcd.
// A CLX that is absent, damaged, has decreasing character positions, or
// whose pieces together span more bytes than the stream holds (pieces of a
// sound file never overlap, and overlapping ones would let a small file
// repeat its text without end) gives the fallback: one piece over
// fcMin..fcMac, 16-bit when fExtChar is set, or none when the range is
// empty. OutOfMemory only.
[[nodiscard]] Status parseDocPieceTable(const DocFib& fib, std::span<const uint8_t> table, uint64_t streamLength,
                                        Vec<DocPiece>& out);

// Heading levels and names of the paragraph styles, and the bin table that
// finds a paragraph's properties. All empty when the bin table is
// unusable, the levels and names when the stylesheet is.
struct DocStylesheet {
  explicit DocStylesheet(Arena* arena) : levels(arena), names(arena), fcs(arena), pages(arena) {}
  Vec<uint8_t> levels;  // per style index: 1 to 9, 0 for none
  Vec<std::string_view> names;  // per style index: printable ASCII, may be empty; in the arena
  Vec<uint32_t> fcs;    // the bin table's n + 1 stream positions, not decreasing
  Vec<uint32_t> pages;  // its n page numbers
  std::span<const uint8_t> wordDocument;  // where the property pages lie

  // Styles can be looked up.
  bool usable() const { return !levels.empty() && propertiesUsable(); }
  // Paragraph properties can be looked up.
  bool propertiesUsable() const { return fcs.size() >= 2; }
};

// Reads the stylesheet (STSH) and the PlcBtePapx from `table`. A style's
// level is its built-in heading (sti 1 to 9), or the digit of a name of
// the form "heading N" (any case), so that a user style named Heading 4 is
// a level-4 heading. OutOfMemory only.
[[nodiscard]] Status parseDocStylesheet(const DocFib& fib, std::span<const uint8_t> wordDocument,
                                        std::span<const uint8_t> table, DocStylesheet& out);

// The properties of the paragraph that holds a stream position, from its
// PAPX in the paragraph property page.
struct DocParagraphProperties {
  uint16_t istd = 0;
  std::span<const uint8_t> grpprl;  // its own property modifiers, inside the page
  uint32_t end = 0;  // where its run ends: no two paragraphs share it
};

// The properties of the paragraph that holds the character at stream
// position `position`: the bin table's run, then the property page's
// paragraph run and its PAPX. None when the position or the page lies
// outside what the tables describe. Precondition: styles.propertiesUsable().
// `hint`, when not null, holds the bin-table run of the last lookup and is
// tried first: paragraphs come in order, most of a run's pages apart.
std::optional<DocParagraphProperties> findParagraphProperties(const DocStylesheet& styles, uint64_t position,
                                                              size_t* hint = nullptr);

// The list a paragraph belongs to, as its properties say (sprmPIlfo, a
// 1-based list format override, 0 for none; sprmPIlvl, its level): each
// part only when set there.
struct DocListReference {
  std::optional<uint16_t> ilfo;
  std::optional<uint8_t> ilvl;

  // `this` over `below`: what this sets, and the rest from below.
  DocListReference over(const DocListReference& below) const {
    return {ilfo ? ilfo : below.ilfo, ilvl ? ilvl : below.ilvl};
  }
};

// The list reference of the property modifiers `grpprl`; the last sprm of
// each kind wins.
DocListReference readDocListReference(std::span<const uint8_t> grpprl);

// Per style index, the list reference its paragraph properties give,
// through the styles it is based on; into `out`, which is left empty when
// the stylesheet is unusable. OutOfMemory only.
[[nodiscard]] Status parseDocStyleLists(const DocFib& fib, std::span<const uint8_t> table,
                                        Vec<DocListReference>& out);

// Why a run of characters is left out of the output.
enum class DocDropped : uint8_t { deleted = 1, hidden = 2 };

// A run of the WordDocument stream, [begin, end) in bytes, whose characters
// are tracked deletions or hidden text.
struct DocDroppedRun {
  uint32_t begin = 0;
  uint32_t end = 0;
  DocDropped why = DocDropped::deleted;
};

// Per style index, 1 when the style's character properties hide text
// (sprmCFVanish), through the styles it is based on; into `out`, which is
// left empty when the stylesheet is unusable. OutOfMemory only.
[[nodiscard]] Status parseDocHiddenStyles(const DocFib& fib, std::span<const uint8_t> table, Vec<uint8_t>& out);

// The dropped runs, from the character property pages of the bin table in
// `table`: a run whose properties mark it deleted (a tracked deletion) or
// vanished (hidden, directly or through a character style that
// `hiddenStyles` marks) is one; deletion wins when both hold. Appended to
// `out` sorted and without overlaps. A table or page that cannot be used
// gives no runs for it. OutOfMemory only.
[[nodiscard]] Status parseDocDroppedRuns(const DocFib& fib, std::span<const uint8_t> wordDocument,
                                         std::span<const uint8_t> table, std::span<const uint8_t> hiddenStyles,
                                         Vec<DocDroppedRun>& out);

// Finds which character positions of the whole text hold text, through
// the pieces: a binary search for the piece, then its characters.
class DocTextMap {
 public:
  DocTextMap(std::span<const DocPiece> pieces, std::span<const uint8_t> wordDocument, Arena* arena)
      : pieces_(pieces), wordDocument_(wordDocument), starts_(arena) {}
  // Fills the pieces' first character positions. OutOfMemory.
  [[nodiscard]] Status build();
  // Whether a character of [begin, end) is text rather than a paragraph,
  // cell or page mark.
  bool holdsText(uint64_t begin, uint64_t end) const;

 private:
  std::span<const DocPiece> pieces_;
  std::span<const uint8_t> wordDocument_;
  Vec<uint64_t> starts_;
};

// The stories of a PLC of story starts at `fc` in `table` (n + 1 character
// positions counted from `base`, then n entries of `entryBytes`) that hold
// text, from story `first` on, within the `length` characters the FIB
// gives them (the table's last position may pass that by its closing
// mark); a story that starts before the last one ended is passed over.
// None when the table does not lie inside `table`.
std::optional<uint32_t> countDocStories(std::span<const uint8_t> table, uint32_t fc, uint32_t lcb,
                                        uint32_t entryBytes, uint32_t first, uint64_t base, uint64_t length,
                                        const DocTextMap& map);

}  // namespace ravlin
