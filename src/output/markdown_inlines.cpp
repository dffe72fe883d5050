// Inline rendering: the Markdown of every inline kind, escaping by context,
// emphasis whose delimiters must touch their words, link destinations, and
// note numbering.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"
#include "core/checked.h"
#include "core/markdown_unicode.h"
#include "core/gfm_autolinks.h"
#include "output/markdown_writer.h"

namespace ravlin {

namespace {

bool isAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || isAsciiAlpha(c); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A byte that may belong to a word: "_" cannot open or close next to one.
// Bytes of multi-byte characters count, as they may be letters.
bool isWordish(unsigned char c) { return isAsciiAlnum(c) || c >= 0x80; }

// What a text byte needs before it is written; decided by a table so that
// the common bytes are copied in runs.
enum TextClass : uint8_t {
  kPlain = 0,
  kAlways,       // * < [ \ ] ` ~ |: always escaped
  kLineStart,    // # + - > =: escaped at a line start
  kBang,         // !: escaped before [
  kAmpersand,    // &: escaped before a character-reference shape
  kDigitPunct,   // . ): escaped after a line-start number
  kUnderscore,   // _: escaped unless inside a word
  kLineEnd,      // LF, CR
  kAddress,      // : @: never escaped, but a URL or an e-mail address may be near
};

struct TextClassTable {
  uint8_t cls[256];
  constexpr TextClassTable() : cls{} {
    for (unsigned char c : std::string_view("*<[\\]`~|")) cls[c] = kAlways;
    for (unsigned char c : std::string_view("#+->=")) cls[c] = kLineStart;
    cls[static_cast<unsigned char>('!')] = kBang;
    cls[static_cast<unsigned char>('&')] = kAmpersand;
    cls[static_cast<unsigned char>('.')] = kDigitPunct;
    cls[static_cast<unsigned char>(')')] = kDigitPunct;
    cls[static_cast<unsigned char>('_')] = kUnderscore;
    cls[static_cast<unsigned char>('\n')] = kLineEnd;
    cls[static_cast<unsigned char>('\r')] = kLineEnd;
    cls[static_cast<unsigned char>(':')] = kAddress;
    cls[static_cast<unsigned char>('@')] = kAddress;
  }
};
constexpr TextClassTable kTextClass;

// A position preceded on its line only by spaces or tabs: whatever starts
// there is read as the start of a block (up to three spaces, and four or
// more are stripped from the first line of a paragraph). The rendering
// starts at `base`.
bool atLineStart(const ByteBuffer& b, size_t base) {
  size_t i = b.size();
  while (i > base && (b.data()[i - 1] == ' ' || b.data()[i - 1] == '\t')) --i;
  return i == base || b.data()[i - 1] == '\n';
}

// "&", an optional "#", letters or digits, ";".
bool startsCharacterReference(std::string_view text, size_t amp) {
  size_t j = amp + 1;
  if (j < text.size() && text[j] == '#') ++j;
  size_t k = j;
  while (j < text.size() && isAsciiAlnum(static_cast<unsigned char>(text[j]))) ++j;
  return j > k && j < text.size() && text[j] == ';';
}

// Whether byte `i` of the text `t`, of class kBang, kAmpersand, kDigitPunct
// or kUnderscore, is escaped: these depend only on the text itself, the
// count of digits it starts with and whether it starts a line.
inline bool escapesWithinText(uint8_t cls, std::string_view t, size_t i, size_t leadingDigits, bool startsLine) {
  switch (cls) {
    case kBang:
      return i + 1 < t.size() && t[i + 1] == '[';
    case kAmpersand:
      return startsCharacterReference(t, i);
    case kDigitPunct:
      return i > 0 && i == leadingDigits && startsLine;
    case kUnderscore:
      return i == 0 || i + 1 == t.size() || !isAsciiAlnum(static_cast<unsigned char>(t[i - 1])) ||
             !isAsciiAlnum(static_cast<unsigned char>(t[i + 1]));
    default:
      RV_UNREACHABLE();
  }
}

// Whether GitHub could find a link in the text: it holds "://", "www." or
// "@".
bool mayHoldAutolink(std::string_view t) {
  return t.find('@') != std::string_view::npos || t.find("://") != std::string_view::npos ||
         t.find("www.") != std::string_view::npos;
}

// Whether "<" `s` ">" is a CommonMark URI autolink to `s` showing `s`: a
// scheme, ":", then no control byte, space, "<" or ">", and no character
// reference, which the autolink would decode.
bool isUriAutolink(std::string_view s) {
  size_t i = 0;
  if (s.empty() || !isAsciiAlpha(static_cast<unsigned char>(s[0]))) return false;
  while (i < s.size() && (isAsciiAlnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '.' || s[i] == '-')) {
    ++i;
  }
  if (i < 2 || i > 32 || i == s.size() || s[i] != ':') return false;
  for (size_t k = i + 1; k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') return false;
    if (c == '&' && startsCharacterReference(s, k)) return false;
  }
  return true;
}

// Whether "<" `s` ">" is a CommonMark e-mail autolink: the local part, "@",
// labels of letters, digits and inner "-" joined by ".".
bool isEmailAutolink(std::string_view s) {
  const size_t at = s.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  for (size_t k = 0; k < at; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (!isAsciiAlnum(c) && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  size_t label = 0;
  for (size_t k = at + 1; k <= s.size(); ++k) {
    if (k == s.size() || s[k] == '.') {
      if (label == 0 || label > 63 || s[k - 1] == '-') return false;
      label = 0;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[k]);
    if (!isAsciiAlnum(c) && (c != '-' || label == 0)) return false;
    ++label;
  }
  return true;
}

// The character `character` (one whole UTF-8 sequence, or one ASCII byte)
// as a decimal character reference in `out`: its length, 0 when the bytes
// are no whole character.
constexpr size_t kReferenceBytes = 16;
size_t formatCharacterReference(std::string_view character, char* out) {
  uint32_t codePoint = kNotOneSequence;
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
    codePoint = static_cast<unsigned char>(character[0]);
  } else {
    codePoint = decodeUtf8Sequence(character);
  }
  if (codePoint == kNotOneSequence) return 0;
  out[0] = '&';
  out[1] = '#';
  const auto r = std::to_chars(out + 2, out + kReferenceBytes - 1, codePoint);
  *r.ptr = ';';
  return static_cast<size_t>(r.ptr + 1 - out);
}

struct Renderer {
  MarkdownWriter& w;
  ByteBuffer& b;  // the rendering is appended from `base` on
  size_t base;
  InlineRenderMode mode;
  uint32_t rangeEnd;  // one past the last inline node of the rendering
  uint32_t linkDepth = 0;    // open spans written as links
  uint32_t imageDepth = 0;   // open spans written as images
  uint32_t strikeDepth = 0;  // open spans written as strikethrough
  bool codePending = false;  // w.codeRun holds code not yet written
  size_t lastNoteEnd = SIZE_MAX;  // inlineBuffer length after the last note reference
  // Where a closing delimiter run ends whose content ends with punctuation:
  // a letter or digit written right there would keep it from closing, and
  // is written as a reference instead. SIZE_MAX: none.
  size_t closerGuard = SIZE_MAX;
  char closerGuardMark = 0;  // the run's character
  // The emphasis, strong and strikethrough spans closed last, innermost
  // first, while nothing but their closers has been written since: one of
  // the same kind opening right after the outermost continues it, as
  // "**a****b**" would read as literal stars. Its own closed spans inside
  // can then go on too.
  struct ClosedSpan {
    size_t end = 0;  // inlineBuffer length after the closer
    size_t openerPosition = 0;
    uint8_t openerLength = 0;
    uint8_t closerLength = 0;
    InlineKind kind = InlineKind::span;
  };
  ClosedSpan closed[3];
  uint32_t closedCount = 0;

  // An emphasis closed with "_" is switched to "*" when the byte written
  // next turns out to be part of a word, "~" (cmark-gfm lets no "_" close
  // before "~"), or another "_" right after it. The byte may come after
  // the closer of strong emphasis around it ("**_a_**b").
  void settle(char next) {
    w.underscorePending = false;
    RV_CHECK(b.size() == w.underscoreDecides);
    settleUnderscore(w.underscoreOpener, w.underscoreCloser, w.underscoreDecides, next);
  }
  void settleUnderscore(size_t opener, size_t closer, size_t decides, char next) {
    if (isWordish(static_cast<unsigned char>(next)) || next == '~' || (next == '_' && decides == closer + 1)) {
      b.data()[opener] = '*';
      b.data()[closer] = '*';
    }
  }

  Status putRaw(const char* data, size_t size) {
    if (size == 0) return kOk;
    if (w.underscorePending) settle(data[0]);
    if (closerGuard == b.size()) return putAfterCloser(std::string_view(data, size));
    return b.append(data, size);
  }

  // The bytes after a guarded closer: those that join its run move the
  // guard past them; a word character next is written as a reference, which
  // flanks as punctuation ("**Note:**&#116;ext" closes where
  // "**Note:**text" cannot).
  Status putAfterCloser(std::string_view data) {
    const size_t guard = closerGuard;
    closerGuard = SIZE_MAX;
    // A "_" settled as "*" just now may have joined the run to what came
    // before it, which then decides.
    if (flankBefore(runAround(guard - 1, closerGuardMark).first) != MarkdownFlank::punctuation) {
      return b.append(data);
    }
    size_t k = 0;
    while (k < data.size() && data[k] == closerGuardMark) ++k;
    if (k == data.size()) {
      RV_TRY(b.append(data));
      closerGuard = b.size();
      return kOk;
    }
    if (markdownFlankAt(data, k) != MarkdownFlank::other) return b.append(data);
    const size_t length = utf8SequenceAt(data, k);
    char reference[kReferenceBytes];
    const size_t written = formatCharacterReference(data.substr(k, length), reference);
    if (written == 0) return b.append(data);
    RV_TRY(b.append(data.substr(0, k)));
    RV_TRY(b.append(reference, written));
    return b.append(data.substr(k + length));
  }

  // Drops the guard where the bytes it stood after are gone.
  void truncate(size_t size) {
    b.truncate(size);
    if (closerGuard != SIZE_MAX && closerGuard > size) closerGuard = SIZE_MAX;
  }

  // The delimiter run of `mark` holding the byte at `at` (which is one):
  // where it starts and ends.
  std::pair<size_t, size_t> runAround(size_t at, char mark) const {
    const char* d = b.data();
    size_t from = at;
    while (from > base && d[from - 1] == mark) --from;
    size_t to = at + 1;
    while (to < b.size() && d[to] == mark) ++to;
    return {from, to};
  }

  MarkdownFlank flankBefore(size_t at) const { return markdownFlankBefore(b.view().substr(base), at - base); }
  MarkdownFlank flankAt(size_t at) const { return markdownFlankAt(b.view().substr(base), at - base); }

  // A run of `mark` that opens at `opener` between a word character and
  // punctuation ("x*(a)*") cannot open: the word character before it is
  // written as a reference, which flanks as punctuation. Positions after
  // it move with what follows.
  Status letOpenerFlank(InlineSpanFrame& f, char mark) {
    const auto [from, to] = runAround(f.openerPosition, mark);
    if (flankBefore(from) != MarkdownFlank::other || flankAt(to) != MarkdownFlank::punctuation) return kOk;
    size_t at = from - 1;
    while (at > base && from - at < 4 && (static_cast<unsigned char>(b.data()[at]) & 0xC0) == 0x80) --at;
    char reference[kReferenceBytes];
    const size_t written = formatCharacterReference(std::string_view(b.data() + at, from - at), reference);
    if (written == 0) return kOk;
    const size_t grow = written - (from - at);
    const size_t old = b.size();
    RV_TRY(b.resize(old + grow));
    std::memmove(b.data() + from + grow, b.data() + from, old - from);
    std::memcpy(b.data() + at, reference, written);
    shiftPositionsFrom(from, grow, f);
    return kOk;
  }

  // A closing run of `mark`, just written, after punctuation ("**Note:**")
  // closes only before white space or punctuation: the byte after it is
  // watched.
  void guardCloser(char mark) {
    if (flankBefore(runAround(b.size() - 1, mark).first) == MarkdownFlank::punctuation) {
      closerGuard = b.size();
      closerGuardMark = mark;
    }
  }

  void shiftPositionsFrom(size_t from, size_t grow, InlineSpanFrame& closing) {
    auto shift = [&](size_t& position) {
      if (position != SIZE_MAX && position >= from) position += grow;
    };
    auto shiftFrame = [&](InlineSpanFrame& frame) {
      shift(frame.openerPosition);
      if (frame.underscoreBefore) {
        shift(frame.underscoreOpener);
        shift(frame.underscoreCloser);
        shift(frame.underscoreDecides);
      }
    };
    for (uint32_t k = 0; k < w.spanDepth; ++k) shiftFrame(w.spanFrames[k]);
    shiftFrame(closing);
    if (w.underscorePending) {
      shift(w.underscoreOpener);
      shift(w.underscoreCloser);
      shift(w.underscoreDecides);
    }
    shift(w.lastTextEnd);
    shift(lastNoteEnd);
    shift(closerGuard);
    for (uint32_t k = 0; k < closedCount; ++k) {
      shift(closed[k].end);
      shift(closed[k].openerPosition);
    }
  }
  Status put(const char* data, size_t size) {
    if (size == 0) return kOk;
    if (codePending) RV_TRY(flushCode());
    return putRaw(data, size);
  }
  Status put(std::string_view s) { return put(s.data(), s.size()); }
  Status put(char c) { return put(&c, 1); }

  // "|" splits a pipe-table cell wherever it stands, even in code or a URL.
  Status putCellSafe(std::string_view s) {
    if (!escapesPipes(mode)) return put(s);
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '|') continue;
      RV_TRY(put(s.substr(run, i - run)));
      RV_TRY(put('\\'));
      run = i;
    }
    return put(s.substr(run));
  }

