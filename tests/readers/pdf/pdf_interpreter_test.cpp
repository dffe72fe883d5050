// The content interpreter and text showing: where strings land, when they
// start a line or need a word space, what fonts map codes to, how forms are
// entered and left, which paths are rules and grids, and which images are
// extracted.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_paragraph_direction.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/pdf_reader_support.h"

namespace ravlin {
namespace {

using testing::makePdf;
using testing::PdfConversion;
using testing::PdfRecipe;

// Builds the text of an indirect stream object with /Length set to the byte count of `data`,
// written after the given entries. For example, streamObject("", "ab") gives "<<  /Length 2 >>",
// then "stream", "ab" and "endstream" on lines of their own.
std::string streamObject(std::string_view dict, std::string_view data) {
  return "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
         "\nendstream";
}

// Interprets every page of a file made from `recipe` on one content state,
// without the layout phase or a builder.
struct Interpreted {
  // The initializer list relies on the declaration order of the fields below. `doc` takes `arena`,
  // `file` and `limits`, and `state` takes `doc` and `arena`, so all of them must already be built
  // when these two are made.
  explicit Interpreted(const PdfRecipe& recipe, const Limits& lim = Limits{})
      : file(makePdf(recipe)), limits(lim), doc(arena, file, limits), state(doc, arena, nullptr, limits) {
    // Dereferencing the start-xref lookup assumes makePdf always writes a findable startxref. The
    // EXPECT only records a failure and does not stop the constructor.
    EXPECT_TRUE(loadPdfXrefChain(doc, *findPdfStartXref(file)).ok());
    EXPECT_TRUE(initPdfContentState(state).ok());
    // Page i's dictionary is read as object 100 + 2i and its content stream as object 101 + 2i.
    // For example, the second page uses objects 102 and 103. Every page runs on the same `state`,
    // so fonts, forms and the pending line carry over from page to page.
    for (uint32_t page = 0; page < recipe.pages.size(); ++page) {
      const PdfValue pageDict = *resolvePdfObject(doc, 100 + 2 * page);
      // The first `*` unwraps the lookup's result and the second unwraps the optional entry. Every
      // recipe here therefore needs a /Resources entry on each page.
      const std::optional<PdfValue> resources = *pdfDictLookup(doc, *pdfDictOf(pageDict), "Resources");
      const PdfValue content = *resolvePdfObject(doc, 101 + 2 * page);
      // The stream is decoded through its filters before interpretation, so the recipes may give
      // compressed or ASCII-encoded content.
      const std::string_view bytes = *decodePdfStream(doc, content, state.page);
      // Each page's status is kept rather than asserted, so a test can check that a bad resource
      // did not fail a page (see AnUndecodableToUnicodeFallsBack).
      statuses.push_back(interpretPdfPage(state, bytes, pdfDictOf(*resources), page));
    }
    // The line being built when the last page ends is not in `state.lines` until it is flushed.
    // Without this call the last line of every case would be missing.
    EXPECT_TRUE(flushTextLine(state).ok());
    // Lines holding right-to-left text are put in reading order as the
    // reader does it, once all are collected.
    EXPECT_TRUE(orderPdfParagraphs(state).ok());
  }

  // Returns the text of every collected line in order, after the paragraph ordering done in the
  // constructor.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const PdfTextLine& l : state.lines) out.push_back(text(l));
    return out;
  }
  // Line texts are stored back to back in one buffer. Each line holds its offset and length into
  // it.
  std::string text(const PdfTextLine& l) const {
    return std::string(state.lineTexts.view().substr(static_cast<size_t>(l.textOffset), l.textLength));
  }
  // "x,y size" of line `i`, rounded to tenths.
  std::string place(size_t i) const {
    const PdfTextLine& l = state.lines[i];
    // A buffer of 96 characters holds three "%.1f" values for any coordinates these pages produce.
    char text[96];
    std::snprintf(text, sizeof text, "%.1f,%.1f %.1f", l.startX, l.baseline, l.size);
    return text;
  }
  // A line's runs are contiguous in `lineRuns`: `runCount` of them, starting at `firstRun`.
  std::vector<double> runXs(size_t i) const {
    std::vector<double> out;
    const PdfTextLine& l = state.lines[i];
    for (uint32_t r = 0; r < l.runCount; ++r) out.push_back(state.lineRuns[l.firstRun + r].x);
    return out;
  }

  // The order of these fields is the order of construction (see the initializer list), and nothing
  // may be moved above what it depends on.
  std::string file;
  Limits limits;
  Arena arena;
  PdfDocument doc;
  PdfContentState state;
  std::vector<Status> statuses;
};

// Makes a recipe of a single page whose content stream is `content`. The other recipe fields keep
// their defaults.
PdfRecipe onePage(std::string content) { return PdfRecipe{{std::move(content)}}; }

// Concatenates `text` `times` times. A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// --- where text lands and how it is spaced

TEST(PdfTextShowing, WordSpacesAndLineBreaksFollowPositions) {
  // One content stream and the lines it should produce. An empty vector means no line at all.
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  // F1 has widths (500 each: 5 units a glyph at size 10), F0 has none
  // (default width 500 too, but positions are not trusted as much).
  const Case cases[] = {
      {"1 unit after the end of the last string: no space",
       "BT /F1 10 Tf 72 700 Td (AB) Tj 11 0 Td (CD) Tj ET", {"ABCD"}},
      {"2 units after: a space", "BT /F1 10 Tf 72 700 Td (AB) Tj 12 0 Td (CD) Tj ET", {"AB CD"}},
      {"without widths 9 units is still one word", "BT /F0 10 Tf 72 700 Td (AB) Tj 1 0 0 1 91 700 Tm (CD) Tj ET",
       {"ABCD"}},
      {"without widths 11 units is a space", "BT /F0 10 Tf 72 700 Td (AB) Tj 1 0 0 1 93 700 Tm (CD) Tj ET",
       {"AB CD"}},
      {"without widths a move right on the line is a space", "BT /F0 10 Tf 72 700 Td (AB) Tj 1 0 Td (CD) Tj ET",
       {"AB CD"}},
      {"but not a move left", "BT /F0 10 Tf 72 700 Td (AB) Tj -1 0 Td (CD) Tj ET", {"ABCD"}},
      {"TJ moves by its numbers with widths", "BT /F1 10 Tf 72 700 Td [(Hel) -500 (lo)] TJ ET", {"Hel lo"}},
      {"a small TJ number is kerning", "BT /F1 10 Tf 72 700 Td [(Hel) -100 (lo)] TJ ET", {"Hello"}},
      {"without widths a large TJ number is a space", "BT /F0 10 Tf 72 700 Td [(Hel) -500 (lo)] TJ ET", {"Hel lo"}},
      {"without widths a small one is not", "BT /F0 10 Tf 72 700 Td [(Hel) -100 (lo)] TJ ET", {"Hello"}},
      {"3 units lower continues the line", "BT /F1 10 Tf 72 700 Td (A) Tj 5 -3 Td (B) Tj ET", {"AB"}},
      {"5 units lower starts a new line", "BT /F1 10 Tf 72 700 Td (A) Tj 5 -5 Td (B) Tj ET", {"A", "B"}},
      {"T* and ' use the leading", "BT /F1 10 Tf 14 TL 72 700 Td (A) Tj T* (B) Tj (C) ' ET", {"A", "B", "C"}},
      {"\" sets word and character spacing", "BT /F1 10 Tf 14 TL 72 700 Td 0 0 (Z) \" ET", {"Z"}},
      {"a new text object keeps the word-space test of the last string",
       "BT /F1 10 Tf 72 700 Td (A) Tj ET BT /F1 10 Tf 80 700 Td (B) Tj ET", {"A B"}},
      {"a string left of the last one is a word of its own",
       "BT /F1 10 Tf 200 700 Td (B) Tj -100 0 Td (A) Tj ET", {"B A"}},
      {"an overprint slightly left is not", "BT /F1 10 Tf 200 700 Td (B) Tj -0.5 0 Td (B) Tj ET", {"BB"}},
      {"white space at the ends is trimmed", "BT /F1 10 Tf 72 700 Td (  A  ) Tj ET", {"A"}},
      {"a line of spaces is no line", "BT /F1 10 Tf 72 700 Td (   ) Tj ET", {}},
  };
  // Worked numbers: with F1 at size 10, "(AB) Tj" at 72 ends at 82. "11 0 Td" moves the line start
  // to 83, a 1-unit gap, while "12 0 Td" leaves 2. With F0, "Tm" at 91 or 93 leaves a gap of 9 or
  // 11 units. A TJ number of -500 moves 500/1000 x 10 = 5 units right. Each case gets a fresh
  // Interpreted, so no state leaks between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Interpreted r(onePage(c.content));
    EXPECT_EQ(r.texts(), c.lines);
  }
}

