/*
 * Tests the presentation reader by packing pages into an in-memory stored zip with a mimetype and
 * a content.xml, running the reader through OdfRun, and checking the tree text, the report groups
 * and the layout facets it builds. The helpers nest frame and title inside odp, and treeOf is the
 * common path: it requires success and an exact report list, then returns the tree. Tests that
 * expect a failure, a limit or a facet use OdfRun directly, because treeOf would fail on the
 * status or the report check.
 */
#include "readers/odf/odp_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/odf/odf_test_support.h"

namespace ravlin {
namespace {

using testing::odfContent;
using testing::OdfRun;
using testing::storedZip;

using Reports = std::vector<std::pair<std::string, uint32_t>>;
// Default report list for treeOf. Each successful deck here reports the presentation projection
// once, and other findings are added after it as extra groups.
const Reports kProjection = {{"odp.presentation-projection", 1}};

// The presentation body goes under office:presentation, and `styles` become content.xml's
// automatic styles. No styles.xml is packed.
std::string odp(const std::string& pages, const std::string& styles = "") {
  return storedZip({{"mimetype", "application/vnd.oasis.opendocument.presentation"},
                    {"content.xml", odfContent(pages, styles, "presentation")}});
}

// `attributes` is spliced in verbatim right after the element name, so it must start with a space.
std::string frame(const std::string& inner, const std::string& attributes = "") {
  return "<draw:frame" + attributes + "><draw:text-box>" + inner + "</draw:text-box></draw:frame>";
}

// The title class is what lets a frame's first paragraph become the slide heading instead of the
// slide name.
std::string title(const std::string& inner) { return frame(inner, " presentation:class=\"title\""); }

// Reports are compared as an ordered list of (code, count) pairs, so both order and counts must
// match.
std::string treeOf(const std::string& pages, const Reports& reports = kProjection) {
  OdfRun r(readOdp, odp(pages));
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << static_cast<int>(s.error());
  EXPECT_EQ(r.reports(), reports);
  return r.tree();
}

TEST(OdpReader, FixtureAsBuilt) {
  OdfRun r(readOdp, testing::readOdfFixture("deck.odp"));
  ASSERT_TRUE(r.run().ok());
  const std::string tree = r.tree();
  // find(...) == 0 pins this heading and list as the very start of the tree, not just somewhere in
  // it.
  EXPECT_EQ(tree.find("h2{Quarterly <strong>review</strong>} ul(li(plain{Growth in <em>every</em> region}))"), 0u)
      << tree;
  EXPECT_NE(tree.find("div.notes(p{Speak slowly on this slide.}"), std::string::npos) << tree;
  EXPECT_NE(tree.find("h2{Steps} ol(li(plain{Plan}) li(plain{Build}))"), std::string::npos) << tree;
  EXPECT_NE(tree.find("h2{Figures} table(tbody(tr(td(p{Region}) td(p{Sales})) tr(td(p{North}) td(p{120}))))"),
            std::string::npos)
      << tree;
  EXPECT_EQ(r.reports(), kProjection);
  // The title's frame: 1.27 cm from the left, 22.859 cm wide, on slide 0.
  ASSERT_FALSE(r.doc.layoutFacets.empty());
  // The numbers are in units of 360000 per centimetre. Worked: 1.27 cm × 360000 = 457200 and
  // 22.859 cm × 360000 = 8229240.
  const LayoutFacet& first = r.doc.layoutFacets[0];
  EXPECT_EQ(first.surface_index, 0u);
  EXPECT_EQ(first.x, 457200);
  EXPECT_EQ(first.width, 8229240);
  EXPECT_EQ(first.surface, SurfaceKind::slide);
}

TEST(OdpReader, SlideHeadings) {
  // A title frame's paragraph; the slide's name; "Slide".
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n1\">" + title("<text:p>Title</text:p>") + frame("<text:p>body</text:p>") +
                   "</draw:page><draw:page draw:name=\"n2\">" + frame("<text:p>body</text:p>") +
                   "</draw:page><draw:page></draw:page>"),
            "h2{Title} p{body} h2{n2} p{body} h2{Slide}");
  // A body before the title: the name is the heading, the title a
  // paragraph; a title's second paragraph is a paragraph.
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n\">" + frame("<text:p>body</text:p>") + title("<text:p>late</text:p>") +
                   "</draw:page><draw:page>" + title("<text:p>one</text:p><text:p>two</text:p>") + "</draw:page>"),
            "h2{n} p{body} p{late} h2{one} p{two}");
  // Notes under the slide's heading, after its content; pictures and the
  // slide-number placeholder give nothing.
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n\"><draw:frame><draw:image xlink:href=\"a.png\"/></draw:frame>"
                   "<presentation:notes>" +
                   frame("<text:p>say this</text:p>") +
                   frame("<text:p><text:page-number>&lt;number&gt;</text:page-number></text:p>",
                         " presentation:class=\"page-number\"") +
                   "</presentation:notes></draw:page>"),
            "h2{n} div.notes(p{say this})");
}

