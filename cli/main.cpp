// The ravlin command line: parses the arguments, sends one request through
// the engine's C interface, writes the Markdown and prints the reports.
//
// Exit status: 0 converted, 1 the conversion failed, 2 usage error (a bad
// command line or a request the engine refused as usage), 3 a resource limit
// stopped it, 128 + the signal's number when a stop signal ended it (130
// Ctrl-C, 143 SIGTERM, 129 SIGHUP). A reader of standard output that goes away
// (`ravlin x | head`) ends the program by SIGPIPE, as it ends cat.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/destination.h"
#include "cli/engine.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/own_reports.h"
#include "cli/report_text.h"
#include "cli/request.h"
#include "cli/standard_output.h"

#ifndef RAVLIN_VERSION
#error "RAVLIN_VERSION must name the version"
#endif

namespace ravlin::cli {
namespace {

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLimit = 3;

// --- writing

std::string inWords(int error) {
  std::string why = strerror(error);
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return why;
}

// After everything went to standard output (`error` 0) or a write failed:
// its close, which is where a file system that writes back late (NFS, a
// full disk) says that it failed. 0, or the errno that failed. A reader
// that went away ends the program quietly, by the signal a closed pipe
// sends, as other tools end.
int endStdout(int error) {
  if (error == 0 && close(1) != 0 && errno != EINTR) error = errno;
  if (error == EPIPE) {
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  return error;
}

int finishStdout(const void* data, size_t size, uint64_t* written = nullptr) {
  return endStdout(writeAll(1, data, size, written));
}

// --- output paths

// Makes the names in the directory `path` durable: 0, or the errno that
// failed. A file system that cannot sync has nothing more to give.
int syncDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != EACCES) return errno;
    sync();  // a directory that may be written but not read cannot be opened to be synced
    return 0;
  }
  int code = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return code == EINVAL || code == EROFS || code == ENOTSUP ? 0 : code;
}

void removeMade(std::vector<std::string>& made) {
  markMade(0);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (rmdir(it->c_str()) != 0) break;
  }
  made.clear();
}

// Creates the missing directories of `output`'s parent, as mkdir -p would,
// recording those it created (outermost first) in `made`, where Ctrl-C
// finds them too. False with what went wrong in `error`.
bool makeParents(const std::string& output, std::vector<std::string>& made, Failure& error) {
  std::vector<std::string> missing;
  for (std::string parent = dirName(output); !parent.empty() && !isDirectory(parent);) {
    missing.push_back(parent);
    std::string up = dirName(parent);
    if (up == parent) break;
    parent = up;
  }
  // Never reallocated while it is watched.
  made.reserve(missing.size());
  watchMadeDirectories(made);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A stop that comes while a directory is made waits until it is
    // counted, so that Ctrl-C removes it with the others.
    sigset_t stops, was;
    sigemptyset(&stops);
    for (int stop : kStopSignals) sigaddset(&stops, stop);
    const bool held = sigprocmask(SIG_BLOCK, &stops, &was) == 0;
    const bool madeIt = mkdir(it->c_str(), 0777) == 0;
    const int code = errno;
    if (madeIt) {
      made.push_back(*it);
      markMade(made.size());
    }
    if (held) sigprocmask(SIG_SETMASK, &was, nullptr);
    if (madeIt) continue;
    if (code == EEXIST && isDirectory(*it)) continue;
    removeMade(made);
    error.path = *it;
    error.operation = "create the output directory";
    if (code == EEXIST) {
      error.code = "cli.output-directory-blocked";
      error.message = "cannot create the directory " + *it + " for " + output + ": a file is in the way";
      return false;
    }
    error.code = "cli.output-directory-failed";
    error.message = "cannot create the directory " + *it + " for " + output + ": " + inWords(code);
    error.usage = false;
    return false;
  }
  // Each directory made is named on the disk, in its parent, before
  // anything is published in it: else a power cut could take a published
  // output away with it.
  for (size_t i = 0; i < made.size(); ++i) {
    std::string parent = i > 0 ? made[i - 1] : dirName(made[0]);
    int code = syncDirectory(parent.empty() ? "." : parent);
    if (code == 0) continue;
    error.path = made[i];
    error.operation = "create the output directory";
    error.code = "cli.output-directory-failed";
    error.message = "cannot create the directory " + made[i] + " for " + output + ": " + inWords(code);
    error.usage = false;
    removeMade(made);
    return false;
  }
  return true;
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

