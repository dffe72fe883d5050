#include "readers/markdown/md_inline_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/html/char_refs.h"

namespace ravlin {

namespace {

constexpr size_t kNpos = std::string_view::npos;

// Open inlines one leaf may nest: an emphasis run of any length resolves
// without a step limit, but the tree it builds stops here.
constexpr uint32_t kMaxOpenInlines = 256;

// Link destinations nest parentheses this deep at most.
constexpr uint32_t kMaxDestinationParens = 32;

// A numeric reference's value must fit in 21 bits.
constexpr uint32_t kMaxNumericReference = 0x1FFFFF;

// The ";" of a named or numeric reference lies within this many bytes of
// the "&" (counting it).
constexpr size_t kReferenceReach = 40;

struct ByteSet {
  bool has[256] = {};
};

constexpr ByteSet makeByteSet(std::string_view bytes) {
  ByteSet t;
  for (unsigned char c : bytes) t.has[c] = true;
  return t;
}

// The bytes the tokenizer stops at.
constexpr ByteSet kSpecial = makeByteSet("\n\\&*_~![]<`");

// The first byte from `i` on that the tokenizer stops at, or the text's
// size: sixteen bytes at a time where the machine allows, for most of a
// leaf is plain words.
size_t findSpecial(std::string_view text, size_t i) {
  const size_t n = text.size();
#if defined(__SSE2__)
  const char* const base = text.data();
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i star = _mm_set1_epi8('*');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i tilde = _mm_set1_epi8('~');
  // "[", "\\", "]", "^", "_" and "`" lie together (0x5B to 0x60): one
  // range test, which lets "^" through for the table to refuse.
  const __m128i rangeLow = _mm_set1_epi8(0x5B);
  const __m128i rangeWidth = _mm_set1_epi8(5);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i offset = _mm_sub_epi8(v, rangeLow);
    const __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(offset, rangeWidth), offset);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, bang)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, star))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, tilde)), inRange));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (bits != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
      if (kSpecial.has[static_cast<unsigned char>(base[at])]) return at;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  while (i < n && !kSpecial.has[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isDigit(c); }
constexpr bool isLinkSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool isFlankSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What flanking sees of a code point: white space (ASCII white space and
// U+00A0), ASCII punctuation, or neither. The text ends count as white space.
enum class Flank : uint8_t { space, punctuation, other };

Flank classifyAscii(unsigned char c) {
  if (isFlankSpace(c)) return Flank::space;
  return isAsciiPunctuation(c) ? Flank::punctuation : Flank::other;
}

Flank flankBefore(std::string_view text, size_t i) {
  if (i == 0) return Flank::space;
  const auto c = static_cast<unsigned char>(text[i - 1]);
  if (c < 0x80) return classifyAscii(c);
  if (i >= 2 && c == 0xA0 && static_cast<unsigned char>(text[i - 2]) == 0xC2) return Flank::space;
  return Flank::other;
}

Flank flankAt(std::string_view text, size_t i) {
  if (i >= text.size()) return Flank::space;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return classifyAscii(c);
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) return Flank::space;
  return Flank::other;
}

// What a delimiter run can do, from its character and the code points
// around it.
struct RunFlanks {
  bool canOpen;
  bool canClose;
};

constexpr RunFlanks runFlanks(char c, Flank before, Flank after) {
  const bool left = after != Flank::space && (after != Flank::punctuation || before != Flank::other);
  const bool right = before != Flank::space && (before != Flank::punctuation || after != Flank::other);
  if (c == '_' && left && right) return {before == Flank::punctuation, after == Flank::punctuation};
  return {left, right};
}

// Whether a closer of remaining count `closer` may pair with an opener of
// count `opener` (the rule of three, for "*" and "_").
constexpr bool countsMayPair(uint32_t opener, bool openerCanClose, uint32_t closer, bool closerCanOpen) {
  return !((closerCanOpen || openerCanClose) && (opener + closer) % 3 == 0 && !(opener % 3 == 0 && closer % 3 == 0));
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of a numeric reference's digits, or 0 when they do not
// make one.
uint32_t numericReference(std::string_view digits) {
  bool hex = false;
  if (digits.size() >= 2 && (digits[0] == 'x' || digits[0] == 'X')) {
    hex = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  uint32_t value = 0;
  for (char c : digits) {
    const int d = hex ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
    if (d < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > kMaxNumericReference) return 0;
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return value;
}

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

constexpr ByteSet kReach = makeByteSet("[]`>)");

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

  // Copies text[from, to) keeping only the punctuation of a backslash
  // escape.
  Status copyUnescaped(size_t from, size_t to) {
    size_t run = from;
    for (size_t i = from; i < to; ++i) {
      if (text_[i] == '\\' && i + 1 < to && isAsciiPunctuation(static_cast<unsigned char>(text_[i + 1]))) {
        RV_TRY(copyBytes(text_.substr(run, i - run)).status());
        run = i + 1;
        ++i;
      }
    }
    return copyBytes(text_.substr(run, to - run)).status();
  }

  // --- remembered searches

  // Every "]" of the leaf, collected once.
  Status collectCloses() {
    if (closesCollected_) return kOk;
    closesCollected_ = true;
    for (size_t i = text_.find(']'); i != kNpos; i = text_.find(']', i + 1)) {
      RV_TRY(st_.closePositions.push(static_cast<uint32_t>(i)));
    }
    return kOk;
  }

  // The first "]" at or after `from` (closes collected).
  size_t firstCloseFrom(size_t from) const {
    const uint32_t* begin = st_.closePositions.begin();
    const uint32_t* end = st_.closePositions.end();
    const uint32_t* it = std::lower_bound(begin, end, static_cast<uint32_t>(from));
    return it == end ? kNpos : *it;
  }

  // --- settling

  // The lowest opener worth searching, per (character, closer can open,
  // closer count mod 3).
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

  // True when a run at or after `from` might close an opener of `c` with
  // `count` characters left: a table of the last run that could, per
  // opener kind, made by one scan of the text on first need. An opener with
  // none ahead can never pair, so it need not wait (and hold back the
  // tokens after it) for the end of the text. Only a leaf long enough to
  // settle asks, as for aheadOf.
  bool closerAhead(char c, uint32_t count, bool canClose, size_t from) {
    if (n_ / 2 < st_.settleTokens) return true;
    if (!closersKnown_) findLastClosers();
    const size_t last = c == '~' ? lastTildeCloser_ : lastCloser_[c == '*' ? 0 : 1][count % 3][canClose ? 1 : 0];
    return last != kNpos && last >= from;
  }
  void findLastClosers();
  uint64_t closerCharsFrom(const MarkdownInlineToken& t, size_t at);
  static bool alikeOpeners(const MarkdownInlineToken& a, const MarkdownInlineToken& b) {
    return a.delimiter == b.delimiter && a.count == b.count && a.canOpen == b.canOpen && a.canClose == b.canClose;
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
  bool emailAutolink(size_t lt, size_t gt);
  bool rawHtml(size_t from, size_t to) const;
  Status autolinkTokens(uint32_t destOffset, uint32_t destLength, bool destCopied, size_t lt, size_t gt);
  Status codeSpan(size_t* i);
  Status insertEmphasis(uint32_t opener, uint32_t closer, uint32_t use);
  Status openContainer(InlineKind kind, uint32_t payload);
  Status emitTextTo(size_t to);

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
  ForwardFind greaterThans_{'>'};
  ForwardFind ats_{'@'};
  // The last space and full stop before the ">" at `segmentEnd_`, from the
  // first "<" that reached it: its content holds every later one's.
  size_t segmentEnd_ = kNpos;
  size_t segmentSpace_ = kNpos;
  size_t segmentDot_ = kNpos;
  bool closesCollected_ = false;
  // The last "*", "_", "~" and "]" of the text, once asked for.
  size_t lastOf_[4] = {kNpos, kNpos, kNpos, kNpos};
  bool lastKnown_[4] = {};
  // See closerAhead: per character ("*", "_"), opener count mod 3 and
  // whether the opener can close, where the last run that might close it
  // starts; the same for "~~".
  size_t lastCloser_[2][3][2];
  size_t lastTildeCloser_ = kNpos;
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
};

Status Tokenizer::tokenize(size_t i) {
  while (i < n_) {
    i = findSpecial(text_, i);
    if (i >= n_) break;
    switch (text_[i]) {
      case '\n': {
        size_t j = i;
        while (j > pending_ && text_[j - 1] == ' ') --j;
        RV_TRY(inputToken(i - j >= 2 ? MdTokenType::hardBreak : MdTokenType::softBreak, j, i + 1).status());
        ++i;
        break;
      }
      case '\\':
        if (i + 1 < n_ && text_[i + 1] == '\n') {
          RV_TRY(inputToken(MdTokenType::hardBreak, i, i + 2).status());
          i += 2;
        } else if (i + 1 < n_ && isAsciiPunctuation(static_cast<unsigned char>(text_[i + 1]))) {
          RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::text, i, i + 2));
          tok(t).textOffset = static_cast<uint32_t>(i + 1);
          tok(t).textLength = 1;
          i += 2;
        } else {
          ++i;
        }
        break;
      case '&':
        RV_TRY(entity(&i));
        break;
      case '*':
      case '_':
      case '~':
        RV_TRY(delimiterRun(&i));
        break;
      case '!':
        if (i + 1 < n_ && text_[i + 1] == '[') {
          RV_TRY(bracket(i, 2, true));
          i += 2;
        } else {
          ++i;
        }
        break;
      case '[': {
        if (i + 1 < n_ && text_[i + 1] == '^') {
          RV_TRY_ASSIGN(bool note, noteReference(&i));
          if (note) break;
        }
        RV_TRY(bracket(i, 1, false));
        ++i;
        break;
      }
      case ']':
        RV_TRY(closeBracket(&i));
        break;
      case '<':
        RV_TRY(angle(&i));
        break;
      case '`':
        RV_TRY(codeSpan(&i));
        break;
      default:
        RV_UNREACHABLE();
    }
    if (st_.tokens.size() >= st_.settleTokens) {
      if (!st_.brackets.empty()) RV_TRY(settleBrackets(i));
      if (st_.brackets.empty()) RV_TRY(settle(i));
    }
  }
  return kOk;
}

// The pairing of closers depends only on the delimiters before them, so
// outside brackets (a link pairs its own text first) each closer is paired
// as soon as it is read, as the pairing at the end would. Once no opener is
// left listed and no bracket waits (see settleBrackets), nothing ahead can
// change the tokens read so far: they go to the builder and their memory is
// reused. A long paragraph then holds tokens for what is still open, not
// for all of it.
Status Tokenizer::settle(size_t at) {
  if (lastDelimiter_ != kNone && lastDelimiter_ >= unprocessedFrom_) {
    RV_TRY(pairClosers(kNone, unprocessedFrom_, floors_));
    unprocessedFrom_ = static_cast<uint32_t>(st_.tokens.size());
  }
  if (lastDelimiter_ != kNone) {
    // Openers that can never pair hold back the tokens after them: drop
    // those, and hand over what lies before the oldest opener left.
    if (st_.tokens.size() < reviewAt_) return kOk;
    dropUnreachableOpeners(at);
    dropTooDeepOpeners(lastDelimiter_);
    if (lastDelimiter_ != kNone) {
      uint32_t oldest = lastDelimiter_;
      while (tok(oldest).delimiters.prev != kNone) oldest = tok(oldest).delimiters.prev;
      if (oldest != first_) {
        RV_TRY(emitBefore(oldest));
        RV_TRY(reserveRest(emitted_));
      }
      reviewAt_ = std::max<size_t>(st_.settleTokens, 2 * st_.tokens.size());
      return kOk;
    }
  }
  RV_TRY(emit());
  RV_TRY(reserveRest(emitted_));
  st_.tokens.clear();
  st_.copies.clear();
  first_ = last_ = kNone;
  unprocessedFrom_ = 0;
  reviewAt_ = 0;
  bracketReviewAt_ = 0;
  resetFloors(floors_, 0);
  return kOk;
}

// After the first hand-over of a long leaf, which built the nodes of its
// first `done` bytes: room in the document for the rest at the same rate,
// so that the columns do not grow by copying (a leaf of markup makes more
// nodes than the words the reader reserved for).
Status Tokenizer::reserveRest(size_t done) {
  if (restReserved_ || done == 0 || done >= n_) return kOk;
  restReserved_ = true;
  const Document& doc = *st_.builder->document;
  // A sixteenth more: what a text made alike throughout needs, with room
  // for some unevenness.
  const double scale = static_cast<double>(n_ - done) / static_cast<double>(done) * 1.0625;
  const auto whole = [&](size_t now, size_t start) {
    const double rest = static_cast<double>(now - start) * scale;
    return rest < static_cast<double>(UINT32_MAX) ? now + static_cast<size_t>(rest) : now + UINT32_MAX;
  };
  return reserveTextRoom(*st_.builder, whole(doc.inlines.size(), startInlines_),
                         whole(doc.textSpans.size(), startSpans_), whole(doc.textPool.size(), startPool_));
}

// One way the scan may meet a run: as a closer, the opener kinds it might
// pair with (bit 2 * (count mod 3) + can close, of its own character; bit 6
// for "~~"), from the counts it may have left when it looks for an opener.
// Two characters that can also open go two at a time (one would only pair
// with an opener of one, which the rule of three forbids), so they never
// have one left; longer runs may have any.
constexpr uint32_t computeCloserKinds(char c, size_t length, Flank before, Flank after) {
  if (c == '~' && length != 2) return 0;
  const RunFlanks flanks = runFlanks(c, before, after);
  if (!flanks.canClose) return 0;
  if (c == '~') return 1u << 6;
  const bool residues[3] = {length >= 3, !(length == 2 && flanks.canOpen), length >= 2};
  uint32_t kinds = 0;
  for (uint32_t opener = 0; opener < 3; ++opener) {
    for (uint32_t openerCanClose = 0; openerCanClose < 2; ++openerCanClose) {
      for (uint32_t closer = 0; closer < 3; ++closer) {
        // The residues stand for counts: 3 for 0, so that "both multiples
        // of 3" is seen.
        if (residues[closer] && countsMayPair(opener == 0 ? 3 : opener, openerCanClose != 0, closer == 0 ? 3 : closer,
                                              flanks.canOpen)) {
          kinds |= 1u << (2 * opener + openerCanClose);
        }
      }
    }
  }
  return kinds;
}

// The kinds depend on the length only as 1, 2 or more, so every run of
// the scan looks them up: a hostile leaf is made of little else.
struct CloserKindTable {
  uint8_t kinds[3][3][3][3] = {};  // character, length 1 / 2 / more, flank before, flank after
};

constexpr CloserKindTable makeCloserKinds() {
  CloserKindTable t;
  constexpr char kChars[3] = {'*', '_', '~'};
  constexpr Flank kFlanks[3] = {Flank::space, Flank::punctuation, Flank::other};
  for (size_t c = 0; c < 3; ++c) {
    for (size_t length = 1; length <= 3; ++length) {
      for (size_t b = 0; b < 3; ++b) {
        for (size_t a = 0; a < 3; ++a) {
          t.kinds[c][length - 1][b][a] =
              static_cast<uint8_t>(computeCloserKinds(kChars[c], length, kFlanks[b], kFlanks[a]));
        }
      }
    }
  }
  return t;
}

constexpr CloserKindTable kCloserKinds = makeCloserKinds();

uint32_t closerKinds(char c, size_t length, Flank before, Flank after) {
  RV_CHECK(length != 0);
  const size_t slot = c == '*' ? 0 : c == '_' ? 1 : 2;
  return kCloserKinds.kinds[slot][length < 3 ? length - 1 : 2][static_cast<size_t>(before)][static_cast<size_t>(after)];
}

// Every run of "*", "_" and "~" from `from` on as the scan may meet it,
// with the kinds of closer it might be, stopping before the first run that
// does not end by `to`; returns where it stopped. The scan may meet less: a
// run in a code span, a link destination or an autolink is none, which only
// makes an opener wait that could not pair anyway. After a backslash the
// scan takes the first character as escaped and the rest as a run of its
// own (the backslash may itself be escaped: both).
template <class Visit>
size_t forEachCloserRun(std::string_view text, size_t from, size_t to, Visit&& visit) {
  const size_t n = text.size();
  size_t i = from;
  while (i < n) {
    const char c = text[i];
    if (c != '*' && c != '_' && c != '~') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && text[end] == c) ++end;
    if (end > to) return i;
    const Flank after = flankAt(text, end);
    visit(c, i, end - i, closerKinds(c, end - i, flankBefore(text, i), after));
    if (i > 0 && text[i - 1] == '\\' && end - i >= 2) {
      visit(c, i + 1, end - i - 1, closerKinds(c, end - i - 1, Flank::punctuation, after));
    }
    i = end;
  }
  return n;
}

// The last run that might close each kind of opener, and the characters
// all such runs hold.
void Tokenizer::findLastClosers() {
  closersKnown_ = true;
  for (auto& a : lastCloser_) {
    for (auto& b : a) {
      for (size_t& last : b) last = kNpos;
    }
  }
  forEachCloserRun(text_, 0, n_, [&](char c, size_t at, size_t length, uint32_t kinds) {
    for (uint32_t k = 0; k < 7; ++k) {
      if ((kinds & (1u << k)) == 0) continue;
      if (k == 6) {
        lastTildeCloser_ = at;
      } else {
        lastCloser_[c == '*' ? 0 : 1][k / 2][k % 2] = at;
      }
      closerChars_[k == 6 ? 2 : c == '*' ? 0 : 1][k == 6 ? 0 : k] += length;
    }
  });
}

// The characters of the runs that end by `at` and might close an opener
// of `t`'s kind are spent: what remains is all that runs from `at` on may
// still pair with such openers.
uint64_t Tokenizer::closerCharsFrom(const MarkdownInlineToken& t, size_t at) {
  if (!closersKnown_) findLastClosers();
  spentTo_ = forEachCloserRun(text_, spentTo_, at, [&](char c, size_t, size_t length, uint32_t kinds) {
    for (uint32_t k = 0; k < 7; ++k) {
      if ((kinds & (1u << k)) != 0) closerCharsSpent_[k == 6 ? 2 : c == '*' ? 0 : 1][k == 6 ? 0 : k] += length;
    }
  });
  const size_t ch = t.delimiter == '*' ? 0 : t.delimiter == '_' ? 1 : 2;
  const size_t k = ch == 2 ? 0 : 2 * (t.count % 3) + (t.canClose ? 1 : 0);
  return closerChars_[ch][k] - closerCharsSpent_[ch][k];
}

// Listed openers that no closer still ahead of `at` can reach. To pair, an
// opener must first see every alike opener after it (same character, count
// and flanks) consumed by a closer that could pair with it too, each taking
// at least one character; alike openers listed one after another are
// passed over by no closer either. So of such a stretch only as many of the
// last as there are characters ahead that might close them can pair.
void Tokenizer::dropUnreachableOpeners(size_t at) {
  // The newest opener kept, and of its stretch the characters that might
  // reach it and the openers kept.
  uint32_t newer = kNone;
  uint64_t reachable = 0;
  uint64_t kept = 0;
  for (uint32_t d = lastDelimiter_; d != kNone;) {
    const MarkdownInlineToken& t = tok(d);
    const uint32_t older = t.delimiters.prev;
    const bool sameStretch = newer != kNone && alikeOpeners(tok(newer), t);
    const uint64_t reach = sameStretch ? reachable : closerCharsFrom(t, at);
    const uint64_t before = sameStretch ? kept : 0;
    if (before < reach) {
      reachable = reach;
      kept = before + 1;
      newer = d;
    } else {
      removeDelimiter(d);
    }
    d = older;
  }
}

// Openers that fit the same closers: those of one character, and for "*"
// and "_" of one count mod 3 and one ability to close (the rule of three
// reads nothing else of an opener).
uint32_t fitClass(const MarkdownInlineToken& t) {
  if (t.delimiter == '~') return 12;
  return (t.delimiter == '*' ? 0 : 6) + 2 * (t.count % 3) + (t.canClose ? 1 : 0);
}
constexpr uint32_t kFitClasses = 13;

// Listed openers that could pair only inside more open inlines than a leaf
// may hold, from `newest` back along the delimiter list. The openers
// listed there all wait for closers after a point P (where the text is
// read, or the oldest bracket left), and whatever pairs with them holds P
// inside: such pairs nest, one open inline each at P.
//
// A closer takes the nearest opener that fits it, so an opener pairs only
// once the newer one of its class is off the list: paired itself, or
// passed over by a pair that an opener between them made. Numbering the
// listed openers from the newest, an opener's depth is then 0 when it is
// the newest of its class, else 1 + the least depth of those after it up
// to and including the next one of its class: the pairs that must hold P
// before it can pair at all. One that would need 257 with its own makes
// the leaf fail whenever it pairs, and so does anything that its absence
// could change, for that happens only once a closer would have taken it:
// it can go. A stack of (number, depth) with depths rising keeps the least
// depth over any newest stretch, found by a binary search.
void Tokenizer::dropTooDeepOpeners(uint32_t newest) {
  constexpr uint32_t kTooDeep = kMaxOpenInlines + 1;
  struct Step {
    uint32_t rank;
    uint32_t depth;
  };
  Step steps[kTooDeep + 1];
  size_t height = 0;
  uint32_t lastOfClass[kFitClasses];
  std::fill(std::begin(lastOfClass), std::end(lastOfClass), kNone);
  uint32_t rank = 0;
  for (uint32_t d = newest; d != kNone; ++rank) {
    const uint32_t older = tok(d).delimiters.prev;
    const uint32_t k = fitClass(tok(d));
    uint32_t depth = 0;
    if (lastOfClass[k] != kNone) {
      // Ranks from lastOfClass[k] on: the newest ranks, the last of which was
      // pushed just now and never leaves but for a depth as small.
      const Step* least = std::lower_bound(steps, steps + height, lastOfClass[k],
                                           [](const Step& step, uint32_t r) { return step.rank < r; });
      depth = std::min(least->depth + 1, kTooDeep);
    }
    while (height > 0 && steps[height - 1].depth >= depth) --height;
    steps[height++] = Step{rank, depth};
    lastOfClass[k] = rank;
    if (depth >= kTooDeep) removeDelimiter(d);
    d = older;
  }
}

// Reads the scan on to `to`, or only past the next byte that matters to it
// when `one`.
void Tokenizer::readReach(BracketReach& r, size_t to, bool one) const {
  for (; r.pos < to; ++r.pos) {
    const char c = text_[r.pos];
    if (!kReach.has[static_cast<unsigned char>(c)]) continue;
    if (c == '[') {
      // After a backslash it may be escaped: no pair, so its "]" is loose.
      r.open = r.pos > 0 && text_[r.pos - 1] == '\\' ? kNpos : r.pos;
    } else {
      if (c == ']') {
        if (r.open != kNpos) {
          r.lastPaired = r.pos;
        } else {
          ++r.loose;
        }
      }
      r.open = kNpos;
    }
    if (one) {
      ++r.pos;
      return;
    }
  }
}

// How many of the brackets listed now the "]" from `at` on may pop, at
// most: the newest ones, one for each loose "]" ahead and one for the "]"
// of a pair whose "[" lies before `at` (it pops that bracket). The others
// stay text, as no bracket closes below those pushed later. `at` only grows
// from call to call, so the text is read twice at most: once to count the
// loose "]", once as it is tokenized.
uint64_t Tokenizer::reachableBrackets(size_t at) {
  if (!loosesCounted_) {
    BracketReach whole;
    readReach(whole, n_, false);
    looseCloses_ = whole.loose;
    loosesCounted_ = true;
  }
  readReach(reach_, at, false);
  // A "[" before `at` may pair with a "]" ahead: read on to see. Past `at`
  // this reads no loose "]".
  if (reach_.open != kNpos && reach_.open < at) readReach(reach_, n_, true);
  const bool pairAcross = reach_.lastPaired != kNpos && reach_.lastPaired >= at;
  return looseCloses_ - reach_.loose + (pairAcross ? 1 : 0);
}

// Brackets no "]" ahead can reach hold back the tokens after them for
// nothing: with none reachable the leaf settles as with no bracket listed,
// else the unreachable leave the stack and what lies before the oldest
// bracket left goes to the builder. Closers before that bracket pair as
// they would at the end: a link it makes pairs only what follows it.
Status Tokenizer::settleBrackets(size_t at) {
  Vec<MarkdownBracket>& brackets = st_.brackets;
  const size_t height = brackets.size();
  const uint64_t reachable = reachableBrackets(at);
  if (reachable >= height) return kOk;
  if (reachable == 0) {
    brackets.clear();
    watermark_ = 0;
    return kOk;
  }
  // The look costs the tokens held, so it waits for their number to double.
  if (st_.tokens.size() < bracketReviewAt_) return kOk;
  const size_t dropped = height - reachable;
  for (size_t k = dropped; k < height; ++k) brackets[k - dropped] = brackets[k];
  brackets.truncate(reachable);
  watermark_ = watermark_ > dropped ? watermark_ - dropped : 0;
  const MarkdownBracket oldest = brackets[0];
  if (lastDelimiter_ != kNone && unprocessedFrom_ < oldest.firstToken) {
    RV_TRY(pairClosers(kNone, unprocessedFrom_, floors_, oldest.firstToken));
    unprocessedFrom_ = oldest.firstToken;
  }
  // The delimiters listed before the bracket are openers waiting for what
  // comes after it.
  uint32_t newestBefore = lastDelimiter_;
  while (newestBefore != kNone && newestBefore >= oldest.firstToken) newestBefore = tok(newestBefore).delimiters.prev;
  dropTooDeepOpeners(newestBefore);
  uint32_t oldestDelimiter = lastDelimiter_;
  while (oldestDelimiter != kNone && tok(oldestDelimiter).delimiters.prev != kNone) {
    oldestDelimiter = tok(oldestDelimiter).delimiters.prev;
  }
  const uint32_t cut =
      oldestDelimiter != kNone && oldestDelimiter < oldest.firstToken ? oldestDelimiter : afterBracket(oldest);
  if (cut != first_) {
    RV_TRY(emitBefore(cut));
    RV_TRY(reserveRest(emitted_));
  }
  bracketReviewAt_ = std::max<size_t>(st_.settleTokens, 2 * st_.tokens.size());
  return kOk;
}

// Hands over the tokens before `cut`, the oldest listed delimiter or the
// first token after the oldest bracket (kNone: every token), and moves the
// rest to the front of the list, renumbered in the same order. The tokens
// before it are balanced: a pair of delimiters matched took every listed
// delimiter between them off the list, and a link closed every bracket
// pushed after its own.
Status Tokenizer::emitBefore(uint32_t cut) {
  RV_TRY(emit(cut));
  if (cut == kNone) {
    // A bracket that saw no token before it opens its link at the front.
    for (MarkdownBracket& b : st_.brackets.span()) b = MarkdownBracket{b.position, kNone, 0, b.image, b.note};
    st_.tokens.clear();
    st_.copies.clear();
    first_ = last_ = lastDelimiter_ = kNone;
    unprocessedFrom_ = 0;
    resetFloors(floors_, 0);
    return kOk;
  }
  Vec<MarkdownInlineToken>& tokens = st_.tokens;
  Vec<uint32_t>& renumber = st_.renumber;
  renumber.clear();
  RV_TRY(renumber.resize(tokens.size()));
  for (uint32_t& r : renumber.span()) r = kNone;
  for (uint32_t t = cut; t != kNone; t = tok(t).next) renumber[t] = 0;
  uint32_t kept = 0;
  for (uint32_t& r : renumber.span()) {
    if (r != kNone) r = kept++;
  }
  // A floor is a bound below which no opener is searched: it becomes the
  // number of kept tokens below it; so does the first unpaired closer.
  auto bound = [&](uint32_t f) {
    uint32_t k = f;
    while (k < renumber.size() && renumber[k] == kNone) ++k;
    return k < renumber.size() ? renumber[k] : kept;
  };
  for (auto& a : floors_) {
    for (auto& b : a) {
      for (uint32_t& f : b) f = bound(f);
    }
  }
  unprocessedFrom_ = bound(unprocessedFrom_);
  auto moved = [&](uint32_t index) { return index == kNone ? kNone : renumber[index]; };
  // Brackets follow the cut; one whose token before it went to the builder
  // opens its link at the front.
  for (MarkdownBracket& b : st_.brackets.span()) {
    b.before = moved(b.before);
    b.firstToken = bound(b.firstToken);
  }
  for (uint32_t old = 0; old < tokens.size(); ++old) {
    if (renumber[old] == kNone) continue;
    MarkdownInlineToken t = tokens[old];
    t.prev = moved(t.prev);
    t.next = moved(t.next);
    if (t.type == MdTokenType::delimiterRun) t.delimiters = MdDelimiterLinks{moved(t.delimiters.prev), moved(t.delimiters.next)};
    tokens[renumber[old]] = t;
  }
  tokens.truncate(kept);
  // Numbers follow the making of the tokens, not the list: a link's opening
  // token, put in its bracket's place, may be listed before older ones.
  first_ = renumber[cut];
  tok(first_).prev = kNone;
  last_ = moved(last_);
  lastDelimiter_ = moved(lastDelimiter_);
  return kOk;
}

Status Tokenizer::entity(size_t* i) {
  const size_t at = *i;
  const size_t reach = std::min(n_, at + kReferenceReach);
  const size_t semi = text_.substr(0, reach).find(';', at + 1);
  if (semi == kNpos || semi == at + 1) {
    ++*i;
    return kOk;
  }
  const std::string_view body = text_.substr(at + 1, semi - at - 1);
  char utf8[4];
  std::string_view value;
  if (body[0] == '#') {
    const uint32_t cp = numericReference(body.substr(1));
    if (cp != 0) value = std::string_view(utf8, encodeUtf8(cp, utf8));
  } else if (std::optional<std::string_view> named = findCharRef(body)) {
    value = *named;
  }
  if (value.empty()) {
    ++*i;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t offset, copyBytes(value));
  RV_TRY(copiedTextToken(offset, static_cast<uint32_t>(value.size()), at, semi + 1));
  *i = semi + 1;
  return kOk;
}

Status Tokenizer::delimiterRun(size_t* i) {
  const size_t at = *i;
  const char c = text_[at];
  size_t end = at;
  while (end < n_ && text_[end] == c) ++end;
  const size_t length = end - at;
  if (c == '~' && length != 2) {
    *i = end;
    return kOk;
  }
  const auto [canOpen, canClose] = runFlanks(c, flankBefore(text_, at), flankAt(text_, end));
  // A run that closes nothing and has no run ahead that could ever close it
  // is text as it stands. One that can close keeps what it has left after
  // closing, known once it has: pairClosers looks again then.
  const bool opensAhead =
      canOpen && (canClose ? aheadOf(c, end) : closerAhead(c, static_cast<uint32_t>(length), false, end));
  if (!canClose && !opensAhead) {
    *i = end;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t t, appendToken(MdTokenType::delimiterRun));
  MarkdownInlineToken& d = tok(t);
  d.textOffset = static_cast<uint32_t>(at);
  d.textLength = static_cast<uint32_t>(length);
  d.count = static_cast<uint32_t>(length);
  d.delimiter = c;
  d.canOpen = canOpen;
  d.canClose = canClose;
  d.opensAhead = opensAhead;
  d.delimiters = MdDelimiterLinks{lastDelimiter_, kNone};
  if (lastDelimiter_ != kNone) tok(lastDelimiter_).delimiters.next = t;
  lastDelimiter_ = t;
  *i = end;
  pending_ = end;
  return kOk;
}

// An opening bracket waits on the stack; its bytes stay text unless a link
// closes it.
Status Tokenizer::bracket(size_t at, size_t length, bool image) {
  // No "]" ahead: nothing can close it.
  if (!aheadOf(']', at + length)) return kOk;
  const bool note = at + length < n_ && text_[at + length] == '^';
  return st_.brackets.push(
      MarkdownBracket{static_cast<uint32_t>(at), last_, static_cast<uint32_t>(st_.tokens.size()), image, note});
}

// "[^label]" naming a registered footnote. The label is normalised as it is
// scanned and given up past the longest label registered.
Result<bool> Tokenizer::noteReference(size_t* i) {
  const MarkdownParser& parser = *st_.parser;
  if (parser.footnoteLabels.size() == 0) return false;
  const uint32_t bound = std::min(kMaxMarkdownLabelBytes, parser.longestFootnoteLabel);
  ByteBuffer& label = st_.label;
  label.clear();
  bool space = false;
  size_t k = *i + 2;
  for (; k < n_ && text_[k] != ']'; ++k) {
    char c = text_[k];
    if (c == '\n') return false;
    if (c == ' ' || c == '\t' || c == '\r') {
      space = !label.empty();
      continue;
    }
    if (label.size() + (space ? 2 : 1) > bound) return false;
    if (space) RV_TRY(label.push(' '));
    space = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    RV_TRY(label.push(c));
  }
  if (k >= n_ || label.empty()) return false;
  const uint32_t* order = parser.footnoteLabels.find(label.view());
  if (order == nullptr) return false;
  RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::noteRef, *i, k + 1));
  tok(t).count = st_.noteBase + *order;
  *i = k + 1;
  return true;
}

