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
#include "document/builder.h"
#include "document/reader_input.h"

namespace ravlin {

// The bytes of `entry`, new in `arena` (or a view of a stored entry of a
// memory input). A limit is recorded with the builder with the value the
// archive declares it needs (zipEntryRefusal), so that the conversion's
// report names it and a value that reads the whole package, and returned as
// LimitExceeded; OutOfMemory
// passes; every other failure (corrupt data, a checksum or a local header
// that disagrees, a failed read) is Malformed: a damaged part, which the
// reader reports as it decides.
[[nodiscard]] Result<std::span<const uint8_t>> extractPackagePart(ReaderInput& input, ZipArchive& archive,
                                                                  Arena& arena, const ZipEntry& entry);

// Records an archive limit that openZipArchive refused with LimitExceeded,
// with the value that takes the whole directory, and returns
// LimitExceeded.
[[nodiscard]] Error archiveLimitExceeded(ReaderInput& input, const ZipRefusal& refusal);

// Adds `code` ("<format>.archive-limit") for an archive whose central
// directory (of `refusal.need` bytes) is past the most the ZIP layer reads
// (openZipArchive's TooLarge), a bound no limit raises, and returns
// LimitExceeded; the error of addReport or OutOfMemory instead.
[[nodiscard]] Error reportOversizedDirectory(ReaderInput& input, std::string_view code, const ZipRefusal& refusal);

// Records max_xml_depth as the limit the XML part `xml` went past, and
// returns LimitExceeded: the report then suggests raising it when the part's
// nesting is within the most the limit allows, and otherwise says that no
// limit raises the bound.
[[nodiscard]] Error xmlDepthExceeded(ReaderInput& input, std::string_view xml);

// Turns a reader's archive refusal `report` for `error` into that of the
// damaged part `part` (the name the reader looked it up by) when the
// archive opened but did not hand the part out whole (Malformed, and a
// part named): where "not a ZIP archive" would be wrong, its problem says
// the part is damaged and the part, copied into the arena the reports live
// in, is its sample. Any other refusal stays as it is. Error: OutOfMemory.
[[nodiscard]] Status describeDamagedPart(ReaderInput& input, Report& report, Error error, std::string_view part);

// Adds the archive refusal `report` as that of the damaged part `part` and
// returns Malformed (OutOfMemory when the report cannot be added).
[[nodiscard]] Error refuseDamagedPart(ReaderInput& input, Report report, std::string_view part);

struct XmlReader;
// For a ReadProgressScope over the walk of a part's XML: how far `reader`
// has read says how far the part is built.
ReadProgress xmlPartProgress(const XmlReader& reader);

}  // namespace ravlin
