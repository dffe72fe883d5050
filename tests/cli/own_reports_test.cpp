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
  const std::vector<Json> own = {stdoutWriteFailed(ENOSPC, 4096, 10000), mediaNotWritten(2, "a b.md", "a b.docx")};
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
  std::string error;
  ASSERT_TRUE(parseArguments(args, got, error));
  const CommandLine typed{"./ravlin", args, &got};
  const std::string text = formatReport(own[1], typed, 100);
  EXPECT_TRUE(text.ends_with("\n      ./ravlin 'a b.docx' -o 'a b.md'")) << text;
}

}  // namespace
}  // namespace ravlin::cli
