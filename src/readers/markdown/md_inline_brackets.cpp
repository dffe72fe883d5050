// Brackets: the stack of those waiting for their "]", which of them a "]"
// ahead can still reach, links and images inline or by reference, and note
// references.
#include <algorithm>

#include "core/check.h"
#include "readers/markdown/md_inline_tokenizer.h"

namespace ravlin::md_inline {

namespace {

// Link destinations nest parentheses this deep at most.
constexpr uint32_t kMaxDestinationParens = 32;

constexpr ByteSet kReach = makeByteSet("[]`>)");

}  // namespace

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
  bracketLetGo_ = true;
  if (reachable == 0) {
    brackets.clear();
    watermark_ = 0;
    return kOk;
  }
  // The look costs what is held, so it waits for that to double.
  if (st_.tokens.size() + height < bracketReviewAt_) return kOk;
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
  bracketReviewAt_ = std::max<size_t>(st_.settleTokens, 2 * (st_.tokens.size() + brackets.size()));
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
    // A "[" inside opens a bracket of its own, which the "]" closes.
    if (c == '\n' || c == '[') return false;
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
    // GitHub ends a destination at white space however many parentheses
    // it left open.
    if (depth != 0 && (q >= n_ || !isLinkSpace(text_[q]))) return false;
    RV_TRY(copyUnescaped(p, q));
    p = q;
  }
  link->destLength = static_cast<uint32_t>(st_.copies.size() - link->destOffset);
  while (p < n_ && isLinkSpace(text_[p])) ++p;
  link->titleLength = 0;
  if (p < n_ && (text_[p] == '"' || text_[p] == '\'' || text_[p] == '(')) {
    const char close = text_[p] == '(' ? ')' : text_[p];
    size_t q = p + 1;
    while (q < n_ && text_[q] != close) {
      // Parentheses enclose no unescaped parenthesis.
      if (close == ')' && text_[q] == '(') return false;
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

namespace {

bool holdsUnescapedOpen(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[') {
      return true;
    }
  }
  return false;
}

}  // namespace

// "[text][label]", "[text][]" and "[text]" naming a defined reference.
Result<bool> Tokenizer::referenceLink(size_t textStart, size_t close, LinkParts* link) {
  if (st_.parser->linkReferences.empty()) return false;
  RV_TRY(collectCloses());
  const std::string_view linkText = text_.substr(textStart, close - textStart);
  // No defined label holds an unescaped "]": a link text with one inside
  // names none.
  const bool textMayName = firstCloseFrom(textStart) == close;
  if (close + 1 < n_ && text_[close + 1] == '[') {
    const size_t end = firstCloseFrom(close + 2);
    // Brackets that hold an unescaped "[" are no label: "[text]" then
    // stands alone, a shortcut ("[a][b[c]" links "a").
    const std::string_view label = end == kNpos ? std::string_view() : text_.substr(close + 2, end - close - 2);
    if (end != kNpos && !holdsUnescapedOpen(label)) {
      link->end = end + 1;
      if (end == close + 2) {
        if (!textMayName) return false;
        return lookUpReference(linkText, link);
      }
      return lookUpReference(label, link);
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

}  // namespace ravlin::md_inline
