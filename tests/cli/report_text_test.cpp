/*
 * Tests for turning engine reports and failures into what the command line shows the user.
 * suggestedCommand rewrites a command the engine proposes into the user's own typed line.
 * formatFailure and formatReport lay out terminal text, and asTyped gives the JSON form carrying
 * the same commands, problem and directions. Most tests build a parsed CommandLine through the
 * Typed helper, feed it engine JSON read by parseJson, and compare exact strings or search the
 * text. A final group pins what parseJson accepts, including its nesting limit.
 */
#include "cli/report_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace ravlin::cli {
namespace {

// Parses or fails the current test with the offending text, then returns the value either way; on
// failure it returns a default Json, so later checks also fail rather than crash.
Json parsed(std::string_view text) {
  Json out;
  EXPECT_TRUE(parseJson(text, out)) << text;
  return out;
}

// Bundles a typed command line with the storage its arguments come from and the Invocation parsed
// from it. line.invocation points at this object's own member, so a Typed must be used where it
// was built and never copied or moved.
struct Typed {
  std::vector<std::string> storage;
  Invocation invocation;
  CommandLine line;

  // Arguments are moved into storage first and only then added to line.args, so line.args refers
  // to strings that stay put for the object's life.
  Typed(std::string program, std::vector<std::string> args) : storage(std::move(args)) {
    line.program = std::move(program);
    for (const std::string& a : storage) line.args.emplace_back(a);
    Failure error;
    // A line that fails to parse fails the test here, with the parser's message, instead of
    // silently leaving the invocation half filled.
    EXPECT_TRUE(parseArguments(line.args, invocation, error)) << error.message;
    line.invocation = &invocation;
  }
};

// Rebuilds the shell line a user would paste: each argument is shell-quoted and separated by
// single spaces, with no leading space.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + shellQuote(a);
  return out;
}

// Each case pairs the user's typed arguments with the engine's command, which names the input by
// its bare name (for example "in 'x'.txt" for "../in 'x'.txt", or "stdin.txt" for "-"). The
// expected line keeps the typed input, the typed option forms such as "--from=" and "-oout.md",
// and any "--" separator. Only a setting that is new or changed differs from what was typed.
TEST(SuggestedCommand, TheUsersLineWithTheOneChange) {
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> engine;
    std::string_view expected;
  };
  const Case cases[] = {
      // A new setting goes right after the program; the input stays as typed.
      {{"../in 'x'.txt", "-o", "a b.md"}, {"ravlin", "--overwrite", "in 'x'.txt", "-o", "a b.md"},
       "./ravlin --overwrite '../in '\"'\"'x'\"'\"'.txt' -o 'a b.md'"},
      {{"--from", "txt", "../x.xyz"}, {"ravlin", "--from", "text", "x.xyz"}, "./ravlin --from text ../x.xyz"},
      {{"--from=txt", "--json", "-"}, {"ravlin", "--from", "text", "stdin.txt"}, "./ravlin --from=text --json -"},
      // A changed setting keeps its place and its form.
      {{"big.txt", "--limit", "max_nodes=5", "-oout.md"}, {"ravlin", "--limit", "max_nodes=10", "big.txt"},
       "./ravlin big.txt --limit max_nodes=10 -oout.md"},
      {{"--limit=max_nodes=5", "--limit=max_depth=7", "big.txt"}, {"ravlin", "--limit", "max_depth=14", "big.txt"},
       "./ravlin --limit=max_nodes=5 --limit=max_depth=14 big.txt"},
      {{"--strict", "a.docx"}, {"ravlin", "--strict=structure", "a.docx"}, "./ravlin --strict=structure a.docx"},
      {{"--output", "x.md", "a.txt", "--overwrite"}, {"ravlin", "--overwrite", "-o", "x.md", "a.txt"},
       "./ravlin --output x.md a.txt --overwrite"},
      // The input that begins with "-" keeps its "--".
      {{"--", "-x.txt"}, {"ravlin", "--from", "text", "-x.txt"}, "./ravlin --from text -- -x.txt"},
      // Another program's command is left alone.
      {{"a.txt"}, {"iconv", "-f", "latin1", "a.txt"}, "iconv -f latin1 a.txt"},
  };
  // The program name comes from the typed line ("./ravlin"), not the engine's "ravlin", unless the
  // engine's command is for another program.
  for (const Case& c : cases) {
    Typed typed("./ravlin", c.typed);
    EXPECT_EQ(joined(suggestedCommand(c.engine, typed.line)), c.expected) << joined(c.typed);
  }
  // After a run that published its output, the same line needs --overwrite,
  // unless it has it.
  const std::vector<std::string> raise = {"ravlin", "--limit", "max_facet_rows=40", "s.ods"};
  // With published set, a rerun would meet the file the first run wrote, so --overwrite is added
  // after the program; when the user already typed it, it keeps its typed place at the end and is
  // not added twice.
  Typed published("./ravlin", {"s.ods", "-o", "s.md"});
  published.line.published = true;
  EXPECT_EQ(joined(suggestedCommand(raise, published.line)), "./ravlin --overwrite --limit max_facet_rows=40 s.ods -o s.md");
  Typed overwriting("./ravlin", {"s.ods", "-o", "s.md", "--overwrite"});
  overwriting.line.published = true;
  EXPECT_EQ(joined(suggestedCommand(raise, overwriting.line)), "./ravlin --limit max_facet_rows=40 s.ods -o s.md --overwrite");
}

