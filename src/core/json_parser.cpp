#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/byte_words.h"
#include "core/check.h"
#include "core/checked.h"
#include "core/hash_map.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "core/vec.h"

namespace ravlin {

namespace {

// ---------------------------------------------------------------------------
// Scanning helpers.

// True when some byte of `word` is below `n` (n at most 128).
inline bool anyByteBelow(uint64_t word, uint64_t n) { return bytesBelow(word, n) != 0; }
inline bool anyByteZero(uint64_t word) { return anyByteBelow(word, 1); }

// First position at or after `pos` holding a quote, a backslash or a control
// byte; the text's size when there is none.
size_t scanPlain(std::string_view text, size_t pos) {
  const char* data = text.data();
  size_t n = text.size();
  while (pos + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, data + pos, 8);
    if (anyByteBelow(word, 0x20) || anyByteZero(word ^ (kByteOnes * '"')) || anyByteZero(word ^ (kByteOnes * '\\'))) break;
    pos += 8;
  }
  while (pos < n) {
    auto c = static_cast<unsigned char>(data[pos]);
    if (c < 0x20 || c == '"' || c == '\\') return pos;
    ++pos;
  }
  return n;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hexadecimal digits at `pos`; -1 when they are not there.
int32_t readHex4(std::string_view text, size_t pos) {
  if (text.size() - pos < 4) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int digit = hexValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// For a valid JSON number that from_chars found out of range: whether its
// magnitude is below 1 (so the value underflowed to zero) rather than above
// the largest double. The number's grammar has been checked.
bool magnitudeBelowOne(std::string_view number) {
  size_t i = 0;
  if (number[i] == '-') ++i;
  size_t intStart = i;
  while (i < number.size() && isDigit(number[i])) ++i;
  size_t intEnd = i;
  // Decimal exponent of the first significant digit, before the "e" part.
  int64_t magnitude;
  if (!(intEnd - intStart == 1 && number[intStart] == '0')) {
    magnitude = static_cast<int64_t>(intEnd - intStart) - 1;
  } else {
    magnitude = 0;  // stays 0 only if no digit is significant
    if (i < number.size() && number[i] == '.') {
      ++i;
      int64_t place = -1;
      while (i < number.size() && isDigit(number[i])) {
        if (number[i] != '0') {
          magnitude = place;
          break;
        }
        --place;
        ++i;
      }
    }
  }
  size_t e = number.find_first_of("eE");
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    size_t j = e + 1;
    bool negative = false;
    if (number[j] == '+' || number[j] == '-') {
      negative = number[j] == '-';
      ++j;
    }
    for (; j < number.size(); ++j) {
      // Saturates far beyond any double's range.
      if (exponent < 1000000000) exponent = exponent * 10 + (number[j] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The mantissa's own magnitude is bounded by the text (at most 2^32 digits).
  return magnitude + exponent < 0;
}

// ---------------------------------------------------------------------------
// The parser.

// Objects with fewer members than this look names up by comparing them all;
// larger ones get a hash table.
constexpr size_t kLinearNameLimit = 16;
constexpr size_t kFirstTableSize = 64;

struct Frame {
  size_t start;       // first item (array) or member (object) in the shared stacks
  size_t tableStart;  // object with a name table: where it starts in the slot stack
  size_t tableSize;   // 0 while names are looked up linearly; else a power of two
  bool isArray;
};

enum class Expect : uint8_t {
  Value,         // a value (the top level, after "," in an array, after ":")
  ValueOrClose,  // right after "["
  Name,          // after "," in an object
  NameOrClose,   // right after "{"
  Colon,         // after a member name
  After,         // after a complete value
};

class Parser {
 public:
  Parser(Arena& out, std::string_view text)
      : out_(out),
        scratch_(out.backing()),
        text_(text),
        frames_(&scratch_),
        items_(&scratch_),
        members_(&scratch_),
        hashes_(&scratch_),
        slots_(&scratch_),
        escaped_(&scratch_),
        largeBlocks_(&scratch_) {}

  Result<const JsonValue*> run(uint32_t depthLimit) {
    Result<const JsonValue*> result = parse(depthLimit);
    if (!result.ok()) {
      // Give back what went into the caller's arena; the scratch arena goes
      // with this parser.
      for (const LargeBlock& block : largeBlocks_) out_.releaseBlock(block.ptr, block.size);
    }
    return result;
  }

 private:
  struct LargeBlock {
    void* ptr;
    size_t size;
  };

  Result<const JsonValue*> parse(uint32_t depthLimit) {
    Expect expect = Expect::Value;
    const size_t n = text_.size();
    for (;;) {
      skipWhitespace();
      if (expect == Expect::After && frames_.empty()) break;
      if (pos_ >= n) return Error::Malformed;
      char c = text_[pos_];
      switch (expect) {
        case Expect::ValueOrClose:
          if (c == ']') {
            ++pos_;
            RV_TRY(closeArray());
            expect = Expect::After;
            continue;
          }
          [[fallthrough]];
        case Expect::Value: {
          if (c == '[' || c == '{') {
            if (frames_.size() >= depthLimit) return Error::TooDeep;
            bool isArray = c == '[';
            RV_TRY(frames_.push(Frame{isArray ? items_.size() : members_.size(), slots_.size(), 0, isArray}));
            ++pos_;
            expect = isArray ? Expect::ValueOrClose : Expect::NameOrClose;
            continue;
          }
          JsonValue value;
          RV_TRY(parseScalar(value));
          RV_TRY(addValue(value));
          expect = Expect::After;
          continue;
        }
        case Expect::NameOrClose:
          if (c == '}') {
            ++pos_;
            RV_TRY(closeObject());
            expect = Expect::After;
            continue;
          }
          [[fallthrough]];
        case Expect::Name: {
          if (c != '"') return Error::Malformed;
          RV_TRY_ASSIGN(std::string_view name, parseString());
          RV_TRY(addName(name));
          expect = Expect::Colon;
          continue;
        }
        case Expect::Colon:
          if (c != ':') return Error::Malformed;
          ++pos_;
          expect = Expect::Value;
          continue;
        case Expect::After: {
          const Frame& frame = frames_.back();
          ++pos_;
          if (c == ',') {
            expect = frame.isArray ? Expect::Value : Expect::Name;
          } else if (c == ']' && frame.isArray) {
            RV_TRY(closeArray());
          } else if (c == '}' && !frame.isArray) {
            RV_TRY(closeObject());
          } else {
            return Error::Malformed;
          }
          continue;
        }
      }
    }
    if (pos_ != n) return Error::Malformed;  // trailing text
    auto* root = static_cast<JsonValue*>(allocateOut(sizeof(JsonValue), alignof(JsonValue)));
    if (root == nullptr) return Error::OutOfMemory;
    std::memcpy(static_cast<void*>(root), &root_, sizeof(JsonValue));
    return static_cast<const JsonValue*>(root);
  }

  void skipWhitespace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // An allocation in the caller's arena; large blocks are remembered so that
  // a failed parse can give them back.
  void* allocateOut(size_t size, size_t align) {
    void* ptr = out_.allocate(size, align);
    if (ptr != nullptr && size > Arena::kLargeThreshold) {
      if (!largeBlocks_.push(LargeBlock{ptr, size}).ok()) {
        out_.releaseBlock(ptr, size);
        return nullptr;
      }
    }
    return ptr;
  }

  // A complete value goes into the innermost container, or becomes the root.
  Status addValue(const JsonValue& value) {
    if (frames_.empty()) {
      root_ = value;
      return kOk;
    }
    if (frames_.back().isArray) return items_.push(value);
    members_.back().value = value;
    return kOk;
  }

  Status closeArray() {
    Frame frame = frames_.back();
    size_t count = items_.size() - frame.start;
    JsonValue value;
    value.tag = JsonTag::Array;
    if (count > 0) {
      if (!tryNarrow(count, &value.count)) return Error::OutOfMemory;
      auto* items = static_cast<JsonValue*>(allocateOut(count * sizeof(JsonValue), alignof(JsonValue)));
      if (items == nullptr) return Error::OutOfMemory;
      std::memcpy(static_cast<void*>(items), items_.data() + frame.start, count * sizeof(JsonValue));
      value.items = items;
    }
    items_.truncate(frame.start);
    frames_.pop();
    return addValue(value);
  }

  Status closeObject() {
    Frame frame = frames_.back();
    size_t count = members_.size() - frame.start;
    JsonValue value;
    value.tag = JsonTag::Object;
    if (count > 0) {
      if (!tryNarrow(count, &value.count)) return Error::OutOfMemory;
      auto* members = static_cast<JsonMember*>(allocateOut(count * sizeof(JsonMember), alignof(JsonMember)));
      if (members == nullptr) return Error::OutOfMemory;
      std::memcpy(static_cast<void*>(members), members_.data() + frame.start, count * sizeof(JsonMember));
      value.members = members;
    }
    members_.truncate(frame.start);
    hashes_.truncate(frame.start);
    slots_.truncate(frame.tableStart);
    frames_.pop();
    return addValue(value);
  }

  // Records a member name of the innermost object, refusing a repeated one.
  // Only the innermost object ever gains names, so its members and its table
  // are on top of the shared stacks.
  Status addName(std::string_view name) {
    Frame& frame = frames_.back();
    size_t count = members_.size() - frame.start;
    uint32_t hash = 0;
    if (frame.tableSize == 0 && count < kLinearNameLimit) {
      for (size_t i = frame.start; i < members_.size(); ++i) {
        if (members_[i].key == name) return Error::Malformed;
      }
    } else {
      if (!seeded_) {
        // Drawn only for texts with large objects: most parses never hash.
        hashKey_ = randomHashSeed();
        seeded_ = true;
      }
      hash = static_cast<uint32_t>(sipHash13(hashKey_, name.data(), name.size()));
      if (frame.tableSize == 0) {
        // Hash the names so far now that the object has grown past them.
        for (size_t i = frame.start; i < members_.size(); ++i) {
          hashes_[i] = static_cast<uint32_t>(sipHash13(hashKey_, members_[i].key.data(), members_[i].key.size()));
        }
        RV_TRY(rebuildTable(frame, kFirstTableSize));
      } else if ((count + 1) * 2 > frame.tableSize) {
        RV_TRY(rebuildTable(frame, frame.tableSize * 2));
      }
      size_t mask = frame.tableSize - 1;
      for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        uint32_t entry = slots_[frame.tableStart + slot];
        if (entry == 0) {
          slots_[frame.tableStart + slot] = static_cast<uint32_t>(count + 1);
          break;
        }
        size_t index = frame.start + entry - 1;
        if (hashes_[index] == hash && members_[index].key == name) return Error::Malformed;
      }
    }
    JsonMember member;
    member.key = name;
    RV_TRY(members_.push(member));
    return hashes_.push(hash);
  }

  Status rebuildTable(Frame& frame, size_t size) {
    // Member indexes are stored plus one in 32 bits; a text within the u32
    // byte limit has far fewer than 2^31 members.
    if (size > (static_cast<size_t>(1) << 32)) return Error::OutOfMemory;
    RV_TRY(slots_.resize(frame.tableStart + size));
    std::memset(slots_.data() + frame.tableStart, 0, size * sizeof(uint32_t));
    frame.tableSize = size;
    size_t mask = size - 1;
    for (size_t i = frame.start; i < members_.size(); ++i) {
      size_t slot = hashes_[i] & mask;
      while (slots_[frame.tableStart + slot] != 0) slot = (slot + 1) & mask;
      slots_[frame.tableStart + slot] = static_cast<uint32_t>(i - frame.start + 1);
    }
    return kOk;
  }

  Status parseScalar(JsonValue& value) {
    char c = text_[pos_];
    switch (c) {
      case '"': {
        RV_TRY_ASSIGN(value.string, parseString());
        value.tag = JsonTag::String;
        return kOk;
      }
      case 't':
        RV_TRY(parseLiteral("true"));
        value.tag = JsonTag::Bool;
        value.boolean = true;
        return kOk;
      case 'f':
        RV_TRY(parseLiteral("false"));
        value.tag = JsonTag::Bool;
        value.boolean = false;
        return kOk;
      case 'n':
        RV_TRY(parseLiteral("null"));
        value.tag = JsonTag::Null;
        return kOk;
      default:
        if (c == '-' || isDigit(c)) return parseNumber(value);
        return Error::Malformed;
    }
  }

  Status parseLiteral(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return Error::Malformed;
    pos_ += literal.size();
    return kOk;
  }

  Status parseNumber(JsonValue& value) {
    const size_t n = text_.size();
    size_t begin = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= n || !isDigit(text_[pos_])) return Error::Malformed;
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < n && isDigit(text_[pos_])) ++pos_;
    }
    bool isFloat = false;
    if (pos_ < n && text_[pos_] == '.') {
      isFloat = true;
      ++pos_;
      if (pos_ >= n || !isDigit(text_[pos_])) return Error::Malformed;
      while (pos_ < n && isDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      isFloat = true;
      ++pos_;
      if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= n || !isDigit(text_[pos_])) return Error::Malformed;
      while (pos_ < n && isDigit(text_[pos_])) ++pos_;
    }
    std::string_view number = text_.substr(begin, pos_ - begin);
    const char* first = number.data();
    const char* last = first + number.size();
    if (!isFloat) {
      int64_t integer = 0;
      auto result = std::from_chars(first, last, integer);
      if (result.ec == std::errc{} && result.ptr == last) {
        value.tag = JsonTag::Integer;
        value.integer = integer;
        return kOk;
      }
      if (result.ec != std::errc::result_out_of_range) return Error::Malformed;
      // Too large for 64 bits: a float.
    }
    double number64 = 0;
    auto result = std::from_chars(first, last, number64, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      // Either beyond the largest double (not finite: refused) or closer to
      // zero than the smallest subnormal (rounds to a signed zero).
      if (!magnitudeBelowOne(number)) return Error::Malformed;
      number64 = number[0] == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc{} || result.ptr != last) {
      return Error::Malformed;
    }
    if (!std::isfinite(number64)) return Error::Malformed;
    value.tag = JsonTag::Float;
    value.number = number64;
    return kOk;
  }

