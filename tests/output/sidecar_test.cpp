/*
 * Checks how a manifest found beside an input is judged against the input's BLAKE3 digest and the
 * configured limits, how its plugin records are re-encoded, and how each problem becomes a report.
 * judgeSidecarText works on manifest text directly. readSidecarManifest opens the file named by
 * the input path plus `.ravlin.json` through a FileSystem, which here is either the POSIX one or
 * FakeFile with its short reads and injected errors. A verdict is absent, trusted, untrusted with
 * a reason, or past a limit with the value that would take it, and reportSidecarProblem turns an
 * untrusted reason into a warning report. checkPreservationData applies the same canonical
 * encoding and limits to data a plugin emits, and can say through a LimitHit which limit stopped
 * it.
 */
#include "output/sidecar.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/digest.h"

namespace ravlin {
namespace {

using testing::TempDir;

// Hex BLAKE3 digest of the bytes; blake3Hex fills exactly kDigestHexLength characters, so the
// string is built with that explicit length rather than from a terminator.
std::string hexOf(std::string_view bytes) {
  char out[kDigestHexLength];
  blake3Hex(bytes.data(), bytes.size(), out);
  return std::string(out, kDigestHexLength);
}

// The digest every judged manifest is compared with: manifests that record it match the input,
// while those that record hexOf("other") stand for a sidecar left over from different bytes.
const std::string kInputDigest = hexOf("input bytes");

// A manifest as an earlier conversion would have left it, with the given
// digest value and "plugins" member text ("" for none).
std::string manifestText(const std::string& digest, const std::string& plugins = "") {
  // Members are written in sorted key order (artifact, ast, document_metadata, plugins, reports,
  // schema, schema_version, source), and objects nest three deep through artifact.digest, which is
  // the depth the limit cases below need.
  std::string text = R"({"artifact":{"digest":{"algorithm":"blake3-256","value":")" + digest +
                     R"("},"format":"markdown","name":"in.md","plugin":{"id":"orvex.ravlin.markdown"}},)"
                     R"("ast":{"schema":"orvex.ravlin.ast","version":2},"document_metadata":{},)";
  // The plugins member sits between document_metadata and reports, which keeps the keys sorted;
  // its trailing comma is needed because reports always follows.
  if (!plugins.empty()) text += R"("plugins":)" + plugins + ",";
  return text + R"("reports":[],"schema":"orvex.ravlin.artifact-manifest","schema_version":2,"source":{}})";
}

// Replaces only the first occurrence. When the pattern is absent, the expectation fails with the
// searched text in its message, so a case built on a pattern the manifest no longer contains shows
// up by name.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Short form of a verdict that compares as one string. A pastLimit verdict is built from the
// limit's registered name and the value it needs, e.g. "past max_manifest_depth=3", and an
// untrusted verdict becomes its reason.
std::string reasonName(const SidecarVerdict& v) {
  if (v.state == SidecarState::absent) return "absent";
  if (v.state == SidecarState::trusted) return "trusted";
  if (v.state == SidecarState::pastLimit) {
    return "past " + std::string(limitInfo(v.limit.id).name) + "=" + std::to_string(v.limit.need);
  }
  switch (v.problem.reason) {
    case SidecarReason::unreadable: return "unreadable";
    case SidecarReason::oversized: return "oversized";
    case SidecarReason::invalid: return "invalid";
    case SidecarReason::stale: return "stale";
  }
  // Reached only for a reason value outside the four handled above.
  return "?";
}

// Judges the text as if it were read from in.md.ravlin.json for an input whose digest is
// kInputDigest, using a fresh arena on each call. A failed call becomes "error <name>", so errors
// and verdicts compare the same way.
std::string judge(const std::string& text, const Limits& limits = Limits{}) {
  Arena arena;
  auto v = judgeSidecarText(arena, "in.md.ravlin.json", text, kInputDigest, limits);
  if (!v.ok()) return "error " + std::string(errorName(v.error()));
  return reasonName(*v);
}

