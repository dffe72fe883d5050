// The content stream interpreter: a token loop over a fixed stack of
// stream frames (the page and the forms it draws), with a fixed operand
// stack, dispatching the operators that place text, paint rules and draw
// XObjects. Nothing here recurses: forms are frames, not calls.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/checked.h"
#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_reader.h"

namespace ravlin {

namespace {

constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};

void setIdentity(double* m) { std::copy_n(kIdentity, 6, m); }

// m := n x m, the product PDF writes as "n m" (cm concatenates this way).
void premultiply(double* m, const double* n) {
  const double a = n[0] * m[0] + n[1] * m[2];
  const double b = n[0] * m[1] + n[1] * m[3];
  const double c = n[2] * m[0] + n[3] * m[2];
  const double d = n[2] * m[1] + n[3] * m[3];
  const double e = n[4] * m[0] + n[5] * m[2] + m[4];
  const double f = n[4] * m[1] + n[5] * m[3] + m[5];
  m[0] = a, m[1] = b, m[2] = c, m[3] = d, m[4] = e, m[5] = f;
}

// A point of the content through the CTM onto the displayed page, where
// the text lines are measured too.
void toDisplay(const PdfContentState& s, double x, double y, double* px, double* py) {
  const double* m = s.ctm;
  const double* d = s.display;
  const double u = m[0] * x + m[2] * y + m[4];
  const double v = m[1] * x + m[3] * y + m[5];
  *px = d[0] * u + d[2] * v + d[4];
  *py = d[1] * u + d[3] * v + d[5];
}

// The last `n` operands as numbers, or false.
bool numbers(const PdfContentState& s, uint32_t n, double* out) {
  if (s.operandCount < n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const std::optional<double> v = pdfValueAsNumber(s.operands[s.operandCount - n + i]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

void pushOperand(PdfContentState& s, const PdfValue& v) {
  if (s.operandCount == kPdfMaxOperands) {
    std::memmove(s.operands, s.operands + 1, sizeof(PdfValue) * (kPdfMaxOperands - 1));
    --s.operandCount;
  }
  s.operands[s.operandCount++] = v;
}

// From the position after "BI": past the first "EI" that stands alone
// between white space (or the start and end of the data).
void skipInlineImage(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  for (uint64_t i = lx.pos; i + 1 < s.size(); ++i) {
    if (s[i] != 'E' || s[i + 1] != 'I') continue;
    const bool before = i == 0 || isPdfWhiteSpace(static_cast<uint8_t>(s[i - 1]));
    const bool after = i + 2 == s.size() || isPdfWhiteSpace(static_cast<uint8_t>(s[i + 2]));
    if (before && after) {
      lx.pos = i + 2;
      return;
    }
  }
  lx.pos = s.size();
}

// Spends the work of one token that took `bytes` of its stream; false once
// the read's budget is gone.
bool spendWork(PdfContentState& s, uint64_t bytes) {
  const uint64_t cost = (1 + bytes / 16) * s.workScale;
  if (s.contentWork < cost) {
    s.contentWork = 0;
    return false;
  }
  s.contentWork -= cost;
  return true;
}

PdfSavedState saveState(const PdfContentState& s) {
  PdfSavedState saved;
  std::copy_n(s.ctm, 6, saved.ctm);
  saved.font = s.font;
  saved.fontSize = s.fontSize;
  saved.leading = s.leading;
  saved.charSpacing = s.charSpacing;
  saved.wordSpacing = s.wordSpacing;
  saved.horizontalScale = s.horizontalScale;
  return saved;
}

void restoreState(PdfContentState& s, const PdfSavedState& saved) {
  std::copy_n(saved.ctm, 6, s.ctm);
  s.font = saved.font;
  s.fontSize = saved.fontSize;
  s.leading = saved.leading;
  s.charSpacing = saved.charSpacing;
  s.wordSpacing = saved.wordSpacing;
  s.horizontalScale = saved.horizontalScale;
}

// The frame drawn by a form ends: what it did to the CTM and the state
// stack does not outlive it.
void popFrame(PdfContentState& s) {
  PdfStreamFrame& f = s.frames[--s.frameCount];
  restoreState(s, f.saved);
  s.qDepth = f.savedQDepth;
}

// Enters a form: its content runs with its own resources (or the
// caller's), under its /Matrix, and the CTM and state stack it leaves are
// those it found.
void pushForm(PdfContentState& s, const PdfXObject& form) {
  // A form drawing itself, directly or through others, is not entered
  // again: that would only repeat the same text until the stack is full.
  for (uint32_t i = 0; i < s.frameCount; ++i) {
    if (s.frames[i].form == form.stream) return;
  }
  if (s.frameCount >= kPdfMaxStreamFrames) return;
  PdfStreamFrame& f = s.frames[s.frameCount];
  f.lexer = PdfLexer{form.content, 0, &s.page};
  f.resources = form.resources ? form.resources : s.frames[s.frameCount - 1].resources;
  f.form = form.stream;
  f.saved = saveState(s);
  f.savedQDepth = s.qDepth;
  premultiply(s.ctm, form.matrix);
  ++s.frameCount;
}

// A font by its resource name, through the name cache.
Status selectFont(PdfContentState& s, std::string_view name) {
  const std::optional<PdfDict> resources = s.frames[s.frameCount - 1].resources;
  RV_TRY(makeNameKey(s, resources ? resources->data() : nullptr, 'F', name));
  if (const PdfNamedResource* known = s.names.find(s.nameKey.view())) {
    if (known->error != Error::None) return known->error;
    s.font = known->index == kNone ? nullptr : s.fonts[known->index];
    return kOk;
  }
  Result<PdfFont*> font = loadPdfFont(s, resources, name);
  if (!font.ok()) {
    if (font.error() == Error::OutOfMemory) return Error::OutOfMemory;
    RV_TRY(rememberName(s, PdfNamedResource{kNone, font.error()}));
    return font.error();
  }
  s.font = *font;
  return rememberName(s, PdfNamedResource{*font == nullptr ? kNone : (*font)->index, Error::None});
}

enum class Op : uint8_t {
  none, q, Q, cm, BT, ET, Tf, Td, TD, Tm, Tstar, TL, Tc, Tw, Tz, Tj, quote, dquote, TJ, Do, BI,
  m, l, re, paint, n, BMC, BDC, EMC,
};

Op operatorOf(std::string_view k) {
  switch (k.size()) {
    case 1:
      switch (k[0]) {
        case 'q': return Op::q;
        case 'Q': return Op::Q;
        case '\'': return Op::quote;
        case '"': return Op::dquote;
        case 'm': return Op::m;
        case 'l': return Op::l;
        case 'n': return Op::n;
        case 'S': case 's': case 'f': case 'F': case 'B': case 'b': return Op::paint;
        default: return Op::none;
      }
    case 2:
      if (k == "Tj") return Op::Tj;
      if (k == "TJ") return Op::TJ;
      if (k == "Td") return Op::Td;
      if (k == "TD") return Op::TD;
      if (k == "Tf") return Op::Tf;
      if (k == "Tm") return Op::Tm;
      if (k == "T*") return Op::Tstar;
      if (k == "TL") return Op::TL;
      if (k == "Tc") return Op::Tc;
      if (k == "Tw") return Op::Tw;
      if (k == "Tz") return Op::Tz;
      if (k == "BT") return Op::BT;
      if (k == "ET") return Op::ET;
      if (k == "cm") return Op::cm;
      if (k == "re") return Op::re;
      if (k == "Do") return Op::Do;
      if (k == "BI") return Op::BI;
      if (k == "f*" || k == "B*" || k == "b*") return Op::paint;
      return Op::none;
    case 3:
      if (k == "BMC") return Op::BMC;
      if (k == "BDC") return Op::BDC;
      if (k == "EMC") return Op::EMC;
      return Op::none;
    default:
      return Op::none;
  }
}

// The /ActualText of a BDC's properties (given inline, or by name in the
// resources' /Properties), as UTF-8 in the page arena, with controls made
// spaces; none without one. A damaged property list is no span: it only
// names what the glyphs already show.
Result<std::optional<std::string_view>> actualTextOf(PdfContentState& s, const PdfValue& properties) {
  PdfDocument& doc = s.doc;
  PdfValue value = properties;
  if (value.tag == PdfTag::name) {
    const std::optional<PdfDict> resources = s.frames[s.frameCount - 1].resources;
    if (!resources) return std::optional<std::string_view>{};
    Result<std::optional<PdfValue>> all = pdfDictLookup(doc, *resources, "Properties");
    if (!all.ok() && all.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (!all.ok() || !*all) return std::optional<std::string_view>{};
    const std::optional<PdfDict> dict = pdfDictOf(**all);
    const std::optional<PdfValue> named = dict ? pdfDictGet(*dict, value.text()) : std::nullopt;
    if (!named) return std::optional<std::string_view>{};
    value = *named;
  }
  Result<PdfValue> resolved = pdfFollowRefs(doc, value);
  if (!resolved.ok() && resolved.error() == Error::OutOfMemory) return Error::OutOfMemory;
  const std::optional<PdfDict> dict = resolved.ok() ? pdfDictOf(*resolved) : std::nullopt;
  if (!dict) return std::optional<std::string_view>{};
  Result<std::optional<PdfValue>> text = pdfDictLookup(doc, *dict, "ActualText");
  if (!text.ok() && text.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!text.ok() || !*text || (*text)->tag != PdfTag::string) return std::optional<std::string_view>{};
  RV_TRY_ASSIGN(const std::string_view utf8, decodePdfTextString(s.page, (*text)->text()));
  ByteBuffer clean(&s.page);
  for (const char c : utf8) RV_TRY(clean.push(static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? ' ' : c));
  if (!mayHoldRightToLeft(clean.view())) return std::optional<std::string_view>{clean.view()};
  // The span's text reads in logical order; the line it joins is drawn
  // as it looks, and is put in logical order as a whole with its paragraph.
  RV_TRY(pdfTextAsDrawn(clean.view(), s.bidi));
  RV_TRY_ASSIGN(const std::string_view drawn, copyText(s.page, s.bidi.text.view()));
  return std::optional<std::string_view>{drawn};
}

Status runOperator(PdfContentState& s, Op op) {
  double v[6];
  switch (op) {
    case Op::none:
    case Op::ET:
      return kOk;
    case Op::q:
      if (s.qDepth < kPdfMaxSavedStates) s.saved[s.qDepth++] = saveState(s);
      return kOk;
    case Op::Q:
      // A form's Q cannot restore what was saved before the form began.
      if (s.qDepth > s.frames[s.frameCount - 1].savedQDepth) restoreState(s, s.saved[--s.qDepth]);
      return kOk;
    case Op::cm:
      if (numbers(s, 6, v)) premultiply(s.ctm, v);
      return kOk;
    case Op::BT:
      // The end of the last string stays where it was in page space: a new
      // text object does not make it less certain. Producers that draw
      // every portion of a line in its own text object (a list's bullet,
      // then its text after a tab) still need the narrow word-space test.
      setIdentity(s.tm);
      setIdentity(s.tlm);
      return kOk;
    case Op::Tf:
      if (s.operandCount != 2 || s.operands[0].tag != PdfTag::name) return kOk;
      if (const std::optional<double> size = pdfValueAsNumber(s.operands[1])) s.fontSize = *size;
      return selectFont(s, s.operands[0].text());
    case Op::Td:
      return numbers(s, 2, v) ? moveTextPosition(s, v[0], v[1]) : kOk;
    case Op::TD:
      if (!numbers(s, 2, v)) return kOk;
      s.leading = -v[1];
      return moveTextPosition(s, v[0], v[1]);
    case Op::Tm:
      if (numbers(s, 6, v)) {
        std::copy_n(v, 6, s.tm);
        std::copy_n(v, 6, s.tlm);
      }
      return kOk;
    case Op::Tstar:
      return moveTextPosition(s, 0, -s.leading);
    case Op::TL:
      if (numbers(s, 1, v)) s.leading = v[0];
      return kOk;
    case Op::Tc:
      if (numbers(s, 1, v)) s.charSpacing = v[0];
      return kOk;
    case Op::Tw:
      if (numbers(s, 1, v)) s.wordSpacing = v[0];
      return kOk;
    case Op::Tz:
      if (numbers(s, 1, v)) s.horizontalScale = v[0] / 100;
      return kOk;
    case Op::Tj:
      if (s.operandCount == 1 && s.operands[0].tag == PdfTag::string) return showText(s, s.operands[0].text());
      return kOk;
    case Op::quote:
      RV_TRY(moveTextPosition(s, 0, -s.leading));
      if (s.operandCount == 1 && s.operands[0].tag == PdfTag::string) return showText(s, s.operands[0].text());
      return kOk;
    case Op::dquote: {
      const std::optional<double> tw = s.operandCount >= 2 ? pdfValueAsNumber(s.operands[0]) : std::nullopt;
      const std::optional<double> tc = s.operandCount >= 2 ? pdfValueAsNumber(s.operands[1]) : std::nullopt;
      if (tw && tc) {
        s.wordSpacing = *tw;
        s.charSpacing = *tc;
      }
      RV_TRY(moveTextPosition(s, 0, -s.leading));
      if (s.operandCount == 3 && s.operands[2].tag == PdfTag::string) return showText(s, s.operands[2].text());
      return kOk;
    }
    case Op::TJ:
      if (s.operandCount == 1 && s.operands[0].tag == PdfTag::array) return showTextArray(s, s.operands[0].array());
      return kOk;
    case Op::Do: {
      if (s.operandCount != 1 || s.operands[0].tag != PdfTag::name) return kOk;
      RV_TRY_ASSIGN(const uint32_t form, doXObject(s, s.operands[0].text()));
      if (form != kNone) pushForm(s, s.xobjects[form]);
      return kOk;
    }
    case Op::BI:
      s.imagesOmitted = addSaturating(s.imagesOmitted, 1u);
      skipInlineImage(s.frames[s.frameCount - 1].lexer);
      return kOk;
    case Op::m:
      if (numbers(s, 2, v)) {
        toDisplay(s, v[0], v[1], &s.path.x, &s.path.y);
        s.path.hasPoint = true;
      }
      return kOk;
    case Op::l:
      if (numbers(s, 2, v)) {
        double x, y;
        toDisplay(s, v[0], v[1], &x, &y);
        addLineSegment(s.path, x, y);
      }
      return kOk;
    case Op::re:
      if (numbers(s, 4, v)) {
        double px, py, qx, qy;
        toDisplay(s, v[0], v[1], &px, &py);
        toDisplay(s, v[0] + v[2], v[1] + v[3], &qx, &qy);
        addRectanglePath(s.path, std::min(px, qx), std::min(py, qy), std::fabs(qx - px), std::fabs(qy - py));
      }
      return kOk;
    case Op::paint:
      return paintPath(s.path);
    case Op::n:
      s.path.clearPath();
      return kOk;
    case Op::BMC:
      s.markedDepth = addSaturating(s.markedDepth, 1u);
      return kOk;
    case Op::BDC: {
      s.markedDepth = addSaturating(s.markedDepth, 1u);
      if (s.actualTextDepth != 0 || s.operandCount != 2) return kOk;
      RV_TRY_ASSIGN(const std::optional<std::string_view> text, actualTextOf(s, s.operands[1]));
      if (!text) return kOk;
      s.actualTextDepth = s.markedDepth;
      s.actualText = *text;
      s.actualTextShown = false;
      return kOk;
    }
    case Op::EMC:
      if (s.markedDepth == 0) return kOk;
      if (s.markedDepth == s.actualTextDepth) s.actualTextDepth = 0;
      --s.markedDepth;
      return kOk;
  }
  return kOk;
}

// The interpretation proper; the caller sets up the page and finishes it.
Status runContent(PdfContentState& s) {
  PdfDocument& doc = s.doc;
  for (;;) {
    PdfStreamFrame& top = s.frames[s.frameCount - 1];
    PdfLexer& lx = top.lexer;
    const uint64_t start = lx.pos;
    const PdfToken t = nextPdfToken(lx);
    if (t.error == Error::OutOfMemory) return Error::OutOfMemory;
    // A lexer error ends the stream as its end would; the operands stay
    // for the frame below.
    if (t.error != Error::None || t.kind == PdfTokenKind::end) {
      if (s.frameCount == 1) return kOk;
      popFrame(s);
      continue;
    }
    switch (t.kind) {
      case PdfTokenKind::integer:
        pushOperand(s, PdfValue::makeInteger(t.integer));
        break;
      case PdfTokenKind::real:
        pushOperand(s, PdfValue::makeReal(t.real));
        break;
      case PdfTokenKind::string:
        pushOperand(s, PdfValue::makeBytes(PdfTag::string, t.bytes));
        break;
      case PdfTokenKind::name:
        pushOperand(s, PdfValue::makeBytes(PdfTag::name, t.bytes));
        break;
      case PdfTokenKind::arrayOpen:
      case PdfTokenKind::dictOpen: {
        lx.pos -= t.kind == PdfTokenKind::arrayOpen ? 1 : 2;
        Result<PdfValue> v = parsePdfObject(lx, s.limits.max_depth, doc.parseStacks);
        if (v.ok()) {
          pushOperand(s, *v);
        } else if (v.error() == Error::OutOfMemory) {
          return Error::OutOfMemory;
        } else if (v.error() == Error::LimitExceeded) {
          // Dropped, the operand would cut what its operator shows.
          doc.noteLimit(PdfBound::max_depth, s.limits.max_depth);
          s.pageLoss = PdfPageLoss::limit;
          return Error::LimitExceeded;
        } else {
          s.operandCount = 0;
        }
        break;
      }
      case PdfTokenKind::keyword: {
        const Status ran = runOperator(s, operatorOf(t.bytes));
        s.operandCount = 0;
        if (!ran.ok()) {
          s.pageLoss = ran.error() == Error::LimitExceeded ? PdfPageLoss::limit : PdfPageLoss::damaged;
          return ran;
        }
        break;
      }
      default:
        break;  // "]" and ">>" out of place
    }
    if (!spendWork(s, lx.pos - start)) {
      s.pageLoss = PdfPageLoss::work;
      return Error::LimitExceeded;
    }
  }
}

}  // namespace

PdfContentState::PdfContentState(PdfDocument& d, Arena& a, DocumentBuilder* b, const Limits& l)
    : doc(d),
      arena(a),
      page(a.backing()),
      builder(b),
      limits(l),
      lineText(&a),
      lineRunsOpen(&a),
      lineStrings(&a),
      bidi(&a),
      lines(&a),
      lineTexts(&a),
      lineRuns(&a),
      pageHeights(&a),
      path(&a),
      grids(&a),
      gridBoundaries(&a),
      anchors(&a),
      fonts(&a),
      xobjects(&a),
      nameKey(&a) {
  const HashSeed seed = randomHashSeed();
  fontsByIdentity.bind(&a, seed);
  xobjectsByStream.bind(&a, seed);
  names.bind(&a, seed);
  const uint64_t size = d.input.size();
  heldTextBound = l.max_decoded_text_bytes;
  heldLinesBound = l.max_nodes;
  if (b != nullptr && b->countPastTreeLimits) {
    heldTextBound = std::max(heldTextBound, Limits{}.max_decoded_text_bytes);
    heldLinesBound = std::max<uint64_t>(heldLinesBound, Limits{}.max_nodes);
  }
  contentWork = addSaturating(kPdfBaseContentWork, mulSaturating<uint64_t>(size, kPdfContentWorkPerByte));
  cmapWork = addSaturating(kPdfBaseCmapWork, mulSaturating<uint64_t>(size, kPdfCmapWorkPerByte));
}

Status initPdfContentState(PdfContentState& s) {
  RV_TRY_ASSIGN(s.defaultFont, makeDefaultPdfFont(s.arena));
  return kOk;
}

Status makeNameKey(PdfContentState& s, const void* scope, char kind, std::string_view name) {
  s.nameKey.clear();
  const auto identity = reinterpret_cast<uintptr_t>(scope);
  RV_TRY(s.nameKey.append(reinterpret_cast<const char*>(&identity), sizeof identity));
  RV_TRY(s.nameKey.push(kind));
  return s.nameKey.append(name);
}

Status rememberName(PdfContentState& s, PdfNamedResource value) {
  RV_TRY_ASSIGN(const std::string_view key, copyText(s.arena, s.nameKey.view()));
  return s.names.insert(key, value).status();
}

Status interpretPdfPage(PdfContentState& s, std::string_view content, std::optional<PdfDict> resources,
                        uint32_t page) {
  setIdentity(s.ctm);
  setIdentity(s.tm);
  setIdentity(s.tlm);
  s.qDepth = 0;
  s.font = nullptr;
  s.fontSize = 0;
  s.leading = s.charSpacing = s.wordSpacing = 0;
  s.horizontalScale = 1;
  s.lastFontHasWidths = false;
  s.markedDepth = s.actualTextDepth = 0;
  RV_TRY(flushTextLine(s));
  s.pageIndex = page;
  s.path.reset();
  s.operandCount = 0;
  s.frames[0] = PdfStreamFrame{PdfLexer{content, 0, &s.page}, resources, nullptr, PdfSavedState{}, 0};
  s.frameCount = 1;
  s.pageLoss = PdfPageLoss::damaged;
  RV_TRY(runContent(s));
  RV_TRY(flushTextLine(s));
  return detectRuledGrid(s.path, s.page, page, s.grids, s.gridBoundaries);
}

}  // namespace ravlin
