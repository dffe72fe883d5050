#include "readers/text/text_encoding.h"

#include <cstring>

#include "core/utf.h"
#include "platform/helpers.h"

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

// Text this large is checked in pieces on idle cores too.
constexpr size_t kSplitBytes = size_t{4} << 20;
constexpr size_t kPieces = 8;

struct TextPiece {
  std::string_view text;
  bool clean = false;  // valid UTF-8 without a NUL
};

bool isCleanText(std::string_view text) {
  return isValidUtf8(text) && (text.empty() || std::memchr(text.data(), 0, text.size()) == nullptr);
}

void checkPieceTask(void* context, size_t index) {
  TextPiece& piece = static_cast<TextPiece*>(context)[index];
  piece.clean = isCleanText(piece.text);
}

// True when `text` is valid UTF-8 holding no NUL. Pieces valid on their own
// join into valid text, and valid text cut where no continuation byte
// follows gives valid pieces, so the pieces' verdicts together are the
// whole text's.
bool isCleanTextInPieces(std::string_view text) {
  if (text.size() < kSplitBytes) return isCleanText(text);
  TextPiece pieces[kPieces];
  size_t start = 0;
  for (size_t k = 0; k < kPieces; ++k) {
    size_t end = k + 1 == kPieces ? text.size() : text.size() / kPieces * (k + 1);
    // A character's continuation bytes stay with its first byte (at most
    // three of them: more is invalid either way).
    for (int n = 0; n < 3 && end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++n) ++end;
    if (end < start) end = start;
    pieces[k].text = text.substr(start, end - start);
    start = end;
  }
  runTasks(kPieces, kPieces - 1, checkPieceTask, pieces);
  for (const TextPiece& piece : pieces) {
    if (!piece.clean) return false;
  }
  return true;
}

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
  if (isCleanTextInPieces(text)) return kOk;
  const bool utf8 = isValidUtf8(text);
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
