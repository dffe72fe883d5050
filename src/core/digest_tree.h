// BLAKE3 of one buffer as independent subtrees, hashed side by side.
//
// BLAKE3 hashes 1024-byte chunks into a binary tree whose left side always
// holds a power of two of chunks, so every run of 2^k chunks starting at a
// multiple of 2^k (the last run: whatever is left) is a subtree of its own.
// Each run is one task for runTasks; the caller joins their chaining values
// into the root. The digest is the one of blake3Hex whatever the split and
// however many helpers ran (none included).
#pragma once

#include <cstddef>

#include "core/digest.h"

namespace ravlin {

// Most runs one buffer is split into: `taskChunks` grows (doubling) until
// the buffer fits in this many.
inline constexpr size_t kMaxDigestTasks = 256;

// Writes the digest of `size` bytes at `data` as 64 hexadecimal digits,
// hashing runs of `taskChunks` chunks (a power of two, at least 1) on the
// calling thread and up to `maxHelpers` helper threads. A buffer that fits
// in one run is hashed on the calling thread alone.
void blake3HexSplit(const void* data, size_t size, size_t taskChunks, size_t maxHelpers,
                    char out[kDigestHexLength]);

}  // namespace ravlin
