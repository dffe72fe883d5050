/*
 * Checks the PDF lexer by turning each token stream into a short text and comparing it with an
 * expected string. The cases cover literal and hex strings, names, numbers, keywords, comments and
 * white space. Further tests cover `takePdfKeyword`, which either consumes a whole keyword or
 * leaves the position untouched, and a random-input check that lexing always moves forward.
 */
#include "readers/pdf/pdf_lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "readers/pdf/pdf_value.h"
#include "pdf_test_support.h"

namespace ravlin {
namespace {

// Every token of `input` as text, up to the end or the first error
// ("ERR" closes the list then).
std::string tokens(std::string_view input) {
  Arena arena;
  PdfLexer lx{input, 0, &arena};
  std::string out;
  // The guard caps the loop at 1000 tokens, so a lexer that stops advancing ends with "..."
  // instead of hanging the test.
  for (int guard = 0; guard < 1000; ++guard) {
    const PdfToken t = nextPdfToken(lx);
    if (!out.empty()) out += " ";
    // An error ends the list: "ERR" follows whatever tokens were already read, so "(a" gives just
    // "ERR".
    if (t.error != Error::None) return out + "ERR";
    switch (t.kind) {
      // Integers print with an "i" prefix; reals go through showPdf, which the cases below show as
      // "r1.5" or "r-0".
      case PdfTokenKind::integer: out += "i" + std::to_string(t.integer); break;
      case PdfTokenKind::real: {
        PdfValue v = PdfValue::makeReal(t.real);
        out += testing::showPdf(v);
        break;
      }
      case PdfTokenKind::string: out += testing::showPdf(PdfValue::makeBytes(PdfTag::string, t.bytes)); break;
      case PdfTokenKind::name: out += testing::showPdf(PdfValue::makeBytes(PdfTag::name, t.bytes)); break;
      case PdfTokenKind::arrayOpen: out += "["; break;
      case PdfTokenKind::arrayClose: out += "]"; break;
      case PdfTokenKind::dictOpen: out += "<<"; break;
      case PdfTokenKind::dictClose: out += ">>"; break;
      case PdfTokenKind::keyword: out += "k:" + std::string(t.bytes); break;
      case PdfTokenKind::end: return out + "END";
    }
  }
  return out + "...";
}

TEST(PdfLexer, Tokens) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Example: "(\\777\\1234)" shows that an octal escape reads at most three digits and keeps one
  // byte. \777 gives 0xFF, \123 gives 'S', and the trailing '4' stays literal. Likewise
  // 9223372036854775808 is past the int64 range and comes back as a real.
  const Case cases[] = {
      // Literal strings: nesting, escapes, line continuations, octal.
      {"(a(b)c)", "(a(b)c) END"},
      {"(a\\)b)", "(a)b) END"},
      {"(a", "ERR"},
      {"(a\\", "ERR"},
      {"(x\\\r\ny)", "(xy) END"},
      {"(x\r\ny)", "(x\\x0D\\x0Ay) END"},
      {"(\\101\\0\\q\\8)", "(A\\x00q8) END"},
      {"(\\777\\1234)", "(\\xFFS4) END"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "(\\x0A\\x0D\\x09\\x08\\x0C()\\x5C) END"},
      {"(a\\\nb)", "(ab) END"},
      {"(\\\r)", "() END"},
      // Hex strings.
      {"<48656C6C6F>", "(Hello) END"},
      {"<41 4>", "(A@) END"},
      {"<414>", "(A@) END"},
      {"<>", "() END"},
      {"<4G>", "ERR"},
      {"<41", "ERR"},
      {"<", "ERR"},
      {"<<>>", "<< >> END"},
      {"> x", "ERR"},
      // Names.
      {"/A#20B", "/A B END"},
      {"/A#42", "/AB END"},
      {"/A#4 /A#G1", "/A#4 /A#G1 END"},
      {"/ x", "/ k:x END"},
      {"/a/b", "/a /b END"},
      // Numbers.
      {"12 -12 +12", "i12 i-12 i12 END"},
      {"1.5 .5 5.", "r1.5 r0.5 r5 END"},
      {"9223372036854775807 9223372036854775808", "i9223372036854775807 r9223372036854775808 END"},
      {"-9223372036854775808", "i-9223372036854775808 END"},
      {"- . + +. -.", "r-0 r0 r0 r0 r-0 END"},
      {"1.2.3", "ERR"},
      {"5-3", "i5 i-3 END"},
      {"12abc", "i12 k:abc END"},
      {"--5", "r-0 i-5 END"},
      // Keywords, delimiters, comments, white space.
      {"truefalse", "k:truefalse END"},
      {") { }", "k:) k:{ k:} END"},
      {"[1]%comment\r2", "[ i1 ] i2 END"},
      {"% only a comment", "END"},
      {std::string_view("\0\t\n\f\r x", 7), "k:x END"},
      {"", "END"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
}

TEST(PdfLexer, KeywordTake) {
  Arena arena;
  const std::string_view text = "  % c\n stream\r\nxyz streamx";
  PdfLexer lx{text, 0, &arena};
  // A failed take must leave the position where it was, at 0.
  EXPECT_FALSE(takePdfKeyword(lx, "endstream"));
  EXPECT_EQ(lx.pos, 0u);
  // The take skips the leading white space and the comment, consumes "stream", and stops right
  // before the CRLF that follows.
  EXPECT_TRUE(takePdfKeyword(lx, "stream"));
  EXPECT_EQ(text.substr(lx.pos, 2), "\r\n");
  lx.pos = text.find("streamx");
  // "streamx" does not match, because a regular character right after the keyword makes it part of
  // a longer word.
  EXPECT_FALSE(takePdfKeyword(lx, "stream"));
}

// Whatever the bytes, every token moves the position forward, and a token
// with an error leaves it past the byte the token began at.
TEST(PdfLexer, AlwaysMovesForward) {
  // A fixed seed makes every round the same from run to run.
  std::mt19937 rng(7);
  const std::string alphabet = "()<>[]{}/%\\#+-.0123456789 \r\neEfnRtrue obj";
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) input += alphabet[rng() % alphabet.size()];
    Arena arena;
    PdfLexer lx{input, 0, &arena};
    for (;;) {
      const uint64_t before = lx.pos;
      const PdfToken t = nextPdfToken(lx);
      // The position never passes the end of the input, and every token except a clean end
      // advances it. Callers rely on this to loop until end without a guard.
      ASSERT_LE(lx.pos, input.size()) << input;
      if (t.error == Error::None && t.kind == PdfTokenKind::end) break;
      ASSERT_GT(lx.pos, before) << input;
    }
  }
}

}  // namespace
}  // namespace ravlin