  // At an opening quote. A string without escapes is a view of the text; one
  // with escapes is unescaped into a copy of at most kJsonMaxEscapedString
  // bytes in the caller's arena.
  Result<std::string_view> parseString() {
    const size_t n = text_.size();
    size_t begin = ++pos_;
    pos_ = scanPlain(text_, pos_);
    if (pos_ >= n) return Error::Malformed;
    if (text_[pos_] == '"') {
      ++pos_;
      return text_.substr(begin, pos_ - 1 - begin);
    }
    if (text_[pos_] != '\\') return Error::Malformed;  // a control byte
    escaped_.clear();
    RV_TRY(appendEscaped(text_.data() + begin, pos_ - begin));
    for (;;) {
      if (pos_ >= n) return Error::Malformed;
      char c = text_[pos_];
      if (c == '"') break;
      if (c != '\\') {
        if (static_cast<unsigned char>(c) < 0x20) return Error::Malformed;
        size_t runEnd = scanPlain(text_, pos_);
        RV_TRY(appendEscaped(text_.data() + pos_, runEnd - pos_));
        pos_ = runEnd;
        continue;
      }
      if (n - pos_ < 2) return Error::Malformed;
      char letter = text_[pos_ + 1];
      pos_ += 2;
      char byte;
      switch (letter) {
        case '"': byte = '"'; break;
        case '\\': byte = '\\'; break;
        case '/': byte = '/'; break;
        case 'b': byte = '\b'; break;
        case 'f': byte = '\f'; break;
        case 'n': byte = '\n'; break;
        case 'r': byte = '\r'; break;
        case 't': byte = '\t'; break;
        case 'u': {
          int32_t unit = readHex4(text_, pos_);
          if (unit < 0) return Error::Malformed;
          pos_ += 4;
          uint32_t codePoint = static_cast<uint32_t>(unit);
          if (unit >= 0xDC00 && unit <= 0xDFFF) return Error::Malformed;  // lone low surrogate
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed at once by a low one.
            if (n - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return Error::Malformed;
            int32_t low = readHex4(text_, pos_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) return Error::Malformed;
            pos_ += 6;
            codePoint =
                0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          }
          char utf8[4];
          size_t length = encodeUtf8(codePoint, utf8);
          RV_TRY(appendEscaped(utf8, length));
          continue;
        }
        default: return Error::Malformed;
      }
      RV_TRY(appendEscaped(&byte, 1));
    }
    ++pos_;  // closing quote
    size_t size = escaped_.size();
    if (size == 0) return std::string_view{};  // only reachable through no escape
    char* copy = static_cast<char*>(allocateOut(size, 1));
    if (copy == nullptr) return Error::OutOfMemory;
    std::memcpy(copy, escaped_.data(), size);
    return std::string_view(copy, size);
  }

