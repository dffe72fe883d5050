#include "core/display_text.h"

#include <cstdint>
#include <cstring>

#include "core/checked.h"
#include "core/utf.h"

namespace ravlin {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The three-byte form of a surrogate (U+D800 to U+DFFF).
bool startsWithSurrogateForm(std::string_view text) {
  if (text.size() < 3) return false;
  auto b0 = static_cast<uint8_t>(text[0]);
  auto b1 = static_cast<uint8_t>(text[1]);
  auto b2 = static_cast<uint8_t>(text[2]);
  return b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80;
}

}  // namespace

size_t leadingSequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  bool complete;
  size_t n = scanUtf8Sequence(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, &complete);
  return complete ? n : 0;
}

Result<std::string_view> displayText(Arena& arena, std::string_view text) {
  if (isValidUtf8(text)) return text;
  // Every replaced subpart is at least one byte and becomes three.
  size_t capacity;
  if (!tryMul<size_t>(text.size(), 3, &capacity)) return Error::OutOfMemory;
  char* out = arena.allocateArray<char>(capacity);
  if (out == nullptr) return Error::OutOfMemory;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  size_t w = 0;
  while (i < n) {
    bool complete;
    size_t len = scanUtf8Sequence(s + i, n - i, true, &complete);
    if (complete && !startsWithSurrogateForm(text.substr(i))) {
      std::memcpy(out + w, s + i, len);
      w += len;
    } else {
      // A cut-off surrogate form is measured like any other broken sequence.
      if (!complete) len = scanUtf8Sequence(s + i, n - i, false, &complete);
      std::memcpy(out + w, kReplacement, 3);
      w += 3;
    }
    i += len;
  }
  return std::string_view(out, w);
}

}  // namespace ravlin