TEST(Sidecar, VerdictOnTheManifestText) {
  const std::string good = manifestText(kInputDigest);
  const std::string plugin = R"({"orvex.ravlin.docx":{"data":{"b":1,"a":[1.0]},"version":1}})";
  std::string upper = kInputDigest;
  // The cast to unsigned char keeps std::toupper defined for every byte. The upper-cased digest
  // names the same bytes, yet the case expects it to be refused as invalid.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Limits shallow;
  // The test manifest nests three deep, so a limit of 2 is passed and the verdict names 3 as the
  // need.
  shallow.max_manifest_depth = 2;
  Limits tinyData;
  tinyData.max_plugin_data_bytes = 8;  // {"a":[1],"b":1} is 15 bytes
  Limits deepest;
  deepest.max_manifest_depth = 4294967295u;  // the parser takes at most 4096

  struct Case {
    const char* name;
    std::string text;
    Limits limits;
    std::string expected;
  };
  // Limits that differ from the defaults only in max_manifest_bytes.
  auto manifestBytes = [](size_t bytes) {
    Limits limits;
    limits.max_manifest_bytes = static_cast<uint32_t>(bytes);
    return limits;
  };
  // The paired cases fix an order of precedence: a malformed manifest is invalid even when its
  // digest differs, and a stale one is stale even past a limit. A manifest whose byte count equals
  // max_manifest_bytes is already past it, so its need is the size plus one. Versions are unsigned
  // 32-bit integers, so 4294967295 passes while 4294967296, -1 and 1.0 do not, and schema_version
  // 2.0 is refused although 2 is accepted.
  const Case cases[] = {
      {"valid", good, {}, "trusted"},
      {"valid with plugins", manifestText(kInputDigest, plugin), {}, "trusted"},
      {"empty plugins", manifestText(kInputDigest, "{}"), {}, "trusted"},
      {"any depth limit", good, deepest, "trusted"},
      {"other digest", manifestText(hexOf("other")), {}, "stale"},
      {"stale and malformed", manifestText(hexOf("other"), "[]"), {}, "invalid"},
      {"not JSON", "{\"schema\":", {}, "invalid"},
      {"not an object", "[]", {}, "invalid"},
      {"duplicate key", replaced(good, R"("ast":)", R"("schema":"x","ast":)"), {}, "invalid"},
      // A limit keeps out a sidecar only when it would be trusted without
      // it: what it needs is given.
      {"too deep", good, shallow, "past max_manifest_depth=3"},
      {"too deep and stale", manifestText(hexOf("other")), shallow, "stale"},
      {"too deep and malformed", replaced(good, R"("schema_version":2)", R"("schema_version":[[[1]]])"), shallow,
       "invalid"},
      {"too large", good, manifestBytes(good.size()), "past max_manifest_bytes=" + std::to_string(good.size() + 1)},
      {"schema", replaced(good, "artifact-manifest", "artifact-manifesto"), {}, "invalid"},
      {"schema_version 1", replaced(good, R"("schema_version":2)", R"("schema_version":1)"), {}, "invalid"},
      {"schema_version 2.0", replaced(good, R"("schema_version":2)", R"("schema_version":2.0)"), {}, "invalid"},
      {"no format", replaced(good, R"("format":"markdown",)", ""), {}, "invalid"},
      {"algorithm", replaced(good, "blake3-256", "sha-256"), {}, "invalid"},
      {"upper-case digest", manifestText(upper), {}, "invalid"},
      {"63 digits", manifestText(kInputDigest.substr(0, 63)), {}, "invalid"},
      {"plugins not an object", manifestText(kInputDigest, "[]"), {}, "invalid"},
      {"plugin value empty", manifestText(kInputDigest, R"({"p":{}})"), {}, "invalid"},
      {"version -1", manifestText(kInputDigest, R"({"p":{"data":1,"version":-1}})"), {}, "invalid"},
      {"version 2^32", manifestText(kInputDigest, R"({"p":{"data":1,"version":4294967296}})"), {}, "invalid"},
      {"version 2^32-1", manifestText(kInputDigest, R"({"p":{"data":1,"version":4294967295}})"), {}, "trusted"},
      {"version float", manifestText(kInputDigest, R"({"p":{"data":1,"version":1.0}})"), {}, "invalid"},
      {"data missing", manifestText(kInputDigest, R"({"p":{"version":1}})"), {}, "invalid"},
      {"data too large", manifestText(kInputDigest, plugin), tinyData, "past max_plugin_data_bytes=15"},
      {"data too large and stale", manifestText(hexOf("other"), plugin), tinyData, "stale"},
      {"data not UTF-8", manifestText(kInputDigest, "{\"p\":{\"data\":\"\xff\",\"version\":1}}"), {}, "invalid"},
      // The id becomes a manifest key and a Document text later.
      {"plugin id not UTF-8", manifestText(kInputDigest, "{\"\xc3(\":{\"data\":1,\"version\":1}}"), {}, "invalid"},
  };
  // SCOPED_TRACE labels any failure with the case name, since every case goes through the same
  // EXPECT_EQ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.text, c.limits), c.expected);
  }
}

