// Parts a package names that its archive does not hold. A package names its
// parts through relationships (Office Open XML), a manifest (OpenDocument,
// EPUB) or its workbook's sheet list; a reader that looks up a part named so
// and finds no entry reports it here. Each missing part is one warning under
// the reader's "<format>.missing-part", its name the sample and what its
// absence costs in the user's words the consequence, so that the collector
// merges the parts of one kind into one report with their count and names.
// An optional part that the package does not name is not missing.
//
// A relationship part that is there but lacks an id its source refers to is
// not missing: that is "<format>.missing-relationship", the relationship
// part its sample, so that the ids one part lacks merge into one report.
#pragma once

#include <span>
#include <string_view>

#include "containers/name_index.h"
#include "containers/opc.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// What the absence of one kind of part costs.
struct MissingPartKind {
  std::string_view consequence;
  LossGrade loss = LossGrade::Dropped;
};

// Kinds that several formats share.
inline constexpr MissingPartKind kMissingPicture{
    "Those pictures are absent from the output; each keeps only its name inside the file."};
inline constexpr MissingPartKind kMissingWorkbookStyles{"Dates and percentages are shown as plain numbers.",
                                                        LossGrade::Presentation};

// What a source part loses through its relationships: all it refers to when
// its relationship part is missing, or what the ids its relationship part
// lacks stand for.
struct RelationshipLoss {
  MissingPartKind absent;
  MissingPartKind lacked;
};

inline constexpr RelationshipLoss kMissingRelationships{
    {"The link targets and pictures the part refers to are absent from the output; the link texts stay."},
    {"The link targets and pictures of those ids are absent from the output; the link texts stay."}};

// One conversion's missing parts, each reported once however often it is
// looked up, and the relationship ids each present relationship part lacks,
// each id once. The names are copied into the arena the reports live in.
struct MissingParts {
  MissingParts(std::string_view reportCode, ReportCollector& reports, Arena& reportArena,
               std::string_view lackedRelationshipCode = {})
      : code(reportCode),
        relationshipCode(lackedRelationshipCode),
        collector(&reports),
        arena(&reportArena),
        key(&reportArena) {
    reported.bind(&reportArena, randomHashSeed());
  }
  MissingParts(const MissingParts&) = delete;
  MissingParts& operator=(const MissingParts&) = delete;

  std::string_view code;              // "<format>.missing-part"
  std::string_view relationshipCode;  // "<format>.missing-relationship", for readers that follow ids
  ReportCollector* collector;
  Arena* arena;
  // Part names, and relationship part names joined to an id by a NUL byte
  // (which neither holds).
  HashMap<std::string_view, uint8_t, BytesKeyHash> reported;
  ByteBuffer key;  // a part and an id being looked up
};

// Reports the part `name` as missing, with what a part of its kind costs;
// nothing when it was reported before. Error: OutOfMemory.
[[nodiscard]] Status reportMissingPart(MissingParts& missing, std::string_view name, const MissingPartKind& kind);

// The part names a package's manifest lists, each found in constant time.
struct ListedParts {
  std::span<const std::string_view> names;  // as listed; they outlive the set
  NameIndex index;
};

// Lists `names`. Error: OutOfMemory.
[[nodiscard]] Status listParts(Arena& arena, ListedParts& listed, std::span<const std::string_view> names);

bool listsPart(const ListedParts& listed, std::string_view name);

// The relationship `id` of `list`, or null. A non-empty id that finds
// nothing is a loss: when the archive lacks the relationship part that
// `list` stands for (its absentPart), that part is reported missing as
// `loss.absent`; when the part was read whole (its readPart) and does not
// name the id, the id is reported lacking from it as `loss.lacked`.
// Error: OutOfMemory.
[[nodiscard]] Result<const Relationship*> findReferredRelationship(const RelationshipList& list, std::string_view id,
                                                                   MissingParts& missing,
                                                                   const RelationshipLoss& loss);

}  // namespace ravlin
