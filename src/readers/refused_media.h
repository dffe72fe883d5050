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
// archive limit), or, when each is at its most already, to keep the source.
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
