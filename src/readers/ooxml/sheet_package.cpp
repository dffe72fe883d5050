#include "readers/ooxml/sheet_package.h"

#include <algorithm>
#include <charconv>

#include "core/checked.h"
#include "core/limit_direction.h"
#include "document/builder.h"
#include "readers/ooxml/ooxml_encryption.h"

namespace ravlin {

namespace {

constexpr Direction kCheckFileDirections[] = {{
    "Check the file",
    "Open the file in Excel or LibreOffice to verify it is intact, and check the detected format.",
}};

constexpr Direction kReexportDirections[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy.",
}};

constexpr Direction kColumnLimitDirections[] = {{
    "Move the data into the first 1024 columns",
    "Rearrange the sheet so that its data lies within columns A to AMJ, or export those columns separately, "
    "and convert again.",
}};

}  // namespace

Result<ZipArchive> openSheetPackage(ReaderInput& input, Arena& arena, const SheetReportCodes& codes) {
  LimitId refusedAt = LimitId::max_archive_entries;
  Result<ZipArchive> archive = openZipArchive(arena, input.source, input.limits.max_archive_entries,
                                              input.limits.max_entry_name_bytes, &refusedAt);
  if (archive.ok()) return archive;
  switch (archive.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      // The file may be sound: saying which limit to raise serves better
      // than calling it unreadable.
      return limitExceeded(*input.builder, refusedAt);
    default:
      break;
  }
  RV_TRY_ASSIGN(const bool refused, refuseEncryptedOfficePackage(input, codes.encryptionRefused,
                                                                 "THE WORKBOOK IS ENCRYPTED"));
  if (refused) return Error::Malformed;
  Report r;
  r.code = codes.notAnArchive;
  r.title = codes.notAnArchiveTitle;
  r.problem = "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.";
  r.consequence = kReaderStopped;
  r.directions = kCheckFileDirections;
  r.severity = Severity::Error;
  RV_TRY(input.collector->addReport(r));
  return Error::Malformed;
}

Result<PackagePart> readPackagePart(ReaderInput& input, ZipArchive& archive, Arena& arena, std::string_view name) {
  PackagePart part;
  const ZipEntry* entry = findZipEntry(archive, name);
  if (entry == nullptr) return part;
  Result<std::span<const uint8_t>> bytes = extractZipEntry(archive, arena, *entry, input.limits);
  if (bytes.ok()) {
    part.status = PartStatus::read;
    part.bytes = *bytes;
    return part;
  }
  switch (bytes.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      return limitExceeded(*input.builder, zipEntryLimit(archive, *entry, input.limits));
    default:
      part.status = PartStatus::damaged;
      return part;
  }
}

SheetWorkbook::SheetWorkbook(ReaderInput& in)
    : input(in),
      scratch(in.arena->backing()),
      partArena(in.arena->backing()),
      rowArena(in.arena->backing()),
      strings(&scratch),
      styleFormats(&scratch) {
  numberFormats.bind(&scratch, randomHashSeed());
  sheetParts.bind(&scratch, randomHashSeed());
}

Status SheetWorkbook::setNumberFormat(uint32_t id, SheetNumberFormat format) {
  // The code is read from a part released before the cells are shown.
  RV_TRY_ASSIGN(format.code, copyText(scratch, format.code));
  if (SheetNumberFormat* known = numberFormats.find(id)) {
    *known = format;
    return kOk;
  }
  return numberFormats.insert(id, format).status();
}

SheetNumberFormat SheetWorkbook::numberFormat(uint32_t id) const {
  const SheetNumberFormat* custom = numberFormats.find(id);
  return custom != nullptr ? *custom : builtinFormat(id);
}

Status readWorkbookRelationships(SheetWorkbook& book, std::string_view entry) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(book.input, book.archive, book.partArena, entry));
  Status status = kOk;
  if (part.status == PartStatus::read) {
    Result<RelationshipList> list = parseRelationships(book.scratch, part.text(), book.input.limits.max_xml_depth);
    if (list.ok()) {
      book.relationships = *list;
    } else {
      const Error failure = xmlPartFailure(book.input, list.error());
      if (failure != Error::Malformed) status = failure;
    }
  }
  book.partArena.releaseAll();
  return status;
}

