/*
 * Tests the PDF object parser by running parsePdfObject over short inputs and comparing either the
 * printed value or the error's name, and sometimes where the lexer stopped. Each case gets a fresh
 * lexer, arena and scratch stacks, so cases share no state. The cases cover indirect references
 * and their number ranges, dictionaries that drop entries without a name key or a value, the
 * nesting limit, forward progress on random input, and the value accessors.
 */
#include "readers/pdf/pdf_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pdf_test_support.h"

namespace ravlin {
namespace {

struct Parsed {
  std::string text;  // the value, or the error's name
  uint64_t pos = 0;
};

// Returns the printed value, or the error's name on failure, together with lx.pos. Depth 256 is
// high enough that the Objects cases never meet the limit.
Parsed parse(std::string_view input, uint32_t depth = 256) {
  Arena arena;
  Arena scratch;
  PdfParseStacks stacks(&scratch);
  PdfLexer lx{input, 0, &arena};
  Result<PdfValue> v = parsePdfObject(lx, depth, stacks);
  return {v.ok() ? testing::showPdf(*v) : std::string(errorName(v.error())), lx.pos};
}

TEST(PdfParser, Objects) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"true", "true"},
      {"null", "null"},
      {"(s)", "(s)"},
      {"/N", "/N"},
      {"[1 2 R]", "[1 2 R]"},
      {"[1 R]", "Malformed"},
      {"[1.0 0 R]", "Malformed"},
      {"[-1 0 R]", "Malformed"},
      {"[4294967296 0 R]", "Malformed"},
      {"[4294967295 65535 R]", "[4294967295 65535 R]"},
      {"[1 65536 R]", "Malformed"},
      {"[1 2 R R]", "Malformed"},
      {"[1 2 3 R]", "[1 2 3 R]"},
      {"<< /A 1 /B >>", "<</A 1 >>"},
      {"<< 1 2 /A 3 >>", "<</A 3 >>"},
      {"<< /A 1 /A 2 >>", "<</A 1 /A 2 >>"},
      {"<< /A [ << /B (x) >> ] /C 4 0 R >>", "<</A [<</B (x) >>] /C 4 0 R >>"},
      {"<< /A 1 ]", "Malformed"},
      {"[ 1 >>", "Malformed"},
      {"]", "Malformed"},
      {"R", "Malformed"},
      {"[ obj ]", "Malformed"},
      {"[ 1 2", "Malformed"},
      {"", "Malformed"},
      {"[ (a ]", "Malformed"},
      {"[true false null]", "[true false null]"},
  };
  // Streaming the input labels which case failed.
  for (const Case& c : cases) EXPECT_EQ(parse(c.input).text, c.expected) << c.input;
}

// At the top level, an integer followed by anything other than a valid generation and R is
// returned alone, with the lexer just past it, so the two-token lookahead is given back. For
// example, "12 0 obj" stops at pos 2. Comments between the parts are skipped: "12 % c\n 0 % d\n R"
// is read whole, all 16 bytes.
TEST(PdfParser, TopLevelReferencePeek) {
  struct Case {
    std::string_view input;
    std::string_view expected;
    uint64_t pos;
  };
  const Case cases[] = {
      {"12 0 R", "12 0 R", 6},
      {"12 0 obj", "12", 2},
      {"12 65536 R", "12", 2},
      {"12 0 Rx", "12", 2},
      {"12 % c\n 0 % d\n R", "12 0 R", 16},
      {"12 (string) R", "12", 2},
      {"12 1.2.3 R", "12", 2},
      {"-1 0 R", "-1", 2},
      {"4294967296 0 R", "4294967296", 10},
      {"12", "12", 2},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.input);
    EXPECT_EQ(p.text, c.expected) << c.input;
    EXPECT_EQ(p.pos, c.pos) << c.input;
  }
}

