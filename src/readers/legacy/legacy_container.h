// What the DOC, XLS and PPT readers share around their compound file: the
// whole input opened as one, streams read under the container budgets, and
// the fatal reports those steps end with.
//
// Limits: a directory with more entries than max_archive_entries, or a
// stream past max_entry_uncompressed or max_total_uncompressed, stops the
// reader with LimitExceeded recorded through limitExceeded(), so that the
// conversion's report names the limit and suggests the value the directory
// declares the file needs (its entry count; the size of the largest stream
// the reader reads, or of all of them); the file may well be sound, and
// calling it unreadable would mislead. Out of memory always propagates.
#pragma once

#include <span>
#include <string_view>

#include "containers/compound_file.h"
#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

inline constexpr std::string_view kLegacyStopped = "The conversion stopped and no output file was created.";

// A reader's main stream and its own texts for the two ways of not having
// it: a file that is no compound file it can read, and one without a
// readable main stream.
struct LegacyContainerTexts {
  std::string_view code;   // "<fmt>.not-a-compound-file"
  std::string_view title;  // "NOT A READABLE <APPLICATION> FILE"
  std::span<const Direction> directions;
  std::span<const std::string_view> streams;  // the main stream's names, the first found is read
  std::string_view missingCode;
  std::string_view missingTitle;
  std::string_view missingProblem;
  std::span<const Direction> missingDirections;
  // The streams the reader may read after the main one: what a limit the
  // main stream meets must also let through.
  std::span<const std::string_view> laterStreams = {};
};

// The input opened as a compound file (a file input read in place, never
// whole), and its main stream, the first of texts.streams, read with
// readLegacyStream; both in `arena`. A file that
// does not open adds the reader's not-a-compound-file report, a stream that
// is missing or damaged its missing-stream report, and both give
// Malformed; a limit gives the named limit without a report; OutOfMemory.
struct LegacyMainStream {
  CompoundFile file;
  std::span<const uint8_t> bytes;
};
[[nodiscard]] Result<LegacyMainStream> openLegacyMainStream(ReaderInput& input, Arena& arena,
                                                            const LegacyContainerTexts& texts);

// Adds the reader's missing-stream report (also for a stream that holds no
// document of its kind) and returns Malformed, or addReport's error.
[[nodiscard]] Status reportLegacyMissing(ReaderInput& input, const LegacyContainerTexts& texts);

// The stream `entry` under max_entry_uncompressed and
// max_total_uncompressed, new in `arena`. Malformed (a damaged chain, or a
// size the file cannot hold) is returned for the caller to report;
// LimitExceeded is the named limit, with the value that reads `entry` and
// the streams `later` still to be read; OutOfMemory.
[[nodiscard]] Result<std::span<const uint8_t>> readLegacyStream(ReaderInput& input, CompoundFile& file,
                                                                Arena& arena, const CompoundFileEntry& entry,
                                                                std::span<const std::string_view> later = {});

// The texts of a loss a reader reports and survives (no location).
struct LegacyLossTexts {
  std::string_view code;
  std::string_view title;
  std::string_view problem;
  std::string_view consequence;
  std::span<const Direction> directions;
  Severity severity;
  LossGrade loss;
};

// Adds the loss `count` times over (one report, counted). OutOfMemory.
[[nodiscard]] Status reportLegacyLoss(ReaderInput& input, const LegacyLossTexts& texts, uint32_t count);

// Adds a fatal report (error severity, conversion exit class, no location)
// and returns Malformed, or addReport's error.
[[nodiscard]] Status reportLegacyFatal(ReaderInput& input, std::string_view code, std::string_view title,
                                       std::string_view problem, std::span<const Direction> directions);

}  // namespace ravlin
