// What an overwrite does with the media files of the output it replaces,
// and with the files already where its own media go.
//
// The previous output's manifest names its media, but that manifest is
// outside input (anyone may edit it) and the files in the media folder may
// have changed since it was written; two outputs with one stem in one
// directory ("report.md" and "report.markdown") also share one media
// folder. So a file goes, deleted or renamed over, only when ravlin can
// tell it is still the one it wrote for this output and no other output
// uses it: a regular file with no other name, named as media naming names
// media, that the previous manifest lists, whose bytes still hash to the
// digest that manifest records, and that no other manifest beside the
// output (same folder, same stem) lists. A listed file that fails this
// stays, and is said in a note; a file in the way of a new one stops the
// publication before anything is changed.
//
// A publication that did not end (killed, or failed once it had begun to
// change the output) leaves the manifests it worked from under hidden
// names of their own (platform/own_names.h) beside the output: the one it
// replaced, retired, and the one it staged. What they list counts as the
// previous manifest's media: the next publication replaces or deletes
// those files on the same terms, finishes deleting the pictures it had set
// aside, puts back under its name a picture set aside that is not ravlin's
// after all, and then deletes those manifests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
#include "output/sidecar.h"
#include "platform/file_system.h"

namespace ravlin {

// Why a listed media file stays.
enum class KeptBecause : uint8_t {
  notRegularFile,     // a directory, a pipe, a device
  link,               // a symbolic link
  otherNames,         // a hard link: the file has other names as well
  foreignName,        // not a name media naming gives
  noDigest,           // the manifest records no digest to check it against
  changed,            // its bytes are no longer those the manifest recorded
  unreadable,         // it could not be inspected or read
  folderNotFolder,    // the media folder is a link, or not a folder
  shared,             // another manifest beside the output lists it
  otherUnreadable,    // another manifest beside the output could not be read
  undeletable,        // the deletion failed (`error` says why)
  // Only of a file in the way of a new one, which the previous manifest
  // need not list:
  notListed,           // that manifest does not list it
  noManifest,          // the output has no previous manifest
  manifestUnreadable,  // the previous manifest could not be read
  // Only of a picture an unfinished publication set aside that is not
  // ravlin's after all, and could not go back under its name (`other`):
  notRestored,
};

struct KeptMedia {
  std::string_view path;  // the file, as the file system was asked
  // shared, otherUnreadable: that manifest's path; folderNotFolder: the
  // folder; notRestored: the name it had
  std::string_view other;
  KeptBecause because = KeptBecause::unreadable;
  Error error = Error::None;  // unreadable: what the file system said
};

// The files an output's publication would delete or replace, judged before
// the new output is put in place; the previous media are deleted after
// (retire). Holds the media folder open in between; the destructor closes
// it.
class PreviousMedia {
 public:
  PreviousMedia(const FileSystem& fs, Arena& arena);
  ~PreviousMedia();
  PreviousMedia(const PreviousMedia&) = delete;
  PreviousMedia& operator=(const PreviousMedia&) = delete;

  // Reads the manifest at `sidecar` (the previous output's, still in
  // place; missing or unreadable, it lists nothing) and judges, in the
  // media folder of `output`: each file already where the new output's
  // media go (`replaced`, names within the folder), which may be replaced
  // only when it is ravlin's as above, else it is in the way; and each
  // file the manifest lists that the new output does not replace, to be
  // retired. `outputDirectory` is the output's directory, open.
  // `stagedIn`: the folder the new media were staged in and are renamed
  // within (null when there are none); files are judged and deleted in it,
  // so that what is judged is what is replaced, and only when it is the
  // media folder reached without a link. `input`: the file being converted
  // (null for none), which nothing judged may be (inputAmong). The
  // manifests an unfinished publication of this output left count with
  // the previous one; with `publishing` (the caller holds the directory's
  // lock and goes on to publish), a picture it set aside that is not
  // ravlin's goes back under its name first. OutOfMemory is the only
  // error.
  [[nodiscard]] Status judge(DirectoryHandle outputDirectory, std::string_view output, std::string_view sidecar,
                             std::span<const std::string_view> replaced, const Limits& limits,
                             const DirectoryHandle* stagedIn = nullptr, const FileIdentity* input = nullptr,
                             bool publishing = false);

