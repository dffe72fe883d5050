#include "platform/file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "core/check.h"
#include "platform/descriptor_link.h"
#include "platform/random.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace ravlin {

namespace {

// A name or path in the form the kernel takes, on the stack: the kernel
// refuses anything longer than PATH_MAX anyway.
struct SystemPath {
  char bytes[PATH_MAX];
  size_t length = 0;
};

Status convert(std::string_view path, SystemPath& out) {
  return toSystemPath(path, out.bytes, sizeof out.bytes, &out.length);
}

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// openat, again when a signal interrupts it.
int openAtRetrying(int directory, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int renameNoReplaceAt(int dir, const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return renameat2(dir, from, dir, to, RENAME_NOREPLACE);
#else
  return static_cast<int>(syscall(SYS_renameat2, dir, from, dir, to, RENAME_NOREPLACE));
#endif
}

// The descriptor `fd` when it is a regular file; else it is closed.
Result<FileHandle> onlyRegular(int fd) {
  struct stat st;
  Error refusal = Error::None;
  if (fstat(fd, &st) != 0) {
    refusal = errorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    refusal = Error::IsDir;  // Linux opens directories for reading
  } else if (!S_ISREG(st.st_mode)) {
    refusal = Error::NotRegularFile;
  }
  if (refusal != Error::None) {
    close(fd);
    return refusal;
  }
  return FileHandle{fd};
}

Result<FileHandle> posixOpenRead(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer. O_NOCTTY: a terminal named as input must not become ours.
  const int fd = openAtRetrying(AT_FDCWD, p.bytes, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errorFromErrno(errno);
  return onlyRegular(fd);
}

Result<uint64_t> posixFileSize(void*, FileHandle file) {
  struct stat st;
  if (fstat(file.fd, &st) != 0) return errorFromErrno(errno);
  if (st.st_size < 0) return Error::Unknown;
  return static_cast<uint64_t>(st.st_size);
}

Result<size_t> posixReadAt(void*, FileHandle file, uint64_t offset, uint8_t* buffer, size_t length) {
  constexpr uint64_t kMaxOffset = INT64_MAX;
  // Nothing can lie beyond the largest offset a file can have.
  if (offset >= kMaxOffset || length == 0) return size_t{0};
  if (length > SSIZE_MAX) length = SSIZE_MAX;
  if (length > kMaxOffset - offset) length = static_cast<size_t>(kMaxOffset - offset);
  for (;;) {
    ssize_t n = pread(file.fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errorFromErrno(errno);
  }
}

Result<size_t> posixWrite(void*, FileHandle file, const uint8_t* data, size_t length) {
  if (length > SSIZE_MAX) length = SSIZE_MAX;
  for (;;) {
    ssize_t n = ::write(file.fd, data, length);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errorFromErrno(errno);
  }
}

Status posixCloseFile(void*, FileHandle file) {
  // On Linux the descriptor is gone even when close reports EINTR; closing
  // it again could close a descriptor another thread just opened.
  if (close(file.fd) != 0 && errno != EINTR) return errorFromErrno(errno);
  return kOk;
}

Status posixExists(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  struct stat st;
  if (fstatat(AT_FDCWD, p.bytes, &st, AT_SYMLINK_NOFOLLOW) != 0) return errorFromErrno(errno);
  return kOk;
}

Status posixReplaceable(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  struct stat st;
  // Links followed: a link to a device is a device to the user too.
  if (fstatat(AT_FDCWD, p.bytes, &st, 0) != 0) return errno == ENOENT ? kOk : errorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return Error::IsDir;
  if (!S_ISREG(st.st_mode)) return Error::NotRegularFile;
  return kOk;
}

// mkdir that accepts an existing directory (or a link to one).
Status makeDirectory(const char* path) {
  if (mkdir(path, 0777) == 0) return kOk;
  int e = errno;
  if (e != EEXIST) return errorFromErrno(e);
  struct stat st;
  if (stat(path, &st) != 0) return errorFromErrno(errno);
  return S_ISDIR(st.st_mode) ? kOk : Status(Error::NotDir);
}

Status posixCreateDirectories(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  if (p.length == 0) return Error::FileNotFound;
  Status whole = makeDirectory(p.bytes);
  if (whole.error() != Error::FileNotFound) return whole;
  // Some ancestor is missing: create the prefixes from the top down.
  for (size_t i = 1; i < p.length; ++i) {
    if (p.bytes[i] != '/' || p.bytes[i - 1] == '/') continue;
    p.bytes[i] = '\0';
    int rc = mkdir(p.bytes, 0777);
    int e = errno;
    p.bytes[i] = '/';
    if (rc != 0 && e != EEXIST) return errorFromErrno(e);
  }
  return makeDirectory(p.bytes);
}

Status posixRemoveFile(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  if (unlinkat(AT_FDCWD, p.bytes, 0) != 0) return errorFromErrno(errno);
  return kOk;
}

Result<DirectoryHandle> posixOpenDirectory(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  const int fd = openAtRetrying(AT_FDCWD, p.bytes, O_DIRECTORY | O_PATH | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  return DirectoryHandle{fd};
}

void posixCloseDirectory(void*, DirectoryHandle directory) { close(directory.fd); }

Result<FileHandle> posixCreateExclusive(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  const int fd = openAtRetrying(directory.fd, n.bytes, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errorFromErrno(errno);
  return FileHandle{fd};
}

Status posixRenameReplace(void*, DirectoryHandle directory, std::string_view from, std::string_view to) {
  SystemPath f, t;
  RV_TRY(convert(from, f));
  RV_TRY(convert(to, t));
  if (renameat(directory.fd, f.bytes, directory.fd, t.bytes) != 0) return errorFromErrno(errno);
  return kOk;
}

Status posixRenameNoReplace(void*, DirectoryHandle directory, std::string_view from, std::string_view to) {
  SystemPath f, t;
  RV_TRY(convert(from, f));
  RV_TRY(convert(to, t));
  if (renameNoReplaceAt(directory.fd, f.bytes, t.bytes) == 0) return kOk;
  int e = errno;
  // Kernels before 3.15 and some file systems (network, FUSE) refuse the flag.
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return Error::Unsupported;
  return errorFromErrno(e);
}

Status posixLinkName(void*, DirectoryHandle directory, std::string_view from, std::string_view to) {
  SystemPath f, t;
  RV_TRY(convert(from, f));
  RV_TRY(convert(to, t));
  if (linkat(directory.fd, f.bytes, directory.fd, t.bytes, 0) != 0) return errorFromErrno(errno);
  return kOk;
}

Status posixRemoveName(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  if (unlinkat(directory.fd, n.bytes, 0) != 0) return errorFromErrno(errno);
  return kOk;
}

Result<DirectoryHandle> posixOpenSubdirectory(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  const int fd = openAtRetrying(directory.fd, n.bytes, O_DIRECTORY | O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? Error::NotDir : errorFromErrno(errno);
  // With O_PATH a link may still open as itself.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return Error::NotDir;
  }
  return DirectoryHandle{fd};
}

Status posixRemoveSubdirectory(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  if (unlinkat(directory.fd, n.bytes, AT_REMOVEDIR) != 0) return errorFromErrno(errno);
  return kOk;
}

Result<NodeStatus> posixStatusAt(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  struct stat st;
  if (fstatat(directory.fd, n.bytes, &st, AT_SYMLINK_NOFOLLOW) != 0) return errorFromErrno(errno);
  NodeStatus status;
  status.identity = identityOf(st);
  status.kind = S_ISREG(st.st_mode)   ? NodeKind::regular
                : S_ISDIR(st.st_mode) ? NodeKind::directory
                : S_ISLNK(st.st_mode) ? NodeKind::link
                                      : NodeKind::other;
  status.links = static_cast<uint64_t>(st.st_nlink);
  status.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  status.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return status;
}

Result<FileHandle> posixOpenReadAt(void*, DirectoryHandle directory, std::string_view name) {
  SystemPath n;
  RV_TRY(convert(name, n));
  // O_NONBLOCK: a FIFO put in the file's place must not wait for a writer.
  const int fd = openAtRetrying(directory.fd, n.bytes, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? Error::NotRegularFile : errorFromErrno(errno);
  return onlyRegular(fd);
}

void posixStartSync(void*, FileHandle file) { (void)sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// fsync or fdatasync of `fd`. A file or file system that cannot sync
// (EINVAL, EROFS, ENOTSUP: a special file, some FUSE and network mounts)
// has nothing more to give: not a failure.
Status syncDescriptor(int fd, int (*sync)(int)) {
  int rc;
  do {
    rc = sync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP) return kOk;
  return errorFromErrno(errno);
}

Status posixSyncFile(void*, FileHandle file) { return syncDescriptor(file.fd, fdatasync); }

// `sync` (fsync, syncfs) of `directory`. The handle may be O_PATH, which
// cannot be synced: the directory is opened again, for reading.
Status syncOpenedDirectory(DirectoryHandle directory, int (*sync)(int)) {
  const int fd = openAtRetrying(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != EACCES) return errorFromErrno(errno);
    // A directory this process may write but not read cannot be opened to
    // be synced: everything is, then.
    ::sync();
    return kOk;
  }
  Status synced = syncDescriptor(fd, sync);
  close(fd);
  return synced;
}

Status posixSyncDirectory(void*, DirectoryHandle directory) { return syncOpenedDirectory(directory, fsync); }

Status posixSyncFileSystem(void*, DirectoryHandle directory) { return syncOpenedDirectory(directory, syncfs); }

bool posixRandom(void*, void* out, size_t size) { return fillRandom(out, size); }

// The start time of process `pid` (field 22 of /proc/<pid>/stat); false
// with `*gone` set when no such process runs, false alone when it cannot
// be read.
bool processStart(const char* statPath, uint64_t* start, bool* gone) {
  *gone = false;
  const int fd = openAtRetrying(AT_FDCWD, statPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *gone = errno == ENOENT || errno == ESRCH;
    return false;
  }
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  const int readError = n < 0 ? errno : 0;
  close(fd);
  // A process that ended between the open and the read.
  if (n < 0) {
    *gone = readError == ESRCH;
    return false;
  }
  // The command name in parentheses may hold anything, ")" included: the
  // fields follow the last one. The state is field 3, the start field 22.
  const char* end = text + n;
  const char* p = end;
  while (p > text && p[-1] != ')') --p;
  if (p == text) return false;
  for (int field = 3; field <= 22; ++field) {
    while (p < end && *p == ' ') ++p;
    if (field == 22) break;
    while (p < end && *p != ' ') ++p;
  }
  uint64_t value = 0;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*p++ - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (p == digits) return false;
  *start = value;
  return true;
}

// This process as a writer of staged files: its id and start time. The
// start time is read once per process (a forked child, with an id of its
// own, reads its own): every staged file and every listing of one asks.
// Both are kept in one word, the id in its low 22 bits (the system's
// largest), so that a reader never sees one process's id with another's
// start; 0 when not read yet.
StagedWriter ownWriter() {
  static std::atomic<uint64_t> known{0};
  constexpr unsigned kPidBits = 22;
  const auto pid = static_cast<uint32_t>(getpid());
  const uint64_t word = known.load(std::memory_order_relaxed);
  if (word != 0 && (word & ((uint64_t{1} << kPidBits) - 1)) == pid) return StagedWriter{pid, word >> kPidBits};
  uint64_t start = 0;
  bool gone = false;
  if (!processStart("/proc/self/stat", &start, &gone)) return {};
  if (pid < (uint32_t{1} << kPidBits) && start < (uint64_t{1} << (64 - kPidBits))) {
    known.store(start << kPidBits | pid, std::memory_order_relaxed);
  }
  return StagedWriter{pid, start};
}

StagedWriter posixCurrentWriter(void*) { return ownWriter(); }

bool posixWriterGone(void*, StagedWriter writer) {
  // Without a view of processes every writer would look gone.
  const StagedWriter own = ownWriter();
  if (writer.pid == 0 || own.pid == 0) return false;
  // An earlier process with this one's id has ended.
  if (writer.pid == own.pid) return writer.start != own.start;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", writer.pid);
  uint64_t start = 0;
  bool gone = false;
  if (!processStart(path, &start, &gone)) return gone;
  return start != writer.start;
}

// Read in batches on the stack rather than through the C library's
// directory stream, whose buffer would be the first heap allocation of a
// worker thread and have the C library set up a heap for it.
Status posixListNames(void*, DirectoryHandle directory, void (*each)(void*, std::string_view), void* eachContext) {
  const int fd = openAtRetrying(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  // The kernel's record: inode, offset, record length, type, name.
  constexpr size_t kNameAt = 8 + 8 + 2 + 1;
  alignas(8) char batch[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, batch, sizeof batch);
    if (n < 0 && errno == EINTR) continue;
    // An unreadable rest ends the listing, as it ends a directory stream.
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const char* record = batch + at;
      uint64_t inode;
      uint16_t length;
      std::memcpy(&inode, record, sizeof inode);
      std::memcpy(&length, record + 16, sizeof length);
      if (length <= kNameAt || length > n - at) break;
      // Entries without an inode are deleted ones.
      if (inode != 0) each(eachContext, std::string_view(record + kNameAt, strnlen(record + kNameAt, length - kNameAt)));
      at += length;
    }
  }
  close(fd);
  return kOk;
}

int posixDescriptorLink(void*, std::string_view path) {
  SystemPath p;
  if (!convert(path, p).ok()) return -1;
  return descriptorLinkOf(p.bytes);
}

Result<FileIdentity> posixFileIdentity(void*, FileHandle file) {
  struct stat st;
  if (fstat(file.fd, &st) != 0) return errorFromErrno(errno);
  return identityOf(st);
}

Result<FileIdentity> posixPathIdentity(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  struct stat st;
  if (stat(p.bytes, &st) != 0) return errorFromErrno(errno);
  return identityOf(st);
}

Result<DirectoryHandle> posixLockDirectory(void*, std::string_view path) {
  SystemPath p;
  RV_TRY(convert(path, p));
  const int fd = openAtRetrying(AT_FDCWD, p.bytes, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock needs a descriptor open for reading; a directory this process may
  // write but not list gets none, and is published into unlocked.
  if (fd < 0 && errno == EACCES) return posixOpenDirectory(nullptr, path);
  if (fd < 0) return errorFromErrno(errno);
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
    int e = errno;
    close(fd);
    return errorFromErrno(e);
  }
  return DirectoryHandle{fd};
}

// Draws before giving up on a free temporary name: with 64 random bits a
// second collision means the random source is broken, not unlucky.
constexpr int kNameAttempts = 16;

}  // namespace

FileSystem posixFileSystem() {
  FileSystem fs;
  fs.openRead = &posixOpenRead;
  fs.fileSize = &posixFileSize;
  fs.readAt = &posixReadAt;
  fs.concurrentReads = true;
  fs.write = &posixWrite;
  fs.closeFile = &posixCloseFile;
  fs.exists = &posixExists;
  fs.replaceable = &posixReplaceable;
  fs.descriptorLink = &posixDescriptorLink;
  fs.createDirectories = &posixCreateDirectories;
  fs.removeFile = &posixRemoveFile;
  fs.openDirectory = &posixOpenDirectory;
  fs.closeDirectory = &posixCloseDirectory;
  fs.createExclusive = &posixCreateExclusive;
  fs.renameReplace = &posixRenameReplace;
  fs.renameNoReplace = &posixRenameNoReplace;
  fs.linkName = &posixLinkName;
  fs.removeName = &posixRemoveName;
  fs.openSubdirectory = &posixOpenSubdirectory;
  fs.removeSubdirectory = &posixRemoveSubdirectory;
  fs.statusAt = &posixStatusAt;
  fs.openReadAt = &posixOpenReadAt;
  fs.startSync = &posixStartSync;
  fs.syncFile = &posixSyncFile;
  fs.syncDirectory = &posixSyncDirectory;
  fs.syncFileSystem = &posixSyncFileSystem;
  fs.random = &posixRandom;
  fs.fileIdentity = &posixFileIdentity;
  fs.pathIdentity = &posixPathIdentity;
  fs.lockDirectory = &posixLockDirectory;
  fs.currentWriter = &posixCurrentWriter;
  fs.writerGone = &posixWriterGone;
  fs.listNames = &posixListNames;
  return fs;
}

Error errorFromErrno(int code) {
  switch (code) {
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR: return Error::NotDir;
    case EISDIR: return Error::IsDir;
    case EACCES: return Error::AccessDenied;
    case EPERM: return Error::PermissionDenied;
    case EROFS: return Error::ReadOnlyFileSystem;
    case ENOSPC: return Error::NoSpaceLeft;
    case EDQUOT: return Error::DiskQuota;
    case EFBIG: return Error::FileTooBig;
    case EEXIST: return Error::PathAlreadyExists;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ELOOP: return Error::SymLinkLoop;
    case ETXTBSY:
    case EBUSY: return Error::FileBusy;
    case EIO: return Error::InputOutput;
    case EMFILE:
    case ENFILE: return Error::TooManyOpenFiles;
    case EXDEV: return Error::CrossDevice;
    case ENOMEM: return Error::SystemResources;
    default: return Error::Unknown;
  }
}

bool leadingEscapedByte(std::string_view text, uint8_t* byte) {
  // U+DC80..U+DCFF is ED B2 80..ED B3 BF: the byte is 0x80 plus the low
  // seven bits of the code point.
  if (text.size() < 3) return false;
  auto b0 = static_cast<uint8_t>(text[0]);
  auto b1 = static_cast<uint8_t>(text[1]);
  auto b2 = static_cast<uint8_t>(text[2]);
  if (b0 != 0xED || (b1 != 0xB2 && b1 != 0xB3) || (b2 & 0xC0) != 0x80) return false;
  *byte = static_cast<uint8_t>(0x80 | ((b1 & 1) << 6) | (b2 & 0x3F));
  return true;
}

Status toSystemPath(std::string_view path, char* out, size_t capacity, size_t* length) {
  RV_CHECK(capacity > 0);
  const auto* s = reinterpret_cast<const uint8_t*>(path.data());
  size_t n = path.size();
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (c == 0) return Error::FileNotFound;
    if (w + 1 >= capacity) return Error::NameTooLong;
    uint8_t escaped;
    if (c == 0xED && leadingEscapedByte(path.substr(i), &escaped)) {
      out[w++] = static_cast<char>(escaped);
      i += 3;
      continue;
    }
    out[w++] = static_cast<char>(c);
    ++i;
  }
  out[w] = '\0';
  *length = w;
  return kOk;
}

Status writeAll(const FileSystem& fs, FileHandle file, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    RV_TRY_ASSIGN(size_t n, fs.write(fs.context, file, p, size));
    RV_CHECK(n <= size);
    // A regular file that takes nothing is full; asking again would spin.
    if (n == 0) return Error::NoSpaceLeft;
    p += n;
    size -= n;
  }
  return kOk;
}

PathParts splitDestination(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

namespace {

struct StaleSweep {
  const FileSystem* fs;
  DirectoryHandle directory;
  std::span<const std::string_view> destinations;
  const FileIdentity* keep;
  bool (*anyOf)(std::string_view name);
};

void removeIfStale(void* context, std::string_view name) {
  const StaleSweep& sweep = *static_cast<const StaleSweep*>(context);
  OwnName staged;
  if (!parseOwnName(name, &staged) || staged.kind != OwnKind::partial || staged.writer.pid == 0) return;
  bool ours = sweep.anyOf != nullptr && sweep.anyOf(staged.kept);
  for (std::string_view destination : sweep.destinations) {
    if (keeps(staged.kept, destination)) {
      ours = true;
      break;
    }
  }
  if (!ours || !sweep.fs->writerGone(sweep.fs->context, staged.writer)) return;
  if (sweep.keep != nullptr) {
    if (sweep.fs->statusAt == nullptr) return;
    Result<NodeStatus> status = sweep.fs->statusAt(sweep.fs->context, sweep.directory, name);
    if (!status.ok() || status->identity == *sweep.keep) return;
  }
  // Deleting while the listing goes on is safe: a name is seen at most once.
  (void)sweep.fs->removeName(sweep.fs->context, sweep.directory, name);
}

}  // namespace

void removeStaleStagedFiles(const FileSystem& fs, DirectoryHandle directory,
                            std::span<const std::string_view> destinations, const FileIdentity* keep,
                            bool (*anyOf)(std::string_view name)) {
  if (fs.listNames == nullptr || fs.writerGone == nullptr || (destinations.empty() && anyOf == nullptr)) return;
  StaleSweep sweep{&fs, directory, destinations, keep, anyOf};
  (void)fs.listNames(fs.context, directory, removeIfStale, &sweep);
}

Result<StagedFile> createStagedFile(const FileSystem& fs, std::string_view destinationPath) {
  if (destinationPath.empty()) return Error::FileNotFound;
  PathParts parts = splitDestination(destinationPath);
  if (parts.name.empty()) return Error::IsDir;
  // The current directory is opened too rather than named by AT_FDCWD: a
  // chdir elsewhere in the process between staging and the rename must not
  // move the output or strand the temporary file.
  RV_TRY_ASSIGN(DirectoryHandle dir, fs.openDirectory(fs.context, parts.directory));
  Result<StagedFile> staged = createStagedFileAt(fs, dir, parts.name);
  if (!staged.ok()) {
    fs.closeDirectory(fs.context, dir);
    return staged.error();
  }
  staged->closeDirectory = true;
  return staged;
}

Result<StagedFile> createStagedFileAt(const FileSystem& fs, DirectoryHandle directory, std::string_view name) {
  if (name.empty()) return Error::IsDir;
  StagedFile staged;
  staged.directory = directory;
  staged.destinationName = name;
  const StagedWriter writer = fs.currentWriter != nullptr ? fs.currentWriter(fs.context) : StagedWriter{};
  Error error = Error::PathAlreadyExists;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint8_t bytes[8];
    if (!fs.random(fs.context, bytes, sizeof bytes)) return Error::SystemResources;
    staged.temporaryLength =
        static_cast<uint8_t>(ownNameFor(OwnKind::partial, name, bytes, writer, staged.temporaryName));
    std::memcpy(&staged.randomName, bytes, sizeof bytes);
    Result<FileHandle> file = fs.createExclusive(fs.context, directory, staged.temporary());
    if (file.ok()) {
      staged.file = *file;
      staged.fileOpen = true;
      staged.temporaryPresent = true;
      return staged;
    }
    error = file.error();
    if (error != Error::PathAlreadyExists && error != Error::FileBusy) break;
  }
  return error;
}

Status writeStagedFile(const FileSystem& fs, StagedFile& staged, const void* data, size_t size) {
  RV_CHECK(staged.fileOpen);
  return writeAll(fs, staged.file, data, size);
}

Status closeStagedFile(const FileSystem& fs, StagedFile& staged) {
  if (!staged.fileOpen) return kOk;
  if (fs.startSync != nullptr) fs.startSync(fs.context, staged.file);
  staged.fileOpen = false;
  return fs.closeFile(fs.context, staged.file);
}

Status syncStagedFile(const FileSystem& fs, StagedFile& staged) {
  RV_CHECK(staged.temporaryPresent);
  if (fs.syncFile == nullptr) return kOk;
  if (staged.fileOpen) return fs.syncFile(fs.context, staged.file);
  RV_CHECK(fs.openReadAt != nullptr);
  RV_TRY_ASSIGN(FileHandle file, fs.openReadAt(fs.context, staged.directory, staged.temporary()));
  Status synced = fs.syncFile(fs.context, file);
  (void)fs.closeFile(fs.context, file);  // only read
  return synced;
}

Status commitStagedFile(const FileSystem& fs, StagedFile& staged, bool replace) {
  RV_CHECK(staged.temporaryPresent);
  // A failed close can mean lost data (quota or I/O on write-back): such a
  // file must not replace anything.
  RV_TRY(closeStagedFile(fs, staged));
  if (replace) {
    RV_TRY(fs.renameReplace(fs.context, staged.directory, staged.temporary(), staged.destinationName));
    staged.temporaryPresent = false;
    return kOk;
  }
  bool left = false;
  RV_TRY(renameWithoutReplacing(fs, staged.directory, staged.temporary(), staged.destinationName, &left));
  // The output is in place; a temporary name that did not go stays
  // flagged, so that discardStagedFile tries again.
  staged.temporaryPresent = left;
  return kOk;
}

Status renameWithoutReplacing(const FileSystem& fs, DirectoryHandle directory, std::string_view from,
                              std::string_view to, bool* fromLeft) {
  *fromLeft = false;
  Status renamed = fs.renameNoReplace(fs.context, directory, from, to);
  if (renamed.error() != Error::Unsupported) return renamed;
  // A hard link is created only when the name is free, just as atomically.
  RV_TRY(fs.linkName(fs.context, directory, from, to));
  *fromLeft = !fs.removeName(fs.context, directory, from).ok();
  return kOk;
}

void discardStagedFile(const FileSystem& fs, StagedFile& staged) {
  if (staged.fileOpen) {
    staged.fileOpen = false;
    (void)fs.closeFile(fs.context, staged.file);
  }
  if (staged.temporaryPresent) {
    staged.temporaryPresent = false;
    (void)fs.removeName(fs.context, staged.directory, staged.temporary());
  }
  if (staged.closeDirectory) {
    staged.closeDirectory = false;
    fs.closeDirectory(fs.context, staged.directory);
  }
}

Result<size_t> readFileAt(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
  const auto* file = static_cast<const ReadableFile*>(context);
  return file->fs->readAt(file->fs->context, file->handle, offset, buffer, length);
}

}  // namespace ravlin
