// Output names of a document's embedded media, and the path rules that
// publication and the readers share.
#pragma once

#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "output/media_entry.h"

namespace ravlin {

struct Document;

struct MimeExtension {
  std::string_view mime;
  std::string_view extension;
};

// Compared in order, ignoring ASCII case, whole type only.
inline constexpr MimeExtension kMimeExtensionTable[] = {
    {"image/jpeg", "jpg"}, {"image/png", "png"},  {"image/gif", "gif"},      {"image/jp2", "jp2"},
    {"image/jpx", "jpf"},  {"image/tiff", "tif"}, {"image/bmp", "bmp"},      {"image/svg+xml", "svg"},
    {"image/webp", "webp"}, {"image/emf", "emf"}, {"image/wmf", "wmf"},
};

// The file extension for a MIME type; "bin" when the table has none.
std::string_view mediaExtension(std::string_view mime);

// Names every embedded media resource of `document` "<stem>_media/image-<N>.<ext>"
// (N from 1 in document order, external resources skipped and not counted)
// and points each image bound to it at that name, so that the Markdown
// writer writes it. `destination` is the output path or, for a memory
// output, the artifact name; only "/" separates its components.
//
// The entries' `path` is the name's full path beside the destination, in the
// destination's own bytes. Their `name` (and the image urls) must be valid
// UTF-8: when the stem is not (undecodable bytes of a Linux path), its
// invalid bytes and its "%" signs are percent-encoded there, so that the url
// still resolves to the file on disk.
//
// The list and the names live in `arena`; the urls are appended to the
// document's text pool. Empty without media. OutOfMemory is the only error.
[[nodiscard]] Result<std::span<const MediaEntry>> nameMediaResources(Arena& arena, std::string_view destination,
                                                                     Document& document);

// The folder beside `destination` that its media go to, "<stem>_media": its
// name as the Markdown and the manifest write it (`url`, percent-encoded
// where the stem is not UTF-8, as above) and as the file system knows it
// in the destination's directory (`name`). OutOfMemory is the only error.
struct MediaFolder {
  std::string_view url;
  std::string_view name;
};
[[nodiscard]] Result<MediaFolder> mediaFolderOf(Arena& arena, std::string_view destination);

// Whether `name` is one media naming gives, "image-<N>.<ext>": N from 1
// without leading zeros, ext one it gives a MIME type, or "bin".
bool isMediaName(std::string_view name);

// `path` followed by ".ravlin.json": where a path output's manifest lives.
[[nodiscard]] Result<std::string_view> makeSidecarPath(Arena& arena, std::string_view path);

}  // namespace ravlin
