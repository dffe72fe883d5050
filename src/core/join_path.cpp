/*
 * Copies both parts around one slash into a single arena allocation, with no terminating zero
 * byte.
 */
#include "core/join_path.h"

#include <cstring>

#include "core/checked.h"

namespace ravlin {

Result<std::string_view> joinPath(Arena& arena, std::string_view directory, std::string_view name) {
  size_t total;
  // A sum that wraps is reported as OutOfMemory; "out" and "a" need 3 + 1 + 1 = 5 bytes.
  if (!tryAdd<size_t>(directory.size(), name.size(), &total) || !tryAdd<size_t>(total, 1, &total)) {
    return Error::OutOfMemory;
  }
  char* p = arena.allocateArray<char>(total);
  if (p == nullptr) return Error::OutOfMemory;
  if (!directory.empty()) std::memcpy(p, directory.data(), directory.size());
  p[directory.size()] = '/';
  if (!name.empty()) std::memcpy(p + directory.size() + 1, name.data(), name.size());
  return std::string_view(p, total);
}

}  // namespace ravlin
