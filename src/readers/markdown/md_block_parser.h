// The Markdown block parser: the input line by line into a tree of
// MarkdownBlock records (block quotes, lists, footnote definitions,
// paragraphs, headings, code, HTML blocks, thematic breaks, pipe tables),
// collecting the link reference definitions and footnote labels that the
// inline parser looks up. It builds nothing in the Document and reports
// nothing: every line is accepted as some block.
//
// Block texts are views into the input while a block's lines follow one
// another there unchanged (most top-level paragraphs and fenced code), and
// copies in the parser's text buffer otherwise. Only the deepest open leaf
// ever receives text, so a block's copy always grows at the buffer's end.
//
// Everything lives in the arena the parser is given; the reader hands it a
// scratch arena that goes when the read ends.
//
// A document's blocks need not all be held at once: whenever nothing but
// the document is open, its children are complete and may be used and
// dropped (dropSettledMarkdownBlocks), so the records in hand are those of
// one stretch between such points. As a link may use a definition made
// further on, the reader parses twice: a first pass that only collects the
// definitions, and a second (after restartMarkdownParser) whose blocks are
// rendered as they settle.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/markdown_unicode.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/records.h"
#include "readers/markdown/md_link_references.h"

namespace ravlin {

enum class MdBlockType : uint8_t {
  document = 0,
  blockQuote = 1,
  list = 2,
  listItem = 3,
  footnoteDefinition = 4,
  paragraph = 5,
  heading = 6,
  fencedCode = 7,
  indentedCode = 8,
  htmlBlock = 9,
  thematicBreak = 10,
  table = 11,
  tableRow = 12,
};

inline constexpr bool isContainerBlock(MdBlockType t) { return static_cast<uint8_t>(t) <= 4; }

// Depth of the deepest block (the document is depth 1): bounds the open
// chain, the containers one line can open and the renderer's walk.
inline constexpr uint32_t kMaxMarkdownBlockDepth = 4096;

// Normalised labels longer than this are no labels.
inline constexpr uint32_t kMaxMarkdownLabelBytes = 1024;

// 40 bytes: a README of 10 MB makes some 160,000 of them, though only
// those of one stretch between settled lines are held at once.
struct MarkdownBlock {
  // The text: lines each followed by LF (headings and table rows: one line
  // without LF; a paragraph that ends the input without a line break: its
  // last line without one). Into the input, or into MarkdownParser::texts
  // when copied.
  // A footnote definition's text is its raw label.
  uint32_t textOffset = 0;
  uint32_t textLength = 0;
  // list: the start number. fenced code: input offset of the info word.
  // table: index of the first alignment in MarkdownParser::alignments.
  uint32_t value = 1;
  // fenced code: the info word's length. table: the column count.
  uint32_t valueLength = 0;
  uint32_t firstChild = kNone;
  uint32_t nextSibling = kNone;
  // fenced code: fence length. list item and footnote definition: the
  // columns continuation lines must be indented by.
  uint32_t width = 0;
  MdBlockType type = MdBlockType::document;
  uint8_t fenceIndent = 0;   // fenced code: the opening fence's indentation in columns
  uint8_t headingLevel = 0;  // 1 to 6
  uint8_t marker = 0;        // fenced code: ` or ~; list and item: * + - or . )
  bool open = false;
  bool empty = false;  // a paragraph left without text; not rendered
  bool ordered = false;
  bool tight = true;          // list, computed when it closes
  bool endsWithBlank = false;  // list item, footnote definition
  bool looseItem = false;      // list item, footnote definition
  bool textCopied = false;
  // A paragraph whose first lines stayed when its last became a table's
  // header: its definitions are text, as GitHub reads them.
  bool keepsDefinitions : 1 = false;
  // A block that made its item loose, a blank line lying between it and
  // its previous sibling: a paragraph of definitions alone, which shows
  // nothing, takes that back when it closes.
  bool loosenedItem : 1 = false;
};
static_assert(sizeof(MarkdownBlock) == 40);

// An open block and the last child appended to it (kNone: none yet).
struct MarkdownOpenBlock {
  uint32_t block;
  uint32_t lastChild;
};

struct MarkdownParser {
  // `input` must outlive the parser: block texts and the lines given to
  // addMarkdownLine are views into it. It must be shorter than 4 GiB.
  MarkdownParser(Arena& arena, std::string_view input);
  MarkdownParser(const MarkdownParser&) = delete;
  MarkdownParser& operator=(const MarkdownParser&) = delete;

