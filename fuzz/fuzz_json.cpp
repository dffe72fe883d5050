// The bounded JSON parser and the canonical re-encoder.
//
// Properties, for any bytes:
// - parsing never crashes, and refuses with one of its own errors;
// - a parsed tree re-encodes; the encoding parses again and re-encodes to
//   the same bytes (canonical form is a fixed point);
// - the first re-encoding already is that fixed point, except for a float
//   negative zero: it is written "-0", which reads back as the integer 0
//   and is then written "0" (a known gap of the re-encoder, allowed for);
// - a tree re-encodes exactly when its strings and keys are UTF-8 (the
//   parser takes any bytes; the writer refuses the rest with InvalidUtf8);
// - the depth limit refuses exactly the trees nested deeper than it, and
//   the byte limit exactly the texts longer than it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

using ravlin::Arena;
using ravlin::Error;
using ravlin::JsonTag;
using ravlin::JsonValue;

struct TreeFacts {
  uint32_t depth = 0;  // nested containers
  bool negativeZero = false;
  bool utf8 = true;  // every string and key; the parser takes any bytes
};

// Walks the tree with an explicit stack: the depth is the input's to choose.
TreeFacts treeFacts(const JsonValue& root) {
  TreeFacts facts;
  std::vector<std::pair<const JsonValue*, uint32_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [v, level] = stack.back();
    stack.pop_back();
    if (v->tag == JsonTag::Float && v->number == 0 && std::signbit(v->number)) facts.negativeZero = true;
    if (v->tag == JsonTag::String && !ravlin::isValidUtf8(v->string)) facts.utf8 = false;
    if (v->tag == JsonTag::Object) {
      for (uint32_t i = 0; i < v->count; ++i) {
        if (!ravlin::isValidUtf8(v->members[i].key)) facts.utf8 = false;
      }
    }
    if (v->tag != JsonTag::Array && v->tag != JsonTag::Object) continue;
    const uint32_t inner = level + 1;
    if (inner > facts.depth) facts.depth = inner;
    for (uint32_t i = 0; i < v->count; ++i) {
      stack.emplace_back(v->tag == JsonTag::Array ? &v->items[i] : &v->members[i].value, inner);
    }
  }
  return facts;
}

// The canonical text of `value`; empty when memory ran out or, for a tree
// with a string that is not UTF-8, after the writer refused it as it must.
std::string encode(Arena& arena, const JsonValue& value, std::string_view source, bool utf8 = true) {
  ravlin::CanonicalJsonWriter writer(arena);
  ravlin::Status written = ravlin::writeCanonicalValue(writer, value);
  if (written.error() == Error::OutOfMemory) return {};
  if (!utf8) {
    FUZZ_CHECK(written.error() == Error::InvalidUtf8, source);
    return {};
  }
  FUZZ_CHECK(written.ok(), source);
  auto text = writer.finishJsonText();
  if (!text.ok() && text.error() == Error::OutOfMemory) return {};
  FUZZ_CHECK(text.ok(), source);
  FUZZ_CHECK(!text->empty(), source);
  return std::string(*text);
}

bool isParserError(Error e) {
  return e == Error::TooLarge || e == Error::TooDeep || e == Error::Malformed || e == Error::OutOfMemory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto byteLimit = static_cast<uint32_t>(size);
  Arena arena;

  auto parsed = ravlin::parseJsonValue(arena, text, byteLimit, ravlin::kJsonMaxDepth);
  if (!parsed.ok()) {
    FUZZ_CHECK(isParserError(parsed.error()), text);
    FUZZ_CHECK(parsed.error() != Error::TooLarge, text);
    // A tighter depth limit cannot make a refused text acceptable.
    if (parsed.error() != Error::OutOfMemory) {
      Arena other;
      FUZZ_CHECK(!ravlin::parseJsonValue(other, text, byteLimit, 1 + size % 8).ok(), text);
    }
    return 0;
  }
  const TreeFacts facts = treeFacts(**parsed);

  // The limits: one byte short is too large; a depth limit below the depth
  // is too deep, at the depth is fine.
  if (size > 0) {
    Arena other;
    auto shortened = ravlin::parseJsonValue(other, text, byteLimit - 1, ravlin::kJsonMaxDepth);
    FUZZ_CHECK(!shortened.ok() && shortened.error() == Error::TooLarge, text);
  }
  if (facts.depth > 0) {
    Arena other;
    auto exact = ravlin::parseJsonValue(other, text, byteLimit, facts.depth);
    FUZZ_CHECK(exact.ok() || exact.error() == Error::OutOfMemory, text);
    auto shallow = ravlin::parseJsonValue(other, text, byteLimit, facts.depth - 1);
    FUZZ_CHECK(!shallow.ok() && (shallow.error() == Error::TooDeep || shallow.error() == Error::OutOfMemory), text);
  }

  const std::string first = encode(arena, **parsed, text, facts.utf8);
  if (first.empty()) return 0;
  Arena second;
  auto reparsed = ravlin::parseJsonValue(second, first, UINT32_MAX, ravlin::kJsonMaxDepth);
  if (!reparsed.ok() && reparsed.error() == Error::OutOfMemory) return 0;
  FUZZ_CHECK(reparsed.ok(), first);
  const std::string again = encode(second, **reparsed, first);
  if (again.empty()) return 0;
  // The known gap: "-0" (a float) comes back as the integer 0.
  const std::string expected = facts.negativeZero ? ravlin::fuzz::withoutNegativeZeros(first) : first;
  FUZZ_CHECK(again == expected, first + "\n  became: " + again);

  Arena third;
  auto fixed = ravlin::parseJsonValue(third, again, UINT32_MAX, ravlin::kJsonMaxDepth);
  if (!fixed.ok() && fixed.error() == Error::OutOfMemory) return 0;
  FUZZ_CHECK(fixed.ok(), again);
  const std::string last = encode(third, **fixed, again);
  if (last.empty()) return 0;
  FUZZ_CHECK(last == again, again + "\n  became: " + last);
  return 0;
}
