// The ranges display_width.cpp looks code points up in, generated from the
// Unicode character database (scripts/gen/display_width.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// Sorted, disjoint: no column (Mn, Me, Cf) and two columns (East Asian Wide
// or Fullwidth).
extern const CodePointRange kZeroWidthRanges[];
extern const size_t kZeroWidthRangesCount;
extern const CodePointRange kWideRanges[];
extern const size_t kWideRangesCount;

}  // namespace ravlin
