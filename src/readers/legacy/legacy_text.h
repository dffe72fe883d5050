// 8-bit text of the legacy Office formats: each byte one character, the
// bytes 0x80 to 0x9F through the Windows-1252 table, every other byte the
// Latin-1 code point of its value. No byte is refused or dropped.
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "core/utf.h"
#include "core/vec.h"
#include "readers/text/windows1252.h"

namespace ravlin {

// Appends `bytes` to `out` as UTF-8 (one to three bytes each). Runs of
// ASCII are copied as they stand. OutOfMemory (`out` may then hold part).
[[nodiscard]] inline Status appendWindows1252(ByteBuffer& out, std::span<const uint8_t> bytes) {
  // At most three bytes out per byte in: reserving that for each block
  // keeps the inner loop free of growth checks without reserving three
  // times a long text at once.
  constexpr size_t kBlock = 4096;
  for (size_t done = 0; done < bytes.size();) {
    const size_t count = bytes.size() - done < kBlock ? bytes.size() - done : kBlock;
    RV_TRY(out.reserve(out.size() + count * 3));
    char* const start = out.data() + out.size();
    char* at = start;
    for (const uint8_t byte : bytes.subspan(done, count)) {
      if (byte < 0x80) {
        *at++ = static_cast<char>(byte);
      } else {
        at += encodeUtf8(windows1252CodePoint(byte), at);
      }
    }
    out.commit(static_cast<size_t>(at - start));
    done += count;
  }
  return kOk;
}

}  // namespace ravlin
