#include "readers/ooxml/sheet_package.h"

#include "core/checked.h"
#include "document/builder.h"
#include "readers/ooxml/ooxml_encryption.h"

namespace ravlin {

namespace {

constexpr Direction kCheckFileDirections[] = {{
    "Check the file",
    "Open the file in Excel or LibreOffice to verify it is intact, and check the detected format.",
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

PackageWorkbook::PackageWorkbook(ReaderInput& in) : SheetWorkbook(in) {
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
      const Error failure = xmlPartFailure(book.input, list.error());
      if (failure != Error::Malformed) status = failure;
    }
  }
  book.partArena.releaseAll();
  return status;
}

Result<PackagePart> readSheetPart(PackageWorkbook& book, std::string_view relationshipId) {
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

}  // namespace ravlin
