#include "containers/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "containers/inflate.h"
#include "core/checked.h"
#include "core/vec.h"

namespace ravlin {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kDirectoryHeaderBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
// The end record plus the longest comment it can announce.
constexpr size_t kEndSearchBytes = kEndRecordBytes + 65535;
// However small the entry, it may expand to this many bytes times the ratio,
// so that short parts with repetitive text are never refused.
constexpr uint64_t kRatioFloorBytes = 64;
// General-purpose flag bit 3: CRC-32 and sizes follow the data, in a data
// descriptor; the local header's fields are then zero.
constexpr uint16_t kDataDescriptorFlag = 8;
// A local size of all ones stands in a ZIP64 extra field.
constexpr uint32_t kZip64Size = 0xFFFFFFFF;
// A file source's local name is read with its header up to this length, and
// compared in pieces of it beyond.
constexpr size_t kNamePieceBytes = 256;

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Names that could climb out of the directory they are written to: empty,
// absolute, with a backslash (a separator elsewhere) or a NUL (a truncation
// elsewhere), or with a ".." segment. "." and empty segments are harmless.
bool isHostileName(std::string_view name) {
  if (name.empty() || name[0] == '/') return true;
  if (std::memchr(name.data(), '\\', name.size()) != nullptr) return true;
  if (std::memchr(name.data(), '\0', name.size()) != nullptr) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
    start = slash + 1;
  }
  return false;
}

// Reads the directory's records into `entries` (room for `count`), checking
// each in the order that decides which error a bad archive gives.
Status parseDirectory(std::span<const uint8_t> directory, uint32_t maxNameBytes, ZipEntry* entries, size_t count,
                      LimitId* refusedAt) {
  const uint64_t size = directory.size();
  uint64_t p = 0;
  for (size_t e = 0; e < count; ++e) {
    if (p + kDirectoryHeaderBytes > size) return Error::Malformed;
    const uint8_t* h = directory.data() + p;
    if (u32At(h) != kDirectorySignature) return Error::Malformed;
    const uint16_t nameLength = u16At(h + 28);
    if (p + kDirectoryHeaderBytes + nameLength > size) return Error::Malformed;
    if (nameLength > maxNameBytes) {
      if (refusedAt != nullptr) *refusedAt = LimitId::max_entry_name_bytes;
      return Error::LimitExceeded;
    }
    const std::string_view name(reinterpret_cast<const char*>(h + kDirectoryHeaderBytes), nameLength);
    if (isHostileName(name)) return Error::HostileEntryName;
    const uint16_t flags = u16At(h + 8);
    if ((flags & 1) != 0) return Error::EncryptedEntry;
    const uint16_t method = u16At(h + 10);
    if ((method & 0xFFF7) != 0) return Error::UnsupportedMethod;
    ZipEntry& entry = entries[e];
    entry.name = name;
    entry.compressedSize = u32At(h + 20);
    entry.uncompressedSize = u32At(h + 24);
    entry.localHeaderOffset = u32At(h + 42);
    entry.crc32 = u32At(h + 16);
    entry.method = method;
    // Widened sums: the last entry's extra field and comment need not lie
    // inside the directory; a next header that does not fit is caught above.
    p += kDirectoryHeaderBytes + uint64_t{nameLength} + u16At(h + 30) + u16At(h + 32);
  }
  return kOk;
}

// The most one entry may expand to, and the budget that sets it.
struct EntryCap {
  uint64_t bytes;
  LimitId limit;
};

EntryCap entryCap(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits) {
  uint64_t ratioCap;
  if (!tryMul(std::max(entry.compressedSize, kRatioFloorBytes), uint64_t{limits.max_compression_ratio}, &ratioCap)) {
    ratioCap = UINT64_MAX;
  }
  const uint64_t remaining =
      limits.max_total_uncompressed - std::min(archive.extractedTotal, limits.max_total_uncompressed);
  EntryCap cap{limits.max_entry_uncompressed, LimitId::max_entry_uncompressed};
  if (ratioCap < cap.bytes) cap = {ratioCap, LimitId::max_compression_ratio};
  if (remaining < cap.bytes) cap = {remaining, LimitId::max_total_uncompressed};
  return cap;
}

