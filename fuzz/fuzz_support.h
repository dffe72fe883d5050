// Shared by the fuzz targets: a check that stops the run with a message, and
// the consistency check of a bridge result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ravlin.h"

namespace ravlin::fuzz {

// A broken property: prints what broke and aborts, which libFuzzer records
// as a crash with the input that caused it.
[[noreturn]] void fail(const char* file, int line, const char* what, std::string_view detail);

#define FUZZ_CHECK(cond, detail)                                          \
  do {                                                                    \
    if (!(cond)) ::ravlin::fuzz::fail(__FILE__, __LINE__, #cond, detail); \
  } while (0)

std::string_view bytesView(const uint8_t* data, uint64_t size);

// The canonical text the engine wrote is a fixed point of parse and
// re-encode, up to the one known gap: a float negative zero is written "-0",
// which reads back as the integer 0 and is then written "0". Checks that, and
// that `text` parses at all. Returns false only when memory ran out.
bool checkCanonicalText(std::string_view text, const char* what);

// `text` with every number token "-0" written "0" (strings untouched).
std::string withoutNegativeZeros(std::string_view text);

// What the caller knows about the request it sent.
struct Expectation {
  enum class Output { unknown, memory, path };
  Output output = Output::unknown;  // what the options asked for
  bool mayReject = true;            // false when the options are known to be valid
  // The bytes input, whose digest the manifest records; null: not known.
  const uint8_t* inputBytes = nullptr;
  size_t inputLen = 0;
  // The output path of the request when the caller knows it as UTF-8: a
  // converted path output must have published its artifact there.
  const char* outputPath = nullptr;
  // The limits in force where the caller set them.
  uint64_t maxInputBytes = UINT64_MAX;   // a longer bytes input fails: "core.input-too-large"
  uint64_t maxOutputBytes = UINT64_MAX;  // a memory artifact is never longer
  uint64_t maxResources = UINT64_MAX;
};

// Everything a result exports, copied, for comparing two results.
std::string resultFingerprint(const BridgeResult* result);

// Checks a non-null result against the rules every result obeys:
// - status and exit class agree with each other and with the reports
//   (rejected: usage and one "bridge.invalid-request"; converted: conversion
//   and no error report; failed: at least one error report, or the fixed
//   out-of-memory report, or a "core.reports-truncated" note when the error
//   report itself was dropped, and the exit class of the highest error);
// - the reports JSON and the manifest parse and are canonical, and the
//   manifest records the digests of the input and the artifact;
// - the exports answer only where the end state has the value, and the
//   limits the caller set hold;
// - a converted artifact, in memory or published with its manifest beside
//   it, parses as GitHub-flavoured Markdown.
// With RAVLIN_FUZZ_SHOW set it prints every result (for checking what the
// seeds reach).
void checkResult(const BridgeResult* result, const Expectation& expectation);

// `bytes` with the CRC-32 of every ZIP entry (directory and local header)
// set to that of the entry's data as it decodes, and the local header made
// to agree with the directory (method, sizes, a name of the same length),
// where the archive's structures can be followed; everything else as it
// was. Mutations change entry data far more often than they fix its
// checksum or keep the two headers alike: without this, a conversion target
// over a package format would rarely get past the ZIP layer.
std::string withZipChecksums(std::string_view bytes);

// Parses `markdown` with cmark-gfm and its table, strikethrough and autolink
// extensions, renders it, and frees everything; nothing when a line (a
// table row) passes 16 KiB.
void parseWithCmark(std::string_view markdown);

}  // namespace ravlin::fuzz
