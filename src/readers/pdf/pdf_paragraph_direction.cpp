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

// Whether lines [first, end) read right to left. `left` and `right` are
// the extent of the text on their page. The first line of several may be
// indented and tells nothing of the alignment.
bool readsRightToLeft(const PdfContentState& s, size_t first, size_t end, double left, double right) {
  uint32_t leftOnly = 0, rightOnly = 0;
  for (size_t i = first + (end - first >= 2 ? 1 : 0); i < end; ++i) {
    const PdfTextLine& l = s.lines[i];
    const double slack = std::max(2.0, 0.5 * l.size);
    const bool atLeft = l.startX - left <= slack;
    const bool atRight = right - lineEnd(s, l) <= slack;
    leftOnly += atLeft && !atRight ? 1 : 0;
    rightOnly += atRight && !atLeft ? 1 : 0;
  }
  if ((leftOnly == 0) != (rightOnly == 0)) return rightOnly > 0;
  uint32_t leftToRight = 0, rightToLeft = 0;
  for (size_t i = first; i < end; ++i) countPdfStrongLetters(lineText(s, s.lines[i]), &leftToRight, &rightToLeft);
  return rightToLeft > leftToRight;
}

}  // namespace

Status orderPdfParagraphs(PdfContentState& s) {
  const size_t n = s.lines.size();
  if (std::none_of(s.lines.begin(), s.lines.end(), [](const PdfTextLine& l) { return l.asDrawn; })) return kOk;
  Arena scratch(s.arena.backing());
  RV_TRY_ASSIGN(const double body, pdfBodySize(s, scratch));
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
      const bool rightToLeft = readsRightToLeft(s, first, end, left, right);
      for (size_t i = first; i < end; ++i) {
        PdfTextLine& l = s.lines[i];
        if (!l.asDrawn) continue;
        const std::span<const PdfStyleRun> runs(s.lineRuns.data() + l.firstRun, l.runCount);
        RV_TRY(orderPdfLine(lineText(s, l), runs, rightToLeft, s.bidi));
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
