// Reports: the diagnostics a conversion hands back, and the collector that
// merges equal ones into groups under the report budget.
//
// Every text in a Report is borrowed: the collector keeps the views, so they
// must live as long as the conversion's output arena (texts allocated from it,
// or static texts).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

class CanonicalJsonWriter;

enum class Severity : uint8_t { Note = 0, Warning = 1, Error = 2 };
enum class LossGrade : uint8_t { Dropped = 0, Structural = 1, Presentation = 2 };
enum class ExitClass : uint8_t { Conversion = 0, Usage = 1, Limit = 2 };
enum class LocationKind : uint8_t { Source = 0, Logical = 1, ArchiveMember = 2, Argv = 3, Path = 4 };

std::string_view severityWord(Severity s);
std::string_view lossWord(LossGrade g);
std::string_view exitClassWord(ExitClass e);

struct Location {
  LocationKind kind = LocationKind::Logical;
  // source
  std::string_view name;
  std::string_view excerpt;
  uint32_t line = 0;
  uint32_t spanStart = 0;
  uint32_t spanLen = 0;
  // logical: the location; archive-member: the member; path: the path
  std::string_view text;
  // path: what was done to it ("read the input")
  std::string_view operation;
  // argv
  std::span<const std::string_view> args;
  uint32_t highlight = 0;

  static Location source(std::string_view name, std::string_view excerpt, uint32_t line, uint32_t spanStart,
                         uint32_t spanLen) {
    Location l;
    l.kind = LocationKind::Source;
    l.name = name;
    l.excerpt = excerpt;
    l.line = line;
    l.spanStart = spanStart;
    l.spanLen = spanLen;
    return l;
  }
  static Location logical(std::string_view location) {
    Location l;
    l.kind = LocationKind::Logical;
    l.text = location;
    return l;
  }
  static Location archiveMember(std::string_view member) {
    Location l;
    l.kind = LocationKind::ArchiveMember;
    l.text = member;
    return l;
  }
  static Location argv(std::span<const std::string_view> args, uint32_t highlight) {
    Location l;
    l.kind = LocationKind::Argv;
    l.args = args;
    l.highlight = highlight;
    return l;
  }
  static Location path(std::string_view path, std::string_view operation) {
    Location l;
    l.kind = LocationKind::Path;
    l.text = path;
    l.operation = operation;
    return l;
  }
};

bool locationsEqual(const Location& a, const Location& b);

struct Direction {
  std::string_view title;
  std::string_view explanation;
  // Presence is the flag: a missing command differs from an empty one.
  bool hasCommand = false;
  std::span<const std::string_view> command;
  bool hasReplacement = false;
  std::string_view replacement;
};

struct Report {
  std::string_view code;
  std::string_view title;
  std::string_view problem;
  std::string_view consequence;
  bool hasLocation = false;
  Location location;
  std::span<const Direction> directions;
  std::span<const Location> samples;  // empty when added; filled by finishReports
  uint32_t count = 1;
  Severity severity = Severity::Note;
  bool hasLoss = false;
  LossGrade loss = LossGrade::Dropped;
  ExitClass exitClass = ExitClass::Conversion;
};

// An error report located at a path, the file step `operation` there; its
// texts live as long as the report must (static, or the conversion's arena).
Report locatedError(std::string_view code, std::string_view title, std::string_view problem,
                    std::string_view consequence, std::string_view shownPath, std::string_view operation,
                    std::span<const Direction> directions, ExitClass exitClass);

struct ReportGroup {
  Report report;  // the report that opened the group, count and severity updated
  Location* samples;
  uint32_t sampleCount;
};

struct FinishedReports {
  const Report* reports = nullptr;
  size_t count = 0;
  std::span<const Report> span() const { return {reports, count}; }
};

class ReportCollector {
 public:
  // Groups, samples and finished arrays come from `arena`.
  ReportCollector(Arena& arena, uint32_t maxReportSamples, uint32_t maxReportsTotal);

  // Merges one report. A malformed report (bad code, empty texts, no direction
  // where one is required, samples present...) is a programming error.
  Status addReport(const Report& report);

  // One report per group in creation order, plus "core.reports-truncated"
  // when groups were omitted. Leaves the collector unchanged.
  Result<FinishedReports> finishReports() const;

