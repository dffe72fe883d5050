// What a conversion hands back to the bridge.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "output/media_entry.h"

namespace ravlin {

struct ConversionOutcome {
  std::string_view artifactName;
  std::span<const uint8_t> artifact;
  std::span<const MediaEntry> media;
  bool inMemory = false;  // set only for a memory output
  std::string_view sourceFormat;
  std::string_view outputFormat;
};

struct DriverResult {
  // None, Failed (after at least one error report) or OutOfMemory.
  Error error = Error::None;
  std::string_view manifestJson;
};

}  // namespace ravlin
