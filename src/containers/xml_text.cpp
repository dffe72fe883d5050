// Character and entity references of XML text and attribute values.
#include <cstring>

#include "containers/xml_reader.h"
#include "core/parse_int.h"
#include "core/utf.h"

namespace ravlin {

namespace {

// The longest reference, "&" and ";" included.
constexpr size_t kMaxReferenceBytes = 12;

// The bytes a reference named `name` (between "&" and ";") stands for,
// written to `out`; 0 when the name is not a reference.
size_t decodeReference(std::string_view name, char out[4]) {
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::optional<uint32_t> value = parseInteger<uint32_t>(name.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!value || *value == 0 || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return 0;
    return encodeUtf8(*value, out);
  }
  struct Named {
    std::string_view name;
    char byte;
  };
  static constexpr Named kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const Named& n : kNamed) {
    if (name == n.name) {
      out[0] = n.byte;
      return 1;
    }
  }
  return 0;
}

}  // namespace

Result<std::string_view> decodeXmlText(Arena& arena, std::string_view bytes) {
  if (bytes.empty()) return std::string_view{};
  // No reference is shorter than what it stands for ("&#x10000;" is nine
  // bytes for four), so the input's length is room enough.
  char* out = arena.allocateArray<char>(bytes.size());
  if (out == nullptr) return Error::OutOfMemory;
  size_t n = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const auto* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    const char* run = amp == nullptr ? end : amp;
    std::memcpy(out + n, p, static_cast<size_t>(run - p));
    n += static_cast<size_t>(run - p);
    if (amp == nullptr) break;
    const size_t window = std::min<size_t>(kMaxReferenceBytes - 1, static_cast<size_t>(end - amp - 1));
    const auto* semi = static_cast<const char*>(std::memchr(amp + 1, ';', window));
    const size_t written =
        semi == nullptr ? 0 : decodeReference(std::string_view(amp + 1, static_cast<size_t>(semi - amp - 1)), out + n);
    if (written == 0) {
      arena.releaseBlock(out, bytes.size());
      return Error::Malformed;
    }
    n += written;
    p = semi + 1;
  }
  return std::string_view(out, n);
}

}  // namespace ravlin
