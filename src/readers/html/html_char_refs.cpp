#include "readers/html/html_char_refs.h"

#include <cstring>

#include "core/utf.h"
#include "readers/html/char_refs.h"
#include "readers/text/windows1252.h"

namespace ravlin {

namespace {

// The longest body between "&" and ";".
constexpr size_t kMaxBodyBytes = 31;
// Legacy names are 2 to 6 bytes.
constexpr size_t kMaxLegacyBytes = 6;
constexpr size_t kMinLegacyBytes = 2;
// Numeric values are read into 21 bits, U+10FFFF's width.
constexpr uint32_t kMaxNumeric = (1u << 21) - 1;

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

bool isAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code point of a numeric body ("#65", "#x41", "#+6_5"); 0 when it does
// not read as one the output may hold.
uint32_t numericValue(std::string_view body) {
  size_t i = 1;  // past "#"
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  if (hex) ++i;
  if (i < body.size() && body[i] == '+') ++i;
  if (i == body.size()) return 0;
  uint32_t value = 0;
  bool afterDigit = false;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '_') {
      // Only between two digits.
      if (!afterDigit || i + 1 == body.size() || digitValue(body[i + 1], hex) < 0) return 0;
      afterDigit = false;
      continue;
    }
    const int d = digitValue(c, hex);
    if (d < 0) return 0;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
    if (value > kMaxNumeric) return 0;
    afterDigit = true;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  // Pages written in Windows-1252 put its byte values into references, and
  // browsers show them as that code page's characters (&#150; is "–").
  if (value >= 0x80 && value <= 0x9F) value = windows1252CodePoint(static_cast<uint8_t>(value));
  return value;
}

// Decodes the reference at text[at] == '&'; returns the bytes it takes (0:
// none, the "&" stays as it is).
Result<size_t> decodeOne(ByteBuffer& out, std::string_view text, size_t at, CharRefContext context) {
  const size_t left = text.size() - at - 1;  // bytes after "&"
  const char* after = text.data() + at + 1;
  const size_t reach = left < kMaxBodyBytes + 1 ? left : kMaxBodyBytes + 1;
  if (const void* semi = std::memchr(after, ';', reach); semi != nullptr) {
    const std::string_view body(after, static_cast<size_t>(static_cast<const char*>(semi) - after));
    if (!body.empty()) {
      if (body[0] == '#') {
        if (const uint32_t cp = numericValue(body); cp != 0) {
          char utf8[4];
          RV_TRY(out.append(utf8, encodeUtf8(cp, utf8)));
          return body.size() + 2;
        }
      } else if (std::optional<std::string_view> value = findCharRef(body)) {
        RV_TRY(out.append(*value));
        return body.size() + 2;
      }
    }
  }
  if (left < kMinLegacyBytes) return size_t{0};
  for (size_t n = left < kMaxLegacyBytes ? left : kMaxLegacyBytes; n >= kMinLegacyBytes; --n) {
    std::optional<std::string_view> value = findLegacyCharRef(std::string_view(after, n));
    if (!value) continue;
    if (context == CharRefContext::attribute && n < left && (after[n] == '=' || isAsciiAlphanumeric(after[n]))) {
      return size_t{0};
    }
    RV_TRY(out.append(*value));
    return n + 1;
  }
  return size_t{0};
}

}  // namespace

Status decodeCharRefs(ByteBuffer& out, std::string_view text, CharRefContext context) {
  size_t copied = 0;  // text before this offset is in `out`
  size_t at = 0;
  for (;;) {
    const void* amp = at < text.size() ? std::memchr(text.data() + at, '&', text.size() - at) : nullptr;
    if (amp == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(amp) - text.data());
    RV_TRY(out.append(text.data() + copied, at - copied));
    RV_TRY_ASSIGN(const size_t taken, decodeOne(out, text, at, context));
    if (taken == 0) {
      copied = at;  // the "&" goes out with the next copy
      ++at;
    } else {
      at += taken;
      copied = at;
    }
  }
  return out.append(text.data() + copied, text.size() - copied);
}

}  // namespace ravlin
