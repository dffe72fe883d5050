// A small reader for the engine's reports JSON: objects, arrays, strings,
// integers, true/false/null. The engine writes that text itself, so this
// only needs to be correct, not fast; it still refuses deep nesting and
// malformed text rather than trusting it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlin::cli {

struct Json {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  int64_t number = 0;
  std::string text;                                 // String
  std::vector<Json> items;                          // Array
  std::vector<std::pair<std::string, Json>> members;  // Object, in the text's order

  // The member `key` of an object, or a shared null value.
  const Json& operator[](std::string_view key) const;
  std::string_view str() const { return kind == Kind::String ? std::string_view(text) : std::string_view(); }
  bool has(std::string_view key) const;

  static Json string(std::string text) { return Json{Kind::String, false, 0, std::move(text), {}, {}}; }
  static Json integer(int64_t value) { return Json{Kind::Number, false, value, {}, {}, {}}; }
  static Json array(std::vector<Json> items) { return Json{Kind::Array, false, 0, {}, std::move(items), {}}; }
  static Json object(std::vector<std::pair<std::string, Json>> members) {
    return Json{Kind::Object, false, 0, {}, {}, std::move(members)};
  }
};

// Parses `text` into `out`; false for text that is not JSON or nests
// deeper than 64 levels.
bool parseJson(std::string_view text, Json& out);

// `value` as compact JSON, object members in their stored order (the
// engine's canonical form when they are stored sorted by key).
std::string writeJson(const Json& value);

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void appendJsonString(std::string_view text, std::string& out);

// The length of the UTF-8 sequence at `at` of `s` and its code point in
// `cp`, or 0 when the bytes there are not one.
size_t decodeUtf8(std::string_view s, size_t at, uint32_t& cp);

}  // namespace ravlin::cli
