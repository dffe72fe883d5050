/*
 * Exercises prepareConversionInput, which takes ConversionSettings and a FileSystem, chooses the
 * input format from the from setting, the extension or the leading bytes, checks the size limit
 * and the destination, digests the input and returns a ChosenInput that closeConversionInput
 * releases. A refusal returns Error::Failed and leaves its reports in the ReportCollector, and
 * loadInputBytes later hands over the whole content. Harness prepares one conversion at a time
 * against FakeFiles, an in-memory file system that counts opens, closes and reads and fails a
 * chosen step on request; some tests use real files through posixFileSystem instead. A file is
 * streamed in chunks when it is only digested, or read whole when its reader or sniffing needs the
 * bytes, and its digest then comes from those same bytes.
 */
#include "pipeline/conversion_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "support/temp_dir.h"

namespace ravlin {
namespace {

using namespace std::string_literals;

// The UTF-8 bytes of the replacement character, joined into expected strings by adjacent-literal
// concatenation.
#define FFFD "\xEF\xBF\xBD"

// 200003 bytes: three full 64 KiB chunks and a short one. Digests by b3sum.
std::string patternBytes(size_t size = 200003) {
  std::string out(size, '\0');
  // Byte i is (i*31+7) mod 251, so i = 0, 1, 2 give 7, 38 and 69. The 251-byte period does not
  // divide 65536: each 64 KiB chunk starts 25 bytes further into the period, so no two chunks hold
  // the same bytes.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + 7) % 251);
  return out;
}
constexpr std::string_view kPatternDigest = "03e0718aaa05346125a769eca7e7c2c60f0db08647997728c80940e5d451758a";
// Digest of only the first 65536 bytes of patternBytes(), which is what a file that shrinks to one
// chunk is digested as.
constexpr std::string_view kPatternFirstChunkDigest =
    "8a6ecd551b490ce16a74373af0443ee8f3e91e76f7ab0bb1253cdb16d23a2676";
constexpr std::string_view kHelloDigest = "e7e6fb7d2869d109b62cdb1227208d4016cdaa0af6603d95223c6a698137d945";
constexpr std::string_view kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Leading bytes put at the start of test content: kZip followed by a member name makes a docx,
// pptx or xlsx container, and kCompound on its own is an unnamed compound file. The s suffix makes
// each a std::string, so + with a literal concatenates.
const std::string kZip = "PK\x03\x04"s;
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;

// --- an in-memory file system that counts and fails on request

struct FakeFiles {
  // Files by path. Handles point into this map, whose nodes stay in place as more files are added.
  std::map<std::string, std::string> files;
  // When set, every open fails with it before the path is looked up.
  Error openError = Error::None;
  Error sizeError = Error::None;
  int failRead = 0;  // the nth read fails (from 1); 0: none
  Error readError = Error::InputOutput;
  size_t maxRead = SIZE_MAX;     // reads return at most this many bytes
  size_t readable = SIZE_MAX;    // bytes still there: the file shrank after it was measured
  int opens = 0;
  int closes = 0;
  // Counts every read call, failing ones included; this is the count failRead is matched against.
  int reads = 0;
  uint64_t bytesRead = 0;
  // The largest length asked for in one successful read call, used to check the chunk size.
  size_t largestRequest = 0;
  // Indexed by the handle's fd. Each open appends an entry, so reopening a path gives a new handle
  // to the same content.
  std::vector<const std::string*> handles;
};

FakeFiles& fakeOf(void* context) { return *static_cast<FakeFiles*>(context); }

FileSystem fakeFileSystem(FakeFiles& fake) {
  FileSystem fs;
  fs.context = &fake;
  fs.openRead = [](void* ctx, std::string_view path) -> Result<FileHandle> {
    FakeFiles& f = fakeOf(ctx);
    if (f.openError != Error::None) return f.openError;
    auto it = f.files.find(std::string(path));
    if (it == f.files.end()) return Error::FileNotFound;
    // opens rises only on success, so a failed open needs no close to keep the counts equal.
    ++f.opens;
    f.handles.push_back(&it->second);
    return FileHandle{static_cast<int>(f.handles.size() - 1)};
  };
  fs.fileSize = [](void* ctx, FileHandle file) -> Result<uint64_t> {
    FakeFiles& f = fakeOf(ctx);
    if (f.sizeError != Error::None) return f.sizeError;
    // Reports the full size even when readable is smaller; this is how a file that shrank after it
    // was measured is simulated.
    return uint64_t{f.handles.at(file.fd)->size()};
  };
  fs.readAt = [](void* ctx, FileHandle file, uint64_t offset, uint8_t* buffer, size_t length) -> Result<size_t> {
    FakeFiles& f = fakeOf(ctx);
    // failRead counts from 1, so with failRead 3 the first two reads succeed.
    if (++f.reads == f.failRead) return f.readError;
    f.largestRequest = std::max(f.largestRequest, length);
    const std::string& bytes = *f.handles.at(file.fd);
    size_t end = std::min(bytes.size(), f.readable);
    // Returning zero bytes at or past the end is the end-of-file answer the reader sees.
    if (offset >= end) return size_t{0};
    // Serves the least of the request, maxRead and what is left, so a small maxRead forces short
    // reads.
    size_t n = std::min({length, f.maxRead, static_cast<size_t>(end - offset)});
    std::memcpy(buffer, bytes.data() + offset, n);
    f.bytesRead += n;
    return n;
  };
  fs.closeFile = [](void* ctx, FileHandle) -> Status {
    ++fakeOf(ctx).closes;
    return kOk;
  };
  return fs;
}

// --- the fixture

struct Request {
  InputKind kind = InputKind::Bytes;
  std::string name;  // the bytes input's name or the input path
  std::string content;
  // Null means the option was not given.
  const char* from = nullptr;
  const char* to = nullptr;
};

// One conversion's input side: its arena, collector, files and settings.
struct Harness {
  // The allocator can be replaced so that the memory test can hand in a failing one.
  explicit Harness(const Allocator& allocator = generalAllocator()) : arena(allocator) {}

