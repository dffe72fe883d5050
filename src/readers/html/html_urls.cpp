#include "readers/html/html_urls.h"

namespace ravlin {

namespace {

bool hasScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const size_t slash = url.find('/');
  return slash == std::string_view::npos || colon < slash;
}

}  // namespace

Status appendFoldedSegments(ByteBuffer& out, std::string_view path) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(at, slash - at);
    at = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Back to the "/" before the last segment; its bytes are each removed
      // once, so a run of ".." costs what the segments it removes cost.
      const std::string_view kept = out.view();
      const size_t cut = kept.rfind('/');
      out.truncate(cut == std::string_view::npos ? 0 : cut);
      continue;
    }
    if (!out.empty()) RV_TRY(out.append("/"));
    RV_TRY(out.append(segment));
  }
  return kOk;
}

Result<std::string_view> resolveRelativeUrl(ByteBuffer& out, std::string_view baseDirectory, std::string_view url) {
  if (baseDirectory.empty() || url.empty() || url[0] == '/' || url[0] == '#' || hasScheme(url)) return url;
  out.clear();
  RV_TRY(appendFoldedSegments(out, baseDirectory));
  RV_TRY(appendFoldedSegments(out, url));
  return out.view();
}

}  // namespace ravlin
