// The command line as typed: its options, its one input, and the help text.
// Parsing never touches the file system or the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlin::cli {

// The usage line, after the program's name as run.
inline constexpr std::string_view kUsageArguments = "[OPTIONS] INPUT [-o OUTPUT]";
inline constexpr std::string_view kStdinName = "stdin.txt";
// A bare --strict is the gentlest refusal: stop only when content would be dropped.
inline constexpr std::string_view kBareStrict = "content";
inline constexpr std::string_view kStrictLevels[] = {"off", "content", "structure", "exact"};

// One argument, or an option with its value, as it stood on the line.
struct Token {
  enum class Form : uint8_t {
    Positional,  // INPUT, or anything after "--"
    Flag,        // --overwrite
    Separate,    // --from csv (two arguments)
    Equals,      // --from=csv
    Glued,       // -ocsv
  };
  Form form = Form::Positional;
  std::string_view name;   // "--from", "-o", ...; empty for a positional
  std::string_view value;  // the option's value, or the positional itself
  size_t first = 0;        // index of its first argument
  size_t count = 1;        // how many arguments it spans
};

inline constexpr size_t kNoArgument = SIZE_MAX;

// Why the command cannot run (or stopped before the engine was asked):
// one line of what is wrong, where, and what to run instead.
struct Failure {
  std::string code;     // "cli.unknown-option", ...
  std::string message;  // without the program's name
  bool usage = true;    // a usage error (exit status 2), else a failure (1)
  size_t argument = kNoArgument;  // the argument at fault
  std::string path;               // or the path at fault, with
  std::string operation;          // what was done with it
  // The command line that runs instead, as arguments after the program,
  // and what it does ("Did you mean --overwrite?"); none when `advice` is
  // empty. With `redirect`, standard output goes to that path.
  std::string advice;
  std::vector<std::string> fixed;
  std::string redirect;
};

// Splits `args` into tokens. On a line that cannot be read, returns false
// with the reason in `error`.
bool tokenize(const std::vector<std::string_view>& args, std::vector<Token>& tokens, Failure& error);

// The key that says which setting a token sets: "--output" for -o as well,
// "--limit NAME" for a limit; empty for a positional.
std::string settingKey(const Token& token);

struct Invocation {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> fromFormat;
  std::optional<std::string> toFormat;
  std::optional<std::string> strict;
  std::vector<std::pair<std::string, uint64_t>> limits;  // in first-given order, last value wins
  bool overwrite = false;
  bool preserveFacets = false;
  bool json = false;
  enum class Action : uint8_t { Convert, Help, Version } action = Action::Convert;
};

// The command line as an Invocation; false with the reason in `error` for
// one that cannot run. --help and --version win over anything else.
bool parseArguments(const std::vector<std::string_view>& args, Invocation& got, Failure& error,
                    bool needInput = true);

// Whether --json stands among `args` before any "--": so that even a
// command line that cannot be read reports in JSON.
bool asksForJson(const std::vector<std::string_view>& args);

// `args` with the argument at `index` replaced by `with` (none: removed).
std::vector<std::string> replacedArgument(const std::vector<std::string_view>& args, size_t index,
                                          std::vector<std::string> with);

// The arguments of `token` with its value `value`, in the form it was typed.
std::vector<std::string> withValue(const Token& token, std::string_view value);

// `args` with `token`'s arguments replaced by `with` (none: removed).
std::vector<std::string> replacedToken(const std::vector<std::string_view>& args, const Token& token,
                                       std::vector<std::string> with);

// `text` as Python's repr() writes a string, the form the messages quote values in.
std::string quoted(std::string_view text);

// The help, its usage line naming `program`.
std::string helpText(std::string_view program);

}  // namespace ravlin::cli
