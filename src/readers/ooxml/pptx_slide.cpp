// The event loop, the element dispatch, paragraphs with their headings and
// list levels, runs with their styles and links, text, breaks and
// mc:AlternateContent. Transforms, tables and pictures live in
// pptx_shapes.cpp.
#include "readers/ooxml/pptx_slide.h"

#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/parse_int.h"
#include "document/builder.h"
#include "readers/ooxml/pptx_reader.h"

namespace ravlin {

namespace {

// The transitional and strict spellings of each namespace map to the same PptxNamespace value in
// classifyPptxNamespace, so every handler below treats both spellings of a part alike.
constexpr std::string_view kPresentationNamespace = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kDrawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictPresentationNamespace = "http://purl.oclc.org/ooxml/presentationml/main";
constexpr std::string_view kStrictDrawingNamespace = "http://purl.oclc.org/ooxml/drawingml/main";
constexpr std::string_view kStrictRelationshipsNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";
// Must follow one of the two relationships namespace URIs for isNotesSlideRelationship to accept a
// type; a type that is only this suffix is refused by the length check.
constexpr std::string_view kNotesSlideSuffix = "/notesSlide";

// Only the exact strings "1" and "true" count; "True", "on" or any other value reads as false.
bool isTrue(std::string_view value) { return value == "1" || value == "true"; }

// --- inlines

void closeOpenInlines(PptxSlideWalker& w) {
  DocumentBuilder& b = *w.builder;
  while (w.openInlineCount > 0) closeInline(b, w.openInlines[--w.openInlineCount]);
  // Nothing is open any more, so the next reconcilePptxInlines compares the run's wanted style
  // against an empty style and reopens whatever it asks for.
  w.open = PptxRunStyle{};
}

// --- paragraphs

struct ParagraphProperties {
  // The lvl attribute; a non-numeric value or one outside 0..255 (for example "-1" or "300") falls
  // back to 0 through value_or.
  uint8_t level = 0;
  // absent means pPr held no bullet element; when pPr holds several, the last one read wins
  // because each assignment overwrites the previous one.
  enum class Bullet : uint8_t { absent, none, character, number } bullet = Bullet::absent;
};

// The paragraph's leading pPr, when it is its first significant event: the
// indentation level and the last bullet element inside it.
Status readParagraphProperties(PptxSlideWalker& w, ParagraphProperties& props) {
  XmlEvent event;
  // Whitespace before pPr is passed over. Any other event is handed back through the single
  // push-back slot, so the caller must not have an event waiting there already.
  RV_TRY(nextSignificantPptxEvent(w, event));
  if (event.kind != XmlEventKind::start_element || event.name.local != "pPr" ||
      classifyPptxNamespace(event.name.ns) != PptxNamespace::drawing) {
    pushBackPptxEvent(w, event);
    return kOk;
  }
  if (const XmlAttribute* lvl = findXmlAttribute(event.attributes, "lvl")) {
    props.level = parseDecimal<uint8_t>(lvl->value).value_or(0);
  }
  // A self-closing pPr has no children, so only its lvl counts and the bullet stays absent.
  if (event.selfClosing) return kOk;
  return readPptxSubtree(w, [&](const XmlEvent& e) -> Status {
    if (classifyPptxNamespace(e.name.ns) != PptxNamespace::drawing) return kOk;
    if (e.name.local == "buNone") {
      props.bullet = ParagraphProperties::Bullet::none;
    } else if (e.name.local == "buChar") {
      props.bullet = ParagraphProperties::Bullet::character;
    } else if (e.name.local == "buAutoNum") {
      props.bullet = ParagraphProperties::Bullet::number;
    }
    return kOk;
  });
}

// Only records the paragraph's level, kind and heading flag and marks it pending; no block opens
// until applyPptxBulletLevel runs on the first text or picture, so a paragraph with no content
// adds nothing to the document.
Status startParagraph(PptxSlideWalker& w) {
  // A paragraph inside a paragraph, which only broken markup writes: the
  // outer one ends here, so that its leaf never holds the inner one's blocks.
  closePptxLeaf(w);
  const PptxElementKind context = pptxBlockContext(w);
  if (context == PptxElementKind::table || context == PptxElementKind::table_row) {
    // Text in a table or row outside any cell has no place in the tree.
    return skipPptxSubtree(w);
  }
  ParagraphProperties props;
  RV_TRY(readParagraphProperties(w, props));
  const PptxElementEntry* shape = innermostPptxShape(w);
  // Title placeholders yield headings only on slides; in notes the same placeholder reads as
  // ordinary text.
  const bool title = shape != nullptr && shape->title && !w.part.notes;
  // Body and content placeholders take their bullets from the slide
  // master, so a paragraph there without a bullet element of its own is a
  // list item at its level; anywhere else it is one only below level 0.
  // (Table cells have text styles of their own.)
  const bool inheritsBullets =
      shape != nullptr && shape->bodyPlaceholder && !w.part.notes && context == PptxElementKind::other;
  // The lvl value is capped at 8 and then raised by one: lvl 0 gives list depth 1, lvl 2 gives 3,
  // and any lvl of 8 or more gives 9.
  const uint8_t nested = static_cast<uint8_t>((props.level < 8 ? props.level : 8) + 1);
  uint8_t level = 0;
  // Worked cases: buChar at lvl 1 in a body gives 2; buChar in a title gives 0; no bullet at lvl 0
  // in a body placeholder gives 1; no bullet at lvl 0 in a plain text box gives 0; no bullet at
  // lvl 1 anywhere but a title gives 2.
  switch (props.bullet) {
    case ParagraphProperties::Bullet::character:
    case ParagraphProperties::Bullet::number:
      level = title ? 0 : nested;
      break;
    case ParagraphProperties::Bullet::none:
      level = 0;
      break;
    case ParagraphProperties::Bullet::absent:
      level = title || (props.level == 0 && !inheritsBullets) ? 0 : nested;
      break;
  }
  // The reset drops the leaf index and the open flag of the previous paragraph, which
  // closePptxLeaf at the top of this function has already closed.
  w.paragraph = PptxParagraph{};
  w.paragraph.level = level;
  // Only buAutoNum numbers a list; a bullet inherited from the master (absent here) stays
  // unordered.
  w.paragraph.ordered = props.bullet == ParagraphProperties::Bullet::number;
  w.paragraph.heading = title;
  w.paragraph.pending = true;
  // The entry lets this paragraph's end_element reach closeElement, which closes the leaf and
  // clears pending.
  return pushPptxElement(w, PptxElementKind::paragraph).status();
}

// --- runs

// A hyperlink target worth a link: an absolute URL or a mail address.
// Relative and internal targets (other slides, files beside the deck) link
// nowhere in the output.
bool isLinkTarget(std::string_view target) {
  if (target.size() >= 3 && target.find("://") != std::string_view::npos) return true;
  return target.size() >= 7 && target.substr(0, 7) == "mailto:";
}

Status startRun(PptxSlideWalker& w) {
  // Reset on every run, so a run without rPr writes plain text even after a bold or linked run;
  // w.open keeps what is actually open until text arrives and reconcilePptxInlines settles the
  // difference.
  w.wanted = PptxRunStyle{};
  XmlEvent event;
  RV_TRY(nextSignificantPptxEvent(w, event));
  if (event.kind == XmlEventKind::start_element && event.name.local == "rPr" &&
      classifyPptxNamespace(event.name.ns) == PptxNamespace::drawing) {
    // A missing b or i leaves the style off; b="0" turns it off explicitly.
    if (const XmlAttribute* bold = findXmlAttribute(event.attributes, "b")) w.wanted.bold = isTrue(bold->value);
    if (const XmlAttribute* italic = findXmlAttribute(event.attributes, "i")) w.wanted.italic = isTrue(italic->value);
    if (!event.selfClosing) {
      std::string_view id;
      bool hasId = false;
      // The hyperlink id is read only when rPr has children; when several hlinkClick ids appear,
      // the last one wins.
      RV_TRY(readPptxSubtree(w, [&](const XmlEvent& e) -> Status {
        if (e.name.local != "hlinkClick" || classifyPptxNamespace(e.name.ns) != PptxNamespace::drawing) return kOk;
        for (const XmlAttribute& a : e.attributes) {
          if (a.name.local == "id" && classifyPptxNamespace(a.name.ns) == PptxNamespace::relationships) {
            id = a.value;
            hasId = true;
          }
        }
        return kOk;
      }));
      if (hasId) {
        RV_TRY_ASSIGN(const RelationshipList* relationships, pptxPartRelationships(w));
        RV_TRY_ASSIGN(const Relationship* rel,
                      findReferredRelationship(*relationships, id, *w.missing, kMissingPartRelationships));
        // A missing relationship (rel null) or a relative or internal target leaves the run
        // without a URL, so its text stays plain.
        if (rel != nullptr && isLinkTarget(rel->target)) w.wanted.url = rel->target;
      }
    }
  } else {
    pushBackPptxEvent(w, event);
  }
  return pushPptxElement(w, PptxElementKind::run).status();
}

// --- dispatch

Status pushOther(PptxSlideWalker& w, const XmlEvent& event) {
  // A self-closing element pushes nothing; any other element gets an entry so that each
  // end_element pops the entry of its own start.
  return event.selfClosing ? kOk : pushPptxElement(w, PptxElementKind::other).status();
}

Status startPlaceholder(PptxSlideWalker& w, const XmlEvent& event) {
  const XmlAttribute* typeAttribute = findXmlAttribute(event.attributes, "type");
  const std::string_view type = typeAttribute == nullptr ? std::string_view{} : typeAttribute->value;
  // A ph outside any shape only pushes its entry; inside one it marks the nearest sp or
  // graphicFrame.
  if (PptxElementEntry* shape = innermostPptxShape(w)) {
    if (type == "title" || type == "ctrTitle") shape->title = true;
    // A placeholder without a type is a content placeholder ("obj").
    if (type.empty() || type == "body" || type == "obj") shape->bodyPlaceholder = true;
    // A notes page repeats its slide's number, date, header and footer:
    // page furniture, not notes.
    if (w.part.notes && (type == "sldNum" || type == "dt" || type == "hdr" || type == "ftr")) shape->furniture = true;
  }
  return pushOther(w, event);
}

Status startShape(PptxSlideWalker& w, const XmlEvent& event) {
  // A self-closing shape has no content, so it pushes no entry to record a transform or
  // placeholder on.
  if (event.selfClosing) return kOk;
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::shape));
  // The entry stores its own index; pushPptxElement copies this index into every descendant, so
  // innermostPptxShape finds this shape from any depth inside it.
  entry->shape = w.elementCount - 1;
  return kOk;
}

