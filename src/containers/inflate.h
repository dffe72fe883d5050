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

// The most DEFLATE can expand its input: a 258-byte match coded in two
// bits. No stream decodes to more than this many times its own size (and a
// few bytes).
inline constexpr uint64_t kDeflateMostRatio = 1032;

// inflateBounded for a stream whose size nobody declared (a PDF stream),
// held also to its input as it is read: once the output passes `slack`
// bytes it may not run further ahead than `ratio` times the input consumed
// so far, plus `slack`. A bomb then stops after a few times `slack` bytes
// instead of at `cap`, which a megabyte of input sets hundreds of
// megabytes high. Streams up to `slack` bytes decode as inflateBounded
// does. LimitExceeded sets *ratioHit (when not null) when the running bound
// stopped the stream, and clears it when the cap did.
[[nodiscard]] Result<std::span<uint8_t>> inflateAgainstInput(Arena& arena, std::span<const uint8_t> input,
                                                             InflateFraming framing, uint64_t cap, uint32_t ratio,
                                                             uint64_t slack, bool* ratioHit);

}  // namespace ravlin