// Whether an entry's whole output has the CRC-32 its directory record gives.
bool zipCrcMatches(const ZipEntry& entry, std::span<const uint8_t> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size()) == entry.crc32;
}

// What the local header of an entry says.
struct LocalHeader {
  uint8_t fixed[kLocalHeaderBytes];
  uint16_t nameLength;
  uint64_t dataStart;
  bool nameAgrees;  // the same bytes as the directory's name
};

// The local header of `entry`, its name compared with the directory's:
// read with the fixed part in one go (a long name of a file source in
// further pieces). Malformed: the header past the input, a bad signature, a
// failed read; OutOfMemory when a read ran out.
Result<LocalHeader> readLocalHeader(const InputSource& source, const ZipEntry& entry) {
  const uint64_t size = source.size();
  const uint64_t offset = entry.localHeaderOffset;  // below 2^32: no sum here wraps
  if (offset + kLocalHeaderBytes > size) return Error::Malformed;
  const std::string_view expected = entry.name;
  const bool nameFits = offset + kLocalHeaderBytes + expected.size() <= size;
  const size_t first = !nameFits ? 0 : source.isFile ? std::min(expected.size(), kNamePieceBytes) : expected.size();
  uint8_t buffer[kLocalHeaderBytes + kNamePieceBytes];
  RV_TRY_ASSIGN(std::span<const uint8_t> head, readSourceAt(source, offset, buffer, kLocalHeaderBytes + first));
  if (u32At(head.data()) != kLocalSignature) return Error::Malformed;
  LocalHeader local;
  std::memcpy(local.fixed, head.data(), kLocalHeaderBytes);
  local.nameLength = u16At(head.data() + 26);
  local.dataStart = offset + kLocalHeaderBytes + local.nameLength + u16At(head.data() + 28);
  local.nameAgrees = nameFits && local.nameLength == expected.size();
  std::span<const uint8_t> piece = head.subspan(kLocalHeaderBytes);
  size_t compared = 0;
  while (local.nameAgrees) {
    local.nameAgrees = std::memcmp(piece.data(), expected.data() + compared, piece.size()) == 0;
    compared += piece.size();
    if (compared == expected.size()) break;
    const size_t next = std::min(expected.size() - compared, kNamePieceBytes);
    RV_TRY_ASSIGN(piece, readSourceAt(source, offset + kLocalHeaderBytes + compared, buffer, next));
  }
  return local;
}

// Whether the local header tells the directory's story: the name, the
// method and, unless flag bit 3 defers them to a data descriptor, the sizes
// (a ZIP64 stand-in excepted). Its CRC-32 is not compared: the data's own
// is, and producers that write a descriptor may leave the field zero.
bool localHeaderAgrees(const LocalHeader& local, const ZipEntry& entry) {
  if (!local.nameAgrees || u16At(local.fixed + 8) != entry.method) return false;
  if ((u16At(local.fixed + 6) & kDataDescriptorFlag) != 0) return true;
  const uint32_t compressed = u32At(local.fixed + 18);
  const uint32_t uncompressed = u32At(local.fixed + 22);
  return (compressed == kZip64Size || compressed == entry.compressedSize) &&
         (uncompressed == kZip64Size || uncompressed == entry.uncompressedSize);
}

// Keeps `entry` (index `index`) in `names` when its local header, as
// `where` holds it at `offset`, names it otherwise than the directory: by
// that local name, a view of a memory input or a copy from a file. Headers
// that cannot be read are passed over: extracting their entries fails
// anyway.
Status noteLocalName(ZipArchive& archive, Vec<ZipLocalName>& names, const InputSource& where, uint64_t offset,
                     size_t index) {
  ZipEntry placed = archive.entries[index];
  placed.localHeaderOffset = offset;
  Result<LocalHeader> local = readLocalHeader(where, placed);
  if (!local.ok()) return local.error() == Error::OutOfMemory ? Status(Error::OutOfMemory) : kOk;
  if (local->nameAgrees) return kOk;
  const InputSource& source = archive.source;
  const uint64_t nameStart = archive.entries[index].localHeaderOffset + kLocalHeaderBytes;
  if (nameStart + local->nameLength > source.size()) return kOk;
  uint8_t* copy = nullptr;
  if (source.isFile && local->nameLength != 0) {
    copy = archive.arena->allocateArray<uint8_t>(local->nameLength);
    if (copy == nullptr) return Error::OutOfMemory;
  }
  Result<std::span<const uint8_t>> name = readSourceAt(source, nameStart, copy, local->nameLength);
  if (!name.ok()) return name.error() == Error::OutOfMemory ? Status(Error::OutOfMemory) : kOk;
  return names.push({{reinterpret_cast<const char*>(name->data()), name->size()}, static_cast<uint32_t>(index)});
}

