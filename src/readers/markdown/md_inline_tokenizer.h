// The inline parser's tokenizer, for the files that implement it and no
// others: md_inline_parser.cpp (the scan, the constructs of a token or two,
// handing tokens to the builder), md_inline_emphasis.cpp (delimiter runs
// and their pairing) and md_inline_brackets.cpp (brackets, links and note
// references).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gfm_autolinks.h"
#include "core/result.h"
#include "document/builder.h"
#include "readers/markdown/md_inline_parser.h"

namespace ravlin::md_inline {

constexpr size_t kNpos = std::string_view::npos;

// Open inlines one leaf may nest: an emphasis run of any length resolves
// without a step limit, but the tree it builds stops here.
constexpr uint32_t kMaxOpenInlines = 256;

struct ByteSet {
  bool has[256] = {};
};

constexpr ByteSet makeByteSet(std::string_view bytes) {
  ByteSet t;
  for (unsigned char c : bytes) t.has[c] = true;
  return t;
}

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isDigit(c); }
constexpr bool isLinkSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A link's destination and, right after it, its title, in copies.
struct LinkParts {
  uint32_t destOffset = 0;
  uint32_t destLength = 0;
  uint32_t titleLength = 0;
  size_t end = 0;  // the text position after the construct
};

// A scan of the "]" that may pop a bracket listed before it began: a "["
// that no backslash precedes and the next "]" with no "[", "`", ">" or ")"
// between them make a pair, and every other "]" is loose. The "]" of a pair
// can only pop its own "[": no bracket is pushed or popped between them,
// and whatever the scan takes in as one piece (a code span, an autolink, raw
// HTML, a link destination, a reference label, a note reference) ends on a
// "`", ">", ")" or "]", so it holds the "]" of a pair when it holds the "[".
struct BracketReach {
  size_t pos = 0;
  uint64_t loose = 0;       // loose "]" before pos
  size_t open = kNpos;      // a "[" whose pair is still possible
  size_t lastPaired = kNpos;  // the "]" of the last pair
};

// One leaf's scan: the token list, the delimiter list through it, the
// bracket stack, and what the remembered searches know so far.
class Tokenizer {
 public:
  Tokenizer(MarkdownInlines& state, std::string_view text) : st_(state), text_(text), n_(text.size()) {
    resetFloors(floors_, 0);
    const Document& doc = *st_.builder->document;
    startInlines_ = doc.inlines.size();
    startSpans_ = doc.textSpans.size();
    startPool_ = doc.textPool.size();
  }

  // From `i`, the first byte that may be markup.
  Status tokenize(size_t i);
  // Pairs what is left of the delimiter list and turns the rest to text.
  Status finishEmphasis();
  Status emit(uint32_t stop = kNone);
  // Emits every token and the text after the last.
  Status emitAll();

 private:
  MarkdownInlineToken& tok(uint32_t i) { return st_.tokens[i]; }
  const MarkdownInlineToken& tok(uint32_t i) const { return st_.tokens[i]; }

  std::string_view tokenText(const MarkdownInlineToken& t) const {
    const std::string_view from = t.copied ? st_.copies.view() : text_;
    return from.substr(t.textOffset, t.textLength);
  }

  // --- the token list

  Result<uint32_t> newToken(MdTokenType type) {
    if (st_.tokens.size() >= kNone - 1) return Error::LimitExceeded;
    MarkdownInlineToken t;
    t.type = type;
    const uint32_t index = static_cast<uint32_t>(st_.tokens.size());
    RV_TRY(st_.tokens.push(t));
    return index;
  }

  Result<uint32_t> appendToken(MdTokenType type) {
    RV_TRY_ASSIGN(uint32_t index, newToken(type));
    tok(index).prev = last_;
    if (last_ == kNone) {
      first_ = index;
    } else {
      tok(last_).next = index;
    }
    last_ = index;
    return index;
  }

  void linkAfter(uint32_t at, uint32_t index) {
    const uint32_t after = tok(at).next;
    tok(index).prev = at;
    tok(index).next = after;
    tok(at).next = index;
    if (after == kNone) {
      last_ = index;
    } else {
      tok(after).prev = index;
    }
  }

  void linkBefore(uint32_t at, uint32_t index) {
    const uint32_t before = tok(at).prev;
    tok(index).next = at;
    tok(index).prev = before;
    tok(at).prev = index;
    if (before == kNone) {
      first_ = index;
    } else {
      tok(before).next = index;
    }
  }

  void removeDelimiter(uint32_t index) {
    MdDelimiterLinks& d = tok(index).delimiters;
    if (d.prev != kNone) tok(d.prev).delimiters.next = d.next;
    if (d.next == kNone) {
      lastDelimiter_ = d.prev;
    } else {
      tok(d.next).delimiters.prev = d.prev;
    }
    d.prev = d.next = kNone;
  }

