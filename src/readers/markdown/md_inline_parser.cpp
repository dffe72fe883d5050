// The scan of one leaf's text into tokens, the constructs that make a token
// or two where they stand (escapes, character references, code spans,
// autolinks, raw HTML, line breaks), and the hand-over of settled tokens to
// the builder; delimiter runs and brackets have files of their own.
#include "readers/markdown/md_inline_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/check.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/html/char_refs.h"
#include "core/markdown_html.h"
#include "readers/markdown/md_inline_tokenizer.h"

namespace ravlin {

namespace md_inline {

namespace {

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

}  // namespace

// GitHub takes a URL or "www." address in running text whole, markup and
// all ("https://a.b/**c**" links to ".../**c"), unless a "[" is open
// before it: where the byte at `at` lies in such an address that begins in
// the plain text since the last token, the address's end; else kNpos. The
// text is searched once, forward, whatever the bytes asked about.
size_t Tokenizer::addressEndAround(size_t at) {
  if (!st_.brackets.empty() || bracketLetGo_) {
    addressScan_ = at;
    addressKnown_ = false;
    return kNpos;
  }
  if (addressScan_ < pending_) {
    addressScan_ = pending_;
    addressKnown_ = false;
  }
  for (;;) {
    if (addressKnown_) {
      if (address_.end > at) {
        if (address_.start >= at) return kNpos;
        addressKnown_ = false;
        addressScan_ = address_.end;
        return address_.end;
      }
      addressKnown_ = false;
    }
    const std::string_view region = text_.substr(addressScan_, at - addressScan_);
    const size_t colon = region.find("://");
    const size_t www = region.find("www.");
    if (colon == kNpos && www == kNpos) {
      addressScan_ = at;
      return kNpos;
    }
    const size_t trigger = addressScan_ + std::min(colon, www);
    Autolink found;
    const bool url = colon < www;
    const bool matched =
        url ? matchUrlAt(text_, trigger, TextEnd::end, &found)
            : (trigger == 0 || opensWww(static_cast<unsigned char>(text_[trigger - 1]))) &&
                  matchWwwAt(text_, trigger, TextEnd::end, &found);
    if (matched && found.start >= pending_) {
      address_ = found;
      addressKnown_ = true;
      addressScan_ = std::max<size_t>(found.end, trigger + 1);
    } else {
      addressScan_ = trigger + 1;
    }
  }
}

Status Tokenizer::tokenize(size_t i) {
  addresses_ = text_.find("://") != std::string_view::npos || text_.find("www.") != std::string_view::npos;
  while (i < n_) {
    i = findSpecial(text_, i);
    if (i >= n_) break;
    if (addresses_) {
      const size_t end = addressEndAround(i);
      if (end != kNpos) {
        i = end;
        continue;
      }
    }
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
        // "![^" is "!" and a note's bracket, as GitHub reads it.
        if (i + 1 < n_ && text_[i + 1] == '[' && (i + 2 >= n_ || text_[i + 2] != '^')) {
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
    // Brackets are held too, though no token: a text of brackets alone
    // would otherwise never let go of those no "]" can reach.
    if (st_.tokens.size() + st_.brackets.size() >= st_.settleTokens) {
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
  resetTildeSkips();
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
    resetTildeSkips();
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
  // A skip's opener is listed, or it is spent: then so is the skip.
  for (auto& a : tildeSkips_) {
    for (TildeSkip& skip : a) {
      if (skip.opener == kNone || renumber[skip.opener] == kNone) {
        skip = TildeSkip{};
      } else {
        skip = TildeSkip{bound(skip.closer), renumber[skip.opener]};
      }
    }
  }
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
  char utf8[4];
  std::string_view value;
  const size_t length = markdownCharacterReference(text_, at, utf8, &value);
  if (length == 0) {
    ++*i;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t offset, copyBytes(value));
  RV_TRY(copiedTextToken(offset, static_cast<uint32_t>(value.size()), at, at + length));
  *i = at + length;
  return kOk;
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

// The content between the "<" at `lt` and the ">" at `gt` is an address:
// a local part of letters, digits and the punctuation mail allows, an "@",
// and a domain of dot-separated labels of letters, digits and inner
// hyphens, none longer than 63. None of these bytes is "<", so the scans of
// all the "<" of a leaf together read it about once.
bool Tokenizer::emailAutolink(size_t lt, size_t gt) const {
  static constexpr ByteSet kLocal = makeByteSet(
      ".!#$%&'*+/=?^_`{|}~-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  size_t k = lt + 1;
  while (k < gt && kLocal.has[static_cast<unsigned char>(text_[k])]) ++k;
  if (k == lt + 1 || k >= gt || text_[k] != '@') return false;
  ++k;
  for (;;) {
    const size_t label = k;
    while (k < gt && (isAsciiAlnum(text_[k]) || text_[k] == '-')) ++k;
    if (k == label || k - label > 63 || text_[label] == '-' || text_[k - 1] == '-') return false;
    if (k == gt) return true;
    if (text_[k] != '.') return false;
    ++k;
  }
}

// The length of the raw HTML that the "<" at `lt` begins, 0 when it begins
// none: a tag, a comment, a processing instruction, a declaration or a
// CDATA section. The ends each looks for are found by searches that only
// move forward, as the "<" do.
size_t Tokenizer::rawHtmlLength(size_t lt) {
  const std::string_view rest = text_.substr(lt);
  if (rest.size() < 3) return 0;
  if (rest[1] == '!') {
    if (rest.starts_with("<!--")) {
      // No text starting with ">" or "->", and none holding "--": the first
      // "--" must close it.
      if (rest.substr(4).starts_with(">") || rest.substr(4).starts_with("->")) return 0;
      const size_t dashes = doubleDashes_.next(text_, lt + 4);
      return dashes != kNpos && dashes + 2 < n_ && text_[dashes + 2] == '>' ? dashes + 3 - lt : 0;
    }
    // In any letter case, as GitHub reads it.
    if (asciiStartsWithIgnoreCase(rest, "<![CDATA[")) {
      const size_t end = cdataEnds_.next(text_, lt + 9);
      return end == kNpos ? 0 : end + 3 - lt;
    }
    size_t k = 2;
    while (k < rest.size() && rest[k] >= 'A' && rest[k] <= 'Z') ++k;
    if (k == 2 || k >= rest.size() || !md_html_detail::isSpace(rest[k])) return 0;
    const size_t gt = greaterThans_.next(text_, lt + k);
    return gt == kNpos ? 0 : gt + 1 - lt;
  }
  if (rest[1] == '?') {
    const size_t end = instructionEnds_.next(text_, lt + 2);
    return end == kNpos ? 0 : end + 2 - lt;
  }
  return htmlTagLength(rest, [&](char quote, size_t from) {
    const size_t at = (quote == '"' ? doubleQuotes_ : singleQuotes_).next(text_, lt + from);
    return at == kNpos ? kNpos : at - lt;
  });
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
    *i = gt + 1;
    return kOk;
  }
  if (emailAutolink(lt, gt)) {
    RV_TRY_ASSIGN(uint32_t dest, copyBytes("mailto:"));
    RV_TRY(copyBytes(text_.substr(from, gt - from)).status());
    RV_TRY(autolinkTokens(dest, static_cast<uint32_t>(st_.copies.size() - dest), true, lt, gt));
    *i = gt + 1;
    return kOk;
  }
  const size_t html = rawHtmlLength(lt);
  if (html == 0) {
    ++*i;
    return kOk;
  }
  RV_TRY_ASSIGN(uint32_t t, inputToken(MdTokenType::rawHtml, lt, lt + html));
  tok(t).textOffset = static_cast<uint32_t>(lt);
  tok(t).textLength = static_cast<uint32_t>(html);
  *i = lt + html;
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

}  // namespace md_inline

using md_inline::findSpecial;
using md_inline::Tokenizer;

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
  return pushNodeRecord(builder, builder.document->rawRecords, RawRecord{format, text});
}

}  // namespace ravlin
