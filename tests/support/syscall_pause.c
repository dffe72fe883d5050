/* Preloaded (LD_PRELOAD) into a ravlin process by the command-line tests, to
 * stop it at one exact step of a publication and signal it there, or to
 * record the order of its steps.
 *
 * RAVLIN_PAUSE_CALL names the call to stop at: "unlinkat", "renameat",
 * "renameat2", "flock" or "mkdir"; RAVLIN_PAUSE_NAME the end of the path it
 * acts on (the new name of a rename; ignored for flock), or, holding a "*",
 * a pattern its last component matches (".image-2.png.*.retired"). The
 * first matching
 * call writes the calling thread's id to RAVLIN_PAUSE_DIR/paused, waits
 * until RAVLIN_PAUSE_DIR/go exists, then goes on; mkdir stops once the
 * directory is made, the others before they act. Every other call passes
 * straight through.
 *
 * RAVLIN_TRACE names a file that gets one line per rename, deletion and
 * sync, in the order they return: "rename <from> <to>", "unlink <path>",
 * "fsync <path>", "fdatasync <path>", with paths made absolute. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int paused_once;

static int is_stop(const char* call, const char* path) {
  const char* wanted = getenv("RAVLIN_PAUSE_CALL");
  const char* name = getenv("RAVLIN_PAUSE_NAME");
  if (paused_once || wanted == NULL || strcmp(wanted, call) != 0) return 0;
  if (path == NULL) return 1;
  if (name != NULL && strchr(name, '*') != NULL) {
    const char* last = strrchr(path, '/');
    return fnmatch(name, last == NULL ? path : last + 1, FNM_PERIOD) == 0;
  }
  size_t length = strlen(path), ending = name == NULL ? 0 : strlen(name);
  return ending <= length && strcmp(path + length - ending, name) == 0;
}

static void stop_here(void) {
  const char* dir = getenv("RAVLIN_PAUSE_DIR");
  if (dir == NULL) return;
  paused_once = 1;
  char path[4096];
  snprintf(path, sizeof path, "%s/paused.tmp", dir);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char tid[32];
    int n = snprintf(tid, sizeof tid, "%ld\n", (long)syscall(SYS_gettid));
    if (write(fd, tid, (size_t)n) != n) n = -1;
    close(fd);
    char done[4096];
    snprintf(done, sizeof done, "%s/paused", dir);
    rename(path, done);
  }
  snprintf(path, sizeof path, "%s/go", dir);
  while (access(path, F_OK) != 0) {
    struct timespec t = {0, 1000000};
    nanosleep(&t, NULL);
  }
}

/* The build hides symbols by default; these must stand in for libc's. */
#define EXPORTED __attribute__((visibility("default")))
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Where `path` leads from the directory `dirfd`, as text. */
static void absolute(int dirfd, const char* path, char* out, size_t size) {
  if (path != NULL && path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char link[64], dir[4096];
  ssize_t n = -1;
  if (dirfd == AT_FDCWD) {
    n = getcwd(dir, sizeof dir) == NULL ? -1 : (ssize_t)strlen(dir);
  } else {
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    n = readlink(link, dir, sizeof dir - 1);
  }
  dir[n < 0 ? 0 : n] = '\0';
  if (path == NULL || path[0] == '\0') {
    snprintf(out, size, "%s", dir);
  } else {
    snprintf(out, size, "%s/%s", dir, path);
  }
}

/* One line of the trace, in one write. */
static void trace(const char* what, const char* first, const char* second) {
  const char* file = getenv("RAVLIN_TRACE");
  if (file == NULL) return;
  char line[8400];
  int n = snprintf(line, sizeof line, second == NULL ? "%s %s\n" : "%s %s %s\n", what, first, second);
  if (n < 0 || (size_t)n >= sizeof line) return;
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) n = -1;
  close(fd);
}

static void trace_rename(int result, int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (result != 0 || getenv("RAVLIN_TRACE") == NULL) return;
  char from[4096], to[4096];
  absolute(olddirfd, oldpath, from, sizeof from);
  absolute(newdirfd, newpath, to, sizeof to);
  trace("rename", from, to);
}

static void trace_fd(int result, const char* what, int fd) {
  if (result != 0 || getenv("RAVLIN_TRACE") == NULL) return;
  char path[4096];
  absolute(fd, NULL, path, sizeof path);
  trace(what, path, NULL);
}

EXPORTED int unlinkat(int dirfd, const char* path, int flags) {
  if (is_stop("unlinkat", path)) stop_here();
  int result = NEXT(unlinkat)(dirfd, path, flags);
  if (result == 0 && getenv("RAVLIN_TRACE") != NULL) {
    char where[4096];
    absolute(dirfd, path, where, sizeof where);
    trace("unlink", where, NULL);
  }
  return result;
}

EXPORTED int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (is_stop("renameat", newpath)) stop_here();
  int result = NEXT(renameat)(olddirfd, oldpath, newdirfd, newpath);
  trace_rename(result, olddirfd, oldpath, newdirfd, newpath);
  return result;
}

EXPORTED int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (is_stop("renameat2", newpath)) stop_here();
  int result = NEXT(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags);
  trace_rename(result, olddirfd, oldpath, newdirfd, newpath);
  return result;
}

EXPORTED int fsync(int fd) {
  int result = NEXT(fsync)(fd);
  trace_fd(result, "fsync", fd);
  return result;
}

EXPORTED int fdatasync(int fd) {
  int result = NEXT(fdatasync)(fd);
  trace_fd(result, "fdatasync", fd);
  return result;
}

EXPORTED int mkdir(const char* path, mode_t mode) {
  int result = NEXT(mkdir)(path, mode);
  int saved = errno;
  if (is_stop("mkdir", path)) stop_here();
  errno = saved;
  return result;
}

EXPORTED int flock(int fd, int operation) {
  if (is_stop("flock", NULL)) stop_here();
  return NEXT(flock)(fd, operation);
}