  Arena arena;
  ReportCollector collector{arena, 4, 64};
  FakeFiles fake;
  // Declared after fake, so the file system's context points at a member that is already
  // constructed.
  FileSystem fs = fakeFileSystem(fake);
  ConversionSettings settings;
  // Names and bytes of every request so far: earlier inputs borrow them.
  std::deque<std::string> held;

  // Overwrites only the input kind, the name, the bytes and the from/to options; limits,
  // destination and any other setting a test changed stay in force across calls. A bytes request
  // is passed as a view of its held copy, and a path request puts its content into the fake under
  // that path.
  Result<ChosenInput> prepare(const Request& request) {
    settings.inputKind = request.kind;
    settings.input = held.emplace_back(request.name);
    settings.inputBytes = {};
    if (request.kind == InputKind::Bytes) {
      const std::string& bytes = held.emplace_back(request.content);
      settings.inputBytes = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    } else {
      fake.files[request.name] = request.content;
    }
    settings.from = request.from ? OptionalText{true, request.from} : OptionalText{};
    settings.to = request.to ? OptionalText{true, request.to} : OptionalText{};
    return prepareConversionInput(arena, fs, settings, collector);
  }

  // Codes of the collected report groups, in collector order.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < collector.groupCount(); ++i) out.emplace_back(collector.group(i).report.code);
    return out;
  }