TEST(PdfTextShowing, RunsStartWhereAStringStandsApart) {
  // "Td" moves the line start, not the end of the last string. "(Name)" starts at 72, "100 0 Td"
  // puts "(Value)" at 172, and "Tm" sets "(X)" at 300. This gives three runs on one line.
  Interpreted r(onePage("BT /F1 10 Tf 72 700 Td (Name) Tj 100 0 Td (Value) Tj 1 0 0 1 300 700 Tm (X) Tj ET"));
  ASSERT_EQ(r.texts(), std::vector<std::string>{"Name Value X"});
  // Each run keeps the x where its string was placed, even though the text joins them with single
  // spaces.
  EXPECT_EQ(r.runXs(0), (std::vector<double>{72, 172, 300}));
}

// Fonts without accented letters (TeX's in the OT1 encoding) draw the
// accent and the letter as two glyphs, one over the other. F1's glyphs
// are 5 units wide at size 10; F2 adds the dotless i, the caron and the
// ogonek at codes 1 to 4, as wide; F4 has the letters a to z only.
TEST(PdfTextShowing, AccentsDrawnApartJoinTheirLetters) {
  // Same shape as the spacing cases: a description, content placed inside BT ... ET, and the
  // expected lines.
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"drawn before the letter and kerned back over it",
       "/F1 10 Tf 72 700 Td [(necess) (\\264) 500 (arios)] TJ", {"necess\xC3\xA1rios"}},
      {"drawn after it", "/F1 10 Tf 72 700 Td [(nai) 500 (\\250) (ve)] TJ", {"na\xC3\xAFve"}},
      {"under it", "/F1 10 Tf 72 700 Td [(compila) (\\270) 500 (c) (\\230) 500 (ao)] TJ",
       {"compila\xC3\xA7\xC3\xA3o"}},
      {"a dotless i takes the accent as i", "/F2 10 Tf 72 700 Td [(cient) (\\002) 500 (\\001ficos)] TJ",
       {"cient\xC3\xAD" "ficos"}},
      {"an accent ending a longer string", "/F2 10 Tf 72 700 Td [(p\\003) 500 (r)] TJ", {"p\xC5\x99"}},
      {"raised over a capital at the start of the line",
       "/F1 10 Tf 1 0 0 1 72 702.5 Tm (\\264) Tj 1 0 0 1 72 700 Tm (Ecole) Tj", {"\xC3\x89" "cole"}},
      {"set apart from the word by a wide letter", "/F1 10 Tf 72 700 Td [(CR) -200 (\\264) 700 (EDITO)] TJ",
       {"CR\xC3\x89" "DITO"}},
      {"after a word space", "/F1 10 Tf 72 700 Td [(de) -600 (\\264) 500 (Ecole)] TJ", {"de \xC3\x89" "cole"}},
      {"two accents over one letter", "/F1 10 Tf 72 700 Td [(e) 500 (\\210) 500 (\\264)] TJ", {"\xE1\xBA\xBF"}},
      {"the combining accent where no letter is precomposed", "/F1 10 Tf 72 700 Td [(q) 500 (\\264)] TJ",
       {"q\xCC\x81"}},
      {"an ogonek", "/F2 10 Tf 72 700 Td [(si) (\\004) 500 (e)] TJ", {"si\xC4\x99"}},
      {"a lone accent stays", "/F1 10 Tf 72 700 Td (a \\264 b) Tj", {"a \xC2\xB4 b"}},
      {"so does one beside a letter", "/F1 10 Tf 72 700 Td [(\\264) (a)] TJ", {"\xC2\xB4" "a"}},
      {"or over a digit", "/F1 10 Tf 72 700 Td [(1) 500 (\\264)] TJ", {"1\xC2\xB4"}},
      {"or on another line", "/F1 10 Tf 72 700 Td (\\264) Tj 0 -20 Td (a) Tj", {"\xC2\xB4", "a"}},
      {"a letter of a font without accents under one", "/F1 10 Tf 72 700 Td (\\257) Tj /F4 10 Tf 0 0 Td (y) Tj",
       {"\xC8\xB3"}},
  };
  // Every case gets the same three extra fonts, so the cases differ only in their content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRecipe recipe = onePage("BT " + c.content + " ET");
    // F1 is object 10, which is not set here, so makePdf is relied on to supply it as the font
    // with widths that the other tests use.
    recipe.resources = "<< /Font << /F1 10 0 R /F2 12 0 R /F4 13 0 R >> >>";
    // F2 keeps the widths of fontWithWidths and overrides codes 1 to 4 through /Differences on a
    // WinAnsiEncoding base.
    recipe.objects[12] = testing::fontWithWidths(
        "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /dotlessi /acute /caron /ogonek] >>");
    // Codes 97 to 122 are 26 codes, so exactly 26 widths of 500 are written: one width per code, 5
    // units at size 10.
    recipe.objects[13] = "<< /Type /Font /Subtype /Type1 /BaseFont /Italic /FirstChar 97 /LastChar 122 /Widths [" +
                         repeat("500 ", 26) + "] >>";
    Interpreted r(recipe);
    EXPECT_EQ(r.texts(), c.lines);
  }
  // The letter under a raised accent keeps its own baseline and start.
  Interpreted raised(onePage("BT /F1 10 Tf 1 0 0 1 73 702.5 Tm (\\264) Tj 1 0 0 1 72 700 Tm (Ecole) Tj ET"));
  // The joined line starts at the letter's 72,700, not at the accent's 73,702.5.
  EXPECT_EQ(raised.place(0), "72.0,700.0 10.0");
}

