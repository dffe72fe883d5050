// Parts a package names that its archive does not hold. A package names its
// parts through relationships (Office Open XML), a manifest (OpenDocument,
// EPUB) or its workbook's sheet list; a reader that looks up a part named so
// and finds no entry reports it here. Each missing part is one warning under
// the reader's "<format>.missing-part", its name the sample and what its
// absence costs in the user's words the consequence, so that the collector
// merges the parts of one kind into one report with their count and names.
// An optional part that the package does not name is not missing.
#pragma once

#include <span>
#include <string_view>

#include "containers/name_index.h"
#include "containers/opc.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/report.h"
#include "core/result.h"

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
inline constexpr MissingPartKind kMissingRelationships{
    "The link targets and pictures the part refers to are absent from the output; the link texts stay."};

// One conversion's missing parts, each reported once however often it is
// looked up. The names are copied into the arena the reports live in.
struct MissingParts {
  MissingParts(std::string_view reportCode, ReportCollector& reports, Arena& reportArena)
      : code(reportCode), collector(&reports), arena(&reportArena) {
    reported.bind(&reportArena, randomHashSeed());
  }
  MissingParts(const MissingParts&) = delete;
  MissingParts& operator=(const MissingParts&) = delete;

  std::string_view code;  // "<format>.missing-part"
  ReportCollector* collector;
  Arena* arena;
  HashMap<std::string_view, uint8_t, BytesKeyHash> reported;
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

// The relationship `id` of `list`, or null. When the archive lacks the
// relationship part that `list` stands for (its absentPart), or that part
// was read whole (its readPart) and lacks the id, a non-empty id refers to
// nothing that is there: that part is reported missing with `kind`.
// Error: OutOfMemory.
[[nodiscard]] Result<const Relationship*> findReferredRelationship(const RelationshipList& list, std::string_view id,
                                                                   MissingParts& missing,
                                                                   const MissingPartKind& kind);

}  // namespace ravlin
