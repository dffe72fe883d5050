/*
 * Builds the PDF reader's reports. Two local helpers shape them: fatal makes an Error report that
 * ends the conversion, and loss makes a report that carries a count and a loss grade. Builders
 * that put a bound, a limit name, a value or a page list into their text write it into a
 * ByteBuffer on the caller's arena. The report then holds a view of that buffer, so its text lives
 * only as long as the arena, and any failed append is returned as the error. Direction arrays are
 * static constants, and reports keep spans over them.
 */
#include "readers/pdf/pdf_reports.h"

#include <charconv>

#include "core/checked.h"
#include "core/limit_direction.h"

namespace ravlin {

namespace {

// The default consequence of fatal; pdfEncryptionRefusedReport passes this sentence with one more
// added.
constexpr std::string_view kStopped = "The conversion stopped and no output file was created.";

constexpr Direction kNotPdfDirections[] = {
    {"Select the real format", "If the format was misdetected, select the actual one with --from."}};
constexpr Direction kMalformedDirections[] = {
    {"Re-save the document",
     "Open the file in a PDF viewer and save a copy; viewers rebuild damaged cross-reference tables."}};
constexpr Direction kFixedLimitDirections[] = {
    {"Split the document",
     "This bound is fixed, not a --limit setting. Split the document into smaller files (for example with "
     "`qpdf --split-pages`) and convert those."}};
constexpr Direction kEncryptionDirections[] = {
    {"Export an unencrypted copy",
     "Open the document with its password in a PDF viewer and print or export it to a new, unencrypted PDF."}};
constexpr Direction kLayoutDirections[] = {
    {"Prefer the source document when you have it",
     "If this PDF was exported from Word or another editor, convert that source file instead; its structure "
     "survives completely."}};
constexpr Direction kNoTextDirections[] = {
    {"Run OCR first",
     "Scanned documents need optical character recognition; convert the OCR result rather than the scan."}};
constexpr Direction kUnsupportedFilterDirections[] = {
    {"Re-save through a PDF printer",
     "Printing the document to a new PDF normally re-encodes its streams with Flate, which ravlin reads."}};
constexpr Direction kUnmappableDirections[] = {
    {"Check the output where text looks thin",
     "Compare suspicious passages against the original; re-exporting the PDF with fonts fully embedded usually "
     "restores the mapping."}};
constexpr Direction kImagesOmittedDirections[] = {
    {"Extract the remaining images separately if needed",
     "Use a dedicated image extractor for the encodings ravlin leaves in place."}};
constexpr Direction kLinksOmittedDirections[] = {
    {"Copy needed URLs from the source",
     "Open the PDF and copy the link addresses that matter; visible URLs in the text were kept as text."}};
constexpr Direction kDamagedContentDirections[] = {
    {"Re-save the document",
     "Open the file in a PDF viewer and save or print a copy; viewers rebuild damaged objects and re-encode "
     "streams with filters ravlin reads."}};
constexpr Direction kWorkDirections[] = {
    {"Print the document to a new PDF",
     "Printing draws each page directly instead of through forms that draw other forms, which is what exhausted "
     "the budget; convert the printed copy."}};

// Refusals: severity Error and, unless a caller passes its own, the stopped consequence. Callers
// that must end with the limit exit class set exitClass on the result afterwards.
Report fatal(std::string_view code, std::string_view title, std::string_view problem,
             std::span<const Direction> directions, std::string_view consequence = kStopped) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = Severity::Error;
  return r;
}

// Loss reports: hasLoss set, `count` of the items affected, and the grade, which is Dropped unless
// given. Only the layout projection passes Structural.
Report loss(std::string_view code, std::string_view title, std::string_view problem, std::string_view consequence,
            std::span<const Direction> directions, Severity severity, uint32_t count,
            LossGrade grade = LossGrade::Dropped) {
  Report r;
  r.code = code;
  r.title = title;
  r.problem = problem;
  r.consequence = consequence;
  r.directions = directions;
  r.severity = severity;
  r.count = count;
  r.hasLoss = true;
  r.loss = grade;
  return r;
}

// Decimal digits of `value` with no separators. A uint64_t has at most 20 digits, so 24 bytes
// always hold them, and to_chars's ptr marks where they end; 4096 appends "4096".
Status appendNumber(ByteBuffer& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

Report pdfNotPdfReport() {
  return fatal("pdf.not-pdf", "NOT A PDF DOCUMENT", "This file has no `%PDF-` header, so it is not a PDF document.",
               kNotPdfDirections);
}

Report pdfMalformedReport() {
  return fatal("pdf.malformed", "PDF STRUCTURE IS BROKEN",
               "This document's cross-reference structure or object syntax is damaged in a way ravlin could not "
               "work around.",
               kMalformedDirections);
}

// The consequence adds that there is no override, because decryption is refused whatever the
// password.
Report pdfEncryptionRefusedReport() {
  return fatal("pdf.encryption-refused", "ENCRYPTED PDF REFUSED",
               "This document declares encryption in its trailer. ravlin does not implement PDF decryption, even "
               "for files whose owner password is empty.",
               kEncryptionDirections, "The conversion stopped and no output file was created. There is no override.");
}

// A Note with count 1 and grade Structural: every PDF is projected this way, so it describes the
// whole document, not one loss.
Report pdfLayoutProjectionReport() {
  return loss("pdf.layout-projection", "PAGE LAYOUT PROJECTED TO FLOWING TEXT",
              "PDF describes placed glyphs, not paragraphs. ravlin rebuilds lines, paragraphs, and headings from "
              "positions and font sizes, and reconstructs tables where drawn rules or aligned columns support "
              "them; multi-column text, headers, and footers are not reconstructed.",
              "The output is a linear projection of each page in drawing order.", kLayoutDirections, Severity::Note, 1,
              LossGrade::Structural);
}

Report pdfNoTextReport() {
  return loss("pdf.no-text", "NO EXTRACTABLE TEXT",
              "No page in this document draws any decodable text. The pages are probably scanned images.",
              "The output file is empty of content.", kNoTextDirections, Severity::Warning, 1);
}

// The filter's name becomes the report's logical location, so reports for different filters can be
// told apart.
Report pdfUnsupportedFilterReport(std::string_view filterName) {
  Report r = loss("pdf.unsupported-filter", "UNSUPPORTED STREAM FILTER",
                  "A content or data stream in this document is encoded with a filter ravlin does not decode (such "
                  "as JPEG, CCITT, JBIG2, or LZW).",
                  "That stream was skipped; any text it carried is missing from the output.",
                  kUnsupportedFilterDirections, Severity::Warning, 1);
  r.hasLocation = true;
  r.location = Location::logical(filterName);
  return r;
}

Report pdfUnmappableTextReport(uint32_t count) {
  return loss("pdf.unmappable-text", "SOME TEXT COULD NOT BE DECODED",
              "Some characters use a font whose encoding gives no path back to Unicode — typically a subset font "
              "without a ToUnicode map.",
              "Those characters are missing from the output; the rest of the text was kept.", kUnmappableDirections,
              Severity::Warning, count);
}

Report pdfImagesOmittedReport(uint32_t count) {
  return loss("pdf.images-omitted", "SOME IMAGES OMITTED",
              "This document draws images in encodings ravlin does not extract: CCITT fax, JBIG2, indexed or CMYK "
              "color, or inline image data.",
              "Those images are absent from the output; JPEG, JPEG 2000, and 8-bit RGB or grayscale images were "
              "extracted beside the artifact.",
              kImagesOmittedDirections, Severity::Note, count);
}

Report pdfLinksOmittedReport(uint32_t count) {
  return loss("pdf.links-omitted", "LINK ANNOTATIONS OMITTED",
              "This document has link annotations. Links in PDF are rectangles over the page, not spans in the "
              "text, and ravlin does not reconstruct which words they cover.",
              "Link targets are absent from the output; the linked text itself was kept.", kLinksOmittedDirections,
              Severity::Note, count);
}

Report pdfPageTreeDamagedReport(uint32_t count) {
  return loss("pdf.page-tree-damaged", "PART OF THE PAGE TREE COULD NOT BE READ",
              "A page of this document, or a node of its page tree above some pages, or the resources a page "
              "names, could not be read.",
              "The pages in that part of the tree, or text that needed those resources, are missing from the "
              "output; the rest of the document converted.",
              kDamagedContentDirections, Severity::Warning, count);
}

// A Warning built directly rather than through loss, so it sets neither hasLoss nor a count. It
// shares the re-save advice of the malformed report.
Report pdfXrefRebuiltReport() {
  Report r;
  r.code = "pdf.xref-rebuilt";
  r.title = "CROSS-REFERENCE TABLE REBUILT";
  r.problem =
      "This document's cross-reference table does not point at its objects (the file was probably changed after "
      "it was written, for example by converting its line endings). ravlin found the objects by scanning the "
      "file.";
  r.consequence = "The text was read from the objects found; check the output if the file is damaged further.";
  r.directions = kMalformedDirections;
  r.severity = Severity::Warning;
  return r;
}

// With an empty `bound` only the general sentence is used, and `value` is ignored. Otherwise the
// sentence is extended. For example, bound "objects" and value 500000 give "...or a nesting depth:
// it has more objects than the 500000 ravlin reads." Both paths set the Limit exit class.
Result<Report> pdfFixedLimitReport(Arena& arena, std::string_view bound, uint64_t value) {
  constexpr std::string_view kGeneral =
      "Reading this document exceeded a resource limit — a decompression budget, an object count, or a nesting "
      "depth.";
  if (bound.empty()) {
    Report r = fatal("pdf.limit", "PDF RESOURCE LIMIT HIT", kGeneral, kFixedLimitDirections);
    r.exitClass = ExitClass::Limit;
    return r;
  }
  ByteBuffer problem(&arena);
  // Drops the general sentence's final period so that the colon continues it.
  RV_TRY(problem.append(kGeneral.substr(0, kGeneral.size() - 1)));
  RV_TRY(problem.append(": it has more "));
  RV_TRY(problem.append(bound));
  RV_TRY(problem.append(" than the "));
  RV_TRY(appendNumber(problem, value));
  RV_TRY(problem.append(" ravlin reads."));
  Report r = fatal("pdf.limit", "PDF RESOURCE LIMIT HIT", problem.view(), kFixedLimitDirections);
  r.exitClass = ExitClass::Limit;
  return r;
}

// The text names the limit in backticks with the value it stopped at, as "`<name>` (<value>) was
// reached."; `count` is the number of images left out.
Result<Report> pdfMediaLimitReport(Arena& arena, uint32_t count, LimitId limit, uint64_t value,
                                   std::span<const Direction> directions) {
  const std::string_view name = limitInfo(limit).name;
  ByteBuffer problem(&arena);
  RV_TRY(problem.append("This document embeds more image data than the media limits allow to extract: `"));
  RV_TRY(problem.append(name));
  RV_TRY(problem.append("` ("));
  RV_TRY(appendNumber(problem, value));
  RV_TRY(problem.append(") was reached."));
  return loss("pdf.media-limit", "MEDIA EXTRACTION STOPPED AT THE LIMIT", problem.view(),
              "Images past the limit are omitted from the output; the text converted completely.", directions,
              Severity::Warning, count);
}

// Groups runs of consecutive pages into ranges and prints them one-based. For pages {2, 6, 7, 8,
// 11}: i=0 gives "3"; i=1 runs j to 4 and gives ", 7-9"; i=4 reaches the end and gives " and 12",
// so the result is "pages 3, 7-9 and 12". The singular is chosen by page count, not range count,
// so {4, 5} reads "pages 5-6".
Status appendPageList(ByteBuffer& out, std::span<const uint32_t> pages) {
  constexpr size_t kMostRanges = 20;
  RV_TRY(out.append(pages.size() == 1 ? "page " : "pages "));
  size_t i = 0, ranges = 0;
  while (i < pages.size() && ranges < kMostRanges) {
    size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1) ++j;
    // " and " goes before the range that ends the list and ", " before any other. When the list is
    // cut at 20 ranges, the 20th still gets ", ".
    if (ranges > 0) RV_TRY(out.append(j == pages.size() ? " and " : ", "));
    // Widened to 64 bits so that adding one to page UINT32_MAX cannot wrap.
    RV_TRY(appendNumber(out, uint64_t{pages[i]} + 1));
    if (j - i > 1) {
      RV_TRY(out.push('-'));
      RV_TRY(appendNumber(out, uint64_t{pages[j - 1]} + 1));
    }
    ++ranges;
    i = j;
  }
  // Pages left after 20 ranges are counted as pages, not ranges. For example, 25 pages with no two
  // consecutive list 20 and then " and 5 more".
  if (i < pages.size()) {
    RV_TRY(out.append(" and "));
    RV_TRY(appendNumber(out, pages.size() - i));
    RV_TRY(out.append(" more"));
  }
  return kOk;
}

// The sentence begins with the page list, and each reason adds its own clause. Directions start as
// the re-save advice, and each other reason replaces them with advice that matches it. `bound` is
// read only for the limit reason.
Result<Report> pdfPageContentSkippedReport(Arena& arena, PdfPageLoss why, std::span<const uint32_t> pages,
                                           PdfLimitHit bound) {
  ByteBuffer problem(&arena);
  RV_TRY(problem.append("The content of "));
  RV_TRY(appendPageList(problem, pages));
  std::span<const Direction> directions = kDamagedContentDirections;
  switch (why) {
    case PdfPageLoss::damaged:
      RV_TRY(problem.append(" could not be read: a content stream, or a font or form it uses, is damaged."));
      break;
    case PdfPageLoss::unsupported:
      RV_TRY(problem.append(" is encoded with a filter ravlin does not decode."));
      directions = kUnsupportedFilterDirections;
      break;
    case PdfPageLoss::work:
      RV_TRY(problem.append(" was not read to the end: the document's pages and forms drew more than ravlin "
                            "interprets for one file."));
      directions = kWorkDirections;
      break;
    case PdfPageLoss::limit: {
      // A setting that cuts a page ends the read instead: only a fixed
      // bound is said here.
      RV_TRY(problem.append(" was not read to the end: reading it passed the most "));
      // The bound's name and value come from the PdfLimitHit the caller recorded when the page was
      // cut.
      RV_TRY(problem.append(pdfBoundInfo(bound.bound).name));
      RV_TRY(problem.append(" ravlin reads ("));
      RV_TRY(appendNumber(problem, bound.value));
      RV_TRY(problem.append(")."));
      directions = kFixedLimitDirections;
      break;
    }
  }
  // The report's count is 32-bit, so a larger page list is clamped to UINT32_MAX rather than
  // wrapping.
  const auto count = static_cast<uint32_t>(std::min<size_t>(pages.size(), UINT32_MAX));
  return loss("pdf.page-content-skipped", "SOME PAGE CONTENT COULD NOT BE READ", problem.view(),
              "Text on those pages may be missing from the output; the other pages converted completely.",
              directions, Severity::Warning, count);
}

}  // namespace ravlin