// Right-to-left text drawn as it looks: F3 maps a to d to the Hebrew
// letters alef to dalet, f to the lam-alef ligature and g to waw; its
// glyphs are 5 units wide at size 10.
PdfRecipe rightToLeftPage(const std::string& content) {
  // Wraps `content` in a text object already set to F3 at size 10. The cases then only give
  // positions and strings.
  PdfRecipe recipe = onePage("BT /F3 10 Tf " + content + " ET");
  recipe.resources = "<< /Font << /F3 14 0 R >> >>";
  // /ToUnicode overrides the WinAnsi meaning of the mapped codes. Codes it does not list, such as
  // the digits and Latin letters used below, fall back to the encoding.
  recipe.objects[14] = testing::fontWithWidths("/Encoding /WinAnsiEncoding /ToUnicode 15 0 R");
  // The count 6 before beginbfchar matches the six pairs. Code 66 maps to two UTF-16 units, which
  // is how one glyph yields two letters.
  recipe.objects[15] = streamObject("", "6 beginbfchar <61> <05D0> <62> <05D1> <63> <05D2> <64> <05D3> "
                                        "<66> <06440627> <67> <0648> endbfchar");
  return recipe;
}

TEST(PdfTextShowing, RightToLeftLinesReadInLogicalOrder) {
  struct Case {
    const char* what;
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"glyphs drawn from left to right", "72 700 Td (dcba) Tj", "\xD7\x90\xD7\x91\xD7\x92\xD7\x93"},
      {"words drawn from right to left, each from left to right",
       "1 0 0 1 200 700 Tm (ba) Tj 1 0 0 1 180 700 Tm (dc) Tj", "\xD7\x90\xD7\x91 \xD7\x92\xD7\x93"},
      {"glyphs drawn one by one from right to left",
       "1 0 0 1 200 700 Tm (a) Tj 1 0 0 1 195 700 Tm (b) Tj 1 0 0 1 190 700 Tm (c) Tj",
       "\xD7\x90\xD7\x91\xD7\x92"},
      {"numbers keep their order", "72 700 Td (2024 ba) Tj", "\xD7\x90\xD7\x91 2024"},
      {"so do Latin words", "72 700 Td (dc PDF 2.0 ba) Tj", "\xD7\x90\xD7\x91 PDF 2.0 \xD7\x92\xD7\x93"},
      {"a right-to-left word in a left-to-right line", "72 700 Td (Text ba in it.) Tj",
       "Text \xD7\x90\xD7\x91 in it."},
      {"punctuation at the end of a sentence", "72 700 Td (.ba) Tj", "\xD7\x90\xD7\x91."},
      {"a ligature of two letters", "72 700 Td (fg) Tj", "\xD9\x88\xD9\x84\xD8\xA7"},
      {"a span's actual text", "72 700 Td /Span << /ActualText <FEFF05D005D1> >> BDC (xy) Tj EMC",
       "\xD7\x90\xD7\x91"},
  };
  // Each expected value is the whole text of the page's single line, in logical order after
  // orderPdfParagraphs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Interpreted r(rightToLeftPage(c.content));
    EXPECT_EQ(r.texts(), std::vector<std::string>{c.text});
  }
  // Runs follow the text: the right one first, each where it stands.
  Interpreted r(rightToLeftPage("1 0 0 1 300 700 Tm (ba) Tj 1 0 0 1 100 700 Tm (dc) Tj"));
  ASSERT_EQ(r.texts(), std::vector<std::string>{"\xD7\x90\xD7\x91 \xD7\x92\xD7\x93"});
  // The runs are listed in reading order, right one first, yet each keeps its drawn x.
  EXPECT_EQ(r.runXs(0), (std::vector<double>{300, 100}));
  // The line's start is the leftmost run's x (100), not the first run's x.
  EXPECT_EQ(r.place(0), "100.0,700.0 10.0");
}

TEST(PdfInterpreter, MatricesPlaceTheText) {
  struct Case {
    const char* what;
    std::string content;
    std::string place;  // x,y size of the one line
  };
  const Case cases[] = {
      {"Tm and Tf", "BT /F1 12 Tf 1 0 0 1 30 40 Tm (A) Tj ET", "30.0,40.0 12.0"},
      {"the text matrix scales the size", "BT /F1 10 Tf 2 0 0 2 30 40 Tm (A) Tj ET", "30.0,40.0 20.0"},
      // The seventeenth operand pushed dropped the first; cm takes the
      // last six of what is left.
      {"cm after 24 numbers uses the last six",
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 2 0 0 2 10 20 cm BT /F1 10 Tf 1 0 0 1 30 40 Tm (A) Tj ET",
       "70.0,100.0 20.0"},
      {"33 nested q: the first Q restores what the 32nd saved",
       "1 0 0 1 5 0 cm " + repeat("q ", 32) + "2 0 0 2 0 0 cm q 3 0 0 3 0 0 cm Q BT /F1 10 Tf 1 0 0 1 100 100 Tm (A) "
       "Tj ET",
       "105.0,100.0 10.0"},
      {"Q without q changes nothing", "Q Q 1 0 0 1 5 5 cm BT /F1 10 Tf 1 0 0 1 10 10 Tm (A) Tj ET", "15.0,15.0 10.0"},
      // Measured along the baseline of text running up the page: x from
      // the bottom, y from the right edge (612 wide); the size is the
      // glyph height across the baseline.
      {"a turned text matrix scales a 1-unit font", "BT /F1 1 Tf 0 12 -12 0 100 72 Tm (A) Tj ET", "72.0,512.0 12.0"},
      {"a horizontal scale does not change the size", "BT /F1 10 Tf 0.5 0 0 1 30 40 Tm (A) Tj ET", "30.0,40.0 10.0"},
  };
  // Worked numbers for the first stack case: of the 24 numbers, only 9 to 18 followed by "2 0 0 2
  // 10 20" stay. cm takes the last six, so Tm 30,40 lands at 2x30+10 = 70 and 2x40+20 = 100, at
  // size 2x10 = 20. In the q case, the 33rd q is not kept, so Q returns to the CTM before the 2x
  // scale: translate 5 only, giving 105,100 at size 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Interpreted r(onePage(c.content));
    // ASSERT stops the case before place(0) could read past an empty `lines`.
    ASSERT_EQ(r.state.lines.size(), 1u);
    EXPECT_EQ(r.place(0), c.place);
  }
}

