// A sheet's table is built at the width its dimension element declares when
// that holds, and measured first when it does not: either way the reader
// must give exactly what it gives the same sheet without the element (tree,
// reports, status and the limit met), whether the declared width is right,
// too narrow, too wide, proved wrong late, or the build fails on the way.
#include <gtest/gtest.h>

#include <string>

#include "readers/ooxml/xlsx_reader.h"
#include "support/xlsx_package.h"

namespace ravlin {
namespace {

using testing::kSheetMain;
using testing::readerRunFingerprint;
using testing::storedZip;
using testing::xlsxWithSheet;

std::string sheetXml(const std::string& dimension, const std::string& rows) {
  return "<worksheet xmlns=\"" + std::string(kSheetMain) + "\">" + dimension + "<sheetData>" + rows +
         "</sheetData></worksheet>";
}

std::string dimension(const std::string& ref) { return "<dimension ref=\"" + ref + "\"/>"; }

// `count` rows of `cells` numbered cells each, the first numbered `first`.
std::string rows(int count, int cells, int first = 1) {
  std::string out;
  for (int r = first; r < first + count; ++r) {
    out += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < cells; ++c) out += "<c><v>" + std::to_string(r * 100 + c) + "</v></c>";
    out += "</row>";
  }
  return out;
}

// A workbook of two sheets, "One" and "Two".
std::string twoSheets(const std::string& one, const std::string& two) {
  const std::string main(kSheetMain);
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  return storedZip({
      {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Two\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", std::string(testing::kSharedStrings)},
      {"xl/worksheets/sheet1.xml", one},
      {"xl/worksheets/sheet2.xml", two},
  });
}

std::string fingerprint(const std::string& book, const Limits& limits = Limits{}) {
  return readerRunFingerprint(readXlsx, book, limits, false);
}

TEST(XlsxDeclaredWidth, TablesAsWithoutTheDeclaration) {
  const std::string odd =  // a formula without its value, a missing shared string, a date, a gap
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>1+1</f></c><c r=\"C1\" t=\"s\"><v>9</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45366</v></c><c r=\"C2\" t=\"s\"><v>1</v></c></row>";
  const std::string late = rows(300, 2) + rows(1, 3, 301);  // the widest row past the rows a guess waits for
  const std::string wide = rows(1, 1100);                   // cells past the widest table
  const struct {
    const char* what;
    std::string rows;
    std::vector<std::string> refs;  // declared ranges tried
  } cases[] = {
      {"narrow rows", rows(3, 3), {"A1:C3", "C3", "A1:B3", "A1:Z3", "A1", "A1:AMK3", "A1:XFD3", "", "a1:c3", "$A$1:$C$3"}},
      {"reports on the way", odd, {"A1:C2", "A1:B2", "A1:D2"}},
      {"the widest row late", late, {"A1:C301", "A1:B301"}},
      {"a wide first row", rows(1, 4) + rows(400, 2, 2), {"A1:D401"}},
      {"cells past the widest table", wide, {"A1:AMJ1", "A1:AMK1", "A1:XFD1", "A1:B1"}},
      {"no rows", "", {"A1", "A1:C3"}},
      {"damaged part way", rows(3, 3) + "<row><c><v>1</v></c></row><row><c><v>&bad;</v></c></row>", {"A1:C5"}},
      {"truncated", (rows(3, 3) + "<row><c><v>1</v>").substr(0, 200), {"A1:C4", "A1:A4"}},
  };
  for (const auto& c : cases) {
    const std::string expected = fingerprint(xlsxWithSheet(sheetXml("", c.rows)));
    for (const std::string& ref : c.refs) {
      SCOPED_TRACE(std::string(c.what) + ", declared " + ref);
      EXPECT_EQ(fingerprint(xlsxWithSheet(sheetXml(dimension(ref), c.rows))), expected);
    }
  }
  // The shown cells, so that two empty readings cannot agree.
  const std::string shown = fingerprint(xlsxWithSheet(sheetXml(dimension("A1:C2"), odd)));
  for (const char* text : {"alpha", "2024-03-15", "beta & co", "xlsx.formula-without-cached-value x1"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }
}

TEST(XlsxDeclaredWidth, UndoingOneSheetKeepsTheOneBefore) {
  const std::string one = sheetXml(dimension("A1:B2"), rows(2, 2));
  const std::string plainOne = sheetXml("", rows(2, 2));
  for (const std::string& ref : {std::string("A1:C3"), std::string("A1:A3"), std::string("A1:D3")}) {
    SCOPED_TRACE(ref);
    const std::string two = sheetXml(dimension(ref), rows(3, 3) + "<row><c><f>1</f></c></row>");
    const std::string plainTwo = sheetXml("", rows(3, 3) + "<row><c><f>1</f></c></row>");
    EXPECT_EQ(fingerprint(twoSheets(one, two)), fingerprint(twoSheets(plainOne, plainTwo)));
  }
}

TEST(XlsxDeclaredWidth, LimitsMetAsWithoutTheDeclaration) {
  // Each limit met at a wrong width, at the right one, or not at all.
  const std::string body = rows(40, 3);
  for (uint32_t nodes : {5u, 40u, 200u, 270u, 400u, 100000u}) {
    for (const char* ref : {"A1:C40", "A1:F40", "A1:B40"}) {
      SCOPED_TRACE(std::to_string(nodes) + " nodes, declared " + ref);
      Limits limits;
      limits.max_nodes = nodes;
      EXPECT_EQ(fingerprint(xlsxWithSheet(sheetXml(dimension(ref), body)), limits),
                fingerprint(xlsxWithSheet(sheetXml("", body)), limits));
    }
  }
  Limits text;
  text.max_decoded_text_bytes = 300;
  EXPECT_EQ(fingerprint(xlsxWithSheet(sheetXml(dimension("A1:F40"), body)), text),
            fingerprint(xlsxWithSheet(sheetXml("", body)), text));
}

}  // namespace
}  // namespace ravlin
