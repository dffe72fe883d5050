// Layout reconstruction from lines made by hand: body size and heading
// levels, which lines join into one block, tables from ruled grids and from
// aligned columns, lists that are not tables, images between blocks, and
// the provenance each block carries.
#include "readers/pdf/pdf_layout.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "readers/pdf/pdf_reader_support.h"

namespace ravlin {
namespace {

struct Run {
  double x;
  std::string text;
  double width = -1;  // the run's extent; -1: 6 units a byte
};

// The state the interpreter would leave, written line by line.
struct LayoutCase {
  LayoutCase() : doc(arena, {}, limits), state(doc, arena, nullptr, limits), document(arena), collector(arena, 4, 64) {
    initDocumentBuilder(*builder, arena, document, limits);
    input.arena = &arena;
    input.builder = builder.get();
    input.collector = &collector;
    input.limits = limits;
  }

  LayoutCase& line(const std::vector<Run>& runs, double baseline, double size = 10, uint32_t page = 0,
                   bool bold = false) {
    PdfTextLine l;
    l.textOffset = state.lineTexts.size();
    l.firstRun = static_cast<uint32_t>(state.lineRuns.size());
    l.baseline = baseline;
    l.size = size;
    l.page = page;
    l.allBold = bold;
    l.startX = runs.begin()->x;
    std::string text;
    for (const Run& r : runs) {
      if (!text.empty()) text += ' ';
      const double width = r.width >= 0 ? r.width : 6.0 * static_cast<double>(r.text.size());
      EXPECT_TRUE(state.lineRuns.push(PdfStyleRun{r.x, r.x + width, static_cast<uint32_t>(text.size())}).ok());
      text += r.text;
      ++l.runCount;
    }
    l.textLength = static_cast<uint32_t>(text.size());
    EXPECT_TRUE(state.lineTexts.append(text).ok());
    EXPECT_TRUE(state.lines.push(l).ok());
    while (state.pageHeights.size() <= page) EXPECT_TRUE(state.pageHeights.push(792).ok());
    return *this;
  }
  LayoutCase& text(const std::string& t, double baseline, double size = 10, uint32_t page = 0, bool bold = false) {
    return line({{72, t}}, baseline, size, page, bold);
  }
  // Body lines of `size`, far apart, to make it the median: their
  // paragraphs come first.
  LayoutCase& body(int count, double size) {
    for (int i = 0; i < count; ++i) text("body", 2000 - 100.0 * i, size);
    return *this;
  }
  LayoutCase& image() {
    EXPECT_TRUE(state.anchors.push(PdfImageAnchor{state.imagesRegistered++, static_cast<uint32_t>(state.lines.size())}).ok());
    return *this;
  }
  LayoutCase& grid(const std::vector<double>& columns, const std::vector<double>& rows, uint32_t page = 0) {
    const auto first = static_cast<uint32_t>(state.gridBoundaries.size());
    for (double v : columns) EXPECT_TRUE(state.gridBoundaries.push(v).ok());
    for (double v : rows) EXPECT_TRUE(state.gridBoundaries.push(v).ok());
    EXPECT_TRUE(state.grids.push(PdfRuledGrid{first, static_cast<uint32_t>(columns.size()),
                                              static_cast<uint32_t>(rows.size()), page}).ok());
    return *this;
  }

  std::vector<std::string> blocks() {
    const Status s = reconstructPdfLayout(input, state);
    EXPECT_TRUE(s.ok()) << errorName(s.error());
    Result<DocumentView> view = sealDocument(*builder);
    EXPECT_TRUE(view.ok());
    EXPECT_TRUE(validateDocument(*view, limits).ok());
    return testing::dumpBlocks(document, *view);
  }