Status startTextBody(PptxSlideWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  const PptxElementEntry* shape = innermostPptxShape(w);
  // Only a placeholder marker read before the text body can mark the shape as furniture and cause
  // its whole body to be skipped.
  if (shape != nullptr && shape->furniture) return skipPptxSubtree(w);
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::text_body));
  // The list depth at the start of the body becomes its base, so closing the body closes only the
  // lists opened inside it.
  entry->listBase = w.listDepth;
  return kOk;
}

Status startBreak(PptxSlideWalker& w, const XmlEvent& event) {
  // A break before the first text of a paragraph has nothing to break.
  if (w.paragraph.leafOpen) RV_TRY(appendHardBreak(*w.builder));
  return pushOther(w, event);
}

Status startPresentationElement(PptxSlideWalker& w, const XmlEvent& event) {
  const std::string_view local = event.name.local;
  // Both sp and graphicFrame become shape entries, so a table inside a graphic frame takes that
  // frame's transform through attachPptxLayout.
  if (local == "sp" || local == "graphicFrame") return startShape(w, event);
  if (local == "ph") return startPlaceholder(w, event);
  // A self-closing pic holds no blip or cNvPr, so there is nothing to read.
  if (local == "pic") return event.selfClosing ? kOk : readPptxPicture(w);
  if (local == "txBody") return startTextBody(w, event);
  // The presentation-namespace xfrm is handled here; the drawing-namespace one goes through
  // startDrawingElement.
  if (local == "xfrm") return event.selfClosing ? kOk : readPptxTransform(w);
  return pushOther(w, event);
}

