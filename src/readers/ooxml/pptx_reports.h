// The reports of the PPTX reader and its slide walker. Static texts, except
// the locations, which the caller builds in the conversion arena.
#pragma once

#include <string_view>

#include "core/report.h"

namespace ravlin {

// Fatal: the archive does not open (for a reason other than a limit or
// memory), or the presentation part is absent, unreadable or malformed (the
// report names that part).
Report pptxNotAnArchiveReport();
Report pptxMissingPresentationReport();
// Once per conversion, before any slide.
Report pptxProjectionReport();
// A slide that names no relationship, or whose part is missing or
// unreadable; `location` (logical, "slide N") must live as long as the
// reports.
Report pptxSlideSkippedReport(std::string_view location);
// The notes part a slide links to is missing or unreadable.
Report pptxNotesSkippedReport(std::string_view location);
// A slide or notes part that an earlier slide already named: read once,
// where it was first named.
Report pptxPartRepeatedReport(std::string_view location);
// A slide's relationships part is there but does not extract.
Report pptxRelationshipsDamagedReport(std::string_view location);
// A slide or notes part broke off at malformed XML (or was refused whole);
// what came before converted.
Report pptxPartTruncatedReport(std::string_view location);
// The first spanned or covered cell of a table.
Report pptxMergedCellsReport();
// A picture whose entry does not extract (damaged or empty); `location` (its
// archive path) must live as long as the reports.
Report pptxDamagedImageReport(std::string_view location);

}  // namespace ravlin