  void trimTrailingSpaces() {
    size_t n = b.size();
    while (n > base && (b.data()[n - 1] == ' ' || b.data()[n - 1] == '\t')) --n;
    if (w.underscorePending && n <= w.underscoreCloser) w.underscorePending = false;
    truncate(n);
  }

  // A soft or hard break in multiline mode. Spaces before a line end are
  // dropped (two of them would make a hard break); a soft break on a line
  // that holds nothing yet would make an empty line, which ends the
  // paragraph, so it is dropped too.
  Status lineBreak(bool hard) {
    if (mode != InlineRenderMode::multiline) return put(' ');
    RV_TRY(flushCode());
    trimTrailingSpaces();
    if (!hard && atLineStart(b, base)) return kOk;
    return put(hard ? std::string_view("\\\n") : std::string_view("\n"));
  }

  // True when no pending code or "_" closer waits for the next byte: a
  // plain byte can then go straight to the buffer.
  bool direct() const { return !codePending && !w.underscorePending && closerGuard == SIZE_MAX; }

  // Where the escaping of one text node stands: whether its first byte was
  // written at a line start and how many digits it begins with.
  struct TextContext {
    bool startsLine = false;
    size_t leadingDigits = 0;
  };

  Status writeText(std::string_view t, uint32_t index) {
    // GitHub reads "![^" as "!" and a note's or a link's bracket: an image
    // whose description begins with "^" would show as a link.
    if (!t.empty() && t[0] == '^' && w.spanDepth > 0 && !codePending) {
      const InlineSpanFrame& f = w.spanFrames[w.spanDepth - 1];
      if (f.kind == InlineKind::image && b.size() == f.openerPosition + f.openerLength) RV_TRY(put('\\'));
    }
    // Most text holds no byte that needs a look at its context: it is
    // copied whole.
    if (direct() && b.size() != lastNoteEnd) {
      const unsigned char* s = reinterpret_cast<const unsigned char*>(t.data());
      size_t k = 0;
      while (k < t.size() && kTextClass.cls[s[k]] == kPlain) ++k;
      if (k == t.size()) {
        RV_TRY(b.append(t));
        w.lastTextEnd = b.size();
        return kOk;
      }
    }
    if (!t.empty() && (t[0] == ':' || t[0] == '(') && b.size() == lastNoteEnd && !codePending) {
      // "[^1]:" would define the note instead of citing it, "[^1](x)" would
      // be a link with the text "^1".
      RV_TRY(put('\\'));
    }
    TextContext context;
    context.startsLine = rendersAtLineStart(mode) && atLineStart(b, base);
    while (context.leadingDigits < t.size() && isAsciiDigit(static_cast<unsigned char>(t[context.leadingDigits]))) {
      ++context.leadingDigits;
    }
    // Link text and image descriptions make no links of their own.
    if (linkDepth == 0 && imageDepth == 0 && mayHoldAutolink(t)) {
      RV_TRY(writeTextWithAutolinks(t, index, context));
    } else {
      RV_TRY(writeEscaped(t, 0, t.size(), context, nullptr));
    }
    w.lastTextEnd = b.size();
    return kOk;
  }

  // What the rendering holds right after a text node, as GitHub's
  // autolinks see it: white space; the end of the inline content, or white
  // space (unknown which); anything else.
  enum class After : uint8_t { space, end, other };

  After atRenderingEnd() const {
    // A line of a line block is followed by a backslash, a definition term
    // by its "**".
    return mode == InlineRenderMode::single_line ? After::other : After::end;
  }

  bool isBlankNode(uint32_t index) const {
    const InlineKind kind = w.doc->inlines.kind(index);
    return kind == InlineKind::space || kind == InlineKind::soft_break ||
           (kind == InlineKind::hard_break && mode != InlineRenderMode::multiline);
  }

