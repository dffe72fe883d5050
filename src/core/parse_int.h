// Integers written in markup attributes and character references: the one
// parse every reader of numeric attribute text uses, so that they all agree
// on what counts as a number.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace ravlin {

// Parses all of `text` as an integer of type T in `base` (2 to 16; digits
// above 9 in either case). Accepted: an optional "+" or "-", then digits,
// with "_" allowed between two digits ("1_000", also "1__0"). Refused, as
// none: an empty text, a sign alone, "_" first or last ("_1", "1_", "+_1"),
// any other byte (space included), and a value outside T. "-0" is 0 in every
// type, unsigned ones included; any other negative value of an unsigned T is
// out of range.
template <class T>
[[nodiscard]] constexpr std::optional<T> parseInteger(std::string_view text, unsigned base) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] == '_' || text.back() == '_') return std::nullopt;
  // Accumulated as a magnitude towards the sign's end of T's range, so that
  // the most negative value parses without overflow.
  using U = std::make_unsigned_t<T>;
  U limit;
  if (negative) {
    limit = std::is_signed_v<T> ? static_cast<U>(U{1} << (sizeof(T) * 8 - 1)) : U{0};
  } else {
    limit = static_cast<U>(std::numeric_limits<T>::max());
  }
  U magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;  // never first or last, checked above
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    // magnitude * base + digit <= limit, tested without a division per digit.
    U next;
    if (__builtin_mul_overflow(magnitude, static_cast<U>(base), &next) ||
        __builtin_add_overflow(next, static_cast<U>(digit), &next) || next > limit) {
      return std::nullopt;
    }
    magnitude = next;
  }
  if (!negative) return static_cast<T>(magnitude);
  // Two's complement: the negated magnitude is the value for every magnitude
  // up to the limit checked above.
  return static_cast<T>(static_cast<U>(U{0} - magnitude));
}

// The decimal attribute parse: parseInteger in base 10.
template <class T>
[[nodiscard]] constexpr std::optional<T> parseDecimal(std::string_view text) {
  return parseInteger<T>(text, 10);
}

}  // namespace ravlin
