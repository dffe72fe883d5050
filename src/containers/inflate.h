// Bounded DEFLATE decoding: the one entry point through which ZIP entries and
// PDF Flate streams are decompressed.
#pragma once

#include <cstdint>
#include <span>

#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

enum class InflateFraming : uint8_t {
  Raw = 0,               // RFC 1951 alone (ZIP entries)
  ZlibOrRaw = 1,         // RFC 1950; raw DEFLATE when the zlib header is not there (PDF)
};

// Decodes `input` into a new block of `arena` holding at most `cap` bytes.
// `sizeHint` (the declared size, 0 when unknown) only sizes the first block.
//
// Returns the decoded bytes (exactly `cap` bytes succeed), or:
//  - LimitExceeded as soon as the output would pass `cap`;
//  - Malformed for corrupt data or a stream that ends before its last block;
//  - OutOfMemory.
// Bytes after the end of the stream are ignored. On failure nothing stays
// allocated. An empty output is an empty span.
[[nodiscard]] Result<std::span<uint8_t>> inflateBounded(Arena& arena, std::span<const uint8_t> input,
                                                        InflateFraming framing, uint64_t cap,
                                                        uint64_t sizeHint = 0);

}  // namespace ravlin
