// The Markdown reader's entry: input checks, note bodies, bounds and
// failures.
#include "readers/markdown/md_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "readers/markdown/md_test_support.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

using testing::MarkdownRun;
using testing::readTree;

TEST(MarkdownReader, EmptyInputBuildsNothing) {
  MarkdownRun r("");
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.doc.blocks.size(), 0u);
  EXPECT_EQ(r.doc.blockRanges.size(), 0u);
  EXPECT_EQ(readTree("\n\n  \n"), "");
}

TEST(MarkdownReader, SkipsALeadingByteOrderMark) {
  EXPECT_EQ(readTree("\xEF\xBB\xBF# Title\n"), "h1{Title}");
  // Only at the start: elsewhere it is text.
  EXPECT_EQ(readTree("a\n\xEF\xBB\xBF# b"), "p{a/\xEF\xBB\xBF# b}");
}

TEST(MarkdownReader, ReplacesNulCharacters) {
  EXPECT_EQ(readTree(std::string("a\0b\n\n`\0`", 8)), "p{a\xEF\xBF\xBD" "b} p{`\xEF\xBF\xBD`}");
}

TEST(MarkdownReader, RefusesInvalidUtf8WithItsReport) {
  MarkdownRun r("# ok\n\xC3\x28 bad\n");
  EXPECT_EQ(r.run().error(), Error::Malformed);
  EXPECT_EQ(r.doc.blocks.size(), 0u);
  ASSERT_EQ(r.collector.groupCount(), 1u);
  const Report& report = r.collector.group(0).report;
  EXPECT_EQ(report.code, "markdown.invalid-utf8");
  EXPECT_EQ(report.title, "THE INPUT IS NOT VALID UTF-8");
  EXPECT_EQ(report.problem, "This file contains bytes that are not valid UTF-8, so I cannot read it as Markdown.");
  EXPECT_EQ(report.consequence, "The conversion stopped and no output file was created.");
  EXPECT_EQ(report.severity, Severity::Error);
  EXPECT_EQ(report.exitClass, ExitClass::Conversion);
  EXPECT_FALSE(report.hasLoss);
  ASSERT_EQ(report.directions.size(), 1u);
  EXPECT_EQ(report.directions[0].title, "Convert the encoding first");
  EXPECT_EQ(report.directions[0].explanation,
            "Convert the file to UTF-8 — for example with `iconv -f windows-1252 -t utf-8` — and run ravlin on the "
            "result.");
}

// The body ends where the first note body begins; each body is the range
// its definition's blocks were built in.
TEST(MarkdownReader, NoteBodiesFollowTheBody) {
  MarkdownRun r("x[^b] y[^a]\n\n[^a]: A\n\n    more\n[^b]: B\n\nend\n");
  ASSERT_TRUE(r.run().ok());
  Result<DocumentView> view = sealDocument(*r.builder);
  ASSERT_TRUE(view.ok());
  ASSERT_TRUE(validateDocument(*view, r.limits).ok());
  EXPECT_EQ(view->root, (BlockRange{0, 2}));  // two paragraphs
  ASSERT_EQ(r.doc.blockRanges.size(), 2u);
  EXPECT_EQ(r.doc.blockRanges[0], (BlockRange{2, 2}));
  EXPECT_EQ(r.doc.blockRanges[1], (BlockRange{4, 1}));
}

struct DepthCase {
  const char* what;
  std::string markdown;
  uint32_t maxDepth;
  Error expected;  // None: read
};

TEST(MarkdownReader, BoundsNesting) {
  const std::vector<DepthCase> cases = {
      {"300 quotes pass the default max_depth", std::string(300, '>') + " a", 256, Error::DepthLimitExceeded},
      {"255 quotes and a paragraph fit it", std::string(255, '>') + " a", 256, Error::None},
      {"a paragraph at depth 4096", std::string(4094, '>') + " a", 4096, Error::None},
      {"one quote more", std::string(4095, '>') + " a", 4096, Error::DepthLimitExceeded},
      {"lists nested past the parser's bound", [] {
         std::string s;
         for (int i = 0; i < 2100; ++i) s += "- ";
         return s + "a";
       }(), 4096, Error::DepthLimitExceeded},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.what);
    Limits limits;
    limits.max_depth = c.maxDepth;
    MarkdownRun r(c.markdown, limits);
    Status s = r.run();
    EXPECT_EQ(s.error(), c.expected) << errorName(s.error());
    EXPECT_EQ(r.collector.groupCount(), 0u);
  }
}

// A line nesting blocks too deep fails the read before anything is built,
// so that the parser's bound, not a builder limit the body would meet
// first, is the error.
TEST(MarkdownReader, MeetsTheDepthBoundBeforeBuilding) {
  Limits nodes;
  nodes.max_nodes = 10;
  std::string text;
  for (int i = 0; i < 50; ++i) text += "one two three four\n\n";
  MarkdownRun shallow(text, nodes);
  EXPECT_EQ(shallow.run().error(), Error::LimitExceeded);
  MarkdownRun deep(text + std::string(4095, '>') + " a\n\nend", nodes);
  EXPECT_EQ(deep.run().error(), Error::DepthLimitExceeded);
  EXPECT_EQ(deep.doc.blocks.size(), 0u);
}

TEST(MarkdownReader, StopsAtTheBuildersLimits) {
  Limits nodes;
  nodes.max_nodes = 10;
  MarkdownRun many("one two three four five six seven eight", nodes);
  EXPECT_EQ(many.run().error(), Error::LimitExceeded);

  Limits text;
  text.max_decoded_text_bytes = 8;
  MarkdownRun long_("```\nmore than eight bytes\n```", text);
  EXPECT_EQ(long_.run().error(), Error::LimitExceeded);
}

// Every allocation failure surfaces as OutOfMemory, never as a crash or a
// different error, and nothing outlives the arenas.
TEST(MarkdownReader, ReturnsOutOfMemoryAtEveryAllocation) {
  // Large enough that the arenas go back to their allocator many times.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    text += "# Head " + n + "\n\n> quote *em* [l](u)\n> more\n\n- a\n  - b\n\n| x | y |\n|-|-|\n| 1 | 2 |\n\n";
    text += "```c\nint x;\n```\n\n    code\n\nText[^n" + n + "] `c` <b>h</b> &auml; [r]\n\n[^n" + n + "]: note\n\n";
  }
  text += "[r]: /r\n";
  // Inline tokens handed to the builder after every token, too.
  for (uint32_t settle : {kMarkdownSettleTokens, 1u}) {
    SCOPED_TRACE(settle);
    bool succeeded = false;
    for (int64_t failAt = 0; failAt < 2000 && !succeeded; ++failAt) {
      testing::FailingAllocator failing(failAt);
      {
        MarkdownRun r(text, Limits{}, failing.allocator());
        Status s = r.run(settle);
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
}

}  // namespace
}  // namespace ravlin
