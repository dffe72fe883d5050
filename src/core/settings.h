// The decoded request, as the conversion pipeline reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/limits.h"

namespace ravlin {

class BlockCache;
struct FilterRegistry;
struct StreamWriter;

enum class InputKind : uint8_t { Path = 0, Bytes = 1 };
enum class OutputDestination : uint8_t { Path = 0, Stream = 1, Memory = 2 };
enum class StrictLevel : uint8_t { Off = 0, Content = 1, Structure = 2, Exact = 3 };

struct OptionalText {
  bool present = false;
  std::string_view text;
};

struct ConversionSettings {
  // Path input: the decoded input path; bytes input: the input name.
  std::string_view input;
  // The caller's input bytes, read in place; empty for a path input.
  std::span<const uint8_t> inputBytes;
  InputKind inputKind = InputKind::Path;
  // Path destination: the decoded output path; memory: the artifact name.
  std::string_view output;
  // Stream destination: the caller's writer (never set by the bridge).
  const StreamWriter* stream = nullptr;
  OutputDestination destination = OutputDestination::Memory;
  OptionalText from;
  OptionalText to;
  Limits limits;
  const FilterRegistry* filters = nullptr;  // never set by the bridge
  bool overwrite = false;
  StrictLevel strict = StrictLevel::Off;
  bool preserveFacets = false;
  // The worker's block cache while this conversion is its first use (a
  // process that converts once); null otherwise. The pages of a large block
  // given back early (the loaded input) then go to the system at once
  // rather than wait idle for a conversion that may never come.
  BlockCache* firstUseCache = nullptr;
  // The worker's block cache the conversion's memory comes from, if any:
  // told the input's size once it is known.
  BlockCache* cache = nullptr;
};

}  // namespace ravlin
