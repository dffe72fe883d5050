// readOdt: the package around the body walk. Opens the archive, learns the
// styles, walks content.xml, then walks each note body the walk set aside,
// wrapped in elements that bind the prefixes note bodies use.
#include "readers/odf/odt_reader.h"

#include <new>

#include "containers/xml_reader.h"
#include "document/builder.h"
#include "readers/odf/odf_names.h"
#include "readers/odf/odf_package.h"
#include "readers/odf/odf_styles.h"
#include "readers/odf/odt_walker.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

// The elements a note body is read in: its bytes come from inside
// content.xml, whose root declared the prefixes they use. The outer one
// binds the prefixes of the body's own elements should the root not
// declare them; the inner one carries the root's declarations.
constexpr std::string_view kWrapOpen =
    "<office:wrap"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">";
constexpr std::string_view kScopeOpen = "<office:wrap";
constexpr std::string_view kWrapClose = "</office:wrap></office:wrap>";

Result<std::string_view> wrapNoteBody(ByteBuffer& wrapped, std::span<const uint8_t> body,
                                      std::string_view declarations) {
  wrapped.clear();
  RV_TRY(wrapped.reserve(kWrapOpen.size() + kScopeOpen.size() + declarations.size() + 1 + body.size() +
                         kWrapClose.size()));
  RV_TRY(wrapped.append(kWrapOpen));
  RV_TRY(wrapped.append(kScopeOpen));
  RV_TRY(wrapped.append(declarations));
  RV_TRY(wrapped.push('>'));
  RV_TRY(wrapped.append(reinterpret_cast<const char*>(body.data()), body.size()));
  RV_TRY(wrapped.append(kWrapClose));
  return wrapped.view();
}

// Walks one part (content.xml or a wrapped note body) with a fresh reader.
// A limit met in content.xml scales with how far it was read; the notes
// come after the whole of it.
Status walkPart(ReaderInput& input, OdtWalker& w, std::string_view xml, bool followed = false) {
  XmlReader reader;
  initXmlReader(reader, *input.arena, xml, input.limits.max_xml_depth);
  w.xml = xml;
  const ReadProgressScope progress(*input.builder, followed ? xmlPartProgress(reader) : ReadProgress{});
  Status status = walkOdtBody(w, reader);
  deinitXmlReader(reader);
  w.text.reader = nullptr;
  return status;
}

// The bodies of the notes the main pass met, after the document body and
// in the order of their references. Notes met inside a note body keep
// their reference and an empty body: walking them would read nested bodies
// again at every level.
Status walkNotes(ReaderInput& input, OdtWalker& w) {
  DocumentBuilder& b = *input.builder;
  const size_t mainNotes = w.notes.size();
  for (size_t i = 0; i < w.notes.size(); ++i) {
    const DeferredNote note = w.notes[i];
    beginNoteBody(b, note.note);
    if (i < mainNotes && !note.body.empty()) {
      RV_TRY_ASSIGN(std::string_view wrapped, wrapNoteBody(w.noteXml, note.body, w.rootDeclarations));
      RV_TRY(walkPart(input, w, wrapped));
      closeOdfStyleInlines(w.text);
      w.text.desired = 0;
      w.text.inParagraph = false;
    }
    endNoteBody(b, note.note);
  }
  return kOk;
}

Status readPackage(ReaderInput& input, OdfPackage& package, OdtWalker& w) {
  OdfStyleTable styles;
  initOdfStyleTable(styles, *input.arena);
  RV_TRY(readOdfStyles(input, package, styles, false));
  Status status = initOdtWalker(w, input, styles, package.archive);
  w.package = &package;
  w.resumeAt = styles.contentBodyAt;
  if (status.ok()) status = walkPart(input, w, package.content, true);
  if (status.ok()) status = walkNotes(input, w);
  if (status.ok()) {
    status = reportRefusedMedia(input, "odt.media-limit",
                                "This document embeds more image data than the resource limits allow to extract.",
                                w.refusedMedia);
  }
  if (status.ok() && w.notesWithoutBody != 0) {
    status = input.collector->addReport(odtMissingNotesReport(w.notesWithoutBody));
  }
  if (status.ok() && w.text.renumberedItems != 0) {
    status = input.collector->addReport(odfListRenumberedReport(OdfFormat::odt, w.text.renumberedItems));
  }
  if (status.ok()) status = reportDroppedOdfFacets(input, OdfFormat::odt, w.text.facets);
  deinitOdtWalker(w);
  styles.flags.release();
  styles.lists.release();
  styles.commonStyles.release();
  styles.parents.release();
  return status;
}

}  // namespace

Status readOdt(ReaderInput& input) {
  RV_TRY_ASSIGN(OdfPackage package, openOdfPackage(input, OdfFormat::odt));
  // The walker holds fixed stacks of several kilobytes: it lives in the
  // arena, not on the stack.
  auto* walker = static_cast<OdtWalker*>(input.arena->allocate(sizeof(OdtWalker), alignof(OdtWalker)));
  if (walker == nullptr) return Error::OutOfMemory;
  new (walker) OdtWalker();
  Status status = readPackage(input, package, *walker);
  walker->~OdtWalker();
  return status;
}

}  // namespace ravlin
