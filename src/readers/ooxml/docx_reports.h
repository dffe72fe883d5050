// The reports of the DOCX reader. Static texts, except where a report names
// a limit or an element: those texts are built in the arena passed.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/package_parts.h"
#include "containers/zip.h"
#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// The fatal report for a container error of the ZIP layer (not OutOfMemory).
// A LimitExceeded report gives the command that retries with the limit
// `hit` records raised as far as it needs, for `sourceName`.
[[nodiscard]] Result<Report> docxArchiveReport(Arena& arena, Error error, const LimitHit& hit,
                                               std::string_view sourceName);

// The fatal report for an XML failure of a part (DepthLimitExceeded,
// DoctypeRefused, anything else as malformed XML), and the error the reader
// returns with it. `depthNeeded` is what max_xml_depth the part needs, as
// xmlDepthNeeded measures it (0 when unknown): past the hard cap the report
// says that no limit gets there instead of suggesting one.
[[nodiscard]] Result<Report> docxXmlReport(Arena& arena, Error error, const Limits& limits,
                                           std::string_view sourceName, uint32_t depthNeeded = 0);
Error docxXmlError(Error error);

// Adds the report of a container failure (for LimitExceeded naming the
// limit of `refusal` and the value it needs, and recording both with the
// builder) and returns the error the reader returns for it; OutOfMemory
// passes unreported. An addReport failure is returned instead. A `part`
// that did not extract (Malformed: damaged) is named as the report's
// sample, and the report says the part is damaged rather than that the file
// is no archive. A directory too large to read (TooLarge) says so.
[[nodiscard]] Error reportDocxArchiveFailure(ReaderInput& input, Error error, const ZipRefusal& refusal,
                                             std::string_view part = {});
// The same for an XML failure of a part (DepthLimitExceeded names
// max_xml_depth). Malformed XML and a DOCTYPE name `part`, when given, as
// the report's sample.
[[nodiscard]] Error reportDocxXmlFailure(ReaderInput& input, Error error, uint32_t depthNeeded = 0,
                                         std::string_view part = {});
// Adds "docx.xml-too-deep" for content nested past the body walker's own
// stacks, which no limit raises, and returns DepthLimitExceeded (or the
// addReport failure).
[[nodiscard]] Error reportDocxNestingPastTheWalker(ReaderInput& input);

Report docxMissingDocumentPartReport();
// A part read by its fixed name that does not parse (not well-formed XML,
// or a DOCTYPE): it was skipped, costing what its absence costs (`kind`).
// `part` must live as long as the reports.
Report docxDamagedPartReport(std::string_view part, const MissingPartKind& kind);
// The main part's root is not a WordprocessingML document element.
Report docxUnrecognisedDocumentReport();
// A picture whose entry does not extract (damaged or empty); `path` must
// live as long as the reports.
Report docxDamagedImageReport(std::string_view path);
// A picture whose name two entries of other bytes hold (names equal up to
// ASCII case are one); `path` must live as long as the reports.
Report docxPictureHeldTwiceReport(std::string_view path);
// `count` notes the body refers to that their notes part `part` (present)
// does not hold; each is an empty note. The footnotes and endnotes merge
// into one report. `part` must live as long as the reports.
Report docxMissingNotesReport(std::string_view part, uint32_t count);
// One occurrence of an element the walker does not handle; `local` must
// live as long as the reports.
Report docxUnhandledReport(std::string_view local);
Report docxMergedCellsReport();

// The summary reports, in the order readDocx adds them.
enum class DocxSummary : uint8_t {
  comments = 0,
  deletions,
  pageBreaks,
  bookmarks,
  sectionProperties,
  textBoxes,
  embeddedObjects,
  clampedHeadings,
  equations,
  equationsAsTex,
};
inline constexpr uint32_t kDocxSummaryCount = 10;
Report docxSummaryReport(DocxSummary which, uint32_t count);

}  // namespace ravlin
