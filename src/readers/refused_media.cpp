/*
 * Collects the pictures a reader could not publish because a media or archive limit refused them,
 * and turns that tally into a report that tells how to retry. Each refusal comes from the
 * builder's limit record or from a zip entry, and is folded into one RefusedMedia. At the end, the
 * tally plus what the builder did register gives the raised limit values, a retry command and a
 * Note report. appendPicture puts a picture's alternative text in its place when its bytes were
 * not published.
 */
#include "readers/refused_media.h"

#include <algorithm>
#include <charconv>

#include "core/checked.h"
#include "core/vec.h"

namespace ravlin {

void noteRefusedPicture(RefusedMedia& tally, const MediaRefusal& refusal) {
  // Every call counts a showing, fresh or not; saturating, so a flood of showings stops at the
  // maximum instead of wrapping.
  tally.showings = addSaturating(tally.showings, 1u);
  if (!refusal.fresh) return;
  tally.pictures = addSaturating(tally.pictures, 1u);
  tally.bytes = addSaturating(tally.bytes, refusal.bytes);
  // These two are builder limits, not archive ones: such a picture stays out of the archive sizes
  // and needs.
  if (refusal.limit == LimitId::max_resources || refusal.limit == LimitId::max_resource_bytes) return;
  tally.archiveBytes = addSaturating(tally.archiveBytes, refusal.bytes);
  tally.entryNeed = std::max(tally.entryNeed, refusal.entryNeed);
  tally.ratioNeed = std::max(tally.ratioNeed, refusal.ratioNeed);
  // The archive's extracted total at this refusal plus every archive byte refused so far, this one
  // included: extracted 90, earlier refusals 20, this one 30 gives archiveBytes 50 and totalNeed
  // 140.
  tally.totalNeed = std::max(tally.totalNeed, addSaturating(refusal.extracted, tally.archiveBytes));
  // Set so that the report raises the total limit even when totalNeed stays within it.
  if (refusal.limit == LimitId::max_total_uncompressed) tally.totalLimit = true;
}

LimitHit noteBuilderRefusal(RefusedMedia& tally, DocumentBuilder& b, uint64_t bytes) {
  // Copied before it is cleared, so the caller still receives the record.
  const LimitHit hit = b.limitHit;
  noteRefusedPicture(tally, {true, hit.id, bytes});
  // The limit is no longer the reason anything stopped.
  b.limitHit = LimitHit{};
  return hit;
}

MediaRefusal archiveRefusal(const ZipArchive& archive, const ZipEntry& entry, const Limits& limits) {
  MediaRefusal r;
  r.fresh = true;
  r.limit = zipEntryLimit(archive, entry, limits);
  r.bytes = entry.uncompressedSize;
  r.entryNeed = entry.uncompressedSize;
  r.ratioNeed = zipEntryRatio(entry);
  r.extracted = archive.extractedTotal;
  // An entry whose output runs past its declared size: how far is not known.
  uint64_t* need = r.limit == LimitId::max_entry_uncompressed ? &r.entryNeed
                   : r.limit == LimitId::max_compression_ratio ? &r.ratioNeed
                                                                : nullptr;
  // A declared value within the very limit that refused the entry says nothing about its real
  // need, so suggestedLimit gives the value instead.
  const uint64_t value = limitValue(limits, r.limit);
  if (need != nullptr && *need <= value) *need = suggestedLimit(r.limit, value);
  return r;
}

Result<std::span<const Direction>> refusedMediaDirections(Arena& arena, const RefusedMedia& tally,
                                                          const DocumentBuilder& b, std::string_view sourceName) {
  const Limits& limits = b.limits;
  struct Raise {
    LimitId id;
    uint64_t value;
  };
  Raise raises[5];
  size_t count = 0;
  // Registered resources plus the distinct refused pictures, capped at the highest value the limit
  // accepts.
  const uint64_t resources = addSaturating<uint64_t>(b.document->mediaResources.size(), tally.pictures);
  if (resources > limits.max_resources) {
    raises[count++] = {LimitId::max_resources, std::min(resources, limitMaximum(LimitId::max_resources))};
  }
  const uint64_t bytes = addSaturating(b.resourceBytes, tally.bytes);
  if (bytes > limits.max_resource_bytes) {
    raises[count++] = {LimitId::max_resource_bytes, std::min(bytes, kMaxAddressableBytes)};
  }
  // The archive limits as far as each refused entry declares it needs; the
  // total by every refused picture's size over all the archive handed out,
  // which was at most its limit.
  if (tally.entryNeed > limits.max_entry_uncompressed) {
    raises[count++] = {LimitId::max_entry_uncompressed,
                       std::min(tally.entryNeed, limitMaximum(LimitId::max_entry_uncompressed))};
  }
  if (tally.ratioNeed > limits.max_compression_ratio) {
    raises[count++] = {LimitId::max_compression_ratio,
                       std::min(tally.ratioNeed, limitMaximum(LimitId::max_compression_ratio))};
  }
  if (tally.totalLimit || tally.totalNeed > limits.max_total_uncompressed) {
    // The current limit raised by every refused archive byte: limit 100 and archiveBytes 50 give
    // 150.
    const uint64_t total = addSaturating(limits.max_total_uncompressed, tally.archiveBytes);
    raises[count++] = {LimitId::max_total_uncompressed, std::min(total, limitMaximum(LimitId::max_total_uncompressed))};
  }
  ByteBuffer settings(&arena);
  // One slot for the program name, two per raise, and one for the source name.
  auto* command = arena.allocateArray<std::string_view>(2 + 2 * count);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  size_t at = 1;
  for (size_t i = 0; i < count; ++i) {
    // A raise capped at its maximum can equal the current value; it gets no --limit.
    if (raises[i].value <= limitValue(limits, raises[i].id)) continue;  // already at its most
    ByteBuffer setting(&arena);
    RV_TRY(setting.append(limitInfo(raises[i].id).name));
    RV_TRY(setting.push('='));
    char digits[24];
    // 24 characters hold any 64-bit decimal value, which has at most 20 digits.
    const auto written = std::to_chars(digits, digits + sizeof digits, raises[i].value);
    RV_TRY(setting.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits))));
    RV_TRY(settings.append(settings.empty() ? "--limit " : " --limit "));
    RV_TRY(settings.append(setting.view()));
    command[at++] = "--limit";
    command[at++] = setting.view();
  }
  // Every raise was skipped, so a static direction is returned and nothing is allocated for it.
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
  // No report when nothing was refused.
  if (refused.showings == 0) return kOk;
  Report r;
  r.code = code;
  r.title = "MEDIA EXTRACTION STOPPED AT THE LIMIT";
  r.problem = problem;
  r.consequence =
      "Images past the limit are left out, their descriptions kept as text in their place; the text converted "
      "completely.";
  RV_TRY_ASSIGN(r.directions, refusedMediaDirections(*input.arena, refused, *input.builder, input.source.name));
  // The count is the showings, not the distinct pictures.
  r.count = refused.showings;
  r.severity = Severity::Note;
  r.hasLoss = true;
  r.loss = LossGrade::Dropped;
  return input.collector->addReport(r);
}

Status appendPicture(DocumentBuilder& b, std::string_view url, std::string_view alternative, bool published) {
  // An unpublished picture leaves only its alternative text as plain text, or nothing when that
  // text is empty.
  if (!published) return alternative.empty() ? kOk : appendText(b, alternative);
  RV_TRY_ASSIGN(uint32_t image, openImage(b, url, {}));
  // The alternative text sits inside the image inline, which is closed after it.
  if (!alternative.empty()) RV_TRY(appendText(b, alternative));
  closeInline(b, image);
  return kOk;
}

}  // namespace ravlin
