// One attribute out of a start tag's attribute text (everything after the
// tag name), read the tolerant way: names match ASCII case-insensitively,
// the first attribute of a name wins, a value is quoted, unquoted or absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// The value of the first attribute named `name` (lower-case ASCII) exactly
// as written, quotes removed: "" for an attribute without "=", the rest of
// the text for a quote never closed; nothing when no attribute has the name.
// A "=" where a name should begin ends the search. A view into `attributes`.
std::optional<std::string_view> findRawHtmlAttribute(std::string_view attributes, std::string_view name);

// The same value with its character references decoded (attribute rules):
// a view into `attributes` when it holds no "&", else into `decoded`, which
// is emptied first and owned by the caller. Error: OutOfMemory.
[[nodiscard]] Result<std::optional<std::string_view>> findHtmlAttribute(ByteBuffer& decoded,
                                                                       std::string_view attributes,
                                                                       std::string_view name);

// A span count (rowspan, colspan) from the raw value: decimal digits after
// an optional "+", underscores between digits allowed. Missing or not a
// number gives 1, 0 gives `zero`, above `most` gives `most`.
uint32_t parseSpanAttribute(std::string_view attributes, std::string_view name, uint32_t most, uint32_t zero);

// An integer attribute (start of ol, value of li) read as browsers read
// it: white space, an optional sign, then decimal digits up to the first
// other byte, saturating at the range of int64. Nothing when the attribute
// is missing or has no digit there.
std::optional<int64_t> parseHtmlInteger(std::string_view attributes, std::string_view name);

}  // namespace ravlin
