// Validation of a sealed Document: every invariant the builder, the readers
// and the tree filters are meant to keep, checked once so that the planner,
// the writer and the manifest writers can read the tree without checking.
// A violation means a reader, the builder or a filter is defective, never
// that the source document is malformed.
#pragma once

#include <string_view>

#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/seal.h"

namespace ravlin {

// Success or InvalidDocument; reads only and allocates nothing. Walks every
// tree with two fixed stacks of kMaxBuilderDepth frames on the call stack
// (about 128 KiB). Preconditions: limits.max_depth <= kMaxBuilderDepth.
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
[[nodiscard]] Status validateDocument(const DocumentView& view, const Limits& limits);

// "core.invalid-document-tree" with a logical location: the reader's plugin
// id after a reader, "core.pipeline" after the tree filters. Static texts;
// `location` must live as long as the conversion's reports.
Report invalidDocumentTreeReport(std::string_view location);

}  // namespace ravlin
