#include "cli/command_line.h"

#include <cstdio>

#include "cli/limit_table.h"

namespace ravlin::cli {

namespace {

struct Valued {
  std::string_view name;
  std::string_view meta;
};
constexpr Valued kValued[] = {
    {"--from", "FORMAT"}, {"--to", "FORMAT"}, {"--limit", "NAME=VALUE"}, {"--output", "OUTPUT"}, {"-o", "OUTPUT"},
};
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

std::string limitNames() {
  std::string names;
  for (const LimitRow& row : kLimits) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// One --limit value; false with the reason in `error`.
bool parseLimit(std::string_view text, std::pair<std::string, uint64_t>& out, std::string& error) {
  size_t equals = text.find('=');
  std::string_view name = text.substr(0, equals);
  if (equals == std::string_view::npos || name.empty()) {
    error = "--limit takes NAME=VALUE, not " + quoted(text);
    return false;
  }
  const LimitRow* row = findLimit(name);
  if (row == nullptr) {
    error = "unknown limit " + quoted(name) + "; the limits are: " + limitNames();
    return false;
  }
  std::string_view value = text.substr(equals + 1);
  bool digits = !value.empty();
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    error = "limit " + std::string(name) + " takes a whole number, not " + quoted(value);
    return false;
  }
  // The number as a whole number reads: no leading zeros, however long.
  size_t lead = value.find_first_not_of('0');
  std::string_view number = lead == std::string_view::npos ? std::string_view("0") : value.substr(lead);
  uint64_t parsed = 0;
  bool fits = number.size() <= 19;
  for (char c : number) parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  if (!fits || parsed < 1 || parsed > row->largest) {
    error = "limit " + std::string(name) + " must be from 1 to " + std::to_string(row->largest) + ", not " +
            std::string(number);
    return false;
  }
  out = {std::string(name), parsed};
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  bool single = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  char quote = single ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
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

bool tokenize(const std::vector<std::string_view>& args, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    Token token;
    token.first = i++;
    if (arg == "--") {
      for (; i < args.size(); ++i) tokens.push_back({Token::Form::Positional, {}, args[i], i, 1});
      break;
    }
    if (arg == "-" || !arg.starts_with("-")) {
      token.value = arg;
      tokens.push_back(token);
      continue;
    }
    bool equals = false;
    if (arg.starts_with("--")) {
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
      token.name = arg;
    }
    if (token.name == "--strict") {
      if (!equals) token.form = Token::Form::Flag;
      tokens.push_back(token);
      continue;
    }
    if (isFlag(token.name)) {
      if (equals) {
        error = std::string(token.name) + " takes no value";
        return false;
      }
      token.form = Token::Form::Flag;
      tokens.push_back(token);
      continue;
    }
    const Valued* valued = findValued(token.name);
    if (valued == nullptr) {
      error = "unknown option " + std::string(token.name);
      return false;
    }
    if (!equals) {
      if (i == args.size()) {
        error = std::string(token.name) + " needs " + std::string(valued->meta);
        return false;
      }
      token.form = Token::Form::Separate;
      token.value = args[i++];
      token.count = 2;
    }
    tokens.push_back(token);
  }
  return true;
}

std::string settingKey(const Token& token) {
  if (token.form == Token::Form::Positional) return {};
  if (token.name == "-o") return "--output";
  if (token.name == "-h") return "--help";
  if (token.name == "--limit") return "--limit " + std::string(token.value.substr(0, token.value.find('=')));
  return std::string(token.name);
}

bool parseArguments(const std::vector<std::string_view>& args, Invocation& got, std::string& error,
                    bool needInput) {
  std::vector<Token> tokens;
  if (!tokenize(args, tokens, error)) return false;
  std::vector<std::string_view> positional;
  // A level given apart from a bare --strict ("--strict structure"), which
  // is read as an input.
  std::string_view detachedLevel;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    std::string_view name = token.name;
    if (token.form == Token::Form::Positional) {
      positional.push_back(token.value);
      const Token* before = t > 0 ? &tokens[t - 1] : nullptr;
      const bool afterBareStrict = before != nullptr && before->name == "--strict" && before->form == Token::Form::Flag;
      if (afterBareStrict && detachedLevel.empty() && isStrictLevel(token.value)) detachedLevel = token.value;
    } else if (name == "--help" || name == "-h" || name == "--version") {
      if (got.action == Invocation::Action::Convert) {
        got.action = name == "--version" ? Invocation::Action::Version : Invocation::Action::Help;
      }
    } else if (name == "--strict") {
      if (token.form == Token::Form::Flag) {
        // The level must be attached, so that "--strict INPUT" keeps its input.
        got.strict = std::string(kBareStrict);
      } else if (!isStrictLevel(token.value)) {
        error = "--strict takes off, content, structure, exact, not " + quoted(token.value);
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
      if (!parseLimit(token.value, limit, error)) return false;
      bool replaced = false;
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
      got.toFormat = std::string(token.value);
    }
  }
  if (got.action != Invocation::Action::Convert || (!needInput && positional.empty())) return true;
  if (positional.empty()) {
    error = "missing INPUT, the document to convert";
    return false;
  }
  if (positional.size() > 1 && !detachedLevel.empty()) {
    error = "--strict takes its level attached with \"=\": write --strict=" + std::string(detachedLevel);
    return false;
  }
  if (positional.size() > 1) {
    error = "one INPUT at a time, not " + std::to_string(positional.size()) + ":";
    for (std::string_view p : positional) error += " " + std::string(p);
    return false;
  }
  got.input = std::string(positional[0]);
  return true;
}

std::string helpText() {
  size_t width = 4;
  for (const LimitRow& row : kLimits) width = row.name.size() > width ? row.name.size() : width;
  auto padded = [](std::string text, size_t to, bool right) {
    std::string pad(text.size() < to ? to - text.size() : 0, ' ');
    return right ? pad + text : text + pad;
  };
  std::string limits = "  " + padded("NAME", width, false) + "  " + padded("default", 10, true) + "  largest value";
  for (const LimitRow& row : kLimits) {
    limits += "\n  " + padded(std::string(row.name), width, false) + "  " +
              padded(std::to_string(row.fallback), 10, true) + "  " + std::to_string(row.largest);
  }
  return std::string(kUsage) + R"(

Convert a document to GitHub-flavoured Markdown. Without -o, or with -o -,
the Markdown goes to standard output. With -o OUTPUT the Markdown is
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

Exit status: 0 converted, 1 the conversion failed, 2 usage error, 3 a
resource limit stopped it, 130 interrupted (Ctrl-C), 143 terminated
(SIGTERM), 129 hung up (SIGHUP).
)";
}

}  // namespace ravlin::cli