Status startDrawingElement(PptxSlideWalker& w, const XmlEvent& event) {
  const std::string_view local = event.name.local;
  // A self-closing a:p, a:r or a:t pushes nothing, so empty paragraphs and runs leave no trace.
  if (event.selfClosing) {
    // Only a break acts when self-closing.
    return local == "br" ? startBreak(w, event) : kOk;
  }
  // The first character narrows the comparisons; an empty local name falls to the default and
  // becomes an other entry.
  switch (local.empty() ? '\0' : local[0]) {
    case 'b':
      if (local == "br") return startBreak(w, event);
      break;
    case 'p':
      if (local == "p") return startParagraph(w);
      break;
    case 'r':
      if (local == "r") return startRun(w);
      break;
    case 't': {
      if (local == "t") return pushPptxElement(w, PptxElementKind::text).status();
      if (local == "txBody") return startTextBody(w, event);
      if (local == "tbl") return startPptxTable(w);
      const PptxElementEntry* top = innermostPptxElement(w);
      // tr counts only directly under a table entry, and tc only directly under a row entry;
      // elsewhere they become other entries and open no row or cell.
      if (local == "tr" && top != nullptr && top->kind == PptxElementKind::table) return startPptxRow(w);
      if (local == "tc" && top != nullptr && top->kind == PptxElementKind::table_row) return startPptxCell(w, event);
      break;
    }
    case 'x':
      if (local == "xfrm") return readPptxTransform(w);
      break;
    default:
      break;
  }
  return pushOther(w, event);
}

