/*
 * Runs the cmark-gfm program as a reference renderer. renderGfm hands the Markdown to it through a
 * temporary file and collects its standard output as HTML. squashHtml flattens that HTML's line
 * breaks so that two renderings compare on one line.
 */
#include "support/cmark_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ravlin::testing {

namespace {
constexpr const char* kCmark = "/usr/bin/cmark-gfm";
}

bool cmarkAvailable() { return access(kCmark, X_OK) == 0; }

std::string renderGfm(std::string_view markdown, bool autolinks) {
  char path[] = "/tmp/ravlin-cmark-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return {};
  }
  // write may take fewer bytes than asked, so the loop resumes from `done` until the whole text is
  // in the file.
  size_t done = 0;
  while (done < markdown.size()) {
    ssize_t n = write(fd, markdown.data() + done, markdown.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The descriptor is closed before cmark-gfm opens the path, so the child reads the text as
  // written.
  close(fd);
  std::string command = std::string(kCmark) + " -e table -e strikethrough" + (autolinks ? " -e autolink" : "") +
                        " -e footnotes --unsafe " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string html;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << kCmark;
  } else {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) html.append(buffer, n);
    // pclose gives the child's wait status; anything but 0 fails the test, though the HTML read so
    // far is still returned.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "cmark-gfm failed";
  }
  // The temporary file is removed on both paths, also when popen failed.
  unlink(path);
  return html;
}

std::string squashHtml(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '\n') {
      out.push_back(html[i]);
      continue;
    }
    const bool afterTag = !out.empty() && out.back() == '>';
    const bool beforeTag = i + 1 < html.size() && html[i + 1] == '<';
    // A line break touching a tag vanishes, one between text becomes a space, and one at the very
    // end vanishes: "<p>a\nb</p>\n" becomes "<p>a b</p>".
    if (!afterTag && !beforeTag && i + 1 < html.size()) out.push_back(' ');
  }
  return out;
}

}  // namespace ravlin::testing
