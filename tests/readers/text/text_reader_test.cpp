#include "readers/text/text_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

// One conversion's worth of reader state over a memory input.
struct TextRun : testing::ReaderRun {
  explicit TextRun(std::string text, const Limits& lim = Limits{}, const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing) {
    useBytes(std::move(text), "notes.txt");
  }
  Status run() { return readText(input); }
  Status run(const BulkReadSplit& split) { return readTextSplit(input, split); }
};

// The inlines of a leaf as tokens joined by "|": words as they are, "_" for
// a space node and "/" for a soft break.
std::string inlineTokens(const Document& doc, InlineRange range) {
  std::string out;
  for (uint32_t i = range.first; i < range.first + range.count; ++i) {
    if (!out.empty()) out += '|';
    const InlineNodeView v = viewInlineNode(doc, i);
    switch (v.kind) {
      case InlineKind::text:
        out += doc.text(v.text);
        break;
      case InlineKind::space:
        out += '_';
        break;
      case InlineKind::soft_break:
        out += '/';
        break;
      default:
        out += "?";
    }
  }
  return out;
}

// Reads `text`, checks that the result seals and validates, and returns
// each top-level block as its inline tokens (every one must be a paragraph).
std::vector<std::string> readParagraphs(const std::string& text) {
  TextRun r(text);
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << errorName(s.error());
  EXPECT_EQ(r.collector.groupCount(), 0u);
  Result<DocumentView> view = sealDocument(*r.builder);
  EXPECT_TRUE(view.ok());
  EXPECT_TRUE(validateDocument(*view, r.limits).ok());
  std::vector<std::string> paragraphs;
  SiblingCursor blocks = blockSiblings(r.doc, view->root);
  while (!blocks.done()) {
    const BlockNodeView b = viewBlockNode(r.doc, blocks.take());
    EXPECT_EQ(b.kind, BlockKind::paragraph);
    paragraphs.push_back(inlineTokens(r.doc, b.inlines));
  }
  return paragraphs;
}

