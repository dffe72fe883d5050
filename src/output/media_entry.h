#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/digest.h"

namespace ravlin {

// One named media resource of the output.
struct MediaEntry {
  std::string_view name;  // relative name, as the Markdown refers to it
  std::string_view path;  // full path for a path output
  std::span<const uint8_t> data;
  char digest[kDigestHexLength];
};

}  // namespace ravlin