  // The path of a file judged (where a new picture goes, or a picture of
  // the previous output) that is the input (device and inode); empty when
  // none is. The previous output's own picture may be what is being
  // converted: deleting or replacing it would take the source away.
  std::string_view inputAmong() const { return inputAmong_; }

  // Whether the new media file `index` of `replaced` goes over a file
  // judged ravlin's; otherwise its name was free.
  bool replaces(size_t index) const;

  // Just before that file is renamed over: whether it is still the one
  // judged. If it is gone, the name counts as free from then on; if it is
  // another, it joins inTheWay and false is returned.
  bool stillRavlins(size_t index);

  // Once the new manifest is in place: deletes the files judged ravlin's,
  // unless one was changed since or cannot be deleted (it is kept then,
  // with a note), and the media folder when `folderUnused` and that empties
  // it. Each file is first moved to a hidden name of its own and looked at
  // there, so that the file looked at is the file deleted; one that is not
  // ravlin's after all goes back. Then, those deletions on the disk, the
  // manifests an unfinished publication left, as far as they are still the
  // files judged. Best effort: the new output is complete without it.
  void retire(DirectoryHandle outputDirectory, bool folderUnused);

  // The previous manifest, moved by the publication to the hidden name
  // `name` (retired) in the output's directory: deleted last by retire.
  // Call after judge, at most once.
  void retiredManifest(std::string_view name);

  // The previous media kept, each for a "core.media-kept" note.
  std::span<const KeptMedia> kept() const { return kept_.span(); }
  // The files where the new media would go that are not ravlin's to
  // replace, each for a "core.media-in-the-way" error.
  std::span<const KeptMedia> inTheWay() const { return inTheWay_.span(); }

 private:
  struct Doomed {
    std::string_view name;  // within the folder
    std::string_view path;
    NodeStatus seen;  // when it was judged
    std::string_view mediaName;  // the name it had, when `name` is one set aside
  };
  // A manifest an unfinished publication left, in the output's directory.
  struct Record {
    std::string_view name;
    NodeStatus seen;
    bool own = false;  // this publication's: no one else knows its name
  };
  struct Evidence;
  struct Listings;
  struct Verdict;

  Result<std::string_view> pathOf(std::string_view name);
  Status gatherRecords(DirectoryHandle outputDirectory, std::string_view sidecar, std::string_view folderUrl,
                       const Limits& limits, const FileIdentity* input, Listings& listings);
  Status judgeSetAside(Listings& listings, Evidence& evidence, const FileIdentity* input, bool publishing);
  Result<Verdict> judgeFile(std::string_view name, std::string_view mediaName, const Listings& listings,
                            Evidence& evidence);
  Status noteInput(std::string_view name, const Verdict& v, const FileIdentity* input);
  enum class Again : uint8_t { same, gone, other };
  Again lookAgain(const Doomed& judged, KeptMedia& why) const;
  Again lookAgainAt(std::string_view name, const Doomed& judged, KeptMedia& why) const;
  bool retireOne(const Doomed& doomed, KeptMedia& why);

  const FileSystem& fs_;
  Arena& arena_;
  std::string_view folderPath_;  // as the file system is asked, "/" ended
  std::string_view folderName_;
  DirectoryHandle folder_;
  bool folderOpen_ = false;
  bool folderBorrowed_ = false;  // the staged media's folder, the caller's to close
  ListingState previous_ = ListingState::absent;
  Vec<Doomed> doomed_;
  Vec<Record> records_;
  Vec<KeptMedia> kept_;
  // By index of `replaced`: the file judged ravlin's there (empty name when
  // the name was free).
  Vec<Doomed> replacing_;
  Vec<KeptMedia> inTheWay_;
  std::string_view inputAmong_;
};

// "core.media-kept", a note for one kept file of the previous output of
// `output`. Texts come from `arena`; paths that are not valid UTF-8 are
// shown with U+FFFD. OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportMediaKept(Arena& arena, const KeptMedia& kept, std::string_view output);

// "core.media-in-the-way", the error for a file where a new media file of
// `output` would go that is not ravlin's to replace. `committing`: found
// only once the commit had begun (the previous manifest already gone), not
// before anything changed. Texts as for reportMediaKept.
[[nodiscard]] Result<Report> reportMediaInTheWay(Arena& arena, const KeptMedia& inTheWay, std::string_view output,
                                                 bool committing);

}  // namespace ravlin
