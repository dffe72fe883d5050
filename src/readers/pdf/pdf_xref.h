// Cross-reference sections: classic tables with their trailers,
// cross-reference streams, the hybrid form (a classic trailer's /XRefStm)
// and the /Prev chain of incremental updates, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_value.h"

namespace ravlin {

inline constexpr uint32_t kPdfMaxXrefSections = 64;

// The offset after the last "startxref" that lies wholly within the last
// 2048 bytes: white space, then decimal digits. Malformed when there is no
// such keyword, no digit after it, or the number passes 64 bits.
Result<uint64_t> findPdfStartXref(std::string_view input);

// Loads the section at `offset` and then each older one its /Prev names: at
// most kPdfMaxXrefSections (LimitExceeded, bound xref_sections, when the
// last still names another). A /Prev naming a section already loaded ends
// the chain there, as if it named none. Errors of loadXrefSection pass up.
Status loadPdfXrefChain(PdfDocument& doc, uint64_t offset);

// Loads one section (a classic table, or a cross-reference stream) and
// merges its trailer; returns its /Prev offset, if any (at least 1).
// A classic trailer's /XRefStm section is loaded after the table's own rows
// (which therefore win), unless it was loaded already or this section was
// itself reached through /XRefStm; any failure of it but OutOfMemory is
// ignored. Errors: Malformed, LimitExceeded (doc.limitHit says which
// bound), OutOfMemory.
Result<std::optional<uint64_t>> loadXrefSection(PdfDocument& doc, uint64_t offset);

// The rows and trailer of a cross-reference stream value.
Result<std::optional<uint64_t>> loadXrefStream(PdfDocument& doc, const PdfValue& stream);

// The table and trailer of a file whose own cannot be read, rebuilt from
// what the file holds: every "n g obj" head (the last for a number wins),
// every "trailer" dictionary and cross-reference stream dictionary (the
// last in the file wins a key), and the objects that object streams hold.
// When no trailer names a /Root, the last /Catalog found becomes it. The
// document must have no sections loaded. Errors: LimitExceeded,
// OutOfMemory; a file with nothing to rebuild from simply yields an empty
// table.
Status rebuildPdfXref(PdfDocument& doc);

// Adds an entry unless the number has one (the newest section wins).
// LimitExceeded once the table holds kPdfMaxXrefEntries entries.
Status addXrefEntry(PdfDocument& doc, uint32_t number, PdfXrefEntry entry);

// Appends the entries whose keys the merged trailer lacks, in order.
Status mergeTrailer(PdfDocument& doc, PdfDict entries);

// The first /Prev as an integer, when it is at least 1.
std::optional<uint64_t> getTrailerPrev(PdfDict entries);

}  // namespace ravlin