// A command line that cannot run, on a terminal: the usage line naming the
// program as run, the message, what runs instead, and the pointer to --help.
TEST(FormatFailure, UsageLineMessageAndWhatRunsInstead) {
  // No arguments and no invocation: formatFailure needs only the program name as run plus the
  // Failure itself.
  CommandLine typed{"./ravlin", {}, nullptr};
  Failure usage;
  usage.code = "cli.unknown-option";
  usage.message = "unknown option --overwirte";
  usage.advice = "Did you mean --overwrite?";
  // The fixed arguments follow the program name and are shell-quoted, giving "./ravlin --overwrite
  // 'my notes.txt'" on the indented line. usage is left at its default, which the expected text
  // shows prints the usage line and the --help pointer.
  usage.fixed = {"--overwrite", "my notes.txt"};
  EXPECT_EQ(formatFailure(usage, typed),
            "usage: ./ravlin [OPTIONS] INPUT [-o OUTPUT]\n"
            "ravlin: unknown option --overwirte\n"
            "  Did you mean --overwrite?\n"
            "      ./ravlin --overwrite 'my notes.txt'\n"
            "Try './ravlin --help' for more information.\n");
  // With usage false, neither the usage line nor the --help pointer appears, and redirect is
  // appended to the fixed command as "> /dev/null".
  Failure device;
  device.code = "cli.output-not-a-file";
  device.message = "-o /dev/null is a character device, not a file.";
  device.advice = "To send the Markdown to /dev/null, write it to standard output:";
  device.fixed = {"a.txt"};
  device.redirect = "/dev/null";
  device.usage = false;
  EXPECT_EQ(formatFailure(device, typed),
            "ravlin: -o /dev/null is a character device, not a file.\n"
            "  To send the Markdown to /dev/null, write it to standard output:\n"
            "      ./ravlin a.txt > /dev/null\n");
}

