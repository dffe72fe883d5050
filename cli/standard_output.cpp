#include "cli/standard_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "cli/destination.h"

namespace ravlin::cli {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr size_t kLongestName = 255;

int copyOpen(int from, int to, uint64_t total, uint64_t& delivered) {
  // The kernel moves the bytes where it can (a pipe, a file not opened for
  // appending); read and write take over where it cannot.
  bool kernel = true;
  std::unique_ptr<char[]> buffer;
  while (delivered < total) {
    const size_t want = total - delivered < kChunkBytes ? static_cast<size_t>(total - delivered) : kChunkBytes;
    if (kernel) {
      const ssize_t n = sendfile(to, from, nullptr, want);
      if (n > 0) {
        delivered += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        kernel = false;
        continue;
      }
      return n == 0 ? EIO : errno;  // the file ended early: someone cut it
    }
    if (!buffer) buffer.reset(new char[kChunkBytes]);
    const ssize_t n = read(from, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;
    if (int error = writeAll(to, buffer.get(), static_cast<size_t>(n), &delivered); error != 0) return error;
  }
  return 0;
}

}  // namespace

int writeAll(int fd, const void* data, size_t size, uint64_t* written) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<size_t>(n);
    if (written != nullptr) *written += static_cast<uint64_t>(n);
  }
  return 0;
}

SpoolParent spoolParent() {
  const char* chosen = std::getenv("TMPDIR");
  if (chosen != nullptr && *chosen != '\0') return {chosen, true};
  return {"/tmp", false};
}

int makeSpool(const std::string& parent, std::string& directory) {
  std::string name = joinPath(parent, "ravlin-stdout-XXXXXX");
  // mkdtemp makes it with mode 0700.
  if (mkdtemp(name.data()) == nullptr) return errno;
  directory = std::move(name);
  return 0;
}

bool spoolHolds(std::string_view artifactName) {
  // The manifest's name is the longest: the media folder's ends "_media"
  // where the Markdown's ".md" and the manifest's ".md.ravlin.json".
  static constexpr std::string_view kManifest = ".ravlin.json";
  return artifactName.size() + kManifest.size() <= kLongestName;
}

int copyFile(const std::string& path, int to, uint64_t& delivered, uint64_t& total) {
  delivered = 0;
  total = 0;
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno;
  struct stat st;
  int error = fstat(from, &st) == 0 ? 0 : errno;
  if (error == 0) {
    total = static_cast<uint64_t>(st.st_size);
    error = copyOpen(from, to, total, delivered);
  }
  close(from);
  return error;
}

}  // namespace ravlin::cli
