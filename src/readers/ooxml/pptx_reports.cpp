/*
 * Builds the reports the PPTX reader hands to the collector. Each public function fills a Report
 * through make, from a fixed code, title, problem, consequence, a one-entry array of directions
 * and a severity. The functions that take a location pass their result through dropped, which
 * marks the loss Dropped and places it at a logical location such as "slide 3" or "notes of slide
 * 3" from SlidePlace. Some then set or replace the location with an archive member. Every report
 * here with Severity::Error uses kStopped, and the reader returns Malformed after adding it.
 */
#include "readers/ooxml/pptx_reports.h"

namespace ravlin {

namespace {

constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// Each direction array has static storage, so the span stored in a Report still points at live
// data after the function that built it returns.
constexpr Direction kCheckFile[] = {{
    "Check the file",
    "Open the file in PowerPoint or LibreOffice to verify it is intact, and check the detected format.",
}};
constexpr Direction kReExport[] = {{
    "Re-export the file",
    "Re-save the presentation from its native application and convert the fresh copy.",
}};
constexpr Direction kReExportOrRepair[] = {{
    "Re-export the file",
    "Open the presentation in PowerPoint or LibreOffice; if it opens, re-save it and convert the fresh copy. If it "
    "does not, the file is corrupted and the original producer must repair it.",
}};
constexpr Direction kKeepSourceStrict[] = {{
    "Keep the source",
    "Keep the source PPTX; the visual design exists only there. Run with --strict to stop instead of converting "
    "with these losses.",
}};
constexpr Direction kKeepSourceMerged[] = {{
    "Keep the source",
    "Keep the source presentation if the merged-cell layout matters.",
}};

// Sets only the six fields passed in; loss and location keep the Report defaults unless the caller
// sets them.
Report make(std::string_view code, std::string_view title, std::string_view problem, std::string_view consequence,
            std::span<const Direction> directions, Severity severity) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = severity;
  return r;
}

// Takes the Report by value and returns the changed copy, so a call can wrap make directly.
Report dropped(Report r, std::string_view location) {
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  r.hasLocation = true;
  r.location = Location::logical(location);
  return r;
}

}  // namespace

// Carries no location: readPptx adds it when the archive will not open, and readPackage passes it
// to refuseDamagedPart together with the damaged part's name.
Report pptxNotAnArchiveReport() {
  return make("pptx.not-an-archive", "NOT A READABLE PPTX ARCHIVE",
              "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.", kStopped,
              kCheckFile, Severity::Error);
}

Report pptxMissingPresentationReport() {
  Report r = make("pptx.missing-presentation", "THE PRESENTATION PART IS MISSING",
                  "The archive opens but does not contain a readable ppt/presentation.xml, so it is not a "
                  "presentation.",
                  kStopped, kReExport, Severity::Error);
  r.hasLocation = true;
  r.location = Location::archiveMember("ppt/presentation.xml");
  return r;
}

// `doctype` is true only when nextXmlEvent failed with DoctypeRefused; any other parse failure,
// and a presentation part with no root element, get the general wording.
Report pptxMalformedPresentationReport(bool doctype) {
  Report r = make("pptx.malformed-xml", "MALFORMED XML INSIDE THE PRESENTATION",
                  doctype ? "A part inside this presentation carries a DOCTYPE declaration, which ravlin never "
                            "reads, so the presentation cannot be read."
                          : "A part inside this presentation is not well-formed XML, so the presentation cannot be "
                            "read.",
                  kStopped, kReExportOrRepair, Severity::Error);
  r.hasLocation = true;
  r.location = Location::archiveMember("ppt/presentation.xml");
  return r;
}

