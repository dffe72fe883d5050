// The HTML reader's reports. Every text is static except the depth
// suggestion, which is allocated from the conversion arena.
#include "core/limit_direction.h"
#include "core/vec.h"
#include "readers/html/html_parser.h"

namespace ravlin {

namespace {

// The consequence shared by the two Error reports below, the UTF-8 and the depth report. The
// warnings and notes each say what survived instead.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

// Each directions table is a static one-element array, so the span stored in a Report stays valid
// after the function that filled it returns.
constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "Convert the page to UTF-8 — for example with `iconv -f windows-1252 -t utf-8` — and run ravlin on the result.",
}};
constexpr Direction kSvgDirections[] = {{
    "Convert the graphic separately if it carries text",
    "Export the drawing and convert that file on its own; a graphic that only decorates the page needs nothing.",
}};
constexpr Direction kIframeDirections[] = {{
    "Convert the framed document separately",
    "Fetch the page the frame points at yourself and run ravlin on it.",
}};
constexpr Direction kFramesetDirections[] = {{
    "Convert the framed pages separately",
    "Fetch the pages the frames load (their src attributes, or what the page's scripts write) and run ravlin on "
    "each.",
}};
// Used only for never-closed comments, declarations and skipped elements. An unclosed quote has
// its own table even though both reports share one code.
constexpr Direction kSkippedToEndDirections[] = {{
    "Close it where it ends",
    "Add the missing end — \"-->\" after a comment, \">\" after a declaration, the end tag (such as </script>) "
    "after an element — where it belongs, or remove the stray start, and convert again.",
}};
constexpr Direction kUnclosedQuoteDirections[] = {{
    "Close the quote",
    "Add the missing quote where the attribute value ends, or remove the stray one, and convert again.",
}};
constexpr Direction kListNumbersDirections[] = {{
    "Keep the page if its numbers matter",
    "Where the text refers to an item by its number, the Markdown may show that item under another one; keep "
    "the page, or mend such references in the Markdown.",
}};
constexpr Direction kTableContentDirections[] = {{
    "Check the table's markup",
    "If the text belongs to a cell, put it inside that <td> element; otherwise move it before or after the table.",
}};

// A loss the conversion goes on after: what was dropped, and where.
Report droppedWarning(std::string_view code, std::string_view title, std::string_view problem,
                      std::string_view consequence, std::span<const Direction> directions, std::string_view where) {
  // Each `has` flag is set beside its field: hasLocation with location, hasLoss with loss. The
  // location is logical, a name such as "svg", not a byte offset.
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.hasLocation = true;
  r.location = Location::logical(where);
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return r;
}

// All three embedded kinds (svg, frameset, iframe) share this code, title and consequence. Only
// the problem, the directions and the location differ.
Report embeddedContent(std::string_view problem, std::span<const Direction> directions, std::string_view where) {
  return droppedWarning("html.skipped-embedded-content", "EMBEDDED CONTENT WAS NOT CONVERTED", problem,
                        "The Markdown has no trace of it. Everything around it converted normally.", directions, where);
}

// The rest of the page read as part of something never closed.
Report skippedToEnd(std::string_view problem, std::string_view consequence, std::span<const Direction> directions,
                    std::string_view what) {
  // The caller's `what` becomes the logical location, so each call names the construct that ran to
  // the end of the page.
  return droppedWarning("html.skipped-to-end", "THE REST OF THE PAGE WAS SKIPPED", problem, consequence, directions,
                        what);
}

// A change of structure the conversion goes on with.
Report structuralNote(std::string_view code, std::string_view title, std::string_view problem,
                      std::string_view consequence, std::span<const Direction> directions) {
  // Unlike droppedWarning, this sets no location and grades the loss Structural. The text stays;
  // only its place or numbering changed. Severity is Note, below Warning.
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Structural;
  return r;
}

}  // namespace

// Stops the conversion with an Error report that has no location and no loss grade. It returns
// addReport's status, so an error from the collector reaches the caller.
Status reportHtmlInvalidUtf8(ReaderInput& input) {
  Report r;
  r.code = "html.invalid-utf8";
  r.title = "THE INPUT IS NOT VALID UTF-8";
  r.problem =
      "This file contains bytes that are not valid UTF-8; it may declare a legacy charset ravlin does not "
      "transcode.";
  r.consequence = kStopped;
  r.directions = kInvalidUtf8Directions;
  r.severity = Severity::Error;
  return input.collector->addReport(r);
}

