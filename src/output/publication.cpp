#include "output/publication.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/checked.h"
#include "core/display_text.h"
#include "core/vec.h"
#include "output/media_naming.h"
#include "output/other_output.h"
#include "output/previous_media.h"
#include "platform/held_signals.h"

namespace ravlin {

namespace {

// --- report texts

constexpr Direction kParentPathDirections[] = {{
    "Create or correct the parent path",
    "Check the spelling and create the missing parent directory, then run the same command again.",
}};
constexpr Direction kWritableDirections[] = {{
    "Choose a writable location",
    "Grant access to this path or choose an output inside a directory your user can write, then retry.",
}};
constexpr Direction kSpaceDirections[] = {{
    "Make space or choose another filesystem",
    "Free enough space and quota for the artifact, manifest, and media, or write them to another filesystem.",
}};
constexpr Direction kOtherErrorDirections[] = {{
    "Resolve the reported operating-system error",
    "Inspect this exact path for a missing parent, an open-file conflict, permissions, and available disk "
    "space; correct the cause matching the error above, then retry.",
}};
constexpr Direction kEncoderDefectDirections[] = {{
    "Report the plugin or encoder defect",
    "Keep the source and report the target format, ravlin version, and this diagnostic. Plugin authors "
    "should validate that every string is UTF-8, emit unique object keys sorted bytewise, and produce JSON "
    "through the canonical JSON writer instead of assembling JSON text.",
}};

constexpr std::string_view kCommitStep = "commit the output";
constexpr std::string_view kPublishStep = "publish the staged output";

}  // namespace

std::span<const Direction> fileErrorDirections(Error error) {
  switch (error) {
    case Error::FileNotFound:
    case Error::NotDir:
      return kParentPathDirections;
    case Error::AccessDenied:
    case Error::PermissionDenied:
    case Error::ReadOnlyFileSystem:
      return kWritableDirections;
    case Error::NoSpaceLeft:
    case Error::DiskQuota:
    case Error::FileTooBig:
      return kSpaceDirections;
    default:
      return kOtherErrorDirections;
  }
}

namespace {

// The parts one after another, in one allocation.
Result<std::string_view> joinTexts(Arena& arena, std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (std::string_view part : parts) {
    if (!tryAdd(total, part.size(), &total)) return Error::OutOfMemory;
  }
  char* p = arena.allocateArray<char>(total == 0 ? 1 : total);
  if (p == nullptr) return Error::OutOfMemory;
  size_t at = 0;
  for (std::string_view part : parts) {
    if (!part.empty()) std::memcpy(p + at, part.data(), part.size());
    at += part.size();
  }
  return std::string_view(p, total);
}

// --- publication

struct StagedMedia {
  StagedFile file;
  std::string_view path;
};

// What publication staged of its own; discarded on every way out (after a
// successful publication that only closes handles).
struct OwnStaged {
  OwnStaged(const FileSystem& fileSystem, Arena& arena)
      : fs(fileSystem), media(&arena), mediaNames(&arena), previous(fileSystem, arena) {}
  OwnStaged(const OwnStaged&) = delete;
  OwnStaged& operator=(const OwnStaged&) = delete;
  ~OwnStaged() {
    if (hasManifest) discardStagedFile(fs, manifest);
    for (StagedMedia& m : media) discardStagedFile(fs, m.file);
    media.release();
    mediaNames.release();
    if (!madeFolderName.empty()) removeMadeFolder();
    if (hasMediaDirectory) fs.closeDirectory(fs.context, mediaDirectory);
    if (hasLock) fs.closeDirectory(fs.context, lock);
  }

  // A publication that failed leaves no media folder it made: only that
  // folder, while it is still the one made (a folder that took its place
  // may be someone's), and only empty (nothing published in it, and
  // nobody else's file put there meanwhile).
  void removeMadeFolder() {
    if (fs.statusAt == nullptr || fs.removeSubdirectory == nullptr) return;
    Result<NodeStatus> now = fs.statusAt(fs.context, madeIn, madeFolderName);
    if (now.ok() && now->kind == NodeKind::directory && now->identity == madeFolder) {
      (void)fs.removeSubdirectory(fs.context, madeIn, madeFolderName);
    }
  }