// Added once per deck, after the presentation relationships part is read and before any slide is
// walked; the loss is marked without a location because it covers the whole deck.
Report pptxProjectionReport() {
  Report r = make("pptx.presentation-projection", "A PRESENTATION LOSES ITS GEOMETRY",
                  "A slide deck is a spatial, animated medium. This projection keeps the readable content: titles, "
                  "body text, lists, tables, hyperlinks, image references, and speaker notes.",
                  "Positioning, animation, transitions, charts, SmartArt, and embedded media are absent from the "
                  "output.",
                  kKeepSourceStrict, Severity::Warning);
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

// finishSlides passes readEmpty = slidesRead != 0 when nothing was built (some slides were read
// but gave no blocks), and false when only notes were built. `part` is the first unread part that
// was noted, for example "ppt/slides/slide2.xml"; when it is empty, the report has no location.
Report pptxSlidesUnreadableReport(std::string_view part, bool readEmpty) {
  Report r = readEmpty ? make("pptx.slides-unreadable", "NO SLIDE WITH CONTENT COULD BE READ",
                              "The slides of the presentation that could be read are empty, and the others could "
                              "not be located or read.",
                              kStopped, kReExport, Severity::Error)
                       : make("pptx.slides-unreadable", "NO SLIDE COULD BE READ",
                              "The presentation lists slides, but none of their parts could be located or read.",
                              kStopped, kReExport, Severity::Error);
  if (!part.empty()) {
    r.hasLocation = true;
    r.location = Location::archiveMember(part);
  }
  return r;
}

// Has no location of its own: finishSlides passes it to addCountedLoss together with
// slidesSkipped, which counts each skipped slide and keeps its sampled places.
Report pptxSlideSkippedReport() {
  Report r = make("pptx.slide-skipped", "A SLIDE WAS SKIPPED",
                  "The presentation lists a slide whose part is missing from the archive or cannot be read.",
                  "The slide's content is absent from the output; the other slides converted.", kReExport,
                  Severity::Warning);
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

Report pptxNotesSkippedReport(std::string_view location) {
  return dropped(make("pptx.notes-skipped", "SPEAKER NOTES SKIPPED",
                      "A slide's speaker notes cannot be read: their part, or the slide's relationships part that "
                      "links to it, is missing from the archive or cannot be read.",
                      "Those notes are absent from the output; the slide itself converted.", kReExport,
                      Severity::Warning),
                 location);
}

Report pptxPartRepeatedReport(std::string_view location) {
  return dropped(make("pptx.part-repeated", "A SLIDE REPEATS ANOTHER",
                      "The presentation names one slide or notes part for more than one slide; the part was read "
                      "once, where it was first named.",
                      "It is absent from the output here: it would repeat what an earlier slide showed.", kReExport,
                      Severity::Warning),
                 location);
}

// dropped first sets a logical location, which is then replaced: `part` is an archive path such as
// "ppt/slides/_rels/slide1.xml.rels", already copied into the conversion arena by readSlide.
Report pptxRelationshipsDamagedReport(std::string_view part) {
  Report r = dropped(make("pptx.relationships-damaged", "A SLIDE'S LINKS ARE DAMAGED",
                          "The relationships part of a slide, which names its pictures, hyperlinks and speaker notes, "
                          "cannot be read: its data is corrupt, does not match its checksum, or is not well-formed "
                          "XML.",
                          "The slide's text converted; its pictures, hyperlinks and speaker notes are absent from the "
                          "output.",
                          kReExport, Severity::Warning),
                     part);
  r.location = Location::archiveMember(part);
  return r;
}

// walkPart adds this report with the prefix "slide " or "notes of slide " when a part ends neither
// whole nor at a root that belongs to no slide.
Report pptxPartTruncatedReport(std::string_view location) {
  return dropped(make("pptx.part-truncated", "A SLIDE BREAKS OFF",
                      "A slide or notes part is not well-formed XML, nests deeper than the XML depth limit, or "
                      "carries a DOCTYPE, which is never read.",
                      "The part's content up to the damage converted; the rest of it is absent from the output.",
                      kReExport, Severity::Warning),
                 location);
}

// Graded Structural at Note severity rather than Dropped: the merged region's content is kept in
// its top-left cell, and only the cells it covered are lost.
Report pptxMergedCellsReport() {
  Report r = make("pptx.merged-cells", "MERGED TABLE CELLS FLATTENED",
                  "A table on a slide merges cells across rows or columns, and Markdown tables have no merged cells.",
                  "Each merged region keeps its content in the top-left cell; the covered cells are absent from the "
                  "output.",
                  kKeepSourceMerged, Severity::Note);
  r.hasLoss = true;
  r.loss = LossGrade::Structural;
  return r;
}

Report pptxDamagedImageReport(std::string_view location) {
  return dropped(make("pptx.damaged-image", "A PICTURE IS DAMAGED",
                      "A picture stored in this deck's archive cannot be read: its data is corrupt, truncated or "
                      "empty, or does not match its checksum.",
                      "The picture is absent from the output; its description is kept as text in its place.",
                      kReExport, Severity::Warning),
                 location);
}

// readPptx opens the archive with ZipNameRule::asciiCaseless, so two entries whose names differ
// only in letter case answer to one name.
Report pptxPictureHeldTwiceReport(std::string_view location) {
  return dropped(make("pptx.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                      "This deck's archive holds two different pictures under one name (part names are read without "
                      "regard to letter case), so which of them the slide shows cannot be told.",
                      "The picture is absent from the output; its description is kept as text in its place.",
                      kReExport, Severity::Warning),
                 location);
}

}  // namespace ravlin
