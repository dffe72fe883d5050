#include "readers/odf/odt_walker.h"

#include <cstring>

#include "core/checked.h"
#include "core/parse_int.h"
#include "document/reader_helpers.h"
#include "readers/odf/odf_names.h"

namespace ravlin {

namespace {

constexpr OdfFormat kOdt = OdfFormat::odt;
// A paragraph style's parents are followed this far for its named style.
constexpr uint32_t kMaxCommonStyleLinks = 8;
constexpr uint8_t kMaxHeadingLevel = 6;

// Parts of the body that hold no text of the document itself.
bool skippedElement(const XmlName& name) {
  if (name.ns == kOdfTextNs) return name.local == "sequence-decls";
  return isOdtSkippedOfficePart(name);
}

Status report(OdtWalker& w, const Report& r) { return w.text.input->collector->addReport(r); }

Result<XmlEvent> next(OdtWalker& w) {
  Result<XmlEvent> event = nextXmlEvent(*w.text.reader);
  if (!event.ok()) return failOdfXml(*w.text.input, kOdt, event.error(), *w.text.reader);
  return event;
}

Status skip(OdtWalker& w) { return skipOdfSubtree(w.text, kOdt); }

// The tracked changes hold the text of deletions only: the body shows each
// change as accepted (insertions stand in it as text), so every deletion is
// text the output lacks.
Status skipTrackedChanges(OdtWalker& w) {
  XmlReader& reader = *w.text.reader;
  const uint32_t depth = reader.depth;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, next(w));
    if (e.kind == XmlEventKind::end_of_input) return failOdfXml(*w.text.input, kOdt, Error::Malformed, reader);
    if (e.kind == XmlEventKind::end_element && reader.depth < depth) return kOk;
    if (e.kind == XmlEventKind::start_element && isXmlName(e.name, kOdfTextNs, "deletion")) {
      RV_TRY(report(w, odtTrackedDeletionsReport()));
    }
  }
}

Status passThrough(OdtWalker& w, const XmlEvent& e) { return passOdfElement(w.text, e); }

// The style itself when styles.xml names it, else its nearest ancestor
// that styles.xml names; empty when none is.
std::string_view commonStyleOf(const OdfStyleTable& styles, std::string_view name) {
  std::string_view link = name;
  for (uint32_t step = 0;; ++step) {
    if (styles.commonStyles.find(link) != nullptr) return link;
    if (step == kMaxCommonStyleLinks) return {};
    const std::string_view* parent = styles.parents.find(link);
    if (parent == nullptr) return {};
    link = *parent;
  }
}

Status attachAnnotation(OdtWalker& w, uint32_t node, const OdtAnnotation& a) {
  RevisionInput revision;
  revision.author = a.author;
  revision.timestamp = a.date;
  revision.note = std::string_view(a.text, a.textLength);
  revision.kind = RevisionKind::comment;
  return attachOdfFacet(w.text, [&] { return attachRevision(*w.text.builder, node, revision); });
}

// --- paragraphs

uint8_t headingLevel(const XmlEvent& e) {
  const std::string_view written = lastOdfValue(e.attributes, kOdfTextNs, "outline-level");
  const uint8_t level = parseDecimal<uint8_t>(written).value_or(1);
  if (level == 0) return 1;
  return level > kMaxHeadingLevel ? kMaxHeadingLevel : level;
}

Status openParagraph(OdtWalker& w, const XmlEvent& e) {
  OdfTextWalker& t = w.text;
  DocumentBuilder& b = *t.builder;
  uint32_t leaf;
  const bool heading = e.name.local == "h";
  if (heading) {
    RV_TRY_ASSIGN(leaf, openHeading(b, headingLevel(e)));
  } else {
    RV_TRY_ASSIGN(leaf, openLeaf(b, odfInListItem(t) ? BlockKind::plain : BlockKind::paragraph, 0));
  }
  t.desired = 0;
  if (const XmlAttribute* style = firstOdfAttribute(e.attributes, kOdfTextNs, "style-name")) {
    // Heading styles are bold (or italic) in every office suite's defaults:
    // that is how a heading looks, not emphasis within it.
    if (!heading) t.desired = odfStyleFlags(*t.styles, style->value);
    const std::string_view common = commonStyleOf(*t.styles, style->value);
    if (!common.empty()) {
      StyleInput facet;
      facet.name = common;
      RV_TRY(attachOdfFacet(t, [&] { return attachStyle(b, leaf, facet); }));
    }
  }
  if (w.annotationPending) {
    w.annotationPending = false;
    RV_TRY(attachAnnotation(w, leaf, w.pending));
  }
  return enterOdfParagraph(t, leaf, e.selfClosing);
}

