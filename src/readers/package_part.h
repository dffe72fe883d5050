// One part of a package read for a reader: what the package readers share
// between the ZIP layer and their own reports.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/zip.h"
#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// The bytes of `entry`, new in `arena` (or a view of a stored entry of a
// memory input). A limit is recorded with the builder, so that the
// conversion's report names it, and returned as LimitExceeded; OutOfMemory
// passes; every other failure (corrupt data, a checksum or a local header
// that disagrees, a failed read) is Malformed: a damaged part, which the
// reader reports as it decides.
[[nodiscard]] Result<std::span<const uint8_t>> extractPackagePart(ReaderInput& input, ZipArchive& archive,
                                                                  Arena& arena, const ZipEntry& entry);

// Records max_xml_depth as the limit the XML part `xml` went past, and
// returns LimitExceeded: the report then suggests raising it when the part's
// nesting is within the most the limit allows, and otherwise says that no
// limit raises the bound.
[[nodiscard]] Error xmlDepthExceeded(ReaderInput& input, std::string_view xml);

// What a refusal says of a part the archive holds but cannot hand out whole,
// where the refusal of an archive that does not open says "not a ZIP
// archive": the archive opened, and the part's name is the sample.
inline constexpr std::string_view kDamagedPartProblem =
    "A part inside this archive is damaged: its data is corrupt, cut short or does not match its checksum, its "
    "local header disagrees with the directory, or the archive holds two different copies of it.";

// Points `report` at the archive member `part` (the name the reader looked
// it up by), copied into the arena the reports live in. Error: OutOfMemory.
[[nodiscard]] Status locateAtPart(ReaderInput& input, Report& report, std::string_view part);

}  // namespace ravlin
