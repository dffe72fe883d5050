// The ODP reader entry (OpenDocument presentation packages).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Projects the slides of content.xml to their text: every slide is a
// level-2 heading (its title frame's first paragraph, else the slide's
// name, else "Slide") followed by the paragraphs, lists and tables of its
// frames; speaker notes become a container of class "notes". The first
// block a frame produces carries the frame's position as a layout facet
// row. Pictures, shapes, animation and transitions are not converted,
// which "odp.presentation-projection" says once.
//
// Returns success (with that warning, one per annotation, the count of
// facet rows past max_facet_rows); Malformed after "odp.not-an-archive",
// "odp.encryption-refused", "odp.missing-content" or "odp.malformed-xml";
// LimitExceeded at an archive budget or max_xml_depth, named for the
// conversion's report; DepthLimitExceeded for 16 nested tables; the
// builder's errors; OutOfMemory.
[[nodiscard]] Status readOdp(ReaderInput& input);

}  // namespace ravlin
