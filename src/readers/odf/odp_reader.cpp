// readOdp: the slides of content.xml in one pass with the ODT walker's
// shared text machinery (frames, formatting, lists, tables) and a slide's
// own rules: a heading per slide, emitted lazily, notes as a container,
// and frame positions kept for the first block each frame opens.
#include "readers/odf/odp_reader.h"

#include <charconv>
#include <cmath>
#include <new>
#include <optional>

#include "containers/xml_reader.h"
#include "document/builder.h"
#include "readers/odf/odf_names.h"
#include "readers/odf/odf_package.h"
#include "readers/odf/odf_styles.h"
#include "readers/odf/odf_text.h"

namespace ravlin {

namespace {

constexpr OdfFormat kOdp = OdfFormat::odp;

// Per-deck state around the shared text walker. Each draw:page takes the next index from
// slideCount and resets the heading flags. The frames that follow set and consume the pending
// layout.
struct OdpWalker {
  OdfTextWalker text;
  std::string_view slideName;
  uint32_t slideIndex = 0;
  uint32_t slideCount = 0;
  // The position of the last frame, for the next block a frame opens.
  LayoutInput layout;
  // Set by readGeometry. Cleared once a block takes the layout, or when a new page starts.
  bool layoutPending = false;
  // True from a page's start to its end: only then may emitPendingHeading write a heading.
  bool headingPending = false;
  // Keeps a slide to one heading, whether it came from a title paragraph or from the slide's name.
  bool headingEmitted = false;
  // Title frames open: a paragraph in one may become the slide's heading.
  uint32_t titleFrames = 0;
};

// --- frame geometry

struct Unit {
  std::string_view name;
  double emu;
};
// EMU per unit: 1 in is 914400, so 1 pt is 914400/72 = 12700 and 1 px is 914400/96 = 9525.
constexpr Unit kUnits[] = {{"cm", 360000}, {"mm", 36000}, {"in", 914400},
                           {"pt", 12700},  {"pc", 152400}, {"px", 9525}};

// A length in EMU, or nothing when the value is not a number followed by
// exactly one known unit.
std::optional<int32_t> lengthInEmu(std::string_view value) {
  // The number is the leading run of digits, signs and points. Everything after it must equal a
  // unit name exactly, so "2 cm" fails. For "2.5cm", run is 3 and the result is 2.5 × 360000 =
  // 900000.
  size_t run = 0;
  while (run < value.size() && ((value[run] >= '0' && value[run] <= '9') || value[run] == '+' ||
                                value[run] == '-' || value[run] == '.')) {
    ++run;
  }
  std::string_view number = value.substr(0, run);
  // from_chars rejects a leading '+', so it is dropped here. An empty number, as from an empty
  // value, gives nothing.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  double parsed = 0;
  const char* end = number.data() + number.size();
  const auto result = std::from_chars(number.data(), end, parsed);
  // A run that from_chars reads only in part, such as "1.2.3" or "1-2", is no number.
  if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
  const std::string_view unit = value.substr(run);
  for (const Unit& u : kUnits) {
    if (unit != u.name) continue;
    const double emu = parsed * u.emu;
    if (!std::isfinite(emu)) return std::nullopt;
    // Clamped to the int32_t range rather than overflowing: 10000in is 9.144e9 EMU, which gives
    // INT32_MAX.
    if (emu >= 2147483647.0) return INT32_MAX;
    if (emu <= -2147483648.0) return INT32_MIN;
    // Rounds half away from zero: 0.1px is 952.5 EMU, which becomes 953.
    return static_cast<int32_t>(std::round(emu));
  }
  return std::nullopt;
}

// The frame's position replaces the pending one, or clears it when the
// frame gives none.
void readGeometry(OdpWalker& w, const XmlEvent& e) {
  const std::optional<int32_t> x = lengthInEmu(lastOdfValue(e.attributes, kOdfSvgNs, "x"));
  const std::optional<int32_t> y = lengthInEmu(lastOdfValue(e.attributes, kOdfSvgNs, "y"));
  const std::optional<int32_t> width = lengthInEmu(lastOdfValue(e.attributes, kOdfSvgNs, "width"));
  const std::optional<int32_t> height = lengthInEmu(lastOdfValue(e.attributes, kOdfSvgNs, "height"));
  // Any one of the four lengths makes a layout. A missing x or y becomes 0, and a missing or
  // non-positive width or height becomes 0.
  w.layoutPending = x || y || width || height;
  if (!w.layoutPending) return;
  LayoutInput layout;
  // The zero-based index of the slide being read.
  layout.surface_index = w.slideIndex;
  layout.x = x.value_or(0);
  layout.y = y.value_or(0);
  layout.width = width && *width > 0 ? *width : 0;
  layout.height = height && *height > 0 ? *height : 0;
  layout.surface = SurfaceKind::slide;
  w.layout = layout;
}

// Gives the layout to one block only: the flag is cleared before attaching, so later blocks of the
// same frame get no copy, even when attaching fails.
Status attachPendingLayout(OdpWalker& w, uint32_t node) {
  if (!w.layoutPending) return kOk;
  w.layoutPending = false;
  return attachOdfFacet(w.text, [&] { return attachLayout(*w.text.builder, node, w.layout); });
}

// --- slides

// The slide's heading from its name, when no title paragraph gave it one.
Status emitPendingHeading(OdpWalker& w) {
  // Runs before the first paragraph, list, table or notes of a slide, so the heading precedes
  // them. It also runs at the page's end, so a slide without text still gets one.
  if (!w.headingPending || w.headingEmitted || !odfFlowAllowed(w.text)) return kOk;
  DocumentBuilder& b = *w.text.builder;
  RV_TRY_ASSIGN(uint32_t heading, openHeading(b, 2));
  RV_TRY(appendText(b, w.slideName.empty() ? std::string_view("Slide") : w.slideName));
  closeBlock(b, heading);
  w.headingEmitted = true;
  return kOk;
}

Status skip(OdpWalker& w) { return skipOdfSubtree(w.text, kOdp); }

Status passThrough(OdpWalker& w, const XmlEvent& e) { return passOdfElement(w.text, e); }

Status openParagraph(OdpWalker& w, const XmlEvent& e) {
  OdfTextWalker& t = w.text;
  DocumentBuilder& b = *t.builder;
  uint32_t leaf;
  // True only for the first paragraph opened while a title frame is open. It sets headingEmitted,
  // so a second paragraph in that frame becomes an ordinary one.
  const bool title = w.titleFrames > 0 && !w.headingEmitted;
  if (title) {
    // The title frame's first paragraph is the slide's heading.
    RV_TRY_ASSIGN(leaf, openHeading(b, 2));
    w.headingEmitted = true;
  } else {
    RV_TRY(emitPendingHeading(w));
    // Inside a list item the leaf is plain, not a paragraph.
    RV_TRY_ASSIGN(leaf, openLeaf(b, odfInListItem(t) ? BlockKind::plain : BlockKind::paragraph, 0));
  }
  RV_TRY(attachPendingLayout(w, leaf));
  // Reset for every paragraph, so style flags from the previous paragraph never carry over.
  t.desired = 0;
  // A title's own style only says how titles look.
  const XmlAttribute* style = firstOdfAttribute(e.attributes, kOdfTextNs, "style-name");
  if (style != nullptr && !title) t.desired = odfStyleFlags(*t.styles, style->value);
  return enterOdfParagraph(t, leaf, e.selfClosing);
}

Status openNotes(OdpWalker& w) {
  // The slide's heading goes before the notes container, so the notes never precede it.
  RV_TRY(emitPendingHeading(w));
  const std::string_view classes[] = {"notes"};
  AttributesInput attributes;
  attributes.classes = classes;
  RV_TRY(setAttributes(*w.text.builder, attributes));
  RV_TRY_ASSIGN(uint32_t notes, openBlock(*w.text.builder, BlockKind::container, 0));
  return pushOdfFrame(w.text, OdfFrameKind::notes, notes);
}

Status startText(OdpWalker& w, const XmlEvent& e) {
  OdfTextWalker& t = w.text;
  const std::string_view l = e.name.local;
  if (l == "p" || l == "h") {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdp, true));
    return opens ? openParagraph(w, e) : kOk;
  }
  if (l == "list") {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdp, false));
    if (!opens) return kOk;
    RV_TRY(emitPendingHeading(w));
    RV_TRY_ASSIGN(uint32_t list, openOdfList(t, e));
    // A list takes the frame's position itself, so its items' paragraphs find nothing pending.
    return attachPendingLayout(w, list);
  }
  return passThrough(w, e);
}

