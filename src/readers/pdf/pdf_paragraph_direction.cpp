#include "readers/pdf/pdf_paragraph_direction.h"

#include <algorithm>

#include "core/arena.h"
#include "core/vec.h"
#include "readers/pdf/pdf_layout.h"
#include "readers/pdf/pdf_text_order.h"

namespace ravlin {

namespace {

// Where the line's rightmost piece ends.
double lineEnd(const PdfContentState& s, const PdfTextLine& l) {
  double end = l.startX;
  for (uint32_t r = 0; r < l.runCount; ++r) {
    const PdfStyleRun& run = s.lineRuns[l.firstRun + r];
    end = std::max(end, std::max(run.x, run.endX));
  }
  return end;
}

std::string_view lineText(const PdfContentState& s, const PdfTextLine& l) {
  return s.lineTexts.view().substr(static_cast<size_t>(l.textOffset), l.textLength);
}

// The side a line aligns to: 1 the left margin only, 2 the right margin
// only, 0 both or neither. `left` and `right` are the extent of the text
// on its page.
uint8_t alignment(const PdfContentState& s, const PdfTextLine& l, double left, double right) {
  const double slack = std::max(2.0, 0.5 * l.size);
  const bool atLeft = l.startX - left <= slack;
  const bool atRight = right - lineEnd(s, l) <= slack;
  return atLeft == atRight ? 0 : atLeft ? 1 : 2;
}

// The direction of lines [first, end), per line in `rightToLeft`: that of
// the side they align to, else that of most of their strong letters. The
// first line of several may be indented and tells nothing of the side.
// Lines of which some align left only and others right only are no one
// paragraph (a label beside a flush-right sample): each of those takes the
// direction of its own side.
Status directions(const PdfContentState& s, size_t first, size_t end, double left, double right,
                  Vec<uint8_t>& rightToLeft) {
  rightToLeft.clear();
  uint32_t leftOnly = 0, rightOnly = 0;
  for (size_t i = first; i < end; ++i) {
    const uint8_t side = alignment(s, s.lines[i], left, right);
    RV_TRY(rightToLeft.push(side));
    if (i > first || end - first == 1) {
      leftOnly += side == 1 ? 1 : 0;
      rightOnly += side == 2 ? 1 : 0;
    }
  }
  const bool apart = leftOnly > 0 && rightOnly > 0;
  uint8_t paragraph = 0;
  if ((leftOnly == 0) != (rightOnly == 0)) {
    paragraph = rightOnly > 0 ? 1 : 0;
  } else if (!apart || std::find(rightToLeft.begin(), rightToLeft.end(), uint8_t{0}) != rightToLeft.end()) {
    uint32_t leftToRight = 0, rightToLeftLetters = 0;
    for (size_t i = first; i < end; ++i) {
      countPdfStrongLetters(lineText(s, s.lines[i]), &leftToRight, &rightToLeftLetters);
    }
    paragraph = rightToLeftLetters > leftToRight ? 1 : 0;
  }
  for (uint8_t& side : rightToLeft) side = apart && side != 0 ? side - 1 : paragraph;
  return kOk;
}

}  // namespace

Status orderPdfParagraphs(PdfContentState& s) {
  const size_t n = s.lines.size();
  if (std::none_of(s.lines.begin(), s.lines.end(), [](const PdfTextLine& l) { return l.asDrawn; })) return kOk;
  Arena scratch(s.arena.backing());
  RV_TRY_ASSIGN(const double body, pdfBodySize(s, scratch));
  Vec<uint8_t> rightToLeft(&scratch);
  // Lines of one page are contiguous.
  size_t pageFirst = 0;
  double left = 0, right = 0;
  for (size_t first = 0; first < n;) {
    if (first == pageFirst) {
      size_t pageEnd = first;
      left = s.lines[first].startX;
      right = left;
      for (; pageEnd < n && s.lines[pageEnd].page == s.lines[first].page; ++pageEnd) {
        left = std::min(left, s.lines[pageEnd].startX);
        right = std::max(right, lineEnd(s, s.lines[pageEnd]));
      }
      pageFirst = pageEnd;
    }
    const uint8_t level = pdfHeadingLevel(s.lines[first], body);
    bool drawn = s.lines[first].asDrawn;
    size_t end = first + 1;
    for (; end < pageFirst; ++end) {
      const PdfTextLine& l = s.lines[end];
      if (pdfHeadingLevel(l, body) != level || !pdfLinesClose(level != 0, l.size, s.lines[end - 1].baseline - l.baseline)) {
        break;
      }
      drawn = drawn || l.asDrawn;
    }
    if (drawn) {
      RV_TRY(directions(s, first, end, left, right, rightToLeft));
      for (size_t i = first; i < end; ++i) {
        PdfTextLine& l = s.lines[i];
        if (!l.asDrawn) continue;
        const std::span<const PdfStyleRun> runs(s.lineRuns.data() + l.firstRun, l.runCount);
        RV_TRY(orderPdfLine(lineText(s, l), runs, rightToLeft[i - first] != 0, s.bidi));
        RV_TRY_ASSIGN(const bool stored, setPdfLineText(s, l, s.bidi.text.view(), s.bidi.orderedRuns.span()));
        (void)stored;  // the ordered text holds what the line held
        l.asDrawn = false;
      }
    }
    first = end;
  }
  return kOk;
}

}  // namespace ravlin
