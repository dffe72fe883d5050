// Reading order for lines drawn as they look. A page draws right-to-left
// text left to right, so each line holding it is put back into the order
// it reads in: the inverse of Unicode's bidirectional algorithm for a line
// without explicit embeddings, in a paragraph whose direction the layout
// decided. The rules that look back in reading order (the strong letter
// before a number, the context of a bracket pair) look right of a
// character in a right-to-left stretch and left of it in a left-to-right
// one; where two orders draw the same glyphs, a number goes with the
// left-to-right word drawn just before it ("Windows 10"), and else with
// the right-to-left text around it.
#include "readers/pdf/pdf_text_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/check.h"
#include "core/vec.h"
#include "document/records.h"
#include "core/utf.h"
#include "readers/pdf/pdf_text_tables.h"

namespace ravlin {

namespace {

using C = PdfBidiClass;

constexpr uint8_t t(C c) { return static_cast<uint8_t>(c); }

// Working classes beyond PdfBidiClass: a European number that ends up left
// to right, as numbers after a left-to-right letter do; and the edge of the
// line, as a neighbour.
constexpr uint8_t kNumberL = 11;
constexpr uint8_t kEdge = 12;
// Bracket pairs looked at, as deep as the algorithm nests them.
constexpr size_t kMaxBracketDepth = 63;

// A UTF-8 sequence at the start of `p` (n >= 1): its code point and length;
// an ill-formed byte is one character of its own, a neutral.
uint32_t decode(const uint8_t* p, size_t n, size_t* length) {
  bool complete = false;
  const size_t k = scanUtf8Sequence(p, n, false, &complete);
  *length = k;
  if (!complete) return 0xFFFD;
  switch (k) {
    case 1: return p[0];
    case 2: return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3: return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default: return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

bool isStrong(uint8_t c) { return c == t(C::L) || c == t(C::R) || c == t(C::AL); }

// A mark of a right-to-left script: it sits on the letter drawn to its
// right, whatever stands to its left.
bool isRightToLeftMark(uint32_t codePoint) {
  return (codePoint >= 0x0590 && codePoint < 0x0900) || (codePoint >= 0xFB1D && codePoint < 0xFE00) ||
         (codePoint >= 0xFE70 && codePoint < 0xFF00) || (codePoint >= 0x10800 && codePoint < 0x11000) ||
         (codePoint >= 0x1E800 && codePoint < 0x1F000);
}

// The table entry of a mirrored character, or null.
const PdfMirror* mirrorEntry(uint32_t codePoint) {
  // Below U+2000 only brackets, angle brackets and guillemets mirror (and
  // the Tibetan and Ogham ones): the search is spared for the rest.
  if (codePoint < 0x2000 && codePoint > 0xBB && (codePoint < 0x0F3A || codePoint > 0x169C)) return nullptr;
  const PdfMirror* end = kPdfMirrors + kPdfMirrorCount;
  const PdfMirror* at = std::lower_bound(kPdfMirrors, end, codePoint << 2,
                                         [](const PdfMirror& m, uint32_t key) { return m.key < key; });
  return at != end && at->key >> 2 == codePoint ? at : nullptr;
}

// 1 for an opening bracket, 2 for a closing one, else 0.
uint8_t bracketKind(uint32_t codePoint) {
  if (codePoint < 0x28) return 0;
  const PdfMirror* m = mirrorEntry(codePoint);
  return m == nullptr ? 0 : static_cast<uint8_t>(m->key & 3);
}

// Splits `text` (work.visual) into characters: their byte spans, code
// points and classes, counting the strong ones of each direction.
Status classify(PdfBidiWork& w, uint32_t* leftToRight, uint32_t* rightToLeft) {
  const std::string_view v = w.visual.view();
  w.spans.clear();
  w.codes.clear();
  w.types.clear();
  *leftToRight = *rightToLeft = 0;
  // At most one character per byte.
  RV_TRY(w.spans.reserve(v.size()));
  RV_TRY(w.codes.reserve(v.size()));
  RV_TRY(w.types.reserve(v.size()));
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  for (size_t i = 0; i < v.size();) {
    size_t length = 0;
    const uint32_t code = decode(p + i, v.size() - i, &length);
    const PdfBidiClass c = pdfBidiClass(code);
    *leftToRight += c == C::L ? 1 : 0;
    *rightToLeft += c == C::R || c == C::AL ? 1 : 0;
    w.spans.pushUnchecked(static_cast<uint64_t>(i) << 8 | length);
    w.codes.pushUnchecked(code);
    w.types.pushUnchecked(t(c));
    i += length;
  }
  const size_t n = w.types.size();
  RV_TRY(w.levels.resize(n));
  return w.order.resize(n);
}

// W4 to W6: one separator between two numbers of a kind joins them,
// terminators beside European numbers belong to them, and the separators
// and terminators left are neutrals. Neighbours are the same in either
// order.
void separatorsAndTerminators(uint8_t* types, size_t n) {
  const auto european = [](uint8_t c) { return c == t(C::EN) || c == kNumberL; };
  for (size_t i = 1; i + 1 < n; ++i) {
    const uint8_t before = types[i - 1], after = types[i + 1];
    if (before != after) continue;
    if (types[i] == t(C::ES) && european(before)) types[i] = before;
    if (types[i] == t(C::CS) && (european(before) || before == t(C::AN))) types[i] = before;
  }
  for (size_t i = 0; i < n;) {
    if (types[i] != t(C::ET)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && types[end] == t(C::ET)) ++end;
    uint8_t number = t(C::ON);
    if (i > 0 && european(types[i - 1])) number = types[i - 1];
    if (end < n && european(types[end])) number = types[end];
    std::fill(types + i, types + end, number);
    i = end;
  }
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::ES) || types[i] == t(C::CS) || types[i] == t(C::ET)) types[i] = t(C::ON);
    if (types[i] == kNumberL) types[i] = t(C::L);
    if (types[i] == t(C::AL)) types[i] = t(C::R);
  }
}

// The direction a resolved class gives its neutral neighbours: numbers
// count as right to left.
uint8_t side(uint8_t c) { return c == t(C::L) ? t(C::L) : t(C::R); }

// N1, N2: neutrals between two sides of one direction take it, the others
// the paragraph's (`edge`, also what lies beyond the line's ends). Then
// I1, I2: the level of every character for a paragraph of `level`.
void neutralsAndLevels(uint8_t* types, uint8_t* levels, size_t n, uint8_t level) {
  const uint8_t edge = level ? t(C::R) : t(C::L);
  for (size_t i = 0; i < n;) {
    if (types[i] != t(C::ON)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && types[end] == t(C::ON)) ++end;
    const uint8_t before = i > 0 ? side(types[i - 1]) : edge;
    const uint8_t after = end < n ? side(types[end]) : edge;
    std::fill(types + i, types + end, before == after ? before : edge);
    i = end;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = types[i];
    if (level == 0) {
      levels[i] = c == t(C::R) ? 1 : c == t(C::L) ? 0 : 2;
    } else {
      levels[i] = c == t(C::R) ? 1 : 2;
    }
  }
}

// Pairs the brackets of the line: `swapped` pairs a closing bracket with
// an opening one to its right (a right-to-left run drawn with its glyphs
// mapped as written shows "(x)" as ")x("). Positions already paired
// (marked in `paired`) are left alone; an opening bracket beyond the fixed
// stack ends the pairing. OutOfMemory.
Status pairBrackets(PdfBidiWork& w, uint8_t* paired, bool swapped) {
  const size_t n = w.types.size();
  uint32_t stack[kMaxBracketDepth];
  size_t depth = 0;
  const uint8_t opening = swapped ? 2 : 1;
  for (size_t i = 0; i < n; ++i) {
    if (paired[i] || w.types[i] != t(C::ON)) continue;
    const uint8_t kind = bracketKind(w.codes[i]);
    if (kind == 0) continue;
    if (kind == opening) {
      if (depth == kMaxBracketDepth) return kOk;
      stack[depth++] = static_cast<uint32_t>(i);
      continue;
    }
    const uint32_t partner = pdfMirrorOf(w.codes[i]);
    for (size_t k = depth; k-- > 0;) {
      if (w.codes[stack[k]] != partner) continue;
      paired[stack[k]] = paired[i] = 1;
      RV_TRY(w.pairs.push(uint64_t{stack[k]} << 33 | uint64_t{i} << 1 | (swapped ? 1 : 0)));
      depth = k;
      break;
    }
  }
  return kOk;
}

// The strong direction found first from `i` in steps of `step`, numbers
// counting as right to left; `edge` beyond the line.
uint8_t firstSide(const uint8_t* types, size_t n, size_t i, ptrdiff_t step, uint8_t edge) {
  for (auto k = static_cast<ptrdiff_t>(i); k >= 0 && static_cast<size_t>(k) < n; k += step) {
    const uint8_t c = types[k];
    if (c == t(C::L) || c == t(C::R) || c == t(C::EN) || c == t(C::AN)) return side(c);
  }
  return edge;
}

// N0 on the drawn line: a bracket pair takes the paragraph's direction
// when it holds a letter of it; when it holds only letters of the other
// direction, it takes that one if the text before it in reading order
// runs that way too. Before an opening bracket lies, in reading order,
// what stands left of a pair that will read left to right, and right of
// one that will read right to left.
Status bracketPairs(PdfBidiWork& w, uint8_t level) {
  uint8_t* types = w.types.data();
  const size_t n = w.types.size();
  w.pairs.clear();
  if (n >= (size_t{1} << 31)) return kOk;
  uint8_t* paired = w.levels.data();  // the levels are not resolved yet
  std::fill(paired, paired + n, uint8_t{0});
  RV_TRY(pairBrackets(w, paired, false));
  RV_TRY(pairBrackets(w, paired, true));
  std::sort(w.pairs.begin(), w.pairs.end());
  const uint8_t edge = level ? t(C::R) : t(C::L);
  const uint8_t other = level ? t(C::L) : t(C::R);
  for (const uint64_t pair : w.pairs) {
    const auto open = static_cast<size_t>(pair >> 33), close = static_cast<size_t>(pair >> 1 & 0x7FFFFFFF);
    bool paragraphs = false, others = false;
    for (size_t k = open + 1; k < close && !paragraphs; ++k) {
      const uint8_t c = types[k];
      if (c != t(C::L) && c != t(C::R) && c != t(C::EN) && c != t(C::AN)) continue;
      paragraphs = side(c) == edge;
      others = others || side(c) == other;
    }
    uint8_t direction = edge;
    if (!paragraphs) {
      if (!others) continue;
      if (level) {
        direction = open > 0 ? firstSide(types, n, open - 1, -1, edge) : edge;
      } else {
        direction = firstSide(types, n, close + 1, 1, edge);
      }
    }
    types[open] = types[close] = direction;
  }
  return kOk;
}

// Resolves the level of every character of a line drawn as it looks, for
// a paragraph of `level` (0 left to right, 1 right to left).
Status resolveDrawn(PdfBidiWork& w, uint8_t level) {
  uint8_t* types = w.types.data();
  uint8_t* levels = w.levels.data();
  const uint32_t* codes = w.codes.data();
  const size_t n = w.types.size();
  const uint8_t edge = level ? t(C::R) : t(C::L);
  // Marks take the class of their letter: a right-to-left letter's stand
  // left of it on the page, the others' (a left-to-right letter's, the
  // dotted circle a mark is shown on) right of it.
  uint8_t base = t(C::NSM);
  for (size_t i = n; i-- > 0;) {
    if (types[i] == t(C::NSM) && isRightToLeftMark(codes[i])) {
      types[i] = base;
    } else {
      base = types[i] == t(C::AL) || types[i] == t(C::R) ? types[i] : t(C::NSM);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::BN)) types[i] = t(C::ON);
    if (types[i] == t(C::NSM)) types[i] = i > 0 ? types[i - 1] : edge;
  }
  // W2, W7: what a European number is depends on the strong letter before
  // it in reading order. In a right-to-left paragraph a number stands with
  // a left-to-right word drawn before it, and else reads after the text to
  // its right. In a left-to-right paragraph it reads within right-to-left
  // text only between two right-to-left letters.
  uint8_t next = kEdge;
  for (size_t i = n; i-- > 0;) {
    levels[i] = next;
    if (isStrong(types[i])) next = types[i];
  }
  uint8_t previous = kEdge;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = types[i];
    if (c == t(C::EN)) {
      const uint8_t right = levels[i];
      const auto rightToLeft = [](uint8_t s) { return s == t(C::R) || s == t(C::AL); };
      if (level) {
        types[i] = previous == t(C::L) || right == t(C::L) ? kNumberL : right == t(C::AL) ? t(C::AN) : c;
      } else {
        types[i] = rightToLeft(previous) && rightToLeft(right) ? (right == t(C::AL) ? t(C::AN) : c) : kNumberL;
      }
    }
    if (isStrong(c)) previous = c;
  }
  separatorsAndTerminators(types, n);
  RV_TRY(bracketPairs(w, level));
  neutralsAndLevels(types, levels, n, level);
  return kOk;
}

