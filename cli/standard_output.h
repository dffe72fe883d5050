// Writing to standard output, and its spool: a Markdown that may be large
// is published by the engine into a private directory (the Markdown, its
// manifest and media), copied from there to standard output once the
// conversion succeeded, and the directory removed. Memory stays as small as
// with -o, and a failed conversion writes nothing to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlin::cli {

// Writes all of `data` to `fd`, counting what went in `written`; 0, or the
// errno of the write that failed.
int writeAll(int fd, const void* data, size_t size, uint64_t* written = nullptr);

// Where spools go: $TMPDIR (`named`), or /tmp when it is not set.
struct SpoolParent {
  std::string directory;
  bool named = false;
};
SpoolParent spoolParent();

// Makes a spool in `parent`: a directory only this user may enter, named
// ravlin-stdout-XXXXXX (XXXXXX random), so that one a killed run left
// says whose it is. 0 with its path in `directory`, or the errno value.
int makeSpool(const std::string& parent, std::string& directory);

// Whether the spool can hold the Markdown under `artifactName`, its
// manifest and its media folder: each a name of at most 255 bytes. A
// longer one keeps to memory, as it always could.
bool spoolHolds(std::string_view artifactName);

// Copies the file `path` to the descriptor `to` a mebibyte at a time,
// counting the bytes that went in `delivered` and the file's size in
// `total`. 0, or the errno value of what failed.
int copyFile(const std::string& path, int to, uint64_t& delivered, uint64_t& total);

}  // namespace ravlin::cli
