#include "readers/odf/odt_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/odf/odf_test_support.h"

namespace ravlin {
namespace {

using testing::odfContent;
using testing::odfStylesPart;
using testing::OdfRun;
using testing::storedZip;
using testing::textStyle;

using Parts = std::vector<std::pair<std::string, std::string>>;

std::string odt(const std::string& body, const std::string& styles = "", Parts extra = {}) {
  Parts parts = {{"mimetype", "application/vnd.oasis.opendocument.text"},
                 {"content.xml", odfContent(body, styles)}};
  parts.insert(parts.end(), extra.begin(), extra.end());
  return storedZip(parts);
}

// The tree (root, then each note body) of a document that must convert.
std::string treeOf(const std::string& package, const Limits& limits = Limits{}) {
  OdfRun r(readOdt, package, limits);
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << static_cast<int>(s.error());
  return r.tree();
}

std::string treeOfBody(const std::string& body, const std::string& styles = "") { return treeOf(odt(body, styles)); }

TEST(OdtReader, FixturesBuildValidTrees) {
  for (const char* name : {"report.odt", "report-lo.odt", "writer.odt", "lists.odt", "lists-lo.odt"}) {
    SCOPED_TRACE(name);
    OdfRun r(readOdt, testing::readOdfFixture(name));
    ASSERT_TRUE(r.run().ok());
    EXPECT_TRUE(r.valid());
  }
}

TEST(OdtReader, WriterFixtureAsBuilt) {
  OdfRun r(readOdt, testing::readOdfFixture("writer.odt"));
  ASSERT_TRUE(r.run().ok());
  const std::string tree = r.tree();
  // The merges keep every cell in its column: the covered position of the
  // vertical merge is an empty cell, the horizontal merge a 1x2 cell.
  EXPECT_NE(tree.find("tr(td(p{Rui}) td(plain{}) td(p{2022}))"), std::string::npos) << tree;
  EXPECT_NE(tree.find("tr(td[1x2](p{Both columns}) td(p{2023}))"), std::string::npos) << tree;
  EXPECT_NE(tree.find("thead(tr(td(p{Name}) td(p{City}) td(p{Year})))"), std::string::npos) << tree;
  // The bullet list's second level is numbered: the nested list, which has
  // no style of its own, is ordered.
  EXPECT_NE(tree.find("ul(li(plain{first bullet} ol(li(plain{nested bullet})))"), std::string::npos) << tree;
  EXPECT_NE(tree.find("<img Pictures/1000000000000004000000049FA7681591687C8F.png>a red dot</img>"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find("[^0]:p{The <em>footnote</em> text.} [^1]:p{The endnote text.}"), std::string::npos) << tree;
  EXPECT_EQ(r.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.annotations-dropped", 1}}));
  ASSERT_EQ(r.doc.mediaResources.size(), 1u);
  ASSERT_EQ(r.doc.revisionFacets.size(), 1u);
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[0].author), "Ana Lima");
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[0].note), "Check the accents.");
}

// Character formatting opens where text arrives, in one fixed nesting
// order, and closes only when it changes.
TEST(OdtReader, CharacterFormatting) {
  const std::string styles = textStyle("BU", "fo:font-weight=\"bold\" style:text-underline-style=\"solid\"") +
                             textStyle("BI", "fo:font-weight=\"bold\" fo:font-style=\"italic\"") +
                             textStyle("I", "fo:font-style=\"italic\"") + textStyle("B", "fo:font-weight=\"bold\"");
  EXPECT_EQ(treeOfBody("<text:p><text:span text:style-name=\"BU\">x</text:span></text:p>", styles),
            "p{<strong><u>x</u></strong>}");
  EXPECT_EQ(treeOfBody("<text:p><text:span text:style-name=\"BI\">a</text:span>"
                       "<text:span text:style-name=\"I\">b</text:span></text:p>",
                       styles),
            "p{<strong><em>a</em></strong><em>b</em>}");
  EXPECT_EQ(treeOfBody("<text:p>a <text:span text:style-name=\"B\">b</text:span> c</text:p>", styles),
            "p{a <strong>b</strong> c}");
  // A link inside bold text: the link outside, the bold reopened in it.
  EXPECT_EQ(treeOfBody("<text:p text:style-name=\"B\">a <text:a xlink:href=\"http://x\">b</text:a></text:p>",
                       textStyle("B", "fo:font-weight=\"bold\"", "paragraph")),
            "p{<strong>a </strong><a http://x><strong>b</strong></a>}");
  // Headings take no formatting from their own style.
  EXPECT_EQ(treeOfBody("<text:h text:style-name=\"B\" text:outline-level=\"2\">T<text:span "
                       "text:style-name=\"I\">i</text:span></text:h>",
                       textStyle("B", "fo:font-weight=\"bold\"", "paragraph") + styles),
            "h2{T<em>i</em>}");
}

