#include "cli/own_reports.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/report_text.h"

namespace ravlin::cli {
namespace {

// The command line's own reports join the engine's JSON in its form: they
// read back as written, and the array stays one array.
TEST(OwnReports, JoinTheEnginesReportsJson) {
  const std::vector<Json> own = {stdoutWriteFailed(ENOSPC, 4096, 10000), mediaNotWritten(2, "a b.md", "a b.md", "a b.docx")};
  const std::string engine = R"([{"code":"x.y","count":1,"samples":[]}])";
  for (std::string_view reports : {std::string_view("[]"), std::string_view(engine)}) {
    Json all;
    ASSERT_TRUE(parseJson(withOwnReports(reports, own), all)) << withOwnReports(reports, own);
    ASSERT_EQ(all.items.size(), own.size() + (reports == "[]" ? 0 : 1));
    const Json& failed = all.items[all.items.size() - 2];
    EXPECT_EQ(writeJson(failed), writeJson(own[0]));
    EXPECT_EQ(failed["problem"].str(), "The markdown writer stopped while emitting `stdout` (NoSpaceLeft).");
    EXPECT_EQ(failed["consequence"].str(),
              "Standard output received only the first 4096 of 10000 bytes of the Markdown: discard that "
              "incomplete copy before retrying.");
    // Keys in the engine's order, sorted.
    std::vector<std::string> keys;
    for (const auto& member : failed.members) keys.push_back(member.first);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
  EXPECT_EQ(withOwnReports("[]", {}), "[]");
  // The media note's command publishes the media under the user's own line.
  const std::vector<std::string_view> args = {"a b.docx", "-o", "-"};
  Invocation got;
  Failure error;
  ASSERT_TRUE(parseArguments(args, got, error));
  const CommandLine typed{"./ravlin", args, &got};
  const std::string text = formatReport(own[1], typed, 100);
  EXPECT_TRUE(text.ends_with("\n      ./ravlin 'a b.docx' -o 'a b.md'")) << text;
}

// A command line that cannot run, under --json: a report of the engine's
// form, pointing at the argument at fault, whose command is the whole line
// that runs instead; without one, --help. Names that are not UTF-8 still
// make JSON.
TEST(OwnReports, FailuresTakeTheReportForm) {
  const std::vector<std::string_view> args = {"--overwirte", "n\xffotes.txt"};
  const CommandLine typed{"./ravlin", args, nullptr};
  Failure fixable;
  fixable.code = "cli.unknown-option";
  fixable.message = "unknown option --overwirte";
  fixable.argument = 0;
  fixable.advice = "Did you mean --overwrite?";
  fixable.fixed = {"--overwrite", "n\xffotes.txt"};
  Json report;
  ASSERT_TRUE(parseJson(writeJson(failureReport(fixable, typed)), report));
  EXPECT_EQ(report["code"].str(), "cli.unknown-option");
  EXPECT_EQ(report["title"].str(), "UNKNOWN OPTION");
  EXPECT_EQ(report["problem"].str(), "unknown option --overwirte");
  EXPECT_EQ(report["exit_class"].str(), "usage");
  EXPECT_EQ(report["severity"].str(), "error");
  const Json& sample = report["samples"].items.at(0);
  EXPECT_EQ(sample["kind"].str(), "argv");
  EXPECT_EQ(sample["highlight"].number, 0);
  EXPECT_EQ(sample["args"].items.at(1).str(), "n\xEF\xBF\xBDotes.txt");
  const Json& fix = report["directions"].items.at(0);
  EXPECT_EQ(fix["title"].str(), "Did you mean --overwrite?");
  EXPECT_EQ(fix["explanation"].str(), "./ravlin --overwrite 'n\xEF\xBF\xBDotes.txt'");
  ASSERT_EQ(fix["command"].items.size(), 3u);
  EXPECT_EQ(fix["command"].items[0].str(), "./ravlin");
  EXPECT_EQ(fix["command"].items[1].str(), "--overwrite");

  Failure bare;
  bare.code = "cli.missing-input";
  bare.message = "missing INPUT, the document to convert";
  ASSERT_TRUE(parseJson(writeJson(failureReport(bare, typed)), report));
  EXPECT_EQ(report["samples"].items.size(), 0u);
  const Json& help = report["directions"].items.at(0);
  ASSERT_EQ(help["command"].items.size(), 2u);
  EXPECT_EQ(help["command"].items[1].str(), "--help");

  // A line that cannot run and has no fix says what to do and points at
  // --help, as the terminal does.
  Failure blocked;
  blocked.code = "cli.output-directory-blocked";
  blocked.message = "cannot create the directory file for file/x.md: a file is in the way";
  ASSERT_TRUE(parseJson(writeJson(failureReport(blocked, typed)), report));
  ASSERT_EQ(report["directions"].items.size(), 2u);
  EXPECT_EQ(report["directions"].items[0]["title"].str(), "Move the file or choose another output");
  EXPECT_EQ(report["directions"].items[1]["command"].items.at(1).str(), "--help");

  Failure notUsage;
  notUsage.code = "cli.output-directory-failed";
  notUsage.message = "cannot create the directory out for out/x.md: permission denied";
  notUsage.usage = false;
  notUsage.path = "out";
  notUsage.operation = "create the output directory";
  ASSERT_TRUE(parseJson(writeJson(failureReport(notUsage, typed)), report));
  EXPECT_EQ(report["exit_class"].str(), "conversion");
  EXPECT_EQ(report["samples"].items.at(0)["path"].str(), "out");
  EXPECT_FALSE(report["directions"].items.at(0).has("command"));
}

// The line Ctrl-C says under --json: with any message in its place, one
// line of JSON; when something was published, the command to run again
// replaces it.
// Bytes that start no UTF-8 sequence become U+FFFD each, so that a
// report naming a path in another encoding stays valid JSON.
TEST(OwnReports, JsonStringsHoldOnlyUtf8) {
  const std::string kBad = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", kBad},
      {"\xF8\x80\x80", kBad + kBad + kBad},
      {"\xF5\x80\x80\x80", kBad + kBad + kBad + kBad},
      {"\xC0\x80", kBad + kBad},
      {"\xED\xA0\x80", kBad + kBad + kBad},
      {"a\xE2\x82", "a" + kBad + kBad},
  };
  for (const auto& [text, shown] : cases) {
    std::string out;
    appendJsonString(text, out);
    EXPECT_EQ(out, "\"" + shown + "\"") << testing::PrintToString(std::string(text));
  }
}

TEST(OwnReports, TheInterruptLineIsJsonAroundItsMessage) {
  const std::vector<std::string_view> args = {"big.txt", "-o", "big.md"};
  Invocation got;
  Failure error;
  ASSERT_TRUE(parseArguments(args, got, error));
  const CommandLine typed{"./ravlin", args, &got};
  for (bool published : {false, true}) {
    const InterruptJson line = interruptReport(typed, published);
    const std::string message = "interrupted; already published: \"a\\b\".md, big.md.ravlin.json";
    std::string escaped;
    appendJsonString(message, escaped);
    const std::string text = line.before + escaped.substr(1, escaped.size() - 2) + line.after;
    ASSERT_TRUE(text.ends_with("]\n")) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    Json all;
    ASSERT_TRUE(parseJson(std::string_view(text).substr(0, text.size() - 1), all)) << text;
    const Json& report = all.items.at(0);
    EXPECT_EQ(report["code"].str(), "cli.interrupted");
    EXPECT_EQ(report["problem"].str(), message);
    const Json& command = report["directions"].items.at(0)["command"];
    std::vector<std::string> expected = {"./ravlin", "big.txt", "-o", "big.md"};
    if (published) expected.insert(expected.begin() + 1, "--overwrite");
    std::vector<std::string> ran;
    for (const Json& arg : command.items) ran.emplace_back(arg.str());
    EXPECT_EQ(ran, expected);
  }
}

// A spooled conversion that failed is the spool's failure only when writing
// the output failed, never when reading the input did; and the media a
// spooled Markdown links to are the manifest's embedded ones.
TEST(OwnReports, WhatASpooledConversionSays) {
  const struct {
    std::string_view reports;
    bool spool;
  } cases[] = {
      {R"([{"code":"core.writer-output-failed","samples":[{"kind":"path","path":"a.md"}]}])", true},
      {R"([{"code":"core.file-operation-failed","samples":[{"kind":"path","operation":"stage a media file"}]}])",
       true},
      {R"([{"code":"core.file-operation-failed","samples":[{"kind":"path","operation":"read the input file"}]}])",
       false},
      {R"([{"code":"csv.ragged-row"},{"code":"core.output-too-large"}])", false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(outputWriteFailed(c.reports), c.spool) << c.reports;
  EXPECT_TRUE(reportsSay(cases[3].reports, "core.output-too-large"));
  EXPECT_FALSE(reportsSay(cases[3].reports, "core.output"));
  EXPECT_EQ(embeddedMediaIn(R"({"media":[{"kind":"embedded"},{"kind":"external"},{"kind":"embedded"}]})"), 2u);
  EXPECT_EQ(embeddedMediaIn(R"({"artifact":{}})"), 0u);
}

}  // namespace
}  // namespace ravlin::cli