// L2: from the highest level down to 1, every stretch at that level or
// above is reversed. order[k] becomes the position, in the text given,
// of the k-th character of the other order.
void reverseByLevels(uint8_t* levels, uint32_t* order, size_t n) {
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  const uint8_t highest = n == 0 ? 0 : *std::max_element(levels, levels + n);
  for (uint8_t level = highest; level >= 1; --level) {
    for (size_t i = 0; i < n;) {
      if (levels[i] < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < n && levels[end] >= level) ++end;
      std::reverse(order + i, order + end);
      std::reverse(levels + i, levels + end);
      i = end;
    }
  }
}

// Whether the line's mirrored characters read as their mirror images: the
// bracket pairs in right-to-left runs tell how the fonts map them ("(x)"
// on the page in such a run is ")x(" as written, mapped as drawn); a line
// without such a pair follows the lines before it.
bool mirrorsAsDrawn(PdfBidiWork& w) {
  uint32_t asDrawn = 0, asWritten = 0;
  for (const uint64_t pair : w.pairs) {
    const auto open = static_cast<size_t>(pair >> 33);
    if (w.levels[open] % 2 == 0) continue;
    (pair & 1 ? asWritten : asDrawn) += 1;
  }
  if (asDrawn != asWritten) w.mirrors = asDrawn > asWritten ? PdfMirrorMapping::asDrawn : PdfMirrorMapping::asWritten;
  return w.mirrors == PdfMirrorMapping::asDrawn;
}