  // Whether node `index` writes nothing unless something that follows in
  // it does: a blank, an empty text, a span without delimiters, or
  // emphasis, which writes its delimiters only around content.
  bool writesNothingFirst(uint32_t index) const {
    if (isBlankNode(index)) return true;
    switch (w.doc->inlines.kind(index)) {
      case InlineKind::text:
        return w.doc->text(w.doc->textSpans[w.doc->inlines.payload(index)]).empty();
      case InlineKind::emphasis:
      case InlineKind::strong:
      case InlineKind::strikethrough:
      case InlineKind::span:
      case InlineKind::underline:
      case InlineKind::superscript:
      case InlineKind::subscript:
      case InlineKind::small_caps:
      case InlineKind::citation:
      case InlineKind::extension:
        return true;
      default:
        return false;
    }
  }

  After afterText(uint32_t index) const {
    const uint32_t next = index + 1;
    // Spans that end with the text write their closers right after it.
    uint32_t depth = w.spanDepth;
    while (depth > 0 && w.spanFrames[depth - 1].end == next) {
      if (w.spanFrames[depth - 1].closerLength > 0) return After::other;
      --depth;
    }
    // Up to the next node that writes something for sure, white space
    // stays after the text only when there is white space at all, no
    // emphasis around the text ends first (blanks at its end move out past
    // its closer), and the rendering goes on (blanks at its end go) but not
    // with a hard break.
    uint32_t k = next;
    bool blank = false;
    while (k < rangeEnd && writesNothingFirst(k)) {
      blank = blank || isBlankNode(k);
      ++k;
    }
    if (depth > 0 && w.spanFrames[depth - 1].end <= k) {
      if (!blank) return After::other;
      for (uint32_t d = depth; d > 0 && w.spanFrames[d - 1].end <= k; --d) {
        if (w.spanFrames[d - 1].trim != 0) return After::other;
      }
      return After::space;
    }
    if (k == rangeEnd) return atRenderingEnd();
    // A hard break drops the blanks before its backslash.
    if (w.doc->inlines.kind(k) == InlineKind::hard_break) return After::other;
    if (!blank) {
      if (w.doc->inlines.kind(k) != InlineKind::text) return After::other;
      const std::string_view text = w.doc->text(w.doc->textSpans[w.doc->inlines.payload(k)]);
      return isAutolinkSpace(static_cast<unsigned char>(text[0])) ? After::space : After::other;
    }
    return After::space;
  }

  // The byte the rendering holds before the text about to be written; 0 at
  // its start, where GitHub finds links as after white space.
  unsigned char byteBefore() const {
    if (codePending) return '`';
    return b.size() == base ? 0 : static_cast<unsigned char>(b.data()[b.size() - 1]);
  }

  // Whether a URL or "www." that GitHub refuses in the text could still
  // make a link once escaped: its host name check stops at the backslash
  // of an escaped "_" (and so may miss the "_" that refused it), and what
  // follows the text may end or extend the host name. Then its ":" or "."
  // is escaped, which no link starts from. Asked in order of position;
  // linear over one text.
  struct RefusedTriggers {
    std::string_view t;
    const Renderer* r;
    uint32_t index;
    After* after;  // computed on first use
    bool* afterKnown;
    size_t runStop = 0;     // the first white space or "<" at or after the last trigger asked about
    size_t underscore = 0;  // the first "_" at or after it, or runStop

    bool escape(size_t trigger) {
      if (runStop < trigger) runStop = trigger;
      while (runStop < t.size() && !isAutolinkSpace(static_cast<unsigned char>(t[runStop])) && t[runStop] != '<') {
        ++runStop;
      }
      if (underscore < trigger) underscore = trigger;
      while (underscore < runStop && t[underscore] != '_') ++underscore;
      if (underscore < runStop) return true;
      if (runStop < t.size()) return false;
      if (!*afterKnown) {
        *after = r->afterText(index);
        *afterKnown = true;
      }
      return *after != After::space;
    }
  };

  // How an address goes into the Markdown.
  enum class LinkForm : uint8_t {
    asText,     // e-mail: escaped as any text, which GitHub reads through
    raw,        // URL, "www." that needs no escape: as it stands, which GitHub's scan takes whole
    angle,      // "<" address ">", a CommonMark autolink
    bracketed,  // "[" text "](" destination ")"
  };

  // Whether writeEscaped would escape a byte of [from, to), where no line
  // starts and no digit comes first.
  bool needsEscapes(std::string_view t, size_t from, size_t to, const TextContext& context) const {
    for (size_t i = from; i < to; ++i) {
      const uint8_t cls = kTextClass.cls[static_cast<unsigned char>(t[i])];
      if (cls == kAlways) return true;
      if ((cls == kBang || cls == kAmpersand || cls == kUnderscore) &&
          escapesWithinText(cls, t, i, context.leadingDigits, context.startsLine)) {
        return true;
      }
    }
    return false;
  }

  Status writeTextWithAutolinks(std::string_view t, uint32_t index, const TextContext& context) {
    After after = After::other;
    bool afterKnown = false;
    auto following = [&] {
      if (!afterKnown) {
        after = afterText(index);
        afterKnown = true;
      }
      return after;
    };
    RefusedTriggers refused{t, this, index, &after, &afterKnown};
    const unsigned char before = byteBefore();
    AutolinkScanner scan(t, TextEnd::space);
    Autolink link;
    size_t written = 0;
    while (scan.next(&link)) {
      const LinkForm form = chooseLinkForm(t, link, context, before, following);
      if (form == LinkForm::asText) continue;
      RV_TRY(writeEscaped(t, written, link.start, context, &refused));
      RV_TRY(writeAutolink(t, link, form, context, written));
      written = link.end;
    }
    return writeEscaped(t, written, t.size(), context, &refused);
  }

  // An e-mail address stays text where nothing beside it joins it. A URL
  // or "www." goes as it stands where it needs no escape (a backslash
  // would join the link) and nothing beside it changes where GitHub's scan
  // starts and stops; otherwise between "<" and ">", or as a link.
  template <class Following>
  LinkForm chooseLinkForm(std::string_view t, const Autolink& link, const TextContext& context, unsigned char before,
                          Following& following) {
    const std::string_view address = t.substr(link.start, link.end - link.start);
    // Right after a closer that needs punctuation next, the address's first
    // character would be written as a reference and cut it short.
    const bool afterGuard = link.start == 0 && closerGuard == b.size();
    if (link.kind == AutolinkKind::email) {
      // GitHub looks for e-mail addresses in text once escapes are read, so
      // only the text beside it in the rendering can change the address.
      const bool left = !afterGuard && (link.start > 0 || !(isEmailLocalByte(before) || before == ':'));
      const bool right = link.scanEnd < t.size() || following() != After::other;
      if (left && right) return LinkForm::asText;
      if (link.mailto ? isEmailAutolink(address) : isUriAutolink(address)) return LinkForm::angle;
      return LinkForm::bracketed;
    }
    // A URL's scheme must not follow a letter; "www." follows white space,
    // "*", "_", "~" or "(".
    const bool left = !afterGuard && (link.start > 0 || (link.kind == AutolinkKind::url
                                                             ? !isAsciiAlpha(before)
                                                             : before == 0 || opensWww(before)));
    // The punctuation left out must not gain a backslash: the scan would
    // take it in.
    bool tail = true;
    for (size_t i = link.end; i < link.scanEnd; ++i) {
      const char c = t[i];
      if (c == '*' || c == '~' || c == '_' || c == '&') tail = false;
    }
    bool right;
    if (link.scanEnd < t.size()) {
      right = t[link.scanEnd] != '<';  // "<" is escaped, and the backslash would join the link
    } else {
      const After a = following();
      right = a == After::space || (a == After::end && sameAtContentEnd(t, link));
    }
    if (left && tail && right && !link.uncertain && !needsEscapes(t, link.start, link.end, context)) {
      return LinkForm::raw;
    }
    if (link.kind == AutolinkKind::url && isUriAutolink(address)) return LinkForm::angle;
    return LinkForm::bracketed;
  }

  // Whether the link reads the same where the inline content ends right
  // after the text.
  static bool sameAtContentEnd(std::string_view t, const Autolink& link) {
    Autolink there;
    const bool found = link.kind == AutolinkKind::url ? matchUrlAt(t, link.trigger, TextEnd::end, &there)
                                                      : matchWwwAt(t, link.start, TextEnd::end, &there);
    return found && there.start == link.start && there.end == link.end;
  }

