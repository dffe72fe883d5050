/*
 * Helpers shared by the package readers turn ZIP and XML failures into the builder's limit errors
 * or into reports. A part that cannot be extracted becomes the archive limit that refused it, or
 * Malformed. An oversized central directory gets a report of its own, and an XML part nested too
 * deep becomes one of two depth errors. A damaged part is given a problem text and an
 * archive-member location, and a progress hook reports the XML reader's byte position.
 */
#include "readers/package_part.h"

#include <charconv>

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
    case Error::LimitExceeded: {
      // On LimitExceeded the archive is asked again which limit refused this entry and how much it
      // needed, so the error names that limit.
      const ZipRefusal refusal = zipEntryRefusal(archive, entry, input.limits);
      return limitExceeded(*input.builder, refusal.limit, refusal.need);
    }
    default:
      // Every other extraction error is reported as Malformed.
      return Error::Malformed;
  }
}

Error archiveLimitExceeded(ReaderInput& input, const ZipRefusal& refusal) {
  return limitExceeded(*input.builder, refusal.limit, refusal.need);
}

Error reportOversizedDirectory(ReaderInput& input, std::string_view code, const ZipRefusal& refusal) {
  static constexpr Direction kResave[] = {{
      "Re-save or split the source",
      "No --limit value gets past this bound. A directory this large lists a great many parts or parts with very "
      "long names, which office programs do not write: save the file again from the program that made it, or "
      "split it, then convert the parts.",
  }};
  char digits[24];
  // The decimal text of refusal.need has no terminator; its length is taken from written.ptr.
  const auto written = std::to_chars(digits, digits + sizeof digits, refusal.need);
  ByteBuffer problem(input.arena);
  Status built = problem.append("This file is a ZIP archive, but its central directory takes ");
  if (built.ok()) built = problem.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
  // The assertion keeps the number written into the message in step with the constant.
  static_assert(kMaxZipDirectoryBytes == 67108864);
  if (built.ok()) {
    built = problem.append(" bytes, more than the 67108864 (64 MiB) that ravlin reads of a directory.");
  }
  // If any append fails, its error is returned and no report is added.
  if (!built.ok()) return built.error();
  Report r;
  r.code = code;
  r.title = "THE ARCHIVE'S DIRECTORY IS TOO LARGE";
  r.problem = problem.view();
  r.consequence = "The conversion stopped and no output file was created.";
  r.directions = kResave;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Limit;
  const Status added = input.collector->addReport(r);
  return added.ok() ? Error::LimitExceeded : added.error();
}

Error xmlDepthExceeded(ReaderInput& input, std::string_view xml) {
  const auto cap = static_cast<uint32_t>(limitMaximum(LimitId::max_xml_depth));
  // Depth is measured only up to the largest value the limit allows; a part deeper even than that
  // gets limitPastReach instead of limitExceeded.
  if (xmlDepthOf(xml, cap) > cap) return limitPastReach(*input.builder, LimitId::max_xml_depth);
  return limitExceeded(*input.builder, LimitId::max_xml_depth);
}

Status describeDamagedPart(ReaderInput& input, Report& report, Error error, std::string_view part) {
  // Only a Malformed error with a named part changes the report; anything else leaves it as it is
  // and succeeds.
  if (error != Error::Malformed || part.empty()) return kOk;
  // The part name is copied into the arena so the location does not depend on the caller's string.
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*input.arena, part));
  report.problem =
      "A part inside this archive is damaged: its data is corrupt, cut short or does not match its checksum, its "
      "local header disagrees with the directory, or the archive holds two different copies of it.";
  report.hasLocation = true;
  report.location = Location::archiveMember(kept);
  return kOk;
}

// The report is taken by value, so the caller's copy keeps its original text; Malformed is
// returned once the report is added.
Error refuseDamagedPart(ReaderInput& input, Report report, std::string_view part) {
  Status added = describeDamagedPart(input, report, Error::Malformed, part);
  if (added.ok()) added = input.collector->addReport(report);
  return added.ok() ? Error::Malformed : added.error();
}

namespace {

ReadPoint xmlPartReached(const void* reader, const char*) {
  const uint64_t at = static_cast<const XmlReader*>(reader)->position;
  // Both ends of the read point are the reader's current byte position.
  return {at, at};
}

}  // namespace

ReadProgress xmlPartProgress(const XmlReader& reader) {
  // The total is the size of the XML input, so progress runs from zero to the part's length.
  return {xmlPartReached, &reader, reader.input.size()};
}

}  // namespace ravlin
