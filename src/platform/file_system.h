// The I/O instance: every file operation of a conversion goes through one
// FileSystem record, so that tests can stand between the engine and the
// operating system and fail any single step.
//
// Paths are generalized UTF-8 relative to the process's current directory.
// Linux names are bytes, and Python hands an undecodable byte over as a lone
// surrogate U+DC80..U+DCFF; such a surrogate's three-byte form reaches the
// operating system as the byte itself (0x80..0xFF), so that those files can
// be read and written. Every other byte passes unchanged.
//
// Errors are the file error names of core/error.h (errorFromErrno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/own_names.h"

namespace ravlin {

// An open file; fd -1 for none.
struct FileHandle {
  int fd = -1;
};

// An open directory that names are resolved in.
struct DirectoryHandle {
  int fd = -1;
};

// Which file a handle or a path reaches: two names of one file (hard or
// symbolic links) have one identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a name is, a symbolic link itself rather than what it reaches.
enum class NodeKind : uint8_t { regular, directory, link, other };
struct NodeStatus {
  FileIdentity identity;
  NodeKind kind = NodeKind::other;
  uint64_t links = 0;  // the file's names (hard links) in all
  // Size and last modification (nanoseconds since the epoch): with the
  // identity, which a file deleted and another created may share, they tell
  // whether the file is the one seen before.
  uint64_t size = 0;
  int64_t modified = 0;
  bool sameFile(const NodeStatus& other) const {
    return identity == other.identity && size == other.size && modified == other.modified;
  }
};

struct FileSystem {
  // Handed to every operation; the POSIX operations use none.
  void* context = nullptr;
  // readAt may run on several threads at once, on one handle too.
  bool concurrentReads = false;

  // Opens an existing regular file for reading. IsDir for a directory,
  // NotRegularFile for anything else that is not a regular file (a FIFO
  // would block the conversion forever).
  Result<FileHandle> (*openRead)(void* context, std::string_view path) = nullptr;
  Result<uint64_t> (*fileSize)(void* context, FileHandle file) = nullptr;
  // Reads up to `length` bytes at `offset`; returns how many, 0 at the end of
  // the file. Fewer than asked is not an error: callers loop.
  Result<size_t> (*readAt)(void* context, FileHandle file, uint64_t offset, uint8_t* buffer,
                           size_t length) = nullptr;
  // Writes up to `length` (> 0) bytes at the file position; returns how many
  // (at least 1). writeAll loops over it.
  Result<size_t> (*write)(void* context, FileHandle file, const uint8_t* data, size_t length) = nullptr;
  // Closes the handle in every case; an error means written data may be lost.
  Status (*closeFile)(void* context, FileHandle file) = nullptr;

  // None when something exists under `path` (a dangling symbolic link too:
  // a rename would still meet it), FileNotFound when nothing does.
  Status (*exists)(void* context, std::string_view path) = nullptr;
  // None when a file written under `path` may replace what is there: nothing,
  // a regular file, or a dangling link. IsDir or NotRegularFile otherwise
  // (with links followed). Null on a file system that cannot tell.
  Status (*replaceable)(void* context, std::string_view path) = nullptr;
  // The descriptor `path` names when it leads, through symbolic links, to
  // an entry of a process's descriptor table (descriptorLinkOf: /dev/stdout,
  // /proc/self/fd/1), else -1. Null on a system without such tables.
  int (*descriptorLink)(void* context, std::string_view path) = nullptr;
  // Creates every missing directory of `path` (mode 0777 less the umask).
  // NotDir when something other than a directory is in the way.
  Status (*createDirectories)(void* context, std::string_view path) = nullptr;
  // Deletes the file at `path`; FileNotFound when there is none.
  Status (*removeFile)(void* context, std::string_view path) = nullptr;

