#include "readers/odf/ods_reader.h"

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

std::string ods(const std::string& sheets) {
  return storedZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml", odfContent(sheets, "", "spreadsheet")}});
}

std::string sheet(const std::string& rows, const std::string& name = "S") {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

std::string row(const std::string& cells, const std::string& attributes = "") {
  return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
}

std::string cell(const std::string& text, const std::string& attributes = "") {
  return "<table:table-cell" + attributes + "><text:p>" + text + "</text:p></table:table-cell>";
}

// Grid rows are built only when the caller keeps them (as `--preserve-facets`
// asks); most of these tests look at them.
struct OdsRun : OdfRun {
  explicit OdsRun(const std::string& data, const Limits& lim = Limits{}, bool facets = true)
      : OdfRun(readOds, data, lim) {
    input.preserveFacets = facets;
  }
};

std::string treeOf(const std::string& sheets, Reports reports = {}, const Limits& limits = Limits{}) {
  OdsRun r(ods(sheets), limits);
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << static_cast<int>(s.error());
  EXPECT_EQ(r.reports(), reports);
  return r.tree();
}

TEST(OdsReader, FixtureAsBuilt) {
  OdsRun r(testing::readOdfFixture("sheets.ods"));
  ASSERT_TRUE(r.run().ok());
  const std::string tree = r.tree();
  EXPECT_EQ(tree.find("h2{Data} table(thead(tr(td(plain{Item}) td(plain{Value}) td(plain{Kind}) td(plain{Note}))) "
                      "tbody(tr(td(plain{Café ☕ 漢字}) td(plain{3.5}) td(plain{number}) "
                      "td(plain{first line second line}))"),
            0u);
  // The covered position of the merge is an empty cell: the next value
  // stays in its column.
  EXPECT_NE(tree.find("tr(td(plain{Merged across}) td(plain{}) td(plain{merged}) td(plain{right of the merge}))"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find("h2{Second} table(thead(tr(td(plain{Only}) td(plain{-0.5}))))"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("Empty"), std::string::npos);
  EXPECT_EQ(r.reports(), (Reports{{"ods.annotations-dropped", 1}, {"ods.cell-line-breaks", 1}}));
  // Every cell with a value has its grid row: the formula keeps its text
  // and cached value.
  bool found = false;
  for (const GridFacet& g : r.doc.gridFacets) {
    if (r.doc.text(g.formula) != "of:=[.B2]*2") continue;
    found = true;
    EXPECT_EQ(r.doc.text(g.sheet), "Data");
    EXPECT_EQ(r.doc.text(g.cached), "7");
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(g.row, g.col)), (std::pair<uint32_t, uint32_t>(7, 1)));
    EXPECT_EQ(g.value_type, GridValueType::number);
  }
  EXPECT_TRUE(found);
  // Without facets asked for, the same tables and no grid rows.
  OdsRun plain(testing::readOdfFixture("sheets.ods"), Limits{}, false);
  ASSERT_TRUE(plain.run().ok());
  EXPECT_TRUE(plain.doc.gridFacets.empty());
  EXPECT_EQ(plain.tree(), tree);
}

TEST(OdsReader, ValuesAsShown) {
  struct Case {
    const char* attributes;
    const char* text;
    const char* shown;
    const char* raw;
    GridValueType type;
  };
  const Case cases[] = {
      // A number shows as its style made it, but for at most 15
      // significant digits; the grid row keeps the exact value.
      {" office:value-type=\"float\" office:value=\"3.14159\"", "3.14", "3.14", "3.14159", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"3\"", "3.00", "3.00", "3", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"1\"", "TRUE", "TRUE", "1", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"1.5\"", "1 1/2", "1 1/2", "1.5", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"12345\"", "1.23E+04", "1.23E+04", "12345",
       GridValueType::number},
      {" office:value-type=\"float\" office:value=\"0.30000000000000004\"", "0.30000000000000004", "0.3",
       "0.30000000000000004", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"-0.1234567890123456\"", "", "-0.123456789012346",
       "-0.1234567890123456", GridValueType::number},
      {" office:value-type=\"float\" office:value=\"1.5\"", "", "1.5", "1.5", GridValueType::number},
      {" office:value-type=\"percentage\" office:value=\"0.256\"", "25.60%", "25.60%", "0.256",
       GridValueType::number},
      {" office:value-type=\"percentage\" office:value=\"0.25\"", "", "25%", "0.25", GridValueType::number},
      {" office:value-type=\"percentage\" office:value=\"0.25\"", "25.00 %", "25.00 %", "0.25",
       GridValueType::number},
      {" office:value-type=\"percentage\" office:value=\"x\"", "25.00 %", "25.00 %", "x", GridValueType::number},
      {" office:value-type=\"currency\" office:value=\"2\"", "2,00 €", "2,00 €", "2", GridValueType::number},
      {" office:value-type=\"currency\" office:value=\"1234.5\"", "$1,234.50", "$1,234.50", "1234.5",
       GridValueType::number},
      {" office:value-type=\"date\" office:date-value=\"2024-03-15T09:30:00\"", "15/03", "15/03",
       "2024-03-15T09:30:00", GridValueType::date},
      {" office:value-type=\"date\" office:date-value=\"2024-03-15T09:30:00\"", "", "2024-03-15",
       "2024-03-15T09:30:00", GridValueType::date},
      {" office:value-type=\"date\" office:date-value=\"2024\"", "n", "n", "2024", GridValueType::date},
      {" office:value-type=\"time\" office:time-value=\"PT01H02M03S\"", "1:02", "1:02", "PT01H02M03S",
       GridValueType::date},
      {" office:value-type=\"time\" office:time-value=\"PT01H02M03S\"", "", "01:02:03", "PT01H02M03S",
       GridValueType::date},
      {" office:value-type=\"time\" office:time-value=\"PT36H00M03.75S\"", "", "36:00:03", "PT36H00M03.75S",
       GridValueType::date},
      {" office:value-type=\"time\" office:time-value=\"PTxS\"", "shown", "shown", "PTxS", GridValueType::date},
      {" office:value-type=\"boolean\" office:boolean-value=\"true\"", "x", "TRUE", "true", GridValueType::boolean},
      {" office:value-type=\"boolean\" office:boolean-value=\"0\"", "x", "FALSE", "0", GridValueType::boolean},
      {" office:value-type=\"string\"", "  padded  ", "padded", "padded", GridValueType::text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    OdsRun r(ods(sheet(row(cell("h")) + row(cell(c.text, c.attributes)))));
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.tree(), std::string("h2{S} table(thead(tr(td(plain{h}))) tbody(tr(td(plain{") + c.shown + "}))))");
    ASSERT_EQ(r.doc.gridFacets.size(), 2u);
    EXPECT_EQ(r.doc.text(r.doc.gridFacets[1].cached), c.raw);
    EXPECT_EQ(r.doc.gridFacets[1].value_type, c.type);
  }
  // Paragraphs of one cell join with a space, and so does a line break,
  // each counted in one note; text:s and text:tab are one space each.
  EXPECT_EQ(treeOf(sheet(row("<table:table-cell><text:p>a</text:p><text:p>b<text:s/>c</text:p></table:table-cell>"
                             "<table:table-cell><text:p>d<text:line-break/>e<text:tab/>f</text:p></table:table-cell>"
                             "<table:table-cell><text:p/><text:p>g</text:p></table:table-cell>")),
                   {{"ods.cell-line-breaks", 2}}),
            "h2{S} table(thead(tr(td(plain{a b c}) td(plain{d e f}) td(plain{g}))))");
}

TEST(OdsReader, TrimmingAndWidth) {
  // Trailing empty cells and rows go; shorter rows are padded with empty
  // cells without a grid row; an empty sheet and one without rows give
  // nothing; a sheet without a name is "Sheet".
  OdsRun r(ods(sheet(row(cell("a") + cell("") + "<table:table-cell/>") + row(cell("b") + cell("c")) +
                              row("<table:table-cell/>", " table:number-rows-repeated=\"1048576\"")) +
                        sheet(row("<table:table-cell table:number-columns-repeated=\"16384\"/>"), "Empty") +
                        "<table:table/><table:table>" + row(cell("x")) + "</table:table>"));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(),
            "h2{S} table(thead(tr(td(plain{a}) td(plain{}))) tbody(tr(td(plain{b}) td(plain{c})))) "
            "h2{Sheet} table(thead(tr(td(plain{x}))))");
  EXPECT_EQ(r.doc.gridFacets.size(), 4u);
  EXPECT_TRUE(r.reports().empty());
}

