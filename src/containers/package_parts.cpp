#include "containers/package_parts.h"

#include "core/vec.h"

namespace ravlin {

namespace {

constexpr Direction kMissingPartDirections[] = {{
    "Re-export the file",
    "The file is incomplete. Re-save it from the application that made it, or get a complete copy, and convert "
    "that.",
}};

}  // namespace

Status reportMissingPart(MissingParts& missing, std::string_view name, const MissingPartKind& kind) {
  if (missing.reported.find(name) != nullptr) return kOk;
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*missing.arena, name));
  RV_TRY(missing.reported.insert(kept, 1).status());
  Report r;
  r.code = missing.code;
  r.title = "A PART OF THE FILE IS MISSING";
  r.problem = "The file names a part that its archive does not hold: the file is incomplete.";
  r.consequence = kind.consequence;
  r.hasLocation = true;
  r.location = Location::archiveMember(kept);
  r.directions = kMissingPartDirections;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = kind.loss;
  return missing.collector->addReport(r);
}

Status listParts(Arena& arena, ListedParts& listed, std::span<const std::string_view> names) {
  listed.names = names;
  return buildNameIndex(arena, listed.index, names.size(), [names](size_t i) { return names[i]; });
}

bool listsPart(const ListedParts& listed, std::string_view name) {
  return findInNameIndex(listed.index, name, [&listed](size_t i) { return listed.names[i]; }) != kNotIndexed;
}

Result<const Relationship*> findReferredRelationship(const RelationshipList& list, std::string_view id,
                                                     MissingParts& missing, const MissingPartKind& kind) {
  const Relationship* found = findRelationship(list, id);
  // An empty id (an action link's) refers to no relationship at all. A
  // part that was there but did not read was reported as damaged already.
  if (found == nullptr && !id.empty()) {
    if (!list.absentPart.empty()) RV_TRY(reportMissingPart(missing, list.absentPart, kind));
    if (!list.readPart.empty()) RV_TRY(reportMissingPart(missing, list.readPart, kind));
  }
  return found;
}

}  // namespace ravlin
