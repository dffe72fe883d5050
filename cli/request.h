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

// The options JSON of one request. A null inputName means a path input,
// a null artifactName a path output.
std::string buildOptions(const Invocation& got, const std::optional<std::string>& inputName,
                         const std::optional<std::string>& artifactName);

}  // namespace ravlin::cli
