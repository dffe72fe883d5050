// Validation of a sealed Document: every invariant the builder, the readers
// and the tree filters are meant to keep, checked once so that the planner,
// the writer and the manifest writers can read the tree without checking.
// A violation means a reader, the builder or a filter is defective, never
// that the source document is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/seal.h"

namespace ravlin {

// Success or InvalidDocument; reads only and allocates nothing (a helper
// thread that cannot start leaves its share to the calling thread). Walks
// every tree with two fixed stacks of kMaxBuilderDepth frames on the call
// stack (about 128 KiB, twice that while a large document is shared out;
// a helper's own walk takes the same on its stack). Preconditions:
// limits.max_depth <= kMaxBuilderDepth.
//
// Two budgets are measured against what the later stages can reach rather
// than against raw list lengths:
// - max_nodes counts the block and inline nodes of the view's trees (the
//   root range and every Document.blockRanges entry, with their inline
//   ranges); the tree-filter stage leaves replaced copies behind that no
//   view reaches, and counting them would fail a sound filter pass.
// - max_decoded_text_bytes bounds the text pool less the plugin ids of the
//   view's preservation records, which sealing stores outside the builder's
//   text budget.
//
// A large document is validated on the calling thread and on helper threads
// while cores are idle (see platform/helpers.h): the text pool's UTF-8 and
// the view's main tree in pieces, with the same verdict as a walk on one
// thread on every document, valid or not.
[[nodiscard]] Status validateDocument(const DocumentView& view, const Limits& limits);

// How validateDocument shares out the work of a large document.
struct ValidationSplit {
  // Documents whose text pool and node lists add up to less are validated
  // on the calling thread alone.
  uint64_t minWork;
  // Pieces of the main tree and of the text pool to aim for (at most 64).
  uint32_t pieces;
  // Helper threads to ask for; zero runs every piece on the calling thread.
  size_t maxHelpers;
};
ValidationSplit defaultValidationSplit();

// validateDocument with the split given: tests lower minWork to 0 to take
// the split path on small documents.
[[nodiscard]] Status validateDocumentSplit(const DocumentView& view, const Limits& limits,
                                           const ValidationSplit& split);

// "core.invalid-document-tree" with a logical location: the reader's plugin
// id after a reader, "core.pipeline" after the tree filters. Static texts;
// `location` must live as long as the conversion's reports.
Report invalidDocumentTreeReport(std::string_view location);

}  // namespace ravlin