// The headline gathers severity, title and code, then "3 times" from count 3 and "dropped loss"
// from loss. The engine's command puts "my file.txt" before "-o out.md", but the shown line keeps
// the typed input last and inserts the new settings after the program. An empty replacement still
// prints its label, and the text ends with no trailing newline.
TEST(FormatReport, HeadlineProblemConsequenceAndDirections) {
  Typed typed("ravlin", {"my file.txt"});
  Json report = parsed(
      R"({"code":"core.destination-exists","consequence":"The existing file is untouched.","count":3,)"
      R"("directions":[{"command":["ravlin","--overwrite","my file.txt","-o","out.md"],)"
      R"("explanation":"Re-run with --overwrite:","replacement":"","title":"Replace it deliberately"}],)"
      R"("exit_class":"conversion","loss":"dropped","problem":"`out.md` already exists.","samples":[],)"
      R"("severity":"error","title":"THE DESTINATION ALREADY EXISTS"})");
  EXPECT_EQ(formatReport(report, typed.line, 100),
            "error: THE DESTINATION ALREADY EXISTS [core.destination-exists], 3 times, dropped loss\n"
            "  `out.md` already exists.\n"
            "  The existing file is untouched.\n"
            "  Replace it deliberately: Re-run with --overwrite:\n"
            "      ravlin --overwrite -o out.md 'my file.txt'\n"
            "  replacement: ");
}

TEST(FormatReport, FileStepsInWordsAndDirectionsOnce) {
  // Builds a core.file-operation-failed report whose problem quotes an operating-system error name
  // and whose one path sample carries the step and the path.
  auto failed = [](std::string_view step, std::string_view path, std::string_view error, std::string_view title) {
    return parsed(std::string(R"({"code":"core.file-operation-failed","title":"A FILE OPERATION FAILED",)") +
                  R"("problem":"I could not )" + std::string(step) + ": the operating system reported `" +
                  std::string(error) + R"(`.","consequence":"Stopped.","count":1,"severity":"error",)" +
                  R"("directions":[{"title":")" + std::string(title) + R"(","explanation":"Engine advice."}],)" +
                  R"("samples":[{"kind":"path","operation":")" + std::string(step) + R"(","path":")" +
                  std::string(path) + R"("}]})");
  };
  Typed typed("ravlin", {"x"});
  struct Case {
    std::string_view error;
    Json report;
    std::string_view problem;
    std::string_view advice;
  };
  // Each case checks that the error name becomes words and the path joins the problem in
  // backticks. For IsDir the engine's direction title is replaced by "Name the Markdown file".
  const Case cases[] = {
      {"FileNotFound", failed("open the input file", "in put.txt", "FileNotFound", "Check the input's name"),
       "I could not open the input file `in put.txt`: no such file or directory.", "Check the input's name"},
      {"AccessDenied", failed("stage the output file", "out/x.md", "AccessDenied", "Choose a writable location"),
       "I could not stage the output file `out/x.md`: permission denied.", "Choose a writable location"},
      {"IsDir", failed("publish the staged output", "out", "IsDir", "Resolve the reported operating-system error"),
       "I could not publish the staged output `out`: it is a directory.", "Name the Markdown file"},
  };
  for (const Case& c : cases) {
    std::string text = formatReport(c.report, typed.line, 100);
    EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    EXPECT_NE(text.find("  " + std::string(c.advice) + ": "), std::string::npos) << text;
    // The error is said in words only, never by its name.
    EXPECT_EQ(text.find(c.error), std::string::npos) << text;
  }

  // An explanation that says the title again is printed alone.
  Json format = parsed(
      R"({"code":"core.undetectable-input-format","title":"T","problem":"P.","consequence":"C.","count":1,)"
      R"("severity":"error","samples":[],"directions":[{"title":"Name the format explicitly",)"
      R"("explanation":"Name the input format explicitly:","command":["ravlin","--from","text","a.xyz"]}]})");
  // The explanation repeats the title, so only the explanation is printed. Its command is
  // rewritten onto the typed line "x", giving "ravlin --from text x".
  EXPECT_EQ(formatReport(format, typed.line, 100),
            "error: T [core.undetectable-input-format]\n  P.\n  C.\n  Name the input format explicitly:\n"
            "      ravlin --from text x");
}

