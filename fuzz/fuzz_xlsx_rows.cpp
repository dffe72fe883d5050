// The XLSX reader's two readings of a sheet and its shared strings: rows
// and items read without the XML parser where they are plainly written, and
// everything through the parser.
//
// Input layout: one byte of choices (bit 0: facet rows; bits 1-3 pick the
// XML depth limit: 3 to 9, or the default; bit 4: the bytes after the
// first NUL are the shared-strings part), then the sheet part, put in a
// small workbook with shared strings and date, percent and time formats.
//
// Property: both readings end with the same status and reports and build
// the same tree and grid facets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/limits.h"
#include "fuzz_support.h"
#include "readers/ooxml/xlsx_reader.h"
#include "support/xlsx_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool facets = (data[0] & 1) != 0;
  ravlin::Limits limits;
  const unsigned depth = (data[0] >> 1) & 7;
  if (depth < 7) limits.max_xml_depth = 3 + depth;
  std::string sheet(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string strings(ravlin::testing::kSharedStrings);
  if ((data[0] & 0x10) != 0) {
    const size_t nul = sheet.find('\0');
    if (nul != std::string::npos) {
      strings = sheet.substr(nul + 1);
      sheet.resize(nul);
    }
  }
  const std::string book = ravlin::testing::xlsxWithSheet(sheet, strings);
  const std::string parsed = ravlin::testing::readerRunFingerprint(ravlin::readXlsxThroughParser, book, limits, facets);
  const std::string scanned = ravlin::testing::readerRunFingerprint(ravlin::readXlsx, book, limits, facets);
  FUZZ_CHECK(scanned == parsed, "parser:\n" + parsed + "\nscanner:\n" + scanned);
  return 0;
}
