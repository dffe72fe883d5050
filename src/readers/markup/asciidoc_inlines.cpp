// One forward scan. Whether a position can close markup depends only on
// the bytes around it, so each kind of closer is searched through a cache
// that the whole scan shares, and a run of openers without closers costs
// one pass, not one pass per opener.
#include "readers/markup/asciidoc_inlines.h"

#include "readers/markup/lightweight_markup.h"

namespace ravlin {

namespace {

bool isWordByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

int markerIndex(char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

struct AsciiDocScan {
  DocumentBuilder& builder;
  std::string_view text;
  size_t plain = 0;  // the start of the text not yet emitted
  CloserCache doubled[3];
  CloserCache single[3];
  CloserCache brackets;
};

Status emitPlain(AsciiDocScan& s, size_t to) {
  if (to > s.plain) RV_TRY(appendText(s.builder, s.text.substr(s.plain, to - s.plain)));
  return kOk;
}

Status emitMarkup(AsciiDocScan& s, char marker, std::string_view content) {
  if (marker == '`') return addInlineCode(s.builder, content);
  RV_TRY_ASSIGN(uint32_t open, openInline(s.builder, marker == '*' ? InlineKind::strong : InlineKind::emphasis, 0));
  RV_TRY(appendText(s.builder, content));
  closeInline(s.builder, open);
  return kOk;
}

// Markup at i (a "*", "_" or "`"); returns where to go on.
Result<size_t> scanMarkup(AsciiDocScan& s, size_t i) {
  const std::string_view t = s.text;
  const size_t n = t.size();
  const char m = t[i];
  const int k = markerIndex(m);
  if (i + 2 < n && t[i + 1] == m && !isAsciiWhitespace(t[i + 2]) && t[i + 2] != m) {
    const size_t q = s.doubled[k].find(t, i + 3, m, [&](size_t c) {
      return c + 1 < n && t[c + 1] == m && !isAsciiWhitespace(t[c - 1]);
    });
    if (q != kNoPosition) {
      RV_TRY(emitPlain(s, i));
      RV_TRY(emitMarkup(s, m, t.substr(i + 2, q - i - 2)));
      s.plain = q + 2;
      return q + 2;
    }
  }
  if (i > 0 && isWordByte(t[i - 1])) return i + 1;
  if (i + 1 >= n || isAsciiWhitespace(t[i + 1]) || t[i + 1] == m) return i + 1;
  const size_t q = s.single[k].find(t, i + 2, m, [&](size_t c) {
    return !isAsciiWhitespace(t[c - 1]) && (c + 1 == n || !isWordByte(t[c + 1]));
  });
  if (q == kNoPosition) return i + 1;
  RV_TRY(emitPlain(s, i));
  RV_TRY(emitMarkup(s, m, t.substr(i + 1, q - i - 1)));
  s.plain = q + 1;
  return q + 1;
}

// A URL at i; returns where to go on.
Result<size_t> scanUrl(AsciiDocScan& s, size_t i) {
  const std::string_view t = s.text;
  size_t end = i;
  while (end < t.size() && !isAsciiWhitespace(t[end]) && t[end] != '[') ++end;
  if (end == t.size() || t[end] != '[') return end;
  const size_t close = s.brackets.find(t, end + 1, ']', [](size_t) { return true; });
  if (close == kNoPosition) return end;
  RV_TRY(emitPlain(s, i));
  const std::string_view url = t.substr(i, end - i);
  const std::string_view label = t.substr(end + 1, close - end - 1);
  RV_TRY_ASSIGN(uint32_t link, openLink(s.builder, url));
  RV_TRY(appendText(s.builder, label.empty() ? url : label));
  closeInline(s.builder, link);
  s.plain = close + 1;
  return close + 1;
}

}  // namespace

Status parseAsciiDocInlines(DocumentBuilder& builder, std::string_view text) {
  AsciiDocScan s{builder, text};
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '*' || c == '_' || c == '`') {
      RV_TRY_ASSIGN(i, scanMarkup(s, i));
    } else if (c == 'h' && (text.substr(i, 7) == "http://" || text.substr(i, 8) == "https://")) {
      RV_TRY_ASSIGN(i, scanUrl(s, i));
    } else {
      ++i;
    }
  }
  return emitPlain(s, text.size());
}

}  // namespace ravlin
