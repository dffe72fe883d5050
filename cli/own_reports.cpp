/*
 * Builds the command line's own reports as Json objects in the engine's report shape, and reads
 * facts out of the engine's reports and manifest JSON. Each public builder fills a Parts and
 * passes it to report(), which fixes the key order; direction() and pathSample() build the nested
 * objects. failureReport looks a Failure's code up in kFailureKinds for its title and consequence,
 * then picks its directions from the failure's advice or the table. interruptReport renders that
 * report once and cuts the line around a marker so a signal handler can fill in the message.
 * withOwnReports splices built reports into the engine's compact JSON array text.
 */
#include "cli/own_reports.h"

#include <errno.h>

#include <cstring>

namespace ravlin::cli {

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// The system's words for `error`, as a clause: "no such file or directory".
std::string systemWords(int error) {
  // Lowering only an ASCII capital first letter makes the message read as a clause after a colon,
  // e.g. "No such file or directory" becomes "no such file or directory"; an empty message is
  // returned as it is.
  std::string words = std::strerror(error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// The engine's name for a write error, which the report text puts in
// words; the system's own words for the rest.
std::string errorName(int error) {
  // The seven names match entries of kErrorWords in report_text.cpp, and stdoutWriteFailed puts
  // them in parentheses, the form inWords replaces; EBADF and the default already give words,
  // which inWords leaves alone.
  switch (error) {
    case ENOSPC: return "NoSpaceLeft";
    case EDQUOT: return "DiskQuota";
    case EFBIG: return "FileTooBig";
    case EIO: return "InputOutput";
    case EACCES: return "AccessDenied";
    case EPERM: return "PermissionDenied";
    case EROFS: return "ReadOnlyFileSystem";
    case EBADF: return "standard output is not open for writing";
    default: return systemWords(error);
  }
}

// Members are added in key order (command, explanation, title), and command is left out when
// empty, so direction("T", "E") yields an object holding only explanation and title.
Json direction(std::string title, std::string explanation, std::vector<std::string> command = {}) {
  Members members;
  if (!command.empty()) {
    std::vector<Json> args;
    for (std::string& arg : command) args.push_back(Json::string(std::move(arg)));
    members.emplace_back("command", Json::array(std::move(args)));
  }
  members.emplace_back("explanation", Json::string(std::move(explanation)));
  members.emplace_back("title", Json::string(std::move(title)));
  return Json::object(std::move(members));
}

// A sample that locates a report at `path`, where `operation` was done.
Json pathSample(std::string path, std::string operation) {
  // Keys are written in sorted order: kind, operation, path.
  return Json::object({{"kind", Json::string("path")},
                       {"operation", Json::string(std::move(operation))},
                       {"path", Json::string(std::move(path))}});
}

// exitClass defaults to "conversion"; an empty loss means report() writes no loss member.
struct Parts {
  std::string code, title, problem, consequence, severity, loss, exitClass = "conversion";
  std::vector<Json> directions;
  std::vector<Json> samples;
};

// Members sorted by key, as the engine writes them.
Json report(Parts p) {
  // Keys are added alphabetically, as the engine sorts them, and count is always 1, since each of
  // these reports stands for one occurrence.
  Members members;
  members.emplace_back("code", Json::string(std::move(p.code)));
  members.emplace_back("consequence", Json::string(std::move(p.consequence)));
  members.emplace_back("count", Json::integer(1));
  members.emplace_back("directions", Json::array(std::move(p.directions)));
  members.emplace_back("exit_class", Json::string(std::move(p.exitClass)));
  if (!p.loss.empty()) members.emplace_back("loss", Json::string(std::move(p.loss)));
  members.emplace_back("problem", Json::string(std::move(p.problem)));
  members.emplace_back("samples", Json::array(std::move(p.samples)));
  members.emplace_back("severity", Json::string(std::move(p.severity)));
  members.emplace_back("title", Json::string(std::move(p.title)));
  return Json::object(std::move(members));
}

}  // namespace

// The problem names the error as errorName gives it, which formatReport later puts in words
// through inWords.
Json stdoutWriteFailed(int error, uint64_t written, uint64_t total) {
  Parts p;
  p.code = "core.writer-output-failed";
  p.title = "THE WRITER COULD NOT FINISH THE OUTPUT";
  p.severity = "error";
  p.problem = "The markdown writer stopped while emitting `stdout` (" + errorName(error) + ").";
  // With written 0 the text says nothing arrived; with written 4096 and total 10000 it says "the
  // first 4096 of 10000 bytes" and asks that the partial copy be discarded.
  p.consequence = written == 0 ? "Standard output received none of the Markdown."
                               : "Standard output received only the first " + std::to_string(written) + " of " +
                                     std::to_string(total) +
                                     " bytes of the Markdown: discard that incomplete copy before retrying.";
  // ENOSPC, EDQUOT and EFBIG mean the destination had no room, so they get the make-room
  // direction; every other error, such as EIO or EBADF, gets the check-the-destination one.
  const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  p.directions = {full ? direction("Make room for the Markdown, then retry",
                                 "Free space where standard output goes, or send it elsewhere (such as to a file "
                                 "named with -o), then run the command again.")
                     : direction("Check where standard output goes, then retry",
                                 "Standard output must be open and take the whole Markdown; or write the Markdown "
                                 "to a file named with -o. Then run the command again.")};
  // "stdout" labels the stream in the sample; it is not a path on disk.
  p.samples.push_back(pathSample("stdout", "write the converted artifact"));
  return report(std::move(p));
}

Json mediaNotWritten(uint64_t count, std::string_view artifactName, std::string_view output,
                     std::string_view inputName) {
  // rfind gives npos for a name without a dot, and substr(0, npos) keeps the whole name:
  // "report.md" gives "report_media/", "notes" gives "notes_media/", "a.b.md" gives "a.b_media/".
  std::string_view stem = artifactName.substr(0, artifactName.rfind('.'));
  std::string folder = std::string(stem) + "_media/";
  Parts p;
  p.code = "core.media-not-written";
  p.title = "MEDIA FILES WERE NOT WRITTEN";
  p.severity = "warning";
  // A non-empty loss makes report() add the loss member, which formatReport prints as ", dropped
  // loss".
  p.loss = "dropped";
  // A count of 1 takes the singular "media file"; 0 and anything above 1 take the plural.
  p.problem = "The document holds " + std::to_string(count) + (count == 1 ? " media file" : " media files") +
              ", which the Markdown links to under `" + folder +
              "`, but standard output carries only the Markdown.";
  p.consequence = "Those links lead nowhere: the media files were not written.";
  // The command begins with "ravlin", the form suggestedCommand recognises and rewrites against
  // the user's typed line.
  p.directions = {direction("Publish the media with the Markdown",
                            "Write the Markdown to a file with -o, and its media files are published beside it:",
                            {"ravlin", "-o", std::string(output), std::string(inputName)})};
  return report(std::move(p));
}

Json stdoutSpoolFailed(std::string_view parent, bool named, int error, std::string_view output,
                       std::string_view inputName) {
  Parts p;
  p.code = "cli.stdout-spool-failed";
  p.title = "STANDARD OUTPUT COULD NOT BE SPOOLED";
  p.severity = "error";
  // A non-zero error means making the spool directory failed and is put in the system's words; 0
  // means a write into the spool failed, which the engine's preceding report already describes.
  p.problem = "Standard output is spooled in `" + std::string(parent) + "`" +
              (named ? ", which TMPDIR names," : " (TMPDIR is not set)") + " until the conversion succeeds, and " +
              (error != 0 ? "I could not make a directory there: " + systemWords(error) + "."
                          : "writing there failed, as the previous report says.");
  p.consequence = "Standard output received none of the Markdown, and nothing was left in the spool.";
  // Two directions: the -o command, which needs no spool, then a TMPDIR change with no command.
  p.directions = {direction("Write the Markdown to a file instead",
                            "-o publishes it, with its media and manifest, and needs no spool:",
                            {"ravlin", "-o", std::string(output), std::string(inputName)}),
                  direction("Or spool it where there is room",
                            "Set TMPDIR to a directory you can write, on a file system with room for the Markdown "
                            "and its media, then run the command again.")};
  p.samples.push_back(pathSample(std::string(parent), "spool standard output"));
  return report(std::move(p));
}

namespace {

// Calls `each` with every report of the engine's reports JSON until it
// returns true; whether one did.
template <typename Each>
bool anyReport(std::string_view reportsJson, Each each) {
  // JSON that does not parse counts as holding no report, so both predicates built on this helper
  // answer false.
  Json reports;
  if (!parseJson(reportsJson, reports)) return false;
  for (const Json& report : reports.items) {
    if (each(report)) return true;
  }
  return false;
}

}  // namespace

bool reportsSay(std::string_view reportsJson, std::string_view code) {
  return anyReport(reportsJson, [&](const Json& report) { return report["code"].str() == code; });
}

// A writer-output failure always counts; a file-operation failure counts unless its first sample's
// operation ends with "the input file", which marks a failure reading the input rather than
// writing the output.
bool outputWriteFailed(std::string_view reportsJson) {
  return anyReport(reportsJson, [](const Json& report) {
    std::string_view code = report["code"].str();
    if (code == "core.writer-output-failed") return true;
    if (code != "core.file-operation-failed") return false;
    const Json& where = report["samples"].items.empty() ? Json() : report["samples"].items[0];
    return !where["operation"].str().ends_with("the input file");
  });
}

// Each entry's comparison adds 1 or 0, so kinds embedded, linked, embedded give 2; a manifest that
// does not parse gives 0.
uint64_t embeddedMediaIn(std::string_view manifestJson) {
  Json manifest;
  if (!parseJson(manifestJson, manifest)) return 0;
  uint64_t count = 0;
  for (const Json& entry : manifest["media"].items) count += entry["kind"].str() == "embedded";
  return count;
}

Json outputIsInput(std::string_view path, std::string_view mediaOf, std::string_view suggestion,
                   std::string_view inputName) {
  Parts p;
  p.code = "core.output-is-input";
  p.title = "THE OUTPUT WOULD REPLACE THE INPUT";
  p.severity = "error";
  // An output that would replace the input is a usage error, not a failed conversion.
  p.exitClass = "usage";
  p.consequence = "The input is untouched and nothing was written.";
  // An empty mediaOf means the output path itself is the input; otherwise the input sits inside
  // that output's media folder.
  if (mediaOf.empty()) {
    p.problem =
        "`" + std::string(path) + "` is the input file itself, and I never write over the document I am converting.";
    // Without a free suggestion the direction carries no command, only the instruction to pick
    // another -o.
    p.directions = {suggestion.empty()
                        ? direction("Choose another output path", "Give -o a path that is not the input.")
                        : direction("Choose another output path",
                                    "Give -o a path that is not the input; this one is free:",
                                    {"ravlin", "-o", std::string(suggestion), std::string(inputName)})};
  } else {
    // No command is offered here, since any fix means moving the file or choosing a folder the
    // code cannot pick.
    const std::string output(mediaOf);
    p.problem = "`" + std::string(path) + "` is the input file itself, in the media folder of `" + output +
                "`: publishing `" + output +
                "` puts its pictures there and, with overwrite, deletes those of the output it replaces, and I "
                "never write over or delete the document I am converting.";
    p.directions = {direction("Convert a copy, or choose another output path",
                              "Copy the file out of the media folder and convert the copy, or give -o a path whose "
                              "media folder is another, such as one in another folder.")};
  }
  // The sample locates the input path under the "commit the output" step in every case.
  p.samples.push_back(pathSample(std::string(path), "commit the output"));
  return report(std::move(p));
}

namespace {

// Both direction fields empty, as for most usage codes, means failureReport falls back to the
// --help direction.
struct FailureKind {
  std::string_view code, title, consequence;
  // The direction when no command line runs instead; empty: --help.
  std::string_view directionTitle, explanation;
};

constexpr std::string_view kNothingConverted = "Nothing was converted.";

// Only the first entry's position matters: kindOf returns it for a code not in the table.
constexpr FailureKind kFailureKinds[] = {
    {"cli.unknown-option", "UNKNOWN OPTION", kNothingConverted, {}, {}},
    {"cli.option-takes-no-value", "AN OPTION TAKES NO VALUE", kNothingConverted, {}, {}},
    {"cli.missing-value", "AN OPTION NEEDS A VALUE", kNothingConverted, {}, {}},
    {"cli.malformed-limit", "A LIMIT IS NOT NAME=VALUE", kNothingConverted, {}, {}},
    {"cli.unknown-limit", "UNKNOWN LIMIT", kNothingConverted, {}, {}},
    {"cli.limit-not-a-number", "A LIMIT IS NOT A WHOLE NUMBER", kNothingConverted, {}, {}},
    {"cli.limit-out-of-range", "A LIMIT IS OUT OF RANGE", kNothingConverted, {}, {}},
    {"cli.unknown-strict-level", "UNKNOWN STRICT LEVEL", kNothingConverted, {}, {}},
    {"cli.strict-level-detached", "THE STRICT LEVEL STANDS APART", kNothingConverted, {}, {}},
    {"cli.missing-input", "NO INPUT GIVEN", kNothingConverted, {}, {}},
    {"cli.one-input", "MORE THAN ONE INPUT", kNothingConverted, {}, {}},
    {"cli.output-is-directory", "THE OUTPUT IS A DIRECTORY", kNothingConverted, {}, {}},
    {"cli.output-not-a-file", "THE OUTPUT IS NOT A FILE", kNothingConverted, {}, {}},
    {"cli.output-is-a-stream", "THE OUTPUT IS A STREAM", kNothingConverted, {}, {}},
    {"cli.output-directory-blocked", "A FILE IS IN THE WAY OF THE OUTPUT", kNothingConverted,
     "Move the file or choose another output",
     "Move or rename the file that stands where the directory must go, or name another -o."},
    {"cli.invalid-path", "A PATH CANNOT BE USED", kNothingConverted, "Check the path",
     "Give a path that is not empty and holds at most 32768 UTF-16 code units."},
    {"cli.output-directory-failed", "THE OUTPUT DIRECTORY COULD NOT BE MADE", kNothingConverted,
     "Check where the output goes", "Create the directory yourself, or name another -o, then run the command again."},
    {"cli.stdin-unreadable", "STANDARD INPUT COULD NOT BE READ", kNothingConverted, "Check standard input",
     "Give the document on standard input, or name it as INPUT instead of -."},
    {"cli.library-not-loaded", "THE ENGINE LIBRARY COULD NOT BE LOADED", kNothingConverted, "Build the library",
     "Build it with scripts/build (the checkout's ./ravlin does that on first use), or name the library to load "
     "with RAVLIN_LIBRARY."},
    {"cli.engine-not-started", "THE ENGINE COULD NOT START", kNothingConverted, "Free memory, then retry",
     "The engine could not start the conversion: close other programs and run the command again."},
    {"cli.stdout-write-failed", "STANDARD OUTPUT COULD NOT BE WRITTEN", "The text did not reach standard output.",
     "Check where standard output goes", "Standard output must be open and take the whole text."},
    {"cli.interrupted", "INTERRUPTED",
     "The conversion stopped; what it made and did not publish was removed.", {}, {}},
};

// A linear scan; codes are compared as whole strings.
const FailureKind& kindOf(std::string_view code) {
  for (const FailureKind& kind : kFailureKinds) {
    if (kind.code == code) return kind;
  }
  return kFailureKinds[0];  // a code missing here is a slip caught by the tests
}

Json stringArray(const std::vector<std::string>& texts) {
  std::vector<Json> items;
  for (const std::string& text : texts) items.push_back(Json::string(text));
  return Json::array(std::move(items));
}

}  // namespace

Json failureReport(const Failure& failure, const CommandLine& typed) {
  const FailureKind& kind = kindOf(failure.code);
  Parts p;
  // With advice, the one direction is the corrected command line, program first, and its
  // explanation is that line shell-quoted by fixedCommandText, redirect included.
  if (!failure.advice.empty()) {
    std::vector<std::string> command = {typed.program};
    command.insert(command.end(), failure.fixed.begin(), failure.fixed.end());
    std::string title = failure.advice;
    // "Run it with --overwrite:" becomes "Run it with --overwrite", since the command sits in its
    // own member here.
    if (title.ends_with(':')) title.pop_back();  // the command follows it on a terminal, not here
    p.directions.push_back(direction(std::move(title), fixedCommandText(failure, typed.program), command));
  } else {
    if (!kind.directionTitle.empty()) {
      p.directions.push_back(direction(std::string(kind.directionTitle), std::string(kind.explanation)));
    }
    // A command line that cannot run points at --help, as on a terminal.
    if (failure.usage || p.directions.empty()) {
      p.directions.push_back(direction("See the options",
                                       "The options, the formats and the limits with their values are listed by:",
                                       {typed.program, "--help"}));
    }
  }
  p.code = failure.code;
  p.title = std::string(kind.title);
  p.problem = failure.message;
  p.consequence = std::string(kind.consequence);
  p.severity = "error";
  // The argv sample copies typed.args and highlights failure.argument, an index into them; a path
  // sample is used only when no argument is at fault.
  if (failure.argument != kNoArgument) {
    std::vector<std::string> args(typed.args.begin(), typed.args.end());
    p.samples.push_back(Json::object({{"args", stringArray(args)},
                                      {"highlight", Json::integer(static_cast<int64_t>(failure.argument))},
                                      {"kind", Json::string("argv")}}));
  } else if (!failure.path.empty()) {
    p.samples.push_back(pathSample(failure.path, failure.operation));
  }
  Json out = report(std::move(p));
  // Parts leaves exit_class as "conversion"; a usage failure gets "usage" by replacing the value
  // in place, which keeps the sorted key order.
  if (failure.usage) {
    for (auto& [key, value] : out.members) {
      if (key == "exit_class") value = Json::string("usage");
    }
  }
  return out;
}

InterruptJson interruptReport(const CommandLine& typed, bool published) {
  // The message goes where this marker stands, written by the handler.
  static constexpr std::string_view kMarker = "\x01message\x01";
  Failure f;
  f.code = "cli.interrupted";
  // The marker stands in as the message, so its escaped form marks where the handler writes the
  // real text.
  f.message = std::string(kMarker);
  f.usage = false;
  std::vector<std::string> args(typed.args.begin(), typed.args.end());
  // Without a parsed invocation, overwrite counts as not given.
  const bool overwrite = typed.invocation != nullptr && typed.invocation->overwrite;
  // What was published stands in the way of the same command.
  if (published && !overwrite) args.insert(args.begin(), "--overwrite");
  f.advice = "Run the command again";
  f.fixed = std::move(args);
  // The line is the report wrapped in a one-element array and ending in a newline, the shape
  // --json prints.
  const std::string line = "[" + writeJson(failureReport(f, typed)) + "]\n";
  std::string marker;
  // The marker is escaped as writeJson would write it inside the problem string, and substr drops
  // the first and last characters, the quotes appendJsonString puts around it.
  appendJsonString(kMarker, marker);
  marker = marker.substr(1, marker.size() - 2);
  // before is all text up to the marker and after all text past it, so before + message + after
  // rebuilds the line.
  const size_t at = line.find(marker);
  return {line.substr(0, at), line.substr(at + marker.size())};
}

std::string withOwnReports(std::string_view engineJson, const std::vector<Json>& own) {
  // An empty engine result is treated as an empty array, "[]".
  std::string out(engineJson.empty() ? "[]" : engineJson);
  if (own.empty()) return out;
  // The splice works on text: the closing bracket is removed, the reports are appended, and it is
  // put back.
  out.pop_back();  // the array's "]"
  for (const Json& report : own) {
    // A comma goes in only after existing content: "[]" with one report becomes "[{...}]", while
    // "[{a}]" becomes "[{a},{...}]".
    if (out.size() > 1) out += ',';
    out += writeJson(report);
  }
  return out + "]";
}

}  // namespace ravlin::cli
