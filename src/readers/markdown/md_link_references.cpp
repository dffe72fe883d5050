#include "readers/markdown/md_link_references.h"

#include <algorithm>

#include "core/check.h"
#include "core/utf.h"
#include "readers/html/char_refs.h"
#include "readers/markdown/md_block_parser.h"

namespace ravlin {

MarkdownLinkReferences::MarkdownLinkReferences(Arena& arena)
    : arena_(arena), bytes_(&arena), entries_(&arena) {}

Status MarkdownLinkReferences::add(std::string_view label, std::string_view destination, std::string_view title) {
  RV_CHECK(!label.empty() && !sealed_);
  const size_t adding = label.size() + destination.size() + title.size();
  if (bytes_.size() > UINT32_MAX - adding || entries_.size() >= UINT32_MAX - 1) return Error::LimitExceeded;
  RV_TRY(bytes_.reserve(bytes_.size() + adding));
  RV_TRY(entries_.push(Entry{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(label.size()),
                             static_cast<uint32_t>(destination.size()), static_cast<uint32_t>(title.size())}));
  RV_TRY(bytes_.append(label));
  RV_TRY(bytes_.append(destination));
  RV_TRY(bytes_.append(title));
  if (label.size() > longestLabel_) longestLabel_ = static_cast<uint32_t>(label.size());
  return kOk;
}

// Of several definitions of a label, the index keeps the first.
Status MarkdownLinkReferences::seal() {
  RV_CHECK(!sealed_);
  sealed_ = true;
  return buildNameIndex(arena_, index_, entries_.size(), [&](size_t i) { return labelOf(i); });
}

std::optional<MarkdownLinkReference> MarkdownLinkReferences::find(std::string_view label) const {
  RV_CHECK(sealed_);
  const uint32_t found = findInNameIndex(index_, label, [&](size_t i) { return labelOf(i); });
  if (found == kNotIndexed) return std::nullopt;
  const Entry& e = entries_[found];
  const std::string_view bytes = bytes_.view();
  return MarkdownLinkReference{bytes.substr(e.offset + e.labelLength, e.destinationLength),
                               bytes.substr(e.offset + e.labelLength + e.destinationLength, e.titleLength)};
}

}  // namespace ravlin

