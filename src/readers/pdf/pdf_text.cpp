// Text showing: each string's codes become Unicode on the open line, and
// the string's page-space position decides whether it continues the line,
// needs a word space, or starts a new line.
#include <algorithm>
#include <cmath>
#include <cstdint>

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
[[gnu::always_inline]] inline Status appendLine(PdfContentState& s, std::string_view bytes) {
  const uint64_t held = s.lineTexts.size() + s.lineText.size();
  if (!byteBudgetAllows(held, bytes.size(), s.heldTextBound)) {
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
  s.drawnBackwards = false;
  s.lineBaseline = place.y;
  s.lineFontSize = place.size;
  s.allBold = true;
  s.lineOpen = true;
  s.lineStartX = place.x;
  s.lineTurns = place.turns;
}

// --- accents drawn apart from their letters

uint32_t firstCode(const PdfFont& font, std::string_view bytes) {
  const auto b0 = static_cast<uint8_t>(bytes[0]);
  return font.twoByte ? uint32_t{b0} << 8 | static_cast<uint8_t>(bytes[1]) : b0;
}

PdfGlyphText glyphOf(const PdfFont& font, uint32_t code) {
  return font.twoByte ? compositeGlyph(font, code) : font.glyphs[code];
}

double widthOf(const PdfFont& font, uint32_t code) {
  return font.twoByte ? compositeWidth(font, code) : font.advances[code];
}

uint8_t accentOf(const PdfFont& font, uint32_t code) {
  if (!font.twoByte) return font.accents[code];
  return font.mayShowAccents ? pdfGlyphAccent(font, compositeGlyph(font, code)) : kPdfNoAccent;
}

// How far along the baseline of the frame of `turns` one unit of advance
// moves the text position under the current matrices.
double frameAlong(const PdfContentState& s, uint8_t turns) {
  double m[6];
  textToDisplay(s, m);
  const double along = turns == 0 ? m[0] : turns == 1 ? m[1] : turns == 2 ? -m[0] : -m[1];
  return along * s.horizontalScale;
}

// Two glyphs drawn one over the other: their extents along the baseline
// share at least half of the narrower one. Glyphs set side by side, even
// kerned into each other, share far less.
bool overOneAnother(double a0, double a1, double b0, double b1) {
  if (a0 > a1) std::swap(a0, a1);
  if (b0 > b1) std::swap(b0, b1);
  const double narrower = std::min(a1 - a0, b1 - b0);
  return narrower > 0 && std::min(a1, b1) - std::max(a0, b0) >= 0.5 * narrower;
}

enum class AccentJoin : uint8_t {
  none,
  overLast,   // the string begins with an accent over the letter the line ends with
  underLast,  // it begins with the letter under the accent the line ends with
};

// Where the glyph the line ends with stands and where its text begins.
struct GlyphPlace {
  double x0;
  double x1;
  uint32_t offset;
  uint8_t accent;
};

// An accent and its letter found: set only with a kind.
struct Join {
  AccentJoin kind = AccentJoin::none;
  bool continues = false;  // the string goes on the line without a decision
  uint8_t accent;
  uint32_t letter;
  GlyphPlace last;  // the glyph the line ends with
};

// Works the glyph out from its string: the last code that gave text
// (usually the last code), or else the letter joined at its start.
GlyphPlace placeGlyph(const PdfGlyphMark& g) {
  if (g.placed) return GlyphPlace{g.x0, g.x1, g.offset, kPdfNoAccent};
  const PdfFont& font = *g.font;
  const size_t codeBytes = font.twoByte ? 2 : 1;
  const double scale = font.widthScale * g.fontSize;
  double tail = 0;  // the advance of the glyph and of the codes after it
  double width = 0;
  size_t length = g.joined;
  uint32_t code = 0;
  bool found = false;
  for (size_t k = g.codes.size() / codeBytes; !found && k > g.skip / codeBytes;) {
    --k;
    code = firstCode(font, g.codes.substr(k * codeBytes));
    width = widthOf(font, code) * scale;
    tail += width + g.charSpacing + (!font.twoByte && code == 0x20 ? g.wordSpacing : 0);
    const PdfGlyphText text = glyphOf(font, code);
    found = text != kPdfUnmappable && text != kPdfSilent;
    if (found) length = text & 0xFFFFFFFF;
  }
  if (!found) {
    width = widthOf(font, firstCode(font, g.codes)) * scale;
    tail = g.advance;
  }
  // Positions along the baseline are linear in the advance.
  const double along = g.advance != 0 ? (g.endX - g.x) / g.advance : 0;
  const double at = g.advance - tail;
  return GlyphPlace{g.x + at * along, g.x + (at + width) * along, static_cast<uint32_t>(g.end - length),
                    found ? accentOf(font, code) : kPdfNoAccent};
}

// Whether the first glyph of the string about to be shown and the glyph
// the line ends with are an accent and the letter it stands over (or under:
// a cedilla, an ogonek), drawn in either order; the accent on the same
// baseline as the letter or raised above it. Fills `join` when they are.
[[gnu::noinline]] void findJoin(const PdfContentState& s, const PdfFont& font, std::string_view bytes,
                                const Placement& place, uint8_t firstAccent, Join* join) {
  const PdfGlyphMark& g = s.lastGlyph;
  if (!g.valid || !s.lineOpen || g.end != s.lineText.size() || place.turns != s.lineTurns) return;
  const double reach = std::max(s.lineFontSize, place.size);
  if (!(std::fabs(place.y - g.y) <= 0.4 * reach)) return;
  const GlyphPlace last = placeGlyph(g);
  if ((firstAccent == kPdfNoAccent) == (last.accent == kPdfNoAccent)) return;
  const uint32_t code = firstCode(font, bytes);
  const double width = widthOf(font, code) * font.widthScale * s.fontSize * frameAlong(s, place.turns);
  if (!overOneAnother(place.x, place.x + width, last.x0, last.x1)) return;
  const double slack = 0.1 * reach;
  uint32_t letter = 0;
  if (firstAccent != kPdfNoAccent) {
    letter = pdfSoleCodePoint(s.lineText.view().substr(last.offset));
    if (!isPdfAccentBase(letter) || place.y < g.y - slack) return;
    join->kind = AccentJoin::overLast;
    join->accent = firstAccent;
  } else {
    const PdfGlyphText text = glyphOf(font, code);
    if (text == kPdfUnmappable || text == kPdfSilent) return;
    letter = pdfSoleCodePoint(glyphBytes(font, text));
    if (!isPdfAccentBase(letter) || g.y < place.y - slack) return;
    join->kind = AccentJoin::underLast;
    join->accent = last.accent;
  }
  join->letter = letter;
  join->last = last;
}

// The line turns out not to be drawn in its order along the baseline: its
// strings are noted from here on, for a right-to-left line to be put in
// order. Those before, drawn from left to right, are noted as their runs,
// each from its x to its end with its text (and the word space after it).
[[gnu::noinline]] Status drawnBackwards(PdfContentState& s) {
  s.drawnBackwards = true;
  const size_t runs = s.lineRunsOpen.size();
  for (size_t r = 0; r < runs; ++r) {
    const PdfStyleRun& run = s.lineRunsOpen[r];
    const auto to = static_cast<uint32_t>(r + 1 < runs ? s.lineRunsOpen[r + 1].offset : s.lineText.size());
    if (to > run.offset) {
      RV_TRY(s.lineStrings.push(PdfShownString{run.x, run.endX, run.offset, to, s.lastFontHasWidths}));
    }
  }
  return kOk;
}

[[gnu::noinline]] Status noteString(PdfContentState& s, double x, size_t from, size_t to, bool widths) {
  return s.lineStrings.push(PdfShownString{std::min(x, s.lastEndX), std::max(x, s.lastEndX),
                                           static_cast<uint32_t>(from), static_cast<uint32_t>(to), widths});
}

// Cuts the line text back to `size`, and the last shown string with it.
void cutLineText(PdfContentState& s, uint32_t size) {
  s.lineText.truncate(size);
  while (!s.lineStrings.empty() && s.lineStrings.back().from >= size) s.lineStrings.pop();
  if (!s.lineStrings.empty() && s.lineStrings.back().to > size) s.lineStrings.back().to = size;
}

[[gnu::noinline]] void markLine(PdfContentState& s) {
  PdfLineMark& m = s.beforeAccent;
  m.textSize = static_cast<uint32_t>(s.lineText.size());
  m.runs = static_cast<uint32_t>(s.lineRunsOpen.size());
  m.strings = static_cast<uint32_t>(s.lineStrings.size());
  m.lineBaseline = s.lineBaseline;
  m.lineStartX = s.lineStartX;
  m.stringStartX = s.stringStartX;
  m.lastEndX = s.lastEndX;
  m.open = s.lineOpen;
  m.spaceInserted = s.spaceInserted;
  m.lastFontHasWidths = s.lastFontHasWidths;
  m.drawnBackwards = s.drawnBackwards;
  m.valid = true;
}

// Takes back the string that showed only the accent the line ends with.
void takeBackAccent(PdfContentState& s) {
  const PdfLineMark& m = s.beforeAccent;
  if (!m.open) {
    // The accent began the line: the letter begins it instead.
    s.lineOpen = false;
    s.lineText.clear();
    s.lineRunsOpen.clear();
    s.lineStrings.clear();
    s.lastFontHasWidths = false;
    s.spaceInserted = false;
  } else {
    s.lineText.truncate(m.textSize);
    s.lineRunsOpen.truncate(m.runs);
    s.lineStrings.truncate(m.strings);
    s.lineBaseline = m.lineBaseline;
    s.lineStartX = m.lineStartX;
    s.stringStartX = m.stringStartX;
    s.lastEndX = m.lastEndX;
    s.spaceInserted = m.spaceInserted;
    s.lastFontHasWidths = m.lastFontHasWidths;
    s.drawnBackwards = m.drawnBackwards;
  }
  s.beforeAccent.valid = false;
  s.lastGlyph.valid = false;
  s.lastGlyph.accent = kPdfNoAccent;
}

// Makes room for a letter under the accent the line ends with: the
// accent's own string is taken back, or the accent cut from the end of a
// longer one, the letter then going on the line where the accent stood.
[[gnu::noinline]] void prepareJoin(PdfContentState& s, Join& join) {
  if (join.kind == AccentJoin::overLast) {
    join.continues = true;
  } else if (s.beforeAccent.valid) {
    takeBackAccent(s);
  } else {
    cutLineText(s, join.last.offset);
    join.continues = true;
  }
}

// Shows the first code of the string as the accented letter: over the
// letter the line ends with, which it replaces in the string that showed
// it, or as the letter under the accent. Adds the code's advance; `before`
// becomes where the string's own text begins, `joinedLength` the bytes of
// a letter it shows.
[[gnu::noinline]] Status showJoined(PdfContentState& s, const PdfFont& font, std::string_view bytes,
                                    const Join& join, double* advance, size_t* before, size_t* joinedLength) {
  const GlyphPlace& last = join.last;
  char joined[8];
  const size_t n = composePdfAccent(join.letter, join.accent, joined);
  if (join.kind == AccentJoin::overLast) {
    PdfGlyphMark& letter = s.lastGlyph;
    const uint32_t end = letter.end;
    s.lineText.truncate(last.offset);
    RV_TRY(appendLine(s, std::string_view(joined, n)));
    letter.end = static_cast<uint32_t>(s.lineText.size());
    letter.x0 = last.x0;
    letter.x1 = last.x1;
    letter.offset = last.offset;
    letter.accent = kPdfNoAccent;
    letter.placed = true;
    if (!s.lineStrings.empty() && s.lineStrings.back().to == end) s.lineStrings.back().to = letter.end;
    *before = s.lineText.size();
  } else {
    RV_TRY(appendLine(s, std::string_view(joined, n)));
    *joinedLength = n;
  }
  *advance += widthOf(font, firstCode(font, bytes)) * font.widthScale * s.fontSize + s.charSpacing;
  return kOk;
}

}  // namespace