// Q brings back the font, size and spacing that q saved, as it does the
// CTM: producers wrap each piece of text in q ... Q with its own font and
// leave the text after it to the font outside. A form leaves them as it
// found them too.
TEST(PdfInterpreter, QRestoresTheTextState) {
  // The q ... Q block sets F2 at 20 with spacing, Tz 50 and a leading. The "plain" object sets no
  // font, so it shows whether Q brought back F1 at 10. The form Do then sets F2 at 30 inside
  // itself before "after".
  PdfRecipe recipe = onePage(
      "BT /F1 10 Tf ET "
      "q BT /F2 20 Tf 1 0 0 1 72 700 Tm 5 Tc 3 Tw 50 Tz 9 TL <0001> Tj ET Q "
      "BT 1 0 0 1 72 650 Tm (plain) Tj ET "
      "/Fm Do BT 1 0 0 1 72 600 Tm (after) Tj ET");
  recipe.resources = "<< /Font << /F1 10 0 R /F2 12 0 R >> /XObject << /Fm 20 0 R >> >>";
  // A Type0 font with Identity-H reads two-byte codes, so "<0001>" is one code. The empty
  // descendant dictionary gives no widths.
  recipe.objects[12] = "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< >>] "
                       "/ToUnicode 13 0 R >>";
  // Maps code 1 to "A". Without this, the two F2 strings would count as unmappable and show
  // nothing.
  recipe.objects[13] = streamObject("", "1 beginbfchar <0001> <0041> endbfchar");
  recipe.objects[20] = streamObject("/Type /XObject /Subtype /Form", "BT /F2 30 Tf 1 0 0 1 72 620 Tm <0001> Tj ET");
  Interpreted r(recipe);
  // The second "A" comes from the form and is its own line at y 620, between "plain" at 650 and
  // "after" at 600.
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"A", "plain", "A", "after"}));
  EXPECT_EQ(r.state.unmappable, 0u);
  ASSERT_EQ(r.state.lines.size(), 4u);
  // "plain" is at size 10: F1 from before the q, not F2 at 20.
  EXPECT_EQ(r.place(1), "72.0,650.0 10.0");
  EXPECT_EQ(r.place(3), "72.0,600.0 10.0");
  // After the page ends, the Tc 5, Tw 3, Tz 50 and TL 9 set inside q are all undone: the scale is
  // stored as a fraction, 1 for 100 percent.
  EXPECT_EQ(r.state.charSpacing, 0);
  EXPECT_EQ(r.state.wordSpacing, 0);
  EXPECT_EQ(r.state.horizontalScale, 1);
  EXPECT_EQ(r.state.leading, 0);
}

// Text drawn turned by the text matrix or the CTM makes the lines upright
// text makes: strings are placed along their own baseline.
TEST(PdfInterpreter, TurnedTextMakesTheLinesOfUprightText) {
  // Each case places three strings through their text matrices, plus an optional CTM set before
  // BT, and gives the expected start and baseline of the two lines in the turned frame.
  struct Case {
    const char* what;
    std::string setup;
    const char* at[3];      // text matrices of "Hello", "world" and "again"
    const char* places[2];  // of the two lines: the page turned to read them
  };
  const Case cases[] = {
      {"upright", "", {"1 0 0 1 72 700", "1 0 0 1 102 700", "1 0 0 1 72 686"}, {"72.0,700.0", "72.0,686.0"}},
      {"running up", "", {"0 1 -1 0 100 72", "0 1 -1 0 100 102", "0 1 -1 0 114 72"}, {"72.0,512.0", "72.0,498.0"}},
      {"upside down", "", {"-1 0 0 -1 540 92", "-1 0 0 -1 510 92", "-1 0 0 -1 540 106"}, {"72.0,700.0", "72.0,686.0"}},
      {"running down", "", {"0 -1 1 0 500 720", "0 -1 1 0 500 690", "0 -1 1 0 486 720"}, {"72.0,500.0", "72.0,486.0"}},
      {"turned by the CTM", "0 1 -1 0 612 0 cm", {"1 0 0 1 72 700", "1 0 0 1 102 700", "1 0 0 1 72 686"},
       {"72.0,700.0", "72.0,686.0"}},
      {"one glyph at a time", "", {"0 1 -1 0 100 72", "0 1 -1 0 100 102", "0 1 -1 0 114 72"},
       {"72.0,512.0", "72.0,498.0"}},
  };
  // Upright worked numbers: "Hello" at 72 ends at 72 + 5x5 = 97 and "world" starts at 102. The
  // 5-unit gap makes one line with a space, and "again" 14 units below starts the second line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hello = std::string(c.at[0]) + " Tm (Hello) Tj ";
    // This case replaces the single "Hello" string with five one-glyph strings. Each sits 5 units
    // further up the same turned baseline, at y 72, 77, 82, 87 and 92.
    if (std::string_view(c.what) == "one glyph at a time") {
      hello.clear();
      for (int i = 0; i < 5; ++i) {
        // `"Hello"[i]` is a char, and appending it to the std::string builds "(H)", "(e)" and so
        // on.
        hello += "0 1 -1 0 100 " + std::to_string(72 + 5 * i) + " Tm (" + "Hello"[i] + ") Tj ";
      }
    }
    // The setup, if any, goes before BT, so it changes the CTM and not the text matrix.
    Interpreted r(onePage(c.setup + " BT /F1 10 Tf " + hello + c.at[1] + " Tm (world) Tj " + c.at[2] +
                          " Tm (again) Tj ET"));
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"Hello world", "again"}));
    ASSERT_EQ(r.state.lines.size(), 2u);
    EXPECT_EQ(r.place(0), std::string(c.places[0]) + " 10.0");
    EXPECT_EQ(r.place(1), std::string(c.places[1]) + " 10.0");
  }
  // A string turned against the line's is a line of its own.
  Interpreted mixed(onePage("BT /F1 10 Tf 72 700 Td (Hello) Tj 0 1 -1 0 102 700 Tm (world) Tj ET"));
  EXPECT_EQ(mixed.texts(), (std::vector<std::string>{"Hello", "world"}));
}

// Each fault is followed by "(kept)", which must still show with the font and position set before
// it.
TEST(PdfInterpreter, OperandsThatAreNotUsableAreSkipped) {
  // A broken array empties the operands; a stray ">>" and an unknown
  // operator are ignored; strings inside dictionaries of marked content
  // are not text.
  Interpreted r(onePage("BT /F1 10 Tf 72 700 Td [(lost) ) ] TJ >> xyz /P << /MCID (no) >> BDC (kept) Tj EMC ET"));
  EXPECT_EQ(r.texts(), std::vector<std::string>{"kept"});
}

// --- fonts

TEST(PdfFonts, CodesMapThroughEncodingsAndDifferences) {
  // Each case adds `font` entries to a Type1 font dictionary, shows one hex string, and gives the
  // expected text and the count of codes that map to nothing.
  struct Case {
    const char* what;
    std::string font;
    std::string shown;  // a hex string
    std::string text;
    uint64_t unmappable;
  };
  const Case cases[] = {
      {"differences by glyph name", "/Encoding << /Differences [65 /Aacute /uni00E9 /u1F600 /foo /B] >>",
       "<4142434445>", "\xC3\x81\xC3\xA9\xF0\x9F\x98\x80" "DB", 0},
      {"a variant's suffix names the same character",
       "/Encoding << /Differences [33 /summation.v1 /one.sts /u1D45B.st /circumflexcmb.h5 /.notdef] >>",
       "<2122232425>", "\xE2\x88\x91" "1" "\xF0\x9D\x91\x9B" "\xCC\x82" "%", 0},
      {"ligatures are spelt out", "/Encoding << /Differences [1 /f_f /ff /f_f_i /ffl /fi /uniFB02] >>",
       "<010203040506>", "ffffffifflfifl", 0},
      {"letters with any accent", "/Encoding << /Differences [1 /eogonek.st /cacute /Scaron /zdotaccent /Ohungarumlaut] >>",
       "<0102030405>", "\xC4\x99\xC4\x87\xC5\xA0\xC5\xBC\xC5\x90", 0},
      {"Greek and mathematical names", "/Encoding << /Differences [1 /Delta /omega1 /integral /arrowright] >>",
       "<01020304>", "\xCE\x94\xCF\x96\xE2\x88\xAB\xE2\x86\x92", 0},
      {"a code out of range is ignored", "/Encoding << /Differences [300 /A] >>", "<0041>", "AA", 0},
      {"names stop at 255", "/Encoding << /Differences [255 /A /B] >>", "<FF00>", "A", 1},
      {"StandardEncoding curls the quotes", "", "<2760>", "\xE2\x80\x99\xE2\x80\x98", 0},
      {"WinAnsiEncoding does not", "/Encoding /WinAnsiEncoding", "<276080>", "'`\xE2\x82\xAC", 0},
      {"MacRomanEncoding", "/Encoding /MacRomanEncoding", "<80DB>", "\xC3\x84\xE2\x82\xAC", 0},
      {"a base encoding in the dictionary", "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [66 /C] >>",
       "<4142>", "AC", 0},
      {"undefined codes of StandardEncoding", "", "<A0C9>", "", 2},
      {"control characters are never text", "/Encoding << /Differences [65 /uni0009 /uni007F] >>", "<41420143>",
       "C", 3},
  };
  // Worked numbers: with [255 /A /B], only code 255 is named, so "<FF00>" gives "A" and code 0
  // counts once as unmappable. In the control case, codes 41 and 42 become a tab and DEL, and 01
  // is undefined. Only 43 shows, and 3 are counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRecipe recipe = onePage("BT /F2 10 Tf 72 700 Td " + c.shown + " Tj ET");
    recipe.resources = "<< /Font << /F2 12 0 R >> >>";
    // The font has no /Encoding unless the case adds one, so StandardEncoding applies.
    recipe.objects[12] = "<< /Type /Font /Subtype /Type1 /BaseFont /Sample " + c.font + " >>";
    Interpreted r(recipe);
    // An expected text of "" means that no line is made at all, not a line holding nothing.
    EXPECT_EQ(r.texts(), c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    EXPECT_EQ(r.state.unmappable, c.unmappable);
  }
}

