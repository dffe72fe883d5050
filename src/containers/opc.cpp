/*
 * Parses a relationship part into a list indexed by id, then answers lookups against it.
 * parseRelationships drives the XML reader through readAll, which turns each matching start
 * element into a Relationship through readRelationship, and only after a full read builds the id
 * index over the collected items. Any failure releases the items, so nothing is returned
 * half-built.
 */
#include "containers/opc.h"

#include "containers/xml_reader.h"
#include "core/ascii.h"
#include "core/join_path.h"
#include "core/vec.h"

namespace ravlin {

namespace {

// One element's fields, the last attribute of each name winning, copied out
// of the input.
Result<Relationship> readRelationship(Arena& arena, std::span<const XmlAttribute> attributes) {
  // Attributes that never appear stay empty views and are copied as empty texts.
  std::string_view id, type, target, mode;
  for (const XmlAttribute& a : attributes) {
    const std::string_view local = a.name.local;
    if (local == "Id") id = a.value;
    else if (local == "Type") type = a.value;
    else if (local == "Target") target = a.value;
    else if (local == "TargetMode") mode = a.value;
  }
  Relationship r;
  RV_TRY_ASSIGN(r.id, copyText(arena, id));
  RV_TRY_ASSIGN(r.type, copyText(arena, type));
  RV_TRY_ASSIGN(r.target, copyText(arena, target));
  r.external = mode == "External";
  return r;
}

Status readAll(Arena& arena, XmlReader& reader, Vec<Relationship>& items) {
  for (;;) {
    // Any reader error leaves the loop through RV_TRY_ASSIGN and reaches the caller unchanged.
    RV_TRY_ASSIGN(XmlEvent event, nextXmlEvent(reader));
    if (event.kind == XmlEventKind::end_of_input) return kOk;
    if (event.kind != XmlEventKind::start_element ||
        !isXmlName(event.name, kPackageRelationshipsNamespace, "Relationship")) {
      continue;
    }
    RV_TRY_ASSIGN(Relationship r, readRelationship(arena, event.attributes));
    RV_TRY(items.push(r));
  }
}

}  // namespace

Result<RelationshipList> parseRelationships(Arena& arena, std::string_view xml, uint32_t maxDepth) {
  XmlReader reader;
  initXmlReader(reader, arena, xml, maxDepth);
  Vec<Relationship> items(&arena);
  // The reader is deinitialised before the status is checked, so it is torn down on success and
  // failure alike.
  Status read = readAll(arena, reader, items);
  deinitXmlReader(reader);
  RelationshipList list;
  if (read.ok()) {
    const Relationship* data = items.data();
    // Indexed with exact fold and no duplicate handler, so a repeated id keeps its first
    // relationship while every duplicate stays in items.
    read = buildNameIndex(arena, list.byId, items.size(), [data](size_t i) { return data[i].id; });
  }
  if (!read.ok()) {
    items.release();
    return read.error();
  }
  list.items = items.span();
  return list;
}

const Relationship* findRelationship(const RelationshipList& list, std::string_view id) {
  // Ids match byte for byte, since the index is built with the default exact fold.
  const uint32_t found = findInNameIndex(list.byId, id, [&list](size_t i) { return list.items[i].id; });
  return found == kNotIndexed ? nullptr : &list.items[found];
}

bool relationshipsName(const RelationshipList& list, std::string_view sourceDirectory, std::string_view part) {
  for (const Relationship& r : list.items) {
    if (r.external || r.target.empty()) continue;
    const std::string_view target = r.target;
    // Part names are one name up to ASCII case, as the archive finds them.
    if (target[0] == '/') {
      if (asciiEqualIgnoreCase(target.substr(1), part)) return true;
    } else if (sourceDirectory.empty()) {
      if (asciiEqualIgnoreCase(target, part)) return true;
    } else if (part.size() == sourceDirectory.size() + 1 + target.size() &&
               asciiStartsWithIgnoreCase(part, sourceDirectory) && part[sourceDirectory.size()] == '/' &&
               asciiEndsWithIgnoreCase(part, target)) {
      return true;
    }
  }
  return false;
}

Result<std::string_view> resolvePartTarget(Arena& arena, std::string_view baseDirectory, std::string_view target) {
  // A leading "/" is absolute within the package, so the base directory is ignored.
  if (!target.empty() && target[0] == '/') return copyText(arena, target.substr(1));
  if (!baseDirectory.empty()) return joinPath(arena, baseDirectory, target);
  return copyText(arena, target);
}

}  // namespace ravlin
