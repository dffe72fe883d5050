// The Markdown inline parser: the text of one leaf (paragraph, heading,
// table cell) into inline nodes of the builder's open leaf. Three phases
// over a token list: one forward scan makes tokens (text, code spans, raw
// HTML, breaks, delimiter runs, brackets, note references) and resolves
// links as their closing bracket is met; the delimiter runs are paired into
// emphasis, strong and strikethrough; the tokens are emitted in order.
//
// Every search that input can repeat remembers what it found, so that a
// leaf costs about its length: the next ">" and "@", the backtick runs
// known to lie ahead, the emphasis openers already found wanting, the
// brackets a link deactivated (a watermark), the "]" ahead that may still
// pop a bracket, and labels normalised only up to the longest label
// defined.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/markdown/md_block_parser.h"

namespace ravlin {

struct DocumentBuilder;

enum class MdTokenType : uint8_t {
  text = 0,
  code = 1,
  rawHtml = 2,
  softBreak = 3,
  hardBreak = 4,
  delimiterRun = 5,
  linkOpen = 7,
  linkClose = 8,
  imageOpen = 9,
  imageClose = 10,
  emphasisOpen = 11,
  emphasisClose = 12,
  strongOpen = 13,
  strongClose = 14,
  strikeOpen = 15,
  strikeClose = 16,
  noteRef = 17,
};

// Neighbours in the delimiter list.
struct MdDelimiterLinks {
  uint32_t prev;
  uint32_t next;
};

// The input a token takes up, [from, to).
struct MdInputSpan {
  uint32_t from;
  uint32_t to;
};

// 32 bytes. Plain text is no token: what lies between the input the
// tokens take up is text, so that a long stretch the parser must hold
// (the text of a link whose "]" is still ahead) costs a token per piece of
// markup, not two.
struct MarkdownInlineToken {
  // Into the leaf text, or into MarkdownInlines::copies when `copied`.
  uint32_t textOffset = 0;
  uint32_t textLength = 0;
  uint32_t prev = kNone;
  uint32_t next = kNone;
  // A delimiter run's characters left; a note reference's note; a link's
  // or image's title length (the title follows the destination in copies).
  uint32_t count = 0;
  // A delimiter run takes up its run (its text) and sits in the delimiter
  // list; emphasis marks take up nothing; every other token says what it
  // takes up.
  union {
    MdDelimiterLinks delimiters{kNone, kNone};
    MdInputSpan input;
  };
  MdTokenType type = MdTokenType::text;
  char delimiter = 0;  // * _ ~
  bool canOpen : 1 = false;
  bool canClose : 1 = false;
  bool copied : 1 = false;
  // A delimiter run that can open, with a run of its character ahead.
  bool opensAhead : 1 = false;
};
static_assert(sizeof(MarkdownInlineToken) == 32);

// Tokens a leaf gathers before the parser tries to hand the settled ones to
// the builder: a paragraph shorter than that is emitted in one go.
constexpr uint32_t kMarkdownSettleTokens = 4096;

// An opening bracket waiting for its "]". It is no token: one that closes
// nothing stays text where it stands, and a link's opening token is put in
// its place when one closes it.
struct MarkdownBracket {
  uint32_t position;    // of the "[" (the "!" of an image)
  uint32_t before;      // the token listed last when it was pushed (kNone: none); a link opens after it
  uint32_t firstToken;  // tokens numbered from here on came after it
  bool image;
  bool note;  // "[^": a note reference's shape
};

// The scratch of the inline parser, reused from leaf to leaf.
struct MarkdownInlines {
  // `noteBase`: the note index of the first registered footnote; the others
  // follow in registration order.
  MarkdownInlines(Arena& scratch, const MarkdownParser& parser, DocumentBuilder& builder, uint32_t noteBase);
  MarkdownInlines(const MarkdownInlines&) = delete;
  MarkdownInlines& operator=(const MarkdownInlines&) = delete;

  const MarkdownParser* parser;
  DocumentBuilder* builder;
  uint32_t noteBase;
  uint32_t settleTokens = kMarkdownSettleTokens;

  Vec<MarkdownInlineToken> tokens;
  Vec<MarkdownBracket> brackets;
  ByteBuffer copies;             // destinations, titles, decoded references, code with line breaks
  ByteBuffer label;              // a label being normalised
  Vec<uint32_t> closePositions;  // every "]" of the leaf, found on first need
  Vec<uint32_t> backtickRuns;    // by run length: 1 + the last position seen, 0 none
  Vec<uint32_t> openInlines;     // the emitter's stack
  Vec<uint32_t> renumber;        // tokens kept when a prefix is handed over
};

// Parses `text` (trimmed of trailing white space by the caller) into the
// builder's open leaf. Errors: OutOfMemory; DepthLimitExceeded past 256
// open inlines or the builder's max_depth; LimitExceeded from the builder.
[[nodiscard]] Status parseMarkdownInlines(MarkdownInlines& state, std::string_view text);

// True when `text` holds nothing the inline parser would read as markup or
// a line break: it parses to the text alone.
bool isPlainMarkdownText(std::string_view text);

// Stores a raw record of format "html" holding `html` and returns its
// index: the payload of a raw inline or raw_block. Errors: OutOfMemory,
// LimitExceeded.
[[nodiscard]] Result<uint32_t> addRawHtmlRecord(DocumentBuilder& builder, std::string_view html);

}  // namespace ravlin
