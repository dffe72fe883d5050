// Delimiter runs and their pairing into emphasis, strong and strikethrough,
// as the text is read where nothing ahead can change it and at the end, with
// the bounds that keep a hostile leaf from searching or holding again what
// it found wanting before.
#include <algorithm>
#include <iterator>

#include "core/check.h"
#include "readers/markdown/md_inline_tokenizer.h"
#include "core/markdown_unicode.h"

namespace ravlin::md_inline {

namespace {

using Flank = MarkdownFlank;

inline Flank flankBefore(std::string_view text, size_t i) { return markdownFlankBefore(text, i); }
inline Flank flankAt(std::string_view text, size_t i) { return markdownFlankAt(text, i); }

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

// Whether a closer whose run was `closer` characters long may pair with an
// opener whose run was `opener` long (the rule of three, for "*" and "_":
// it reads whole runs, whatever their pairs have used of them since).
constexpr bool countsMayPair(uint32_t opener, bool openerCanClose, uint32_t closer, bool closerCanOpen) {
  return !((closerCanOpen || openerCanClose) && (opener + closer) % 3 == 0 && !(opener % 3 == 0 && closer % 3 == 0));
}

// One way the scan may meet a run: as a closer, the opener kinds it might
// pair with (bit 2 * (run length mod 3) + can close, of its own character;
// bit 6 + 2 * (run length - 1) + can close for "~" and "~~"). A "~" closer
// pairs only with a run as long, but stops at the nearest that fits either
// way: it counts both lengths, for an opener it would stop at changes what
// it pairs with, though it pair with nothing. `residue` is the run's length
// mod 3 (a "~" run is one or two long).
constexpr uint32_t computeCloserKinds(char c, uint32_t residue, Flank before, Flank after) {
  if (c == '~' && residue == 0) return 0;
  const RunFlanks flanks = runFlanks(c, before, after);
  if (!flanks.canClose) return 0;
  if (c == '~') {
    uint32_t kinds = 0;
    for (uint32_t opener = 1; opener <= 2; ++opener) {
      for (uint32_t openerCanClose = 0; openerCanClose < 2; ++openerCanClose) {
        if (countsMayPair(opener, openerCanClose != 0, residue, flanks.canOpen)) {
          kinds |= 1u << (6 + 2 * (opener - 1) + openerCanClose);
        }
      }
    }
    return kinds;
  }
  uint32_t kinds = 0;
  for (uint32_t opener = 0; opener < 3; ++opener) {
    for (uint32_t openerCanClose = 0; openerCanClose < 2; ++openerCanClose) {
      // The residues stand for lengths: 3 for 0, so that "both multiples
      // of 3" is seen.
      if (countsMayPair(opener == 0 ? 3 : opener, openerCanClose != 0, residue == 0 ? 3 : residue, flanks.canOpen)) {
        kinds |= 1u << (2 * opener + openerCanClose);
      }
    }
  }
  return kinds;
}

// The kinds depend on the length only mod 3, so every run of the scan
// looks them up: a hostile leaf is made of little else.
struct CloserKindTable {
  uint16_t kinds[3][3][3][3] = {};  // character, length mod 3, flank before, flank after
};

constexpr CloserKindTable makeCloserKinds() {
  CloserKindTable t;
  constexpr char kChars[3] = {'*', '_', '~'};
  constexpr Flank kFlanks[3] = {Flank::space, Flank::punctuation, Flank::other};
  for (size_t c = 0; c < 3; ++c) {
    for (uint32_t residue = 0; residue < 3; ++residue) {
      for (size_t b = 0; b < 3; ++b) {
        for (size_t a = 0; a < 3; ++a) {
          t.kinds[c][residue][b][a] =
              static_cast<uint16_t>(computeCloserKinds(kChars[c], residue, kFlanks[b], kFlanks[a]));
        }
      }
    }
  }
  return t;
}

constexpr CloserKindTable kCloserKinds = makeCloserKinds();

uint32_t closerKinds(char c, size_t length, Flank before, Flank after) {
  RV_CHECK(length != 0);
  if (c == '~' && length > 2) return 0;
  const size_t slot = c == '*' ? 0 : c == '_' ? 1 : 2;
  return kCloserKinds.kinds[slot][length % 3][static_cast<size_t>(before)][static_cast<size_t>(after)];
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

// Openers that fit the same closers: those of one character, one run
// length mod 3 and one ability to close (the rule of three reads nothing
// else of an opener; a "~" run is one or two long).
uint32_t fitClass(const MarkdownInlineToken& t) {
  return (t.delimiter == '*' ? 0 : t.delimiter == '_' ? 6 : 12) + 2 * (t.textLength % 3) + (t.canClose ? 1 : 0);
}
constexpr uint32_t kFitClasses = 18;

// The slot of a kind of closer bit (see computeCloserKinds) in
// Tokenizer::closerChars_.
constexpr size_t kindSlot(uint32_t k) { return k < 6 ? k : k - 6; }

int delimiterSlot(char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

}  // namespace

// The last run that might close each kind of opener, and the characters
// all such runs hold.
void Tokenizer::findLastClosers() {
  closersKnown_ = true;
  for (auto& a : lastCloser_) {
    for (auto& b : a) {
      for (size_t& last : b) last = kNpos;
    }
  }
  for (auto& a : lastTildeCloser_) {
    for (size_t& last : a) last = kNpos;
  }
  forEachCloserRun(text_, 0, n_, [&](char c, size_t at, size_t length, uint32_t kinds) {
    for (uint32_t k = 0; k < 10; ++k) {
      if ((kinds & (1u << k)) == 0) continue;
      if (k >= 6) {
        lastTildeCloser_[(k - 6) / 2][k % 2] = at;
      } else {
        lastCloser_[c == '*' ? 0 : 1][k / 2][k % 2] = at;
      }
      closerChars_[delimiterSlot(c)][kindSlot(k)] += length;
    }
  });
}

// The characters of the runs that end by `at` and might close an opener
// of `t`'s kind are spent: what remains is all that runs from `at` on may
// still pair with such openers.
uint64_t Tokenizer::closerCharsFrom(const MarkdownInlineToken& t, size_t at) {
  if (!closersKnown_) findLastClosers();
  spentTo_ = forEachCloserRun(text_, spentTo_, at, [&](char c, size_t, size_t length, uint32_t kinds) {
    for (uint32_t k = 0; k < 10; ++k) {
      if ((kinds & (1u << k)) != 0) closerCharsSpent_[delimiterSlot(c)][kindSlot(k)] += length;
    }
  });
  const int ch = delimiterSlot(t.delimiter);
  const size_t k = ch == 2 ? 2 * (t.textLength - 1) + (t.canClose ? 1 : 0) : 2 * (t.textLength % 3) + (t.canClose ? 1 : 0);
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
// before it can pair at all. An opener of depth 257 or more can go: its
// absence changes nothing before a closer would have taken it, and by then
// 257 pairs hold P, more open inlines than a leaf may hold, so the leaf
// fails either way. A stack of (number, depth) with depths rising keeps
// the least depth over any newest stretch, found by a binary search.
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

Status Tokenizer::delimiterRun(size_t* i) {
  const size_t at = *i;
  const char c = text_[at];
  size_t end = at;
  while (end < n_ && text_[end] == c) ++end;
  const size_t length = end - at;
  if (c == '~' && length > 2) {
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

// Pairs each closer among the delimiters listed above `bottom` (kNone:
// all) from token index `from` on and below `limit` with the nearest fitting
// opener. `floors` keeps the lowest opener worth searching per (character,
// closer can open, closer run length mod 3): openers below it were all found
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
    uint32_t& floor = floors[delimiterSlot(c.delimiter)][c.canOpen ? 1 : 0][c.textLength % 3];
    TildeSkip* skip = c.delimiter == '~' ? &tildeSkips_[c.textLength - 1][c.canOpen ? 1 : 0] : nullptr;
    uint32_t opener = c.delimiters.prev;
    while (opener != kNone && opener >= floor) {
      if (skip != nullptr && opener < skip->closer && opener > skip->opener && listed(skip->opener)) {
        opener = skip->opener;
        continue;
      }
      const MarkdownInlineToken& o = tok(opener);
      if (o.canOpen && o.delimiter == c.delimiter && countsMayPair(o.textLength, o.canClose, c.textLength, c.canOpen)) {
        break;
      }
      opener = o.delimiters.prev;
    }
    // "~" pairs only with "~", "~~" only with "~~": the nearest fitting
    // opener of the other length is passed by and stays listed.
    const bool mismatched = opener != kNone && opener >= floor && skip != nullptr &&
                            tok(opener).textLength != c.textLength;
    if (mismatched) *skip = TildeSkip{closer, opener};
    if (opener == kNone || opener < floor || mismatched) {
      if (!mismatched) floor = closer;
      const uint32_t next = c.delimiters.next;
      if (!c.opensAhead || !closerAhead(c.delimiter, c.textLength, true, size_t{c.textOffset} + c.textLength)) {
        removeDelimiter(closer);
      }
      closer = next;
      continue;
    }
    const uint32_t use =
        c.delimiter == '~' ? c.count : (tok(opener).count >= 2 && c.count >= 2 ? 2 : 1);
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

}  // namespace ravlin::md_inline