TEST(OdtReader, StyleProperties) {
  struct Case {
    const char* properties;
    const char* tree;
  };
  const Case cases[] = {
      {"fo:font-weight=\"700\"", "p{<strong>x</strong>}"},
      {"fo:font-weight=\"bold\"", "p{<strong>x</strong>}"},
      {"fo:font-weight=\"normal\"", "p{x}"},
      {"fo:font-weight=\"500\"", "p{x}"},
      {"fo:font-weight=\"1000\"", "p{x}"},
      {"fo:font-style=\"oblique\"", "p{<em>x</em>}"},
      {"style:text-position=\"super 58%\"", "p{<sup>x</sup>}"},
      {"style:text-position=\"sub 58%\"", "p{<sub>x</sub>}"},
      {"style:text-position=\"33% 58%\"", "p{x}"},
      {"fo:font-variant=\"small-caps\"", "p{<sc>x</sc>}"},
      {"style:text-line-through-style=\"none\"", "p{x}"},
      {"style:text-line-through-style=\"solid\"", "p{<s>x</s>}"},
      // A later attribute overrides an earlier one.
      {"fo:font-weight=\"bold\" fo:font-weight=\"normal\"", "p{x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(treeOfBody("<text:p><text:span text:style-name=\"S\">x</text:span></text:p>", textStyle("S", c.properties)),
              c.tree);
  }
}

// Parents are resolved within one part; the style facet still names the
// nearest style of styles.xml.
TEST(OdtReader, ParentStyles) {
  const std::string body = "<text:p text:style-name=\"P1\">x</text:p>";
  const std::string p1 = "<style:style style:name=\"P1\" style:family=\"paragraph\" "
                         "style:parent-style-name=\"P0\"/>";
  EXPECT_EQ(treeOfBody(body, p1 + textStyle("P0", "fo:font-weight=\"bold\"", "paragraph")), "p{<strong>x</strong>}");

  OdfRun r(readOdt, odt(body, p1, {{"styles.xml", odfStylesPart(textStyle("P0", "fo:font-weight=\"bold\"",
                                                                          "paragraph"))}}));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(), "p{x}");
  ASSERT_EQ(r.doc.styleFacets.size(), 1u);
  EXPECT_EQ(r.doc.text(r.doc.styleFacets[0].name), "P0");

  // A broken styles.xml costs its formatting only, and says so.
  OdfRun broken(readOdt, odt(body, p1, {{"styles.xml", "<office:document-styles><unclosed>"}}));
  ASSERT_TRUE(broken.run().ok());
  EXPECT_EQ(broken.tree(), "p{x}");
  EXPECT_EQ(broken.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.damaged-styles", 1}}));
  EXPECT_TRUE(r.reports().empty());
}

TEST(OdtReader, HeadingLevelsAndParagraphKinds) {
  EXPECT_EQ(treeOfBody("<text:h text:outline-level=\"0\">a</text:h><text:h text:outline-level=\"9\">b</text:h>"
                       "<text:h text:outline-level=\"300\">c</text:h><text:h text:outline-level=\"x\">d</text:h>"
                       "<text:h>e</text:h>"),
            "h1{a} h6{b} h1{c} h1{d} h1{e}");
  EXPECT_EQ(treeOfBody("<text:list><text:list-item><text:p>a</text:p><table:table><table:table-row>"
                       "<table:table-cell><text:p>b</text:p></table:table-cell></table:table-row></table:table>"
                       "</text:list-item></text:list>"),
            "ul(li(plain{a} table(tbody(tr(td(p{b}))))))");
}

