/*
 * Builds the reports the DOCX reader raises. Fatal ones stop a conversion; warnings mark content
 * dropped at one place; notes and counted summaries cover what the output could not carry. Two
 * local helpers, fatal and droppedAt, fill the common fields, and some callers then override the
 * consequence, location, loss grade or count. Fixed texts and direction arrays are static; retry
 * directions and one copied part name are built in the arena passed, and other names passed in
 * must outlive the reports. The report*Failure functions build a report, add it to input.collector
 * and choose the error the reader returns, and they return an allocation or addReport failure in
 * place of that error.
 */
#include "readers/ooxml/docx_reports.h"

#include "core/limit_direction.h"
#include "document/builder.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

// The shared consequence of fatal reports; the archive-limit and hostile-archive cases replace it
// with their own wording.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// Fills an Error-severity report and sets no location, loss grade or count. The directions span is
// only viewed, so it must outlive the report, as the static arrays below and the arena-built spans
// do.
Report fatal(std::string_view code, std::string_view title, std::string_view problem, ExitClass exitClass,
             std::span<const Direction> directions) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  r.exitClass = exitClass;
  return r;
}

// A warning of content dropped at one logical place (`location` must live
// as long as the reports).
Report droppedAt(std::string_view code, std::string_view title, std::string_view problem, std::string_view consequence,
                 std::span<const Direction> directions, std::string_view location) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  // The location is logical here; docxDamagedPartReport and docxMissingNotesReport replace it with
  // an archive member, and the former also replaces the Dropped grade.
  r.hasLocation = true;
  r.location = Location::logical(location);
  r.directions = directions;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

// Each directions array holds a single entry, a heading and its text. As namespace-scope constexpr
// arrays they have static storage, so reports may keep spans into them.
constexpr Direction kHostileDirections[] = {{
    "Do not trust this file",
    "Treat the file as suspect. If it is supposed to be a real document, re-export it from the original "
    "application.",
}};
constexpr Direction kEncryptedDirections[] = {{
    "Remove the protection first",
    "Open the document in its native application, remove the password protection, save, and convert the "
    "unprotected copy.",
}};
constexpr Direction kMethodDirections[] = {{
    "Re-export the document",
    "Re-save the document from its native application; office suites write standard deflate archives.",
}};
constexpr Direction kNotArchiveDirections[] = {{
    "Check the file",
    "Open the file in Word or LibreOffice to verify it is intact. If it opens there, keep the file and report "
    "this. If the format was misdetected, select the real one with --from.",
}};
// Shared by the missing-main-part report and the missing-notes report.
constexpr Direction kMissingPartDirections[] = {{
    "Re-export the document",
    "The file is structurally incomplete. Re-save it from its native application and convert the fresh copy.",
}};
// Shared by the malformed-XML case of docxXmlReport and by docxDamagedPartReport.
constexpr Direction kMalformedXmlDirections[] = {{
    "Re-export the document",
    "Open the document in Word or LibreOffice; if it opens, re-save it and convert the fresh copy. If it does "
    "not, the file is corrupted and the original producer must repair it.",
}};
constexpr Direction kDoctypeDirections[] = {{
    "Do not trust this file",
    "Treat the file as suspect; a legitimate document re-exported from its native application will not carry a "
    "DOCTYPE.",
}};
constexpr Direction kUnhandledDirections[] = {{
    "Keep the source and report this",
    "Keep the source document. If the missing construct matters, report it with this code and the producing "
    "application's name so a mapping can be added.",
}};
constexpr Direction kMergedDirections[] = {{
    "Keep the source",
    "Keep the source document if the merged-cell layout matters.",
}};
constexpr Direction kUnrecognisedDirections[] = {{
    "Re-export the document",
    "Re-save the document from its native application as a Word document (.docx) and convert the fresh copy.",
}};
// Shared by the damaged-picture and picture-held-twice reports.
constexpr Direction kDamagedImageDirections[] = {{
    "Re-export the document",
    "Open the document in Word or LibreOffice; if the picture shows there, re-save it and convert the fresh copy.",
}};
// Given to the summary rows graded Dropped, which are also the Warning rows; kDirectionB goes to
// the rest.
constexpr Direction kDirectionA[] = {{
    "Keep the source",
    "Keep the source DOCX if those details matter; they exist only there. Run with --strict to stop instead of "
    "converting with losses.",
}};
constexpr Direction kDirectionB[] = {{
    "Keep the source",
    "Keep the source DOCX if those details matter.",
}};

}  // namespace

