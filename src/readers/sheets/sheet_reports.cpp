/*
 * Builds the warnings and the one refusal that the spreadsheet readers share, filling each from a
 * SheetReportCodes so that the same texts go out under each format's own code. Counted losses go
 * through addCountedReport, and per-sheet losses through reportSheetLoss, which locates the report
 * by the sheet's name. Both add nothing for a zero count and clamp larger counts with reportCount.
 * Every report ends at the input's collector. refuseUnreadableSheets alone turns the collector's
 * success into Malformed, so that its caller can stop the read with it.
 */
#include "readers/sheets/sheet_reports.h"

#include <algorithm>
#include <charconv>

#include "core/checked.h"
#include "core/limit_direction.h"
#include "core/limits.h"
#include "core/vec.h"

namespace ravlin {

namespace {

// The direction of the shared-string report; the styles, repeated-sheet and line-break reports
// carry their own wording.
constexpr Direction kReexportDirections[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy.",
}};

// Column AMJ is column 1024, the widest table a sheet becomes.
constexpr Direction kColumnLimitDirections[] = {{
    "Move the data into the first 1024 columns",
    "Rearrange the sheet so that its data lies within columns A to AMJ, or export those columns separately, "
    "and convert again.",
}};

// The texts of a report that counts its cases and names no place.
struct CountedTexts {
  std::string_view code, title, problem, consequence;
  // Each caller passes a static array, which outlives the report that keeps this span.
  std::span<const Direction> directions;
  Severity severity;
  LossGrade loss;
};

// Nothing for a count of 0. A non-empty `member` is the report's sample.
Status addCountedReport(ReaderInput& input, const CountedTexts& texts, uint64_t count,
                        std::string_view member = {}) {
  // A zero count adds nothing, so callers may pass their tallies without checking them.
  if (count == 0) return kOk;
  Report r;
  // An empty member leaves the report with no location at all, not an empty one.
  if (!member.empty()) {
    r.hasLocation = true;
    r.location = Location::archiveMember(member);
  }
  r.code = texts.code;
  r.title = texts.title;
  r.problem = texts.problem;
  r.consequence = texts.consequence;
  r.directions = texts.directions;
  // Clamped to what a report holds: 5,000,000,000 cells report 4,294,967,295.
  r.count = reportCount(count);
  r.severity = texts.severity;
  r.hasLoss = true;
  r.loss = texts.loss;
  return input.collector->addReport(r);
}

}  // namespace

// The shared-strings part is the sample only when the table was damaged; cells that point past an
// intact table give a report that names no place.
Status reportSharedStringsMissing(ReaderInput& input, const SheetReportCodes& codes, uint64_t count,
                                  bool tableDamaged) {
  return addCountedReport(
      input,
      {codes.sharedStringMissing, "SOME CELL TEXT COULD NOT BE FOUND",
       "Some cells refer to shared strings that the workbook's shared-string table does not hold, or the table "
       "could not be read.",
       "Those cells are empty in the output.", kReexportDirections, Severity::Warning, LossGrade::Dropped},
      count, tableDamaged ? codes.sharedStringsPart : std::string_view{});
}

// Gives no count: damaged styles change how every number is shown, not a countable set of cells.
Status reportStylesUnreadable(ReaderInput& input, const SheetReportCodes& codes) {
  static constexpr Direction kDirections[] = {{
      "Re-export the file",
      "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to keep dates and percentages.",
  }};
  Report r;
  r.code = codes.stylesUnreadable;
  r.title = "NUMBER FORMATS COULD NOT BE READ";
  r.problem = codes.stylesProblem;
  r.consequence = "Every number is shown as written: dates and times appear as serial day numbers.";
  // A workbook that is no package has no styles part, and the report then names no place.
  if (!codes.stylesPart.empty()) {
    r.hasLocation = true;
    r.location = Location::archiveMember(codes.stylesPart);
  }
  r.directions = kDirections;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Presentation;
  return input.collector->addReport(r);
}

// The count and the sample places come from `skipped` through addCountedLoss; this function only
// sets the texts.
Status reportSheetsSkipped(ReaderInput& input, const SheetReportCodes& codes, const CountedLoss& skipped) {
  Report r;
  r.code = codes.sheetSkipped;
  r.title = "SOME SHEETS COULD NOT BE READ";
  r.problem = "One or more sheet parts named by the workbook could not be located or parsed.";
  r.consequence = "Those sheets are absent from the output.";
  r.directions = kRecoverSheetsDirections;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return addCountedLoss(*input.collector, r, skipped);
}

