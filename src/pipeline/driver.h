// The format driver: runs one input of a known format from the input to the
// finished, published result. One operation, parameterised by the format's
// ReaderDescriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/digest.h"
#include "core/report.h"
#include "output/stream_state.h"
#include "pipeline/conversion_entry.h"
#include "pipeline/outcome.h"
#include "document/reader_input.h"
#include "platform/file_system.h"

namespace ravlin {

using ReaderEntry = Status (*)(ReaderInput& input);

struct ReaderDescriptor {
  std::string_view format;
  std::string_view pluginId;
  ReaderEntry read;               // null: the reader is not built into this library
  uint32_t preservationVersion;   // 0: the reader has no preservation data
  bool wholeInput;                // the input is read into memory first
};

// The nineteen descriptors in format-table order.
std::span<const ReaderDescriptor> readerDescriptors();
const ReaderDescriptor* findReaderDescriptor(std::string_view format);

// Runs `descriptor`'s reader and every later stage. Returns the manifest with
// None, Failed after a report, or OutOfMemory; fills `outcome` on success.
[[nodiscard]] DriverResult runFormatDriver(Arena& arena, const FileSystem& fs, const ReaderDescriptor& descriptor,
                                           const ConversionSettings& settings, ConversionInput& input,
                                           ReportCollector& collector, StreamState* stream,
                                           ConversionOutcome& outcome);

}  // namespace ravlin
