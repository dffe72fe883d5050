// Emission: runs the Markdown writer into its destination through a chain of
// stages (hashing, the output limit, the destination) and returns the
// artifact's digest, and for a memory destination its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/digest.h"
#include "core/report.h"
#include "document/document_view.h"
#include "output/planner.h"
#include "output/stream_state.h"
#include "platform/file_system.h"

namespace ravlin {

// A staged artifact and whether emission created it.
struct StagedArtifact {
  StagedFile file;
  bool present = false;
};

struct EmitResult {
  std::span<const uint8_t> artifact;  // memory destination only
  char digest[kDigestHexLength] = {};
  Error error = Error::None;  // None, Failed (a report was added) or OutOfMemory
};

// Writes the artifact of `view`, converted from `sourceName`. For a path
// destination the artifact is left in a staged file recorded in `staged`
// (the caller publishes or discards it, also after a failure). `plan` may be
// null: the writer then reports each degradation as it performs it. With a
// plan, a rendered count that differs from its planned count at the end
// stops the process; and when the output limit stops the writer, the
// artifact is rendered once more, written nowhere, so that the report can
// give the limit it needs.
[[nodiscard]] EmitResult emitArtifact(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                                      std::string_view sourceName, std::string_view artifactName,
                                      const DocumentView& view, ReportCollector& collector, StreamState* stream,
                                      LoweringPlan* plan, StagedArtifact& staged);

// "core.output-too-large" when `overLimit`, else "core.writer-output-failed"
// naming `error`. The first retries `sourceName` with max_output_bytes at
// `needed` (the artifact's size) when that is above the limit, else twice
// the limit. OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportWriterFailure(Arena& arena, std::string_view sourceName,
                                                 std::string_view artifactName, const ConversionSettings& settings,
                                                 bool overLimit, StreamState stream, Error error, uint64_t needed);

}  // namespace ravlin