Status Tokenizer::closeBracket(size_t* i) {
  const size_t at = *i;
  if (st_.brackets.empty()) {
    ++*i;
    return kOk;
  }
  const MarkdownBracket b = st_.brackets.back();
  st_.brackets.pop();
  const size_t height = st_.brackets.size();
  const bool wasBelowMark = height < watermark_;
  if (watermark_ > height) watermark_ = height;
  // A link made it inactive: it and the "]" are text.
  if (!b.image && wasBelowMark) {
    ++*i;
    return kOk;
  }
  const size_t textStart = b.position + (b.image ? 2 : 1);
  const size_t copiesMark = st_.copies.size();
  LinkParts link;
  RV_TRY_ASSIGN(bool found, inlineLink(at + 1, &link));
  if (!found) {
    st_.copies.truncate(copiesMark);
    RV_TRY_ASSIGN(found, referenceLink(textStart, at, &link));
  }
  if (!found) {
    st_.copies.truncate(copiesMark);
    const std::string_view label = text_.substr(textStart + 1, at - textStart - 1);
    if (b.note && !label.empty() && label.find('\n') == kNpos) dropInside(b);
    ++*i;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t open, newToken(b.image ? MdTokenType::imageOpen : MdTokenType::linkOpen));
  MarkdownInlineToken& o = tok(open);
  o.textOffset = link.destOffset;
  o.textLength = link.destLength;
  o.count = link.titleLength;
  o.copied = true;
  o.input = MdInputSpan{b.position, static_cast<uint32_t>(textStart)};
  if (b.before != kNone) {
    linkAfter(b.before, open);
  } else if (first_ != kNone) {
    linkBefore(first_, open);
  } else {
    first_ = last_ = open;
  }
  RV_TRY(inputToken(b.image ? MdTokenType::imageClose : MdTokenType::linkClose, at, link.end).status());
  RV_TRY(processEmphasis(b.firstToken == 0 ? kNone : b.firstToken - 1));
  if (!b.image) watermark_ = st_.brackets.size();
  *i = link.end;
  return kOk;
}