TEST(OdtReader, ListKinds) {
  const std::string styles =
      "<text:list-style style:name=\"BN\"><text:list-level-style-bullet text:level=\"1\"/>"
      "<text:list-level-style-number text:level=\"2\"/></text:list-style>"
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\"/></text:list-style>";
  // The first level decides a list's kind; a nested list without a style
  // continues its outer list's at the next level.
  EXPECT_EQ(treeOfBody("<text:list text:style-name=\"BN\"><text:list-item><text:p>a</text:p><text:list>"
                       "<text:list-item><text:p>b</text:p></text:list-item></text:list></text:list-item></text:list>"
                       "<text:list text:style-name=\"N\"><text:list-item><text:p>c</text:p></text:list-item>"
                       "</text:list><text:list text:style-name=\"missing\"><text:list-item><text:p>d</text:p>"
                       "</text:list-item></text:list>",
                       styles),
            "ul(li(plain{a} ol(li(plain{b})))) ol(li(plain{c})) ul(li(plain{d}))");
}

// Each list starts at the number the document shows at its first item (as
// LibreOffice numbers it); an item whose number its place in the list does
// not give is counted in the renumbering report.
TEST(OdtReader, ListStarts) {
  const std::string styles =
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\"/>"
      "<text:list-level-style-number text:level=\"2\" text:start-value=\"7\"/></text:list-style>"
      "<text:list-style style:name=\"F\"><text:list-level-style-number text:level=\"1\" text:start-value=\"5\"/>"
      "</text:list-style>"
      "<text:list-style style:name=\"B\"><text:list-level-style-bullet text:level=\"1\"/></text:list-style>";
  auto item = [](const std::string& text, const std::string& attributes = "") {
    return "<text:list-item" + attributes + "><text:p>" + text + "</text:p></text:list-item>";
  };
  auto list = [](const std::string& attributes, const std::string& items) {
    return "<text:list" + attributes + ">" + items + "</text:list>";
  };
  const std::string n = " text:style-name=\"N\"";
  const std::string f = " text:style-name=\"F\"";
  const std::string more = " text:continue-numbering=\"true\"";
  auto start = [](const std::string& value) { return " text:start-value=\"" + value + "\""; };
  struct Case {
    std::string body;
    std::string tree;
    uint32_t renumbered;
  };
  const std::vector<Case> cases = {
      // The level's start, an item's own, and a header, which shows none.
      {list(f, item("a") + item("b")), "ol[5](li(plain{a}) li(plain{b}))", 0},
      {list(n, item("a", start("5")) + item("b")), "ol[5](li(plain{a}) li(plain{b}))", 0},
      {list(f, "<text:list-header><text:p>h</text:p></text:list-header>" + item("a")),
       "ol[4](li(plain{h}) li(plain{a}))", 0},
      // An item restarting the count part-way, and every item after it.
      {list(n, item("a") + item("b", start("9")) + item("c")), "ol(li(plain{a}) li(plain{b}) li(plain{c}))", 2},
      // Continued after a paragraph in the same style; not past a list of
      // another style, nor when text:continue-list names no list.
      {list(n, item("a") + item("b")) + "<text:p>p</text:p>" + list(n + more, item("c")),
       "ol(li(plain{a}) li(plain{b})) p{p} ol[3](li(plain{c}))", 0},
      {list(n, item("a")) + list(f, item("x")) + list(n + more, item("c")),
       "ol(li(plain{a})) ol[5](li(plain{x})) ol(li(plain{c}))", 0},
      {list(n, item("a")) + list(n + more + " text:continue-list=\"gone\"", item("c")),
       "ol(li(plain{a})) ol(li(plain{c}))", 0},
      // text:continue-list continues the list it names, past others, in
      // its count (the level's start does not count again).
      {list(n + " xml:id=\"k\"", item("a") + item("b")) + list(n, item("x")) +
           list(f + " text:continue-list=\"k\"", item("c")) + list(n + " text:continue-list=\"k\"", item("d")),
       "ol(li(plain{a}) li(plain{b})) ol(li(plain{x})) ol[3](li(plain{c})) ol[4](li(plain{d}))", 0},
      // A nested level starts at its own start under each item; an item
      // holding only a list has no number, so its list's count goes on.
      {list(n, "<text:list-item><text:p>a</text:p>" + list("", item("a1") + item("a2")) + "</text:list-item>" +
                   "<text:list-item><text:p>b</text:p>" + list("", item("b1")) + "</text:list-item>"),
       "ol(li(plain{a} ol[7](li(plain{a1}) li(plain{a2}))) li(plain{b} ol[7](li(plain{b1}))))", 0},
      {list(n, item("a")) + "<text:p>p</text:p>" +
           list(n + more, "<text:list-item>" + list("", item("x")) + "</text:list-item>" + item("b")),
       "ol(li(plain{a})) p{p} ol(li(ol[7](li(plain{x}))) li(plain{b}))", 0},
      // Values that are no count: the level's start.
      {list(f, item("a", start("x"))) + list(f, item("b", start("-3"))) + list(f, item("c", start("99999999999"))) +
           list(n, item("d", start(" 8 "))),
       "ol[5](li(plain{a})) ol[5](li(plain{b})) ol[5](li(plain{c})) ol[8](li(plain{d}))", 0},
      // Bullets have no numbers to lose.
      {list(" text:style-name=\"B\"", item("a") + item("b", start("9"))), "ul(li(plain{a}) li(plain{b}))", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    OdfRun r(readOdt, odt(c.body, styles));
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.tree(), c.tree);
    std::vector<std::pair<std::string, uint32_t>> reports;
    if (c.renumbered != 0) reports.emplace_back("odt.list-renumbered", c.renumbered);
    EXPECT_EQ(r.reports(), reports);
  }
}

