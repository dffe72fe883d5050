/*
 * Runs one conversion: prepareConversionInput bounds, digests and opens the input and picks its
 * format, then the format's reader descriptor decides the path. A format whose descriptor has no
 * read function is refused as unknown, listing only formats with a reader; any other runs through
 * runFormatDriver. The input is closed afterwards on both paths.
 */
#include "pipeline/conversion.h"

#include "pipeline/conversion_entry.h"
#include "pipeline/driver.h"
#include "pipeline/format_detection.h"
#include "platform/allocator.h"

namespace ravlin {

namespace {

// A format whose reader this library does not have is refused like a format
// it does not know; the formats it lists are the ones it can read.
Status refuseUnbuiltFormat(Arena& arena, ReportCollector& collector, std::string_view format,
                           std::string_view sourceName) {
  std::string_view* known = arena.allocateArray<std::string_view>(kFormatCount);
  if (known == nullptr) return Error::OutOfMemory;
  size_t count = 0;
  for (const ReaderDescriptor& d : readerDescriptors()) {
    // Only descriptors with a reader are listed, so `count` can stay below the array's size.
    if (d.read != nullptr) known[count++] = d.format;
  }
  RV_TRY(reportUnknownFormat(arena, collector, format, FormatRole::input, {known, count}, sourceName));
  // Failed once the report is in, as runConversion promises an error report with Failed.
  return Error::Failed;
}

}  // namespace

DriverResult runConversion(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                           ReportCollector& collector, StreamState& stream, ConversionOutcome& outcome) {
  auto chosen = prepareConversionInput(arena, fs, settings, collector);
  // On failure prepareConversionInput has already closed whatever it opened.
  if (!chosen.ok()) return DriverResult{chosen.error(), {}};
  ConversionInput& input = chosen->input;
  if (settings.cache != nullptr) settings.cache->expectInput(input.source.size());
  const ReaderDescriptor* descriptor = findReaderDescriptor(chosen->format->format);
  RV_CHECK(descriptor != nullptr);
  DriverResult result;
  if (descriptor->read == nullptr) {
    Status refused = refuseUnbuiltFormat(arena, collector, descriptor->format, input.source.name);
    result.error = refused.error();
  } else {
    result = runFormatDriver(arena, fs, *descriptor, settings, input, collector, &stream, outcome);
  }
  // Reached after the refusal and after the driver alike, so the input is closed however the
  // conversion ended.
  closeConversionInput(input);
  return result;
}

}  // namespace ravlin
