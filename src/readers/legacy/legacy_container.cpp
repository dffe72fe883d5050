#include "readers/legacy/legacy_container.h"

#include "document/builder.h"
#include "document/reader_helpers.h"

namespace ravlin {

Result<CompoundFile> openLegacyContainer(ReaderInput& input, Arena& arena, const LegacyContainerTexts& texts) {
  RV_TRY_ASSIGN(std::span<const uint8_t> bytes, readWholeInput(input));
  Result<CompoundFile> file = openCompoundFile(arena, bytes, input.limits.max_archive_entries);
  if (file.ok()) return file;
  switch (file.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      return limitExceeded(*input.builder, LimitId::max_archive_entries);
    default:
      break;
  }
  return reportLegacyFatal(input, texts.code, texts.title,
                           "This file is not a compound (OLE) file ravlin can read, or it trips a container safety "
                           "limit.",
                           texts.directions)
      .error();
}

Result<std::span<const uint8_t>> readLegacyStream(ReaderInput& input, CompoundFile& file, Arena& arena,
                                                  const CompoundFileEntry& entry) {
  LimitId refusedAt = LimitId::max_entry_uncompressed;
  Result<std::span<const uint8_t>> bytes = readCompoundStream(
      file, arena, entry, input.limits.max_entry_uncompressed, input.limits.max_total_uncompressed, &refusedAt);
  if (bytes.error() == Error::LimitExceeded) return limitExceeded(*input.builder, refusedAt);
  return bytes;
}

Status reportLegacyLoss(ReaderInput& input, const LegacyLossTexts& texts, uint32_t count) {
  Report r;
  r.code = texts.code;
  r.title = texts.title;
  r.problem = texts.problem;
  r.consequence = texts.consequence;
  r.directions = texts.directions;
  r.count = count;
  r.severity = texts.severity;
  r.hasLoss = true;
  r.loss = texts.loss;
  return input.collector->addReport(r);
}

Status reportLegacyFatal(ReaderInput& input, std::string_view code, std::string_view title, std::string_view problem,
                         std::span<const Direction> directions) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kLegacyStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  RV_TRY(input.collector->addReport(r));
  return Error::Malformed;
}

}  // namespace ravlin
