/*
 * Looks at the path -o names, and at the input, through stat calls and directory listings before
 * any conversion runs. The path helpers split and join strings the way the messages and the
 * engine's media folder expect; the other functions ask the file system. Files are compared by
 * device and inode, so two spellings of one file, or a link and what it leads to, count as the
 * same file.
 */
#include "cli/destination.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include "output/other_output.h"
#include "platform/descriptor_link.h"

namespace ravlin::cli {

namespace {

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Identity by device and inode, so hard links and different spellings of one path compare equal.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Nothing at `path`, nor at its manifest's path.
bool isFree(void*, std::string_view path) {
  // The pointer is unused; the signature fits the callback anotherOutput takes. Only ENOENT for
  // both names counts as free, so a dangling link or an error such as EACCES leaves the name
  // taken.
  struct stat st;
  const std::string named(path);
  return lstat(named.c_str(), &st) != 0 && errno == ENOENT &&
         lstat((named + ".ravlin.json").c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Example: "a/b/c.md" gives "a/b", "/c.md" gives "/" (a head of slashes alone keeps them), "c.md"
// gives empty, and "a//c.md" gives "a".
std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string head = path.substr(0, slash + 1);
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return head;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// Example: "out/doc.md" gives "out/doc_media"; "doc.tar.md" gives "doc.tar_media"; a name with no
// dot is kept whole, so "README" gives "README_media".
std::string mediaFolderOf(const std::string& output) {
  std::string directory = dirName(output);
  std::string base(baseName(output));
  std::string folder = base.substr(0, base.rfind('.')) + "_media";
  return directory.empty() ? folder : joinPath(directory, folder);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool namesDirectory(std::string_view path) {
  // A trailing slash leaves an empty last part, so "dir/" counts.
  std::string_view last = baseName(path);
  return last.empty() || last == "." || last == "..";
}

std::string_view specialKind(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a device reports the device; a missing path, a regular file
  // or a directory gives empty.
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return {};
}

std::optional<int> descriptorOf(const std::string& path) {
  // A negative result means the path is no such link; then the file is compared with those of
  // standard output and standard error.
  if (const int fd = descriptorLinkOf(path.c_str()); fd >= 0) return fd;
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return std::nullopt;
  for (int fd : {1, 2}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && sameFile(stream, named)) return fd;
  }
  return std::nullopt;
}

std::string otherOutput(const std::string& output) {
  // The buffer is sized by otherOutputCapacity, then cut to the length anotherOutput reports
  // writing.
  std::string out(otherOutputCapacity(output), '\0');
  out.resize(anotherOutput(output, isFree, nullptr, out.data()));
  return out;
}

std::string freeOutput(const std::string& output) { return isFree(nullptr, output) ? output : otherOutput(output); }

std::string inputAmong(const std::string* inputPath, std::span<const std::string> paths,
                       const std::string& mediaFolder, bool& inMediaFolder) {
  inMediaFolder = false;
  struct stat input;
  // With no path, standard input's own file; a pipe or a terminal is not a regular file and so
  // matches nothing.
  const int found = inputPath == nullptr ? fstat(0, &input) : stat(inputPath->c_str(), &input);
  if (found != 0 || !S_ISREG(input.st_mode)) return {};
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && sameFile(st, input)) return path;
  }
  // The listed paths win over the media folder; a folder that cannot be opened ends the search
  // with empty.
  DIR* folder = opendir(mediaFolder.c_str());
  if (folder == nullptr) return {};
  std::string path;
  while (const dirent* entry = readdir(folder)) {
    // The entry's number is its inode (but on a mount point: look closer);
    // a link is judged by what it leads to, as the output's own path is.
    const bool link = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    // Entries are skipped by inode number alone unless they are links or of unknown type; fstatat
    // with flags 0 follows links.
    if (entry->d_ino != input.st_ino && !link) continue;
    struct stat st;
    if (fstatat(dirfd(folder), entry->d_name, &st, 0) == 0 && sameFile(st, input)) {
      path = joinPath(mediaFolder, entry->d_name);
      inMediaFolder = true;
      break;
    }
  }
  closedir(folder);
  return path;
}

}  // namespace ravlin::cli