// "[^label]" that names no footnote and makes no link stands as written,
// "]" and all, as a note reference to nothing shows: what was read inside
// it (emphasis, code, references, images) goes, and its delimiters leave
// the list.
void Tokenizer::dropInside(const MarkdownBracket& b) {
  while (lastDelimiter_ != kNone && lastDelimiter_ >= b.firstToken) removeDelimiter(lastDelimiter_);
  // Every token listed after the one before the bracket lies inside it.
  if (b.before == kNone) {
    first_ = last_ = kNone;
  } else {
    tok(b.before).next = kNone;
    last_ = b.before;
  }
  pending_ = b.position;
}

// "(destination title)" right after the closing bracket.
Result<bool> Tokenizer::inlineLink(size_t at, LinkParts* link) {
  if (at >= n_ || text_[at] != '(') return false;
  size_t p = at + 1;
  while (p < n_ && isLinkSpace(text_[p])) ++p;
  link->destOffset = static_cast<uint32_t>(st_.copies.size());
  if (p < n_ && text_[p] == '<') {
    size_t q = p + 1;
    while (q < n_ && text_[q] != '>') {
      if (text_[q] == '\n' || text_[q] == '<') return false;
      q += text_[q] == '\\' && q + 1 < n_ && isAsciiPunctuation(static_cast<unsigned char>(text_[q + 1])) ? 2 : 1;
    }
    if (q >= n_) return false;
    RV_TRY(copyUnescaped(p + 1, q));
    p = q + 1;
  } else {
    uint32_t depth = 0;
    size_t q = p;
    while (q < n_ && static_cast<unsigned char>(text_[q]) >= 0x21) {
      const char c = text_[q];
      if (c == '\\' && q + 1 < n_ && isAsciiPunctuation(static_cast<unsigned char>(text_[q + 1]))) {
        q += 2;
        continue;
      }
      if (c == '(') {
        if (++depth > kMaxDestinationParens) return false;
      } else if (c == ')') {
        if (depth == 0) break;
        --depth;
      }
      ++q;
    }
    if (depth != 0) return false;
    RV_TRY(copyUnescaped(p, q));
    p = q;
  }
  link->destLength = static_cast<uint32_t>(st_.copies.size() - link->destOffset);
  while (p < n_ && isLinkSpace(text_[p])) ++p;
  link->titleLength = 0;
  if (p < n_ && (text_[p] == '"' || text_[p] == '\'')) {
    const char quote = text_[p];
    size_t q = p + 1;
    while (q < n_ && text_[q] != quote) {
      q += text_[q] == '\\' && q + 1 < n_ && isAsciiPunctuation(static_cast<unsigned char>(text_[q + 1])) ? 2 : 1;
    }
    if (q >= n_) return false;
    RV_TRY(copyUnescaped(p + 1, q));
    link->titleLength = static_cast<uint32_t>(st_.copies.size() - link->destOffset - link->destLength);
    p = q + 1;
    while (p < n_ && isLinkSpace(text_[p])) ++p;
  }
  if (p >= n_ || text_[p] != ')') return false;
  link->end = p + 1;
  return true;
}

