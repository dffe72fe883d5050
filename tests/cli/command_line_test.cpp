/*
 * Tests the command-line parsing that turns arguments into an Invocation, and the helpers that
 * turn an Invocation into the engine's JSON options and path units. parseArguments is checked on
 * good lines, where repeats and later values must settle to one setting. It is also checked on a
 * table of bad lines, where each Failure must carry a code, a message prefix and the index of the
 * offending argument. When a corrected line exists, the Failure carries it too, and that line must
 * parse. tokenize is checked for keeping each argument's typed form, and buildOptions, pathUnits
 * and defaultArtifactName for their results on edge inputs.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "cli/request.h"

namespace ravlin::cli {
namespace {

// The views point at string literals, so the vector stays valid for the whole test.
std::vector<std::string_view> argsOf(std::initializer_list<std::string_view> list) { return list; }

TEST(CommandLine, OptionsReachTheInvocation) {
  Invocation got;
  Failure error;
  ASSERT_TRUE(parseArguments(argsOf({"--from", "csv", "--to=markdown", "a", "-ob.md", "--output=c.md",
                                     "--overwrite", "--preserve-facets", "--limit", "max_depth=10",
                                     "--limit=max_input_bytes=9223372036854775807", "--limit", "max_depth=0012",
                                     "--strict", "--json"}),
                             got, error))
      << error.message;
  EXPECT_EQ(got.input, "a");
  // -ob.md set the output first; the later --output=c.md replaced it.
  EXPECT_EQ(got.output, "c.md");
  EXPECT_EQ(got.fromFormat, "csv");
  EXPECT_EQ(got.toFormat, "markdown");
  // --strict with no value attached means content.
  EXPECT_EQ(got.strict, "content");
  EXPECT_TRUE(got.overwrite && got.preserveFacets && got.json);
  // The first place a limit was named, its last value.
  ASSERT_EQ(got.limits.size(), 2u);
  // max_depth, named first, keeps slot 0 though its value came last: 0012 reads as 12 and replaces
  // 10. The other limit is 2^63 - 1, the largest accepted.
  EXPECT_EQ(got.limits[0], (std::pair<std::string, uint64_t>{"max_depth", 12}));
  EXPECT_EQ(got.limits[1], (std::pair<std::string, uint64_t>{"max_input_bytes", 9223372036854775807u}));

  Invocation dashed;
  // After --, the argument --strict is the input, while --strict=exact before it still applies.
  ASSERT_TRUE(parseArguments(argsOf({"--strict=exact", "--", "--strict"}), dashed, error));
  EXPECT_EQ(dashed.input, "--strict");
  EXPECT_EQ(dashed.strict, "exact");

  Invocation help;
  // An unknown option fails the line even when -h follows it.
  EXPECT_FALSE(parseArguments(argsOf({"--bogus", "-h"}), help, error));
  // With both --version and --help present, two inputs raise no one-input error, and the action is
  // Version.
  ASSERT_TRUE(parseArguments(argsOf({"a", "b", "--version", "--help"}), help, error));
  EXPECT_EQ(help.action, Invocation::Action::Version);
}

// Each bad line: its code, its message, the argument at fault and the line
// that runs instead, when one is known.
TEST(CommandLine, BadLinesNameWhatIsWrongAndWhatRunsInstead) {
  // argument is the index into args of the argument at fault, or kNoArgument; fixed is the
  // corrected line, empty when none is offered.
  struct Case {
    std::vector<std::string_view> args;
    std::string_view code;
    std::string_view message;
    size_t argument;
    std::vector<std::string> fixed;
  };
  // In a.txt -o x.md b.txt c.txt the first extra input, b.txt, is index 3, and the fix drops the
  // extras. max_depth=000 is 0, below 1, so the fix uses 1, and max_nodes=4294967296 becomes
  // 4294967295, the nearest bound. --strict=Exact is fixed by its case while --strict=foo gets no
  // fix, and a value holding a single quote is shown in double quotes.
  const Case cases[] = {
      {{}, "cli.missing-input", "missing INPUT, the document to convert", kNoArgument, {}},
      {{"a.txt", "-o", "x.md", "b.txt", "c.txt"}, "cli.one-input", "one INPUT at a time, not 3: a.txt b.txt c.txt",
       3, {"a.txt", "-o", "x.md"}},
      {{"-x", "a.txt"}, "cli.unknown-option", "unknown option -x", 0, {}},
      {{"--bogus", "a.txt"}, "cli.unknown-option", "unknown option --bogus", 0, {}},
      // A misspelt option: swapped letters, one letter off, or the start of one.
      {{"--overwirte", "a.txt"}, "cli.unknown-option", "unknown option --overwirte", 0, {"--overwrite", "a.txt"}},
      {{"a.txt", "--form=csv"}, "cli.unknown-option", "unknown option --form", 1, {"a.txt", "--from=csv"}},
      {{"--pres", "a.txt"}, "cli.unknown-option", "unknown option --pres", 0, {"--preserve-facets", "a.txt"}},
      // Only a correction whose line runs: --limit would take the input
      // for its value. A flag the line has already is not added again.
      {{"--limt", "a.txt"}, "cli.unknown-option", "unknown option --limt", 0, {}},
      {{"--limt", "max_depth=9", "a.txt"}, "cli.unknown-option", "unknown option --limt", 0,
       {"--limit", "max_depth=9", "a.txt"}},
      {{"--json", "--jsn", "a.txt"}, "cli.unknown-option", "unknown option --jsn", 1, {"--json", "a.txt"}},
      {{"--jsn", "a.txt"}, "cli.unknown-option", "unknown option --jsn", 0, {"--json", "a.txt"}},
      {{"--from"}, "cli.missing-value", "--from needs FORMAT", 0, {}},
      {{"--limit", "max_depth", "a"}, "cli.malformed-limit", "--limit takes NAME=VALUE, not 'max_depth'", 1, {}},
      {{"--limit", "=5", "a"}, "cli.malformed-limit", "--limit takes NAME=VALUE, not '=5'", 1, {}},
      {{"--limit", "max_depth=", "a"}, "cli.limit-not-a-number", "limit max_depth takes a whole number, not ''", 1,
       {}},
      {{"--limit", "max_depth=-1", "a"}, "cli.limit-not-a-number",
       "limit max_depth takes a whole number, not '-1'", 1, {}},
      {{"--limit", "max_depth=000", "a"}, "cli.limit-out-of-range", "limit max_depth must be from 1 to 4096, not 0",
       1, {"--limit", "max_depth=1", "a"}},
      {{"--limit=max_nodes=4294967296", "a"}, "cli.limit-out-of-range",
       "limit max_nodes must be from 1 to 4294967295, not 4294967296", 0, {"--limit=max_nodes=4294967295", "a"}},
      {{"--limit", "max_input_bytes=99999999999999999999999", "a"}, "cli.limit-out-of-range",
       "limit max_input_bytes must be from 1 to 9223372036854775807, not 99999999999999999999999", 1,
       {"--limit", "max_input_bytes=9223372036854775807", "a"}},
      {{"--limit", "max_media=1", "a"}, "cli.unknown-limit",
       "unknown limit 'max_media'; the limits are: max_input_bytes, max_depth,", 1, {}},
      {{"--limit", "foo=1", "a"}, "cli.unknown-limit", "unknown limit 'foo'", 1, {}},
      {{"--limit", "max_dpeth=9", "a"}, "cli.unknown-limit", "unknown limit 'max_dpeth'", 1,
       {"--limit", "max_depth=9", "a"}},
      {{"--strict=it's", "a"}, "cli.unknown-strict-level", "--strict takes off, content, structure, exact, not \"it's\"",
       0, {}},
      {{"--strict=foo", "a"}, "cli.unknown-strict-level", "--strict takes off, content, structure, exact, not 'foo'",
       0, {}},
      {{"a", "--strict=Exact"}, "cli.unknown-strict-level", "--strict takes off, content, structure, exact, not 'Exact'",
       1, {"a", "--strict=exact"}},
      {{"--json=yes", "a"}, "cli.option-takes-no-value", "--json takes no value", 0, {"--json", "a"}},
      {{"--help=x"}, "cli.option-takes-no-value", "--help takes no value", 0, {"--help"}},
      // A level apart from --strict reads as a second input; say how to attach it.
      {{"--strict", "structure", "a.txt"}, "cli.strict-level-detached",
       "--strict takes its level attached with \"=\": write --strict=structure", 1, {"--strict=structure", "a.txt"}},
      {{"a.txt", "--strict", "exact"}, "cli.strict-level-detached",
       "--strict takes its level attached with \"=\": write --strict=exact", 2, {"a.txt", "--strict=exact"}},
      {{"--strict", "a.txt", "b.txt"}, "cli.one-input", "one INPUT at a time, not 2: a.txt b.txt", 2,
       {"--strict", "a.txt"}},
  };
  for (const Case& c : cases) {
    Invocation got;
    Failure error;
    EXPECT_FALSE(parseArguments(c.args, got, error)) << c.message;
    EXPECT_EQ(error.code, c.code) << c.message;
    // Only a prefix is compared, so a message may go on, as the list of limit names does.
    EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
    // Every bad line here counts as a usage failure.
    EXPECT_TRUE(error.usage) << c.message;
    EXPECT_EQ(error.argument, c.argument) << c.message;
    EXPECT_EQ(error.fixed, c.fixed) << c.message;
    // Advice is given exactly when a corrected line is.
    EXPECT_EQ(error.advice.empty(), c.fixed.empty()) << c.message;
    // What runs instead does run.
    if (!c.fixed.empty()) {
      // The suggested line is parsed again, so a suggestion that does not itself parse fails here.
      const std::vector<std::string_view> fixed(c.fixed.begin(), c.fixed.end());
      Invocation again;
      EXPECT_TRUE(parseArguments(fixed, again, error)) << c.message << ": " << error.message;
    }
  }
  // --json is seen even on a line that cannot be read, up to "--".
  EXPECT_TRUE(asksForJson(argsOf({"--bogus", "--json"})));
  // A --json after -- is an input name, and --json=x does not ask for JSON either.
  EXPECT_FALSE(asksForJson(argsOf({"--", "--json"})));
  EXPECT_FALSE(asksForJson(argsOf({"--json=x"})));
}

TEST(CommandLine, TokensKeepTheFormTheyWereTypedIn) {
  std::vector<Token> tokens;
  Failure error;
  // Eight arguments make six tokens: --from and csv join as one Separate token of count 2, and --
  // makes none but turns the -o after it into a Positional.
  ASSERT_TRUE(tokenize(argsOf({"-", "--from", "csv", "-ox.md", "--limit=max_depth=3", "--strict", "--", "-o"}),
                       tokens, error));
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].form, Token::Form::Positional);
  EXPECT_EQ(tokens[1].form, Token::Form::Separate);
  EXPECT_EQ(tokens[1].count, 2u);
  EXPECT_EQ(tokens[2].form, Token::Form::Glued);
  // A glued short option maps to its long name's key.
  EXPECT_EQ(settingKey(tokens[2]), "--output");
  // A limit's key includes its name, so each limit name is a setting of its own, which is how
  // repeats of one limit collapse.
  EXPECT_EQ(settingKey(tokens[3]), "--limit max_depth");
  EXPECT_EQ(tokens[4].form, Token::Form::Flag);
  EXPECT_EQ(tokens[5].form, Token::Form::Positional);
  EXPECT_EQ(tokens[5].value, "-o");
  // first is the argument's index in the list given, 7 here, not the token's position.
  EXPECT_EQ(tokens[5].first, 7u);
}

TEST(Request, OptionsAndPathsAsTheEngineTakesThem) {
  Invocation got;
  Failure failure;
  ASSERT_TRUE(
      parseArguments(argsOf({"--from", "t\"x\x01", "--limit", "max_depth=3", "--overwrite", "a"}), got, failure));
  std::string error;
  EXPECT_EQ(buildOptions(got, std::nullopt, std::nullopt),
            R"({"schema":1,"input":{"kind":"path"},"output":{"kind":"path"},"from":"t\"x\u0001",)"
            R"("limits":{"max_depth":3},"overwrite":true})");
  // Names that are not UTF-8 travel as byte arrays.
  Invocation plain;
  // The bytes n, 0xFF, .txt are not UTF-8, so the name travels as its byte values, 255 standing
  // for 0xFF.
  EXPECT_EQ(buildOptions(plain, std::string("n\xff.txt"), std::string("n.md")),
            R"({"schema":1,"input":{"kind":"bytes","name":[110,255,46,116,120,116]},)"
            R"("output":{"kind":"memory","artifact_name":"n.md"}})");

  std::vector<uint16_t> units;
  ASSERT_TRUE(pathUnits("input path", "a\xc3\xa9\xf0\x9f\x98\x80\xff", units, error));
  // C3 A9 gives 0xE9. U+1F600 less 0x10000 is 0xF600, which gives surrogates 0xD800 + 0x3D and
  // 0xDC00 + 0x200. The stray byte 0xFF becomes 0xDC00 plus the byte, 0xDCFF.
  EXPECT_EQ(units, (std::vector<uint16_t>{'a', 0xE9, 0xD83D, 0xDE00, 0xDCFF}));
  EXPECT_FALSE(pathUnits("output path", "", units, error));
  EXPECT_EQ(error, "output path is empty");
  // One unit past the 32768-unit limit named in the error.
  EXPECT_FALSE(pathUnits("input path", std::string(32769, 'a'), units, error));
  EXPECT_EQ(error, "input path is longer than 32768 UTF-16 code units");

  // The directory part goes, with / and a backslash both taken as separators and a trailing slash
  // ignored. Only the last extension is replaced, and a leading dot does not start one. A tab
  // becomes _, and a name with nothing left becomes output.md.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"dir/notes.txt", "notes.md"}, {".bashrc", ".bashrc.md"}, {"a.b.c", "a.b.md"},
      {"out\\x.csv/", "x.md"},       {"t\tb.txt", "t_b.md"},    {"/", "output.md"},
  };
  for (auto [source, expected] : names) EXPECT_EQ(defaultArtifactName(source), expected) << source;
  // A long name is cut so that the result is 1024 bytes.
  EXPECT_EQ(defaultArtifactName(std::string(2000, 'x') + ".txt").size(), 1024u);
}

}  // namespace
}  // namespace ravlin::cli