TEST(OdpReader, FrameGeometry) {
  struct Case {
    const char* attributes;
    bool layout;
    int32_t x;
    int32_t width;
  };
  // Worked cases at 360000 per cm: 2cm gives 720000 and 10cm gives 3600000. +1in gives 914400, and
  // the negative width gives 0. em and unitless lengths give no facet at all. 1e400cm gives x 0
  // while 0.5mm still gives 18000. -99999999in is expected to land at INT32_MIN rather than wrap.
  const Case cases[] = {
      {" svg:x=\"2cm\" svg:width=\"10cm\"", true, 2 * 360000, 10 * 360000},
      {" svg:x=\"+1in\" svg:width=\"-1cm\"", true, 914400, 0},
      {" svg:x=\"2em\" svg:width=\"3\"", false, 0, 0},
      {" svg:x=\"1e400cm\" svg:width=\"0.5mm\"", true, 0, 18000},
      {" svg:x=\"-99999999in\"", true, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    OdfRun r(readOdp, odp("<draw:page draw:name=\"n\">" + frame("<text:p>a</text:p>", c.attributes) + "</draw:page>"));
    ASSERT_TRUE(r.run().ok());
    // A frame whose lengths were all rejected adds no facet, rather than a facet with zeros.
    ASSERT_EQ(r.doc.layoutFacets.size(), c.layout ? 1u : 0u);
    if (!c.layout) continue;
    EXPECT_EQ(r.doc.layoutFacets[0].x, c.x);
    EXPECT_EQ(r.doc.layoutFacets[0].width, c.width);
  }
}

TEST(OdpReader, Tables) {
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n\"><draw:frame><table:table><table:table-row><table:table-cell/>"
                   "<table:table-cell><text:p>x</text:p></table:table-cell></table:table-row><table:table-row/>"
                   "</table:table></draw:frame></draw:page>"),
            "h2{n} table(tbody(tr(td(plain{}) td(p{x})) tr()))");
  // Each pass wraps the paragraph in one more table, so after the loop it sits 16 tables deep.
  std::string nested = "<text:p>x</text:p>";
  for (int i = 0; i < 16; ++i) {
    nested = "<table:table><table:table-row><table:table-cell>" + nested +
             "</table:table-cell></table:table-row></table:table>";
  }
  // The 16-deep nesting is expected to read successfully, while one extra wrapper in the next run
  // must fail with DepthLimitExceeded. This brackets the table depth limit exactly.
  OdfRun sixteen(readOdp, odp("<draw:page>" + nested + "</draw:page>"));
  EXPECT_TRUE(sixteen.run().ok());
  OdfRun seventeen(readOdp, odp("<draw:page><table:table><table:table-row><table:table-cell>" + nested +
                                "</table:table-cell></table:table-row></table:table></draw:page>"));
  EXPECT_EQ(seventeen.run().error(), Error::DepthLimitExceeded);
}