// A fatal report names its file on its headline: the path it is located
// at (the input as typed when that is where it is), or the input for a
// reader's refusal located nowhere; not a file its problem names already,
// not a warning, and not the input for a core report about something else.
TEST(FormatReport, AFatalReportNamesItsFile) {
  // The engine knows the input only as "cut short.docx", so inputAt's path matching it lets the
  // headline show the typed "in/cut short.docx".
  Typed typed("ravlin", {"in/cut short.docx", "-o", "out.md"});
  auto report = [](std::string code, std::string severity, std::string problem, std::string samples) {
    return parsed(R"({"code":")" + code + R"(","title":"T","problem":")" + problem +
                  R"(","consequence":"C.","count":1,"severity":")" + severity + R"(","samples":)" + samples +
                  R"(,"directions":[{"title":"D","explanation":"E."}]})");
  };
  const std::string inputAt = R"([{"kind":"path","operation":"read the input","path":"cut short.docx"}])";
  struct Case {
    Json report;
    const char* headline;
  };
  // The first two cases show that a reader's own refusal names the input with or without a located
  // sample, and core.malformed-input names it through the sample. core.empty-input already names
  // the file in its problem, a warning never names one, and core.destination-exists concerns the
  // output.
  const Case cases[] = {
      {report("docx.not-an-archive", "error", "Not a ZIP.", "[]"), "error: in/cut short.docx: T [docx.not-an-archive]"},
      {report("docx.not-an-archive", "error", "Not a ZIP.", inputAt),
       "error: in/cut short.docx: T [docx.not-an-archive]"},
      {report("core.malformed-input", "error", "Unreadable.", inputAt),
       "error: in/cut short.docx: T [core.malformed-input]"},
      {report("core.empty-input", "error", "`cut short.docx` is empty.", inputAt), "error: T [core.empty-input]"},
      {report("docx.dropped", "warning", "Dropped.", "[]"), "warning: T [docx.dropped]"},
      {report("core.destination-exists", "error", "`out.md` exists.", "[]"), "error: T [core.destination-exists]"},
  };
  for (const Case& c : cases) {
    const std::string text = formatReport(c.report, typed.line, 100);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.headline);
  }
}

// Given --strict in any form, every direction whose explanation suggests running with --strict is
// dropped, and so is the retry whose command adds --strict=exact. The check that "--strict"
// appears nowhere shows the typed line's own flag is not printed either; the unrelated "Other"
// direction stays.
TEST(FormatReport, AdviceToAddStrictIsLeftOutOnceStrictIsGiven) {
  Json loss = parsed(
      R"({"code":"docx.dropped","title":"T","problem":"P.","consequence":"C.","count":1,"severity":"warning",)"
      R"("samples":[],"directions":[{"title":"Keep the source","explanation":"Keep it. Run with --strict to stop )"
      R"(instead of converting with this loss."},{"title":"Retry","explanation":"Retry:",)"
      R"("command":["ravlin","--strict=exact","a.docx"]},{"title":"Other","explanation":"Something else."}]})");
  Typed plain("ravlin", {"a.docx"});
  std::string text = formatReport(loss, plain.line, 100);
  EXPECT_NE(text.find("Keep the source"), std::string::npos);
  EXPECT_NE(text.find("ravlin --strict=exact a.docx"), std::string::npos);
  Typed strict("ravlin", {"--strict=structure", "a.docx"});
  text = formatReport(loss, strict.line, 100);
  EXPECT_EQ(text.find("--strict"), std::string::npos) << text;
  EXPECT_NE(text.find("  Other: Something else."), std::string::npos) << text;
}

