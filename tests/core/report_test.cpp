/*
 * Tests how reports are grouped, sampled, ordered, budgeted and serialized. Reports built by
 * `make` go into a `ReportCollector` bound to an arena and two numbers. The tests use those
 * numbers as a per-group sample budget and a group budget. The collector merges reports into
 * groups and is emptied by `finishReports`, whose result is checked field by field or through
 * `json`. The expected JSON strings pin member names, their alphabetical order and the wording of
 * generated reports. Death tests check that malformed reports end the process.
 */
#include "core/report.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Default direction for `make`; the later arrays reuse its title and explanation, so only their
// command or replacement tells them apart.
constexpr Direction kFix[] = {{"Fix it", "Do the thing."}};
constexpr std::string_view kCmdA[] = {"ravlin", "--from", "docx", "a.docx"};
// Differs from `kCmdA` only in the --from value, so grouping must compare command contents for the
// two to stay separate groups.
constexpr std::string_view kCmdB[] = {"ravlin", "--from", "rtf", "a.docx"};
constexpr Direction kWithCmdA[] = {{"Fix it", "Do the thing.", true, kCmdA}};
constexpr Direction kWithCmdB[] = {{"Fix it", "Do the thing.", true, kCmdB}};
// The trailing true and "x" give this direction the replacement that the JSON test writes as
// "replacement", with no command.
constexpr Direction kWithReplacement[] = {{"Fix it", "Do the thing.", false, {}, true, "x"}};

// Fills title, problem and consequence with fixed literals, so each test varies only what it sets
// afterwards. The count is left at the Report default, which the tests expect to be 1.
Report make(std::string_view code, std::span<const Direction> directions = kFix,
            Severity severity = Severity::Warning) {
  Report r;
  r.code = code;
  r.title = "A TITLE";
  r.problem = "A problem.";
  r.consequence = "A consequence.";
  r.directions = directions;
  r.severity = severity;
  return r;
}

// Writes through a local arena and copies the text into a `std::string` while that arena still
// exists. A failed write is recorded as a test failure and yields an empty string.
std::string json(std::span<const Report> reports) {
  Arena arena;
  auto text = writeReportsJson(arena, reports);
  EXPECT_TRUE(text.ok());
  return text.ok() ? std::string(*text) : std::string();
}

// Title, problem, severity and count do not split a group, but a different command, a replacement
// or another consequence does. That leaves 5 groups from 6 reports.
TEST(ReportCollector, GroupsByCodeConsequenceAndDirections) {
  Arena arena;
  ReportCollector c(arena, 4, 16384);
  Report first = make("x.one");
  Report second = make("x.one", kFix, Severity::Error);
  second.title = "OTHER TITLE";
  second.problem = "Other problem.";
  second.count = 2;
  ASSERT_TRUE(c.addReport(first).ok());
  ASSERT_TRUE(c.addReport(second).ok());
  ASSERT_TRUE(c.addReport(make("x.one", kWithCmdA)).ok());
  ASSERT_TRUE(c.addReport(make("x.one", kWithCmdB)).ok());
  ASSERT_TRUE(c.addReport(make("x.one", kWithReplacement)).ok());
  Report otherConsequence = make("x.one");
  otherConsequence.consequence = "Else.";
  ASSERT_TRUE(c.addReport(otherConsequence).ok());
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->count, 5u);
  // The first group merges `first` (count 1) and `second` (count 2) into 3. It keeps the first
  // title and problem and takes Error over Warning.
  const Report& merged = finished->reports[0];
  EXPECT_EQ(merged.count, 3u);
  EXPECT_EQ(merged.severity, Severity::Error);
  EXPECT_EQ(merged.title, "A TITLE");
  EXPECT_EQ(merged.problem, "A problem.");
}

// With a sample budget of 4, six distinct places give samples a to d in arrival order.
TEST(ReportCollector, KeepsDistinctSamplesUpToTheBudgetInArrivalOrder) {
  Arena arena;
  ReportCollector c(arena, 4, 16384);
  const std::string names[] = {"a", "b", "c", "d", "e", "f"};
  for (const std::string& n : names) {
    Report r = make("x.sampled");
    r.hasLocation = true;
    r.location = Location::logical(n);
    ASSERT_TRUE(c.addReport(r).ok());
  }
  Report again = make("x.sampled");
  again.hasLocation = true;
  again.location = Location::logical("a");
  // A repeat of "a" adds to the count (6 + 1 = 7) but is no new sample.
  ASSERT_TRUE(c.addReport(again).ok());
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  const Report& r = finished->reports[0];
  EXPECT_EQ(r.count, 7u);
  ASSERT_EQ(r.samples.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.samples[i].text, names[i]);
}

