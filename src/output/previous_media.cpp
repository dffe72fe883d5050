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

// "image-<N>.<ext>" as media naming writes a name: N from 1 without
// leading zeros, ext one it gives a MIME type, or "bin".
bool isMediaName(std::string_view name) {
  if (!name.starts_with("image-")) return false;
  name.remove_prefix(6);
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits > 20 || name[0] == '0' || digits == name.size() || name[digits] != '.') return false;
  const std::string_view extension = name.substr(digits + 1);
  if (extension == "bin") return true;
  for (const MimeExtension& row : kMimeExtensionTable) {
    if (row.extension == extension) return true;
  }
  return false;
}

// Whether the file open as `file` holds bytes whose digest is `digest`.
Result<bool> holdsDigest(const FileSystem& fs, FileHandle file, std::string_view digest) {
  Blake3Hasher hasher;
  uint8_t buffer[64 * 1024];
  for (uint64_t offset = 0;;) {
    RV_TRY_ASSIGN(size_t got, fs.readAt(fs.context, file, offset, buffer, sizeof buffer));
    if (got == 0) break;
    hasher.update(buffer, got);
    offset += got;
  }
  char hex[kDigestHexLength];
  hasher.finishHex(hex);
  return digest == std::string_view(hex, kDigestHexLength);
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
    : fs_(fs), arena_(arena), doomed_(&arena), kept_(&arena) {}

PreviousMedia::~PreviousMedia() {
  if (folderOpen_) fs_.closeDirectory(fs_.context, folder_);
}

Status PreviousMedia::keep(std::string_view name, KeptBecause because, Error error, std::string_view other) {
  RV_TRY_ASSIGN(std::string_view path, concatBytes(arena_, folderPath_, name));
  return kept_.push(KeptMedia{path, other, because, error});
}

Status PreviousMedia::judge(DirectoryHandle outputDirectory, std::string_view output, std::string_view sidecar,
                            std::span<const std::string_view> replaced, const Limits& limits) {
  RV_TRY_ASSIGN(MediaFolder folder, mediaFolderOf(arena_, output));
  RV_TRY_ASSIGN(MediaListing previous, listManifestMedia(arena_, fs_, sidecar, folder.url, limits));
  if (previous.media.empty()) return kOk;
  const size_t slash = output.rfind('/');
  const std::string_view directoryPrefix = slash == std::string_view::npos ? std::string_view{} : output.substr(0, slash + 1);
  folderName_ = folder.name;
  RV_TRY_ASSIGN(folderPath_, concatBytes(arena_, directoryPrefix, folder.name));
  RV_TRY_ASSIGN(folderPath_, concatBytes(arena_, folderPath_, "/"));
  if (fs_.openSubdirectory == nullptr || fs_.statusAt == nullptr || fs_.openReadAt == nullptr) return kOk;

  // The names that stay whatever the files hold: the new output's own, and
  // those another output's manifest lists (mapped to that manifest). Kept in
  // scratch, with the other manifests' listings, until judged.
  Arena scratch(arena_.backing());
  HashMap<std::string_view, std::string_view, BytesKeyHash> listedElsewhere;
  listedElsewhere.bind(&scratch, randomHashSeed());
  for (std::string_view name : replaced) {
    if (listedElsewhere.find(name) == nullptr) RV_TRY(listedElsewhere.insert(name, std::string_view{}).status());
  }
  const std::string_view outputName = output.substr(slash == std::string_view::npos ? 0 : slash + 1);
  // Without a listing of the directory no other manifest can be ruled out.
  Error unlisted = Error::None;
  RV_TRY_ASSIGN(std::span<const std::string_view> others,
                otherManifests(scratch, fs_, outputDirectory, outputName, folder.name, unlisted));
  std::string_view unreadableOther;
  for (std::string_view name : others) {
    RV_TRY_ASSIGN(std::string_view path, concatBytes(arena_, directoryPrefix, name));
    RV_TRY_ASSIGN(MediaListing listing, listManifestMedia(scratch, fs_, path, folder.url, limits));
    if (listing.state == ListingState::unreadable && unreadableOther.empty()) unreadableOther = path;
    for (const ListedMedia& m : listing.media) {
      if (listedElsewhere.find(m.name) == nullptr) RV_TRY(listedElsewhere.insert(m.name, path).status());
    }
  }

  Result<DirectoryHandle> opened = fs_.openSubdirectory(fs_.context, outputDirectory, folder.name);
  if (!opened.ok() && opened.error() == Error::FileNotFound) return kOk;
  if (opened.ok()) {
    folder_ = *opened;
    folderOpen_ = true;
  }

  HashMap<std::string_view, bool, BytesKeyHash> judged;
  judged.bind(&scratch, randomHashSeed());
  for (const ListedMedia& m : previous.media) {
    if (judged.find(m.name) != nullptr) continue;
    RV_TRY(judged.insert(m.name, true).status());
    if (const std::string_view* other = listedElsewhere.find(m.name)) {
      // The new output's own file replaced it; nothing to say.
      if (other->empty()) continue;
    }
    // A folder reached only through a link, or not a folder: nothing in it
    // is judged, so nothing in it goes.
    if (!folderOpen_) {
      if (opened.error() == Error::NotDir) {
        RV_TRY(keep(m.name, KeptBecause::folderNotFolder, Error::None,
                    folderPath_.substr(0, folderPath_.size() - 1)));
      } else {
        RV_TRY(keep(m.name, KeptBecause::unreadable, opened.error()));
      }
      continue;
    }
    Result<NodeStatus> status = fs_.statusAt(fs_.context, folder_, m.name);
    if (!status.ok()) {
      if (status.error() == Error::OutOfMemory) return Error::OutOfMemory;
      if (status.error() != Error::FileNotFound) RV_TRY(keep(m.name, KeptBecause::unreadable, status.error()));
      continue;
    }
    if (const std::string_view* other = listedElsewhere.find(m.name)) {
      RV_TRY(keep(m.name, KeptBecause::shared, Error::None, *other));
      continue;
    }
    if (unlisted != Error::None) {
      RV_TRY(keep(m.name, KeptBecause::unreadable, unlisted));
      continue;
    }
    if (status->kind == NodeKind::link) {
      RV_TRY(keep(m.name, KeptBecause::link));
      continue;
    }
    if (status->kind != NodeKind::regular) {
      RV_TRY(keep(m.name, KeptBecause::notRegularFile));
      continue;
    }
    if (status->links > 1) {
      RV_TRY(keep(m.name, KeptBecause::otherNames));
      continue;
    }
    if (!isMediaName(m.name)) {
      RV_TRY(keep(m.name, KeptBecause::foreignName));
      continue;
    }
    if (!unreadableOther.empty()) {
      RV_TRY(keep(m.name, KeptBecause::otherUnreadable, Error::None, unreadableOther));
      continue;
    }
    if (m.digest.empty()) {
      RV_TRY(keep(m.name, KeptBecause::noDigest));
      continue;
    }
    Result<FileHandle> file = fs_.openReadAt(fs_.context, folder_, m.name);
    if (!file.ok()) {
      if (file.error() == Error::OutOfMemory) return Error::OutOfMemory;
      RV_TRY(keep(m.name, KeptBecause::unreadable, file.error()));
      continue;
    }
    Result<FileIdentity> identity = fs_.fileIdentity(fs_.context, *file);
    Result<bool> same = identity.ok() && *identity == status->identity ? holdsDigest(fs_, *file, m.digest)
                                                                      : Result<bool>(false);
    (void)fs_.closeFile(fs_.context, *file);  // only read
    if (!same.ok()) {
      RV_TRY(keep(m.name, KeptBecause::unreadable, same.error()));
    } else if (!*same) {
      RV_TRY(keep(m.name, KeptBecause::changed));
    } else {
      RV_TRY_ASSIGN(std::string_view path, concatBytes(arena_, folderPath_, m.name));
      RV_TRY(doomed_.push(Doomed{m.name, path, *status}));
    }
  }
  // Retiring cannot fail for want of memory: a file changed since it was
  // judged joins the kept ones without growing the list.
  return kept_.reserve(kept_.size() + doomed_.size());
}

void PreviousMedia::retire(DirectoryHandle outputDirectory, bool folderUnused) {
  if (!folderOpen_) return;
  for (const Doomed& d : doomed_) {
    // Swapped for another file, linked elsewhere or turned into a link since
    // it was judged: that one is not ravlin's to delete.
    Result<NodeStatus> now = fs_.statusAt(fs_.context, folder_, d.name);
    if (!now.ok() && now.error() == Error::FileNotFound) continue;
    KeptMedia kept{d.path, {}, KeptBecause::changed, Error::None};
    if (!now.ok()) {
      kept.because = KeptBecause::unreadable;
      kept.error = now.error();
    } else if (now->kind == NodeKind::link) {
      kept.because = KeptBecause::link;
    } else if (now->kind != NodeKind::regular) {
      kept.because = KeptBecause::notRegularFile;
    } else if (now->sameFile(d.seen) && now->links > 1) {
      kept.because = KeptBecause::otherNames;
    } else if (now->sameFile(d.seen)) {
      (void)fs_.removeName(fs_.context, folder_, d.name);
      continue;
    }
    if (kept_.size() < kept_.capacity()) kept_.pushUnchecked(kept);
  }
  if (folderUnused && fs_.removeSubdirectory != nullptr) {
    (void)fs_.removeSubdirectory(fs_.context, outputDirectory, folderName_);
  }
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
constexpr Direction kRepairOtherDirections[] = {{
    "Repair or remove the other manifest",
    "Another output's manifest shares this media folder and could not be read, so I cannot tell whether it uses "
    "this file. Convert that output again or remove its manifest, then run this command again.",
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
  }
  return {"could not be checked", kCheckAccessDirections};
}

}  // namespace

Result<Report> reportMediaKept(Arena& arena, const KeptMedia& kept, std::string_view output) {
  RV_TRY_ASSIGN(std::string_view path, displayText(arena, kept.path));
  RV_TRY_ASSIGN(std::string_view shownOutput, displayText(arena, output));
  RV_TRY_ASSIGN(std::string_view other, displayText(arena, kept.other));
  const KeptWords words = wordsFor(kept.because);
  ByteBuffer text(&arena);
  Status s = kOk;
  auto add = [&](std::string_view piece) {
    if (s.ok()) s = text.append(piece);
  };
  add("`");
  add(path);
  add("`, which the previous manifest of `");
  add(shownOutput);
  add("` listed, ");
  add(words.reason);
  if (!other.empty()) {
    add(" `");
    add(other);
    add("`");
    if (kept.because == KeptBecause::otherUnreadable) add(", which I could not read");
    if (kept.because == KeptBecause::folderNotFolder) add(", which is a link or not a folder");
  }
  if (kept.because == KeptBecause::unreadable && kept.error != Error::None) {
    add(" (");
    add(errorName(kept.error));
    add(")");
  }
  add(", so I did not delete it.");
  RV_TRY(s);
  Report r;
  r.code = "core.media-kept";
  r.title = "PREVIOUS MEDIA KEPT";
  r.problem = text.view();
  r.consequence = kept.because == KeptBecause::shared
                      ? "The file stays for the other output that lists it."
                      : "The file stays in the media folder; the new output does not refer to it.";
  r.hasLocation = true;
  r.location = Location::path(path, "retire the previous media");
  r.directions = words.directions;
  r.count = 1;
  r.severity = Severity::Note;
  r.exitClass = ExitClass::Conversion;
  return r;
}

}  // namespace ravlin