std::string_view characterAt(const PdfBidiWork& w, uint32_t visual) {
  const uint64_t span = w.spans[visual];
  return w.visual.view().substr(static_cast<size_t>(span >> 8), static_cast<size_t>(span & 0xFF));
}

// Builds work.visual and work.runs from a line drawn in page order.
Status lineAsDrawn(PdfBidiWork& w, std::string_view text, std::span<const PdfStyleRun> runs) {
  RV_TRY(w.visual.append(text));
  RV_TRY(w.runs.append(runs.data(), runs.size()));
  return kOk;
}

// Resolves the levels of logical text for a paragraph of `level`: the
// weak rules looking back for the strong letter before each number.
void resolveWritten(PdfBidiWork& w, uint8_t level) {
  uint8_t* types = w.types.data();
  const size_t n = w.types.size();
  uint8_t previous = level ? t(C::R) : t(C::L);
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::BN)) types[i] = t(C::ON);
    if (types[i] == t(C::NSM)) types[i] = i > 0 ? types[i - 1] : previous;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = types[i];
    if (c == t(C::EN) && previous == t(C::AL)) types[i] = t(C::AN);
    if (c == t(C::EN) && previous == t(C::L)) types[i] = kNumberL;
    if (isStrong(c)) previous = c;
  }
  separatorsAndTerminators(types, n);
  neutralsAndLevels(types, w.levels.data(), n, level);
}
// Whether `text` holds only combining marks (vowel signs, points).
bool onlyMarks(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    if (pdfBidiClass(decode(p + i, text.size() - i, &length)) != C::NSM) return false;
    i += length;
  }
  return !text.empty();
}

