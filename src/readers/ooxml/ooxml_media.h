// Pictures of a package: their MIME type, and their bytes registered as
// media once per archive path, whichever reader meets them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/zip.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/limits.h"
#include "core/result.h"
#include "document/builder.h"
#include "readers/refused_media.h"

namespace ravlin {

// The MIME type of a picture by the extension of its path, in any letter
// case: PNG, JPEG, GIF, BMP, TIFF, SVG, EMF and WMF; anything else is
// "application/octet-stream".
std::string_view packageImageMime(std::string_view path);

// What became of a picture's bytes.
enum class PackageMedia : uint8_t {
  registered = 0,  // registered now or before
  missing,         // no entry of that name
  atLimit,         // refused by an archive or a media limit
  unreadable,      // damaged or empty
  heldTwice,       // its name held by two entries of other bytes: which is meant cannot be told
};

// Archive paths whose bytes could not be registered, with why (the
// PackageMedia value), so that a picture shown many times is expanded once.
using FailedMedia = HashMap<std::string_view, uint8_t, BytesKeyHash>;

// Whether a picture whose bytes came to `media` is shown as an image: one
// refused at a limit or damaged has no file to link to. A missing one keeps
// its name, as its missing-part report says.
inline bool pictureLinked(PackageMedia media) {
  return media == PackageMedia::registered || media == PackageMedia::missing;
}

// A picture entry's bytes, read to be registered (`media` registered, the
// bytes non-empty), or why it has none (`media` unreadable, heldTwice or
// atLimit, the bytes empty).
struct PictureBytes {
  PackageMedia media = PackageMedia::registered;
  std::span<const uint8_t> bytes;
};

// Whether `bytes` begin as a PNG file and end before its IEND chunk: the
// rest of the picture was cut off. Bytes of any other format are not judged.
bool pngEndsEarly(std::span<const uint8_t> bytes);

// Extracts the picture `entry` into `scratch`: damaged, empty or a PNG cut
// short (pngEndsEarly) it is unreadable, held twice when its name is (zipNameHeldTwice); one refused
// at an archive limit is counted in `refused`, the builder's limit record
// left as it was. Error: OutOfMemory.
[[nodiscard]] Result<PictureBytes> readPackagePicture(ZipArchive& archive, Arena& scratch, const ZipEntry& entry,
                                                      const Limits& limits, RefusedMedia& refused);

// Registers the entry named `path` as the medium of that name, with `mime`.
// A name already registered, or already in `failed`, reads nothing again.
// The bytes are extracted into `scratch` (the builder keeps its own copy);
// a failure is remembered in `failed` with a copy of the path in `keys`,
// except a missing entry. A picture refused at a limit, now or before, is
// counted in `refused`; the limit leaves the builder's limit record as it
// was, since the conversion goes on without the picture. Errors:
// OutOfMemory, or an error of addMediaResource other than LimitExceeded.
[[nodiscard]] Result<PackageMedia> registerPackageMedia(DocumentBuilder& builder, ZipArchive& archive, Arena& scratch,
                                                        const Limits& limits, FailedMedia& failed, Arena& keys,
                                                        std::string_view path, std::string_view mime,
                                                        RefusedMedia& refused);

}  // namespace ravlin