  const FileSystem& fs;
  StagedFile manifest;
  bool hasManifest = false;
  Vec<StagedMedia> media;
  Vec<std::string_view> mediaNames;
  // Shared by every staged media file: a document with many images must not
  // hold a descriptor per image (the descriptor limit is often 1024).
  DirectoryHandle mediaDirectory;
  bool hasMediaDirectory = false;
  // The artifact's directory, locked from the first change to an existing
  // output to the last rename.
  DirectoryHandle lock;
  bool hasLock = false;
  // With overwrite: the media files of the output this one replaces.
  PreviousMedia previous;
  // The hidden name the previous manifest was retired under.
  char retiredManifest[kMaxOwnNameBytes] = {};
  // The media folder this publication made, by its name in `madeIn` (the
  // artifact's directory, the caller's); cleared once published.
  std::string_view madeFolderName;
  DirectoryHandle madeIn;
  FileIdentity madeFolder;
};

Status fail(PublishFailure& failure, std::string_view step, std::string_view path, Error error) {
  failure = PublishFailure{step, path, error, false};
  return Error::Failed;
}

// No destination may be the input: even a rename that replaces only the
// name would take the source away from the user. Anything else (nothing
// there, an unreadable path) is for the probes and renames to judge.
Status refuseInput(const FileSystem& fs, std::string_view path, const FileIdentity* input, PublishFailure& failure) {
  if (input == nullptr) return kOk;
  Result<FileIdentity> found = fs.pathIdentity(fs.context, path);
  if (!found.ok() || *found != *input) return kOk;
  failure = PublishFailure{kCommitStep, path, Error::PathAlreadyExists, false, true};
  return Error::Failed;
}

// A link into a descriptor table looks like a link to whatever the stream
// writes to; the rename would put a file in the link's place, and nothing
// would reach the stream. "Pass overwrite" would be harmful advice.
Status refuseStream(const FileSystem& fs, std::string_view path, PublishFailure& failure) {
  if (fs.descriptorLink == nullptr) return kOk;
  const int descriptor = fs.descriptorLink(fs.context, path);
  if (descriptor < 0) return kOk;
  failure = PublishFailure{kCommitStep, path};
  failure.descriptor = descriptor;
  return Error::Failed;
}

// Without overwrite every destination must be free. The no-replace renames
// guard the same paths again; the probes only spare the work of staging.
Status probe(const FileSystem& fs, std::string_view path, PublishFailure& failure) {
  Status found = fs.exists(fs.context, path);
  if (found.ok()) {
    failure = PublishFailure{kCommitStep, path, Error::PathAlreadyExists, true};
    return Error::Failed;
  }
  if (found.error() == Error::FileNotFound) return kOk;
  return fail(failure, "inspect an output path", path, found.error());
}

// Publication replaces files, never a device, a pipe or a directory: a
// rename over `-o /dev/null` would put a regular file in the device's place.
Status refuseSpecial(const FileSystem& fs, std::string_view path, PublishFailure& failure) {
  if (fs.replaceable == nullptr) return kOk;
  Status found = fs.replaceable(fs.context, path);
  if (found.ok() || (found.error() != Error::IsDir && found.error() != Error::NotRegularFile)) return kOk;
  return fail(failure, "inspect an output path", path, found.error());
}

// The output and its sidecar: neither the input, nor a descriptor link,
// nor anything but a file to replace (with or without overwrite: "pass --overwrite" would not be
// true of a directory or a device), nor, without overwrite, present.
Status checkOutputPaths(const FileSystem& fs, std::string_view output, std::string_view sidecar, bool overwrite,
                        const FileIdentity* input, PublishFailure& failure) {
  RV_TRY(refuseInput(fs, output, input, failure));
  RV_TRY(refuseInput(fs, sidecar, input, failure));
  RV_TRY(refuseStream(fs, output, failure));
  RV_TRY(refuseStream(fs, sidecar, failure));
  RV_TRY(refuseSpecial(fs, output, failure));
  RV_TRY(refuseSpecial(fs, sidecar, failure));
  if (overwrite) return kOk;
  RV_TRY(probe(fs, output, failure));
  return probe(fs, sidecar, failure);
}

// Without overwrite, a media file already where one of this output's goes
// (the output and its manifest free): judged as an overwrite would judge
// it, so that the report says why replacing it would not do. Keeps
// `failure` (the existing destination) when nothing turns out to be in the
// way after all. Returns None or OutOfMemory.
Status judgeInTheWay(const FileSystem& fs, std::string_view output, std::string_view sidecar, const Limits& limits,
                     OwnStaged& own, PublishFailure& failure) {
  Result<DirectoryHandle> directory = fs.openDirectory(fs.context, splitDestination(output).directory);
  if (!directory.ok()) return directory.error() == Error::OutOfMemory ? Status(Error::OutOfMemory) : kOk;
  Status judged = own.previous.judge(*directory, output, sidecar, own.mediaNames.span(), limits);
  fs.closeDirectory(fs.context, *directory);
  RV_TRY(judged);
  if (!own.previous.inTheWay().empty()) failure.mediaInTheWay = true;
  return kOk;
}

// Up to this many media files are synced one by one, each a wait for the
// disk (a flush of its cache); more, with their whole file system at once.
constexpr size_t kMediaSyncedOneByOne = 8;

// Whether `a` and `b` are directories of one file system (false when that
// cannot be told).
bool oneFileSystem(const FileSystem& fs, DirectoryHandle a, DirectoryHandle b) {
  if (fs.statusAt == nullptr) return false;
  Result<NodeStatus> first = fs.statusAt(fs.context, a, ".");
  Result<NodeStatus> second = fs.statusAt(fs.context, b, ".");
  return first.ok() && second.ok() && first->identity.device == second->identity.device;
}

// Puts the data of every staged file on the disk: the Markdown, the
// manifest and the media.
Status syncData(const FileSystem& fs, std::string_view output, std::string_view sidecar, StagedFile& artifact,
                OwnStaged& own, PublishFailure& failure) {
  bool covered = false;  // the Markdown and the manifest by the media's file system
  if (own.media.size() > kMediaSyncedOneByOne && fs.syncFileSystem != nullptr) {
    Status synced = fs.syncFileSystem(fs.context, own.mediaDirectory);
    std::string_view folder = splitDestination(own.media[0].path).directory;
    if (!synced.ok()) return fail(failure, "write a staged media file", folder, synced.error());
    covered = oneFileSystem(fs, own.mediaDirectory, artifact.directory) &&
              oneFileSystem(fs, own.mediaDirectory, own.manifest.directory);
  } else {
    for (StagedMedia& m : own.media) {
      Status synced = syncStagedFile(fs, m.file);
      if (!synced.ok()) return fail(failure, "write a staged media file", m.path, synced.error());
    }
  }
  if (covered) return kOk;
  Status synced = syncStagedFile(fs, artifact);
  if (!synced.ok()) return fail(failure, "flush the output", output, synced.error());
  synced = syncStagedFile(fs, own.manifest);
  if (!synced.ok()) return fail(failure, "write the staged manifest", sidecar, synced.error());
  return kOk;
}

// Makes the names in `directory` durable; a failure is `step`'s on `path`.
Status syncNames(const FileSystem& fs, DirectoryHandle directory, std::string_view step, std::string_view path,
                 PublishFailure& failure) {
  if (fs.syncDirectory == nullptr) return kOk;
  Status synced = fs.syncDirectory(fs.context, directory);
  return synced.ok() ? kOk : fail(failure, step, path, synced.error());
}

// Whether the media folder `staged` (opened for the media of `firstMedia`)
// is still the folder that path names; a race lost when not.
Status checkMediaFolder(const FileSystem& fs, DirectoryHandle staged, std::string_view firstMedia,
                        PublishFailure& failure) {
  const std::string_view folder = splitDestination(firstMedia).directory;
  if (fs.statusAt == nullptr) return kOk;
  Result<NodeStatus> was = fs.statusAt(fs.context, staged, ".");
  Result<DirectoryHandle> now = fs.openDirectory(fs.context, folder);
  if (!now.ok()) return fail(failure, kPublishStep, folder, now.error());
  Result<NodeStatus> is = fs.statusAt(fs.context, *now, ".");
  fs.closeDirectory(fs.context, *now);
  if (!was.ok()) return fail(failure, kPublishStep, folder, was.error());
  if (!is.ok()) return fail(failure, kPublishStep, folder, is.error());
  if (was->identity != is->identity) return fail(failure, kPublishStep, folder, Error::PathAlreadyExists);
  return kOk;
}

// Renames `name` in `directory` to a hidden name of its own (kind
// retired, written to `out`) that nothing can have taken; returns that
// name, FileNotFound when there is nothing to rename.
Result<std::string_view> setAside(const FileSystem& fs, DirectoryHandle directory, std::string_view name,
                                  std::string_view ownName, char (&out)[kMaxOwnNameBytes]) {
  uint8_t bytes[8];
  if (!fs.random(fs.context, bytes, sizeof bytes)) return Error::SystemResources;
  const std::string_view hidden(out, ownNameFor(OwnKind::retired, ownName, bytes, StagedWriter{}, out));
  Status moved = fs.renameNoReplace(fs.context, directory, name, hidden);
  // Nothing else has a name of 64 random bits that no one has seen yet.
  if (moved.error() == Error::Unsupported) moved = fs.renameReplace(fs.context, directory, name, hidden);
  if (!moved.ok()) return moved.error();
  return hidden;
}

// From the first change to what is in place until the new manifest is:
// a publication stopped there by a failure keeps its staged manifest too,
// as a record of the files it may have published (a process killed there
// leaves it staged, its writer gone, which says the same).
class UnfinishedRecord {
 public:
  UnfinishedRecord(const FileSystem& fs, StagedFile& manifest) : fs_(fs), manifest_(manifest) {}
  ~UnfinishedRecord() {
    if (!begun_ || !manifest_.temporaryPresent) return;
    // Closed already: it was synced, whole, before anything changed.
    char out[kMaxOwnNameBytes];
    if (setAside(fs_, manifest_.directory, manifest_.temporary(), manifest_.destinationName, out).ok()) {
      manifest_.temporaryPresent = false;
    }
  }
  UnfinishedRecord(const UnfinishedRecord&) = delete;
  UnfinishedRecord& operator=(const UnfinishedRecord&) = delete;