  Status writeAutolink(std::string_view t, const Autolink& link, LinkForm form, const TextContext& context,
                       size_t written) {
    const std::string_view address = t.substr(link.start, link.end - link.start);
    switch (form) {
      case LinkForm::raw:
        return putCellSafe(address);
      case LinkForm::angle:
        RV_TRY(put('<'));
        RV_TRY(putCellSafe(address));
        return put('>');
      case LinkForm::bracketed: {
        // A "!" before the bracket would make an image.
        if (link.start == 0) {
          RV_TRY(escapeBangBeforeBracket());
        } else if (link.start > written && t[link.start - 1] == '!') {
          RV_TRY(b.push('!'));
          b.data()[b.size() - 2] = '\\';
        }
        RV_TRY(put('['));
        RV_TRY(writeEscaped(t, link.start, link.end, context, nullptr));
        ByteBuffer& destination = w.scratch;
        destination.clear();
        if (link.kind == AutolinkKind::www) RV_TRY(destination.append("http://"));
        if (link.kind == AutolinkKind::email && link.mailto) RV_TRY(destination.append("mailto:"));
        RV_TRY(destination.append(address));
        return appendLinkCloser(b, destination.view(), "", escapesPipes(mode));
      }
      case LinkForm::asText:
        break;
    }
    RV_UNREACHABLE();
  }

  // Writes the bytes [from, to) of the text node `t`, each escaped where
  // the Markdown would read it otherwise. With `refused`, the ":" or "."
  // of a URL or "www." GitHub refuses is escaped where it could make a
  // link after all. (A "www." whose "w"s lie before `from` made a link of
  // them: the one of "www. x" is "www".)
  Status writeEscaped(std::string_view t, size_t from, size_t to, const TextContext& context,
                      RefusedTriggers* refused) {
    size_t run = from;
    for (size_t i = from; i < to; ++i) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      const uint8_t cls = kTextClass.cls[c];
      if (cls == kPlain) continue;
      bool escape = false;
      switch (cls) {
        case kAlways:
          escape = true;
          break;
        case kLineStart:
          if (!rendersAtLineStart(mode)) break;
          // Right after a byte of this text other than a blank or a line
          // end, the buffer ends in that byte: no line start.
          if (i > 0 && t[i - 1] != ' ' && t[i - 1] != '\t' &&
              kTextClass.cls[static_cast<unsigned char>(t[i - 1])] != kLineEnd) {
            break;
          }
          RV_TRY(put(t.substr(run, i - run)));
          run = i;
          escape = atLineStart(b, base);
          break;
        case kBang:
        case kAmpersand:
        case kUnderscore:
          escape = escapesWithinText(cls, t, i, context.leadingDigits, context.startsLine);
          break;
        case kDigitPunct:
          escape = escapesWithinText(cls, t, i, context.leadingDigits, context.startsLine) ||
                   (refused != nullptr && c == '.' && i >= from + 3 && triesWwwAt(t, i) && refused->escape(i - 3));
          break;
        case kAddress:
          escape = refused != nullptr && c == ':' && triesUrlAt(t, i) && refused->escape(i);
          break;
        case kLineEnd: {
          RV_TRY(put(t.substr(run, i - run)));
          RV_TRY(lineBreak(false));
          if (c == '\r' && i + 1 < to && t[i + 1] == '\n') ++i;
          run = i + 1;
          continue;
        }
        default:
          RV_UNREACHABLE();
      }
      if (escape) {
        RV_TRY(put(t.substr(run, i - run)));
        RV_TRY(put('\\'));
        run = i;
      }
    }
    return put(t.substr(run, to - run));
  }