// A budget of 1000 and 300 distinct places: sample storage must keep growing past 64 entries
// without losing order.
TEST(ReportCollector, ManySamplesBeyondSixtyFourGrow) {
  Arena arena;
  ReportCollector c(arena, 1000, 16384);
  std::string names[300];
  for (int i = 0; i < 300; ++i) {
    names[i] = "loc" + std::to_string(i);
    Report r = make("x.many");
    r.hasLocation = true;
    r.location = Location::logical(names[i]);
    ASSERT_TRUE(c.addReport(r).ok());
  }
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->reports[0].samples.size(), 300u);
  EXPECT_EQ(finished->reports[0].samples[299].text, "loc299");
  EXPECT_EQ(finished->reports[0].samples[64].text, "loc64");
}

// A loss counted while reading is one group: every occurrence in its count,
// the first distinct places (copied: the reader's buffers move on) as its
// samples, and nothing at all for a loss that never occurred.
TEST(CountedLoss, AddsOneGroupWithItsCountAndFirstPlaces) {
  Arena arena;
  ReportCollector c(arena, 3, 16384);
  // A `CountedLoss` that never counted anything adds no group at all.
  CountedLoss none(arena, 3);
  ASSERT_TRUE(addCountedLoss(c, make("x.none"), none).ok());
  EXPECT_EQ(c.groupCount(), 0u);

  CountedLoss placed(arena, 3);
  std::string buffer;
  // Seven occurrences: empty names are counted with no place, and the second "a" is no new place.
  // The places are a, b, c and d, so with a budget of 3 the samples are a, b, c.
  for (const char* name : {"a", "", "b", "a", "c", "d", ""}) {
    buffer = name;
    const Location where = Location::archiveMember(buffer);
    ASSERT_TRUE(countLoss(placed, buffer.empty() ? nullptr : &where).ok());
  }
  // Overwriting the buffer after counting checks that the samples hold their own copies of the
  // text.
  buffer = "overwritten";
  CountedLoss unplaced(arena, 3);
  // Five unplaced occurrences still make a group, with count 5 and no samples.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(countLoss(unplaced, nullptr).ok());
  ASSERT_TRUE(addCountedLoss(c, make("x.placed"), placed).ok());
  ASSERT_TRUE(addCountedLoss(c, make("x.unplaced"), unplaced).ok());
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->count, 2u);
  const Report& r = finished->reports[0];
  EXPECT_EQ(r.count, 7u);
  ASSERT_EQ(r.samples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.samples[i].kind, LocationKind::ArchiveMember);
    EXPECT_EQ(r.samples[i].text, std::string(1, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(finished->reports[1].count, 5u);
  EXPECT_TRUE(finished->reports[1].samples.empty());
}

// A refusal about the whole input is placed at the input; reports that say
// where they are, and reports that stop nothing, keep what they had.
TEST(ReportCollector, PlacesOnlyErrorsThatNameNoPlace) {
  Arena arena;
  ReportCollector c(arena, 4, 16384);
  ASSERT_TRUE(c.addReport(make("x.refused", kFix, Severity::Error)).ok());
  Report located = make("x.member", kFix, Severity::Error);
  located.hasLocation = true;
  located.location = Location::archiveMember("word/document.xml");
  ASSERT_TRUE(c.addReport(located).ok());
  ASSERT_TRUE(c.addReport(make("x.warned")).ok());
  // Only the error without a location gets the input path as its sample. The located error keeps
  // its archive member, and the warning stays without samples.
  ASSERT_TRUE(c.placeUnplacedErrors(Location::path("a.docx", "read the input")).ok());
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->count, 3u);
  ASSERT_EQ(finished->reports[0].samples.size(), 1u);
  EXPECT_TRUE(locationsEqual(finished->reports[0].samples[0], Location::path("a.docx", "read the input")));
  ASSERT_EQ(finished->reports[1].samples.size(), 1u);
  EXPECT_EQ(finished->reports[1].samples[0].text, "word/document.xml");
  EXPECT_TRUE(finished->reports[2].samples.empty());
  // Placing adds a sample, not an occurrence, so the count stays 1.
  EXPECT_EQ(finished->reports[0].count, 1u);
}

