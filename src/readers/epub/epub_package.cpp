/*
 * Reads the two EPUB XML documents through one loop, forEachEvent, which runs an XmlReader over
 * the text and hands each event to a callback until the callback returns false, an error occurs or
 * input ends. The reader is deinitialized on each of those paths. findEpubRootfile stops at the
 * first rootfile with a non-empty full-path. parseEpubPackage gathers Dublin Core text, manifest
 * items and spine idrefs as events pass, and only then builds the id index, so findEpubItem needs
 * a successful parseEpubPackage first.
 */
#include "readers/epub/epub_package.h"

#include <span>

#include "containers/xml_reader.h"

namespace ravlin {

namespace {

// The first attribute of that local name, whatever its namespace: producers
// write these unprefixed, and a prefixed one means the same.
std::string_view firstAttribute(std::span<const XmlAttribute> attributes, std::string_view local) {
  // A linear scan in attribute order that ignores the namespace, so "opf:id" and "id" both match;
  // an absent attribute gives an empty view, which callers treat like an empty value.
  for (const XmlAttribute& a : attributes) {
    if (a.name.local == local) return a.value;
  }
  return {};
}

bool inOpf(const XmlName& name, std::string_view local) {
  // An element with no namespace counts as OPF too.
  return name.local == local && (name.ns == kOpfNamespace || name.ns.empty());
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// Hands every event to `onEvent` until the end of input or until it asks to
// stop (returns false); stops at the first error of either. The reader's
// lists go back on every path.
template <class OnEvent>
Status forEachEvent(Arena& arena, std::string_view xml, uint32_t maxDepth, OnEvent onEvent) {
  XmlReader reader;
  initXmlReader(reader, arena, xml, maxDepth);
  Status status = kOk;
  for (;;) {
    Result<XmlEvent> next = nextXmlEvent(reader);
    if (!next.ok()) {
      status = next.status();
      break;
    }
    if (next->kind == XmlEventKind::end_of_input) break;
    Result<bool> more = onEvent(*next);
    if (!more.ok()) {
      status = more.status();
      break;
    }
    if (!*more) break;
  }
  deinitXmlReader(reader);
  return status;
}

}  // namespace

Result<std::string_view> findEpubRootfile(Arena& arena, std::string_view xml, uint32_t maxDepth) {
  std::string_view path;
  RV_TRY(forEachEvent(arena, xml, maxDepth, [&](const XmlEvent& e) -> Result<bool> {
    if (e.kind != XmlEventKind::start_element || e.name.local != "rootfile") return true;
    if (e.name.ns != kOcfContainerNamespace && !e.name.ns.empty()) return true;
    path = firstAttribute(e.attributes, "full-path");
    // Returning path.empty() keeps reading when full-path is absent or empty: a rootfile with
    // full-path="" is passed over and the next one is tried.
    return path.empty();
  }));
  return path;
}

Status parseEpubPackage(Arena& arena, std::string_view xml, uint32_t maxDepth, EpubPackage& package) {
  static constexpr std::string_view kFieldNames[kEpubFieldCount] = {"title", "creator", "language", "date"};
  ByteBuffer text(&arena);
  // kEpubFieldCount, one past the last field, marks that no field is open.
  uint32_t collecting = kEpubFieldCount;  // none
  Status status = forEachEvent(arena, xml, maxDepth, [&](const XmlEvent& e) -> Result<bool> {
    switch (e.kind) {
      case XmlEventKind::text:
        if (collecting != kEpubFieldCount) RV_TRY(text.append(e.text));
        return true;
      case XmlEventKind::end_element:
        if (collecting != kEpubFieldCount) {
          const std::string_view value = trimmed(text.view());
          // Only the first non-empty value of a field is kept, so a second dc:title is ignored;
          // white-space-only text trims to empty and leaves the field free for a later element.
          if (!package.hasField[collecting] && !value.empty()) {
            RV_TRY_ASSIGN(package.fields[collecting], copyText(arena, value));
            package.hasField[collecting] = true;
          }
          collecting = kEpubFieldCount;
        }
        return true;
      case XmlEventKind::start_element:
        break;
      default:
        return true;
    }
    // A field's text stands directly between its tags: any start tag ends
    // the collection, so nested markup leaves the field unset.
    text.clear();
    collecting = kEpubFieldCount;
    if (e.name.ns == kDublinCoreNamespace) {
      for (uint32_t i = 0; i < kEpubFieldCount; ++i) {
        // A self-closing field element holds no text, so it never opens a collection.
        if (e.name.local == kFieldNames[i] && !e.selfClosing) collecting = i;
      }
    } else if (inOpf(e.name, "item")) {
      const std::string_view id = firstAttribute(e.attributes, "id");
      const std::string_view href = firstAttribute(e.attributes, "href");
      if (!id.empty() && !href.empty()) {
        RV_TRY(package.manifest.push(EpubItem{id, href, firstAttribute(e.attributes, "media-type")}));
      }
    } else if (inOpf(e.name, "itemref")) {
      const std::string_view idref = firstAttribute(e.attributes, "idref");
      if (!idref.empty()) RV_TRY(package.spine.push(idref));
    }
    return true;
  });
  // The buffer is released before the status is checked, so it goes back on error too.
  text.release();
  RV_TRY(status);
  // The index is built once the manifest is complete; it maps ids to positions in the manifest.
  return buildNameIndex(arena, package.manifestById, package.manifest.size(),
                        [&](size_t i) { return package.manifest[i].id; });
}

const EpubItem* findEpubItem(const EpubPackage& package, std::string_view id) {
  const uint32_t found =
      findInNameIndex(package.manifestById, id, [&](size_t i) { return package.manifest[i].id; });
  // kNotIndexed means no item has that id.
  return found == kNotIndexed ? nullptr : &package.manifest[found];
}

}  // namespace ravlin