// TeX's Type 1 fonts carry their encoding in the embedded program only:
// without it their ligatures and Greek letters would show as the
// StandardEncoding characters of their codes, or as nothing.
TEST(PdfFonts, AnEmbeddedType1ProgramGivesItsOwnEncoding) {
  // The clear-text part of a Type 1 program: an /Encoding array filled with .notdef, then four
  // named codes. The bytes after "eexec" lie in the encrypted part.
  const std::string program =
      "%!PS-AdobeFont-1.0: CMMI10 003.002\n/FontName /CMMI10 def\n/Encoding 256 array\n"
      "0 1 255 {1 index exch /.notdef put} for\ndup 11 /ff put\ndup 12 /fi put\ndup 33 /omega put\n"
      "dup 65 /Alpha put\nreadonly def\ncurrentfile eexec\n\x8f\x1a dup 66 /Beta put";
  // Each case adds entries to the same font dictionary and shows the same five codes, 0B 0C 21 41
  // 42.
  struct Case {
    const char* what;
    std::string extra;  // more entries of the font dictionary
    std::string text;
  };
  const Case cases[] = {
      {"the program's encoding", "", "fffi\xCF\x89\xCE\x91" "B"},
      {"/Differences change it", "/Encoding << /Differences [33 /exclam] >>", "fffi!\xCE\x91" "B"},
      {"a ToUnicode map wins", "/ToUnicode 14 0 R", "xyzwx"},
  };
  // Code 66 shows as "B" in the first two cases, so the "dup 66 /Beta put" after eexec is not read
  // as part of the encoding.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRecipe recipe = onePage("BT /F2 10 Tf 72 700 Td <0B0C214142> Tj ET");
    recipe.resources = "<< /Font << /F2 12 0 R >> >>";
    // The program reaches the font through /FontDescriptor and /FontFile (object 15).
    recipe.objects[12] = "<< /Type /Font /Subtype /Type1 /BaseFont /CMMI10 /FontDescriptor 13 0 R " + c.extra + " >>";
    recipe.objects[13] = "<< /Type /FontDescriptor /FontName /CMMI10 /FontFile 15 0 R >>";
    // Traced: 0B gives x by bfchar. The bfranges map 0C to y, 21 to z, and 41 to 42 onto w and x.
    // So "<0B0C214142>" reads "xyzwx".
    recipe.objects[14] = streamObject("", "1 beginbfchar <0B> <0078> endbfchar 1 beginbfrange <0C> <0C> <0079> "
                                          "<21> <21> <007A> <41> <42> <0077> endbfrange");
    // /Length1 is the length of the clear-text part: up to and including "eexec" and its newline
    // (find + 6).
    recipe.objects[15] = streamObject("/Length1 " + std::to_string(program.find("eexec") + 6), program);
    Interpreted r(recipe);
    EXPECT_EQ(r.texts(), std::vector<std::string>{c.text});
    // Every code has a meaning in each case, so none is counted.
    EXPECT_EQ(r.state.unmappable, 0u);
  }
}

// Each case gives a CMap body for a TrueType font, a hex string to show, and the expected text.
TEST(PdfFonts, ToUnicodeMapsCodes) {
  struct Case {
    const char* what;
    std::string cmap;
    std::string shown;
    std::string text;
  };
  const Case cases[] = {
      {"a range", "1 beginbfrange <0041> <0043> <0061> endbfrange", "<414243>", "abc"},
      {"a range in array form", "1 beginbfrange <00> <FF> [<0041> <0042>] endbfrange", "<000102>", "AB"},
      {"a ligature is spelt out", "2 beginbfchar <01> <FB01> <02> <00660069> endbfchar", "<0102>", "fifi"},
      {"a range of ligatures", "1 beginbfrange <01> <03> <FB00> endbfrange", "<010203>", "fffifl"},
      {"a surrogate pair", "1 beginbfchar <01> <D83DDE00> endbfchar", "<01>", "\xF0\x9F\x98\x80"},
      {"later entries win", "2 beginbfchar <41> <0078> <41> <0079> endbfchar", "<41>", "y"},
      {"a control character falls back to the encoding", "1 beginbfchar <41> <0009> endbfchar", "<41>", "A"},
      {"a broken CMap keeps what came before", "1 beginbfchar <41> <0078> endbfchar beginbfchar <42> (", "<4142>",
       "xB"},
  };
  // In the array-form case, codes 0 and 1 take the two array entries, and code 2, past the array's
  // end, shows nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRecipe recipe = onePage("BT /F2 10 Tf 72 700 Td " + c.shown + " Tj ET");
    recipe.resources = "<< /Font << /F2 12 0 R >> >>";
    recipe.objects[12] = "<< /Type /Font /Subtype /TrueType /BaseFont /Sample /ToUnicode 13 0 R >>";
    recipe.objects[13] = streamObject("", c.cmap);
    Interpreted r(recipe);
    EXPECT_EQ(r.texts(), std::vector<std::string>{c.text});
  }
}

// A ToUnicode map that cannot be decoded leaves the font without one: its
// text still shows through the encoding, on every page that uses it.
TEST(PdfFonts, AnUndecodableToUnicodeFallsBack) {
  // Both pages use the same font object, so a failure on the first page must not leave the second
  // page without text.
  PdfRecipe recipe{{"BT /F2 10 Tf 72 700 Td (Page one) Tj ET", "BT /F2 10 Tf 72 700 Td (Page two) Tj ET"}};
  recipe.resources = "<< /Font << /F2 12 0 R >> >>";
  recipe.objects[12] = "<< /Type /Font /Subtype /TrueType /BaseFont /Sample /Encoding /WinAnsiEncoding "
                     "/ToUnicode 13 0 R >>";
  // The data is declared as FlateDecode but is not a zlib stream, so decoding the CMap fails.
  recipe.objects[13] = streamObject("/Filter /FlateDecode", "this is not zlib");
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"Page one", "Page two"}));
  // The failed CMap must not fail either page.
  for (const Status& s : r.statuses) EXPECT_TRUE(s.ok());
}

