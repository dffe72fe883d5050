/*
 * Checks the compound-file reader against a JSON table of fixture cases and a few chosen files.
 * Each case is opened twice: once from a byte span, and once through a read callback that returns
 * at most 300 bytes per call. A case opens the file under an entry limit, compares the listed
 * entries and name lookups, then reads streams in order. Across those reads the file's
 * runningTotal must grow by each successful read's length and stay put on a refused one. Other
 * tests pin sector geometry, the number of in-place reads, read failures, allocation failures and
 * FAT sizing.
 */
#include "containers/compound_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Reads a fixture whole from the source tree. A missing file is only an EXPECT failure, so it
// returns an empty string and the test goes on to fail on its contents.
std::string readFixture(std::string_view name) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/cfb/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::span<const uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Maps Error::None to "ok" so results compare directly with the "open" and "expect" strings of
// cases.json.
std::string errorText(Error e) { return e == Error::None ? "ok" : std::string(errorName(e)); }

// Linear search that returns the first member with the key, or null. Callers here dereference the
// result at once, so each key they ask for must be in the case.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  for (uint32_t i = 0; i < object.count; ++i) {
    if (object.members[i].key == key) return &object.members[i].value;
  }
  return nullptr;
}

const CompoundFileEntry* findByName(const CompoundFile& file, std::string_view name) {
  return findCompoundStream(file.entries, name);
}

// An open file over `bytes` that hands out at most 300 bytes a read, so
// that reads cross sector bounds and take several calls.
struct ShortReads {
  const std::string* bytes;
  uint32_t reads = 0;

  static Result<size_t> readAt(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    ShortReads& self = *static_cast<ShortReads*>(context);
    ++self.reads;
    if (offset >= self.bytes->size()) return size_t{0};
    // Takes the smallest of the request, the bytes left and 300. For example, a 512-byte read at
    // offset 400 of a 1000-byte file gets 300 bytes.
    const size_t n = std::min({length, self.bytes->size() - static_cast<size_t>(offset), size_t{300}});
    std::memcpy(buffer, self.bytes->data() + offset, n);
    return n;
  }
  // The SourceFile keeps `this` as its context, so the ShortReads must outlive any file opened
  // from it.
  SourceFile file() { return SourceFile{readAt, this, bytes->size(), false}; }
};