TEST(OdsReader, Repeats) {
  OdsRun r(ods(sheet(row(cell("h")) + row(cell("v", " table:number-columns-repeated=\"3\"")))));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(), "h2{S} table(thead(tr(td(plain{h}) td(plain{}) td(plain{}))) "
                      "tbody(tr(td(plain{v}) td(plain{v}) td(plain{v}))))");
  ASSERT_EQ(r.doc.gridFacets.size(), 4u);
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(r.doc.gridFacets[i].col, i - 1);

  // A column filled down over thousands of rows keeps every row, and a
  // cell repeated across thousands of columns every copy.
  OdsRun fill(ods(sheet(row(cell("Item")) + row(cell("widget"), " table:number-rows-repeated=\"2500\"") +
                        row(cell("total"))) +
                  sheet(row(cell("total") + cell("w", " table:number-columns-repeated=\"5000\"")), "W")));
  ASSERT_TRUE(fill.run().ok());
  size_t rows = 0;
  for (uint32_t i = 0; i < fill.doc.blocks.size(); ++i) rows += fill.doc.blocks.kind(i) == BlockKind::table_row;
  EXPECT_EQ(rows, 2503u);
  EXPECT_EQ(fill.doc.gridFacets.size(), 2502u + 5001u);
  EXPECT_EQ(fill.doc.gridFacets[2501].row, 2501u);
  EXPECT_EQ(fill.doc.gridFacets.back().row, 0u);
  EXPECT_EQ(fill.doc.gridFacets.back().col, 5000u);
  EXPECT_TRUE(fill.reports().empty());

  // What a sheet may hold is bounded by max_nodes, named so that the limit
  // can be raised: a row with content repeated a million times stops there
  // before anything is expanded.
  Limits limits;
  limits.max_nodes = 100000;
  OdsRun many(ods(sheet(row(cell("a") + cell("b"), " table:number-rows-repeated=\"1048576\""))), limits);
  EXPECT_EQ(many.run().error(), Error::LimitExceeded);
  EXPECT_TRUE(many.builder->limitHit.known);
  EXPECT_EQ(many.builder->limitHit.id, LimitId::max_nodes);
  OdsRun wide(ods(sheet(row(cell("a", " table:number-columns-repeated=\"4294967295\"")))), limits);
  EXPECT_EQ(wide.run().error(), Error::LimitExceeded);
  EXPECT_EQ(wide.builder->limitHit.id, LimitId::max_nodes);
  // Raised, the same rows convert.
  limits.max_nodes = 16777216;
  OdsRun raised(ods(sheet(row(cell("a"), " table:number-rows-repeated=\"20000\""))), limits, false);
  ASSERT_TRUE(raised.run().ok());
}

