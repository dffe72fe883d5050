#include "core/display_width.h"

#include "core/byte_words.h"
#include "core/display_text.h"
#include "core/display_width_table.h"

namespace ravlin {

namespace {

bool inRanges(const CodePointRange* ranges, size_t count, uint32_t cp) {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (ranges[mid].last < cp) {
      low = mid + 1;
    } else if (ranges[mid].first > cp) {
      high = mid;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t codePointWidth(uint32_t cp) {
  // Below the combining marks every character is one column but the soft
  // hyphen (the generator checks this).
  if (cp < 0x300) return cp == 0xAD ? 0 : 1;
  if (inRanges(kZeroWidthRanges, kZeroWidthRangesCount, cp)) return 0;
  return inRanges(kWideRanges, kWideRangesCount, cp) ? 2 : 1;
}

uint64_t displayWidth(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint64_t width = 0;
  size_t i = 0;
  while (i < n) {
    // ASCII, mostly in runs: eight bytes at a time.
    while (i + 8 <= n && (loadByteWord(s + i) & kByteHighs) == 0) {
      width += 8;
      i += 8;
    }
    if (i == n) break;
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++width;
      ++i;
      continue;
    }
    // Two bytes (accented Latin, Greek, Cyrillic, ...) are decoded here.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      width += codePointWidth(uint32_t{lead & 0x1Fu} << 6 | (s[i + 1] & 0x3Fu));
      i += 2;
      continue;
    }
    const size_t length = leadingSequenceLength(text.substr(i));
    if (length == 0) {
      ++width;
      ++i;
      continue;
    }
    uint32_t cp = lead & (0xFFu >> (length + 1));
    for (size_t k = 1; k < length; ++k) cp = cp << 6 | (s[i + k] & 0x3Fu);
    width += codePointWidth(cp);
    i += length;
  }
  return width;
}

}  // namespace ravlin
