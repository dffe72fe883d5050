// The hidden names ravlin gives its own files beside an output, and the one
// rule that tells them from anyone else's: the library and the command line
// both judge names by it.
//
//   ".<name>.<16 hex digits>[.<process id>.<process start>].<kind>"
//
// <name> is the file's own name (where a staged file goes, or what a
// retired file was called), shortened (never inside a UTF-8 sequence) when
// the whole could pass kMaxOwnNameBytes; the 16 digits are random, so that
// nobody can take the name over before it is made. The kinds:
// - "partial": a file being written, moved into place or deleted by the
//   process that writes it, which the two numbers name (see StagedWriter).
//   Left by a process that has gone, it is stale.
// - "retired": a file a publication took out of use (the manifest it
//   replaces, a picture of the output it replaces), under the lock of the
//   output's directory, and deletes once its new output is in place. One
//   left by a publication that did not end says what it was doing: the
//   next publication of that output finishes the job. No writer: whoever
//   holds the lock next may.
//
// Self-contained (the command line builds it too, and judges names with it
// in a signal handler): no allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravlin {

// The process writing a file: its id and when it started (in the system's
// clock ticks since boot), which together tell it from a later process
// given the same id. Id 0: unknown, or none.
struct StagedWriter {
  uint32_t pid = 0;
  uint64_t start = 0;
  friend bool operator==(const StagedWriter&, const StagedWriter&) = default;
};

enum class OwnKind : uint8_t { partial, retired };

// The longest own name: what most file systems allow for one name.
inline constexpr size_t kMaxOwnNameBytes = 255;

// The own name of `kind` for `name`, the random value `bytes` and `writer`
// (left out when its id is 0), written to `out`; returns its length.
size_t ownNameFor(OwnKind kind, std::string_view name, const uint8_t (&bytes)[8], StagedWriter writer,
                  char (&out)[kMaxOwnNameBytes]);

// What an own name tells: its kind, the name as it was kept, and the
// writer (id 0 when the name carries none).
struct OwnName {
  OwnKind kind = OwnKind::partial;
  std::string_view kept;
  StagedWriter writer;
};

// Whether `name` is an own name as written above; false for any other,
// such as one whose writer's id is 0 or written with a leading zero.
bool parseOwnName(std::string_view name, OwnName* out);

// Whether `kept` (of an own name) is what an own name keeps of `name`.
bool keeps(std::string_view kept, std::string_view name);

}  // namespace ravlin
