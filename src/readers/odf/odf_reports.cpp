/*
 * Builds the Report values the OpenDocument readers hand to the collector. Fatal refusals go
 * through fatal(), which gives error severity and the shared stop consequence. Losses go through
 * loss(), which marks the report as a loss graded Dropped; a caller may then overwrite the grade,
 * location or count. Texts that differ only by format are picked from kTexts by the OdfFormat
 * value. The facet-limit report is the one whose problem text and retry direction are composed in
 * an arena at call time.
 */
#include "readers/odf/odf_reports.h"

#include <algorithm>
#include <charconv>

#include "core/checked.h"
#include "core/limit_direction.h"
#include "core/vec.h"

namespace ravlin {

namespace {

// The consequence line of every report built by fatal(), whatever its format or cause.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// What differs between the three formats' versions of a shared report.
struct FormatTexts {
  std::string_view notArchiveCode;
  std::string_view notArchiveTitle;
  std::string_view missingCode;
  std::string_view missingProblem;
  std::string_view foreignProblem;  // content.xml holds another document
  // A one-element array rather than a single Direction, so it converts directly to the
  // std::span<const Direction> that fatal() and loss() take.
  Direction missingDirection[1];
  std::string_view malformedCode;
  std::string_view malformedTitle;
  std::string_view malformedProblem;
  Direction malformedDirection[1];
  std::string_view encryptedCode;
  Direction encryptedDirection[1];
  std::string_view annotationsCode;
  std::string_view annotationsProblem;
  Direction annotationsDirection[1];
  std::string_view facetCode;
  std::string_view stylesCode;
  std::string_view stylesProblem;
};

// Entry order must match OdfFormat's values (odt 0, ods 1, odp 2), because texts() indexes this
// table by the enum's underlying value.
constexpr FormatTexts kTexts[3] = {
    {
        "odt.not-an-archive",
        "NOT A READABLE ODT ARCHIVE",
        "odt.missing-content",
        "The archive opens but contains no content.xml, so it is not an OpenDocument text file.",
        "The archive's content.xml holds no OpenDocument content, so it is not an OpenDocument text file.",
        {{"Re-export the document",
          "Re-save the document from LibreOffice or its producing application and convert the fresh copy."}},
        "odt.malformed-xml",
        "MALFORMED XML INSIDE THE DOCUMENT",
        "A part inside this document is not well-formed XML, or nests beyond the safety limit.",
        {{"Re-export the document",
          "Open the document in LibreOffice; if it opens, re-save it and convert the fresh copy."}},
        "odt.encryption-refused",
        {{"Remove the protection first",
          "Open the document in LibreOffice, remove the password protection, save, and convert the unprotected "
          "copy."}},
        "odt.annotations-dropped",
        "This document contains annotations (comments), and comments have no place in the shared document tree.",
        {{"Keep the source", "Keep the source ODT if the annotations matter; they exist only there."}},
        "odt.facet-limit",
        "odt.damaged-styles",
        "This document's styles part (styles.xml) is damaged: its data is corrupt, does not match its checksum, or "
        "is not well-formed XML.",
    },
    {
        "ods.not-an-archive",
        "NOT A READABLE ODS ARCHIVE",
        "ods.missing-content",
        "The archive opens but contains no content.xml, so it is not an OpenDocument spreadsheet.",
        "The archive's content.xml holds no OpenDocument content, so it is not an OpenDocument spreadsheet.",
        {{"Re-export the file",
          "Re-save the spreadsheet from LibreOffice or its producing application and convert the fresh copy."}},
        "ods.malformed-xml",
        "MALFORMED XML INSIDE THE SPREADSHEET",
        "A part inside this spreadsheet is not well-formed XML, or nests beyond the safety limit.",
        {{"Re-export the file",
          "Open the spreadsheet in LibreOffice; if it opens, re-save it and convert the fresh copy."}},
        "ods.encryption-refused",
        {{"Remove the protection first",
          "Open the spreadsheet in LibreOffice, remove the password protection, save, and convert the "
          "unprotected copy."}},
        "ods.annotations-dropped",
        "This spreadsheet contains annotations (comments), and comments have no place in the shared document "
        "tree.",
        {{"Keep the source", "Keep the source ODS if the annotations matter; they exist only there."}},
        "ods.facet-limit",
        "ods.damaged-styles",
        "This spreadsheet's styles part (styles.xml) is damaged: its data is corrupt, does not match its checksum, or "
        "is not well-formed XML.",
    },
    {
        "odp.not-an-archive",
        "NOT A READABLE ODP ARCHIVE",
        "odp.missing-content",
        "The archive opens but contains no content.xml, so it is not an OpenDocument presentation.",
        "The archive's content.xml holds no OpenDocument content, so it is not an OpenDocument presentation.",
        {{"Re-export the file",
          "Re-save the presentation from LibreOffice or its producing application and convert the fresh copy."}},
        "odp.malformed-xml",
        "MALFORMED XML INSIDE THE PRESENTATION",
        "A part inside this presentation is not well-formed XML, or nests beyond the safety limit.",
        {{"Re-export the file",
          "Open the presentation in LibreOffice; if it opens, re-save it and convert the fresh copy."}},
        "odp.encryption-refused",
        {{"Remove the protection first",
          "Open the presentation in LibreOffice, remove the password protection, save, and convert the "
          "unprotected copy."}},
        "odp.annotations-dropped",
        "This presentation contains annotations (comments), and comments have no place in the shared document "
        "tree.",
        {{"Keep the source", "Keep the source ODP if the annotations matter; they exist only there."}},
        "odp.facet-limit",
        "odp.damaged-styles",
        "This presentation's styles part (styles.xml) is damaged: its data is corrupt, does not match its checksum, or "
        "is not well-formed XML.",
    },
};

// Picks a format's texts by casting the enum to its index; the format must be one of the three
// enumerators, since nothing here checks the range.
const FormatTexts& texts(OdfFormat format) { return kTexts[static_cast<uint8_t>(format)]; }

// The direction of the not-an-archive refusal, the same for all three formats, since the file
// itself is at fault rather than any part.
constexpr Direction kCheckFile[] = {{
    "Check the file",
    "Open the file in LibreOffice to verify it is intact, and check the detected format.",
}};

// Error severity and kStopped are fixed here, and no loss is marked: a refusal produces no output
// to lose from.
Report fatal(std::string_view code, std::string_view title, std::string_view problem,
             std::span<const Direction> directions) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = kStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  return r;
}

// Every report built here starts as a Dropped loss; reports whose content survives in weaker form
// (structural or presentation losses) overwrite r.loss after the call.
Report loss(std::string_view code, std::string_view title, std::string_view problem, std::string_view consequence,
            std::span<const Direction> directions, Severity severity) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = severity;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

Status appendDecimal(ByteBuffer& text, uint64_t value) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  return text.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

}  // namespace