Result<PackagePart> readSheetPart(SheetWorkbook& book, std::string_view relationshipId) {
  const Relationship* relationship = findRelationship(book.relationships, relationshipId);
  if (relationship == nullptr) return PackagePart{};
  RV_TRY_ASSIGN(std::string_view entry, resolvePartTarget(book.partArena, "xl", relationship->target));
  if (book.sheetParts.find(entry) != nullptr) {
    book.sheetsRepeated = addSaturating<uint64_t>(book.sheetsRepeated, 1);
    return PackagePart{PartStatus::repeated, {}};
  }
  RV_TRY_ASSIGN(const std::string_view kept, copyText(book.scratch, entry));
  RV_TRY(book.sheetParts.insert(kept, 1));
  return readPackagePart(book.input, book.archive, book.partArena, entry);
}

Error xmlPartFailure(ReaderInput& input, Error error) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      return limitExceeded(*input.builder, LimitId::max_xml_depth);
    default:
      return Error::Malformed;
  }
}

namespace {

// The texts of a report that counts its cases and names no place.
struct CountedTexts {
  std::string_view code, title, problem, consequence;
  std::span<const Direction> directions;
  Severity severity;
  LossGrade loss;
};

// Nothing for a count of 0.
Status addCountedReport(ReaderInput& input, const CountedTexts& texts, uint64_t count) {
  if (count == 0) return kOk;
  Report r;
  r.code = texts.code;
  r.title = texts.title;
  r.problem = texts.problem;
  r.consequence = texts.consequence;
  r.directions = texts.directions;
  r.count = reportCount(count);
  r.severity = texts.severity;
  r.hasLoss = true;
  r.loss = texts.loss;
  return input.collector->addReport(r);
}

}  // namespace

Status reportSharedStringsMissing(ReaderInput& input, const SheetReportCodes& codes, uint64_t count) {
  return addCountedReport(
      input,
      {codes.sharedStringMissing, "SOME CELL TEXT COULD NOT BE FOUND",
       "Some cells refer to shared strings that the workbook's shared-string table does not hold, or the table "
       "could not be read.",
       "Those cells are empty in the output.", kReexportDirections, Severity::Warning, LossGrade::Dropped},
      count);
}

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
  r.directions = kDirections;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Presentation;
  return input.collector->addReport(r);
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

Status reportSheetLoss(ReaderInput& input, const SheetLossTexts& texts, std::string_view sheet, uint64_t count) {
  if (count == 0) return kOk;
  RV_TRY_ASSIGN(std::string_view location, copyText(*input.arena, sheet));
  ByteBuffer consequence(input.arena);
  RV_TRY(consequence.append(texts.consequenceBefore));
  RV_TRY(consequence.append("`"));
  RV_TRY(consequence.append(sheet));
  RV_TRY(consequence.append("`"));
  RV_TRY(consequence.append(texts.consequenceAfter));
  Report r;
  r.code = texts.code;
  r.title = texts.title;
  r.problem = texts.problem;
  r.consequence = consequence.view();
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
  const SheetLossTexts texts{codes.cellsBeyondColumnLimit, "CELLS PAST COLUMN 1024 WERE DROPPED",
                             "This sheet has cells with content past column 1024, the widest table ravlin builds.",
                             "Those cells of sheet ", " are absent from the output.", kColumnLimitDirections};
  return reportSheetLoss(input, texts, sheet, count);
}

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

Status reportGridFacetsTruncated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count) {
  if (count == 0) return kOk;
  const uint64_t limit = input.limits.max_facet_rows;
  char digits[24];
  const auto limitEnd = std::to_chars(digits, digits + 24, limit).ptr;
  ByteBuffer problem(input.arena);
  RV_TRY(problem.append("The workbook has more cells than max_facet_rows ("));
  RV_TRY(problem.append(digits, static_cast<size_t>(limitEnd - digits)));
  RV_TRY(problem.append(") allows facet rows for."));
  // Each cell past the limit wants one row more.
  const uint64_t needed = std::min(addSaturating<uint64_t>(limit, count), limitMaximum(LimitId::max_facet_rows));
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