// One case of cases.json (written by make_fixtures.py), with the file in
// memory or read in place: both must give the same entries, streams and
// errors.
void runCase(const JsonValue& c, bool inPlace) {
  const std::string name(member(c, "file")->string);
  SCOPED_TRACE(name + (inPlace ? " read in place" : " in memory"));
  const std::string bytes = readFixture(name);
  Result<Limits> limits = decodeLimits(member(c, "limits"));
  ASSERT_TRUE(limits.ok());
  Arena arena;
  ShortReads source{&bytes};
  uint64_t entriesNeeded = 0;
  // Both paths get the same entry limit; entriesNeeded is compared with the case only when the
  // limit is exceeded.
  Result<CompoundFile> file =
      inPlace ? openCompoundFile(arena, source.file(), limits->max_archive_entries, &entriesNeeded)
              : openCompoundFile(arena, asBytes(bytes), limits->max_archive_entries, &entriesNeeded);
  ASSERT_EQ(errorText(file.error()), member(c, "open")->string);
  if (file.error() == Error::LimitExceeded) {
    EXPECT_EQ(entriesNeeded, static_cast<uint64_t>(member(c, "need")->integer));
  }
  if (!file.ok()) return;

  const JsonValue& entries = *member(c, "entries");
  ASSERT_EQ(file->entries.size(), entries.count);
  for (uint32_t i = 0; i < entries.count; ++i) {
    const JsonValue& e = entries.items[i];
    EXPECT_EQ(file->entries[i].name, e.items[0].string) << i;
    EXPECT_EQ(file->entries[i].objectType, e.items[1].integer) << i;
    EXPECT_EQ(file->entries[i].size, static_cast<uint64_t>(e.items[2].integer)) << i;
  }
  const JsonValue& find = *member(c, "find");
  for (uint32_t i = 0; i < find.count; ++i) {
    const CompoundFileEntry* found = findByName(*file, find.members[i].key);
    // Compares the found entry's index, taken by pointer difference from entries.data(), with the
    // expected one; -1 stands for not found.
    EXPECT_EQ(found == nullptr ? -1 : found - file->entries.data(), find.members[i].value.integer)
        << find.members[i].key;
  }
  const JsonValue& reads = *member(c, "reads");
  for (uint32_t i = 0; i < reads.count; ++i) {
    const JsonValue& step = reads.items[i];
    const std::string_view stream = member(step, "name")->string;
    SCOPED_TRACE("read " + std::to_string(i) + " of " + std::string(stream));
    const CompoundFileEntry* entry = findByName(*file, stream);
    ASSERT_NE(entry, nullptr);
    const uint64_t totalBefore = file->runningTotal;
    // Set before the call so the check below sees what the read wrote; it is consulted only for
    // LimitExceeded.
    LimitId refusedAt = LimitId::max_input_bytes;
    Result<std::span<const uint8_t>> got = readCompoundStream(*file, arena, *entry, limits->max_entry_uncompressed,
                                                              limits->max_total_uncompressed, &refusedAt);
    ASSERT_EQ(errorText(got.error()), member(step, "expect")->string);
    if (!got.ok()) {
      // A refused read must leave runningTotal as it was; a successful one (below) must add
      // exactly its length.
      EXPECT_EQ(file->runningTotal, totalBefore);
      if (got.error() == Error::LimitExceeded) {
        EXPECT_EQ(limitInfo(refusedAt).name, member(step, "limit")->string);
        const JsonValue& laterNames = *member(step, "later");
        std::vector<std::string_view> later;
        for (uint32_t k = 0; k < laterNames.count; ++k) later.push_back(laterNames.items[k].string);
        // The need is worked out from the refused limit and the names of the streams this case
        // reads later.
        EXPECT_EQ(compoundStreamNeed(*file, *entry, refusedAt, later),
                  static_cast<uint64_t>(member(step, "need")->integer));
      }
      continue;
    }
    EXPECT_EQ(got->size(), static_cast<size_t>(member(step, "length")->integer));
    // The content is checked by zlib's CRC-32 of the whole output against the case's value.
    EXPECT_EQ(crc32(0, got->data(), static_cast<uInt>(got->size())), member(step, "crc32")->integer);
    EXPECT_EQ(file->runningTotal, totalBefore + got->size());
  }
}

TEST(CompoundFile, FixtureTable) {
  const std::string text = readFixture("cases.json");
  Arena arena;
  Result<const JsonValue*> cases = parseJsonValue(arena, text, UINT32_MAX, 16);
  ASSERT_TRUE(cases.ok());
  ASSERT_GT((*cases)->count, 40u);
  for (uint32_t i = 0; i < (*cases)->count; ++i) {
    runCase((*cases)->items[i], false);
    runCase((*cases)->items[i], true);
  }
}

TEST(CompoundFile, InPlaceReadsOnlyWhatItNeeds) {
  // A stream laid out in order comes in one run of reads, not one per
  // sector, and the file's other sectors are never read.
  const std::string bytes = readFixture("basic.cfb");
  Arena arena;
  ShortReads source{&bytes};
  Result<CompoundFile> file = openCompoundFile(arena, source.file(), 100);
  ASSERT_TRUE(file.ok());
  // Opened in place, the file keeps no copy of its bytes.
  EXPECT_TRUE(file->bytes.empty());
  const CompoundFileEntry* largest = nullptr;
  for (const CompoundFileEntry& entry : file->entries) {
    // Streams below miniStreamCutoff live in the mini stream, so only those at or above it are
    // read straight from the file's sectors; the largest of these is taken.
    if (entry.objectType == kCompoundStream && entry.size >= file->miniStreamCutoff &&
        (largest == nullptr || entry.size > largest->size)) {
      largest = &entry;
    }
  }
  ASSERT_NE(largest, nullptr);
  // Resets the counter so reads made while opening are not counted.
  source.reads = 0;
  Result<std::span<const uint8_t>> got = readCompoundStream(*file, arena, *largest, UINT64_MAX, UINT64_MAX);
  ASSERT_TRUE(got.ok());
  // (size + 299) / 300 is the fewest 300-byte reads that cover the stream; for example, a
  // 1000-byte stream allows at most 4.
  EXPECT_LE(source.reads, (largest->size + 299) / 300);
}