Status startAlternateContent(PptxSlideWalker& w) {
  // The look-ahead starts at w.eventStart, the offset of the AlternateContent start event; a
  // pending pushed-back event at this point would violate the walker's one-slot rule.
  RV_CHECK(!w.hasPushedBack);
  Result<bool> fallback = alternateContentHasFallback(*w.reader, w.eventStart, w.alternates);
  if (!fallback.ok()) {
    if (fallback.error() == Error::OutOfMemory) return Error::OutOfMemory;
    // Broken markup inside: the part ends where it began.
    w.broken = true;
    w.brokenBy = fallback.error();
    return kOk;
  }
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::alternate_content));
  // Remembered on the entry so startBranch can choose among its children: Fallback when present,
  // otherwise the first Choice.
  entry->wantFallback = *fallback;
  return kOk;
}

// A child of mc:AlternateContent: the Fallback when there is one, else the
// first Choice; everything else is skipped.
Status startBranch(PptxSlideWalker& w, PptxElementEntry& alternate, const XmlEvent& event) {
  // Example: Choice, Choice, Fallback walks only the Fallback; Choice, Choice walks the first
  // Choice, and branchTaken skips the second; children outside the compatibility namespace are
  // always skipped.
  if (event.selfClosing) return kOk;
  bool walk = false;
  if (classifyPptxNamespace(event.name.ns) == PptxNamespace::compatibility) {
    if (event.name.local == "Fallback") walk = alternate.wantFallback;
    if (event.name.local == "Choice" && !alternate.wantFallback && !alternate.branchTaken) {
      walk = true;
      alternate.branchTaken = true;
    }
  }
  return walk ? pushPptxElement(w, PptxElementKind::other).status() : skipPptxSubtree(w);
}

Status startElement(PptxSlideWalker& w, const XmlEvent& event) {
  PptxElementEntry* top = innermostPptxElement(w);
  // Every start element directly under an AlternateContent entry goes to startBranch, whatever its
  // namespace, so only the chosen branch is walked.
  if (top != nullptr && top->kind == PptxElementKind::alternate_content) return startBranch(w, *top, event);
  switch (classifyPptxNamespace(event.name.ns)) {
    case PptxNamespace::presentation:
      return startPresentationElement(w, event);
    case PptxNamespace::drawing:
      return startDrawingElement(w, event);
    case PptxNamespace::compatibility:
      // A self-closing AlternateContent holds no branch and falls to pushOther, which pushes
      // nothing.
      if (event.name.local == "AlternateContent" && !event.selfClosing) return startAlternateContent(w);
      return pushOther(w, event);
    default:
      return pushOther(w, event);
  }
}

Status handleText(PptxSlideWalker& w, std::string_view text) {
  const PptxElementEntry* top = innermostPptxElement(w);
  // Text counts only directly inside an a:t entry while its paragraph is pending; whitespace
  // between elements, and text after a nested paragraph cleared pending, is dropped.
  if (top == nullptr || top->kind != PptxElementKind::text || !w.paragraph.pending) return kOk;
  RV_TRY(applyPptxBulletLevel(w));
  // applyPptxBulletLevel leaves the leaf closed in a table or row context outside any cell, so
  // that text is dropped.
  if (!w.paragraph.leafOpen) return kOk;
  RV_TRY(reconcilePptxInlines(w));
  return appendText(*w.builder, text);
}