TEST(TextReader, SplitsParagraphsAndJoinsLines) {
  struct Case {
    std::string input;
    std::vector<std::string> paragraphs;
  };
  const Case cases[] = {
      {"", {}},
      {"\n \n\t\n", {}},
      {"a\r\n\r\nb", {"a", "b"}},
      {"a\nb", {"a|/|b"}},
      {"a\nb\n", {"a|/|b"}},
      {"a \nb", {"a|_|b"}},     // the trailing space separates the lines
      {"a\n   b", {"a|/|b"}},   // leading white space after a break adds nothing
      {"  lead", {"_|lead"}},   // but keeps its space at a paragraph's start
      {"a\n \t \nb", {"a", "b"}},
      {"a\n\f\nb", {"a|/|\f|/|b"}},  // a form feed is content
      {"a\n\r\r\r\nb", {"a", "b"}},  // trailing CRs all go
      {"x\r\r\n", {"x"}},
      {"a\rb", {"a|_|b"}},           // a CR inside a line is white space
      {"one two\nthree\n\n\n\nfour  five ", {"one|_|two|/|three", "four|_|five|_"}},
      {"h\xC3\xA9llo w\xC3\xB6rld", {"h\xC3\xA9llo|_|w\xC3\xB6rld"}},
      // One byte order mark is not content; a second one is.
      {"\xEF\xBB\xBFhello", {"hello"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
      {"\xEF\xBB\xBF\n\nx", {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readParagraphs(c.input), c.paragraphs) << ::testing::PrintToString(c.input);
  }
}

TEST(TextReader, RefusesInvalidUtf8WithItsReport) {
  const std::string inputs[] = {"ab\xFF", "\xEF\xBB", "ok\n\xC0\xAF", "\xED\xA0\x80", std::string("\x80" "a\0", 3)};
  for (const std::string& in : inputs) {
    TextRun r(in);
    EXPECT_EQ(r.run().error(), Error::Malformed) << ::testing::PrintToString(in);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(r.collector.groupCount(), 1u);
    const Report& rep = r.collector.group(0).report;
    EXPECT_EQ(rep.code, "text.invalid-utf8");
    EXPECT_EQ(rep.title, "THE INPUT IS NOT VALID UTF-8");
    EXPECT_EQ(rep.problem,
              "This file contains bytes that are not valid UTF-8, so I cannot treat it as plain text. It may be in a "
              "legacy encoding such as Latin-1 or Windows-1252, or it may not be a text file at all.");
    EXPECT_EQ(rep.consequence, "The conversion stopped and no output file was created.");
    ASSERT_EQ(rep.directions.size(), 1u);
    EXPECT_EQ(rep.directions[0].title, "Convert the encoding first");
    EXPECT_EQ(rep.directions[0].explanation,
              "If the file is text in a legacy encoding, convert it to UTF-8 first \xE2\x80\x94 for example with "
              "`iconv -f windows-1252 -t utf-8` \xE2\x80\x94 and run ravlin on the result. If it is not text, "
              "select its actual format with --from.");
    EXPECT_FALSE(rep.directions[0].hasCommand);
    EXPECT_FALSE(rep.directions[0].hasReplacement);
    EXPECT_EQ(rep.severity, Severity::Error);
    EXPECT_FALSE(rep.hasLoss);
    EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
    EXPECT_FALSE(rep.hasLocation);
    EXPECT_EQ(rep.count, 1u);
  }
}

// A large input is checked in pieces: a character cut by a piece's end
// stays whole, and a fault anywhere, at a cut too, refuses the input.
TEST(TextReader, ChecksALargeInputInPiecesAsAWhole) {
  const size_t size = size_t{4} << 20 | 13;
  std::string valid(size, 'a');
  // Four-, three- and two-byte characters across every cut the check may make.
  for (size_t k = 1; k < 8; ++k) {
    const size_t cut = size / 8 * k;
    valid.replace(cut - 2, 4, "\xF0\x9F\x98\x80");
    valid.replace(cut + 5, 3, "\xE2\x82\xAC");
    valid.replace(cut - 9, 2, "\xC3\xA9");
  }
  {
    TextRun r(valid);
    EXPECT_TRUE(r.run().ok());
  }
  const size_t cut = size / 8 * 3;
  const std::pair<size_t, std::string> faults[] = {
      // The character at the cut is cut short, or followed by a stray byte.
      {0, "\x80"}, {cut + 1, "a"}, {cut, "\xFF"}, {cut + 2, "\x80"}, {size - 1, "\xC3"},
      {size - 1, std::string(1, '\0')}, {cut - 1, std::string(1, '\0')}};
  for (const auto& [at, bytes] : faults) {
    std::string in = valid;
    in.replace(at, bytes.size(), bytes);
    TextRun r(std::move(in));
    EXPECT_EQ(r.run().error(), Error::Malformed) << at;
    EXPECT_EQ(r.codes(), std::vector<std::string>{"text.invalid-utf8"}) << at;
  }
}

// 16-bit text without a byte order mark is valid UTF-8 when it is mostly
// ASCII, and a binary file may be too: NUL bytes, which text never holds,
// refuse them like invalid UTF-8, with the iconv command for UTF-16.
std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

TEST(TextReader, RefusesNulBytesNamingUtf16WhenItLooksSo) {
  constexpr const char* kLittle = "This file looks like UTF-16 text (little-endian), not UTF-8, so I cannot read it as it is.";
  constexpr const char* kBig = "This file looks like UTF-16 text (big-endian), not UTF-8, so I cannot read it as it is.";
  constexpr const char* kNul =
      "This file contains NUL bytes, which text never holds, so I cannot treat it as text. It may be a binary file "
      "under a text file's name, or text in a 16- or 32-bit encoding.";
  constexpr const char* kIconvLittle =
      "Convert the file to UTF-8 first \xE2\x80\x94 for example with `iconv -f utf-16le -t utf-8` \xE2\x80\x94 and run "
      "ravlin on the result.";
  constexpr const char* kIconvBig =
      "Convert the file to UTF-8 first \xE2\x80\x94 for example with `iconv -f utf-16be -t utf-8` \xE2\x80\x94 and run "
      "ravlin on the result.";
  constexpr const char* kLegacy =
      "If the file is text in a legacy encoding, convert it to UTF-8 first \xE2\x80\x94 for example with `iconv -f "
      "windows-1252 -t utf-8` \xE2\x80\x94 and run ravlin on the result. If it is not text, select its actual format "
      "with --from.";
  struct Case {
    std::string input;
    const char* problem;
    const char* explanation;
  };
  const std::string elf = std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0", 24) +
                          std::string(40, '\0') + "text";
  const Case cases[] = {
      {utf16("Hello,\r\nworld.\r\n", false), kLittle, kIconvLittle},
      {utf16("Hello,\r\nworld.\r\n", true), kBig, kIconvBig},
      // With a byte order mark the bytes are not even UTF-8.
      {"\xFF\xFE" + utf16("Hi", false), kLittle, kIconvLittle},
      {"\xFE\xFF" + utf16("Hi", true), kBig, kIconvBig},
      // UTF-16 of accented text is not UTF-8 either, but looks like UTF-16.
      {utf16("caf\xE9 cr\xE8me br\xFBl\xE9" "e", false), kLittle, kIconvLittle},
      {elf, kNul, kLegacy},
      {std::string("plain text with one\0NUL", 23), kNul, kLegacy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    TextRun r(c.input);
    EXPECT_EQ(r.run().error(), Error::Malformed);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(r.collector.groupCount(), 1u);
    const Report& rep = r.collector.group(0).report;
    EXPECT_EQ(rep.code, "text.invalid-utf8");
    EXPECT_EQ(rep.title, "THE INPUT IS NOT VALID UTF-8");
    EXPECT_EQ(rep.problem, c.problem);
    EXPECT_EQ(rep.consequence, "The conversion stopped and no output file was created.");
    ASSERT_EQ(rep.directions.size(), 1u);
    EXPECT_EQ(rep.directions[0].title, "Convert the encoding first");
    EXPECT_EQ(rep.directions[0].explanation, c.explanation);
    EXPECT_EQ(rep.severity, Severity::Error);
    EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
  }
}

// Builder refusals come back unchanged and without a report of the reader's.
TEST(TextReader, PassesBuilderLimitsThrough) {
  struct Case {
    Limits limits;
    Error error;
  };
  Limits fewNodes;
  fewNodes.max_nodes = 5;
  Limits littleText;
  littleText.max_decoded_text_bytes = 8;
  Limits noDepth;
  noDepth.max_depth = 0;
  const Case cases[] = {{fewNodes, Error::LimitExceeded}, {littleText, Error::LimitExceeded},
                        {noDepth, Error::DepthLimitExceeded}};
  for (const Case& c : cases) {
    TextRun r("alpha beta\ngamma delta\n\nepsilon", c.limits);
    EXPECT_EQ(r.run().error(), c.error);
    EXPECT_EQ(r.collector.groupCount(), 0u);
  }
}

// Every allocation failure surfaces as OutOfMemory, never as a crash or a
// different error, and nothing outlives the arenas.
TEST(TextReader, ReturnsOutOfMemoryAtEveryAllocation) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += (i % 7 == 6) ? "\n\n" : "word" + std::to_string(i) + " and more\n";
  bool succeeded = false;
  for (int64_t failAt = 0; failAt < 400 && !succeeded; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      TextRun r(text, Limits{}, failing.allocator());
      Status s = r.run();
      succeeded = s.ok();
      if (succeeded) {
        EXPECT_FALSE(failing.failed());
      } else {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

// --- the text in pieces

constexpr BulkReadSplit kOneThread{UINT64_MAX, 1, 0};

// Reads `text` on one thread and in pieces of several splits: each must
// leave exactly what the one-thread read leaves.
void expectPiecesReadAlike(const std::string& text, const Limits& limits = Limits{}) {
  TextRun whole(text, limits);
  const Status s = whole.run(kOneThread);
  const std::string want = testing::describeRead(whole, s);
  for (uint32_t pieces : {2u, 3u, 7u, 64u}) {
    for (size_t helpers : {size_t{0}, size_t{3}}) {
      TextRun split(text, limits);
      // Odd piece counts commit the inline nodes in slices however few.
      const uint64_t sliced = pieces % 2 == 1 ? 0 : InlinePayloads::kMinSlicedCommit;
      const Status got = split.run(BulkReadSplit{0, pieces, helpers, sliced});
      EXPECT_EQ(testing::describeRead(split, got), want) << pieces << " pieces, " << helpers << " helpers";
    }
  }
}

TEST(TextReader, ReadsInPiecesAsOnOneThread) {
  std::string longWords;
  for (int i = 0; i < 10; ++i) {
    longWords += std::string(static_cast<size_t>(240 + i * 5), 'w') + " x\n" + std::string(300, 'v') + "\n\n";
  }
  const std::string cases[] = {
      "one\n\ntwo\n\nthree\n\nfour\n\nfive\n\nsix",
      "a b\r\nc  d \r\n\r\n  e\tf\n \t\n g \n h\n\n\n\ni\rj \r\n\nk\x0c\n\n",
      "\n\n\nlead\n\n \n\ntrail \n\n",
      "no blank line\nat all\nso one paragraph\n",
      longWords,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 60)));
    expectPiecesReadAlike(text);
  }
}

TEST(TextReader, ReadsRandomInputsInPiecesAsOnOneThread) {
  const char* const pieces[] = {"a", "bc", " ", "  ", "\t", "\n", "\n", "\n\n", "\r\n", "\r", "\xC3\xA9",
                                "0123456789abcdefghijk"};
  std::mt19937 rng(20261215);
  for (int iteration = 0; iteration < 300; ++iteration) {
    std::string in;
    const int length = static_cast<int>(rng() % 80);
    for (int k = 0; k < length; ++k) in += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(in));
    expectPiecesReadAlike(in);
  }
}

TEST(TextReader, MeetsLimitsInPiecesAsOnOneThread) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "alpha beta\ngamma\n\n";
  // 180 nodes in all: the last two fit exactly and miss by one.
  for (uint64_t nodes : {7u, 40u, 101u, 150u, 180u, 179u}) {
    Limits limits;
    limits.max_nodes = nodes;
    SCOPED_TRACE(nodes);
    expectPiecesReadAlike(text, limits);
  }
  Limits littleText;
  littleText.max_decoded_text_bytes = 200;
  expectPiecesReadAlike(text, littleText);
  Limits noDepth;
  noDepth.max_depth = 0;
  expectPiecesReadAlike(text, noDepth);
}

TEST(TextReader, ReturnsOutOfMemoryAtEveryAllocationInPieces) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i % 7 == 6) ? "\n\n" : "word" + std::to_string(i) + " and more\n";
  TextRun whole(text);
  const std::string want = testing::describeRead(whole, whole.run(kOneThread));
  testing::expectEachAllocationFailureEndsAlike(
      [](ReaderInput& in) { return readTextSplit(in, BulkReadSplit{0, 5, 0}); }, text, "notes.txt", want);
}

}  // namespace
}  // namespace ravlin