  Limits limits;
  Arena arena;
  PdfDocument doc;
  PdfContentState state;
  Document document;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
};

using Blocks = std::vector<std::string>;

TEST(PdfLayout, HeadingsComeFromSizeAgainstTheBody) {
  // Lines 100 apart never join.
  LayoutCase sizes;
  sizes.text("ten", 700, 10).text("ten", 600, 10).text("twelve", 500, 12).text("twenty", 400, 20);
  EXPECT_EQ(sizes.blocks(), (Blocks{"p ten", "p ten", "p twelve", "#1 twenty"}));

  LayoutCase tiny;  // a median below 0.5 is no body size: 12 stands in
  tiny.text("a", 700, 0.3).text("b", 600, 0.3);
  EXPECT_EQ(tiny.blocks(), (Blocks{"p a", "p b"}));

  LayoutCase levels;  // body 12: 19.2, 16.2 and 13.44 (bold) are the steps
  levels.body(6, 12).text("one", 400, 19.25).text("two", 300, 16.25).text("three", 200, 13.5, 0, true)
      .text("plain", 100, 13.5, 0, false).text("almost", 0, 19.1);
  const Blocks got = levels.blocks();
  EXPECT_EQ(Blocks(got.begin() + 6, got.end()), (Blocks{"#1 one", "#2 two", "#3 three", "p plain", "#2 almost"}));
}

TEST(PdfLayout, ClosePlacedLinesJoin) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::pair<double, double>>> lines;  // text, baseline, size
    Blocks blocks;
  };
  const Case cases[] = {
      {"body lines 17 apart join", {{"one", {700, 10}}, {"two", {683, 10}}}, {"p one two"}},
      {"17.1 apart they do not", {{"one", {700, 10}}, {"two", {682.9, 10}}}, {"p one", "p two"}},
      {"a size of 4 joins up to 6 x 1.7", {{"one", {700, 4}}, {"two", {690, 4}}, {"three", {679.5, 4}}},
       {"p one two", "p three"}},
      {"a line above the last one starts a paragraph", {{"one", {700, 10}}, {"two", {705, 10}}}, {"p one", "p two"}},
      {"a hyphen before a lower-case letter goes", {{"exam-", {700, 10}}, {"ple", {688, 10}}}, {"p example"}},
      {"before a capital it stays", {{"Jean-", {700, 10}}, {"Paul", {688, 10}}}, {"p Jean- Paul"}},
      {"before a digit too", {{"A-", {700, 10}}, {"4", {688, 10}}}, {"p A- 4"}},
      {"heading lines of one level join",
       {{"body", {500, 10}}, {"body", {400, 10}}, {"body", {300, 10}}, {"Big", {700, 16}}, {"title", {680, 16}}},
       {"p body", "p body", "p body", "#1 Big title"}},
      {"a level-1 line after a level-2 line does not",
       {{"body", {500, 10}}, {"body", {400, 10}}, {"body", {300, 10}}, {"Two", {700, 14}}, {"One", {680, 16}}},
       {"p body", "p body", "p body", "#2 Two", "#1 One"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutCase l;
    for (const auto& [text, at] : c.lines) l.text(text, at.first, at.second);
    EXPECT_EQ(l.blocks(), c.blocks);
  }
}

// A paragraph runs on from the foot of one page to the top of the next
// only when it is unfinished there and goes on in lower case.
TEST(PdfLayout, PagesBreakParagraphsUnlessTheSentenceRunsOn) {
  struct Case {
    const char* what;
    std::string last;
    std::string first;
    double nextSize;
    Blocks blocks;
  };
  const Case cases[] = {
      {"an unfinished sentence", "the people who", "would use it.", 10, {"p top the people who would use it."}},
      {"a finished one", "the end.", "would use it.", 10, {"p top the end.", "p would use it."}},
      {"a capital on the next page", "the people who", "Would use it.", 10, {"p top the people who", "p Would use it."}},
      {"another size", "the people who", "would use it.", 11, {"p top the people who", "p would use it."}},
      {"a hyphenated word", "the peo-", "ple.", 10, {"p top the people."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutCase l;
    l.text("top", 112).text(c.last, 100).text(c.first, 700, c.nextSize, 1);
    EXPECT_EQ(l.blocks(), c.blocks);
  }
  LayoutCase skipped;  // page 3 after page 1 is no continuation
  skipped.text("the people who", 100).text("would use it.", 700, 10, 2);
  EXPECT_EQ(skipped.blocks(), (Blocks{"p the people who", "p would use it."}));
}

TEST(PdfLayout, ImagesStandWhereTheyWereDrawn) {
  LayoutCase l;
  l.text("one", 700).text("two", 688).image().text("three", 676).text("four", 664);
  EXPECT_EQ(l.blocks(), (Blocks{"p one two", "p ![pdf-image-1]", "p three four"}));

  LayoutCase only;
  only.image().image();
  EXPECT_EQ(only.blocks(), (Blocks{"p ![pdf-image-1]", "p ![pdf-image-2]"}));

  LayoutCase dropped;  // past the media limit: the anchor points at nothing
  dropped.text("one", 700).image();
  dropped.state.imagesRegistered = 0;
  EXPECT_EQ(dropped.blocks(), (Blocks{"p one"}));
}

TEST(PdfLayout, AlignedColumnsMakeTables) {
  LayoutCase three;
  three.line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {300, "d"}}, 680).line({{72, "e"}, {300, "f"}}, 660);
  EXPECT_EQ(three.blocks(), (Blocks{"table a|b/c|d/e|f"}));

  LayoutCase two;
  two.line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {300, "d"}}, 680);
  EXPECT_EQ(two.blocks(), (Blocks{"p a b", "p c d"}));