// A file's local headers in offset order, a window at a time: the headers of
// a package of small parts lie close together, and one read takes many of
// them instead of one each. A window spans no more than its headers and
// names, so that large parts between them are not read.
Status noteFileLocalNames(ZipArchive& archive, Vec<ZipLocalName>& names) {
  // At the arena's large-block threshold: a bump from its chunks, no
  // allocation of its own.
  constexpr size_t kWindowBytes = Arena::kLargeThreshold;
  Arena& arena = *archive.arena;
  const uint64_t size = archive.source.size();
  const size_t count = archive.entries.size();
  if (count == 0) return kOk;
  uint32_t* order = arena.allocateArray<uint32_t>(count);
  uint8_t* window = arena.allocateArray<uint8_t>(kWindowBytes);
  auto done = [&](Status status) {
    arena.releaseBlock(window, kWindowBytes);
    arena.releaseBlock(order, count * sizeof(uint32_t));
    return status;
  };
  if (order == nullptr || window == nullptr) return done(Error::OutOfMemory);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  const ZipEntry* entries = archive.entries.data();
  auto before = [entries](uint32_t a, uint32_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  };
  // Producers write the directory in the order of the data: usually sorted
  // already.
  if (!std::is_sorted(order, order + count, before)) std::sort(order, order + count, before);
  // Where a header and a name of its directory name's length end.
  auto headerEnd = [&](uint32_t i) {
    return std::min(size, entries[i].localHeaderOffset + kLocalHeaderBytes + entries[i].name.size());
  };
  size_t next = 0;
  while (next < count) {
    const uint64_t start = entries[order[next]].localHeaderOffset;
    if (start + kLocalHeaderBytes > size) break;  // and so are all after it
    if (headerEnd(order[next]) - start > kWindowBytes) {
      // A name longer than a window is read on its own, in pieces.
      if (Status noted = noteLocalName(archive, names, archive.source, start, order[next]); !noted.ok()) {
        return done(noted);
      }
      ++next;
      continue;
    }
    uint64_t end = headerEnd(order[next]);
    size_t last = next + 1;
    while (last < count && headerEnd(order[last]) - start <= kWindowBytes &&
           entries[order[last]].localHeaderOffset + kLocalHeaderBytes <= size) {
      end = std::max(end, headerEnd(order[last]));
      ++last;
    }
    Result<std::span<const uint8_t>> read = readSourceAt(archive.source, start, window, end - start);
    if (!read.ok() && read.error() == Error::OutOfMemory) return done(Error::OutOfMemory);
    if (read.ok()) {
      // The window stands in for the file: what it holds of each header is
      // what the file holds, up to the file's end.
      const InputSource held = InputSource::memory(*read, archive.source.name);
      for (size_t k = next; k < last; ++k) {
        const uint32_t i = order[k];
        if (Status noted = noteLocalName(archive, names, held, entries[i].localHeaderOffset - start, i); !noted.ok()) {
          return done(noted);
        }
      }
    }
    next = last;
  }
  return done(kOk);
}

