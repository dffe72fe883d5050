// Rows and shared strings the XLSX reader reads without the XML parser must
// come out exactly as the parser's reading gives them: for every shape here
// (plain, pretty-printed, and each kind of markup the faster reading has to
// leave to the parser), both readings build the same tree, facets and
// reports, at default and at tight depth limits.
#include <gtest/gtest.h>

#include <string>

#include "readers/ooxml/xlsx_reader.h"
#include "support/xlsx_package.h"

namespace ravlin {
namespace {

using testing::kSheetMain;
using testing::readerRunFingerprint;
using testing::xlsxWithSheet;

// The main namespace is the default and x14ac is bound, so rows may carry x14ac attributes;
// rootAttributes lands after those declarations in the root tag.
std::string sheet(const std::string& rows, const std::string& rootAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"" + std::string(kSheetMain) +
         "\" xmlns:x14ac=\"urn:x14ac\"" + rootAttributes + "><dimension ref=\"A1\"/><sheetData>" + rows +
         "</sheetData></worksheet>";
}

// The cells carry no reference, so their positions come only from their order; each holds its own
// index as its value.
std::string wideRow(int cells) {
  std::string row = "<row r=\"2\">";
  for (int i = 0; i < cells; ++i) row += "<c><v>" + std::to_string(i) + "</v></c>";
  return row + "</row>";
}

// These are distinct attributes a0, a1 and on, used to put 64 and then 65 on one row so both sides
// of that count are compared.
std::string manyAttributes(int count) {
  std::string a;
  for (int i = 0; i < count; ++i) a += " a" + std::to_string(i) + "=\"1\"";
  return a;
}

// Both readings of `book` at several depth limits, with and without facet
// rows, must agree; returns the parser's at default limits, without facets.
std::string expectSameReadings(const std::string& book) {
  // Depth 256 stands for the default, and 1 to 7 are each met at a different level of the nesting
  // from the root down to inline text, where the fast reading must end exactly as the parser does.
  std::string plain;
  for (uint32_t depth : {256u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    for (bool facets : {false, true}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (facets ? ", facets" : ""));
      Limits limits;
      limits.max_xml_depth = depth;
      // The parser's fingerprint of the whole run, tree, facets and reports, is the reference
      // readXlsx must equal at the same limits and facet setting.
      const std::string parsed = readerRunFingerprint(readXlsxThroughParser, book, limits, facets);
      EXPECT_EQ(readerRunFingerprint(readXlsx, book, limits, facets), parsed);
      // Only the default-depth reading without facets is handed back, for the callers' own checks
      // on content.
      if (depth == 256 && !facets) plain = parsed;
    }
  }
  return plain;
}

TEST(XlsxRows, PlainRowsReadAsTheParserReadsThem) {
  // Two shared-string cells open most cases, so each odd shape follows a well-formed row the
  // readings must also keep alike.
  const std::string head = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
  // Each case is markup the fast reading must either read itself or hand on to the parser
  // unchanged: duplicate or empty attributes, references, long or invalid texts, comments and
  // CDATA, bad nesting, prefixes and declarations, truncation, and rows past the column limit or
  // the scanner's width.
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"every value type",
       sheet(head + "<row r=\"2\" spans=\"1:9\" x14ac:dyDescent=\"0.25\"><c r=\"A2\" t=\"s\"><v>2</v></c>"
                    "<c r=\"B2\"><v>3.5</v></c><c r=\"C2\" s=\"1\"><v>45366</v></c><c r=\"D2\" s=\"2\"><v>0.25</v></c>"
                    "<c r=\"E2\" s=\"3\"><v>0.5</v></c><c r=\"F2\" s=\"4\"><v>45366.75</v></c>"
                    "<c r=\"G2\" s=\"5\"><v>1.5</v></c><c r=\"H2\" t=\"b\"><v>1</v></c><c r=\"I2\" t=\"e\"><v>#DIV/0!</v></c>"
                    "<c r=\"J2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> in line </t></is></c>"
                    "<c r=\"K2\" t=\"str\"><f>A1&amp;B1</f><v>ab</v></c><c r=\"L2\"><f>1+1</f></c>"
                    "<c r=\"M2\" t=\"s\"><v>7</v></c><c r=\"N2\" s=\"1\"><v>-3</v></c><c r=\"O2\" s=\"1\"><v>x</v></c>"
                    "<c r=\"P2\" s=\"\"><v>1</v></c><c r=\"Q2\" s=\"9\" s=\"1\" t=\"e\" t=\"n\"><v>2</v></c></row>")},
      {"gaps, self-closing and unreferenced cells",
       sheet(head + "<row r=\"2\"><c r=\"C2\"><v>1</v></c><c/><c r=\"A2\"/><c><v>2</v></c><c r=\"F2\" s=\"1\"/>"
                    "<c r=\"2\"><v>3</v></c></row><row r=\"3\"/><row/><row r=\"5\"><c r=\"ZZZZZZZ5\"><v>9</v></c></row>")},
      {"empty values", sheet(head + "<row><c><v/></c><c><v></v></c><c t=\"inlineStr\"><is><t/></is></c>"
                                    "<c><f/></c><c><f></f><v/></c><c t=\"b\"><v>0</v></c></row>")},
      {"pretty printed", sheet("\n  <row r=\"1\">\n    <c r=\"A1\" t=\"s\">\n      <v>0</v>\n    </c>\r\n\t<c r=\"B1\">"
                               "<v> 12 </v> </c>\n  </row>\n  <row r=\"2\" >\n <c r = 'A2' t='s' ><v>2</v></c></row>\n")},
      {"references in text and values",
       sheet(head + "<row><c r=\"A&#50;\"><v>1&#48;</v></c><c t=\"inlineStr\"><is><t>a &lt;b&gt; &#x6771;</t></is></c>"
                    "<c t=\"str\"><v>&quot;q&apos;</v></c></row>")},
      {"long texts", sheet(head + "<row><c t=\"inlineStr\"><is><t>sixteen bytes... then &amp; and cafÃ©</t></is></c>"
                                  "<c r=\"B2\" t=\"str\" s=\"0000000000000000000000001\"><v>a value of more than sixteen "
                                  "bytes &lt;</v></c></row><row><c t=\"inlineStr\"><is><t>sixteen bytes... then &bad;"
                                  "</t></is></c></row>")},
      {"long text not UTF-8", sheet(head + "<row><c t=\"inlineStr\"><is><t>sixteen bytes... then \xFF</t></is></c></row>")},
      {"a bad reference", sheet(head + "<row><c><v>1</v></c></row><row><c><v>&bogus;</v></c></row><row><c><v>3</v></c></row>")},
      {"a bad reference in an attribute", sheet(head + "<row><c r=\"&#0;\"><v>1</v></c></row>")},
      {"not UTF-8", sheet(head + "<row><c t=\"inlineStr\"><is><t>caf\xC3</t></is></c></row>")},
      {"not UTF-8 in an attribute", sheet(head + "<row x=\"\xFF\"><c><v>1</v></c></row>")},
      {"UTF-8", sheet(head + "<row><c t=\"inlineStr\"><is><t>café 東京 😀</t></is></c></row>")},
      {"comment and CDATA", sheet(head + "<row><!-- c --><c><v>1</v></c></row><row><c><v><![CDATA[2<]]></v></c></row>")},
      {"processing instruction", sheet(head + "<row><c><?pi x?><v>1</v></c></row>")},
      {"rich text", sheet(head + "<row><c t=\"inlineStr\"><is><r><rPr><b/></rPr><t>bo</t></r><r><t>ld</t></r></is></c></row>")},
      {"two values", sheet(head + "<row><c><v>1</v><v>2</v></c><c t=\"inlineStr\"><is><t>a</t><t>b</t></is></c></row>")},
      {"value straight in a row or a cell outside one",
       sheet(head + "<row><v>5</v><c><v>1</v></c></row><c><v>6</v></c><row><t>7</t></row>")},
      {"text between tags", sheet(head + "<row>x<c><v>1</v></c></row><row><c>y<v>2</v></c></row>")},
      {"unknown elements", sheet(head + "<row><c><v>1</v><extLst/></c><x/></row><row><c><is><t>1</t><u/></is></c></row>")},
      {"a row in a row", sheet("<row><c><v>1</v></c><row><c><v>2</v></c></row></row>")},
      {"a mismatched end", sheet(head + "<row><c><v>1</v></row></c>")},
      {"end tags with spaces", sheet(head + "<row><c><v>1</v ></c ></row><row>< c><v>2</v></ c></row>")},
      {"attributes without spaces", sheet(head + "<row r=\"2\"><c r=\"B2\"t=\"s\"><v>1</v></c></row>")},
      {"odd attribute syntax",
       sheet(head + "<row><c r></c></row><row><c r=A1><v>1</v></c></row><row><c r=\"A1/><v>1</v></c></row>")},
      {"prefixes", sheet(head + "<row><c x14ac:r=\"C3\" r=\"B3\"><v>1</v></c><c xml:r=\"D4\"><v>2</v></c></row>")},
      {"an unbound prefix", sheet(head + "<row><c><v>1</v></c></row><row un:x=\"1\"><c><v>2</v></c></row>")},
      {"an unbound element prefix", sheet(head + "<row><un:c><v>2</v></un:c></row>")},
      {"empty prefix parts", sheet(head + "<row :x=\"1\"><c><v>2</v></c></row><row x14ac:=\"1\"/>")},
      {"a prefixed row", sheet("<s:row xmlns:s=\"" + std::string(kSheetMain) + "\"><s:c><s:v>1</s:v></s:c></s:row>")},
      {"declarations in rows and cells",
       sheet(head + "<row xmlns=\"urn:other\"><c><v>1</v></c></row><row><c xmlns:y=\"urn:y\"><v>2</v></c></row>"
                    "<row><c xmlns=\"" + std::string(kSheetMain) + "\"><v>3</v></c></row>")},
      {"another default namespace",
       "<worksheet xmlns=\"urn:other\"><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
      {"rows in another namespace scope",
       sheet(head + "<x xmlns=\"urn:other\"><row><c><v>1</v></c></row></x><row><c><v>2</v></c></row>")},
      {"Strict", "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData><row><c t=\"s\">"
                 "<v>1</v></c></row></sheetData></worksheet>"},
      {"65 attributes", sheet(head + "<row" + manyAttributes(65) + "><c><v>1</v></c></row>")},
      {"64 attributes", sheet(head + "<row" + manyAttributes(64) + "><c><v>1</v></c></row>")},
      {"xmlns-like names", sheet(head + "<row xmlnsx=\"1\"><c><v>1</v></c></row>")},
      {"truncated in a row", sheet(head + "<row><c><v>1</v></c></row><row><c><v>2</v></c>").substr(0, 400)},
      {"truncated in a value", sheet(head).substr(0, sheet(head).find("<v>1") + 3)},
      {"truncated in a tag", sheet(head).substr(0, sheet(head).find("t=\"s\"><v>1") + 2)},
      {"cells past the column limit", sheet(head + wideRow(1100) + "<row><c r=\"AMK3\"><v>1</v></c><c><v>2</v></c></row>")},
      {"a row wider than the scanner keeps", sheet(head + wideRow(2500))},
      {"a formula without a value, after one with", sheet(head + "<row><c><f>1</f><v>1</v></c><c><f>2</f></c></row>")},
      {"cell tags at the edges of their usual form",
       sheet(head + "<row><c r=\"ZZZ2\" t=\"s\"><v>1</v></c><c r=\"AAAA2\"><v>2</v></c><c r=\"C1234567890\"><v>3</v></c>"
                    "<c r=\"D12345678901\"><v>4</v></c><c r=\"e2\"><v>5</v></c><c r=\"F2x\"><v>6</v></c>"
                    "<c r=\"G2\" s=\"000000000001\"><v>45366</v></c><c r=\"H2\" s=\"0000000000001\"><v>45366</v></c>"
                    "<c r=\"I2\" t=\"inlineStr\"><is><t>i</t></is></c><c r=\"J2\" t=\"s\" s=\"1\" r=\"K2\"><v>2</v></c>"
                    "<c s=\"1\" t=\"n\" r=\"L2\" s=\"2\"><v>0.5</v></c><c r=\"M2\" s=\"1\" t=\"n\" s=\"2\"><v>0.5</v></c>"
                    "<c r=\"N2\" cm=\"1\"><v>7</v></c><c r=\"O2\" t=\"s\"/><c r=\"P2\" t=\"s\" /><c r=\"Q2\"/ >"
                    "<c r=\"\"><v>8</v></c><c r=\"R\"><v>9</v></c><c r=\"S2\" t=\"s\"><v>2</v><f>A1</f></c>"
                    "<c r=\"T2\" t=\"s\"><v>2</v> </c><c r=\"U2\" t=\"s\"><v>x</v></c><c r=\"V2\" t=\"s\"><v>99</v></c>"
                    "<c r=\"W2\" t=\"e\"><v>#N/A</v></c><c r=\"X2\" t=\"b\"><v>1</v></c><c r=\"Y2\" s=\"4\"><v>2.25</v></c>"
                    "</row>" + std::string(64, ' '))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // xlsxWithSheet puts the sheet into a whole package, so both readers take the full workbook
    // and not the sheet alone.
    const std::string parsed = expectSameReadings(xlsxWithSheet(c.xml));
    if (std::string(c.what) == "every value type") {
      // Both readings agreeing on nothing would pass: this one must show the cells.
      for (const char* shown : {"3/15/2024", "3/15/2024 18:00", "25.00%", " in line ", "beta & co"}) {
        // Each shown text must appear in the parser's fingerprint, which is printed in full when
        // one is missing.
        EXPECT_NE(parsed.find(shown), std::string::npos) << shown << "\n" << parsed;
      }
    }
  }
}

// Texts are tested several bytes at a time: a reference or a byte above
// 0x7F must count wherever it stands, around eight and sixteen bytes in.
TEST(XlsxRows, TextsOfEveryLengthReadAsTheParserReadsThem) {
  // Every valid text of 1 to 26 bytes, with an entity or a three-byte UTF-8 character at each
  // position, goes into one sheet as both an attribute value and inline text, so one comparison
  // covers them all.
  std::string valid;
  // Each odd piece replaces one 'x', so a text grows past `length` by the piece's extra bytes; an
  // entity adds four.
  for (const std::string odd : {"&amp;", "\xE6\x9D\xB1"}) {
    for (size_t length = 1; length <= 26; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text.replace(at, 1, odd);
        valid += "<row><c t=\"inlineStr\" x=\"" + text + "\"><is><t>" + text + "</t></is></c></row>";
      }
    }
  }
  expectSameReadings(xlsxWithSheet(sheet(valid)));
  // An undefined entity or a byte never valid in UTF-8 makes the text faulty, so each such text
  // gets a workbook of its own; the lengths lie on both sides of 8 and 16 bytes.
  for (const std::string odd : {"&bad;", "\xFF"}) {
    for (size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 25u}) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text.replace(at, 1, odd);
        SCOPED_TRACE(text);
        // Good rows on either side show whether the fault spreads beyond its own row, and the
        // readings must agree on how far.
        expectSameReadings(xlsxWithSheet(sheet("<row><c><v>1</v></c></row><row><c t=\"inlineStr\"><is><t>" + text +
                                               "</t></is></c></row><row><c><v>2</v></c></row>")));
        // The same faulty text again, this time as a row's attribute value rather than as cell
        // text.
        expectSameReadings(xlsxWithSheet(sheet("<row><c><v>1</v></c></row><row x=\"" + text + "\"><c><v>2</v></c></row>")));
      }
    }
  }
}