  // A third run goes to the nearer column (108 away against 120).
  LayoutCase nearer;
  nearer.line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {180, "x"}, {300, "d"}}, 680)
      .line({{72, "e"}, {300, "f"}}, 660);
  EXPECT_EQ(nearer.blocks(), (Blocks{"table a|b/c x|d/e|f"}));

  // Lines before and after stay text, at their places.
  LayoutCase around;
  around.text("before", 740).line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {300, "d"}}, 680)
      .line({{72, "e"}, {300, "f"}}, 660).text("after", 620);
  EXPECT_EQ(around.blocks(), (Blocks{"p before", "table a|b/c|d/e|f", "p after"}));
}

// A table ends where its columns do: a list right after it, or a table of
// other columns, stands apart.
TEST(PdfLayout, AlignedTablesEndWhereTheirColumnsEnd) {
  LayoutCase list;
  list.line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {300, "d"}}, 680).line({{72, "e"}, {300, "f"}}, 660)
      .line({{74.8, "\xE2\x80\xA2"}, {92.8, "one item of a list", 300}}, 640)
      .line({{74.8, "\xE2\x80\xA2"}, {92.8, "another", 300}}, 626);
  EXPECT_EQ(list.blocks(), (Blocks{"table a|b/c|d/e|f", "p \xE2\x80\xA2 one item of a list",
                                   "p \xE2\x80\xA2 another"}));

  LayoutCase two;
  two.line({{72, "a"}, {300, "b"}}, 700).line({{72, "c"}, {300, "d"}}, 680).line({{72, "e"}, {300, "f"}}, 660)
      .line({{72, "g"}, {200, "h"}, {400, "i"}}, 640).line({{72, "j"}, {200, "k"}, {400, "l"}}, 620)
      .line({{72, "m"}, {200, "n"}, {400, "o"}}, 600);
  EXPECT_EQ(two.blocks(), (Blocks{"table a|b/c|d/e|f", "table g|h|i/j|k|l/m|n|o"}));
}

// Justified or letter-spaced prose shows its words apart, some of them
// at the same x on every line; without a gap of a font size between two
// of them a line is no table row.
TEST(PdfLayout, WordsShownApartAreNoTable) {
  LayoutCase prose;
  prose.line({{72, "paid the", 54}, {130, "invoice", 66}, {200, "for it", 30}}, 700)
      .line({{72, "shipped a", 54}, {130, "box of", 56}, {190, "tea", 20}}, 686)
      .line({{72, "to the", 56}, {132, "office", 64}, {200, "today", 30}}, 672);
  EXPECT_EQ(prose.blocks(), (Blocks{"p paid the invoice for it shipped a box of tea to the office today"}));
}

// A contents whose leader dots are drawn one by one, at the same places on
// every line: the dots make no columns.
TEST(PdfLayout, LeaderDotsMakeNoColumns) {
  LayoutCase contents;
  const char* titles[] = {"Introduction", "Method", "Results", "Discussion"};
  for (int i = 0; i < 4; ++i) {
    std::vector<ravlin::Run> runs = {{72, titles[i]}};
    for (int dot = 0; dot < 20; ++dot) runs.push_back({160 + 10.0 * dot, "."});
    runs.push_back({400, std::to_string(i + 1)});
    contents.line(runs, 700 - 14.0 * i);
  }
  EXPECT_EQ(contents.blocks(), (Blocks{"table Introduction|1/Method|2/Results|3/Discussion|4"}));
}