  Status appendEscaped(const char* data, size_t size) {
    if (size > kJsonMaxEscapedString - escaped_.size()) return Error::Malformed;
    return escaped_.append(data, size);
  }

  Arena& out_;
  Arena scratch_;
  std::string_view text_;
  size_t pos_ = 0;
  HashSeed hashKey_{};
  bool seeded_ = false;
  JsonValue root_;
  Vec<Frame> frames_;
  Vec<JsonValue> items_;     // items of the open arrays, innermost last
  Vec<JsonMember> members_;  // members of the open objects, innermost last
  Vec<uint32_t> hashes_;     // name hash of each entry of members_ (once hashed)
  Vec<uint32_t> slots_;      // name tables of the open objects: member index + 1, 0 empty
  ByteBuffer escaped_;       // the string being unescaped
  Vec<LargeBlock> largeBlocks_;
};

// ---------------------------------------------------------------------------
// Canonical re-encoding.

enum class StepKind : uint8_t { Value, Member, EndObject, EndArray };

struct Step {
  StepKind kind;
  const JsonValue* value;
  std::string_view key;  // Member only
};

bool keyLess(const JsonMember* a, const JsonMember* b) {
  size_t common = a->key.size() < b->key.size() ? a->key.size() : b->key.size();
  int c = common == 0 ? 0 : std::memcmp(a->key.data(), b->key.data(), common);
  if (c != 0) return c < 0;
  return a->key.size() < b->key.size();
}

}  // namespace