  // Code spans turn line ends into spaces anyway; writing them as spaces
  // keeps the span on one line, where it cannot start a block. Adjacent
  // code inlines are written as one span: two spans side by side would
  // merge their backtick runs and let code text out as Markdown.
  Status writeCode(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      RV_TRY(w.codeRun.push(c == '\n' || c == '\r' ? ' ' : c));
    }
    codePending = true;
    return kOk;
  }

  Status flushCode() {
    if (!codePending) return kOk;
    codePending = false;
    const std::string_view code = w.codeRun.view();
    const CodeSpanFence fence = codeSpanFence(code);
    for (size_t i = 0; i < fence.ticks; ++i) RV_TRY(putRaw("`", 1));
    if (fence.pad) RV_TRY(putRaw(" ", 1));
    size_t run = 0;
    for (size_t i = 0; i < code.size(); ++i) {
      if (code[i] != '|' || !escapesPipes(mode)) continue;
      RV_TRY(putRaw(code.data() + run, i - run));
      RV_TRY(putRaw("\\", 1));
      run = i;
    }
    RV_TRY(putRaw(code.data() + run, code.size() - run));
    if (fence.pad) RV_TRY(putRaw(" ", 1));
    for (size_t i = 0; i < fence.ticks; ++i) RV_TRY(putRaw("`", 1));
    w.codeRun.clear();
    return kOk;
  }

  // Line ends inside math, raw text of single-line modes or a title would
  // end the line and let its rest start a block.
  Status putOneLine(std::string_view text) {
    ByteBuffer& s = w.scratch;
    s.clear();
    for (char c : text) RV_TRY(s.push(c == '\n' || c == '\r' ? ' ' : c));
    return putCellSafe(s.view());
  }

  // A "!" that a text node left right before "[" makes it an image opener.
  Status escapeBangBeforeBracket() {
    RV_TRY(flushCode());
    if (b.size() == base || b.size() != w.lastTextEnd || b.data()[b.size() - 1] != '!') return kOk;
    RV_TRY(b.push('!'));
    b.data()[b.size() - 2] = '\\';
    w.lastTextEnd = SIZE_MAX;
    return kOk;
  }

  Status writeNote(uint32_t note) {
    RV_CHECK(note < w.noteCount);
    uint32_t& number = w.noteNumbers[note];
    if (number == kNone) {
      number = nextIndex(w.footnoteOrder.size());
      RV_TRY(w.footnoteOrder.push(note));
    }
    RV_TRY(escapeBangBeforeBracket());
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, uint64_t{number} + 1);
    RV_TRY(put("[^"));
    RV_TRY(put(digits, static_cast<size_t>(r.ptr - digits)));
    RV_TRY(put(']'));
    lastNoteEnd = b.size();
    return kOk;
  }

  Status writeLeaf(uint32_t index) {
    // Text, spaces and breaks are most of any document: read their columns
    // directly rather than through a whole node view.
    const InlineColumns& nodes = w.doc->inlines;
    switch (nodes.kind(index)) {
      case InlineKind::text:
        RV_CHECK(nodes.subtreeSize(index) == 1);
        return writeText(w.doc->text(w.doc->textSpans[nodes.payload(index)]), index);
      case InlineKind::space:
        return put(' ');
      default:
        break;
    }
    const InlineNodeView v = viewInlineNode(*w.doc, index);
    RV_CHECK(v.content.count == 0);
    switch (v.kind) {
      case InlineKind::text:
        return writeText(w.doc->text(v.text), index);
      case InlineKind::space:
        return put(' ');
      case InlineKind::soft_break:
        return lineBreak(false);
      case InlineKind::hard_break:
        return lineBreak(true);
      case InlineKind::code:
        return writeCode(w.doc->text(v.text));
      case InlineKind::math: {
        const std::string_view delimiter = v.math == MathDisplay::display ? "$$" : "$";
        RV_TRY(put(delimiter));
        RV_TRY(putOneLine(w.doc->text(v.text)));
        return put(delimiter);
      }
      case InlineKind::raw: {
        if (!isPassThroughRawFormat(w.doc->text(v.format))) return noteDegradation(w, DegradationKind::raw_dropped);
        const std::string_view text = w.doc->text(v.text);
        return mode == InlineRenderMode::multiline ? put(text) : putOneLine(text);
      }
      case InlineKind::note:
        return writeNote(w.doc->inlines.payload(index));
      default:
        RV_UNREACHABLE();
    }
  }

  Status openSpan(uint32_t index) {
    const InlineNodeView v = viewInlineNode(*w.doc, index);
    switch (v.kind) {
      case InlineKind::underline:
      case InlineKind::superscript:
      case InlineKind::subscript:
      case InlineKind::small_caps:
        RV_TRY(noteDegradation(w, DegradationKind::style_dropped));
        break;
      case InlineKind::citation:
        RV_TRY(noteDegradation(w, DegradationKind::citation_dropped));
        break;
      case InlineKind::extension:
        RV_TRY(noteDegradation(w, DegradationKind::extension_fallback));
        break;
      default:
        break;
    }
    // Validation bounds inline nesting by max_depth.
    RV_CHECK(w.spanDepth < w.limitCopy.max_depth);
    std::string_view opener;
    std::string_view closer;
    uint8_t trim = 0;
    // A link inside a link would make the outer one literal text, its
    // destination and title included; the inner one keeps only its text.
    const bool nestedLink = v.kind == InlineKind::link && linkDepth > 0;
    // Strikethrough inside strikethrough adds nothing, and its "~~~~" at a
    // line start would open a code fence.
    const bool nestedStrike = v.kind == InlineKind::strikethrough && strikeDepth > 0;
    switch (nestedLink || nestedStrike ? InlineKind::span : v.kind) {
      case InlineKind::emphasis: opener = closer = "_"; trim = 1; break;
      case InlineKind::strong: opener = closer = "**"; trim = 1; break;
      case InlineKind::strikethrough: opener = closer = "~~"; trim = 1; break;
      case InlineKind::quote: opener = closer = v.quote == QuoteKind::double_ ? "\"" : "'"; break;
      case InlineKind::link: opener = "["; break;
      case InlineKind::image: opener = "!["; break;
      default: break;
    }
    const bool continues = (v.kind == InlineKind::emphasis || v.kind == InlineKind::strong ||
                            (v.kind == InlineKind::strikethrough && !nestedStrike)) &&
                           closedCount > 0 && closed[closedCount - 1].kind == v.kind &&
                           closed[closedCount - 1].end == b.size() && !codePending;
    const ClosedSpan previous = continues ? closed[--closedCount] : ClosedSpan{};
    if (!continues && !opener.empty()) closedCount = 0;
    InlineSpanFrame& f = w.spanFrames[w.spanDepth];
    f = InlineSpanFrame{};
    f.kind = v.kind;
    f.end = addOrDie(index, w.doc->inlines.subtreeSize(index));
    f.trim = trim;
    f.closerStart = w.closerStack.size();
    if (v.kind == InlineKind::link && !nestedLink) ++linkDepth;
    if (v.kind == InlineKind::image) ++imageDepth;
    if (v.kind == InlineKind::strikethrough && !nestedStrike) ++strikeDepth;
    f.countsLink = v.kind == InlineKind::link && !nestedLink;
    f.countsImage = v.kind == InlineKind::image;
    f.countsStrike = v.kind == InlineKind::strikethrough && !nestedStrike;
    if ((v.kind == InlineKind::link && !nestedLink) || v.kind == InlineKind::image) {
      if (v.kind == InlineKind::link) RV_TRY(escapeBangBeforeBracket());
      RV_TRY(appendLinkCloser(w.closerStack, w.doc->text(v.url), w.doc->text(v.title),
                              escapesPipes(mode)));
    } else {
      RV_TRY(w.closerStack.append(closer));
    }
    f.closerLength = w.closerStack.size() - f.closerStart;
    if (continues) {
      truncate(previous.end - previous.closerLength);
      if (w.underscorePending && w.underscoreDecides == previous.end) {
        // The "_" closed the emphasis that goes on; one inside strong
        // emphasis that goes on waits for the byte after it again.
        if (v.kind == InlineKind::emphasis) {
          w.underscorePending = false;
        } else {
          w.underscoreDecides = b.size();
        }
      }
      f.openerPosition = previous.openerPosition;
      f.openerLength = previous.openerLength;
      ++w.spanDepth;
      return kOk;
    }
    // A trimmed span measures from its opener: pending code goes first.
    if (!opener.empty()) RV_TRY(flushCode());
    f.openerPosition = b.size();
    f.openerLength = static_cast<uint8_t>(opener.size());
    if (trim != 0 && w.underscorePending && w.underscoreDecides == b.size()) {
      w.underscorePending = false;
      f.underscoreBefore = true;
      f.underscoreOpener = w.underscoreOpener;
      f.underscoreCloser = w.underscoreCloser;
      f.underscoreDecides = w.underscoreDecides;
    }
    RV_TRY(put(opener));
    ++w.spanDepth;
    return kOk;
  }

  // Emphasis delimiters must touch their content: spaces and breaks at
  // either end move outside (soft breaks become spaces, hard breaks move
  // whole), and a span left empty writes nothing.
  Status closeTrimmedSpan(InlineSpanFrame& f, std::string_view closer) {
    RV_TRY(flushCode());
    char* d = b.data();
    const size_t contentStart = f.openerPosition + f.openerLength;
    size_t tail = b.size();
    while (tail > contentStart) {
      const char c = d[tail - 1];
      if (c == ' ' || c == '\t') {
        --tail;
      } else if (c == '\n') {
        size_t slashes = 0;
        while (tail - 1 - slashes > contentStart && d[tail - 2 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) {
          tail -= 2;
        } else {
          d[tail - 1] = ' ';
          --tail;
        }
      } else {
        break;
      }
    }
    ByteBuffer& moved = w.scratch;
    moved.clear();
    RV_TRY(moved.append(d + tail, b.size() - tail));
    if (w.underscorePending && w.underscoreCloser >= tail) w.underscorePending = false;
    truncate(tail);
    d = b.data();

    size_t lead = contentStart;
    while (lead < b.size()) {
      const char c = d[lead];
      if (c == ' ' || c == '\t') {
        ++lead;
      } else if (c == '\n') {
        d[lead++] = ' ';
      } else if (c == '\\' && lead + 1 < b.size() && d[lead + 1] == '\n') {
        lead += 2;
      } else {
        break;
      }
    }
    if (lead > contentStart) {
      std::rotate(d + f.openerPosition, d + contentStart, d + lead);
      f.openerPosition += lead - contentStart;
    }
    const size_t start = f.openerPosition + f.openerLength;
    if (b.size() == start) {
      truncate(f.openerPosition);
      if (f.underscoreBefore && b.size() == f.underscoreDecides) {
        // Nothing came of this span: what follows decides.
        w.underscorePending = true;
        w.underscoreOpener = f.underscoreOpener;
        w.underscoreCloser = f.underscoreCloser;
        w.underscoreDecides = b.size();
      }
      f.underscoreBefore = false;
    } else if (f.kind == InlineKind::emphasis) {
      // "_" cannot open or close inside a word ("foo_bar_baz" stays
      // literal); "*" can. A "_" next to another "_" would also read as
      // strong emphasis, and cmark-gfm opens no "_" right after "~".
      // Right inside the stars of strong emphasis that follow a word or a
      // mark, "_" would leave those stars literal ("a**_b_**"); "*" joins
      // their run ("a***b***"), which reads right.
      const unsigned char before = f.openerPosition > base ? static_cast<unsigned char>(d[f.openerPosition - 1]) : ' ';
      const InlineSpanFrame* parent = w.spanDepth > 0 ? &w.spanFrames[w.spanDepth - 1] : nullptr;
      const bool insideStrongAfterText = parent != nullptr && parent->kind == InlineKind::strong &&
                                         parent->openerPosition + parent->openerLength == f.openerPosition &&
                                         parent->openerPosition > base && d[parent->openerPosition - 1] != ' ' &&
                                         d[parent->openerPosition - 1] != '\n';
      const bool star = isWordish(before) || before == '_' || before == '~' || d[start] == '_' ||
                        d[b.size() - 1] == '_' || insideStrongAfterText;
      d[f.openerPosition] = star ? '*' : '_';
      RV_TRY(letOpenerFlank(f, d[f.openerPosition]));
      if (star) {
        RV_TRY(put('*'));
      } else {
        RV_TRY(put('_'));
        w.underscorePending = true;
        w.underscoreOpener = f.openerPosition;
        w.underscoreCloser = b.size() - 1;
        w.underscoreDecides = b.size();
      }
      guardCloser(star ? '*' : '_');
    } else if (f.kind == InlineKind::strong && w.underscorePending && w.underscoreDecides == b.size()) {
      // "**_a_**" reads as strong emphasis unless a letter follows the
      // stars: the byte after them decides for the "_" inside.
      RV_TRY(letOpenerFlank(f, closer[0]));
      w.underscorePending = false;
      RV_TRY(put(closer));
      w.underscorePending = true;
      w.underscoreDecides = b.size();
      guardCloser(closer[0]);
    } else {
      RV_TRY(letOpenerFlank(f, closer[0]));
      RV_TRY(put(closer));
      guardCloser(closer[0]);
    }
    if (f.underscoreBefore) {
      settleUnderscore(f.underscoreOpener, f.underscoreCloser, f.underscoreDecides, b.data()[f.underscoreDecides]);
    }
    if (b.size() > f.openerPosition && moved.size() == 0) {
      const ClosedSpan span{b.size(), f.openerPosition, f.openerLength, static_cast<uint8_t>(closer.size()), f.kind};
      const bool outside = closedCount > 0 && closedCount < std::size(closed) &&
                           closed[closedCount - 1].end + span.closerLength == span.end;
      if (!outside) closedCount = 0;
      closed[closedCount++] = span;
    }
    return put(moved.view());
  }

  Status closeSpan() {
    RV_CHECK(w.spanDepth > 0);
    InlineSpanFrame& f = w.spanFrames[--w.spanDepth];
    // The closer lives on the stack until written; copy it out first, as
    // writing may not touch the stack but trimming uses the scratch.
    const std::string_view closer(w.closerStack.data() + f.closerStart, f.closerLength);
    if (f.countsLink) --linkDepth;
    if (f.countsImage) --imageDepth;
    if (f.countsStrike) --strikeDepth;
    Status s = f.trim ? closeTrimmedSpan(f, closer) : put(closer);
    w.closerStack.truncate(f.closerStart);
    return s;
  }

  static Status appendLinkCloser(ByteBuffer& out, std::string_view url, std::string_view title, bool cell);
};

