// The compound-file reader: open a file and read every stream under small
// limits.
//
// Input layout: three bytes of limits (entries, entry size, total), then
// the file.
//
// Properties, for any bytes:
// - opening and reading end in one of their own errors, never a crash, a
//   hang or an allocation beyond what the file can hold;
// - the accepted entries are at most the entry limit, each of a known type
//   and with a name of valid UTF-8;
// - findCompoundStream finds, for each stream, the first stream of its name;
// - a limit met suggests a value past it: the directory's entry count opens
//   the file;
// - every read gives exactly the entry's size, within the entry budget and
//   what remains of the total, and the running total is the sum of the
//   reads that succeeded;
// - the same file read in place through positional reads (of at most 300
//   bytes each) opens, lists and reads exactly as it does in memory.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "containers/compound_file.h"
#include "core/arena.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

ravlin::Result<size_t> readAt(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  if (offset >= bytes.size) return size_t{0};
  const size_t n = std::min({length, bytes.size - static_cast<size_t>(offset), size_t{300}});
  std::memcpy(buffer, bytes.data + offset, n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t maxEntries = 1 + data[0] % 32;
  const uint64_t maxEntry = uint64_t{data[1]} * 256;
  const uint64_t maxTotal = uint64_t{data[2]} * 1024;
  ravlin::Arena arena;
  uint64_t entriesNeeded = 0;
  auto file = ravlin::openCompoundFile(arena, {data + 3, size - 3}, maxEntries, &entriesNeeded);
  if (file.error() == ravlin::Error::LimitExceeded) {
    // The count it gives opens the file.
    FUZZ_CHECK(entriesNeeded > maxEntries && entriesNeeded <= UINT32_MAX, std::to_string(entriesNeeded));
    auto again = ravlin::openCompoundFile(arena, {data + 3, size - 3}, static_cast<uint32_t>(entriesNeeded));
    FUZZ_CHECK(again.error() != ravlin::Error::LimitExceeded, ravlin::errorName(again.error()));
  }
  Bytes bytes{data + 3, size - 3};
  auto inPlace = ravlin::openCompoundFile(arena, ravlin::SourceFile{readAt, &bytes, size - 3, false}, maxEntries);
  FUZZ_CHECK(inPlace.error() == file.error(), ravlin::errorName(inPlace.error()));
  if (file.ok()) {
    FUZZ_CHECK(inPlace->entries.size() == file->entries.size(), std::to_string(inPlace->entries.size()));
    for (size_t i = 0; i < file->entries.size(); ++i) {
      const ravlin::CompoundFileEntry& a = file->entries[i];
      const ravlin::CompoundFileEntry& b = inPlace->entries[i];
      FUZZ_CHECK(a.name == b.name && a.size == b.size && a.startSector == b.startSector &&
                     a.objectType == b.objectType,
                 a.name);
      auto got = ravlin::readCompoundStream(*inPlace, arena, b, maxEntry, maxTotal);
      ravlin::LimitId refusedAt = ravlin::LimitId::max_entry_uncompressed;
      auto want = ravlin::readCompoundStream(*file, arena, a, maxEntry, maxTotal, &refusedAt);
      FUZZ_CHECK(got.error() == want.error(), ravlin::errorName(got.error()));
      if (want.error() == ravlin::Error::LimitExceeded) {
        // The value suggested gets past the limit that refused it.
        const uint64_t need = ravlin::compoundStreamNeed(*file, a, refusedAt, {});
        FUZZ_CHECK(need > (refusedAt == ravlin::LimitId::max_entry_uncompressed ? maxEntry : maxTotal),
                   std::to_string(need));
      }
      if (want.ok()) FUZZ_CHECK(std::equal(got->begin(), got->end(), want->begin(), want->end()), a.name);
    }
    // The reads above count in both files' running totals: start afresh.
    file->runningTotal = 0;
  }
  if (!file.ok()) {
    FUZZ_CHECK(file.error() == ravlin::Error::Malformed || file.error() == ravlin::Error::LimitExceeded ||
                   file.error() == ravlin::Error::OutOfMemory,
               ravlin::errorName(file.error()));
    return 0;
  }
  FUZZ_CHECK(file->entries.size() <= maxEntries, std::to_string(file->entries.size()));
  FUZZ_CHECK(file->miniStream.size() <= size, std::to_string(file->miniStream.size()));
  uint64_t total = 0;
  for (const ravlin::CompoundFileEntry& entry : file->entries) {
    FUZZ_CHECK(entry.objectType == ravlin::kCompoundStorage || entry.objectType == ravlin::kCompoundStream ||
                   entry.objectType == ravlin::kCompoundRoot,
               std::to_string(entry.objectType));
    FUZZ_CHECK(ravlin::isValidUtf8(entry.name), entry.name);
    if (entry.objectType == ravlin::kCompoundStream) {
      const ravlin::CompoundFileEntry* first = ravlin::findCompoundStream(file->entries, entry.name);
      FUZZ_CHECK(first != nullptr && first <= &entry && first->name == entry.name, entry.name);
    }
    auto bytes = ravlin::readCompoundStream(*file, arena, entry, maxEntry, maxTotal);
    if (!bytes.ok()) {
      FUZZ_CHECK(bytes.error() == ravlin::Error::Malformed || bytes.error() == ravlin::Error::LimitExceeded ||
                     bytes.error() == ravlin::Error::OutOfMemory,
                 ravlin::errorName(bytes.error()));
      FUZZ_CHECK(file->runningTotal == total, entry.name);
      continue;
    }
    FUZZ_CHECK(bytes->size() == entry.size && entry.size <= maxEntry && total + entry.size <= maxTotal, entry.name);
    total += entry.size;
    FUZZ_CHECK(file->runningTotal == total, entry.name);
  }
  return 0;
}
