// The reports the spreadsheet readers (XLSX, XLSB, XLS) give for the same
// losses, each under its format's code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

inline constexpr std::string_view kReaderStopped = "The conversion stopped and no output file was created.";

// The direction of the reports of sheets that could not be read.
inline constexpr Direction kRecoverSheetsDirections[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to recover the missing sheets.",
}};

// The texts of the readers' own reports, so that the shared code adds each
// under its format's code.
struct SheetReportCodes {
  std::string_view notAnArchive;       // "<fmt>.not-an-archive"
  std::string_view notAnArchiveTitle;  // "NOT A READABLE <FMT> ARCHIVE"
  std::string_view archiveLimit;       // "<fmt>.archive-limit", for packages
  std::string_view sharedStringMissing;
  std::string_view cellsBeyondColumnLimit;
  std::string_view gridFacetsTruncated;
  std::string_view sheetRepeated;  // "<fmt>.sheet-repeated"
  std::string_view cellLineBreaks;  // "<fmt>.cell-line-breaks"
  std::string_view encryptionRefused;  // "<fmt>.encryption-refused"
  std::string_view stylesUnreadable;   // "<fmt>.styles-unreadable"
  std::string_view stylesProblem;      // that report's problem, naming the styles part
  // The package parts of the shared-string table and the styles (none for a
  // workbook that is no package): the samples of the reports of their
  // damage.
  std::string_view sharedStringsPart;
  std::string_view stylesPart;
  // Those of a package's sheets (none for a workbook that is no package).
  std::string_view sheetSkipped;      // "<fmt>.sheet-skipped"
  std::string_view sheetsUnreadable;  // "<fmt>.sheets-unreadable"
  std::string_view missingPart;       // "<fmt>.missing-part"
};

// The texts of a loss reported per sheet, located by the sheet's name. The
// texts are the same for every sheet, so that the sheets of one kind of loss
// merge into one report: its count sums the losses and its samples name
// the sheets. (A text naming the sheet made one report per sheet: a
// workbook listing thousands of missing sheets gave thousands of reports.)
struct SheetLossTexts {
  std::string_view code;
  std::string_view title;
  std::string_view problem;
  std::string_view consequence;
  std::span<const Direction> directions;
  LossGrade loss = LossGrade::Dropped;
};

// A warning of `count` such losses (nothing when 0) in the sheet `sheet`.
[[nodiscard]] Status reportSheetLoss(ReaderInput& input, const SheetLossTexts& texts, std::string_view sheet,
                                     uint64_t count);

// "<fmt>.sheet-skipped": the sheets counted in `skipped`, listed by the
// workbook and not read, with their places (nothing when there were none).
[[nodiscard]] Status reportSheetsSkipped(ReaderInput& input, const SheetReportCodes& codes,
                                         const CountedLoss& skipped);

// Refuses a workbook that lists sheets of which none could be read, or
// only empty ones (`readEmpty`): "<fmt>.sheets-unreadable", naming the part
// `part` (when not empty) whose absence or damage kept the first of the
// others out. Returns Malformed, or OutOfMemory.
[[nodiscard]] Error refuseUnreadableSheets(ReaderInput& input, const SheetReportCodes& codes,
                                           std::span<const Direction> directions, std::string_view part,
                                           bool readEmpty);

// "<fmt>.sheet-repeated": `count` sheets (nothing when 0) left out because
// their part was read for an earlier sheet.
[[nodiscard]] Status reportSheetsRepeated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// "<fmt>.shared-string-missing": `count` cells whose shared string the table
// does not hold or could not be read. A table that could not be read
// (`tableDamaged`) is named by its part.
[[nodiscard]] Status reportSharedStringsMissing(ReaderInput& input, const SheetReportCodes& codes, uint64_t count,
                                                bool tableDamaged = false);
// "<fmt>.styles-unreadable": the styles part is damaged, and every number
// is shown in the general format. The part is named.
[[nodiscard]] Status reportStylesUnreadable(ReaderInput& input, const SheetReportCodes& codes);

// "<fmt>.cells-beyond-column-limit" for one sheet: `count` cells with
// content past column 1024, located by the sheet's name.
[[nodiscard]] Status reportCellsBeyondColumnLimit(ReaderInput& input, const SheetReportCodes& codes,
                                                  std::string_view sheet, uint64_t count);

// "<fmt>.grid-facets-truncated": with facet rows requested, `count` cells
// past max_facet_rows kept their text but not their facet row.
[[nodiscard]] Status reportGridFacetsTruncated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// "<fmt>.cell-line-breaks": `count` line breaks in cell texts became spaces
// (nothing when 0).
[[nodiscard]] Status reportCellLineBreaks(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// A count for a report: at most the u32 a report holds.
inline uint32_t reportCount(uint64_t count) { return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count); }

}  // namespace ravlin