  void begin() { begun_ = true; }
  // The new manifest is in place: a temporary name still there is a
  // second name of it, for the discard to take away.
  void end() { begun_ = false; }

 private:
  const FileSystem& fs_;
  StagedFile& manifest_;
  bool begun_ = false;
};

// Returns None, Failed with `failure` filled, or OutOfMemory.
Status publishPath(const FileSystem& fs, std::string_view output, std::string_view sidecar,
                   bool overwrite, const Limits& limits, std::string_view manifest, std::span<const MediaEntry> media,
                   StagedFile& artifact, const FileIdentity* input, OwnStaged& own, PublishFailure& failure) {
  RV_TRY(checkOutputPaths(fs, output, sidecar, overwrite, input, failure));
  for (const MediaEntry& entry : media) {
    Status refused = refuseInput(fs, entry.path, input, failure);
    failure.inMediaFolder = !refused.ok();
    RV_TRY(refused);
  }
  RV_TRY(own.mediaNames.reserve(media.size()));
  for (const MediaEntry& entry : media) {
    RV_TRY(refuseSpecial(fs, entry.path, failure));
    own.mediaNames.pushUnchecked(splitDestination(entry.path).name);
  }
  if (!overwrite) {
    for (const MediaEntry& entry : media) {
      Status free = probe(fs, entry.path, failure);
      if (free.ok()) continue;
      // "--overwrite" would not help with a media file: with the output and
      // its manifest free, no manifest vouches for it. Say what it is.
      if (free.error() == Error::Failed && failure.destinationExists) {
        RV_TRY(judgeInTheWay(fs, output, sidecar, limits, own, failure));
      }
      return free;
    }
  }

  // The Markdown is on its way to the disk while the rest is staged.
  if (fs.startSync != nullptr && artifact.fileOpen) fs.startSync(fs.context, artifact.file);

  Result<StagedFile> staged = createStagedFile(fs, sidecar);
  if (!staged.ok()) return fail(failure, "stage the manifest", sidecar, staged.error());
  own.manifest = *staged;
  own.hasManifest = true;
  Status written = writeStagedFile(fs, own.manifest, manifest.data(), manifest.size());
  if (written.ok()) written = closeStagedFile(fs, own.manifest);
  if (!written.ok()) return fail(failure, "write the staged manifest", sidecar, written.error());

  if (!media.empty()) {
    // Every entry lies in the one media directory.
    std::string_view directory = splitDestination(media[0].path).directory;
    bool made = false;
    if (media[0].path.find('/') != std::string_view::npos) {
      Status there = fs.exists(fs.context, directory);
      made = there.error() == Error::FileNotFound;
      Status created = fs.createDirectories(fs.context, directory);
      if (!created.ok()) return fail(failure, "create the media directory", directory, created.error());
    }
    Result<DirectoryHandle> opened = fs.openDirectory(fs.context, directory);
    if (!opened.ok()) return fail(failure, "stage a media file", media[0].path, opened.error());
    own.mediaDirectory = *opened;
    own.hasMediaDirectory = true;
    if (made && fs.statusAt != nullptr) {
      Result<NodeStatus> folder = fs.statusAt(fs.context, own.mediaDirectory, ".");
      if (folder.ok()) {
        own.madeFolderName = splitDestination(directory).name;
        own.madeIn = artifact.directory;
        own.madeFolder = folder->identity;
      }
    }
    RV_TRY(own.media.reserve(media.size()));
    for (const MediaEntry& entry : media) {
      PathParts parts = splitDestination(entry.path);
      RV_CHECK(parts.directory == directory);
      Result<StagedFile> file = createStagedFileAt(fs, own.mediaDirectory, parts.name);
      if (!file.ok()) return fail(failure, "stage a media file", entry.path, file.error());
      RV_TRY(own.media.push(StagedMedia{*file, entry.path}));
      StagedFile& mediaFile = own.media.back().file;
      Status data = writeStagedFile(fs, mediaFile, entry.data.data(), entry.data.size());
      if (data.ok()) data = closeStagedFile(fs, mediaFile);
      if (!data.ok()) return fail(failure, "write a staged media file", entry.path, data.error());
    }
  }

  // Every byte on the disk before any name is: a power cut after a rename
  // must not leave a published name on a file whose data was lost. Waiting
  // here, before the lock, an interrupt still finds nothing changed.
  RV_TRY(syncData(fs, output, sidecar, artifact, own, failure));

  // Another publication of the same output waits here until this one has
  // moved its manifest into place, or the other way round: interleaved, one
  // writer's artifact could end beside the other's manifest.
  const std::string_view directory = splitDestination(output).directory;
  Result<DirectoryHandle> locked = fs.lockDirectory(fs.context, directory);
  if (!locked.ok()) return fail(failure, "lock the output directory", directory, locked.error());
  own.lock = *locked;
  own.hasLock = true;

  // The media were staged in the folder the path named then; the folder it
  // names now is where the manifest will say they are. Replaced since (by
  // another writer), the media would be published out of its sight.
  if (own.hasMediaDirectory) RV_TRY(checkMediaFolder(fs, own.mediaDirectory, media[0].path, failure));

  // Files staged for this output by a writer that was killed would stay
  // for ever: nobody else knows their names. With overwrite, a manifest
  // staged so says what that writer may have published: judged with the
  // previous manifest's media, it goes once this publication has ended.
  const std::string_view outputNames[] = {splitDestination(output).name, splitDestination(sidecar).name};
  removeStaleStagedFiles(fs, own.lock, std::span(outputNames).first(overwrite ? 1 : 2), input);
  // In the media folder, of any picture: that writer's output may have had
  // more than this one. With overwrite, judging the previous media sweeps
  // the folder, which is there with or without new media.
  if (own.hasMediaDirectory && !overwrite) removeStaleStagedFiles(fs, own.mediaDirectory, {}, input, isMediaName);

  // The files this output's media would replace and the previous output's
  // media, judged while the previous manifest is still there: a file in the
  // way stops the publication before anything changes; the previous media
  // this output does not replace and that are still what ravlin wrote go
  // once the new manifest is in place.
  if (overwrite) {
    RV_TRY(own.previous.judge(own.lock, output, sidecar, own.mediaNames.span(), limits,
                              own.hasMediaDirectory ? &own.mediaDirectory : nullptr, input, true));
    if (!own.previous.inputAmong().empty()) {
      failure = PublishFailure{kCommitStep, own.previous.inputAmong(), Error::PathAlreadyExists, false, true};
      failure.inMediaFolder = true;
      return Error::Failed;
    }
    if (!own.previous.inTheWay().empty()) {
      failure = PublishFailure{kCommitStep, output, Error::PathAlreadyExists};
      failure.mediaInTheWay = true;
      return Error::Failed;
    }
  }

  // From the first change to what is in place to the last, an interrupt
  // waits: stopped halfway, the new Markdown would stand beside the old
  // pictures with no manifest at all. The steps are renames and deletions,
  // over in a moment.
  HeldSignals held;
  // Stopped from here on, by a failure or by a kill, this publication
  // leaves the manifests it works from for the next one to finish with.
  UnfinishedRecord unfinished(fs, own.manifest);
  if (overwrite) {
    // From here a failure must leave no manifest: the old one would vouch
    // for files that are about to be replaced. It is kept under a hidden
    // name, a record of what is to be retired, until the new output is
    // whole and the old one's pictures are gone.
    const std::string_view sidecarName = splitDestination(sidecar).name;
    Result<std::string_view> retired =
        setAside(fs, own.manifest.directory, sidecarName, sidecarName, own.retiredManifest);
    if (!retired.ok() && retired.error() != Error::FileNotFound) {
      return fail(failure, "retire the previous manifest", sidecar, retired.error());
    }
    // Gone for good before anything it lists is replaced: after a power
    // cut it must not be back, vouching for files it no longer describes.
    if (retired.ok()) {
      own.previous.retiredManifest(*retired);
      unfinished.begin();
      RV_TRY(syncNames(fs, own.manifest.directory, "retire the previous manifest", sidecar, failure));
    }
  }

  RV_TRY(publishStaged(artifact, fs, output, overwrite, failure));
  unfinished.begin();
  for (size_t i = 0; i < own.media.size(); ++i) {
    StagedMedia& m = own.media[i];
    if (!overwrite) {
      RV_TRY(publishStaged(m.file, fs, m.path, false, failure));
      continue;
    }
    // Even with overwrite a media file goes only over the one judged
    // ravlin's, looked at once more; a name judged free is never renamed
    // over.
    if (!own.previous.stillRavlins(i)) {
      failure = PublishFailure{kCommitStep, m.path, Error::PathAlreadyExists};
      failure.mediaInTheWay = true;
      failure.committing = true;
      return Error::Failed;
    }
    Status published = publishStaged(m.file, fs, m.path, own.previous.replaces(i), failure);
    if (!published.ok() && failure.destinationExists) {
      // Something appeared there since it was judged: a race lost, not a
      // destination --overwrite would replace.
      return fail(failure, kPublishStep, m.path, Error::PathAlreadyExists);
    }
    RV_TRY(published);
  }
  // What the manifest describes is on the disk under its names before the
  // manifest is: the media folder's entries, then the output directory's
  // (the Markdown, the media folder itself).
  if (own.hasMediaDirectory) {
    RV_TRY(syncNames(fs, own.mediaDirectory, kPublishStep, splitDestination(media[0].path).directory, failure));
  }
  RV_TRY(syncNames(fs, artifact.directory, kPublishStep, directory, failure));
  RV_TRY(publishStaged(own.manifest, fs, sidecar, overwrite, failure));
  unfinished.end();
  own.madeFolderName = {};
  if (overwrite) own.previous.retire(own.lock, own.media.empty());
  // A run that says it published has: the manifest's name on the disk too.
  return syncNames(fs, own.manifest.directory, kPublishStep, directory, failure);
}

}  // namespace

Status publishStaged(StagedFile& staged, const FileSystem& fs, std::string_view destinationPath, bool overwrite,
                     PublishFailure& failure) {
  // Publishing a file twice, or one already discarded, is the caller's bug.
  RV_CHECK(staged.temporaryPresent);
  Status committed = commitStagedFile(fs, staged, overwrite);
  if (committed.ok()) return kOk;
  // Another writer published there after the probes: to the user it is an
  // existing destination like any other.
  if (!overwrite && committed.error() == Error::PathAlreadyExists) {
    failure = PublishFailure{kCommitStep, destinationPath, Error::PathAlreadyExists, true};
    return Error::Failed;
  }
  return fail(failure, kPublishStep, destinationPath, committed.error());
}

namespace {

struct FreeOutput {
  const FileSystem* fs;
  Arena* arena;
  Status status;
};

// Whether nothing is at `path` nor at its sidecar path.
bool isFreeOutput(void* context, std::string_view path) {
  auto& c = *static_cast<FreeOutput*>(context);
  if (!c.status.ok() || c.fs->exists(c.fs->context, path).error() != Error::FileNotFound) return false;
  Result<std::string_view> sidecar = makeSidecarPath(*c.arena, path);
  if (!sidecar.ok()) c.status = sidecar.error();
  return sidecar.ok() && c.fs->exists(c.fs->context, *sidecar).error() == Error::FileNotFound;
}

// A free output path beside `output`, which is the input or whose
// manifest is.
Result<std::string_view> suggestOtherOutput(Arena& arena, const FileSystem& fs, std::string_view output) {
  char* out = arena.allocateArray<char>(otherOutputCapacity(output));
  if (out == nullptr) return Error::OutOfMemory;
  FreeOutput check{&fs, &arena, kOk};
  const size_t length = anotherOutput(output, isFreeOutput, &check, out);
  RV_TRY(check.status);
  return std::string_view(out, length);
}

Status addFailureReport(Arena& arena, const FileSystem& fs, const PublishFailure& failure,
                        std::string_view sourceName, const ConversionSettings& settings,
                        ReportCollector& collector) {
  const std::string_view mediaOf = failure.inMediaFolder ? settings.output : std::string_view();
  std::string_view suggestion;
  if (failure.isInput && mediaOf.empty()) {
    RV_TRY_ASSIGN(suggestion, suggestOtherOutput(arena, fs, settings.output));
  }
  Result<Report> report =
      failure.isInput             ? reportOutputIsInput(arena, failure.path, mediaOf, suggestion, sourceName)
      : failure.descriptor >= 0   ? reportOutputIsAStream(arena, failure.path, failure.descriptor)
      : failure.destinationExists ? reportDestinationExists(arena, failure.path, sourceName, settings, failure.error)
                                  : reportFileOperationFailed(arena, failure.step, failure.path, failure.error);
  if (!report.ok()) return report.error();
  RV_TRY(collector.addReport(*report));
  return Error::Failed;
}

}  // namespace

Status checkDestination(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                        std::string_view sourceName, const FileIdentity* input, ReportCollector& collector) {
  if (settings.destination != OutputDestination::Path) return kOk;
  RV_TRY_ASSIGN(std::string_view sidecar, makeSidecarPath(arena, settings.output));
  PublishFailure failure;
  Status checked = checkOutputPaths(fs, settings.output, sidecar, settings.overwrite, input, failure);
  if (checked.ok() || checked.error() != Error::Failed) return checked;
  return addFailureReport(arena, fs, failure, sourceName, settings, collector);
}

Status publishOutput(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                     std::string_view sourceName, std::string_view manifest, std::span<const MediaEntry> media,
                     StagedFile* artifact, ReportCollector& collector, const FileIdentity* input) {
  if (settings.destination != OutputDestination::Path) return kOk;
  RV_CHECK(artifact != nullptr && artifact->temporaryPresent);
  RV_CHECK(!settings.output.empty());

  RV_TRY_ASSIGN(std::string_view sidecar, makeSidecarPath(arena, settings.output));
  PublishFailure failure;
  Status outcome;
  {
    OwnStaged own(fs, arena);
    outcome = publishPath(fs, settings.output, sidecar, settings.overwrite, settings.limits, manifest, media,
                          *artifact, input, own, failure);
    if (outcome.ok()) {
      for (const KeptMedia& kept : own.previous.kept()) {
        RV_TRY_ASSIGN(Report note, reportMediaKept(arena, kept, settings.output));
        RV_TRY(collector.addReport(note));
      }
    } else if (outcome.error() == Error::Failed && failure.mediaInTheWay) {
      for (const KeptMedia& file : own.previous.inTheWay()) {
        RV_TRY_ASSIGN(Report error, reportMediaInTheWay(arena, file, settings.output, failure.committing));
        RV_TRY(collector.addReport(error));
      }
      return Error::Failed;
    }
  }
  if (outcome.ok() || outcome.error() != Error::Failed) return outcome;
  return addFailureReport(arena, fs, failure, sourceName, settings, collector);
}

Result<Report> reportFileOperationFailed(Arena& arena, std::string_view step, std::string_view path,
                                         Error error) {
  RV_TRY_ASSIGN(std::string_view problem,
                joinTexts(arena, {"I could not ", step, ": the operating system reported `", errorName(error), "`."}));
  RV_TRY_ASSIGN(std::string_view shownPath, displayText(arena, path));
  return locatedError("core.file-operation-failed", "A FILE OPERATION FAILED", problem,
                      "The conversion stopped. Unpublished temporary files were discarded. If artifact publication "
                      "had already started, no manifest was left claiming that the incomplete output ensemble was "
                      "complete.",
                      shownPath, step, fileErrorDirections(error), ExitClass::Conversion);
}

Result<Report> reportDestinationExists(Arena& arena, std::string_view existingPath, std::string_view sourceName,
                                       const ConversionSettings& settings, Error error) {
  if (error != Error::PathAlreadyExists) return reportFileOperationFailed(arena, kCommitStep, existingPath, error);
  RV_TRY_ASSIGN(std::string_view shownPath, displayText(arena, existingPath));
  RV_TRY_ASSIGN(std::string_view shownSource, displayText(arena, sourceName));
  RV_TRY_ASSIGN(std::string_view shownOutput, displayText(arena, settings.output));
  RV_TRY_ASSIGN(std::string_view problem,
                joinTexts(arena, {"`", shownPath, "` already exists, and I do not replace files unless asked to."}));
  auto* command = arena.allocateArray<std::string_view>(5);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  command[1] = "--overwrite";
  command[2] = shownSource;
  command[3] = "-o";
  command[4] = shownOutput;
  *direction = Direction{"Replace it deliberately",
                         "Re-run with --overwrite to replace the existing artifact and its manifest:",
                         true,
                         {command, 5},
                         false,
                         {}};
  return locatedError("core.destination-exists", "THE DESTINATION ALREADY EXISTS", problem,
                      "The existing file is untouched and the new conversion was discarded.", shownPath, kCommitStep,
                      {direction, 1}, ExitClass::Conversion);
}

Result<Report> reportOutputIsInput(Arena& arena, std::string_view path, std::string_view mediaOf,
                                   std::string_view suggestion, std::string_view sourceName) {
  RV_TRY_ASSIGN(std::string_view shownPath, displayText(arena, path));
  static constexpr Direction kDirections[] = {{
      "Choose another output path",
      "Give -o a path that is not the input.",
  }};
  // The output's own path is not the input there: "another path" alone
  // would not say which one to change, nor why.
  static constexpr Direction kMediaDirections[] = {{
      "Convert a copy, or choose another output path",
      "Copy the file out of the media folder and convert the copy, or give -o a path whose media folder is "
      "another, such as one in another folder.",
  }};
  Result<std::string_view> problem = Error::OutOfMemory;
  if (mediaOf.empty()) {
    problem = joinTexts(arena, {"`", shownPath, "` is the input file itself, and I never write over the document I "
                                "am converting."});
  } else {
    RV_TRY_ASSIGN(std::string_view shownOutput, displayText(arena, mediaOf));
    problem = joinTexts(arena, {"`", shownPath, "` is the input file itself, in the media folder of `", shownOutput,
                                "`: publishing `", shownOutput, "` puts its pictures there and, with overwrite, "
                                "deletes those of the output it replaces, and I never write over or delete the "
                                "document I am converting."});
  }
  if (!problem.ok()) return problem.error();
  std::span<const Direction> directions = mediaOf.empty() ? std::span<const Direction>(kDirections) : kMediaDirections;
  if (mediaOf.empty() && !suggestion.empty()) {
    // A name that is not the input's, which the pasted command finds free;
    // "the input's name with .md" is the input itself for a Markdown input.
    auto* command = arena.allocateArray<std::string_view>(4);
    auto* direction = arena.allocateArray<Direction>(1);
    if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
    command[0] = "ravlin";
    command[1] = "-o";
    RV_TRY_ASSIGN(command[2], displayText(arena, suggestion));
    RV_TRY_ASSIGN(command[3], displayText(arena, sourceName));
    *direction = Direction{kDirections[0].title, "Give -o a path that is not the input; this one is free:", true,
                           {command, 4}, false, {}};
    directions = {direction, 1};
  }
  return locatedError("core.output-is-input", "THE OUTPUT WOULD REPLACE THE INPUT", *problem,
                      "The input is untouched and nothing was written.", shownPath, kCommitStep, directions,
                      ExitClass::Usage);
}

Result<Report> reportOutputIsAStream(Arena& arena, std::string_view path, int descriptor) {
  RV_TRY_ASSIGN(std::string_view shownPath, displayText(arena, path));
  char number[16];
  const int digits = std::snprintf(number, sizeof number, "%d", descriptor);
  RV_TRY_ASSIGN(std::string_view problem,
                joinTexts(arena, {"`", shownPath, "` leads to descriptor ",
                                  std::string_view(number, static_cast<size_t>(digits)),
                                  " of a process, not to a file: I publish an output by renaming a new file into its "
                                  "place, which would replace the link and send nothing to the stream."}));
  static constexpr Direction kDirections[] = {{
      "Keep it in memory or name a file",
      "Convert without an output path, which keeps the Markdown in memory (-o - on the command line sends it to "
      "standard output), and write it to the stream yourself; or give as the output the path of a file whose "
      "manifest (that path with .ravlin.json added) is no such link either.",
  }};
  return locatedError("core.output-is-a-stream", "THE OUTPUT IS A STREAM", problem,
                      "The link is untouched and nothing was written.", shownPath, kCommitStep, kDirections,
                      ExitClass::Usage);
}

Result<Report> reportManifestEncodingFailed(Arena& arena, Error error) {
  RV_TRY_ASSIGN(std::string_view problem,
                joinTexts(arena, {"While preparing the markdown result, generated manifest data violated the "
                                  "canonical JSON contract (",
                                  errorName(error), ")."}));
  Report r;
  r.code = "core.manifest-encoding-failed";
  r.title = "MANIFEST DATA IS NOT CANONICAL";
  r.problem = problem;
  r.consequence =
      "No path output was published. For a direct stream, the conversion result records whether artifact bytes "
      "had already been delivered.";
  r.hasLocation = true;
  r.location = Location::logical("markdown");
  r.directions = kEncoderDefectDirections;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

}  // namespace ravlin
