/*
 * Looks up named character references by binary search over the two tables, which must stay sorted
 * by name bytes for std::lower_bound to find rows.
 */
#include "readers/html/char_refs.h"

#include <algorithm>

namespace ravlin {
namespace {

// lower_bound lands on the first row whose name is not less than `name`; only an exact match
// counts, so "am" misses "amp".
std::optional<std::string_view> bisect(const CharRef* table, size_t count, std::string_view name) {
  const CharRef* end = table + count;
  const CharRef* it =
      std::lower_bound(table, end, name, [](const CharRef& ref, std::string_view key) { return ref.name() < key; });
  if (it == end || it->name() != name) return std::nullopt;
  return it->value();
}

}  // namespace

std::optional<std::string_view> findCharRef(std::string_view name) {
  return bisect(kCharRefs, kCharRefsCount, name);
}

std::optional<std::string_view> findLegacyCharRef(std::string_view name) {
  return bisect(kLegacyCharRefs, kLegacyCharRefsCount, name);
}

}  // namespace ravlin
