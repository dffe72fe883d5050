// The OpenDocument namespaces the ODT, ODS and ODP readers match names in,
// and the attribute lookups they share. Names are matched by namespace URI
// and local name, never by prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "containers/xml_reader.h"
#include "core/parse_int.h"

namespace ravlin {

inline constexpr std::string_view kOdfOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kOdfTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kOdfStyleNs = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view kOdfFoNs = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view kOdfTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kOdfDrawNs = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kOdfSvgNs = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view kOdfPresentationNs = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view kOdfManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kDublinCoreNs = "http://purl.org/dc/elements/1.1/";

// The value of the last attribute `ns`:`local` (a repeated attribute: the
// last one counts), or null.
inline const XmlAttribute* lastOdfAttribute(std::span<const XmlAttribute> attributes, std::string_view ns,
                                            std::string_view local) {
  const XmlAttribute* found = nullptr;
  for (const XmlAttribute& a : attributes) {
    if (isXmlName(a.name, ns, local)) found = &a;
  }
  return found;
}

// The value of the first attribute `ns`:`local`, or null.
inline const XmlAttribute* firstOdfAttribute(std::span<const XmlAttribute> attributes, std::string_view ns,
                                             std::string_view local) {
  for (const XmlAttribute& a : attributes) {
    if (isXmlName(a.name, ns, local)) return &a;
  }
  return nullptr;
}

// The value of the last `ns`:`local`, empty when absent.
inline std::string_view lastOdfValue(std::span<const XmlAttribute> attributes, std::string_view ns,
                                     std::string_view local) {
  const XmlAttribute* a = lastOdfAttribute(attributes, ns, local);
  return a == nullptr ? std::string_view{} : a->value;
}

// The last text:start-value (of a list level or a list item): a count,
// with the white space around it that XML number values may carry; none
// when absent or not a number.
inline std::optional<uint32_t> odfStartValue(std::span<const XmlAttribute> attributes) {
  const XmlAttribute* a = lastOdfAttribute(attributes, kOdfTextNs, "start-value");
  if (a == nullptr) return std::nullopt;
  std::string_view v = a->value;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  // No sign: a count is never negative.
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  return parseDecimal<uint32_t>(v);
}

inline bool isTextName(const XmlName& name, std::string_view local) { return isXmlName(name, kOdfTextNs, local); }
inline bool isTableName(const XmlName& name, std::string_view local) { return isXmlName(name, kOdfTableNs, local); }
inline bool isOfficeName(const XmlName& name, std::string_view local) {
  return isXmlName(name, kOdfOfficeNs, local);
}

// The office parts a text document's body walk passes over whole: they
// hold styles, settings, scripts or forms, no text of the document.
inline bool isOdtSkippedOfficePart(const XmlName& name) {
  if (name.ns != kOdfOfficeNs) return false;
  const std::string_view l = name.local;
  return l == "forms" || l == "font-face-decls" || l == "automatic-styles" || l == "styles" ||
         l == "master-styles" || l == "settings" || l == "scripts" || l == "meta";
}

}  // namespace ravlin