// The link destination and title, escaped so that the link survives
// whatever they hold: a destination with spaces, controls or angle brackets
// goes between "<" and ">" with those escaped and line ends encoded; a
// backslash is always escaped (one at the end would escape the delimiter).
// An "&" that would read as a character reference in the destination or
// the title is written "&amp;": cmark-gfm decodes references there before
// it reads backslash escapes.
Status Renderer::appendLinkCloser(ByteBuffer& out, std::string_view url, std::string_view title, bool cell) {
  RV_TRY(out.append("]("));
  bool pointy = false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') {
      pointy = true;
      break;
    }
  }
  if (pointy) RV_TRY(out.push('<'));
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '\n') {
      RV_TRY(out.append("%0A"));
    } else if (c == '\r') {
      RV_TRY(out.append("%0D"));
    } else if (c == '&' && startsCharacterReference(url, i)) {
      RV_TRY(out.append("&amp;"));
    } else {
      const bool escape =
          c == '\\' || (cell && c == '|') || (pointy ? (c == '<' || c == '>') : (c == '(' || c == ')'));
      if (escape) RV_TRY(out.push('\\'));
      RV_TRY(out.push(c));
    }
  }
  if (pointy) RV_TRY(out.push('>'));
  if (!title.empty()) {
    RV_TRY(out.append(" \""));
    for (size_t i = 0; i < title.size(); ++i) {
      const char c = title[i];
      if (c == '\n') {
        RV_TRY(out.append("&#10;"));
      } else if (c == '\r') {
        RV_TRY(out.append("&#13;"));
      } else if (c == '&' && startsCharacterReference(title, i)) {
        RV_TRY(out.append("&amp;"));
      } else {
        const bool escape = c == '"' || c == '\\' || (cell && c == '|');
        if (escape) RV_TRY(out.push('\\'));
        RV_TRY(out.push(c));
      }
    }
    RV_TRY(out.push('"'));
  }
  return out.push(')');
}

// The stage of renderInlines' common runs, and the longest text it copies
// as one fixed-size block.
constexpr size_t kStageBytes = 512;
constexpr size_t kShortText = 16;
// The room appendFlatLeaves makes before a run of words.
constexpr size_t kFlatRoom = 256;

#if !defined(__SSE2__)
// 0x80 in every byte of the eight bytes in `word` that is surely plain: a
// letter, a digit, a space or a byte of a multi-byte character. A clear bit
// proves nothing.
uint64_t surelyPlainBytes(uint64_t word) {
  constexpr uint64_t kOnes = kByteOnes;
  constexpr uint64_t kHigh = kByteHighs;
  const uint64_t low = word & ~kHigh;  // seven bits per byte: the sums below never carry across bytes
  const uint64_t folded = low | (0x20 * kOnes);
  const uint64_t letter = (folded + (0x80 - 'a') * kOnes) & ~(folded + (0x7F - 'z') * kOnes);
  const uint64_t digit = (low + (0x80 - '0') * kOnes) & ~(low + (0x7F - '9') * kOnes);
  const uint64_t space = ~((low ^ (0x20 * kOnes)) + 0x7F * kOnes);
  return (word | letter | digit | space) & kHigh;
}
#endif

// Bit k set for each byte k of the `length` (at most kShortText) bytes at
// `t`, of which kShortText are readable, that is not surely a plain text
// byte: a letter, a digit, a space or a byte of a multi-byte character.
// With `lineRules` false (a rendering that never starts a line), the bytes
// from "+" to "9" are surely plain too: there the marks of numbers and
// dates ("+,-./") start no block and are never escaped; a space may then
// be marked. (":" is left unsure: it may be a URL's.) A set bit proves
// nothing.
[[gnu::always_inline]] inline uint32_t unsureBytes(const unsigned char* t, size_t length, bool lineRules = true) {
  static_assert(kShortText == 16);
  const uint32_t inText = (uint32_t{1} << length) - 1;
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  // A byte is in [lo, lo + n) when, moved by 0x80 - lo (mod 256), it is
  // one of the n lowest signed bytes. Bytes from 0x80 on are marked by
  // their own top bit.
  const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                        _mm_set1_epi8(static_cast<char>(-128 + 26)));
  if (!lineRules) {
    // The marks take in the digits. A space is left unsure: words hold none.
    const __m128i marks = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '+'))),
                                         _mm_set1_epi8(static_cast<char>(-128 + ('9' - '+' + 1))));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, marks), v))) & inText;
  }
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  const __m128i plain = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(space, v));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(plain)) & inText;
#else
  (void)lineRules;
  const uint64_t plain = byteFlagBits(surelyPlainBytes(loadByteWord(t))) |
                         byteFlagBits(surelyPlainBytes(loadByteWord(t + 8))) << 8;
  return ~static_cast<uint32_t>(plain) & inText;
#endif
}

// The ASCII digits that begin the `length` (at most kShortText) bytes at
// `t`, of which kShortText are readable.
[[gnu::always_inline]] inline size_t leadingDigitCount(const unsigned char* t, size_t length) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  // Bits from 16 on are set, so there is always a lowest one.
  const auto digits = static_cast<size_t>(__builtin_ctz(~static_cast<uint32_t>(_mm_movemask_epi8(digit))));
  return digits < length ? digits : length;
#else
  size_t digits = 0;
  while (digits < length && isAsciiDigit(t[digits])) ++digits;
  return digits;
#endif
}

// True when the `length` (at most kShortText) bytes at `t`, of which
// kShortText are readable, are all plain text bytes.
bool shortTextIsPlain(const unsigned char* t, size_t length) {
  if (unsureBytes(t, length) == 0) return true;
  uint8_t classes = 0;
  for (size_t k = 0; k < length; ++k) classes |= kTextClass.cls[t[k]];
  return classes == kPlain;
}

// Returned by shortTextEscapes for a text that needs writeText itself.
constexpr uint32_t kNeedsWriteText = uint32_t{1} << 31;

// The bytes writeText escapes in the short text `t` where nothing is
// pending and no line end is near, `lineRules` telling whether the
// rendering can start a block at all and `startsLine` whether the text
// starts a line: bit k for byte k. Only the bytes `unsure` marks (as
// unsureBytes) are looked at, in order; every other byte is plain.
// kNeedsWriteText for a line end, a line-start byte after a blank, or a URL
// or "www." host name that escapes, the rendering's end or a "_" may cut
// off (writeText makes it a link to what it shows).
// kShortText bytes from t.data() are readable.
uint32_t shortTextEscapes(std::string_view t, uint32_t unsure, bool lineRules, bool startsLine) {
  const size_t leadingDigits = leadingDigitCount(reinterpret_cast<const unsigned char*>(t.data()), t.size());
  uint32_t escapes = 0;
  bool underscore = false;
  for (uint32_t m = unsure; m != 0; m &= m - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctz(m));
    RV_CHECK(i < t.size());
    const uint8_t cls = kTextClass.cls[static_cast<unsigned char>(t[i])];
    bool escape = false;
    switch (cls) {
      case kPlain:
        break;
      case kAlways:
        escape = true;
        break;
      case kLineStart:
        if (!lineRules) break;
        if (i == 0) {
          escape = startsLine;
        } else if (t[i - 1] == ' ' || t[i - 1] == '\t') {
          return kNeedsWriteText;
        }
        break;
      case kUnderscore:
        underscore = true;
        [[fallthrough]];
      case kBang:
      case kAmpersand:
      case kDigitPunct:
        escape = escapesWithinText(cls, t, i, leadingDigits, startsLine);
        break;
      case kAddress:
        if (t.substr(i, 3) == "://") return kNeedsWriteText;
        break;
      default:
        return kNeedsWriteText;
    }
    if (escape) escapes |= uint32_t{1} << i;
  }
  if ((escapes != 0 || underscore || lineRules) && t.find("www.") != std::string_view::npos) return kNeedsWriteText;
  return escapes;
}