Result<const JsonValue*> parseJsonValue(Arena& arena, std::string_view text, uint32_t byteLimit, uint32_t depthLimit) {
  RV_CHECK(depthLimit <= kJsonMaxDepth);
  if (text.size() > byteLimit) return Error::TooLarge;
  Parser parser(arena, text);
  return parser.run(depthLimit);
}

Status writeCanonicalValue(CanonicalJsonWriter& writer, const JsonValue& value) {
  // The work list and the sorted copies live in a scratch arena over the
  // writer's allocator, released when this returns.
  Arena scratch(writer.arena_->backing());
  Vec<Step> steps(&scratch);
  Vec<const JsonMember*> sorted(&scratch);
  RV_TRY(steps.push(Step{StepKind::Value, &value, {}}));
  while (!steps.empty()) {
    Step step = steps.back();
    steps.pop();
    switch (step.kind) {
      case StepKind::EndObject: RV_TRY(writer.endObject()); continue;
      case StepKind::EndArray: RV_TRY(writer.endArray()); continue;
      case StepKind::Member: RV_TRY(writer.writeKey(step.key)); break;
      case StepKind::Value: break;
    }
    const JsonValue& v = *step.value;
    switch (v.tag) {
      case JsonTag::Null: RV_TRY(writer.writeNull()); break;
      case JsonTag::Bool: RV_TRY(writer.writeBool(v.boolean)); break;
      case JsonTag::Integer: RV_TRY(writer.writeInteger(v.integer)); break;
      case JsonTag::Float: RV_TRY(writer.writeFloat(v.number)); break;
      case JsonTag::String: RV_TRY(writer.writeString(v.string)); break;
      case JsonTag::Array:
        RV_TRY(writer.beginArray());
        RV_TRY(steps.push(Step{StepKind::EndArray, nullptr, {}}));
        for (uint32_t i = v.count; i > 0; --i) {
          RV_TRY(steps.push(Step{StepKind::Value, &v.items[i - 1], {}}));
        }
        break;
      case JsonTag::Object: {
        RV_TRY(writer.beginObject());
        RV_TRY(steps.push(Step{StepKind::EndObject, nullptr, {}}));
        sorted.clear();
        RV_TRY(sorted.reserve(v.count));
        for (uint32_t i = 0; i < v.count; ++i) RV_TRY(sorted.push(&v.members[i]));
        std::sort(sorted.begin(), sorted.end(), keyLess);
        for (size_t i = sorted.size(); i > 0; --i) {
          const JsonMember* member = sorted[i - 1];
          RV_TRY(steps.push(Step{StepKind::Member, &member->value, member->key}));
        }
        break;
      }
      default: RV_UNREACHABLE();
    }
  }
  return kOk;
}

}  // namespace ravlin
