#include "core/input_source.h"

#include "core/checked.h"

namespace ravlin {

Status readFileExactly(const SourceFile& file, uint64_t offset, uint8_t* buffer, size_t length) {
  RV_CHECK(file.readAt != nullptr);
  size_t done = 0;
  while (done < length) {
    uint64_t at;
    if (!tryAdd<uint64_t>(offset, done, &at)) return Error::Malformed;
    Result<size_t> got = file.readAt(file.context, at, buffer + done, length - done);
    // 0 before the end is as bad as a failed read, and would otherwise loop
    // forever.
    if (!got.ok()) return got.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::Malformed;
    if (*got == 0) return Error::Malformed;
    RV_CHECK(*got <= length - done);
    done += *got;
  }
  return kOk;
}

}  // namespace ravlin
