// The compound file (OLE2, [MS-CFB]) under the Word, Excel and PowerPoint
// binary formats: a small file system of 512- or 4096-byte sectors chained
// through an allocation table, a directory of named streams, and a "mini
// stream" of 64-byte sectors for the small ones.
//
// A flat reader: the directory is kept as a list in directory order and its
// red-black tree links are ignored, so a stream is found by name wherever it
// stands in the storage hierarchy. Nothing is ever written.
//
// Defensive by construction: a chain that comes back to a sector it passed
// is Malformed, and every chain walk is bounded by the number of sectors the
// file can hold (or by the mini allocation table's length); no buffer is
// allocated for more than a chain can deliver; and stream reads are
// budgeted before anything is read.
// It reports nothing: each reader turns the error values into its own
// reports.
//
// The file is either bytes in memory, borrowed, or an open file read in
// place by position: then only the sectors a stream, the tables or the
// directory occupy are ever read, each straight into the buffer that keeps
// it, and a read that fails counts as damage (Malformed). The tables, the
// entries, the mini stream and every stream handed out are allocated from
// the arena the caller passes and live as long as it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/input_source.h"
#include "core/limits.h"
#include "core/result.h"

namespace ravlin {

// Directory object types kept in CompoundFileEntry::objectType.
inline constexpr uint8_t kCompoundStorage = 1;
inline constexpr uint8_t kCompoundStream = 2;
inline constexpr uint8_t kCompoundRoot = 5;

// Sector numbers from this value up are the format's special values (DIFAT
// sector, FAT sector, end of chain, free): wherever a chain is followed,
// each of them means that no further sector follows.
inline constexpr uint32_t kFirstSpecialSector = 0xFFFFFFFC;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

inline constexpr uint32_t kCompoundMiniSectorSize = 64;

// One accepted directory entry.
struct CompoundFileEntry {
  std::string_view name;     // UTF-8 from UTF-16LE (unpaired surrogates U+FFFD), in the arena
  uint64_t size = 0;         // stream size; only the low 32 bits in a version-3 file
  uint32_t startSector = 0;  // first sector, regular or mini by the size
  uint8_t objectType = 0;    // kCompoundStorage, kCompoundStream or kCompoundRoot
};

struct CompoundFile {
  std::span<const uint8_t> bytes;  // the whole file, borrowed; empty when read in place
  SourceFile source;               // the open file when `inPlace`
  bool inPlace = false;
  uint64_t length = 0;             // the file's length in bytes
  // The allocation table, entry n the sector after sector n. Only the
  // entries of sectors that begin inside the file are kept (no chain can
  // read past them); `fatLength` is the length the file declares, which
  // decides where a directory or mini FAT chain ends.
  std::span<const uint32_t> fat;
  uint64_t fatLength = 0;
  std::span<const uint32_t> miniFat;  // entry n the mini sector after mini sector n
  std::span<const CompoundFileEntry> entries;  // directory order
  std::span<const uint8_t> miniStream;         // the root entry's stream; empty without a root
  uint64_t runningTotal = 0;                   // bytes handed out by readCompoundStream so far
  uint32_t sectorSize = 512;                   // 512 or 4096
  uint32_t miniStreamCutoff = 0;               // streams at least this large live in regular sectors
  // The most steps a regular chain may take: one more than the sectors the
  // file can hold past its header, ceil((length - 512) / sector size) + 1.
  uint64_t chainBound = 1;
};

// Opens the compound file `bytes` (the whole input), accepting at most
// `maxEntries` directory entries (callers pass max_archive_entries). Errors:
//  - Malformed: under 512 bytes; no signature; a sector shift other than 9
//    or 12 or a mini sector shift other than 6; a DIFAT, directory or mini
//    FAT chain that loops or is longer than the file can hold; a DIFAT or
//    FAT sector not
//    wholly inside the file; a directory or mini FAT sector beginning past
//    its end; a root stream (the mini stream) that its chain cannot supply;
//  - LimitExceeded: more than maxEntries valid directory entries, in a file
//    that otherwise opens (the rest of the directory is counted, not kept);
//    a non-null `entriesNeeded` then learns how many it holds;
//  - OutOfMemory.
// Directory entries with a bad name length or an unknown object type are
// skipped, never counted. No partial file is returned.
[[nodiscard]] Result<CompoundFile> openCompoundFile(Arena& arena, std::span<const uint8_t> bytes,
                                                    uint32_t maxEntries, uint64_t* entriesNeeded = nullptr);
// The same for an open file, read in place; `source` is copied and must stay
// open while the CompoundFile is read.
[[nodiscard]] Result<CompoundFile> openCompoundFile(Arena& arena, const SourceFile& source, uint32_t maxEntries,
                                                    uint64_t* entriesNeeded = nullptr);

// The bytes of `entry` (one of file.entries), exactly its size, new in
// `arena`. Nothing is read before its size is judged: one that no chain of
// the file could supply (compoundStreamFits) is Malformed; then the
// budgets: a size over `maxEntryBytes` or a running total that would pass
// `maxTotalBytes` is LimitExceeded, and a non-null `refusedAt` receives
// max_entry_uncompressed or max_total_uncompressed (callers pass those two
// limits). The root and every stream of at least the cutoff size are read
// from regular sectors, any other from the mini stream. Malformed when the
// chain ends before the size is reached, comes back to a sector, or leaves
// the file or the mini stream;
// OutOfMemory. Only a stream read in full adds to the running total.
[[nodiscard]] Result<std::span<const uint8_t>> readCompoundStream(CompoundFile& file, Arena& arena,
                                                                  const CompoundFileEntry& entry,
                                                                  uint64_t maxEntryBytes, uint64_t maxTotalBytes,
                                                                  LimitId* refusedAt = nullptr);

// Whether some chain of `file` could supply `entry`'s declared size: no
// more than the sectors the file can hold (the mini sectors the mini
// allocation table can link, for a stream that lives in the mini stream).
bool compoundStreamFits(const CompoundFile& file, const CompoundFileEntry& entry);

// The value of `limit` (max_entry_uncompressed or max_total_uncompressed)
// that lets readCompoundStream read `entry`, which it refused, and then the
// first stream of each name in `later` (those the reader may read after
// it), as the directory declares their sizes: the largest of them, or the
// running total with all of them. Streams that cannot fit
// (compoundStreamFits) count for nothing: no limit reads them.
uint64_t compoundStreamNeed(const CompoundFile& file, const CompoundFileEntry& entry, LimitId limit,
                            std::span<const std::string_view> later);

// `size` bytes gathered along the regular chain from `start`: a sector that
// the file's end cuts short gives only the bytes present, and the walk goes
// on with the next sector. Malformed when a special value ends the chain
// early, a sector comes twice, a step passes file.chainBound, or a sector
// begins past the file's
// end (a size no chain of this file could supply is refused before any
// allocation); OutOfMemory. Size 0 gives empty bytes without reading.
[[nodiscard]] Result<std::span<const uint8_t>> readSectorChain(const CompoundFile& file, Arena& arena,
                                                               uint32_t start, uint64_t size);

// The first entry of type stream named exactly `name` (byte for byte,
// case-sensitive), or null; storages and the root never match.
const CompoundFileEntry* findCompoundStream(std::span<const CompoundFileEntry> entries, std::string_view name);

}  // namespace ravlin