// `raisable` false means the depth hit the reader's fixed ceiling, which no --limit raises. The
// report then keeps pastReachDirections and a problem text naming 4096 levels. True swaps in a
// retry direction that names max_depth and the source's name.
Status reportHtmlTooDeep(ReaderInput& input, bool raisable) {
  std::span<const Direction> directions = pastReachDirections();
  if (raisable) {
    // If building the retry direction fails, that error returns before any report is added, so the
    // collector sees nothing for this page.
    RV_TRY_ASSIGN(directions, limitRetryDirection(
                                  *input.arena, LimitId::max_depth, input.limits,
                                  {"Raise the limit if the page is trusted",
                                   "If this is a legitimate page, raise the limit for this run with --limit ", "."},
                                  input.source.name));
  }

  Report r;
  r.code = "html.too-deep";
  r.title = "HTML NESTS TOO DEEPLY";
  r.problem = raisable ? "This page nests elements deeper than the depth limit. Real pages stay far below it; "
                         "generated or hostile markup does not."
                       : "This page nests elements deeper than 4096 levels, the most the reader follows whatever "
                         "`max_depth` says. Real pages stay far below it; generated or hostile markup does not.";
  r.consequence = kStopped;
  r.directions = directions;
  r.severity = Severity::Error;
  // Marks the stop as a limit stop, which the UTF-8 error does not: that report leaves exitClass
  // unset.
  r.exitClass = ExitClass::Limit;
  return input.collector->addReport(r);
}

// Only svg and frameset get their own texts. Any other tag, iframe included, falls through to the
// frame wording with location "iframe".
Status reportHtmlEmbeddedContent(ReaderInput& input, HtmlTag tag) {
  if (tag == HtmlTag::svg) {
    return input.collector->addReport(embeddedContent(
        "This page draws an inline SVG graphic. ravlin reads documents, not vector drawings, so the graphic's "
        "contents were not converted.",
        kSvgDirections, "svg"));
  }
  if (tag == HtmlTag::frameset) {
    return input.collector->addReport(embeddedContent(
        "This page is a frame set: its text lives in the documents its frames load, and ravlin converts the page "
        "it was given and never fetches what a frame points at.",
        kFramesetDirections, "frameset"));
  }
  return input.collector->addReport(embeddedContent(
      "This page embeds another document in a frame. ravlin converts the page it was given and never fetches what "
      "a frame points at.",
      kIframeDirections, "iframe"));
}

// The problem text lists every kind that can run to the end, so one report serves comments,
// declarations and skipped elements alike; `what` tells them apart.
Status reportHtmlSkippedToEnd(ReaderInput& input, std::string_view what) {
  return input.collector->addReport(skippedToEnd(
      "Something whose content ravlin skips — a comment, a declaration, or a script, style, title, template, "
      "frame or drawing element — is never closed on this page, so everything after its start reads as part of "
      "it.",
      "Nothing after its start was converted.", kSkippedToEndDirections, what));
}

// Reported under the same code and title as reportHtmlSkippedToEnd, so filtering by code catches
// both. Only the problem, consequence and directions differ.
Status reportHtmlUnclosedQuote(ReaderInput& input, std::string_view what) {
  return input.collector->addReport(skippedToEnd(
      "A tag on this page opens a quoted attribute value that is never closed, so everything after the quote "
      "reads as part of that value, as browsers read it.",
      "Nothing after the start of the tag was converted.", kUnclosedQuoteDirections, what));
}

// Carries no location, so one such report says a table somewhere on the page had text between its
// rows, not which table.
Status reportHtmlTableContentMoved(ReaderInput& input) {
  return input.collector->addReport(structuralNote(
      "html.table-content-moved", "TEXT BETWEEN TABLE ROWS WAS MOVED",
      "A table on this page holds text outside any of its cells, between its rows or cells, where a table has no "
      "place for it. Browsers show such text above the table.",
      "The text follows the table as a paragraph of its own; anything else that stood there, such as a rule, was "
      "dropped.",
      kTableContentDirections));
}

// One report covers every way numbering can diverge: counting down, an item's own value, a start
// below 0 or past 999999999, or stray text becoming an item. The reader need not say which case
// occurred.
Status reportHtmlListNumbersChanged(ReaderInput& input) {
  return input.collector->addReport(structuralNote(
      "html.list-numbers-changed", "LIST NUMBERS CHANGED",
      "An ordered list on this page shows numbers a Markdown list cannot: it counts down, an item sets its own "
      "number, it starts below 0 or past 999999999, or text outside its items becomes an item with a number of "
      "its own. A Markdown list counts up by one from its first number.",
      "The Markdown list starts where it keeps the page's first number, or as near as it can, and counts up by "
      "one, so some items show other numbers than on the page; their text and order are unchanged.",
      kListNumbersDirections));
}

}  // namespace ravlin
