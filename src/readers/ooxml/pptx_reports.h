// The reports of the PPTX reader and its slide walker. Static texts, except
// the locations, which the caller builds in the conversion arena.
#pragma once

#include <string_view>

#include "core/report.h"

namespace ravlin {

// Fatal: the archive does not open (for a reason other than a limit or
// memory; a damaged part turns it into the report of that part), the
// presentation part is absent or holds no presentation, or it is not
// well-formed XML or carries a DOCTYPE (`doctype`). The last two name that
// part.
Report pptxNotAnArchiveReport();
Report pptxMissingPresentationReport();
Report pptxMalformedPresentationReport(bool doctype);
// Fatal: the deck lost slides and converts to nothing: none could be
// read, or only empty ones (`readEmpty`). A non-empty `part` (which must
// live as long as the reports) names the first part whose absence or
// damage kept a slide out.
Report pptxSlidesUnreadableReport(std::string_view part, bool readEmpty);
// Once per conversion, before any slide.
Report pptxProjectionReport();
// Slides that name no relationship, or whose part is missing or
// unreadable, counted with their places ("slide N") and reported once the
// rest of the deck converted.
Report pptxSlideSkippedReport();
// The notes part a slide links to is missing or unreadable.
Report pptxNotesSkippedReport(std::string_view location);
// A slide or notes part that an earlier slide already named: read once,
// where it was first named.
Report pptxPartRepeatedReport(std::string_view location);
// A slide's relationships part `part` is there but does not extract or
// parse; `part` must live as long as the reports.
Report pptxRelationshipsDamagedReport(std::string_view part);
// A slide or notes part broke off at malformed XML (or was refused whole);
// what came before converted.
Report pptxPartTruncatedReport(std::string_view location);
// The first spanned or covered cell of a table.
Report pptxMergedCellsReport();
// A picture whose entry does not extract (damaged or empty); `location` (its
// archive path) must live as long as the reports.
Report pptxDamagedImageReport(std::string_view location);
// A picture whose name two entries of other bytes hold (names equal up to
// ASCII case are one); `location` as above.
Report pptxPictureHeldTwiceReport(std::string_view location);

}  // namespace ravlin
