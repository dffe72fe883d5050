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

// Where a string stands: its origin in the frame of its own baseline (the
// displayed page turned by `turns` quarter turns so that the baseline runs
// left to right, and moved so that the page still starts at the origin),
// and its effective size, measured across the baseline.
struct Placement {
  double x = 0;
  double y = 0;
  double size = 0;
  uint8_t turns = 0;
};

// The text space to display matrix: Tm x CTM x the page's display frame.
void textToDisplay(const PdfContentState& s, double* out) {
  const double* t = s.tm;
  const double* m = s.ctm;
  const double* d = s.display;
  const double a = t[0] * m[0] + t[1] * m[2], b = t[0] * m[1] + t[1] * m[3];
  const double c = t[2] * m[0] + t[3] * m[2], e = t[2] * m[1] + t[3] * m[3];
  const double x = t[4] * m[0] + t[5] * m[2] + m[4], y = t[4] * m[1] + t[5] * m[3] + m[5];
  out[0] = a * d[0] + b * d[2], out[1] = a * d[1] + b * d[3];
  out[2] = c * d[0] + e * d[2], out[3] = c * d[1] + e * d[3];
  out[4] = x * d[0] + y * d[2] + d[4], out[5] = x * d[1] + y * d[3] + d[5];
}

// A display point in the frame turned by `turns` quarter turns
// counter-clockwise (the baseline of text running up is turned by one).
void toFrame(const PdfContentState& s, uint8_t turns, double x, double y, double* fx, double* fy) {
  const double w = s.displayWidth, h = s.displayHeight;
  switch (turns) {
    case 1: *fx = y, *fy = w - x; return;
    case 2: *fx = w - x, *fy = h - y; return;
    case 3: *fx = h - y, *fy = x; return;
    default: *fx = x, *fy = y; return;
  }
}

Placement placeString(const PdfContentState& s) {
  double m[6];
  textToDisplay(s, m);
  Placement p;
  // The baseline's direction, to the nearest quarter turn.
  if (std::fabs(m[0]) >= std::fabs(m[1])) {
    p.turns = m[0] >= 0 ? 0 : 2;
  } else {
    p.turns = m[1] > 0 ? 1 : 3;
  }
  toFrame(s, p.turns, m[4], m[5], &p.x, &p.y);
  // The glyphs' height across the baseline: a rotated or scaled text
  // matrix draws a 1-unit font as large as a scaled one.
  const double along = std::hypot(m[0], m[1]);
  const double across = along > 0 && std::isfinite(along) ? std::fabs(m[0] * m[3] - m[1] * m[2]) / along
                                                          : std::hypot(m[2], m[3]);
  p.size = std::max(across, 0.01) * s.fontSize;
  if (std::isnan(p.size)) p.size = 0;
  return p;
}

// The x, in the frame of `turns`, where the text matrix now stands.
double frameX(const PdfContentState& s, uint8_t turns) {
  double m[6], x, y;
  textToDisplay(s, m);
  toFrame(s, turns, m[4], m[5], &x, &y);
  return x;
}

void startLine(PdfContentState& s, const Placement& place) {
  s.spaceInserted = false;
  s.lineBaseline = place.y;
  s.lineFontSize = place.size;
  s.allBold = true;
  s.lineOpen = true;
  s.lineStartX = place.x;
  s.lineTurns = place.turns;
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
      line.frameHeight = s.lineTurns % 2 == 0 ? s.displayHeight : s.displayWidth;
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

void setPdfPageFrame(PdfContentState& s, const double* box, uint32_t turns) {
  const double w = box[2] - box[0], h = box[3] - box[1];
  const double x0 = box[0], y0 = box[1];
  double* d = s.display;
  // Shown turned clockwise by `turns` quarter turns, the box's lower left
  // corner at the origin.
  switch (turns % 4) {
    case 1: d[0] = 0, d[1] = -1, d[2] = 1, d[3] = 0, d[4] = -y0, d[5] = w + x0; break;
    case 2: d[0] = -1, d[1] = 0, d[2] = 0, d[3] = -1, d[4] = w + x0, d[5] = h + y0; break;
    case 3: d[0] = 0, d[1] = 1, d[2] = -1, d[3] = 0, d[4] = h + y0, d[5] = -x0; break;
    default: d[0] = 1, d[1] = 0, d[2] = 0, d[3] = 1, d[4] = -x0, d[5] = -y0; break;
  }
  s.displayWidth = turns % 2 == 0 ? w : h;
  s.displayHeight = turns % 2 == 0 ? h : w;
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
  double* t = s.tm;
  const Placement place = placeString(s);
  const double x = place.x, y = place.y, size = place.size;
  const double reach = std::max(s.lineFontSize, size);

  bool newRun = true;
  if (!s.lineOpen) {
    startLine(s, place);
  } else if (place.turns != s.lineTurns || std::fabs(y - s.lineBaseline) > 0.4 * reach) {
    RV_TRY(flushTextLine(s));
    startLine(s, place);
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
  // Inside an /ActualText span the span's text stands for the glyphs: it
  // is shown once, at the first string, and the glyphs only advance.
  const bool replaced = s.actualTextDepth != 0;
  if (replaced && !s.actualTextShown) {
    s.actualTextShown = true;
    RV_TRY(appendLine(s, s.actualText));
  }
  double advance = 0;
  uint64_t unmappable = 0;
  if (!font.twoByte) {
    for (const char c : bytes) {
      const auto code = static_cast<uint8_t>(c);
      const PdfGlyphText g = font.glyphs[code];
      if (!replaced && g == kPdfUnmappable) {
        ++unmappable;
      } else if (!replaced && g != kPdfSilent) {
        RV_TRY(appendLine(s, glyphBytes(font, g)));
      }
      advance += font.advances[code] * scale + s.charSpacing;
      if (code == 0x20) advance += s.wordSpacing;
    }
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint32_t code = static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]);
      if (!replaced) {
        const PdfGlyphText g = compositeGlyph(font, code);
        if (g == kPdfUnmappable) {
          ++unmappable;
        } else {
          RV_TRY(appendLine(s, glyphBytes(font, g)));
        }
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
  s.lastEndX = frameX(s, place.turns);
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