Status openSection(OdtWalker& w) {
  const std::string_view classes[] = {"section"};
  AttributesInput attributes;
  attributes.classes = classes;
  RV_TRY(setAttributes(*w.text.builder, attributes));
  RV_TRY_ASSIGN(uint32_t section, openBlock(*w.text.builder, BlockKind::container, 0));
  return pushOdfFrame(w.text, OdfFrameKind::section, section);
}

// --- notes

// Sets the note's body aside as the bytes inside its text:note-body; the
// reference goes into the open paragraph.
// The declarations the root element of the part being read made, as
// attributes of a start tag: ` xmlns:p="uri"`, values escaped again.
Result<std::string_view> writeRootDeclarations(Arena& arena, const XmlReader& reader) {
  ByteBuffer out(&arena);
  for (size_t i = 0; i < reader.bindings.size(); ++i) {
    const NamespaceBinding& binding = reader.bindings[i];
    if (binding.depth != 1) continue;
    RV_TRY(out.append(" xmlns"));
    if (!binding.prefix.empty()) {
      RV_TRY(out.push(':'));
      RV_TRY(out.append(binding.prefix));
    }
    RV_TRY(out.append("=\""));
    for (const char c : binding.uri) {
      if (c == '&') {
        RV_TRY(out.append("&amp;"));
      } else if (c == '<') {
        RV_TRY(out.append("&lt;"));
      } else if (c == '"') {
        RV_TRY(out.append("&quot;"));
      } else {
        RV_TRY(out.push(c));
      }
    }
    RV_TRY(out.push('"'));
  }
  return out.view();
}

Status captureNote(OdtWalker& w) {
  DocumentBuilder& b = *w.text.builder;
  XmlReader& reader = *w.text.reader;
  if (!w.rootDeclarationsKept) {
    RV_TRY_ASSIGN(w.rootDeclarations, writeRootDeclarations(*w.text.input->arena, reader));
    w.rootDeclarationsKept = true;
  }
  RV_TRY_ASSIGN(uint32_t note, reserveNote(b));
  if (w.text.inParagraph) RV_TRY(appendNoteRef(b, note));
  const uint32_t depth = reader.depth;
  std::string_view body;
  bool hasBody = false;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, next(w));
    if (e.kind == XmlEventKind::end_of_input) break;
    if (e.kind == XmlEventKind::end_element && reader.depth < depth) break;
    if (e.kind != XmlEventKind::start_element) continue;
    const bool isBody = isTextName(e.name, "note-body");
    hasBody = hasBody || isBody;
    if (e.selfClosing) continue;
    const uint64_t start = reader.position;
    RV_TRY(skip(w));
    if (!isBody) continue;  // the citation and anything else
    const std::string_view region = w.xml.substr(start, reader.position - start);
    const size_t end = region.rfind("</");
    body = end == std::string_view::npos ? std::string_view{} : region.substr(0, end);
  }
  // A note whose body is empty was written so; one without a body lost it.
  if (!hasBody) w.notesWithoutBody = addSaturating(w.notesWithoutBody, 1u);
  DeferredNote deferred;
  deferred.body = {reinterpret_cast<const uint8_t*>(body.data()), body.size()};
  deferred.note = note;
  return w.notes.push(deferred);
}

// --- annotations

void appendAnnotationText(OdtAnnotation& a, std::string_view text, bool& full) {
  if (full) return;
  const uint32_t room = kOdtAnnotationTextBytes - a.textLength;
  size_t take = text.size();
  if (take > room) {
    // Cut at a character boundary: never inside a UTF-8 sequence.
    take = room;
    while (take > 0 && (static_cast<uint8_t>(text[take]) & 0xC0) == 0x80) --take;
    full = true;
  }
  std::memcpy(a.text + a.textLength, text.data(), take);
  a.textLength += static_cast<uint32_t>(take);
}

