/*
 * Names a document's embedded media for output and derives the media folder and manifest paths
 * beside a destination. nameMediaResources counts the non-external resources and gets the folder
 * from mediaFolderOf, which uses urlStem to percent-encode a stem that is not valid UTF-8. For
 * each embedded resource in turn it builds the url-form name, the path on disk, the data span and
 * the digest, and appends the name to the document's text pool. It then rebinds the link targets
 * in one pass. isMediaName recognizes the names this scheme produces, and every string it builds
 * is allocated in the caller's arena.
 */
#include "output/media_naming.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/checked.h"
#include "core/display_text.h"
#include "core/join_path.h"
#include "core/utf.h"
#include "core/vec.h"
#include "document/document.h"
#include "platform/file_system.h"

namespace ravlin {

namespace {

// Always writes three bytes, "%" and two uppercase hex digits; for example, byte 0xE9 becomes
// "%E9".
Status appendPercentByte(ByteBuffer& out, uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 15]};
  return out.append(encoded, 3);
}

// The stem as a url that resolves to the bytes the file system stores for
// it. A valid stem is its own url; otherwise every byte the file system sees
// that is not part of valid UTF-8 is percent-encoded, and so is "%" itself,
// which would else read as an escape.
Result<std::string_view> urlStem(Arena& arena, std::string_view stem) {
  // Returning `stem` itself, not a copy, matters: mediaFolderOf compares data pointers to tell
  // whether any encoding took place.
  if (isValidUtf8(stem)) return stem;
  ByteBuffer out(&arena);
  for (size_t i = 0; i < stem.size();) {
    std::string_view rest = stem.substr(i);
    uint8_t escaped;
    // A sequence that leadingEscapedByte recognizes spans three bytes of the stem and stands for
    // one byte, which is percent-encoded in its place.
    if (leadingEscapedByte(rest, &escaped)) {
      RV_TRY(appendPercentByte(out, escaped));
      i += 3;
      continue;
    }
    // A length of zero means the leading byte begins no valid sequence, so that byte alone is
    // encoded. For example, "a%b" followed by byte 0xFF yields "a%25b%FF".
    size_t len = leadingSequenceLength(rest);
    if (len == 0) {
      RV_TRY(appendPercentByte(out, static_cast<uint8_t>(stem[i])));
      ++i;
    } else if (stem[i] == '%') {
      RV_TRY(appendPercentByte(out, '%'));
      ++i;
    } else {
      RV_TRY(out.append(rest.substr(0, len)));
      i += len;
    }
  }
  return out.view();
}

// The byte count is added with an overflow check, and at least one char is always requested, so an
// empty result still gets a fresh arena pointer.
Result<std::string_view> concat(Arena& arena, std::string_view a, std::string_view b) {
  size_t total;
  if (!tryAdd(a.size(), b.size(), &total)) return Error::OutOfMemory;
  char* p = arena.allocateArray<char>(total == 0 ? 1 : total);
  if (p == nullptr) return Error::OutOfMemory;
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
  return std::string_view(p, total);
}

// Appends `text` to the document's text pool; TextRefs are 32-bit.
Result<TextRef> appendToPool(Document& document, std::string_view text) {
  // The sum is computed in 64 bits so that it cannot wrap. A pool that would pass what a 32-bit
  // TextRef can address is reported as OutOfMemory, and the offset is taken before the append.
  uint64_t end = static_cast<uint64_t>(document.textPool.size()) + text.size();
  if (end > UINT32_MAX) return Error::OutOfMemory;
  TextRef ref{static_cast<uint32_t>(document.textPool.size()), static_cast<uint32_t>(text.size())};
  RV_TRY(document.textPool.append(text));
  return ref;
}

}  // namespace

// Scans the table in order and takes the first row that matches, ignoring ASCII case, so
// "IMAGE/PNG" gives "png". Unknown or empty types give "bin".
std::string_view mediaExtension(std::string_view mime) {
  for (const MimeExtension& row : kMimeExtensionTable) {
    if (asciiEqualIgnoreCase(mime, row.mime)) return row.extension;
  }
  return "bin";
}

