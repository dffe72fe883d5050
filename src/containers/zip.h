// The ZIP container under every package format (DOCX, XLSX, XLSB, PPTX, EPUB,
// ODT, ODS, ODP). It lists the central directory and hands out one entry's
// bytes at a time, stored or deflated, reading a file source in place: only
// the tail, the directory and each extracted entry are ever read.
//
// Defensive by construction: every count, size and name is tested against a
// budget before memory is committed, names that could escape a directory are
// refused, and decompression stops the moment the output passes its cap.
// Every entry handed out matches its directory's CRC-32 and a local header
// that tells the same story as the directory, and every other entry of its
// name holds the same bytes, so that neither a damaged byte, a damaged name
// nor a second copy of a part passes as a whole part. No ZIP64, no multiple disks, no
// encryption. It reports nothing: each reader turns the error values into
// its own reports.
//
// All memory comes from the arena the caller passes; nothing is released by
// the archive itself.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/name_index.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/input_source.h"
#include "core/limits.h"
#include "core/result.h"

namespace ravlin {

// Method values that survive opening.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// The largest central directory an archive may declare (64 MiB).
inline constexpr uint32_t kMaxZipDirectoryBytes = 0x4000000;

// One central-directory record. Sizes and method come from the directory;
// the local header's copies are only compared with them.
struct ZipEntry {
  // A view into the directory: of the input bytes for a memory source, of
  // the archive's directory buffer for a file source. Lives as long as the
  // archive (and, for a memory source, the input).
  std::string_view name;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;  // as declared; only the per-entry limit reads it
  uint64_t localHeaderOffset = 0;
  uint32_t crc32 = 0;  // of the uncompressed bytes, from the directory
  uint16_t method = kZipStored;
};

// How a package tells its part names apart. Office Open XML names parts up
// to ASCII case ("word/document.xml" and "Word/Document.xml" are one part);
// OpenDocument and EPUB byte for byte. One rule serves everywhere: finding
// a part, telling copies of a part apart, and comparing a local header's
// name with its directory record's.
enum class ZipNameRule : uint8_t { exact = 0, asciiCaseless = 1 };

// An archive limit that refused an archive or an entry, and the value of
// it that gets past, as the directory tells it: what the directory declares
// of every part still to be read, so that one retry reads them all. 0 when
// the directory does not tell (an entry that inflates past its declared
// size, or a ratio within the limit).
struct ZipRefusal {
  LimitId limit = LimitId::max_archive_entries;
  uint64_t need = 0;
};

// A local header whose name none of the entries that point at it have in the
// directory: kept as a hash of that name, the bytes staying in the source.
struct ZipLocalName {
  uint64_t hash;   // of the local name, under ZipArchive::localSeed
  uint32_t entry;  // the first entry (in offset order) that points at it
};

// An entry that shares its name with others (under the archive's rule).
struct ZipCopy {
  uint32_t next;  // the next entry of that name, round a ring
  uint8_t state;  // whether the copies of that name are known to agree
};

struct ZipArchive {
  // The reader's input, borrowed: the archive neither owns nor closes a file.
  InputSource source;
  // Central-directory order; duplicate names and directories ("a/") stay.
  std::span<const ZipEntry> entries;
  // Bytes handed out by extractZipEntry so far, summed over every call, and
  // the copies of a name compared with what was handed out.
  uint64_t extractedTotal = 0;
  // Every name to its first entry, built when the archive opens.
  NameIndex index;
  // The arena the archive was opened in, which also takes the hashes of
  // local names.
  Arena* arena = nullptr;
  // Names of local headers are held to the directory's budget.
  uint32_t maxNameBytes = 0;
  ZipNameRule names = ZipNameRule::exact;
  // One per entry when two entries share a name, else empty: such a part is
  // damaged unless every copy holds the same bytes, which the first
  // extraction of one of them finds out.
  std::span<ZipCopy> copies;
  // The local headers named otherwise than their entries, sorted by hash:
  // read from every local header the first time a name is not in the
  // directory.
  bool localNamesRead = false;
  std::span<const ZipLocalName> localNames;
  HashSeed localSeed;
  // One flag per entry, set once it was handed out: what is still to be
  // read, for the total a refused entry needs.
  uint8_t* handedOut = nullptr;
  // The entry last refused for the copies of its name, and the budget that
  // refused it, for zipEntryLimit.
  const ZipEntry* refusedEntry = nullptr;
  LimitId refusedBy = LimitId::max_total_uncompressed;
};

// Opens the archive in `source`, with at most `maxEntries` entries of names
// of at most `maxNameBytes` bytes (callers pass max_archive_entries and
// max_entry_name_bytes). The checks run in this order, the first failure
// deciding:
//  - Malformed: under 22 bytes; no end-of-central-directory record in the
//    last 65,557 bytes; a directory past the input; a bad directory
//    signature or a record or name past the directory; a file read that
//    fails or ends early;
//  - LimitExceeded: more entries than maxEntries (tested before the entry
//    array is allocated), a name longer than maxNameBytes;
//  - TooLarge: a directory within the input but over 64 MiB
//    (kMaxZipDirectoryBytes), which no limit raises: the archive may be
//    sound, but is not read (tested after the entry count);
//  - HostileEntryName: an empty name, a leading "/", a backslash, a NUL byte,
//    a ".." segment;
//  - EncryptedEntry: general-purpose flag bit 0 on any entry;
//  - UnsupportedMethod: a method other than stored (0) and deflated (8);
//  - OutOfMemory.
// No partial archive is returned. On LimitExceeded, a non-null `refused`
// receives the budget that refused it (max_archive_entries or
// max_entry_name_bytes) and the value that takes the whole directory (the
// entry count, the longest name), so that the caller's report can name
// both; on TooLarge, `need` receives the directory's size. Entries
// whose names are equal under `names` are copies of one part, and the
// archive finds its parts under that rule.
[[nodiscard]] Result<ZipArchive> openZipArchive(Arena& arena, const InputSource& source, uint32_t maxEntries,
                                                uint32_t maxNameBytes, ZipRefusal* refused = nullptr,
                                                ZipNameRule names = ZipNameRule::exact);

// The first entry named `name` (under the archive's name rule) in the
// directory, in constant expected time. When the directory has none, an
// entry whose local header has that name and the directory another one: a
// damaged directory name must not make a part look absent, and extracting
// that entry fails (Malformed), so that it is reported as the damaged part
// it is. Null when neither has it. The first such miss reads each local
// header once however many entries point at it (a file's a window at a
// time) and keeps a hash of its name, not a copy; headers that cannot be
// read and names over the name budget are passed over. Error: OutOfMemory,
// or that of a file read which ran out of memory.
[[nodiscard]] Result<const ZipEntry*> findZipEntry(ZipArchive& archive, std::string_view name);

// The bytes of `entry` (one of archive.entries). A stored entry of a memory
// source is a view of the input; everything else is new in `arena`. The cap
// on the output is the least of max_entry_uncompressed, max(compressed size,
// 64) × max_compression_ratio, and what remains of max_total_uncompressed;
// the archive's extracted total grows by the result's length.
// An entry that shares its name with others is one part written twice: the
// first extraction of any of them compares every copy with the bytes it
// gives (each comparison counts as much against max_total_uncompressed, or
// the copy's compressed size when that is more), and
// unless all hold the same bytes none of them extracts. Two programs that
// pick different copies would otherwise show two different documents.
// Errors, and the extracted total then stays as it was:
//  - Malformed: a local header past the input or with a bad signature, or
//    one that disagrees with the directory (another name or method, or,
//    unless flag bit 3 defers them to a data descriptor, other sizes), data
//    past the input, a failed or short file read, corrupt or truncated
//    DEFLATE data, bytes whose CRC-32 is not the directory's (a damaged
//    entry), a copy of its name that is damaged or holds other bytes, or
//    that the directory points at the same local header (overlapping
//    records can hide another copy in a local header the directory omits);
//  - LimitExceeded: a declared size over max_entry_uncompressed, output
//    past the cap (decompression stops there), copies to compare that the
//    remaining max_total_uncompressed cannot cover;
//  - OutOfMemory.
// Bytes after the end of the DEFLATE stream are ignored; the declared size is
// not compared with the output (the CRC-32 stands for it).
[[nodiscard]] Result<std::span<const uint8_t>> extractZipEntry(ZipArchive& archive, Arena& arena,
                                                               const ZipEntry& entry, const Limits& limits);

// After extractZipEntry(archive, ..., entry, ...) failed with Malformed:
// whether that was because `entry` shares its name (under the archive's
// rule) with entries that hold other bytes, each of them whole. The part is
// then written twice rather than damaged, and which copy is meant cannot be
// told.
bool zipNameHeldTwice(const ZipArchive& archive, const ZipEntry& entry);

// The budget behind a LimitExceeded of extractZipEntry(archive, ..., entry,
// limits), asked right after it (the extracted total unchanged): the declared
// size's max_entry_uncompressed, else whichever of max_entry_uncompressed,
// max_compression_ratio and max_total_uncompressed set the cap (the first of
// them on a tie), or max_total_uncompressed when the copies of its name were
// what the total could not cover.
LimitId zipEntryLimit(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits);

// That budget with the value of it that the directory says gets past, for
// `entry` and every entry not yet handed out: the largest declared size
// (max_entry_uncompressed), the largest ratio of declared to compressed
// size (max_compression_ratio), or what was extracted so far with every
// declared size still to come (max_total_uncompressed). The need is 0 when
// `entry` itself declares no more than the budget allows. It reads every
// directory record: for a refusal that ends the reading, not one a reader
// passes over (a picture's: archiveRefusal).
ZipRefusal zipEntryRefusal(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits);

// The least max_compression_ratio under which `entry`'s declared
// uncompressed size fits its cap.
uint64_t zipEntryRatio(const ZipEntry& entry);

// `length` bytes of `source` at `offset`: for a memory source a view of the
// input (`buffer` untouched), for a file source `buffer` filled by positional
// reads. Malformed when a read fails or the file ends early; OutOfMemory when
// the read itself ran out. offset + length past the source's size is a
// programming error.
[[nodiscard]] Result<std::span<const uint8_t>> readSourceAt(const InputSource& source, uint64_t offset,
                                                            uint8_t* buffer, uint64_t length);

struct ZipEndRecord {
  bool found = false;
  uint16_t totalEntries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
};

// The end-of-central-directory record of `tail` (the last bytes of an
// archive): the signature nearest the end within the last 65,557 bytes
// (22 + the longest comment). The comment length is not compared with what
// follows.
ZipEndRecord findEndOfCentralDirectory(std::span<const uint8_t> tail);

}  // namespace ravlin