// A report that explains the errors goes ahead of them, behind what came
// before them; one that merges into a group, or finds no error, stays put.
TEST(ReportCollector, AnExplanationGoesAheadOfTheErrors) {
  Arena arena;
  ReportCollector c(arena, 4, 16384);
  ASSERT_TRUE(c.addReport(make("x.noted")).ok());
  ASSERT_TRUE(c.addReport(make("x.refused", kFix, Severity::Error)).ok());
  ASSERT_TRUE(c.addReport(make("x.later", kFix, Severity::Error)).ok());
  // A new group goes just before the first error group, here after x.noted.
  ASSERT_TRUE(c.addReportBeforeErrors(make("x.explained", kFix, Severity::Error)).ok());
  // A report matching an existing group merges there instead of moving it, raising x.refused to
  // count 2.
  ASSERT_TRUE(c.addReportBeforeErrors(make("x.refused", kFix, Severity::Error)).ok());
  auto codes = [&c] {
    std::string out;
    for (size_t i = 0; i < c.groupCount(); ++i) out += std::string(c.group(i).report.code) + " ";
    return out;
  };
  EXPECT_EQ(codes(), "x.noted x.explained x.refused x.later ");
  EXPECT_EQ(c.group(2).report.count, 2u);

  // With no error group present, the explanation lands after the warning.
  ReportCollector warnings(arena, 4, 16384);
  ASSERT_TRUE(warnings.addReport(make("x.noted")).ok());
  ASSERT_TRUE(warnings.addReportBeforeErrors(make("x.explained", kFix, Severity::Error)).ok());
  EXPECT_EQ(warnings.group(1).report.code, "x.explained");
}

// With a group budget of 1, only x.kept is retained.
TEST(ReportCollector, BudgetOmitsGroupsButKeepsTheirExitClass) {
  Arena arena;
  ReportCollector c(arena, 4, 1);
  ASSERT_TRUE(c.addReport(make("x.kept")).ok());
  Report limit = make("x.limit", kFix, Severity::Error);
  limit.exitClass = ExitClass::Limit;
  ASSERT_TRUE(c.addReport(limit).ok());
  Report lossy = make("x.lossy");
  lossy.hasLoss = true;
  lossy.loss = LossGrade::Structural;
  lossy.count = 5;
  ASSERT_TRUE(c.addReport(lossy).ok());
  // The dropped structural loss still counts its 5 occurrences under its grade; other grades stay
  // 0.
  EXPECT_EQ(c.omittedLoss(LossGrade::Structural), 5u);
  EXPECT_EQ(c.omittedLoss(LossGrade::Dropped), 0u);
  ExitClass exitClass;
  // The dropped limit error still sets the highest error exit class.
  ASSERT_TRUE(c.highestErrorExitClass(&exitClass));
  EXPECT_EQ(exitClass, ExitClass::Limit);
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->count, 2u);
  // `finishReports` appends one note, core.reports-truncated, whose count is the 2 omitted groups.
  EXPECT_EQ(json({&finished->reports[1], 1}),
            R"([{"code":"core.reports-truncated","consequence":"The artifact result is unchanged; additional )"
            R"(diagnostic groups were counted but not retained.","count":2,"directions":[],"exit_class":)"
            R"("conversion","problem":"The conversion produced more distinct diagnostic groups than the )"
            R"(configured report budget allows.","samples":[],"severity":"note","title":"ADDITIONAL REPORT )"
            R"(GROUPS OMITTED"}])");
}

// 4294967000 added twice would overflow 32 bits.
TEST(ReportCollector, CountsSaturate) {
  Arena arena;
  ReportCollector c(arena, 4, 16);
  Report r = make("x.big");
  r.count = 4294967000u;
  ASSERT_TRUE(c.addReport(r).ok());
  ASSERT_TRUE(c.addReport(r).ok());
  // The merged count is held at 4294967295 instead of wrapping.
  EXPECT_EQ(c.group(0).report.count, 4294967295u);
}

