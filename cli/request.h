// The request a command line sends: its options JSON, as the Python layer
// builds it, and its paths as UTF-16 code units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace ravlin::cli {

inline constexpr size_t kMaxPathUnits = 32768;
inline constexpr size_t kMaxNameBytes = 1024;

// A path as UTF-16 code units; bytes that are not UTF-8 pass through as
// lone surrogates (0xDC80 to 0xDCFF), as the engine expects of file names
// that are not text. Empty, or longer than the engine takes, is refused
// with the reason in `error`, naming the path as `what`.
bool pathUnits(std::string_view what, std::string_view path, std::vector<uint16_t>& units, std::string& error);

// The in-memory artifact's name for an input named `source`: its stem with
// ".md", control characters made "_".
std::string defaultArtifactName(std::string_view source);

// The value of the limit `name` in force for `got`: the user's, else the
// default. setLimit sets it, as a --limit at the end of the line would.
uint64_t limitOf(const Invocation& got, std::string_view name);
void setLimit(Invocation& got, std::string_view name, uint64_t value);

// Standard output takes the Markdown from memory, as the engine hands it
// over, when it is bound to be small; else from a spool, a file the engine
// publishes it to (a path output), which holds none of it in memory but
// pays what publishing does: durable syncs and every picture written to
// disk. The limit on the Markdown for the memory request, for an input of
// `inputBytes` (none: it cannot be read twice, or its size is unknown),
// where `outputLimit` is the user's max_output_bytes: 0 when the Markdown
// goes to the spool at once, `outputLimit` when it is never spooled, and
// anything less when a Markdown past it is converted again, spooled.
uint64_t heldMarkdownLimit(std::optional<uint64_t> inputBytes, uint64_t outputLimit);

// The options JSON of one request. A null inputName means a path input,
// a null artifactName a path output.
std::string buildOptions(const Invocation& got, const std::optional<std::string>& inputName,
                         const std::optional<std::string>& artifactName);

}  // namespace ravlin::cli