  // Opens a directory for the name operations below.
  Result<DirectoryHandle> (*openDirectory)(void* context, std::string_view path) = nullptr;
  void (*closeDirectory)(void* context, DirectoryHandle directory) = nullptr;
  // Creates `name` in `directory` for writing, failing with PathAlreadyExists
  // when anything (a symbolic link too) already has that name.
  Result<FileHandle> (*createExclusive)(void* context, DirectoryHandle directory, std::string_view name) = nullptr;
  // Renames `from` to `to` within `directory`, replacing a file at `to`.
  Status (*renameReplace)(void* context, DirectoryHandle directory, std::string_view from,
                          std::string_view to) = nullptr;
  // Renames without replacing: PathAlreadyExists when `to` exists, checked
  // atomically. Unsupported when the file system cannot rename this way
  // (callers then fall back to linkName and removeName).
  Status (*renameNoReplace)(void* context, DirectoryHandle directory, std::string_view from,
                            std::string_view to) = nullptr;
  // Gives the file `from` the second name `to`; PathAlreadyExists when taken.
  Status (*linkName)(void* context, DirectoryHandle directory, std::string_view from,
                     std::string_view to) = nullptr;
  Status (*removeName)(void* context, DirectoryHandle directory, std::string_view name) = nullptr;
  // Opens the directory `name` of `directory` for the name operations,
  // never through a symbolic link: NotDir for a link or anything else that
  // is not a directory. Null on a file system that cannot.
  Result<DirectoryHandle> (*openSubdirectory)(void* context, DirectoryHandle directory,
                                              std::string_view name) = nullptr;
  // Removes the directory `name` of `directory` when it is empty.
  Status (*removeSubdirectory)(void* context, DirectoryHandle directory, std::string_view name) = nullptr;
  // What `name` in `directory` is, its link not followed. Null on a file
  // system that cannot tell.
  Result<NodeStatus> (*statusAt)(void* context, DirectoryHandle directory, std::string_view name) = nullptr;
  // Opens the regular file `name` of `directory` for reading, never through
  // a symbolic link: NotRegularFile for a link or anything else that is not
  // a regular file. Null on a file system that cannot.
  Result<FileHandle> (*openReadAt)(void* context, DirectoryHandle directory, std::string_view name) = nullptr;

  // Durability: what these make durable survives a power cut. Null on a
  // file system that keeps nothing to sync (the steps are skipped).
  // Starts writing `file`'s data to the disk without waiting for it, so
  // that a later sync has less left to wait for. Best effort.
  void (*startSync)(void* context, FileHandle file) = nullptr;
  // Returns once `file`'s data (and the size that reaches it) is on the
  // disk: a wait for the disk's cache to be flushed, each time.
  Status (*syncFile)(void* context, FileHandle file) = nullptr;
  // Returns once the names created, renamed and deleted in `directory` are
  // on the disk.
  Status (*syncDirectory)(void* context, DirectoryHandle directory) = nullptr;
  // Returns once everything written to the file system that holds
  // `directory` is on the disk, by this process and every other: one wait
  // for many files, where syncFile waits for the disk once per file.
  Status (*syncFileSystem)(void* context, DirectoryHandle directory) = nullptr;

  // Fills `out` with random bytes; false when the system has none to give.
  bool (*random)(void* context, void* out, size_t size) = nullptr;

  // The identity of an open file, and of what `path` names with symbolic
  // links followed (FileNotFound when nothing does).
  Result<FileIdentity> (*fileIdentity)(void* context, FileHandle file) = nullptr;
  Result<FileIdentity> (*pathIdentity)(void* context, std::string_view path) = nullptr;

  // Opens the directory `path` holding an exclusive advisory lock on it,
  // waiting while another process or thread holds one; closeDirectory
  // releases it, and so does the end of the process. On a file system that
  // keeps no such locks, or for a directory this process may not read, the
  // directory is opened without one.
  Result<DirectoryHandle> (*lockDirectory)(void* context, std::string_view path) = nullptr;

  // The process that names its staged files (see StagedFile); none when the
  // system cannot tell (its staged files then carry no writer, and are
  // never judged stale).
  StagedWriter (*currentWriter)(void* context) = nullptr;
  // Whether the writer of a staged file has gone: no process of its id
  // runs, or one that started at another time. False whenever that cannot
  // be told.
  bool (*writerGone)(void* context, StagedWriter writer) = nullptr;
  // Calls `each(eachContext, name)` for every name in `directory`.
  Status (*listNames)(void* context, DirectoryHandle directory, void (*each)(void*, std::string_view),
                      void* eachContext) = nullptr;
};

// The real file system. Stateless: the record may be copied freely.
FileSystem posixFileSystem();

// The error name for an errno value (anything unlisted is Unknown).
Error errorFromErrno(int code);

// When `text` starts with the three-byte form of U+DC80..U+DCFF, stores the
// byte 0x80..0xFF it stands for and returns true.
bool leadingEscapedByte(std::string_view text, uint8_t* byte);

// Writes the bytes the operating system sees for `path` to `out` (see the
// top of this file) followed by a NUL, and stores their count in `length`.
// NameTooLong when they do not fit `capacity` with the NUL; FileNotFound for
// a path holding a NUL byte, which no file can be named.
Status toSystemPath(std::string_view path, char* out, size_t capacity, size_t* length);

// Writes all `size` bytes, looping over short writes.
Status writeAll(const FileSystem& fs, FileHandle file, const void* data, size_t size);

// Where a destination's name lives: its directory ("." when the path has no
// "/", "/" for a name at the root) and the name after the last "/".
struct PathParts {
  std::string_view directory;
  std::string_view name;
};
PathParts splitDestination(std::string_view path);

// A file being written under a temporary name in its destination's
// directory, later moved into place (commitStagedFile) or deleted
// (discardStagedFile). Plain data: copying it copies the handles, so exactly
// one copy may be committed or discarded.
//
// The temporary name says what it is and who writes it, so that one left
// behind by a process that was killed can be recognised and deleted
// (removeStaleStagedFiles): the own name of kind partial for the
// destination name (platform/own_names.h), ".<destination name>.<16 hex
// digits>.<process id>.<process start>.partial". Without a known writer
// the two numbers are left out.
struct StagedFile {
  FileHandle file;
  // The 16 digits are these 8 bytes in memory order as lowercase
  // hexadecimal digits, high nibble first.
  uint64_t randomName = 0;
  char temporaryName[kMaxOwnNameBytes] = {};
  uint8_t temporaryLength = 0;
  DirectoryHandle directory;
  std::string_view destinationName;  // borrowed from the destination path
  bool fileOpen = false;
  bool temporaryPresent = false;
  bool closeDirectory = false;

