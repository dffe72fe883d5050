// The trees the legacy readers build, in the text form of tree_text.h: what
// the Markdown cannot show (the notes container, headings' levels past 6,
// the hard breaks inside a link) and that every fixture's tree validates.
#include <gtest/gtest.h>

#include <string>

#include "readers/legacy/doc_reader.h"
#include "readers/legacy/ppt_reader.h"
#include "readers/legacy/xls_reader.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

std::string treeOf(Status (*read)(ReaderInput&), const std::string& file) {
  testing::ReaderRun run;
  EXPECT_TRUE(run.read(read, testing::fixtureBytes(file), "input").ok()) << file;
  return run.tree();
}

TEST(LegacyTrees, FixturesBuildValidTrees) {
  const struct {
    const char* file;
    Status (*read)(ReaderInput&);
  } cases[] = {
      {"xls/book.xls", readXls},      {"xls/cells.xls", readXls},         {"xls/repeated-sheets.xls", readXls},
      {"xls/shown.xls", readXls},
      {"doc/report.doc", readDoc},    {"doc/styles.doc", readDoc},        {"doc/fallback-16.doc", readDoc},
      {"doc/empty.doc", readDoc},     {"ppt/deck.ppt", readPpt},          {"ppt/powerpoint.ppt", readPpt},
      {"ppt/long-atom.ppt", readPpt}, {"ppt/drawing.ppt", readPpt},      {"ppt/fast-saved.ppt", readPpt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    treeOf(c.read, c.file);  // tree() checks that the sealed Document validates
  }
}

// Sheet rows past the first two are added in bulk when the builder takes
// them so, one by one otherwise: at the least nesting a sheet converts under
// (where the bulk path is refused) the tree is the same; past max_nodes a
// sheet stops at the limit either way.
TEST(LegacyTrees, SheetRowsInBulkOrOneByOne) {
  for (const char* file : {"xls/book.xls", "xls/shown.xls", "xls/codes.xls"}) {
    SCOPED_TRACE(file);
    const std::string bytes = testing::fixtureBytes(file);
    const std::string expected = treeOf(readXls, file);
    bool converted = false;
    for (uint32_t depth = 1; depth <= 16 && !converted; ++depth) {
      Limits limits;
      limits.max_depth = depth;
      testing::ReaderRun run(limits);
      if (!run.read(readXls, bytes, "input").ok()) continue;
      converted = true;
      EXPECT_LT(depth, 6u);
      EXPECT_EQ(run.tree(), expected);
    }
    EXPECT_TRUE(converted);
    Limits few;
    few.max_nodes = 60;
    testing::ReaderRun limited(few);
    EXPECT_EQ(limited.read(readXls, bytes, "input").error(), Error::LimitExceeded);
    EXPECT_EQ(limited.builder->limitHit.id, LimitId::max_nodes);
  }
}

TEST(LegacyTrees, SlidesAndNotes) {
  // Notes in a row share one container, which the next other text closes.
  EXPECT_EQ(treeOf(readPpt, "ppt/powerpoint.ppt"),
            "p{Before any header} h2{First slide} p{Point one} p{Point two<br>continued} h2{Second slide} "
            "p{Other text} p{Half body} p{Quarter body} h2{Centred \u201ctitle\u201d} p{Slide} "
            "div.notes(p{Say hello} p{and smile} p{Still notes} p{Caf\u00e9 notes}) p{Body again}");
  // LibreOffice's notes pages, one container each, after their slides.
  EXPECT_EQ(treeOf(readPpt, "ppt/deck.ppt"),
            "h2{Quarterly review} p{Ana Lisboa} h2{Results} p{Revenue grew by 12 %} p{Costs fell} "
            "p{travel: \u221230 %} p{licences: flat} div.notes(p{Mention the caf\u00e9 deal and \u6771\u4eac.}) "
            "h2{Next steps} p{Hire two engineers} p{Ship the \U0001F600 feature} div.notes(p{Keep it short.})");
  // Slides in list order, each with its notes page; a slide's title
  // placeholder is a heading whatever its text header says, and text a
  // slide refers to twice is read once.
  EXPECT_EQ(treeOf(readPpt, "ppt/drawing.ppt"),
            "h2{Drawn title} p{Drawn body} p{with two points} p{A label} p{Grouped text} div.notes(p{Speak slowly}) "
            "h2{Outline title} p{Outline body} p{second line} h2{Last slide}");
}

TEST(LegacyTrees, WordStructures) {
  // A user style named heading 8 is a level-6 heading; links hold their
  // result text, a nested field's result included.
  EXPECT_EQ(treeOf(readDoc, "doc/styles.doc"),
            "h2{Title two} h6{Deep heading} p{A quoted line} p{\u201cCurly\u201d caf\u00e9 \u20ac 5} "
            "p{\u00dcn\u00efcode \u6f22\u5b57 \U0001F600 and \uFFFD alone} "
            "p{<a https://example.com/a>Click</a> after} p{<a #top>Top</a>} p{<a https://example.com/b>tipped</a>} "
            "p{<a https://example.com/c>outer 7 inner</a> tail} p{a} p{b} p{line one<br>line two} "
            "p{note and comment} h4{Heading four} p{a b-c}");
}

TEST(LegacyTrees, LongRunsOfWordText) {
  // Plain text is read in blocks of units: a mark at any place within or
  // across them still ends the run there.
  std::string expected;
  for (int k = 0; k <= 40; ++k) {
    const std::string run(static_cast<size_t>(k), 'x');
    if (!expected.empty()) expected += ' ';
    expected += "p{" + run + "\u00e9" + run + " " + run + "\U0001F600" + run + "}";
  }
  EXPECT_EQ(treeOf(readDoc, "doc/long-runs.doc"), expected);
}

}  // namespace
}  // namespace ravlin