// The annotation whose start tag was just read, up to its end: a revision
// row on its paragraph, or on the next one when it stands outside any.
Status readAnnotation(OdtWalker& w) {
  XmlReader& reader = *w.text.reader;
  enum class Capture : uint8_t { none, author, date, text };
  Capture capture = Capture::none;
  OdtAnnotation a;
  bool full = false;
  const uint32_t depth = reader.depth;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, next(w));
    if (e.kind == XmlEventKind::end_of_input) break;
    if (e.kind == XmlEventKind::end_element) {
      if (reader.depth < depth) break;
      capture = Capture::none;
    } else if (e.kind == XmlEventKind::start_element) {
      if (e.selfClosing) continue;
      if (isXmlName(e.name, kDublinCoreNs, "creator")) {
        capture = Capture::author;
      } else if (isXmlName(e.name, kDublinCoreNs, "date")) {
        capture = Capture::date;
      } else if (isTextName(e.name, "p")) {
        capture = Capture::text;
      }
    } else if (capture == Capture::author) {
      a.author = e.text;
    } else if (capture == Capture::date) {
      a.date = e.text;
    } else if (capture == Capture::text) {
      appendAnnotationText(a, e.text, full);
    }
  }
  if (w.text.inParagraph) return attachAnnotation(w, w.text.paragraph, a);
  if (!w.annotationPending) {
    // It may wait past the end of a note body, whose buffer the next note
    // reuses.
    RV_TRY_ASSIGN(a.author, copyText(*w.text.input->arena, a.author));
    RV_TRY_ASSIGN(a.date, copyText(*w.text.input->arena, a.date));
    w.pending = a;
    w.annotationPending = true;
  }
  return kOk;
}

// --- pictures

// Registers the package entry a picture refers to under its name, and says
// whether the picture is shown as an image: one refused at a limit or
// damaged has no file to link to.
Result<bool> extractImage(OdtWalker& w, std::string_view reference) {
  // Empty, or a URL of some scheme: an external reference stays one.
  if (reference.empty() || reference.find(':') != std::string_view::npos) return true;
  ReaderInput& input = *w.text.input;
  RV_TRY_ASSIGN(PackageMedia media,
                registerPackageMedia(*w.text.builder, *w.archive, *input.arena, input.limits, w.failedMedia,
                                     *input.arena, reference, packageImageMime(reference), w.refusedMedia));
  if (media == PackageMedia::unreadable || media == PackageMedia::heldTwice) {
    RV_TRY_ASSIGN(const std::string_view path, copyText(*input.arena, reference));
    RV_TRY(report(w, media == PackageMedia::heldTwice ? odtPictureHeldTwiceReport(path) : odtDamagedImageReport(path)));
  }
  // A picture linked beside the file is no part of it; one the manifest
  // lists is.
  if (media == PackageMedia::missing && listsPart(w.package->manifest, reference)) {
    RV_TRY(reportMissingPart(*w.package->missing, reference, kMissingPicture));
  }
  return pictureLinked(media);
}

Status startDrawFrame(OdtWalker& w, const XmlEvent& e) {
  w.frameName = lastOdfValue(e.attributes, kOdfDrawNs, "name");
  w.frameSource = {};
  w.frameDescription.clear();
  w.frameTitle.clear();
  w.frameOpen = true;
  w.frameHasImage = false;
  return pushOdfFrame(w.text, OdfFrameKind::drawFrame);
}

// The innermost frame of `kind` on the stack, or kNone.
uint32_t innermostFrame(const OdfTextWalker& t, OdfFrameKind kind) {
  for (uint32_t i = t.frameCount; i > 0; --i) {
    if (t.frames[i - 1].kind == kind) return i - 1;
  }
  return kNone;
}