// Reads every local header once and indexes the entries whose local name
// is not their directory name, by that local name.
Status readLocalNames(ZipArchive& archive) {
  Arena& arena = *archive.arena;
  Vec<ZipLocalName> names(&arena);
  Status noted = kOk;
  if (archive.source.isFile) {
    noted = noteFileLocalNames(archive, names);
  } else {
    for (size_t i = 0; noted.ok() && i < archive.entries.size(); ++i) {
      noted = noteLocalName(archive, names, archive.source, archive.entries[i].localHeaderOffset, i);
    }
  }
  const ZipLocalName* data = names.data();
  if (noted.ok()) {
    noted = buildNameIndex(arena, archive.localIndex, names.size(), [data](size_t i) { return data[i].name; });
  }
  if (!noted.ok()) {
    names.release();
    return noted;
  }
  archive.localNames = names.span();
  archive.localNamesRead = true;
  return kOk;
}

}  // namespace

LimitId zipEntryLimit(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits) {
  if (entry.uncompressedSize > limits.max_entry_uncompressed) return LimitId::max_entry_uncompressed;
  return entryCap(archive, entry, limits).limit;
}

Result<std::span<const uint8_t>> readSourceAt(const InputSource& source, uint64_t offset, uint8_t* buffer,
                                              uint64_t length) {
  uint64_t end;
  RV_CHECK(tryAdd(offset, length, &end) && end <= source.size());
  if (!source.isFile) return source.bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  if (length == 0) return std::span<const uint8_t>{};
  size_t count;
  RV_CHECK(tryNarrow(length, &count));
  RV_TRY(readFileExactly(source.file, offset, buffer, count));
  return std::span<const uint8_t>{buffer, count};
}

ZipEndRecord findEndOfCentralDirectory(std::span<const uint8_t> tail) {
  ZipEndRecord record;
  const size_t length = tail.size();
  if (length < kEndRecordBytes) return record;
  const size_t lowest = length - std::min(length, kEndSearchBytes);
  for (size_t at = length - kEndRecordBytes;; --at) {
    const uint8_t* p = tail.data() + at;
    if (p[0] == 0x50 && u32At(p) == kEndSignature) {
      record.found = true;
      record.totalEntries = u16At(p + 10);
      record.directorySize = u32At(p + 12);
      record.directoryOffset = u32At(p + 16);
      return record;
    }
    if (at == lowest) return record;
  }
}

Result<ZipArchive> openZipArchive(Arena& arena, const InputSource& source, uint32_t maxEntries,
                                  uint32_t maxNameBytes, LimitId* refusedAt) {
  const uint64_t size = source.size();
  ZipEndRecord end;
  if (source.isFile) {
    if (size < kEndRecordBytes) return Error::Malformed;
    const size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, kEndSearchBytes));
    uint8_t* tailBuffer = arena.allocateArray<uint8_t>(tailLength);
    if (tailBuffer == nullptr) return Error::OutOfMemory;
    Result<std::span<const uint8_t>> tail = readSourceAt(source, size - tailLength, tailBuffer, tailLength);
    if (tail.ok()) end = findEndOfCentralDirectory(*tail);
    arena.releaseBlock(tailBuffer, tailLength);
    RV_TRY(tail);
  } else {
    end = findEndOfCentralDirectory(source.bytes);
  }
  if (!end.found) return Error::Malformed;
  if (end.totalEntries > maxEntries) {
    if (refusedAt != nullptr) *refusedAt = LimitId::max_archive_entries;
    return Error::LimitExceeded;
  }
  if (end.directorySize > kMaxZipDirectoryBytes) return Error::Malformed;
  if (uint64_t{end.directoryOffset} + end.directorySize > size) return Error::Malformed;

  std::span<const uint8_t> directory;
  uint8_t* directoryBuffer = nullptr;
  if (source.isFile) {
    directoryBuffer = arena.allocateArray<uint8_t>(end.directorySize);
    if (directoryBuffer == nullptr && end.directorySize != 0) return Error::OutOfMemory;
  }
  // Everything allocated from here on goes back when the archive is refused:
  // a hostile archive should not hold the conversion's memory.
  ZipEntry* entries = nullptr;
  auto refuse = [&](Error error) -> Result<ZipArchive> {
    if (entries != nullptr) arena.releaseBlock(entries, end.totalEntries * sizeof(ZipEntry));
    if (directoryBuffer != nullptr) arena.releaseBlock(directoryBuffer, end.directorySize);
    return error;
  };
  Result<std::span<const uint8_t>> read = readSourceAt(source, end.directoryOffset, directoryBuffer, end.directorySize);
  if (!read.ok()) return refuse(read.error());
  directory = *read;

  ZipArchive archive;
  archive.source = source;
  archive.arena = &arena;
  if (end.totalEntries == 0) return archive;
  entries = arena.allocateArray<ZipEntry>(end.totalEntries);
  if (entries == nullptr) return refuse(Error::OutOfMemory);
  Status parsed = parseDirectory(directory, maxNameBytes, entries, end.totalEntries, refusedAt);
  if (!parsed.ok()) return refuse(parsed.error());
  archive.entries = std::span<const ZipEntry>(entries, end.totalEntries);
  Status indexed =
      buildNameIndex(arena, archive.index, end.totalEntries, [entries](size_t i) { return entries[i].name; });
  if (!indexed.ok()) return refuse(indexed.error());
  return archive;
}

