// The ODT body walker: one forward pass over the events of content.xml (or
// of one wrapped note body) turned into builder calls. Notes are set aside
// as byte ranges for readOdt to walk after the body; pictures are taken
// from the package as their frames end; annotations become revision facet
// rows on their paragraph.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/zip.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/deferred_note.h"
#include "readers/odf/odf_package.h"
#include "readers/odf/odf_text.h"
#include "readers/ooxml/ooxml_media.h"

namespace ravlin {

// Bytes of an annotation's text kept for its revision row.
inline constexpr uint32_t kOdtAnnotationTextBytes = 256;

struct OdtAnnotation {
  std::string_view author;
  std::string_view date;
  char text[kOdtAnnotationTextBytes];
  uint32_t textLength = 0;
};

struct OdtWalker {
  OdtWalker() = default;
  OdtWalker(const OdtWalker&) = delete;
  OdtWalker& operator=(const OdtWalker&) = delete;

  OdfTextWalker text;
  ZipArchive* archive = nullptr;
  // The package's manifest and the parts it lists that the archive lacks.
  const OdfPackage* package = nullptr;
  // The bytes the current reader reads: note bodies are views into them.
  std::string_view xml;
  // Where the body starts in `xml` when the styles pass found only parts
  // the walk skips before it (OdfStyleTable::contentBodyAt); the walk goes
  // there straight from the root's start tag. 0: read everything.
  uint64_t resumeAt = 0;
  // Notes met so far, in order; readOdt walks the bodies of those the main
  // pass met.
  Vec<DeferredNote> notes;
  // Notes written without a body (no text:note-body): empty in the output.
  uint32_t notesWithoutBody = 0;
  // The namespace declarations of content.xml's root element, written as
  // attributes: a note body is read inside an element that carries them,
  // so that it may use every prefix the document declared there (comments
  // in a note use dc: and loext:). Kept at the first note.
  std::string_view rootDeclarations;
  bool rootDeclarationsKept = false;
  // The wrapped note body being read, one buffer for every note: nothing
  // the walker keeps between walks points into it.
  ByteBuffer noteXml;

  // The open drawing frame.
  std::string_view frameSource;
  std::string_view frameName;
  ByteBuffer frameDescription;
  ByteBuffer frameTitle;
  bool frameOpen = false;
  bool frameHasImage = false;

  // An annotation met outside any paragraph, for the next paragraph.
  OdtAnnotation pending;
  bool annotationPending = false;

  // Picture references whose extraction failed, with why, so that a
  // picture shown again is not read again.
  FailedMedia failedMedia;
  // Pictures refused at a limit, for the one report that gives the limits
  // that take them all.
  RefusedMedia refusedMedia;
};

// Binds the walker's lists to `input.arena`, sets its references and
// allocates its frame stack. Error: OutOfMemory.
[[nodiscard]] Status initOdtWalker(OdtWalker& walker, ReaderInput& input, const OdfStyleTable& styles, ZipArchive& archive);
// Gives the walker's growable lists back to the arena.
void deinitOdtWalker(OdtWalker& walker);

// Walks `reader` (reading walker.xml) until its root element ends or the
// input does. Errors: OutOfMemory; LimitExceeded for nesting past
// max_xml_depth; Malformed after "odt.malformed-xml"; DepthLimitExceeded
// for 16 open tables; the builder's errors; an
// addReport error.
[[nodiscard]] Status walkOdtBody(OdtWalker& walker, XmlReader& reader);

}  // namespace ravlin
