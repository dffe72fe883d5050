// Relative URLs of a page joined with the directory the page lives in: the
// EPUB reader reads each chapter with the chapter's directory inside the
// archive, so that "../img/a.png" names the archive entry it points at.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// `url` unchanged when `baseDirectory` is empty, the URL is empty, begins
// with "/" or "#", or has a scheme (a ":" before its first "/", or a ":" and
// no "/"). Otherwise base + "/" + url with empty and "." segments dropped and
// each ".." removing the segment before it (or nothing at the top), joined by
// "/" without a leading one, in `out` (emptied first, owned by the caller).
// Query and fragment stay as bytes of the last segment. Error: OutOfMemory.
[[nodiscard]] Result<std::string_view> resolveRelativeUrl(ByteBuffer& out, std::string_view baseDirectory,
                                                          std::string_view url);

// Adds the segments of `path` to the folded path in `out`: empty and "."
// segments dropped, ".." removing the last segment taken (nothing at the
// top), the rest joined by "/" without a leading one. The EPUB reader folds
// manifest hrefs with it. Error: OutOfMemory.
[[nodiscard]] Status appendFoldedSegments(ByteBuffer& out, std::string_view path);

}  // namespace ravlin