// Only the code and title vary by format; the problem text covers both a non-ZIP file and one that
// trips an archive safety limit, and no location is set because the whole file is at fault.
Report odfNotAnArchiveReport(OdfFormat format) {
  return fatal(texts(format).notArchiveCode, texts(format).notArchiveTitle,
               "This file is not a ZIP archive ravlin can read, or it trips an archive safety limit.", kCheckFile);
}

// The title is shared by all formats, while the problem and direction come from the format's
// texts.
Report odfMissingContentReport(OdfFormat format) {
  const FormatTexts& t = texts(format);
  return fatal(t.missingCode, "THE CONTENT PART IS MISSING", t.missingProblem, t.missingDirection);
}

// Shares the missing-content code, title and direction, so both failures read as one refusal; only
// the problem text differs, and the location names content.xml because here the part exists.
Report odfForeignContentReport(OdfFormat format) {
  const FormatTexts& t = texts(format);
  Report r = fatal(t.missingCode, "THE CONTENT PART IS MISSING", t.foreignProblem, t.missingDirection);
  r.hasLocation = true;
  r.location = Location::archiveMember("content.xml");
  return r;
}

Report odfMalformedXmlReport(OdfFormat format) {
  const FormatTexts& t = texts(format);
  Report r = fatal(t.malformedCode, t.malformedTitle, t.malformedProblem, t.malformedDirection);
  // The content part is the one walked as a whole: other parts' errors are
  // reported as their own losses.
  r.hasLocation = true;
  r.location = Location::archiveMember("content.xml");
  return r;
}