// Under --json a report carries what the terminal shows: the same
// commands, the same problem, the same directions, in the engine's form.
TEST(AsTyped, TheJsonFormSaysWhatTheTerminalSays) {
  // published is set, so every suggested command also gains --overwrite right after the program.
  Typed typed("./ravlin", {"--json", "--strict", "--limit", "max_nodes=5", "in/t.csv", "-o", "o/t.md"});
  typed.line.published = true;
  const char* reports[] = {
      R"({"code":"core.destination-exists","consequence":"C.","count":1,"directions":[{"command":["ravlin",)"
      R"("--overwrite","t.csv","-o","o/t.md"],"explanation":"Re-run:","title":"Replace it"}],)"
      R"("exit_class":"conversion","problem":"`o/t.md` exists.","samples":[],"severity":"error","title":"T"})",
      R"({"code":"docx.media-limit","consequence":"C.","count":1,"directions":[{"command":["ravlin","--limit",)"
      R"("max_nodes=40","t.csv"],"explanation":"Raise it:","title":"Raise"},{"explanation":"Run with )"
      R"(--strict to stop.","title":"Keep"}],"exit_class":"limit","problem":"P.","samples":[],)"
      R"("severity":"warning","title":"T"})",
      R"({"code":"core.file-operation-failed","consequence":"C (NoSpaceLeft).","count":1,"directions":)"
      R"([{"explanation":"E.","title":"D"}],"exit_class":"conversion","problem":"I could not publish the staged )"
      R"(output: the operating system reported `IsDir`.","samples":[{"kind":"path","operation":"publish the )"
      R"(staged output","path":"o/t.md"}],"severity":"error","title":"T"})",
  };
  // Expected shell lines per report, or null when no direction carries a command; the third
  // report's only direction has none.
  const char* commands[] = {
      "./ravlin --overwrite --json --strict --limit max_nodes=5 in/t.csv -o o/t.md",
      "./ravlin --overwrite --json --strict --limit max_nodes=40 in/t.csv -o o/t.md",
      nullptr,
  };
  for (size_t i = 0; i < std::size(reports); ++i) {
    const Json engine = parsed(reports[i]);
    const Json json = parsed(writeJson(asTyped(engine, typed.line)));
    // Width 1000 keeps lines unwrapped so exact substrings can be searched. The appended "\n" lets
    // a command on the text's last line match the "\n...\n" pattern too.
    const std::string text = formatReport(engine, typed.line, 1000) + "\n";
    std::vector<std::string> said;
    for (const Json& direction : json["directions"].items) {
      EXPECT_NE(text.find(std::string(direction["title"].str())), std::string::npos) << text;
      if (!direction.has("command")) continue;
      std::vector<std::string> args;
      for (const Json& arg : direction["command"].items) args.emplace_back(arg.str());
      said.push_back(joined(args));
      EXPECT_NE(text.find("\n      " + said.back() + "\n"), std::string::npos) << text;
    }
    // Every command in the JSON must appear verbatim on its own indented line of the terminal
    // text, so the two forms agree.
    EXPECT_EQ(said, commands[i] == nullptr ? std::vector<std::string>{} : std::vector<std::string>{commands[i]});
    EXPECT_NE(text.find("\n  " + std::string(json["problem"].str()) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  " + std::string(json["consequence"].str())), std::string::npos) << text;
    // Given --strict, the advice to add it is gone from both.
    EXPECT_EQ(text.find("Run with --strict"), std::string::npos) << text;
    EXPECT_EQ(writeJson(json).find("Run with --strict"), std::string::npos);
    // Keys stay in the engine's order, and errors are said in words.
    for (const Json* object : {&json, &json["directions"].items.at(0)}) {
      std::vector<std::string> keys;
      for (const auto& member : object->members) keys.push_back(member.first);
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << writeJson(*object);
    }
    // The consequence "C (NoSpaceLeft)." and the problem's `IsDir` must both come out in words, so
    // neither error name survives in the JSON.
    EXPECT_EQ(writeJson(json).find("NoSpaceLeft"), std::string::npos);
    EXPECT_EQ(writeJson(json).find("IsDir"), std::string::npos);
  }
  const Json dir = asTyped(parsed(reports[2]), typed.line);
  EXPECT_EQ(dir["problem"].str(), "I could not publish the staged output `o/t.md`: it is a directory.");
  EXPECT_EQ(dir["directions"].items.at(0)["title"].str(), "Name the Markdown file");
}

// Width 16 counts characters, not bytes: "  aaaa bbbb cccc" is 16 columns, and so is "  dddd éééé
// ffff", though each é is two bytes, which makes it 20 bytes; both fit on one line.
TEST(FormatReport, LongTextsWrapAtTheWidth) {
  Typed typed("ravlin", {"x"});
  Json report = parsed(R"({"code":"a.b","title":"T","problem":"aaaa bbbb cccc dddd \u00e9\u00e9\u00e9\u00e9 ffff",)"
                       R"("consequence":"C.","count":1,"severity":"note","samples":[],"directions":[]})");
  EXPECT_EQ(formatReport(report, typed.line, 16),
            "note: T [a.b]\n  aaaa bbbb cccc\n  dddd \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ffff\n  C.");
}

TEST(Json, ReadsWhatTheEngineWritesAndRefusesTheRest) {
  // Covers every JSON kind, a negative number, every escape, and a surrogate pair that must decode
  // to one four-byte UTF-8 character.
  Json value = parsed(R"( {"a":[1,-2,{"b":"x\"\\\/\n\u00e9\ud83d\ude00"},[]],"c":true,"d":null,"e":{}} )");
  ASSERT_EQ(value["a"].items.size(), 4u);
  EXPECT_EQ(value["a"].items[1].number, -2);
  EXPECT_EQ(value["a"].items[2]["b"].str(), "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(value["c"].boolean);
  EXPECT_TRUE(value.has("d") && !value.has("z"));
  EXPECT_EQ(value["e"].kind, Json::Kind::Object);
  // Each text breaks a separate rule: empty input, an unclosed array, trailing commas, a key
  // without a value, a missing comma, a raw control character in a string, trailing text, a number
  // too large to hold, and an unknown escape.
  const std::string_view bad[] = {"", "[", "[1,]", "{\"a\"}", "{\"a\":1,}", "[1 2]", "\"\x01\"", "[1]x",
                                  "99999999999999999999", "\"\\q\""};
  for (std::string_view text : bad) {
    Json out;
    EXPECT_FALSE(parseJson(text, out)) << text;
  }
  Json out;
  // Sixty-four nested arrays parse; sixty-five are refused, so the nesting limit lies exactly
  // between them.
  EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'), out));
  EXPECT_FALSE(parseJson(std::string(65, '[') + std::string(65, ']'), out));
}

