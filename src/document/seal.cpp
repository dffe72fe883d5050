/*
 * Finishes a reader's appended document: it collapses and registers the metadata, sorts the new
 * tail of each facet list, records the root block range and builds the merged facet reference
 * index. sealDocument does these steps in that order, and mergeFacetLinks runs last, once the
 * links sit at their final positions. Each sort is a stableSort over the tail from the builder's
 * start index, so lists filled before this reader are left as they were. Scratch comes from the
 * builder's arena. storePreservationEntries and reportInvalidPreservation stand apart and handle
 * sidecar plugin records and a failed preservation check.
 */
#include "document/seal.h"

#include "core/checked.h"

namespace ravlin {

namespace {

// The tail [start, size) of a list that sealing orders.
template <class T>
std::span<T> tailFrom(Vec<T>& list, uint32_t start) {
  // A start equal to the size gives an empty tail, which every sort accepts.
  RV_CHECK(start <= list.size());
  return {list.data() + start, list.size() - start};
}

template <class Row>
Status sortRowsByKey(Arena& scratch, Vec<Row>& rows, uint32_t start) {
  // Rows with equal keys keep the order the reader appended them in.
  return stableSort(scratch, tailFrom(rows, start), [](const Row& a, const Row& b) { return a.key < b.key; });
}

Status sortLinksByNode(Arena& scratch, Vec<FacetLink>& links, uint32_t start) {
  return stableSort(scratch, tailFrom(links, start),
                    [](const FacetLink& a, const FacetLink& b) { return a.node < b.node; });
}

// Sorts the pending entries by key bytes and keeps the last entry of each
// key. Readers set a key again to correct it (a later title element, a
// second author field), and the metadata JSON refuses a repeated key, which
// would otherwise fail the conversion long after the reader succeeded.
Result<size_t> sortAndCollapseMetadata(Arena& scratch, const Document& doc, Vec<MetadataEntry>& entries) {
  std::span<MetadataEntry> all = entries.span();
  // Because the sort is stable, the copies of one key stay in append order, so the last copy in
  // the sorted run is the last value set.
  RV_TRY(stableSort(scratch, all, [&doc](const MetadataEntry& a, const MetadataEntry& b) {
    return doc.text(a.key) < doc.text(b.key);
  }));
  size_t kept = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // A run of equal keys is skipped up to its final element. For keys a, b, b, c, index 1 is
    // skipped and index 2 is kept, which gives kept = 3.
    if (i + 1 < all.size() && doc.text(all[i].key) == doc.text(all[i + 1].key)) continue;
    // The entries are compacted in place, so only the first `kept` of pendingMetadata are valid
    // afterwards.
    all[kept++] = all[i];
  }
  return kept;
}

// An end offset that the 32-bit TextRef and data ranges can still address.
bool fitsOffset(size_t used, size_t adding) { return used <= kNone && adding <= kNone - used; }

}  // namespace