Status flushTextLine(PdfContentState& s) {
  if (!s.lineOpen) return kOk;
  s.lineOpen = false;
  s.lastFontHasWidths = false;
  s.spaceInserted = false;
  s.lastGlyph.valid = false;
  s.lastGlyph.accent = kPdfNoAccent;
  s.beforeAccent.valid = false;
  const Status status = [&]() -> Status {
    std::string_view text = s.lineText.view();
    std::span<const PdfStyleRun> runs = s.lineRunsOpen.span();
    // Right-to-left text was drawn as it looks: its line is kept as it
    // stands on the page, and put into the order it reads in once the
    // direction of its paragraph is known.
    const double gap = 0.15 * s.lineFontSize;
    RV_TRY_ASSIGN(const bool asDrawn,
                  pdfLineAsDrawn(text, runs, s.lineStrings.span(), s.drawnBackwards, gap, s.lineFontSize, s.bidi));
    if (asDrawn) {
      text = s.bidi.visual.view();
      runs = s.bidi.runs.span();
    }
    PdfTextLine line;
    line.page = s.pageIndex;
    line.baseline = finiteOr0(s.lineBaseline);
    line.size = finiteOr0(s.lineFontSize);
    line.startX = finiteOr0(s.lineStartX);
    line.frameHeight = s.lineTurns % 2 == 0 ? s.displayHeight : s.displayWidth;
    line.allBold = s.allBold;
    line.asDrawn = asDrawn;
    RV_TRY_ASSIGN(const bool stored, setPdfLineText(s, line, text, runs));
    if (!stored) return kOk;
    if (s.lines.size() >= s.heldLinesBound) {
      s.readLimit = LimitId::max_nodes;
      return Error::LimitExceeded;
    }
    if (s.lines.size() >= UINT32_MAX) return Error::LimitExceeded;
    return s.lines.push(line);
  }();
  s.lineText.clear();
  s.lineRunsOpen.clear();
  s.lineStrings.clear();
  s.drawnBackwards = false;
  return status;
}