TEST(Sidecar, TrustedSidecarCarriesItsRecordsCanonically) {
  Arena arena;
  // The pdf record comes first although docx sorts before it, and the order of data and version
  // differs between the records. The checks below therefore show that records follow the order of
  // the plugins members, not sorted ids.
  const std::string text = manifestText(
      kInputDigest, R"({"orvex.ravlin.pdf":{"version":1,"data":null},"orvex.ravlin.docx":{"data":{"b":1,"a":[1.0,"\u00e9"]},"version":7}})");
  auto v = judgeSidecarText(arena, "s", text, kInputDigest, Limits{});
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->state, SidecarState::trusted);
  EXPECT_EQ(v->artifactFormat, "markdown");
  // artifactDigest is compared as exactly kDigestHexLength characters.
  EXPECT_EQ(std::string(v->artifactDigest, kDigestHexLength), kInputDigest);
  // In the order of the "plugins" members, each data value re-encoded.
  ASSERT_EQ(v->plugins.size(), 2u);
  EXPECT_EQ(v->plugins[0].pluginId, "orvex.ravlin.pdf");
  EXPECT_EQ(v->plugins[0].version, 1u);
  EXPECT_EQ(v->plugins[0].data, "null");
  EXPECT_EQ(v->plugins[1].pluginId, "orvex.ravlin.docx");
  EXPECT_EQ(v->plugins[1].version, 7u);
  EXPECT_EQ(v->plugins[1].data, "{\"a\":[1,\"\xc3\xa9\"],\"b\":1}");
}


// Keeps the arena beside the verdict so that anything the verdict holds in the arena lives as long
// as the struct. arena is declared before verdict, so it is constructed first and is ready when
// the initializer calls readSidecarManifest; that initializer replaces the Error::Unknown default.
struct Checked {
  Arena arena;
  Result<SidecarVerdict> verdict = Error::Unknown;
  Checked(const FileSystem& fs, const std::string& inputPath, const Limits& limits = Limits{})
      : verdict(readSidecarManifest(arena, fs, inputPath, kInputDigest, limits)) {}
};

