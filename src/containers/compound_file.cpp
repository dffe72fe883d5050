#include "containers/compound_file.h"

#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/vec.h"
#include "document/reader_helpers.h"

namespace ravlin {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint64_t kHeaderBytes = 512;
constexpr uint32_t kHeaderDifatSlots = 109;
constexpr uint32_t kDirectoryEntryBytes = 128;

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64At(const uint8_t* p) { return uint64_t{u32At(p)} | (uint64_t{u32At(p + 4)} << 32); }

// Sector n begins after the header, which takes one sector's room even when
// sectors are 4096 bytes.
uint64_t sectorOffset(const CompoundFile& file, uint32_t sector) {
  return (uint64_t{sector} + 1) * file.sectorSize;
}
bool beginsInside(const CompoundFile& file, uint32_t sector) {
  return sectorOffset(file, sector) < file.length;
}
bool whollyInside(const CompoundFile& file, uint32_t sector) {
  return sectorOffset(file, sector) + file.sectorSize <= file.length;
}

// The largest sector, the most bytes ever viewed at once.
constexpr size_t kMaxSectorBytes = 4096;

// `length` bytes at `offset`, which lie inside the file: in place for a file
// in memory, otherwise read into `scratch` (at least `length` bytes).
Result<const uint8_t*> viewBytes(const CompoundFile& file, uint64_t offset, size_t length, uint8_t* scratch) {
  if (!file.inPlace) return file.bytes.data() + offset;
  RV_TRY(readFileExactly(file.source, offset, scratch, length));
  return static_cast<const uint8_t*>(scratch);
}

// A lookup past the table is the end of the chain.
uint32_t nextSector(std::span<const uint32_t> table, uint32_t sector) {
  return sector < table.size() ? table[sector] : kEndOfChain;
}

// Sectors whose first byte lies inside the file: the only ones any chain
// may visit, so the only FAT entries ever looked up.
uint64_t sectorsBeginningInside(uint64_t length, uint32_t sectorSize) {
  const uint64_t sectors = (length + sectorSize - 1) / sectorSize;  // the header's room included
  return sectors == 0 ? 0 : sectors - 1;
}

// The sectors a chain has passed. A sector belongs to one chain and comes
// once in it, so a chain that returns to one is damaged: without this, a
// loop inside a stream's declared size would hand out the same sectors
// again as if they were the stream's, and a looping directory would repeat
// its entries until the entry budget, rather than the damage, stopped it.
class VisitedSectors {
 public:
  explicit VisitedSectors(Arena& arena) : scratch_(arena.backing()), bits_(&scratch_) {}
  // Room for sectors 0 to count - 1.
  Status init(uint64_t count) {
    if (count / 64 + 1 > SIZE_MAX) return Error::OutOfMemory;
    return bits_.resize(static_cast<size_t>(count / 64 + 1));
  }
  // False when `sector` (below the count) was passed before.
  bool visit(uint64_t sector) {
    uint64_t& word = bits_[static_cast<size_t>(sector / 64)];
    const uint64_t bit = uint64_t{1} << (sector % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  Arena scratch_;
  Vec<uint64_t> bits_;
};

// The FAT as its sectors are found, one DIFAT slot at a time. Every FAT
// sector is tested and counted, but entries are kept only for the sectors
// that begin inside the file: a hostile DIFAT that names one sector a
// million times costs no memory beyond the file's own size.
struct FatBuilder {
  CompoundFile& file;
  Vec<uint32_t>& fat;
  uint64_t keep;

  Status addSector(uint32_t sector) {
    if (!whollyInside(file, sector)) return Error::Malformed;
    const uint32_t perSector = file.sectorSize / 4;
    if (file.fatLength < keep) {
      const uint64_t wanted = keep - file.fatLength;
      const uint32_t take = wanted < perSector ? static_cast<uint32_t>(wanted) : perSector;
      RV_TRY(fat.reserve(fat.size() + take));
      uint8_t scratch[kMaxSectorBytes];
      RV_TRY_ASSIGN(const uint8_t* at, viewBytes(file, sectorOffset(file, sector), 4 * size_t{take}, scratch));
      for (uint32_t i = 0; i < take; ++i) fat.pushUnchecked(u32At(at + 4 * i));
    }
    file.fatLength += perSector;
    return kOk;
  }
};

Status readFat(CompoundFile& file, const uint8_t* header, Arena& arena, Vec<uint32_t>& fat) {
  const uint64_t inside = sectorsBeginningInside(file.length, file.sectorSize);
  FatBuilder builder{file, fat, inside};
  for (uint32_t slot = 0; slot < kHeaderDifatSlots; ++slot) {
    const uint32_t sector = u32At(header + 76 + 4 * slot);
    if (sector >= kFirstSpecialSector) break;
    RV_TRY(builder.addSector(sector));
  }
  const uint32_t perSector = file.sectorSize / 4;
  uint32_t difat = u32At(header + 68);
  if (difat >= kFirstSpecialSector) {
    file.fat = fat.span();
    return kOk;
  }
  VisitedSectors visited(arena);
  RV_TRY(visited.init(inside));
  uint64_t steps = 0;
  while (difat < kFirstSpecialSector) {
    if (++steps > file.chainBound || !whollyInside(file, difat) || !visited.visit(difat)) return Error::Malformed;
    uint8_t scratch[kMaxSectorBytes];
    RV_TRY_ASSIGN(const uint8_t* at, viewBytes(file, sectorOffset(file, difat), file.sectorSize, scratch));
    for (uint32_t slot = 0; slot + 1 < perSector; ++slot) {
      const uint32_t sector = u32At(at + 4 * slot);
      if (sector < kFirstSpecialSector) RV_TRY(builder.addSector(sector));
    }
    difat = u32At(at + 4 * (perSector - 1));
  }
  file.fat = fat.span();
  return kOk;
}

// The directory as it is read. Entries past the limit are counted, not
// kept, so that a refusal can say how many the file holds; the root is
// kept wherever it stands, so that the rest of the file opens as it would
// under a limit that takes them all.
struct DirectoryWalk {
  uint32_t maxEntries;
  Vec<CompoundFileEntry>& entries;
  uint64_t valid = 0;  // entries the format allows, kept or not
  bool rootFound = false;
  CompoundFileEntry root;
};

// One 128-byte directory entry: appended, or skipped when its name length
// or type is not one the format allows.
Status readDirectoryEntry(const uint8_t* at, bool version3, DirectoryWalk& walk, ByteBuffer& name, Arena& arena) {
  const uint16_t nameBytes = u16At(at + 64);
  if (nameBytes % 2 != 0 || nameBytes < 2 || nameBytes > 64) return kOk;
  const uint8_t type = at[66];
  if (type != kCompoundStorage && type != kCompoundStream && type != kCompoundRoot) return kOk;
  walk.valid += 1;
  const bool kept = walk.entries.size() < walk.maxEntries;
  if (!kept && (type != kCompoundRoot || walk.rootFound)) return kOk;
  CompoundFileEntry entry;
  entry.startSector = u32At(at + 116);
  entry.size = version3 ? u32At(at + 120) : u64At(at + 120);
  entry.objectType = type;
  if (kept) {
    name.clear();
    RV_TRY(utf16leToUtf8Append(name, std::span<const uint8_t>(at, nameBytes - 2u)));
    RV_TRY_ASSIGN(entry.name, copyText(arena, name.view()));
    RV_TRY(walk.entries.push(entry));
  }
  if (type == kCompoundRoot && !walk.rootFound) {
    walk.rootFound = true;
    walk.root = entry;
  }
  return kOk;
}

Status readDirectory(CompoundFile& file, const uint8_t* header, Arena& arena, DirectoryWalk& walk) {
  const bool version3 = u16At(header + 26) == 3;
  uint32_t sector = u32At(header + 48);
  if (sector >= kFirstSpecialSector) return kOk;
  Arena scratch(arena.backing());
  ByteBuffer name(&scratch);
  VisitedSectors visited(arena);
  RV_TRY(visited.init(sectorsBeginningInside(file.length, file.sectorSize)));
  uint64_t steps = 0;
  for (;;) {
    if (++steps > file.chainBound || !beginsInside(file, sector) || !visited.visit(sector)) return Error::Malformed;
    const uint64_t offset = sectorOffset(file, sector);
    const uint64_t present = file.length - offset;
    // A last sector cut short gives the entries wholly present.
    const uint64_t usable = present < file.sectorSize ? present : file.sectorSize;
    uint8_t sectorBytes[kMaxSectorBytes];
    RV_TRY_ASSIGN(const uint8_t* at, viewBytes(file, offset, static_cast<size_t>(usable), sectorBytes));
    for (uint64_t entry = 0; entry + kDirectoryEntryBytes <= usable; entry += kDirectoryEntryBytes) {
      RV_TRY(readDirectoryEntry(at + entry, version3, walk, name, arena));
    }
    const uint32_t next = nextSector(file.fat, sector);
    if (next >= kFirstSpecialSector || next >= file.fatLength) break;
    sector = next;
  }
  file.entries = walk.entries.span();
  return kOk;
}

Status readMiniFat(CompoundFile& file, const uint8_t* header, Arena& arena, Vec<uint32_t>& miniFat) {
  const uint32_t first = u32At(header + 60);
  const uint32_t declared = u32At(header + 64);
  if (declared == 0 || first >= kFirstSpecialSector) return kOk;
  const uint64_t most = declared < file.chainBound ? declared : file.chainBound;
  VisitedSectors visited(arena);
  RV_TRY(visited.init(sectorsBeginningInside(file.length, file.sectorSize)));
  uint32_t sector = first;
  for (uint64_t taken = 0; taken < most; ++taken) {
    if (!beginsInside(file, sector) || !visited.visit(sector)) return Error::Malformed;
    const uint64_t offset = sectorOffset(file, sector);
    const uint64_t present = (file.length - offset) / 4;
    const uint32_t count = present < file.sectorSize / 4 ? static_cast<uint32_t>(present) : file.sectorSize / 4;
    RV_TRY(miniFat.reserve(miniFat.size() + count));
    uint8_t scratch[kMaxSectorBytes];
    RV_TRY_ASSIGN(const uint8_t* at, viewBytes(file, offset, 4 * size_t{count}, scratch));
    for (uint32_t i = 0; i < count; ++i) miniFat.pushUnchecked(u32At(at + 4 * i));
    const uint32_t next = nextSector(file.fat, sector);
    if (next >= kFirstSpecialSector || next >= file.fatLength) break;
    sector = next;
  }
  file.miniFat = miniFat.span();
  return kOk;
}

Status openInto(CompoundFile& file, Arena& arena, uint32_t maxEntries, uint64_t* entriesNeeded, Vec<uint32_t>& fat,
                Vec<uint32_t>& miniFat, Vec<CompoundFileEntry>& entries) {
  if (file.length < kHeaderBytes) return Error::Malformed;
  uint8_t scratch[kHeaderBytes];
  RV_TRY_ASSIGN(const uint8_t* header, viewBytes(file, 0, kHeaderBytes, scratch));
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return Error::Malformed;
  const uint16_t shift = u16At(header + 30);
  if ((shift != 9 && shift != 12) || u16At(header + 32) != 6) return Error::Malformed;
  file.sectorSize = uint32_t{1} << shift;
  file.miniStreamCutoff = u32At(header + 56);
  file.chainBound = (file.length - kHeaderBytes + file.sectorSize - 1) / file.sectorSize + 1;

  RV_TRY(readFat(file, header, arena, fat));
  DirectoryWalk walk{maxEntries, entries};
  RV_TRY(readDirectory(file, header, arena, walk));
  RV_TRY(readMiniFat(file, header, arena, miniFat));
  if (walk.rootFound) {
    RV_TRY_ASSIGN(file.miniStream, readSectorChain(file, arena, walk.root.startSector, walk.root.size));
  }
  file.runningTotal = 0;
  // Refused once the whole file opened: a limit that takes every entry
  // then opens it.
  if (walk.valid > maxEntries) {
    if (entriesNeeded != nullptr) *entriesNeeded = walk.valid;
    return Error::LimitExceeded;
  }
  return kOk;
}

// Releases a buffer of a read that failed (large blocks go back at once).
void dropBuffer(Arena& arena, uint8_t* buffer, uint64_t size) { arena.releaseBlock(buffer, static_cast<size_t>(size)); }

Result<CompoundFile> openFile(Arena& arena, CompoundFile file, uint32_t maxEntries, uint64_t* entriesNeeded) {
  Vec<uint32_t> fat(&arena);
  Vec<uint32_t> miniFat(&arena);
  Vec<CompoundFileEntry> entries(&arena);
  Status opened = openInto(file, arena, maxEntries, entriesNeeded, fat, miniFat, entries);
  if (!opened.ok()) {
    if (!file.miniStream.empty()) dropBuffer(arena, const_cast<uint8_t*>(file.miniStream.data()), file.miniStream.size());
    entries.release();
    miniFat.release();
    fat.release();
    return opened.error();
  }
  return file;
}

}  // namespace

Result<CompoundFile> openCompoundFile(Arena& arena, std::span<const uint8_t> bytes, uint32_t maxEntries,
                                      uint64_t* entriesNeeded) {
  CompoundFile file;
  file.bytes = bytes;
  file.length = bytes.size();
  return openFile(arena, file, maxEntries, entriesNeeded);
}

Result<CompoundFile> openCompoundFile(Arena& arena, const SourceFile& source, uint32_t maxEntries,
                                      uint64_t* entriesNeeded) {
  CompoundFile file;
  file.source = source;
  file.inPlace = true;
  file.length = source.size;
  return openFile(arena, file, maxEntries, entriesNeeded);
}

namespace {

// Where a chain's units lie: unit n begins at base + n x unit within the
// bytes (in memory, or the open file `source` when given, `length` bytes
// either way), and `table` links each unit to the next. Regular sectors
// begin after the header's room (base = the sector size), mini sectors at
// the mini stream's start.
struct ChainSpace {
  std::span<const uint8_t> bytes;
  const SourceFile* source;
  uint64_t length;
  std::span<const uint32_t> table;
  uint64_t base;
  uint64_t unit;
  uint64_t bound;  // the most steps a chain may take
};

// Units whose first byte lies inside the bytes.
uint64_t unitsInside(const ChainSpace& space) {
  return space.length <= space.base ? 0 : (space.length - space.base + space.unit - 1) / space.unit;
}

Status copyRun(const ChainSpace& space, uint64_t offset, uint8_t* out, uint64_t length) {
  if (space.source != nullptr) return readFileExactly(*space.source, offset, out, static_cast<size_t>(length));
  std::memcpy(out, space.bytes.data() + offset, static_cast<size_t>(length));
  return kOk;
}

Result<std::span<const uint8_t>> gatherChain(const ChainSpace& space, Arena& arena, uint32_t start, uint64_t size) {
  if (size == 0) return std::span<const uint8_t>{};
  // No chain delivers more than `bound` whole units: a larger claim fails
  // anyway, so it must not cost an allocation first.
  if (size > mulSaturating(space.bound, space.unit)) return Error::Malformed;
  VisitedSectors visited(arena);
  RV_TRY(visited.init(unitsInside(space)));
  uint8_t* buffer = arena.allocateArray<uint8_t>(static_cast<size_t>(size));
  if (buffer == nullptr) return Error::OutOfMemory;
  // Units that follow each other in the bytes are copied as one run: one
  // read for a stream its writer laid out in order.
  uint64_t runOffset = 0;
  uint64_t runLength = 0;
  uint64_t copied = 0;
  uint64_t steps = 0;
  uint32_t unit = start;
  Status status = kOk;
  while (copied < size) {
    const uint64_t offset = space.base + uint64_t{unit} * space.unit;
    if (unit >= kFirstSpecialSector || ++steps > space.bound || offset >= space.length || !visited.visit(unit)) {
      status = Error::Malformed;
      break;
    }
    uint64_t take = space.length - offset;
    if (take > space.unit) take = space.unit;
    if (take > size - copied) take = size - copied;
    if (runLength != 0 && runOffset + runLength != offset) {
      status = copyRun(space, runOffset, buffer + copied - runLength, runLength);
      if (!status.ok()) break;
      runLength = 0;
    }
    if (runLength == 0) runOffset = offset;
    runLength += take;
    copied += take;
    unit = nextSector(space.table, unit);
  }
  if (status.ok() && runLength != 0) status = copyRun(space, runOffset, buffer + copied - runLength, runLength);
  if (!status.ok()) {
    dropBuffer(arena, buffer, size);
    return status.error();
  }
  return std::span<const uint8_t>(buffer, static_cast<size_t>(size));
}

ChainSpace regularSpace(const CompoundFile& file) {
  return ChainSpace{file.bytes, file.inPlace ? &file.source : nullptr, file.length, file.fat,
                    file.sectorSize, file.sectorSize, file.chainBound};
}

// Where `entry`'s stream lies: regular sectors for the root and every
// stream of at least the cutoff size, the mini stream for the others.
ChainSpace streamSpace(const CompoundFile& file, const CompoundFileEntry& entry) {
  if (entry.objectType == kCompoundRoot || entry.size >= file.miniStreamCutoff) return regularSpace(file);
  return ChainSpace{file.miniStream, nullptr, file.miniStream.size(), file.miniFat, 0, kCompoundMiniSectorSize,
                    uint64_t{file.miniFat.size()} + 1};
}

}  // namespace

Result<std::span<const uint8_t>> readSectorChain(const CompoundFile& file, Arena& arena, uint32_t start,
                                                 uint64_t size) {
  return gatherChain(regularSpace(file), arena, start, size);
}

bool compoundStreamFits(const CompoundFile& file, const CompoundFileEntry& entry) {
  const ChainSpace space = streamSpace(file, entry);
  return entry.size <= mulSaturating(space.bound, space.unit);
}

uint64_t compoundStreamNeed(const CompoundFile& file, const CompoundFileEntry& entry, LimitId limit,
                            std::span<const std::string_view> later) {
  const bool total = limit == LimitId::max_total_uncompressed;
  uint64_t need = total ? addSaturating(file.runningTotal, entry.size) : entry.size;
  for (size_t i = 0; i < later.size(); ++i) {
    const CompoundFileEntry* next = findCompoundStream(file.entries, later[i]);
    // Each stream once; one no chain could supply fails whatever the limit.
    bool counted = next == nullptr || next == &entry || !compoundStreamFits(file, *next);
    for (size_t j = 0; j < i && !counted; ++j) counted = findCompoundStream(file.entries, later[j]) == next;
    if (counted) continue;
    need = total ? addSaturating(need, next->size) : std::max(need, next->size);
  }
  return need;
}

Result<std::span<const uint8_t>> readCompoundStream(CompoundFile& file, Arena& arena, const CompoundFileEntry& entry,
                                                    uint64_t maxEntryBytes, uint64_t maxTotalBytes,
                                                    LimitId* refusedAt) {
  // A size no chain of this file could supply is damage, not a stream a
  // larger budget would read.
  if (!compoundStreamFits(file, entry)) return Error::Malformed;
  if (entry.size > maxEntryBytes) {
    if (refusedAt != nullptr) *refusedAt = LimitId::max_entry_uncompressed;
    return Error::LimitExceeded;
  }
  if (addSaturating(file.runningTotal, entry.size) > maxTotalBytes) {
    if (refusedAt != nullptr) *refusedAt = LimitId::max_total_uncompressed;
    return Error::LimitExceeded;
  }
  Result<std::span<const uint8_t>> bytes = gatherChain(streamSpace(file, entry), arena, entry.startSector, entry.size);
  if (bytes.ok()) file.runningTotal += entry.size;
  return bytes;
}

const CompoundFileEntry* findCompoundStream(std::span<const CompoundFileEntry> entries, std::string_view name) {
  for (const CompoundFileEntry& entry : entries) {
    if (entry.objectType == kCompoundStream && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace ravlin
