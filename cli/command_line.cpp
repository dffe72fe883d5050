/*
 * Parses the converter's command line into an Invocation, or into a Failure with a code, a
 * message, the index of the argument at fault and, when one can be found, advice with a corrected
 * argument vector. tokenize splits the raw arguments into tokens: flags, valued options in
 * separate, equals or glued form, and positionals. parseLine applies those tokens in order, then
 * checks the input count and a `--strict` level given apart from the flag. parseArguments runs
 * parseLine and keeps a suggested correction only if the corrected line parses too. nearest and
 * editDistance find the suggestion for a misspelt option, limit name or strict level. helpText
 * builds the usage text, with its limits table taken from kLimits.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>

#include "cli/limit_table.h"

namespace ravlin::cli {

namespace {

// An option that takes a value; `meta` is the placeholder named in the "needs ..." message when
// the value is missing.
struct Valued {
  std::string_view name;
  std::string_view meta;
};
constexpr Valued kValued[] = {
    {"--from", "FORMAT"}, {"--to", "FORMAT"}, {"--limit", "NAME=VALUE"}, {"--output", "OUTPUT"}, {"-o", "OUTPUT"},
};
// `--strict` is listed here, but tokenize handles it before isFlag, so it alone among these may
// carry "=LEVEL".
constexpr std::string_view kFlags[] = {"--overwrite", "--preserve-facets", "--json", "--strict",
                                       "--help",      "-h",                "--version"};

const Valued* findValued(std::string_view name) {
  for (const Valued& v : kValued) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

bool isFlag(std::string_view name) {
  for (std::string_view flag : kFlags) {
    if (flag == name) return true;
  }
  return false;
}

bool isStrictLevel(std::string_view level) {
  for (std::string_view known : kStrictLevels) {
    if (known == level) return true;
  }
  return false;
}

// Edit distance with swaps of neighbours (a typo's usual forms), in
// lower case; a misspelling is short, so the quadratic table is small.
size_t editDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // d[i][j] is the distance between the first i characters of a and the first j of b; for "limt"
  // against "limit" the last cell is 1 (one insertion).
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t same = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + same});
      // Two neighbours swapped cost one step from d[i-2][j-2], so "stirct" against "strict" is 1,
      // not 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What `typed` was most likely meant to be among `known`: the one it begins
// when only one does, else the nearest within a few typos (a third of its
// length, one to three); empty when none is near.
std::string_view nearest(std::string_view typed, std::span<const std::string_view> known) {
  // Two letters or fewer ("-x") say too little to guess from.
  const size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  // `letters` counts what follows the leading dashes: "--jsn" has 3 and is guessed from, "-x" has
  // 1 and is not. The 64 cap keeps the table small.
  if (letters < 3 || typed.size() > 64) return {};
  std::string_view only;
  int prefixes = 0;
  for (std::string_view name : known) {
    // Only names strictly longer than `typed` count, so an exact match is not a prefix; "--pre"
    // begins only "--preserve-facets" and gets it whatever the edit distance.
    if (name.size() > typed.size() && name.starts_with(typed)) {
      only = name;
      ++prefixes;
    }
  }
  if (prefixes == 1) return only;
  // A third of the letters, from 1 to 3: "--jsn" (3 letters) allows 1, "--outptu" (6) allows 2,
  // twelve letters or more allow 3.
  const size_t allowed = std::clamp<size_t>(letters / 3, 1, 3);
  std::string_view best;
  // Starting one past `allowed` means only names within it can win; with the strict `<`, a tie
  // goes to the earlier name in `known`.
  size_t bestDistance = allowed + 1;
  for (std::string_view name : known) {
    const size_t distance = editDistance(typed, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

// Flags first, then valued names: this order breaks ties in nearest.
std::vector<std::string_view> optionNames() {
  std::vector<std::string_view> names(std::begin(kFlags), std::end(kFlags));
  for (const Valued& v : kValued) names.push_back(v.name);
  return names;
}

std::vector<std::string_view> limitNameList() {
  std::vector<std::string_view> names;
  for (const LimitRow& row : kLimits) names.push_back(row.name);
  return names;
}

std::string limitNames() {
  std::string names;
  for (const LimitRow& row : kLimits) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

Failure usageFailure(std::string code, std::string message, size_t argument) {
  Failure f;
  f.code = std::move(code);
  f.message = std::move(message);
  f.argument = argument;
  return f;
}

// One --limit value; false with the reason in `error`.
bool parseLimit(const std::vector<std::string_view>& args, const Token& token, std::pair<std::string, uint64_t>& out,
                Failure& error) {
  const std::string_view text = token.value;
  // The last argument of the token, which is the value's own argument in the separate form
  // ("--limit", "x=5"), where count is 2.
  const size_t at = token.first + token.count - 1;
  size_t equals = text.find('=');
  std::string_view name = text.substr(0, equals);
  // Catches both "x5" (no "=") and "=5" (empty name).
  if (equals == std::string_view::npos || name.empty()) {
    error = usageFailure("cli.malformed-limit", "--limit takes NAME=VALUE, not " + quoted(text), at);
    return false;
  }
  std::string_view value = text.substr(equals + 1);
  const LimitRow* row = findLimit(name);
  if (row == nullptr) {
    error = usageFailure("cli.unknown-limit", "unknown limit " + quoted(name) + "; the limits are: " + limitNames(),
                         at);
    const std::vector<std::string_view> names = limitNameList();
    if (std::string_view near = nearest(name, names); !near.empty()) {
      error.advice = "Did you mean " + std::string(near) + "?";
      // The suggestion keeps the typed value and the token's form, changing only the name.
      error.fixed = replacedToken(args, token, withValue(token, std::string(near) + "=" + std::string(value)));
    }
    return false;
  }
  // An empty value, as in "x=", is not digits.
  bool digits = !value.empty();
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    error = usageFailure("cli.limit-not-a-number",
                         "limit " + std::string(name) + " takes a whole number, not " + quoted(value), at);
    return false;
  }
  // The number as a whole number reads: no leading zeros, however long.
  size_t lead = value.find_first_not_of('0');
  // "0007" reads as "7"; an all-zero value such as "000" becomes "0", which the range check then
  // rejects.
  std::string_view number = lead == std::string_view::npos ? std::string_view("0") : value.substr(lead);
  uint64_t parsed = 0;
  // Any 19-digit number fits in uint64_t. When there are more digits the loop still runs, but
  // `parsed` is not used because `fits` is false.
  bool fits = number.size() <= 19;
  for (char c : number) parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  if (!fits || parsed < 1 || parsed > row->largest) {
    error = usageFailure("cli.limit-out-of-range",
                         "limit " + std::string(name) + " must be from 1 to " + std::to_string(row->largest) +
                             ", not " + std::string(number),
                         at);
    // Only zero is moved up to 1; a number that is too large, or too long to fit, is brought down
    // to the limit's largest value.
    const uint64_t within = fits && parsed < 1 ? 1 : row->largest;
    error.advice = "With the " + std::string(within == 1 ? "smallest" : "largest") + " value it takes:";
    error.fixed =
        replacedToken(args, token, withValue(token, std::string(name) + "=" + std::to_string(within)));
    return false;
  }
  out = {std::string(name), parsed};
  return true;
}

}  // namespace

// Rebuilds a token with a new value in its original form: Separate gives two arguments, Glued
// gives "-oVALUE", and every other form gives "NAME=VALUE".
std::vector<std::string> withValue(const Token& token, std::string_view value) {
  std::string name(token.name);
  switch (token.form) {
    case Token::Form::Separate: return {name, std::string(value)};
    case Token::Form::Glued: return {name + std::string(value)};
    default: return {name + "=" + std::string(value)};
  }
}

// Puts `with` where the token's `count` arguments were, starting at `first`, and copies every
// other argument unchanged.
std::vector<std::string> replacedToken(const std::vector<std::string_view>& args, const Token& token,
                                       std::vector<std::string> with) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == token.first) out.insert(out.end(), with.begin(), with.end());
    if (i < token.first || i >= token.first + token.count) out.emplace_back(args[i]);
  }
  return out;
}

std::string quoted(std::string_view text) {
  // Single quotes by default; double quotes only when the text has a single quote and no double
  // one, so "it's" needs no escape.
  bool single = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  char quote = single ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    // A backslash and the chosen quote are escaped, and control characters become \n, \r, \t or
    // \xHH, so the message stays on one line.
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Holds a backslash, "x", two hex digits and the terminating null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

// Each argument is read once; every token records its first argument index and how many arguments
// it spans, which the corrections later rely on.
bool tokenize(const std::vector<std::string_view>& args, std::vector<Token>& tokens, Failure& error) {
  tokens.clear();
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    Token token;
    token.first = i++;
    if (arg == "--") {
      // After "--" every argument is an input, even one that begins with "-".
      for (; i < args.size(); ++i) tokens.push_back({Token::Form::Positional, {}, args[i], i, 1});
      break;
    }
    // A lone "-" is an input (standard input), not an option.
    if (arg == "-" || !arg.starts_with("-")) {
      token.value = arg;
      tokens.push_back(token);
      continue;
    }
    bool equals = false;
    if (arg.starts_with("--")) {
      // Splits at the first "=", so "--limit=a=b" has the value "a=b"; without "=" the name is the
      // whole argument.
      size_t at = arg.find('=');
      token.name = arg.substr(0, at);
      if (at != std::string_view::npos) {
        equals = true;
        token.value = arg.substr(at + 1);
        token.form = Token::Form::Equals;
      }
    } else if (arg.starts_with("-o") && arg.size() > 2) {
      token.name = "-o";
      token.value = arg.substr(2);
      token.form = Token::Form::Glued;
      equals = true;
    } else {
      // Any other single-dash argument is taken whole as the name, so "-hx" is an unknown option
      // and not "-h".
      token.name = arg;
    }
    // `--strict` never takes the next argument: bare it is a Flag, with "=LEVEL" it keeps the
    // Equals form.
    if (token.name == "--strict") {
      if (!equals) token.form = Token::Form::Flag;
      tokens.push_back(token);
      continue;
    }
    if (isFlag(token.name)) {
      if (equals) {
        error = usageFailure("cli.option-takes-no-value", std::string(token.name) + " takes no value", token.first);
        error.advice = "Give " + std::string(token.name) + " alone:";
        error.fixed = replacedArgument(args, token.first, {std::string(token.name)});
        return false;
      }
      token.form = Token::Form::Flag;
      tokens.push_back(token);
      continue;
    }
    const Valued* valued = findValued(token.name);
    if (valued == nullptr) {
      error = usageFailure("cli.unknown-option", "unknown option " + std::string(token.name), token.first);
      const std::vector<std::string_view> names = optionNames();
      if (std::string_view near = nearest(token.name, names); !near.empty()) {
        error.advice = "Did you mean " + std::string(near) + "?";
        // A flag the line gives already is not given twice.
        const bool given = isFlag(near) && std::find(args.begin(), args.end(), near) != args.end();
        // The rest of the argument (a value after "=") stays.
        error.fixed = replacedArgument(args, token.first,
                                       given ? std::vector<std::string>{}
                                             : std::vector<std::string>{std::string(near) +
                                                                        std::string(arg.substr(token.name.size()))});
      }
      return false;
    }
    if (!equals) {
      if (i == args.size()) {
        error = usageFailure("cli.missing-value", std::string(token.name) + " needs " + std::string(valued->meta),
                             token.first);
        return false;
      }
      token.form = Token::Form::Separate;
      // The next argument is taken as the value even if it begins with "-": "--output --json"
      // writes to a file named "--json".
      token.value = args[i++];
      token.count = 2;
    }
    tokens.push_back(token);
  }
  return true;
}

// The canonical key of a setting: short forms map to their long names, each limit name gets its
// own key, and inputs have none.
std::string settingKey(const Token& token) {
  if (token.form == Token::Form::Positional) return {};
  if (token.name == "-o") return "--output";
  if (token.name == "-h") return "--help";
  if (token.name == "--limit") return "--limit " + std::string(token.value.substr(0, token.value.find('=')));
  return std::string(token.name);
}

namespace {

bool parseLine(const std::vector<std::string_view>& args, Invocation& got, Failure& error, bool needInput) {
  std::vector<Token> tokens;
  if (!tokenize(args, tokens, error)) return false;
  std::vector<const Token*> positional;
  const Token* bareStrict = nullptr;
  const Token* detachedToken = nullptr;
  // A level given apart from a bare --strict ("--strict structure"), which
  // is read as an input.
  std::string_view detachedLevel;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    std::string_view name = token.name;
    if (token.form == Token::Form::Positional) {
      positional.push_back(&token);
      const Token* before = t > 0 ? &tokens[t - 1] : nullptr;
      // "--strict structure" tokenizes as a bare flag followed by an input; a known level right
      // after it is noted so it can be reported later if the line has two inputs.
      const bool afterBareStrict = before != nullptr && before->name == "--strict" && before->form == Token::Form::Flag;
      if (afterBareStrict && detachedLevel.empty() && isStrictLevel(token.value)) {
        detachedLevel = token.value;
        bareStrict = before;
        detachedToken = &token;
      }
    } else if (name == "--help" || name == "-h" || name == "--version") {
      // Changed only while the action is still Convert, so the first help or version option on the
      // line decides.
      if (got.action == Invocation::Action::Convert) {
        got.action = name == "--version" ? Invocation::Action::Version : Invocation::Action::Help;
      }
    } else if (name == "--strict") {
      if (token.form == Token::Form::Flag) {
        // The level must be attached, so that "--strict INPUT" keeps its input.
        got.strict = std::string(kBareStrict);
      } else if (!isStrictLevel(token.value)) {
        error = usageFailure("cli.unknown-strict-level",
                             "--strict takes off, content, structure, exact, not " + quoted(token.value), token.first);
        if (std::string_view near = nearest(token.value, kStrictLevels); !near.empty()) {
          error.advice = "Did you mean --strict=" + std::string(near) + "?";
          error.fixed = replacedToken(args, token, withValue(token, near));
        }
        return false;
      } else {
        got.strict = std::string(token.value);
      }
    } else if (name == "--overwrite") {
      got.overwrite = true;
    } else if (name == "--preserve-facets") {
      got.preserveFacets = true;
    } else if (name == "--json") {
      got.json = true;
    } else if (name == "--limit") {
      std::pair<std::string, uint64_t> limit;
      if (!parseLimit(args, token, limit, error)) return false;
      bool replaced = false;
      // Repeating a limit keeps its first position in `limits` and takes the last value given.
      for (auto& [known, value] : got.limits) {
        if (known == limit.first) {
          value = limit.second;
          replaced = true;
        }
      }
      if (!replaced) got.limits.push_back(std::move(limit));
    } else if (name == "-o" || name == "--output") {
      got.output = std::string(token.value);
    } else if (name == "--from") {
      got.fromFormat = std::string(token.value);
    } else {
      // tokenize lets through only known names, so the only option left here is --to.
      got.toFormat = std::string(token.value);
    }
  }
  // Help and version skip the input checks; without needInput, a line with no input is accepted.
  if (got.action != Invocation::Action::Convert || (!needInput && positional.empty())) return true;
  if (positional.empty()) {
    error = usageFailure("cli.missing-input", "missing INPUT, the document to convert", kNoArgument);
    return false;
  }
  // With a single input, a detached level is simply that input: "--strict structure" converts a
  // file named "structure".
  if (positional.size() > 1 && !detachedLevel.empty()) {
    error = usageFailure("cli.strict-level-detached",
                         "--strict takes its level attached with \"=\": write --strict=" + std::string(detachedLevel),
                         detachedToken->first);
    error.advice = "With the level attached:";
    std::vector<std::string> fixed = replacedArgument(args, detachedToken->first, {});
    // The bare `--strict` comes before the removed level argument, so its index still holds in
    // `fixed`.
    fixed[bareStrict->first] = "--strict=" + std::string(detachedLevel);
    error.fixed = std::move(fixed);
    return false;
  }
  if (positional.size() > 1) {
    error = usageFailure("cli.one-input", "one INPUT at a time, not " + std::to_string(positional.size()) + ":",
                         positional[1]->first);
    for (const Token* p : positional) error.message += " " + std::string(p->value);
    // Every input but the first, dropped from the back so that the indices hold.
    std::vector<std::string_view> kept = args;
    // Erasing from the highest index down leaves the lower indices still to be erased in place.
    for (size_t i = positional.size(); i-- > 1;) kept.erase(kept.begin() + static_cast<ptrdiff_t>(positional[i]->first));
    error.advice = "One at a time, the first with:";
    error.fixed.assign(kept.begin(), kept.end());
    return false;
  }
  got.input = std::string(positional[0]->value);
  return true;
}

}  // namespace

bool parseArguments(const std::vector<std::string_view>& args, Invocation& got, Failure& error, bool needInput) {
  if (parseLine(args, got, error, needInput)) return true;
  if (error.advice.empty()) return false;
  // A correction is offered only when the line it makes runs: "--limt
  // in.txt" is not "--limit in.txt", which takes the input for a limit.
  const std::vector<std::string_view> fixed(error.fixed.begin(), error.fixed.end());
  Invocation ignored;
  Failure again;
  // The corrected line is parsed into throwaway results; only whether it succeeds matters.
  if (!parseLine(fixed, ignored, again, needInput)) {
    error.advice.clear();
    error.fixed.clear();
  }
  return false;
}

// Works on the raw arguments without tokenizing, so it answers even for a line that fails to
// parse; a "--json" after "--" names an input.
bool asksForJson(const std::vector<std::string_view>& args) {
  for (std::string_view arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

// Like replacedToken but for one argument; an empty `with` simply drops it.
std::vector<std::string> replacedArgument(const std::vector<std::string_view>& args, size_t index,
                                          std::vector<std::string> with) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == index) {
      out.insert(out.end(), with.begin(), with.end());
    } else {
      out.emplace_back(args[i]);
    }
  }
  return out;
}

std::string helpText(std::string_view program) {
  // At least 4 wide, so the "NAME" header fits.
  size_t width = 4;
  for (const LimitRow& row : kLimits) width = row.name.size() > width ? row.name.size() : width;
  // Pads with spaces up to `to`, on the left when `right` is set; longer text stays as it is.
  auto padded = [](std::string text, size_t to, bool right) {
    std::string pad(text.size() < to ? to - text.size() : 0, ' ');
    return right ? pad + text : text + pad;
  };
  std::string limits = "  " + padded("NAME", width, false) + "  " + padded("default", 10, true) + "  largest value";
  for (const LimitRow& row : kLimits) {
    limits += "\n  " + padded(std::string(row.name), width, false) + "  " +
              padded(std::to_string(row.fallback), 10, true) + "  " + std::to_string(row.largest);
  }
  return "usage: " + std::string(program) + " " + std::string(kUsageArguments) + R"(

Convert a document to GitHub-flavoured Markdown. Without -o, or with -o -,
the Markdown goes to standard output once the conversion has succeeded, and
nothing does when it fails; a large Markdown waits in a private directory
under $TMPDIR (or /tmp), removed afterwards. With -o OUTPUT the Markdown is
published at OUTPUT, its images beside it and its manifest as
OUTPUT.ravlin.json; missing directories of OUTPUT are created. Reports go to
standard error.

  INPUT                the document to convert; - reads standard input
  -o, --output OUTPUT  where to write the Markdown (- for standard output)
  --from FORMAT        read INPUT as FORMAT instead of detecting its format
  --to FORMAT          the output format (only markdown)
  --strict[=LEVEL]     refuse to convert when the Markdown would lose more
                       than LEVEL allows: content (the meaning of a bare
                       --strict), structure or exact; off by default
  --limit NAME=VALUE   set a resource limit to a whole number from 1 to its
                       largest value below (repeatable)
  --overwrite          replace existing output files
  --preserve-facets    keep the source details Markdown cannot show in the
                       manifest
  --json               print the reports as JSON on standard error
  -h, --help           show this help and exit
  --version            print the version and exit

Resource limits:
)" + limits + R"(

max_manifest_bytes bounds the manifest read beside INPUT (INPUT.ravlin.json,
left by an earlier conversion), not the manifest this conversion writes.

Exit status: 0 converted, 1 the conversion failed, 2 usage error, 3 a
resource limit stopped it, 130 interrupted (Ctrl-C), 143 terminated
(SIGTERM), 129 hung up (SIGHUP).
)";
}

}  // namespace ravlin::cli
