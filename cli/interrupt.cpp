#include "cli/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/own_names.h"

namespace ravlin::cli {

namespace {

// Everything below the handler runs in the handler: system calls and fixed
// buffers only, no allocation (another thread may hold the allocator's lock
// when it is stopped).

struct FileState {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  off_t size = 0;
};

FileState stateOf(const char* path) {
  struct stat st;
  FileState s;
  if (lstat(path, &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime = st.st_mtim;
  s.size = st.st_size;
  return s;
}

bool same(const FileState& a, const FileState& b) {
  return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.size == b.size;
}

struct Watch {
  volatile sig_atomic_t phase = static_cast<int>(Phase::Preparing);
  // The output directories mkdir -p makes, outermost first; `made` of them
  // were made by this run.
  const std::vector<std::string>* missing = nullptr;
  volatile sig_atomic_t made = 0;
  // The published names (0 of them for standard output) as they were before.
  int count = 0;
  const char* paths[2] = {};
  FileState before[2];
  // Where this run stages files, and the writer its staged files name
  // (id 0 when unknown).
  const char* stagingDirectories[2] = {};
  StagedWriter writer;
  const char* mediaFolder = nullptr;
  bool mediaFolderNew = false;
  // Standard output's spool, removed whole.
  std::atomic<const char*> spool{nullptr};
};
Watch gWatch;

std::atomic<int> gParked{0};

// Stops the other threads of the process where they stand.
constexpr int kParkSignal = SIGUSR1;

void put(const char* text) { (void)!write(2, text, strlen(text)); }

// The line said on Ctrl-C: "ravlin: " and the message, or under --json a
// report around it (set up before the engine runs, so that the handler
// only writes).
std::atomic<const JsonLine*> gJsonLine{nullptr};
bool gMessagePublished = false;

void beginMessage() {
  const JsonLine* json = gJsonLine.load();
  if (json == nullptr) {
    put("ravlin: ");
  } else {
    put(gMessagePublished ? json->beforePublished.c_str() : json->before.c_str());
  }
}

// A piece of the message; inside a JSON string, escaped there, bytes that
// are not UTF-8 as U+FFFD.
void sayPart(const char* text) {
  if (gJsonLine.load() == nullptr) {
    put(text);
    return;
  }
  char out[512];
  size_t n = 0;
  auto flush = [&] {
    (void)!write(2, out, n);
    n = 0;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (n + 8 > sizeof out) flush();
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out[n++] = '\\';
      out[n++] = static_cast<char>(c);
      ++p;
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      memcpy(out + n, "\\u00", 4);
      n += 4;
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 0xF];
      ++p;
    } else if (c < 0x80) {
      out[n++] = static_cast<char>(c);
      ++p;
    } else {
      // A whole sequence, or U+FFFD for a byte that starts none.
      const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      bool whole = length > 0;
      for (int i = 1; whole && i < length; ++i) whole = (p[i] & 0xC0) == 0x80;
      if (whole && length == 3) whole = !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] >= 0xA0);
      if (whole && length == 4) whole = !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] >= 0x90);
      if (whole) {
        memcpy(out + n, p, static_cast<size_t>(length));
        n += static_cast<size_t>(length);
        p += length;
      } else {
        memcpy(out + n, "\xEF\xBF\xBD", 3);
        n += 3;
        ++p;
      }
    }
  }
  flush();
}

void endMessage() {
  const JsonLine* json = gJsonLine.load();
  if (json == nullptr) {
    put("\n");
  } else {
    put(gMessagePublished ? json->afterPublished.c_str() : json->after.c_str());
  }
}

// The signal being handled: the first of them to arrive.
volatile sig_atomic_t gStopSignal = SIGINT;

// What stopped the run, as its message begins.
const char* stoppedBy() {
  return gStopSignal == SIGTERM  ? "terminated (SIGTERM)"
         : gStopSignal == SIGHUP ? "hung up (SIGHUP)"
                                 : "interrupted";
}

// One whole message: what stopped the run, then `rest`.
void say(const char* rest) {
  beginMessage();
  sayPart(stoppedBy());
  sayPart(rest);
  endMessage();
}

void sleepMillisecond() {
  struct timespec t = {0, 1000000};
  nanosleep(&t, nullptr);
}

// Room for a batch of directory entries. The handler lists with buffers of
// its own, never one that the thread it interrupted may be reading.
struct alignas(8) NameBuffer {
  char bytes[16384];
};
NameBuffer gHandlerNames, gRunNames;

// Calls `each(name)` for every entry of the open directory `fd`.
template <typename Each>
void forEachName(int fd, NameBuffer& names, Each each) {
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  char* buffer = names.bytes;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof names.bytes);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      each(static_cast<const char*>(entry->name));
      at += entry->reclen;
    }
  }
}

