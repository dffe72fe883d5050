#include "readers/text/text_encoding.h"

#include <cstring>

#include "core/utf.h"

namespace ravlin {

namespace {

// Enough pairs to tell 16-bit text from a binary file that merely holds NULs.
constexpr size_t kGuessBytes = 4096;

constexpr Direction kUtf16LittleDirections[] = {{
    "Convert the encoding first",
    "Convert the file to UTF-8 first — for example with `iconv -f utf-16le -t utf-8` — and run ravlin on the "
    "result.",
}};
constexpr Direction kUtf16BigDirections[] = {{
    "Convert the encoding first",
    "Convert the file to UTF-8 first — for example with `iconv -f utf-16be -t utf-8` — and run ravlin on the "
    "result.",
}};

}  // namespace

Utf16Guess guessUtf16(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16Guess::littleEndian;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16Guess::bigEndian;
  const size_t pairs = (bytes.size() < kGuessBytes ? bytes.size() : kGuessBytes) / 2;
  size_t evenNul = 0;
  size_t oddNul = 0;
  for (size_t i = 0; i < pairs; ++i) {
    evenNul += bytes[2 * i] == 0;
    oddNul += bytes[2 * i + 1] == 0;
  }
  // A NUL in at least a quarter of the pairs, and on the other side in at
  // most one pair of sixteen of those.
  if (oddNul * 4 >= pairs && oddNul > 0 && evenNul * 16 <= oddNul) return Utf16Guess::littleEndian;
  if (evenNul * 4 >= pairs && evenNul > 0 && oddNul * 16 <= evenNul) return Utf16Guess::bigEndian;
  return Utf16Guess::none;
}

Status requireUtf8Text(ReportCollector& collector, std::span<const uint8_t> raw, std::string_view text,
                       const Report& invalidUtf8) {
  const bool utf8 = isValidUtf8(text);
  if (utf8 && (text.empty() || std::memchr(text.data(), 0, text.size()) == nullptr)) return kOk;
  Report r = invalidUtf8;
  switch (guessUtf16(raw)) {
    case Utf16Guess::littleEndian:
      r.problem = "This file looks like UTF-16 text (little-endian), not UTF-8, so I cannot read it as it is.";
      r.directions = kUtf16LittleDirections;
      break;
    case Utf16Guess::bigEndian:
      r.problem = "This file looks like UTF-16 text (big-endian), not UTF-8, so I cannot read it as it is.";
      r.directions = kUtf16BigDirections;
      break;
    case Utf16Guess::none:
      // Valid UTF-8 that holds a NUL: text never does.
      if (utf8) {
        r.problem =
            "This file contains NUL bytes, which text never holds, so I cannot treat it as text. It may be a "
            "binary file under a text file's name, or text in a 16- or 32-bit encoding.";
      }
      break;
  }
  RV_TRY(collector.addReport(r));
  return Error::Malformed;
}

}  // namespace ravlin