Result<bool> setPdfLineText(PdfContentState& s, PdfTextLine& line, std::string_view text,
                            std::span<const PdfStyleRun> runs) {
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t cut = 0;
  while (cut < text.size() && trimmed(text[cut])) ++cut;
  text.remove_prefix(cut);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  if (s.lineRuns.size() > UINT32_MAX - runs.size()) return Error::LimitExceeded;
  // A line drawn as it looks starts at its leftmost piece.
  if (line.asDrawn) {
    for (const PdfStyleRun& run : runs) line.startX = std::min(line.startX, finiteOr0(run.x));
  }
  line.textOffset = s.lineTexts.size();
  line.textLength = static_cast<uint32_t>(text.size());
  line.firstRun = static_cast<uint32_t>(s.lineRuns.size());
  line.runCount = 0;
  RV_TRY(s.lineRuns.reserve(s.lineRuns.size() + runs.size()));
  for (const PdfStyleRun& run : runs) {
    const uint32_t offset = run.offset < cut ? 0 : static_cast<uint32_t>(run.offset - cut);
    if (offset >= text.size()) continue;
    if (line.runCount > 0 && s.lineRuns.back().offset == offset) continue;
    s.lineRuns.pushUnchecked(PdfStyleRun{finiteOr0(run.x), finiteOr0(run.endX), offset});
    ++line.runCount;
  }
  RV_TRY(s.lineTexts.append(text));
  return true;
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
  // Inside an /ActualText span the span's text stands for the glyphs: it
  // is shown once, at the first string, and the glyphs only advance.
  const bool replaced = s.actualTextDepth != 0;
  const size_t codeBytes = font.twoByte ? 2 : 1;

  // An accent drawn apart from its letter, before or after it, joins it;
  // only fonts that have accents are watched for them, and the letter
  // under an accent may come from another font (a math italic).
  const bool accents = font.mayShowAccents && !replaced && bytes.size() >= codeBytes;
  const uint8_t firstAccent = accents ? accentOf(font, firstCode(font, bytes)) : kPdfNoAccent;
  Join join;
  bool loneAccent = false;
  if ((firstAccent != kPdfNoAccent || s.lastGlyph.accent != kPdfNoAccent) && !replaced && bytes.size() >= codeBytes) {
    findJoin(s, font, bytes, place, firstAccent, &join);
    if (join.kind != AccentJoin::none) prepareJoin(s, join);
    // A string of the accent alone may be taken back when its letter comes.
    loneAccent = firstAccent != kPdfNoAccent && join.kind == AccentJoin::none && bytes.size() < 2 * codeBytes;
    if (loneAccent) markLine(s);
  }

  const double reach = std::max(s.lineFontSize, size);
  bool newRun = true;
  if (join.continues) {
    newRun = false;
  } else if (!s.lineOpen) {
    startLine(s, place);
    s.beforeAccent.open = false;
  } else if (place.turns != s.lineTurns || std::fabs(y - s.lineBaseline) > 0.4 * reach) {
    RV_TRY(flushTextLine(s));
    startLine(s, place);
    s.beforeAccent.open = false;
  } else {
    const bool inserted = s.spaceInserted;
    s.spaceInserted = false;
    const double threshold = (s.lastFontHasWidths && font.hasWidths ? 0.15 : 1.0) * reach;
    // A string that begins left of where the last one began is a word of
    // its own: pages draw flush-right labels first and the line's start
    // after them, and the two must not run together.
    const bool before = x < s.stringStartX - 0.1 * reach;
    if (before && !s.drawnBackwards) RV_TRY(drawnBackwards(s));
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

  const double scale = font.widthScale * s.fontSize;
  double advance = 0;
  size_t skip = 0;  // bytes of the first code, when it joined an accent
  size_t before = s.lineText.size();
  size_t joinedLength = 0;  // the text of a letter joined under its accent
  if (join.kind != AccentJoin::none) {
    RV_TRY(showJoined(s, font, bytes, join, &advance, &before, &joinedLength));
    skip = codeBytes;
  }
  if (replaced && !s.actualTextShown) {
    s.actualTextShown = true;
    RV_TRY(appendLine(s, s.actualText));
  }
  uint64_t unmappable = 0;
  if (!font.twoByte) {
    for (const char c : bytes.substr(skip)) {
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
    for (size_t i = skip; i + 1 < bytes.size(); i += 2) {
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
  const size_t after = s.lineText.size();
  if (after > before) {
    if (!std::isnan(size)) s.lineFontSize = std::max(s.lineFontSize, size);
    if (!font.bold) s.allBold = false;
  }
  s.unmappable += unmappable;
  t[4] += advance * s.horizontalScale * t[0];
  t[5] += advance * s.horizontalScale * t[1];
  s.lastEndX = frameX(s, place.turns);
  s.lastFontHasWidths = font.hasWidths;
  if (!s.lineRunsOpen.empty()) s.lineRunsOpen.back().endX = s.lastEndX;

  if (after > before) {
    if (s.drawnBackwards) RV_TRY(noteString(s, x, before, after, font.hasWidths));
    PdfGlyphMark& g = s.lastGlyph;
    g.valid = accents;
    if (accents) {
      g.font = &font;
      g.codes = bytes;
      g.x = x;
      g.endX = s.lastEndX;
      g.y = y;
      g.advance = advance;
      g.fontSize = s.fontSize;
      g.charSpacing = s.charSpacing;
      g.wordSpacing = s.wordSpacing;
      g.end = static_cast<uint32_t>(after);
      g.joined = static_cast<uint32_t>(joinedLength);
      g.skip = static_cast<uint8_t>(skip);
      g.accent = accentOf(font, firstCode(font, bytes.substr(bytes.size() / codeBytes * codeBytes - codeBytes)));
      g.placed = false;
    } else {
      g.accent = kPdfNoAccent;
    }
  }
  s.beforeAccent.valid = loneAccent && after > before && s.lastGlyph.valid;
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
