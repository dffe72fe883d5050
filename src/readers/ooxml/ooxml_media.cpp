/*
 * Names picture types by extension and turns package pictures into builder media, once per archive
 * path. registerPackageMedia checks the builder's media names and the `failed` cache first. It
 * then finds the ZIP entry, reads it through readPackagePicture, which also rejects empty files
 * and truncated PNGs, and adds it with addMediaResource. Every failure except a missing entry is
 * cached in `failed`, so later showings of the same path skip extraction. Refusals at a limit are
 * noted in `refused` instead of being returned as errors, and the conversion goes on without the
 * picture.
 */
#include "readers/ooxml/ooxml_media.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/ascii.h"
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

// Takes the text after the last dot. "media/IMAGE1.JPG" gives "JPG", which matches "jpg" and
// yields image/jpeg. "a.b/pic" gives "b/pic", and a path with no dot at all, both fall to
// octet-stream.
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

bool pngEndsEarly(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return false;
  }
  // Each chunk: a 4-byte big-endian length, a 4-byte type, the data and a
  // 4-byte CRC; IEND is the last.
  size_t at = sizeof kSignature;
  // Walks chunk headers after the signature. It answers false at IEND and true when a chunk's data
  // or CRC runs past the end, or when fewer than 8 bytes remain for the next header.
  while (bytes.size() - at >= 8) {
    const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                            (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return false;
    // Comparing the length with the bytes left, not `at + 8 + length` with the size, keeps a huge
    // declared length from overflowing. With 20 bytes, at = 8 and length 4: 4 > 20 - 8 - 8 is
    // false, at becomes 20, and 0 < 4 answers true.
    if (length > bytes.size() - at - 8) return true;
    at += 8 + size_t{length};
    if (bytes.size() - at < 4) return true;
    at += 4;
  }
  return true;
}

Result<PictureBytes> readPackagePicture(ZipArchive& archive, Arena& scratch, const ZipEntry& entry,
                                        const Limits& limits, RefusedMedia& refused) {
  Result<std::span<const uint8_t>> bytes = extractZipEntry(archive, scratch, entry, limits);
  if (!bytes.ok()) {
    if (bytes.error() == Error::OutOfMemory) return Error::OutOfMemory;
    // A non-limit failure is heldTwice when two entries share the name with other bytes, else
    // unreadable.
    if (bytes.error() != Error::LimitExceeded) {
      return PictureBytes{zipNameHeldTwice(archive, entry) ? PackageMedia::heldTwice : PackageMedia::unreadable, {}};
    }
    // The limit refusal is only noted in `refused`, leaving the builder's limit record unchanged.
    noteRefusedPicture(refused, archiveRefusal(archive, entry, limits));
    return PictureBytes{PackageMedia::atLimit, {}};
  }
  if (bytes->empty() || pngEndsEarly(*bytes)) return PictureBytes{PackageMedia::unreadable, {}};
  return PictureBytes{PackageMedia::registered, *bytes};
}

Result<PackageMedia> registerPackageMedia(DocumentBuilder& b, ZipArchive& archive, Arena& scratch,
                                          const Limits& limits, FailedMedia& failed, Arena& keys,
                                          std::string_view path, std::string_view mime, RefusedMedia& refused) {
  // A name slot whose resource is still kNone falls through and is read.
  if (const uint32_t* slot = b.mediaNames.find(path)) {
    if (b.mediaSlots[*slot].resource != kNone) return PackageMedia::registered;
  }
  if (const uint8_t* known = failed.find(path)) {
    const auto how = static_cast<PackageMedia>(*known);
    // A cached atLimit outcome is noted again with an empty refusal, so each showing is counted
    // without extracting again.
    if (how == PackageMedia::atLimit) noteRefusedPicture(refused, MediaRefusal{});
    return how;
  }
  // Caches the outcome under a copy of `path` made in `keys`, not under the caller's view.
  auto fail = [&](PackageMedia how) -> Result<PackageMedia> {
    RV_TRY_ASSIGN(std::string_view key, copyText(keys, path));
    RV_TRY(failed.insert(key, static_cast<uint8_t>(how)));
    return how;
  };
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, path));
  // A missing entry is not cached, so each showing looks it up in the archive again.
  if (entry == nullptr) return PackageMedia::missing;
  RV_TRY_ASSIGN(const PictureBytes picture, readPackagePicture(archive, scratch, *entry, limits, refused));
  if (picture.media != PackageMedia::registered) return fail(picture.media);
  const std::string_view data(reinterpret_cast<const char*>(picture.bytes.data()), picture.bytes.size());
  Result<uint32_t> added = addMediaResource(b, path, data, mime);
  if (added.ok()) return PackageMedia::registered;
  // Only the builder's LimitExceeded is absorbed: it is noted with the data size and cached as
  // atLimit.
  if (added.error() != Error::LimitExceeded) return added.error();
  noteBuilderRefusal(refused, b, data.size());
  // Its bytes stay in the scratch unused; the next showing must not add more.
  return fail(PackageMedia::atLimit);
}

}  // namespace ravlin
