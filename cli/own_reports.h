// Reports the command line makes itself, about what it did with the
// engine's result. They take the engine's form, so that they print like
// its reports and join its reports JSON under --json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/json.h"
#include "cli/report_text.h"

namespace ravlin::cli {

// "core.writer-output-failed": writing the Markdown to standard output
// failed with `error` (an errno value) after `written` of `total` bytes.
Json stdoutWriteFailed(int error, uint64_t written, uint64_t total);

// "core.media-not-written": the Markdown went to standard output, so the
// `count` media files it links to under `artifactName`'s media folder were
// not written. Its direction is the command that publishes them with -o;
// `inputName` is the name the engine gave the input (its base name).
// `output`: the -o to suggest, a free path (not the input's).
Json mediaNotWritten(uint64_t count, std::string_view artifactName, std::string_view output,
                     std::string_view inputName);

// "cli.stdout-spool-failed": standard output is spooled in `parent`
// (`named` by TMPDIR), and making the spool failed with `error` (an errno
// value), or with 0 writing to it failed, as the engine's report before
// this one says. Its directions: -o `output`, for the input named
// `inputName`, or a TMPDIR with room.
Json stdoutSpoolFailed(std::string_view parent, bool named, int error, std::string_view output,
                       std::string_view inputName);

// Whether the engine's reports JSON holds a report of `code`.
bool reportsSay(std::string_view reportsJson, std::string_view code);

// Whether the engine's reports JSON says that writing the output failed
// (not reading the input): a spooled conversion's spool failed.
bool outputWriteFailed(std::string_view reportsJson);

// The media files a manifest lists that the document held (not linked).
uint64_t embeddedMediaIn(std::string_view manifestJson);

// "core.output-is-input", as the engine reports a named input that `path`
// (the output, its manifest or, with `mediaOf` the output, a file in its
// media folder) is: for standard input, which the engine knows only by its
// bytes, and for a file in the media folder, found before converting.
// Without `mediaOf`, the direction's command writes to `suggestion`
// (otherOutput) instead, the input named `inputName` as the engine names
// it.
Json outputIsInput(std::string_view path, std::string_view mediaOf = {}, std::string_view suggestion = {},
                   std::string_view inputName = {});

// The engine's reports JSON array with `own` appended, in the same compact
// form.
std::string withOwnReports(std::string_view engineJson, const std::vector<Json>& own);

// A command line that cannot run, or a failure before the engine was
// asked, as a report of the engine's form: its code and message, where it
// is (the argument at fault, or the path), and a direction whose command
// is the whole command line that runs instead (`typed.program` first), or
// else what to do about it.
Json failureReport(const Failure& failure, const CommandLine& typed);

// The "cli.interrupted" report said on Ctrl-C, cut around its message
// (which the handler writes as the content of a JSON string): the text
// before it and after it, as one line; `published` when something was
// already published, whose direction then adds --overwrite.
struct InterruptJson {
  std::string before, after;
};
InterruptJson interruptReport(const CommandLine& typed, bool published);

}  // namespace ravlin::cli
