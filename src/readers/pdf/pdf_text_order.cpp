// Logical order for lines drawn left to right: the weak and neutral rules
// and the line reordering of Unicode's bidirectional algorithm, for a line
// without explicit embeddings, applied to the characters as they stand on
// the page. Reordering by resolved levels undoes itself, so the levels
// resolved on the visual order give back the logical one; the rules that
// look for the strong character before a number look left, which in a
// right-to-left line is what follows it, and only decide between two
// kinds of number, whose order does not change.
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

// Splits `visual` into characters: their byte spans and classes, counting
// the strong ones of each direction.
Status classify(PdfBidiWork& w, uint32_t* leftToRight, uint32_t* rightToLeft) {
  const std::string_view v = w.visual.view();
  w.spans.clear();
  w.types.clear();
  *leftToRight = *rightToLeft = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  for (size_t i = 0; i < v.size();) {
    size_t length = 0;
    const PdfBidiClass c = pdfBidiClass(decode(p + i, v.size() - i, &length));
    *leftToRight += c == C::L ? 1 : 0;
    *rightToLeft += c == C::R || c == C::AL ? 1 : 0;
    RV_TRY(w.spans.push(static_cast<uint64_t>(i) << 8 | length));
    RV_TRY(w.types.push(t(c)));
    i += length;
  }
  return kOk;
}

// Resolves the level of every character for a paragraph of `level` (0
// left to right, 1 right to left); `types` is worked on in place.
void resolveLevels(uint8_t* types, uint8_t* levels, size_t n, uint8_t level) {
  const uint8_t edge = level ? t(C::R) : t(C::L);
  // W1: marks (and the characters that take no part) take the class of
  // what they follow.
  uint8_t previous = edge;
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::NSM) || types[i] == t(C::BN)) types[i] = previous;
    previous = types[i];
  }
  // W2, W3: European digits after Arabic letters are Arabic numbers;
  // Arabic letters are right to left.
  uint8_t strong = edge;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = types[i];
    if (c == t(C::L) || c == t(C::R) || c == t(C::AL)) strong = c;
    if (c == t(C::EN) && strong == t(C::AL)) types[i] = t(C::AN);
    if (c == t(C::AL)) types[i] = t(C::R);
  }
  // W4: one separator between two numbers of a kind joins them.
  for (size_t i = 1; i + 1 < n; ++i) {
    const uint8_t before = types[i - 1], after = types[i + 1];
    if (types[i] == t(C::ES) && before == t(C::EN) && after == t(C::EN)) types[i] = t(C::EN);
    if (types[i] == t(C::CS) && before == after && (before == t(C::EN) || before == t(C::AN))) types[i] = before;
  }
  // W5: terminators beside European numbers belong to them; W6: the
  // separators and terminators left are neutrals.
  for (size_t i = 0; i < n;) {
    if (types[i] != t(C::ET)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && types[end] == t(C::ET)) ++end;
    const bool number = (i > 0 && types[i - 1] == t(C::EN)) || (end < n && types[end] == t(C::EN));
    std::fill(types + i, types + end, number ? t(C::EN) : t(C::ON));
    i = end;
  }
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::ES) || types[i] == t(C::CS)) types[i] = t(C::ON);
  }
  // W7: European numbers in left-to-right text are left to right.
  strong = edge;
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == t(C::L) || types[i] == t(C::R)) strong = types[i];
    if (types[i] == t(C::EN) && strong == t(C::L)) types[i] = t(C::L);
  }
  // N1, N2: neutrals between two strong sides of one direction (numbers
  // count as right to left) take it; others the paragraph's.
  const auto side = [](uint8_t c) { return c == t(C::L) ? t(C::L) : t(C::R); };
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
  // I1, I2.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = types[i];
    if (level == 0) {
      levels[i] = c == t(C::R) ? 1 : c == t(C::L) ? 0 : 2;
    } else {
      levels[i] = c == t(C::R) ? 1 : 2;
    }
  }
}

// L2: from the highest level down to 1, every stretch at that level or
// above is reversed. order[k] becomes the visual position of the k-th
// character in logical order.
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

// Orders work.visual: false when it holds no right-to-left character.
Result<bool> orderVisual(PdfBidiWork& w) {
  uint32_t leftToRight = 0, rightToLeft = 0;
  RV_TRY(classify(w, &leftToRight, &rightToLeft));
  if (rightToLeft == 0) return false;
  const size_t n = w.types.size();
  RV_TRY(w.levels.resize(n));
  RV_TRY(w.order.resize(n));
  resolveLevels(w.types.data(), w.levels.data(), n, rightToLeft > leftToRight ? 1 : 0);
  reverseByLevels(w.levels.data(), w.order.data(), n);
  return true;
}

std::string_view characterAt(const PdfBidiWork& w, uint32_t visual) {
  const uint64_t span = w.spans[visual];
  return w.visual.view().substr(static_cast<size_t>(span >> 8), static_cast<size_t>(span & 0xFF));
}

// Builds work.visual and work.owners from a line drawn in page order.
Status lineAsDrawn(PdfBidiWork& w, std::string_view text, std::span<const PdfStyleRun> runs) {
  RV_TRY(w.visual.append(text));
  RV_TRY(w.runs.append(runs.data(), runs.size()));
  return kOk;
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

Result<bool> orderPdfLine(std::string_view text, std::span<const PdfStyleRun> runs,
                          std::span<const PdfShownString> strings, bool backwards, double gap,
                          double gapWithoutWidths, PdfBidiWork& w) {
  if (!mayHoldRightToLeft(text) || (backwards && strings.empty())) return false;
  w.visual.clear();
  w.runs.clear();
  if (backwards) {
    RV_TRY(lineAlongBaseline(w, text, strings, gap, gapWithoutWidths));
  } else {
    RV_TRY(lineAsDrawn(w, text, runs));
  }
  RV_TRY_ASSIGN(const bool ordered, orderVisual(w));
  if (!ordered) return false;
  // The run each character stands in on the page; the spaces between runs
  // stand in none.
  const size_t n = w.types.size();
  RV_TRY(w.owners.resize(n));
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto offset = static_cast<uint32_t>(w.spans[i] >> 8);
    while (run + 1 < w.runs.size() && w.runs[run + 1].offset <= offset) ++run;
    w.owners[i] = w.runs.empty() ? kNone : static_cast<uint32_t>(run);
  }
  // The text in logical order; a new run begins wherever the next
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
    RV_TRY(w.text.append(c));
  }
  return true;
}

Status reorderPdfText(std::string_view text, PdfBidiWork& w) {
  w.visual.clear();
  w.text.clear();
  RV_TRY(w.visual.append(text));
  RV_TRY_ASSIGN(const bool ordered, orderVisual(w));
  if (!ordered) return w.text.append(text);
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
