// XML handling the Office Open XML readers share: attributes found by local
// name, white-space-only text, and the look-ahead that lets a walker take
// one branch of mc:AlternateContent.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/xml_reader.h"
#include "core/hash_map.h"
#include "core/result.h"

namespace ravlin {

inline constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The first attribute named `local` (any namespace), or null.
const XmlAttribute* findXmlAttribute(std::span<const XmlAttribute> attributes, std::string_view local);

// Whether `text` holds nothing but space, TAB, CR and LF (empty included):
// the indentation pretty-printed parts put between elements.
bool isXmlWhitespace(std::string_view text);

// Start offsets of the mc:AlternateContent elements of one part already
// looked ahead, each with whether it has an mc:Fallback child (1) or not (0).
using AlternateContentAnswers = HashMap<uint64_t, uint8_t, U64KeyHash>;

// Whether the mc:AlternateContent just started has an mc:Fallback child.
// Called right after the element's start tag (not self-closing) came from
// `reader`, with `start` the offset its markup began at. The answer needs
// the element's whole content, so the reader runs to its end and is then
// set back to just after the start tag; every AlternateContent met on the
// way is answered in `answers` too, so that nested ones are never read
// ahead twice (and an answer already there costs nothing).
// Errors: those of nextXmlEvent (the reader is then not used again), or
// OutOfMemory.
[[nodiscard]] Result<bool> alternateContentHasFallback(XmlReader& reader, uint64_t start,
                                                       AlternateContentAnswers& answers);

}  // namespace ravlin
