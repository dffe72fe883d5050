/*
 * Opens a workbook's ZIP package, turning each way the archive can fail into a report or a named
 * limit, and reads single entries into a PackagePart marked read, absent or damaged.
 * PackageWorkbook carries the state one workbook needs across these steps.
 * readWorkbookRelationships has to run before readWorkbookPart, reportMissingSharedStrings and
 * readSheetPart, because all three consult `relationships` to decide whether an absent part is
 * missing. readSheetPart remembers each sheet part it has tried in `sheetParts`. skipSheet and
 * truncateSheet count sheets that were not read whole, and finishSheets, called last, either
 * refuses the workbook or reports those losses.
 */
#include "readers/ooxml/sheet_package.h"

#include "core/checked.h"
#include "document/builder.h"
#include "readers/ooxml/ooxml_encryption.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

constexpr Direction kCheckFileDirections[] = {{
    "Check the file",
    "Open the file in Excel or LibreOffice to verify it is intact, and check the detected format.",
}};

// The code and title come from `codes`, so each format reports under its own name with the same
// text and directions.
Report notAnArchiveReport(const SheetReportCodes& codes) {
  Report r;
  r.code = codes.notAnArchive;
  r.title = codes.notAnArchiveTitle;
  r.problem = "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.";
  r.consequence = kReaderStopped;
  r.directions = kCheckFileDirections;
  r.severity = Severity::Error;
  return r;
}

}  // namespace

Error refuseDamagedSheetPart(ReaderInput& input, const SheetReportCodes& codes, std::string_view part) {
  return refuseDamagedPart(input, notAnArchiveReport(codes), part);
}

Result<ZipArchive> openSheetPackage(ReaderInput& input, Arena& arena, const SheetReportCodes& codes) {
  ZipRefusal refusal;
  // The input's limits cap the entry count and name length; `refusal` records which limit refused,
  // for the reports below.
  Result<ZipArchive> archive =
      openZipArchive(arena, input.source, input.limits.max_archive_entries, input.limits.max_entry_name_bytes,
                     &refusal, ZipNameRule::asciiCaseless);
  if (archive.ok()) return archive;
  switch (archive.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      // The file may be sound: saying which limit to raise serves better
      // than calling it unreadable.
      return archiveLimitExceeded(input, refusal);
    case Error::TooLarge:
      return reportOversizedDirectory(input, codes.archiveLimit, refusal);
    default:
      break;
  }
  // Any other failure may be a password-protected Office file, which is not a ZIP archive. When it
  // is, refuseEncryptedOfficePackage has added its own report, so the not-an-archive report is not
  // added.
  RV_TRY_ASSIGN(const bool refused, refuseEncryptedOfficePackage(input, codes.encryptionRefused,
                                                                 "THE WORKBOOK IS ENCRYPTED"));
  if (refused) return Error::Malformed;
  RV_TRY(input.collector->addReport(notAnArchiveReport(codes)));
  return Error::Malformed;
}

Result<PackagePart> readPackagePart(ReaderInput& input, ZipArchive& archive, Arena& arena, std::string_view name) {
  PackagePart part;
  part.name = name;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  // An entry the archive lacks keeps the default status absent, with its name and no bytes.
  if (entry == nullptr) return part;
  Result<std::span<const uint8_t>> bytes = extractPackagePart(input, archive, arena, *entry);
  // Malformed from extraction is only the part's damage and becomes a status; a named limit or
  // OutOfMemory stops the caller.
  if (!bytes.ok() && bytes.error() != Error::Malformed) return bytes.error();
  part.status = bytes.ok() ? PartStatus::read : PartStatus::damaged;
  if (bytes.ok()) part.bytes = *bytes;
  return part;
}

PackageWorkbook::PackageWorkbook(ReaderInput& in, const SheetReportCodes& reportCodes)
    : SheetWorkbook(in),
      codes(reportCodes),
      missing(reportCodes.missingPart, *in.collector, *in.arena),
      sheetsSkipped(*in.arena, in.limits.max_report_samples) {
  // The map must be bound before any insert; its keys are kept in `scratch`.
  sheetParts.bind(&scratch, randomHashSeed());
}

Status readWorkbookRelationships(PackageWorkbook& book, std::string_view entry) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(book.input, book.archive, book.partArena, entry));
  Status status = kOk;
  if (part.status == PartStatus::read) {
    Result<RelationshipList> list = parseRelationships(book.scratch, part.text(), book.input.limits.max_xml_depth);
    if (list.ok()) {
      book.relationships = *list;
    } else {
      const Error failure = xmlPartFailure(book.input, list.error(), part.text());
      // Malformed markup leaves `relationships` empty and records the part's name for
      // readSheetPart; only a limit or OutOfMemory becomes the status.
      if (failure != Error::Malformed) status = failure;
      book.damagedRelationships = entry;
    }
  } else if (part.status == PartStatus::damaged) {
    status = refuseDamagedSheetPart(book.input, book.codes, entry);
  } else {
    book.relationships.absentPart = entry;
  }
  // Released on every path, so the part's bytes never outlast this call.
  book.partArena.releaseAll();
  return status;
}

