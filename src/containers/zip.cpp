#include "containers/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "containers/inflate.h"
#include "core/ascii.h"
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

// The position of the record after the one at `p`. Widened sums: the last
// entry's extra field and comment need not lie inside the directory; a next
// header that does not fit is caught by its reader.
uint64_t nextRecord(const uint8_t* h, uint64_t p) {
  return p + kDirectoryHeaderBytes + uint64_t{u16At(h + 28)} + u16At(h + 30) + u16At(h + 32);
}

// The longest name among `records` records from `p` on, as far as they lie
// inside the directory: the max_entry_name_bytes that takes them all.
uint64_t longestName(std::span<const uint8_t> directory, uint64_t p, size_t records) {
  const uint64_t size = directory.size();
  uint64_t longest = 0;
  for (size_t e = 0; e < records && p + kDirectoryHeaderBytes <= size; ++e) {
    const uint8_t* h = directory.data() + p;
    if (u32At(h) != kDirectorySignature || p + kDirectoryHeaderBytes + u16At(h + 28) > size) break;
    longest = std::max<uint64_t>(longest, u16At(h + 28));
    p = nextRecord(h, p);
  }
  return longest;
}

// Reads the directory's records into `entries` (room for `count`), checking
// each in the order that decides which error a bad archive gives.
Status parseDirectory(std::span<const uint8_t> directory, uint32_t maxNameBytes, ZipEntry* entries, size_t count,
                      ZipRefusal* refused) {
  const uint64_t size = directory.size();
  uint64_t p = 0;
  for (size_t e = 0; e < count; ++e) {
    if (p + kDirectoryHeaderBytes > size) return Error::Malformed;
    const uint8_t* h = directory.data() + p;
    if (u32At(h) != kDirectorySignature) return Error::Malformed;
    const uint16_t nameLength = u16At(h + 28);
    if (p + kDirectoryHeaderBytes + nameLength > size) return Error::Malformed;
    if (nameLength > maxNameBytes) {
      if (refused != nullptr) *refused = {LimitId::max_entry_name_bytes, longestName(directory, p, count - e)};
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
    p = nextRecord(h, p);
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

// Whether `n` bytes at `a` and `b` are one name under `rule`.
bool sameNameBytes(ZipNameRule rule, const void* a, const char* b, size_t n) {
  const std::string_view left(static_cast<const char*>(a), n);
  const std::string_view right(b, n);
  return rule == ZipNameRule::exact ? left == right : asciiEqualIgnoreCase(left, right);
}

bool sameName(ZipNameRule rule, std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameNameBytes(rule, a.data(), b.data(), a.size());
}

uint64_t nameHash(ZipNameRule rule, const HashSeed& seed, std::string_view name) {
  return rule == ZipNameRule::exact ? sipHash13(seed, name.data(), name.size())
                                    : sipHash13Caseless(seed, name.data(), name.size());
}

// What the local header of an entry says.
struct LocalHeader {
  uint8_t fixed[kLocalHeaderBytes];
  uint16_t nameLength;
  uint64_t dataStart;
  bool nameAgrees;  // the directory's name, under the archive's rule
};

// The local header of `entry`, its name compared with the directory's under
// `rule`: read with the fixed part in one go (a long name of a file source
// in further pieces). Malformed: the header past the input, a bad
// signature, a failed read; OutOfMemory when a read ran out.
Result<LocalHeader> readLocalHeader(const InputSource& source, const ZipEntry& entry, ZipNameRule rule) {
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
    local.nameAgrees = sameNameBytes(rule, piece.data(), expected.data() + compared, piece.size());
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

// A file's local headers are read a window at a time: the headers of a
// package of small parts lie close together, and one read takes many of
// them instead of one each. At the arena's large-block threshold, a window
// is a bump from its chunks, no allocation of its own.
constexpr size_t kWindowBytes = Arena::kLargeThreshold;

// Reads every local header once, in offset order however many entries point
// at one, and keeps a hash of each local name that no entry pointing at that
// header has in the directory. A name over the name budget can be no part's
// and is passed over, as are headers that cannot be read: extracting their
// entries fails anyway. Only hashes are kept, so that headers with long
// names (overlapping, or shared by thousands of entries) cost no copies.
Status readLocalNames(ZipArchive& archive) {
  Arena& arena = *archive.arena;
  const InputSource& source = archive.source;
  const uint64_t size = source.size();
  const ZipEntry* entries = archive.entries.data();
  const size_t count = archive.entries.size();
  archive.localSeed = randomHashSeed();
  Vec<ZipLocalName> names(&arena);
  if (count == 0) {
    archive.localNamesRead = true;
    return kOk;
  }
  uint32_t* order = arena.allocateArray<uint32_t>(count);
  uint8_t* window = source.isFile ? arena.allocateArray<uint8_t>(kWindowBytes) : nullptr;
  // A name that its window does not hold is read here (names are u16 long).
  constexpr size_t kNameBufferBytes = 65535;
  uint8_t* nameBuffer = nullptr;
  auto done = [&](Status status) {
    arena.releaseBlock(nameBuffer, kNameBufferBytes);
    arena.releaseBlock(window, kWindowBytes);
    arena.releaseBlock(order, count * sizeof(uint32_t));
    if (!status.ok()) names.release();
    return status;
  };
  if (order == nullptr || (source.isFile && window == nullptr)) return done(Error::OutOfMemory);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  // Offset order, then directory order among entries that share a header.
  auto before = [entries](uint32_t a, uint32_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset ||
           (entries[a].localHeaderOffset == entries[b].localHeaderOffset && a < b);
  };
  // Producers write the directory in the order of the data: usually sorted
  // already.
  if (!std::is_sorted(order, order + count, before)) std::sort(order, order + count, before);
  // Where a header and a name of its directory name's length end.
  auto headerEnd = [&](uint32_t i) {
    return std::min(size, entries[i].localHeaderOffset + kLocalHeaderBytes + entries[i].name.size());
  };
  // What is held of the source: a memory source whole, a file's window.
  std::span<const uint8_t> held = source.isFile ? std::span<const uint8_t>{} : source.bytes;
  uint64_t heldStart = 0;
  for (size_t k = 0; k < count;) {
    const size_t first = k;
    const uint64_t offset = entries[order[first]].localHeaderOffset;
    while (k < count && entries[order[k]].localHeaderOffset == offset) ++k;
    if (offset + kLocalHeaderBytes > size) break;  // and so are all after it
    if (offset < heldStart || offset + kLocalHeaderBytes > heldStart + held.size()) {
      // The window moves here and spans the headers ahead as far as it can
      // without holding a large part's data between them; a header whose
      // name alone passes it is read with its fixed part only.
      uint64_t end = offset + kLocalHeaderBytes;
      for (size_t j = first; j < count; ++j) {
        const uint64_t reach = headerEnd(order[j]);
        if (entries[order[j]].localHeaderOffset + kLocalHeaderBytes > size || reach - offset > kWindowBytes) break;
        end = std::max(end, reach);
      }
      Result<std::span<const uint8_t>> read = readSourceAt(source, offset, window, end - offset);
      if (!read.ok()) {
        if (read.error() == Error::OutOfMemory) return done(Error::OutOfMemory);
        held = {};
        continue;
      }
      held = *read;
      heldStart = offset;
    }
    const uint8_t* header = held.data() + (offset - heldStart);
    if (u32At(header) != kLocalSignature) continue;
    const uint16_t nameLength = u16At(header + 26);
    const uint64_t nameStart = offset + kLocalHeaderBytes;
    if (nameLength > archive.maxNameBytes || nameStart + nameLength > size) continue;
    std::string_view local;
    if (nameStart + nameLength <= heldStart + held.size()) {
      local = {reinterpret_cast<const char*>(header + kLocalHeaderBytes), nameLength};
    } else {
      if (nameBuffer == nullptr) nameBuffer = arena.allocateArray<uint8_t>(kNameBufferBytes);
      if (nameBuffer == nullptr) return done(Error::OutOfMemory);
      Result<std::span<const uint8_t>> name = readSourceAt(source, nameStart, nameBuffer, nameLength);
      if (!name.ok()) {
        if (name.error() == Error::OutOfMemory) return done(Error::OutOfMemory);
        continue;
      }
      local = {reinterpret_cast<const char*>(name->data()), name->size()};
    }
    bool named = false;
    for (size_t j = first; j < k && !named; ++j) named = sameName(archive.names, entries[order[j]].name, local);
    if (named) continue;
    if (Status pushed = names.push({nameHash(archive.names, archive.localSeed, local), order[first]});
        !pushed.ok()) {
      return done(pushed);
    }
  }
  std::span<ZipLocalName> sorted = names.span();
  std::sort(sorted.begin(), sorted.end(), [](const ZipLocalName& a, const ZipLocalName& b) {
    return a.hash < b.hash || (a.hash == b.hash && a.entry < b.entry);
  });
  archive.localNames = sorted;
  archive.localNamesRead = true;
  return done(kOk);
}

// The entry whose local header, and not its directory record, is named
// `name`, or null.
Result<const ZipEntry*> findLocalName(const ZipArchive& archive, std::string_view name) {
  if (name.size() > archive.maxNameBytes) return nullptr;
  const uint64_t hash = nameHash(archive.names, archive.localSeed, name);
  auto at = std::lower_bound(archive.localNames.begin(), archive.localNames.end(), hash,
                             [](const ZipLocalName& n, uint64_t h) { return n.hash < h; });
  // A hash is not a name: the header itself is compared with it.
  for (; at != archive.localNames.end() && at->hash == hash; ++at) {
    ZipEntry probe = archive.entries[at->entry];
    probe.name = name;
    Result<LocalHeader> local = readLocalHeader(archive.source, probe, archive.names);
    if (!local.ok() && local.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (local.ok() && local->nameAgrees) return &archive.entries[at->entry];
  }
  return nullptr;
}

// The bytes of `entry`, at most `cap` of them, whole: its local header
// tells the directory's story and the bytes have the directory's CRC-32.
// A declared size over `maxDeclared` is LimitExceeded. The extracted total
// is not touched; on failure nothing stays in `arena` but an inflated block
// whose checksum failed.
Result<std::span<const uint8_t>> readEntryBytes(const ZipArchive& archive, Arena& arena, const ZipEntry& entry,
                                                uint64_t cap, uint64_t maxDeclared) {
  const InputSource& source = archive.source;
  const uint64_t size = source.size();
  RV_TRY_ASSIGN(const LocalHeader local, readLocalHeader(source, entry, archive.names));
  // A header that names another part or tells other sizes belongs to a
  // damaged archive: whichever of the two is right, the entry is not whole.
  if (!localHeaderAgrees(local, entry)) return Error::Malformed;
  const uint64_t dataStart = local.dataStart;
  const uint64_t dataEnd = dataStart + entry.compressedSize;  // both far below 2^64
  if (dataEnd > size) return Error::Malformed;

  // The budgets are tested before the compressed bytes are read, so that a
  // refused entry of a file source costs no buffer and no read.
  if (entry.uncompressedSize > maxDeclared) return Error::LimitExceeded;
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
  // cap.
  RV_CHECK(result.size() <= cap);
  // A flipped bit inside a deflated stream often still decodes, to other
  // text; only the checksum tells.
  if (!zipCrcMatches(entry, result)) {
    // The stored copy of a file source goes back; an inflated block stays
    // with the arena, which alone knows its size.
    if (entry.method == kZipStored) arena.releaseBlock(buffer, bufferLength);
    return Error::Malformed;
  }
  return result;
}

// Whether the copies of a name are known to hold the same bytes.
constexpr uint8_t kCopiesUnchecked = 0;
constexpr uint8_t kCopiesAgree = 1;
constexpr uint8_t kCopiesDiffer = 2;   // each whole, with other bytes
constexpr uint8_t kCopiesDamaged = 3;  // one of them damaged, or two records at one local header

// Records what is now known of the copies of entry `index`'s name.
void markCopies(ZipArchive& archive, uint32_t index, uint8_t state) {
  uint32_t c = index;
  do {
    archive.copies[c].state = state;
    c = archive.copies[c].next;
  } while (c != index);
}

// Two directory records of one name at one local header: nothing an
// honest writer makes, and what hides another copy of the part in a local
// header the directory leaves out, which readers that walk local headers
// show instead. Such a name is damaged, as two copies that differ are,
// whichever of its records is asked for. Error: OutOfMemory.
Result<bool> ringOverlaps(const ZipArchive& archive, Arena& scratch, uint32_t index) {
  const ZipEntry* entries = archive.entries.data();
  size_t count = 0;
  uint32_t c = index;
  do {
    ++count;
    c = archive.copies[c].next;
  } while (c != index);
  uint64_t* offsets = scratch.allocateArray<uint64_t>(count);
  if (offsets == nullptr) return Error::OutOfMemory;
  size_t k = 0;
  do {
    offsets[k++] = entries[c].localHeaderOffset;
    c = archive.copies[c].next;
  } while (c != index);
  std::sort(offsets, offsets + count);
  return std::adjacent_find(offsets, offsets + count) != offsets + count;
}

// extractZipEntry for an entry that shares its name with others whose
// bytes are not known to agree. The first time one of them is asked for,
// every other copy is read in scratch memory and compared with what `entry`
// gives; the answer holds for the whole ring.
Result<std::span<const uint8_t>> extractCopiedEntry(ZipArchive& archive, Arena& arena, const ZipEntry& entry,
                                                    const Limits& limits, uint64_t cap) {
  const ZipEntry* entries = archive.entries.data();
  const auto index = static_cast<uint32_t>(&entry - entries);
  if (archive.copies[index].state != kCopiesUnchecked) return Error::Malformed;
  // Read in scratch: should the copies disagree, nothing stays behind.
  Arena scratch(arena.backing());
  RV_TRY_ASSIGN(const bool overlapping, ringOverlaps(archive, scratch, index));
  if (overlapping) {
    markCopies(archive, index, kCopiesDamaged);
    return Error::Malformed;
  }
  RV_TRY_ASSIGN(const std::span<const uint8_t> bytes,
                readEntryBytes(archive, scratch, entry, cap, limits.max_entry_uncompressed));
  // Each copy to read costs what the entry gave, or its compressed bytes
  // when they are more, against the same total: a thousand copies of one
  // large part must not mean a thousand extractions for free.
  uint64_t cost = bytes.size();
  bool differ = false;
  for (uint32_t c = archive.copies[index].next; c != index && !differ; c = archive.copies[c].next) {
    const ZipEntry& copy = entries[c];
    differ = copy.uncompressedSize != entry.uncompressedSize || copy.crc32 != entry.crc32;
    if (!differ && !tryAdd(cost, std::max(uint64_t{bytes.size()}, copy.compressedSize), &cost)) cost = UINT64_MAX;
  }
  const uint64_t remaining =
      limits.max_total_uncompressed - std::min(archive.extractedTotal, limits.max_total_uncompressed);
  if (!differ && cost > remaining) {
    archive.refusedEntry = &entry;
    archive.refusedBy = LimitId::max_total_uncompressed;
    return Error::LimitExceeded;
  }
  bool damaged = false;
  for (uint32_t c = archive.copies[index].next; c != index && !differ; c = archive.copies[c].next) {
    const ZipEntry& copy = entries[c];
    Arena copyScratch(arena.backing());
    // More than the entry gave is already another part.
    Result<std::span<const uint8_t>> other =
        readEntryBytes(archive, copyScratch, copy, bytes.size(), UINT64_MAX);
    if (!other.ok() && other.error() == Error::OutOfMemory) return Error::OutOfMemory;
    damaged = !other.ok() && other.error() != Error::LimitExceeded;
    differ = !other.ok() || other->size() != bytes.size() ||
             (!bytes.empty() && std::memcmp(other->data(), bytes.data(), bytes.size()) != 0);
  }
  markCopies(archive, index, damaged ? kCopiesDamaged : differ ? kCopiesDiffer : kCopiesAgree);
  if (differ) return Error::Malformed;
  std::span<const uint8_t> result = bytes;
  // A stored entry of a memory source is a view of the input; anything read
  // into scratch moves to the caller's arena.
  if (archive.source.isFile || entry.method != kZipStored) {
    uint8_t* kept = arena.allocateArray<uint8_t>(bytes.size());
    if (kept == nullptr && !bytes.empty()) return Error::OutOfMemory;
    if (!bytes.empty()) std::memcpy(kept, bytes.data(), bytes.size());
    result = {kept, bytes.size()};
  }
  archive.extractedTotal += cost;
  return result;
}

// Links entry `later` into the ring of the entries named as `first`,
// making the rings (each entry alone in its own) at the first pair.
Status linkCopy(Arena& arena, std::span<const ZipEntry> entries, ZipCopy*& copies, uint32_t first, uint32_t later) {
  if (copies == nullptr) {
    copies = arena.allocateArray<ZipCopy>(entries.size());
    if (copies == nullptr) return Error::OutOfMemory;
    for (size_t i = 0; i < entries.size(); ++i) copies[i] = {static_cast<uint32_t>(i), kCopiesUnchecked};
  }
  // `later` is met once, alone in its ring until now.
  copies[later].next = copies[first].next;
  copies[first].next = later;
  return kOk;
}

}  // namespace

bool zipNameHeldTwice(const ZipArchive& archive, const ZipEntry& entry) {
  RV_CHECK(&entry >= archive.entries.data() && &entry < archive.entries.data() + archive.entries.size());
  if (archive.copies.empty()) return false;
  return archive.copies[static_cast<size_t>(&entry - archive.entries.data())].state == kCopiesDiffer;
}

LimitId zipEntryLimit(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits) {
  if (archive.refusedEntry == &entry) return archive.refusedBy;
  if (entry.uncompressedSize > limits.max_entry_uncompressed) return LimitId::max_entry_uncompressed;
  return entryCap(archive, entry, limits).limit;
}

uint64_t zipEntryRatio(const ZipEntry& entry) {
  const uint64_t base = std::max(entry.compressedSize, kRatioFloorBytes);
  return entry.uncompressedSize / base + (entry.uncompressedSize % base != 0 ? 1 : 0);
}

ZipRefusal zipEntryRefusal(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits) {
  ZipRefusal refusal{zipEntryLimit(archive, entry, limits), 0};
  const uint64_t value = limitValue(limits, refusal.limit);
  // What one entry asks of the budget.
  auto asks = [&refusal](const ZipEntry& e) -> uint64_t {
    switch (refusal.limit) {
      case LimitId::max_entry_uncompressed:
        return e.uncompressedSize;
      case LimitId::max_compression_ratio:
        return zipEntryRatio(e);
      default:
        // A part read costs its output, and a copy of it compared at least
        // its compressed bytes.
        return std::max(e.uncompressedSize, e.compressedSize);
    }
  };
  const bool total = refusal.limit == LimitId::max_total_uncompressed;
  // The total: what was extracted, this entry (again, if it was handed out
  // before) and every other entry still to come. The other budgets: the
  // most any entry asks, those handed out having been within it.
  const size_t index = static_cast<size_t>(&entry - archive.entries.data());
  uint64_t need = total ? addSaturating(archive.extractedTotal, asks(entry)) : asks(entry);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    if (total && (i == index || archive.handedOut[i] != 0)) continue;
    const uint64_t asked = asks(archive.entries[i]);
    need = total ? addSaturating(need, asked) : std::max(need, asked);
  }
  if ((total ? need : asks(entry)) > value) refusal.need = need;
  return refusal;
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
                                  uint32_t maxNameBytes, ZipRefusal* refused, ZipNameRule names) {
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
    if (refused != nullptr) *refused = {LimitId::max_archive_entries, end.totalEntries};
    return Error::LimitExceeded;
  }
  if (uint64_t{end.directoryOffset} + end.directorySize > size) return Error::Malformed;
  // Only a directory that is there: a record that announces more than the
  // file holds is a damaged archive, not a large one.
  if (end.directorySize > kMaxZipDirectoryBytes) {
    if (refused != nullptr) refused->need = end.directorySize;
    return Error::TooLarge;
  }

  std::span<const uint8_t> directory;
  uint8_t* directoryBuffer = nullptr;
  if (source.isFile) {
    directoryBuffer = arena.allocateArray<uint8_t>(end.directorySize);
    if (directoryBuffer == nullptr && end.directorySize != 0) return Error::OutOfMemory;
  }
  // Everything allocated from here on goes back when the archive is refused:
  // a hostile archive should not hold the conversion's memory.
  ZipEntry* entries = nullptr;
  uint8_t* handedOut = nullptr;
  ZipCopy* copies = nullptr;
  auto refuse = [&](Error error) -> Result<ZipArchive> {
    if (copies != nullptr) arena.releaseBlock(copies, end.totalEntries * sizeof(ZipCopy));
    if (handedOut != nullptr) arena.releaseBlock(handedOut, end.totalEntries);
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
  archive.maxNameBytes = maxNameBytes;
  archive.names = names;
  if (end.totalEntries == 0) return archive;
  entries = arena.allocateArray<ZipEntry>(end.totalEntries);
  if (entries == nullptr) return refuse(Error::OutOfMemory);
  Status parsed = parseDirectory(directory, maxNameBytes, entries, end.totalEntries, refused);
  if (!parsed.ok()) return refuse(parsed.error());
  handedOut = arena.allocateArray<uint8_t>(end.totalEntries);
  if (handedOut == nullptr) return refuse(Error::OutOfMemory);
  std::memset(handedOut, 0, end.totalEntries);
  archive.entries = std::span<const ZipEntry>(entries, end.totalEntries);
  archive.handedOut = handedOut;
  const std::span<const ZipEntry> list = archive.entries;
  auto link = [&](uint32_t first, uint32_t later) { return linkCopy(arena, list, copies, first, later); };
  Status indexed = buildNameIndex(
      arena, archive.index, end.totalEntries, [entries](size_t i) { return entries[i].name; }, link,
      names == ZipNameRule::exact ? NameFold::exact : NameFold::asciiCase);
  if (!indexed.ok()) return refuse(indexed.error());
  if (copies != nullptr) archive.copies = std::span<ZipCopy>(copies, end.totalEntries);
  return archive;
}

Result<const ZipEntry*> findZipEntry(ZipArchive& archive, std::string_view name) {
  const uint32_t found =
      findInNameIndex(archive.index, name, [&archive](size_t i) { return archive.entries[i].name; });
  if (found != kNotIndexed) return &archive.entries[found];
  if (!archive.localNamesRead) RV_TRY(readLocalNames(archive));
  return findLocalName(archive, name);
}

Result<std::span<const uint8_t>> extractZipEntry(ZipArchive& archive, Arena& arena, const ZipEntry& entry,
                                                 const Limits& limits) {
  RV_CHECK(&entry >= archive.entries.data() && &entry < archive.entries.data() + archive.entries.size());
  archive.refusedEntry = nullptr;
  const uint64_t cap = entryCap(archive, entry, limits).bytes;
  const auto index = static_cast<uint32_t>(&entry - archive.entries.data());
  if (archive.copies.empty() || archive.copies[index].next == index || archive.copies[index].state == kCopiesAgree) {
    RV_TRY_ASSIGN(const std::span<const uint8_t> result,
                  readEntryBytes(archive, arena, entry, cap, limits.max_entry_uncompressed));
    archive.extractedTotal += result.size();
    archive.handedOut[index] = 1;
    return result;
  }
  RV_TRY_ASSIGN(const std::span<const uint8_t> result, extractCopiedEntry(archive, arena, entry, limits, cap));
  archive.handedOut[index] = 1;
  return result;
}

}  // namespace ravlin