TEST(PdfFonts, CompositeFontsUseTwoByteCodesAndCidWidths) {
  // Code 1 is in two ranges (the first wins), 2 and 3 in one each, 9 in
  // none (/DW).
  const std::string widths = "/DescendantFonts [<< /Subtype /CIDFontType2 /DW 250 /W [1 [600 700] 1 5 900] >>]";
  // Each code is shown in its own text object at its own y, so each gives a line. The last string
  // joins codes 1, 2 and 3, plus a leftover byte, on one line.
  PdfRecipe recipe = onePage("BT /F2 10 Tf 0 700 Td <0001> Tj ET BT /F2 10 Tf 0 680 Td <0002> Tj ET "
                         "BT /F2 10 Tf 0 660 Td <0003> Tj ET BT /F2 10 Tf 0 640 Td <0009> Tj ET "
                         "BT /F2 10 Tf 0 620 Td <00010002000300> Tj ET");
  recipe.resources = "<< /Font << /F2 12 0 R >> >>";
  recipe.objects[12] = "<< /Type /Font /Subtype /Type0 /BaseFont /Sample-Bold /Encoding /Identity-H " + widths +
                     " /ToUnicode 13 0 R >>";
  // One range maps codes 1 to 9 onto A to I, so code 9 reads "I".
  recipe.objects[13] = streamObject("", "1 beginbfrange <0001> <0009> <0041> endbfrange");
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"A", "B", "C", "I", "ABC"}));
  ASSERT_EQ(r.state.lines.size(), 5u);
  // "Sample-Bold" in /BaseFont marks the font as bold.
  EXPECT_TRUE(r.state.lines[0].allBold);
  // The last string's end: 6 + 7 + 9 units at size 10, the odd byte ignored.
  EXPECT_DOUBLE_EQ(r.state.lastEndX, 22);
  // Codes 1 and 2 come from the array form. Codes 3 and 5 come from the 1 to 5 range, which does
  // not override code 1. Codes 6 and 9 are in no range and take /DW.
  for (const auto& [code, width] : std::vector<std::pair<uint32_t, double>>{{1, 600}, {2, 700}, {3, 900}, {5, 900}, {6, 250}, {9, 250}}) {
    // F2 is the only font the page uses, so it is the first one loaded.
    EXPECT_EQ(compositeWidth(*r.state.fonts[0], code), width) << code;
  }
}

TEST(PdfFonts, ACompositeFontWithoutToUnicodeCountsItsCodes) {
  // Two two-byte codes, then a one-byte string in the same two-byte font.
  PdfRecipe recipe = onePage("BT /F2 10 Tf 0 700 Td <00010002> Tj (X) Tj ET");
  recipe.resources = "<< /Font << /F2 12 0 R >> >>";
  recipe.objects[12] = "<< /Type /Font /Subtype /Type0 /BaseFont /Sample /DescendantFonts [<< >>] >>";
  Interpreted r(recipe);
  EXPECT_EQ(r.state.unmappable, 2u);  // "X" is one odd byte: no code
  EXPECT_TRUE(r.texts().empty());
  // Every code advances, mapped or not: 1000 units each by default.
  EXPECT_DOUBLE_EQ(r.state.tm[4], 20);
}

TEST(PdfFonts, BoldComesFromTheFontName) {
  // The name may carry a subset prefix and any case of "bold". "Bol" shows that a part of the word
  // is not enough.
  for (const auto& [name, bold] : std::vector<std::pair<std::string, bool>>{
           {"ABCDEF+Sample-BoldItalic", true}, {"SampleBOLD", true}, {"Sample-Regular", false}, {"Bol", false}}) {
    SCOPED_TRACE(name);
    PdfRecipe recipe = onePage("BT /F2 10 Tf 72 700 Td (A) Tj ET");
    recipe.resources = "<< /Font << /F2 12 0 R >> >>";
    // Only /BaseFont differs between the cases, which isolates the name as the source of
    // `allBold`.
    recipe.objects[12] = "<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " >>";
    Interpreted r(recipe);
    ASSERT_EQ(r.state.lines.size(), 1u);
    EXPECT_EQ(r.state.lines[0].allBold, bold);
  }
}

// Type 3 glyphs are measured in their own space: /FontMatrix takes their
// widths to text space.
TEST(PdfFonts, Type3WidthsFollowTheFontMatrix) {
  PdfRecipe recipe = onePage("BT /F2 10 Tf 0 700 Td (AB) Tj ET");
  recipe.resources = "<< /Font << /F2 12 0 R >> >>";
  // The Type3 widths 60 and 40 are in glyph space, which /FontMatrix scales by 0.01. The
  // dictionary holds no glyph procedures, since only the widths and the names are used.
  recipe.objects[12] = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /LastChar 66 "
                     "/Widths [60 40] /Encoding << /Differences [65 /A /B] >> /CharProcs << >> >>";
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), std::vector<std::string>{"AB"});
  // Traced: (60 + 40) x 0.01 = 1 text-space unit, times size 10, ending at x 10 from 0.
  EXPECT_DOUBLE_EQ(r.state.lastEndX, 10);  // (60 + 40) / 100 x 10
}

// Overlapping ranges of a hostile CMap would each expand 65,536 codes;
// the work per font is bounded, and what was read still maps.
TEST(PdfFonts, CmapRangesHaveAWorkBound) {
  // The first range maps 0041 to "x" before any costly range. Each of the 2000 later ranges covers
  // 0100 to FFFF again.
  std::string cmap = "1 beginbfrange <0041> <0041> <0078> endbfrange ";
  for (int i = 0; i < 2000; ++i) cmap += "1 beginbfrange <0100> <FFFF> <4E00> endbfrange ";
  PdfRecipe recipe = onePage("BT /F2 10 Tf 0 700 Td <0041> Tj ET");
  recipe.resources = "<< /Font << /F2 12 0 R >> >>";
  recipe.objects[12] = "<< /Type /Font /Subtype /Type0 /BaseFont /Sample /ToUnicode 13 0 R >>";
  recipe.objects[13] = streamObject("", cmap);
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), std::vector<std::string>{"x"});
  ASSERT_EQ(r.state.fonts.size(), 1u);
  // The work counter stops exactly at the bound, and the entries stay within their own limit.
  EXPECT_EQ(r.state.fonts[0]->rangeWork, kPdfMaxCmapRangeWorkPerFont);
  EXPECT_LE(r.state.fonts[0]->unicodeEntries, kPdfMaxToUnicodeEntries);
}

// --- forms