// "[text][label]", "[text][]" and "[text]" naming a defined reference.
Result<bool> Tokenizer::referenceLink(size_t textStart, size_t close, LinkParts* link) {
  if (st_.parser->linkReferences.size() == 0) return false;
  RV_TRY(collectCloses());
  const std::string_view linkText = text_.substr(textStart, close - textStart);
  // No defined label holds a "]": a link text with one inside names none.
  const bool textMayName = firstCloseFrom(textStart) == close;
  if (close + 1 < n_ && text_[close + 1] == '[') {
    const size_t end = firstCloseFrom(close + 2);
    if (end != kNpos) {
      link->end = end + 1;
      if (end == close + 2) {
        if (!textMayName) return false;
        return lookUpReference(linkText, link);
      }
      return lookUpReference(text_.substr(close + 2, end - close - 2), link);
    }
  }
  link->end = close + 1;
  if (!textMayName) return false;
  return lookUpReference(linkText, link);
}

Result<bool> Tokenizer::lookUpReference(std::string_view label, LinkParts* link) {
  const MarkdownParser& parser = *st_.parser;
  const uint32_t bound = std::min(kMaxMarkdownLabelBytes, parser.linkReferences.longestLabel());
  RV_TRY_ASSIGN(bool isLabel, normalizeMarkdownLabel(label, bound, st_.label));
  if (!isLabel) return false;
  const std::optional<MarkdownLinkReference> ref = parser.linkReferences.find(st_.label.view());
  if (!ref) return false;
  RV_TRY_ASSIGN(link->destOffset, copyBytes(ref->destination));
  link->destLength = static_cast<uint32_t>(ref->destination.size());
  RV_TRY(copyBytes(ref->title).status());
  link->titleLength = static_cast<uint32_t>(ref->title.size());
  return true;
}

