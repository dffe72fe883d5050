/*
 * Builds the Report values the EPUB reader adds, from shared static texts and one-entry direction
 * tables. Three helpers shape them: fatal makes an Error refusal with the common
 * stopped-conversion consequence, summary makes a Dropped-loss report with a count and a chosen
 * severity, and atMember attaches an archive-member location to either. Only
 * reportEpubArchiveFailure adds a report itself; it maps a ZIP-layer error to a report and to the
 * error the reader returns. Every other function only returns a Report for the caller to add.
 */
#include "readers/epub/epub_reports.h"

#include "core/limit_direction.h"
#include "document/builder.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

// The consequence every fatal report starts with; epubDrmRefusedReport alone overwrites it.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// Each table holds one Direction; as namespace-scope constexpr arrays they outlive any report
// whose directions span points at them.
constexpr Direction kReexportDirections[] = {{
    "Re-export the book",
    "Re-export the EPUB from the original application and convert the fresh file.",
}};
constexpr Direction kDrmDirections[] = {{
    "Obtain an unprotected copy",
    "Ask the publisher or storefront for a DRM-free copy and convert that file.",
}};
constexpr Direction kCheckFileDirections[] = {{
    "Check the file",
    "The file may be a plain ZIP or a different format wearing the .epub extension. Convert the real source, or "
    "select the actual format with --from.",
}};
constexpr Direction kIncompleteDirections[] = {{
    "Re-export the book",
    "Re-export the EPUB from the original application; this copy is incomplete.",
}};
constexpr Direction kDamagedDirections[] = {{
    "Re-export the book",
    "Re-export the EPUB from the original application; this copy is damaged.",
}};
constexpr Direction kKeepSourceDirections[] = {{
    "Keep the source",
    "Keep the EPUB if the skipped items (covers, embedded media) matter.",
}};
// An Error-severity refusal with the caller's exit class; count and loss are left at Report's
// defaults, so a fatal report records no loss.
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

// Always marks the loss as Dropped; the severity is the caller's, Warning or Note in this file,
// and count starts at the caller's value.
Report summary(std::string_view code, std::string_view title, std::string_view problem,
               std::string_view consequence, Severity severity, std::span<const Direction> directions,
               uint32_t count) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.count = count;
  r.severity = severity;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

// `r` located at the archive member `member`.
Report atMember(Report r, std::string_view member) {
  // Takes the report by value, sets only the location and returns the copy, so it wraps either a
  // fatal or a summary report.
  r.hasLocation = true;
  r.location = Location::archiveMember(member);
  return r;
}

// Pictures left out, their descriptions standing in their places.
Report picturesLost(std::string_view code, std::string_view title, std::string_view problem) {
  // Both picture reports share this consequence, Warning severity, the damaged-copy directions and
  // a starting count of 1; neither carries a location.
  return summary(code, title, problem,
                 "Those pictures are absent from the output; their descriptions are kept as text in their places.",
                 Severity::Warning, kDamagedDirections, 1);
}

}  // namespace

Error reportEpubArchiveFailure(ReaderInput& input, Error error, const ZipRefusal& refusal, std::string_view part) {
  // OutOfMemory passes straight through: no report is built or added for it.
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  // TooLarge is handed wholly to reportOversizedDirectory under the "epub.archive-limit" code, and
  // its result is returned as is.
  if (error == Error::TooLarge) return reportOversizedDirectory(input, "epub.archive-limit", refusal);
  // A limit is recorded first, so that the command is what the builder's
  // record suggests.
  const Error returned = error == Error::LimitExceeded ? archiveLimitExceeded(input, refusal) : Error::Malformed;
  Report r;
  // Every error other than LimitExceeded (HostileEntryName, EncryptedEntry, UnsupportedMethod,
  // Malformed) takes the else branch, and `returned` is then Malformed.
  if (error == Error::LimitExceeded) {
    // The report names the budget that held, so that raising it is one
    // exact command rather than a guess among five limits.
    Result<std::span<const Direction>> directions =
        limitRetryDirection(*input.arena, input.builder->limitHit,
                            {"Raise the limit if the book is trusted",
                             "If this is a legitimate book, raise the limit it met for this run with --limit ", "."},
                            input.source.name);
    // When the retry direction cannot be built, that error is returned and no report is added,
    // although the limit is already recorded.
    if (!directions.ok()) return directions.error();
    // ExitClass::Limit separates this refusal from the Conversion refusals below, which share no
    // code with it.
    r = fatal("epub.archive-limit", "THE ARCHIVE TRIPS A SAFETY LIMIT",
              "Unpacking this EPUB exceeds an archive safety limit (entry count, entry size, or compression ratio).",
              ExitClass::Limit, *directions);
  } else {
    r = fatal("epub.bad-archive", "THE ARCHIVE CANNOT BE READ",
              "This file is not a ZIP archive ravlin can read: it is truncated, encrypted, hostile, or uses an "
              "unsupported compression method.",
              // A damaged or hostile archive is no limit the user could raise.
              ExitClass::Conversion, kReexportDirections);
    // describeDamagedPart receives the report before it is added, together with the error and
    // `part`; when it fails, its error is returned and nothing is added.
    Status described = describeDamagedPart(input, r, error, part);
    if (!described.ok()) return described.error();
  }
  // A failing addReport replaces `returned` with its own error.
  Status added = input.collector->addReport(r);
  if (!added.ok()) return added.error();
  // This is LimitExceeded or Malformed, matching the branch taken above.
  return returned;
}

