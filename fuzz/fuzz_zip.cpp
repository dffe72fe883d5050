// The ZIP reader: open an archive and extract every entry under small
// limits, from memory and from a file read in short pieces.
//
// Input layout: five bytes of limits (entries, name bytes, entry size,
// total, ratio), one byte of read-piece size (its bit 5: names compared up
// to ASCII case, as Office Open XML compares them), then the archive.
//
// Properties, for any bytes:
// - opening and extraction end in one of their own errors, never a crash;
// - a memory source and a file source give the same entries, outcomes and
//   bytes;
// - every entry name is one no hostile name check refuses, and
//   findZipEntry finds, for each entry, the first entry of its name (under
//   the archive's rule), and for a name no directory record has, nothing or
//   an entry whose local header has it, which never extracts;
// - a limit's refusal suggests nothing, or a value past the limit;
// - every extraction stays within the entry limit, the ratio cap and what
//   remains of the total, and the extracted total grows by the result (more
//   only for an entry whose name others share: their bytes were compared),
//   never past the total limit;
// - entries of one name (under the archive's rule) give the same bytes when
//   they extract, and none extracts when one is damaged (Malformed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "containers/zip.h"
#include "core/arena.h"
#include "core/ascii.h"
#include "fuzz_support.h"

namespace {

using ravlin::Arena;
using ravlin::Error;
using ravlin::InputSource;
using ravlin::Limits;
using ravlin::ZipArchive;
using ravlin::ZipEntry;

struct PieceFile {
  const uint8_t* data;
  size_t size;
  size_t piece;
};

ravlin::Result<size_t> readPiece(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
  const auto* f = static_cast<const PieceFile*>(context);
  if (offset >= f->size) return size_t{0};
  const size_t n = std::min({length, f->piece, f->size - static_cast<size_t>(offset)});
  std::memcpy(buffer, f->data + offset, n);
  return n;
}

bool sameName(ravlin::ZipNameRule rule, std::string_view a, std::string_view b) {
  return rule == ravlin::ZipNameRule::exact ? a == b : ravlin::asciiEqualIgnoreCase(a, b);
}

// What one pass over the archive gave, for comparing the two sources.
std::string run(const InputSource& source, const Limits& limits, ravlin::ZipNameRule rule) {
  Arena arena;
  auto archive =
      ravlin::openZipArchive(arena, source, limits.max_archive_entries, limits.max_entry_name_bytes, nullptr, rule);
  if (!archive.ok()) return "open " + std::string(ravlin::errorName(archive.error()));
  std::string trace = "entries " + std::to_string(archive->entries.size());
  FUZZ_CHECK(archive->entries.size() <= limits.max_archive_entries, trace);
  uint64_t total = 0;
  // Per name under the rule: the bytes its entries gave, and whether one
  // was damaged.
  struct Copies {
    bool extracted = false;
    bool damaged = false;
    std::string bytes;
  };
  std::map<std::string, Copies> byName;
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const ZipEntry& e = archive->entries[i];
    const std::string_view name = e.name;
    FUZZ_CHECK(!name.empty() && name[0] != '/' && name.size() <= limits.max_entry_name_bytes, name);
    FUZZ_CHECK(name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos, name);
    FUZZ_CHECK(name != ".." && name.rfind("../", 0) != 0 && name.find("/../") == std::string_view::npos &&
                   (name.size() < 3 || name.substr(name.size() - 3) != "/.."),
               name);
    FUZZ_CHECK(e.method == ravlin::kZipStored || e.method == ravlin::kZipDeflated, name);
    auto found = ravlin::findZipEntry(*archive, name);
    FUZZ_CHECK(found.ok(), name);
    const ZipEntry* first = *found;
    FUZZ_CHECK(first != nullptr && first <= &e && sameName(rule, first->name, name), name);
    for (const ZipEntry* before = archive->entries.data(); before < first; ++before) {
      FUZZ_CHECK(!sameName(rule, before->name, name), name);
    }

    std::string key(name);
    if (rule == ravlin::ZipNameRule::asciiCaseless) {
      std::transform(key.begin(), key.end(), key.begin(), ravlin::asciiLower);
    }
    Copies& copies = byName[key];
    const uint64_t remaining = limits.max_total_uncompressed - std::min(total, limits.max_total_uncompressed);
    auto bytes = ravlin::extractZipEntry(*archive, arena, e, limits);
    if (!bytes.ok()) {
      FUZZ_CHECK(bytes.error() == Error::Malformed || bytes.error() == Error::LimitExceeded ||
                     bytes.error() == Error::OutOfMemory,
                 name);
      FUZZ_CHECK(archive->extractedTotal == total, name);
      if (bytes.error() == Error::LimitExceeded) {
        const ravlin::ZipRefusal refusal = ravlin::zipEntryRefusal(*archive, e, limits);
        FUZZ_CHECK(refusal.need == 0 || refusal.need > ravlin::limitValue(limits, refusal.limit), name);
      }
      copies.damaged = copies.damaged || bytes.error() == Error::Malformed;
      FUZZ_CHECK(!(copies.damaged && copies.extracted), name);
      trace += " " + std::string(ravlin::errorName(bytes.error()));
      continue;
    }
    const uint64_t ratioCap = std::max<uint64_t>(e.compressedSize, 64) * limits.max_compression_ratio;
    FUZZ_CHECK(bytes->size() <= limits.max_entry_uncompressed && bytes->size() <= ratioCap &&
                   bytes->size() <= remaining,
               name);
    const std::string got(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    FUZZ_CHECK(!copies.damaged && (!copies.extracted || copies.bytes == got), name);
    copies.extracted = true;
    copies.bytes = got;
    const bool shared = !archive->copies.empty() && archive->copies[i].next != i;
    FUZZ_CHECK(archive->extractedTotal >= total + bytes->size() &&
                   archive->extractedTotal <= limits.max_total_uncompressed &&
                   (shared || archive->extractedTotal == total + bytes->size()),
               name);
    total = archive->extractedTotal;
    trace += " ok:" + got;
  }
  auto stray = ravlin::findZipEntry(*archive, "stray");
  if (!stray.ok()) {
    FUZZ_CHECK(stray.error() == Error::OutOfMemory, trace);
    return trace + " stray " + std::string(ravlin::errorName(stray.error()));
  }
  // A directory record of that name is an entry like any other.
  if (*stray != nullptr && !sameName(rule, (*stray)->name, "stray")) {
    auto bytes = ravlin::extractZipEntry(*archive, arena, **stray, limits);
    FUZZ_CHECK(!bytes.ok() && bytes.error() == Error::Malformed, trace);
    FUZZ_CHECK(archive->extractedTotal == total, trace);
    trace += " stray " + std::to_string(*stray - archive->entries.data());
  }
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Limits limits;
  limits.max_archive_entries = 1 + data[0] % 16;
  limits.max_entry_name_bytes = 1 + data[1] % 64;
  limits.max_entry_uncompressed = uint64_t{data[2]} * 64;
  limits.max_total_uncompressed = uint64_t{data[3]} * 256;
  limits.max_compression_ratio = 1 + data[4] % 16;
  const size_t piece = 1 + data[5] % 32;
  const auto rule = (data[5] & 0x20) != 0 ? ravlin::ZipNameRule::asciiCaseless : ravlin::ZipNameRule::exact;
  const uint8_t* archive = data + 6;
  const size_t length = size - 6;

  const std::string fromMemory = run(InputSource::memory({archive, length}, "fuzz.zip"), limits, rule);
  PieceFile file{archive, length, piece};
  ravlin::SourceFile source{readPiece, &file, length};
  const std::string fromFile = run(InputSource::openFile(source, "fuzz.zip"), limits, rule);
  FUZZ_CHECK(fromMemory == fromFile, fromMemory + " | " + fromFile);
  return 0;
}