TEST(XlsxRows, SharedStringsReadAsTheParserReadsThem) {
  // Six cells show strings 0 to 5, so each table item up to the sixth appears in a cell and a
  // lost, merged or misread item changes the tree.
  const std::string cells = sheet(
      "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c>"
      "<c t=\"s\"><v>4</v></c><c t=\"s\"><v>5</v></c></row>");
  // The root declares prefix x so items may carry x: attributes while the default namespace stays
  // the main one.
  const std::string sst = "<sst xmlns=\"" + std::string(kSheetMain) + "\" xmlns:x=\"urn:x\" count=\"6\">";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"plain", sst + "<si><t>a</t></si><si><t xml:space=\"preserve\"> b </t></si><si><t/></si><si><t></t></si>"
                      "<si x:y=\"1\"><t>&lt;c&gt; &#x6771; caf\xC3\xA9 and a text longer than sixteen &amp;</t></si></sst>"},
      {"pretty printed", sst + "\n  <si>\n    <t>a</t>\n  </si>\r\n\t<si> <t>b</t> </si>\n</sst>\n"},
      {"rich and phonetic", sst + "<si><r><rPr><b/></rPr><t>bo</t></r><r><t>ld</t></r></si><si><t>a</t>"
                                  "<rPh sb=\"0\" eb=\"1\"><t>ア</t></rPh></si><si><t>c</t></si></sst>"},
      {"odd items", sst + "<si/><si><t>a</t><t>b</t></si><si>text</si><t>stray</t><si><t>c</t></si><si><u/><t>d</t></si>"
                          "<si><t>e</t><!-- x --></si><si><t><![CDATA[f]]></t></si><si><?p?><t>g</t></si></sst>"},
      {"bad text", sst + "<si><t>a</t></si><si><t>&bogus;</t></si><si><t>c</t></si></sst>"},
      {"not UTF-8", sst + "<si><t>a</t></si><si><t>\xC3</t></si><si><t>sixteen bytes and \xFF</t></si></sst>"},
      {"prefixes and declarations",
       sst + "<x:si><x:t>a</x:t></x:si><si xmlns:y=\"urn:y\"><t>b</t></si><si un:a=\"1\"><t>c</t></si>"
             "<s:si xmlns:s=\"" + std::string(kSheetMain) + "\"><s:t>d</s:t></s:si><si><t>e</t></si></sst>"},
      {"another namespace", "<sst xmlns=\"urn:other\"><si><t>a</t></si></sst>"},
      {"Strict", "<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>a</t></si></sst>"},
      {"truncated", sst + "<si><t>a</t></si><si><t>b</t></si><si><t>c"},
      {"mismatched", sst + "<si><t>a</t></si><si><t>b</si></t></sst>"},
      {"end tags with spaces", sst + "<si><t>a</t ></si><si><t>b</t></si ><si><t>c</t></si></sst>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Behind the six cells, every difference in how an item's text is gathered reaches the
    // fingerprint.
    const std::string parsed = expectSameReadings(xlsxWithSheet(cells, c.xml));
    // A sheet without rows reads at any depth limit: the strings' own depth shows.
    expectSameReadings(xlsxWithSheet("<worksheet xmlns=\"" + std::string(kSheetMain) + "\"/>", c.xml));
    if (std::string(c.what) == "plain") {
      // The plain case must keep the spaces of the item marked xml:space preserve.
      EXPECT_NE(parsed.find(" b "), std::string::npos) << parsed;
    }
  }
}