bool Tokenizer::uriAutolink(size_t from, size_t to) const {
  if (from >= to || !isAsciiLetter(text_[from])) return false;
  size_t k = from + 1;
  while (k < to && k - from <= 32 &&
         (isAsciiAlnum(text_[k]) || text_[k] == '+' || text_[k] == '-' || text_[k] == '.')) {
    ++k;
  }
  if (k >= to || text_[k] != ':' || k - from < 2 || k - from > 32) return false;
  for (++k; k < to; ++k) {
    const auto c = static_cast<unsigned char>(text_[k]);
    if (c < 0x21 || c == '<' || c == '>') return false;
  }
  return true;
}

// The content between the "<" at `lt` and the ">" at `gt` holds no space, an
// "@" after its first and before its last byte, and a full stop after it.
bool Tokenizer::emailAutolink(size_t lt, size_t gt) {
  const size_t from = lt + 1;
  if (from >= gt) return false;
  if (segmentEnd_ != gt) {
    segmentEnd_ = gt;
    segmentSpace_ = segmentDot_ = kNpos;
    for (size_t k = gt; k > from && (segmentSpace_ == kNpos || segmentDot_ == kNpos);) {
      --k;
      if (text_[k] == ' ' && segmentSpace_ == kNpos) segmentSpace_ = k;
      if (text_[k] == '.' && segmentDot_ == kNpos) segmentDot_ = k;
    }
  }
  if (segmentSpace_ != kNpos && segmentSpace_ >= from) return false;
  const size_t at = ats_.next(text_, from + 1);
  if (at == kNpos || at + 2 > gt) return false;
  return segmentDot_ != kNpos && segmentDot_ > at;
}

