#include "readers/ooxml/ooxml_media.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/checked.h"
#include "core/vec.h"

namespace ravlin {

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};
constexpr MimeRow kImageMimes[] = {
    {"png", "image/png"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},   {"gif", "image/gif"}, {"bmp", "image/bmp"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"svg", "image/svg+xml"}, {"emf", "image/emf"}, {"wmf", "image/wmf"},
};

}  // namespace

std::string_view packageImageMime(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = path.substr(dot + 1);
    for (const MimeRow& row : kImageMimes) {
      if (asciiEqualIgnoreCase(extension, row.extension)) return row.mime;
    }
  }
  return "application/octet-stream";
}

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

Result<PackageMedia> registerPackageMedia(DocumentBuilder& b, ZipArchive& archive, Arena& scratch,
                                          const Limits& limits, FailedMedia& failed, Arena& keys,
                                          std::string_view path, std::string_view mime, MediaRefusal* refusal) {
  if (const uint32_t* slot = b.mediaNames.find(path)) {
    if (b.mediaSlots[*slot].resource != kNone) return PackageMedia::registered;
  }
  if (const uint8_t* known = failed.find(path)) return static_cast<PackageMedia>(*known);
  auto fail = [&](PackageMedia how) -> Result<PackageMedia> {
    RV_TRY_ASSIGN(std::string_view key, copyText(keys, path));
    RV_TRY(failed.insert(key, static_cast<uint8_t>(how)));
    return how;
  };
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, path));
  if (entry == nullptr) return PackageMedia::missing;
  Result<std::span<const uint8_t>> bytes = extractZipEntry(archive, scratch, *entry, limits);
  if (!bytes.ok()) {
    if (bytes.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (bytes.error() != Error::LimitExceeded) return fail(PackageMedia::unreadable);
    if (refusal != nullptr) *refusal = {true, zipEntryLimit(archive, *entry, limits), entry->uncompressedSize};
    return fail(PackageMedia::atLimit);
  }
  if (bytes->empty()) return fail(PackageMedia::unreadable);
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Result<uint32_t> added = addMediaResource(b, path, data, mime);
  if (added.ok()) return PackageMedia::registered;
  if (added.error() != Error::LimitExceeded) return added.error();
  if (refusal != nullptr) *refusal = {true, b.limitHit.id, data.size()};
  // The conversion goes on without the picture: the limit is no longer the
  // reason anything stopped.
  b.limitHit = LimitHit{};
  // Its bytes stay in the scratch unused; the next showing must not add more.
  return fail(PackageMedia::atLimit);
}

}  // namespace ravlin
