// The HTML named character references, as two static tables sorted by name
// bytes: the full list (names that end in ";", stored without it) and the
// legacy names that the list also accepts without ";". Shared by the HTML
// and Markdown readers; read-only, so safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ravlin {

// The texts of both tables, one after another.
extern const char kCharRefText[];

// A row as offsets into kCharRefText: the tables carry no pointers, so the
// loader has nothing to relocate in them.
struct CharRef {
  uint16_t nameAt;
  uint16_t valueAt;
  uint8_t nameLength;
  uint8_t valueLength;

  // Without "&" and ";".
  std::string_view name() const { return {kCharRefText + nameAt, nameLength}; }
  // UTF-8 of one or two code points, 1 to 6 bytes.
  std::string_view value() const { return {kCharRefText + valueAt, valueLength}; }
};

extern const CharRef kCharRefs[];
extern const size_t kCharRefsCount;
extern const CharRef kLegacyCharRefs[];
extern const size_t kLegacyCharRefsCount;

// The value of the reference `&name;` (name without "&" and ";"), matched
// exactly (case-sensitive), by bisection; nothing when the list lacks it.
std::optional<std::string_view> findCharRef(std::string_view name);

// The value of a legacy reference written without ";" (such as "amp" or
// "eacute"); nothing when the name is not one of them.
std::optional<std::string_view> findLegacyCharRef(std::string_view name);

}  // namespace ravlin
