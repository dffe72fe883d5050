#include "core/display_width.h"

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
  uint64_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++width;
      ++i;
      continue;
    }
    const size_t n = leadingSequenceLength(text.substr(i));
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    uint32_t cp = lead & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    width += codePointWidth(cp);
    i += n;
  }
  return width;
}

}  // namespace ravlin