// Right-aligned figures under left-aligned headers: their starts differ
// from line to line, their extents hold every line.
TEST(PdfLayout, ExtentsWinWhenMoreColumnsHoldEveryLine) {
  LayoutCase table;
  table.line({{74.3, "Item", 24}, {191.2, "Location", 45}, {375, "Quantity", 46}, {486.4, "Unit price", 52}}, 650)
      .line({{74.3, "Bolts", 25}, {191.2, "Aisle 3", 34}, {394, "1,200", 27}, {517, "0.15", 21}}, 636)
      .line({{74.3, "Hinges", 34}, {191.2, "Aisle 9", 34}, {409, "72", 12}, {517, "4.75", 21}}, 622);
  EXPECT_EQ(table.blocks(), (Blocks{"table Item|Location|Quantity|Unit price/Bolts|Aisle 3|1,200|0.15/"
                                    "Hinges|Aisle 9|72|4.75"}));
}

// What a spreadsheet prints: a left-aligned header over right-aligned
// numbers. No x is shared by every line, but the columns' extents overlap.
TEST(PdfLayout, OverlappingExtentsMakeColumnsWhereStartsDoNot) {
  LayoutCase sheet;
  sheet.line({{57.7, "Item"}, {100.4, "Count", 27}, {138.5, "Price", 24}}, 754)
      .line({{57.7, "Apples"}, {123.7, "12", 11}, {154, "0.5", 13}}, 741)
      .line({{57.7, "Pears"}, {130.1, "7", 5}, {147.6, "0.75", 19}}, 728)
      .line({{57.7, "Plums"}, {123.7, "30", 11}, {154, "0.2", 13}}, 716);
  EXPECT_EQ(sheet.blocks(), (Blocks{"table Item|Count|Price/Apples|12|0.5/Pears|7|0.75/Plums|30|0.2"}));
}

