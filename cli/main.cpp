// The ravlin command line: parses the arguments, sends one request through
// the engine's C interface, prints the reports and writes the Markdown.
//
// Exit status: 0 converted, 1 the conversion failed, 2 usage error (a bad
// command line or a request the engine refused as usage), 3 a resource limit
// stopped it, 130 interrupted.

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/engine.h"
#include "cli/json.h"
#include "cli/report_text.h"
#include "cli/request.h"

#ifndef RAVLIN_VERSION
#error "RAVLIN_VERSION must name the version"
#endif

namespace ravlin::cli {
namespace {

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLimit = 3;
constexpr int kExitInterrupted = 130;

// --- writing

// Writes all of `data` to `fd`; false when the other end is gone or the
// write failed.
bool writeAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void say(std::string_view message) {
  std::string line = "ravlin: " + std::string(message) + "\n";
  writeAll(2, line.data(), line.size());
}

// --- Ctrl-C
//
// The engine cannot be interrupted in a call, so SIGINT ends the process
// from the handler, saying what was already published. The handler reads
// only what was set before the engine was called.

struct FileState {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  off_t size = 0;
};

enum Phase : int { kPreparing, kConverting, kWritingStdout };

struct Watch {
  volatile sig_atomic_t phase = kPreparing;
  int count = 0;  // 0 for standard output
  const char* paths[2] = {};
  FileState before[2];
};
Watch gWatch;  // the one thing the signal handler may read

FileState stateOf(const char* path) {
  struct stat st;
  FileState s;
  if (lstat(path, &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime = st.st_mtim;
  s.size = st.st_size;
  return s;
}

bool same(const FileState& a, const FileState& b) {
  return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.size == b.size;
}

void put(const char* text) { (void)!write(2, text, strlen(text)); }

extern "C" void onInterrupt(int) {
  if (gWatch.phase == kWritingStdout) {
    put("ravlin: interrupted while writing the Markdown to standard output\n");
  } else if (gWatch.phase == kPreparing || gWatch.count == 0) {
    put(gWatch.phase == kConverting ? "ravlin: interrupted; nothing was written\n"
                                    : "ravlin: interrupted; nothing was published\n");
  } else {
    const char* changed[2];
    int n = 0;
    for (int i = 0; i < gWatch.count; ++i) {
      if (!same(stateOf(gWatch.paths[i]), gWatch.before[i])) changed[n++] = gWatch.paths[i];
    }
    if (n == 0) {
      put("ravlin: interrupted; nothing was published\n");
    } else {
      put("ravlin: interrupted; already published: ");
      for (int i = 0; i < n; ++i) {
        if (i > 0) put(", ");
        put(changed[i]);
      }
      put("\n");
    }
  }
  _exit(kExitInterrupted);
}

// --- output directories

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory part of `path`, as Python's os.path.dirname gives it.
std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string head = path.substr(0, slash + 1);
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return head;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

void removeMade(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (rmdir(it->c_str()) != 0) break;
  }
}

enum class Made { Ok, Usage, Failed };

// Creates the missing directories of `output`'s parent, as mkdir -p would,
// recording those it created (outermost first) in `made`.
Made makeParents(const std::string& output, std::vector<std::string>& made, std::string& error) {
  std::vector<std::string> missing;
  for (std::string parent = dirName(output); !parent.empty() && !isDirectory(parent);) {
    missing.push_back(parent);
    std::string up = dirName(parent);
    if (up == parent) break;
    parent = up;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
      continue;
    }
    int code = errno;
    if (code == EEXIST && isDirectory(*it)) continue;
    removeMade(made);
    made.clear();
    if (code == EEXIST) {
      error = "cannot create the directory " + *it + " for " + output + ": a file is in the way";
      return Made::Usage;
    }
    std::string why = strerror(code);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    error = "cannot create the directory " + *it + " for " + output + ": " + why;
    return Made::Failed;
  }
  return Made::Ok;
}

// --- running

size_t terminalWidth() {
  struct winsize ws;
  if (ioctl(2, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 100;
  return ws.ws_col < 40 ? 40 : ws.ws_col > 100 ? 100 : ws.ws_col;
}

bool readStdin(std::string& data) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

int usageError(std::string_view message) {
  std::string text = std::string(kUsage) + "\nravlin: " + std::string(message) +
                     "\nTry 'ravlin --help' for more information.\n";
  writeAll(2, text.data(), text.size());
  return kExitUsage;
}

int run(int argc, char** argv) {
  CommandLine typed;
  // A launcher that runs this program (the checkout's ./ravlin script) says
  // how the user ran it, so that suggested commands begin the same way.
  // The name shown is worked out only when a report is printed: finding it
  // walks PATH, which would otherwise cost every run dozens of calls.
  const char* invokedAs = getenv("RAVLIN_INVOKED_AS");
  std::string invoked = invokedAs != nullptr && *invokedAs != '\0' ? invokedAs : argc > 0 ? argv[0] : "ravlin";
  if (invokedAs != nullptr) unsetenv("RAVLIN_INVOKED_AS");
  for (int i = 1; i < argc; ++i) typed.args.emplace_back(argv[i]);
  Invocation got;
  std::string error;
  if (!parseArguments(typed.args, got, error)) return usageError(error);
  typed.invocation = &got;
  if (got.action == Invocation::Action::Help) {
    std::string help = helpText();
    writeAll(1, help.data(), help.size());
    return kExitConverted;
  }
  if (got.action == Invocation::Action::Version) {
    static constexpr char kVersion[] = "ravlin " RAVLIN_VERSION "\n";
    writeAll(1, kVersion, sizeof kVersion - 1);
    return kExitConverted;
  }

  bool toStdout = !got.output || *got.output == "-";
  std::vector<std::string> made;
  std::string sidecar;
  if (!toStdout) {
    if (isDirectory(*got.output)) {
      return usageError("-o " + *got.output + " is a directory: name the Markdown file to write, such as " +
                        joinPath(*got.output, "document.md"));
    }
    switch (makeParents(*got.output, made, error)) {
      case Made::Ok: break;
      case Made::Usage: return usageError(error);
      case Made::Failed: say(error); return kExitFailed;
    }
    sidecar = *got.output + ".ravlin.json";
  }

  if (!toStdout) {
    gWatch.paths[0] = got.output->c_str();
    gWatch.paths[1] = sidecar.c_str();
    gWatch.count = 2;
    for (int i = 0; i < 2; ++i) gWatch.before[i] = stateOf(gWatch.paths[i]);
  }
  gWatch.phase = kConverting;

  // What the request points at; it must outlive the call.
  std::string inputBytes;
  std::vector<uint16_t> inputPath, outputPath;
  std::optional<std::string> inputName, artifactName;
  bool fromStdin = *got.input == "-";
  if (fromStdin) {
    if (!readStdin(inputBytes)) {
      std::string why = strerror(errno);
      removeMade(made);
      say("cannot read standard input: " + why);
      return kExitFailed;
    }
    inputName = std::string(kStdinName);
  } else if (!pathUnits("input path", *got.input, inputPath, error)) {
    removeMade(made);
    return usageError(error);
  }
  if (toStdout) {
    artifactName = defaultArtifactName(fromStdin ? kStdinName : std::string_view(*got.input));
  } else if (!pathUnits("output path", *got.output, outputPath, error)) {
    removeMade(made);
    return usageError(error);
  }

  Engine engine;
  if (!loadEngine(engine, error)) {
    removeMade(made);
    say(error);
    return kExitFailed;
  }
  std::string options = buildOptions(got, inputName, artifactName);
  BridgeRequest request = {};
  request.options_json = reinterpret_cast<const uint8_t*>(options.data());
  request.options_len = options.size();
  if (fromStdin) {
    request.input_bytes = reinterpret_cast<const uint8_t*>(inputBytes.data());
    request.input_bytes_len = inputBytes.size();
  } else {
    request.input_path = inputPath.data();
    request.input_path_len = inputPath.size();
  }
  if (!toStdout) {
    request.output_path = outputPath.data();
    request.output_path_len = outputPath.size();
  }
  BridgeResult* result = engine.convert(&request);
  if (result == nullptr) {
    removeMade(made);
    say("the engine could not start the conversion");
    return kExitFailed;
  }
  uint32_t status = engine.status(result);
  uint32_t exitClass = engine.exitClass(result);
  bool ok = status == RAVLIN_CONVERTED;
  if (!ok) removeMade(made);

  uint64_t reportsLen = 0;
  const uint8_t* reports = engine.reportsJson(result, &reportsLen);
  std::string_view reportsText(reinterpret_cast<const char*>(reports), reports == nullptr ? 0 : reportsLen);
  if (got.json) {
    std::string line = std::string(reportsText.empty() ? "[]" : reportsText) + "\n";
    writeAll(2, line.data(), line.size());
  } else if (!reportsText.empty() && reportsText != "[]") {
    Json parsed;
    std::string text;
    if (parseJson(reportsText, parsed) && parsed.kind == Json::Kind::Array) {
      size_t width = terminalWidth();
      typed.program = shownProgram(invoked);
      for (const Json& report : parsed.items) text += formatReport(report, typed, width) + "\n";
    } else {
      text = std::string(reportsText) + "\n";  // never lose a report to a reader's slip
    }
    writeAll(2, text.data(), text.size());
  }
  if (ok) {
    uint64_t length = 0;
    const uint8_t* artifact = engine.artifact(result, &length);
    if (artifact != nullptr) {
      gWatch.phase = kWritingStdout;
      // Straight from the engine's buffer: a reader that went away ends the
      // writing, not the run.
      writeAll(1, artifact, length);
      uint64_t media = engine.resourceCount(result);
      if (media > 0) {
        say(std::to_string(media) + " media file(s) were not written; use -o FILE to publish them");
      }
    }
  }
  engine.free(result);
  if (ok) return kExitConverted;
  if (status == RAVLIN_REJECTED || exitClass == RAVLIN_EXIT_USAGE) return kExitUsage;
  if (exitClass == RAVLIN_EXIT_LIMIT) return kExitLimit;
  return kExitFailed;
}

}  // namespace
}  // namespace ravlin::cli

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = ravlin::cli::onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  const int status = ravlin::cli::run(argc, argv);
  // Everything is written (straight to the descriptors) and published by
  // now. Ending here spares the run the engine's orderly goodbye, which
  // wakes its worker thread to end it, waits for it and unmaps its memory
  // piece by piece: the system takes the whole process down at once. A
  // sanitizer build goes the long way, where the leak check runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return status;
#else
  _exit(status);
#endif
}
