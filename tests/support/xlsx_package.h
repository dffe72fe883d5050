// A workbook package around one sheet's XML, for tests and fuzz targets
// that feed the XLSX reader sheets of their own: shared strings "alpha",
// "beta & co", "東京" unless given; cell formats 0 general, 1 date, 2 percent, 3 time,
// 4 date-time, 5 elapsed time; one sheet named "Data". Entries stored.
#pragma once

#include <string>
#include <string_view>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"
#include "document/seal.h"
#include "support/stored_zip.h"
#include "support/tree_text.h"

namespace ravlin::testing {

// Namespace of the SpreadsheetML main parts, kept as a view so it can be copied into the workbook
// and styles roots below.
inline constexpr std::string_view kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Shared strings at indexes 0, 1 and 2, so a sheet cell of type "s" holding 1 reads as "beta & co"
// once the `&amp;` escape is decoded.
inline constexpr std::string_view kSharedStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>alpha</t></si>"
    "<si><t>beta &amp; co</t></si><si><t>東京</t></si></sst>";

// `strings` is the shared-strings part.
inline std::string xlsxWithSheet(std::string_view sheet, std::string_view strings = kSharedStrings) {
  // Copied into a std::string so it can be joined with `+` to the string literals below.
  const std::string main(kSheetMain);
  // Serves both as the `r:` prefix binding on the workbook root and as the base of each
  // relationship Type, for example rel + "/worksheet".
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Namespace of the two .rels parts.
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  // The chain a reader follows: _rels/.rels leads to xl/workbook.xml, whose sheet rId1 resolves
  // through xl/_rels/workbook.xml.rels to worksheets/sheet1.xml, relative to xl/. A cell's style
  // index picks a cellXfs entry by position, so s="1" selects custom format 164 (yyyy-mm-dd).
  return storedZip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                                         "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml", "<styleSheet xmlns=\"" + main +
                            "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts><cellXfs>"
                            "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"21\"/>"
                            "<xf numFmtId=\"22\"/><xf numFmtId=\"46\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", std::string(strings)},
      {"xl/worksheets/sheet1.xml", std::string(sheet)},
  });
}

// Everything a reader run leaves behind, as text, for comparing two runs:
// the status, the tree (sealed), every report group (code, count,
// severity, consequence) and every grid facet.
inline std::string readerRunFingerprint(Status (*reader)(ReaderInput&), const std::string& bytes,
                                        const Limits& limits, bool facets) {
  // Each call builds its own arena, document, builder and collector, so two runs over the same
  // bytes share no state.
  Arena arena;
  Document doc(arena);
  DocumentBuilder builder;
  initDocumentBuilder(builder, arena, doc, limits);
  ReportCollector collector(arena, 4, 16384);
  ReaderInput input;
  input.arena = &arena;
  input.builder = &builder;
  input.collector = &collector;
  input.limits = limits;
  input.preserveFacets = facets;
  input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "a.xlsx");
  const Status status = reader(input);
  // The status is printed as the integer value of its error code.
  std::string out = "status " + std::to_string(static_cast<int>(status.error())) + "\n";
  // Report groups are printed before the status is checked, so a failed run still shows what it
  // reported, in collector order.
  for (size_t i = 0; i < collector.groupCount(); ++i) {
    const Report& r = collector.group(i).report;
    out += std::string(r.code) + " x" + std::to_string(r.count) + " " +
           std::to_string(static_cast<int>(r.severity)) + " " + std::string(r.consequence) + "\n";
  }
  // A failed run has no tree to seal; the limit line appears only when the builder recorded which
  // limit was hit.
  if (!status.ok()) {
    if (builder.limitHit.known) out += "limit " + std::to_string(static_cast<int>(builder.limitHit.id)) + "\n";
    return out;
  }
  // A seal failure ends the fingerprint with its error code, leaving out the tree and the facets.
  Result<DocumentView> view = sealDocument(builder);
  if (!view.ok()) return out + "unsealed " + std::to_string(static_cast<int>(view.error())) + "\n";
  out += describeTree(doc, view->root) + "\n";
  // One line per grid facet, in document order, with its formula and cached text in brackets.
  for (const GridFacet& g : doc.gridFacets.span()) {
    out += std::string(doc.text(g.sheet)) + " " + std::to_string(g.row) + ":" + std::to_string(g.col) + " " +
           std::to_string(static_cast<int>(g.value_type)) + " [" + std::string(doc.text(g.formula)) + "] [" +
           std::string(doc.text(g.cached)) + "]\n";
  }
  return out;
}

}  // namespace ravlin::testing