// Chooses the report by the ZIP error. Any code without its own case, Malformed included, becomes
// the not-an-archive report. Only LimitExceeded uses the arena, for retry directions built from
// hit and sourceName.
Result<Report> docxArchiveReport(Arena& arena, Error error, const LimitHit& hit, std::string_view sourceName) {
  switch (error) {
    // The direction's text breaks off after --limit and resumes with a sentence, leaving room for
    // the limit setting that limitRetryDirection builds from hit. A failure to build it is
    // returned instead of a report.
    case Error::LimitExceeded: {
      // The report names the budget that held, so that raising it is one
      // exact command rather than a guess among five limits.
      RV_TRY_ASSIGN(std::span<const Direction> directions,
                    limitRetryDirection(arena, hit,
                                        {"Raise the limit if the file is trusted",
                                         "If the document is legitimate and from a trusted source, raise only the "
                                         "limit it met for this run: --limit ",
                                         ". This permits substantially more decompression."},
                                        sourceName));
      // This and the hostile-name report exit with ExitClass::Limit; encryption, unsupported
      // methods and unreadable archives exit as Conversion failures.
      Report r = fatal("docx.archive-limit", "ARCHIVE EXPANDS TOO FAR",
                       "Expanding this archive exceeded a resource limit: too many entries, an entry too large, or "
                       "a compression ratio in zip-bomb territory.",
                       ExitClass::Limit, directions);
      r.consequence = "The conversion stopped while the limit held and no output file was created.";
      return r;
    }
    case Error::HostileEntryName: {
      Report r = fatal("docx.hostile-archive", "THE ARCHIVE LOOKS HOSTILE",
                       "An entry in this archive has a name that tries to escape the archive: an absolute path, a "
                       "`..` component, a backslash, or a NUL byte. No legitimate document produces such names.",
                       ExitClass::Limit, kHostileDirections);
      r.consequence = "The archive was refused outright and no output file was created.";
      return r;
    }
    case Error::EncryptedEntry:
      return fatal("docx.encrypted", "THE DOCUMENT IS ENCRYPTED",
                   "This archive contains encrypted entries, and ravlin does not decrypt documents.",
                   ExitClass::Conversion, kEncryptedDirections);
    case Error::UnsupportedMethod:
      return fatal("docx.unsupported-compression", "UNSUPPORTED COMPRESSION METHOD",
                   "An entry uses a compression method other than stored or deflate, which no office application "
                   "writes.",
                   ExitClass::Conversion, kMethodDirections);
    default:
      return fatal("docx.not-an-archive", "NOT A READABLE DOCX ARCHIVE",
                   "This file is not a ZIP archive ravlin can read: it may be truncated, corrupted, or not a DOCX "
                   "at all.",
                   ExitClass::Conversion, kNotArchiveDirections);
  }
}

// Maps a parser error to what the reader returns. OutOfMemory passes through, DepthLimitExceeded
// becomes LimitExceeded, and everything else, DoctypeRefused included, becomes Malformed.
Error docxXmlError(Error error) {
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      return Error::LimitExceeded;
    default:
      return Error::Malformed;
  }
}

