/*
 * Turns the engine's JSON reports and the command line's failures into terminal text. formatReport
 * passes each report through asTyped first, which rewrites file-operation problems in words,
 * replaces error names, drops --strict suggestions the user already followed, and rewrites each
 * direction's command through suggestedCommand so it echoes the user's own arguments. It then
 * prints a header line and wraps problem, consequence, places and directions to the width.
 * formatFailure prints a Failure before any engine run, sharing fixedCommandText and shellQuote
 * with the report builders in own_reports.cpp, and shownProgram chooses how the program's name
 * appears in both.
 */
#include "cli/report_text.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ravlin::cli {

namespace {

// The last component of a path, the name the engine's reports give a file.
std::string_view baseName(std::string_view path) {
  // "docs/a.md" gives "a.md"; a path ending in "/" gives an empty name, and one without a slash is
  // returned whole.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct ErrorWords {
  std::string_view name;
  std::string_view words;
};

// What the error names in reports mean, as the operating system's messages say it.
constexpr ErrorWords kErrorWords[] = {
    {"FileNotFound", "no such file or directory"},
    {"NotDir", "a part of the path is not a directory"},
    {"IsDir", "it is a directory"},
    {"AccessDenied", "permission denied"},
    {"PermissionDenied", "operation not permitted"},
    {"ReadOnlyFileSystem", "read-only file system"},
    {"NoSpaceLeft", "no space left on the device"},
    {"DiskQuota", "disk quota exceeded"},
    {"FileTooBig", "file too large"},
    {"PathAlreadyExists", "it already exists"},
    {"NameTooLong", "file name too long"},
    {"SymLinkLoop", "too many levels of symbolic links"},
    {"NotRegularFile", "not a regular file"},
    {"FileBusy", "the file is busy"},
    {"InputOutput", "input/output error"},
    {"TooManyOpenFiles", "too many open files"},
    {"CrossDevice", "the paths are on different devices"},
    {"Unsupported", "not supported by the file system"},
    {"SystemResources", "the system is out of resources"},
    {"Unexpected", "the file ended before its measured size"},
    {"Unknown", "an unknown error"},
};

const ErrorWords* findError(std::string_view name) {
  for (const ErrorWords& e : kErrorWords) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Searching resumes after the inserted text, so a replacement containing `from` is not replaced
// again: "a" to "aa" in "xa" gives "xaa" and stops.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Error names between backquotes ("`FileNotFound`") as words.
std::string inWords(std::string text) {
  // The plain find only skips names absent from the text; just the backquoted and parenthesised
  // forms are replaced, so a name in other prose stays as written.
  for (const ErrorWords& e : kErrorWords) {
    if (text.find(e.name) == std::string::npos) continue;
    replaceAll(text, "`" + std::string(e.name) + "`", e.words);
    replaceAll(text, "(" + std::string(e.name) + ")", "(" + std::string(e.words) + ")");
  }
  return text;
}

// The last name between backquotes in `text`, when it is an error name.
const ErrorWords* errorIn(std::string_view text) {
  // In "stopped (`NoSpaceLeft`)" the last two backquotes enclose NoSpaceLeft; the end == 0 check
  // keeps end - 1 from wrapping, and a lone backquote finds no start and gives nullptr.
  size_t end = text.rfind('`');
  if (end == std::string_view::npos || end == 0) return nullptr;
  size_t start = text.rfind('`', end - 1);
  if (start == std::string_view::npos) return nullptr;
  return findError(text.substr(start + 1, end - start - 1));
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

size_t columns(std::string_view text) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "né", three
  // bytes, counts as 2 columns.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Greedy wrapping: a line breaks only before a word that would pass the width, and never before
// its first word, so a word wider than the width stands alone unbroken. With indent "  ", width 10
// and "aaa bbb ccc", used reaches 5, then 9, then ccc would make 13, so it starts a new line. Text
// of only whitespace adds nothing.
void wrap(std::string_view text, std::string_view indent, size_t width, std::string& out) {
  std::string line(indent);
  size_t used = indent.size();
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    if (end == at) break;
    std::string_view word = text.substr(at, end - at);
    at = end;
    size_t wide = columns(word);
    if (used > indent.size() && used + 1 + wide > width) {
      out += line + "\n";
      line = indent;
      used = indent.size();
    }
    if (used > indent.size()) {
      line += ' ';
      ++used;
    }
    line += word;
    used += wide;
  }
  if (used > indent.size()) out += line + "\n";
}

// Lower-case words of a sentence, without its punctuation.
std::vector<std::string> words(std::string_view text) {
  // Starts with one empty word; ASCII letters are lowered, digits and hyphens kept, and any other
  // byte ends the current word, so "Name the input format explicitly:" gives name, the, input,
  // format, explicitly.
  std::vector<std::string> out(1);
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.back() += c;
    } else if (c >= 'A' && c <= 'Z') {
      out.back() += static_cast<char>(c - 'A' + 'a');
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// An explanation that only says its title again, give or take a word
// ("Name the format explicitly" / "Name the input format explicitly:").
bool repeatsTitle(std::string_view title, std::string_view explanation) {
  // The explanation may hold at most one word more than the title, and every title word must
  // appear in it in order: for the example, five words against four, all four found, so it repeats
  // the title. An empty title never matches.
  std::vector<std::string> t = words(title), e = words(explanation);
  if (t.empty() || e.size() > t.size() + 1) return false;
  size_t matched = 0;
  for (const std::string& word : e) {
    if (matched < t.size() && word == t[matched]) ++matched;
  }
  return matched == t.size();
}

// A direction that tells the user to add --strict, by its command or its words.
bool suggestsStrict(const Json& direction) {
  for (const Json& arg : direction["command"].items) {
    if (arg.str().starts_with("--strict")) return true;
  }
  return direction["explanation"].str().find("with --strict") != std::string_view::npos;
}

// The tokens of `args`, or false for a line that does not parse.
bool tokensOf(const std::vector<std::string_view>& args, std::vector<Token>& tokens) {
  // The tokenizer's Failure is discarded; only whether the arguments parse matters here.
  Failure error;
  return tokenize(args, tokens, error);
}

// The arguments that give `token`'s setting the value `value`, in the form
// the user wrote it.
std::vector<std::string> reworded(const Token& token, std::string_view value) {
  // For an option written "--x": Separate gives "--x" then the value, Equals "--x=v", Glued
  // "--xv"; Flag and any other form give the name alone.
  std::string name(token.name);
  switch (token.form) {
    case Token::Form::Separate: return {name, std::string(value)};
    case Token::Form::Equals: return {name + "=" + std::string(value)};
    case Token::Form::Glued: return {name + std::string(value)};
    default: return {name};
  }
}

}  // namespace

// An argument made only of kSafe characters is returned bare; others go in single quotes, each
// quote written as '"'"', so it's becomes 'it'"'"'s', and an empty argument becomes ''.
std::string shellQuote(std::string_view arg) {
  static constexpr std::string_view kSafe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
  if (!arg.empty() && arg.find_first_not_of(kSafe) == std::string_view::npos) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  return out + "'";
}

std::vector<std::string> suggestedCommand(const std::vector<std::string>& command, const CommandLine& typed) {
  // Only engine commands led by "ravlin", with a parsed invocation, are rewritten; anything else
  // is returned unchanged.
  if (command.empty() || command[0] != "ravlin" || typed.invocation == nullptr) return command;
  std::vector<std::string_view> engineArgs(command.begin() + 1, command.end());
  // The engine names the input last, by its base name, which may begin with
  // "-": the user's input stays as typed, so the engine's goes.
  const std::optional<std::string>& input = typed.invocation->input;
  if (!engineArgs.empty() && input) {
    // Standard input maps to kStdinName; trailing slashes go, keeping one character, then the last
    // component is taken, so "docs/a.md" gives "a.md", which is popped when the engine's last
    // argument equals it.
    std::string_view base = *input == "-" ? kStdinName : std::string_view(*input);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (base.rfind('/') != std::string_view::npos) base.remove_prefix(base.rfind('/') + 1);
    if (engineArgs.back() == base) engineArgs.pop_back();
  }
  std::vector<Token> wanted, user;
  // When either line fails to tokenize, the engine's command is kept with only its program swapped
  // for the typed one.
  if (!tokensOf(engineArgs, wanted) || !tokensOf(typed.args, user)) {
    std::vector<std::string> out = command;
    out[0] = typed.program;
    return out;
  }
  // Each argument of the user's line, replaced where the engine changes
  // that setting; new settings go right after the program.
  std::vector<std::vector<std::string>> slots;
  // One slot per typed argument, so a replaced setting keeps its place on the line; dropped marks
  // the arguments a replaced token no longer needs.
  for (std::string_view arg : typed.args) slots.push_back({std::string(arg)});
  std::vector<bool> dropped(typed.args.size(), false);
  std::vector<std::string> added;
  for (const Token& want : wanted) {
    std::string key = settingKey(want);
    if (key.empty()) continue;  // the engine's name for the input: the user's stays
    const Token* mine = nullptr;
    for (const Token& token : user) {
      // The last matching user token wins, as a repeated option's last value would.
      if (settingKey(token) == key) mine = &token;
    }
    // A setting the user never typed goes after the program, in the engine's own form.
    if (mine == nullptr) {
      std::vector<std::string> args = reworded(want, want.value);
      added.insert(added.end(), args.begin(), args.end());
      continue;
    }
    // Both are flags, so the user's line already says it.
    if (want.form == Token::Form::Flag && mine->form == Token::Form::Flag) continue;
    Token form = *mine;
    // A bare --strict takes its level attached.
    if (form.form == Token::Form::Flag) form.form = Token::Form::Equals;
    // A flag the engine wants replaces the user's valued form outright, and reworded then drops
    // the value.
    if (want.form == Token::Form::Flag) form = want;
    slots[mine->first] = reworded(form, want.value);
    // A Separate token such as "--x v" spans two arguments: its first slot gets the new arguments
    // and the second is dropped.
    for (size_t i = 1; i < mine->count; ++i) dropped[mine->first + i] = true;
  }
  // What the run published stands in the way of the same line.
  if (typed.published && !typed.invocation->overwrite &&
      std::find(added.begin(), added.end(), "--overwrite") == added.end()) {
    added.insert(added.begin(), "--overwrite");
  }
  // Output order is program, added settings, then the user's arguments in place, minus those
  // dropped.
  std::vector<std::string> out = {typed.program};
  out.insert(out.end(), added.begin(), added.end());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!dropped[i]) out.insert(out.end(), slots[i].begin(), slots[i].end());
  }
  return out;
}