TEST(OdtReader, Spacing) {
  EXPECT_EQ(treeOfBody("<text:p>a<text:s text:c=\"5\"/>b<text:s/><text:s/>c<text:tab/>d<text:line-break/>e</text:p>"),
            "p{a b c d<br>e}");
}

TEST(OdtReader, Notes) {
  // Bodies follow the body in the order of their references; the citation
  // is dropped; an empty body gives an empty range; a note outside any
  // paragraph keeps its body; a note in a note keeps an empty body.
  OdfRun r(readOdt, odt("<text:p>a<text:note><text:note-citation>1</text:note-citation><text:note-body>"
                        "<text:p>one<text:note><text:note-body><text:p>inner</text:p></text:note-body></text:note>"
                        "</text:p></text:note-body></text:note>b<text:note><text:note-body/></text:note></text:p>"
                        "<text:note><text:note-body><text:p>loose</text:p></text:note-body></text:note>"
                        "<text:p>c</text:p>"));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(), "p{a[^p{one[^]}]b[^]} p{c} [^0]:p{one[^]} [^1]: [^2]:p{loose} [^3]:");

  // A note body may use the prefixes the root declares (a comment in a note
  // uses dc:), values escaped again; one declared further in is unbound there.
  auto withPrefix = [](const std::string& rootDeclaration, const std::string& bodyDeclaration) {
    return storedZip({{"content.xml", std::string("<office:document-content") + testing::kOdfNamespaces +
                                          rootDeclaration + "><office:body" + bodyDeclaration +
                                          "><office:text><text:p>a<text:note><text:note-body><text:p>b<x:q>c</x:q>"
                                          "<office:annotation><dc:creator>Ann</dc:creator><text:p>r</text:p>"
                                          "</office:annotation></text:p></text:note-body></text:note></text:p>"
                                          "</office:text></office:body></office:document-content>"}});
  };
  OdfRun declared(readOdt, withPrefix(" xmlns:x=\"urn:x&amp;&lt;&quot;\"", ""));
  ASSERT_TRUE(declared.run().ok());
  EXPECT_EQ(declared.tree(), "p{a[^p{bc}]} [^0]:p{bc}");
  EXPECT_EQ(declared.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.annotations-dropped", 1}}));
  // Every note body is read from one buffer: a comment at the end of one,
  // waiting for a paragraph, keeps its author when the next body is read.
  OdfRun waiting(readOdt, odt("<text:p>a<text:note><text:note-body><text:p>b</text:p><office:annotation>"
                              "<dc:creator>Ann</dc:creator><dc:date>D</dc:date></office:annotation></text:note-body>"
                              "</text:note><text:note><text:note-body><text:p>cdefghijklmnop</text:p></text:note-body>"
                              "</text:note></text:p>"));
  ASSERT_TRUE(waiting.run().ok());
  EXPECT_EQ(waiting.tree(), "p{a[^p{b}][^p{cdefghijklmnop}]} [^0]:p{b} [^1]:p{cdefghijklmnop}");
  ASSERT_EQ(waiting.doc.revisionFacets.size(), 1u);
  EXPECT_EQ(waiting.doc.text(waiting.doc.revisionFacets[0].author), "Ann");
  EXPECT_EQ(waiting.doc.text(waiting.doc.revisionFacets[0].timestamp), "D");

  OdfRun inner(readOdt, withPrefix("", " xmlns:x=\"urn:x\""));
  EXPECT_EQ(inner.run().error(), Error::Malformed);
  EXPECT_EQ(inner.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.malformed-xml", 1}}));
}

// A text frame's paragraphs stand where the frame is anchored: the
// paragraph around it ends before them and goes on after them, in its own
// formatting.
TEST(OdtReader, TextFrames) {
  const std::string bold = textStyle("B", "fo:font-weight=\"bold\"");
  const std::string box = "<draw:frame draw:name=\"Frame1\"><draw:text-box><text:p>in <text:span "
                          "text:style-name=\"B\">box</text:span></text:p><text:p>two</text:p></draw:text-box>"
                          "<svg:desc>not text</svg:desc></draw:frame>";
  struct Case {
    std::string body;
    std::string tree;
  };
  const Case cases[] = {
      {"<text:p>a " + box + "b</text:p>", "p{a } p{in <strong>box</strong>} p{two} p{b}"},
      {"<text:p text:style-name=\"B\">a" + box + "b</text:p>",
       "p{<strong>a</strong>} p{in <strong>box</strong>} p{two} p{<strong>b</strong>}"},
      {box, "p{in <strong>box</strong>} p{two}"},
      // The second frame of a chain has an empty box: nothing, no loss.
      {"<text:p>a<draw:frame draw:name=\"Frame2\"><draw:text-box/></draw:frame></text:p>", "p{a}"},
      // In a list item the box's paragraphs and the continuation are plain.
      {"<text:list><text:list-item><text:p>a" + box + "</text:p></text:list-item></text:list>",
       "ul(li(plain{a} plain{in <strong>box</strong>} plain{two} plain{}))"},
      // A link cannot be left: the box's text joins it.
      {"<text:p><text:a xlink:href=\"u\">x" + box + "</text:a></text:p>",
       "p{<a u>xin <strong>box</strong>two</a>}"},
      // A captioned picture: the frame around holds the picture and its
      // caption in a text box.
      {"<text:p><draw:frame draw:name=\"Frame2\"><draw:text-box><text:p><draw:frame draw:name=\"Dot\">"
       "<draw:image xlink:href=\"http://x/d.png\"/><svg:desc>a dot</svg:desc></draw:frame>Illustration 1"
       "</text:p></draw:text-box></draw:frame></text:p>",
       "p{} p{<img http://x/d.png>a dot</img>Illustration 1} p{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    OdfRun r(readOdt, odt(c.body, bold));
    ASSERT_TRUE(r.run().ok());
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.tree(), c.tree);
    EXPECT_TRUE(r.reports().empty());
  }
}

TEST(OdtReader, DrawingFrames) {
  // A signature and the last chunk: a PNG that ends where it should.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xAE\x42\x60\x82", 20);
  OdfRun r(readOdt, odt("<text:p><draw:frame draw:name=\"Only a name\"/><draw:frame draw:name=\"Named\"></draw:frame>"
                        "<draw:frame></draw:frame><draw:frame><draw:image xlink:href=\"./Pics/A.PNG\"/>"
                        "<svg:title>t</svg:title></draw:frame><draw:frame><draw:image "
                        "xlink:href=\"http://example.com/b.png\"/></draw:frame></text:p>"
                        "<draw:frame><draw:image xlink:href=\"./Pics/A.PNG\"/><svg:desc>again</svg:desc></draw:frame>",
                        "", {{"Pics/A.PNG", png}}));
  ASSERT_TRUE(r.run().ok());
  // A frame without a picture is no image, whatever its name.
  EXPECT_EQ(r.tree(),
            "p{<img Pics/A.PNG>t</img><img http://example.com/b.png></img>} "
            "p{<img Pics/A.PNG>again</img>}");
  EXPECT_EQ(r.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.frame-dropped", 2}}));
  // Registered once, under its entry's name, by its extension.
  ASSERT_EQ(r.doc.mediaResources.size(), 1u);
  EXPECT_EQ(r.doc.text(r.doc.mediaResources[0].name), "Pics/A.PNG");
  EXPECT_EQ(r.doc.text(r.doc.mediaResources[0].mime), "image/png");

  // Past max_resources every further picture keeps its reference, with a
  // note each time; the conversion succeeds.
  Limits limits;
  limits.max_resources = 1;
  OdfRun capped(readOdt,
                odt("<text:p><draw:frame><draw:image xlink:href=\"a.png\"/></draw:frame><draw:frame>"
                    "<draw:image xlink:href=\"b.png\"/></draw:frame><draw:frame><draw:image xlink:href=\"b.png\"/>"
                    "</draw:frame><draw:frame><draw:image xlink:href=\"c.png\"/></draw:frame></text:p>",
                    "", {{"a.png", png}, {"b.png", png + "b"}, {"c.png", png + "c"}}),
                limits);
  ASSERT_TRUE(capped.run().ok());
  EXPECT_EQ(capped.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.media-limit", 3}}));
  EXPECT_EQ(capped.doc.mediaResources.size(), 1u);
  EXPECT_FALSE(capped.builder->limitHit.known);
}

TEST(OdtReader, Tables) {
  EXPECT_EQ(treeOfBody("<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p>h</text:p>"
                       "</table:table-cell></table:table-row></table:table-header-rows><table:table-row>"
                       "<table:table-cell><text:p>1</text:p></table:table-cell></table:table-row><table:table-row>"
                       "<table:table-cell/><table:table-cell><text:p>2</text:p></table:table-cell></table:table-row>"
                       "</table:table>"),
            "table(thead(tr(td(p{h}))) tbody(tr(td(p{1})) tr(td(plain{}) td(p{2}))))");
  // A span reaches at most the table's last declared column; undeclared
  // tables cap it.
  EXPECT_EQ(treeOfBody("<table:table><table:table-column table:number-columns-repeated=\"3\"/><table:table-row>"
                       "<table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell "
                       "table:number-columns-spanned=\"4000000000\"><text:p>b</text:p></table:table-cell>"
                       "</table:table-row></table:table><table:table><table:table-row><table:table-cell "
                       "table:number-columns-spanned=\"4000000000\"/><table:table-cell "
                       "table:number-columns-spanned=\"0\"/></table:table-row></table:table>"),
            "table(tbody(tr(td(p{a}) td[1x2](p{b})))) table(tbody(tr(td[1x1024](plain{}) td(plain{}))))");

  std::string nested = "<text:p>x</text:p>";
  for (int i = 0; i < 16; ++i) {
    nested = "<table:table><table:table-row><table:table-cell>" + nested +
             "</table:table-cell></table:table-row></table:table>";
  }
  OdfRun sixteen(readOdt, odt(nested));
  EXPECT_TRUE(sixteen.run().ok());
  const std::string seventeen = "<table:table><table:table-row><table:table-cell>" + nested +
                                "</table:table-cell></table:table-row></table:table>";
  OdfRun refused(readOdt, odt(seventeen));
  EXPECT_EQ(refused.run().error(), Error::DepthLimitExceeded);
}

// Elements where their kind cannot stand open nothing, so the tree stays
// valid.
TEST(OdtReader, MisplacedStructure) {
  EXPECT_EQ(treeOfBody("<table:table><text:p>lost</text:p><table:table-row><text:p>lost</text:p>"
                       "<table:table-cell><text:p>kept</text:p></table:table-cell></table:table-row></table:table>"
                       "<table:table-row><table:table-cell><text:p>loose</text:p></table:table-cell>"
                       "</table:table-row><text:list-item><text:p>item</text:p></text:list-item>"
                       "<text:list><text:p>lost</text:p><text:list-item><text:p>ok</text:p></text:list-item>"
                       "</text:list><text:p>in <text:list><text:list-item><text:p>p</text:p></text:list-item>"
                       "</text:list> para</text:p>"),
            "table(tbody(tr(td(p{kept})))) p{loose} p{item} ul(li(plain{ok})) p{in p para}");
}

TEST(OdtReader, Annotations) {
  const std::string long300(300, 'a');
  // 255 ASCII bytes, then a two-byte character that would cross 256.
  const std::string split = std::string(255, 'b') + "\xC3\xA9" + "tail";
  OdfRun r(readOdt, odt("<office:annotation><dc:creator>A</dc:creator><dc:date>D</dc:date><text:p>" + long300 +
                        "</text:p></office:annotation><office:annotation><text:p>dropped</text:p>"
                        "</office:annotation><text:p>first</text:p><text:p>second<office:annotation><text:p>" +
                        split + "</text:p></office:annotation></text:p>"));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.annotations-dropped", 3}}));
  ASSERT_EQ(r.doc.revisionFacets.size(), 2u);
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[0].author), "A");
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[0].timestamp), "D");
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[0].note), long300.substr(0, 256));
  EXPECT_EQ(r.doc.text(r.doc.revisionFacets[1].note), std::string(255, 'b'));
}