TEST(OdpReader, Reports) {
  // The annotation's own paragraph is dropped from the text, leaving p{a}, and is counted once.
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n\">" + frame("<text:p>a<office:annotation><text:p>c</text:p>"
                                                         "</office:annotation></text:p>") +
                   "</draw:page>",
                   {{"odp.presentation-projection", 1}, {"odp.annotations-dropped", 1}}),
            "h2{n} p{a}");
  // An embedded object's text lives in a part of its own: counted, never
  // silent.
  EXPECT_EQ(treeOf("<draw:page draw:name=\"n\"><draw:frame draw:name=\"Object 1\" presentation:class=\"table\">"
                   "<draw:object xlink:href=\"./Object 1\"/><draw:image xlink:href=\"./ObjectReplacements/Object 1\"/>"
                   "</draw:frame><draw:frame><draw:object>"
                   "<math:math xmlns:math=\"http://www.w3.org/1998/Math/MathML\"><math:mi>x</math:mi></math:math>"
                   "</draw:object></draw:frame>" + frame("<text:p>a</text:p>") + "</draw:page>",
                   {{"odp.presentation-projection", 1}, {"odp.embedded-objects-dropped", 2}}),
            "h2{n} p{a}");
  // A slide list starts where its style says; an item whose own number
  // jumps is counted.
  OdfRun jumps(readOdp, odp("<draw:page draw:name=\"n\">" +
                                frame("<text:list text:style-name=\"L\"><text:list-item><text:p>a</text:p>"
                                      "</text:list-item><text:list-item text:start-value=\"9\"><text:p>b</text:p>"
                                      "</text:list-item></text:list>") +
                                "</draw:page>",
                            "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" "
                            "text:start-value=\"3\"/></text:list-style>"));
  // The list style's start value 3 sets ol[3]. The item's own start-value 9 does not change the
  // tree and is only counted as list-renumbered.
  ASSERT_TRUE(jumps.run().ok());
  EXPECT_EQ(jumps.tree(), "h2{n} ol[3](li(plain{a}) li(plain{b}))");
  EXPECT_EQ(jumps.reports(), (Reports{{"odp.presentation-projection", 1}, {"odp.list-renumbered", 1}}));
  // Without content.xml the read is Malformed and only missing-content is reported, with no
  // projection group.
  OdfRun missing(readOdp, storedZip({{"styles.xml", "<x/>"}}));
  EXPECT_EQ(missing.run().error(), Error::Malformed);
  EXPECT_EQ(missing.reports(), (Reports{{"odp.missing-content", 1}}));
  // With malformed XML in content.xml the projection group still appears next to malformed-xml.
  OdfRun broken(readOdp, storedZip({{"content.xml", "<office:document-content><a></b>"}}));
  EXPECT_EQ(broken.run().error(), Error::Malformed);
  EXPECT_EQ(broken.reports(), (Reports{{"odp.presentation-projection", 1}, {"odp.malformed-xml", 1}}));
}

// Slides, frames, notes, lists and tables nested where no producer puts
// them: every deck builds a valid tree or stops at a depth limit.
TEST(OdpReader, RandomNestingsBuildValidTrees) {
  const std::vector<std::string> containers = {
      "draw:page", "draw:frame", "draw:text-box", "presentation:notes", "text:p", "text:h", "text:span", "text:a",
      "text:list", "text:list-item", "table:table", "table:table-row", "table:table-cell",
      "table:table-header-rows", "office:annotation", "draw:image", "draw:g"};
  // Several container names reappear here self-closed, so empty pages, frames, notes, rows and
  // cells also occur.
  const std::vector<std::string> leaves = {"text:s", "text:line-break", "table:table-cell", "table:table-row",
                                           "table:covered-table-cell", "text:p", "draw:page", "draw:frame",
                                           "presentation:notes", "table:table-column"};
  const std::vector<std::string> texts = {"hello", " ", "x y"};
  // randomOdfBody attaches these on about two of three openings of the matching element. This
  // mixes positioned titles, named pages, styled spans and spanned cells with their bare forms.
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"draw:frame", "presentation:class=\"title\" svg:x=\"1cm\""},
      {"draw:page", "draw:name=\"s\""},
      {"text:span", "text:style-name=\"B\""},
      {"table:table-cell", "table:number-columns-spanned=\"2\""}};
  // Style B is defined so that the span attribute above resolves to a real bold style rather than
  // an unknown name.
  const std::string styles = testing::textStyle("B", "fo:font-weight=\"bold\"");
  // Seed 7 keeps the 300 generated decks the same on every run, so a failing body printed by
  // SCOPED_TRACE can be replayed.
  testing::expectRandomNestingsValid(
      readOdp, 7, 300, [&](const std::string& body) { return odp(body, styles); }, containers, leaves, texts,
      attributes);
}

TEST(OdpReader, ReturnsOutOfMemoryAtEveryAllocation) {
  std::string pages;
  std::string styles;
  // Each of the 200 slides brings its own text style, numbered list style, title, positioned list
  // frame with a styled span and notes. This drives allocations through style lookup, lists,
  // facets and notes.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    styles += testing::textStyle("T" + n, "fo:font-weight=\"bold\"") + "<text:list-style style:name=\"L" + n +
              "\"><text:list-level-style-number text:level=\"1\"/></text:list-style>";
    pages += "<draw:page draw:name=\"s" + n + "\">" + title("<text:p>t" + n + "</text:p>") +
             frame("<text:list text:style-name=\"L" + n + "\"><text:list-item><text:p><text:span text:style-name=\"T" +
                       n + "\">b</text:span></text:p></text:list-item></text:list>",
                   " svg:x=\"1cm\"") +
             "<presentation:notes>" + frame("<text:p>n</text:p>") + "</presentation:notes></draw:page>";
  }
  // The read must need more than 5 allocations, and every single failing allocation must end in
  // OutOfMemory with everything freed.
  testing::expectOutOfMemoryAtEveryAllocation(readOdp, odp(pages, styles), 5);
}

}  // namespace
}  // namespace ravlin