namespace {

Json* memberOf(Json& object, std::string_view key) {
  for (auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace

Json asTyped(const Json& report, const CommandLine& typed) {
  Json out = report;
  std::string_view code = report["code"].str();
  // The first sample locates the report; a report without samples gets an empty Json whose members
  // read as empty.
  const Json& where = report["samples"].items.empty() ? Json() : report["samples"].items[0];
  std::string problem(report["problem"].str());
  std::vector<Json> directions = report["directions"].items;
  if (code == "core.file-operation-failed" && where["kind"].str() == "path") {
    // Name the file, as typed, and say what went wrong in words.
    std::string_view step = where["operation"].str();
    const ErrorWords* error = errorIn(problem);
    problem = "I could not " + std::string(step) + " `" + std::string(where["path"].str()) +
              "`: " + std::string(error != nullptr ? error->words : "") + ".";
    bool outputStep = !step.ends_with("the input file");
    // Only an output step failing with IsDir replaces every engine direction, with one that names
    // a Markdown file instead.
    if (outputStep && error != nullptr && error->name == "IsDir") {
      directions = {Json::object({
          {"explanation",
           Json::string("That path is a directory: give -o the path of the file to write, such as a name ending in "
                        ".md inside it.")},
          {"title", Json::string("Name the Markdown file")},
      })};
    }
  }
  // inWords also covers problems asTyped did not rewrite, turning any backquoted or parenthesised
  // error name into words.
  if (Json* text = memberOf(out, "problem")) *text = Json::string(inWords(problem));
  if (Json* text = memberOf(out, "consequence")) *text = Json::string(inWords(text->text));
  const bool strictGiven = typed.invocation != nullptr && typed.invocation->strict.has_value();
  std::vector<Json> kept;
  for (Json& direction : directions) {
    // A --strict suggestion is dropped once the user gave any strict level.
    if (strictGiven && suggestsStrict(direction)) continue;
    if (Json* command = memberOf(direction, "command"); command != nullptr && !command->items.empty()) {
      std::vector<std::string> args;
      for (const Json& arg : command->items) args.emplace_back(arg.str());
      std::vector<Json> typedArgs;
      for (std::string& arg : suggestedCommand(args, typed)) typedArgs.push_back(Json::string(std::move(arg)));
      *command = Json::array(std::move(typedArgs));
    }
    kept.push_back(std::move(direction));
  }
  if (Json* list = memberOf(out, "directions")) *list = Json::array(std::move(kept));
  return out;
}

std::string formatReport(const Json& engineReport, const CommandLine& typed, size_t width) {
  const Json report = asTyped(engineReport, typed);
  std::string_view code = report["code"].str();
  std::string_view severity = report["severity"].str();
  // A report without severity prints as "error".
  std::string out = std::string(severity.empty() ? "error" : severity) + ": ";
  // A fatal report names the file it is about, as a compiler's would, unless
  // its problem does already: the path it is located at, or else, for a
  // reader's refusal located nowhere, the input. The engine names the input
  // by its file name; the user knows it as typed.
  const Json& where = report["samples"].items.empty() ? Json() : report["samples"].items[0];
  std::string_view path = where["kind"].str() == "path" ? where["path"].str() : std::string_view();
  // Only an input named as a file counts; standard input, "-", has no path to show.
  const bool typedInput = typed.invocation != nullptr && typed.invocation->input && *typed.invocation->input != "-";
  // The typed input replaces the path for a non-core report with no sample, or for a
  // read-the-input sample whose path is the typed input's base name.
  if (typedInput && ((path.empty() && where["kind"].str().empty() && !code.starts_with("core.")) ||
                     (where["operation"].str() == "read the input" && path == baseName(*typed.invocation->input)))) {
    path = *typed.invocation->input;
  }
  std::string_view problem = report["problem"].str();
  // The path prefix is printed for errors only, never for file-operation failures, whose problem
  // asTyped already rewrote with the path, and only when the problem quotes neither the path nor
  // its base name.
  if (severity == "error" && !path.empty() && code != "core.file-operation-failed" &&
      problem.find("`" + std::string(path) + "`") == std::string_view::npos &&
      problem.find("`" + std::string(baseName(path)) + "`") == std::string_view::npos) {
    out += std::string(path) + ": ";
  }
  out += std::string(report["title"].str()) + " [" + std::string(code) + "]";
  // The count shows only for merged reports; the builders in own_reports.cpp always write 1.
  if (report["count"].number > 1) out += ", " + std::to_string(report["count"].number) + " times";
  if (!report["loss"].str().empty()) out += ", " + std::string(report["loss"].str()) + " loss";
  out += "\n";

  for (std::string_view text : {problem, report["consequence"].str()}) {
    if (!text.empty()) wrap(text, "  ", width, out);
  }
  // Where it happened: a report that merged several occurrences says which
  // sheets, slides or parts in its samples, not in its texts.
  std::string places;
  for (const Json& sample : report["samples"].items) {
    std::string_view kind = sample["kind"].str();
    std::string_view place = kind == "logical" ? sample["location"].str()
                             : kind == "archive-member" ? sample["member"].str()
                                                        : std::string_view();
    // A place the problem already mentions is skipped, so it is not said twice.
    if (place.empty() || problem.find(place) != std::string::npos) continue;
    if (!places.empty()) places += ", ";
    places += place;
  }
  if (!places.empty()) wrap("where: " + places, "  ", width, out);
  for (const Json& direction : report["directions"].items) {
    std::string_view title = direction["title"].str();
    std::string_view explanation = direction["explanation"].str();
    // A title alone; the explanation alone when it only restates the title; otherwise "title:
    // explanation".
    if (explanation.empty()) {
      wrap(title, "  ", width, out);
    } else if (repeatsTitle(title, explanation)) {
      wrap(explanation, "  ", width, out);
    } else {
      wrap(std::string(title) + ": " + std::string(explanation), "  ", width, out);
    }
    const Json& command = direction["command"];
    if (!command.items.empty()) {
      // Five spaces plus the space before each argument indent the command six columns.
      std::string line = "     ";
      for (const Json& arg : command.items) line += " " + shellQuote(arg.str());
      out += line + "\n";
    }
    if (direction.has("replacement")) out += "  replacement: " + std::string(direction["replacement"].str()) + "\n";
  }
  // The header always ends in a newline, so there is one to remove.
  out.pop_back();  // the caller ends each report
  return out;
}

std::string fixedCommandText(const Failure& failure, std::string_view program) {
  std::string line = shellQuote(program);
  for (const std::string& arg : failure.fixed) line += " " + shellQuote(arg);
  // A redirect is appended as "> file", quoted like the arguments.
  if (!failure.redirect.empty()) line += " > " + shellQuote(failure.redirect);
  return line;
}

std::string formatFailure(const Failure& failure, const CommandLine& typed) {
  std::string text;
  // Usage failures are framed by the usage line before and the --help hint after the message.
  if (failure.usage) text = "usage: " + typed.program + " " + std::string(kUsageArguments) + "\n";
  text += "ravlin: " + failure.message + "\n";
  if (!failure.advice.empty()) {
    text += "  " + failure.advice + "\n      " + fixedCommandText(failure, typed.program) + "\n";
  }
  if (failure.usage) text += "Try '" + typed.program + " --help' for more information.\n";
  return text;
}

// When argv0's directory resolves to the same real path as a PATH entry, the bare name is shown,
// as the user could type it; a name without a slash, an empty base or a directory realpath cannot
// resolve keeps argv0 as given. "/usr/local/bin/ravlin" with /usr/local/bin on PATH shows
// "ravlin".
std::string shownProgram(std::string_view argv0) {
  size_t slash = argv0.rfind('/');
  if (slash == std::string_view::npos) return std::string(argv0);
  // A slash at position 0 means the root, so dir becomes "/", not an empty string.
  std::string dir(argv0.substr(0, slash == 0 ? 1 : slash));
  std::string_view base = argv0.substr(slash + 1);
  const char* path = std::getenv("PATH");
  char here[PATH_MAX];
  if (path == nullptr || base.empty() || realpath(dir.c_str(), here) == nullptr) return std::string(argv0);
  for (std::string_view rest = path; !rest.empty();) {
    size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    char resolved[PATH_MAX];
    // Empty PATH entries, and entries that do not resolve, are skipped rather than taken as the
    // current directory.
    if (!entry.empty() && realpath(entry.c_str(), resolved) != nullptr && std::strcmp(resolved, here) == 0) {
      return std::string(base);
    }
  }
  return std::string(argv0);
}

}  // namespace ravlin::cli
