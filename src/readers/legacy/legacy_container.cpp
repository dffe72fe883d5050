#include "readers/legacy/legacy_container.h"

#include "document/builder.h"

namespace ravlin {

namespace {

Result<CompoundFile> openLegacyContainer(ReaderInput& input, Arena& arena, const LegacyContainerTexts& texts) {
  // A file is read in place: only the sectors of the streams read are ever
  // copied, once, rather than the whole file and then its streams.
  const uint32_t maxEntries = input.limits.max_archive_entries;
  uint64_t entries = 0;
  Result<CompoundFile> file = input.source.isFile ? openCompoundFile(arena, input.source.file, maxEntries, &entries)
                                                  : openCompoundFile(arena, input.source.bytes, maxEntries, &entries);
  if (file.ok()) return file;
  switch (file.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded:
      return limitExceeded(*input.builder, LimitId::max_archive_entries, entries);
    default:
      break;
  }
  return reportLegacyFatal(input, texts.code, texts.title,
                           "This file is not a compound (OLE) file ravlin can read, or it trips a container safety "
                           "limit.",
                           texts.directions)
      .error();
}

}  // namespace

Result<LegacyMainStream> openLegacyMainStream(ReaderInput& input, Arena& arena, const LegacyContainerTexts& texts) {
  LegacyMainStream main;
  RV_TRY_ASSIGN(main.file, openLegacyContainer(input, arena, texts));
  const CompoundFileEntry* entry = nullptr;
  for (size_t i = 0; i < texts.streams.size() && entry == nullptr; ++i) {
    entry = findCompoundStream(main.file.entries, texts.streams[i]);
  }
  if (entry == nullptr) return reportLegacyMissing(input, texts).error();
  Result<std::span<const uint8_t>> bytes = readLegacyStream(input, main.file, arena, *entry, texts.laterStreams);
  if (bytes.error() == Error::Malformed) return reportLegacyMissing(input, texts).error();
  RV_TRY_ASSIGN(main.bytes, bytes);
  return main;
}

Status reportLegacyMissing(ReaderInput& input, const LegacyContainerTexts& texts) {
  return reportLegacyFatal(input, texts.missingCode, texts.missingTitle, texts.missingProblem,
                           texts.missingDirections);
}

Result<std::span<const uint8_t>> readLegacyStream(ReaderInput& input, CompoundFile& file, Arena& arena,
                                                  const CompoundFileEntry& entry,
                                                  std::span<const std::string_view> later) {
  LimitId refusedAt = LimitId::max_entry_uncompressed;
  Result<std::span<const uint8_t>> bytes = readCompoundStream(
      file, arena, entry, input.limits.max_entry_uncompressed, input.limits.max_total_uncompressed, &refusedAt);
  if (bytes.error() == Error::LimitExceeded) {
    return limitExceeded(*input.builder, refusedAt, compoundStreamNeed(file, entry, refusedAt, later));
  }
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