Status startTable(OdpWalker& w, const XmlEvent& e) {
  OdfTextWalker& t = w.text;
  RV_TRY_ASSIGN(bool opens, odfBlockOpens(t, e, kOdp, false));
  if (!opens) return kOk;
  RV_TRY(emitPendingHeading(w));
  RV_TRY(openOdfTable(t));
  // openOdfTable appends the new table last, so the layout goes to that table.
  return attachPendingLayout(w, t.tables[t.tableCount - 1].table);
}

// Parts of the content that hold no slide text.
bool skippedElement(const XmlName& name) {
  // The presentation namespace's settings are matched first; the other names count only in the
  // office namespace.
  if (isXmlName(name, kOdfPresentationNs, "settings")) return true;
  if (name.ns != kOdfOfficeNs) return false;
  const std::string_view l = name.local;
  return l == "automatic-styles" || l == "styles" || l == "master-styles" || l == "settings" || l == "scripts" ||
         l == "meta" || l == "font-face-decls";
}

Status startElement(OdpWalker& w, const XmlEvent& e) {
  const XmlName& n = e.name;
  // Elements the shared walker handles never reach the slide rules below.
  RV_TRY_ASSIGN(bool shared, startOdfSharedElement(w.text, e, kOdp, true));
  if (shared) return kOk;
  if (n.ns == kOdfTextNs) return startText(w, e);
  if (isTableName(n, "table")) return startTable(w, e);
  if (isXmlName(n, kOdfDrawNs, "page")) {
    // A self-closing page is no slide: it takes no index and no heading.
    if (e.selfClosing) return kOk;
    w.headingPending = true;
    w.headingEmitted = false;
    w.slideName = lastOdfValue(e.attributes, kOdfDrawNs, "name");
    w.slideIndex = w.slideCount++;
    // A position left unclaimed by the previous slide's last frame is dropped, so it never lands
    // on this slide.
    w.layoutPending = false;
    return pushOdfFrame(w.text, OdfFrameKind::page);
  }
  if (isXmlName(n, kOdfDrawNs, "frame")) {
    if (e.selfClosing) return kOk;
    const std::string_view presentationClass = lastOdfValue(e.attributes, kOdfPresentationNs, "class");
    // The slide-number placeholder shows a field, "<number>" on a notes
    // page: no text of the deck.
    if (presentationClass == "page-number") return skip(w);
    readGeometry(w, e);
    // Only while the slide has no heading. A later title frame is an ordinary passthrough, and
    // titleFrames stays balanced because onEnd decrements it only for titleFrame frames.
    if (presentationClass == "title" && !w.headingEmitted) {
      ++w.titleFrames;
      return pushOdfFrame(w.text, OdfFrameKind::titleFrame);
    }
    return pushOdfFrame(w.text, OdfFrameKind::passthrough);
  }
  if (isXmlName(n, kOdfPresentationNs, "notes")) {
    RV_TRY_ASSIGN(bool opens, odfBlockOpens(w.text, e, kOdp, false));
    return opens ? openNotes(w) : kOk;
  }
  if (isOfficeName(n, "annotation")) {
    // Each annotation adds its own report before its subtree is skipped.
    RV_TRY(w.text.input->collector->addReport(odfAnnotationsReport(kOdp)));
    return e.selfClosing ? kOk : skip(w);
  }
  // A table, chart or formula made in another application lives in a
  // document of its own inside the package (or inline), not in the slide.
  if (isXmlName(n, kOdfDrawNs, "object") || isXmlName(n, kOdfDrawNs, "object-ole")) {
    RV_TRY(w.text.input->collector->addReport(odpObjectsDroppedReport()));
    return e.selfClosing ? kOk : skip(w);
  }
  if (skippedElement(n)) return e.selfClosing ? kOk : skip(w);
  return passThrough(w, e);
}