  Arena* arena;
  std::string_view input;
  Vec<MarkdownBlock> blocks;  // [0] is the document
  ByteBuffer texts;           // copied block texts
  Vec<ColumnAlignment> alignments;
  MarkdownLinkReferences linkReferences;
  HashMap<std::string_view, uint32_t, BytesKeyHash> footnoteLabels;  // label -> registration order
  // Block indices, in registration order. In a second pass every entry
  // starts as kNone and takes its block when the definition is met again.
  Vec<uint32_t> footnoteDefinitions;
  // The longest normalised footnote label: a label being normalised for a
  // lookup can stop past it.
  uint32_t longestFootnoteLabel = 0;

  // The open blocks from the document down; openChain[d - 1] is at depth d.
  Vec<MarkdownOpenBlock> openChain;
  // Open list items and footnote definitions whose ends-with-blank is set.
  uint32_t blankFlagged = 0;
  // Grows whenever a block is appended or closed or the flags are cleared,
  // so that a run of blank lines repeats no walk over an unchanged chain.
  uint64_t chainVersion = 1;
  uint64_t blankPassVersion = 0;   // the chain the last blank line flagged
  size_t blankPassTop = 0;          // and the deepest container that took it
  uint64_t blankMatchVersion = 0;  // the chain the last blank line was matched against
  size_t blankMatched = 0;
  uint32_t blankColumns = 0;  // the widths of the items and definitions it matched
  ByteBuffer scratch;    // label normalisation
  ByteBuffer unescaped;  // a definition's destination and title, decoded

  // Dropping settled blocks: the first block, copied text byte and
  // alignment that are not kept. Blocks holding a footnote definition a
  // second pass registered are kept, for the note bodies come last.
  uint32_t keptBlocks = 1;
  uint32_t keptTexts = 0;
  uint32_t keptAlignments = 0;
  bool keepSettled = false;
  bool secondPass = false;
};

// Initialises the document block. Error: OutOfMemory.
[[nodiscard]] Status startMarkdownParser(MarkdownParser& parser);

// One line, without its LF and trailing CRs, a view into parser.input.
// Errors: OutOfMemory; DepthLimitExceeded when a block would lie deeper
// than kMaxMarkdownBlockDepth; LimitExceeded when the copied texts would
// pass 4 GiB.
[[nodiscard]] Status addMarkdownLine(MarkdownParser& parser, std::string_view line);

// Closes every open block but the document, deepest first, and then the
// document. Error: OutOfMemory.
[[nodiscard]] Status finishMarkdownBlocks(MarkdownParser& parser);

// True when nothing but the document is open: its children (from the
// document's firstChild on, along nextSibling) are complete.
inline bool markdownBlocksSettled(const MarkdownParser& parser) { return parser.openChain.size() == 1; }

// Forgets the document's children, which must be settled, and reuses
// their records and copied texts for the blocks that follow; those with a
// footnote definition registered in a second pass stay.
void dropSettledMarkdownBlocks(MarkdownParser& parser);

// After a first pass (finished, or stopped where settled): clears the blocks for a
// second pass over the same input, keeping the link reference definitions
// (sealed: they can be looked up from now on) and footnote labels found.
// Error: OutOfMemory.
[[nodiscard]] Status restartMarkdownParser(MarkdownParser& parser);

// The block's text as it stands.
std::string_view markdownBlockText(const MarkdownParser& parser, const MarkdownBlock& block);

// Writes the label's normalised form to `out` (cleared first): leading and
// trailing TAB, LF, CR and space dropped, inner runs of them one space,
// ASCII letters lower-cased. False when the result is empty or longer than
// `bound` bytes (it stops there). Error: OutOfMemory.
[[nodiscard]] Result<bool> normalizeMarkdownLabel(std::string_view label, uint32_t bound, ByteBuffer& out);

// The first `needle` at or after a position, for positions that only grow
// over one text: a search is not made again while its answer still holds
// (it found nothing, or a match not yet passed).
class ForwardFind {
 public:
  explicit ForwardFind(std::string_view needle) : needle_(needle) {}
  // npos when there is none.
  size_t next(std::string_view text, size_t from) {
    if (!known_ || from < from_ || (at_ != std::string_view::npos && from > at_)) {
      known_ = true;
      from_ = from;
      at_ = text.find(needle_, from);
    }
    return at_;
  }

 private:
  std::string_view needle_;
  bool known_ = false;
  size_t from_ = 0;
  size_t at_ = std::string_view::npos;
};

// The cells of one pipe table row: the text trimmed of spaces and TABs,
// every leading and trailing "|" removed, split at each "|" that no
// backslash escapes; the piece after the last bar is a cell too, so an
// empty row is one empty cell. Cells come untrimmed.
class PipeRowCells {
 public:
  explicit PipeRowCells(std::string_view row);
  // False when every cell was taken.
  bool next(std::string_view* cell);

 private:
  std::string_view rest_;
  bool done_ = false;
};

size_t countPipeRowCells(std::string_view row);

}  // namespace ravlin
