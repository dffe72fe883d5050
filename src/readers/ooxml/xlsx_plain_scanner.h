// The plain scanner of the XLSX reader.
//
// Spreadsheet programs write rows the same few ways: <row> holding <c>
// cells, each holding at most a <f> formula and a <v> value or an inline
// <is><t> text, unprefixed in the default namespace, with whitespace
// between tags at most; and shared strings as <si><t> items. Such a row or
// item is read here without the XML parser, which is most of a large
// sheet's time. Anything else — a comment, CDATA, a reference the text
// does not decode, a namespace declaration, a prefix, a name or nesting
// not listed, text between tags, nesting past the depth limit — declines
// the whole row or item before any of it is used, and the parser reads it
// as before. A declined one is read once more by the parser, so a part
// never costs more than about twice its parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "containers/xml_reader.h"
#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/ooxml/xlsx_cells.h"
#include "readers/sheets/sheet_workbook.h"

namespace ravlin {

// A scanner over one part, beside the parser that walks it: the parser
// tells which namespaces are in scope, and resumes past what the scanner
// took.
struct PlainScanner {
  const XmlReader& xml;
  Arena& arena;  // texts with references decoded
  const char* end;  // of the part
  // The shared strings cells refer to, when scanning a sheet: the entries
  // that say where a cell's text lies are fetched while the rest of its
  // row is read, so that the text's own fetch need not wait on them.
  const SharedStrings* strings = nullptr;

  // A whole row from `p` (at "<row"), into `cells`: the position past it,
  // or null when declined. `selfClosing` tells "<row/>".
  [[nodiscard]] Result<const char*> row(const char* p, bool* selfClosing, Vec<PlainCell>& cells) const;
  // A shared-strings item from `p` (at "<si"): one t and its text. The
  // position past it, or null when declined.
  [[nodiscard]] Result<const char*> item(const char* p, std::string_view* text) const;
};

// The width walk of a plainly written sheet, without the XML parser: what
// the reader's measuring walk finds, for sheets whose root declares
// SpreadsheetML as its default namespace and whose cell and row tags carry
// no prefix, namespace declaration or reference in a value. Only the tags
// that begin with "<c", "<row", "</c" and "</row" are looked at. Comments,
// CDATA sections and processing instructions give none, as does a width of
// 0, and the XML walk measures instead. Where this misjudges a sheet
// (markup the XML walk reads otherwise, which only a malformed or unusual
// sheet has), the table gets empty columns or rows wider than it: every
// cell is still placed by the XML walk alone.
std::optional<uint32_t> quickSheetWidth(std::string_view xml);

}  // namespace ravlin
