// Pictures a reader takes from its input but cannot publish: those a media
// or archive limit refused, which its media-limit report counts with the
// limits that would take them all, and those whose bytes are damaged. Such
// a picture has no file beside the Markdown, and a link to the place it had
// inside the input would lead nowhere: its alternative text stands in its
// place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/zip.h"
#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/reader_input.h"

namespace ravlin {

// A picture refused at a limit, as the reader found it the first time:
// which limit, and the picture's size (its declared size when an archive
// refused to extract it).
struct MediaRefusal {
  bool fresh = false;  // false when the picture was refused before
  LimitId limit = LimitId::max_resources;
  uint64_t bytes = 0;
  // For an archive limit: the max_entry_uncompressed and
  // max_compression_ratio that take the picture, and what the archive had
  // extracted when it refused it.
  uint64_t entryNeed = 0;
  uint64_t ratioNeed = 0;
  uint64_t extracted = 0;
};

// The pictures a reader could not register at a limit: how often one was
// shown, and how many and how large they are, so that its report can give
// the limits that take them all.
struct RefusedMedia {
  uint32_t showings = 0;
  uint32_t pictures = 0;  // each counted once
  uint64_t bytes = 0;     // their sizes
  // Those an archive limit refused: their sizes, the archive limits that
  // take each of them, and whether max_total_uncompressed refused one or
  // would refuse them on a retry (the most the archive had extracted at a
  // refusal, with the pictures refused until then).
  uint64_t archiveBytes = 0;
  uint64_t entryNeed = 0;
  uint64_t ratioNeed = 0;
  uint64_t totalNeed = 0;
  bool totalLimit = false;
};

// Counts one showing of a refused picture, and the picture itself when
// `refusal` is fresh.
void noteRefusedPicture(RefusedMedia& tally, const MediaRefusal& refusal);

// Counts the picture of `bytes` bytes that addMediaResource has just
// refused with LimitExceeded, and clears the builder's limit record, since
// the conversion goes on without the picture. Returns the record as it was.
LimitHit noteBuilderRefusal(RefusedMedia& tally, DocumentBuilder& builder, uint64_t bytes);

// The refusal of the picture in `entry`, which extractZipEntry(archive, ...,
// entry, limits) has just refused with LimitExceeded: the limit that did
// (zipEntryLimit) and the archive limits its declared sizes need; where
// they do not tell (a size declared within the limit that refused it),
// twice that limit.
MediaRefusal archiveRefusal(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits);

// The direction of a media-limit report: the command that retries with
// every limit the refused pictures met raised as far as they need (what the
// registered and the refused pictures take together; for an archive limit
// what their entries declare, twice the value when they do not tell), or,
// when each is at its most already, to keep the source.
// Texts new in `arena`. Error: OutOfMemory.
[[nodiscard]] Result<std::span<const Direction>> refusedMediaDirections(Arena& arena, const RefusedMedia& tally,
                                                                        const DocumentBuilder& builder,
                                                                        std::string_view sourceName);

// Adds a reader's media-limit report, `code` ("<format>.media-limit") with
// `problem` (static), for the pictures `refused` holds: their showings its
// count, refusedMediaDirections its direction. Nothing when none was
// refused. Errors: OutOfMemory, addReport's.
[[nodiscard]] Status reportRefusedMedia(ReaderInput& input, std::string_view code, std::string_view problem,
                                        const RefusedMedia& refused);

// A picture in the builder's open leaf: an image of `url` holding
// `alternative` as its text when its bytes are `published` (registered, or
// not the reader's to take); otherwise `alternative` alone, as plain text
// (nothing when it is empty). Errors: the builder's.
[[nodiscard]] Status appendPicture(DocumentBuilder& builder, std::string_view url, std::string_view alternative,
                                   bool published);

}  // namespace ravlin