// Builds work.visual from the strings in their order along the baseline,
// and work.runs from the strings that stand together. A string of marks
// alone (vowel signs placed one by one) has no width to order it by, and
// its origin may lie over the letter beside its own: it keeps its place
// in the drawing, before the letter drawn after it (shapers lay a right-
// to-left letter's marks out before it), or else after the one before it.
Status lineAlongBaseline(PdfBidiWork& w, std::string_view text, std::span<const PdfShownString> strings, double gap,
                         double near) {
  constexpr uint8_t kUnplaced = 3;
  const size_t n = strings.size();
  RV_TRY(w.strings.resize(n));
  RV_TRY(w.keys.resize(n));
  RV_TRY(w.marks.resize(n));
  for (size_t i = 0; i < n; ++i) {
    w.strings[i] = static_cast<uint32_t>(i);
    w.keys[i] = strings[i].x0;
    w.marks[i] = onlyMarks(text.substr(strings[i].from, strings[i].to - strings[i].from)) ? kUnplaced : 1;
  }
  // Rank within a key: 0 marks before their letter, 1 the letter, 2
  // marks after it. Marks before the letter drawn next are found walking
  // from the end, so that the next string that is no mark is known.
  size_t next = n;
  for (size_t i = n; i-- > 0;) {
    if (w.marks[i] != kUnplaced) {
      next = i;
    } else if (next < n && std::fabs(strings[next].x0 - strings[i].x0) <= near) {
      w.keys[i] = strings[next].x0;
      w.marks[i] = 0;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (w.marks[i] != kUnplaced) continue;
    const double x = strings[i].x0;
    if (i > 0 && std::fabs(w.keys[i - 1] - x) <= near + (strings[i - 1].x1 - strings[i - 1].x0)) {
      w.keys[i] = w.keys[i - 1];
    }
    w.marks[i] = 2;
  }
  std::stable_sort(w.strings.begin(), w.strings.end(), [&](uint32_t a, uint32_t b) {
    return w.keys[a] != w.keys[b] ? w.keys[a] < w.keys[b] : w.marks[a] < w.marks[b];
  });
  const PdfShownString* last = nullptr;
  double reach = 0;  // the furthest right a string before reached
  for (const uint32_t index : w.strings) {
    const PdfShownString& s = strings[index];
    const std::string_view piece = text.substr(s.from, s.to - s.from);
    if (w.marks[index] != 1 && !w.runs.empty()) {
      RV_TRY(w.visual.append(piece));
      continue;
    }
    bool apart = last == nullptr;
    if (last != nullptr) {
      const double limit = last->widths && s.widths ? gap : near;
      apart = s.x0 - reach > limit;
      if (apart && w.visual.view().back() != ' ' && piece.front() != ' ') RV_TRY(w.visual.push(' '));
    }
    if (apart) {
      RV_TRY(w.runs.push(PdfStyleRun{s.x0, s.x1, static_cast<uint32_t>(w.visual.size())}));
    } else {
      w.runs.back().endX = std::max(w.runs.back().endX, s.x1);
    }
    RV_TRY(w.visual.append(piece));
    reach = last == nullptr ? s.x1 : std::max(reach, s.x1);
    last = &s;
  }
  return kOk;
}

}  // namespace