Status onEnd(OdpWalker& w) {
  OdfTextWalker& t = w.text;
  // An end with no frame open is ignored.
  if (t.frameCount == 0) return kOk;
  const OdfElementFrame frame = t.frames[--t.frameCount];
  switch (frame.kind) {
    case OdfFrameKind::page: {
      // headingPending is cleared even when the heading fails. The failure is still returned.
      Status emitted = emitPendingHeading(w);
      w.headingPending = false;
      return emitted;
    }
    case OdfFrameKind::titleFrame:
      --w.titleFrames;
      return kOk;
    default:
      // Any other frame kind closes through the shared text machinery.
      closeOdfFrame(t, frame);
      return kOk;
  }
}

Status walk(OdpWalker& w, XmlReader& reader) {
  w.text.reader = &reader;
  for (;;) {
    Result<XmlEvent> next = nextXmlEvent(reader);
    if (!next.ok()) return failOdfXml(*w.text.input, kOdp, next.error(), reader);
    const XmlEvent& e = *next;
    switch (e.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::text:
        // Text counts only inside an open paragraph; text anywhere else is dropped.
        if (w.text.inParagraph) RV_TRY(appendOdfText(w.text, e.text));
        break;
      case XmlEventKind::start_element:
        RV_TRY(startElement(w, e));
        break;
      case XmlEventKind::end_element:
        RV_TRY(onEnd(w));
        break;
    }
  }
}

