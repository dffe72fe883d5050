// Ctrl-C, and the other requests to stop: SIGTERM (kill, timeout, service
// managers) and SIGHUP (the terminal went away). The engine cannot be
// interrupted in a call, so such a signal ends the process from its
// handler: it stops the process's other threads where they are, deletes
// what this run made and did not publish (its staged files, the media
// folder and the output directories it created, standard output's spool),
// says what stopped it and what was already published, and exits 128 + the
// signal's number, as a shell reports it (130 for Ctrl-C, 143 for SIGTERM,
// 129 for SIGHUP). The handler reads only what was set up before the
// engine was called. SIGQUIT keeps its default (a core dump, for
// debugging).
//
// A thread of the engine that is moving an output into place (the old
// manifest out, the Markdown, the media and the new manifest in) holds
// signals until it is done, so the handler waits for it: a stop there
// leaves the new output whole, never the new Markdown beside the old
// pictures without a manifest.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace ravlin::cli {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum class Phase : int { Preparing, Converting, WritingStdout };

// Installs the handler of the stop signals, except those ignored already.
void installInterruptHandler();

// Under --json the line said on a stop is a JSON report: `before`, the
// message as the content of a JSON string, then `after`; the `published`
// pair when something was already published (its direction then replaces
// what was). Set before the handler can run; kept until the process ends.
struct JsonLine {
  std::string before, after, beforePublished, afterPublished;
};
void sayInterruptAsJson(JsonLine line);

// Ends the watch before what it watches goes: a later Ctrl-C finds the run
// done and is ignored.
void disarmInterrupt();

void setPhase(Phase phase);

// The directories `mkdir -p` would create for the output, outermost first.
// The list must stay unchanged (and alive) while it is watched; markMade
// counts how many of them exist now because this run made them.
void watchMadeDirectories(const std::vector<std::string>& missing);
void markMade(size_t count);

// Standard output's spool: a private directory this run made, which a stop
// removes with all it holds (the string must outlive the watch), and
// removeSpool removes at the end of the run.
void watchSpool(const std::string& directory);
void removeSpool();

// A path output: the Markdown at `output`, its manifest `sidecar`, and the
// media folder `mediaFolder` beside them, which this run makes when it does
// not exist yet. The strings must outlive the conversion.
void watchOutput(const std::string& output, const std::string& sidecar, const std::string& outputDirectory,
                 const std::string& mediaFolder);

}  // namespace ravlin::cli
