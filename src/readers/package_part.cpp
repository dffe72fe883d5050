#include "readers/package_part.h"

#include "containers/xml_reader.h"
#include "core/vec.h"
#include "document/builder.h"

namespace ravlin {

Result<std::span<const uint8_t>> extractPackagePart(ReaderInput& input, ZipArchive& archive, Arena& arena,
                                                    const ZipEntry& entry) {
  Result<std::span<const uint8_t>> bytes = extractZipEntry(archive, arena, entry, input.limits);
  if (bytes.ok()) return bytes;
  switch (bytes.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      return limitExceeded(*input.builder, zipEntryLimit(archive, entry, input.limits));
    default:
      return Error::Malformed;
  }
}

Error xmlDepthExceeded(ReaderInput& input, std::string_view xml) {
  const auto cap = static_cast<uint32_t>(limitMaximum(LimitId::max_xml_depth));
  if (xmlDepthOf(xml, cap) > cap) return limitPastReach(*input.builder, LimitId::max_xml_depth);
  return limitExceeded(*input.builder, LimitId::max_xml_depth);
}

Status describeDamagedPart(ReaderInput& input, Report& report, Error error, std::string_view part) {
  if (error != Error::Malformed || part.empty()) return kOk;
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*input.arena, part));
  report.problem =
      "A part inside this archive is damaged: its data is corrupt, cut short or does not match its checksum, its "
      "local header disagrees with the directory, or the archive holds two different copies of it.";
  report.hasLocation = true;
  report.location = Location::archiveMember(kept);
  return kOk;
}

Error refuseDamagedPart(ReaderInput& input, Report report, std::string_view part) {
  Status added = describeDamagedPart(input, report, Error::Malformed, part);
  if (added.ok()) added = input.collector->addReport(report);
  return added.ok() ? Error::Malformed : added.error();
}

}  // namespace ravlin
