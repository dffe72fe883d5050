// The reports of the OpenDocument readers. The three formats share most of
// them word for word but for the format's name and its noun (document,
// spreadsheet, presentation); the texts are static except where a report
// names a limit, whose texts are built in the arena passed.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"

namespace ravlin {

enum class OdfFormat : uint8_t { odt = 0, ods = 1, odp = 2 };

// Fatal refusals (severity error, exit class conversion).
Report odfNotAnArchiveReport(OdfFormat format);
Report odfMissingContentReport(OdfFormat format);
// content.xml is another document than OpenDocument content (named).
Report odfForeignContentReport(OdfFormat format);
// content.xml is no well-formed XML, or nests too deep (named).
Report odfMalformedXmlReport(OdfFormat format);
Report odfEncryptedReport(OdfFormat format);

// One office:annotation (warning, dropped).
Report odfAnnotationsReport(OdfFormat format);
// ODT only: tracked deletions, whose text the body never shows.
Report odtTrackedDeletionsReport();

// styles.xml is present but does not extract or parse (warning,
// structural, naming the part): headings, lists and emphasis it defined
// fall back to plain.
Report odfDamagedStylesReport(OdfFormat format);

// `count` facet rows the reader did not attach once `limits.max_facet_rows`
// was reached; the direction retries with the limit raised for `sourceName`.
// Error: OutOfMemory.
[[nodiscard]] Result<Report> odfFacetLimitReport(Arena& arena, OdfFormat format, uint32_t count,
                                                 const Limits& limits, std::string_view sourceName);

// ODT and ODP: `count` list items whose number the output's list, which
// numbers its items one after another, does not show (warning, structural).
Report odfListRenumberedReport(OdfFormat format, uint32_t count);

// ODT.
Report odtFrameDroppedReport();
// A picture whose entry does not extract (damaged or empty); `path` must
// outlive the report.
Report odtDamagedImageReport(std::string_view path);
// A picture whose name two entries of other bytes hold; `path` as above.
Report odtPictureHeldTwiceReport(std::string_view path);
// `count` notes written without a body (warning, dropped): each is empty.
Report odtMissingNotesReport(uint32_t count);

// ODS.
Report odsFormulaWithoutValueReport();
// `count` pictures, charts and shapes anchored in the sheets (warning,
// dropped).
Report odsImagesDroppedReport(uint32_t count);
// `count` line breaks inside cells that became spaces (note, presentation).
Report odsCellLineBreaksReport(uint32_t count);

// ODP.
Report odpProjectionReport();
// One embedded object (draw:object, draw:object-ole) (warning, dropped).
Report odpObjectsDroppedReport();

}  // namespace ravlin