  // The reports as the caller receives them.
  std::string json() {
    auto finished = collector.finishReports();
    EXPECT_TRUE(finished.ok());
    auto text = writeReportsJson(arena, finished->span());
    EXPECT_TRUE(text.ok()) << "a report text is not valid UTF-8";
    return text.ok() ? std::string(*text) : std::string();
  }
};

// TEST_F bodies run as members of this fixture, so they use prepare, settings, collector and fake
// unqualified.
class ConversionEntry : public ::testing::Test, protected Harness {};

// --- format choice

TEST_F(ConversionEntry, ChoosesTheFormatByOptionExtensionAndContent) {
  const InputKind bytes = InputKind::Bytes;
  const InputKind path = InputKind::Path;
  struct Case {
    const char* what;
    Request request;
    const char* format;  // null: refused
    std::vector<std::string> codes;
    bool loaded;  // the file input was read whole for its content
  };
  const std::string docx = kZip + "word/document.xml";
  const std::string pptx = kZip + "ppt/presentation.xml";
  // A path with a known extension is taken by that extension without being read, unless its reader
  // needs the bytes (csv, text, markdown) or no known extension leaves only sniffing. Bytes inputs
  // are sniffed: a signature that disagrees with the extension wins and adds
  // core.extension-mismatch, so the same compound file is xls as a path but doc as bytes.
  // Extensions ignore case and format names do not. An unknown from is reported before to is
  // looked at, and a mismatch note already collected stays beside a later refusal.
  const std::vector<Case> cases = {
      {"empty bytes named .md", {bytes, "empty.md", ""}, "markdown", {}, false},
      {"empty bytes without a dot", {bytes, "empty", ""}, nullptr, {"core.undetectable-input-format"}, false},
      {"capital extension after two dots", {bytes, "a.tar.MD", "# hi"}, "markdown", {}, false},
      {"file .PDF is never sniffed", {path, "in/Report.PDF", "plain words"}, "pdf", {}, false},
      {"file without extension holding a docx", {path, "in/noext", docx}, "docx", {}, true},
      {"file with an unknown extension holding text", {path, "in/a.bin", "words"}, nullptr,
       {"core.undetectable-input-format"}, true},
      {"bytes .xlsx holding an unmarked zip", {bytes, "book.xlsx", kZip + "data"}, "xlsx", {}, false},
      {"bytes .doc holding a pptx", {bytes, "talk.doc", pptx}, "pptx", {"core.extension-mismatch"}, false},
      {"bytes .xls holding an unnamed compound file", {bytes, "sheet.xls", kCompound}, "doc",
       {"core.extension-mismatch"}, false},
      {"file .xls holding an unnamed compound file", {path, "sheet.xls", kCompound}, "xls", {}, false},
      {"bytes .pdf agreeing with its content", {bytes, "a.pdf", "%PDF-1.4"}, "pdf", {}, false},
      {"bytes .txt without a signature", {bytes, "a.txt", "{\\rt"}, "text", {}, false},
      {"from wins over the extension unread", {path, "a.txt", "text", "pdf"}, "pdf", {}, false},
      {"file .tsv read whole for its reader", {path, "in/t.tsv", "a\tb"}, "csv", {}, true},
      {"from text reads a .pdf whole", {path, "in/a.pdf", "%PDF", "text"}, "text", {}, true},
      {"file .md read whole for its reader", {path, "in/a.md", "# hi"}, "markdown", {}, true},
      {"from is case-sensitive", {bytes, "a.txt", "x", "PDF"}, nullptr, {"core.unknown-input-format"}, false},
      {"to is case-sensitive", {bytes, "a.txt", "x", nullptr, "Markdown"}, nullptr,
       {"core.unknown-output-format"}, false},
      {"to markdown explicitly", {bytes, "a.txt", "x", nullptr, "markdown"}, "text", {}, false},
      {"both names wrong", {bytes, "a.txt", "x", "pfd", "html"}, nullptr, {"core.unknown-input-format"}, false},
      {"mismatch note stays when to is wrong", {bytes, "a.md", "%PDF", nullptr, "html"}, nullptr,
       {"core.extension-mismatch", "core.unknown-output-format"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Harness per case, so reports and open/close counts start from zero.
    Harness h;
    Result<ChosenInput> chosen = h.prepare(c.request);
    EXPECT_EQ(h.codes(), c.codes);
    if (c.format == nullptr) {
      // A refusal is Error::Failed, with the reason carried by the report codes checked above.
      EXPECT_EQ(chosen.error(), Error::Failed);
    } else {
      ASSERT_TRUE(chosen.ok()) << errorName(chosen.error());
      EXPECT_EQ(chosen->format->format, c.format);
      EXPECT_EQ(chosen->input.loaded, c.loaded);
      // Closing the accepted input is what balances opens and closes in the check below.
      closeConversionInput(chosen->input);
    }
    EXPECT_EQ(h.fake.closes, h.fake.opens);
  }
}

TEST_F(ConversionEntry, MismatchAndSuggestionReportsNameTheSource) {
  ASSERT_TRUE(prepare({InputKind::Bytes, "talk.doc", kZip + "ppt/presentation.xml"}).ok());
  std::string text = json();
  EXPECT_NE(text.find("The file name says doc, but the bytes carry a pptx signature."), std::string::npos);
  // The mismatch report's sample locates the problem by the source name.
  EXPECT_NE(text.find(R"("samples":[{"kind":"logical","location":"talk.doc"}])"), std::string::npos) << text;

  Harness second;
  // A misspelled from is refused with a suggestion. Its direction is a four-part command with the
  // suggested format third and the input name last.
  ASSERT_EQ(second.prepare({InputKind::Bytes, "talk.doc", "x", "markdwn"}).error(), Error::Failed);
  ASSERT_EQ(second.collector.groupCount(), 1u);
  const Report& r = second.collector.group(0).report;
  EXPECT_EQ(r.problem, "I do not recognize `markdwn` as an input format. Did you mean `markdown`?");
  ASSERT_EQ(r.directions[0].command.size(), 4u);
  EXPECT_EQ(r.directions[0].command[2], "markdown");
  EXPECT_EQ(r.directions[0].command[3], "talk.doc");
}

// --- bounds

TEST_F(ConversionEntry, BytesInputExactlyAtTheLimitPassesOneMoreIsRefused) {
  // The limit is inclusive: 11 bytes pass at a limit of 11 and fail at 10.
  settings.limits.max_input_bytes = 11;
  Result<ChosenInput> chosen = prepare({InputKind::Bytes, "hello.txt", "Hello world"});
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->input.digestHex(), kHelloDigest);
  EXPECT_EQ(chosen->input.source.name, "hello.txt");
  // A bytes input has a name but no file and no input path.
  EXPECT_FALSE(chosen->input.source.isFile);
  EXPECT_TRUE(chosen->input.inputPath.empty());

  settings.limits.max_input_bytes = 10;
  // Same harness, but the accepted call left no reports, so this refusal's report is the only
  // group.
  EXPECT_EQ(prepare({InputKind::Bytes, "hello.txt", "Hello world"}).error(), Error::Failed);
  ASSERT_EQ(codes(), std::vector<std::string>{"core.input-too-large"});
  const Report& r = collector.group(0).report;
  EXPECT_EQ(r.problem, "`hello.txt` is 11 bytes, which exceeds max_input_bytes (10).");
  // The direction suggests exactly the input's size as the new limit.
  EXPECT_NE(r.directions[0].explanation.find("--limit max_input_bytes=11 "), std::string_view::npos);
}

TEST_F(ConversionEntry, FileInputOverTheLimitIsRefusedBeforeAnyRead) {
  settings.limits.max_input_bytes = 200003;
  Result<ChosenInput> chosen = prepare({InputKind::Path, "in/big.md", patternBytes()});
  ASSERT_TRUE(chosen.ok());
  closeConversionInput(chosen->input);

  settings.limits.max_input_bytes = 200002;
  // Clears the reads of the accepted call so that only the refusal's own reads are counted.
  fake.reads = 0;
  EXPECT_EQ(prepare({InputKind::Path, "in/big.md", patternBytes()}).error(), Error::Failed);
  // The size comes from fileSize, so the refusal needs no read.
  EXPECT_EQ(fake.reads, 0);
  // One close comes from closeConversionInput above and one from the refusal itself.
  EXPECT_EQ(fake.closes, 2);
  ASSERT_EQ(codes(), std::vector<std::string>{"core.input-too-large"});
  const Report& r = collector.group(0).report;
  EXPECT_EQ(r.problem, "`in/big.md` is 200003 bytes, which exceeds max_input_bytes (200002).");
  EXPECT_EQ(r.location.text, "in/big.md");
  EXPECT_NE(r.directions[0].explanation.find("--limit max_input_bytes=200003 "), std::string_view::npos);
}

// --- digest

TEST_F(ConversionEntry, DigestStreamsTheFileInChunksAndMatchesB3sum) {
  fake.maxRead = 1000;  // short reads are retried within a chunk
  Result<ChosenInput> chosen = prepare({InputKind::Path, "dir/sub/pattern.pdf", patternBytes()});
  ASSERT_TRUE(chosen.ok());
  const ConversionInput& input = chosen->input;
  EXPECT_EQ(input.digestHex(), kPatternDigest);
  // No request exceeds 64 KiB, so the file is digested in chunks rather than loaded whole.
  EXPECT_LE(fake.largestRequest, 65536u);
  // Every byte is read exactly once.
  EXPECT_EQ(fake.bytesRead, 200003u);
  EXPECT_FALSE(input.loaded);  // its reader reads at offsets: never loaded here
  EXPECT_TRUE(input.source.isFile);
  EXPECT_EQ(input.source.size(), 200003u);
  // The source name is the path's last component, while inputPath keeps the whole path.
  EXPECT_EQ(input.source.name, "pattern.pdf");
  EXPECT_EQ(input.inputPath, "dir/sub/pattern.pdf");

  Result<ChosenInput> fromBytes = prepare({InputKind::Bytes, "pattern.txt", patternBytes()});
  ASSERT_TRUE(fromBytes.ok());
  // A bytes input with the same content gets the same digest.
  EXPECT_EQ(fromBytes->input.digestHex(), kPatternDigest);

  fake.closes = 0;
  closeConversionInput(chosen->input);
  // A copy made after closing still shares the closed state, so closing it again does not close
  // the file a second time.
  ConversionInput copy = chosen->input;
  closeConversionInput(copy);  // every copy shares the one closed state
  EXPECT_EQ(fake.closes, 1);
}

// A file the conversion reads whole anyway (for its reader, or to sniff it)
// is read once, and its digest is that of the very bytes it hands on.
TEST_F(ConversionEntry, FileReadWholeIsReadOnceAndDigestedFromItsBytes) {
  const std::string sniffed = kZip + "word/document.xml" + patternBytes();
  char sniffedDigest[kDigestHexLength];
  // The sniffed content begins with its signature, so its digest is computed here instead of being
  // held as a constant.
  blake3Hex(sniffed.data(), sniffed.size(), sniffedDigest);
  struct Case {
    Request request;
    const char* format;
    std::string_view digest;
  };
  const Case cases[] = {
      {{InputKind::Path, "in/pattern.csv", patternBytes()}, "csv", kPatternDigest},
      {{InputKind::Path, "in/pattern.bin", patternBytes(), "text"}, "text", kPatternDigest},
      {{InputKind::Path, "in/noext", sniffed}, "docx", {sniffedDigest, kDigestHexLength}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.name);
    Harness h;
    h.fake.maxRead = 1000;  // short reads are retried
    Result<ChosenInput> chosen = h.prepare(c.request);
    ASSERT_TRUE(chosen.ok()) << errorName(chosen.error());
    EXPECT_EQ(chosen->format->format, c.format);
    EXPECT_EQ(chosen->input.digestHex(), c.digest);
    ASSERT_TRUE(chosen->input.loaded);
    // The bytes read equal the content size: the whole read also served the digest, without a
    // second pass.
    EXPECT_EQ(h.fake.bytesRead, c.request.content.size());
    Result<std::span<const uint8_t>> whole = loadInputBytes(h.arena, chosen->input, h.collector);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(whole->data()), whole->size()), c.request.content);
    // Still unchanged after loadInputBytes, which hands over the bytes already read.
    EXPECT_EQ(h.fake.bytesRead, c.request.content.size());
    closeConversionInput(chosen->input);
  }
}