// A marked-content span's /ActualText is the text of the glyphs it covers.
TEST(PdfMarkedContent, ActualTextReplacesTheGlyphsItCovers) {
  // Each case is shown inside BT with F1 at size 10 and 72,700, using the page resources below.
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"inline properties", "(A) Tj /Span << /ActualText (xyz) >> BDC (BBB) Tj EMC (C) Tj", {"AxyzC"}},
      {"UTF-16 text", "(A) Tj /Span << /ActualText <FEFF65E5> >> BDC (B) Tj EMC (C) Tj", {"A\xE6\x97\xA5" "C"}},
      {"named in the resources", "(A) Tj /Span /P1 BDC (B) Tj EMC", {"Axy"}},
      {"shown once for several strings", "/Span << /ActualText (fi) >> BDC (f) Tj (i) Tj EMC ( x) Tj", {"fi x"}},
      {"a section inside the span", "/Span << /ActualText (x) >> BDC /Artifact BMC (a) Tj EMC (b) Tj EMC (c) Tj",
       {"xc"}},
      {"an empty text drops the glyphs", "(A) Tj /Span << /ActualText () >> BDC (-) Tj EMC (B) Tj", {"AB"}},
      {"a span without it changes nothing", "/Span << /Lang (en) >> BDC (A) Tj EMC", {"A"}},
      {"a span that shows no glyph shows nothing", "/Span << /ActualText (x) >> BDC EMC (A) Tj", {"A"}},
      {"a stray EMC is ignored", "EMC (A) Tj /Span << /ActualText (x) >> BDC (B) Tj EMC", {"Ax"}},
      {"controls become spaces", "/Span << /ActualText (a\tb) >> BDC (B) Tj EMC", {"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // /P1 in /Properties carries /ActualText (xy) for the case that names its span by resource.
    PdfRecipe recipe = onePage("BT /F1 10 Tf 72 700 Td " + c.content + " ET");
    recipe.resources = "<< /Font << /F1 10 0 R >> /Properties << /P1 << /ActualText (xy) >> >> >>";
    Interpreted r(recipe);
    EXPECT_EQ(r.texts(), c.lines);
  }
  // Codes under the span are not lost: they are not counted.
  PdfRecipe composite = onePage("BT /F2 10 Tf 0 700 Td /Span << /ActualText (ok) >> BDC <00010002> Tj EMC ET");
  composite.resources = "<< /Font << /F2 12 0 R >> >>";
  composite.objects[12] = "<< /Type /Font /Subtype /Type0 /BaseFont /Sample /DescendantFonts [<< >>] >>";
  Interpreted r(composite);
  EXPECT_EQ(r.texts(), std::vector<std::string>{"ok"});
  // Codes covered by /ActualText are not counted as unmappable.
  EXPECT_EQ(r.state.unmappable, 0u);
}

TEST(PdfForms, FormsRunUnderTheirMatrixAndLeaveTheStateAsTheyFoundIt) {
  // The form is drawn before the page's own text object, so the page text shows what state the
  // form leaves behind.
  PdfRecipe recipe = onePage("/Fm Do BT /F1 10 Tf 1 0 0 1 10 10 Tm (after) Tj ET");
  recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << /Fm 20 0 R >> >>";
  // The form changes the CTM and leaves a q open; neither survives it.
  recipe.objects[20] = streamObject("/Type /XObject /Subtype /Form /Matrix [1 0 0 1 100 200]",
                                  "q 2 0 0 2 0 0 cm q BT /F1 10 Tf 0 0 Td (inside) Tj ET");
  Interpreted r(recipe);
  ASSERT_EQ(r.texts(), (std::vector<std::string>{"inside", "after"}));
  // /Matrix translates by 100,200 and the form's cm doubles the scale: text at 0,0 lands at
  // 100,200 at size 10 x 2 = 20.
  EXPECT_EQ(r.place(0), "100.0,200.0 20.0");
  // "after" is at 10,10 at size 10: the form's matrix, its cm and its open q are all gone.
  EXPECT_EQ(r.place(1), "10.0,10.0 10.0");
}

TEST(PdfForms, AFormOnTheStackIsNotEnteredAgain) {
  PdfRecipe recipe = onePage("/Fm Do");
  recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << /Fm 20 0 R >> >>";
  // The form draws its text and then calls itself twice. Neither call is entered while the form is
  // still running.
  recipe.objects[20] = streamObject("/Type /XObject /Subtype /Form",
                                  "BT /F1 10 Tf 0 700 Td (once) Tj ET /Fm Do /Fm Do");
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), std::vector<std::string>{"once"});
  // The form is loaded once, however often it is called.
  EXPECT_EQ(r.state.xobjects.size(), 1u);
}

TEST(PdfForms, OwnResourcesWinAndTheCallersAreInherited) {
  PdfRecipe recipe = onePage("/A Do /B Do");
  recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << /A 20 0 R /B 21 0 R >> >>";
  // Form A has its own /Resources, whose F1 is object 22. Form B has none and uses the page's F1.
  recipe.objects[20] = streamObject("/Type /XObject /Subtype /Form /Resources << /Font << /F1 22 0 R >> >>",
                                  "BT /F1 10 Tf 0 700 Td <01> Tj ET");
  recipe.objects[21] = streamObject("/Type /XObject /Subtype /Form", "BT /F1 10 Tf 0 600 Td (B) Tj ET");
  // Object 22 maps code 1 to Z. The "Z" line therefore proves that A took its own F1, not the
  // page's.
  recipe.objects[22] = "<< /Type /Font /Subtype /Type1 /Encoding << /Differences [1 /Z] >> >>";
  Interpreted r(recipe);
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"Z", "B"}));
}

// A few kilobytes in which each of seven forms draws the next a thousand
// times would take years: the read's budget of content work ends the page.
TEST(PdfForms, NestedFormsAreBoundedByTheWorkBudget) {
  // "start" is drawn before the forms are entered. The forms go through the full conversion
  // (PdfConversion), which reports what it skipped.
  PdfRecipe recipe = onePage("BT /F1 10 Tf 72 700 Td (start) Tj ET /X1 Do");
  std::string xobjects;
  // Levels 1 to 6 each call the next level 1000 times, and level 7 strokes one line: 1000^6 draws
  // of that line if nothing stopped them.
  for (int level = 1; level <= 7; ++level) {
    std::string body;
    if (level < 7) {
      for (int i = 0; i < 1000; ++i) body += "/X" + std::to_string(level + 1) + " Do\n";
    } else {
      body = "0 0 m 100 0 l S";
    }
    // Form N is object 20 + N, and it is named /XN in the page's /XObject dictionary built below.
    recipe.objects[static_cast<uint32_t>(20 + level)] = streamObject("/Type /XObject /Subtype /Form", body);
    xobjects += "/X" + std::to_string(level) + " " + std::to_string(20 + level) + " 0 R ";
  }
  recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << " + xobjects + ">> >>";
  PdfConversion r(makePdf(recipe));
  // The read must end without error. Hitting the budget is reported as a warning, not returned as
  // a failure.
  ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
  const Report* skipped = r.report("pdf.page-content-skipped");
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->severity, Severity::Warning);
  EXPECT_NE(skipped->problem.find("page 1 was not read to the end"), std::string_view::npos);
  // The text drawn before the forms still becomes the first block.
  EXPECT_EQ(r.blocks().front(), "p start");
}

// --- paths and grids