// With this allocator the first `addReport` fails with OutOfMemory, and the collector must be left
// with no group from it.
TEST(ReportCollector, OutOfMemoryLeavesTheCollectorUsable) {
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  ReportCollector c(arena, 4, 16);
  EXPECT_EQ(c.addReport(make("x.one")).error(), Error::OutOfMemory);
  EXPECT_EQ(c.groupCount(), 0u);
}

// Each input error maps to a fixed code and exit class. An earlier warning does not stop the
// report from being added.
TEST(ReportInputFailure, AddsOnlyWithoutAnEarlierError) {
  struct Case {
    Error error;
    std::string_view code;
    ExitClass exitClass;
  };
  const Case cases[] = {
      {Error::DepthLimitExceeded, "core.depth-limit-exceeded", ExitClass::Conversion},
      {Error::Malformed, "core.malformed-input", ExitClass::Conversion},
      {Error::LimitExceeded, "core.limit-exceeded", ExitClass::Limit},
  };
  for (const Case& k : cases) {
    Arena arena;
    ReportCollector c(arena, 4, 16);
    ASSERT_TRUE(c.addReport(make("x.warning")).ok());
    ASSERT_TRUE(reportInputFailure(arena, c, k.error, "in.docx", "docx").ok());
    ASSERT_EQ(c.groupCount(), 2u);
    EXPECT_EQ(c.group(1).report.code, k.code);
    EXPECT_EQ(c.group(1).report.exitClass, k.exitClass);
    // A second call adds nothing once an error group exists.
    ASSERT_TRUE(reportInputFailure(arena, c, k.error, "in.docx", "docx").ok());
    EXPECT_EQ(c.groupCount(), 2u);
  }
  Arena arena;
  ReportCollector c(arena, 4, 16);
  // On its own, the malformed-input report carries a command retrying with --from set to the
  // declared format and the input name. The input path is its sample.
  ASSERT_TRUE(reportInputFailure(arena, c, Error::Malformed, "in.docx", "docx").ok());
  auto finished = c.finishReports();
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(json(finished->span()),
            R"([{"code":"core.malformed-input","consequence":"The conversion stopped and no output file was )"
            R"(created.","count":1,"directions":[{"command":["ravlin","--from","docx","in.docx"],"explanation":)"
            R"("Open the file in its native application to verify it is intact. If it is really docx, retry )"
            R"(with the command below; otherwise replace docx with its actual format.","title":"Verify the )"
            R"(input"}],"exit_class":"conversion","problem":"The input could not be read as its declared )"
            R"(format.","samples":[{"kind":"path","operation":"read the input","path":"in.docx"}],"severity":)"
            R"("error","title":"MALFORMED INPUT"}])");
}

// A limit the reader recorded is named, with the command that retries at
// twice its value, or, at the most the converter can use, no command.
TEST(ReportInputFailure, NamesTheLimitThatWasHit) {
  struct Case {
    LimitHit hit;
    std::string json;
  };
  // A max_nodes hit of 16777216 under a cap of `UINT64_MAX` retries at double, 33554432. A hit
  // already at its cap of 4294967295 gets no command and advice to split instead.
  const Case cases[] = {
      {LimitHit{true, LimitId::max_nodes, 16777216, UINT64_MAX},
       R"([{"code":"core.limit-exceeded","consequence":"The conversion stopped and no output file was created.",)"
       R"("count":1,"directions":[{"command":["ravlin","--limit","max_nodes=33554432","big notes.txt"],)"
       R"("explanation":"If the file is trusted, retry with --limit max_nodes=33554432. The converter may then )"
       R"(use up to that much for it; otherwise split or shrink the source.","title":"Raise the limit if the )"
       R"(input is trusted"}],"exit_class":"limit","problem":"Reading `big notes.txt` as text exhausted )"
       R"(`max_nodes` (16777216).","samples":[{"kind":"path","operation":"read the input","path":"big )"
       R"(notes.txt"}],"severity":"error","title":"A RESOURCE LIMIT WAS HIT"}])"},
      {LimitHit{true, LimitId::max_decoded_text_bytes, 4294967295u, 4294967295u},
       R"([{"code":"core.limit-exceeded","consequence":"The conversion stopped and no output file was created.",)"
       R"("count":1,"directions":[{"explanation":"`max_decoded_text_bytes` is already at the most this )"
       R"(converter can use (4294967295), so raising it would not help; split or shrink the source.",)"
       R"("title":"Split or shrink the source"}],"exit_class":"limit","problem":"Reading `big notes.txt` as )"
       R"(text exhausted `max_decoded_text_bytes` (4294967295).","samples":[{"kind":"path","operation":)"
       R"("read the input","path":"big notes.txt"}],"severity":"error","title":"A RESOURCE LIMIT WAS HIT"}])"},
  };
  for (const Case& k : cases) {
    Arena arena;
    ReportCollector c(arena, 4, 16);
    ASSERT_TRUE(reportInputFailure(arena, c, Error::LimitExceeded, "big notes.txt", "text", k.hit).ok());
    auto finished = c.finishReports();
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ(json(finished->span()), k.json);
  }
  // Without a recorded limit the report is the generic one.
  Arena arena;
  // Without a `LimitHit`, LimitExceeded uses the generic problem text but keeps the Limit exit
  // class.
  ReportCollector c(arena, 4, 16);
  ASSERT_TRUE(reportInputFailure(arena, c, Error::LimitExceeded, "a.txt", "text").ok());
  EXPECT_EQ(c.group(0).report.problem, "The input could not be read as its declared format.");
  EXPECT_EQ(c.group(0).report.exitClass, ExitClass::Limit);
}

