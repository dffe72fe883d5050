/*
 * Reads and writes the engine's JSON in both directions. Parser walks the text with one index
 * `at`, and its value() builds the Json tree without recursion, keeping its own stack of the
 * containers still open. parseJson accepts the text only when that one value is followed by
 * nothing but whitespace. writeJson goes the other way by recursion, and appendJsonString quotes
 * each string, passing valid UTF-8 through as it is with the help of decodeUtf8.
 */
#include "cli/json.h"

namespace ravlin::cli {

namespace {

// The depth is checked before a container is pushed, so 64 nested arrays parse and a 65th inside
// them is refused.
constexpr size_t kMaxDepth = 64;

struct Parser {
  std::string_view s;
  size_t at = 0;

  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
  }
  // substr clamps at the end of the text, so a short remainder such as "tr" simply does not match.
  bool literal(std::string_view word) {
    if (s.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }
  // Encodes one code point as UTF-8 of one to four bytes; for example, U+00E9 becomes 0xC3 0xA9.
  static void utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // `at` moves forward even when this fails, so a caller either gives up or puts `at` back, as the
  // surrogate-pair check does.
  bool hex4(uint32_t& cp) {
    if (at + 4 > s.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[at++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // Appends the decoded text to `out` without clearing it. It fails on an unterminated string, a
  // raw control byte or an unknown escape.
  bool string(std::string& out) {
    if (at >= s.size() || s[at] != '"') return false;
    ++at;
    while (at < s.size()) {
      char c = s[at++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) return false;
      char e = s[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s.substr(at, 2) == "\\u") {
            size_t back = at;
            at += 2;
            uint32_t low = 0;
            if (hex4(low) && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at = back;
            }
          }
          utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Reads integers only: a fraction or an exponent leaves text that the caller refuses. The
  // magnitude may be at most INT64_MAX, so -9223372036854775808 is refused.
  bool number(int64_t& out) {
    bool negative = at < s.size() && s[at] == '-';
    if (negative) ++at;
    size_t start = at;
    uint64_t value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      uint64_t digit = static_cast<uint64_t>(s[at++] - '0');
      // Checks that value * 10 + digit still fits in 64 bits before computing it.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (at == start || value > static_cast<uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
  }

  // One value, with an explicit stack of the containers still open.
  bool value(Json& root) {
    // The pointers in `open` stay valid. Only the innermost open container's vector grows, and
    // nothing in `open` points into that vector; a parent's vector grows again only after its
    // child has been popped.
    std::vector<Json*> open;
    Json* slot = &root;
    for (;;) {
      space();
      if (at >= s.size()) return false;
      char c = s[at];
      bool opened = false;
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxDepth) return false;
        slot->kind = c == '{' ? Json::Kind::Object : Json::Kind::Array;
        ++at;
        open.push_back(slot);
        opened = true;
      } else if (c == '"') {
        slot->kind = Json::Kind::String;
        if (!string(slot->text)) return false;
      } else if (literal("true")) {
        slot->kind = Json::Kind::Bool;
        slot->boolean = true;
      } else if (literal("false")) {
        slot->kind = Json::Kind::Bool;
      } else if (literal("null")) {
        slot->kind = Json::Kind::Null;
      } else {
        slot->kind = Json::Kind::Number;
        if (!number(slot->number)) return false;
      }
      // Close what ends here, then find the next slot to fill.
      bool first = opened;
      for (;;) {
        if (open.empty()) return true;
        Json* container = open.back();
        space();
        if (at >= s.size()) return false;
        char close = container->kind == Json::Kind::Object ? '}' : ']';
        if (s[at] == close) {
          ++at;
          open.pop_back();
          first = false;
          continue;
        }
        if (!first) {
          if (s[at] != ',') return false;
          ++at;
          space();
        }
        if (container->kind == Json::Kind::Array) {
          container->items.emplace_back();
          slot = &container->items.back();
        } else {
          std::string key;
          if (!string(key)) return false;
          space();
          if (at >= s.size() || s[at] != ':') return false;
          ++at;
          // A repeated key is stored again. Lookups return its first occurrence.
          container->members.emplace_back(std::move(key), Json());
          slot = &container->members.back().second;
        }
        break;
      }
    }
  }
};

// The value that operator[] returns for a missing key; it is shared, so the result must not
// outlive the program.
const Json kNull;

}  // namespace

// A linear scan in which the first match wins. A value that is not an object has no members and so
// gets kNull.
const Json& Json::operator[](std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return value;
  }
  return kNull;
}

bool Json::has(std::string_view key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

// `out` is reset first, so no earlier content survives. Text such as "1 2" fails because `at`
// stops before the second value.
bool parseJson(std::string_view text, Json& out) {
  Parser parser{text};
  out = Json();
  if (!parser.value(out)) return false;
  parser.space();
  return parser.at == text.size();
}

size_t decodeUtf8(std::string_view s, size_t at, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // Lead bytes C0, C1 and F5 to FF start no sequence here; C0 and C1 could only start overlong
  // 2-byte forms.
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // These checks refuse overlong 3- and 4-byte forms, the surrogates, and anything past U+10FFFF
  // (for example F4 90 80 80).
  bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return n;
}

void appendJsonString(std::string_view text, std::string& out) {
  out += '"';
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Whole sequences as they are; a byte that starts none as U+FFFD.
      uint32_t cp = 0;
      const size_t n = decodeUtf8(text, at, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(at, n));
        // n - 1 because the loop adds the last 1.
        at += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes compact JSON with no whitespace. The lambda passes itself along to recurse, and numbers
// go through std::to_string.
std::string writeJson(const Json& value) {
  std::string out;
  // Our own values, a few levels deep: recursion is bounded by the code.
  auto write = [&out](const Json& v, auto& self) -> void {
    switch (v.kind) {
      case Json::Kind::Null: out += "null"; break;
      case Json::Kind::Bool: out += v.boolean ? "true" : "false"; break;
      case Json::Kind::Number: out += std::to_string(v.number); break;
      case Json::Kind::String: appendJsonString(v.text, out); break;
      case Json::Kind::Array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
          if (i > 0) out += ',';
          self(v.items[i], self);
        }
        out += ']';
        break;
      case Json::Kind::Object:
        out += '{';
        for (size_t i = 0; i < v.members.size(); ++i) {
          if (i > 0) out += ',';
          appendJsonString(v.members[i].first, out);
          out += ':';
          self(v.members[i].second, self);
        }
        out += '}';
        break;
    }
  };
  write(value, write);
  return out;
}

}  // namespace ravlin::cli