PdfBidiClass pdfBidiClass(uint32_t codePoint) {
  if (codePoint < 0x80) {
    // The common case, without the search: letters, digits, and the few
    // ASCII separators and terminators.
    if ((codePoint | 0x20) >= 'a' && (codePoint | 0x20) <= 'z') return C::L;
    if (codePoint >= '0' && codePoint <= '9') return C::EN;
  }
  // Hebrew and Arabic letters, the bulk of right-to-left text.
  if (codePoint >= 0x05D0 && codePoint <= 0x05EA) return C::R;
  if (codePoint >= 0x0620 && codePoint <= 0x064A) return C::AL;
  const uint32_t key = codePoint << 4 | 0xF;
  const uint32_t* at = std::upper_bound(kPdfBidiRanges, kPdfBidiRanges + kPdfBidiRangeCount, key);
  return at == kPdfBidiRanges ? C::L : static_cast<PdfBidiClass>(at[-1] & 0xF);
}

bool mayHoldRightToLeft(std::string_view text) {
  // Right-to-left scripts lie from U+0590 to U+08FF (lead bytes 0xD6 to
  // 0xE0), in the presentation forms from U+FB1D (lead byte 0xEF) and
  // above U+10800 (lead byte 0xF0): any of those bytes may begin one.
  // Eight ASCII bytes at a time are passed over at once.
  const auto lead = [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return (b >= 0xD6 && b <= 0xE0) || b == 0xEF || b == 0xF0;
  };
  const char* p = text.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080u) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (lead(p[k])) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (lead(p[i])) return true;
  }
  return false;
}