TEST_F(ConversionEntry, RealFileThroughThePlatformLayer) {
  // The process id keeps this directory apart from other processes running the same test.
  std::string dir = ::testing::TempDir() + "ravlin-entry-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  {
    // The upper-case .TXT extension is still recognized as text.
    std::ofstream(dir + "/pattern.TXT", std::ios::binary) << patternBytes();
    // Flushing the temporary stream creates a zero-length file.
    std::ofstream(dir + "/empty", std::ios::binary).flush();
  }
  FileSystem real = posixFileSystem();
  settings.inputKind = InputKind::Path;
  std::string path = dir + "/pattern.TXT";
  settings.input = path;
  Result<ChosenInput> chosen = prepareConversionInput(arena, real, settings, collector);
  ASSERT_TRUE(chosen.ok()) << json();
  EXPECT_EQ(chosen->input.digestHex(), kPatternDigest);
  EXPECT_EQ(chosen->format->format, "text");
  Result<std::span<const uint8_t>> whole = loadInputBytes(arena, chosen->input, collector);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(whole->data()), whole->size()), patternBytes());
  closeConversionInput(chosen->input);

  // An empty file has a digest, no content and no signature.
  std::string empty = dir + "/empty";
  settings.input = empty;
  // With no extension and no bytes to sniff, no format can be chosen.
  EXPECT_EQ(prepareConversionInput(arena, real, settings, collector).error(), Error::Failed);
  EXPECT_EQ(codes(), std::vector<std::string>{"core.undetectable-input-format"});
  // settings.from carries over into the next call, so the same empty file is then accepted as
  // text.
  settings.from = {true, "text"};
  Result<ChosenInput> fromEmpty = prepareConversionInput(arena, real, settings, collector);
  ASSERT_TRUE(fromEmpty.ok());
  EXPECT_EQ(fromEmpty->input.digestHex(), kEmptyDigest);
  closeConversionInput(fromEmpty->input);
  std::filesystem::remove_all(dir);
}

