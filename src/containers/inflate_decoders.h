// inflateBounded with its decoder chosen by the caller, so that tests and
// the differential fuzz target can hold the decoder inflateBounded uses to
// the reference. Readers call inflateBounded.
#pragma once

#include <cstdint>
#include <span>

#include "containers/inflate.h"

namespace ravlin {

enum class InflateDecoder : uint8_t {
  libdeflate = 0,  // what inflateBounded uses
  zlib = 1,        // the reference
};

// inflateBounded's contract, whichever decoder runs.
[[nodiscard]] Result<std::span<uint8_t>> inflateBoundedWith(InflateDecoder decoder, Arena& arena,
                                                            std::span<const uint8_t> input, InflateFraming framing,
                                                            uint64_t cap, uint64_t sizeHint = 0);

}  // namespace ravlin