// A text box gives its paragraphs where its frame stands. A paragraph the
// frame is anchored in is ended before them and continued after them; text
// inside a link cannot leave it, so there the box's text joins the link.
Status startTextBox(OdtWalker& w, bool selfClosing) {
  OdfTextWalker& t = w.text;
  const uint32_t drawFrame = innermostFrame(t, OdfFrameKind::drawFrame);
  if (!w.frameOpen || drawFrame == kNone) return selfClosing ? kOk : pushOdfFrame(t, OdfFrameKind::passthrough);
  // The frame is a text frame now, even with an empty box (the second frame
  // of a chain): no picture at its end, and the frames inside the box are
  // frames of their own.
  t.frames[drawFrame].kind = OdfFrameKind::textFrame;
  w.frameOpen = false;
  if (selfClosing) return kOk;
  if (!t.inParagraph) return pushOdfFrame(t, OdfFrameKind::textBox, 0, kNone);
  const uint32_t paragraph = innermostFrame(t, OdfFrameKind::paragraph);
  for (uint32_t i = paragraph + 1; i < t.frameCount; ++i) {
    if (t.frames[i].kind == OdfFrameKind::link) return pushOdfFrame(t, OdfFrameKind::passthrough);
  }
  const TextStyleFlags desired = t.desired;
  closeOdfStyleInlines(t);
  closeBlock(*t.builder, t.paragraph);
  t.inParagraph = false;
  t.desired = 0;
  return pushOdfFrame(t, OdfFrameKind::textBox, 0, paragraph, desired);
}

// The end of a text box: the paragraph it interrupted goes on.
Status endTextBox(OdtWalker& w, const OdfElementFrame& box) {
  OdfTextWalker& t = w.text;
  if (box.table == kNone) return kOk;
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(*t.builder, odfInListItem(t) ? BlockKind::plain : BlockKind::paragraph, 0));
  t.frames[box.table].node = leaf;
  t.paragraph = leaf;
  t.inParagraph = true;
  t.desired = box.saved;
  return kOk;
}

// The end of a drawing frame: its picture, with the first of its
// description, title and name as the alternative text.
Status endDrawFrame(OdtWalker& w) {
  OdfTextWalker& t = w.text;
  w.frameOpen = false;
  std::string_view alt = w.frameDescription.view();
  if (alt.empty()) alt = w.frameTitle.view();
  if (alt.empty()) alt = w.frameName;
  std::string_view source = w.frameSource;
  // "./Pictures/1.png" names the package entry "Pictures/1.png".
  if (source.size() > 1 && source.substr(0, 2) == "./") source.remove_prefix(2);
  // Only a picture is an image: a frame of a shape, chart or formula
  // object has no image to show.
  if (!w.frameHasImage || (source.empty() && alt.empty())) return report(w, odtFrameDroppedReport());
  // A picture directly in a list or table has no place.
  const bool inParagraph = t.inParagraph;
  if (!inParagraph && !odfFlowAllowed(t)) return kOk;
  RV_TRY_ASSIGN(const bool linked, extractImage(w, source));
  if (!linked && alt.empty()) return kOk;
  DocumentBuilder& b = *t.builder;
  uint32_t leaf = kNone;
  if (inParagraph) {
    RV_TRY(reconcileOdfInlines(t));
  } else {
    RV_TRY_ASSIGN(leaf, openLeaf(b, BlockKind::paragraph, 0));
  }
  RV_TRY(appendPicture(b, source, alt, linked));
  if (leaf != kNone) closeBlock(b, leaf);
  return kOk;
}

// --- the dispatch

Status startText(OdtWalker& w, const XmlEvent& e) {
  OdfTextWalker& t = w.text;
  const std::string_view l = e.name.local;
  if (l == "p" || l == "h") {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdt, true));
    return opens ? openParagraph(w, e) : kOk;
  }
  if (l == "list") {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdt, false));
    return opens ? openOdfList(t, e).status() : kOk;
  }
  if (l == "note") return e.selfClosing ? kOk : captureNote(w);
  if (l == "section") {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdt, false));
    return opens ? openSection(w) : kOk;
  }
  if (l == "tracked-changes") return e.selfClosing ? kOk : skipTrackedChanges(w);
  if (skippedElement(e.name)) return e.selfClosing ? kOk : skip(w);
  return passThrough(w, e);
}

