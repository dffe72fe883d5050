#include "output/previous_media.h"

#include "core/digest.h"
#include "core/display_text.h"
#include "core/hash_map.h"
#include "output/markdown_writer.h"
#include "output/media_naming.h"
#include "output/sidecar.h"

namespace ravlin {

namespace {

constexpr std::string_view kSidecarSuffix = ".ravlin.json";

// The digest of the bytes of the file open as `file`, as 64 lowercase
// hexadecimal digits in `hex`.
Status digestOf(const FileSystem& fs, FileHandle file, char (&hex)[kDigestHexLength]) {
  Blake3Hasher hasher;
  uint8_t buffer[64 * 1024];
  for (uint64_t offset = 0;;) {
    RV_TRY_ASSIGN(size_t got, fs.readAt(fs.context, file, offset, buffer, sizeof buffer));
    if (got == 0) break;
    hasher.update(buffer, got);
    offset += got;
  }
  hasher.finishHex(hex);
  return kOk;
}

struct NameCollector {
  Vec<std::string_view>* names;
  Status status;
};

// The other manifests beside `outputName` in its directory whose outputs
// share its media folder `folderName`; `unlisted` is set when the directory
// cannot be listed.
Result<std::span<const std::string_view>> otherManifests(Arena& arena, const FileSystem& fs,
                                                         DirectoryHandle directory, std::string_view outputName,
                                                         std::string_view folderName, Error& unlisted) {
  Vec<std::string_view> all(&arena);
  NameCollector collector{&all, kOk};
  Status listed = fs.listNames == nullptr ? Status(Error::Unsupported)
                                          : fs.listNames(
                                                fs.context, directory,
                                                [](void* context, std::string_view name) {
                                                  auto& c = *static_cast<NameCollector*>(context);
                                                  if (!c.status.ok() || !name.ends_with(kSidecarSuffix)) return;
                                                  Result<std::string_view> copied = copyText(*c.names->arena(), name);
                                                  c.status = copied.ok() ? c.names->push(*copied)
                                                                         : Status(copied.error());
                                                },
                                                &collector);
  RV_TRY(collector.status);
  unlisted = listed.ok() ? Error::None : listed.error();
  Vec<std::string_view> others(&arena);
  for (std::string_view name : all) {
    const std::string_view artifact = name.substr(0, name.size() - kSidecarSuffix.size());
    if (artifact.empty() || artifact == outputName) continue;
    RV_TRY_ASSIGN(MediaFolder folder, mediaFolderOf(arena, artifact));
    if (folder.name == folderName) RV_TRY(others.push(name));
  }
  return std::span<const std::string_view>(others.data(), others.size());
}

}  // namespace

PreviousMedia::PreviousMedia(const FileSystem& fs, Arena& arena)
    : fs_(fs),
      arena_(arena),
      doomed_(&arena),
      records_(&arena),
      kept_(&arena),
      replacing_(&arena),
      inTheWay_(&arena) {}

PreviousMedia::~PreviousMedia() {
  if (folderOpen_ && !folderBorrowed_) fs_.closeDirectory(fs_.context, folder_);
}

Result<std::string_view> PreviousMedia::pathOf(std::string_view name) { return concatBytes(arena_, folderPath_, name); }

// What a file's judgement draws on besides the file itself, gathered when
// the first file present asks for it: most publications find nothing there.
struct PreviousMedia::Evidence {
  explicit Evidence(Arena& backing) : scratch(backing.backing()) {}

  Arena scratch;
  DirectoryHandle outputDirectory;
  std::string_view outputName;
  std::string_view directoryPrefix;  // the output's directory, "/" ended; empty for none
  std::string_view folderUrl;
  const Limits* limits = nullptr;
  bool gathered = false;
  // The names another output's manifest lists, mapped to that manifest.
  HashMap<std::string_view, std::string_view, BytesKeyHash> listedElsewhere;
  // Without a listing of the directory no other manifest can be ruled out.
  Error unlisted = Error::None;
  std::string_view unreadableOther;
};

// What the manifests of this output list (the previous one, and those an
// unfinished publication left), by name: every digest recorded for it.
struct PreviousMedia::Listings {
  struct Entry {
    std::string_view digest;  // empty when none is recorded
    uint32_t next = kNone;    // the next entry of the same name
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit Listings(Arena& scratch) : entries(&scratch), names(&scratch) { first.bind(&scratch, randomHashSeed()); }

  Status add(const ListedMedia& m) {
    if (entries.size() >= kNone) return Error::OutOfMemory;
    const auto index = static_cast<uint32_t>(entries.size());
    if (uint32_t* head = first.find(m.name)) {
      RV_TRY(entries.push(Entry{m.digest, *head}));
      *head = index;
      return kOk;
    }
    RV_TRY(entries.push(Entry{m.digest, kNone}));
    RV_TRY(names.push(m.name));
    return first.insert(m.name, index).status();
  }
  uint32_t head(std::string_view name) const {
    const uint32_t* found = first.find(name);
    return found == nullptr ? kNone : *found;
  }