TEST(Sidecar, ReadsTheFileBesideTheInput) {
  TempDir dir;
  const FileSystem fs = posixFileSystem();
  const std::string input = dir.path() + "/in.md";
  const std::string good = manifestText(kInputDigest);

  // No file exists beside in.md yet, so the verdict is absent rather than unreadable.
  EXPECT_EQ(reasonName(*Checked(fs, input).verdict), "absent");
  dir.write("in.md.ravlin.json", good);
  // A bytes input never looks, even with a file of the matching name there.
  EXPECT_EQ(reasonName(*Checked(fs, "").verdict), "absent");

  // One byte above the file's size is enough, because the limit must exceed the size and not
  // merely equal it.
  Limits fits;
  fits.max_manifest_bytes = static_cast<uint32_t>(good.size() + 1);
  EXPECT_EQ(reasonName(*Checked(fs, input, fits).verdict), "trusted");

  // At the limit or far below, its size says what it needs, before a byte
  // of it is read.
  const std::string needed = "past max_manifest_bytes=" + std::to_string(good.size() + 1);
  Limits exact;
  exact.max_manifest_bytes = static_cast<uint32_t>(good.size());
  Checked reached(fs, input, exact);
  EXPECT_EQ(reasonName(*reached.verdict), needed);
  EXPECT_EQ(reached.verdict->limit.value, good.size());
  // The problem path is the input path with .ravlin.json appended.
  EXPECT_EQ(reached.verdict->problem.path, input + ".ravlin.json");
  Limits tiny;
  tiny.max_manifest_bytes = 1;
  // With a limit of 1 the need is still the size plus one, since it comes from the measured size
  // and not from the limit.
  EXPECT_EQ(reasonName(*Checked(fs, input, tiny).verdict), needed);

  // A directory at the sidecar's path is not absent: the verdict is untrusted with reason
  // unreadable, and IsDir is kept as the detail.
  ASSERT_EQ(mkdir((dir.path() + "/dir.md.ravlin.json").c_str(), 0700), 0);
  Checked directory(fs, dir.path() + "/dir.md");
  ASSERT_EQ(directory.verdict->state, SidecarState::untrusted);
  EXPECT_EQ(directory.verdict->problem.reason, SidecarReason::unreadable);
  EXPECT_EQ(static_cast<Error>(directory.verdict->problem.detail), Error::IsDir);

  // A name that leaves no room for the suffix cannot have a sidecar.
  const std::string longName(250, 'n');
  // 250 bytes plus the 12-byte .ravlin.json suffix makes 262, past the 255-byte name limit common
  // to POSIX file systems. The sidecar's open therefore fails for length, while the 250-byte file
  // itself can still be written.
  dir.write(longName, "text");
  EXPECT_EQ(reasonName(*Checked(fs, dir.path() + "/" + longName).verdict), "absent");
}

// A file system whose one file hands out `chunk` bytes per read and then
// fails with `readError` once `failAfter` bytes are out.
struct FakeFile {
  std::string bytes;
  // Seven bytes keeps every read short, so the manifest is only complete if the reader keeps going
  // after partial reads.
  size_t chunk = 7;
  // SIZE_MAX leaves every read succeeding.
  size_t failAfter = SIZE_MAX;
  Error readError = Error::None;
  // When set, every open fails with it and no open is counted.
  Error openError = Error::None;
  // Counted only for successful opens, so closes == opens shows that every opened handle was
  // closed.
  int opens = 0;
  int closes = 0;

  FileSystem fs() {
    FileSystem f;
    f.context = this;
    // The handle number is arbitrary: the fake serves its one file whatever path is asked for.
    f.openRead = [](void* c, std::string_view) -> Result<FileHandle> {
      auto* self = static_cast<FakeFile*>(c);
      if (self->openError != Error::None) return self->openError;
      ++self->opens;
      return FileHandle{3};
    };
    // Serves at most chunk bytes from offset. At the end of the bytes n comes out as 0, which is
    // how end of file is signalled.
    f.readAt = [](void* c, FileHandle, uint64_t offset, uint8_t* buffer, size_t length) -> Result<size_t> {
      auto* self = static_cast<FakeFile*>(c);
      if (offset >= self->failAfter) return self->readError;
      size_t n = std::min({length, self->chunk, self->bytes.size() - static_cast<size_t>(offset)});
      std::memcpy(buffer, self->bytes.data() + offset, n);
      return n;
    };
    f.closeFile = [](void* c, FileHandle) -> Status {
      ++static_cast<FakeFile*>(c)->closes;
      return kOk;
    };
    return f;
  }
};

