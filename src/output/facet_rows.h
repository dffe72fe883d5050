// Facet rows JSON: the source detail Markdown cannot show (cells, geometry,
// provenance, review marks, style), written per namespace as one canonical
// JSON array and digested, so that the manifest can record it whether or not
// the rows themselves are kept.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/digest.h"
#include "core/result.h"

namespace ravlin {

struct DocumentView;

// One namespace's entry of the manifest's "facets".
struct FacetSummary {
  std::string_view ns;    // "grid", "layout", "provenance", "revision" or "style"
  uint64_t count = 0;     // rows written
  std::string_view rows;  // the rows JSON; empty when the rows are not kept
  char digest[kDigestHexLength] = {};  // BLAKE3-256 of the rows JSON, kept or not
  bool unused = true;     // the Markdown output renders no facet
};

// One summary per namespace that has rows of this view, in the order grid,
// layout, provenance, revision, style (ascending bytewise, the member order
// the manifest needs). Summaries and texts come from `arena`.
// Errors: OutOfMemory, InvalidUtf8 (a row text), InvalidState.
[[nodiscard]] Result<std::span<const FacetSummary>> writeFacetRows(Arena& arena, const DocumentView& view,
                                                                   bool preserveFacets);

struct FacetOwner {
  bool found = false;
  uint32_t node = 0;
  bool isInline = false;
};

// The node of this view that carries `key`: a binary search of the view's
// facet references, which sealing sorted by key.
FacetOwner findFacetOwner(const DocumentView& view, uint32_t key);

}  // namespace ravlin
