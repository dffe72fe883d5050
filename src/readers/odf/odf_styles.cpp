#include "readers/odf/odf_styles.h"

#include <bit>

#include "containers/name_index.h"
#include "containers/xml_reader.h"
#include "core/parse_int.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/odf/odf_package.h"
#include "readers/odf/odf_names.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

// A parent chain is followed this many links at most, which also ends
// cycles.
constexpr uint32_t kMaxParentLinks = 16;

struct StyleEntry {
  std::string_view name;
  std::string_view parent;
  TextStyleFlags flags = 0;
};

inline void setFlag(TextStyleFlags& flags, TextStyleFlags flag, bool on) {
  flags = static_cast<TextStyleFlags>(on ? (flags | flag) : (flags & ~flag));
}

// The character flags one style:text-properties element sets or clears;
// later attributes override earlier ones.
void applyTextProperties(TextStyleFlags& flags, std::span<const XmlAttribute> attributes) {
  for (const XmlAttribute& a : attributes) {
    const std::string_view v = a.value;
    if (a.name.ns == kOdfFoNs) {
      if (a.name.local == "font-weight") {
        // Numeric weights are three digits; 600 and up are bold.
        setFlag(flags, kOdfBold, v == "bold" || (v.size() == 3 && v >= "600"));
      } else if (a.name.local == "font-style") {
        setFlag(flags, kOdfItalic, v == "italic" || v == "oblique");
      } else if (a.name.local == "font-variant") {
        setFlag(flags, kOdfSmallCaps, v == "small-caps");
      }
    } else if (a.name.ns == kOdfStyleNs) {
      if (a.name.local == "text-underline-style") {
        setFlag(flags, kOdfUnderline, v != "none");
      } else if (a.name.local == "text-line-through-style") {
        setFlag(flags, kOdfStrike, v != "none");
      } else if (a.name.local == "text-position") {
        // "super 58%" and "sub 58%"; bare percentages set neither.
        setFlag(flags, kOdfSuperscript, v.size() >= 5 && v.substr(0, 5) == "super");
        setFlag(flags, kOdfSubscript, v.size() >= 3 && v.substr(0, 3) == "sub");
      }
    }
  }
}

bool tracksFamily(std::string_view family, OdfStylePart part) {
  return family == "text" || family == "paragraph" || (part == OdfStylePart::odp && family == "presentation");
}

// Each style's flags ORed with its ancestors' within the part, into `flags`.
Status resolveEntries(Arena& arena, const Vec<StyleEntry>& entries, OdfStyleTable& table) {
  NameIndex byName;
  auto nameOf = [&](size_t i) { return entries[i].name; };
  RV_TRY(buildNameIndex(arena, byName, entries.size(), nameOf));
  Status status = kOk;
  for (size_t i = 0; status.ok() && i < entries.size(); ++i) {
    TextStyleFlags resolved = entries[i].flags;
    std::string_view link = entries[i].parent;
    for (uint32_t steps = 0; !link.empty() && steps < kMaxParentLinks; ++steps) {
      const uint32_t found = findInNameIndex(byName, link, nameOf);
      if (found == kNotIndexed) break;
      resolved = static_cast<TextStyleFlags>(resolved | entries[found].flags);
      link = entries[found].parent;
    }
    if (resolved != 0) status = putOdfValue(table.flags, entries[i].name, resolved);
  }
  if (byName.slots != nullptr) arena.releaseBlock(byName.slots, (size_t{byName.mask} + 1) * sizeof(NameIndex::Slot));
  return status;
}

struct Collector {
  Arena& arena;
  OdfStyleTable& table;
  OdfStylePart part;
  Vec<StyleEntry> entries;
  StyleEntry tracked;
  bool tracking = false;
  std::string_view listStyle;

  Status finishTracked() {
    if (!tracking) return kOk;
    tracking = false;
    return entries.push(tracked);
  }

  Status startStyle(const XmlEvent& e) {
    RV_TRY(finishTracked());
    const std::string_view name = lastOdfValue(e.attributes, kOdfStyleNs, "name");
    const std::string_view parent = lastOdfValue(e.attributes, kOdfStyleNs, "parent-style-name");
    const std::string_view family = lastOdfValue(e.attributes, kOdfStyleNs, "family");
    if (!tracksFamily(family, part)) return kOk;
    if (part != OdfStylePart::odp && (family == "text" || family == "paragraph") && !name.empty()) {
      if (part == OdfStylePart::odtStyles) RV_TRY(putOdfValue(table.commonStyles, name, uint8_t{1}));
      if (!parent.empty()) RV_TRY(putOdfValue(table.parents, name, parent));
    }
    tracked = StyleEntry{name, parent, 0};
    tracking = true;
    // A style without properties still inherits its parent's.
    return e.selfClosing ? finishTracked() : kOk;
  }