// Closes the innermost element by its kind.
void closeElement(PptxSlideWalker& w) {
  if (w.elementCount == 0) return;
  // The entry is copied out before its slot is released, and the handlers below read the copy.
  const PptxElementEntry entry = w.elements[--w.elementCount];
  DocumentBuilder& b = *w.builder;
  switch (entry.kind) {
    case PptxElementKind::text_body:
      closePptxListsTo(w, entry.listBase);
      break;
    case PptxElementKind::paragraph:
      closePptxLeaf(w);
      // Text after this end and before the next a:p is ignored, because handleText requires
      // pending.
      w.paragraph.pending = false;
      w.wanted = PptxRunStyle{};
      break;
    case PptxElementKind::table:
      closePptxTable(w, entry);
      break;
    case PptxElementKind::table_row:
    case PptxElementKind::table_cell:
      // Rows and cells close the lists and leaf opened inside them before their own node, so
      // builder blocks close innermost first.
      closePptxListsTo(w, entry.listBase);
      closePptxLeaf(w);
      closeBlock(b, entry.node);
      break;
    default:
      break;
  }
}

// A part that turns broken does not raise an error here; nextPptxEvent then returns empty events
// until the loop ends.
Status walk(PptxSlideWalker& w) {
  for (;;) {
    XmlEvent event;
    RV_TRY(nextPptxEvent(w, event));
    switch (event.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::end_element:
        closeElement(w);
        break;
      case XmlEventKind::text:
        RV_TRY(handleText(w, event.text));
        break;
      case XmlEventKind::start_element:
        RV_TRY(startElement(w, event));
        break;
    }
  }
}

}  // namespace

PptxNamespace classifyPptxNamespace(std::string_view uri) {
  // The seven URIs differ in length (the compiler holds the labels
  // distinct), so one comparison decides.
  switch (uri.size()) {
    case kDrawingNamespace.size():
      return uri == kDrawingNamespace ? PptxNamespace::drawing : PptxNamespace::other;
    case kPresentationNamespace.size():
      return uri == kPresentationNamespace ? PptxNamespace::presentation : PptxNamespace::other;
    case kRelationshipsNamespace.size():
      return uri == kRelationshipsNamespace ? PptxNamespace::relationships : PptxNamespace::other;
    case kMarkupCompatibilityNamespace.size():
      return uri == kMarkupCompatibilityNamespace ? PptxNamespace::compatibility : PptxNamespace::other;
    case kStrictDrawingNamespace.size():
      return uri == kStrictDrawingNamespace ? PptxNamespace::drawing : PptxNamespace::other;
    case kStrictPresentationNamespace.size():
      return uri == kStrictPresentationNamespace ? PptxNamespace::presentation : PptxNamespace::other;
    case kStrictRelationshipsNamespace.size():
      return uri == kStrictRelationshipsNamespace ? PptxNamespace::relationships : PptxNamespace::other;
    default:
      return PptxNamespace::other;
  }
}

bool isNotesSlideRelationship(std::string_view type) {
  // For example ".../relationships/notesSlide" under either relationships URI matches, while
  // ".../notesSlideMaster" fails because the suffix must end the type.
  if (type.size() <= kNotesSlideSuffix.size()) return false;
  const std::string_view base = type.substr(0, type.size() - kNotesSlideSuffix.size());
  return type.substr(base.size()) == kNotesSlideSuffix &&
         (base == kRelationshipsNamespace || base == kStrictRelationshipsNamespace);
}

void initPptxSlideWalker(PptxSlideWalker& w, ReaderInput& input, ZipArchive& archive, FailedMedia& failedMedia,
                         MissingParts& missing) {
  w.input = &input;
  w.builder = input.builder;
  w.archive = &archive;
  w.failedMedia = &failedMedia;
  w.missing = &missing;
  // One seed per walker; parsePptxSlide binds the alternates table to each part's scratch arena
  // with this seed.
  w.seed = randomHashSeed();
}