// Says `failure` on standard error, as JSON under --json, and returns the
// exit status it gives.
int fail(const Failure& failure, const CommandLine& typed, bool json) {
  std::string text = json ? "[" + writeJson(failureReport(failure, typed)) + "]\n" : formatFailure(failure, typed);
  (void)writeAll(2, text.data(), text.size());
  return failure.usage ? kExitUsage : kExitFailed;
}

// A failure that is not the command line's fault (exit status 1).
Failure failed(std::string code, std::string message) {
  Failure f;
  f.code = std::move(code);
  f.message = std::move(message);
  f.usage = false;
  return f;
}

// The -o token of the user's line (the last one, which wins).
const Token* outputToken(const std::vector<Token>& tokens) {
  const Token* last = nullptr;
  for (const Token& token : tokens) {
    if (settingKey(token) == "--output") last = &token;
  }
  return last;
}

// The user's arguments without their -o, or with its value `value`.
std::vector<std::string> withOutput(const CommandLine& typed, std::optional<std::string_view> value) {
  std::vector<Token> tokens;
  Failure ignored;
  const Token* output = tokenize(typed.args, tokens, ignored) ? outputToken(tokens) : nullptr;
  if (output == nullptr) return {typed.args.begin(), typed.args.end()};
  return replacedToken(typed.args, *output, value ? withValue(*output, *value) : std::vector<std::string>{});
}

// The index of the argument that holds -o's value.
size_t outputArgument(const CommandLine& typed) {
  std::vector<Token> tokens;
  Failure ignored;
  if (!tokenize(typed.args, tokens, ignored)) return kNoArgument;
  const Token* output = outputToken(tokens);
  return output == nullptr ? kNoArgument : output->first + output->count - 1;
}

// The reports on standard error: the engine's, then the command line's own,
// each as the user's own command line gives it (asTyped).
void printReports(std::string_view engineJson, const std::vector<Json>& own, const Invocation& got,
                  const CommandLine& typed) {
  std::string text;
  Json parsed;
  if (engineJson.empty() || engineJson == "[]") {
    parsed.kind = Json::Kind::Array;
  } else if (!parseJson(engineJson, parsed) || parsed.kind != Json::Kind::Array) {
    // Never lose a report to a reader's slip: the engine's text as it is.
    if (got.json) {
      std::vector<Json> typedOwn;
      for (const Json& report : own) typedOwn.push_back(asTyped(report, typed));
      text = withOwnReports(engineJson, typedOwn) + "\n";
      (void)writeAll(2, text.data(), text.size());
      return;
    }
    text = std::string(engineJson) + "\n";
    parsed = Json();
  }
  std::vector<const Json*> reports;
  for (const Json& report : parsed.items) reports.push_back(&report);
  for (const Json& report : own) reports.push_back(&report);
  if (got.json) {
    text = "[";
    for (const Json* report : reports) text += (text.size() > 1 ? "," : "") + writeJson(asTyped(*report, typed));
    text += "]\n";
  } else {
    size_t width = terminalWidth();
    for (const Json* report : reports) text += formatReport(*report, typed, width) + "\n";
  }
  (void)writeAll(2, text.data(), text.size());
}

// A byte string of the result, as text.
using ResultText = const uint8_t* (*)(const BridgeResult*, uint64_t*);
std::string_view textOf(ResultText get, const BridgeResult* result) {
  uint64_t length = 0;
  const uint8_t* text = get(result, &length);
  return {reinterpret_cast<const char*>(text), text == nullptr ? 0 : static_cast<size_t>(length)};
}

