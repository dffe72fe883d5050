#include "readers/refused_media.h"

#include <algorithm>
#include <charconv>

#include "core/checked.h"
#include "core/vec.h"

namespace ravlin {

void noteRefusedPicture(RefusedMedia& tally, const MediaRefusal& refusal) {
  tally.showings = addSaturating(tally.showings, 1u);
  if (!refusal.fresh) return;
  tally.pictures = addSaturating(tally.pictures, 1u);
  tally.bytes = addSaturating(tally.bytes, refusal.bytes);
  if (refusal.limit != LimitId::max_resources && refusal.limit != LimitId::max_resource_bytes) {
    tally.archiveLimit = true;
    tally.archiveLimitId = refusal.limit;
  }
}

Result<std::span<const Direction>> refusedMediaDirections(Arena& arena, const RefusedMedia& tally,
                                                          const DocumentBuilder& b, std::string_view sourceName) {
  const Limits& limits = b.limits;
  struct Raise {
    LimitId id;
    uint64_t value;
  };
  Raise raises[3];
  size_t count = 0;
  const uint64_t resources = addSaturating<uint64_t>(b.document->mediaResources.size(), tally.pictures);
  if (resources > limits.max_resources) {
    raises[count++] = {LimitId::max_resources, std::min(resources, limitMaximum(LimitId::max_resources))};
  }
  const uint64_t bytes = addSaturating(b.resourceBytes, tally.bytes);
  if (bytes > limits.max_resource_bytes) {
    raises[count++] = {LimitId::max_resource_bytes, std::min(bytes, kMaxAddressableBytes)};
  }
  if (tally.archiveLimit) {
    const uint64_t value = limitValue(limits, tally.archiveLimitId);
    raises[count++] = {tally.archiveLimitId, suggestedLimit(tally.archiveLimitId, value)};
  }
  ByteBuffer settings(&arena);
  auto* command = arena.allocateArray<std::string_view>(2 + 2 * count);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  size_t at = 1;
  for (size_t i = 0; i < count; ++i) {
    if (raises[i].value <= limitValue(limits, raises[i].id)) continue;  // already at its most
    ByteBuffer setting(&arena);
    RV_TRY(setting.append(limitInfo(raises[i].id).name));
    RV_TRY(setting.push('='));
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, raises[i].value);
    RV_TRY(setting.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits))));
    RV_TRY(settings.append(settings.empty() ? "--limit " : " --limit "));
    RV_TRY(settings.append(setting.view()));
    command[at++] = "--limit";
    command[at++] = setting.view();
  }
  if (at == 1) {
    static constexpr Direction kAtTheMost[] = {{
        "Keep the source",
        "The limits the pictures met are already at the most this converter can use; the pictures are in the "
        "source document.",
    }};
    return std::span<const Direction>(kAtTheMost);
  }
  command[at++] = sourceName;
  ByteBuffer explanation(&arena);
  RV_TRY(explanation.append("Run again with "));
  RV_TRY(explanation.append(settings.view()));
  RV_TRY(explanation.append(" to extract them."));
  *direction = Direction{"Raise the resource limits if the images matter", explanation.view(), true,
                         {command, at}, false, {}};
  return std::span<const Direction>(direction, 1);
}

Status reportRefusedMedia(ReaderInput& input, std::string_view code, std::string_view problem,
                          const RefusedMedia& refused) {
  if (refused.showings == 0) return kOk;
  Report r;
  r.code = code;
  r.title = "MEDIA EXTRACTION STOPPED AT THE LIMIT";
  r.problem = problem;
  r.consequence =
      "Images past the limit are left out, their descriptions kept as text in their place; the text converted "
      "completely.";
  RV_TRY_ASSIGN(r.directions, refusedMediaDirections(*input.arena, refused, *input.builder, input.source.name));
  r.count = refused.showings;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return input.collector->addReport(r);
}

Status appendPicture(DocumentBuilder& b, std::string_view url, std::string_view alternative, bool published) {
  if (!published) return alternative.empty() ? kOk : appendText(b, alternative);
  RV_TRY_ASSIGN(uint32_t image, openImage(b, url, {}));
  if (!alternative.empty()) RV_TRY(appendText(b, alternative));
  closeInline(b, image);
  return kOk;
}

}  // namespace ravlin