TEST(PdfPaths, StraightSegmentsBecomeRules) {
  // Each case gives a path and how many horizontal and vertical rules it should leave.
  struct Case {
    const char* what;
    std::string content;
    size_t horizontal;
    size_t vertical;
  };
  const Case cases[] = {
      {"a stroked line", "0 0 m 100 0 l S", 1, 0},
      {"a thin filled rectangle: its long edges", "10 10 100 1 re f", 2, 0},
      {"a tall one", "10 10 1 100 re f", 0, 2},
      {"a diagonal", "0 0 m 100 100 l S", 0, 0},
      {"a short stroke", "0 0 m 2 0 l S", 0, 0},
      {"n discards the path", "0 0 m 100 0 l n S", 0, 0},
      {"a rotated rectangle", "0 1 -1 0 300 0 cm 10 10 100 1 re f", 0, 2},
  };
  // Rectangle worked numbers: "10 10 100 1 re" is 100 long and 1 high, so its two long edges at y
  // 10 and y 11 are the rules. Its short edges are not. The rotated case turns the same rectangle
  // by the CTM, so the rules become vertical.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Interpreted r(onePage(c.content));
    EXPECT_EQ(r.state.path.horizontal.size(), c.horizontal);
    EXPECT_EQ(r.state.path.vertical.size(), c.vertical);
  }
}

TEST(PdfPaths, RulesClusterIntoGrids) {
  // Three horizontal rules at y 100, 150 and 200 and three vertical ones at x 0, 50 and 100
  // enclose a two-by-two grid.
  const std::string box = "0 100 m 100 100 l S 0 150 m 100 150 l S 0 200 m 100 200 l S "
                          "0 100 m 0 200 l S 50 100 m 50 200 l S 100 100 m 100 200 l S";
  Interpreted r(onePage(box));
  ASSERT_EQ(r.state.grids.size(), 1u);
  const PdfRuledGrid& g = r.state.grids[0];
  // A grid's boundaries are stored in `gridBoundaries` from `first`: the column boundaries, then
  // the row boundaries.
  const std::vector<double> bounds(r.state.gridBoundaries.begin() + g.first,
                                   r.state.gridBoundaries.begin() + g.first + g.columnBoundaries + g.rowBoundaries);
  EXPECT_EQ(bounds, (std::vector<double>{0, 50, 100, 100, 150, 200}));

  Arena arena;
  // Two rules of length 50 on an extent of 50. At 100 and 101.5 they merge into their mean,
  // 100.75. At 100 and 102.5 they stay two boundaries.
  const std::vector<std::pair<double, std::vector<double>>> cases = {{101.5, {100.75}}, {102.5, {100, 102.5}}};
  for (const auto& [second, expected] : cases) {
    const PdfSegment rules[2] = {{0, 100, 50, 100}, {0, second, 50, second}};
    Vec<double> out(&arena);
    ASSERT_TRUE(clusterRules(arena, rules, true, 50, out).ok());
    EXPECT_EQ(std::vector<double>(out.begin(), out.end()), expected);
  }
  // A rule shorter than 0.7 of the extent is no boundary.
  const PdfSegment partial[2] = {{0, 100, 100, 100}, {0, 200, 60, 200}};
  Vec<double> out(&arena);
  ASSERT_TRUE(clusterRules(arena, partial, true, 100, out).ok());
  EXPECT_EQ(std::vector<double>(out.begin(), out.end()), std::vector<double>{100});
}

TEST(PdfPaths, APageKeepsAtMost512Rules) {
  std::string content;
  // 600 horizontal strokes of length 100 at y 0 to 599, more than the page keeps.
  for (int i = 0; i < 600; ++i) content += "0 " + std::to_string(i) + " m 100 " + std::to_string(i) + " l S ";
  Interpreted r(onePage(content));
  // The extra rules are dropped, and `ruleOverflow` records that some were.
  EXPECT_EQ(r.state.path.horizontal.size(), kPdfMaxPageRules);
  EXPECT_TRUE(r.state.path.ruleOverflow);
}

// --- images

std::string imageObject(std::string_view dict, std::string_view data) {
  return streamObject("/Type /XObject /Subtype /Image " + std::string(dict), data);
}

TEST(PdfImages, ExtractableImagesBecomeMedia) {
  struct Case {
    const char* what;
    std::string object;
    // Each case gives the image object and the expected media type.
    const char* mime;  // null: omitted
  };
  const Case cases[] = {
      {"JPEG passes through", imageObject("/Filter /DCTDecode /Width 1 /Height 1", "\xFF\xD8jpeg"), "image/jpeg"},
      {"JPEG 2000 too", imageObject("/Filter [/JPXDecode] /Width 1 /Height 1", "jp2"), "image/jp2"},
      {"JPEG behind another filter is not", imageObject("/Filter [/ASCII85Decode /DCTDecode]", "x"), nullptr},
      {"RGB of 2 x 2 in 12 bytes", imageObject("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                               "abcdefghijkl"), "image/png"},
      {"RGB of 2 x 2 in 11 bytes", imageObject("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                               "abcdefghijk"), nullptr},
      {"gray 1 x 1 without data", imageObject("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", ""),
       nullptr},
      {"gray through ASCIIHex", imageObject("/Filter /AHx /Width 2 /Height 1 /ColorSpace /DeviceGray "
                                            "/BitsPerComponent 8", "00ff>"), "image/png"},
      {"CMYK", imageObject("/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", "abcd"), nullptr},
      {"1 bit", imageObject("/Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", "a"), nullptr},
      {"too wide", imageObject("/Width 65537 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image is drawn twice after the text, which shows whether it is extracted once and shown
    // twice.
    PdfRecipe recipe = onePage("BT /F1 10 Tf 72 700 Td (Text) Tj ET /Im Do /Im Do");
    recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << /Im 20 0 R >> >>";
    recipe.objects[20] = c.object;
    PdfConversion r(makePdf(recipe));
    ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
    // An image that is not extracted adds no media, is counted once in "pdf.images-omitted"
    // however often it is drawn, and leaves only the text block.
    if (c.mime == nullptr) {
      EXPECT_TRUE(r.doc.mediaResources.empty());
      ASSERT_NE(r.report("pdf.images-omitted"), nullptr);
      EXPECT_EQ(r.report("pdf.images-omitted")->count, 1u);
      EXPECT_EQ(r.blocks(), std::vector<std::string>{"p Text"});
      continue;
    }
    // Drawn twice: extracted once, shown twice.
    ASSERT_EQ(r.doc.mediaResources.size(), 1u);
    EXPECT_EQ(r.doc.text(r.doc.mediaResources[0].mime), c.mime);
    // Both draws show the same media, "pdf-image-1", as a block each.
    EXPECT_EQ(r.blocks(), (std::vector<std::string>{"p Text", "p ![pdf-image-1]", "p ![pdf-image-1]"}));
    EXPECT_EQ(r.report("pdf.images-omitted"), nullptr);
  }
}

TEST(PdfImages, InlineImagesAreSkippedAndCounted) {
  // The data holds "EI" between letters; only the one between white space
  // ends it.
  PdfConversion r(makePdf(onePage("BI /W 4 /H 1 /CS /G /BPC 8 ID aEIb EI BT /F1 10 Tf 72 700 Td (After) Tj ET")));
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.blocks(), std::vector<std::string>{"p After"});
  ASSERT_NE(r.report("pdf.images-omitted"), nullptr);
  // The inline image is counted once as omitted, and the text after it is still read.
  EXPECT_EQ(r.report("pdf.images-omitted")->count, 1u);
}

}  // namespace
}  // namespace ravlin
