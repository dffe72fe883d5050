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

}  // namespace

Result<ZipArchive> openSheetPackage(ReaderInput& input, Arena& arena, const SheetReportCodes& codes) {
  ZipRefusal refusal;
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
  part.name = name;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  if (entry == nullptr) return part;
  Result<std::span<const uint8_t>> bytes = extractPackagePart(input, archive, arena, *entry);
  if (!bytes.ok() && bytes.error() != Error::Malformed) return bytes.error();
  part.status = bytes.ok() ? PartStatus::read : PartStatus::damaged;
  if (bytes.ok()) part.bytes = *bytes;
  return part;
}

PackageWorkbook::PackageWorkbook(ReaderInput& in, std::string_view missingPartCode)
    : SheetWorkbook(in), missing(missingPartCode, *in.collector, *in.arena) {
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
      if (failure != Error::Malformed) status = failure;
      book.damagedRelationships = entry;
    }
  } else if (part.status == PartStatus::damaged) {
    book.damagedRelationships = entry;
  }
  book.partArena.releaseAll();
  return status;
}

Result<PackagePart> readWorkbookPart(PackageWorkbook& book, std::string_view name, const MissingPartKind* kind) {
  RV_TRY_ASSIGN(PackagePart part, readPackagePart(book.input, book.archive, book.partArena, name));
  if (kind != nullptr && part.status == PartStatus::absent && relationshipsName(book.relationships, "xl", name)) {
    RV_TRY(reportMissingPart(book.missing, name, *kind));
  }
  return part;
}

Status reportMissingSharedStrings(PackageWorkbook& book, std::string_view part) {
  static constexpr MissingPartKind kMissingSharedStrings{"Cells that hold text are empty in the output."};
  if (book.missingStrings == 0 || book.strings.size() != 0 || book.strings.damaged) return kOk;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(book.archive, part));
  if (entry != nullptr || !relationshipsName(book.relationships, "xl", part)) return kOk;
  return reportMissingPart(book.missing, part, kMissingSharedStrings);
}

Result<PackagePart> readSheetPart(PackageWorkbook& book, std::string_view relationshipId) {
  const Relationship* relationship = findRelationship(book.relationships, relationshipId);
  if (relationship == nullptr) {
    PackagePart unlocated;
    unlocated.name = book.damagedRelationships;
    return unlocated;
  }
  RV_TRY_ASSIGN(std::string_view entry, resolvePartTarget(book.partArena, "xl", relationship->target));
  if (book.sheetParts.find(entry) != nullptr) {
    book.sheetsRepeated = addSaturating<uint64_t>(book.sheetsRepeated, 1);
    return PackagePart{PartStatus::repeated, {}, {}};
  }
  RV_TRY_ASSIGN(const std::string_view kept, copyText(book.scratch, entry));
  RV_TRY(book.sheetParts.insert(kept, 1));
  return readPackagePart(book.input, book.archive, book.partArena, kept);
}

Error xmlPartFailure(ReaderInput& input, Error error, std::string_view xml) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      return xmlDepthExceeded(input, xml);
    default:
      return Error::Malformed;
  }
}

}  // namespace ravlin
