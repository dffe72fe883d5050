#include "output/other_output.h"

#include <cstdio>
#include <cstring>

namespace ravlin {

size_t anotherOutput(std::string_view output, bool (*isFree)(void* context, std::string_view path), void* context,
                     char* out) {
  const size_t slash = output.rfind('/');
  const size_t baseAt = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = output.rfind('.');
  // The directory and the stem, kept in every name tried.
  const size_t kept = dot == std::string_view::npos || dot < baseAt ? output.size() : dot;
  // Without a stem (".md") the name must not begin with "-", which would
  // read as an option.
  const char* converted = kept == baseAt ? "converted" : "-converted";
  std::memcpy(out, output.data(), kept);
  size_t length = kept;
  for (unsigned attempt = kept == baseAt ? 1 : 0; attempt < kOtherOutputTries; ++attempt) {
    char ending[32];
    const int n = attempt == 0   ? std::snprintf(ending, sizeof ending, ".md")
                  : attempt == 1 ? std::snprintf(ending, sizeof ending, "%s.md", converted)
                                 : std::snprintf(ending, sizeof ending, "%s-%u.md", converted, attempt);
    std::memcpy(out + kept, ending, static_cast<size_t>(n));
    length = kept + static_cast<size_t>(n);
    const std::string_view candidate(out, length);
    if (candidate != output && isFree(context, candidate)) break;
  }
  return length;
}

}  // namespace ravlin
