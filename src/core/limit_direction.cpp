/*
 * Builds the one direction a report gives when a limit stopped a stage: a retry command with that
 * limit raised, or, when the suggestion is no higher than the limit in force, advice to split or
 * shrink the source. Texts are assembled in arena-backed buffers, and the Direction and its
 * command list are allocated in the same arena. The two shorter overloads work out the suggestion
 * with suggestedLimit and pass it to the full one; pastReachDirections returns static text
 * instead.
 */
#include "core/limit_direction.h"

#include <charconv>

#include "core/vec.h"

namespace ravlin {

namespace {

Status appendDecimal(ByteBuffer& text, uint64_t value) {
  char digits[24];
  // 24 bytes hold any uint64 (at most 20 digits), so the result is used without checking its error
  // code.
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  return text.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

Result<std::span<const Direction>> atMostDirection(Arena& arena, LimitId id, uint64_t value) {
  ByteBuffer explanation(&arena);
  RV_TRY(explanation.append("`"));
  RV_TRY(explanation.append(limitInfo(id).name));
  RV_TRY(explanation.append("` is already at the most this converter can use ("));
  RV_TRY(appendDecimal(explanation, value));
  RV_TRY(explanation.append("), so raising it would not help; split or shrink the source."));
  auto* direction = arena.allocateArray<Direction>(1);
  if (direction == nullptr) return Error::OutOfMemory;
  *direction = Direction{"Split or shrink the source", explanation.view(), false, {}, false, {}};
  return std::span<const Direction>(direction, 1);
}

}  // namespace

Result<std::span<const Direction>> limitRetryDirection(Arena& arena, LimitId id, uint64_t value, uint64_t suggestion,
                                                       const LimitRetryText& text, std::string_view sourceName) {
  // Example max_depth at 256: a suggestion of 256 gives the split-or-shrink direction; 512 gives
  // the command ravlin --limit max_depth=512 followed by the source name.
  if (suggestion <= value) return atMostDirection(arena, id, value);
  // NAME=VALUE is one argument of the command.
  ByteBuffer setting(&arena);
  RV_TRY(setting.append(limitInfo(id).name));
  RV_TRY(setting.push('='));
  RV_TRY(appendDecimal(setting, suggestion));
  ByteBuffer explanation(&arena);
  RV_TRY(explanation.append(text.before));
  RV_TRY(explanation.append(setting.view()));
  RV_TRY(explanation.append(text.after));
  // Four arguments: the program, the option, NAME=VALUE and the source.
  auto* command = arena.allocateArray<std::string_view>(4);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  command[1] = "--limit";
  command[2] = setting.view();
  // sourceName is stored as a view, not copied, so it must live as long as the direction.
  command[3] = sourceName;
  *direction = Direction{text.title, explanation.view(), true, {command, 4}, false, {}};
  return std::span<const Direction>(direction, 1);
}

std::span<const Direction> pastReachDirections() {
  // Static storage, so no arena and no failure.
  static constexpr Direction kFlatten[] = {{
      "Flatten or split the source",
      "No --limit value gets past this bound. Flatten the nesting (saving the file again from the program that "
      "made it often does) or split the document, then convert the parts.",
  }};
  return kFlatten;
}

Result<std::span<const Direction>> limitRetryDirection(Arena& arena, LimitId id, const Limits& limits,
                                                       const LimitRetryText& text, std::string_view sourceName) {
  const uint64_t value = limitValue(limits, id);
  // Example max_manifest_depth at 64 with no ceiling: suggestedLimit doubles it to 128.
  return limitRetryDirection(arena, id, value, suggestedLimit(id, value), text, sourceName);
}

Result<std::span<const Direction>> limitRetryDirection(Arena& arena, const LimitHit& hit, const LimitRetryText& text,
                                                       std::string_view sourceName) {
  return limitRetryDirection(arena, hit.id, hit.value, suggestedLimit(hit), text, sourceName);
}

}  // namespace ravlin