// The scanner reads an index ahead of its cell, up to eight digits at once:
// every width, leading zeros, indices past the table and values that are
// none must give the strings the parser's reading gives.
TEST(XlsxRows, SharedStringIndicesOfEveryWidthReadAsTheParserReadsThem) {
  std::string sst = "<sst xmlns=\"" + std::string(kSheetMain) + "\">";
  // Items s0 to s1099 make 1099 the last valid index and 1100 the first one past the table.
  for (int i = 0; i < 1100; ++i) sst += "<si><t>s" + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::string rows;
  // Indices of up to eleven digits, with leading zeros on both sides of eight digits, indices past
  // the table or past 32 bits, and values that are no plain number: a sign, an exponent, spaces, a
  // character reference and nothing at all.
  for (const char* index : {"0", "7", "07", "10", "1099", "01099", "0001099", "00001099", "000001099", "1100",
                            "99999999", "12345678901", "-1", "1e3", " 7", "7 ", "&#55;", ""}) {
    // Each row holds the index twice, in a cell with a reference and in one without, so both cell
    // forms are read.
    rows += "<row><c r=\"A1\" t=\"s\"><v>" + std::string(index) + "</v></c><c t=\"s\"><v>" + index + "</v></c></row>";
  }
  // Room after the rows, as a sheet's later rows give, and none: both ways
  // of reading a value.
  for (const std::string& after : {std::string(64, ' '), std::string()}) {
    // The same rows, followed by 64 spaces or by nothing, must read alike each time.
    const std::string parsed = expectSameReadings(xlsxWithSheet(sheet(rows + after), sst));
    // These texts only valid indices can give: s7 from 7 or 07, s10 from 10, s1099 from 1099 with
    // or without zeros.
    for (const char* shown : {"s7", "s10", "s1099"}) EXPECT_NE(parsed.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace ravlin