bool isDots(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Removes the directory `path` with its files and the files of the
// directories in it: the spool's layout (the Markdown, its manifest, staged
// files and the media folder), so depth 2 is all there is. Each pass
// removes what a listing showed; a name that came while it listed is
// caught by the next one.
void removeTree(const char* path, NameBuffer& names) {
  for (int pass = 0; pass < 4; ++pass) {
    if (rmdir(path) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char folder[256] = "";
    forEachName(fd, names, [&](const char* name) {
      if (isDots(name) || unlinkat(fd, name, 0) == 0 || errno != EISDIR || folder[0] != '\0') return;
      const size_t length = strlen(name);
      if (length < sizeof folder) memcpy(folder, name, length + 1);
    });
    if (folder[0] != '\0') {
      const int inner = openat(fd, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) {
        forEachName(inner, names, [&](const char* name) {
          if (!isDots(name)) unlinkat(inner, name, 0);
        });
        close(inner);
      }
      unlinkat(fd, folder, AT_REMOVEDIR);
    }
    close(fd);
  }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Appends the decimal digits of `value`.
void appendDecimal(char* out, size_t& at, size_t capacity, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && at < capacity) out[at++] = digits[--n];
}

extern "C" void onPark(int) {
  gParked.fetch_add(1);
  for (;;) pause();
}

// Whether thread `tid` of this process has the park signal waiting for it:
// it blocks the signal for now. False when that cannot be read (a thread
// that has ended has no status).
bool holdsParkSignal(pid_t tid) {
  char path[64] = "/proc/self/task/";
  size_t at = strlen(path);
  appendDecimal(path, at, sizeof path - 8, static_cast<uint64_t>(tid));
  memcpy(path + at, "/status", 8);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char text[8192];
  size_t length = 0;
  for (ssize_t n; length < sizeof text - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) > 0;) {
    length += static_cast<size_t>(n);
  }
  close(fd);
  text[length] = '\0';
  // "SigPnd:\t<16 hexadecimal digits>": the signals sent to this thread alone.
  const char* line = strstr(text, "\nSigPnd:");
  if (line == nullptr) return false;
  const char* p = line + 8;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t pending = 0;
  for (; isHex(*p); ++p) pending = pending << 4 | static_cast<uint64_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  return (pending >> (kParkSignal - 1) & 1) != 0;
}

bool anyHolds(const pid_t* threads, int count) {
  for (int i = 0; i < count; ++i) {
    if (holdsParkSignal(threads[i])) return true;
  }
  return false;
}

void parkOtherThreads() {
  struct sigaction action = {};
  action.sa_handler = onPark;
  sigfillset(&action.sa_mask);
  sigaction(kParkSignal, &action, nullptr);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  // A thread may start while the first listing runs: list until no new one shows.
  pid_t signalled[256];
  int count = 0;
  for (bool more = true; more;) {
    more = false;
    int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) break;
    forEachName(tasks, gHandlerNames, [&](const char* name) {
      pid_t tid = 0;
      for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return;
        tid = tid * 10 + (*p - '0');
      }
      if (tid == 0 || tid == self) return;
      for (int i = 0; i < count; ++i) {
        if (signalled[i] == tid) return;
      }
      if (count == 256 || syscall(SYS_tgkill, getpid(), tid, kParkSignal) != 0) return;
      signalled[count++] = tid;
      more = true;
    });
    close(tasks);
  }
  // A thread runs its handler on its way back from the kernel; a sanitizer
  // may hold the signal longer, so the wait is bounded, except for a thread
  // that holds it: the engine does while it moves an output into place,
  // and parks once that is done.
  for (int waited = 0; gParked.load() < count; ++waited) {
    if (waited >= 2000 && !anyHolds(signalled, count)) break;
    sleepMillisecond();
  }
}

// A file this process staged: an own name of kind partial that names it.
bool isOwnStagedName(const char* name) {
  OwnName parsed;
  return gWatch.writer.pid != 0 && parseOwnName(name, &parsed) && parsed.kind == OwnKind::partial &&
         parsed.writer == gWatch.writer;
}

void removeOwnStagedFiles() {
  for (const char* directory : gWatch.stagingDirectories) {
    if (directory == nullptr) continue;
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    forEachName(fd, gHandlerNames, [fd](const char* name) {
      if (isOwnStagedName(name)) unlinkat(fd, name, 0);
    });
    close(fd);
  }
}

void sayWhatWasPublished() {
  const auto phase = static_cast<Phase>(gWatch.phase);
  if (phase == Phase::WritingStdout) {
    say(" while writing the Markdown to standard output");
    return;
  }
  if (phase == Phase::Preparing || gWatch.count == 0) {
    say(phase == Phase::Converting ? "; nothing was written" : "; nothing was published");
    return;
  }
  // Named: what is there now and was not before. A manifest the run took
  // away without putting its own in place is not published.
  bool fresh[2] = {};
  for (int i = 0; i < gWatch.count; ++i) {
    const FileState now = stateOf(gWatch.paths[i]);
    fresh[i] = now.present && !same(now, gWatch.before[i]);
  }
  if (!fresh[0] && !fresh[1]) {
    say("; nothing was published");
    return;
  }
  gMessagePublished = true;
  beginMessage();
  sayPart(stoppedBy());
  sayPart("; already published: ");
  sayPart(fresh[0] ? gWatch.paths[0] : gWatch.paths[1]);
  if (fresh[0] && fresh[1]) {
    sayPart(", ");
    sayPart(gWatch.paths[1]);
  } else if (fresh[0]) {
    sayPart(" without its manifest (unfinished: convert again with --overwrite)");
  }
  endMessage();
}