// Code and direction vary by format, while title and problem are shared; no location is set, since
// the protection covers the package.
Report odfEncryptedReport(OdfFormat format) {
  const FormatTexts& t = texts(format);
  return fatal(t.encryptedCode, "THE FILE IS ENCRYPTED",
               "This file is protected with a password, and ravlin does not decrypt documents.",
               t.encryptedDirection);
}

// A warning and a Dropped loss: the conversion continues without the comments.
Report odfAnnotationsReport(OdfFormat format) {
  const FormatTexts& t = texts(format);
  return loss(t.annotationsCode, "ANNOTATIONS DROPPED", t.annotationsProblem,
              "The annotations are absent from the output.", t.annotationsDirection, Severity::Warning);
}

// ODT only, so its code is fixed rather than taken from kTexts; the consequence states that every
// tracked change was treated as accepted.
Report odtTrackedDeletionsReport() {
  static constexpr Direction kDirection[] = {
      {"Keep the source",
       "The deleted text exists only in the source file; review the tracked changes in LibreOffice or Word."}};
  return loss("odt.tracked-deletions-dropped", "TRACKED DELETIONS DROPPED",
              "This document contains tracked-change deletions.",
              "Every tracked change was accepted: inserted text is kept and deleted text is absent from the output.",
              kDirection, Severity::Warning);
}

// The grade is raised from the default Dropped to Structural, because the text survives and only
// style-derived headings, lists and emphasis fall back to plain; the location names styles.xml.
Report odfDamagedStylesReport(OdfFormat format) {
  static constexpr Direction kDirection[] = {
      {"Re-export the file",
       "Open the file in LibreOffice; if it opens, re-save it and convert the fresh copy to keep its headings and "
       "lists."}};
  const FormatTexts& t = texts(format);
  Report r = loss(t.stylesCode, "THE STYLES PART IS DAMAGED", t.stylesProblem,
                  "The text converted completely, but headings, list numbering and emphasis that came from named "
                  "styles are plain paragraphs, bullets and text in the output.",
                  kDirection, Severity::Warning);
  r.loss = LossGrade::Structural;
  r.hasLocation = true;
  r.location = Location::archiveMember("styles.xml");
  return r;
}

// The only report here that allocates: its problem text embeds the current limit value and its
// direction embeds a retry value, both written into `arena`. Any append failing returns that error
// (OutOfMemory per the header) with no report.
Result<Report> odfFacetLimitReport(Arena& arena, OdfFormat format, uint32_t count, const Limits& limits,
                                   std::string_view sourceName) {
  ByteBuffer problem(&arena);
  RV_TRY(problem.append("The converted content needs more facet rows (cell values, styles, positions or "
                        "comments) than `max_facet_rows` ("));
  // Writes the configured limit into the sentence, e.g. max_facet_rows 1000 gives "... than
  // `max_facet_rows` (1000) allows."
  RV_TRY(appendDecimal(problem, limits.max_facet_rows));
  RV_TRY(problem.append(") allows."));
  // Each row refused is one more the retry needs.
  const uint64_t needed =
      std::min(addSaturating<uint64_t>(limits.max_facet_rows, count), limitMaximum(LimitId::max_facet_rows));
  // The retry value passed here is the limit plus the dropped count, saturated and capped at the
  // limit's maximum: with limit 1000 and count 250 it is 1250. The three strings are the
  // direction's heading and the text placed before and after the suggested --limit setting.
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                limitRetryDirection(arena, LimitId::max_facet_rows, limits.max_facet_rows, needed,
                                    {"Raise the limit if the facets matter", "If the facet rows matter, retry with --limit ",
                                     "."},
                                    sourceName));
  // The code comes from the format's texts; the title and consequence are shared, and the
  // consequence says only the manifest's facet rows are missing.
  Report r = loss(texts(format).facetCode, "FACET ROWS PAST THE LIMIT DROPPED", problem.view(),
                  "The text converted completely; the facet rows past the limit are absent from the manifest.",
                  directions, Severity::Warning);
  // The dropped-row count travels in the report's count field as well as in the wording.
  r.count = count;
  return r;
}