TEST(Sidecar, FailuresOfOpenAndReadAreClassifiedByTheirError) {
  struct Case {
    const char* name;
    Error openError;
    Error readError;
    const char* expected;
  };
  // Not found, whether at open or mid-read, and a name too long for the suffix all count as no
  // sidecar. Other open and read errors make the sidecar unreadable, and OutOfMemory is not
  // classified at all but returned as an error.
  const Case cases[] = {
      {"short reads assemble", Error::None, Error::None, "trusted"},
      {"open: not found", Error::FileNotFound, Error::None, "absent"},
      {"open: name too long for the suffix", Error::NameTooLong, Error::None, "absent"},
      {"open: access denied", Error::AccessDenied, Error::None, "unreadable"},
      {"open: out of memory", Error::OutOfMemory, Error::None, "error OutOfMemory"},
      {"read: gone", Error::None, Error::FileNotFound, "absent"},
      {"read: I/O", Error::None, Error::InputOutput, "unreadable"},
      {"read: out of memory", Error::None, Error::OutOfMemory, "error OutOfMemory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file;
    file.bytes = manifestText(kInputDigest);
    file.openError = c.openError;
    file.readError = c.readError;
    // With 7-byte chunks, the reads at offsets 0 and 7 succeed and the one at 14 fails, so the
    // failure comes after part of the manifest has been read.
    if (c.readError != Error::None) file.failAfter = 14;
    FileSystem fs = file.fs();
    // The path only names the sidecar; this fake answers any path with its one file.
    Checked checked(fs, "in.md");
    std::string actual = checked.verdict.ok() ? reasonName(*checked.verdict)
                                              : "error " + std::string(errorName(checked.verdict.error()));
    EXPECT_EQ(actual, c.expected);
    EXPECT_EQ(file.closes, file.opens);  // closed once whenever it was opened
    if (actual == "unreadable") {
      // The detail keeps the error of whichever step failed.
      Error expectedDetail = c.openError != Error::None ? c.openError : c.readError;
      EXPECT_EQ(static_cast<Error>(checked.verdict->problem.detail), expectedDetail);
    }
  }
}

TEST(Sidecar, ReportOfEachProblem) {
  struct Case {
    SidecarProblem problem;
    const char* problemText;
    const char* title;
    const char* explanation;
  };
  // For oversized, the detail is the limit that was reached, and the direction suggests twice that
  // limit: 16777216 gives 33554432. Doubling 3000000000 would leave the 32-bit range, so the
  // suggestion is held at 4294967295. At 4294967295 itself no larger limit exists, so the
  // direction changes to replacing the sidecar. For unreadable, the detail is an error code, shown
  // by its name.
  const Case cases[] = {
      {{"a/in.md.ravlin.json", static_cast<uint32_t>(Error::AccessDenied), SidecarReason::unreadable},
       "I could not read `a/in.md.ravlin.json` while checking `in.md` (AccessDenied).",
       "Make the sidecar readable or remove it",
       "Correct the sidecar's ownership and read permissions. If it is no longer authoritative, remove it and "
       "regenerate the artifact from the original source."},
      {{"a/in.md.ravlin.json", 16777216, SidecarReason::oversized},
       "`a/in.md.ravlin.json` reaches max_manifest_bytes (16777216) while checking `in.md`.",
       "Raise only the manifest limit or remove the sidecar",
       "If this sidecar is trusted, retry with --limit max_manifest_bytes=33554432. Otherwise remove it and "
       "regenerate from the original source."},
      {{"a/in.md.ravlin.json", 3000000000u, SidecarReason::oversized},
       "`a/in.md.ravlin.json` reaches max_manifest_bytes (3000000000) while checking `in.md`.",
       "Raise only the manifest limit or remove the sidecar",
       "If this sidecar is trusted, retry with --limit max_manifest_bytes=4294967295. Otherwise remove it and "
       "regenerate from the original source."},
      {{"a/in.md.ravlin.json", 4294967295u, SidecarReason::oversized},
       "`a/in.md.ravlin.json` reaches max_manifest_bytes (4294967295) while checking `in.md`.",
       "Replace or remove the oversized sidecar",
       "This sidecar exceeds the largest supported manifest limit. Remove it and convert from the original source, "
       "or produce a smaller manifest with only required preservation data."},
      {{"a/in.md.ravlin.json", 0, SidecarReason::invalid},
       "`a/in.md.ravlin.json` is not a valid supported ravlin manifest for `in.md`.", "Replace the invalid sidecar",
       "Remove this sidecar and convert again from the original source so ravlin writes the supported schema."},
      {{"a/in.md.ravlin.json", 0, SidecarReason::stale},
       "`a/in.md.ravlin.json` records a digest that does not match the current bytes of `in.md`.",
       "Regenerate or remove the stale sidecar",
       "Convert again from the original source to refresh both bytes and digest, or remove the sidecar if the "
       "artifact was intentionally edited by hand."},
  };
  // Everything except the problem text and the direction is the same for every reason: one
  // warning-level report of the conversion exit class, located at the sidecar path, with no loss
  // and no command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problemText);
    Arena arena;
    auto r = reportSidecarProblem(arena, c.problem, "in.md");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, "core.stale-or-invalid-manifest");
    EXPECT_EQ(r->title, "STALE OR INVALID MANIFEST");
    EXPECT_EQ(r->problem, c.problemText);
    EXPECT_EQ(r->consequence,
              "The conversion continued without preservation data; nothing from the manifest was trusted or "
              "applied.");
    ASSERT_TRUE(r->hasLocation);
    EXPECT_EQ(r->location.kind, LocationKind::Path);
    EXPECT_EQ(r->location.text, "a/in.md.ravlin.json");
    EXPECT_EQ(r->location.operation, "verify the adjacent manifest");
    EXPECT_EQ(r->severity, Severity::Warning);
    EXPECT_FALSE(r->hasLoss);
    EXPECT_EQ(r->exitClass, ExitClass::Conversion);
    EXPECT_EQ(r->count, 1u);
    ASSERT_EQ(r->directions.size(), 1u);
    EXPECT_EQ(r->directions[0].title, c.title);
    EXPECT_EQ(r->directions[0].explanation, c.explanation);
    EXPECT_FALSE(r->directions[0].hasCommand);
    EXPECT_FALSE(r->directions[0].hasReplacement);
  }
}