// 0 armed, 1 a stop signal is being handled, 2 disarmed.
std::atomic<int> gState{0};

extern "C" void onInterrupt(int signal) {
  int state = 0;
  if (!gState.compare_exchange_strong(state, 1)) {
    // The run is over and its watched names may be gone: nothing to undo.
    if (state == 2) return;
    // A second stop, seen by another thread, waits for the first to finish.
    for (;;) pause();
  }
  gStopSignal = signal;
  parkOtherThreads();
  removeOwnStagedFiles();
  if (const char* spool = gWatch.spool.load(); spool != nullptr) removeTree(spool, gHandlerNames);
  // Only an empty directory goes: what was published stays.
  if (gWatch.mediaFolderNew) rmdir(gWatch.mediaFolder);
  sayWhatWasPublished();
  for (sig_atomic_t i = gWatch.made; i > 0; --i) {
    if (rmdir((*gWatch.missing)[static_cast<size_t>(i) - 1].c_str()) != 0) break;
  }
  // The system call itself, not _exit: before a call that does not return,
  // an address-sanitizer build looks up this thread's stack, which can
  // allocate, and a parked thread may hold the allocator's lock.
  for (;;) syscall(SYS_exit_group, 128 + signal);
}

// This process's start (field 22 of /proc/self/stat), which names its
// staged files together with its id; false when it cannot be read.
bool ownStart(uint64_t& start) {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) return false;
  // The fields follow the last ")", which ends the command name.
  const char* end = text + n;
  const char* p = end;
  while (p > text && p[-1] != ')') --p;
  if (p == text) return false;
  for (int field = 3; field < 22; ++field) {
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
  }
  while (p < end && *p == ' ') ++p;
  const char* digits = p;
  for (start = 0; p < end && *p >= '0' && *p <= '9'; ++p) start = start * 10 + static_cast<uint64_t>(*p - '0');
  return p != digits;
}

}  // namespace

void installInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  // One stop at a time on a thread: a second one nested in the handler
  // would wait for it for ever.
  sigemptyset(&action.sa_mask);
  for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  for (int stop : kStopSignals) {
    // A signal ignored from the start (nohup, a background job of a
    // script) stays ignored: whoever started the run asked for that.
    struct sigaction was = {};
    if (sigaction(stop, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(stop, &action, nullptr);
  }
}

void sayInterruptAsJson(JsonLine line) {
  // The handler may be reading the line in force: the new one is filled
  // in the other slot and then put in force whole.
  static JsonLine lines[2];
  static int unused = 0;
  lines[unused] = std::move(line);
  gJsonLine.store(&lines[unused]);
  unused ^= 1;
}

void setPhase(Phase phase) { gWatch.phase = static_cast<int>(phase); }

void disarmInterrupt() {
  int state = 0;
  if (!gState.compare_exchange_strong(state, 2)) {
    // The handler is at work with the watched names: let it finish the process.
    for (;;) pause();
  }
}

void watchSpool(const std::string& directory) { gWatch.spool.store(directory.c_str()); }

void removeSpool() {
  // A stop that comes meanwhile removes it too, with its own buffer, and
  // never lets this thread go on.
  if (const char* spool = gWatch.spool.load(); spool != nullptr) removeTree(spool, gRunNames);
  gWatch.spool.store(nullptr);
}

void watchMadeDirectories(const std::vector<std::string>& missing) {
  gWatch.made = 0;
  gWatch.missing = &missing;
}

void markMade(size_t count) { gWatch.made = static_cast<sig_atomic_t>(count); }

void watchOutput(const std::string& output, const std::string& sidecar, const std::string& outputDirectory,
                 const std::string& mediaFolder) {
  gWatch.paths[0] = output.c_str();
  gWatch.paths[1] = sidecar.c_str();
  for (int i = 0; i < 2; ++i) gWatch.before[i] = stateOf(gWatch.paths[i]);
  gWatch.stagingDirectories[0] = outputDirectory.c_str();
  gWatch.stagingDirectories[1] = mediaFolder.c_str();
  gWatch.mediaFolder = mediaFolder.c_str();
  struct stat st;
  gWatch.mediaFolderNew = lstat(gWatch.mediaFolder, &st) != 0;
  uint64_t start = 0;
  if (ownStart(start)) gWatch.writer = StagedWriter{static_cast<uint32_t>(getpid()), start};
  gWatch.count = 2;
}

}  // namespace ravlin::cli
