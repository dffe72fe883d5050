#include "platform/own_names.h"

#include <cstring>

namespace ravlin {

namespace {

constexpr std::string_view kSuffixes[] = {".partial", ".retired"};
constexpr size_t kSuffixBytes = 8;
static_assert(kSuffixes[0].size() == kSuffixBytes && kSuffixes[1].size() == kSuffixBytes);

// The dots, the random digits, the writer at its longest and the kind.
constexpr size_t kFixedBytes = 1 + 1 + 16 + 1 + 10 + 1 + 20 + kSuffixBytes;
static_assert(kMaxOwnNameBytes < 256 && kFixedBytes < kMaxOwnNameBytes);

// How much of `name` an own name keeps.
size_t keptLength(std::string_view name) {
  size_t keep = name.size();
  if (keep > kMaxOwnNameBytes - kFixedBytes) {
    keep = kMaxOwnNameBytes - kFixedBytes;
    // Not inside a UTF-8 sequence (an escaped byte's surrogate included).
    while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return keep;
}

size_t writeDecimal(char* out, uint64_t value) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The decimal number that ends `text` (at most `maxDigits` digits, no
// leading zero unless it is 0), taken off it.
bool takeTrailingNumber(std::string_view& text, size_t maxDigits, uint64_t* value) {
  size_t n = 0;
  while (n < text.size() && n < maxDigits + 1 && text[text.size() - 1 - n] >= '0' && text[text.size() - 1 - n] <= '9') {
    ++n;
  }
  if (n == 0 || n > maxDigits) return false;
  const std::string_view digits = text.substr(text.size() - n);
  if (digits.size() > 1 && digits[0] == '0') return false;
  uint64_t v = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  text.remove_suffix(n);
  return true;
}

// ".<kept>.<16 hex digits>" with `text` ending at the digits: the kept name.
bool takeNameAndDigits(std::string_view text, std::string_view* kept) {
  if (text.size() < 3 + 16 || text[0] != '.') return false;  // ".", a name of one byte at least, "."
  for (char c : text.substr(text.size() - 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  text.remove_suffix(16);
  if (!text.ends_with('.')) return false;
  text.remove_suffix(1);
  *kept = text.substr(1);
  return true;
}

// The writer that ends `text` (".<id>.<start>"), taken off it.
bool takeWriter(std::string_view& text, StagedWriter* writer) {
  std::string_view rest = text;
  uint64_t start = 0;
  uint64_t pid = 0;
  if (!takeTrailingNumber(rest, 20, &start) || !rest.ends_with('.')) return false;
  rest.remove_suffix(1);
  if (!takeTrailingNumber(rest, 10, &pid) || pid == 0 || pid > UINT32_MAX || !rest.ends_with('.')) return false;
  rest.remove_suffix(1);
  text = rest;
  *writer = StagedWriter{static_cast<uint32_t>(pid), start};
  return true;
}

}  // namespace

size_t ownNameFor(OwnKind kind, std::string_view name, const uint8_t (&bytes)[8], StagedWriter writer,
                  char (&out)[kMaxOwnNameBytes]) {
  const size_t keep = keptLength(name);
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = 0;
  out[at++] = '.';
  std::memcpy(out + at, name.data(), keep);
  at += keep;
  out[at++] = '.';
  for (uint8_t b : bytes) {
    out[at++] = kHex[b >> 4];
    out[at++] = kHex[b & 15];
  }
  if (writer.pid != 0) {
    out[at++] = '.';
    at += writeDecimal(out + at, writer.pid);
    out[at++] = '.';
    at += writeDecimal(out + at, writer.start);
  }
  const std::string_view suffix = kSuffixes[static_cast<size_t>(kind)];
  std::memcpy(out + at, suffix.data(), suffix.size());
  return at + suffix.size();
}

bool parseOwnName(std::string_view name, OwnName* out) {
  OwnName parsed;
  if (name.ends_with(kSuffixes[0])) {
    parsed.kind = OwnKind::partial;
  } else if (name.ends_with(kSuffixes[1])) {
    parsed.kind = OwnKind::retired;
  } else {
    return false;
  }
  name.remove_suffix(kSuffixBytes);
  // With a writer first: the random digits may be decimal ones, which
  // without it could read as a process start.
  std::string_view withoutWriter = name;
  if (takeWriter(withoutWriter, &parsed.writer) && takeNameAndDigits(withoutWriter, &parsed.kept)) {
    *out = parsed;
    return true;
  }
  parsed.writer = StagedWriter{};
  if (!takeNameAndDigits(name, &parsed.kept)) return false;
  *out = parsed;
  return true;
}

bool keeps(std::string_view kept, std::string_view name) { return name.substr(0, keptLength(name)) == kept; }

}  // namespace ravlin