  Vec<Entry> entries;
  Vec<std::string_view> names;  // in the order first listed
  HashMap<std::string_view, uint32_t, BytesKeyHash> first;
};

struct PreviousMedia::Verdict {
  bool present = false;
  bool ravlins = false;  // else `why` says why not
  NodeStatus seen;
  KeptMedia why;
};

// One predicate for deleting and replacing the file `name` of the folder,
// listed (or not) under `mediaName`: its own name, or the one it had when
// it was set aside.
Result<PreviousMedia::Verdict> PreviousMedia::judgeFile(std::string_view name, std::string_view mediaName,
                                                        const Listings& listings, Evidence& evidence) {
  Verdict v;
  auto notRavlins = [&](KeptBecause because, Error error = Error::None,
                  std::string_view other = {}) -> Result<Verdict> {
    RV_TRY_ASSIGN(std::string_view path, pathOf(name));
    v.why = KeptMedia{path, other, because, error};
    return v;
  };
  Result<NodeStatus> status = fs_.statusAt(fs_.context, folder_, name);
  if (!status.ok()) {
    if (status.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (status.error() == Error::FileNotFound) return v;
    v.present = true;
    return notRavlins(KeptBecause::unreadable, status.error());
  }
  v.present = true;
  v.seen = *status;
  if (!evidence.gathered) {
    evidence.gathered = true;
    evidence.listedElsewhere.bind(&evidence.scratch, randomHashSeed());
    RV_TRY_ASSIGN(std::span<const std::string_view> others,
                  otherManifests(evidence.scratch, fs_, evidence.outputDirectory, evidence.outputName, folderName_,
                                 evidence.unlisted));
    for (std::string_view other : others) {
      RV_TRY_ASSIGN(std::string_view path, concatBytes(arena_, evidence.directoryPrefix, other));
      RV_TRY_ASSIGN(MediaListing listing,
                    listManifestMedia(evidence.scratch, fs_, path, evidence.folderUrl, *evidence.limits));
      if (listing.state == ListingState::unreadable && evidence.unreadableOther.empty()) {
        evidence.unreadableOther = path;
      }
      for (const ListedMedia& m : listing.media) {
        if (evidence.listedElsewhere.find(m.name) == nullptr) {
          RV_TRY(evidence.listedElsewhere.insert(m.name, path).status());
        }
      }
    }
  }
  if (const std::string_view* other = evidence.listedElsewhere.find(mediaName)) {
    return notRavlins(KeptBecause::shared, Error::None, *other);
  }
  const uint32_t listed = listings.head(mediaName);
  if (listed == Listings::kNone) {
    return notRavlins(previous_ == ListingState::read     ? KeptBecause::notListed
                : previous_ == ListingState::absent ? KeptBecause::noManifest
                                                    : KeptBecause::manifestUnreadable);
  }
  if (evidence.unlisted != Error::None) return notRavlins(KeptBecause::unreadable, evidence.unlisted);
  if (status->kind == NodeKind::link) return notRavlins(KeptBecause::link);
  if (status->kind != NodeKind::regular) return notRavlins(KeptBecause::notRegularFile);
  if (status->links > 1) return notRavlins(KeptBecause::otherNames);
  if (!isMediaName(mediaName)) return notRavlins(KeptBecause::foreignName);
  if (!evidence.unreadableOther.empty()) {
    return notRavlins(KeptBecause::otherUnreadable, Error::None, evidence.unreadableOther);
  }
  bool anyDigest = false;
  for (uint32_t i = listed; i != Listings::kNone; i = listings.entries[i].next) {
    anyDigest = anyDigest || !listings.entries[i].digest.empty();
  }
  if (!anyDigest) return notRavlins(KeptBecause::noDigest);
  Result<FileHandle> file = fs_.openReadAt(fs_.context, folder_, name);
  if (!file.ok()) {
    if (file.error() == Error::OutOfMemory) return Error::OutOfMemory;
    return notRavlins(KeptBecause::unreadable, file.error());
  }
  char hex[kDigestHexLength];
  Result<FileIdentity> identity = fs_.fileIdentity(fs_.context, *file);
  // Another file by now than the one looked at: not that one's bytes.
  const bool looked = identity.ok() && *identity == status->identity;
  Status read = looked ? digestOf(fs_, *file, hex) : kOk;
  (void)fs_.closeFile(fs_.context, *file);  // only read
  if (!read.ok()) return notRavlins(KeptBecause::unreadable, read.error());
  if (!looked) return notRavlins(KeptBecause::changed);
  for (uint32_t i = listed; i != Listings::kNone; i = listings.entries[i].next) {
    if (listings.entries[i].digest == std::string_view(hex, kDigestHexLength)) {
      v.ravlins = true;
      return v;
    }
  }
  return notRavlins(KeptBecause::changed);
}

// A file judged that is the input, whatever the verdict: one that would be
// kept (it has another name) is refused as well, as the command line
// refuses it before converting.
Status PreviousMedia::noteInput(std::string_view name, const Verdict& v, const FileIdentity* input) {
  if (input == nullptr || !inputAmong_.empty() || !v.present || v.seen.identity != *input) return kOk;
  RV_TRY_ASSIGN(inputAmong_, pathOf(name));
  return kOk;
}

namespace {

struct OwnNameCollector {
  Arena* arena;
  Vec<std::string_view>* names;
  // Whether the own name `parsed` is one to collect.
  bool (*wanted)(const void* context, const OwnName& parsed);
  const void* context;
  Status status;
};

void collectOwnName(void* context, std::string_view name) {
  auto& c = *static_cast<OwnNameCollector*>(context);
  OwnName parsed;
  if (!c.status.ok() || !parseOwnName(name, &parsed) || !c.wanted(c.context, parsed)) return;
  Result<std::string_view> copied = copyText(*c.arena, name);
  c.status = copied.ok() ? c.names->push(*copied) : Status(copied.error());
}

// The names in `directory` that `wanted` takes of ravlin's own, copied into
// `arena`. A directory that cannot be listed gives none.
Result<std::span<const std::string_view>> ownNamesIn(Arena& arena, const FileSystem& fs, DirectoryHandle directory,
                                                     bool (*wanted)(const void*, const OwnName&),
                                                     const void* context) {
  Vec<std::string_view> names(&arena);
  if (fs.listNames == nullptr) return std::span<const std::string_view>();
  OwnNameCollector collector{&arena, &names, wanted, context, kOk};
  (void)fs.listNames(fs.context, directory, collectOwnName, &collector);
  RV_TRY(collector.status);
  return std::span<const std::string_view>(names.data(), names.size());
}

struct RecordWanted {
  const FileSystem* fs;
  std::string_view sidecarName;
};

// A manifest of this output left by a publication that did not end: the
// one it retired, or the one it staged, once its writer has gone.
bool isRecord(const void* context, const OwnName& parsed) {
  const auto& w = *static_cast<const RecordWanted*>(context);
  if (!keeps(parsed.kept, w.sidecarName)) return false;
  if (parsed.kind == OwnKind::retired) return true;
  return parsed.writer.pid != 0 && w.fs->writerGone != nullptr && w.fs->writerGone(w.fs->context, parsed.writer);
}

// A picture set aside by a publication that did not end.
bool isSetAside(const void*, const OwnName& parsed) {
  return parsed.kind == OwnKind::retired && isMediaName(parsed.kept);
}

}  // namespace

Status PreviousMedia::gatherRecords(DirectoryHandle outputDirectory, std::string_view sidecar,
                                    std::string_view folderUrl, const Limits& limits, const FileIdentity* input,
                                    Listings& listings) {
  const PathParts parts = splitDestination(sidecar);
  const RecordWanted wanted{&fs_, parts.name};
  RV_TRY_ASSIGN(std::span<const std::string_view> names, ownNamesIn(arena_, fs_, outputDirectory, isRecord, &wanted));
  if (names.empty()) return kOk;
  const std::string_view prefix = sidecar.substr(0, sidecar.size() - parts.name.size());
  RV_TRY(records_.reserve(names.size()));
  for (std::string_view name : names) {
    // Read only as a file of its own: a link could lead to anybody's.
    Result<NodeStatus> status = fs_.statusAt(fs_.context, outputDirectory, name);
    if (!status.ok() || status->kind != NodeKind::regular) continue;
    if (input != nullptr && status->identity == *input) continue;
    RV_TRY_ASSIGN(std::string_view path, concatBytes(arena_, prefix, name));
    RV_TRY_ASSIGN(MediaListing listing, listManifestMedia(arena_, fs_, path, folderUrl, limits));
    for (const ListedMedia& m : listing.media) RV_TRY(listings.add(m));
    // A staged file whose writer has gone is stale, whatever it holds; a
    // retired one is a manifest ravlin moved aside, or nobody's to delete.
    OwnName parsed;
    const bool staged = parseOwnName(name, &parsed) && parsed.kind == OwnKind::partial;
    if (staged || (listing.state == ListingState::read && status->links == 1)) {
      records_.pushUnchecked(Record{name, *status});
    }
  }
  return kOk;
}

// What a publication that did not end left in the media folder. Each
// picture it set aside that is still ravlin's goes with the previous
// media; any other goes back under its name when `publishing` (said in a
// note when it cannot), and stays as it is otherwise: nothing changes
// without overwrite. Publishing, the files staged there by writers that
// have gone are deleted too.
Status PreviousMedia::judgeSetAside(Listings& listings, Evidence& evidence, const FileIdentity* input,
                                    bool publishing) {
  if (publishing) removeStaleStagedFiles(fs_, folder_, {}, input, isMediaName);
  RV_TRY_ASSIGN(std::span<const std::string_view> names, ownNamesIn(arena_, fs_, folder_, isSetAside, nullptr));
  for (std::string_view name : names) {
    OwnName parsed;
    if (!parseOwnName(name, &parsed)) continue;
    RV_TRY_ASSIGN(Verdict v, judgeFile(name, parsed.kept, listings, evidence));
    RV_TRY(noteInput(name, v, input));
    if (v.ravlins) {
      RV_TRY_ASSIGN(std::string_view path, pathOf(name));
      RV_TRY(doomed_.push(Doomed{name, path, v.seen, parsed.kept}));
      continue;
    }
    if (!v.present || !publishing) continue;
    bool left = false;
    Status back = renameWithoutReplacing(fs_, folder_, name, parsed.kept, &left);
    if (back.ok()) continue;
    RV_TRY_ASSIGN(std::string_view path, pathOf(name));
    RV_TRY(kept_.push(KeptMedia{path, parsed.kept, KeptBecause::notRestored, back.error()}));
  }
  return kOk;
}

Status PreviousMedia::judge(DirectoryHandle outputDirectory, std::string_view output, std::string_view sidecar,
                            std::span<const std::string_view> replaced, const Limits& limits,
                            const DirectoryHandle* stagedIn, const FileIdentity* input, bool publishing) {
  RV_TRY_ASSIGN(MediaFolder folder, mediaFolderOf(arena_, output));
  RV_TRY_ASSIGN(MediaListing previous, listManifestMedia(arena_, fs_, sidecar, folder.url, limits));
  previous_ = previous.state;
  RV_TRY(replacing_.reserve(replaced.size()));
  for (size_t i = 0; i < replaced.size(); ++i) replacing_.pushUnchecked(Doomed{});
  const size_t slash = output.rfind('/');
  const std::string_view directoryPrefix = slash == std::string_view::npos ? std::string_view{} : output.substr(0, slash + 1);

  Evidence evidence(arena_);
  evidence.outputDirectory = outputDirectory;
  evidence.outputName = output.substr(slash == std::string_view::npos ? 0 : slash + 1);
  evidence.directoryPrefix = directoryPrefix;
  evidence.folderUrl = folder.url;
  evidence.limits = &limits;
  // The previous manifest's entries by name, and those of the manifests an
  // unfinished publication left, in scratch until judged.
  Listings listings(evidence.scratch);
  for (const ListedMedia& m : previous.media) RV_TRY(listings.add(m));
  RV_TRY(gatherRecords(outputDirectory, sidecar, folder.url, limits, input, listings));
  RV_TRY(records_.reserve(records_.size() + 1));  // the previous manifest, once retired

  folderName_ = folder.name;
  RV_TRY_ASSIGN(folderPath_, concatBytes(arena_, directoryPrefix, folder.name));
  RV_TRY_ASSIGN(folderPath_, concatBytes(arena_, folderPath_, "/"));
  if (fs_.openSubdirectory == nullptr || fs_.statusAt == nullptr || fs_.openReadAt == nullptr) return kOk;

  Result<DirectoryHandle> opened = fs_.openSubdirectory(fs_.context, outputDirectory, folder.name);
  Error unopened = opened.ok() ? Error::None : opened.error();
  if (opened.ok() && stagedIn != nullptr) {
    // One folder to judge in and to rename within: the staged media's,
    // when it is the media folder reached without a link.
    Result<NodeStatus> here = fs_.statusAt(fs_.context, *opened, ".");
    Result<NodeStatus> staged = fs_.statusAt(fs_.context, *stagedIn, ".");
    fs_.closeDirectory(fs_.context, *opened);
    if (here.ok() && staged.ok() && here->identity == staged->identity) {
      folder_ = *stagedIn;
      folderOpen_ = true;
      folderBorrowed_ = true;
    } else {
      unopened = Error::NotDir;
    }
  } else if (opened.ok()) {
    folder_ = *opened;
    folderOpen_ = true;
  } else if (unopened == Error::FileNotFound) {
    if (stagedIn == nullptr) return kOk;
    unopened = Error::NotDir;  // the staged media's folder is not there by that name
  }
  // A folder reached only through a link, or not a folder: nothing in it
  // is judged, so nothing in it goes.
  auto unjudged = [&](std::string_view name) -> Result<KeptMedia> {
    RV_TRY_ASSIGN(std::string_view path, pathOf(name));
    if (unopened == Error::NotDir) {
      return KeptMedia{path, folderPath_.substr(0, folderPath_.size() - 1), KeptBecause::folderNotFolder};
    }
    return KeptMedia{path, {}, KeptBecause::unreadable, unopened};
  };

  // First what a publication that did not end set aside: a picture put
  // back is then judged where it is, like any other.
  if (folderOpen_) RV_TRY(judgeSetAside(listings, evidence, input, publishing));

  // Where the new media go.
  HashMap<std::string_view, bool, BytesKeyHash> judged;
  judged.bind(&evidence.scratch, randomHashSeed());
  for (size_t i = 0; i < replaced.size(); ++i) {
    const std::string_view name = replaced[i];
    if (judged.find(name) == nullptr) RV_TRY(judged.insert(name, true).status());
    if (!folderOpen_) {
      // Looked for where the new file would go: in the staged media's
      // folder, else by its path.
      bool there;
      if (stagedIn != nullptr) {
        Result<NodeStatus> status = fs_.statusAt(fs_.context, *stagedIn, name);
        there = status.ok() || status.error() != Error::FileNotFound;
      } else {
        RV_TRY_ASSIGN(std::string_view path, pathOf(name));
        there = fs_.exists(fs_.context, path).ok();
      }
      if (there) {
        RV_TRY_ASSIGN(KeptMedia why, unjudged(name));
        RV_TRY(inTheWay_.push(why));
      }
      continue;
    }
    RV_TRY_ASSIGN(Verdict v, judgeFile(name, name, listings, evidence));
    RV_TRY(noteInput(name, v, input));
    if (v.ravlins) {
      RV_TRY_ASSIGN(std::string_view path, pathOf(name));
      replacing_[i] = Doomed{name, path, v.seen, name};
    } else if (v.present) {
      RV_TRY(inTheWay_.push(v.why));
    }
  }

  // The previous media the new output does not replace.
  for (std::string_view listed : listings.names) {
    if (judged.find(listed) != nullptr) continue;
    RV_TRY(judged.insert(listed, true).status());
    if (!folderOpen_) {
      RV_TRY_ASSIGN(KeptMedia why, unjudged(listed));
      RV_TRY(kept_.push(why));
      continue;
    }
    const std::string_view name = listed;  // lives in arena_, as every listing does
    RV_TRY_ASSIGN(Verdict v, judgeFile(name, name, listings, evidence));
    RV_TRY(noteInput(name, v, input));
    if (v.ravlins) {
      RV_TRY_ASSIGN(std::string_view path, pathOf(name));
      RV_TRY(doomed_.push(Doomed{name, path, v.seen, name}));
    } else if (v.present) {
      RV_TRY(kept_.push(v.why));
    }
  }
  // Neither the last looks nor retiring can fail for want of memory: a
  // file changed since it was judged joins its list without growing it.
  RV_TRY(inTheWay_.reserve(inTheWay_.size() + 1));
  return kept_.reserve(kept_.size() + doomed_.size());
}

// Whether the file judged ravlin's is still that file; `why` says what it
// is now when not. Swapped for another file, linked elsewhere or turned
// into a link since: that one is not ravlin's to delete or replace.
PreviousMedia::Again PreviousMedia::lookAgain(const Doomed& judged, KeptMedia& why) const {
  return lookAgainAt(judged.name, judged, why);
}

// The same, of the file now named `name`.
PreviousMedia::Again PreviousMedia::lookAgainAt(std::string_view name, const Doomed& judged, KeptMedia& why) const {
  Result<NodeStatus> now = fs_.statusAt(fs_.context, folder_, name);
  if (!now.ok() && now.error() == Error::FileNotFound) return Again::gone;
  why = KeptMedia{judged.path, {}, KeptBecause::changed, Error::None};
  if (!now.ok()) {
    why.because = KeptBecause::unreadable;
    why.error = now.error();
  } else if (now->kind == NodeKind::link) {
    why.because = KeptBecause::link;
  } else if (now->kind != NodeKind::regular) {
    why.because = KeptBecause::notRegularFile;
  } else if (now->sameFile(judged.seen) && now->links > 1) {
    why.because = KeptBecause::otherNames;
  } else if (now->sameFile(judged.seen)) {
    return Again::same;
  }
  return Again::other;
}

bool PreviousMedia::replaces(size_t index) const { return index < replacing_.size() && !replacing_[index].name.empty(); }

bool PreviousMedia::stillRavlins(size_t index) {
  if (!replaces(index)) return true;
  KeptMedia why;
  switch (lookAgain(replacing_[index], why)) {
    case Again::same: return true;
    case Again::gone:
      // Nothing to replace now: the name is free again, and a file that
      // appears there after this is no one's to replace.
      replacing_[index] = Doomed{};
      return true;
    case Again::other: break;
  }
  if (inTheWay_.size() < inTheWay_.capacity()) inTheWay_.pushUnchecked(why);
  return false;
}

// Deletes the file judged ravlin's unless it changed since or cannot be
// deleted: false with `why` filled then. A name looked at and then deleted
// could be another file by the deletion; a hidden name of this run's own
// cannot be taken over unseen.
bool PreviousMedia::retireOne(const Doomed& d, KeptMedia& why) {
  uint8_t bytes[8];
  if (!fs_.random(fs_.context, bytes, sizeof bytes)) {
    why = KeptMedia{d.path, {}, KeptBecause::undeletable, Error::SystemResources};
    return false;
  }
  char aside[kMaxOwnNameBytes];
  const std::string_view hidden(aside, ownNameFor(OwnKind::retired, d.mediaName, bytes, StagedWriter{}, aside));

  bool left = false;
  Status moved = fs_.renameNoReplace(fs_.context, folder_, d.name, hidden);
  // Where the file system cannot rename without replacing: nothing else
  // has a name of 64 random bits that no one has seen yet.
  if (moved.error() == Error::Unsupported) moved = fs_.renameReplace(fs_.context, folder_, d.name, hidden);
  if (!moved.ok()) {
    if (moved.error() == Error::FileNotFound) return true;
    why = KeptMedia{d.path, {}, KeptBecause::undeletable, moved.error()};
    return false;
  }
  switch (lookAgainAt(hidden, d, why)) {
    case Again::gone: return true;
    case Again::same: {
      Status removed = fs_.removeName(fs_.context, folder_, hidden);
      if (removed.ok()) return true;
      why = KeptMedia{d.path, {}, KeptBecause::undeletable, removed.error()};
      break;
    }
    case Again::other: break;
  }
  // Back under its name, never over a file that took the name meanwhile;
  // failing that it stays where it is, and the note says where.
  Status back = renameWithoutReplacing(fs_, folder_, hidden, d.name, &left);
  if (!back.ok()) {
    Result<std::string_view> where = pathOf(hidden);
    if (where.ok()) why.path = *where;
  }
  return false;
}

void PreviousMedia::retire(DirectoryHandle outputDirectory, bool folderUnused) {
  if (folderOpen_) {
    for (const Doomed& d : doomed_) {
      KeptMedia why;
      if (!retireOne(d, why) && kept_.size() < kept_.capacity()) kept_.pushUnchecked(why);
    }
    // The manifests that list them go only once their deletions are on
    // the disk: after a power cut, a picture back without them would be
    // nobody's.
    if (!doomed_.empty() && !records_.empty() && fs_.syncDirectory != nullptr) {
      (void)fs_.syncDirectory(fs_.context, folder_);
    }
    if (folderUnused && fs_.removeSubdirectory != nullptr) {
      (void)fs_.removeSubdirectory(fs_.context, outputDirectory, folderName_);
    }
  }
  for (const Record& r : records_) {
    if (!r.own) {
      // Not one put there since, under a name anyone could read off the
      // directory.
      Result<NodeStatus> now = fs_.statusAt(fs_.context, outputDirectory, r.name);
      if (!now.ok() || now->kind != NodeKind::regular || !now->sameFile(r.seen)) continue;
    }
    (void)fs_.removeName(fs_.context, outputDirectory, r.name);
  }
}

void PreviousMedia::retiredManifest(std::string_view name) {
  if (records_.size() < records_.capacity()) records_.pushUnchecked(Record{name, NodeStatus{}, true});
}

namespace {

constexpr Direction kCheckKindDirections[] = {{
    "Delete it yourself if nothing uses it",
    "I delete only a regular file with no other name, in a media folder reached without a link; links and other "
    "kinds of file may be someone else's. Check that no document refers to it first.",
}};
constexpr Direction kCheckNameDirections[] = {{
    "Delete it yourself if nothing uses it",
    "I delete only the names I give media (image-N with an image extension); this file may be someone else's. "
    "Check that no document refers to it first.",
}};
constexpr Direction kCheckBytesDirections[] = {{
    "Delete it yourself if nothing uses it",
    "I delete only media whose bytes are still those the manifest recorded; this file was changed since, or its "
    "manifest gives no digest to check it against. Check that no document refers to it first.",
}};
constexpr Direction kCheckAccessDirections[] = {{
    "Check the file's permissions",
    "I could not check this file. Make it readable and convert again with --overwrite, or delete it yourself if "
    "no document refers to it.",
}};
constexpr Direction kDeleteAgainDirections[] = {{
    "Delete it yourself if nothing uses it",
    "I could not delete this file. Check that no document refers to it, then delete it yourself once the cause "
    "in the error above is corrected (the folder's permissions, a read-only file system).",
}};
constexpr Direction kRepairOtherDirections[] = {{
    "Repair or remove the other manifest",
    "Another output's manifest shares this media folder and could not be read, so I cannot tell whether it uses "
    "this file. Convert that output again or remove its manifest, then run this command again.",
}};

constexpr Direction kPutBackDirections[] = {{
    "Put it back yourself",
    "Give it back the name it had once nothing else needs that name, or delete it if no document refers to it.",
}};

struct KeptWords {
  std::string_view reason;
  std::span<const Direction> directions;
};

KeptWords wordsFor(KeptBecause because) {
  switch (because) {
    case KeptBecause::notRegularFile: return {"is not a regular file", kCheckKindDirections};
    case KeptBecause::link: return {"is a symbolic link", kCheckKindDirections};
    case KeptBecause::otherNames: return {"has other names (hard links)", kCheckKindDirections};
    case KeptBecause::foreignName: return {"does not have a name I give media", kCheckNameDirections};
    case KeptBecause::noDigest: return {"has no digest in that manifest to check it against", kCheckBytesDirections};
    case KeptBecause::changed: return {"no longer holds the bytes that manifest recorded", kCheckBytesDirections};
    case KeptBecause::unreadable: return {"could not be checked", kCheckAccessDirections};
    case KeptBecause::folderNotFolder: return {"is in", kCheckKindDirections};
    case KeptBecause::shared: return {"is also listed by", {}};
    case KeptBecause::otherUnreadable: return {"may be listed by", kRepairOtherDirections};
    case KeptBecause::undeletable: return {"could not be deleted", kDeleteAgainDirections};
    case KeptBecause::notRestored: return {"", kPutBackDirections};
    case KeptBecause::notListed:
    case KeptBecause::noManifest:
    case KeptBecause::manifestUnreadable: break;  // a listed file is judged, never these
  }
  return {"could not be checked", kCheckAccessDirections};
}

constexpr Direction kMoveUnprovenDirections[] = {{
    "Move the file out of the way",
    "I replace only media I can tell I wrote for this output: listed by its previous manifest and still holding "
    "the bytes recorded there. If the file is yours, move it out of the media folder or give -o another name; if "
    "it is left from a conversion that did not finish, delete it. Then run the command again.",
}};
constexpr Direction kMoveKindDirections[] = {{
    "Move the file out of the way",
    "I replace only a regular file with no other name, in a media folder reached without a link; links and other "
    "kinds of file may be someone else's. Move it out of the media folder or give -o another name, then run the "
    "command again.",
}};
constexpr Direction kOwnNameDirections[] = {{
    "Give this output a name of its own",
    "Outputs with one stem in one folder (report.md and report.markdown) share one media folder, and the other "
    "output uses this file: replacing it would change that output's picture. Give -o a name with another stem, or "
    "another folder, then run the command again.",
}};
constexpr Direction kCheckAccessAgainDirections[] = {{
    "Check the file's permissions",
    "I could not check this file. Make it readable and run the command again, or move it out of the media folder.",
}};

// Why a file is in the way, after "`<path>` is in the way of a picture of
// `<output>`: ". {O} stands for the output, {X} for the other path, {E}
// for the error's name.
KeptWords inTheWayWordsFor(KeptBecause because) {
  switch (because) {
    case KeptBecause::notRegularFile: return {"it is not a regular file", kMoveKindDirections};
    case KeptBecause::link: return {"it is a symbolic link", kMoveKindDirections};
    case KeptBecause::otherNames: return {"it has other names (hard links)", kMoveKindDirections};
    case KeptBecause::folderNotFolder: return {"it is in `{X}`, which is a link or not a folder", kMoveKindDirections};
    case KeptBecause::foreignName: return {"its name is not one I give media", kMoveUnprovenDirections};
    case KeptBecause::noDigest:
      return {"the previous manifest of `{O}` records no digest to check it against", kMoveUnprovenDirections};
    case KeptBecause::changed:
      return {"it no longer holds the bytes the previous manifest of `{O}` recorded", kMoveUnprovenDirections};
    case KeptBecause::notListed: return {"the previous manifest of `{O}` does not list it", kMoveUnprovenDirections};
    case KeptBecause::noManifest: return {"`{O}` has no manifest to list it", kMoveUnprovenDirections};
    case KeptBecause::manifestUnreadable:
      return {"I could not read the previous manifest of `{O}`", kMoveUnprovenDirections};
    case KeptBecause::shared: return {"`{X}` lists it too", kOwnNameDirections};
    case KeptBecause::otherUnreadable:
      return {"`{X}` may list it, and I could not read that manifest", kRepairOtherDirections};
    case KeptBecause::unreadable:
    case KeptBecause::undeletable:
    case KeptBecause::notRestored: break;  // only of a file to delete
  }
  return {"I could not check it ({E})", kCheckAccessAgainDirections};
}

// What a report on one media file shows, and its text so far.
struct MediaText {
  explicit MediaText(Arena& arena) : text(&arena) {}
  void add(std::string_view piece) {
    if (status.ok()) status = text.append(piece);
  }

  std::string_view path, output, other;
  ByteBuffer text;
  Status status = kOk;
};

Status startMediaText(Arena& arena, const KeptMedia& file, std::string_view output, MediaText& m) {
  RV_TRY_ASSIGN(m.path, displayText(arena, file.path));
  RV_TRY_ASSIGN(m.output, displayText(arena, output));
  RV_TRY_ASSIGN(m.other, displayText(arena, file.other));
  m.add("`");
  m.add(m.path);
  return kOk;
}

Report mediaReport(const MediaText& m, std::string_view operation, std::span<const Direction> directions) {
  Report r;
  r.problem = m.text.view();
  r.hasLocation = true;
  r.location = Location::path(m.path, operation);
  r.directions = directions;
  r.count = 1;
  r.exitClass = ExitClass::Conversion;
  return r;
}

}  // namespace

Result<Report> reportMediaKept(Arena& arena, const KeptMedia& kept, std::string_view output) {
  MediaText m(arena);
  RV_TRY(startMediaText(arena, kept, output, m));
  const KeptWords words = wordsFor(kept.because);
  if (kept.because == KeptBecause::notRestored) {
    m.add("`, a picture that an unfinished publication of `");
    m.add(m.output);
    m.add("` set aside, is not one I can tell I wrote, and I could not give it back its name `");
    m.add(m.other);
    m.add("`");
  } else {
    m.add("`, which the previous manifest of `");
    m.add(m.output);
    m.add("` listed, ");
    m.add(words.reason);
    if (!m.other.empty()) {
      m.add(" `");
      m.add(m.other);
      m.add("`");
      if (kept.because == KeptBecause::otherUnreadable) m.add(", which I could not read");
      if (kept.because == KeptBecause::folderNotFolder) m.add(", which is a link or not a folder");
    }
    if (kept.because == KeptBecause::unreadable && kept.error != Error::None) {
      m.add(" (");
      m.add(errorName(kept.error));
      m.add(")");
    }
  }
  if (kept.because == KeptBecause::undeletable || kept.because == KeptBecause::notRestored) {
    m.add(": the operating system reported `");
    m.add(errorName(kept.error));
    m.add("`.");
  } else {
    m.add(", so I did not delete it.");
  }
  RV_TRY(m.status);
  Report r = mediaReport(m, "retire the previous media", words.directions);
  r.code = "core.media-kept";
  r.title = "PREVIOUS MEDIA KEPT";
  r.consequence = kept.because == KeptBecause::shared ? "The file stays for the other output that lists it."
                  : kept.because == KeptBecause::notRestored
                      ? "The file stays under that hidden name; the new output does not refer to it."
                      : "The file stays in the media folder; the new output does not refer to it.";
  r.severity = Severity::Note;
  return r;
}

Result<Report> reportMediaInTheWay(Arena& arena, const KeptMedia& inTheWay, std::string_view output,
                                   bool committing) {
  MediaText m(arena);
  RV_TRY(startMediaText(arena, inTheWay, output, m));
  const KeptWords words = inTheWayWordsFor(inTheWay.because);
  m.add("` is in the way of a picture of `");
  m.add(m.output);
  m.add("`: ");
  for (std::string_view rest = words.reason; !rest.empty();) {
    const size_t brace = rest.find('{');
    m.add(rest.substr(0, brace));
    if (brace == std::string_view::npos) break;
    const char which = rest[brace + 1];
    m.add(which == 'O' ? m.output : which == 'X' ? m.other : errorName(inTheWay.error));
    rest.remove_prefix(brace + 3);
  }
  m.add(", so I did not replace it.");
  RV_TRY(m.status);
  Report r = mediaReport(m, "replace a media file", words.directions);
  r.code = "core.media-in-the-way";
  r.title = "A MEDIA FILE IS IN THE WAY";
  r.consequence = committing ? "The conversion stopped while publishing: the file is untouched, but the output has "
                               "no manifest now; it is unfinished until converted again."
                             : "Nothing was published or changed; the new conversion was discarded.";
  r.severity = Severity::Error;
  return r;
}

}  // namespace ravlin