// Unlike docxArchiveReport, the depth case names max_xml_depth directly and reads its current
// setting from limits rather than from a recorded hit.
Result<Report> docxXmlReport(Arena& arena, Error error, const Limits& limits, std::string_view sourceName,
                             uint32_t depthNeeded) {
  switch (error) {
    case Error::DepthLimitExceeded: {
      // Past the largest value max_xml_depth accepts, a retry would stop again, so
      // pastReachDirections replaces the retry command. With the default depthNeeded of 0 this
      // unsigned test is false, so an unknown depth takes the retry branch.
      if (depthNeeded > limitMaximum(LimitId::max_xml_depth)) {
        return fatal("docx.xml-too-deep", "XML NESTS TOO DEEPLY",
                     "A part in this document nests XML elements deeper than 4096 levels, the most max_xml_depth "
                     "allows, which real documents never do: no limit raises this bound.",
                     ExitClass::Limit, pastReachDirections());
      }
      RV_TRY_ASSIGN(std::span<const Direction> directions,
                    limitRetryDirection(arena, LimitId::max_xml_depth, limits,
                                        {"Raise the limit if the file is trusted",
                                         "If this is a legitimate document, raise the depth limit for this run "
                                         "with --limit ",
                                         ". Deeper nesting costs proportionally more stack."},
                                        sourceName));
      return fatal("docx.xml-too-deep", "XML NESTS TOO DEEPLY",
                   "A part in this document nests XML elements deeper than the limit, which real documents never "
                   "do.",
                   ExitClass::Limit, directions);
    }
    // A DOCTYPE exits as a limit refusal, as depth does, not as a conversion failure.
    case Error::DoctypeRefused:
      return fatal("docx.doctype-refused", "XML WITH A DOCTYPE REFUSED",
                   "A part in this document carries a DOCTYPE declaration. No office application writes one, and "
                   "DTD processing is how XML entity-expansion attacks work, so ravlin never processes them.",
                   ExitClass::Limit, kDoctypeDirections);
    default:
      return fatal("docx.malformed-xml", "MALFORMED XML INSIDE THE DOCUMENT",
                   "A part inside this document is not well-formed XML, so the document cannot be read.",
                   ExitClass::Conversion, kMalformedXmlDirections);
  }
}

// Order matters. OutOfMemory returns with no report, and TooLarge is handed whole to
// reportOversizedDirectory under the archive-limit code. Otherwise the limit is recorded, then the
// report is built, adjusted for the part, and added.
Error reportDocxArchiveFailure(ReaderInput& input, Error error, const ZipRefusal& refusal, std::string_view part) {
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  if (error == Error::TooLarge) return reportOversizedDirectory(input, "docx.archive-limit", refusal);
  // Recorded first: the report's command is what the builder's record
  // suggests.
  const Error returned =
      error == Error::LimitExceeded ? archiveLimitExceeded(input, refusal) : Error::Malformed;
  Result<Report> report = docxArchiveReport(*input.arena, error, input.builder->limitHit, input.source.name);
  if (!report.ok()) return report.error();
  // The report is adjusted for `part` and the error before it is added, so the collector receives
  // the final wording.
  Status described = describeDamagedPart(input, *report, error, part);
  if (!described.ok()) return described.error();
  Status added = input.collector->addReport(*report);
  if (!added.ok()) return added.error();
  // Returns the error chosen before the report was built. Any failure of the steps between has
  // already been returned in its place.
  return returned;
}

// Follows the archive case without a refusal. The depth report's retry command reads input.limits,
// and only the depth case updates the builder, after the report is added.
Error reportDocxXmlFailure(ReaderInput& input, Error error, uint32_t depthNeeded, std::string_view part) {
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  Result<Report> report = docxXmlReport(*input.arena, error, input.limits, input.source.name, depthNeeded);
  if (!report.ok()) return report.error();
  // A part that does not parse is named; a depth limit is the document's.
  if (!part.empty() && error != Error::DepthLimitExceeded) {
    // The name is copied into the arena so the report's location does not depend on the caller's
    // view of `part`. An allocation failure is returned instead of the parser error.
    Result<std::string_view> kept = copyText(*input.arena, part);
    if (!kept.ok()) return kept.error();
    report->hasLocation = true;
    report->location = Location::archiveMember(*kept);
  }
  Status added = input.collector->addReport(*report);
  if (!added.ok()) return added.error();
  // Depth returns whatever limitExceeded gives for max_xml_depth. DoctypeRefused, for example,
  // reaches docxXmlError and returns Malformed.
  if (error == Error::DepthLimitExceeded) return limitExceeded(*input.builder, LimitId::max_xml_depth);
  return docxXmlError(error);
}