void countPdfStrongLetters(std::string_view text, uint32_t* leftToRight, uint32_t* rightToLeft) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const PdfBidiClass c = pdfBidiClass(decode(p + i, text.size() - i, &length));
    *leftToRight += c == C::L ? 1 : 0;
    *rightToLeft += c == C::R || c == C::AL ? 1 : 0;
    i += length;
  }
}

uint32_t pdfMirrorOf(uint32_t codePoint) {
  const PdfMirror* m = mirrorEntry(codePoint);
  return m == nullptr ? 0 : m->mirror;
}

Result<bool> pdfLineAsDrawn(std::string_view text, std::span<const PdfStyleRun> runs,
                            std::span<const PdfShownString> strings, bool backwards, double gap,
                            double gapWithoutWidths, PdfBidiWork& w) {
  if (!mayHoldRightToLeft(text) || (backwards && strings.empty())) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  bool rightToLeft = false;
  for (size_t i = 0; i < text.size() && !rightToLeft;) {
    size_t length = 0;
    const PdfBidiClass c = pdfBidiClass(decode(p + i, text.size() - i, &length));
    rightToLeft = c == C::R || c == C::AL;
    i += length;
  }
  if (!rightToLeft) return false;
  w.visual.clear();
  w.runs.clear();
  if (backwards) {
    RV_TRY(lineAlongBaseline(w, text, strings, gap, gapWithoutWidths));
  } else {
    RV_TRY(lineAsDrawn(w, text, runs));
  }
  return true;
}

Status orderPdfLine(std::string_view visual, std::span<const PdfStyleRun> runs, bool rightToLeft,
                    PdfBidiWork& w) {
  w.visual.clear();
  w.runs.clear();
  RV_TRY(w.visual.append(visual));
  RV_TRY(w.runs.append(runs.data(), runs.size()));
  uint32_t leftToRight = 0, rightToLeftLetters = 0;
  RV_TRY(classify(w, &leftToRight, &rightToLeftLetters));
  const size_t n = w.types.size();
  RV_TRY(resolveDrawn(w, rightToLeft ? 1 : 0));
  // Mirrored characters of right-to-left stretches, noted before the
  // levels are spent on the reordering.
  const bool mirror = mirrorsAsDrawn(w);
  for (size_t i = 0; i < n; ++i) w.types[i] = mirror && w.levels[i] % 2 == 1 && pdfMirrorOf(w.codes[i]) != 0;
  reverseByLevels(w.levels.data(), w.order.data(), n);
  // The run each character stands in on the page; the spaces between runs
  // stand in none.
  RV_TRY(w.owners.resize(n));
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto offset = static_cast<uint32_t>(w.spans[i] >> 8);
    while (run + 1 < w.runs.size() && w.runs[run + 1].offset <= offset) ++run;
    w.owners[i] = w.runs.empty() ? kNone : static_cast<uint32_t>(run);
  }
  // The text in reading order; a new run begins wherever the next
  // character (other than a space) stands in another run on the page.
  w.text.clear();
  w.orderedRuns.clear();
  uint32_t current = kNone;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t v = w.order[k];
    const std::string_view c = characterAt(w, v);
    if (c != " " && w.owners[v] != current && w.owners[v] != kNone) {
      current = w.owners[v];
      const PdfStyleRun& on = w.runs[current];
      RV_TRY(w.orderedRuns.push(PdfStyleRun{on.x, on.endX, static_cast<uint32_t>(w.text.size())}));
    }
    if (w.types[v]) {
      char mirrored[4];
      RV_TRY(w.text.append(std::string_view(mirrored, encodeUtf8(pdfMirrorOf(w.codes[v]), mirrored))));
    } else {
      RV_TRY(w.text.append(c));
    }
  }
  return kOk;
}