Result<DocumentView> sealDocument(DocumentBuilder& builder) {
  RV_CHECK(builder.document != nullptr);
  // Sealing with a container, leaf or inline still open would leave a subtree size at 0 and the
  // tree unfinished.
  RV_CHECK(builder.blockDepth == 0 && !builder.inLeaf && builder.inlineDepth == 0);
  RV_CHECK(builder.pendingAttrs == kNone && builder.openNoteBody == kNone);
  Document& doc = *builder.document;
  Arena& scratch = builder.scratch;

  DocumentView view;
  view.document = &doc;

  RV_TRY_ASSIGN(size_t kept, sortAndCollapseMetadata(scratch, doc, builder.pendingMetadata));
  // The index is taken before the append, so the map's range starts at this reader's first entry.
  uint32_t firstEntry = nextIndex(doc.metadataEntries.size());
  RV_CHECK(listHasRoom(doc.metadataEntries.size(), kept));
  RV_TRY(doc.metadataEntries.append(builder.pendingMetadata.data(), kept));
  view.metadata = nextIndex(doc.metadataMaps.size());
  RV_TRY(doc.metadataMaps.push(IndexRange{firstEntry, static_cast<uint32_t>(kept)}));

  // The links are sorted before mergeFacetLinks builds references, because a reference is a link's
  // index and a later sort would leave it pointing at the wrong link.
  RV_TRY(sortLinksByNode(scratch, doc.blockFacetLinks, builder.blockFacetLinksStart));
  RV_TRY(sortLinksByNode(scratch, doc.inlineFacetLinks, builder.inlineFacetLinksStart));
  RV_TRY(sortRowsByKey(scratch, doc.provenanceFacets, builder.provenanceFacetsStart));
  RV_TRY(sortRowsByKey(scratch, doc.styleFacets, builder.styleFacetsStart));
  RV_TRY(sortRowsByKey(scratch, doc.layoutFacets, builder.layoutFacetsStart));
  RV_TRY(sortRowsByKey(scratch, doc.gridFacets, builder.gridFacetsStart));
  RV_TRY(sortRowsByKey(scratch, doc.revisionFacets, builder.revisionFacetsStart));

  // When the reader set no root end, the root runs to the last block appended.
  uint32_t rootEnd = builder.rootEndSet ? builder.rootEnd : doc.blocks.size();
  RV_CHECK(builder.blockStart <= rootEnd && rootEnd <= doc.blocks.size());
  // The root is stored as {first, count}, so the count is the end minus the start.
  view.root = {builder.blockStart, rootEnd - builder.blockStart};

  view.blockFacetRange = {builder.blockFacetLinksStart,
                          nextIndex(doc.blockFacetLinks.size()) - builder.blockFacetLinksStart};
  view.inlineFacetRange = {builder.inlineFacetLinksStart,
                           nextIndex(doc.inlineFacetLinks.size()) - builder.inlineFacetLinksStart};
  RV_TRY_ASSIGN(view.facetRefRange, mergeFacetLinks(scratch, doc, view.blockFacetRange, view.inlineFacetRange));
  return view;
}

Result<IndexRange> mergeFacetLinks(Arena& arena, Document& document, IndexRange blockLinks,
                                   IndexRange inlineLinks) {
  // The ranges are checked in 64 bits, so first + count cannot wrap before the comparison.
  RV_CHECK(uint64_t{blockLinks.first} + blockLinks.count <= document.blockFacetLinks.size());
  RV_CHECK(uint64_t{inlineLinks.first} + inlineLinks.count <= document.inlineFacetLinks.size());
  // A reference keeps the link index in 31 bits.
  RV_CHECK(uint64_t{blockLinks.first} + blockLinks.count <= kInlineFacetRefBit);
  RV_CHECK(uint64_t{inlineLinks.first} + inlineLinks.count <= kInlineFacetRefBit);

  Vec<FacetRef>& refs = document.facetRefs;
  // The first index is taken before any push, and the returned range covers exactly the references
  // appended here.
  uint32_t first = nextIndex(refs.size());
  uint32_t count = addOrDie(blockLinks.count, inlineLinks.count);
  RV_CHECK(listHasRoom(refs.size(), count));
  RV_TRY(refs.reserve(refs.size() + count));
  // Block links come first, so on equal keys the stable sort keeps every block reference ahead of
  // the inline ones.
  for (uint32_t i = 0; i < blockLinks.count; ++i) RV_TRY(refs.push(blockLinks.first + i));
  for (uint32_t i = 0; i < inlineLinks.count; ++i) RV_TRY(refs.push((inlineLinks.first + i) | kInlineFacetRefBit));

  const Document& doc = document;
  auto keyOf = [&doc](FacetRef ref) {
    // Masking off the tag bit leaves the index into whichever list the tag names.
    uint32_t index = ref & ~kInlineFacetRefBit;
    return (ref & kInlineFacetRefBit) != 0 ? doc.inlineFacetLinks[index].key : doc.blockFacetLinks[index].key;
  };
  // Only the new tail is sorted; references built by earlier calls keep their order.
  RV_TRY(stableSort(arena, tailFrom(refs, first), [&keyOf](FacetRef a, FacetRef b) { return keyOf(a) < keyOf(b); }));
  return IndexRange{first, count};
}