namespace ravlin {

namespace {

constexpr bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
constexpr bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Destinations may nest parentheses this deep, as inline links may.
constexpr uint32_t kMaxDefinitionParens = 32;

// A numeric reference has at most this many digits, decimal or
// hexadecimal, as GitHub reads them.
constexpr size_t kMaxReferenceDigits = 8;

// The ";" of a named or numeric reference lies within this many bytes of
// the "&" (counting it).
constexpr size_t kReferenceReach = 40;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of a numeric reference's digits, or 0 when they do not
// make one. A number that names no character (0, a surrogate, past
// U+10FFFF) reads as U+FFFD, as it does on GitHub.
uint32_t numericReference(std::string_view digits) {
  bool hex = false;
  if (digits.size() >= 2 && (digits[0] == 'x' || digits[0] == 'X')) {
    hex = true;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > kMaxReferenceDigits) return 0;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0xFFFD;
  return static_cast<uint32_t>(value);
}

// Past the spaces and TABs from `i`, and one LF and the spaces and TABs
// after it; `lineBreak` says whether an LF was passed.
size_t skipDefinitionSpace(std::string_view text, size_t i, bool* lineBreak) {
  while (i < text.size() && isSpaceOrTab(text[i])) ++i;
  *lineBreak = i < text.size() && text[i] == '\n';
  if (*lineBreak) {
    ++i;
    while (i < text.size() && isSpaceOrTab(text[i])) ++i;
  }
  return i;
}

// Past the spaces and TABs from `i` when they end the line (or the text),
// its LF included; npos when more follows on the line.
size_t restOfLineBlank(std::string_view text, size_t i) {
  while (i < text.size() && isSpaceOrTab(text[i])) ++i;
  if (i == text.size()) return i;
  return text[i] == '\n' ? i + 1 : std::string_view::npos;
}

bool escapes(std::string_view text, size_t i) {
  return text[i] == '\\' && i + 1 < text.size() && isAsciiPunctuation(static_cast<unsigned char>(text[i + 1]));
}

}  // namespace

bool parseLinkDefinition(std::string_view text, LinkDefinitionText* out) {
  constexpr size_t npos = std::string_view::npos;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && isSpaceOrTab(text[i])) ++i;
  if (i >= n || text[i] != '[') return false;
  // The label: at most 999 characters, no unescaped bracket, not blank.
  const size_t labelStart = ++i;
  bool ink = false;
  for (; i < n && text[i] != ']'; ++i) {
    if (i - labelStart >= 999 || text[i] == '[') return false;
    if (escapes(text, i)) ++i;
    if (!isLineSpace(text[i])) ink = true;
  }
  if (i >= n || !ink || i + 1 >= n || text[i + 1] != ':') return false;
  out->label = text.substr(labelStart, i - labelStart);
  bool lineBreak = false;
  i = skipDefinitionSpace(text, i + 2, &lineBreak);
  // The destination.
  if (i < n && text[i] == '<') {
    const size_t from = ++i;
    while (i < n && text[i] != '>') {
      if (text[i] == '\n' || text[i] == '<') return false;
      i += escapes(text, i) ? 2 : 1;
    }
    if (i >= n) return false;
    out->destination = text.substr(from, i - from);
    ++i;
  } else {
    const size_t from = i;
    uint32_t depth = 0;
    while (i < n && static_cast<unsigned char>(text[i]) > 0x20 && text[i] != 0x7F) {
      if (escapes(text, i)) {
        i += 2;
        continue;
      }
      if (text[i] == '(') {
        if (++depth > kMaxDefinitionParens) return false;
      } else if (text[i] == ')') {
        if (depth == 0) break;
        --depth;
      }
      ++i;
    }
    // GitHub ends a destination at white space (the end of the text is a
    // line's end) however many parentheses it left open.
    if (i == from || (depth != 0 && i < n && !isLineSpace(text[i]))) return false;
    out->destination = text.substr(from, i - from);
  }
  const size_t afterDestination = i;
  const size_t destinationLineEnd = restOfLineBlank(text, afterDestination);
  // The title, apart from the destination by white space.
  i = skipDefinitionSpace(text, afterDestination, &lineBreak);
  out->title = {};
  if (i > afterDestination && i < n && (text[i] == '"' || text[i] == '\'' || text[i] == '(')) {
    const char close = text[i] == '(' ? ')' : text[i];
    const size_t from = ++i;
    while (i < n && text[i] != close) {
      if (close == ')' && text[i] == '(') break;
      i += escapes(text, i) ? 2 : 1;
    }
    if (i < n && text[i] == close) {
      const size_t end = restOfLineBlank(text, i + 1);
      if (end != npos) {
        out->title = text.substr(from, i - from);
        out->end = end;
        return true;
      }
    }
  }
  // No title: the destination must end its line.
  if (destinationLineEnd == npos) return false;
  out->end = destinationLineEnd;
  return true;
}

size_t markdownCharacterReference(std::string_view text, size_t at, char utf8[4], std::string_view* value) {
  const size_t reach = std::min(text.size(), at + kReferenceReach);
  const size_t semi = text.substr(0, reach).find(';', at + 1);
  if (semi == std::string_view::npos || semi == at + 1) return 0;
  const std::string_view body = text.substr(at + 1, semi - at - 1);
  if (body[0] == '#') {
    const uint32_t cp = numericReference(body.substr(1));
    if (cp == 0) return 0;
    *value = std::string_view(utf8, encodeUtf8(cp, utf8));
  } else if (std::optional<std::string_view> named = findCharRef(body)) {
    *value = *named;
  } else {
    return 0;
  }
  return semi + 1 - at;
}

Status appendLinkText(std::string_view raw, ByteBuffer& out) {
  // GitHub decodes the references first and reads backslash escapes in
  // what they gave: "\\&copy;" is a backslash and "\u00a9".
  const size_t start = out.size();
  size_t run = 0;
  for (size_t i = raw.find('&'); i != std::string_view::npos; i = raw.find('&', i)) {
    char utf8[4];
    std::string_view value;
    const size_t length = markdownCharacterReference(raw, i, utf8, &value);
    if (length == 0) {
      ++i;
      continue;
    }
    RV_TRY(out.append(raw.substr(run, i - run)));
    RV_TRY(out.append(value));
    i += length;
    run = i;
  }
  RV_TRY(out.append(raw.substr(run)));
  // Escapes only shrink the text: undone in place.
  char* d = out.data() + start;
  const size_t n = out.size() - start;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (escapes(std::string_view(d, n), i)) ++i;
    d[kept++] = d[i];
  }
  out.truncate(start + kept);
  return kOk;
}

}  // namespace ravlin