int run(int argc, char** argv) {
  CommandLine typed;
  // A launcher that runs this program (the checkout's ./ravlin script) says
  // how the user ran it, so that suggested commands begin the same way.
  // The name shown is worked out only when something is printed that
  // names it: finding it walks PATH, which would otherwise cost every run
  // dozens of calls.
  const char* invokedAs = getenv("RAVLIN_INVOKED_AS");
  std::string invoked = invokedAs != nullptr && *invokedAs != '\0' ? invokedAs : argc > 0 ? argv[0] : "ravlin";
  if (invokedAs != nullptr) unsetenv("RAVLIN_INVOKED_AS");
  for (int i = 1; i < argc; ++i) typed.args.emplace_back(argv[i]);
  // Under --json every line on standard error is JSON, from the first: even
  // a line that cannot be read, or Ctrl-C before it is.
  const bool json = asksForJson(typed.args);
  auto armJsonInterrupt = [&] {
    InterruptJson fresh = interruptReport(typed, false);
    InterruptJson published = interruptReport(typed, true);
    sayInterruptAsJson({std::move(fresh.before), std::move(fresh.after), std::move(published.before),
                        std::move(published.after)});
  };
  if (json) {
    typed.program = shownProgram(invoked);
    armJsonInterrupt();
  }
  // The program as shown is worked out only for a message that names it.
  auto refuse = [&](const Failure& failure) {
    typed.program = shownProgram(invoked);
    return fail(failure, typed, json);
  };
  Invocation got;
  Failure error;
  if (!parseArguments(typed.args, got, error)) return refuse(error);
  typed.invocation = &got;
  if (json) armJsonInterrupt();
  if (got.action != Invocation::Action::Convert) {
    static constexpr char kVersion[] = "ravlin " RAVLIN_VERSION "\n";
    std::string text =
        got.action == Invocation::Action::Help ? helpText(shownProgram(invoked)) : std::string(kVersion);
    int failure = finishStdout(text.data(), text.size());
    if (failure == 0) return kExitConverted;
    return refuse(failed("cli.stdout-write-failed", "cannot write to standard output: " + inWords(failure)));
  }

  bool toStdout = !got.output || *got.output == "-";
  std::vector<std::string> made;
  std::string sidecar, outputDirectory, mediaFolder;
  // Before these and `got` go, Ctrl-C stops looking at them.
  struct Disarm {
    ~Disarm() { disarmInterrupt(); }
  } disarm;
  if (!toStdout) {
    const std::string& output = *got.output;
    if (namesDirectory(output) || isDirectory(output)) {
      std::string folder = output.ends_with('/') ? output.substr(0, output.find_last_not_of('/') + 1) : output;
      // The input's own name, as the Markdown would be called on standard output.
      const std::string file =
          joinPath(folder.empty() ? output : folder,
                   defaultArtifactName(*got.input == "-" ? kStdinName : std::string_view(*got.input)));
      Failure f;
      f.code = "cli.output-is-directory";
      f.message = "-o " + output + (isDirectory(output) ? " is" : " names") +
                  " a directory: name the Markdown file to write, such as " + file;
      f.argument = outputArgument(typed);
      f.advice = "Write the Markdown into it as " + file + ":";
      f.fixed = withOutput(typed, file);
      return refuse(f);
    }
    if (std::optional<int> fd = descriptorOf(output)) {
      const std::string stream = *fd == 0   ? "standard input"
                                 : *fd == 1 ? "standard output"
                                 : *fd == 2 ? "standard error"
                                            : "open descriptor " + std::to_string(*fd);
      Failure f;
      f.code = "cli.output-is-a-stream";
      f.message = "-o " + output + " is " + stream +
                  ": -o publishes the Markdown as a new file in its place, with its media and manifest beside it.";
      f.argument = outputArgument(typed);
      // Standard output is what -o - writes to; standard error takes it
      // through a redirection. Another descriptor may be read, even be the
      // input: a redirection there could truncate it, so none is offered.
      if (*fd == 1) {
        f.advice = "Write the Markdown to standard output with -o -:";
        f.fixed = withOutput(typed, "-");
      } else if (*fd == 2) {
        f.advice = "To send the Markdown to " + output + ", write it to standard output:";
        f.fixed = withOutput(typed, "-");
        f.redirect = output;
      }
      return refuse(f);
    }
    if (std::string_view kind = specialKind(output); !kind.empty()) {
      Failure f;
      f.code = "cli.output-not-a-file";
      f.message = "-o " + output + " is " + std::string(kind) +
                  ", not a file: -o publishes the Markdown as a file, with its media and manifest beside it.";
      f.argument = outputArgument(typed);
      f.advice = "To send the Markdown to " + output + ", write it to standard output:";
      f.fixed = withOutput(typed, std::nullopt);
      f.redirect = output;
      return refuse(f);
    }
    sidecar = output + ".ravlin.json";
    mediaFolder = mediaFolderOf(output);
    if (!makeParents(output, made, error)) return refuse(error);
    // The engine knows a document read from standard input only by its
    // bytes: the command line keeps the file they come from, if any, from
    // being replaced, as the engine keeps a named input from being the
    // output, its manifest or a new media file. Neither may be a media file
    // of the output an overwrite replaces, which it deletes. Looked at once
    // the directories are there, so that "sub/../in.md" resolves.
    const bool stdinInput = *got.input == "-";
    const std::string published[] = {output, sidecar};
    bool inMediaFolder = false;
    if (std::string input = inputAmong(stdinInput ? nullptr : &*got.input,
                                       stdinInput ? std::span<const std::string>(published)
                                                 : std::span<const std::string>(),
                                       mediaFolder, inMediaFolder);
        !input.empty()) {
      removeMade(made);
      typed.program = shownProgram(invoked);
      const Json refused = inMediaFolder ? outputIsInput(input, output)
                                         : outputIsInput(input, {}, otherOutput(output), kStdinName);
      printReports("[]", {refused}, got, typed);
      return kExitUsage;
    }
    outputDirectory = dirName(output).empty() ? "." : dirName(output);
    watchOutput(output, sidecar, outputDirectory, mediaFolder);
  }
  setPhase(Phase::Converting);

  // What the request points at; it must outlive the call.
  std::string inputBytes;
  std::vector<uint16_t> inputPath, outputPath;
  std::optional<std::string> inputName, artifactName;
  bool fromStdin = *got.input == "-";
  std::string why;
  auto badPath = [&](std::string path, std::string_view operation) {
    Failure f;
    f.code = "cli.invalid-path";
    f.message = why;
    f.path = std::move(path);
    f.operation = std::string(operation);
    removeMade(made);
    return refuse(f);
  };
  if (fromStdin) {
    if (!readStdin(inputBytes)) {
      why = inWords(errno);
      removeMade(made);
      return refuse(failed("cli.stdin-unreadable", "cannot read standard input: " + why));
    }
    inputName = std::string(kStdinName);
  } else if (!pathUnits("input path", *got.input, inputPath, why)) {
    return badPath(*got.input, "read the input");
  }
  if (toStdout) {
    artifactName = defaultArtifactName(fromStdin ? kStdinName : std::string_view(*got.input));
  } else if (!pathUnits("output path", *got.output, outputPath, why)) {
    return badPath(*got.output, "write the output");
  }

  Engine engine;
  if (!loadEngine(engine, why)) {
    removeMade(made);
    return refuse(failed("cli.library-not-loaded", why));
  }
  // What the request points at; it must outlive the call.
  std::string options;
  BridgeRequest request = {};
  auto convert = [&](const Invocation& settings, const std::vector<uint16_t>* output) {
    options = buildOptions(settings, inputName, output == nullptr ? artifactName : std::nullopt);
    request = {};
    request.options_json = reinterpret_cast<const uint8_t*>(options.data());
    request.options_len = options.size();
    if (fromStdin) {
      request.input_bytes = reinterpret_cast<const uint8_t*>(inputBytes.data());
      request.input_bytes_len = inputBytes.size();
    } else {
      request.input_path = inputPath.data();
      request.input_path_len = inputPath.size();
    }
    if (output != nullptr) {
      request.output_path = output->data();
      request.output_path_len = output->size();
    }
    return engine.convert(&request);
  };
  const std::string source = fromStdin ? std::string(kStdinName) : *got.input;
  const std::string sourceName = source.substr(source.rfind('/') + 1);

  BridgeResult* result = nullptr;
  // Standard output's spool, when the Markdown goes through one: the
  // directory, and the Markdown published in it.
  std::string spool, spooled;
  const SpoolParent parent = toStdout ? spoolParent() : SpoolParent();
  auto spoolFailure = [&](int code) {
    typed.program = shownProgram(invoked);
    return stdoutSpoolFailed(parent.directory, parent.named, code, freeOutput(*artifactName), sourceName);
  };
  if (!toStdout) {
    result = convert(got, &outputPath);
  } else {
    // Nothing the engine opens may take standard output's number while it
    // is closed, or the Markdown would go there: a descriptor that takes
    // no writes holds it, and writing fails as on a closed one.
    if (fcntl(1, F_GETFD) < 0 && errno == EBADF) {
      const int holder = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (holder >= 0 && holder != 1) {
        (void)dup3(holder, 1, O_CLOEXEC);
        close(holder);
      }
    }
    const uint64_t outputLimit = limitOf(got, "max_output_bytes");
    // Converting again takes the same bytes: standard input's, held here,
    // or a file's.
    std::optional<uint64_t> size;
    struct stat st;
    if (fromStdin) {
      size = inputBytes.size();
    } else if (stat(got.input->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      size = static_cast<uint64_t>(st.st_size);
    }
    // A name the spool cannot hold keeps to memory, as it always could.
    const uint64_t held = spoolHolds(*artifactName) ? heldMarkdownLimit(size, outputLimit) : outputLimit;
    bool spoolIt = held == 0;
    if (!spoolIt) {
      Invocation capped = got;
      if (held < outputLimit) setLimit(capped, "max_output_bytes", held);
      result = convert(capped, nullptr);
      // Past what memory holds, not past the user's limit: spooled.
      if (result != nullptr && held < outputLimit && engine.exitClass(result) == RAVLIN_EXIT_LIMIT &&
          reportsSay(textOf(engine.reportsJson, result), "core.output-too-large")) {
        engine.free(result);
        result = nullptr;
        spoolIt = true;
      }
    }
    if (spoolIt) {
      int code = makeSpool(parent.directory, spool);
      if (code == 0) {
        watchSpool(spool);
        spooled = joinPath(spool, *artifactName);
        if (!pathUnits("output path", spooled, outputPath, why)) code = ENAMETOOLONG;
      }
      if (code != 0) {
        removeSpool();
        printReports("[]", {spoolFailure(code)}, got, typed);
        return kExitFailed;
      }
      result = convert(got, &outputPath);
    }
  }
  if (result == nullptr) {
    removeMade(made);
    removeSpool();
    return refuse(failed("cli.engine-not-started", "the engine could not start the conversion"));
  }
  uint32_t status = engine.status(result);
  uint32_t exitClass = engine.exitClass(result);
  bool ok = status == RAVLIN_CONVERTED;
  if (!ok) removeMade(made);
  const std::string_view reportsText = textOf(engine.reportsJson, result);

  // The Markdown first, from the engine's buffer or the spool; then the
  // reports, which can then say how writing it went.
  std::vector<Json> own;
  bool written = true;
  if (ok && toStdout) {
    setPhase(Phase::WritingStdout);
    uint64_t delivered = 0, length = 0, media = 0;
    int failure = 0;
    if (spooled.empty()) {
      const std::string_view artifact = textOf(engine.artifact, result);
      length = artifact.size();
      failure = writeAll(1, artifact.data(), artifact.size(), &delivered);
      media = engine.resourceCount(result);
    } else {
      failure = copyFile(spooled, 1, delivered, length);
      media = embeddedMediaIn(textOf(engine.manifestJson, result));
    }
    // Gone before a closed pipe ends the program.
    removeSpool();
    if (failure = endStdout(failure); failure != 0) {
      own.push_back(stdoutWriteFailed(failure, delivered, length));
      written = false;
    } else if (media > 0) {
      own.push_back(mediaNotWritten(media, *artifactName, freeOutput(*artifactName), sourceName));
    }
  } else if (!spooled.empty()) {
    removeSpool();
    if (outputWriteFailed(reportsText)) own.push_back(spoolFailure(0));
  }
  if (!own.empty() || (!reportsText.empty() && reportsText != "[]") || got.json) {
    typed.program = shownProgram(invoked);
    typed.published = ok && !toStdout;
    printReports(reportsText, own, got, typed);
  }
  engine.free(result);
  if (ok) return written ? kExitConverted : kExitFailed;
  if (status == RAVLIN_REJECTED || exitClass == RAVLIN_EXIT_USAGE) return kExitUsage;
  if (exitClass == RAVLIN_EXIT_LIMIT) return kExitLimit;
  return kExitFailed;
}

}  // namespace
}  // namespace ravlin::cli

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, not as a signal: the program
  // decides what it means (finishStdout).
  signal(SIGPIPE, SIG_IGN);
  ravlin::cli::installInterruptHandler();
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