// --- the destination, before anything is read

// A path output that exists (without overwrite), that is the input file or
// that leads to a stream is refused before a byte of the input is read.
TEST_F(ConversionEntry, DestinationIsJudgedBeforeTheInputIsRead) {
  struct Counted {
    int reads = 0;
  };
  // Static so that the lambda below, which captures nothing, can reach it.
  static const FileSystem real = posixFileSystem();
  struct Case {
    const char* what;
    InputKind kind;
    const char* output;  // in the directory
    bool overwrite;
    const char* code;  // null: accepted
    const char* named;
  };
  // The sidecar path is the output path with .ravlin.json appended, and it is checked like the
  // output itself. Being the input, directly or through a symlink, is refused even with overwrite,
  // and links to /dev/stderr or /proc/self/fd/2 count as streams.
  const Case cases[] = {
      {"output exists", InputKind::Path, "out.md", false, "core.destination-exists", "out.md"},
      {"sidecar exists", InputKind::Path, "side.md", false, "core.destination-exists", "side.md.ravlin.json"},
      {"bytes input, output exists", InputKind::Bytes, "out.md", false, "core.destination-exists", "out.md"},
      {"output is the input", InputKind::Path, "in.txt", true, "core.output-is-input", "in.txt"},
      {"output is the input, no overwrite", InputKind::Path, "in.txt", false, "core.output-is-input", "in.txt"},
      {"output is a link to the input", InputKind::Path, "link.md", true, "core.output-is-input", "link.md"},
      {"output leads to a stream", InputKind::Path, "stream.md", true, "core.output-is-a-stream", "stream.md"},
      {"bytes input, sidecar leads to a stream", InputKind::Bytes, "side2.md", true, "core.output-is-a-stream",
       "side2.md.ravlin.json"},
      {"overwrite replaces another file", InputKind::Path, "out.md", true, nullptr, nullptr},
      {"a free output", InputKind::Path, "new.md", false, nullptr, nullptr},
  };
  testing::TempDir dir;
  dir.write("in.txt", "Hello");
  dir.write("out.md", "old");
  dir.write("side.md.ravlin.json", "old");
  std::filesystem::create_symlink(dir / "in.txt", dir / "link.md");
  std::filesystem::create_symlink("/dev/stderr", dir / "stream.md");
  std::filesystem::create_symlink("/proc/self/fd/2", dir / "side2.md.ravlin.json");
  const std::string input = dir / "in.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    Counted counted;
    FileSystem fs = real;
    // The context is replaced by the read counter, and the wrapped call passes nullptr as the
    // context.
    fs.context = &counted;
    fs.readAt = [](void* ctx, FileHandle file, uint64_t offset, uint8_t* buffer, size_t length) -> Result<size_t> {
      ++static_cast<Counted*>(ctx)->reads;
      return real.readAt(nullptr, file, offset, buffer, length);
    };
    const std::string output = dir / c.output;
    h.settings.inputKind = c.kind;
    // For a bytes input the name only labels the bytes; nothing by that name is opened.
    h.settings.input = c.kind == InputKind::Path ? std::string_view(input) : std::string_view("in.txt");
    static constexpr uint8_t kHello[] = {'H', 'e', 'l', 'l', 'o'};
    if (c.kind == InputKind::Bytes) h.settings.inputBytes = kHello;
    h.settings.destination = OutputDestination::Path;
    h.settings.output = output;
    h.settings.overwrite = c.overwrite;
    Result<ChosenInput> chosen = prepareConversionInput(h.arena, fs, h.settings, h.collector);
    if (c.code == nullptr) {
      ASSERT_TRUE(chosen.ok()) << h.json();
      // An accepted path output comes with hasIdentity set.
      EXPECT_TRUE(chosen->input.hasIdentity);
      closeConversionInput(chosen->input);
      continue;
    }
    EXPECT_EQ(chosen.error(), Error::Failed);
    // No read happened before the refusal.
    EXPECT_EQ(counted.reads, 0);
    ASSERT_EQ(h.codes(), std::vector<std::string>{c.code});
    EXPECT_EQ(h.collector.group(0).report.location.text, dir / c.named);
  }
  // After all the cases, the input is unchanged, no file was created or removed, and the symlinks
  // are still links: judging the destination wrote nothing.
  std::ifstream in(dir / "in.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Hello");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"in.txt", "link.md", "out.md", "side.md.ravlin.json", "stream.md",
                                                "side2.md.ravlin.json"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "stream.md"));
}

