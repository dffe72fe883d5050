// The RTF reader's reports. Every text is static.
#include "readers/rtf/rtf_parser.h"

namespace ravlin {

namespace {

// Shared consequence of the two reports that end the conversion (not RTF, groups too deep); the
// loss reports each state their own consequence.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// Each direction list is a namespace-scope constexpr array, so it has static storage and outlives
// any report whose directions refer to it.
constexpr Direction kNotRtfDirections[] = {{
    "Select the real format",
    "If the format was misdetected, select the actual one with --from.",
}};
constexpr Direction kTooDeepDirections[] = {{
    "Do not trust this file",
    "Treat the file as suspect; re-export it from its producing application if it is a real document.",
}};
constexpr Direction kUnknownDirections[] = {{
    "Check the output",
    "Skim the output for anything missing or misformatted, and keep the source if details matter.",
}};
constexpr Direction kImagesDirections[] = {{
    "Keep the source",
    "Keep the source RTF if the images matter; they exist only there. Run with --strict to stop instead of "
    "converting with losses.",
}};
constexpr Direction kObjectsDirections[] = {{
    "Keep the source",
    "Keep the source RTF if the objects matter; they exist only there. Run with --strict to stop instead of "
    "converting with losses.",
}};
constexpr Direction kCodePageDirections[] = {{
    "Re-save as Unicode",
    "Open the file in its producing application and save it again as RTF (recent versions write every character "
    "as \\u escapes) or as DOCX, then convert that.",
}};
// Shared by the trailing-content and unclosed-groups reports, which both point at a damaged or
// cut-short file.
constexpr Direction kTruncatedDirections[] = {{
    "Check the file",
    "Compare the output with the document in its producing application; fetch or export the file again if it was "
    "cut short.",
}};
constexpr Direction kNestedDirections[] = {{
    "Keep the source",
    "Keep the source RTF if the nested layout matters.",
}};

// Builds the report for a conversion that goes on with a loss; the two stopping reports build
// their Report directly and never set hasLoss or loss.
Report lossReport(std::string_view code, std::string_view title, std::string_view problem, std::string_view consequence,
                  std::span<const Direction> directions, Severity severity, LossGrade loss) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = severity;
  r.hasLoss = true;
  r.loss = loss;
  return r;
}

}  // namespace

// Called by readRtf when the input is shorter than five bytes or does not start with "{\rtf";
// readRtf then returns Malformed, unless this call fails first.
Status reportRtfNotRtf(ReaderInput& input) {
  Report r;
  r.code = "rtf.not-rtf";
  r.title = "NOT AN RTF DOCUMENT";
  r.problem = "This file does not begin with `{\\rtf`, so it is not an RTF document.";
  r.consequence = kStopped;
  r.directions = kNotRtfDirections;
  r.severity = Severity::Error;
  // The collector's status is returned as is, so a failing addReport's error reaches the reader's
  // caller in place of Malformed.
  return input.collector->addReport(r);
}

// scanRtf calls this when a "{" arrives with kRtfMaxGroupDepth groups already open, then returns
// LimitExceeded.
Status reportRtfGroupsTooDeep(ReaderInput& input) {
  Report r;
  r.code = "rtf.groups-too-deep";
  r.title = "RTF GROUPS NEST TOO DEEPLY";
  r.problem = "This document nests RTF groups deeper than any real producer writes.";
  r.consequence = kStopped;
  r.directions = kTooDeepDirections;
  r.severity = Severity::Error;
  // Only this report sets exitClass, to Limit, in line with the LimitExceeded error that follows
  // it.
  r.exitClass = ExitClass::Limit;
  return input.collector->addReport(r);
}

// Sent at most once per RtfParser through its unknownReported flag, so the body and each footnote
// body can each add one.
Status reportRtfUnknownControlWords(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.unknown-control-words", "UNKNOWN CONTROL WORDS SKIPPED",
      "This document uses RTF control words ravlin does not recognize. RTF producers vary widely, and the reader is "
      "tolerant by design.",
      "The unknown instructions were skipped; their text content, if any, was kept.", kUnknownDirections,
      Severity::Note, LossGrade::Presentation));
}

// readRtf sends this once, after the body and all footnotes are read, when their summed picture
// count is above zero; the count saturates at UINT32_MAX.
Status reportRtfImagesDropped(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.images-dropped", "EMBEDDED IMAGES DROPPED",
      "This document embeds images as hex-encoded `\\pict` data. RTF stores no file names for them, and ravlin does "
      "not extract image bytes.",
      "The images do not appear in the output.", kImagesDirections, Severity::Warning, LossGrade::Dropped));
}

// Same rule as images, from the summed object count of \object groups.
Status reportRtfObjectsDropped(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.objects-dropped", "EMBEDDED OBJECTS DROPPED",
      "This document embeds OLE objects (spreadsheets, drawings, equations) that only their producing applications "
      "can render.",
      "The objects do not appear in the output.", kObjectsDirections, Severity::Warning, LossGrade::Dropped));
}

// Sent once from the summed nestedCells count, after all parsers finish.
Status reportRtfNestedTableFlattened(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.nested-table-flattened", "NESTED TABLE FLATTENED",
      "This document nests a table inside a table cell. Markdown tables hold only inline content, so the nested "
      "table cannot keep its structure.",
      "The nested table's text was folded into its parent cell.", kNestedDirections, Severity::Note,
      LossGrade::Structural));
}

// The code pages are shared by the body and footnote parsers, and their unsupportedReported flag
// limits this to one report per document; the consequence text carries U+FFFD as its UTF-8 bytes.
Status reportRtfUnsupportedCodePage(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.unsupported-code-page", "TEXT IN AN UNSUPPORTED CODE PAGE",
      "This document writes some text as 8-bit bytes in a code page ravlin cannot decode (a double-byte East Asian "
      "page such as Shift-JIS, GBK, Big5 or Korean, or another page it does not know).",
      "Each character in that code page was replaced by U+FFFD (\xEF\xBF\xBD).", kCodePageDirections,
      Severity::Warning, LossGrade::Dropped));
}

// Sent by endOfDocument when any byte after the document's closing "}" is not a space, tab, line
// end, NUL or 0x1A.
Status reportRtfTrailingContent(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.trailing-content", "CONTENT AFTER THE END OF THE DOCUMENT",
      "This file goes on after the group that holds the RTF document has closed. RTF readers ignore anything there; "
      "it may be the rest of a damaged file or data appended to it.",
      "The content after the document's end was not converted.", kTruncatedDirections, Severity::Warning,
      LossGrade::Dropped));
}

// Sent after the body pass and its final blocks when groups are still open at the end of the
// input; the body parser's content up to there is kept.
Status reportRtfUnclosedGroups(ReaderInput& input) {
  return input.collector->addReport(lossReport(
      "rtf.unclosed-groups", "DOCUMENT ENDS INSIDE OPEN GROUPS",
      "This file ends before every RTF group it opens has closed, as a file cut short in a download or a copy does.",
      "Everything up to the end of the file was converted; whatever followed it in the complete document is missing.",
      kTruncatedDirections, Severity::Warning, LossGrade::Dropped));
}

}  // namespace ravlin