Result<IndexRange> storePreservationEntries(Arena& arena, Document& document,
                                            std::optional<std::span<const PluginRecord>> records) {
  (void)arena;  // every list grows in the Document's own arena
  // With no sidecar, no record is stored and the range is empty.
  if (!records.has_value()) return IndexRange{};
  uint32_t first = nextIndex(document.preservationRecords.size());
  RV_CHECK(listHasRoom(document.preservationRecords.size(), records->size()));
  for (const PluginRecord& record : *records) {
    RV_CHECK(record.version <= kNone);
    // The ids sit outside the builder's text budget (validation discounts
    // them); only the 32-bit offsets bound them here. A sidecar large
    // enough to pass that is treated like memory running out.
    if (!fitsOffset(document.textPool.size(), record.pluginId.size()) ||
        !fitsOffset(document.preservationData.size(), record.data.size())) {
      // This check runs before anything is appended for the record, so a failure here leaves the
      // record's text and data unstored.
      return Error::OutOfMemory;
    }
    PreservationRecord stored;
    // The offsets are taken from the current pool and data sizes before the appends below, so each
    // range points at the bytes appended for this record.
    stored.name = {static_cast<uint32_t>(document.textPool.size()), static_cast<uint32_t>(record.pluginId.size())};
    stored.version = static_cast<uint32_t>(record.version);
    stored.data = {static_cast<uint32_t>(document.preservationData.size()),
                   static_cast<uint32_t>(record.data.size())};
    RV_TRY(document.textPool.append(record.pluginId));
    RV_TRY(document.preservationData.append(record.data));
    RV_TRY(document.preservationRecords.push(stored));
  }
  return IndexRange{first, static_cast<uint32_t>(records->size())};
}

Result<Report> reportInvalidPreservation(Arena& arena, std::string_view pluginId, uint32_t dataVersion,
                                         Error error) {
  ByteBuffer problem(&arena);
  RV_TRY(problem.append("Reader `"));
  RV_TRY(problem.append(pluginId));
  RV_TRY(problem.append("` returned preservation data that does not match its declared contract ("));
  RV_TRY(problem.append(errorName(error)));
  RV_TRY(problem.append(")."));

  std::string_view explanation;
  if (error == Error::VersionMismatch) {
    // Ten digits hold any uint32_t. The do-while writes "0" for a version of 0.
    char digits[10];
    size_t n = 0;
    uint32_t v = dataVersion;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    ByteBuffer text(&arena);
    RV_TRY(text.append("Emit schema version "));
    while (n > 0) RV_TRY(text.push(digits[--n]));
    RV_TRY(text.append(", matching the reader descriptor's `.data_version`, or emit no preservation entry."));
    // The view points into `text`'s arena memory, which the report keeps using after this scope
    // ends.
    explanation = text.view();
  } else if (error == Error::TooLarge) {
    explanation =
        "Keep the namespace below max_plugin_data_bytes, or preserve only the minimal data needed for a later "
        "same-family writer.";
  } else {
    explanation =
        "Encode the preservation value with the CanonicalJsonWriter, the streaming JSON writer plugin code "
        "uses; it must be valid UTF-8 JSON with unique object keys.";
  }

  // Copied so that the report does not borrow the caller's id.
  RV_TRY_ASSIGN(std::string_view location, copyText(arena, pluginId));
  // The report's directions span points at this single arena-allocated element, so it outlives the
  // function.
  auto* direction = arena.allocateArray<Direction>(1);
  if (direction == nullptr) return Error::OutOfMemory;
  *direction = Direction{"Correct the reader's preservation codec", explanation, false, {}, false, {}};

  Report r;
  r.code = "core.invalid-preservation-data";
  r.title = "PLUGIN PRESERVATION DATA IS INVALID";
  r.problem = problem.view();
  r.consequence = "The conversion stopped before planning or opening the output; invalid plugin data was not "
                  "stored or carried.";
  r.hasLocation = true;
  // The location is a logical one named by the copied plugin id, not a position in the input.
  r.location = Location::logical(location);
  r.directions = {direction, 1};
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

}  // namespace ravlin
