// The direction a report gives when one of the limits stopped a stage: the
// exact command that retries with that limit raised, so that a user who
// trusts the file need not guess among the limits or their values.
#pragma once

#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"

namespace ravlin {

// The report's own words around the setting.
struct LimitRetryText {
  std::string_view title;
  std::string_view before;  // the explanation up to "NAME=VALUE"
  std::string_view after;   // and after it
};

// One direction: `text.title`, the explanation before + "NAME=VALUE" +
// after, and the command `ravlin --limit NAME=VALUE <sourceName>`, VALUE
// being `suggestion`. When the suggestion is not above `value` (the limit
// in force) the limit cannot go higher: "Split or shrink the source"
// instead, saying that the limit is at its most. Texts new in `arena`.
// Error: OutOfMemory.
[[nodiscard]] Result<std::span<const Direction>> limitRetryDirection(Arena& arena, LimitId id, uint64_t value,
                                                                     uint64_t suggestion, const LimitRetryText& text,
                                                                     std::string_view sourceName);

// The same with suggestedLimit of the value of `id` in `limits`.
[[nodiscard]] Result<std::span<const Direction>> limitRetryDirection(Arena& arena, LimitId id, const Limits& limits,
                                                                     const LimitRetryText& text,
                                                                     std::string_view sourceName);

// The same with suggestedLimit(hit) for the limit `hit` records.
[[nodiscard]] Result<std::span<const Direction>> limitRetryDirection(Arena& arena, const LimitHit& hit,
                                                                     const LimitRetryText& text,
                                                                     std::string_view sourceName);

// The direction of a report on a bound that no limit raises: flatten or
// split the source. Static texts.
std::span<const Direction> pastReachDirections();

}  // namespace ravlin