Status nextPptxEvent(PptxSlideWalker& w, XmlEvent& event) {
  if (w.hasPushedBack) {
    w.hasPushedBack = false;
    // The pushed-back event brings back its own start offset, so w.eventStart always belongs to
    // the event last returned.
    w.eventStart = w.pushedBackStart;
    event = w.pushedBack;
    return kOk;
  }
  if (w.broken) {
    event = XmlEvent{};
    return kOk;
  }
  // The offset is taken before the read, so it marks where the returned event begins.
  const uint64_t start = w.reader->position;
  Result<XmlEvent> next = nextXmlEvent(*w.reader);
  if (!next.ok()) {
    if (next.error() == Error::OutOfMemory) return Error::OutOfMemory;
    // Malformed markup, a DOCTYPE or nesting past max_xml_depth: the part
    // ends here, as if its input had.
    w.broken = true;
    w.brokenBy = next.error();
    event = XmlEvent{};
    return kOk;
  }
  w.eventStart = start;
  event = *next;
  // Only the first start element is checked: a slide part must open with sld and a notes part with
  // notes, both in the presentation namespace; any other root leads to foreign at the end.
  if (event.kind == XmlEventKind::start_element && !w.rootSeen) {
    w.rootSeen = true;
    w.partRoot = classifyPptxNamespace(event.name.ns) == PptxNamespace::presentation &&
                 event.name.local == (w.part.notes ? "notes" : "sld");
  }
  return kOk;
}

Status nextSignificantPptxEvent(PptxSlideWalker& w, XmlEvent& event) {
  for (;;) {
    RV_TRY(nextPptxEvent(w, event));
    // Returns the first event that is not text made only of whitespace.
    if (event.kind != XmlEventKind::text || !isXmlWhitespace(event.text)) return kOk;
  }
}

void pushBackPptxEvent(PptxSlideWalker& w, const XmlEvent& event) {
  // The buffer holds one event; a second push-back before a read stops at this check.
  RV_CHECK(!w.hasPushedBack);
  w.pushedBack = event;
  w.pushedBackStart = w.eventStart;
  w.hasPushedBack = true;
}

Status skipPptxSubtree(PptxSlideWalker& w) {
  return readPptxSubtree(w, [](const XmlEvent&) -> Status { return kOk; });
}

Result<PptxElementEntry*> pushPptxElement(PptxSlideWalker& w, PptxElementKind kind) {
  // Depth beyond kPptxMaxElements is an error that leaves walk and parsePptxSlide, unlike reader
  // depth errors, which only mark the part broken.
  if (w.elementCount == kPptxMaxElements) return Error::DepthLimitExceeded;
  PptxElementEntry& entry = w.elements[w.elementCount];
  entry = PptxElementEntry{};
  // A child inherits its parent's shape, list base and block context; the root entry keeps the
  // defaults of PptxElementEntry.
  if (w.elementCount > 0) {
    const PptxElementEntry& parent = w.elements[w.elementCount - 1];
    entry.shape = parent.shape;
    entry.listBase = parent.listBase;
    entry.blockContext = parent.blockContext;
  }
  entry.kind = kind;
  // Tables, rows and cells start their own block context and take the current list depth as base,
  // so lists opened inside them close with them.
  if (kind == PptxElementKind::table || kind == PptxElementKind::table_row || kind == PptxElementKind::table_cell) {
    entry.blockContext = kind;
    entry.listBase = w.listDepth;
  }
  ++w.elementCount;
  return &entry;
}

PptxElementEntry* innermostPptxElement(PptxSlideWalker& w) {
  return w.elementCount == 0 ? nullptr : &w.elements[w.elementCount - 1];
}

PptxElementEntry* innermostPptxShape(PptxSlideWalker& w) {
  if (w.elementCount == 0) return nullptr;
  // kPptxNoShape in the innermost entry means the walker is outside every shape.
  const uint32_t shape = w.elements[w.elementCount - 1].shape;
  return shape == kPptxNoShape ? nullptr : &w.elements[shape];
}

PptxElementKind pptxBlockContext(const PptxSlideWalker& w) {
  return w.elementCount == 0 ? PptxElementKind::other : w.elements[w.elementCount - 1].blockContext;
}

void closePptxLeaf(PptxSlideWalker& w) {
  if (!w.paragraph.leafOpen) return;
  // Inlines close before the leaf so they stay nested inside it.
  closeOpenInlines(w);
  closeBlock(*w.builder, w.paragraph.leaf);
  w.paragraph.leafOpen = false;
  w.paragraph.pending = false;
}