// --- file operation failures

TEST_F(ConversionEntry, FailedFileStepsAreReportedForTheInputPathAndCloseTheFile) {
  struct Case {
    const char* step;
    Error error;
    // Arms the fake so that the named step fails with the case's error.
    void (*arm)(FakeFiles&, Error);
  };
  const Case cases[] = {
      {"open the input file", Error::AccessDenied, [](FakeFiles& f, Error e) { f.openError = e; }},
      {"stat the input file", Error::InputOutput, [](FakeFiles& f, Error e) { f.sizeError = e; }},
      {"read the input file", Error::InputOutput,
       [](FakeFiles& f, Error e) {
         // Two reads succeed before this one fails, so the failure comes after bytes were already
         // digested or loaded.
         f.failRead = 3;
         f.readError = e;
       }},
  };
  // Streamed for its digest, read whole for its reader, read whole to sniff.
  const char* paths[] = {"in/doc.pdf", "in/doc.txt", "in/doc"};
  for (const Case& c : cases) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(c.step) + " " + path);
      Harness h;
      h.fake.maxRead = 65536;  // the third read falls mid-file either way
      c.arm(h.fake, c.error);
      EXPECT_EQ(h.prepare({InputKind::Path, path, patternBytes()}).error(), Error::Failed);
      ASSERT_EQ(h.collector.groupCount(), 1u);
      const Report& r = h.collector.group(0).report;
      EXPECT_EQ(r.code, "core.file-operation-failed");
      EXPECT_EQ(r.location.operation, c.step);
      // The location is the input path as given, not its base name.
      EXPECT_EQ(r.location.text, path);
      // The problem text names the error the step failed with.
      EXPECT_NE(r.problem.find(errorName(c.error)), std::string_view::npos) << r.problem;
      EXPECT_EQ(h.fake.closes, h.fake.opens);
    }
  }
}

// A file that shrinks after it was measured is digested as far as it goes
// when it is streamed; reading it whole then ends early, which names the base
// name and Unexpected. A file read whole for its digest fails there instead,
// so no digest of fewer bytes than measured is ever handed on.
TEST_F(ConversionEntry, FileThatShrinksIsDigestedAsFarAsItGoesButCannotBeLoaded) {
  // fileSize still reports 200003 bytes, but reads stop after the first 64 KiB.
  fake.readable = 65536;
  // With from set to pdf, the file is only streamed for its digest, and that stream ends early
  // without a report.
  Result<ChosenInput> chosen = prepare({InputKind::Path, "in/shrunk.bin", patternBytes(), "pdf"});
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->input.digestHex(), kPatternFirstChunkDigest);
  EXPECT_EQ(collector.groupCount(), 0u);

  // Loading the file whole then meets the early end and refuses with Unexpected, located by the
  // base name; loaded stays false.
  EXPECT_EQ(loadInputBytes(arena, chosen->input, collector).error(), Error::Failed);
  EXPECT_FALSE(chosen->input.loaded);
  ASSERT_EQ(codes(), std::vector<std::string>{"core.file-operation-failed"});
  const Report& r = collector.group(0).report;
  EXPECT_EQ(r.location.text, "shrunk.bin");
  EXPECT_EQ(r.location.operation, "read the input file");
  EXPECT_EQ(r.problem, "I could not read the input file: the operating system reported `Unexpected`.");
  closeConversionInput(chosen->input);

  // The same early end while reading whole for a reader or for sniffing
  // refuses the input and closes the file.
  for (const char* from : {"text", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(from ? from : "sniffed");
    Harness h;
    h.fake.readable = 65536;
    EXPECT_EQ(h.prepare({InputKind::Path, "in/shrunk.bin", patternBytes(), from}).error(), Error::Failed);
    ASSERT_EQ(h.codes(), std::vector<std::string>{"core.file-operation-failed"});
    const Report& whole = h.collector.group(0).report;
    EXPECT_EQ(whole.location.text, "in/shrunk.bin");  // read while bounding: the input path
    EXPECT_EQ(whole.location.operation, "read the input file");
    EXPECT_EQ(whole.problem, "I could not read the input file: the operating system reported `Unexpected`.");
    EXPECT_EQ(h.fake.closes, h.fake.opens);
  }
}

