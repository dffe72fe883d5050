// The reader's input as the pipeline hands it down: bytes in memory, or an
// open file read by position. Containers read a file source in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/check.h"
#include "core/result.h"

namespace ravlin {

// An open seekable file seen through positional reads. The platform file
// layer supplies `readAt`; tests inject short reads and failures through it.
struct SourceFile {
  // Reads up to `length` bytes at `offset` into `buffer` and returns how many
  // it read (never more than `length`); 0 means the end of the file. An
  // error is the operating system's failure.
  Result<size_t> (*readAt)(void* context, uint64_t offset, uint8_t* buffer, size_t length) = nullptr;
  void* context = nullptr;
  // Measured once when the file was opened.
  uint64_t size = 0;
  // readAt may run on several threads at once.
  bool concurrentReads = false;
};

// The reader's input: bytes held in memory, or an open file.
struct InputSource {
  // Memory: borrowed from the request or the conversion arena; nobody writes
  // them.
  std::span<const uint8_t> bytes;
  SourceFile file;
  bool isFile = false;
  // The name reports, the extension test and the manifest use.
  std::string_view name;

  static InputSource memory(std::span<const uint8_t> data, std::string_view sourceName) {
    InputSource s;
    s.bytes = data;
    s.name = sourceName;
    return s;
  }
  static InputSource openFile(const SourceFile& f, std::string_view sourceName) {
    RV_CHECK(f.readAt != nullptr);
    InputSource s;
    s.file = f;
    s.isFile = true;
    s.name = sourceName;
    return s;
  }

  uint64_t size() const { return isFile ? file.size : bytes.size(); }
};

// Fills `buffer` with the `length` bytes at `offset` of `file`, by as many
// positional reads as it takes (nothing is read for length 0). Errors:
// Malformed when a read fails or the file ends first (it shrank since it was
// measured), OutOfMemory when a read ran out of memory. The buffer may then
// hold part of the bytes.
[[nodiscard]] Status readFileExactly(const SourceFile& file, uint64_t offset, uint8_t* buffer, size_t length);

}  // namespace ravlin