TEST(OdtReader, XmlFailures) {
  // Content after the root is not read.
  EXPECT_EQ(treeOf(storedZip({{"content.xml", odfContent("<text:p>a</text:p>") + "<junk"}})), "p{a}");

  OdfRun unbound(readOdt, storedZip({{"content.xml", "<office:document-content><x:p/></office:document-content>"}}));
  EXPECT_EQ(unbound.run().error(), Error::Malformed);
  EXPECT_EQ(unbound.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.malformed-xml", 1}}));

  // Nesting past max_xml_depth is a limit the conversion's report names.
  Limits limits;
  limits.max_xml_depth = 8;
  OdfRun deep(readOdt, odt("<text:p><text:span><text:span><text:span><text:span><text:span>x</text:span>"
                           "</text:span></text:span></text:span></text:span></text:p>"),
              limits);
  EXPECT_EQ(deep.run().error(), Error::LimitExceeded);
  EXPECT_TRUE(deep.reports().empty());
  EXPECT_TRUE(deep.builder->limitHit.known);
  EXPECT_EQ(deep.builder->limitHit.id, LimitId::max_xml_depth);
}

// The body walk goes straight from the root to the body only past parts it
// would skip anyway: text before the body, a second root or damaged markup
// there read as before.
TEST(OdtReader, MarkupBeforeTheBody) {
  const std::string root = std::string("<office:document-content") + testing::kOdfNamespaces + ">";
  const std::string body = "<office:body><office:text><text:p>a</text:p></office:text></office:body>";
  const std::string end = "</office:document-content>";
  struct Case {
    std::string content;
    const char* tree;
  };
  const Case cases[] = {
      {root + "<office:scripts/><office:font-face-decls><style:font-face style:name=\"F\"/>"
              "</office:font-face-decls><office:automatic-styles><text:p>styles</text:p></office:automatic-styles>"
              " <!-- c --> " + body + end,
       "p{a}"},
      {root + "<office:automatic-styles/><text:p>early</text:p>" + body + end, "p{early} p{a}"},
      {root + "<text:p>early</text:p><office:automatic-styles/>" + body + end, "p{early} p{a}"},
      // Whatever follows the first root is not read, a body there neither.
      {root + "<office:automatic-styles/>" + end + root + body + end, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(treeOf(storedZip({{"content.xml", c.content}})), c.tree);
  }
  OdfRun damaged(readOdt, storedZip({{"content.xml", root + "<office:automatic-styles><x:y/>"
                                                     "</office:automatic-styles>" + body + end}}));
  EXPECT_EQ(damaged.run().error(), Error::Malformed);
  EXPECT_EQ(damaged.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.malformed-xml", 1}}));
}

TEST(OdtReader, PackageRefusals) {
  struct Case {
    std::string package;
    Error error;
    const char* code;
  };
  const Case cases[] = {
      {"not a zip at all, just text", Error::Malformed, "odt.not-an-archive"},
      {storedZip({{"Content.xml", odfContent("")}}), Error::Malformed, "odt.missing-content"},
      {storedZip({{"content.xml", odfContent("")},
                  {"META-INF/manifest.xml",
                   "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                   "<manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data/>"
                   "</manifest:file-entry></manifest:manifest>"}}),
       Error::Malformed, "odt.encryption-refused"},
      {storedZip({{"content.xml", odfContent("")}, {"a/../../b", ""}}), Error::Malformed, "odt.not-an-archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    OdfRun r(readOdt, c.package);
    EXPECT_EQ(r.run().error(), c.error);
    EXPECT_EQ(r.reports(), (std::vector<std::pair<std::string, uint32_t>>{{c.code, 1}}));
  }
  Limits limits;
  limits.max_archive_entries = 1;
  OdfRun many(readOdt, odt("<text:p/>"), limits);
  EXPECT_EQ(many.run().error(), Error::LimitExceeded);
  EXPECT_TRUE(many.reports().empty());
  EXPECT_EQ(many.builder->limitHit.id, LimitId::max_archive_entries);
}

// Facet rows past max_facet_rows are dropped and counted; the text
// converts completely.
TEST(OdtReader, FacetRowsPastTheLimit) {
  Limits limits;
  limits.max_facet_rows = 2;
  const std::string p = "<text:p text:style-name=\"S\">x</text:p>";
  OdfRun r(readOdt, odt(p + p + p + p, "", {{"styles.xml", odfStylesPart(textStyle("S", "", "paragraph"))}}),
           limits);
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(), "p{x} p{x} p{x} p{x}");
  EXPECT_EQ(r.reports(), (std::vector<std::pair<std::string, uint32_t>>{{"odt.facet-limit", 2}}));
  EXPECT_FALSE(r.builder->limitHit.known);
}

// A document large enough that every list, map and part needs memory of
// its own: styles with parents in both parts, notes, annotations, tables,
// lists and pictures.
std::string largeOdt() {
  std::string named;
  std::string automatic;
  std::string body;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    named += textStyle("N" + n, i % 2 ? "fo:font-weight=\"bold\"" : "fo:font-style=\"italic\"", "paragraph",
                       i > 0 ? "N" + std::to_string(i - 1) : "");
    automatic += textStyle("P" + n, "style:text-underline-style=\"solid\"", "paragraph", "N" + n) +
                 "<text:list-style style:name=\"L" + n + "\"><text:list-level-style-number text:level=\"1\"/>"
                 "</text:list-style>";
  }
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i % 300);
    body += "<text:p text:style-name=\"P" + n + "\">para " + n + "<text:note><text:note-body><text:p>note " + n +
            "</text:p></text:note-body></text:note><office:annotation><dc:creator>A" + n +
            "</dc:creator><text:p>c</text:p></office:annotation><draw:frame><draw:image xlink:href=\"p" +
            std::to_string(i % 20) + ".png\"/></draw:frame></text:p><text:list xml:id=\"l" + std::to_string(i) +
            "\" text:style-name=\"L" + n + "\"><text:list-item><text:p>i</text:p></text:list-item></text:list><table:table><table:table-row>"
            "<table:table-cell><text:p>c</text:p></table:table-cell></table:table-row></table:table>";
  }
  Parts extra = {{"styles.xml", odfStylesPart(named)}};
  for (int i = 0; i < 20; ++i) extra.emplace_back("p" + std::to_string(i) + ".png", std::string(100 + i, 'x'));
  return odt(body, automatic, extra);
}