// Only odp gets its own code; any other format, including ods, gets the odt code.
Report odfListRenumberedReport(OdfFormat format, uint32_t count) {
  static constexpr Direction kDirection[] = {
      {"Keep the source", "Keep the source file if the item numbers matter; they exist only there."}};
  Report r = loss(format == OdfFormat::odp ? "odp.list-renumbered" : "odt.list-renumbered", "LIST ITEMS RENUMBERED",
                  "A numbered list restarts or skips its numbering part-way through, and a Markdown list numbers "
                  "its items one after another from its first number.",
                  "Those items show the next number in sequence instead of their own; their text is kept.",
                  kDirection, Severity::Warning);
  // Structural rather than Dropped: the items and their text remain, and only their numbers
  // change.
  r.loss = LossGrade::Structural;
  r.hasLocation = true;
  r.location = Location::archiveMember("content.xml");
  r.count = count;
  return r;
}

// ODT only: a frame with no image source and no description leaves nothing to put in the output,
// so it is reported as dropped.
Report odtFrameDroppedReport() {
  static constexpr Direction kDirection[] = {
      {"Keep the source", "Keep the source ODT if the drawing matters; it exists only there."}};
  return loss("odt.frame-dropped", "A DRAWING FRAME WAS DROPPED",
              "This document contains a drawing frame with neither an image source nor a description, such as a "
              "decorative shape.",
              "The frame is absent from the output.", kDirection, Severity::Warning);
}

// The location is content.xml, where the note references sit; count is the number of notes left
// empty.
Report odtMissingNotesReport(uint32_t count) {
  static constexpr Direction kDirection[] = {
      {"Re-export the document",
       "The file is incomplete. Re-save it from LibreOffice or the application that made it and convert the fresh "
       "copy."}};
  Report r = loss("odt.missing-note", "NOTES ARE MISSING",
                  "The document has footnotes or endnotes without their text: the file is incomplete.",
                  "Those notes are empty in the output; their references stay in the text.", kDirection,
                  Severity::Warning);
  r.hasLocation = true;
  r.location = Location::archiveMember("content.xml");
  r.count = count;
  return r;
}

namespace {

// Shared by the two picture-loss reports, which differ only in code, title and problem. The
// location is a logical path rather than an archive member, and `path` must outlive the report.
Report pictureLost(std::string_view code, std::string_view title, std::string_view problem, std::string_view path) {
  static constexpr Direction kDirection[] = {
      {"Re-export the document",
       "Open the document in LibreOffice; if the picture shows there, re-save it and convert the fresh copy."}};
  Report r = loss(code, title, problem,
                  "The picture is absent from the output; its description is kept as text in its place.",
                  kDirection, Severity::Warning);
  r.hasLocation = true;
  r.location = Location::logical(path);
  return r;
}

}  // namespace

// For a picture entry that cannot be extracted: corrupt, truncated, empty or failing its checksum.
Report odtDamagedImageReport(std::string_view path) {
  return pictureLost("odt.damaged-image", "A PICTURE IS DAMAGED",
                     "A picture stored in this document's archive cannot be read: its data is corrupt, truncated or "
                     "empty, or does not match its checksum.",
                     path);
}

