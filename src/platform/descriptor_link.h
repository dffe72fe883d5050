// Whether a path is an entry of a process's descriptor table. Such an
// entry (/proc/self/fd/1, and /dev/stdout, which leads there) looks like a
// link to whatever the descriptor writes to; a file renamed into its place
// would replace the link, and nothing would reach the stream.
//
// Self-contained (the command line builds it too): no allocation, no state.
#pragma once

namespace ravlin {

// The descriptor `path` names when it is, or leads through symbolic links
// to, an entry of a process's descriptor table (/proc/<pid>/fd/N,
// /proc/<pid>/task/<tid>/fd/N; reached as /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or through a chain of
// links to one), following the links one by one as the system would;
// -1 for anything else, and whenever that cannot be told. `path` is
// NUL-terminated, in the bytes the system takes, relative to the current
// directory.
int descriptorLinkOf(const char* path);

}  // namespace ravlin
