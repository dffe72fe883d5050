// Text showing: each string's codes become Unicode on the open line, and
// the string's page-space position decides whether it continues the line,
// needs a word space, or starts a new line.
#include <algorithm>
#include <cmath>

#include "document/builder.h"
#include "readers/pdf/pdf_content.h"

namespace ravlin {

namespace {

// Positions from a matrix that overflowed are not positions: NaN would
// break the sorts of the layout phase, so such values become 0.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

bool endsInSpace(const ByteBuffer& text) { return !text.empty() && text.back() == ' '; }

// The collected text may not outgrow what the document may hold: the
// builder would refuse it there anyway, after the reader had held it all.
Status appendLine(PdfContentState& s, std::string_view bytes) {
  const uint64_t held = s.lineTexts.size() + s.lineText.size();
  if (!byteBudgetAllows(held, bytes.size(), s.limits.max_decoded_text_bytes)) {
    s.readLimit = LimitId::max_decoded_text_bytes;
    return Error::LimitExceeded;
  }
  return s.lineText.append(bytes);
}

void startLine(PdfContentState& s, double x, double y, double size) {
  s.spaceInserted = false;
  s.lineBaseline = y;
  s.lineFontSize = size;
  s.allBold = true;
  s.lineOpen = true;
  s.lineStartX = x;
}

}  // namespace

Status flushTextLine(PdfContentState& s) {
  if (!s.lineOpen) return kOk;
  s.lineOpen = false;
  s.lastFontHasWidths = false;
  s.spaceInserted = false;
  std::string_view text = s.lineText.view();
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t cut = 0;
  while (cut < text.size() && trimmed(text[cut])) ++cut;
  text.remove_prefix(cut);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  Status status = kOk;
  if (!text.empty()) {
    status = [&]() -> Status {
      if (s.lines.size() >= s.limits.max_nodes) {
        s.readLimit = LimitId::max_nodes;
        return Error::LimitExceeded;
      }
      if (s.lineRuns.size() > UINT32_MAX - s.lineRunsOpen.size() || s.lines.size() >= UINT32_MAX) {
        return Error::LimitExceeded;
      }
      PdfTextLine line;
      line.textOffset = s.lineTexts.size();
      line.textLength = static_cast<uint32_t>(text.size());
      line.firstRun = static_cast<uint32_t>(s.lineRuns.size());
      line.page = s.pageIndex;
      line.baseline = finiteOr0(s.lineBaseline);
      line.size = finiteOr0(s.lineFontSize);
      line.startX = finiteOr0(s.lineStartX);
      line.allBold = s.allBold;
      RV_TRY(s.lineRuns.reserve(s.lineRuns.size() + s.lineRunsOpen.size()));
      for (const PdfStyleRun& run : s.lineRunsOpen) {
        const uint32_t offset = run.offset < cut ? 0 : static_cast<uint32_t>(run.offset - cut);
        if (offset >= text.size()) continue;
        if (line.runCount > 0 && s.lineRuns.back().offset == offset) continue;
        s.lineRuns.pushUnchecked(PdfStyleRun{finiteOr0(run.x), finiteOr0(run.endX), offset});
        ++line.runCount;
      }
      RV_TRY(s.lineTexts.append(text));
      return s.lines.push(line);
    }();
  }
  s.lineText.clear();
  s.lineRunsOpen.clear();
  return status;
}

Status moveTextPosition(PdfContentState& s, double tx, double ty) {
  double* l = s.tlm;
  l[4] = tx * l[0] + ty * l[2] + l[4];
  l[5] = tx * l[1] + ty * l[3] + l[5];
  std::copy_n(l, 6, s.tm);
  if (!s.lastFontHasWidths && s.lineOpen && ty == 0 && tx > 0 && !s.lineText.empty() && !endsInSpace(s.lineText)) {
    RV_TRY(s.lineText.push(' '));
    s.spaceInserted = true;
  }
  return kOk;
}

Status showText(PdfContentState& s, std::string_view bytes) {
  const PdfFont& font = s.font != nullptr ? *s.font : *s.defaultFont;
  const double* m = s.ctm;
  double* t = s.tm;
  double size = std::max(std::fabs(t[2] * m[1] + t[3] * m[3]), 0.01) * s.fontSize;
  if (std::isnan(size)) size = 0;
  const double x = m[0] * t[4] + m[2] * t[5] + m[4];
  const double y = m[1] * t[4] + m[3] * t[5] + m[5];
  const double reach = std::max(s.lineFontSize, size);

  bool newRun = true;
  if (!s.lineOpen) {
    startLine(s, x, y, size);
  } else if (std::fabs(y - s.lineBaseline) > 0.4 * reach) {
    RV_TRY(flushTextLine(s));
    startLine(s, x, y, size);
  } else {
    const bool inserted = s.spaceInserted;
    s.spaceInserted = false;
    const double threshold = (s.lastFontHasWidths && font.hasWidths ? 0.15 : 1.0) * reach;
    // A string that begins left of where the last one began is a word of
    // its own: pages draw flush-right labels first and the line's start
    // after them, and the two must not run together.
    const bool before = x < s.stringStartX - 0.1 * reach;
    if (x - s.lastEndX > threshold || before) {
      if (!s.lineText.empty() && !endsInSpace(s.lineText)) RV_TRY(s.lineText.push(' '));
    } else {
      newRun = inserted;
    }
  }
  s.stringStartX = x;
  if (newRun) {
    if (s.lineText.size() > UINT32_MAX) {
      s.readLimit = LimitId::max_decoded_text_bytes;
      return Error::LimitExceeded;
    }
    RV_TRY(s.lineRunsOpen.push(PdfStyleRun{x, x, static_cast<uint32_t>(s.lineText.size())}));
  }

  const size_t before = s.lineText.size();
  const double scale = font.widthScale * s.fontSize;
  double advance = 0;
  uint64_t unmappable = 0;
  if (!font.twoByte) {
    for (const char c : bytes) {
      const auto code = static_cast<uint8_t>(c);
      const PdfGlyphText g = font.glyphs[code];
      if (g == kPdfUnmappable) {
        ++unmappable;
      } else if (g != kPdfSilent) {
        RV_TRY(appendLine(s, glyphBytes(font, g)));
      }
      advance += font.advances[code] * scale + s.charSpacing;
      if (code == 0x20) advance += s.wordSpacing;
    }
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint32_t code = static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]);
      const PdfGlyphText g = compositeGlyph(font, code);
      if (g == kPdfUnmappable) {
        ++unmappable;
      } else {
        RV_TRY(appendLine(s, glyphBytes(font, g)));
      }
      advance += compositeWidth(font, code) * scale + s.charSpacing;
    }
  }
  if (s.lineText.size() > before) {
    if (!std::isnan(size)) s.lineFontSize = std::max(s.lineFontSize, size);
    if (!font.bold) s.allBold = false;
  }
  s.unmappable += unmappable;
  t[4] += advance * s.horizontalScale * t[0];
  t[5] += advance * s.horizontalScale * t[1];
  s.lastEndX = m[0] * t[4] + m[2] * t[5] + m[4];
  s.lastFontHasWidths = font.hasWidths;
  if (!s.lineRunsOpen.empty()) s.lineRunsOpen.back().endX = s.lastEndX;
  return kOk;
}

Status showTextArray(PdfContentState& s, std::span<const PdfValue> elements) {
  for (const PdfValue& e : elements) {
    if (e.tag == PdfTag::string) {
      RV_TRY(showText(s, e.text()));
      continue;
    }
    const std::optional<double> n = pdfValueAsNumber(e);
    if (!n) continue;
    const PdfFont& font = s.font != nullptr ? *s.font : *s.defaultFont;
    if (font.hasWidths) {
      const double shift = -*n / 1000 * s.fontSize * s.horizontalScale;
      s.tm[4] += shift * s.tm[0];
      s.tm[5] += shift * s.tm[1];
    } else if (*n <= -180 && s.lineOpen && !s.lineText.empty() && !endsInSpace(s.lineText)) {
      RV_TRY(s.lineText.push(' '));
      s.spaceInserted = true;
    }
  }
  return kOk;
}

}  // namespace ravlin
