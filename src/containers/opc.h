// Relationship parts of Office Open XML packages (DOCX, XLSX, XLSB, PPTX),
// and relationship targets turned into archive entry names. Both are
// mechanical: each reader decides which relationships it follows, folds
// paths where its format needs it, and decides what a broken part means.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/name_index.h"
#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

// The namespace of <Relationship> elements.
inline constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// One <Relationship>. The texts are copies in the caller's arena, exactly as
// written (references decoded), empty when the attribute is absent.
struct Relationship {
  std::string_view id;
  std::string_view type;
  std::string_view target;
  bool external = false;  // TargetMode is exactly "External"
};

struct RelationshipList {
  // Document order; duplicate ids stay.
  std::span<const Relationship> items;
  // Every id to its first relationship.
  NameIndex byId;
  // Set by the reader, to the relationship part's name, when the archive
  // does not hold that part: ids the part's source refers to then point at
  // a missing part.
  std::string_view absentPart;
  // Set by the reader, to the relationship part's name, when it read that
  // part whole: an id the source refers to that the part lacks points at
  // nothing the file holds.
  std::string_view readPart;
};

// Reads a relationship part: one record per element named Relationship in
// the package-relationships namespace, wherever it stands (the root is not
// checked, nested and foreign elements are passed over). Its attributes are
// matched by local name alone, whatever their namespace ("Id", "Type",
// "Target", "TargetMode"); a later one of a name replaces an earlier one.
// `maxDepth` is the caller's max_xml_depth. Errors: those of the XML reader
// unchanged (Malformed, DepthLimitExceeded, DoctypeRefused) with nothing
// returned, or OutOfMemory.
[[nodiscard]] Result<RelationshipList> parseRelationships(Arena& arena, std::string_view xml, uint32_t maxDepth);

// The first relationship with exactly this id, or null.
const Relationship* findRelationship(const RelationshipList& list, std::string_view id);

// Whether an internal relationship of `list`, the relationships of a part
// in `sourceDirectory`, targets the entry `part` (resolved as
// resolvePartTarget does; names compared up to ASCII case, as the packages
// that have relationships name their parts). A linear scan, for the few parts a reader looks
// up by a fixed name and does not find.
bool relationshipsName(const RelationshipList& list, std::string_view sourceDirectory, std::string_view part);

// The archive entry name a target stands for, new in `arena`: a target
// starting with "/" loses that byte (absolute within the package); any other
// is joined to a non-empty `baseDirectory` with one "/", or copied as it is
// under an empty one. Nothing else is done: no percent-decoding, no fragment
// or query removed, no "." or ".." folded, external targets treated like any
// other (callers that must not follow them test `external`). Error:
// OutOfMemory.
[[nodiscard]] Result<std::string_view> resolvePartTarget(Arena& arena, std::string_view baseDirectory,
                                                         std::string_view target);

}  // namespace ravlin
