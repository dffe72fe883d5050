// Publication of a path output: the staged artifact, its media files and its
// sidecar manifest are moved into place in an order that never leaves a
// manifest claiming an output that was not completely published. Also the
// reports for failed file steps, which other stages use too.
#pragma once

#include <span>
#include <string_view>

#include "core/settings.h"
#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"
#include "output/media_entry.h"
#include "platform/file_system.h"

namespace ravlin {

// The first failed step of a publication; the report is built from it.
struct PublishFailure {
  std::string_view step;
  std::string_view path;
  Error error = Error::None;
  bool destinationExists = false;
  bool isInput = false;  // the path names the input file itself
  bool inMediaFolder = false;  // ... as a picture of the output
  // Files not ravlin's to replace are where media go: PreviousMedia's
  // inTheWay says which; `committing` once the commit had begun.
  bool mediaInTheWay = false;
  bool committing = false;
  // The path leads to this descriptor of a process (/dev/stdout), -1 when not.
  int descriptor = -1;
};

// Publishes a path output. Order: no path may be the input file itself
// (`input`, null for a bytes input: the artifact, the sidecar, each media
// path, whatever `overwrite` says), nor may the artifact or the sidecar be
// a link into a descriptor table (/dev/stdout); probes (without overwrite:
// the artifact, the sidecar, then each media path must be free); the
// manifest staged, the
// media directory created and the media staged; the data of every staged
// file (the artifact's too) synced to the disk; then, holding the lock of
// the artifact's directory (so that two publications of one output never
// interleave their renames and the final pair always comes from one of
// them), with overwrite, the files where the new media go and the previous
// output's media judged against the previous sidecar (PreviousMedia): a
// file there that is not still what ravlin wrote for this output, or that
// another output lists, stops the publication with nothing changed, and so
// does any file judged there that is the input (by any name, one it would
// keep included); then
// the previous sidecar set aside under a hidden name of its own (so that
// a failure from here on leaves no manifest at all, and a record of what
// is to be retired) and that synced, the artifact and each media
// file moved into place (a media file renamed over only the file judged
// ravlin's, looked at again just before, in the folder it was staged in),
// the media folder's and the output directory's names synced, the
// manifest moved into place last, and then the previous output's media
// files deleted that this one did not replace, as far as they are still
// what ravlin wrote and no other output lists them (each one kept, or
// whose deletion failed, gets a "core.media-kept" note), and its media
// folder if that empties it, and the previous sidecar's record; last the
// output directory's names synced again. So after a power cut at any
// point a manifest is there only with every file it describes, whole. The
// media folder named by the media paths must still be the one the media
// were staged in when the lock is held (else another writer replaced it:
// a race lost).
//
// What a publication stopped during those steps left (a process killed
// there, or a failure) is finished by the next one with overwrite: the
// records (the sidecar set aside, the manifest staged by a writer that has
// gone or set aside by one that failed) count with the previous sidecar
// (PreviousMedia). A failure before anything changed leaves nothing this
// publication made, the media folder it created included when nothing was
// put in it.
// From the previous manifest's retirement to the end the publishing
// thread holds its signals (HeldSignals): an interrupt there waits until
// the new output is whole. A move refused because the target appeared after the
// probes (another writer won) counts as an existing destination. Every
// staged file of its own is deleted on every way out; `artifact` stays the
// caller's to discard (after success that only closes its directory).
//
// Stream and memory destinations return success at once and touch nothing.
// For a path destination `artifact` must be a staged file still present and
// the output path non-empty (else the process stops). Returns None, Failed
// after adding one report ("core.output-is-input", "core.output-is-a-stream",
// "core.destination-exists" or "core.file-operation-failed"), or one "core.media-in-the-way" per file
// in the way of a media file (with or without overwrite), OutOfMemory, or
// the error of adding it.
[[nodiscard]] Status publishOutput(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                                   std::string_view sourceName, std::string_view manifest,
                                   std::span<const MediaEntry> media, StagedFile* artifact,
                                   ReportCollector& collector, const FileIdentity* input = nullptr);

// The checks publication makes first, made before the input is read so that
// a conversion bound to be refused costs nothing: for a path destination,
// the output and its sidecar must not be the input file (`input`, null for a
// bytes input), nor a descriptor link, and, without overwrite, must not
// exist. Media paths are left
// to publication. Returns None, Failed after adding one report (as
// publishOutput), OutOfMemory, or the error of adding it.
[[nodiscard]] Status checkDestination(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                                      std::string_view sourceName, const FileIdentity* input,
                                      ReportCollector& collector);

// Moves one staged file into place at `destinationPath` (replacing an
// existing file only when `overwrite`). On failure fills `failure` with the
// step "publish the staged output" and returns Failed; without `overwrite`
// a target that exists gives the destination-exists failure instead.
[[nodiscard]] Status publishStaged(StagedFile& staged, const FileSystem& fs, std::string_view destinationPath,
                                   bool overwrite, PublishFailure& failure);

// The direction for a file operation that failed with `error`: create the
// parent, choose a writable place, make space, or look into the error.
std::span<const Direction> fileErrorDirections(Error error);

// "core.file-operation-failed": "I could not <step>: the operating system
// reported `<error>`.", with the direction that fits the error. Texts are
// allocated from `arena`; a path that is not valid UTF-8 is shown with
// U+FFFD. OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportFileOperationFailed(Arena& arena, std::string_view step, std::string_view path,
                                                       Error error);

// "core.destination-exists" for `existingPath` when `error` is
// PathAlreadyExists, else "core.file-operation-failed" for the step "commit
// the output". OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportDestinationExists(Arena& arena, std::string_view existingPath,
                                                     std::string_view sourceName,
                                                     const ConversionSettings& settings, Error error);

// "core.output-is-input": `path` is the input file itself; `mediaOf` the
// output whose media folder it is in (a picture publication would replace
// or delete), empty when it is the output or its manifest. Then
// `suggestion`, when not empty, is another output path (anotherOutput),
// whose command the direction gives with `sourceName`. OutOfMemory is the
// only error.
[[nodiscard]] Result<Report> reportOutputIsInput(Arena& arena, std::string_view path, std::string_view mediaOf = {},
                                                 std::string_view suggestion = {}, std::string_view sourceName = {});

// "core.output-is-a-stream": `path` leads to the descriptor `descriptor`
// of a process. OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportOutputIsAStream(Arena& arena, std::string_view path, int descriptor);

// "core.manifest-encoding-failed" naming the canonical writer's error.
[[nodiscard]] Result<Report> reportManifestEncodingFailed(Arena& arena, Error error);

}  // namespace ravlin
