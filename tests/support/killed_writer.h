// Staged files as a publishing process leaves them when it is killed: made
// by a forked child that dies by SIGKILL before it commits or discards them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace ravlin::testing {

// Stages `destinations` (paths whose directories exist) in a child that is
// then killed; returns the child's writer, gone once this returns.
inline StagedWriter stageThenGetKilled(const std::vector<std::string>& destinations) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    FileSystem fs = posixFileSystem();
    for (const std::string& destination : destinations) {
      auto staged = createStagedFile(fs, destination);
      if (!staged.ok() || !writeStagedFile(fs, *staged, "partial", 7).ok()) _exit(1);
    }
    const char done = 1;
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  EXPECT_GT(child, 0);
  close(ready[1]);
  char done = 0;
  EXPECT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  // Its writer as the names carry it, read while it still runs.
  StagedWriter writer{static_cast<uint32_t>(child), 0};
  for (const std::string& destination : destinations) {
    const std::string directory = destination.substr(0, destination.rfind('/'));
    FileSystem fs = posixFileSystem();
    auto dir = fs.openDirectory(nullptr, directory);
    EXPECT_TRUE(dir.ok());
    Status listed = fs.listNames(nullptr, *dir, [](void* ctx, std::string_view name) {
      OwnName staged;
      auto& w = *static_cast<StagedWriter*>(ctx);
      if (parseOwnName(name, &staged) && staged.writer.pid == w.pid) w = staged.writer;
    }, &writer);
    EXPECT_TRUE(listed.ok());
    fs.closeDirectory(nullptr, *dir);
  }
  kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(writer.start, 0u);
  return writer;
}

}  // namespace ravlin::testing
