// Reports as a person reads them on a terminal, and suggested commands made
// into the user's own command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/json.h"

namespace ravlin::cli {

// What the user ran: the program as invoked and the arguments after it.
struct CommandLine {
  std::string program;
  std::vector<std::string_view> args;
  const Invocation* invocation = nullptr;  // null when unknown
  // The run published its output: running the line again needs
  // --overwrite.
  bool published = false;
};

// `arg` as a POSIX shell reads it back.
std::string shellQuote(std::string_view arg);

// The engine's suggested command ("ravlin", options..., the input's name)
// made runnable: the user's own command line in its order, with the
// engine's settings changed in place or, when new, put right after the
// program (--overwrite too, after a run that published its output). A
// command of another program is returned as it is.
std::vector<std::string> suggestedCommand(const std::vector<std::string>& command, const CommandLine& typed);

// A report of the engine's form as this command line gives it, on a
// terminal and under --json alike: suggested commands made into the user's
// own line (suggestedCommand), error names said in words, a failed file
// step said with its path, advice to add --strict left out once given.
Json asTyped(const Json& report, const CommandLine& typed);

// One report (as asTyped gives it): its headline, what happened, what it
// means, and each direction with the command to run; lines wrapped at
// `width` columns.
std::string formatReport(const Json& report, const CommandLine& typed, size_t width);

// The command line `failure` suggests instead, as a person pastes it:
// `program`, its fixed arguments and the redirection.
std::string fixedCommandText(const Failure& failure, std::string_view program);

// A failure as a person reads it: "ravlin: " and the message, then what to
// run instead; a usage error between the usage line and the pointer to
// --help.
std::string formatFailure(const Failure& failure, const CommandLine& typed);

// The name to show for the program: as invoked, except that a program
// found through PATH is shown by its bare name.
std::string shownProgram(std::string_view argv0);

}  // namespace ravlin::cli