bool Tokenizer::rawHtml(size_t from, size_t to) const {
  if (to - from >= 3 && text_.substr(from, 3) == "!--") return true;
  size_t k = from;
  if (k < to && text_[k] == '/') ++k;
  if (k >= to || !isAsciiLetter(text_[k])) return false;
  for (++k; k < to && (isAsciiAlnum(text_[k]) || text_[k] == '-');) ++k;
  if (k == to) return true;
  const char c = text_[k];
  return c == '\t' || c == '\n' || c == ' ' || c == '/' || c == '=';
}

// An autolink from the "<" at `lt` to the ">" at `gt`: its content, the
// text between the two tokens, is what it shows.
Status Tokenizer::autolinkTokens(uint32_t destOffset, uint32_t destLength, bool destCopied, size_t lt, size_t gt) {
  RV_TRY_ASSIGN(uint32_t open, inputToken(MdTokenType::linkOpen, lt, lt + 1));
  tok(open).textOffset = destOffset;
  tok(open).textLength = destLength;
  tok(open).copied = destCopied;
  return inputToken(MdTokenType::linkClose, gt, gt + 1).status();
}

Status Tokenizer::angle(size_t* i) {
  const size_t lt = *i;
  const size_t gt = greaterThans_.next(text_, lt + 1);
  if (gt == kNpos) {
    ++*i;
    return kOk;
  }
  const size_t from = lt + 1;
  if (uriAutolink(from, gt)) {
    RV_TRY(autolinkTokens(static_cast<uint32_t>(from), static_cast<uint32_t>(gt - from), false, lt, gt));
  } else if (emailAutolink(lt, gt)) {
    RV_TRY_ASSIGN(uint32_t dest, copyBytes("mailto:"));
    RV_TRY(copyBytes(text_.substr(from, gt - from)).status());
    RV_TRY(autolinkTokens(dest, static_cast<uint32_t>(st_.copies.size() - dest), true, lt, gt));
  } else if (rawHtml(from, gt)) {
    RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::rawHtml, lt, gt + 1));
    tok(t).textOffset = static_cast<uint32_t>(lt);
    tok(t).textLength = static_cast<uint32_t>(gt + 1 - lt);
  } else {
    ++*i;
    return kOk;
  }
  *i = gt + 1;
  return kOk;
}

