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
  bracket = 6,  // an opening bracket that found no partner: its text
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

// 32 bytes: a paragraph of "*a" repeated makes three for every two bytes.
struct MarkdownInlineToken {
  // Into the leaf text, or into MarkdownInlines::copies when `copied`.
  uint32_t textOffset = 0;
  uint32_t textLength = 0;
  uint32_t prev = kNone;
  uint32_t next = kNone;
  // A delimiter run's characters left; a note reference's note; a link's
  // or image's title length (the title follows the destination in copies).
  uint32_t count = 0;
  uint32_t prevDelimiter = kNone;
  uint32_t nextDelimiter = kNone;
  MdTokenType type = MdTokenType::text;
  char delimiter = 0;  // * _ ~
  bool canOpen : 1 = false;
  bool canClose : 1 = false;
  bool active : 1 = true;  // brackets
  bool image : 1 = false;  // brackets
  bool copied : 1 = false;
  // A delimiter run that can open, with a run of its character ahead.
  bool opensAhead : 1 = false;
};
static_assert(sizeof(MarkdownInlineToken) == 32);

// Tokens a leaf gathers before the parser tries to hand the settled ones to
// the builder: a paragraph shorter than that is emitted in one go.
constexpr uint32_t kMarkdownSettleTokens = 4096;

struct MarkdownBracket {
  uint32_t token;
  uint32_t lastDelimiter;  // the delimiter list's newest entry when pushed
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
