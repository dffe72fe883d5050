// The sealed handle of one reader's output: what validation, the tree
// filters, the planner, the writer and the manifest writers read.
#pragma once

#include <cstdint>

#include "document/records.h"

namespace ravlin {

struct Document;

struct DocumentView {
  Document* document = nullptr;
  BlockRange root;                // the reader's body, in pre-order
  uint32_t metadata = kNone;      // index into Document.metadataMaps
  IndexRange preservation;        // into Document.preservationRecords
  IndexRange blockFacetRange;     // this reader's links in Document.blockFacetLinks
  IndexRange inlineFacetRange;    // this reader's links in Document.inlineFacetLinks
  IndexRange facetRefRange;       // this reader's refs in Document.facetRefs
};

}  // namespace ravlin
