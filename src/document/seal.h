// Sealing: what turns a reader's builder output into the DocumentView that
// validation, the tree filters, the planner, the writer and the manifest
// writers read. Sealing registers the reader's metadata as one sorted map,
// sorts the reader's facet links and rows (every later lookup is a binary
// search), and builds the facet reference index. Also here: storing a
// trusted sidecar's plugin records as preservation records, and the report
// for a reader whose own preservation data broke its contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/error.h"
#include "core/report.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/document_view.h"
#include "document/preservation.h"
#include "document/records.h"

namespace ravlin {

// Seals what the builder's reader appended. Precondition (else the process
// stops): no open container, leaf, inline, note body or pending attributes.
// A metadata key set more than once keeps only its last value: the metadata
// JSON admits each key once. Error: OutOfMemory.
[[nodiscard]] Result<DocumentView> sealDocument(DocumentBuilder& builder);

// Appends one FacetRef per link of the two ranges (block links as their
// index, inline links with kInlineFacetRefBit) sorted stably by the links'
// facet keys, and returns their range. Scratch comes from `arena` and is
// given back. Ranges outside their lists are a programming error.
// Error: OutOfMemory (the reference list may then have grown).
[[nodiscard]] Result<IndexRange> mergeFacetLinks(Arena& arena, Document& document, IndexRange blockLinks,
                                                 IndexRange inlineLinks);

// Stores a trusted sidecar's plugin records: ids into the text pool, data
// into Document.preservationData, one PreservationRecord each, in order.
// No sidecar (nullopt) gives {0, 0}; a trusted one without records gives
// {record count, 0}. A version above 4294967295 is a programming error.
// Error: OutOfMemory, also when the pool or the data list would pass the
// 4 GiB that 32-bit offsets address.
[[nodiscard]] Result<IndexRange> storePreservationEntries(Arena& arena, Document& document,
                                                          std::optional<std::span<const PluginRecord>> records);

// "core.invalid-preservation-data" for a reader whose freshly emitted data
// failed its check: `error` is VersionMismatch, TooLarge or InvalidJson.
// Texts are allocated from `arena`; the caller adds the report.
// Error: OutOfMemory.
[[nodiscard]] Result<Report> reportInvalidPreservation(Arena& arena, std::string_view pluginId,
                                                       uint32_t dataVersion, Error error);

// Sorts `items` stably by `less` with a merge sort whose scratch buffer comes
// from `arena` and is given back before returning. Sealing and the
// tree-filter stage sort lists that hostile input can make long, so the sort
// must be O(n log n) and its scratch a returned error, never an abort.
// Error: OutOfMemory, with `items` unchanged.
template <class T, class Less>
[[nodiscard]] Status stableSort(Arena& arena, std::span<T> items, Less less) {
  const size_t n = items.size();
  size_t sortedPrefix = 1;
  while (sortedPrefix < n && !less(items[sortedPrefix], items[sortedPrefix - 1])) ++sortedPrefix;
  if (sortedPrefix >= n) return kOk;  // readers mostly append in order already

  T* scratch = arena.allocateArray<T>(n);
  if (scratch == nullptr) return Error::OutOfMemory;
  T* src = items.data();
  T* dst = scratch;
  // Short runs by insertion sort (stable: an element only passes greater ones).
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    size_t hi = lo + kRun < n ? lo + kRun : n;
    for (size_t i = lo + 1; i < hi; ++i) {
      T value = src[i];
      size_t j = i;
      while (j > lo && less(value, src[j - 1])) {
        src[j] = src[j - 1];
        --j;
      }
      src[j] = value;
    }
  }
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t a = lo, b = mid, out = lo;
      // Ties take the left run first, which keeps equal keys in order.
      while (a < mid && b < hi) dst[out++] = less(src[b], src[a]) ? src[b++] : src[a++];
      while (a < mid) dst[out++] = src[a++];
      while (b < hi) dst[out++] = src[b++];
    }
    T* swap = src;
    src = dst;
    dst = swap;
  }
  if (src != items.data()) {
    for (size_t i = 0; i < n; ++i) items[i] = src[i];
  }
  arena.releaseBlock(scratch, n * sizeof(T));
  return kOk;
}

}  // namespace ravlin