// A report merged from several places names them from its samples: sheets,
// slides and parts, not a path the headline or the problem already shows.
TEST(FormatReport, SamplesSayWhere) {
  Typed typed("ravlin", {"book.xlsx"});
  auto report = [](std::string problem, std::string samples) {
    return parsed(R"({"code":"xlsx.sheet-skipped","title":"T","problem":")" + problem +
                  R"(","consequence":"C.","count":2,"severity":"warning","samples":)" + samples +
                  R"(,"directions":[]})");
  };
  struct Case {
    Json report;
    const char* where;  // the line, or null for none
  };
  // Logical locations are joined with ", ". An archive member is shown unless the problem already
  // quotes it. A path sample equal to the input, and an empty sample list, give no where line.
  const Case cases[] = {
      {report("P.", R"([{"kind":"logical","location":"Sales"},{"kind":"logical","location":"Costs"}])"),
       "  where: Sales, Costs"},
      {report("P.", R"([{"kind":"archive-member","member":"xl/styles.xml"}])"), "  where: xl/styles.xml"},
      {report("`xl/styles.xml` is damaged.", R"([{"kind":"archive-member","member":"xl/styles.xml"}])"), nullptr},
      {report("P.", R"([{"kind":"path","operation":"read the input","path":"book.xlsx"}])"), nullptr},
      {report("P.", "[]"), nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = formatReport(c.report, typed.line, 100);
    const size_t at = text.find("where:");
    if (c.where == nullptr) {
      EXPECT_EQ(at, std::string::npos) << text;
    } else {
      // The appended "\n" lets a where line at the very end of the text, which has no trailing
      // newline, still match the "\n...\n" pattern.
      EXPECT_NE((text + "\n").find("\n" + std::string(c.where) + "\n"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace ravlin::cli
