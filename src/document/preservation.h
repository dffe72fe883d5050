// One plugin's preservation data as a trusted sidecar manifest carries it.
// The sidecar check produces these records; sealing stores them in the
// Document and the manifest writer merges them into the new manifest.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

struct PluginRecord {
  std::string_view pluginId;  // the member name in the sidecar's "plugins" object
  uint64_t version = 0;       // 0 to 4294967295
  std::string_view data;      // canonical JSON text of one value
};

}  // namespace ravlin