void closePptxListLevel(PptxSlideWalker& w) {
  // Callers must check the depth first; closePptxListsTo only calls this while listDepth is above
  // its target.
  RV_CHECK(w.listDepth > 0);
  closePptxLeaf(w);
  DocumentBuilder& b = *w.builder;
  PptxListLevel& level = w.lists[w.listDepth - 1];
  // An outer level opened only to reach a deeper one holds an open item; the innermost level may
  // have none open.
  if (level.itemOpen) closeBlock(b, level.item);
  closeBlock(b, level.list);
  --w.listDepth;
}

void closePptxListsTo(PptxSlideWalker& w, uint32_t depth) {
  while (w.listDepth > depth) closePptxListLevel(w);
}

Status applyPptxBulletLevel(PptxSlideWalker& w) {
  PptxParagraph& p = w.paragraph;
  if (p.leafOpen || !p.pending) return kOk;
  const PptxElementKind context = pptxBlockContext(w);
  if (context == PptxElementKind::table || context == PptxElementKind::table_row) return kOk;
  DocumentBuilder& b = *w.builder;
  const PptxElementEntry* top = innermostPptxElement(w);
  // Lists below an entry's base close only with the entry, so the base is
  // never above the open levels; the bound keeps the arithmetic below safe
  // whatever happens.
  const uint32_t base = top == nullptr ? 0 : std::min(top->listBase, w.listDepth);
  const uint32_t c = p.level;
  uint32_t leaf;
  // Example with base 0: a first paragraph at level 2 opens an unordered list with an item, then
  // its own list, item and leaf; a following level-1 paragraph closes the level-2 list and then
  // replaces the level-1 item with a new one.
  if (c > 0) {
    // Deeper levels close; a level of the other kind at the paragraph's
    // depth closes too.
    while (w.listDepth > base) {
      const uint32_t d = w.listDepth - base;
      if (d > c) {
        closePptxListLevel(w);
        continue;
      }
      // Same depth but a different kind, for example numbers after bullets at level 1: the old
      // list closes and the loop below opens one of the paragraph's kind.
      if (d == c && w.lists[w.listDepth - 1].ordered != p.ordered) closePptxListLevel(w);
      break;
    }
    // Open down to the paragraph's level, each outer level holding an item.
    while (w.listDepth - base < c) {
      if (w.listDepth == kPptxMaxListLevels) return Error::DepthLimitExceeded;
      const bool own = w.listDepth - base == c - 1;
      ListStyle style;
      // Only the paragraph's own level takes its numbering; the outer levels opened to reach it
      // are unordered.
      style.kind = own && p.ordered ? ListKind::ordered : ListKind::unordered;
      RV_TRY_ASSIGN(uint32_t list, openList(b, style));
      PptxListLevel& level = w.lists[w.listDepth++];
      level = PptxListLevel{list, 0, false, own && p.ordered};
      if (w.listDepth - base < c) {
        RV_TRY_ASSIGN(level.item, openBlock(b, BlockKind::list_item, 0));
        level.itemOpen = true;
      }
    }
    PptxListLevel& innermost = w.lists[w.listDepth - 1];
    if (innermost.itemOpen) {
      closeBlock(b, innermost.item);
      innermost.itemOpen = false;
    }
    RV_TRY_ASSIGN(innermost.item, openBlock(b, BlockKind::list_item, 0));
    innermost.itemOpen = true;
    RV_TRY_ASSIGN(leaf, openLeaf(b, BlockKind::paragraph, 0));
  } else {
    // A paragraph at level 0 ends every list above the base, then opens a heading for a title or a
    // plain paragraph otherwise.
    closePptxListsTo(w, base);
    if (p.heading) {
      RV_TRY_ASSIGN(leaf, openHeading(b, kPptxTitleLevel));
    } else {
      RV_TRY_ASSIGN(leaf, openLeaf(b, BlockKind::paragraph, 0));
    }
  }
  p.leaf = leaf;
  p.leafOpen = true;
  // The new leaf has no inlines yet, so clearing w.open makes the next reconcilePptxInlines reopen
  // the run's styles inside it.
  w.open = PptxRunStyle{};
  w.openInlineCount = 0;
  // Only the first node of a shape receives its layout; attachPptxLayout marks the shape as
  // attached.
  return attachPptxLayout(w, leaf);
}

