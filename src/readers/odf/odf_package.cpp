#include "readers/odf/odf_package.h"

#include <new>

#include "containers/xml_reader.h"
#include "core/checked.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/odf/odf_names.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Error refuse(ReaderInput& input, const Report& report) {
  Status added = input.collector->addReport(report);
  return added.ok() ? Error::Malformed : added.error();
}

constexpr std::string_view kArchiveLimitCodes[] = {"odt.archive-limit", "ods.archive-limit", "odp.archive-limit"};

// A container failure: limits name their budget and the value it needs; the
// rest is a directory too large to read, a damaged or hostile archive, or a
// damaged `part` of it (Malformed), which the report names.
Error failArchive(ReaderInput& input, OdfFormat format, Error error, const ZipRefusal& refusal,
                  std::string_view part = {}) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      return archiveLimitExceeded(input, refusal);
    case Error::TooLarge:
      return reportOversizedDirectory(input, kArchiveLimitCodes[static_cast<uint8_t>(format)], refusal);
    case Error::EncryptedEntry:
      return refuse(input, odfEncryptedReport(format));
    default: {
      Report report = odfNotAnArchiveReport(format);
      RV_TRY(describeDamagedPart(input, report, error, part));
      return refuse(input, report);
    }
  }
}

// The bytes of a part, or the part marked damaged; OutOfMemory and limits
// are errors.
Result<OdfPart> extractOdfPart(ReaderInput& input, ZipArchive& archive, const ZipEntry& entry) {
  Result<std::span<const uint8_t>> bytes = extractPackagePart(input, archive, *input.arena, entry);
  if (bytes.ok()) return OdfPart{asText(*bytes), false, true};
  if (bytes.error() != Error::Malformed) return bytes.error();
  return OdfPart{{}, true, true};
}

constexpr std::string_view kMissingPartCodes[] = {"odt.missing-part", "ods.missing-part", "odp.missing-part"};

// Reads the manifest into `package.manifest`, and says whether it declares
// encrypted parts. LibreOffice's password protection leaves the ZIP entries
// unflagged: the manifest alone says that their bytes are encrypted (per
// part, or the whole package inside one entry). Read as XML they would be
// reported as damaged.
Result<bool> readManifest(ReaderInput& input, OdfPackage& package) {
  RV_TRY_ASSIGN(const OdfPart part, readOptionalOdfPart(input, package.archive, "META-INF/manifest.xml"));
  const std::string_view manifest = part.text;
  if (manifest.empty()) return false;
  Arena& arena = *input.arena;
  Vec<std::string_view> names(&arena);
  XmlReader reader;
  initXmlReader(reader, arena, manifest, input.limits.max_xml_depth);
  Result<bool> found = false;
  for (;;) {
    Result<XmlEvent> event = nextXmlEvent(reader);
    if (!event.ok()) {
      // A manifest that does not parse says nothing; running out of memory
      // still stops the conversion.
      if (event.error() == Error::OutOfMemory) found = Error::OutOfMemory;
      names.clear();
      break;
    }
    if (event->kind == XmlEventKind::end_of_input) break;
    if (event->kind != XmlEventKind::start_element) continue;
    if (isXmlName(event->name, kOdfManifestNs, "encryption-data")) {
      found = true;
      break;
    }
    if (!isXmlName(event->name, kOdfManifestNs, "file-entry")) continue;
    const XmlAttribute* path = lastOdfAttribute(event->attributes, kOdfManifestNs, "full-path");
    if (path == nullptr) continue;
    Result<std::string_view> kept = copyText(arena, path->value);
    Status pushed = kept.ok() ? names.push(*kept) : kept.status();
    if (!pushed.ok()) {
      found = pushed.error();
      break;
    }
  }
  deinitXmlReader(reader);
  if (found.ok() && !*found) RV_TRY(listParts(arena, package.manifest, names.span()));
  return found;
}

}  // namespace

Result<OdfPackage> openOdfPackage(ReaderInput& input, OdfFormat format) {
  ZipRefusal refusal;
  Result<ZipArchive> archive = openZipArchive(*input.arena, input.source, input.limits.max_archive_entries,
                                              input.limits.max_entry_name_bytes, &refusal);
  if (!archive.ok()) return failArchive(input, format, archive.error(), refusal);
  OdfPackage package{*archive, {}, {}, nullptr};
  RV_TRY_ASSIGN(bool encrypted, readManifest(input, package));
  if (encrypted) return refuse(input, odfEncryptedReport(format));
  auto* missing = static_cast<MissingParts*>(input.arena->allocate(sizeof(MissingParts), alignof(MissingParts)));
  if (missing == nullptr) return Error::OutOfMemory;
  package.missing =
      new (missing) MissingParts(kMissingPartCodes[static_cast<uint8_t>(format)], *input.collector, *input.arena);
  constexpr std::string_view kContentPart = "content.xml";
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(package.archive, kContentPart));
  if (entry == nullptr) return refuse(input, odfMissingContentReport(format));
  Result<std::span<const uint8_t>> bytes = extractZipEntry(package.archive, *input.arena, *entry, input.limits);
  if (!bytes.ok()) {
    return failArchive(input, format, bytes.error(), zipEntryRefusal(package.archive, *entry, input.limits),
                       kContentPart);
  }
  package.content = asText(*bytes);
  // Text alone, or nothing, is no XML document; another document would
  // convert to nothing. Errors are the walk's to report.
  Result<XmlRoot> root = readXmlRoot(*input.arena, package.content, input.limits.max_xml_depth);
  if (root.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (root.ok() && !root->found) return refuse(input, odfMalformedXmlReport(format));
  if (root.ok() && !isOfficeName(root->name, "document-content")) return refuse(input, odfForeignContentReport(format));
  return package;
}

Result<OdfPart> readOptionalOdfPart(ReaderInput& input, ZipArchive& archive, std::string_view name) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  if (entry == nullptr) return OdfPart{};
  return extractOdfPart(input, archive, *entry);
}

Result<OdfPart> readListedOdfPart(ReaderInput& input, OdfPackage& package, std::string_view name,
                                  const MissingPartKind& kind) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(package.archive, name));
  if (entry != nullptr) return extractOdfPart(input, package.archive, *entry);
  if (listsPart(package.manifest, name)) RV_TRY(reportMissingPart(*package.missing, name, kind));
  return OdfPart{};
}

Error failOdfXml(ReaderInput& input, OdfFormat format, Error error, const XmlReader& reader) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      return xmlDepthExceeded(input, reader.input);
    default:
      return refuse(input, odfMalformedXmlReport(format));
  }
}

bool odfFacetRoom(ReaderInput& input, OdfFacetBudget& budget) {
  const DocumentBuilder& b = *input.builder;
  // Tested here rather than left to the builder: after a refused row the
  // builder may not be used again.
  if (b.facetRowsUsed < b.limits.max_facet_rows) return true;
  budget.dropped = addSaturating(budget.dropped, 1u);
  return false;
}

Status reportDroppedOdfFacets(ReaderInput& input, OdfFormat format, const OdfFacetBudget& budget) {
  if (budget.dropped == 0) return kOk;
  RV_TRY_ASSIGN(Report report, odfFacetLimitReport(*input.arena, format, budget.dropped, input.limits,
                                                   input.source.name));
  return input.collector->addReport(report);
}

}  // namespace ravlin