Status readSlides(ReaderInput& input, OdfPackage& package, OdpWalker& w) {
  OdfStyleTable styles;
  initOdfStyleTable(styles, *input.arena);
  // Styles are read before the text walker starts, because the walker takes the style table.
  RV_TRY(readOdfStyles(input, package, styles, true));
  RV_TRY(initOdfTextWalker(w.text, input, styles));
  // Added before the walk, so the projection warning appears once, even for a deck without slides.
  RV_TRY(input.collector->addReport(odpProjectionReport()));
  XmlReader reader;
  initXmlReader(reader, *input.arena, package.content, input.limits.max_xml_depth);
  Status status = walk(w, reader);
  // The reader is released whatever the walk returned.
  deinitXmlReader(reader);
  // The renumbering and facet reports are added only while the status is still a success.
  if (status.ok() && w.text.renumberedItems != 0) {
    status = input.collector->addReport(odfListRenumberedReport(kOdp, w.text.renumberedItems));
  }
  if (status.ok()) status = reportDroppedOdfFacets(input, kOdp, w.text.facets);
  deinitOdfTextWalker(w.text);
  // The style table is local, so its vectors are released here after the walker that used it.
  styles.flags.release();
  styles.lists.release();
  return status;
}

}  // namespace

Status readOdp(ReaderInput& input) {
  RV_TRY_ASSIGN(OdfPackage package, openOdfPackage(input, kOdp));
  // The walker lives in arena memory through placement new. Its destructor runs explicitly after
  // readSlides, whatever the status.
  auto* walker = static_cast<OdpWalker*>(input.arena->allocate(sizeof(OdpWalker), alignof(OdpWalker)));
  if (walker == nullptr) return Error::OutOfMemory;
  new (walker) OdpWalker();
  Status status = readSlides(input, package, *walker);
  walker->~OdpWalker();
  return status;
}

}  // namespace ravlin