TEST(CompoundFile, FailedReadIsDamage) {
  const std::string bytes = readFixture("basic.cfb");
  const auto failing = [](void*, uint64_t, uint8_t*, size_t) -> Result<size_t> { return Error::AccessDenied; };
  Arena arena;
  // Every read fails with AccessDenied, yet open reports Malformed: a failing read is treated as a
  // damaged file.
  EXPECT_EQ(openCompoundFile(arena, SourceFile{failing, nullptr, bytes.size(), false}, 100).error(),
            Error::Malformed);
}

TEST(CompoundFile, SectorSizeAndPlacement) {
  for (const char* name : {"basic.cfb", "v4-4096.cfb"}) {
    const std::string bytes = readFixture(name);
    Arena arena;
    Result<CompoundFile> file = openCompoundFile(arena, asBytes(bytes), 100);
    ASSERT_TRUE(file.ok()) << name;
    const uint32_t size = std::strcmp(name, "basic.cfb") == 0 ? 512 : 4096;
    EXPECT_EQ(file->sectorSize, size);
    // Sector n begins at (n + 1) x the sector size: the first directory sector's first entry is the root's.
    const uint32_t directory = static_cast<uint32_t>(bytes[48] | (bytes[49] << 8));
    const char* root = bytes.data() + (uint64_t{directory} + 1) * size;
    EXPECT_EQ(std::string(root, 4), std::string("R\0o\0", 4)) << name;
    EXPECT_EQ(file->entries[0].objectType, kCompoundRoot);
    // The sectors after the 512-byte header, rounded up, plus one. For example, a 3072-byte file
    // with 512-byte sectors gives (2560 + 511) / 512 + 1 = 6.
    EXPECT_EQ(file->chainBound, (bytes.size() - 512 + size - 1) / size + 1);
  }
}

TEST(CompoundFile, NoEntryAllowed) {
  // With no entry allowed, the first valid one (the root) is refused; the
  // skipped ones before it do not count.
  const std::string bytes = readFixture("basic.cfb");
  Arena arena;
  EXPECT_EQ(openCompoundFile(arena, asBytes(bytes), 0).error(), Error::LimitExceeded);
}

TEST(CompoundFile, ReturnsOutOfMemoryAtEveryAllocation) {
  for (const char* name : {"basic.cfb", "v4-4096.cfb", "cutoff-200.cfb"}) {
    const std::string bytes = readFixture(name);
    bool succeeded = false;
    // Fails the failAt-th allocation, counting up until open and every stream read succeed; it
    // gives up after 1000.
    for (int64_t failAt = 0; failAt < 1000 && !succeeded; ++failAt) {
      testing::FailingAllocator failing(failAt);
      {
        Arena arena(failing.allocator());
        Result<CompoundFile> file = openCompoundFile(arena, asBytes(bytes), 100);
        Status status = file.status();
        if (file.ok()) {
          for (const CompoundFileEntry& entry : file->entries) {
            if (entry.objectType != kCompoundStream) continue;
            // Reads every stream so that allocations made by readCompoundStream are also failed in
            // turn.
            status = readCompoundStream(*file, arena, entry, UINT64_MAX, UINT64_MAX).status();
            if (!status.ok()) break;
          }
        }
        succeeded = status.ok();
        if (!succeeded) {
          ASSERT_EQ(status.error(), Error::OutOfMemory) << name << " allocation " << failAt;
        }
      }
      ASSERT_EQ(failing.liveBlocks(), 0);
    }
    EXPECT_TRUE(succeeded) << name;
  }
}

TEST(CompoundFile, RepeatedFatSectorsCostNoMemory) {
  // 109 header slots naming one FAT sector declare 109 sectors' worth of
  // entries; only those of sectors inside the file are kept.
  const std::string bytes = readFixture("fat-repeated.cfb");
  Arena arena;
  Result<CompoundFile> file = openCompoundFile(arena, asBytes(bytes), 100);
  ASSERT_TRUE(file.ok());
  // 109 slots times 128 four-byte entries per 512-byte FAT sector.
  EXPECT_EQ(file->fatLength, 109u * 128);
  // The file's 512-byte sectors rounded down, less the header's; for example, a 2048-byte file
  // gives (2048 + 511) / 512 - 1 = 3.
  EXPECT_EQ(file->fat.size(), (bytes.size() + 511) / 512 - 1);
}

}  // namespace
}  // namespace ravlin
