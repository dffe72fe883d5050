// The ODT reader entry (OpenDocument text packages).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the package in `input.source` through the ZIP reader: the
// character and list styles of styles.xml and content.xml, the body of
// content.xml, then the body of every footnote and endnote after the
// document body. Registers the pictures the body shows as media.
//
// Returns success (with warnings for annotations and empty drawing frames,
// notes for pictures past the media limits and facet rows past
// max_facet_rows); Malformed after "odt.not-an-archive",
// "odt.encryption-refused", "odt.missing-content" or "odt.malformed-xml";
// LimitExceeded at an archive budget or max_xml_depth, named for the
// conversion's report; DepthLimitExceeded for 16 nested tables; the
// builder's errors; OutOfMemory.
[[nodiscard]] Status readOdt(ReaderInput& input);

}  // namespace ravlin