// Returns an Error rather than a Status, so the caller can return it directly: Malformed once the
// report is in, else the collector's own failure.
Error refuseUnreadableSheets(ReaderInput& input, const SheetReportCodes& codes, std::span<const Direction> directions,
                             std::string_view part, bool readEmpty) {
  Report r;
  if (!part.empty()) {
    r.hasLocation = true;
    r.location = Location::archiveMember(part);
  }
  r.code = codes.sheetsUnreadable;
  // `readEmpty` picks the wording: some sheets were read but were empty, versus none read at all.
  r.title = readEmpty ? "NO SHEET WITH CONTENT COULD BE READ" : "NO SHEET COULD BE READ";
  r.problem = readEmpty ? "The sheets of the workbook that could be read are empty, and the others could not be "
                          "located or parsed."
                        : "The workbook lists sheets, but none of their parts could be located or parsed.";
  // Severity Error and no loss grade, unlike the warnings: the conversion stops here.
  r.consequence = kReaderStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  const Status added = input.collector->addReport(r);
  // A failure to add the report wins over Malformed, so an OutOfMemory is never masked.
  return added.ok() ? Error::Malformed : added.error();
}

Status reportSheetsRepeated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count) {
  static constexpr Direction kDirections[] = {{
      "Re-export the file",
      "Re-save the workbook from Excel or LibreOffice: each sheet then gets a part of its own.",
  }};
  return addCountedReport(
      input,
      {codes.sheetRepeated, "SHEETS REPEAT ANOTHER SHEET",
       "The workbook names one sheet part for more than one sheet; the part was read once, for the first of them.",
       "The later sheets that name it are absent from the output: each would repeat an earlier sheet.", kDirections,
       Severity::Warning, LossGrade::Dropped},
      count);
}

// The texts are shared by every sheet, so only the location differs from one sheet's report to the
// next.
Status reportSheetLoss(ReaderInput& input, const SheetLossTexts& texts, std::string_view sheet, uint64_t count) {
  if (count == 0) return kOk;
  // The location keeps a copy of the name in the input's arena, so the caller's text may be
  // released afterwards; a failed copy adds no report.
  RV_TRY_ASSIGN(std::string_view location, copyText(*input.arena, sheet));
  Report r;
  r.code = texts.code;
  r.title = texts.title;
  r.problem = texts.problem;
  r.consequence = texts.consequence;
  r.hasLocation = true;
  r.location = Location::logical(location);
  r.directions = texts.directions;
  r.count = reportCount(count);
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = texts.loss;
  return input.collector->addReport(r);
}

Status reportCellsBeyondColumnLimit(ReaderInput& input, const SheetReportCodes& codes, std::string_view sheet,
                                    uint64_t count) {
  // Uses the default loss grade of SheetLossTexts, Dropped.
  const SheetLossTexts texts{codes.cellsBeyondColumnLimit, "CELLS PAST COLUMN 1024 WERE DROPPED",
                             "A sheet has cells with content past column 1024, the widest table ravlin builds.",
                             "Those cells are absent from the output.", kColumnLimitDirections};
  return reportSheetLoss(input, texts, sheet, count);
}

// A Note rather than a Warning: the text survives and only the line layout inside the cell is
// lost.
Status reportCellLineBreaks(ReaderInput& input, const SheetReportCodes& codes, uint64_t count) {
  static constexpr Direction kDirections[] = {{
      "Keep the workbook if the lines matter",
      "A GFM table cell is one line. Keep the workbook if the line structure inside those cells matters; the text "
      "itself is intact in the table.",
  }};
  return addCountedReport(input,
                          {codes.cellLineBreaks, "LINE BREAKS IN CELLS BECAME SPACES",
                           "A cell holds a line break, and a GFM table cell is a single line.",
                           "Each line break inside a cell became a space in its cell; the text was kept.", kDirections,
                           Severity::Note, LossGrade::Presentation},
                          count);
}

// The problem text names the configured limit, so it is built in the input's arena instead of
// being a constant.
Status reportGridFacetsTruncated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count) {
  if (count == 0) return kOk;
  const uint64_t limit = input.limits.max_facet_rows;
  // 24 bytes hold the 20 decimal digits of any uint64_t, so to_chars cannot run out of room.
  char digits[24];
  const auto limitEnd = std::to_chars(digits, digits + 24, limit).ptr;
  ByteBuffer problem(input.arena);
  RV_TRY(problem.append("The workbook has more cells than max_facet_rows ("));
  RV_TRY(problem.append(digits, static_cast<size_t>(limitEnd - digits)));
  RV_TRY(problem.append(") allows facet rows for."));
  // Each cell past the limit wants one row more.
  const uint64_t needed = std::min(addSaturating<uint64_t>(limit, count), limitMaximum(LimitId::max_facet_rows));
  // Builds the retry direction around the suggested --limit value and the source's name; its text
  // lives in the arena.
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                limitRetryDirection(*input.arena, LimitId::max_facet_rows, limit, needed,
                                    {"Raise the limit for every facet row",
                                     "If the cell facets matter, retry with --limit ", " or more."},
                                    input.source.name));
  Report r;
  r.code = codes.gridFacetsTruncated;
  r.title = "SOME CELLS HAVE NO FACET ROW";
  r.problem = problem.view();
  r.consequence = "The Markdown holds every cell; the manifest lacks the facet rows of the cells past the limit.";
  r.directions = directions;
  r.count = reportCount(count);
  r.severity = Severity::Warning;
  return input.collector->addReport(r);
}

}  // namespace ravlin