// The builder's depth bound keeps the depth report's code, title and exit
// class, and names max_depth with the value to retry with: its cap, as how
// much deeper the input goes is not known.
TEST(ReportInputFailure, NamesMaxDepthWhenTheBuilderRefusedDepth) {
  struct Case {
    uint64_t depth;
    std::string_view problem;
    std::string_view setting;  // empty: no command
  };
  // The retry value is the cap 4096 rather than double the hit. Both 256 and 3000 suggest
  // max_depth=4096; at 4096 nothing is higher, so there is no command.
  const Case cases[] = {
      {256, "Reading `deep.md` as markdown nests deeper than `max_depth` (256).", "max_depth=4096"},
      {3000, "Reading `deep.md` as markdown nests deeper than `max_depth` (3000).", "max_depth=4096"},
      {4096, "Reading `deep.md` as markdown nests deeper than `max_depth` (4096).", ""},
  };
  for (const Case& k : cases) {
    Arena arena;
    ReportCollector c(arena, 4, 16);
    // Fields in order: a set flag, the limit, the value that was hit, and the cap `UINT64_MAX`.
    const LimitHit hit{true, LimitId::max_depth, k.depth, UINT64_MAX};
    ASSERT_TRUE(reportInputFailure(arena, c, Error::DepthLimitExceeded, "deep.md", "markdown", hit).ok());
    const Report& r = c.group(0).report;
    EXPECT_EQ(r.code, "core.depth-limit-exceeded");
    EXPECT_EQ(r.title, "INPUT NESTS TOO DEEPLY");
    EXPECT_EQ(r.exitClass, ExitClass::Conversion);
    EXPECT_EQ(r.problem, k.problem);
    ASSERT_EQ(r.directions.size(), 1u);
    EXPECT_EQ(r.directions[0].hasCommand, !k.setting.empty());
    if (!k.setting.empty()) {
      EXPECT_EQ(r.directions[0].command[2], k.setting);
    }
  }
}