// Running out of memory anywhere, the styles and the notes included, ends
// the read with OutOfMemory, never with a refusal or a silent skip.
TEST(OdtReader, ReturnsOutOfMemoryAtEveryAllocation) {
  const std::string data = largeOdt();
  testing::expectOutOfMemoryAtEveryAllocation(readOdt, data, 10);
}

// Random nestings of the elements the walker treats specially, in places
// no producer puts them: every one builds a valid tree or stops at a
// depth limit.
TEST(OdtReader, RandomNestingsBuildValidTrees) {
  const std::vector<std::string> containers = {
      "text:p", "text:h", "text:span", "text:a", "text:list", "text:list-item", "text:list-header", "text:note",
      "text:note-body", "text:section", "draw:frame", "draw:text-box", "svg:desc", "svg:title", "table:table",
      "table:table-row", "table:table-cell", "table:table-header-rows", "office:annotation", "text:tracked-changes",
      "table:covered-table-cell", "draw:image"};
  const std::vector<std::string> leaves = {
      "text:s", "text:tab", "text:line-break", "table:table-cell", "table:covered-table-cell", "table:table-row",
      "text:p", "draw:frame draw:name=\"n\"", "draw:image xlink:href=\"a.png\"", "table:table-column",
      "table:table-cell table:number-columns-spanned=\"3\"", "text:span text:style-name=\"B\"",
      "text:note", "office:annotation"};
  const std::vector<std::string> texts = {"hello", " ", "\n ", "x y"};
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"text:span", "text:style-name=\"B\""},
      {"text:p", "text:style-name=\"B\""},
      {"text:list", "text:style-name=\"L\""},
      {"text:list", "xml:id=\"k\" text:continue-numbering=\"true\" text:style-name=\"L\""},
      {"text:list", "text:continue-list=\"k\""},
      {"text:list-item", "text:start-value=\"0\""},
      {"table:table-cell", "table:number-columns-spanned=\"2\""}};
  const std::string styles = textStyle("B", "fo:font-weight=\"bold\"") +
                             "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\"/>"
                             "</text:list-style>";
  testing::expectRandomNestingsValid(
      readOdt, 2024, 300, [&](const std::string& body) { return odt(body, styles, {{"a.png", "png"}}); }, containers,
      leaves, texts, attributes);
}

}  // namespace
}  // namespace ravlin
