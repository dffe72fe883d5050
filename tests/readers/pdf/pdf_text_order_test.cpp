// What the PDF reader knows about characters to put text back into reading
// order: bidirectional classes, the logical order of text drawn as it
// looks, and accents drawn apart from their letters.
#include <gtest/gtest.h>

#include <string>

#include "core/arena.h"
#include "readers/pdf/pdf_text_order.h"

namespace ravlin {
namespace {

TEST(PdfTextOrder, BidiClassesOfScripts) {
  struct Case {
    uint32_t codePoint;
    PdfBidiClass expected;
  };
  const Case cases[] = {
      {'a', PdfBidiClass::L},     {'7', PdfBidiClass::EN},     {' ', PdfBidiClass::ON},
      {'+', PdfBidiClass::ES},    {'%', PdfBidiClass::ET},     {',', PdfBidiClass::CS},
      {0x05D0, PdfBidiClass::R},  {0x0627, PdfBidiClass::AL},  {0x0663, PdfBidiClass::AN},   // alef, alef, 3
      {0x06F3, PdfBidiClass::EN}, {0x064E, PdfBidiClass::NSM}, {0x05B8, PdfBidiClass::NSM},  // Persian 3, fatha, qamats
      {0xFEFB, PdfBidiClass::AL}, {0xFB2A, PdfBidiClass::R},   {0x200F, PdfBidiClass::R},    // presentation forms, RLM
      {0x202B, PdfBidiClass::BN}, {0x200B, PdfBidiClass::BN},  {0x4E2D, PdfBidiClass::L},    // RLE, ZWSP, CJK
      {0x05FF, PdfBidiClass::R},  {0x08FF, PdfBidiClass::NSM}, {0x10FFFF, PdfBidiClass::L},  // unassigned Hebrew
  };
  for (const Case& c : cases) EXPECT_EQ(pdfBidiClass(c.codePoint), c.expected) << std::hex << c.codePoint;
}

TEST(PdfTextOrder, VisualTextReadsInLogicalOrder) {
  struct Case {
    const char* what;
    std::string visual;   // as drawn, left to right
    std::string logical;
    bool rightToLeft = true;
  };
  const Case cases[] = {
      {"Arabic words", "ملاعلاب ابحرم", "مرحبا بالعالم"},
      {"European digits keep their order", "انبتك 2024 ماع يف", "في عام 2024 كتبنا"},
      {"so do Arabic-Indic ones", "٢٠٢٤ ماع", "عام ٢٠٢٤"},
      {"and Persian ones", "و ۱۴۰۲ ددع", "عدد ۱۴۰۲ و"},
      {"a Latin name and version", "ةديدج PDF 2.0 ةخسن", "نسخة PDF 2.0 جديدة"},
      {"punctuation at the ends", ".123 ,םלוע םולש", "שלום עולם, 123."},
      {"a left-to-right line with a right-to-left phrase", "See the book ديدج باتك here.",
       "See the book كتاب جديد here.", false},
      {"vowel marks stay on their letters", "ٌباَتِك", "كِتَابٌ"},
      {"text without right-to-left letters stays", "Price 12.50 (net)", "Price 12.50 (net)", false},
      // Digits after Arabic letters are Arabic numbers, which a separator
      // or a terminator does not join.
      {"a year range in Arabic", "2024-2023 ماعلا", "العام 2023-2024"},
      {"a percentage in Arabic", "%50 رعسلا", "السعر 50%"},
      {"a sum in Arabic", "2+1 رعسلا", "السعر 1+2"},
      {"a decimal number in Arabic", "12.5 ةبسنلا", "النسبة 12.5"},
      {"but a European number after Hebrew letters", "50% ריחמה", "המחיר 50%"},
      {"and a range after Hebrew letters", "2023-2024 םינשה", "השנים 2023-2024"},
      {"a file name in a Hebrew paragraph", "ןאכ file.txt ץבוק", "קובץ file.txt כאן"},
      {"a number goes with the Latin word before it", "םולש Windows 10 הסרג", "גרסה Windows 10 שלום"},
      {"a Hebrew phrase in a Latin paragraph", "abc םלוע ,םולש def", "abc שלום, עולם def", false},
      {"a number between Hebrew words of a Latin paragraph", "See ובא 12 גדה here", "See הדג 12 אבו here", false},
      // A bracket pair holding only Latin letters after a Latin word reads
      // with it; the brackets as written keep their characters.
      {"brackets mapped as written", "הזה )abc( רפסה", "הספר (abc) הזה"},
      {"a Latin word and its brackets", "ג a (b)", "a (b) ג"},
      {"nested brackets as written", "]2 )1([ ךותב", "בתוך [(1) 2]"},
  };
  Arena arena;
  PdfBidiWork work(&arena);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(orderPdfLine(c.visual, {}, c.rightToLeft, work).ok());
    EXPECT_EQ(std::string(work.text.view()), c.logical);
  }
}

TEST(PdfTextOrder, MirroredCharactersFollowTheFontsMapping) {
  // Brackets drawn "(x)" in a right-to-left run were mapped as drawn: they
  // and the other mirrored characters of the document read as their
  // mirror images, also on a later line without a pair. Brackets drawn
  // ")x(" were mapped as written, and nothing is mirrored.
  Arena arena;
  PdfBidiWork drawn(&arena);
  for (const auto& [visual, logical] : {std::pair<std::string, std::string>{"םלוע (abc) םולש", "שלום (abc) עולם"},
                                        {"ןכ זא ב > א םא", "אם א < ב אז כן"},
                                        {"«ابحرم» لاق", "قال «مرحبا»"}}) {
    ASSERT_TRUE(orderPdfLine(visual, {}, true, drawn).ok());
    EXPECT_EQ(std::string(drawn.text.view()), logical);
  }
  PdfBidiWork written(&arena);
  for (const auto& [visual, logical] : {std::pair<std::string, std::string>{"םלוע )abc( םולש", "שלום (abc) עולם"},
                                        {"ןכ זא ב < א םא", "אם א < ב אז כן"}}) {
    ASSERT_TRUE(orderPdfLine(visual, {}, true, written).ok());
    EXPECT_EQ(std::string(written.text.view()), logical);
  }
  // Without any pair, nothing tells: the characters stay as mapped.
  PdfBidiWork unknown(&arena);
  ASSERT_TRUE(orderPdfLine("ב > א", {}, true, unknown).ok());
  EXPECT_EQ(std::string(unknown.text.view()), "א > ב");
}

TEST(PdfTextOrder, RunsFollowTheReadingOrder) {
  // Three pieces on the page, left to right: the reading order visits the
  // rightmost first, and each piece of the text keeps its run's place.
  Arena arena;
  PdfBidiWork work(&arena);
  const std::string visual = "דג 2024 בא";
  const PdfStyleRun runs[] = {{100, 110, 0}, {120, 140, 5}, {150, 160, 10}};
  ASSERT_TRUE(orderPdfLine(visual, runs, true, work).ok());
  EXPECT_EQ(std::string(work.text.view()), "אב 2024 גד");
  ASSERT_EQ(work.orderedRuns.size(), 3u);
  EXPECT_EQ(work.orderedRuns[0].x, 150);
  EXPECT_EQ(work.orderedRuns[1].x, 120);
  EXPECT_EQ(work.orderedRuns[2].x, 100);
}

TEST(PdfTextOrder, LogicalTextDrawsAsTheLineReadsItBack) {
  // A span's actual text joins a line drawn as it looks: drawn by the
  // bidirectional algorithm, it reads back as written.
  Arena arena;
  PdfBidiWork work(&arena);
  for (const std::string logical : {"العام 2023-2024", "שלום עולם 123.", "كتاب", "Plain text"}) {
    ASSERT_TRUE(pdfTextAsDrawn(logical, work).ok());
    const std::string drawn(work.text.view());
    ASSERT_TRUE(orderPdfLine(drawn, {}, logical != "Plain text", work).ok());
    EXPECT_EQ(std::string(work.text.view()), logical) << drawn;
  }
}

TEST(PdfTextOrder, ScreenForRightToLeftText) {
  EXPECT_FALSE(mayHoldRightToLeft("Plain ASCII, Ünïcödé Latin, Ελληνικά, Русский, 中文"));
  EXPECT_TRUE(mayHoldRightToLeft("word שלום"));
  EXPECT_TRUE(mayHoldRightToLeft("ﻻ"));
  EXPECT_TRUE(mayHoldRightToLeft("\xF0\x90\xA4\x80"));  // U+10900, Phoenician
  EXPECT_EQ(pdfMirrorOf('('), uint32_t{')'});
  EXPECT_EQ(pdfMirrorOf(0x00BB), 0x00ABu);  // »
  EXPECT_EQ(pdfMirrorOf(0x2264), 0x2265u);  // less-than or equal
  EXPECT_EQ(pdfMirrorOf('a'), 0u);
}

TEST(PdfTextOrder, AGlyphOfSeveralRightToLeftLettersReadsAsDrawn) {
  struct Case {
    std::string text;
    std::string drawn;
  };
  const Case cases[] = {
      {"لا", "ال"},    // lam-alef: lam stands on the right
      {"لله", "هلل"},
      {"ﻻ", "ﻻ"},      // one presentation form
      {"fi", "fi"},
      {"ل1", "ل1"},    // a digit keeps its order: left as it is
      {"שׁ", "\xD7\x81\xD7\xA9"},  // shin and its dot: reversed with the line, they come back in order
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    pdfGlyphTextAsDrawn(text.data(), text.size());
    EXPECT_EQ(text, c.drawn) << c.text;
  }
}

TEST(PdfTextOrder, AccentsComposeWithTheirLetters) {
  struct Case {
    uint32_t letter;
    uint32_t spacing;
    std::string joined;
  };
  const Case cases[] = {
      {'a', 0x00B4, "á"},  {'c', 0x00B8, "ç"},  {'n', 0x02DC, "ñ"},   {'n', '~', "ñ"},    {'e', 0x02DB, "ę"},
      {'o', 0x02DD, "ő"},  {'r', 0x02C7, "ř"},  {'z', 0x02D9, "ż"},   {'A', 0x02DA, "Å"}, {'a', 0x00AF, "ā"},
      {'a', 0x02D8, "ă"},  {'u', 0x00A8, "ü"},  {'e', 0x0060, "è"},   {'o', 0x02C6, "ô"}, {'o', '^', "ô"},
      {0x0131, 0x00B4, "í"}, {0x0237, 0x02C7, "ǰ"},                    // dotless i and j
      {0x00EA, 0x00B4, "ế"}, {0x03B1, 0x00B4, "ά"}, {0x0438, 0x02D8, "й"},  // ê, Greek alpha, Cyrillic i
      {'q', 0x00B4, "q\xCC\x81"}, {'x', 0x02DB, "x\xCC\xA8"},              // nothing precomposed
  };
  for (const Case& c : cases) {
    const uint8_t accent = pdfSpacingAccent(c.spacing);
    ASSERT_NE(accent, kPdfNoAccent) << std::hex << c.spacing;
    EXPECT_TRUE(isPdfAccentBase(c.letter)) << std::hex << c.letter;
    char out[8];
    EXPECT_EQ(std::string(out, composePdfAccent(c.letter, accent, out)), c.joined) << std::hex << c.letter;
  }
  for (const uint32_t other : {uint32_t{'\''}, uint32_t{0x0301}, uint32_t{0x02BC}, uint32_t{'a'}}) {
    EXPECT_EQ(pdfSpacingAccent(other), kPdfNoAccent) << std::hex << other;
  }
  for (const uint32_t notLetter : {uint32_t{'1'}, uint32_t{' '}, uint32_t{0x00B4}, uint32_t{0x02C6}, uint32_t{0x05D0},
                                   uint32_t{0x4E2D}}) {
    EXPECT_FALSE(isPdfAccentBase(notLetter)) << std::hex << notLetter;
  }
}

}  // namespace
}  // namespace ravlin