Status startElement(OdtWalker& w, const XmlEvent& e) {
  const XmlName& n = e.name;
  RV_TRY_ASSIGN(bool shared, startOdfSharedElement(w.text, e, kOdt, false));
  if (shared) return kOk;
  if (n.ns == kOdfTextNs) return startText(w, e);
  if (isTableName(n, "table")) {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(w.text, e, kOdt, false));
    return opens ? openOdfTable(w.text) : kOk;
  }
  if (isXmlName(n, kOdfDrawNs, "frame")) {
    if (e.selfClosing) return kOk;
    return w.frameOpen ? pushOdfFrame(w.text, OdfFrameKind::passthrough) : startDrawFrame(w, e);
  }
  if (isXmlName(n, kOdfDrawNs, "image")) {
    if (w.frameOpen) {
      w.frameSource = lastOdfValue(e.attributes, kXlinkNs, "href");
      w.frameHasImage = true;
    }
    return e.selfClosing ? kOk : skip(w);
  }
  if (isXmlName(n, kOdfDrawNs, "text-box")) return startTextBox(w, e.selfClosing);
  if (isXmlName(n, kOdfSvgNs, "desc") || isXmlName(n, kOdfSvgNs, "title")) {
    // A description is never body text, also that of a text frame.
    if (!w.frameOpen) return e.selfClosing ? kOk : skip(w);
    if (e.selfClosing) return kOk;
    return pushOdfFrame(w.text, n.local == "desc" ? OdfFrameKind::frameDesc : OdfFrameKind::frameTitle);
  }
  if (isOfficeName(n, "annotation")) {
    RV_TRY(report(w, odfAnnotationsReport(kOdt)));
    return e.selfClosing ? kOk : readAnnotation(w);
  }
  if (skippedElement(n)) return e.selfClosing ? kOk : skip(w);
  return passThrough(w, e);
}

Status onText(OdtWalker& w, std::string_view text) {
  OdfTextWalker& t = w.text;
  if (t.frameCount > 0) {
    const OdfFrameKind kind = t.frames[t.frameCount - 1].kind;
    if (kind == OdfFrameKind::frameDesc) return w.frameDescription.append(text);
    if (kind == OdfFrameKind::frameTitle) return w.frameTitle.append(text);
  }
  return t.inParagraph ? appendOdfText(t, text) : kOk;
}

Status onEnd(OdtWalker& w) {
  OdfTextWalker& t = w.text;
  if (t.frameCount == 0) return kOk;
  const OdfElementFrame frame = t.frames[--t.frameCount];
  if (frame.kind == OdfFrameKind::drawFrame) return endDrawFrame(w);
  if (frame.kind == OdfFrameKind::textBox) return endTextBox(w, frame);
  closeOdfFrame(t, frame);
  return kOk;
}

}  // namespace

Status initOdtWalker(OdtWalker& w, ReaderInput& input, const OdfStyleTable& styles, ZipArchive& archive) {
  Arena* arena = input.arena;
  w.archive = &archive;
  w.notes.bind(arena);
  w.frameDescription.bind(arena);
  w.frameTitle.bind(arena);
  w.noteXml.bind(arena);
  w.failedMedia.bind(arena, randomHashSeed());
  return initOdfTextWalker(w.text, input, styles);
}

void deinitOdtWalker(OdtWalker& w) {
  w.notes.release();
  w.frameDescription.release();
  w.frameTitle.release();
  w.noteXml.release();
  w.failedMedia.release();
  deinitOdfTextWalker(w.text);
}

Status walkOdtBody(OdtWalker& w, XmlReader& reader) {
  w.text.reader = &reader;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, next(w));
    switch (e.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::text:
        RV_TRY(onText(w, e.text));
        break;
      case XmlEventKind::start_element:
        RV_TRY(startElement(w, e));
        if (w.resumeAt != 0) {
          if (reader.depth == 1) resumeXmlReaderAt(reader, w.resumeAt);
          w.resumeAt = 0;
        }
        break;
      case XmlEventKind::end_element:
        RV_TRY(onEnd(w));
        // Whatever follows the root element is not read.
        if (reader.depth == 0) return kOk;
        break;
    }
  }
}

}  // namespace ravlin
