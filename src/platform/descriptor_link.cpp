#include "platform/descriptor_link.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ravlin {

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the open directory `dir` is a descriptor table: on the proc file
// system (wherever it is mounted) and named <pid>/fd or <tid>/fd there.
bool isDescriptorTable(int dir) {
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
  char where[PATH_MAX];
  const ssize_t length = readlink(self, where, sizeof where);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof where) return false;
  std::string_view path(where, static_cast<size_t>(length));
  if (!path.ends_with("/fd")) return false;
  path.remove_suffix(3);
  const size_t slash = path.rfind('/');
  return slash != std::string_view::npos && allDigits(path.substr(slash + 1));
}

}  // namespace

int descriptorLinkOf(const char* path) {
  char at[PATH_MAX];
  const size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof at) return -1;
  std::memcpy(at, path, length + 1);
  // The directory a relative `at` lies in: the current one, then the
  // directory of the link that named it.
  int base = AT_FDCWD;
  int found = -1;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    char* slash = std::strrchr(at, '/');
    const char* name = at;
    const char* directory = ".";
    if (slash != nullptr) {
      *slash = '\0';
      name = slash + 1;
      directory = slash == at ? "/" : at;
    }
    int opened;
    do {
      opened = openat(base, directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (base != AT_FDCWD) close(base);
    base = AT_FDCWD;
    if (opened < 0 || *name == '\0') {
      if (opened >= 0) close(opened);
      break;
    }
    if (isDescriptorTable(opened)) {
      if (allDigits(name)) found = std::atoi(name);
      close(opened);
      break;
    }
    char target[PATH_MAX];
    const ssize_t got = readlinkat(opened, name, target, sizeof target);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof target) {
      close(opened);
      break;
    }
    std::memcpy(at, target, static_cast<size_t>(got));
    at[got] = '\0';
    base = opened;
  }
  if (base != AT_FDCWD) close(base);
  return found;
}

}  // namespace ravlin