// Uses ExitClass::Limit like the archive limit, but the replaced consequence tells the user there
// is no flag to raise.
Report epubDrmRefusedReport() {
  Report r = fatal("epub.drm-refused", "THIS BOOK IS ENCRYPTED",
                   "This EPUB carries `META-INF/encryption.xml`: some or all of its content is DRM-protected or "
                   "font-obfuscated.",
                   ExitClass::Limit, kDrmDirections);
  r.consequence = "The book was refused outright and no output file was created. There is no override flag.";
  return r;
}

// Carries no location: the entry it would point at is the one that is absent.
Report epubMissingContainerReport() {
  return fatal("epub.missing-container", "NOT AN EPUB CONTAINER",
               "This ZIP has no `META-INF/container.xml`, the entry every EPUB must carry to name its package "
               "document.",
               ExitClass::Conversion, kCheckFileDirections);
}

// Located at the package path the container names, which is the member that could not be found.
Report epubMissingPackageReport(std::string_view member) {
  return atMember(fatal("epub.missing-package", "THE PACKAGE DOCUMENT IS MISSING",
                        "The container names a package document that is not in the archive.",
                        ExitClass::Conversion, kIncompleteDirections),
                  member);
}

// This report and the next share the code "epub.malformed-container" and differ only in title and
// problem; both are located at a string literal, which lives for the whole program.
Report epubMalformedContainerReport() {
  return atMember(fatal("epub.malformed-container", "THE CONTAINER DOCUMENT IS MALFORMED",
                        "The container document, which names the book's package document, is not well-formed XML.",
                        ExitClass::Conversion, kDamagedDirections),
                  "META-INF/container.xml");
}

Report epubContainerWithoutPackageReport() {
  return atMember(fatal("epub.malformed-container", "THE CONTAINER NAMES NO PACKAGE DOCUMENT",
                        "The container document, which names the book's package document, holds no rootfile with a "
                        "full-path: it is damaged or incomplete.",
                        ExitClass::Conversion, kDamagedDirections),
                  "META-INF/container.xml");
}

Report epubMalformedPackageReport(std::string_view member) {
  return atMember(fatal("epub.malformed-package", "THE PACKAGE DOCUMENT IS MALFORMED",
                        "The OPF package document is not well-formed XML.", ExitClass::Conversion, kDamagedDirections),
                  member);
}

// A Warning summary with a count of 1 at one chapter's path; the chapter still converts up to its
// break.
Report epubChapterTruncatedReport(std::string_view member) {
  return atMember(summary("epub.chapter-truncated", "A CHAPTER ENDS EARLY",
                          "The XHTML of a chapter ends before its root element closes: its file is cut short or "
                          "empty; the chapter is shown up to where it ends.",
                          "The text of those chapters past the break is absent from the output.", Severity::Warning,
                          kDamagedDirections, 1),
                  member);
}

// `readEmpty` only selects the title and problem text; code, exit class, directions and location
// are the same in both cases.
Report epubChaptersUnreadableReport(std::string_view member, bool readEmpty) {
  return atMember(readEmpty ? fatal("epub.chapters-unreadable", "NO CHAPTER WITH CONTENT COULD BE READ",
                                    "The chapters of the book that could be read whole are empty, and the others end "
                                    "before their root element closes: their files are cut short or empty.",
                                    ExitClass::Conversion, kDamagedDirections)
                            : fatal("epub.chapters-unreadable", "NO CHAPTER COULD BE READ",
                                    "The spine lists chapters, but each of their files ends before its root element "
                                    "closes: they are cut short or empty.",
                                    ExitClass::Conversion, kDamagedDirections),
                  member);
}

// Shares the code "epub.chapters-unreadable" with the refusals around it, but uses the
// incomplete-copy directions because the files are absent rather than broken.
Report epubChaptersMissingReport(std::string_view member) {
  return atMember(fatal("epub.chapters-unreadable", "NO CHAPTER COULD BE READ",
                        "The spine lists chapters, but none of their files is in the archive.", ExitClass::Conversion,
                        kIncompleteDirections),
                  member);
}

// Located at the package path, since no chapter path exists to point at.
Report epubNoChapterListedReport(std::string_view member) {
  return atMember(fatal("epub.chapters-unreadable", "THE SPINE LISTS NO CHAPTER",
                        "The spine lists no XHTML document to convert: its items are images, scripts, or unknown ids.",
                        ExitClass::Conversion, kIncompleteDirections),
                  member);
}

// Unlike the refusal at 213, this is a Warning summary, because other chapters did convert.
Report epubMissingChapterReport(std::string_view member) {
  return atMember(summary("epub.missing-chapter", "A SPINE CHAPTER IS MISSING",
                          "The spine references chapters whose files are not in the archive.",
                          "The missing chapters are absent from the output; everything else converted.",
                          Severity::Warning, kIncompleteDirections, 1),
                  member);
}

// The only report whose count comes from the caller; it has Note severity and no location.
Report epubSkippedSpineItemReport(uint32_t count) {
  return summary("epub.skipped-spine-item", "NON-TEXT SPINE ITEMS SKIPPED",
                 "The spine lists items that are not XHTML documents (images, scripts, or unknown ids).",
                 "Those items are not part of the output; the XHTML chapters converted in order.", Severity::Note,
                 kKeepSourceDirections, count);
}

// The problem text covers corrupt, truncated, empty and checksum-failing data under one code.
Report epubDamagedImageReport() {
  return picturesLost("epub.damaged-image", "A PICTURE IS DAMAGED",
                      "Pictures stored in this book's archive cannot be read: their data is corrupt, truncated or "
                      "empty, or does not match its checksum.");
}

Report epubPictureHeldTwiceReport() {
  return picturesLost("epub.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                      "This book's archive holds two different pictures under one name, so which of them the book "
                      "shows cannot be told.");
}

}  // namespace ravlin