  // Adds `report` as addReport does and, when it opens a group, moves that
  // group ahead of the first error group already held: an error that
  // explains the others (the bytes are of another format) is read first.
  Status addReportBeforeErrors(const Report& report);

  bool hasSeverity(Severity s) const;
  // Gives every error group that names no place `where` as its one sample:
  // a reader that refuses the whole input says so without naming the file.
  Status placeUnplacedErrors(const Location& where);
  // Highest exit class among error reports, kept or omitted; false if none.
  bool highestErrorExitClass(ExitClass* out) const;

  // Counts of omitted reports that declared a loss, per grade (saturating):
  // a loss must still count against the strict level when its report could
  // not be kept.
  uint64_t omittedLoss(LossGrade grade) const { return omittedLoss_[static_cast<uint8_t>(grade)]; }

  size_t groupCount() const { return groups_.size(); }
  const ReportGroup& group(size_t i) const { return groups_[i]; }
  uint32_t omitted() const { return omitted_; }
  Arena& arena() const { return *arena_; }

 private:
  Arena* arena_;
  Vec<ReportGroup> groups_;
  uint32_t maxSamples_;
  uint32_t maxGroups_;
  uint32_t omitted_ = 0;
  // Error reports that opened no group still decide the exit class.
  bool omittedError_ = false;
  ExitClass omittedErrorClass_ = ExitClass::Conversion;
  uint64_t omittedLoss_[3] = {0, 0, 0};
};

// Occurrences of one loss, counted while reading and reported once at the
// end, with the places of the first few as the report's samples: a loss
// that thousands of parts or rows share costs one report, not thousands of
// addReport calls.
struct CountedLoss {
  // Kept places are copied into `reportArena`, the arena the reports live
  // in; at most `maxSamples` (the conversion's max_report_samples) are kept.
  CountedLoss(Arena& reportArena, uint32_t maxSamples) : places(&reportArena), keep(maxSamples) {}
  CountedLoss(const CountedLoss&) = delete;
  CountedLoss& operator=(const CountedLoss&) = delete;

  uint64_t count = 0;
  Vec<Location> places;  // distinct, in order of first occurrence
  uint32_t keep;
};

// Counts one occurrence at `where`, an archive member or a logical place
// (its text is copied while there is room for it), or at no place for a
// null `where`. Error: OutOfMemory.
[[nodiscard]] Status countLoss(CountedLoss& loss, const Location* where);

// Adds `report` (no location of its own) for the occurrences counted,
// nothing when there were none: one group whose count is theirs (at most
// the largest u32) and whose samples are the places kept.
[[nodiscard]] Status addCountedLoss(ReportCollector& collector, const Report& report, const CountedLoss& loss);

// The fixed report of a conversion that ran out of memory (static texts).
const Report& outOfMemoryReport();

// Adds "core.depth-limit-exceeded", "core.malformed-input" or
// "core.limit-exceeded" for a reader that failed with `error`, unless an
// error report is already held. Texts are allocated from `arena`.
//
// For LimitExceeded with a known `hit` (the limit the builder or the reader
// recorded) the report keeps its code, title and exit class but names the
// limit and its value, and its direction is the command that retries with
// the suggested value (--limit NAME=<suggestedLimit(hit)>), or, when the limit
// cannot go higher, says so. DepthLimitExceeded with a known hit of
// max_depth (the builder's own depth bound) does the same under the depth
// report's code, title and exit class. A hit past the component's reach
// (LimitHit::pastReach) says that no limit raises the bound, and so does
// DepthLimitExceeded without a hit: a nesting bound of the reader's own.
// Otherwise the report is the generic one, whose direction asks to verify
// the input in its native application.
Status reportInputFailure(Arena& arena, ReportCollector& collector, Error error, std::string_view sourceName,
                          std::string_view formatName, const LimitHit& hit = {});

// The reports JSON array, allocated from `arena`. Every failure, a text that
// is not valid UTF-8 included, comes back as OutOfMemory.
Result<std::string_view> writeReportsJson(Arena& arena, std::span<const Report> reports);
Status writeReportJson(const Report& report, CanonicalJsonWriter& writer, bool withExitClass);
Status writeLocationJson(const Location& location, CanonicalJsonWriter& writer);

}  // namespace ravlin