Status pdfTextAsDrawn(std::string_view text, PdfBidiWork& w) {
  w.visual.clear();
  w.text.clear();
  RV_TRY(w.visual.append(text));
  uint32_t leftToRight = 0, rightToLeft = 0;
  RV_TRY(classify(w, &leftToRight, &rightToLeft));
  if (rightToLeft == 0) return w.text.append(text);
  resolveWritten(w, rightToLeft > leftToRight ? 1 : 0);
  reverseByLevels(w.levels.data(), w.order.data(), w.types.size());
  for (size_t k = 0; k < w.order.size(); ++k) RV_TRY(w.text.append(characterAt(w, w.order[k])));
  return kOk;
}

void pdfGlyphTextAsDrawn(char* text, size_t size) {
  if (!mayHoldRightToLeft(std::string_view(text, size))) return;
  // Code point boundaries, at most one per byte.
  constexpr size_t kMost = 32;
  if (size > kMost) return;
  uint8_t starts[kMost + 1];
  size_t count = 0;
  bool rightToLeft = false;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < size;) {
    size_t length = 0;
    const PdfBidiClass c = pdfBidiClass(decode(p + i, size - i, &length));
    if (c == C::L || c == C::EN || c == C::AN) return;
    rightToLeft = rightToLeft || c == C::R || c == C::AL;
    starts[count++] = static_cast<uint8_t>(i);
    i += length;
  }
  if (!rightToLeft || count < 2) return;
  starts[count] = static_cast<uint8_t>(size);
  char copy[kMost];
  std::copy_n(text, size, copy);
  size_t out = 0;
  for (size_t k = count; k-- > 0;) {
    const size_t from = starts[k], length = starts[k + 1] - starts[k];
    std::copy_n(copy + from, length, text + out);
    out += length;
  }
}

// --- accents

uint8_t pdfSpacingAccent(uint32_t codePoint) {
  switch (codePoint) {
    case 0x0060: return 0;  // grave
    case 0x00B4: return 1;  // acute
    case 0x005E: case 0x02C6: return 2;  // circumflex
    case 0x007E: case 0x02DC: return 3;  // tilde
    case 0x00AF: return 4;  // macron
    case 0x02D8: return 5;  // breve
    case 0x02D9: return 6;  // dot above
    case 0x00A8: return 7;  // dieresis
    case 0x02DA: return 8;  // ring
    case 0x02DD: return 9;  // double acute
    case 0x02C7: return 10;  // caron
    case 0x00B8: return 11;  // cedilla
    case 0x02DB: return 12;  // ogonek
    default: return kPdfNoAccent;
  }
}

bool isPdfAccentBase(uint32_t codePoint) {
  if (codePoint >= 0x2000) return false;
  const auto* begin = kPdfAccentBaseRanges;
  const auto* end = kPdfAccentBaseRanges + kPdfAccentBaseRangeCount;
  const auto* at = std::upper_bound(begin, end, codePoint, [](uint32_t c, const uint16_t* r) { return c < r[0]; });
  return at != begin && codePoint <= at[-1][1];
}

size_t composePdfAccent(uint32_t letter, uint8_t accent, char out[8]) {
  RV_CHECK(accent < 13);
  if (letter == 0x0131) letter = 'i';  // dotless i
  if (letter == 0x0237) letter = 'j';  // dotless j
  const uint32_t key = letter << 4 | accent;
  const PdfAccentComposition* end = kPdfAccentCompositions + kPdfAccentCompositionCount;
  const PdfAccentComposition* at = std::lower_bound(
      kPdfAccentCompositions, end, key, [](const PdfAccentComposition& c, uint32_t k) { return c.key < k; });
  if (at != end && at->key == key) return encodeUtf8(at->composed, out);
  static constexpr uint16_t kCombining[13] = {0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307,
                                              0x0308, 0x030A, 0x030B, 0x030C, 0x0327, 0x0328};
  const size_t n = encodeUtf8(letter, out);
  return n + encodeUtf8(kCombining[accent], out + n);
}

uint32_t pdfSoleCodePoint(std::string_view text) {
  if (text.empty() || text.size() > 4) return 0;
  size_t length = 0;
  const uint32_t c = decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &length);
  return length == text.size() && c != 0xFFFD ? c : 0;
}

}  // namespace ravlin
