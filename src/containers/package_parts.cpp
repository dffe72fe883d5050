/*
 * Turns lookups that find no part or relationship into warnings, each raised once.
 * findReferredRelationship looks up an id. When that finds nothing, it sends the list's absent
 * part to reportMissingPart, or the read part and the id to reportLackedRelationship. Both
 * functions check MissingParts::reported before adding a report, then copy the key into the arena
 * so the report's location does not depend on the caller's string. listParts and listsPart build
 * and query a name index over a manifest's names, and those names must outlive it.
 */
#include "containers/package_parts.h"

#include "core/check.h"

namespace ravlin {

namespace {

constexpr Direction kMissingPartDirections[] = {{
    "Re-export the file",
    "The file is incomplete. Re-save it from the application that made it, or get a complete copy, and convert "
    "that.",
}};

Report missingPartReport(std::string_view code, std::string_view member, const MissingPartKind& kind) {
  Report r;
  r.code = code;
  r.title = "A PART OF THE FILE IS MISSING";
  r.problem = "The file names a part that its archive does not hold: the file is incomplete.";
  r.consequence = kind.consequence;
  r.hasLocation = true;
  r.location = Location::archiveMember(member);
  r.directions = kMissingPartDirections;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = kind.loss;
  return r;
}

// `id`, which the relationship part `part` (read whole) does not name.
Status reportLackedRelationship(MissingParts& missing, std::string_view part, std::string_view id,
                                const MissingPartKind& kind) {
  // The lacked-id report uses the code given to the MissingParts constructor, so only readers that
  // set it may reach here.
  RV_CHECK(!missing.relationshipCode.empty());
  ByteBuffer& key = missing.key;
  // Part "a.rels" with id "r7" gives the key "a.rels\0r7". The NUL keeps ("ab","c") apart from
  // ("a","bc") and from the bare part name.
  key.clear();
  RV_TRY(key.append(part));
  RV_TRY(key.push('\0'));
  RV_TRY(key.append(id));
  // The lookup uses the reused buffer, so only a new key costs an arena copy.
  if (missing.reported.find(key.view()) != nullptr) return kOk;
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*missing.arena, key.view()));
  RV_TRY(missing.reported.insert(kept, 1).status());
  // The location is cut from the arena copy, not from `part`, so it lives as long as the report.
  Report r = missingPartReport(missing.relationshipCode, kept.substr(0, part.size()), kind);
  r.title = "LINKS INSIDE THE FILE ARE MISSING";
  r.problem =
      "A part of the file refers to relationship ids that its relationship part does not name: the file is "
      "incomplete.";
  return missing.collector->addReport(r);
}

}  // namespace

Status reportMissingPart(MissingParts& missing, std::string_view name, const MissingPartKind& kind) {
  if (missing.reported.find(name) != nullptr) return kOk;
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*missing.arena, name));
  RV_TRY(missing.reported.insert(kept, 1).status());
  return missing.collector->addReport(missingPartReport(missing.code, kept, kind));
}

Status listParts(Arena& arena, ListedParts& listed, std::span<const std::string_view> names) {
  listed.names = names;
  // Only the span is kept; the index reads names back through it at lookup.
  return buildNameIndex(arena, listed.index, names.size(), [names](size_t i) { return names[i]; });
}

bool listsPart(const ListedParts& listed, std::string_view name) {
  return findInNameIndex(listed.index, name, [&listed](size_t i) { return listed.names[i]; }) != kNotIndexed;
}

Result<const Relationship*> findReferredRelationship(const RelationshipList& list, std::string_view id,
                                                     MissingParts& missing, const RelationshipLoss& loss) {
  const Relationship* found = findRelationship(list, id);
  // An empty id (an action link's) refers to no relationship at all. A
  // part that was there but did not read was reported as damaged already.
  if (found == nullptr && !id.empty()) {
    // Each report is skipped when its list field is empty.
    if (!list.absentPart.empty()) RV_TRY(reportMissingPart(missing, list.absentPart, loss.absent));
    if (!list.readPart.empty()) RV_TRY(reportLackedRelationship(missing, list.readPart, id, loss.lacked));
  }
  return found;
}

}  // namespace ravlin
