// One forward scan over the text. At each byte that may start markup, the
// end is searched through a closer cache per kind of markup: whether a
// position can end markup depends only on the bytes around it, so the
// searches of one scan share their work and a run of unmatched starts costs
// one pass, not one pass per start.
#include "readers/markup/rst_inlines.h"

#include <array>

#include "readers/markup/lightweight_markup.h"

namespace ravlin {

namespace {

// Byte classes of docutils's inline markup recognition, for ASCII: what may
// stand before a start and after an end. Bytes of other characters are
// neither, as letters are.
enum : uint8_t { kWhite = 1, kBeforeStart = 2, kAfterEnd = 4 };

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<uint8_t>(c)] = kWhite | kBeforeStart | kAfterEnd;
  // Opening brackets and quotes precede a start, closing ones follow an end;
  // dashes, slashes, colons and the other ASCII punctuation do both.
  for (char c : std::string_view("\"'(<[{")) t[static_cast<uint8_t>(c)] |= kBeforeStart;
  for (char c : std::string_view("\"')>]}")) t[static_cast<uint8_t>(c)] |= kAfterEnd;
  for (char c : std::string_view("-/:!#%&*,.;?@\\")) t[static_cast<uint8_t>(c)] |= kBeforeStart | kAfterEnd;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

bool hasClass(char c, uint8_t cls) { return (kClasses[static_cast<uint8_t>(c)] & cls) != 0; }

// "(*)" is not emphasis: a start right after an opening bracket or quote
// must not be followed by its closing partner.
char closingPartner(char c) {
  switch (c) {
    case '\'': return '\'';
    case '"': return '"';
    case '<': return '>';
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

// An odd run of backslashes before `q` escapes the byte at `q`.
bool escapedAt(std::string_view t, size_t q) {
  size_t run = 0;
  while (run < q && t[q - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// Appends `s`, dropping each escaping backslash (and the white space it
// escapes, which only separates markup from the text beside it).
Status appendUnescaped(DocumentBuilder& builder, std::string_view s) {
  size_t start = 0;
  size_t i = s.find('\\');
  while (i != std::string_view::npos && i + 1 < s.size()) {
    if (i > start) RV_TRY(appendText(builder, s.substr(start, i - start)));
    start = isAsciiWhitespace(s[i + 1]) ? i + 2 : i + 1;
    i = s.find('\\', i + 2);
  }
  if (start < s.size()) RV_TRY(appendText(builder, s.substr(start)));
  return kOk;
}

struct RstScan {
  DocumentBuilder& builder;
  const RstTargets& targets;
  std::string_view text;
  size_t plain = 0;     // the start of the text not yet emitted
  size_t boundary = 0;  // just after an escaped white space, which counts as white space
  CloserCache literalEnds;
  CloserCache strongEnds;
  CloserCache emphasisEnds;
  CloserCache referenceEnds;
};

Status emitPlain(RstScan& s, size_t to) {
  if (to > s.plain) RV_TRY(appendUnescaped(s.builder, s.text.substr(s.plain, to - s.plain)));
  return kOk;
}

// Whether an end of `length` bytes at `q` may close: white space neither
// just before it nor escaping it, and after it the end, white space or
// punctuation.
bool endFits(std::string_view t, size_t q, size_t length) {
  if (q == 0 || hasClass(t[q - 1], kWhite) || escapedAt(t, q)) return false;
  return q + length == t.size() || hasClass(t[q + length], kAfterEnd);
}

// Whether `marker` (its length) starting at i may open: text follows it at
// once, and not the closing partner of an opening bracket before it.
bool startFits(const RstScan& s, size_t i, size_t length) {
  const std::string_view t = s.text;
  if (i + length >= t.size() || hasClass(t[i + length], kWhite)) return false;
  const bool afterBoundary = i == 0 || i == s.boundary;
  if (!afterBoundary && !hasClass(t[i - 1], kBeforeStart)) return false;
  const char partner = afterBoundary ? 0 : closingPartner(t[i - 1]);
  return partner == 0 || t[i + length] != partner;
}

Status appendLinkTo(RstScan& s, std::string_view url, std::string_view label) {
  RV_TRY_ASSIGN(uint32_t link, openLink(s.builder, url));
  RV_TRY(label.empty() ? appendText(s.builder, url) : appendUnescaped(s.builder, label));
  closeInline(s.builder, link);
  return kOk;
}

// A reference whose inner text is `inner`: an embedded URL ("text <url>"),
// else a target name, else the inner text alone.
Status appendReference(RstScan& s, std::string_view inner) {
  const size_t lt = inner.rfind('<');
  if (!inner.empty() && inner.back() == '>' && lt != std::string_view::npos) {
    const std::string_view url = trimLineSpace(inner.substr(lt + 1, inner.size() - lt - 2));
    if (!url.empty()) return appendLinkTo(s, url, trimLineSpace(inner.substr(0, lt)));
  } else if (const std::string_view* url = s.targets.find(inner); url != nullptr && !url->empty()) {
    return appendLinkTo(s, *url, inner);
  }
  return appendUnescaped(s.builder, inner);
}

// Markup whose start and end are `length` bytes of `marker` at i: inline
// code (`kind` code, its text as written) or strong or emphasis text.
// Returns where to go on: after the end, or `miss` when none fits.
Result<size_t> pairedMarkup(RstScan& s, size_t i, char marker, size_t length, InlineKind kind, CloserCache& ends,
                            size_t miss) {
  const std::string_view t = s.text;
  if (!startFits(s, i, length)) return miss;
  const size_t q = ends.find(t, i + length + 1, marker, [&](size_t c) {
    return (length == 1 || (c + 1 < t.size() && t[c + 1] == marker)) && endFits(t, c, length);
  });
  if (q == kNoPosition) return miss;
  RV_TRY(emitPlain(s, i));
  const std::string_view content = t.substr(i + length, q - i - length);
  if (kind == InlineKind::code) {
    RV_TRY(addInlineCode(s.builder, content));
  } else {
    RV_TRY_ASSIGN(uint32_t open, openInline(s.builder, kind, 0));
    RV_TRY(appendUnescaped(s.builder, content));
    closeInline(s.builder, open);
  }
  s.plain = q + length;
  return q + length;
}

// The scan at a "*" or "`" where markup may start; returns where to go on.
Result<size_t> scanMarkup(RstScan& s, size_t i) {
  const std::string_view t = s.text;
  const size_t n = t.size();
  const bool doubled = i + 1 < n && t[i + 1] == t[i];
  if (t[i] == '`' && doubled) return pairedMarkup(s, i, '`', 2, InlineKind::code, s.literalEnds, i + 2);
  // Unmatched, the first "*" of "**" is text and the second may still
  // start emphasis: "**a*" is "*" then emphasis.
  if (t[i] == '*' && doubled) return pairedMarkup(s, i, '*', 2, InlineKind::strong, s.strongEnds, i + 1);
  if (t[i] == '*') return pairedMarkup(s, i, '*', 1, InlineKind::emphasis, s.emphasisEnds, i + 1);
  // A single backquote: a reference when its end is followed by "_" or
  // "__", else interpreted text, which stays as it is written.
  if (!startFits(s, i, 1)) return i + 1;
  auto underscores = [&](size_t c) -> size_t {
    size_t k = 0;
    while (k < 2 && c + 1 + k < n && t[c + 1 + k] == '_') ++k;
    return k;
  };
  const size_t q = s.referenceEnds.find(t, i + 2, '`', [&](size_t c) { return endFits(t, c, 1 + underscores(c)); });
  if (q == kNoPosition) return i + 1;
  const size_t k = underscores(q);
  if (k == 0) return q + 1;
  RV_TRY(emitPlain(s, i));
  RV_TRY(appendReference(s, t.substr(i + 1, q - i - 1)));
  s.plain = q + 1 + k;
  return q + 1 + k;
}

}  // namespace

Status parseRstInlines(DocumentBuilder& builder, const RstTargets& targets, std::string_view text) {
  RstScan s{builder, targets, text};
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      // The escaped byte is never markup; escaped white space separates.
      if (i + 1 < text.size() && isAsciiWhitespace(text[i + 1])) s.boundary = i + 2;
      i += 2;
      continue;
    }
    if (c != '*' && c != '`') {
      ++i;
      continue;
    }
    RV_TRY_ASSIGN(i, scanMarkup(s, i));
  }
  return emitPlain(s, text.size());
}

}  // namespace ravlin
