// The package around the three OpenDocument readers: the ZIP archive, the
// refusal of password-protected packages, the content part, optional parts,
// and the reports that turn container and XML failures into the reader's
// own. Also the facet budget the readers share.
//
// A limit met anywhere here is returned as limitExceeded(builder, id) with
// no report of the reader's own, so that the conversion's report names the
// limit and the value to retry with.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/package_parts.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/result.h"
#include "document/reader_input.h"
#include "readers/odf/odf_reports.h"

namespace ravlin {

struct OdfPackage {
  ZipArchive archive;
  // The bytes of content.xml, in the conversion arena (or a view of a
  // memory input).
  std::string_view content;
  // The parts META-INF/manifest.xml lists (none when it is absent or does
  // not parse), and those of them, or of the parts content.xml refers to,
  // that the archive lacks: "<format>.missing-part".
  ListedParts manifest;
  MissingParts* missing = nullptr;
};

// Opens the package of `input.source` and extracts content.xml. Errors:
// OutOfMemory; LimitExceeded at an archive budget; Malformed after
// "<format>.not-an-archive" (not a ZIP archive, hostile names, an unknown
// compression method, a damaged content part), "<format>.encryption-refused"
// (encrypted ZIP entries, or a manifest that says the parts are encrypted,
// as LibreOffice's password protection writes), "<format>.missing-content"
// (no content.xml, or one that holds another document: it is named) or
// "<format>.malformed-xml" (a content.xml of text alone, or no bytes); an
// addReport error. Other XML faults of the content are the walk's.
[[nodiscard]] Result<OdfPackage> openOdfPackage(ReaderInput& input, OdfFormat format);

struct OdfPart {
  std::string_view text;  // empty when absent or damaged
  bool damaged = false;   // present, but its data does not extract
  bool present = false;   // the archive holds it
};

// The bytes of an optional part. OutOfMemory and limits are errors.
[[nodiscard]] Result<OdfPart> readOptionalOdfPart(ReaderInput& input, ZipArchive& archive, std::string_view name);

// readOptionalOdfPart for a part that, when the manifest lists it but the
// archive lacks it, is reported missing as `kind`.
[[nodiscard]] Result<OdfPart> readListedOdfPart(ReaderInput& input, OdfPackage& package, std::string_view name,
                                                const MissingPartKind& kind);

// The reader's error for an XML failure of `reader` while walking a part:
// OutOfMemory as it is; DepthLimitExceeded as max_xml_depth's LimitExceeded
// (see xmlDepthExceeded); anything else Malformed after
// "<format>.malformed-xml". An addReport error wins.
[[nodiscard]] Error failOdfXml(ReaderInput& input, OdfFormat format, Error error, const XmlReader& reader);

// Facet rows past max_facet_rows: the conversion goes on without them and
// one report counts them, so that a large file never fails on its facets
// alone.
struct OdfFacetBudget {
  uint32_t dropped = 0;
};

// Whether one more facet row fits under max_facet_rows; when it does not,
// the row is counted as dropped. The readers attach one row at a time.
bool odfFacetRoom(ReaderInput& input, OdfFacetBudget& budget);

// "<format>.facet-limit" with the count, when rows were dropped.
[[nodiscard]] Status reportDroppedOdfFacets(ReaderInput& input, OdfFormat format, const OdfFacetBudget& budget);

}  // namespace ravlin
