// The two XML documents that describe an EPUB: the OCF container
// (META-INF/container.xml), which names the package document, and the OPF
// package document, which gives the book's metadata, its manifest of
// resources and the spine that orders its chapters. Mechanical: the reader
// decides what a missing or broken part means.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/name_index.h"
#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

inline constexpr std::string_view kOcfContainerNamespace = "urn:oasis:names:tc:opendocument:xmlns:container";
inline constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";
inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";

// The Dublin Core fields the reader keeps, in the order they become metadata.
enum class EpubField : uint8_t { title = 0, creator, language, date };
inline constexpr uint32_t kEpubFieldCount = 4;

// One manifest item. Views of the package document's bytes or of the
// arena it was read in; the media type may be empty.
struct EpubItem {
  std::string_view id;
  std::string_view href;
  std::string_view mediaType;
};

struct EpubPackage {
  explicit EpubPackage(Arena* arena) : manifest(arena), spine(arena) {}

  // Each field's first non-empty text, trimmed; unset while `hasField` is false.
  std::string_view fields[kEpubFieldCount];
  bool hasField[kEpubFieldCount] = {};
  // Items with a non-empty id and href, in document order; duplicate ids stay.
  Vec<EpubItem> manifest;
  // Every id to its first item.
  NameIndex manifestById;
  // Non-empty idrefs in document order.
  Vec<std::string_view> spine;
};

// The first non-empty "full-path" of a "rootfile" (in the container
// namespace or none; the attribute by local name, its first occurrence) of
// the container document `xml`; reading stops there. Empty when the
// document ends without one. Errors: those of the XML reader (Malformed,
// DepthLimitExceeded past `maxDepth`, DoctypeRefused, OutOfMemory). The path
// is a view of `xml` or of `arena`.
[[nodiscard]] Result<std::string_view> findEpubRootfile(Arena& arena, std::string_view xml, uint32_t maxDepth);

// Reads the package document `xml` into `package` (lists and texts in
// `arena`, which must outlive it): the Dublin Core title, creator, language
// and date, each the first non-empty text standing directly between its
// start tag and the next tag when that is an end tag; every "item" and
// "itemref" (OPF namespace or none) whatever its parent; then the id index.
// Errors: those of the XML reader, as for findEpubRootfile.
[[nodiscard]] Status parseEpubPackage(Arena& arena, std::string_view xml, uint32_t maxDepth, EpubPackage& package);

// The first manifest item whose id is `id` byte for byte, or null.
const EpubItem* findEpubItem(const EpubPackage& package, std::string_view id);

}  // namespace ravlin
