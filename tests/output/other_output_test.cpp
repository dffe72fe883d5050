#include "output/other_output.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ravlin {
namespace {

// The name offered instead of an output that is the input: never the
// output itself, never one taken, and never one that reads as an option.
TEST(OtherOutput, OffersAFreeNameBesideTheOutput) {
  struct Case {
    std::string output;
    std::set<std::string> taken;
    std::string offered;
  };
  std::set<std::string> all;
  for (unsigned i = 2; i < kOtherOutputTries; ++i) all.insert("notes-converted-" + std::to_string(i) + ".md");
  all.insert("notes-converted.md");
  all.insert("notes.md");
  const Case cases[] = {
      {"notes.txt", {}, "notes.md"},
      {"notes.md", {}, "notes-converted.md"},
      {"notes.txt", {"notes.md"}, "notes-converted.md"},
      {"out/notes.md", {"out/notes-converted.md"}, "out/notes-converted-2.md"},
      {"dir.v2/notes", {}, "dir.v2/notes.md"},
      {"a.tar.gz", {}, "a.tar.md"},
      {"dir/.md", {}, "dir/converted.md"},
      {".md", {"converted.md"}, "converted-2.md"},
      // Nothing free: the last tried.
      {"notes.txt", all, "notes-converted-" + std::to_string(kOtherOutputTries - 1) + ".md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string out(otherOutputCapacity(c.output), '\0');
    auto isFree = [](void* context, std::string_view path) {
      return !static_cast<const std::set<std::string>*>(context)->contains(std::string(path));
    };
    out.resize(anotherOutput(c.output, isFree, const_cast<std::set<std::string>*>(&c.taken), out.data()));
    EXPECT_EQ(out, c.offered);
  }
}

}  // namespace
}  // namespace ravlin