// A run of N backticks up to the next run of exactly N. Every run a scan
// passes is recorded by length, so that once a scan has reached the end an
// opening run with no partner ahead is known at once.
Status Tokenizer::codeSpan(size_t* i) {
  const size_t at = *i;
  size_t open = at;
  while (open < n_ && text_[open] == '`') ++open;
  const size_t length = open - at;
  Vec<uint32_t>& runs = st_.backtickRuns;
  const bool partnerAhead = length < runs.size() && runs[length] > at + 1;
  if (backticksScanned_ && !partnerAhead) {
    *i = open;
    return kOk;
  }
  size_t q = open;
  for (;;) {
    q = text_.find('`', q);
    if (q == kNpos) {
      backticksScanned_ = true;
      *i = open;
      return kOk;
    }
    size_t end = q;
    while (end < n_ && text_[end] == '`') ++end;
    const size_t run = end - q;
    if (run >= runs.size()) RV_TRY(runs.resize(run + 1));
    runs[run] = static_cast<uint32_t>(q + 1);
    if (run == length) break;
    q = end;
  }
  std::string_view content = text_.substr(open, q - open);
  uint32_t offset = static_cast<uint32_t>(open);
  bool copied = false;
  if (content.find('\n') != kNpos) {
    RV_TRY_ASSIGN(offset, copyBytes(content));
    char* bytes = st_.copies.data() + offset;
    std::replace(bytes, bytes + content.size(), '\n', ' ');
    content = std::string_view(bytes, content.size());
    copied = true;
  }
  uint32_t size = static_cast<uint32_t>(content.size());
  if (size >= 2 && content.front() == ' ' && content.back() == ' ' &&
      content.find_first_not_of(' ') != kNpos) {
    ++offset;
    size -= 2;
  }
  RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::code, at, q + length));
  tok(t).textOffset = offset;
  tok(t).textLength = size;
  tok(t).copied = copied;
  *i = q + length;
  return kOk;
}

// --- emphasis

Status Tokenizer::insertEmphasis(uint32_t opener, uint32_t closer, uint32_t use) {
  const char c = tok(opener).delimiter;
  const MdTokenType openType = c == '~'    ? MdTokenType::strikeOpen
                               : use == 2 ? MdTokenType::strongOpen
                                          : MdTokenType::emphasisOpen;
  tok(opener).count -= use;
  tok(closer).count -= use;
  // The marks take up no input: the opening one stands where the opener's
  // run ends, the closing one where the closer's begins.
  RV_TRY_ASSIGN(uint32_t open, newToken(openType));
  const uint32_t openerEnd = tok(opener).textOffset + tok(opener).textLength;
  tok(open).input = MdInputSpan{openerEnd, openerEnd};
  linkAfter(opener, open);
  RV_TRY_ASSIGN(uint32_t close, newToken(static_cast<MdTokenType>(static_cast<uint8_t>(openType) + 1)));
  tok(close).input = MdInputSpan{tok(closer).textOffset, tok(closer).textOffset};
  linkBefore(closer, close);
  for (uint32_t d = tok(closer).delimiters.prev; d != opener;) {
    const uint32_t before = tok(d).delimiters.prev;
    removeDelimiter(d);
    d = before;
  }
  // A run used up stays listed as a token, so that its characters are not
  // taken for text.
  if (tok(opener).count == 0) removeDelimiter(opener);
  return kOk;
}

