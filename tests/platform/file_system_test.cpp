/*
 * Tests the POSIX file system layer against a real temporary directory: errno mapping, conversion
 * of escaped path bytes, positional reads, existence checks, directory creation, descriptor-link
 * detection, listing, and the staged-file cycle of create, write, commit and discard with its
 * hidden temporary names. Most tests use posixFileSystem() as it is. faultyFileSystem() copies it
 * and swaps single callbacks, keeping per-test state in a Faults struct reached through the
 * context pointer. Tests that open handles count /proc/self/fd before and after, showing that
 * failing paths close what they opened too. Fork-based tests check process identity in a child and
 * report through its exit status.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "support/killed_writer.h"
#include "support/temp_dir.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ravlin {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// The three-byte form of U+DCFF: how Python hands over the byte 0xFF.
#define ESCAPED_FF "\xED\xB3\xBF"


// Binary mode writes the bytes unchanged, so a name or body with raw bytes reaches the system as
// given; the file is flushed and closed when the stream leaves scope.
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened yields an empty string, because the failed stream ends the
// iteration at once.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The iterator's own directory descriptor may show in the listing, but it does so in every call,
// so only the difference between two counts is meaningful.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// ".<destination>.<16 hex digits>.<process id>.<process start>.partial",
// written by this process.
bool isTemporaryName(const std::string& name, const std::string& destination) {
  // The prefix check needs the whole destination after the dot. A name whose kept part was
  // shortened therefore fails here, and parsed.kept must also equal the destination exactly.
  const std::string prefix = "." + destination + ".";
  OwnName parsed;
  if (!name.starts_with(prefix) || !parseOwnName(name, &parsed) || parsed.kind != OwnKind::partial ||
      parsed.kept != destination) {
    return false;
  }
  // Only a name carrying this process's pid and start time counts, so another writer's leftover is
  // not taken for the test's own temporary.
  return parsed.writer == posixFileSystem().currentWriter(nullptr);
}

// The real file system with some operations replaced. The POSIX operations
// ignore the context, so the replacements may use it for their state.
struct Faults {
  int randomCalls = 0;
  uint8_t fixedRandom[2] = {0x01, 0x01};  // first draw, every later draw
  size_t writeChunk = 0;                  // 0: whole writes
  // Makes renameNoReplace fail with Unsupported, so a commit has to take the linkName path.
  bool renameUnsupported = false;
  // Every write then reports zero bytes written without an error.
  bool writeNothing = false;
  // Counts linkName calls, which shows whether a commit fell back from rename to link.
  int linkCalls = 0;
};

// The returned table keeps a pointer to faults, which must outlive it. Each replacement forwards
// to a fresh posixFileSystem() with a null context. random is swapped only when fixRandom is set,
// so other tests keep real draws.
FileSystem faultyFileSystem(Faults& faults, bool fixRandom) {
  FileSystem fs = posixFileSystem();
  fs.context = &faults;
  if (fixRandom) {
    fs.random = [](void* ctx, void* out, size_t size) {
      auto* f = static_cast<Faults*>(ctx);
      // Fills the whole request with one byte: fixedRandom[0] on the first call, fixedRandom[1] on
      // each later one. Eight bytes of 0xa2 thus render as a2a2a2a2a2a2a2a2 in a name.
      std::memset(out, f->fixedRandom[f->randomCalls == 0 ? 0 : 1], size);
      ++f->randomCalls;
      return true;
    };
  }
  fs.write = [](void* ctx, FileHandle file, const uint8_t* data, size_t length) -> Result<size_t> {
    auto* f = static_cast<Faults*>(ctx);
    // Zero bytes with no error stands for a full file; writeStagedFile has to turn this into
    // NoSpaceLeft rather than retry forever.
    if (f->writeNothing) return size_t{0};
    // With writeChunk 3, a 1000-byte request writes only 3 bytes per call, so the caller must
    // loop: 333 calls of 3 bytes and a final call of 1.
    size_t n = f->writeChunk != 0 && length > f->writeChunk ? f->writeChunk : length;
    return posixFileSystem().write(nullptr, file, data, n);
  };
  fs.renameNoReplace = [](void* ctx, DirectoryHandle dir, std::string_view from, std::string_view to) -> Status {
    if (static_cast<Faults*>(ctx)->renameUnsupported) return Error::Unsupported;
    return posixFileSystem().renameNoReplace(nullptr, dir, from, to);
  };
  fs.linkName = [](void* ctx, DirectoryHandle dir, std::string_view from, std::string_view to) -> Status {
    // Counts the call and then really links, so the fallback both happens and succeeds.
    ++static_cast<Faults*>(ctx)->linkCalls;
    return posixFileSystem().linkName(nullptr, dir, from, to);
  };
  return fs;
}

// Both ETXTBSY and EBUSY map to FileBusy, and both EMFILE and ENFILE to TooManyOpenFiles; codes
// without an entry of their own, such as EINVAL and EOPNOTSUPP, give Unknown.
TEST(FileSystemErrors, MapsErrnoToReportNames) {
  const std::pair<int, Error> cases[] = {
      {ENOENT, Error::FileNotFound},      {ENOTDIR, Error::NotDir},          {EISDIR, Error::IsDir},
      {EACCES, Error::AccessDenied},      {EPERM, Error::PermissionDenied},  {EROFS, Error::ReadOnlyFileSystem},
      {ENOSPC, Error::NoSpaceLeft},       {EDQUOT, Error::DiskQuota},        {EFBIG, Error::FileTooBig},
      {EEXIST, Error::PathAlreadyExists}, {ENAMETOOLONG, Error::NameTooLong}, {ELOOP, Error::SymLinkLoop},
      {ETXTBSY, Error::FileBusy},         {EBUSY, Error::FileBusy},          {EIO, Error::InputOutput},
      {EMFILE, Error::TooManyOpenFiles},  {ENFILE, Error::TooManyOpenFiles}, {EXDEV, Error::CrossDevice},
      {ENOMEM, Error::SystemResources},   {EINVAL, Error::Unknown},          {EOPNOTSUPP, Error::Unknown},
  };
  for (auto [code, error] : cases) EXPECT_EQ(errorFromErrno(code), error) << code;
}

TEST(FileSystemPath, GivesTheOperatingSystemItsBytes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"dir/caf" ESCAPED_FF ".md", "dir/caf\xFF.md"},
      {"\xED\xB2\x80", "\x80"},                      // U+DC80, the lowest escaped byte
      {"\xED\xB3\x80\xED\xB2\xBF", "\xC0\xBF"},      // U+DCC0 U+DCBF
      {"\xED\xA0\x80", "\xED\xA0\x80"},              // other lone surrogates stay as they are
      {"\xED\xB3", "\xED\xB3"},                      // a cut-off form is not an escape
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    char out[64];
    // length starts at a value no case produces, so a call that left it unset would fail the
    // comparison.
    size_t length = 99;
    ASSERT_TRUE(toSystemPath(c.in, out, sizeof out, &length).ok());
    EXPECT_EQ(std::string_view(out, length), c.out);
    // The result is NUL-terminated at out[length], so the buffer must hold length + 1 bytes.
    EXPECT_EQ(out[length], '\0');
  }
  char small[4];
  size_t length;
  // small has four bytes: three characters plus the terminator fit, while four characters give
  // NameTooLong.
  EXPECT_TRUE(toSystemPath("abc", small, sizeof small, &length).ok());
  EXPECT_EQ(toSystemPath("abcd", small, sizeof small, &length).error(), Error::NameTooLong);
  // Three bytes that become one still fit.
  EXPECT_TRUE(toSystemPath("ab" ESCAPED_FF, small, sizeof small, &length).ok());
  // A path with an embedded NUL is refused with FileNotFound.
  EXPECT_EQ(toSystemPath(std::string_view("a\0b", 3), small, sizeof small, &length).error(), Error::FileNotFound);
}

TEST(FileSystemRead, ReadsAtOffsetsThroughThePositionalCallback) {
  TempDir dir;
  writeFile(dir / "in.txt", "0123456789");
  FileSystem fs = posixFileSystem();
  auto file = fs.openRead(fs.context, dir / "in.txt");
  ASSERT_TRUE(file.ok());
  auto size = fs.fileSize(fs.context, *file);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 10u);

  // readFileAt reads through this pair of table and handle rather than through a raw descriptor.
  ReadableFile readable{&fs, *file};
  uint8_t buffer[8];
  // Asking for 8 bytes at offset 6 of a 10-byte file returns only the 4 that remain.
  auto n = readFileAt(&readable, 6, buffer, sizeof buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), *n), "6789");
  // At the end of the file the read returns 0 bytes, not an error.
  n = readFileAt(&readable, 10, buffer, sizeof buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  // At UINT64_MAX, where offset plus length would wrap around, the result is still an empty read.
  n = readFileAt(&readable, UINT64_MAX, buffer, sizeof buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(fs.closeFile(fs.context, *file).ok());
}

TEST(FileSystemRead, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // A FIFO opened for reading could block until a writer appears; the case below expects a refusal
  // instead.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  writeFile(dir / "plain", "x");
  // Counted after the fixtures exist, so only descriptors left by the refused opens would change
  // the count.
  size_t before = openDescriptors();
  FileSystem fs = posixFileSystem();
  const std::pair<std::string, Error> cases[] = {
      {dir.path(), Error::IsDir},
      {dir / "fifo", Error::NotRegularFile},  // and does not wait for a writer
      {"/dev/null", Error::NotRegularFile},
      {dir / "missing", Error::FileNotFound},
      {dir / "plain/child", Error::NotDir},
  };
  for (const auto& [path, error] : cases) {
    auto file = fs.openRead(fs.context, path);
    ASSERT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.error(), error) << path;
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(FileSystemRead, OpensANameWithAnUndecodableByte) {
  TempDir dir;
  // The name on disk holds the raw byte; the lookups below reach it only through its escaped form.
  writeFile(dir / "caf\xFF.txt", "raw name");
  FileSystem fs = posixFileSystem();
  EXPECT_TRUE(fs.exists(fs.context, dir / "caf" ESCAPED_FF ".txt").ok());
  auto file = fs.openRead(fs.context, dir / "caf" ESCAPED_FF ".txt");
  ASSERT_TRUE(file.ok());
  uint8_t buffer[16];
  auto n = fs.readAt(fs.context, *file, 0, buffer, sizeof buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), *n), "raw name");
  EXPECT_TRUE(fs.closeFile(fs.context, *file).ok());
}

// Only an entry of a descriptor table, by whatever links, is one; a path
// that merely looks like one, the table itself or a link that goes nowhere
// is not.
TEST(FileSystemPaths, TellsADescriptorLink) {
  TempDir dir;
  const FileSystem fs = posixFileSystem();
  // Uses the real pid so that a look-alike directory can mirror /proc/<pid>/fd exactly.
  const std::string self = std::to_string(getpid());
  // dir/<pid>/fd/1 is an ordinary file, not a table entry, and must not count as a descriptor
  // link.
  stdfs::create_directories(dir / (self + "/fd"));
  writeFile(dir / (self + "/fd/1"), "a file");
  // out and hop (a link to a link) reach a real entry; fds reaches the table itself; closed names
  // an entry number; loop points at itself; file reaches the look-alike.
  stdfs::create_symlink("/proc/self/fd/1", dir / "out");
  stdfs::create_symlink("out", dir / "hop");
  stdfs::create_symlink("/proc/self/fd", dir / "fds");
  stdfs::create_symlink("/proc/self/fd/999999", dir / "closed");
  stdfs::create_symlink("loop", dir / "loop");
  stdfs::create_symlink(dir / (self + "/fd/1"), dir / "file");
  // The expected value is the descriptor number, or -1 where the path is not a descriptor link.
  const std::pair<std::string, int> cases[] = {
      {"/proc/self/fd/2", 2},
      {"/dev/stderr", 2},
      {"/proc/" + self + "/task/" + self + "/fd/1", 1},
      {dir / "hop", 1},
      {dir / "fds/2", 2},
      {dir / "closed", 999999},  // an entry whatever it holds: never a file to replace
      {"/proc/self/fdinfo/1", -1},
      {"/proc/self/fd", -1},
      {"/proc/self/fd/", -1},
      {dir / (self + "/fd/1"), -1},  // a folder named like a table
      {dir / "file", -1},
      {dir / "loop", -1},
      {dir / "missing", -1},
      {"", -1},
  };
  for (const auto& [path, descriptor] : cases) {
    EXPECT_EQ(fs.descriptorLink(fs.context, path), descriptor) << path;
  }
}

TEST(FileSystemPaths, ExistsAndCreateDirectories) {
  TempDir dir;
  FileSystem fs = posixFileSystem();
  writeFile(dir / "file", "x");
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(fs.exists(fs.context, dir / "file").ok());
  // A dangling link still occupies its name.
  EXPECT_TRUE(fs.exists(fs.context, dir / "dangling").ok());
  EXPECT_EQ(fs.exists(fs.context, dir / "missing").error(), Error::FileNotFound);
  EXPECT_EQ(fs.exists(fs.context, dir / "file/x").error(), Error::NotDir);

  // Doubled and trailing slashes are accepted.
  EXPECT_TRUE(fs.createDirectories(fs.context, dir / "a/b//c/").ok());
  EXPECT_TRUE(stdfs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(fs.createDirectories(fs.context, dir / "a/b").ok());  // already there
  EXPECT_TRUE(fs.createDirectories(fs.context, dir / "caf" ESCAPED_FF "_media").ok());
  EXPECT_TRUE(stdfs::is_directory(dir / "caf\xFF_media"));
  // An existing file where a directory is wanted gives NotDir, also when it sits deeper in the
  // path.
  EXPECT_EQ(fs.createDirectories(fs.context, dir / "file").error(), Error::NotDir);
  EXPECT_EQ(fs.createDirectories(fs.context, dir / "file/sub/deeper").error(), Error::NotDir);

  EXPECT_TRUE(fs.removeFile(fs.context, dir / "file").ok());
  // A second removal of the same name reports FileNotFound.
  EXPECT_EQ(fs.removeFile(fs.context, dir / "file").error(), Error::FileNotFound);
}

TEST(FileSystemStaged, CommitsUnderTheDestinationName) {
  // replace, destination already there, rename flag unsupported (link fallback)
  struct Case {
    bool replace;
    bool existing;
    bool unsupported;
    Error expected;
  };
  const Case cases[] = {
      {false, false, false, Error::None},
      {false, true, false, Error::PathAlreadyExists},
      {false, false, true, Error::None},
      {false, true, true, Error::PathAlreadyExists},
      {true, false, false, Error::None},
      {true, true, false, Error::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "replace " << c.replace << " existing " << c.existing << " unsupported "
                                    << c.unsupported);
    TempDir dir;
    if (c.existing) writeFile(dir / "out.md", "old");
    Faults faults;
    faults.renameUnsupported = c.unsupported;
    FileSystem fs = faultyFileSystem(faults, false);
    size_t before = openDescriptors();
    std::string destination = dir / "out.md";
    auto staged = createStagedFile(fs, destination);
    ASSERT_TRUE(staged.ok());
    ASSERT_TRUE(writeStagedFile(fs, *staged, "new", 3).ok());
    // Before the commit, the directory holds the destination (if any) and exactly one hidden
    // temporary of this process.
    std::set<std::string> names = dir.names();
    names.erase("out.md");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(isTemporaryName(*names.begin(), "out.md")) << *names.begin();

    // With replace false, an existing destination is kept and PathAlreadyExists is returned,
    // whether the rename works or the link fallback is used.
    Status committed = commitStagedFile(fs, *staged, c.replace);
    EXPECT_EQ(committed.error(), c.expected);
    // The link path is taken only when rename reported Unsupported.
    EXPECT_EQ(faults.linkCalls, c.unsupported ? 1 : 0);
    // Discarding after a commit, whether it succeeded or failed, leaves no temporary behind.
    discardStagedFile(fs, *staged);
    EXPECT_EQ(dir.names(), std::set<std::string>{"out.md"});
    // The destination holds the new bytes only when the commit succeeded.
    EXPECT_EQ(readFile(destination), c.expected == Error::None ? "new" : "old");
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST(FileSystemStaged, WritesANameWithAnUndecodableByte) {
  TempDir dir;
  FileSystem fs = posixFileSystem();
  std::string destination = dir / "caf" ESCAPED_FF ".md";
  auto staged = createStagedFile(fs, destination);
  ASSERT_TRUE(staged.ok());
  ASSERT_TRUE(writeStagedFile(fs, *staged, "body", 4).ok());
  ASSERT_TRUE(commitStagedFile(fs, *staged, false).ok());
  discardStagedFile(fs, *staged);
  EXPECT_EQ(dir.names(), std::set<std::string>{"caf\xFF.md"});
  EXPECT_EQ(readFile(dir / "caf\xFF.md"), "body");
}

TEST(FileSystemStaged, DrawsANewNameWhenOneIsTaken) {
  TempDir dir;
  const StagedWriter me = posixFileSystem().currentWriter(nullptr);
  const std::string writer = "." + std::to_string(me.pid) + "." + std::to_string(me.start);
  // Eight 0x01 bytes in hex, followed by this process's writer: exactly the name the first fixed
  // draw will produce.
  const std::string taken = ".out.md.0101010101010101" + writer + ".partial";
  writeFile(dir / taken, "someone else's");
  Faults faults;
  // The first draw collides with the taken name; the second, with a different byte, does not.
  faults.fixedRandom[0] = 0x01;
  faults.fixedRandom[1] = 0xa2;
  FileSystem fs = faultyFileSystem(faults, true);
  const std::string destination = dir / "out.md";  // the staged file borrows it
  auto staged = createStagedFile(fs, destination);
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(staged->temporary(), ".out.md.a2a2a2a2a2a2a2a2" + writer + ".partial");
  // Two draws: one that collided and one that was used.
  EXPECT_EQ(faults.randomCalls, 2);
  discardStagedFile(fs, *staged);
  EXPECT_EQ(readFile(dir / taken), "someone else's");

  // A source that keeps drawing the taken name gives up instead of spinning.
  Faults stuck;
  // Both indices now give 0x01, so every draw collides with the taken name.
  stuck.fixedRandom[1] = 0x01;
  FileSystem stuckFs = faultyFileSystem(stuck, true);
  size_t before = openDescriptors();
  auto refused = createStagedFile(stuckFs, destination);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Error::PathAlreadyExists);
  EXPECT_GT(stuck.randomCalls, 1);
  // Giving up after repeated collisions leaves no descriptor open.
  EXPECT_EQ(openDescriptors(), before);
}

// A destination name too long to keep whole in the temporary name is
// shortened, never inside a UTF-8 sequence, so that the temporary name can
// be created wherever the destination can.
TEST(FileSystemStaged, TemporaryNamesOfLongDestinationsFit) {
  // Rendered in hex, these bytes are the 00010203fcfdfeff expected in every name below.
  const uint8_t bytes[8] = {0, 1, 2, 3, 0xfc, 0xfd, 0xfe, 0xff};
  char out[kMaxOwnNameBytes];
  struct Case {
    std::string destination;
    std::string kept;
  };
  const std::string e = "\xC3\xA9";  // two bytes
  // With the longest writer, at most 197 destination bytes are kept: 198 a's are cut to 197; a
  // two-byte sequence at bytes 197 and 198 is dropped whole; one ending at byte 197 stays.
  const Case cases[] = {
      {"out.md", "out.md"},
      {std::string(197, 'a'), std::string(197, 'a')},
      {std::string(198, 'a'), std::string(197, 'a')},
      {std::string(196, 'a') + e, std::string(196, 'a')},
      {std::string(195, 'a') + e + "b", std::string(195, 'a') + e},
  };
  // The longest writer there can be, and none.
  const StagedWriter longestWriter{UINT32_MAX, UINT64_MAX};
  for (const Case& c : cases) {
    size_t length = ownNameFor(OwnKind::partial, c.destination, bytes, longestWriter, out);
    EXPECT_EQ(std::string(out, length), "." + c.kept + ".00010203fcfdfeff.4294967295.18446744073709551615.partial")
        << c.destination.size();
    // Even with every field at its maximum, the name fits kMaxOwnNameBytes.
    EXPECT_LE(length, kMaxOwnNameBytes);
    OwnName parsed;
    ASSERT_TRUE(parseOwnName(std::string_view(out, length), &parsed));
    EXPECT_EQ(parsed.kept, c.kept);
    EXPECT_EQ(parsed.writer, longestWriter);
    // A retired name has no writer, yet its kept part is the same length as in the partial name.
    length = ownNameFor(OwnKind::retired, c.destination, bytes, StagedWriter{}, out);
    EXPECT_EQ(std::string(out, length), "." + c.kept + ".00010203fcfdfeff.retired");
    ASSERT_TRUE(parseOwnName(std::string_view(out, length), &parsed));
    EXPECT_EQ(parsed.kind, OwnKind::retired);
    EXPECT_EQ(parsed.kept, c.kept);
    EXPECT_EQ(parsed.writer, StagedWriter{});
  }
  TempDir dir;
  FileSystem fs = posixFileSystem();
  // 255 bytes is the longest single name Linux allows, so only a shortened temporary name can be
  // created next to it.
  const std::string longest(255, 'x');
  const std::string destination = dir / longest;
  auto staged = createStagedFile(fs, destination);
  ASSERT_TRUE(staged.ok()) << errorName(staged.error());
  ASSERT_TRUE(commitStagedFile(fs, *staged, false).ok());
  discardStagedFile(fs, *staged);
  EXPECT_EQ(dir.names(), std::set<std::string>{longest});
}

// A listing names every entry once, "." and ".." included, however many
// reads of the directory it takes, and names of every length whole.
TEST(FileSystemListing, NamesEveryEntryOnce) {
  TempDir dir;
  std::set<std::string> made{".", ".."};
  for (int i = 0; i < 400; ++i) {
    // Names run from a few bytes up to 249, and 400 entries make it likely that more than one read
    // of the directory is needed.
    std::string name = "entry-" + std::to_string(i) + "-" + std::string(static_cast<size_t>(i % 240), 'n');
    writeFile(dir / name, "x");
    made.insert(name);
  }
  FileSystem fs = posixFileSystem();
  auto handle = fs.openDirectory(nullptr, dir.path());
  ASSERT_TRUE(handle.ok());
  std::vector<std::string> listed;
  // listNames passes &listed back to the callback as its void* context.
  ASSERT_TRUE(fs.listNames(nullptr, *handle, [](void* ctx, std::string_view name) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(name);
  }, &listed).ok());
  fs.closeDirectory(nullptr, *handle);
  // Comparing sizes catches a name listed twice, which the set comparison alone would hide.
  EXPECT_EQ(listed.size(), made.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), made);
}

// A forked child writes as itself, not as the parent it was copied from,
// and sees that parent running.
TEST(FileSystemStaged, AForkedChildIsAWriterOfItsOwn) {
  FileSystem fs = posixFileSystem();
  const StagedWriter parent = fs.currentWriter(nullptr);
  ASSERT_NE(parent.pid, 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const StagedWriter me = fs.currentWriter(nullptr);
    // The child's pid is its own, its start is not earlier than the parent's, and both writers
    // count as running.
    const bool ok = me.pid == static_cast<uint32_t>(getpid()) && me.start >= parent.start &&
                    !fs.writerGone(nullptr, me) && !fs.writerGone(nullptr, parent);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The fork leaves the parent's identity unchanged.
  EXPECT_EQ(fs.currentWriter(nullptr), parent);
}

// A staged file goes only once its writer cannot commit it any more: no
// process of its id runs, or one that started at another time does.
TEST(FileSystemStaged, RemovesOnlyTheLeftoversOfGoneWriters) {
  TempDir dir;
  // writerGone reports this writer as gone; it left staged files for the listed destinations.
  const StagedWriter gone =
      testing::stageThenGetKilled({dir / "out.md", dir / "out.md.ravlin.json", dir / "other.md"});
  FileSystem fs = posixFileSystem();
  const StagedWriter me = fs.currentWriter(nullptr);
  ASSERT_NE(me.pid, 0u);
  EXPECT_FALSE(fs.writerGone(nullptr, me));
  EXPECT_TRUE(fs.writerGone(nullptr, gone));
  auto named = [](std::string_view destination, StagedWriter writer) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char out[kMaxOwnNameBytes];
    return std::string(out, ownNameFor(OwnKind::partial, destination, bytes, writer, out));
  };
  // The same pid with another start time counts as a different, gone writer.
  const std::string reused = named("out.md", StagedWriter{me.pid, me.start + 1});
  // A name without a writer cannot be shown to be gone, so it stays.
  const std::string unknown = named("out.md", StagedWriter{});
  for (const std::string& name : {reused, unknown, std::string("out.md")}) writeFile(dir / name, "x");
  // A live writer of this process, its file still open.
  const std::string destination = dir / "out.md";
  auto live = createStagedFile(fs, destination);
  ASSERT_TRUE(live.ok());

  std::set<std::string> expected;
  for (const std::string& name : dir.names()) {
    OwnName staged;
    // Only names kept for one of the two destinations passed below are stale, and only when they
    // belong to the gone writer or to reused; other.md's leftover stays.
    const bool stale = parseOwnName(name, &staged) && (staged.kept == "out.md" || staged.kept == "out.md.ravlin.json") &&
                       (staged.writer == gone || name == reused);
    if (!stale) expected.insert(name);
  }
  // Three names are stale, reused among them.
  ASSERT_EQ(dir.names().size(), expected.size() + 3);
  auto opened = fs.openDirectory(nullptr, dir.path());
  ASSERT_TRUE(opened.ok());
  const std::string_view destinations[] = {"out.md", "out.md.ravlin.json"};
  removeStaleStagedFiles(fs, *opened, destinations);
  fs.closeDirectory(nullptr, *opened);
  EXPECT_EQ(dir.names(), expected);
  // The live temporary of this process survives the cleanup.
  EXPECT_TRUE(expected.contains(std::string(live->temporary())));
  discardStagedFile(fs, *live);
}

// The one rule for ravlin's own hidden names, which the command line
// shares: a writer is read only as written, and a name that is not one is
// anybody's.
TEST(OwnNames, ParsesOnlyNamesAsWritten) {
  const std::string_view refused[] = {
      "out.md",
      ".out.md.0102030405060708.0.5.partial",    // no process has id 0
      ".out.md.0102030405060708.012.5.partial",  // not as written
      ".out.md.01020304050607.12.5.partial",     // too few digits
      ".out.md.01020304050607G8.12.5.partial",
      ".out.md.0102030405060708.4294967296.5.partial",
      ".out.md.0102030405060708.12.5.partia",
      ".out.md.0102030405060708.12.5.retire",
      ".out.md.0102030405060708.removed",
      "out.md.0102030405060708.retired",  // not hidden
      "..0102030405060708.12.5.partial",  // no name
      "..0102030405060708.retired",
  };
  for (std::string_view name : refused) {
    OwnName parsed;
    EXPECT_FALSE(parseOwnName(name, &parsed)) << name;
  }
  struct Case {
    std::string_view name;
    OwnKind kind;
    std::string_view kept;
    StagedWriter writer;
  };
  const Case cases[] = {
      {".a.b.0102030405060708.12.0.partial", OwnKind::partial, "a.b", {12, 0}},
      {".out.md.0102030405060708.partial", OwnKind::partial, "out.md", {}},
      {".image-2.png.2c53e764f07c2e26.retired", OwnKind::retired, "image-2.png", {}},
      // Random digits that are all decimal ones, after a name that ends in a number.
      {".a.12.3456789012345678.retired", OwnKind::retired, "a.12", {}},
      {".r.md.ravlin.json.0102030405060708.7.99.retired", OwnKind::retired, "r.md.ravlin.json", {7, 99}},
  };
  for (const Case& c : cases) {
    OwnName parsed;
    ASSERT_TRUE(parseOwnName(c.name, &parsed)) << c.name;
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
    EXPECT_EQ(parsed.kept, c.kept) << c.name;
    EXPECT_EQ(parsed.writer, c.writer) << c.name;
  }
  // keeps accepts an exact match and the shortened kept form of a longer destination, but not
  // out.md as a prefix of out.md.ravlin.json.
  EXPECT_TRUE(keeps("out.md", "out.md"));
  EXPECT_FALSE(keeps("out.md", "out.md.ravlin.json"));
  EXPECT_TRUE(keeps(std::string(197, 'a'), std::string(198, 'a')));
}

TEST(FileSystemStaged, RefusesDestinationsWithoutAName) {
  TempDir dir;
  FileSystem fs = posixFileSystem();
  // A trailing slash gives IsDir; an empty path and a missing parent give FileNotFound; no refusal
  // leaves anything in the directory.
  EXPECT_EQ(createStagedFile(fs, dir.path() + "/").error(), Error::IsDir);
  EXPECT_EQ(createStagedFile(fs, "").error(), Error::FileNotFound);
  EXPECT_EQ(createStagedFile(fs, dir / "missing/out.md").error(), Error::FileNotFound);
  EXPECT_TRUE(dir.names().empty());
}

TEST(FileSystemStaged, WriteAllLoopsOverShortWrites) {
  TempDir dir;
  Faults faults;
  faults.writeChunk = 3;
  FileSystem fs = faultyFileSystem(faults, false);
  const std::string destination = dir / "out.md";
  auto staged = createStagedFile(fs, destination);
  ASSERT_TRUE(staged.ok());
  std::string body(1000, 'x');
  // Varied bytes make a dropped, repeated or reordered chunk show in the final comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(writeStagedFile(fs, *staged, body.data(), body.size()).ok());
  // A file that takes nothing is full: an error, not an endless loop.
  faults.writeNothing = true;
  // The failed write adds nothing, so the committed file holds exactly the body written before it.
  EXPECT_EQ(writeStagedFile(fs, *staged, "y", 1).error(), Error::NoSpaceLeft);
  ASSERT_TRUE(commitStagedFile(fs, *staged, false).ok());
  discardStagedFile(fs, *staged);
  EXPECT_EQ(readFile(destination), body);
}

}  // namespace
}  // namespace ravlin