// A depth of 3 admits three nested arrays but not four. A depth of 0 refuses even an empty
// dictionary.
TEST(PdfParser, NestingLimit) {
  EXPECT_EQ(parse("[[[1]]]", 3).text, "[[[1]]]");
  EXPECT_EQ(parse("[[[[1]]]]", 3).text, "LimitExceeded");
  EXPECT_EQ(parse("<<>>", 0).text, "LimitExceeded");
  // No recursion: a hundred thousand brackets cost nothing but the limit.
  const std::string deep(100000, '[');
  // An input of 100000 opening brackets still ends with LimitExceeded, not a crash, at a depth of
  // 4096.
  EXPECT_EQ(parse(deep, 4096).text, "LimitExceeded");
}

// The content interpreter reads on after a failed parse; it must never
// stand still.
TEST(PdfParser, FailedParsesMoveForward) {
  // A fixed seed makes any failing input reproducible.
  std::mt19937 rng(11);
  const std::string alphabet = "[]<<>>()/ 1 0 R obj true null % \n.-";
  Arena scratch;
  PdfParseStacks stacks(&scratch);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const size_t n = rng() % 30;
    for (size_t i = 0; i < n; ++i) input += alphabet[rng() % alphabet.size()];
    Arena arena;
    PdfLexer lx{input, 0, &arena};
    while (!lx.atEnd()) {
      const uint64_t before = lx.pos;
      Result<PdfValue> v = parsePdfObject(lx, 4, stacks);
      ASSERT_LE(lx.pos, input.size()) << input;
      // Only a failure that leaves input unread must have moved pos, or the loop would spin.
      if (v.ok() || lx.atEnd()) continue;
      ASSERT_GT(lx.pos, before) << input;
    }
  }
}

// Reals convert by truncating toward zero, so 3.99 gives 3 and -2.7 gives -2. 2^53 is accepted,
// while 2^53+2 and 1e300 are refused. A name is never read as a number.
TEST(PdfParser, ValueAccessors) {
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeReal(3.99)), 3);
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeReal(-2.7)), -2);
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeReal(1e300)), std::nullopt);
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeReal(9007199254740992.0)), 9007199254740992);
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeReal(9007199254740994.0)), std::nullopt);
  EXPECT_EQ(pdfValueAsInteger(PdfValue::makeBytes(PdfTag::name, "1")), std::nullopt);
  EXPECT_EQ(pdfValueAsNumber(PdfValue::makeInteger(-4)), -4.0);
  EXPECT_EQ(pdfValueAsNumber(PdfValue::makeNull()), std::nullopt);

  Arena arena, scratch;
  PdfParseStacks stacks(&scratch);
  PdfLexer lx{"<< /A 1 /N null /R 5 0 R /A 2 /Empty <<>> >>", 0, &arena};
  const PdfValue d = *parsePdfObject(lx, 8, stacks);
  const PdfDict entries = *pdfDictOf(d);
  // With /A given twice, the lookup returns the first value, 1.
  EXPECT_EQ(testing::showPdf(*pdfDictGet(entries, "A")), "1");
  EXPECT_EQ(pdfDictGet(entries, "N")->tag, PdfTag::null);
  EXPECT_EQ(pdfDictGet(entries, "R")->tag, PdfTag::ref);
  EXPECT_FALSE(pdfDictGet(entries, "Missing"));
  ASSERT_TRUE(pdfDictOf(*pdfDictGet(entries, "Empty")));
  // An empty dictionary is still a dictionary, just with no entries.
  EXPECT_TRUE(pdfDictOf(*pdfDictGet(entries, "Empty"))->empty());
  EXPECT_FALSE(pdfDictOf(PdfValue::makeInteger(1)));
  EXPECT_TRUE(isPdfName(PdfValue::makeBytes(PdfTag::name, "Type"), "Type"));
  EXPECT_FALSE(isPdfName(PdfValue::makeBytes(PdfTag::string, "Type"), "Type"));
}

}  // namespace
}  // namespace ravlin
