/* Preloaded (LD_PRELOAD) into a ravlin process by the command-line tests, to
 * stop it at one exact step of a publication and signal it there.
 *
 * RAVLIN_PAUSE_CALL names the call to stop at: "unlinkat", "renameat",
 * "renameat2" or "flock"; RAVLIN_PAUSE_NAME the end of the path it acts on
 * (the new name of a rename; ignored for flock). The first matching call
 * writes the calling thread's id to RAVLIN_PAUSE_DIR/paused, waits until
 * RAVLIN_PAUSE_DIR/go exists, then goes on. Every other call passes
 * straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int paused_once;

static int is_stop(const char* call, const char* path) {
  const char* wanted = getenv("RAVLIN_PAUSE_CALL");
  const char* name = getenv("RAVLIN_PAUSE_NAME");
  if (paused_once || wanted == NULL || strcmp(wanted, call) != 0) return 0;
  if (path == NULL) return 1;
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

EXPORTED int unlinkat(int dirfd, const char* path, int flags) {
  if (is_stop("unlinkat", path)) stop_here();
  return NEXT(unlinkat)(dirfd, path, flags);
}

EXPORTED int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (is_stop("renameat", newpath)) stop_here();
  return NEXT(renameat)(olddirfd, oldpath, newdirfd, newpath);
}

EXPORTED int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (is_stop("renameat2", newpath)) stop_here();
  return NEXT(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags);
}

EXPORTED int flock(int fd, int operation) {
  if (is_stop("flock", NULL)) stop_here();
  return NEXT(flock)(fd, operation);
}
