// The PPTX reader entry (PresentationML packages: .pptx, .pptm, .ppsx,
// .ppsm; ECMA-376 transitional and ISO 29500 strict).
#pragma once

#include <string_view>

#include "containers/opc.h"
#include "containers/zip.h"
#include "core/arena.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the package in `input.source` through the ZIP reader: the slide
// list of ppt/presentation.xml in presentation order, each slide part, and
// the first notes part of each slide inside a container of class "notes".
// The result is a projection of the deck's readable content, with no block
// per slide; "pptx.presentation-projection" says so.
//
// Returns success (a slide, notes part or picture that cannot be read is
// reported and passed over, unless the deck then converts to nothing);
// Malformed after "pptx.not-an-archive" (which names a damaged
// presentation part or presentation relationships part),
// "pptx.missing-presentation" (absent, or no presentation),
// "pptx.malformed-xml" (the presentation part is no well-formed XML, or
// carries a DOCTYPE) or "pptx.slides-unreadable" (slides listed, and none
// gave anything, but empty ones or notes); LimitExceeded for an archive limit, the
// XML depth limit met outside a slide, or inside one when the deck then
// gives nothing, recorded with the builder so that the conversion's report
// names it;
// OutOfMemory; DepthLimitExceeded of the slide walker's stacks; and the
// builder's DepthLimitExceeded and LimitExceeded.
[[nodiscard]] Status readPptx(ReaderInput& input);

// The relationships of the part at `partPath`, read from
// "<directory>/_rels/<file>.rels" into `arena`: an empty list when the path
// has no directory, or the relationships part is missing (the list's
// absentPart then names it), damaged or not well-formed; a non-null
// `damaged` learns whether the part was there but did not extract. Errors: OutOfMemory; LimitExceeded at an archive limit
// or max_xml_depth, recorded with the builder.
[[nodiscard]] Result<RelationshipList> readPartRelationships(ZipArchive& archive, Arena& arena,
                                                             std::string_view partPath, ReaderInput& input,
                                                             bool* damaged = nullptr);

// `path` with its segments folded, new in `arena`: empty and "." segments
// are dropped, ".." removes the segment kept before it (nothing at the
// start), and the rest is joined with "/". A leading "/" is lost, and ".."
// never climbs above the root. Error: OutOfMemory.
[[nodiscard]] Result<std::string_view> normalizePartPath(Arena& arena, std::string_view path);

}  // namespace ravlin