// Readers strip a line's leading whitespace and a paragraph's trailing
// whitespace; leaving them would turn a first line indented by four into
// code and a trailing hard break into a literal backslash.
void trimEdges(ByteBuffer& b, size_t base, InlineRenderMode mode) {
  const char* d = b.data() + base;
  size_t end = b.size() - base;
  while (end > 0) {
    const char c = d[end - 1];
    if (c == ' ' || c == '\t') {
      --end;
    } else if (c == '\n' && mode == InlineRenderMode::multiline) {
      --end;
      size_t slashes = 0;
      while (end - slashes > 0 && d[end - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) --end;
    } else {
      break;
    }
  }
  size_t start = 0;
  while (start < end && (d[start] == ' ' || d[start] == '\t')) ++start;
  if (start > 0) std::memmove(b.data() + base, d + start, end - start);
  b.truncate(base + end - start);
}

// The `length` bytes at `t` written at `p`, a backslash before each byte
// whose bit is set in `escapes`; returns the end of what was written.
[[gnu::always_inline]] inline char* writeEscaped(char* p, const char* t, size_t length, uint32_t escapes) {
  for (size_t k = 0; k < length; ++k) {
    if ((escapes >> k) & 1) *p++ = '\\';
    *p++ = t[k];
  }
  return p;
}

// A range of text, space and soft-break nodes outside multiline mode, as
// most table cells and headings are: nothing can be pending between its
// nodes, so each word goes straight to `b` as one fixed-size copy, and only
// a word that needs a look at its bytes goes through writeText. The
// rendering starts at `base`.
//
// Stops before the first node of another kind and sets `*stop` to its
// index (`end` when there is none); what was written up to there is the
// caller's to keep or drop.
//
// `text` holds the columns it reads, which a caller rendering many runs
// (the cells of a row) takes from the document once.
struct FlatText {
  const uint8_t* kinds;
  SubtreeView subtree;
  TextSpanView spans;
  const char* pool;
  size_t poolSize;
};

FlatText flatText(const Document& doc) {
  return {doc.inlines.kindColumn(), doc.inlines.subtreeColumn(), doc.textSpans.view(), doc.textPool.data(),
          doc.textPool.size()};
}

[[gnu::always_inline]] inline Status appendFlatLeaves(MarkdownWriter& w, const FlatText& text, ByteBuffer& b,
                                                      size_t base, InlineRenderMode mode, uint32_t first,
                                                      uint32_t end, TextPayloadWalk& words, uint32_t* stop) {
  const Document& doc = *w.doc;
  const uint8_t* const kinds = text.kinds;
  const SubtreeView subtree = text.subtree;
  const TextSpanView spans = text.spans;
  const size_t spanCount = spans.count;
  const char* const pool = text.pool;
  const size_t poolSize = text.poolSize;
  // Words are written at `p`, kept out of the buffer's fields until they
  // are committed, so that the stores do not make the compiler reload them.
  uint32_t i = first;
  while (i < end) {
    RV_TRY(b.reserve(addOrDie<size_t>(b.size(), kFlatRoom)));
    char* const start = b.data() + b.size();
    char* const limit = b.data() + b.capacity() - kShortText;
    char* p = start;
    bool slow = false;
    bool other = false;
    TextRef slowText;  // the word the slow path writes
    for (; i < end && p < limit; ++i) {
      const uint8_t kind = kinds[i];
      if (kind != static_cast<uint8_t>(InlineKind::text)) {
        other = kind > static_cast<uint8_t>(InlineKind::soft_break);
        if (other) break;
        *p++ = ' ';
        continue;
      }
      RV_CHECK(subtree[i] == 1);
      const uint32_t payload = words.next(i);
      RV_CHECK(payload < spanCount);
      const TextRef ref = spans[payload];
      // As doc.textInPool, from the copy of the pool's size: the stores
      // through `p` would have the pool's fields read again.
      RV_CHECK(uint64_t{ref.offset} + ref.length <= poolSize);
      const char* t = pool + ref.offset;
      slow = ref.length > kShortText || poolSize - ref.offset < kShortText;
      if (slow) {
        slowText = ref;
        break;
      }
      std::memcpy(p, t, kShortText);
      const uint32_t unsure =
          unsureBytes(reinterpret_cast<const unsigned char*>(t), ref.length, rendersAtLineStart(mode));
      if (unsure == 0) {
        p += ref.length;
        continue;
      }
      // Words with punctuation (numbers, dates) are escaped here too, as
      // long as there is room for every byte escaped.
      const char* const from = b.data() + base;
      const char* q = p;
      while (q > from && (q[-1] == ' ' || q[-1] == '\t')) --q;
      const bool lineRules = rendersAtLineStart(mode);
      const uint32_t escapes = shortTextEscapes(std::string_view(t, ref.length), unsure, lineRules,
                                                lineRules && (q == from || q[-1] == '\n'));
      if (escapes == 0) {
        p += ref.length;
        continue;
      }
      slow = escapes == kNeedsWriteText || limit - p < static_cast<ptrdiff_t>(kShortText);
      if (slow) {
        slowText = ref;
        break;
      }
      p = writeEscaped(p, t, ref.length, escapes);
    }
    b.commit(static_cast<size_t>(p - start));
    if (other) break;
    if (slow) {
      // Nothing is pending here: a renderer made now writes the word as
      // one made for the whole run would.
      Renderer r{w, b, base, mode, end};
      RV_TRY(r.writeText(doc.text(slowText), i));
      ++i;
    }
  }
  *stop = i;
  return kOk;
}

// Readers strip a cell's or heading's leading and trailing whitespace; most
// runs have none, a word at either edge.
[[gnu::always_inline]] inline void trimFlatEdges(ByteBuffer& b, size_t base, InlineRenderMode mode) {
  if (b.size() == base) return;
  const char head = b.data()[base];
  const char tail = b.data()[b.size() - 1];
  if (head == ' ' || head == '\t' || tail == ' ' || tail == '\t' || tail == '\n') trimEdges(b, base, mode);
}

// appendFlatLeaves in cell mode over a range of one text node `index`, of
// span `payload` and subtree size `subtreeSize`: the word, escaped, appended
// to `b`.
[[gnu::always_inline]] inline Status appendCellWord(MarkdownWriter& w, const FlatText& text, ByteBuffer& b,
                                                    uint32_t index, uint32_t payload, uint32_t subtreeSize) {
  const size_t base = b.size();
  RV_TRY(b.reserve(addOrDie<size_t>(base, kFlatRoom)));
  RV_CHECK(subtreeSize == 1);
  RV_CHECK(payload < text.spans.count);
  const TextRef ref = text.spans[payload];
  RV_CHECK(uint64_t{ref.offset} + ref.length <= text.poolSize);
  const char* const t = text.pool + ref.offset;
  if (ref.length <= kShortText && text.poolSize - ref.offset >= kShortText) {
    char* p = b.data() + base;
    std::memcpy(p, t, kShortText);
    const uint32_t unsure = unsureBytes(reinterpret_cast<const unsigned char*>(t), ref.length, false);
    if (unsure == 0) {
      // No blank either: nothing to trim.
      b.commit(ref.length);
      return kOk;
    }
    const uint32_t escapes = shortTextEscapes(std::string_view(t, ref.length), unsure, false, false);
    if (escapes != kNeedsWriteText) {
      // The room made holds every byte escaped.
      p = writeEscaped(p, t, ref.length, escapes);
      b.commit(static_cast<size_t>(p - (b.data() + base)));
      trimFlatEdges(b, base, InlineRenderMode::cell);
      return kOk;
    }
  }
  Renderer r{w, b, base, InlineRenderMode::cell, index + 1};
  RV_TRY(r.writeText(std::string_view(t, ref.length), index));
  trimFlatEdges(b, base, InlineRenderMode::cell);
  return kOk;
}

}  // namespace

// GitHub's reader opens no code span with a run of more than 80 backticks:
// the shortest run the text lacks delimits it. Only a text that holds
// every run up to 80 gets a longer one, which other readers still take.
CodeSpanFence codeSpanFence(std::string_view code) {
  constexpr size_t kLongestOpener = 80;
  bool present[kLongestOpener + 1] = {};
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = 0; i <= code.size(); ++i) {
    if (i < code.size() && code[i] == '`') {
      ++run;
      continue;
    }
    if (run <= kLongestOpener) present[run] = true;
    longest = std::max(longest, run);
    run = 0;
  }
  CodeSpanFence fence;
  while (fence.ticks <= kLongestOpener && present[fence.ticks]) ++fence.ticks;
  if (fence.ticks > kLongestOpener) fence.ticks = longest + 1;
  // One space each side is stripped by readers, unless the text is all
  // spaces: padding it would add two.
  const bool allSpaces = !code.empty() && code.find_first_not_of(' ') == std::string_view::npos;
  fence.pad = code.empty() || (!allSpaces && (code.front() == '`' || code.front() == ' ' || code.back() == ' ' ||
                                              code.back() == '`'));
  return fence;
}

Result<std::string_view> renderInlines(MarkdownWriter& w, InlineRange range, InlineRenderMode mode) {
  w.inlineBuffer.clear();
  RV_TRY(appendInlines(w, range, mode, w.inlineBuffer));
  return w.inlineBuffer.view();
}

