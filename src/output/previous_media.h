// What an overwrite does with the media files of the output it replaces.
//
// The previous output's manifest names its media, but that manifest is
// outside input (anyone may edit it) and the files in the media folder may
// have changed since it was written; two outputs with one stem in one
// directory ("report.md" and "report.markdown") also share one media
// folder. So a file the previous manifest lists goes only when ravlin can
// tell it is still the one it wrote and no other output uses it: a regular
// file with no other name, named as media naming names media, whose bytes
// still hash to the digest that manifest records, and that no other
// manifest beside the output (same folder, same stem) lists. Everything
// else stays, and is said in a note.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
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
};

struct KeptMedia {
  std::string_view path;  // the file, as the file system was asked
  std::string_view other;  // shared, otherUnreadable: that manifest's path; folderNotFolder: the folder
  KeptBecause because = KeptBecause::unreadable;
  Error error = Error::None;  // unreadable: what the file system said
};

// The previous output's media files, judged before the new output is put in
// place and deleted after (retire). Holds its media folder open in between;
// the destructor closes it.
class PreviousMedia {
 public:
  PreviousMedia(const FileSystem& fs, Arena& arena);
  ~PreviousMedia();
  PreviousMedia(const PreviousMedia&) = delete;
  PreviousMedia& operator=(const PreviousMedia&) = delete;

  // Reads the manifest at `sidecar` (the previous output's, still in
  // place) and judges each media file it lists in the folder of `output`,
  // except the names in `replaced` (the new output's own media, which
  // replace them). `outputDirectory` is the output's directory, open. A
  // manifest that is missing or unreadable lists nothing. OutOfMemory is
  // the only error.
  [[nodiscard]] Status judge(DirectoryHandle outputDirectory, std::string_view output, std::string_view sidecar,
                             std::span<const std::string_view> replaced, const Limits& limits);

  // Once the new manifest is in place: deletes the files judged ravlin's,
  // unless one was changed since (it is kept then), and the media folder
  // when `folderUnused` and that empties it. Best effort: the new output is
  // complete without it.
  void retire(DirectoryHandle outputDirectory, bool folderUnused);

  std::span<const KeptMedia> kept() const { return kept_.span(); }

 private:
  struct Doomed {
    std::string_view name;  // within the folder
    std::string_view path;
    NodeStatus seen;  // when it was judged
  };

  Status keep(std::string_view name, KeptBecause because, Error error = Error::None,
              std::string_view other = {});

  const FileSystem& fs_;
  Arena& arena_;
  std::string_view folderPath_;  // as the file system is asked, "/" ended
  std::string_view folderName_;
  DirectoryHandle folder_;
  bool folderOpen_ = false;
  Vec<Doomed> doomed_;
  Vec<KeptMedia> kept_;
};

// "core.media-kept", a note for one kept file of the previous output of
// `output`. Texts come from `arena`; paths that are not valid UTF-8 are
// shown with U+FFFD. OutOfMemory is the only error.
[[nodiscard]] Result<Report> reportMediaKept(Arena& arena, const KeptMedia& kept, std::string_view output);

}  // namespace ravlin