  // A token taking up text[from, to), appended; the text before `from`
  // since the last one is plain text.
  Result<uint32_t> inputToken(MdTokenType type, size_t from, size_t to) {
    RV_TRY_ASSIGN(uint32_t t, appendToken(type));
    tok(t).input = MdInputSpan{static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
    pending_ = to;
    return t;
  }

  // A text token of `length` bytes of copies at `offset`, taking up
  // text[from, to).
  Status copiedTextToken(uint32_t offset, uint32_t length, size_t from, size_t to) {
    RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::text, from, to));
    tok(t).textOffset = offset;
    tok(t).textLength = length;
    tok(t).copied = true;
    return kOk;
  }

  // --- copies

  Result<uint32_t> copyBytes(std::string_view bytes) {
    if (bytes.size() > UINT32_MAX - st_.copies.size()) return Error::LimitExceeded;
    const uint32_t at = static_cast<uint32_t>(st_.copies.size());
    RV_TRY(st_.copies.append(bytes));
    return at;
  }

  // Copies text[from, to) as a destination or title reads: escapes
  // undone, character references decoded.
  Status copyUnescaped(size_t from, size_t to) {
    if (to - from > UINT32_MAX - st_.copies.size()) return Error::LimitExceeded;
    return appendLinkText(text_.substr(from, to - from), st_.copies);
  }

  // --- remembered searches

  // Every "]" of the leaf that no backslash escapes, collected once: an
  // escaped one is part of a label ("[a\]b]").
  Status collectCloses() {
    if (closesCollected_) return kOk;
    closesCollected_ = true;
    for (size_t i = text_.find(']'); i != kNpos; i = text_.find(']', i + 1)) {
      size_t backslashes = 0;
      while (backslashes < i && text_[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) RV_TRY(st_.closePositions.push(static_cast<uint32_t>(i)));
    }
    return kOk;
  }

  // The first unescaped "]" at or after `from` (closes collected).
  size_t firstCloseFrom(size_t from) const {
    const uint32_t* begin = st_.closePositions.begin();
    const uint32_t* end = st_.closePositions.end();
    const uint32_t* it = std::lower_bound(begin, end, static_cast<uint32_t>(from));
    return it == end ? kNpos : *it;
  }

  // --- settling

  // The lowest opener worth searching, per (character, closer can open,
  // closer run length mod 3).
  using Floors = uint32_t[3][2][3];
  static void resetFloors(Floors& floors, uint32_t to) {
    for (auto& a : floors) {
      for (auto& b : a) {
        for (uint32_t& f : b) f = to;
      }
    }
  }

  // True when a byte `c` lies at or after `from`: a delimiter run or bracket
  // with no partner character ahead can never pair and stays plain text.
  // Only a leaf long enough to settle asks; a short one keeps such runs
  // listed (they pair with nothing either way) rather than search it.
  bool aheadOf(char c, size_t from) {
    if (n_ / 2 < st_.settleTokens) return true;
    const int slot = c == '*' ? 0 : c == '_' ? 1 : c == '~' ? 2 : 3;
    if (!lastKnown_[slot]) {
      lastKnown_[slot] = true;
      lastOf_[slot] = text_.rfind(c);
    }
    return lastOf_[slot] != kNpos && lastOf_[slot] >= from;
  }

  // True when a run at or after `from` might close an opener of `c` whose
  // run was `length` long: a table of the last run that could, per
  // opener kind, made by one scan of the text on first need. An opener with
  // none ahead can never pair, so it need not wait (and hold back the
  // tokens after it) for the end of the text. Only a leaf long enough to
  // settle asks, as for aheadOf.
  bool closerAhead(char c, uint32_t length, bool canClose, size_t from) {
    if (n_ / 2 < st_.settleTokens) return true;
    if (!closersKnown_) findLastClosers();
    const size_t last = c == '~' ? lastTildeCloser_[length - 1][canClose ? 1 : 0]
                                 : lastCloser_[c == '*' ? 0 : 1][length % 3][canClose ? 1 : 0];
    return last != kNpos && last >= from;
  }
  void findLastClosers();
  uint64_t closerCharsFrom(const MarkdownInlineToken& t, size_t at);
  static bool alikeOpeners(const MarkdownInlineToken& a, const MarkdownInlineToken& b) {
    return a.delimiter == b.delimiter && a.count == b.count && a.textLength % 3 == b.textLength % 3 &&
           a.canOpen == b.canOpen && a.canClose == b.canClose;
  }
  void dropUnreachableOpeners(size_t at);
  void dropTooDeepOpeners(uint32_t newest);
  void readReach(BracketReach& r, size_t to, bool one) const;
  uint64_t reachableBrackets(size_t at);
  Status settleBrackets(size_t at);
  uint32_t afterBracket(const MarkdownBracket& b) const { return b.before == kNone ? first_ : tok(b.before).next; }
  void dropInside(const MarkdownBracket& b);
  Status emitBefore(uint32_t cut);

  Status settle(size_t at);
  Status reserveRest(size_t done);
  Status pairClosers(uint32_t bottom, uint32_t from, Floors& floors, uint32_t limit = kNone);
  Status processEmphasis(uint32_t bottom);

  // --- the constructs

  Status entity(size_t* i);
  Status delimiterRun(size_t* i);
  Status bracket(size_t at, size_t length, bool image);
  Result<bool> noteReference(size_t* i);
  Status closeBracket(size_t* i);
  Result<bool> inlineLink(size_t at, LinkParts* link);
  Result<bool> referenceLink(size_t textStart, size_t close, LinkParts* link);
  Result<bool> lookUpReference(std::string_view label, LinkParts* link);
  Status angle(size_t* i);
  bool uriAutolink(size_t from, size_t to) const;
  bool emailAutolink(size_t lt, size_t gt) const;
  size_t rawHtmlLength(size_t lt);
  Status autolinkTokens(uint32_t destOffset, uint32_t destLength, bool destCopied, size_t lt, size_t gt);
  Status codeSpan(size_t* i);
  Status insertEmphasis(uint32_t opener, uint32_t closer, uint32_t use);
  Status openContainer(InlineKind kind, uint32_t payload);
  Status emitTextTo(size_t to);
  size_t addressEndAround(size_t at);

  MarkdownInlines& st_;
  std::string_view text_;
  size_t n_;
  // The end of the input the newest token takes up: the text after it is
  // plain so far.
  size_t pending_ = 0;
  // The text before this has gone to the builder.
  size_t emitted_ = 0;
  uint32_t first_ = kNone;
  uint32_t last_ = kNone;
  uint32_t lastDelimiter_ = kNone;
  // Brackets below this stack height are inactive unless they open images:
  // a link made every bracket then on the stack inactive.
  size_t watermark_ = 0;

  // The next ">" and "@": every "<" asks, at positions that only grow.
  ForwardFind greaterThans_{">"};
  // The ends of raw HTML, and the quotes that end attribute values.
  ForwardFind doubleDashes_{"--"};
  ForwardFind cdataEnds_{"]]>"};
  ForwardFind instructionEnds_{"?>"};
  ForwardFind doubleQuotes_{"\""};
  ForwardFind singleQuotes_{"'"};
  bool closesCollected_ = false;
  // The last "*", "_", "~" and "]" of the text, once asked for.
  size_t lastOf_[4] = {kNpos, kNpos, kNpos, kNpos};
  bool lastKnown_[4] = {};
  // See closerAhead: per character ("*", "_"), opener run length mod 3 and
  // whether the opener can close, where the last run that might close it
  // starts; the same per length for "~" and "~~".
  size_t lastCloser_[2][3][2];
  size_t lastTildeCloser_[2][2];
  bool closersKnown_ = false;
  // The characters of those runs per character ("*", "_", "~") and opener
  // kind, and of those that end before spentTo_.
  uint64_t closerChars_[3][6] = {};
  uint64_t closerCharsSpent_[3][6] = {};
  size_t spentTo_ = 0;
  // Tokens held when the openers that block handing them over are next
  // looked at: the look costs the listed delimiters, so it waits for their
  // number to double.
  size_t reviewAt_ = 0;
  // Delimiters from this token index on have not been paired as closers.
  uint32_t unprocessedFrom_ = 0;
  // The floors of the pairing above no bottom, which runs as the text is
  // read (see settle) and carries on across its calls.
  Floors floors_;
  // A "~" closer whose nearest fitting opener is of the other length pairs
  // with nothing, and the delimiters between the two fit no closer of its
  // kind: the next closer of that kind goes straight to the opener, so that
  // a run of such closers does not search the same stretch each. Per
  // closer length and ability to open.
  struct TildeSkip {
    uint32_t closer = kNone;
    uint32_t opener = kNone;
  };
  TildeSkip tildeSkips_[2][2];
  void resetTildeSkips() {
    for (auto& a : tildeSkips_) {
      for (TildeSkip& skip : a) skip = TildeSkip{};
    }
  }
  bool listed(uint32_t d) const { return d == lastDelimiter_ || tok(d).delimiters.next != kNone; }
  // See reachableBrackets: the loose "]" of the whole text, and the scan
  // that has classified them up to where the text is read.
  uint64_t looseCloses_ = 0;
  bool loosesCounted_ = false;
  BracketReach reach_;
  // Tokens held when the brackets that block handing them over are next
  // looked at, as reviewAt_ for openers.
  size_t bracketReviewAt_ = 0;
  // A scan for a closing backtick run reached the end: st_.backtickRuns
  // then knows the last run of every length.
  bool backticksScanned_ = false;
  // The document's inlines, spans and pool bytes when the leaf began, until
  // its first hand-over has reserved room for the rest (see reserveRest).
  uint32_t startInlines_ = 0;
  size_t startSpans_ = 0;
  size_t startPool_ = 0;
  bool restReserved_ = false;
  // The text may hold a URL or "www." address (see addressEndAround): the
  // last one found, and where the search for the next goes on.
  bool addresses_ = false;
  Autolink address_;
  bool addressKnown_ = false;
  size_t addressScan_ = 0;
  // A "[" that no "]" closes was let go of: GitHub links no address after
  // it.
  bool bracketLetGo_ = false;
};

}  // namespace ravlin::md_inline
