// The EPUB reader entry (EPUB 2 and 3 books, OCF container and OPF package).
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the book in `input.source` through the ZIP reader: the container
// document, the package document it names (Dublin Core title, creator,
// language and date become the metadata "title", "author", "language" and
// "date"), then every XHTML or HTML chapter of the spine in spine order,
// each through readHtml with its directory inside the archive, all into one
// Document. The first block of each chapter carries a provenance row naming
// the chapter's archive path. Images a chapter shows that the manifest
// lists as images are registered as media under their archive paths.
//
// Returns success, with one warning for the chapters the archive lacks, one
// note for the spine items that are not documents and one for images left
// out at a limit; Malformed after "epub.bad-archive", "epub.drm-refused"
// (any META-INF/encryption.xml), "epub.missing-container",
// "epub.malformed-container" (also when it names no package),
// "epub.missing-package", "epub.malformed-package" or
// "epub.chapters-unreadable" (no chapter converted, or none converted to
// anything); LimitExceeded after "epub.archive-limit", or
// with the limit recorded (max_xml_depth) and no report of its own;
// OutOfMemory; or whatever readHtml and the builder return.
[[nodiscard]] Status readEpub(ReaderInput& input);

}  // namespace ravlin
