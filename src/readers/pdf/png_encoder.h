// A minimal PNG writer for the raw 8-bit gray and RGB images a PDF holds:
// no compression (stored DEFLATE blocks), so it is linear in time and
// memory and needs nothing but checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// A complete PNG file in `arena`. `channels` is 1 (gray) or 3 (RGB) and
// `pixels` holds exactly width * height * channels bytes, rows top to
// bottom; anything else is a programming error of the caller. The image
// data goes into one IDAT chunk, split into several only where one chunk
// would pass the format's 2^31 - 1 bytes. OutOfMemory when the file does
// not fit in memory.
Result<std::string_view> encodePng(Arena& arena, uint32_t width, uint32_t height, uint32_t channels,
                                   std::string_view pixels);

// The size in bytes of the file encodePng writes for such an image, known
// before the pixels are decoded (so that a caller can test a byte budget
// first); nothing when it passes 64 bits.
std::optional<uint64_t> pngFileSize(uint32_t width, uint32_t height, uint32_t channels);

// Appends one chunk: length, type, data and the CRC-32 of type and data.
// `type` is four bytes; `data` at most 2^31 - 1 bytes (a programming error
// otherwise).
Status writePngChunk(ByteBuffer& out, std::string_view type, std::string_view data);

}  // namespace ravlin
