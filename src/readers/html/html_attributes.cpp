/*
 * Finds one attribute in a start tag's attribute text and reads its value as text, as a span count
 * or as an integer. findRawHtmlAttribute walks the name/value pairs in order and is the base of
 * the other three functions. findHtmlAttribute adds character-reference decoding into a caller's
 * buffer, while parseSpanAttribute and parseHtmlInteger read the raw value as numbers.
 */
#include "readers/html/html_attributes.h"

#include <cstring>

#include "readers/html/html_char_refs.h"

namespace ravlin {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsLowered(std::string_view written, std::string_view lower) {
  if (written.size() != lower.size()) return false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (lowerAscii(written[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Each pass reads one name and its optional value and returns at the first match; every pass
// consumes at least one name byte, so the loop always reaches the end. For example, in `a=1
// href="x y"`, looking up "href" gives "x y".
std::optional<std::string_view> findRawHtmlAttribute(std::string_view attributes, std::string_view name) {
  const char* p = attributes.data();
  const char* const end = p + attributes.size();
  for (;;) {
    while (p != end && isSpace(*p)) ++p;
    if (p == end || *p == '=') return std::nullopt;
    const char* nameStart = p;
    while (p != end && !isSpace(*p) && *p != '=') ++p;
    const std::string_view found(nameStart, static_cast<size_t>(p - nameStart));
    while (p != end && isSpace(*p)) ++p;
    std::string_view value;
    if (p != end && *p == '=') {
      ++p;
      while (p != end && isSpace(*p)) ++p;
      if (p != end && (*p == '"' || *p == '\'')) {
        const char quote = *p++;
        const void* close = std::memchr(p, quote, static_cast<size_t>(end - p));
        const char* valueEnd = close != nullptr ? static_cast<const char*>(close) : end;
        value = std::string_view(p, static_cast<size_t>(valueEnd - p));
        p = valueEnd == end ? end : valueEnd + 1;
      } else {
        const char* valueStart = p;
        while (p != end && !isSpace(*p)) ++p;
        value = std::string_view(valueStart, static_cast<size_t>(p - valueStart));
      }
    }
    // Only the written side is lowered before comparing, so `name` has to be lower-case already.
    if (equalsLowered(found, name)) return value;
  }
}

Result<std::optional<std::string_view>> findHtmlAttribute(ByteBuffer& decoded, std::string_view attributes,
                                                          std::string_view name) {
  std::optional<std::string_view> raw = findRawHtmlAttribute(attributes, name);
  // With no "&" the raw view is returned and `decoded` is left untouched.
  if (!raw || raw->find('&') == std::string_view::npos) return raw;
  decoded.clear();
  RV_TRY(decodeCharRefs(decoded, *raw, CharRefContext::attribute));
  return std::optional<std::string_view>(decoded.view());
}

// For example, "1_0" gives 10, while "_1", "1_" and "1x" give 1; with most = 1000, "99999" stops
// growing at 9999 and returns 1000.
uint32_t parseSpanAttribute(std::string_view attributes, std::string_view name, uint32_t most, uint32_t zero) {
  std::optional<std::string_view> raw = findRawHtmlAttribute(attributes, name);
  if (!raw) return 1;
  std::string_view digits = *raw;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  uint32_t value = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '_') {
      const bool between = i > 0 && digits[i - 1] >= '0' && digits[i - 1] <= '9' && i + 1 < digits.size() &&
                           digits[i + 1] >= '0' && digits[i + 1] <= '9';
      if (!between) return 1;
      continue;
    }
    if (c < '0' || c > '9') return 1;
    // Past the cap the value only needs to stay past it.
    if (value <= most) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // "0", "+0" and "0_0" all give `zero`.
  if (value == 0) return zero;
  return value > most ? most : value;
}

std::optional<int64_t> parseHtmlInteger(std::string_view attributes, std::string_view name) {
  const std::optional<std::string_view> raw = findRawHtmlAttribute(attributes, name);
  if (!raw) return std::nullopt;
  std::string_view text = *raw;
  while (!text.empty() && (isSpace(text.front()) || text.front() == '\f')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // "-", "+x" or a leading letter gives nothing; "12px" gives 12, because the loop below stops at
  // the first byte that is not a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // Counted towards the sign, so that the most negative value fits too.
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    if (negative) {
      // A negative number builds downward from 0, so "-9223372036854775808" lands exactly on
      // INT64_MIN, and anything longer stays clamped there.
      value = value < (INT64_MIN + digit) / 10 ? INT64_MIN : value * 10 - digit;
    } else {
      value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
  }
  return value;
}

}  // namespace ravlin