TEST(Sidecar, ReportShowsUndecodablePathsWithReplacement) {
  Arena arena;
  // Neither name is valid UTF-8. In the report, each name's undecodable part is shown with a
  // replacement character, and the finished report then passes writeReportsJson.
  SidecarProblem problem{"caf\xff.md.ravlin.json", 0, SidecarReason::stale};
  auto r = reportSidecarProblem(arena, problem, "caf\xed\xb3\xbf.md");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->problem,
            "`caf\xEF\xBF\xBD.md.ravlin.json` records a digest that does not match the current bytes of "
            "`caf\xEF\xBF\xBD.md`.");
  EXPECT_EQ(r->location.text, "caf\xEF\xBF\xBD.md.ravlin.json");
  EXPECT_TRUE(writeReportsJson(arena, std::span<const Report>(&*r, 1)).ok());
}

TEST(Sidecar, PreservationDataCheck) {
  struct Case {
    const char* name;
    uint32_t dataVersion;
    EmittedPreservation emitted;
    uint32_t maxBytes;
    const char* expected;  // the canonical data, "nothing" or "error <name>"
  };
  // When nothing is emitted there is no record, whatever the reader's version. Otherwise the
  // emitted version must equal dataVersion, and a reader version of 0 matches nothing, not even 0.
  // The size bound is inclusive and applies to the text as well as to its canonical form: [1,2] at
  // exactly 5 bytes passes, [1, 2] at 6 bytes is refused even though it would fit once canonical,
  // and 1e9 fails through its ten-byte canonical form.
  const Case cases[] = {
      {"nothing emitted", 1, {}, 100, "nothing"},
      {"nothing emitted, no version", 0, {}, 100, "nothing"},
      {"canonical form", 1, {1, R"( {"b":1, "a":[1.0]} )", true}, 100, R"({"a":[1],"b":1})"},
      {"other version", 1, {2, "1", true}, 100, "error VersionMismatch"},
      {"reader without a version", 0, {0, "1", true}, 100, "error VersionMismatch"},
      {"text too long", 1, {1, "[1, 2]", true}, 5, "error TooLarge"},
      {"text at the limit", 1, {1, "[1,2]", true}, 5, "[1,2]"},
      // "1e9" is three bytes; its canonical form "1000000000" is ten.
      {"encoding too long", 1, {1, "1e9", true}, 5, "error TooLarge"},
      {"not JSON", 1, {1, "{", true}, 100, "error InvalidJson"},
      {"empty", 1, {1, "", true}, 100, "error InvalidJson"},
      {"duplicate key", 1, {1, R"({"a":1,"a":2})", true}, 100, "error InvalidJson"},
      {"not UTF-8", 1, {1, "\"\xff\"", true}, 100, "error InvalidJson"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    Limits limits;
    limits.max_plugin_data_bytes = c.maxBytes;
    auto checked = checkPreservationData(arena, c.dataVersion, c.emitted, limits);
    std::string actual;
    if (!checked.ok()) {
      actual = "error " + std::string(errorName(checked.error()));
    } else if (!checked->present) {
      actual = "nothing";
    } else {
      // A present result carries the emitted version through unchanged.
      EXPECT_EQ(checked->version, c.emitted.version);
      actual = std::string(checked->data);
    }
    EXPECT_EQ(actual, c.expected);
  }

  // Nesting is bounded by max_manifest_depth, capped where the parser stops.
  Arena arena;
  Limits shallow;
  shallow.max_manifest_depth = 2;
  // [[[1]]] nests three deep, which is past a limit of 2, while the largest 32-bit limit accepts
  // it.
  EXPECT_EQ(checkPreservationData(arena, 1, {1, "[[[1]]]", true}, shallow).error(), Error::TooDeep);
  Limits deepest;
  deepest.max_manifest_depth = 4294967295u;
  EXPECT_TRUE(checkPreservationData(arena, 1, {1, "[[[1]]]", true}, deepest).ok());
}

TEST(Sidecar, PreservationPastALimitSaysWhatTakesIt) {
  struct Case {
    std::string data;
    uint32_t maxBytes;
    uint32_t maxDepth;
    Error error;
    uint64_t need;
    bool pastReach;
  };
  // 5000 nested arrays take 10000 bytes, inside the 20000-byte limit, so depth is what stops this
  // value.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // {"ids":["a","b"]} is 17 bytes and already canonical, so 17 is needed against a limit of 10. In
  // the bracketed case only real nesting counts: array, object, array, object makes 4 against a
  // limit of 3.
  const Case cases[] = {
      {R"({"ids":["a","b"]})", 10, 64, Error::TooLarge, 17, false},
      // Its canonical form is longer than the text.
      {"1e9", 2, 64, Error::TooLarge, 10, false},
      {"1e9", 5, 64, Error::TooLarge, 10, false},
      // Brackets inside strings are no nesting.
      {R"([{"a":["[[[", {"b":"]\"["}]}])", 100, 3, Error::TooDeep, 4, false},
      // Past what the parser follows, whatever the limit.
      {deep, 20000, 64, Error::TooDeep, 4097, true},
      // Not JSON, and too long: its length.
      {"{{{{", 2, 64, Error::TooLarge, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    Arena arena;
    Limits limits;
    limits.max_plugin_data_bytes = c.maxBytes;
    limits.max_manifest_depth = c.maxDepth;
    LimitHit hit;
    EXPECT_EQ(checkPreservationData(arena, 1, {1, c.data, true}, limits, &hit).error(), c.error);
    ASSERT_TRUE(hit.known);
    const bool bytes = c.error == Error::TooLarge;
    EXPECT_EQ(hit.id, bytes ? LimitId::max_plugin_data_bytes : LimitId::max_manifest_depth);
    // For the deep case the need is 4097, one past the 4096 levels the parser follows, and
    // pastReach says that no limit setting can reach it.
    EXPECT_EQ(hit.need, c.need);
    EXPECT_EQ(hit.pastReach, c.pastReach);
    // A value past reach has no suggestion and no retry.
    if (c.pastReach) continue;
    // The suggestion takes it.
    EXPECT_EQ(suggestedLimit(hit), c.need);
    (bytes ? limits.max_plugin_data_bytes : limits.max_manifest_depth) = static_cast<uint32_t>(c.need);
    // The retry raises only the limit that was hit, set to need. It must pass, except for the {{{{
    // case, which is not JSON and now fails as InvalidJson instead.
    auto retried = checkPreservationData(arena, 1, {1, c.data, true}, limits);
    EXPECT_TRUE(retried.ok() || retried.error() == Error::InvalidJson) << errorName(retried.error());
  }
}

}  // namespace
}  // namespace ravlin
