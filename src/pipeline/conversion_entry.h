// The input side of a conversion: bounding the input by max_input_bytes, its
// BLAKE3-256 digest, its source name, and the choice of the source format by
// the "from" option, the file extension or the content signature, with the
// output format checked last.
//
// The entry calls prepareConversionInput, runs the chosen format's driver
// with the ConversionInput, then calls closeConversionInput whatever the
// driver returned.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/digest.h"
#include "core/formats.h"
#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"
#include "platform/file_system.h"

namespace ravlin {

// The open input file of a path input. It lives in the conversion arena so
// that every copy of a ConversionInput sees the same open or closed state.
struct InputFile {
  ReadableFile readable;  // the context of the source's readAt
  bool open = false;
};

// The driver's view of the input. Plain data; drivers borrow it.
struct ConversionInput {
  // A memory source over the request's bytes, or the open file with its
  // measured size. Its name is the bytes input's name or the base name of
  // the input path, always valid UTF-8 (invalid sequences shown as U+FFFD)
  // because reports and the manifest print it.
  InputSource source;
  // The request's input path, unchanged; empty for a bytes input (there is
  // then no sidecar to look for).
  std::string_view inputPath;
  // The whole file once loadInputBytes has read it.
  std::span<const uint8_t> loadedBytes;
  bool loaded = false;
  char digest[kDigestHexLength] = {};
  InputFile* file = nullptr;  // null for a bytes input
  // Which file the open input is, for a path input with a path output: no
  // output may replace it.
  FileIdentity identity;
  bool hasIdentity = false;

  std::string_view digestHex() const { return {digest, kDigestHexLength}; }
};

struct ChosenInput {
  ConversionInput input;
  const FormatInfo* format = nullptr;  // one of the nineteen rows
};

// Bounds, digests and names the input and chooses its format:
// - first of all, for a path output, the destination is checked as
//   publication would (checkDestination: not the input file, which a path
//   input is opened for first; without overwrite, not there yet), so that a
//   conversion bound to be refused reads nothing;
// - bytes input: refused with "core.input-too-large" above max_input_bytes
//   (equal passes), else digested in one pass;
// - path input: opened and measured through `fs`, refused above the limit
//   before any byte is read; then, when the conversion reads it whole anyway
//   (its content chooses the format, or the format "from" or the extension
//   names has a built whole-input reader and "to" is valid), read once into
//   the input's loaded bytes and digested from them, a file ending before
//   its measured size failing with Unexpected; else digested in 64 KiB
//   positional reads (nothing kept); a failed open, size query or read adds
//   "core.file-operation-failed" for the input path;
// - format: "from" when given (exact bytes; "core.unknown-input-format"
//   otherwise); else a path input with a known extension takes it unread;
//   else the whole input is loaded and its content signature decides, a
//   bytes input keeping its known extension unless the content names another
//   format ("core.extension-mismatch" note) or nothing identifies it
//   ("core.undetectable-input-format");
// - output: "to" must be "markdown" ("core.unknown-output-format"), tested
//   only once the source format is known.
// `fs` must outlive the input, whose file reads and closes through it.
// Returns the input with its open file, Failed after adding one error
// report, OutOfMemory, or the error of adding a report. On every failure the
// file is already closed; on success the caller closes it.
[[nodiscard]] Result<ChosenInput> prepareConversionInput(Arena& arena, const FileSystem& fs,
                                                         const ConversionSettings& settings,
                                                         ReportCollector& collector);

// The whole input: a memory source's bytes unchanged, or the file read once
// into `arena` and kept in `input` for every later call (a file of size 0
// reads nothing; bytes prepareConversionInput loaded are returned as they
// are). Failed after one "core.file-operation-failed" report for
// "read the input file" naming the source name (error Unexpected when the
// file ends before its measured size); OutOfMemory; or the error of adding
// the report.
[[nodiscard]] Result<std::span<const uint8_t>> loadInputBytes(Arena& arena, ConversionInput& input,
                                                               ReportCollector& collector);

// Closes the input file if it is open; later calls, on any copy of the
// input, do nothing.
void closeConversionInput(ConversionInput& input);

// The last component of `path`: "/" and "\" both separate, trailing
// separators are ignored, and a root alone ("/", "C:\", "\\server\share")
// gives an empty name. Points into `path`.
[[nodiscard]] std::string_view pathBaseName(std::string_view path);

}  // namespace ravlin
