// The sidecar trust check and the preservation-data check.
//
// A path output's manifest is published beside it as "<artifact>.ravlin.json".
// When that artifact is converted again, the manifest is its input's sidecar:
// only a sidecar that still describes the input byte for byte (its recorded
// artifact digest equals the input's digest) lets the plugins' preservation
// data travel on. A sidecar that exists but fails the check gets one warning
// and nothing from it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/digest.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/preservation.h"
#include "output/manifest.h"
#include "platform/file_system.h"

namespace ravlin {

enum class SidecarReason : uint8_t { unreadable = 0, oversized = 1, invalid = 2, stale = 3 };

struct SidecarProblem {
  std::string_view path;  // the sidecar's path, as the file system was asked
  // unreadable: the Error value; oversized: the max_manifest_bytes in force;
  // invalid and stale: 0.
  uint32_t detail = 0;
  SidecarReason reason = SidecarReason::invalid;
};

// pastLimit: a sidecar that would be trusted but for a limit it goes past
// (max_manifest_bytes, max_manifest_depth or max_plugin_data_bytes), which
// a retry may raise: a limit met, which stops the conversion rather than
// lose what the sidecar preserves.
enum class SidecarState : uint8_t { absent = 0, untrusted = 1, trusted = 2, pastLimit = 3 };

struct SidecarVerdict {
  SidecarState state = SidecarState::absent;
  SidecarProblem problem;                 // untrusted; pastLimit: the path
  LimitHit limit;                         // pastLimit: the limit, with what the sidecar needs when known
  std::string_view artifactFormat;        // trusted: carried, compared with nothing
  std::span<const PluginRecord> plugins;  // trusted: in the order of the "plugins" members
  char artifactDigest[kDigestHexLength] = {};  // trusted: equal to the input's digest
};

// Checks the sidecar of the input at `inputPath` (empty: the input has no
// path, as for a bytes input; then nothing is looked at). `inputDigest` is
// the input's 64-character BLAKE3-256 digest. The file is opened, read
// (at most max_manifest_bytes bytes) and closed here. Every text of the
// verdict lives in `arena`. OutOfMemory is the only error; every problem
// with the sidecar is a verdict.
[[nodiscard]] Result<SidecarVerdict> readSidecarManifest(Arena& arena, const FileSystem& fs,
                                                         std::string_view inputPath, std::string_view inputDigest,
                                                         const Limits& limits);

// The verdict on the whole text of a sidecar: past max_manifest_bytes when
// it holds that many bytes or more (oversized when no value of the limit
// takes it), else invalid, stale, trusted, or past the depth or plugin
// data limit when that alone keeps it from being trusted. `sidecarPath` is
// borrowed into the verdict. Error: OutOfMemory.
[[nodiscard]] Result<SidecarVerdict> judgeSidecarText(Arena& arena, std::string_view sidecarPath,
                                                      std::string_view text, std::string_view inputDigest,
                                                      const Limits& limits);

// One embedded media file that a manifest lists in its output's media
// folder.
struct ListedMedia {
  std::string_view name;    // within the folder: one name, never "." or ".."
  std::string_view digest;  // its BLAKE3-256 digest as recorded; empty when none is
};

enum class ListingState : uint8_t {
  absent,      // no file at the path
  unreadable,  // a file that cannot be read, max_manifest_bytes or larger, or not a manifest
  read,
};

struct MediaListing {
  ListingState state = ListingState::absent;
  std::span<const ListedMedia> media;
};

// The embedded media that the manifest at `path` lists inside the media
// folder whose manifest name is `folderUrl` (MediaFolder::url): entries of
// any other kind, elsewhere or in a subfolder are left out, so that no
// manifest can name a file outside the folder. The names live in `arena`.
// OutOfMemory is the only error.
[[nodiscard]] Result<MediaListing> listManifestMedia(Arena& arena, const FileSystem& fs, std::string_view path,
                                                     std::string_view folderUrl, const Limits& limits);

// The "core.limit-exceeded" refusal for a sidecar past a limit, with the
// command that retries at the value it needs. Texts come from `arena`.
// Error: OutOfMemory.
[[nodiscard]] Result<Report> reportSidecarLimit(Arena& arena, const SidecarVerdict& verdict,
                                                std::string_view sourceName);

// The "core.stale-or-invalid-manifest" warning for an untrusted sidecar.
// Paths and names that are not valid UTF-8 are shown with U+FFFD. Texts come
// from `arena`. Error: OutOfMemory.
[[nodiscard]] Result<Report> reportSidecarProblem(Arena& arena, const SidecarProblem& problem,
                                                  std::string_view sourceName);

// What a reader left in its preservation output.
struct EmittedPreservation {
  uint64_t version = 0;
  std::string_view data;
  bool emitted = false;
};

// Checks freshly emitted preservation data against the reader's declared
// `dataVersion` (0: the reader has none), max_plugin_data_bytes and
// max_manifest_depth, and re-encodes it canonically into `arena`. Nothing
// emitted gives a CheckedPreservation without data.
// Errors: VersionMismatch; TooLarge (longer than max_plugin_data_bytes, as
// written or canonically encoded) and TooDeep (more nested containers than
// max_manifest_depth): limits the user set, which a non-null `hit` then
// records with the value of the limit that takes the data (the longer of
// the two lengths; the nesting, past reach beyond what the parser follows);
// InvalidJson; OutOfMemory.
[[nodiscard]] Result<CheckedPreservation> checkPreservationData(Arena& arena, uint32_t dataVersion,
                                                                const EmittedPreservation& emitted,
                                                                const Limits& limits, LimitHit* hit = nullptr);

}  // namespace ravlin