// A list's bullets stand in a column of their own; they are not a table,
// and each item starts a block of its own.
TEST(PdfLayout, ListsAreNotTables) {
  struct Case {
    const char* what;
    const char* markers[3];
  };
  const Case cases[] = {
      {"bullets", {"\xE2\x80\xA2", "\xE2\x80\xA2", "\xE2\x80\xA2"}},
      {"numbers", {"1.", "2.", "3."}},
      {"letters", {"a)", "b)", "c)"}},
      {"dashes", {"-", "-", "\xE2\x80\x93"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutCase l;
    l.text("Steps", 740)
        .line({{74.8, c.markers[0]}, {92.8, "Open the second cafe"}}, 720)
        .line({{74.8, c.markers[1]}, {92.8, "Hire two engineers"}}, 706)
        .line({{74.8, c.markers[2]}, {92.8, "Review the budget"}}, 692);
    EXPECT_EQ(l.blocks(), (Blocks{"p Steps", std::string("p ") + c.markers[0] + " Open the second cafe",
                                  std::string("p ") + c.markers[1] + " Hire two engineers",
                                  std::string("p ") + c.markers[2] + " Review the budget"}));
  }
  // An item's second line joins it; a bullet shown in one string with its
  // text still starts an item, and its next lines join it wherever they
  // start. After an item whose marker stands apart, a line that starts at
  // the marker or left of it follows the list, unless it ends a broken word.
  LayoutCase wrapped;
  wrapped.line({{74.8, "\xE2\x80\xA2"}, {92.8, "Hire two"}}, 720).line({{92.8, "engineers"}}, 706)
      .text("\xE2\x80\xA2 one", 692).text("\xE2\x80\xA2 two", 678).text("o que", 664).text("1. not", 650)
      .line({{74.8, "\xE2\x80\xA2"}, {92.8, "three is bro-"}}, 636).line({{74.8, "ken"}}, 622)
      .line({{74.8, "\xE2\x80\xA2"}, {92.8, "four"}}, 608).line({{74.8, "After"}}, 594).text("the list", 580);
  EXPECT_EQ(wrapped.blocks(),
            (Blocks{"p \xE2\x80\xA2 Hire two engineers", "p \xE2\x80\xA2 one", "p \xE2\x80\xA2 two o que 1. not",
                    "p \xE2\x80\xA2 three is broken", "p \xE2\x80\xA2 four", "p After the list"}));
}

// Contents entries drawn each as one string (text, leaders, page number)
// stand each alone, and the text around them does not join them.
TEST(PdfLayout, ContentsLinesStandAlone) {
  LayoutCase l;
  l.text("Contents follow.", 720)
      .text("Introduction........1", 706)
      .text("Method . . . . . . . 4", 692)
      .text("Appendix\xE2\x80\xA6\xE2\x80\xA6 xii", 678)
      .text("Body text... 3 more words", 664)
      .text("goes on here.", 650);
  EXPECT_EQ(l.blocks(), (Blocks{"p Contents follow.", "p Introduction........1", "p Method . . . . . . . 4",
                                "p Appendix\xE2\x80\xA6\xE2\x80\xA6 xii",
                                "p Body text... 3 more words goes on here."}));
}

TEST(PdfLayout, ListMarkers) {
  for (const char* yes : {"\xE2\x80\xA2", "-", "*", "o", "\xEF\x82\xB7", "1.", "12)", "(3)", "iv.", "a)", "B."}) {
    EXPECT_TRUE(isPdfListMarker(yes)) << yes;
  }
  for (const char* no : {"", "1", "word.", "1234.", "e.g.", "ab)", "(a", "\xE2\x80\xA2\xE2\x80\xA2", "x"}) {
    EXPECT_FALSE(isPdfListMarker(no)) << no;
  }
}

TEST(PdfLayout, RuledGridsMakeTables) {
  LayoutCase l;
  l.text("before", 740)
      .grid({50, 150, 250}, {600, 650, 700})
      .line({{60, "Name"}, {160, "Value"}}, 680)
      .line({{60, "a"}, {160, "1"}, {400, "outside"}}, 630)
      .text("after", 500);
  EXPECT_EQ(l.blocks(), (Blocks{"p before", "table Name|Value/a|1 outside", "p after"}));
  // The table's node carries the page as provenance and a layout row; its
  // cells carry none.
  ASSERT_EQ(l.document.provenanceFacets.size(), 3u);
  EXPECT_EQ(l.document.text(l.document.provenanceFacets[1].member), "page-1");
  EXPECT_EQ(l.document.provenanceFacets[1].confidence, Confidence::projected);
  EXPECT_EQ(l.document.layoutFacets.size(), 3u);

  LayoutCase edge;  // 2 below the lowest boundary is still the bottom row
  edge.grid({50, 150, 250}, {600, 650, 700}).line({{60, "top"}, {160, "row"}}, 680)
      .line({{60, "low"}, {160, "row"}}, 598);
  EXPECT_EQ(edge.blocks(), (Blocks{"table top|row/low|row"}));

  LayoutCase single;  // one line is no table
  single.grid({50, 150, 250}, {600, 650, 700}).line({{60, "only"}, {160, "line"}}, 680);
  EXPECT_EQ(single.blocks(), (Blocks{"p only line"}));

  LayoutCase otherPage;  // a grid looks at its own page only
  otherPage.line({{60, "a"}, {160, "b"}}, 680, 10, 0).line({{60, "c"}, {160, "d"}}, 630, 10, 0)
      .grid({50, 150, 250}, {600, 650, 700}, 1).text("Page two", 700, 10, 1);
  EXPECT_EQ(otherPage.blocks(), (Blocks{"p a b", "p c d", "p Page two"}));
}

TEST(PdfLayout, RuledGridsHaveACellBound) {
  auto bounds = [](int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(10.0 * i);
    return v;
  };
  LayoutCase fits;  // 64 x 64 cells
  fits.grid(bounds(65), bounds(65)).line({{5, "a"}, {15, "b"}}, 635).line({{5, "c"}, {15, "d"}}, 625);
  const Blocks fitBlocks = fits.blocks();
  ASSERT_EQ(fitBlocks.size(), 1u);
  EXPECT_EQ(fitBlocks[0].substr(0, 10), "table a|b|");

  LayoutCase over;  // 65 x 64 cells
  over.grid(bounds(66), bounds(65)).line({{5, "a"}, {15, "b"}}, 635).line({{5, "c"}, {15, "d"}}, 625);
  EXPECT_EQ(over.blocks(), (Blocks{"p a b c d"}));
}

}  // namespace
}  // namespace ravlin
