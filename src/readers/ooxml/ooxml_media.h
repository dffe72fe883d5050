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
#include "core/report.h"
#include "core/result.h"
#include "document/builder.h"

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
};

// Archive paths whose bytes could not be registered, with why (the
// PackageMedia value), so that a picture shown many times is expanded once.
using FailedMedia = HashMap<std::string_view, uint8_t, BytesKeyHash>;

// A picture refused at a limit, as registerPackageMedia found it the first
// time: which limit, and the picture's size (its declared size when the
// archive refused to extract it).
struct MediaRefusal {
  bool fresh = false;  // false when the picture was refused before
  LimitId limit = LimitId::max_resources;
  uint64_t bytes = 0;
};

// The pictures a reader could not register at a limit: how often one was
// shown, and how many and how large they are, so that its report can give
// the limits that take them all.
struct RefusedMedia {
  uint32_t showings = 0;
  uint32_t pictures = 0;  // each counted once
  uint64_t bytes = 0;     // their sizes
  bool archiveLimit = false;  // one was refused by an archive limit, `archiveLimitId`
  LimitId archiveLimitId = LimitId::max_entry_uncompressed;
};

// Counts one showing of a refused picture, and the picture itself when
// `refusal` is fresh.
void noteRefusedPicture(RefusedMedia& tally, const MediaRefusal& refusal);

// The direction of a media-limit report: the command that retries with
// every limit the refused pictures met raised as far as they need (what the
// registered and the refused pictures take together; twice the value for an
// archive limit). Texts new in `arena`. Error: OutOfMemory.
[[nodiscard]] Result<std::span<const Direction>> refusedMediaDirections(Arena& arena, const RefusedMedia& tally,
                                                                        const DocumentBuilder& builder,
                                                                        std::string_view sourceName);

// Registers the entry named `path` as the medium of that name, with `mime`.
// A name already registered, or already in `failed`, reads nothing again.
// The bytes are extracted into `scratch` (the builder keeps its own copy);
// a failure is remembered in `failed` with a copy of the path in `keys`,
// except a missing entry. A media limit leaves the builder's limit record
// as it was, since the conversion goes on without the picture. Errors:
// OutOfMemory, or an error of addMediaResource other than LimitExceeded.
// A picture refused at a limit for the first time fills `refusal` when
// one is given.
[[nodiscard]] Result<PackageMedia> registerPackageMedia(DocumentBuilder& builder, ZipArchive& archive, Arena& scratch,
                                                        const Limits& limits, FailedMedia& failed, Arena& keys,
                                                        std::string_view path, std::string_view mime,
                                                        MediaRefusal* refusal = nullptr);

}  // namespace ravlin
