/*
 * Tests the ZIP archive reader, mostly through a case table in cases.json, with each case run
 * against an in-memory source and a ScriptedFile. ScriptedFile records each read as an (offset,
 * length) pair, serves short pieces, and can fail or come up empty at a chosen call. runCase
 * checks the open result, names, lookups and each extraction's length, CRC-32 (from zlib) and
 * running extractedTotal, plus which limit a refusal names and its `need`. Other tests fix which
 * reads a file source makes, views versus copies from memory, the directory size cap, the
 * end-record search window, allocation-failure reporting and the name index at scale.
 */
#include "containers/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "support/failing_allocator.h"
#include "support/scripted_file.h"
#include "support/stored_zip.h"

namespace ravlin {
namespace {

using testing::ScriptedFile;

std::string fixturePath(std::string_view name) {
  // Resolves against the source tree named by RAVLIN_SOURCE_DIR, so the tests do not depend on the
  // working directory.
  return std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/zip/" + std::string(name);
}

std::string readFixture(std::string_view name) {
  // A missing fixture fails the test through EXPECT and yields an empty string, so the case
  // continues and fails further on.
  std::ifstream in(fixturePath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::span<const uint8_t> asBytes(const std::string& s) {
  // A view of the string's bytes: the string must outlive every span or archive built on it.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Maps success to "ok" so errors compare directly with the "open" and "expect" strings in the
// table.
std::string errorText(Error e) { return e == Error::None ? "ok" : std::string(errorName(e)); }

const JsonValue* member(const JsonValue& object, std::string_view key) {
  // Linear scan that returns the first matching key or nullptr. Callers dereference the required
  // keys without checking.
  for (uint32_t i = 0; i < object.count; ++i) {
    if (object.members[i].key == key) return &object.members[i].value;
  }
  return nullptr;
}

// Runs one case of cases.json (written by make_fixtures.py) on `source`.
void runCase(const JsonValue& c, const InputSource& source) {
  // cases.json names the fixture file; a missing key would dereference nullptr.
  const std::string file(member(c, "file")->string);
  SCOPED_TRACE(file + (source.isFile ? " (file)" : " (memory)"));
  Result<Limits> limits = decodeLimits(member(c, "limits"));
  ASSERT_TRUE(limits.ok());
  // Every case that meets a budget lowers just that one (none: the ratio's
  // default), and the refusal must name it.
  const JsonValue* lowered = member(c, "limits");
  // With exactly one member in "limits", that member's key is the budget the refusal must name;
  // with none or several, the compression-ratio budget is assumed.
  const std::string_view budget =
      lowered != nullptr && lowered->count == 1 ? lowered->members[0].key : "max_compression_ratio";
  const JsonValue* rule = member(c, "rule");
  const ZipNameRule rules = rule != nullptr && rule->string == "caseless" ? ZipNameRule::asciiCaseless
                                                                           : ZipNameRule::exact;
  SCOPED_TRACE(rules == ZipNameRule::exact ? "names byte for byte" : "names up to case");
  Arena arena;
  // `refused` is read only after a LimitExceeded open, or when the case gives "need".
  ZipRefusal refused{LimitId::max_input_bytes, 0};
  Result<ZipArchive> archive =
      openZipArchive(arena, source, limits->max_archive_entries, limits->max_entry_name_bytes, &refused, rules);
  ASSERT_EQ(errorText(archive.error()), member(c, "open")->string);
  if (archive.error() == Error::LimitExceeded) {
    EXPECT_EQ(limitInfo(refused.limit).name, budget);
  }
  // "need" is checked whatever the error was, since a TooLarge refusal also fills it in (see
  // DirectoryOfExactly64MiB).
  if (const JsonValue* need = member(c, "need")) {
    EXPECT_EQ(refused.need, static_cast<uint64_t>(need->integer));
  }
  if (!archive.ok()) return;

  ASSERT_EQ(archive->entries.size(), static_cast<size_t>(member(c, "count")->integer));
  if (const JsonValue* names = member(c, "names")) {
    ASSERT_EQ(archive->entries.size(), names->count);
    for (uint32_t i = 0; i < names->count; ++i) EXPECT_EQ(archive->entries[i].name, names->items[i].string);
  }
  const JsonValue* find = member(c, "find");
  for (uint32_t i = 0; i < find->count; ++i) {
    Result<const ZipEntry*> found = findZipEntry(*archive, find->members[i].key);
    ASSERT_TRUE(found.ok());
    const int64_t expected = find->members[i].value.integer;
    // Encodes the result as the entry's index, found by subtracting entries.data(), or -1 when
    // findZipEntry reports no entry.
    EXPECT_EQ(*found == nullptr ? -1 : *found - archive->entries.data(), expected) << find->members[i].key;
  }
  const JsonValue* extract = member(c, "extract");
  for (uint32_t i = 0; i < extract->count; ++i) {
    const JsonValue& step = extract->items[i];
    const ZipEntry& entry = archive->entries[static_cast<size_t>(member(step, "entry")->integer)];
    SCOPED_TRACE("extraction " + std::to_string(i) + " of " + std::string(entry.name));
    // A failed extraction must leave extractedTotal exactly as it was (checked below).
    const uint64_t totalBefore = archive->extractedTotal;
    Result<std::span<const uint8_t>> bytes = extractZipEntry(*archive, arena, entry, *limits);
    ASSERT_EQ(errorText(bytes.error()), member(step, "expect")->string);
    if (bytes.error() == Error::LimitExceeded) {
      // Asks again which limit would refuse this entry and by how much, without extracting it.
      const ZipRefusal refusal = zipEntryRefusal(*archive, entry, *limits);
      EXPECT_EQ(limitInfo(refusal.limit).name, budget);
      if (const JsonValue* need = member(step, "need")) {
        EXPECT_EQ(refusal.need, static_cast<uint64_t>(need->integer));
      }
    }
    if (const JsonValue* twice = member(step, "twice")) {
      EXPECT_EQ(zipNameHeldTwice(*archive, entry), twice->boolean);
    }
    if (!bytes.ok()) {
      EXPECT_EQ(archive->extractedTotal, totalBefore);
      continue;
    }
    EXPECT_EQ(bytes->size(), static_cast<size_t>(member(step, "length")->integer));
    // CRC-32 over the bytes, starting from zlib's initial value 0.
    EXPECT_EQ(crc32(0, bytes->data(), static_cast<uInt>(bytes->size())), member(step, "crc32")->integer);
    const JsonValue* total = member(step, "total");
    // Unless the case says otherwise, the total grows by exactly the number of bytes returned.
    EXPECT_EQ(archive->extractedTotal,
              total != nullptr ? static_cast<uint64_t>(total->integer) : totalBefore + bytes->size());
  }
}

TEST(Zip, FixtureTable) {
  const std::string text = readFixture("cases.json");
  Arena arena;
  // Anything above 40 cases guards against an empty or cut-short table passing unnoticed.
  Result<const JsonValue*> cases = parseJsonValue(arena, text, UINT32_MAX, 16);
  ASSERT_TRUE(cases.ok());
  ASSERT_GT((*cases)->count, 40u);
  for (uint32_t i = 0; i < (*cases)->count; ++i) {
    const JsonValue& c = (*cases)->items[i];
    const std::string bytes = readFixture(member(c, "file")->string);
    // The memory source runs first; both sources must satisfy the same table row.
    runCase(c, InputSource::memory(asBytes(bytes), "in.zip"));
    // A file read in short pieces gives the same answers.
    ScriptedFile file;
    file.data = bytes;
    file.chunks.assign(64, 7);
    runCase(c, InputSource::openFile(file.source(), "in.zip"));
  }
}

TEST(Zip, MemorySourceGivesViews) {
  // Entry 3 is asserted to be stored, so extracting it needs no inflation.
  const std::string bytes = readFixture("zipfile.zip");
  Arena arena;
  auto archive = openZipArchive(arena, InputSource::memory(asBytes(bytes), "a.zip"), 10, 100);
  ASSERT_TRUE(archive.ok());
  const ZipEntry& image = archive->entries[3];
  ASSERT_EQ(image.method, kZipStored);
  // The name points into the input buffer rather than into a copy.
  EXPECT_GE(image.name.data(), bytes.data());
  EXPECT_LT(image.name.data(), bytes.data() + bytes.size());
  const size_t held = arena.bytesHeld();
  auto stored = extractZipEntry(*archive, arena, image, Limits{});
  ASSERT_TRUE(stored.ok());
  EXPECT_GE(reinterpret_cast<const char*>(stored->data()), bytes.data());
  // Extraction returns a view into the input, and the arena's holding stays exactly as before.
  EXPECT_EQ(arena.bytesHeld(), held);
}

TEST(Zip, FileSourceReadsOnlyWhatItNeeds) {
  ScriptedFile file;
  // The fixture is named for a 65,535-byte archive comment, and 65557 - 22 = 65535.
  file.data = readFixture("comment-65535.zip");
  Arena arena;
  auto archive = openZipArchive(arena, InputSource::openFile(file.source(), "a.zip"), 10, 100);
  ASSERT_TRUE(archive.ok());
  // The tail (the record's longest reach), then the directory.
  ASSERT_EQ(file.calls.size(), 2u);
  EXPECT_EQ(file.calls[0], std::make_pair(uint64_t{file.data.size() - 65557}, size_t{65557}));
  EXPECT_LT(file.calls[1].second, 100u);
  // Extraction adds two reads, giving four calls in all.
  auto bytes = extractZipEntry(*archive, arena, archive->entries[0], Limits{});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(file.calls.size(), 4u);  // the local header, then the data
}

TEST(Zip, LocalNamesAreReadInWindows) {
  // 3,000 small parts and one large one between them, one part's directory
  // name damaged. The first name the directory lacks reads the local
  // headers a window at a time; the large part's bytes are not read.
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 3000; ++i) parts.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".xml", "<x/>");
  parts.insert(parts.begin() + 1500, {"xl/media/large.png", std::string(1 << 20, 'p')});
  ScriptedFile file;
  // The 1 MiB part (1 << 20 = 1,048,576 bytes) is over three times the 300,000-byte read budget
  // below, so the scan cannot have read it.
  file.data = testing::storedZip(parts);
  const std::string damaged = "xl/worksheets/sheet2999.xml";
  // rfind lands on the directory's copy of the name, since the directory follows every local
  // header.
  const size_t at = file.data.rfind(damaged);  // in the directory, after every local header
  // Alters one byte of the directory's copy, so no directory name equals `damaged` and the lookup
  // has to fall back to local headers.
  file.data[at + damaged.size() - 5] ^= 0x20;

  Arena arena;
  auto archive = openZipArchive(arena, InputSource::openFile(file.source(), "a.xlsx"), 4000, 100);
  ASSERT_TRUE(archive.ok());
  const size_t opened = file.calls.size();
  Result<const ZipEntry*> found = findZipEntry(*archive, damaged);
  ASSERT_TRUE(found.ok() && *found != nullptr);
  // The local scan finds the name at the last entry, the damaged one.
  EXPECT_EQ(*found, &archive->entries.back());
  // The directory and the local header now disagree, so extraction is refused.
  EXPECT_EQ(extractZipEntry(*archive, arena, **found, Limits{}).error(), Error::Malformed);
  size_t bytesRead = 0;
  for (size_t i = opened; i < file.calls.size(); ++i) bytesRead += file.calls[i].second;
  EXPECT_LT(file.calls.size() - opened, 12u);
  EXPECT_LT(bytesRead, size_t{300000});
  // Read once: later misses cost nothing.
  const size_t scanned = file.calls.size();
  Result<const ZipEntry*> absent = findZipEntry(*archive, "xl/styles.xml");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, nullptr);
  // The local names were read once and kept, so this miss makes no new read calls.
  EXPECT_EQ(file.calls.size(), scanned);
}

TEST(Zip, FileReadFailures) {
  const std::string bytes = readFixture("zipfile.zip");
  struct Case {
    const char* what;
    int failAt;
    int zeroAt;
    Error failWith;
    Error open;
    Error extract;
  };
  // Calls 0 to 3 are the tail, directory, local header and data reads. Opening reports read
  // failures and short reads as Malformed, extraction turns them into Malformed, and OutOfMemory
  // passes through unchanged.
  const Case cases[] = {
      {"tail read fails", 0, -1, Error::InputOutput, Error::Malformed, Error::None},
      {"directory read ends early", -1, 1, Error::None, Error::Malformed, Error::None},
      {"local header read fails", 2, -1, Error::InputOutput, Error::None, Error::Malformed},
      {"data read ends early", -1, 3, Error::None, Error::None, Error::Malformed},
      {"a read runs out of memory", 3, -1, Error::OutOfMemory, Error::None, Error::OutOfMemory},
  };
  for (const Case& c : cases) {
    ScriptedFile file;
    file.data = bytes;
    file.failAt = c.failAt;
    file.zeroAt = c.zeroAt;
    file.failWith = c.failWith;
    Arena arena;
    auto archive = openZipArchive(arena, InputSource::openFile(file.source(), "a.zip"), 10, 100);
    EXPECT_EQ(archive.error(), c.open) << c.what;
    if (!archive.ok()) continue;
    auto extracted = extractZipEntry(*archive, arena, archive->entries[1], Limits{});
    EXPECT_EQ(extracted.error(), c.extract) << c.what;
    // No failed extraction adds to the running total.
    EXPECT_EQ(archive->extractedTotal, 0u) << c.what;
  }
}

// The end record alone: `entries` announced, a directory of `size` bytes at
// offset 0, after `size` bytes of zeros.
std::string endRecordAfter(uint32_t size, uint16_t entries) {
  // The `size` zero bytes serve as the directory region at offset 0; the record is filled from
  // `entries` and `size`, with other fields zero.
  std::string s(size, '\0');
  const uint8_t record[22] = {0x50,
                              0x4b,
                              0x05,
                              0x06,
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(entries),
                              static_cast<uint8_t>(entries >> 8),
                              static_cast<uint8_t>(entries),
                              static_cast<uint8_t>(entries >> 8),
                              static_cast<uint8_t>(size),
                              static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 24),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
  // Appended after the zeros, so the region before the record is exactly `size` bytes.
  s.append(reinterpret_cast<const char*>(record), sizeof record);
  return s;
}

TEST(Zip, DirectoryOfExactly64MiB) {
  Arena arena;
  // The cap itself is accepted: an empty directory of exactly kMaxZipDirectoryBytes.
  const std::string at = endRecordAfter(kMaxZipDirectoryBytes, 0);
  auto opened = openZipArchive(arena, InputSource::memory(asBytes(at), "a.zip"), 10, 100);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->entries.empty());
  const std::string over = endRecordAfter(kMaxZipDirectoryBytes + 1, 0);
  ZipRefusal refused;
  EXPECT_EQ(openZipArchive(arena, InputSource::memory(asBytes(over), "a.zip"), 10, 100, &refused).error(),
            Error::TooLarge);
  // One byte over is TooLarge, with `need` reporting the size that was asked for.
  EXPECT_EQ(refused.need, kMaxZipDirectoryBytes + 1u);
}

TEST(Zip, EndRecordSearch) {
  // The record must start in the last 65,557 bytes and leave 22 after it.
  struct Case {
    std::string bytes;
    bool found;
  };
  const std::string record = endRecordAfter(0, 7);
  // Record alone (22 bytes) is found, 21 bytes are not; 65,535 trailing bytes still fit (22 +
  // 65535 = 65557), 65,536 do not. Leading bytes do not matter, since only the tail is searched.
  const Case cases[] = {
      {record, true},
      {record.substr(0, 21), false},
      {record + std::string(65535, 'c'), true},
      {record + std::string(65536, 'c'), false},
      {std::string(100000, 'x') + record + std::string(65535, 'c'), true},
  };
  for (const Case& c : cases) {
    ZipEndRecord r = findEndOfCentralDirectory(asBytes(c.bytes));
    EXPECT_EQ(r.found, c.found) << c.bytes.size();
    if (r.found) {
      EXPECT_EQ(r.totalEntries, 7u);
    }
  }
}

TEST(Zip, EveryAllocationFailureIsOutOfMemory) {
  // A package as producers write it, and copies of parts compared.
  const std::pair<const char*, ZipNameRule> archives[] = {{"zipfile.zip", ZipNameRule::exact},
                                                          {"duplicates-same.zip", ZipNameRule::exact},
                                                          {"duplicates-case.zip", ZipNameRule::asciiCaseless}};
  for (const auto& [name, rule] : archives) {
    const std::string bytes = readFixture(name);
    for (bool isFile : {false, true}) {
      // As in the XML test, each run fails one later allocation until a run needs none of them to
      // fail.
      for (int64_t failAt = 0;; ++failAt) {
        testing::FailingAllocator failing(failAt);
        Arena arena(failing.allocator());
        ScriptedFile file;
        file.data = bytes;
        const InputSource source =
            isFile ? InputSource::openFile(file.source(), "a.zip") : InputSource::memory(asBytes(bytes), "a.zip");
        Error error = Error::None;
        auto archive = openZipArchive(arena, source, 10, 100, nullptr, rule);
        if (!archive.ok()) error = archive.error();
        // Damaged copies are no allocation failure: only whether one passes.
        for (size_t i = 0; archive.ok() && i < archive->entries.size() && error == Error::None; ++i) {
          const Error e = extractZipEntry(*archive, arena, archive->entries[i], Limits{}).error();
          if (e != Error::Malformed) error = e;
        }
        if (!failing.failed()) {
          EXPECT_EQ(error, Error::None) << name;
          break;
        }
        EXPECT_EQ(error, Error::OutOfMemory) << name << ", allocation " << failAt << (isFile ? " (file)" : "");
      }
    }
  }
}

TEST(Zip, NameIndexScales) {
  // 65,535 entries, all named alike but for the last bytes: built once and
  // found in constant time, the first of each name winning.
  const uint32_t n = 65535;
  std::string directory;
  for (uint32_t i = 0; i < n; ++i) {
    // i % 40000 repeats names: i = 997 and i = 40997 both produce slide997.xml.
    const std::string name = "ppt/slides/slide" + std::to_string(i % 40000) + ".xml";
    uint8_t h[46] = {0x50, 0x4b, 0x01, 0x02};
    // Only the name length and the two bytes holding i are set beyond the leading bytes. i stays
    // below 65536, so its two low bytes carry it whole, and the test expects it back as
    // localHeaderOffset.
    h[28] = static_cast<uint8_t>(name.size());
    h[42] = static_cast<uint8_t>(i);
    h[43] = static_cast<uint8_t>(i >> 8);
    directory.append(reinterpret_cast<const char*>(h), sizeof h);
    directory += name;
  }
  std::string bytes = endRecordAfter(static_cast<uint32_t>(directory.size()), static_cast<uint16_t>(n));
  // The directory is exactly as long as the zeros it replaces, so the record stays at the end and
  // its offset 0 stays correct.
  bytes.replace(0, directory.size(), directory);
  Arena arena;
  auto archive = openZipArchive(arena, InputSource::memory(asBytes(bytes), "a.zip"), n, 100);
  ASSERT_TRUE(archive.ok());
  for (uint32_t i = 0; i < 40000; i += 997) {
    Result<const ZipEntry*> e = findZipEntry(*archive, "ppt/slides/slide" + std::to_string(i) + ".xml");
    ASSERT_TRUE(e.ok() && *e != nullptr);
    // The first entry of each name wins, so slide997.xml reports offset 997 rather than 40997.
    EXPECT_EQ((*e)->localHeaderOffset, i);
  }
  // i % 40000 never reaches 40000, so this name is absent from every entry.
  Result<const ZipEntry*> absent = findZipEntry(*archive, "ppt/slides/slide40000.xml");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, nullptr);
}

}  // namespace
}  // namespace ravlin