// A large file read whole is read in pieces side by side: its bytes are the
// file's, and a failure or an early end in any piece refuses the input as
// one read from the start would.
TEST_F(ConversionEntry, LargeFileReadInPiecesIsReadAsOne) {
  // Static so that the readAt wrapper, which captures nothing, can reach these. The atomics may be
  // read by pieces running side by side.
  static const FileSystem real = posixFileSystem();
  static std::atomic<uint64_t> failAt;
  static std::atomic<uint64_t> endAt;
  FileSystem fs = real;
  // The POSIX layer allows concurrent reads, which is what lets a large file be read in pieces.
  ASSERT_TRUE(fs.concurrentReads);
  // Fails any read whose range passes failAt, answers 0 at or past endAt, and trims a read that
  // crosses endAt, so the file appears to be endAt bytes long.
  fs.readAt = [](void*, FileHandle file, uint64_t offset, uint8_t* buffer, size_t length) -> Result<size_t> {
    if (offset + length > failAt.load()) return Error::InputOutput;
    if (offset >= endAt.load()) return size_t{0};
    if (length > endAt.load() - offset) length = static_cast<size_t>(endAt.load() - offset);
    return real.readAt(nullptr, file, offset, buffer, length);
  };
  // 9 MiB and 4321 bytes, 9441505 in all. The i/4096 term shifts the letter sequence every 4096
  // bytes.
  std::string content((9u << 20) + 4321, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  testing::TempDir dir;
  dir.write("big.txt", content);
  const std::string path = dir / "big.txt";
  char expected[kDigestHexLength];
  blake3Hex(content.data(), content.size(), expected);
  struct Case {
    const char* what;
    uint64_t failAt;
    uint64_t endAt;
    Error error;  // None: read
  };
  const uint64_t never = UINT64_MAX;
  // failAt 0 makes every read fail, while content.size() - 10 fails only reads that reach the last
  // ten bytes. An endAt short of the size makes the file end early, which is reported as
  // Unexpected.
  const Case cases[] = {
      {"whole", never, never, Error::None},
      {"fails at the start", 0, never, Error::InputOutput},
      {"fails in the last piece", content.size() - 10, never, Error::InputOutput},
      {"ends in the second piece", never, 3u << 20, Error::Unexpected},
      {"ends one byte short", never, content.size() - 1, Error::Unexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the conversion starts, so every piece sees the case's values.
    failAt = c.failAt;
    endAt = c.endAt;
    Harness h;
    h.settings.inputKind = InputKind::Path;
    h.settings.input = path;
    // from text makes the file be read whole.
    h.settings.from = OptionalText{true, "text"};
    Result<ChosenInput> chosen = prepareConversionInput(h.arena, fs, h.settings, h.collector);
    if (c.error == Error::None) {
      ASSERT_TRUE(chosen.ok()) << h.json();
      ASSERT_TRUE(chosen->input.loaded);
      EXPECT_TRUE(std::equal(content.begin(), content.end(), chosen->input.loadedBytes.begin(),
                             chosen->input.loadedBytes.end()));
      EXPECT_EQ(chosen->input.digestHex(), std::string_view(expected, kDigestHexLength));
      closeConversionInput(chosen->input);
      continue;
    }
    EXPECT_EQ(chosen.error(), Error::Failed);
    ASSERT_EQ(h.codes(), std::vector<std::string>{"core.file-operation-failed"});
    const Report& r = h.collector.group(0).report;
    EXPECT_EQ(r.location.operation, "read the input file");
    EXPECT_NE(r.problem.find(errorName(c.error)), std::string_view::npos) << r.problem;
  }
}

TEST_F(ConversionEntry, LoadedBytesAreReadOnceAndShared) {
  Result<ChosenInput> chosen = prepare({InputKind::Path, "in/noext", kZip + "xl/workbook.xml"});
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->format->format, "xlsx");
  ASSERT_TRUE(chosen->input.loaded);
  int reads = fake.reads;
  Result<std::span<const uint8_t>> again = loadInputBytes(arena, chosen->input, collector);
  ASSERT_TRUE(again.ok());
  // The same memory comes back, not a copy, and nothing more is read.
  EXPECT_EQ(again->data(), chosen->input.loadedBytes.data());
  EXPECT_EQ(fake.reads, reads);
  closeConversionInput(chosen->input);

  // Nothing is read for an empty file, however often it is asked for.
  Result<ChosenInput> empty = prepare({InputKind::Path, "in/empty", "", "text"});
  ASSERT_TRUE(empty.ok());
  reads = fake.reads;
  ASSERT_TRUE(loadInputBytes(arena, empty->input, collector).ok());
  EXPECT_TRUE(empty->input.loaded);
  EXPECT_EQ(fake.reads, reads);
  closeConversionInput(empty->input);
}

// --- names

TEST(ConversionEntryBaseName, TakesTheLastComponent) {
  struct Case {
    std::string_view path;
    std::string_view name;
  };
  const Case cases[] = {
      {"notes.md", "notes.md"},        {"dir/sub/notes.md", "notes.md"}, {"dir\\notes.md", "notes.md"},
      {"dir/notes.md//", "notes.md"},  {"/", ""},                        {"C:\\", ""},
      {"c:", ""},                      {"\\\\server\\share", ""},        {"\\\\server\\share\\a.md", "a.md"},
      {"//tmp/a.md", "a.md"},          {"", ""},                         {"C:\\docs\\a.md", "a.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathBaseName(c.path), c.name) << c.path;
}

// Paths reach the engine as generalized UTF-8; the source name feeds every
// report and the manifest, so it is kept as valid UTF-8 from the start.
TEST_F(ConversionEntry, SourceNameThatIsNotUtf8IsShownWithReplacementCharacters) {
  Result<ChosenInput> chosen = prepare({InputKind::Path, "dir/caf\xE9.MD", "# hi"});
  ASSERT_TRUE(chosen.ok());
  // The byte that is not UTF-8 is replaced in the displayed name.
  EXPECT_EQ(chosen->input.source.name, "caf" FFFD ".MD");
  EXPECT_EQ(chosen->input.inputPath, "dir/caf\xE9.MD");  // the file system still gets the real bytes
  EXPECT_EQ(chosen->format->format, "markdown");
  closeConversionInput(chosen->input);

  // A name with no known extension and content without a signature is undetectable. The report
  // shows the name with a replacement character.
  EXPECT_EQ(prepare({InputKind::Path, "dir/x\xED\xB3\xBF", "??"}).error(), Error::Failed);
  std::string text = json();
  EXPECT_NE(text.find("`x" FFFD "` is:"), std::string::npos) << text;

  // Two bytes against a limit of one refuses the file, and the JSON path field carries the
  // replaced name as well.
  settings.limits.max_input_bytes = 1;
  EXPECT_EQ(prepare({InputKind::Path, "dir/\xFF.txt", "ab"}).error(), Error::Failed);
  text = json();
  EXPECT_NE(text.find(R"("path":"dir/)" FFFD R"(.txt")"), std::string::npos) << text;
}

// --- memory

TEST_F(ConversionEntry, RunningOutOfMemoryAnywhereClosesTheFileAndReportsNothingHalfMade) {
  // A sniffed file, a bytes input that draws a mismatch report, and a misspelled from that draws a
  // suggestion, so allocation fails inside each kind of work.
  const Request requests[] = {
      {InputKind::Path, "in/noext", kZip + "ppt/presentation.xml"},
      {InputKind::Bytes, "talk.doc", kZip + "ppt/presentation.xml"},
      {InputKind::Path, "in/a.txt", "x", "markdwn"},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    bool completed = false;
    // Each round builds a FailingAllocator with the next failAt, until a run ends in success or a
    // refusal; 200 rounds bound the search.
    for (int64_t failAt = 0; failAt < 200 && !completed; ++failAt) {
      testing::FailingAllocator failing(failAt);
      Harness h(failing.allocator());
      Result<ChosenInput> chosen = h.prepare(request);
      if (chosen.ok()) {
        closeConversionInput(chosen->input);
        completed = true;
      } else if (chosen.error() == Error::Failed) {
        // A refusal is only ever complete: one report, no lost allocation.
        EXPECT_FALSE(failing.failed()) << failAt;
        EXPECT_EQ(h.collector.groupCount(), 1u) << failAt;
        completed = true;
      } else {
        // Any other outcome must be OutOfMemory, returned as an error rather than as a report.
        ASSERT_EQ(chosen.error(), Error::OutOfMemory) << failAt;
      }
      // Whatever the outcome, every opened file was closed.
      EXPECT_EQ(h.fake.closes, h.fake.opens) << failAt;
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace ravlin