int delimiterSlot(char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

// Pairs each closer among the delimiters listed above `bottom` (kNone:
// all) from token index `from` on and below `limit` with the nearest fitting
// opener. `floors` keeps the lowest opener worth searching per (character,
// closer can open, closer count mod 3): openers below it were all found
// wanting by a closer of that kind and nothing since has changed them, so a
// closer with no opener costs about nothing the second time. A delimiter
// that can no longer open anything leaves the list.
Status Tokenizer::pairClosers(uint32_t bottom, uint32_t from, Floors& floors, uint32_t limit) {
  const uint32_t base = std::max(bottom == kNone ? 0 : bottom + 1, from);
  uint32_t closer = kNone;
  for (uint32_t d = lastDelimiter_; d != kNone && d >= base; d = tok(d).delimiters.prev) closer = d;

  while (closer != kNone && closer < limit) {
    const MarkdownInlineToken& c = tok(closer);
    if (!c.canClose) {
      const uint32_t next = c.delimiters.next;
      if (!c.opensAhead) removeDelimiter(closer);
      closer = next;
      continue;
    }
    uint32_t& floor = floors[delimiterSlot(c.delimiter)][c.canOpen ? 1 : 0][c.count % 3];
    uint32_t opener = c.delimiters.prev;
    for (; opener != kNone && opener >= floor; opener = tok(opener).delimiters.prev) {
      const MarkdownInlineToken& o = tok(opener);
      if (!o.canOpen || o.delimiter != c.delimiter) continue;
      if (c.delimiter == '~' || countsMayPair(o.count, o.canClose, c.count, c.canOpen)) break;
    }
    if (opener == kNone || opener < floor) {
      floor = closer;
      const uint32_t next = c.delimiters.next;
      if (!c.opensAhead || !closerAhead(c.delimiter, c.count, true, size_t{c.textOffset} + c.textLength)) {
        removeDelimiter(closer);
      }
      closer = next;
      continue;
    }
    const uint32_t use =
        c.delimiter == '~' ? 2 : (tok(opener).count >= 2 && c.count >= 2 ? 2 : 1);
    RV_TRY(insertEmphasis(opener, closer, use));
    // The opener's count changed: closers that passed it over may want it now.
    for (auto& a : floors) {
      for (auto& b : a) {
        for (uint32_t& f : b) f = std::min(f, opener);
      }
    }
    if (tok(closer).count == 0) {
      const uint32_t next = tok(closer).delimiters.next;
      removeDelimiter(closer);
      closer = next;
    }
  }
  return kOk;
}

// Pairs the delimiters above `bottom`, then turns what is left of them to
// text.
Status Tokenizer::processEmphasis(uint32_t bottom) {
  const uint32_t base = bottom == kNone ? 0 : bottom + 1;
  Floors floors;
  resetFloors(floors, base);
  RV_TRY(pairClosers(bottom, base, floors));
  while (lastDelimiter_ != kNone && lastDelimiter_ >= base) removeDelimiter(lastDelimiter_);
  return kOk;
}

Status Tokenizer::finishEmphasis() {
  RV_TRY(pairClosers(kNone, unprocessedFrom_, floors_));
  while (lastDelimiter_ != kNone) removeDelimiter(lastDelimiter_);
  return kOk;
}

// --- emission

Status Tokenizer::openContainer(InlineKind kind, uint32_t payload) {
  if (st_.openInlines.size() >= kMaxOpenInlines) return Error::DepthLimitExceeded;
  RV_TRY_ASSIGN(uint32_t index, ravlin::openInline(*st_.builder, kind, payload));
  return st_.openInlines.push(index);
}

// Emits the tokens listed so far, up to `stop` (kNone: all); a settled
// prefix closes all it opens.
Status Tokenizer::emit(uint32_t stop) {
  DocumentBuilder& b = *st_.builder;
  for (uint32_t t = first_; t != stop; t = tok(t).next) {
    const MarkdownInlineToken& token = tok(t);
    const MdInputSpan span = token.type == MdTokenType::delimiterRun
                                 ? MdInputSpan{token.textOffset, token.textOffset + token.textLength}
                                 : token.input;
    RV_CHECK(span.from >= emitted_ && span.to >= span.from);
    RV_TRY(emitTextTo(span.from));
    emitted_ = span.to;
    switch (token.type) {
      case MdTokenType::text:
        RV_TRY(appendText(b, tokenText(token)));
        break;
      case MdTokenType::delimiterRun:
        if (token.count > 0) RV_TRY(appendText(b, tokenText(token).substr(0, token.count)));
        break;
      case MdTokenType::code:
        RV_TRY(addInlineCode(b, tokenText(token)));
        break;
      case MdTokenType::rawHtml: {
        RV_TRY_ASSIGN(uint32_t record, addRawHtmlRecord(b, tokenText(token)));
        RV_TRY(appendInlineNode(b, InlineKind::raw, record, 1).status());
        break;
      }
      case MdTokenType::softBreak:
        RV_TRY(appendSoftBreak(b));
        break;
      case MdTokenType::hardBreak:
        RV_TRY(appendHardBreak(b));
        break;
      case MdTokenType::linkOpen:
      case MdTokenType::imageOpen: {
        const std::string_view url = tokenText(token);
        // An autolink's destination is a view into the text and has no title.
        const std::string_view title =
            token.copied ? st_.copies.view().substr(token.textOffset + token.textLength, token.count) : std::string_view();
        if (token.type == MdTokenType::imageOpen) {
          if (st_.openInlines.size() >= kMaxOpenInlines) return Error::DepthLimitExceeded;
          RV_TRY_ASSIGN(uint32_t image, openImage(b, url, title));
          RV_TRY(st_.openInlines.push(image));
        } else {
          RV_TRY_ASSIGN(uint32_t target, addLinkTarget(b, url, title));
          RV_TRY(openContainer(InlineKind::link, target));
        }
        break;
      }
      case MdTokenType::emphasisOpen:
        RV_TRY(openContainer(InlineKind::emphasis, 0));
        break;
      case MdTokenType::strongOpen:
        RV_TRY(openContainer(InlineKind::strong, 0));
        break;
      case MdTokenType::strikeOpen:
        RV_TRY(openContainer(InlineKind::strikethrough, 0));
        break;
      case MdTokenType::linkClose:
      case MdTokenType::imageClose:
      case MdTokenType::emphasisClose:
      case MdTokenType::strongClose:
      case MdTokenType::strikeClose:
        closeInline(b, st_.openInlines.back());
        st_.openInlines.pop();
        break;
      case MdTokenType::noteRef:
        RV_TRY(appendNoteRef(b, token.count));
        break;
    }
  }
  RV_CHECK(st_.openInlines.empty());
  return kOk;
}

// The plain text from what went to the builder last up to `to`.
Status Tokenizer::emitTextTo(size_t to) {
  if (to > emitted_) RV_TRY(appendText(*st_.builder, text_.substr(emitted_, to - emitted_)));
  emitted_ = to;
  return kOk;
}

Status Tokenizer::emitAll() {
  RV_TRY(emit());
  return emitTextTo(n_);
}

}  // namespace

MarkdownInlines::MarkdownInlines(Arena& scratch, const MarkdownParser& p, DocumentBuilder& b, uint32_t base)
    : parser(&p),
      builder(&b),
      noteBase(base),
      tokens(&scratch),
      brackets(&scratch),
      copies(&scratch),
      label(&scratch),
      closePositions(&scratch),
      backtickRuns(&scratch),
      openInlines(&scratch),
      renumber(&scratch) {}

bool isPlainMarkdownText(std::string_view text) { return findSpecial(text, 0) == text.size(); }

Status parseMarkdownInlines(MarkdownInlines& state, std::string_view text) {
  if (text.size() >= kNone) return Error::LimitExceeded;
  // Plain words are one text token, which goes to the builder as it is.
  const size_t first = findSpecial(text, 0);
  if (first == text.size()) return appendText(*state.builder, text);
  state.tokens.clear();
  state.brackets.clear();
  state.copies.clear();
  state.closePositions.clear();
  state.backtickRuns.clear();
  state.openInlines.clear();
  Tokenizer tokenizer(state, text);
  RV_TRY(tokenizer.tokenize(first));
  RV_TRY(tokenizer.finishEmphasis());
  return tokenizer.emitAll();
}

Result<uint32_t> addRawHtmlRecord(DocumentBuilder& builder, std::string_view html) {
  RV_TRY_ASSIGN(TextRef format, internString(builder, "html"));
  RV_TRY_ASSIGN(TextRef text, storeText(builder, html));
  return pushRecord(builder.document->rawRecords, RawRecord{format, text});
}

}  // namespace ravlin