// Nesting past what the reader follows whatever the limit says: past the
// hard cap (recorded as past its reach), or a bound of the reader's own (no
// limit recorded). No command, and no advice to read the file as the format
// it was read as.
TEST(ReportInputFailure, NestingPastAnyLimitSuggestsNone) {
  // `pastReach` marks nesting beyond the reader's own bound, which no setting can raise.
  LimitHit past{true, LimitId::max_depth, 4096, 4096};
  past.pastReach = true;
  // An XML part past the most max_xml_depth allows stops its reader as the
  // limit it is, and is said as levels all the same.
  LimitHit pastXml{true, LimitId::max_xml_depth, 4096, 4096};
  pastXml.pastReach = true;
  struct Case {
    LimitHit hit;
    std::string_view problem;
    Error error = Error::DepthLimitExceeded;
  };
  const Case cases[] = {
      {past, "Reading `deep.md` as markdown nests deeper than 4096 levels, the most the reader follows whatever "
             "`max_depth` says: no limit raises this bound."},
      {LimitHit{}, "Reading `deep.md` as markdown nests deeper than the reader follows, which real documents never "
                   "do: no limit raises this bound."},
      // A depth refusal that names another limit is one of the reader's own.
      {LimitHit{true, LimitId::max_nodes, 10, UINT64_MAX},
       "Reading `deep.md` as markdown nests deeper than the reader follows, which real documents never do: no "
       "limit raises this bound."},
      {pastXml, "Reading `deep.md` as markdown nests deeper than 4096 levels, the most the reader follows whatever "
                "`max_xml_depth` says: no limit raises this bound.",
       Error::LimitExceeded},
  };
  for (const Case& k : cases) {
    Arena arena;
    ReportCollector c(arena, 4, 16);
    ASSERT_TRUE(reportInputFailure(arena, c, k.error, "deep.md", "markdown", k.hit).ok());
    const Report& r = c.group(0).report;
    const bool limit = k.error == Error::LimitExceeded;
    EXPECT_EQ(r.code, limit ? "core.limit-exceeded" : "core.depth-limit-exceeded");
    EXPECT_EQ(r.exitClass, limit ? ExitClass::Limit : ExitClass::Conversion);
    EXPECT_EQ(r.problem, k.problem);
    ASSERT_EQ(r.directions.size(), 1u);
    // Every case ends in one direction, "Flatten or split the source", with no command.
    EXPECT_FALSE(r.directions[0].hasCommand);
    EXPECT_EQ(r.directions[0].title, "Flatten or split the source");
  }
}

// Writes one sample of each location kind, plus loss and replacement, and an empty report list as
// [].
TEST(ReportsJson, WritesEveryLocationKindAndOptionalMember) {
  constexpr std::string_view args[] = {"ravlin", "--limit", "x"};
  Report r = make("x.full", kWithReplacement);
  r.hasLoss = true;
  r.loss = LossGrade::Structural;
  // The tab in the source excerpt must come out escaped as \t. The argv sample writes the index 2
  // as "highlight".
  const Location samples[] = {Location::source("a.md", "ab\tc", 3, 1, 2), Location::archiveMember("word/x.xml"),
                              Location::argv(args, 2), Location::path("/p", "stage the output file")};
  r.samples = samples;
  EXPECT_EQ(json({&r, 1}),
            R"([{"code":"x.full","consequence":"A consequence.","count":1,"directions":[{"explanation":"Do the )"
            R"(thing.","replacement":"x","title":"Fix it"}],"exit_class":"conversion","loss":"structural",)"
            R"("problem":"A problem.","samples":[{"excerpt":"ab\tc","kind":"source","line":3,"name":"a.md",)"
            R"("span_len":2,"span_start":1},{"kind":"archive-member","member":"word/x.xml"},{"args":["ravlin",)"
            R"("--limit","x"],"highlight":2,"kind":"argv"},{"kind":"path","operation":"stage the output file",)"
            R"("path":"/p"}],"severity":"warning","title":"A TITLE"}])");
  EXPECT_EQ(json({}), "[]");
}

// Invalid UTF-8 in a text field makes `writeReportsJson` fail, and the error it reports is
// OutOfMemory.
TEST(ReportsJson, InvalidUtf8TextFailsAsOutOfMemory) {
  Report r = make("x.bad");
  r.problem = "bad \xC3\x28 text";
  Arena arena;
  EXPECT_EQ(writeReportsJson(arena, {&r, 1}).error(), Error::OutOfMemory);
}

// A code without a dot, a warning without directions, and a zero count each trip an internal check
// that ends the process.
TEST(ReportCollectorDeath, MalformedReportsStopTheProcess) {
  Arena arena;
  ReportCollector c(arena, 4, 16);
  Report badCode = make("NoDot");
  EXPECT_DEATH((void)c.addReport(badCode), "internal check failed");
  Report noDirection = make("x.warn", {}, Severity::Warning);
  EXPECT_DEATH((void)c.addReport(noDirection), "internal check failed");
  Report zero = make("x.zero");
  zero.count = 0;
  EXPECT_DEATH((void)c.addReport(zero), "internal check failed");
  // Span start 2 plus length 2 runs past the 3-byte excerpt "abc", which also trips the check.
  Report span = make("x.span");
  span.hasLocation = true;
  span.location = Location::source("a", "abc", 1, 2, 2);
  EXPECT_DEATH((void)c.addReport(span), "internal check failed");
  // A note without loss may come without directions.
  EXPECT_TRUE(c.addReport(make("x.note", {}, Severity::Note)).ok());
}

}  // namespace
}  // namespace ravlin
