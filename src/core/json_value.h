// The bounded JSON parser's tree, and canonical re-encoding of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace ravlin {

enum class JsonTag : uint8_t { Null = 0, Bool = 1, Integer = 2, Float = 3, String = 4, Array = 5, Object = 6 };

struct JsonMember;

struct JsonValue {
  JsonTag tag = JsonTag::Null;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;               // Float: always finite
  std::string_view string;         // String: the unescaped bytes
  const JsonValue* items = nullptr;     // Array, text order
  const JsonMember* members = nullptr;  // Object, text order (not sorted)
  uint32_t count = 0;                   // items or members
};

struct JsonMember {
  std::string_view key;  // unescaped
  JsonValue value;
};

// Longest unescaped copy of a string with escapes that the parser accepts.
inline constexpr size_t kJsonMaxEscapedString = 4194304;

// Parses exactly one JSON value (RFC 8259), whitespace around it allowed.
// Strings without escapes point into `text`, which must outlive the tree;
// everything else is allocated from `arena`.
// Errors: TooLarge (text longer than byteLimit, checked first), TooDeep (more
// than depthLimit nested containers), Malformed (syntax, duplicate member
// names, non-finite numbers, lone surrogate escapes, escaped strings above
// 4 MiB), OutOfMemory. depthLimit above 4096 is a programming error.
Result<const JsonValue*> parseJsonValue(Arena& arena, std::string_view text, uint32_t byteLimit,
                                        uint32_t depthLimit);

// Writes `value` as the writer's next value with the members of every object
// sorted by key; returns the writer's errors.
Status writeCanonicalValue(CanonicalJsonWriter& writer, const JsonValue& value);

}  // namespace ravlin