// For two different pictures stored under one name; the report gives up the picture rather than
// choose between them.
Report odtPictureHeldTwiceReport(std::string_view path) {
  return pictureLost("odt.picture-held-twice", "TWO PICTURES SHARE ONE NAME",
                     "This document's archive holds two different pictures under one name, so which of them the "
                     "document shows cannot be told.",
                     path);
}

// Note severity, where the other losses here are warnings; the cells stay in the output, empty,
// since formulas are not evaluated.
Report odsFormulaWithoutValueReport() {
  static constexpr Direction kDirection[] = {
      {"Recalculate and re-save",
       "Open the spreadsheet, let it recalculate, save, and convert again; the cached values will then be "
       "present."}};
  return loss("ods.formula-without-cached-value", "FORMULAS WITHOUT CACHED VALUES",
              "Some cells hold formulas with no cached result, and ravlin does not evaluate formulas.",
              "Those cells are empty in the output.", kDirection, Severity::Note);
}

// Count is the number of anchored pictures, charts and shapes; the sheet's cells are unaffected.
Report odsImagesDroppedReport(uint32_t count) {
  static constexpr Direction kDirection[] = {
      {"Keep the source", "Keep the source ODS if the pictures or charts matter; they exist only there."}};
  Report r = loss("ods.images-dropped", "PICTURES AND DRAWINGS DROPPED",
                  "This spreadsheet has pictures, charts or shapes anchored in its sheets, and a sheet converts to "
                  "a table of its cells only.",
                  "The pictures, charts and shapes are absent from the output; the cells converted completely.",
                  kDirection, Severity::Warning);
  r.count = count;
  return r;
}

// Presentation grade, the mildest used here: the text is kept and only its line breaks become
// spaces, one per break.
Report odsCellLineBreaksReport(uint32_t count) {
  static constexpr Direction kDirection[] = {
      {"Keep the source if the lines matter",
       "A GFM table cell is one line. Keep the source ODS if the line structure inside those cells matters; the "
       "text itself is intact in the table."}};
  Report r = loss("ods.cell-line-breaks", "LINE BREAKS IN CELLS BECAME SPACES",
                  "A cell holds a line break or several paragraphs, and a GFM table cell is a single line.",
                  "Each line break inside a cell became a space; the text was kept.", kDirection, Severity::Note);
  r.loss = LossGrade::Presentation;
  r.count = count;
  return r;
}

// ODP only: describes the whole projection of a slide deck down to its text, rather than any
// single dropped element.
Report odpProjectionReport() {
  static constexpr Direction kDirection[] = {
      {"Keep the source",
       "Keep the source ODP; the visual design exists only there. Run with --strict to stop instead of "
       "converting with these losses."}};
  return loss("odp.presentation-projection", "A PRESENTATION LOSES THE MOST",
              "A slide deck is a spatial, animated medium, and this projection keeps only its text: titles, body "
              "text, and speaker notes.",
              "Positioning, animation, transitions, images, charts, and non-text shapes are absent from the output.",
              kDirection, Severity::Warning);
}

// Covers embedded objects whose content lives outside the slides' text; the direction suggests
// copying each object into its own document.
Report odpObjectsDroppedReport() {
  static constexpr Direction kDirection[] = {
      {"Convert the objects separately",
       "Open the presentation in LibreOffice and copy each object (a table, chart or formula) into a document or "
       "spreadsheet of its own, or keep the source ODP if they matter."}};
  return loss("odp.embedded-objects-dropped", "EMBEDDED OBJECTS DROPPED",
              "This presentation embeds objects made in another application (tables, charts, formulas or "
              "documents); their content is stored apart from the slides' text.",
              "The objects, and any text in them, are absent from the output; the slides' own text converted.",
              kDirection, Severity::Warning);
}

}  // namespace ravlin
