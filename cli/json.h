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
};

// Parses `text` into `out`; false for text that is not JSON or nests
// deeper than 64 levels.
bool parseJson(std::string_view text, Json& out);

}  // namespace ravlin::cli