Result<std::span<const MediaEntry>> nameMediaResources(Arena& arena, std::string_view destination,
                                                       Document& document) {
  const size_t resourceCount = document.mediaResources.size();
  size_t embedded = 0;
  for (const MediaResource& r : document.mediaResources) {
    if (r.kind != MediaResourceKind::external) ++embedded;
  }
  // Without embedded media, nothing is allocated and neither the pool nor the link targets change.
  if (embedded == 0) return std::span<const MediaEntry>{};

  size_t slash = destination.rfind('/');
  bool hasDirectory = slash != std::string_view::npos;
  // "/report.md" has a directory: the empty text before the root's "/".
  std::string_view directory = hasDirectory ? destination.substr(0, slash) : std::string_view{};
  // The folder is computed from the whole destination, while `directory` keeps only the part
  // before the last "/".
  RV_TRY_ASSIGN(MediaFolder folder, mediaFolderOf(arena, destination));

  MediaEntry* entries = arena.allocateArray<MediaEntry>(embedded);
  // `names` and `named` are indexed by resource index, not entry index, so the link pass below can
  // look a resource up directly. `names` is read only where `named` is set.
  TextRef* names = arena.allocateArray<TextRef>(resourceCount);
  bool* named = arena.allocateArray<bool>(resourceCount);
  if (entries == nullptr || names == nullptr || named == nullptr) return Error::OutOfMemory;
  std::memset(named, 0, resourceCount);

  size_t count = 0;
  for (size_t i = 0; i < resourceCount; ++i) {
    const MediaResource& resource = document.mediaResources[i];
    if (resource.kind == MediaResourceKind::external) continue;
    std::string_view extension = mediaExtension(document.text(resource.mime));
    // "/image-" + at most 20 digits + "." + the longest extension.
    char suffix[48];
    // Numbering counts only embedded resources; the third embedded one with an unknown type gets
    // "/image-3.bin".
    int suffixLength = std::snprintf(suffix, sizeof suffix, "/image-%zu.%.*s", count + 1,
                                     static_cast<int>(extension.size()), extension.data());
    RV_CHECK(suffixLength > 0 && static_cast<size_t>(suffixLength) < sizeof suffix);
    std::string_view tail(suffix, static_cast<size_t>(suffixLength));

    MediaEntry& entry = entries[count];
    // The Markdown name uses the url form. The on-disk spelling needs a second copy only when the
    // stem had to be encoded.
    RV_TRY_ASSIGN(entry.name, concat(arena, folder.url, tail));
    std::string_view onDisk = entry.name;
    if (folder.url != folder.name) {
      RV_TRY_ASSIGN(onDisk, concat(arena, folder.name, tail));
    }
    if (hasDirectory) {
      RV_TRY_ASSIGN(entry.path, joinPath(arena, directory, onDisk));
    } else {
      entry.path = onDisk;
    }
    // Checked in 64 bits so that first + count cannot wrap before it is compared with the data
    // size.
    RV_CHECK(static_cast<uint64_t>(resource.data.first) + resource.data.count <= document.resourceData.size());
    entry.data = std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(document.resourceData.data()) + resource.data.first, resource.data.count);
    std::memcpy(entry.digest, resource.digest, kDigestHexLength);
    RV_TRY_ASSIGN(names[i], appendToPool(document, entry.name));
    named[i] = true;
    ++count;
  }

  // One pass over the link targets rebinds every image at once.
  for (LinkTarget& target : document.linkTargets) {
    // Targets bound to external resources, or to out-of-range indexes, keep their url.
    if (target.resource < resourceCount && named[target.resource]) target.url = names[target.resource];
  }
  return std::span<const MediaEntry>(entries, count);
}

// The base is the text after the last "/", and the stem is the base up to its last ".". For
// example, "out/report.v2.md" gives stem "report.v2" and folder "report.v2_media", while ".md"
// gives "_media".
Result<MediaFolder> mediaFolderOf(Arena& arena, std::string_view destination) {
  size_t slash = destination.rfind('/');
  std::string_view base = slash == std::string_view::npos ? destination : destination.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  RV_TRY_ASSIGN(std::string_view url, urlStem(arena, stem));
  MediaFolder folder;
  RV_TRY_ASSIGN(folder.name, concat(arena, stem, "_media"));
  folder.url = folder.name;
  // Encoding happened only when urlStem returned a new buffer; only then do the url and the name
  // differ.
  if (url.data() != stem.data()) {
    RV_TRY_ASSIGN(folder.url, concat(arena, url, "_media"));
  }
  return folder;
}

Result<std::string_view> makeSidecarPath(Arena& arena, std::string_view path) {
  return concat(arena, path, ".ravlin.json");
}

// Matches "image-12.png". It rejects "image-012.png", "image-.png", "image-3" and more than 20
// digits, the bound the naming format uses.
bool isMediaName(std::string_view name) {
  if (!name.starts_with("image-")) return false;
  name.remove_prefix(6);
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // Checking `digits == 0` first makes reading name[0] within bounds.
  if (digits == 0 || digits > 20 || name[0] == '0' || digits == name.size() || name[digits] != '.') return false;
  const std::string_view extension = name.substr(digits + 1);
  if (extension == "bin") return true;
  for (const MimeExtension& row : kMimeExtensionTable) {
    if (row.extension == extension) return true;
  }
  return false;
}

}  // namespace ravlin
