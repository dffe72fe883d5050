// What every reader receives: where to build, what to read, where to report,
// under which limits, and where to leave preservation data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/input_source.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"

namespace ravlin {

struct DocumentBuilder;

// A trusted sidecar's preservation record for this reader's plugin. All zero
// (present false) unless the driver hands one on.
struct SidecarRecord {
  std::string_view pluginId;
  uint64_t version = 0;
  std::string_view data;  // canonical JSON text
  bool present = false;
};

// Fresh preservation data a reader emits; zero on entry.
struct PreservationOutput {
  uint64_t version = 0;
  std::string_view data;  // canonical JSON text, in the conversion arena
  bool emitted = false;
};

// Filled completely by the driver and lent to the reader for its one call.
struct ReaderInput {
  // The conversion arena: it owns the Document and everything the reader
  // leaves behind.
  Arena* arena = nullptr;
  DocumentBuilder* builder = nullptr;
  InputSource source;
  ReportCollector* collector = nullptr;
  SidecarRecord sidecar;
  Limits limits;
  // The request keeps facet rows in the manifest. Readers whose facets only
  // serve that (spreadsheet cells) attach none without it.
  bool preserveFacets = false;
  PreservationOutput preservation;
  // The whole file once readWholeInput has read it; empty on entry.
  std::span<const uint8_t> wholeInput;
};

}  // namespace ravlin
