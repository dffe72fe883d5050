// ASCII-only case folding for names that formats define as case-insensitive
// (style names, file extensions, tag names). Bytes outside A-Z are compared
// as they are, so UTF-8 text is never folded or split.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravlin {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether `a` and `b` have the same length and the same bytes up to ASCII
// case.
constexpr bool asciiEqualIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, up to ASCII case.
constexpr bool asciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiEqualIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Whether `text` ends with `suffix`, up to ASCII case.
constexpr bool asciiEndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && asciiEqualIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Whether `needle` occurs in `text`, up to ASCII case.
constexpr bool asciiContainsIgnoreCase(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (asciiEqualIgnoreCase(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace ravlin