TEST(OdsReader, FormulasAndSpans) {
  // Formulas without cached values: empty cells with their grid rows, one
  // note for all of them.
  OdsRun r(ods(sheet(row(cell("h") + cell("h")) +
                              row("<table:table-cell table:formula=\"of:=A1\"/>" + cell("z") +
                                  "<table:table-cell table:formula=\"of:=A2\"/>"))));
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.tree(), "h2{S} table(thead(tr(td(plain{h}) td(plain{h}))) tbody(tr(td(plain{}) td(plain{z}))))");
  EXPECT_EQ(r.reports(), (Reports{{"ods.formula-without-cached-value", 1}}));
  ASSERT_EQ(r.doc.gridFacets.size(), 4u);
  EXPECT_EQ(r.doc.text(r.doc.gridFacets[2].formula), "of:=A1");

  // A cell spanning two columns, its covered position and a third cell:
  // the third stays in the third column; the span is in the grid row.
  OdsRun merged(ods(sheet(row(cell("a", " table:number-columns-spanned=\"2\"") +
                                       "<table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>" +
                                       cell("c")))));
  ASSERT_TRUE(merged.run().ok());
  EXPECT_EQ(merged.tree(), "h2{S} table(thead(tr(td(plain{a}) td(plain{}) td(plain{c}))))");
  EXPECT_EQ(merged.doc.gridFacets[0].merge_cols, 2u);
  EXPECT_EQ(merged.doc.gridFacets[1].col, 2u);
}

TEST(OdsReader, Failures) {
  Limits limits;
  limits.max_xml_depth = 6;
  OdsRun deep(ods(sheet(row("<table:table-cell><text:p><text:span>x</text:span></text:p>"
                                     "</table:table-cell>"))),
              limits);
  EXPECT_EQ(deep.run().error(), Error::LimitExceeded);
  EXPECT_EQ(deep.builder->limitHit.id, LimitId::max_xml_depth);

  OdsRun broken(storedZip({{"content.xml", "<office:document-content><office:body>"}}));
  EXPECT_EQ(broken.run().error(), Error::Malformed);
  EXPECT_EQ(broken.reports(), (Reports{{"ods.malformed-xml", 1}}));

  OdsRun missing(storedZip({{"mimetype", "x"}}));
  EXPECT_EQ(missing.run().error(), Error::Malformed);
  EXPECT_EQ(missing.reports(), (Reports{{"ods.missing-content", 1}}));

  // Grid rows past max_facet_rows are counted; the cells convert.
  Limits facets;
  facets.max_facet_rows = 1;
  EXPECT_EQ(treeOf(sheet(row(cell("a") + cell("b") + cell("c"))), {{"ods.facet-limit", 2}}, facets),
            "h2{S} table(thead(tr(td(plain{a}) td(plain{b}) td(plain{c}))))");
}

TEST(OdsReader, ReturnsOutOfMemoryAtEveryAllocation) {
  std::string rows;
  for (int i = 0; i < 400; ++i) {
    rows += row(cell("text " + std::to_string(i)) +
                cell("x", " office:value-type=\"percentage\" office:value=\"0." + std::to_string(i) + "\"") +
                "<table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>" +
                cell("t", " office:value-type=\"time\" office:time-value=\"PT1H2M3S\""));
  }
  const std::string data = ods(sheet(rows) + sheet(rows, "Two"));
  testing::expectOutOfMemoryAtEveryAllocation(readOds, data, 10);
}

}  // namespace
}  // namespace ravlin