Status appendInlines(MarkdownWriter& w, InlineRange range, InlineRenderMode mode, ByteBuffer& b) {
  const size_t base = b.size();
  w.closerStack.clear();
  w.spanDepth = 0;
  w.lastTextEnd = SIZE_MAX;
  w.underscorePending = false;
  w.codeRun.clear();
  uint32_t end;
  RV_CHECK(tryAdd(range.first, range.count, &end) && end <= w.doc->inlines.size());
  Renderer r{w, b, base, mode, end};
  const Document& doc = *w.doc;
  const InlineColumns& nodes = doc.inlines;
  const uint8_t* kinds = nodes.kindColumn();
  const SubtreeView subtree = nodes.subtreeColumn();
  const TextSpanView spans = doc.textSpans.view();
  const size_t spanCount = doc.textSpans.size();
  const unsigned char* pool = reinterpret_cast<const unsigned char*>(doc.textPool.data());
  const size_t poolSize = doc.textPool.size();
  if (mode != InlineRenderMode::multiline) {
    uint32_t k = range.first;
    while (k < end && kinds[k] <= static_cast<uint8_t>(InlineKind::soft_break)) ++k;
    if (k == end) {
      uint32_t stop;
      TextPayloadWalk words(nodes, range.first);
      RV_TRY(appendFlatLeaves(w, flatText(doc), b, base, mode, range.first, end, words, &stop));
      RV_CHECK(stop == end);
      trimFlatEdges(b, base, mode);
      return kOk;
    }
  }
  // Text, spaces and soft breaks are most of any document. While nothing
  // is pending they gather in `stage` (a word is one fixed-size copy) and
  // reach the buffer in pieces; everything else goes through the Renderer
  // after the stage is flushed.
  char stage[kStageBytes + kShortText];
  size_t staged = 0;
  auto flush = [&]() -> Status {
    const size_t n = staged;
    staged = 0;
    return b.append(stage, n);
  };
  TextPayloadWalk words(nodes, range.first);
  for (uint32_t i = range.first; i < end; ++i) {
    if (w.spanDepth > 0 && w.spanFrames[w.spanDepth - 1].end == i) {
      RV_TRY(flush());
      while (w.spanDepth > 0 && w.spanFrames[w.spanDepth - 1].end == i) RV_TRY(r.closeSpan());
    }
    const InlineKind kind = static_cast<InlineKind>(kinds[i]);
    if (kind == InlineKind::text) {
      RV_CHECK(subtree[i] == 1);
      const uint32_t payload = words.next(i);
      RV_CHECK(payload < spanCount);
      const TextRef ref = spans[payload];
      RV_CHECK(doc.textInPool(ref));
      const unsigned char* t = pool + ref.offset;
      if (ref.length <= kShortText && poolSize - ref.offset >= kShortText && r.direct() &&
          b.size() + staged != r.lastNoteEnd) {
        if (staged > kStageBytes) RV_TRY(flush());
        std::memcpy(stage + staged, t, kShortText);
        if (shortTextIsPlain(t, ref.length)) {
          staged += ref.length;
          w.lastTextEnd = b.size() + staged;
          continue;
        }
      }
      RV_TRY(flush());
      RV_TRY(r.writeText(std::string_view(reinterpret_cast<const char*>(t), ref.length), i));
      continue;
    }
    if (r.direct()) {
      if (kind == InlineKind::space || (kind == InlineKind::soft_break && mode != InlineRenderMode::multiline)) {
        if (staged >= kStageBytes) RV_TRY(flush());
        stage[staged++] = ' ';
        continue;
      }
      if (kind == InlineKind::soft_break) {
        // As lineBreak(false): trailing spaces go, and a line that holds
        // nothing yet gets no line end.
        while (staged > 0 && (stage[staged - 1] == ' ' || stage[staged - 1] == '\t')) --staged;
        char last = staged > 0 ? stage[staged - 1] : '\n';
        if (staged == 0) {
          size_t n = b.size();
          const char* d = b.data();
          while (n > base && (d[n - 1] == ' ' || d[n - 1] == '\t')) --n;
          b.truncate(n);
          if (n > base) last = d[n - 1];
        }
        if (last != '\n') {
          if (staged >= kStageBytes) RV_TRY(flush());
          stage[staged++] = '\n';
        }
        continue;
      }
    }
    RV_TRY(flush());
    if (w.inlineContainer[static_cast<uint8_t>(kind)]) {
      RV_TRY(r.openSpan(i));
    } else {
      RV_TRY(r.writeLeaf(i));
    }
  }
  RV_TRY(flush());
  while (w.spanDepth > 0) {
    RV_CHECK(w.spanFrames[w.spanDepth - 1].end == end);
    RV_TRY(r.closeSpan());
  }
  RV_TRY(r.flushCode());
  w.underscorePending = false;
  trimEdges(b, base, mode);
  return kOk;
}

Status appendCellInlines(MarkdownWriter& w, InlineRange range, ByteBuffer& b, bool* words) {
  uint32_t end;
  RV_CHECK(tryAdd(range.first, range.count, &end) && end <= w.doc->inlines.size());
  // A run of words leaves nothing pending and reads none of the state the
  // general path sets up (every rendering ends with no "_" closer
  // waiting); a range with other nodes starts over on that path.
  const size_t base = b.size();
  w.underscorePending = false;
  uint32_t stop;
  // The walk has been asked for every word before cellWalkAt.
  TextPayloadWalk walk = range.first == w.cellWalkAt ? w.cellWalk : TextPayloadWalk(w.doc->inlines, range.first);
  RV_TRY(appendFlatLeaves(w, flatText(*w.doc), b, base, InlineRenderMode::cell, range.first, end, walk, &stop));
  w.cellWalk = walk;
  w.cellWalkAt = stop;
  *words = stop == end;
  if (!*words) {
    b.truncate(base);
    return appendInlines(w, range, InlineRenderMode::cell, b);
  }
  trimFlatEdges(b, base, InlineRenderMode::cell);
  return kOk;
}

Result<uint32_t> appendWordCells(MarkdownWriter& w, uint32_t cell, uint32_t end, ByteBuffer& b,
                                 Vec<uint8_t>& lengths) {
  const Document& doc = *w.doc;
  const BlockColumns& blocks = doc.blocks;
  RV_CHECK(end <= blocks.size());
  const uint8_t* const kinds = blocks.kindColumn();
  const SubtreeView subtree = blocks.subtreeColumn();
  const uint32_t* const payloads = blocks.payloadColumn();
  const uint32_t* const rangeFirst = blocks.rangeFirstColumn();
  const uint32_t* const rangeCount = blocks.rangeCountColumn();
  const uint32_t inlineNodes = doc.inlines.size();
  const FlatText text = flatText(doc);
  w.underscorePending = false;
  // The cells' words mostly follow one another, so one walk serves the row.
  TextPayloadWalk walk = w.cellWalk;
  uint32_t walkAt = w.cellWalkAt;
  uint32_t plainRecord = kNone;  // a cell record known to span one row and one column
  constexpr auto kCell = static_cast<uint8_t>(BlockKind::table_cell);
  for (; cell < end; cell += 2) {
    const uint32_t leaf = cell + 1;
    if (kinds[cell] != kCell || leaf >= end || subtree[cell] != 2) break;
    const uint8_t leafKind = kinds[leaf];
    if (leafKind != static_cast<uint8_t>(BlockKind::plain) && leafKind != static_cast<uint8_t>(BlockKind::paragraph)) {
      break;
    }
    const uint32_t record = payloads != nullptr ? payloads[cell] : 0;
    if (record != plainRecord) {
      const TableCellRecord spans = doc.tableCells[record];
      if (spans.row_span > 1 || spans.col_span > 1) break;
      plainRecord = record;
    }
    // A plain or paragraph leaf always has a range.
    const uint32_t r = blocks.rangeIndex(leaf);
    const uint32_t first = rangeFirst[r];
    uint32_t last;
    RV_CHECK(blocks.hasRange(leaf) && tryAdd(first, rangeCount[r], &last) && last <= inlineNodes);
    if (first != walkAt) walk = TextPayloadWalk(doc.inlines, first);
    const size_t base = b.size();
    if (last - first == 1 && text.kinds[first] == static_cast<uint8_t>(InlineKind::text)) {
      // One word, as most cells hold: what appendFlatLeaves does for it,
      // without its loop.
      RV_TRY(appendCellWord(w, text, b, first, walk.next(first), text.subtree[first]));
      walkAt = last;
      RV_TRY(pushCellLength(lengths, b.size() - base));
      continue;
    }
    uint32_t stop;
    RV_TRY(appendFlatLeaves(w, text, b, base, InlineRenderMode::cell, first, last, walk, &stop));
    walkAt = stop;
    if (stop != last) {
      b.truncate(base);
      break;
    }
    trimFlatEdges(b, base, InlineRenderMode::cell);
    RV_TRY(pushCellLength(lengths, b.size() - base));
  }
  w.cellWalk = walk;
  w.cellWalkAt = walkAt;
  return cell;
}

Result<std::string_view> formatLinkDestination(Arena& allocator, std::string_view destination,
                                               std::string_view title) {
  ByteBuffer out(&allocator);
  RV_TRY(Renderer::appendLinkCloser(out, destination, title, false));
  return out.view();
}

}  // namespace ravlin