Error reportDocxNestingPastTheWalker(ReaderInput& input) {
  // Raising max_xml_depth would only stop here again: these stacks hold
  // what real documents need many times over.
  static constexpr Direction kSplit[] = {{
      "Split or shrink the source",
      "No limit raises this bound. Re-save the document from its native application, which flattens such nesting, "
      "or split it and convert the parts.",
  }};
  // Shares the docx.xml-too-deep code with the parser's depth report. It carries no retry command
  // and returns DepthLimitExceeded unchanged rather than mapping it through docxXmlError.
  Status added = input.collector->addReport(
      fatal("docx.xml-too-deep", "XML NESTS TOO DEEPLY",
            "A part in this document nests its content deeper than the reader follows (256 containers, 64 list "
            "levels or 32 tables inside one another), which real documents never do.",
            ExitClass::Limit, kSplit));
  if (!added.ok()) return added.error();
  return Error::DepthLimitExceeded;
}

// Fatal with no location: the relationships name a main part that the archive lacks.
Report docxMissingDocumentPartReport() {
  return fatal("docx.missing-document-part", "THE MAIN DOCUMENT PART IS MISSING",
               "The archive opens, but the main document part the package relationships point at is not in it.",
               ExitClass::Conversion, kMissingPartDirections);
}

Report docxDamagedPartReport(std::string_view part, const MissingPartKind& kind) {
  Report r = droppedAt("docx.damaged-part", "A PART IS DAMAGED",
                       "A part of this document is not well-formed XML, or carries a DOCTYPE, which is never read; "
                       "the document converted without it.",
                       kind.consequence, kMalformedXmlDirections, part);
  // The logical location set by droppedAt becomes an archive member named by `part`. The loss
  // grade comes from `kind` rather than Dropped, as does the consequence.
  r.location = Location::archiveMember(part);
  r.loss = kind.loss;
  return r;
}

// `local` becomes a logical location, one report per call. The problem text says children were
// walked as ordinary content, so only the construct's own meaning is reported lost.
Report docxUnhandledReport(std::string_view local) {
  return droppedAt("docx.unhandled-construct", "UNHANDLED CONSTRUCT",
                   "This document uses a WordprocessingML construct ravlin does not yet handle. Its children, if any, "
                   "were processed as ordinary content.",
                   "Whatever the construct itself expressed is absent from the output.", kUnhandledDirections, local);
}

// Built by hand rather than through droppedAt: a Note graded Structural with no location, so it
// speaks for the document. readDocxCellProperties adds it at most once per open table through the
// table's reported flag.
Report docxMergedCellsReport() {
  Report r;
  r.code = "docx.merged-cells-degraded";
  r.title = "MERGED CELLS DEGRADED";
  r.problem = "This document merges table cells across rows or columns.";
  r.consequence = "Merged content sits in its first cell; the covered positions are empty.";
  r.directions = kMergedDirections;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Structural;
  return r;
}

// Fatal with no location: the main part parsed, but its root is not a WordprocessingML document
// element in a namespace the reader accepts.
Report docxUnrecognisedDocumentReport() {
  return fatal("docx.unrecognised-main-part", "THE MAIN PART IS NOT A WORD DOCUMENT",
               "The main document part does not hold a WordprocessingML document in a namespace ravlin reads (the "
               "transitional one or the ISO Strict one), so none of its text could be read.",
               ExitClass::Conversion, kUnrecognisedDirections);
}

// `path` is kept as a logical location. readDocxImage adds this after the picture has been
// appended with its description, so the text stands where the image would be.
Report docxDamagedImageReport(std::string_view path) {
  return droppedAt("docx.damaged-image", "A PICTURE IS DAMAGED",
                   "A picture stored in this document's archive cannot be read: its data is corrupt, truncated or "
                   "empty, or does not match its checksum.",
                   "The picture is absent from the output; its description is kept as text in its place.",
                   kDamagedImageDirections, path);
}

// Same directions and consequence as the damaged-picture report; only the code and problem differ,
// so corruption and a name clash stay distinguishable.
Report docxPictureHeldTwiceReport(std::string_view path) {
  return droppedAt("docx.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                   "This document's archive holds two different pictures under one name (part names are read "
                   "without regard to letter case), so which of them the document shows cannot be told.",
                   "The picture is absent from the output; its description is kept as text in its place.",
                   kDamagedImageDirections, path);
}