Result<PackagePart> readWorkbookPart(PackageWorkbook& book, std::string_view name, const MissingPartKind* kind) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(book.input, book.archive, book.partArena, name));
  // An absent part is reported only when the relationships name it under "xl"; a part the workbook
  // never names is simply absent.
  if (kind != nullptr && part.status == PartStatus::absent && relationshipsName(book.relationships, "xl", name)) {
    RV_TRY(reportMissingPart(book.missing, name, *kind));
  }
  return part;
}

Status reportMissingSharedStrings(PackageWorkbook& book, std::string_view part) {
  static constexpr MissingPartKind kMissingSharedStrings{"Cells that hold text are empty in the output."};
  // Nothing to report unless cells referred to strings the table lacks, and the table is empty and
  // undamaged.
  if (book.missingStrings == 0 || book.strings.size() != 0 || book.strings.damaged) return kOk;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(book.archive, part));
  // A present entry, or one the relationships do not name, means the loss lies elsewhere.
  if (entry != nullptr || !relationshipsName(book.relationships, "xl", part)) return kOk;
  return reportMissingPart(book.missing, part, kMissingSharedStrings);
}

Result<PackagePart> readSheetPart(PackageWorkbook& book, std::string_view relationshipId) {
  const Relationship* relationship = findRelationship(book.relationships, relationshipId);
  if (relationship == nullptr) {
    PackagePart unlocated;
    const std::string_view absent = book.relationships.absentPart;
    // The absent relationship part if there is one, else the damaged one's name, which may be
    // empty.
    unlocated.name = absent.empty() ? book.damagedRelationships : absent;
    if (!absent.empty() && !relationshipId.empty()) {
      static constexpr MissingPartKind kSheetsUnlinked{"Without it no sheet of the workbook can be located."};
      RV_TRY(reportMissingPart(book.missing, absent, kSheetsUnlinked));
    }
    return unlocated;
  }
  RV_TRY_ASSIGN(std::string_view entry, resolvePartTarget(book.partArena, "xl", relationship->target));
  // Looked up by resolved entry name. Example: 3000 sheets naming one part read it once; the other
  // 2999 return repeated and only raise sheetsRepeated.
  if (const uint8_t* seen = book.sheetParts.find(entry)) {
    if (*seen == static_cast<uint8_t>(PartStatus::read)) {
      book.sheetsRepeated = addSaturating<uint64_t>(book.sheetsRepeated, 1);
      return PackagePart{PartStatus::repeated, {}, {}};
    }
    // Absent or damaged for an earlier sheet, which named it: so it stays,
    // untried and unnamed (a copy of its name for every sheet that names it
    // again would cost a long name times the sheets).
    PackagePart failed;
    failed.status = static_cast<PartStatus>(*seen);
    return failed;
  }
  // Copied into `scratch` because `entry` lives in `partArena`, which callers release while the
  // map key must stay valid.
  RV_TRY_ASSIGN(const std::string_view kept, copyText(book.scratch, entry));
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(book.input, book.archive, book.partArena, kept));
  // Stored as uint8_t; the cast at the failed branch turns it back into a PartStatus.
  RV_TRY(book.sheetParts.insert(kept, static_cast<uint8_t>(part.status)));
  return part;
}

namespace {

Status keepFirstUnread(PackageWorkbook& book, std::string_view part) {
  // Only the first non-empty part is kept, copied into the conversion arena so it outlives the
  // reader's arenas.
  if (book.firstUnread.empty() && !part.empty()) {
    RV_TRY_ASSIGN(book.firstUnread, copyText(*book.input.arena, part));
  }
  return kOk;
}

}  // namespace

Status skipSheet(PackageWorkbook& book, const Location* place, std::string_view part) {
  RV_TRY(countLoss(book.sheetsSkipped, place));
  return keepFirstUnread(book, part);
}

Status truncateSheet(PackageWorkbook& book, const SheetLossTexts& texts, std::string_view sheet,
                     std::string_view part) {
  RV_TRY(reportSheetLoss(book.input, texts, sheet, 1));
  book.sheetsTruncated = addSaturating<uint64_t>(book.sheetsTruncated, 1);
  return keepFirstUnread(book, part);
}

Status finishSheets(PackageWorkbook& book, std::span<const Direction> directions) {
  // A sheet damaged at its first element is truncated to nothing: with
  // every sheet so, the workbook converts to nothing.
  const uint64_t unread = addSaturating(book.sheetsSkipped.count, book.sheetsTruncated);
  if (unread != 0 && nothingBuilt(*book.input.builder)) {
    // The last argument is true when some listed sheet was read. Example: 3 listed and 3 unread
    // gives false; 3 listed and 1 unread gives true.
    return refuseUnreadableSheets(book.input, book.codes, directions, book.firstUnread, unread != book.sheetsListed);
  }
  // Truncated sheets were already reported one by one in truncateSheet; only the skipped ones are
  // reported here.
  return reportSheetsSkipped(book.input, book.codes, book.sheetsSkipped);
}

Error xmlPartFailure(ReaderInput& input, Error error, std::string_view xml) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      // Depth overflow becomes the named limit max_xml_depth instead of damage.
      return xmlDepthExceeded(input, xml);
    default:
      return Error::Malformed;
  }
}

}  // namespace ravlin