  Status onEvent(const XmlEvent& e) {
    if (e.kind == XmlEventKind::end_element) return e.name.local == "style" ? finishTracked() : kOk;
    if (e.kind != XmlEventKind::start_element) return kOk;
    if (isXmlName(e.name, kOdfStyleNs, "style")) return startStyle(e);
    if (isXmlName(e.name, kOdfStyleNs, "text-properties")) {
      if (tracking) applyTextProperties(tracked.flags, e.attributes);
    } else if (isTextName(e.name, "list-style")) {
      listStyle = lastOdfValue(e.attributes, kOdfStyleNs, "name");
      // A later definition of the name starts afresh.
      if (!listStyle.empty()) return putOdfValue(table.lists, listStyle, OdfListStyle{});
    } else if (isTextName(e.name, "list-level-style-number") || isTextName(e.name, "list-level-style-bullet") ||
               isTextName(e.name, "list-level-style-image")) {
      if (listStyle.empty()) return kOk;
      const uint8_t level = parseDecimal<uint8_t>(lastOdfValue(e.attributes, kOdfTextNs, "level")).value_or(1);
      if (level == 0 || level > kOdfListLevels) return kOk;
      OdfListStyle* style = table.lists.find(listStyle);
      const uint32_t bit = 1u << (level - 1);
      // The first definition of a level counts.
      if (style == nullptr || (style->levels & bit) != 0) return kOk;
      style->levels |= bit;
      if (e.name.local == "list-level-style-number") {
        style->levels |= bit << kOdfListLevels;
        style->starts[level - 1] = odfStartValue(e.attributes).value_or(1);
      }
    }
    return kOk;
  }
};

}  // namespace

void initOdfStyleTable(OdfStyleTable& table, Arena& arena) {
  const HashSeed seed = randomHashSeed();
  table.flags.bind(&arena, seed);
  table.lists.bind(&arena, seed);
  table.commonStyles.bind(&arena, seed);
  table.parents.bind(&arena, seed);
}

Result<bool> collectOdfStyles(Arena& arena, std::string_view xml, uint32_t maxDepth, OdfStyleTable& table,
                              OdfStylePart part) {
  Collector c{arena, table, part, Vec<StyleEntry>(&arena), {}, false, {}};
  XmlReader reader;
  initXmlReader(reader, arena, xml, maxDepth);
  Status status = kOk;
  bool whole = true;
  // Whether the root met so far is the first and holds, before its body,
  // only parts the text body walk passes over whole.
  uint32_t roots = 0;
  bool prologueSkipped = part == OdfStylePart::odtContent;
  for (;;) {
    const uint64_t before = reader.position;
    Result<XmlEvent> event = nextXmlEvent(reader);
    if (!event.ok()) {
      // Damaged styles cost only the formatting they would have given.
      const Error error = event.error();
      status = error == Error::OutOfMemory || error == Error::DepthLimitExceeded ? Status(error) : kOk;
      whole = false;
      c.tracking = false;
      c.entries.clear();
      break;
    }
    // Styles come before the body: the body, most of a content part, is
    // left to the walk that reads it (and refuses it when it is damaged).
    if (event->kind == XmlEventKind::end_of_input ||
        (event->kind == XmlEventKind::start_element && isOfficeName(event->name, "body"))) {
      if (event->kind == XmlEventKind::start_element && prologueSkipped && roots == 1 && reader.depth == 2) {
        table.contentBodyAt = before;
      }
      status = c.finishTracked();
      break;
    }
    if (event->kind == XmlEventKind::start_element) {
      // The element's own depth: a self-closing one is not counted open.
      const uint32_t depth = reader.depth + (event->selfClosing ? 1 : 0);
      if (depth == 1) ++roots;
      if (depth == 2 && !isOdtSkippedOfficePart(event->name)) prologueSkipped = false;
    }
    status = c.onEvent(*event);
    if (!status.ok()) break;
  }
  deinitXmlReader(reader);
  if (status.ok()) status = resolveEntries(arena, c.entries, table);
  c.entries.release();
  if (!status.ok()) return status.error();
  return whole;
}

OdfListLevel odfListLevel(const OdfStyleTable& table, std::string_view name, uint32_t level) {
  const OdfListStyle* style = table.lists.find(name);
  if (style == nullptr) return {};
  const uint32_t defined = style->levels & 0xFFFF;
  if (defined == 0) return {};
  uint32_t bit = level >= 1 && level <= kOdfListLevels ? 1u << (level - 1) : 0;
  // A level the style leaves undefined takes the style's first level.
  if ((defined & bit) == 0) bit = defined & (0u - defined);
  if (((style->levels >> kOdfListLevels) & bit) == 0) return {};
  return {true, style->starts[std::countr_zero(bit)]};
}

Status readOdfStyles(ReaderInput& input, OdfPackage& package, OdfStyleTable& table, bool presentation) {
  static constexpr MissingPartKind kMissingStyles{
      "Headings, list numbering and emphasis that came from named styles are plain paragraphs, bullets and text "
      "in the output.",
      LossGrade::Structural};
  RV_TRY_ASSIGN(const OdfPart styles, readListedOdfPart(input, package, "styles.xml", kMissingStyles));
  const std::string_view content = package.content;
  const uint32_t depth = input.limits.max_xml_depth;
  Result<bool> whole = !styles.damaged;
  // An emptied part is no XML document: damaged, as a cut one is.
  if (styles.present && !styles.damaged) {
    whole = collectOdfStyles(*input.arena, styles.text, depth, table,
                             presentation ? OdfStylePart::odp : OdfStylePart::odtStyles);
  }
  // A content part that does not parse is refused by the walk that follows.
  Result<bool> contentRead = true;
  if (whole.ok()) {
    contentRead = collectOdfStyles(*input.arena, content, depth, table,
                                    presentation ? OdfStylePart::odp : OdfStylePart::odtContent);
  }
  const Error error = !whole.ok() ? whole.error() : !contentRead.ok() ? contentRead.error() : Error::None;
  if (error == Error::DepthLimitExceeded) return xmlDepthExceeded(input, !whole.ok() ? styles.text : content);
  if (error != Error::None) return error;
  if (*whole) return kOk;
  return input.collector->addReport(odfDamagedStylesReport(presentation ? OdfFormat::odp : OdfFormat::odt));
}

}  // namespace ravlin
