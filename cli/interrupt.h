// Ctrl-C. The engine cannot be interrupted in a call, so SIGINT ends the
// process from its handler: it stops the process's other threads where
// they are, deletes what this run made and did not publish (its staged
// files, the media folder and the output directories it created), says
// what was already published and exits 130. The handler reads only what was
// set up before the engine was called.
//
// A thread of the engine that is moving an output into place (the old
// manifest out, the Markdown, the media and the new manifest in) holds
// signals until it is done, so the handler waits for it: Ctrl-C there
// leaves the new output whole, never the new Markdown beside the old
// pictures without a manifest.
#pragma once

#include <string>
#include <vector>

namespace ravlin::cli {

inline constexpr int kExitInterrupted = 130;

enum class Phase : int { Preparing, Converting, WritingStdout };

// Installs the SIGINT handler.
void installInterruptHandler();

// Ends the watch before what it watches goes: a later Ctrl-C finds the run
// done and is ignored.
void disarmInterrupt();

void setPhase(Phase phase);

// The directories `mkdir -p` would create for the output, outermost first.
// The list must stay unchanged (and alive) while it is watched; markMade
// counts how many of them exist now because this run made them.
void watchMadeDirectories(const std::vector<std::string>& missing);
void markMade(size_t count);

// A path output: the Markdown at `output`, its manifest `sidecar`, and the
// media folder `mediaFolder` beside them, which this run makes when it does
// not exist yet. The strings must outlive the conversion.
void watchOutput(const std::string& output, const std::string& sidecar, const std::string& outputDirectory,
                 const std::string& mediaFolder);

}  // namespace ravlin::cli
