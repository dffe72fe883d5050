// The lengths of every list of a Document. The lists only grow, so taking
// each back to a recorded length removes exactly what was appended since:
// how a pass that fails, or work that must be redone, is undone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/document.h"

namespace ravlin {

// Every side list of the Document; the lengths must name all of them.
#define RV_DOCUMENT_SIDE_LISTS(X) \
  X(textPool)                     \
  X(preservationData)             \
  X(attributes)                   \
  X(classRefs)                    \
  X(attrPairs)                    \
  X(textSpans)                    \
  X(codeTexts)                    \
  X(rawRecords)                   \
  X(mathRecords)                  \
  X(headingLevels)                \
  X(listStyles)                   \
  X(tableColumns)                 \
  X(tableBodies)                  \
  X(tableCells)                   \
  X(columnAlignments)             \
  X(linkTargets)                  \
  X(citations)                    \
  X(citationGroups)               \
  X(blockRanges)                  \
  X(inlineRanges)                 \
  X(extensions)                   \
  X(blockFacetLinks)              \
  X(inlineFacetLinks)             \
  X(facetRefs)                    \
  X(provenanceFacets)             \
  X(styleFacets)                  \
  X(styleProperties)              \
  X(layoutFacets)                 \
  X(gridFacets)                   \
  X(revisionFacets)               \
  X(mediaResources)               \
  X(resourceData)                 \
  X(metadataValues)               \
  X(metadataEntries)              \
  X(metadataMaps)                 \
  X(metadataArrays)               \
  X(arrayItems)                   \
  X(integers)                     \
  X(floats)                       \
  X(preservationRecords)

struct DocumentLengths {
  uint32_t blocks = 0;
  uint32_t inlines = 0;
#define RV_LENGTH_FIELD(name) size_t name = 0;
  RV_DOCUMENT_SIDE_LISTS(RV_LENGTH_FIELD)
#undef RV_LENGTH_FIELD
};

DocumentLengths snapshotLengths(const Document& doc);
// True when no list grew or shrank since `s` was taken.
bool unchangedSince(const Document& doc, const DocumentLengths& s);
// Takes every list back to its length in `s`. A list shorter than `s` means
// something truncated the Document behind the caller's back; that stops the
// process.
void rollbackDocument(Document& doc, const DocumentLengths& s);

}  // namespace ravlin
