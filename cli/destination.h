// What -o names, looked at before anything is converted: a directory, a
// device, one of this process's own streams, or a file standard input is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravlin::cli {

// The directory part of `path`, as Python's os.path.dirname gives it.
std::string dirName(const std::string& path);

std::string joinPath(const std::string& dir, std::string_view name);

// Where the engine puts an output's media: "<stem>_media" beside it.
std::string mediaFolderOf(const std::string& output);

bool isDirectory(const std::string& path);

// A path that can only name a directory: "dir/", ".", "..", "dir/.".
bool namesDirectory(std::string_view path);

// What a path that exists but is neither a file nor a directory is: a
// device, a pipe or a socket. Empty for anything else.
std::string_view specialKind(const std::string& path);

// The descriptor of this process that `path` is: a link into a descriptor
// table, followed link by link (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// a link to one of those), or else the very file (device and inode) that
// standard output or standard error is. Publishing there would put a file
// in place of the link or of what the stream writes to.
std::optional<int> descriptorOf(const std::string& path);

// A path beside `output` that is free (nothing there, nor at its
// manifest's path), for the advice when `output` is the input: the engine's
// choice (anotherOutput).
std::string otherOutput(const std::string& output);

// `output` when it is free (nothing there, nor at its manifest's path),
// else otherOutput's choice: for a suggested -o that runs when pasted.
std::string freeOutput(const std::string& output);

// Which of `paths`, or of the files in the folder `mediaFolder`, is the
// input (device and inode): the file named `inputPath`, or with null the
// file standard input is, when it is one. That path, or empty when none
// is; `inMediaFolder` says whether it is one of the folder's. Publication
// replaces those paths, and with --overwrite deletes the media of the
// output it replaces.
std::string inputAmong(const std::string* inputPath, std::span<const std::string> paths,
                       const std::string& mediaFolder, bool& inMediaFolder);

}  // namespace ravlin::cli