Result<const ZipEntry*> findZipEntry(ZipArchive& archive, std::string_view name) {
  const uint32_t found =
      findInNameIndex(archive.index, name, [&archive](size_t i) { return archive.entries[i].name; });
  if (found != kNotIndexed) return &archive.entries[found];
  if (!archive.localNamesRead) RV_TRY(readLocalNames(archive));
  const uint32_t local =
      findInNameIndex(archive.localIndex, name, [&archive](size_t i) { return archive.localNames[i].name; });
  return local == kNotIndexed ? nullptr : &archive.entries[archive.localNames[local].entry];
}

Result<std::span<const uint8_t>> extractZipEntry(ZipArchive& archive, Arena& arena, const ZipEntry& entry,
                                                 const Limits& limits) {
  const InputSource& source = archive.source;
  const uint64_t size = source.size();
  RV_TRY_ASSIGN(const LocalHeader local, readLocalHeader(source, entry));
  // A header that names another part or tells other sizes belongs to a
  // damaged archive: whichever of the two is right, the entry is not whole.
  if (!localHeaderAgrees(local, entry)) return Error::Malformed;
  const uint64_t dataStart = local.dataStart;
  const uint64_t dataEnd = dataStart + entry.compressedSize;  // both far below 2^64
  if (dataEnd > size) return Error::Malformed;

  // The budgets are tested before the compressed bytes are read, so that a
  // refused entry of a file source costs no buffer and no read.
  if (entry.uncompressedSize > limits.max_entry_uncompressed) return Error::LimitExceeded;
  const uint64_t cap = entryCap(archive, entry, limits).bytes;
  if (entry.method == kZipStored && entry.compressedSize > cap) return Error::LimitExceeded;

  uint8_t* buffer = nullptr;
  size_t bufferLength = 0;
  if (source.isFile && entry.compressedSize != 0) {
    if (!tryNarrow(entry.compressedSize, &bufferLength)) return Error::OutOfMemory;
    buffer = arena.allocateArray<uint8_t>(bufferLength);
    if (buffer == nullptr) return Error::OutOfMemory;
  }
  Result<std::span<const uint8_t>> compressed = readSourceAt(source, dataStart, buffer, entry.compressedSize);
  if (!compressed.ok()) {
    arena.releaseBlock(buffer, bufferLength);
    return compressed.error();
  }

  std::span<const uint8_t> result = *compressed;
  if (entry.method == kZipDeflated) {
    Result<std::span<uint8_t>> inflated =
        inflateBounded(arena, *compressed, InflateFraming::Raw, cap, entry.uncompressedSize);
    // The compressed copy of a file source was scratch.
    arena.releaseBlock(buffer, bufferLength);
    RV_TRY(inflated);
    result = *inflated;
  }
  // inflateBounded and the stored test above keep every result within the
  // cap, and the cap within what remains of the total.
  RV_CHECK(result.size() <= cap);
  // A flipped bit inside a deflated stream often still decodes, to other
  // text; only the checksum tells.
  if (!zipCrcMatches(entry, result)) {
    // The stored copy of a file source goes back; an inflated block stays
    // with the arena, which alone knows its size.
    if (entry.method == kZipStored) arena.releaseBlock(buffer, bufferLength);
    return Error::Malformed;
  }
  archive.extractedTotal += result.size();
  return result;
}

}  // namespace ravlin
