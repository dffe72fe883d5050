/*
 * Collects diagnostics into groups and builds the standard reports for failures. addReport checks
 * each report and merges it into the first group whose code, consequence and directions match,
 * adding to its count, raising its severity and keeping distinct locations as samples. When
 * nothing matches it opens a new group while the budget allows, and otherwise only tallies what
 * was omitted. finishReports copies the groups, in creation order, into one arena array with a
 * truncation note at the end. CountedLoss gathers many occurrences for addCountedLoss to submit at
 * once, and reportInputFailure picks the wording of a reader's failure from its error and the
 * limit it hit.
 */
#include "core/report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "core/check.h"
#include "core/checked.h"
#include "core/limit_direction.h"

namespace ravlin {

// A value outside the enum falls out of the switch to RV_UNREACHABLE; the same holds for the two
// word functions below.
std::string_view severityWord(Severity s) {
  switch (s) {
    case Severity::Note: return "note";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  RV_UNREACHABLE();
}

std::string_view lossWord(LossGrade g) {
  switch (g) {
    case LossGrade::Dropped: return "dropped";
    case LossGrade::Structural: return "structural";
    case LossGrade::Presentation: return "presentation";
  }
  RV_UNREACHABLE();
}

std::string_view exitClassWord(ExitClass e) {
  switch (e) {
    case ExitClass::Conversion: return "conversion";
    case ExitClass::Usage: return "usage";
    case ExitClass::Limit: return "limit";
  }
  RV_UNREACHABLE();
}

namespace {

// Accepts only lowercase letters, digits, '-' and '.', with at least one dot. "core.out-of-memory"
// passes, while "core" and "Core.x" fail.
bool validCode(std::string_view code) {
  bool dot = false;
  if (code.empty()) return false;
  for (char c : code) {
    if (c == '.') dot = true;
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return dot;
}

// Checks only what the location's kind uses. A source span must fit inside its excerpt without
// overflowing a u32, and an argv highlight must index an argument, so empty args always fail.
bool validLocation(const Location& l) {
  switch (l.kind) {
    case LocationKind::Source: {
      uint32_t end;
      // Example: excerpt "abc" with spanStart 1 and spanLen 2 ends at 3 and passes; spanLen 3 ends
      // at 4 and fails.
      return tryAdd(l.spanStart, l.spanLen, &end) && end <= l.excerpt.size();
    }
    case LocationKind::Argv:
      return l.highlight < l.args.size();
    case LocationKind::Logical:
    case LocationKind::ArchiveMember:
    case LocationKind::Path:
      return true;
  }
  return false;  // a corrupt tag
}

// Every condition is an RV_CHECK, so a malformed report stops at once rather than returning an
// error.
void checkReport(const Report& r) {
  RV_CHECK(validCode(r.code));
  RV_CHECK(!r.title.empty() && !r.problem.empty() && !r.consequence.empty());
  RV_CHECK(r.count != 0);
  // Only a Note without a loss may come without directions.
  RV_CHECK(!r.directions.empty() || (r.severity == Severity::Note && !r.hasLoss));
  // Byte values above 2 are refused, which keeps the loss grade inside the three-entry
  // omittedLoss_ table.
  RV_CHECK(static_cast<uint8_t>(r.severity) <= 2 && static_cast<uint8_t>(r.loss) <= 2 &&
           static_cast<uint8_t>(r.exitClass) <= 2);
  for (const Direction& d : r.directions) {
    RV_CHECK(!d.title.empty() && !d.explanation.empty());
    RV_CHECK(!d.hasCommand || !d.command.empty());
  }
  RV_CHECK(!r.hasLocation || validLocation(r.location));
  // Samples belong to the collector; finishReports alone fills them.
  RV_CHECK(r.samples.empty());
}

bool textsEqual(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The command and the replacement are compared only when both directions have them, so an unused
// span or text never makes two directions differ.
bool directionsEqual(std::span<const Direction> a, std::span<const Direction> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Direction& x = a[i];
    const Direction& y = b[i];
    if (x.title != y.title || x.explanation != y.explanation) return false;
    if (x.hasCommand != y.hasCommand || (x.hasCommand && !textsEqual(x.command, y.command))) return false;
    if (x.hasReplacement != y.hasReplacement || (x.hasReplacement && x.replacement != y.replacement)) return false;
  }
  return true;
}

// Title, problem, location, severity, loss and count are left out. A merged report keeps the texts
// of the report that opened its group.
bool sameIdentity(const Report& a, const Report& b) {
  return a.code == b.code && a.consequence == b.consequence && directionsEqual(a.directions, b.directions);
}

}  // namespace

// Compares only the fields the kind uses; `text` covers both logical and archive-member locations.
bool locationsEqual(const Location& a, const Location& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case LocationKind::Source:
      return a.name == b.name && a.line == b.line && a.excerpt == b.excerpt && a.spanStart == b.spanStart &&
             a.spanLen == b.spanLen;
    case LocationKind::Logical:
    case LocationKind::ArchiveMember:
      return a.text == b.text;
    case LocationKind::Argv:
      return a.highlight == b.highlight && textsEqual(a.args, b.args);
    case LocationKind::Path:
      return a.text == b.text && a.operation == b.operation;
  }
  return false;
}

ReportCollector::ReportCollector(Arena& arena, uint32_t maxReportSamples, uint32_t maxReportsTotal)
    : arena_(&arena), groups_(&arena), maxSamples_(maxReportSamples), maxGroups_(maxReportsTotal) {
  // Both bounds must be at least 1: a group with a location always stores one sample, and the
  // first report always needs room for a group.
  RV_CHECK(maxReportSamples >= 1 && maxReportsTotal >= 1);
}

Status ReportCollector::addReport(const Report& report) {
  checkReport(report);
  // A linear scan, so the first matching group takes the report.
  for (ReportGroup& g : groups_) {
    if (!sameIdentity(g.report, report)) continue;
    // The count saturates rather than wrapping, and the severity becomes the highest seen.
    g.report.count = addSaturating(g.report.count, report.count);
    if (report.severity > g.report.severity) g.report.severity = report.severity;
    // A report without a location, or with a location already sampled, adds only to the count.
    if (!report.hasLocation) return kOk;
    for (uint32_t i = 0; i < g.sampleCount; ++i) {
      if (locationsEqual(g.samples[i], report.location)) return kOk;
    }
    if (g.sampleCount >= maxSamples_) return kOk;
    if (g.samples == nullptr) {
      // Sample lists are small and bounded: one allocation of the full size.
      g.samples = arena_->allocateArray<Location>(maxSamples_ < 64 ? maxSamples_ : 64);
      if (g.samples == nullptr) return Error::OutOfMemory;
    } else if (g.sampleCount >= 64 && (g.sampleCount & (g.sampleCount - 1)) == 0) {
      // Beyond 64 samples the list doubles.
      void* grown = arena_->reallocate(g.samples, sizeof(Location) * g.sampleCount,
                                       sizeof(Location) * 2 * static_cast<size_t>(g.sampleCount),
                                       alignof(Location));
      if (grown == nullptr) return Error::OutOfMemory;
      g.samples = static_cast<Location*>(grown);
    }
    g.samples[g.sampleCount++] = report.location;
    return kOk;
  }
  // Only a report that matched no group reaches this point. Past the budget it opens nothing, but
  // its loss and any error class are still tallied so that the strict level and the exit code see
  // it.
  if (groups_.size() >= maxGroups_) {
    omitted_ = addSaturating(omitted_, 1u);
    if (report.hasLoss) {
      uint64_t& total = omittedLoss_[static_cast<uint8_t>(report.loss)];
      total = addSaturating<uint64_t>(total, report.count);
    }
    if (report.severity == Severity::Error) {
      // The first omitted error sets the class; later ones can only raise it, following the enum
      // order Conversion, Usage, Limit.
      if (!omittedError_ || report.exitClass > omittedErrorClass_) omittedErrorClass_ = report.exitClass;
      omittedError_ = true;
    }
    return kOk;
  }
  // The new group copies the whole report; its location, if any, becomes sample 0.
  ReportGroup g{report, nullptr, 0};
  if (report.hasLocation) {
    g.samples = arena_->allocateArray<Location>(maxSamples_ < 64 ? maxSamples_ : 64);
    if (g.samples == nullptr) return Error::OutOfMemory;
    g.samples[0] = report.location;
    g.sampleCount = 1;
  }
  return groups_.push(g);
}

// The first error group is found before the add, because afterwards the new group sits at the end.
Status ReportCollector::addReportBeforeErrors(const Report& report) {
  const size_t before = groups_.size();
  size_t firstError = 0;
  while (firstError < before && groups_[firstError].report.severity != Severity::Error) ++firstError;
  RV_TRY(addReport(report));
  // Only a call that opened a group grows the size by one; a merge or an omission leaves the order
  // alone.
  if (groups_.size() == before + 1 && firstError < before) {
    // Moves the new last group to the first error's place and shifts the rest right: [W, E1, N]
    // plus X becomes [W, X, E1, N].
    std::rotate(groups_.begin() + firstError, groups_.begin() + before, groups_.begin() + before + 1);
  }
  return kOk;
}

Status ReportCollector::placeUnplacedErrors(const Location& where) {
  for (ReportGroup& g : groups_) {
    if (g.report.severity != Severity::Error || g.sampleCount != 0) continue;
    // The full first allocation is made here as in addReport, so later located merges into this
    // group write into it directly.
    g.samples = arena_->allocateArray<Location>(maxSamples_ < 64 ? maxSamples_ : 64);
    if (g.samples == nullptr) return Error::OutOfMemory;
    g.samples[0] = where;
    g.sampleCount = 1;
  }
  return kOk;
}

// Every call counts, even with a null `where` or once `keep` places are held; only the list of
// places is bounded.
Status countLoss(CountedLoss& loss, const Location* where) {
  loss.count = addSaturating<uint64_t>(loss.count, 1);
  if (where == nullptr || loss.places.size() >= loss.keep) return kOk;
  // These two kinds carry their place in `text` alone, the one field the copy below moves into the
  // places' arena.
  RV_CHECK(where->kind == LocationKind::ArchiveMember || where->kind == LocationKind::Logical);
  for (const Location& kept : loss.places) {
    if (locationsEqual(kept, *where)) return kOk;
  }
  Location place = *where;
  RV_TRY_ASSIGN(place.text, copyText(*loss.places.arena(), where->text));
  return loss.places.push(place);
}

// The report must carry no location of its own, since each place becomes its location.
Status addCountedLoss(ReportCollector& collector, const Report& report, const CountedLoss& loss) {
  RV_CHECK(!report.hasLocation);
  if (loss.count == 0) return kOk;
  // Counts above the u32 range clamp to UINT32_MAX rather than wrapping.
  const uint32_t count = loss.count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(loss.count);
  const size_t places = loss.places.size();
  if (places == 0) {
    Report r = report;
    r.count = count;
    return collector.addReport(r);
  }
  // One addReport per place, which the collector merges into one group:
  // the first carries what the others leave of the count.
  RV_CHECK(places <= count);
  for (size_t i = 0; i < places; ++i) {
    Report r = report;
    r.hasLocation = true;
    r.location = loss.places[i];
    // Example: count 10 with three places sends 8, 1 and 1, which sum back to 10. If the budget is
    // already full, each of these calls is counted as one more omitted report instead.
    r.count = i == 0 ? count - static_cast<uint32_t>(places - 1) : 1;
    RV_TRY(collector.addReport(r));
  }
  return kOk;
}

namespace {

// A Note without a loss may have no directions; finishReports sets its count to the number of
// omitted reports.
constexpr Report makeTruncatedReport() {
  Report r;
  r.code = "core.reports-truncated";
  r.title = "ADDITIONAL REPORT GROUPS OMITTED";
  r.problem = "The conversion produced more distinct diagnostic groups than the configured report budget allows.";
  r.consequence = "The artifact result is unchanged; additional diagnostic groups were counted but not retained.";
  r.severity = Severity::Note;
  r.exitClass = ExitClass::Conversion;
  return r;
}

constexpr Direction kOutOfMemoryDirections[] = {{
    "Free memory or shrink the input",
    "Close other programs or run the conversion on a machine with more available memory. If the input is "
    "unusually large, converting it in smaller pieces may also work.",
}};

// Built at compile time, so the report needs no arena and can be returned even after memory has
// run out.
constexpr Report makeOutOfMemoryReport() {
  Report r;
  r.code = "core.out-of-memory";
  r.title = "OUT OF MEMORY";
  r.problem = "I ran out of memory while converting this document.";
  r.consequence =
      "The conversion stopped. No path output was published; for a direct stream, Conversion.stream records "
      "whether the caller received nothing, a prefix, or the complete artifact.";
  r.directions = kOutOfMemoryDirections;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

constexpr Report kOutOfMemoryReport = makeOutOfMemoryReport();

}  // namespace

const Report& outOfMemoryReport() { return kOutOfMemoryReport; }

// An empty collector returns an empty result without allocating.
Result<FinishedReports> ReportCollector::finishReports() const {
  size_t total = groups_.size() + (omitted_ != 0 ? 1 : 0);
  FinishedReports out;
  if (total == 0) return out;
  Report* reports = arena_->allocateArray<Report>(total);
  if (reports == nullptr) return Error::OutOfMemory;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const ReportGroup& g = groups_[i];
    reports[i] = g.report;
    // The span points at the group's own sample storage in the arena; the samples are not copied.
    reports[i].samples = std::span<const Location>(g.samples, g.sampleCount);
  }
  if (omitted_ != 0) {
    reports[groups_.size()] = makeTruncatedReport();
    // omitted_ counts each report refused for the budget.
    reports[groups_.size()].count = omitted_;
  }
  out.reports = reports;
  out.count = total;
  return out;
}

// Looks only at kept groups; omitted reports are tracked through highestErrorExitClass instead.
bool ReportCollector::hasSeverity(Severity s) const {
  for (const ReportGroup& g : groups_) {
    if (g.report.severity == s) return true;
  }
  return false;
}

// Starts from the omitted errors, so a run whose only error was omitted still gets its class.
// `out` is left untouched when there is no error.
bool ReportCollector::highestErrorExitClass(ExitClass* out) const {
  bool found = omittedError_;
  ExitClass best = omittedErrorClass_;
  for (const ReportGroup& g : groups_) {
    if (g.report.severity != Severity::Error) continue;
    if (!found || g.report.exitClass > best) best = g.report.exitClass;
    found = true;
  }
  if (found) *out = best;
  return found;
}

namespace {

// The report on a reader that stopped: `problem` and `directions` under
// the code, title and exit class its error gives, located at the input.
Status addReadFailure(ReportCollector& collector, Error error, std::string_view sourceName,
                      std::string_view problem, std::span<const Direction> directions) {
  Report r;
  // Only these three errors have a report; any other error reaching this point is a programming
  // error.
  switch (error) {
    case Error::DepthLimitExceeded:
      r.code = "core.depth-limit-exceeded";
      r.title = "INPUT NESTS TOO DEEPLY";
      r.exitClass = ExitClass::Conversion;
      break;
    case Error::Malformed:
      r.code = "core.malformed-input";
      r.title = "MALFORMED INPUT";
      r.exitClass = ExitClass::Conversion;
      break;
    case Error::LimitExceeded:
      r.code = "core.limit-exceeded";
      r.title = "A RESOURCE LIMIT WAS HIT";
      r.exitClass = ExitClass::Limit;
      break;
    default:
      RV_UNREACHABLE();
  }
  r.problem = problem;
  r.consequence = "The conversion stopped and no output file was created.";
  r.hasLocation = true;
  // The failure is placed at the input path, with "read the input" as the step done there.
  r.location = Location::path(sourceName, "read the input");
  r.directions = directions;
  r.count = 1;
  r.severity = Severity::Error;
  return collector.addReport(r);
}

// "Reading `<source>` as <format>" and the rest of the problem.
Result<std::string_view> readingProblem(Arena& arena, std::string_view sourceName, std::string_view formatName,
                                        std::initializer_list<std::string_view> rest) {
  // The text is built in the arena, so the returned view lives as long as the reports. Example:
  // source "in.xml" and format "XML" with rest {" nests deeper than `", name, "` (", "256", ")."}
  // gives "Reading `in.xml` as XML nests deeper than `<name>` (256)."
  ByteBuffer problem(&arena);
  RV_TRY(problem.append("Reading `"));
  RV_TRY(problem.append(sourceName));
  RV_TRY(problem.append("` as "));
  RV_TRY(problem.append(formatName));
  for (std::string_view part : rest) RV_TRY(problem.append(part));
  return problem.view();
}

// The report naming the limit the reader was refused at: for the
// builder's depth bound, under the depth report's code, title and exit
// class. The command retries with a value that gets past it, unless the
// input goes past the component's reach.
Status reportNamedLimit(Arena& arena, ReportCollector& collector, std::string_view sourceName,
                        std::string_view formatName, const LimitHit& hit, Error error) {
  const bool depth = error == Error::DepthLimitExceeded;
  const std::string_view name = limitInfo(hit.id).name;
  // Room for the decimal digits of any integer up to 64 bits, which needs at most 20.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, hit.value);
  const std::string_view value(digits, static_cast<size_t>(written.ptr - digits));
  if (hit.pastReach) {
    // A retry with any value would stop at the same place. A nesting limit
    // is said as levels, whichever error it stopped with.
    const bool nesting = depth || hit.id == LimitId::max_xml_depth;
    RV_TRY_ASSIGN(std::string_view problem,
                  readingProblem(arena, sourceName, formatName,
                                 {nesting ? " nests deeper than " : " needs more than ", value,
                                  nesting ? " levels, the most the reader follows whatever `"
                                          : ", the most the reader takes whatever `",
                                  name, "` says: no limit raises this bound."}));
    return addReadFailure(collector, error, sourceName, problem, pastReachDirections());
  }
  RV_TRY_ASSIGN(std::string_view problem,
                readingProblem(arena, sourceName, formatName,
                               {depth ? " nests deeper than `" : " exhausted `", name, "` (", value, ")."}));
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                limitRetryDirection(arena, hit,
                                    {"Raise the limit if the input is trusted",
                                     "If the file is trusted, retry with --limit ",
                                     ". The converter may then use up to that much for it; otherwise split or "
                                     "shrink the source."},
                                    sourceName));
  return addReadFailure(collector, error, sourceName, problem, directions);
}

}  // namespace

Status reportInputFailure(Arena& arena, ReportCollector& collector, Error error, std::string_view sourceName,
                          std::string_view formatName, const LimitHit& hit) {
  // Only the first error report is kept, so a later failure never hides the one that explains it.
  if (collector.hasSeverity(Severity::Error)) return kOk;
  // A LimitExceeded whose limit is known names that limit, whichever limit it was.
  if (error == Error::LimitExceeded && hit.known) {
    return reportNamedLimit(arena, collector, sourceName, formatName, hit, error);
  }
  // For DepthLimitExceeded, only the builder's own max_depth bound is named.
  if (error == Error::DepthLimitExceeded && hit.known && hit.id == LimitId::max_depth) {
    return reportNamedLimit(arena, collector, sourceName, formatName, hit, error);
  }
  // Any other depth failure, known hit or not, is treated as a bound of the reader's own.
  if (error == Error::DepthLimitExceeded) {
    // The builder's bound is always recorded: this is one of the reader's
    // own, which reading the file as its format again would meet again.
    RV_TRY_ASSIGN(std::string_view problem,
                  readingProblem(arena, sourceName, formatName,
                                 {" nests deeper than the reader follows, which real documents never do: no limit "
                                  "raises this bound."}));
    return addReadFailure(collector, error, sourceName, problem, pastReachDirections());
  }
  // Reached for Malformed, or for LimitExceeded when no limit was recorded.
  ByteBuffer text(&arena);
  RV_TRY(text.append("Open the file in its native application to verify it is intact. If it is really "));
  RV_TRY(text.append(formatName));
  RV_TRY(text.append(", retry with the command below; otherwise replace "));
  RV_TRY(text.append(formatName));
  RV_TRY(text.append(" with its actual format."));
  // The report borrows its command and direction, so both go into the arena rather than the stack.
  auto* command = arena.allocateArray<std::string_view>(4);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  command[1] = "--from";
  command[2] = formatName;
  command[3] = sourceName;
  *direction = Direction{"Verify the input", text.view(), true, {command, 4}, false, {}};
  return addReadFailure(collector, error, sourceName, "The input could not be read as its declared format.",
                        {direction, 1});
}

// Only builds the report; adding it to a collector is the caller's step.
Report locatedError(std::string_view code, std::string_view title, std::string_view problem,
                    std::string_view consequence, std::string_view shownPath, std::string_view operation,
                    std::span<const Direction> directions, ExitClass exitClass) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.hasLocation = true;
  r.location = Location::path(shownPath, operation);
  r.directions = directions;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = exitClass;
  return r;
}

}  // namespace ravlin