  std::string_view temporary() const { return {temporaryName, temporaryLength}; }
};

// Deletes the staged files in `directory` of the destination names
// `destinations`, or of any name `anyOf` takes (null: none), whose writers
// have gone (a process killed while it published). Never one of a live
// writer, this process's included, nor one whose writer cannot be judged,
// nor the file `keep` (the input being converted, null for none: what a
// killed run left may be what is being recovered), nor one that cannot be
// told from it. Best effort: a name that cannot be listed or deleted is
// left.
void removeStaleStagedFiles(const FileSystem& fs, DirectoryHandle directory,
                            std::span<const std::string_view> destinations, const FileIdentity* keep = nullptr,
                            bool (*anyOf)(std::string_view name) = nullptr);

// Creates a staged file for `destinationPath`, whose directory must exist
// (the current directory when the path has no "/"). A random name that is
// already taken draws new bytes, a bounded number of times. `destinationPath`
// must outlive the StagedFile. IsDir when the path ends in "/".
[[nodiscard]] Result<StagedFile> createStagedFile(const FileSystem& fs, std::string_view destinationPath);

// The same in an open `directory` that the caller keeps open for the staged
// file's lifetime (many files in one directory then cost one handle).
// `name` must outlive the StagedFile.
[[nodiscard]] Result<StagedFile> createStagedFileAt(const FileSystem& fs, DirectoryHandle directory,
                                                    std::string_view name);

// Writes all of `data` to the staged file.
[[nodiscard]] Status writeStagedFile(const FileSystem& fs, StagedFile& staged, const void* data, size_t size);

// Closes the staged file once it is completely written, so that many staged
// files do not hold many descriptors, and starts writing its data to the
// disk (startSync). An error means the data may be lost.
[[nodiscard]] Status closeStagedFile(const FileSystem& fs, StagedFile& staged);

// Returns once the staged file's data is on the disk (syncFile; a closed
// one is opened again by its temporary name for it), so that the rename
// that gives it its final name cannot outlive a power cut that its data
// does not.
[[nodiscard]] Status syncStagedFile(const FileSystem& fs, StagedFile& staged);

// Renames `from` to `to` within `directory` unless something has the name
// `to` (PathAlreadyExists, checked atomically): renameNoReplace, or where the
// file system cannot rename so, a second name and the removal of the first.
// `*fromLeft` is set when the file has its new name but kept the old one
// too (that removal failed).
[[nodiscard]] Status renameWithoutReplacing(const FileSystem& fs, DirectoryHandle directory, std::string_view from,
                                            std::string_view to, bool* fromLeft);

// Closes the staged file if still open, then renames it to its destination
// name: replacing an existing file when `replace`, else failing with
// PathAlreadyExists when the destination exists (atomically, never by
// probing first). On success the temporary is gone; on failure it stays for
// discardStagedFile.
[[nodiscard]] Status commitStagedFile(const FileSystem& fs, StagedFile& staged, bool replace);

// Closes the file if open, deletes the temporary if still present and closes
// the directory if it was opened for this file. Safe to call again.
void discardStagedFile(const FileSystem& fs, StagedFile& staged);

// A file opened for positional reads; the context of readFileAt.
struct ReadableFile {
  const FileSystem* fs = nullptr;
  FileHandle handle;
};

// readAt in the shape of a positional-read callback: `context` is a
// ReadableFile that outlives the callback's use.
Result<size_t> readFileAt(void* context, uint64_t offset, uint8_t* buffer, size_t length);

}  // namespace ravlin