Report docxMissingNotesReport(std::string_view part, uint32_t count) {
  Report r = droppedAt("docx.missing-note", "NOTES ARE MISSING",
                       "The document refers to footnotes or endnotes that its notes part does not hold: the file is "
                       "incomplete.",
                       "Those notes are empty in the output; their references stay in the text.",
                       kMissingPartDirections, part);
  // Unlike the picture reports, the notes part is located as an archive member. count carries how
  // many referenced notes were absent; for example, three unresolved references give one report
  // with count 3.
  r.location = Location::archiveMember(part);
  r.count = count;
  return r;
}

Report docxSummaryReport(DocxSummary which, uint32_t count) {
  struct Row {
    std::string_view code, title, problem, consequence;
    Severity severity;
    LossGrade loss;
    bool directionA;
  };
  // Rows are positional: row N must describe DocxSummary value N. kDocxSummaryCount sizes the
  // array, so a new enum value needs its row at the same place.
  static constexpr Row kRows[kDocxSummaryCount] = {
      {"docx.comments-dropped", "COMMENTS DROPPED",
       "This document contains comments, and comments have no place in the shared document tree.",
       "The comments are absent from the output.", Severity::Warning, LossGrade::Dropped, true},
      {"docx.tracked-deletions-dropped", "TRACKED DELETIONS DROPPED",
       "This document contains tracked-change deletions.",
       "Every tracked change was accepted: inserted text is kept and deleted text is absent from the output.", Severity::Warning, LossGrade::Dropped, true},
      {"docx.page-breaks-dropped", "PAGE BREAKS DROPPED",
       "This document contains explicit page breaks, and the output format has no pages.",
       "The page breaks are absent from the output.", Severity::Note, LossGrade::Presentation, false},
      {"docx.bookmarks-dropped", "BOOKMARKS DROPPED", "This document contains bookmarks and cross-reference anchors.",
       "The bookmarks are absent; text that referenced them keeps its display form.", Severity::Note,
       LossGrade::Presentation, false},
      {"docx.section-properties-dropped", "SECTION PROPERTIES DROPPED",
       "This document declares page size, margins, columns, or other section properties.",
       "Layout properties are absent from the output.", Severity::Note, LossGrade::Presentation, false},
      {"docx.text-boxes-dropped", "TEXT BOXES DROPPED", "This document contains text boxes or shapes with text.",
       "The text-box content is absent from the output.", Severity::Warning, LossGrade::Dropped, true},
      {"docx.embedded-objects-dropped", "EMBEDDED OBJECTS DROPPED",
       "This document embeds OLE objects \xE2\x80\x94 charts, spreadsheets, or other applications' content.",
       "The embedded objects are absent from the output.", Severity::Warning, LossGrade::Dropped, true},
      {"docx.heading-level-clamped", "HEADING LEVEL CLAMPED",
       "This document uses heading styles deeper than level six.",
       "Headings beyond level six were clamped to level six.", Severity::Note, LossGrade::Presentation, false},
      {"docx.equations-dropped", "EQUATIONS DROPPED",
       "This document contains equations (Office Math) with no place in the text: outside any paragraph, or "
       "with nothing in them to write.",
       "The equations are absent from the output.", Severity::Warning, LossGrade::Dropped, true},
      {"docx.equations-as-tex", "EQUATIONS WRITTEN AS TEX",
       "This document contains equations (Office Math), and Markdown writes mathematics as TeX.",
       "Each equation is TeX math in the output ($...$ inline, $$...$$ for an equation paragraph); its "
       "text is kept, while fonts, spacing and alignment the Word layout gave it are not.",
       Severity::Note, LossGrade::Presentation, false},
  };
  // `which` must be below kDocxSummaryCount. For example, DocxSummary::pageBreaks is 2, which
  // selects the page-breaks row: a Note graded Presentation with kDirectionB.
  const Row& row = kRows[static_cast<uint8_t>(which)];
  Report r;
  r.code = row.code;
  r.title = row.title;
  r.problem = row.problem;
  r.consequence = row.consequence;
  // Both arrays are wrapped as spans of one type so the conditional has a single result type.
  r.directions = row.directionA ? std::span<const Direction>(kDirectionA) : std::span<const Direction>(kDirectionB);
  // Every summary carries the caller's count as given; zero is not filtered here.
  r.count = count;
  r.severity = row.severity;
  r.hasLoss = true;
  r.loss = row.loss;
  return r;
}

}  // namespace ravlin
