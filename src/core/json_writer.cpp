/*
 * Writes JSON text in one canonical form, one token per call, into a byte buffer that grows in an
 * arena. A stack of frames, one per open object or array, keeps each level's item count and where
 * its latest key lies in a separate key buffer. The expecting-value flag is set when a key still
 * awaits its value, and at depth 0 while the single top-level value is still due. Each value
 * method first calls prepareValue, which checks the position and writes an array's comma, then
 * writes its token and clears the flag. finishJsonText checks that the text is complete and hands
 * the buffer to the caller; formatShortestFloat writes doubles without an exponent.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/check.h"
#include "core/checked.h"
#include "core/utf.h"

namespace ravlin {

namespace {

// For each byte: 0 when it passes unchanged, otherwise the letter after the
// backslash ('u' for the four-digit form).
struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (int c = 0; c < 0x20; ++c) letter[c] = 'u';
    letter[0x08] = 'b';
    letter[0x09] = 't';
    letter[0x0A] = 'n';
    letter[0x0C] = 'f';
    letter[0x0D] = 'r';
    letter['"'] = '"';
    letter['\\'] = '\\';
  }
};
constexpr EscapeTable kEscapes;

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytewise comparison as unsigned bytes, a proper prefix first.
int compareBytes(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  // memcmp is skipped when one side is empty, since an empty view's data pointer may be null;
  // example "ab" against "abc": common 2, memcmp 0, sizes differ, so the shorter sorts first and
  // the result is -1.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

CanonicalJsonWriter::CanonicalJsonWriter(Arena& arena) : arena_(&arena), output_(&arena), keys_(&arena) {}

Status CanonicalJsonWriter::prepareValue() {
  if (depth_ == 0) {
    // At top level a value may start only while the flag is still set; once the top-level value is
    // written the flag is false, so a second one is refused.
    return expectingValue_ ? kOk : Status(Error::InvalidState);
  }
  JsonWriterFrame& frame = frames_[depth_ - 1];
  if (!frame.isArray) {
    // Inside an object a value may start only after writeKey has set the flag.
    return expectingValue_ ? kOk : Status(Error::InvalidState);
  }
  // No key precedes an array item, so a set flag here means the call does not fit the position.
  if (expectingValue_) return Error::InvalidState;
  // The comma goes before every item but the first.
  if (frame.count > 0) RV_TRY(output_.push(','));
  // The count only tells whether the array has items; it must never wrap.
  frame.count = addSaturating<uint32_t>(frame.count, 1);
  return kOk;
}

Status CanonicalJsonWriter::beginObject() {
  RV_TRY(prepareValue());
  // The depth check follows prepareValue, so in an array a refused begin has already written its
  // comma.
  if (depth_ == kJsonMaxDepth) return Error::TooDeep;
  uint32_t keyStart;
  // The frame keeps 32-bit offsets into the key buffer, so a key buffer longer than that is
  // refused as OutOfMemory.
  if (!tryNarrow(keys_.size(), &keyStart)) return Error::OutOfMemory;
  RV_TRY(output_.push('{'));
  // A nested object's keys start where its parent's latest key ends, so the key buffer holds at
  // most one key per open object.
  frames_[depth_] = JsonWriterFrame{0, keyStart, keyStart, 0, false};
  ++depth_;
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::beginArray() {
  RV_TRY(prepareValue());
  if (depth_ == kJsonMaxDepth) return Error::TooDeep;
  RV_TRY(output_.push('['));
  frames_[depth_] = JsonWriterFrame{0, 0, 0, 0, true};
  ++depth_;
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::endObject() {
  if (depth_ == 0 || frames_[depth_ - 1].isArray || expectingValue_) return Error::InvalidState;
  RV_TRY(output_.push('}'));
  // Cutting the key buffer back to this object's start leaves the parent's latest key at its end
  // again, ready for the parent's next order check.
  keys_.truncate(frames_[depth_ - 1].keyStart);
  // The flag stays false: the closed object was the parent's value.
  --depth_;
  return kOk;
}

Status CanonicalJsonWriter::endArray() {
  if (depth_ == 0 || !frames_[depth_ - 1].isArray) return Error::InvalidState;
  RV_TRY(output_.push(']'));
  --depth_;
  return kOk;
}

Status CanonicalJsonWriter::writeKey(std::string_view key) {
  if (depth_ == 0 || frames_[depth_ - 1].isArray || expectingValue_) return Error::InvalidState;
  if (!isValidUtf8(key)) return Error::InvalidUtf8;
  JsonWriterFrame& frame = frames_[depth_ - 1];
  if (frame.count > 0) {
    std::string_view last(keys_.data() + frame.lastKeyOffset, frame.lastKeyLength);
    // Keys must rise strictly as unsigned bytes, and an equal key is refused as well; example "b"
    // after "a" passes, "a" after "a" or after "b" is refused, and "ab" after "a" passes.
    if (compareBytes(key, last) <= 0) return Error::NonCanonicalKey;
  }
  uint32_t keyLength;
  uint32_t keyEnd;
  // keyEnd is computed only to prove that the key's end still fits 32 bits.
  if (!tryNarrow(key.size(), &keyLength) || !tryAdd(frame.keyStart, keyLength, &keyEnd)) {
    return Error::OutOfMemory;
  }
  if (frame.count > 0) RV_TRY(output_.push(','));
  // The object's previous key is replaced by this one.
  keys_.truncate(frame.keyStart);
  RV_TRY(keys_.append(key));
  frame.lastKeyOffset = frame.keyStart;
  frame.lastKeyLength = keyLength;
  frame.count = addSaturating<uint32_t>(frame.count, 1);
  RV_TRY(writeEscapedString(key));
  RV_TRY(output_.push(':'));
  expectingValue_ = true;
  return kOk;
}

Status CanonicalJsonWriter::writeEscapedString(std::string_view bytes) {
  size_t wanted;
  // Reserves room for the bytes and the two quotes; escapes can still grow the buffer through
  // append.
  if (!tryAdd(output_.size(), bytes.size(), &wanted) || !tryAdd<size_t>(wanted, 2, &wanted)) {
    return Error::OutOfMemory;
  }
  RV_TRY(output_.reserve(wanted));
  RV_TRY(output_.push('"'));
  const char* data = bytes.data();
  size_t runStart = 0;
  // Runs of unchanged bytes are copied in one append; example "a\nb" appends "a", writes "\n" as
  // backslash and n, sets runStart to 2, and the final append adds "b".
  for (size_t i = 0; i < bytes.size(); ++i) {
    char letter = kEscapes.letter[static_cast<uint8_t>(data[i])];
    if (letter == 0) continue;
    RV_TRY(output_.append(data + runStart, i - runStart));
    runStart = i + 1;
    if (letter == 'u') {
      auto c = static_cast<uint8_t>(data[i]);
      char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      RV_TRY(output_.append(esc, sizeof esc));
    } else {
      char esc[2] = {'\\', letter};
      RV_TRY(output_.append(esc, sizeof esc));
    }
  }
  RV_TRY(output_.append(data + runStart, bytes.size() - runStart));
  return output_.push('"');
}

Status CanonicalJsonWriter::writeString(std::string_view text) {
  // Checking UTF-8 before prepareValue means a refused string leaves no comma behind in an array.
  if (!isValidUtf8(text)) return Error::InvalidUtf8;
  RV_TRY(prepareValue());
  RV_TRY(writeEscapedString(text));
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::writeBool(bool value) {
  RV_TRY(prepareValue());
  RV_TRY(output_.append(value ? std::string_view("true") : std::string_view("false")));
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::writeNull() {
  RV_TRY(prepareValue());
  RV_TRY(output_.append(std::string_view("null")));
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::writeInteger(int64_t value) {
  RV_TRY(prepareValue());
  char digits[24];
  // 24 bytes hold the longest int64, "-9223372036854775808" at 20 characters, so to_chars cannot
  // run out of room.
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  RV_CHECK(result.ec == std::errc{});
  RV_TRY(output_.append(digits, static_cast<size_t>(result.ptr - digits)));
  expectingValue_ = false;
  return kOk;
}

Status CanonicalJsonWriter::writeFloat(double value) {
  if (!std::isfinite(value)) return Error::InvalidNumber;
  RV_TRY(prepareValue());
  char digits[330];
  size_t length = formatShortestFloat(value, digits);
  RV_TRY(output_.append(digits, length));
  expectingValue_ = false;
  return kOk;
}

Result<std::string_view> CanonicalJsonWriter::finishJsonText() {
  // Finishing needs every level closed, the top-level value written (flag clear), and no earlier
  // hand-over.
  if (depth_ != 0 || expectingValue_ || handedOver_) return Error::InvalidState;
  size_t size = output_.size();
  char* data = output_.data();
  if (output_.capacity() > Arena::kLargeThreshold && output_.capacity() != size) {
    // A large buffer gets a block of its own size, so that the text does not
    // hold on to the growth slack for the arena's lifetime.
    void* moved = arena_->reallocate(data, output_.capacity(), size, 1);
    if (moved == nullptr) return Error::OutOfMemory;
    data = static_cast<char*>(moved);
  }
  // Forget the buffer without releasing it: it is the caller's text now.
  ByteBuffer handed = static_cast<ByteBuffer&&>(output_);
  (void)handed;
  handedOver_ = true;
  // The output is not released here or by deinit, since handedOver_ is now set.
  keys_.release();
  return std::string_view(data, size);
}

void CanonicalJsonWriter::deinit() {
  if (!handedOver_) output_.release();
  keys_.release();
}

size_t formatShortestFloat(double value, char* out) {
  RV_CHECK(std::isfinite(value));
  // The shortest round-trip digits (Ryu, ties to even) come in scientific
  // form, "d.ddde+XX"; they are then laid out positionally. The fixed form of
  // std::to_chars is not used: for large magnitudes it prints the exact
  // binary value ("99999999999999991611392" for 1e23) instead of the shortest
  // digits followed by zeros ("100000000000000000000000").
  char sci[64];
  // Example 1e23 gives "1e+23", and 125.0 gives "1.25e+02".
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  RV_CHECK(result.ec == std::errc{});
  const char* p = sci;
  const char* end = result.ptr;
  char* o = out;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[20];
  size_t count = 0;
  // Collects the significand digits without the point: "1.25e+02" yields digits "125", count 3,
  // exponent 2.
  while (p < end && *p != 'e') {
    if (*p != '.') {
      // A shortest round-trip double has at most 17 significant digits, so 20 slots suffice.
      RV_CHECK(count < sizeof digits);
      digits[count++] = *p;
    }
    ++p;
  }
  RV_CHECK(p < end && count > 0);
  ++p;  // 'e'
  bool negativeExponent = *p == '-';
  ++p;  // sign, always written by to_chars
  int exponent = 0;
  auto parsed = std::from_chars(p, end, exponent);
  RV_CHECK(parsed.ec == std::errc{} && parsed.ptr == end);
  if (negativeExponent) exponent = -exponent;

  // The value is digits[0].digits[1..] times ten to the exponent.
  if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    // Negative exponent: "1.5e-03" becomes "0." then two zeros then "15", that is "0.0015".
    for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
    std::memcpy(o, digits, count);
    o += count;
  } else if (static_cast<size_t>(exponent) >= count - 1) {
    std::memcpy(o, digits, count);
    o += count;
    // Exponent at or past the last digit: "1e+23" gives "1" and 23 zeros, "1.25e+02" gives "125"
    // with no point, so whole values such as 3.0 print as "3" and 0.0 as "0".
    for (size_t i = count - 1; i < static_cast<size_t>(exponent); ++i) *o++ = '0';
  } else {
    // Point inside the digits: "1.25e+00" gives whole 1 and the text "1.25".
    size_t whole = static_cast<size_t>(exponent) + 1;
    std::memcpy(o, digits, whole);
    o += whole;
    *o++ = '.';
    std::memcpy(o, digits + whole, count - whole);
    o += count - whole;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace ravlin
