#pragma once

#include <cstdint>

namespace ravlin {

// What a stream destination has delivered; always NotStream for the bridge.
enum class StreamState : uint8_t { NotStream = 0, NothingDelivered = 1, PrefixDelivered = 2, Complete = 3 };

}  // namespace ravlin
