// The conversion entry the bridge calls for every accepted request.
#pragma once

#include "core/settings.h"
#include "core/arena.h"
#include "core/report.h"
#include "output/stream_state.h"
#include "pipeline/outcome.h"
#include "platform/file_system.h"

namespace ravlin {

// Runs one conversion: bounds and digests the input, chooses its format,
// runs the format's driver and closes the input whatever happened.
// Everything it makes lives in `arena`. Returns None with the manifest,
// Failed after adding at least one error report, or OutOfMemory; fills
// `outcome` on success.
DriverResult runConversion(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                           ReportCollector& collector, StreamState& stream, ConversionOutcome& outcome);

}  // namespace ravlin