Result<const RelationshipList*> pptxPartRelationships(PptxSlideWalker& w) {
  // Read lazily, at most once per part: the result is kept in w.readRelationships and reused by
  // every later picture and link of the part.
  if (w.part.relationships == nullptr) {
    RV_TRY_ASSIGN(w.readRelationships, readPartRelationships(*w.archive, *w.scratch, w.part.path, *w.input));
    w.part.relationships = &w.readRelationships;
  }
  return w.part.relationships;
}

Status attachPptxLayout(PptxSlideWalker& w, uint32_t node) {
  PptxElementEntry* shape = innermostPptxShape(w);
  // A shape whose transform has not been read yet, or whose layout is already attached to an
  // earlier node, adds no layout.
  if (shape == nullptr || !shape->layoutRecorded || shape->layoutAttached) return kOk;
  shape->layoutAttached = true;
  LayoutInput layout;
  layout.surface_index = w.part.slideIndex;
  layout.x = shape->x;
  layout.y = shape->y;
  layout.width = shape->width;
  layout.height = shape->height;
  layout.surface = SurfaceKind::slide;
  return attachLayout(*w.builder, node, layout);
}

Status reconcilePptxInlines(PptxSlideWalker& w) {
  // Any difference closes all open inlines and reopens the wanted set, for example bold to
  // bold-and-italic reopens strong and then emphasis.
  if (w.wanted == w.open) return kOk;
  closeOpenInlines(w);
  DocumentBuilder& b = *w.builder;
  // The link is always the outermost inline, then strong, then emphasis, matching the close order
  // in closeOpenInlines.
  if (!w.wanted.url.empty()) {
    RV_TRY_ASSIGN(uint32_t target, addLinkTarget(b, w.wanted.url, {}));
    RV_TRY_ASSIGN(w.openInlines[w.openInlineCount], openInline(b, InlineKind::link, target));
    ++w.openInlineCount;
  }
  if (w.wanted.bold) {
    RV_TRY_ASSIGN(w.openInlines[w.openInlineCount], openInline(b, InlineKind::strong, 0));
    ++w.openInlineCount;
  }
  if (w.wanted.italic) {
    RV_TRY_ASSIGN(w.openInlines[w.openInlineCount], openInline(b, InlineKind::emphasis, 0));
    ++w.openInlineCount;
  }
  w.open = w.wanted;
  return kOk;
}

// The walker is reused across parts: every per-part field is reset here, while the input, builder,
// archive and seed set by initPptxSlideWalker persist.
Result<PptxPartEnd> parsePptxSlide(PptxSlideWalker& w, Arena& scratch, XmlReader& reader, const PptxPart& part) {
  w.scratch = &scratch;
  w.reader = &reader;
  w.part = part;
  w.broken = false;
  w.brokenBy = Error::None;
  w.rootSeen = false;
  w.partRoot = false;
  w.hasPushedBack = false;
  w.elementCount = 0;
  w.listDepth = 0;
  w.tableCount = 0;
  w.paragraph = PptxParagraph{};
  w.wanted = PptxRunStyle{};
  w.open = PptxRunStyle{};
  w.openInlineCount = 0;
  w.alternates.bind(&scratch, w.seed);
  initXmlReader(reader, scratch, part.bytes, w.input->limits.max_xml_depth);
  Status walked = walk(w);
  // The closing runs only after a walk that ended without an error; after an error the reader and
  // alternates are still released before the error returns.
  if (walked.ok()) {
    // What the part left open (it ended early, or the open elements were
    // never closed) closes in order.
    while (w.elementCount > 0) closeElement(w);
    closePptxLeaf(w);
    closePptxListsTo(w, 0);
  }
  deinitXmlReader(reader);
  w.alternates.release();
  if (!walked.ok()) return walked.error();
  // Reader depth past max_xml_depth reports too_deep; any other markup error reports broken, and
  // what was converted before it remains.
  if (w.broken) return w.brokenBy == Error::DepthLimitExceeded ? PptxPartEnd::too_deep : PptxPartEnd::broken;
  // Text alone, or nothing: no XML document.
  if (!w.rootSeen) return PptxPartEnd::broken;
  // A well-formed part with the wrong root reports foreign, although its content has already been
  // walked.
  return w.partRoot ? PptxPartEnd::whole : PptxPartEnd::foreign;
}

}  // namespace ravlin
