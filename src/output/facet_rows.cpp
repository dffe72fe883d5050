/*
 * Turns the document's facet tables into per-namespace canonical JSON arrays that hold only the
 * rows whose key belongs to the view, and records a BLAKE3 hex digest of each array.
 * writeFacetRows calls summarize once per namespace in a fixed order. Each call builds a fresh
 * CanonicalJsonWriter and a RowWriter over it. The RowWriter's row overloads write one facet
 * type's members, and findFacetOwner's binary search over the view's sorted facet references
 * decides which rows belong to the view. A summary either keeps the JSON text or keeps only its
 * digest.
 */
#include "output/facet_rows.h"

#include "core/check.h"
#include "core/checked.h"
#include "core/json_writer.h"
#include "document/document.h"
#include "document/seal.h"

namespace ravlin {

namespace {

// Equals the number of summarize calls in writeFacetRows, so reserving it up front gives every
// push room.
constexpr uint32_t kNamespaceCount = 5;

// Maps a stored enumeration byte to its word. For example, kSurfaceKinds with 2 gives "canvas",
// while 3 stops the process at the check instead of reading past the table.
template <size_t N>
std::string_view enumWord(const std::string_view (&words)[N], uint8_t value) {
  // Validation keeps every enumeration byte inside its table.
  RV_CHECK(value < N);
  return words[value];
}

constexpr std::string_view kGridValueTypes[] = {"empty", "text", "number", "boolean", "error_value", "date"};
constexpr std::string_view kSurfaceKinds[] = {"page", "slide", "canvas"};
constexpr std::string_view kConfidences[] = {"exact", "projected"};
constexpr std::string_view kRevisionKinds[] = {"insertion", "deletion", "comment", "bookmark"};
constexpr std::string_view kDirections[] = {"inherit", "ltr", "rtl"};
constexpr std::string_view kPropertyKinds[] = {"font_size_emu",   "font_weight",    "italic",
                                                "underline",       "foreground_argb", "background_argb"};

// Writes the members of one row object. Each overload writes its keys in ascending bytewise order
// (for example "col" before "column_hidden", and "row_height" before "row_hidden"), so a new
// member must go in at its sorted position.
class RowWriter {
 public:
  RowWriter(const Document& doc, CanonicalJsonWriter& w) : doc_(doc), w_(w) {}

  // Resolves the reference through the document's text before writing it as a string.
  Status text(std::string_view key, TextRef ref) {
    RV_TRY(w_.writeKey(key));
    return w_.writeString(doc_.text(ref));
  }
  Status word(std::string_view key, std::string_view value) {
    RV_TRY(w_.writeKey(key));
    return w_.writeString(value);
  }
  Status integer(std::string_view key, int64_t value) {
    RV_TRY(w_.writeKey(key));
    return w_.writeInteger(value);
  }
  Status flag(std::string_view key, bool value) {
    RV_TRY(w_.writeKey(key));
    return w_.writeBool(value);
  }

  Status row(const GridFacet& r) {
    RV_TRY(text("cached", r.cached));
    RV_TRY(integer("col", r.col));
    RV_TRY(flag("column_hidden", r.column_hidden != 0));
    RV_TRY(integer("column_width", r.column_width));
    RV_TRY(integer("entity", r.key));
    RV_TRY(text("formula", r.formula));
    RV_TRY(integer("merge_cols", r.merge_cols));
    RV_TRY(integer("merge_rows", r.merge_rows));
    RV_TRY(integer("row", r.row));
    RV_TRY(integer("row_height", r.row_height));
    RV_TRY(flag("row_hidden", r.row_hidden != 0));
    RV_TRY(text("sheet", r.sheet));
    return word("value_type", enumWord(kGridValueTypes, static_cast<uint8_t>(r.value_type)));
  }

  Status row(const LayoutFacet& r) {
    // A transform equal to these six entries is left out of the row; any other transform is
    // written as a six-integer array.
    static constexpr int32_t kIdentity[6] = {1000000, 0, 0, 1000000, 0, 0};
    // -1 (all bits set) stands for none; other values print as unsigned.
    if (r.column != -1) RV_TRY(integer("column", static_cast<uint32_t>(r.column)));
    RV_TRY(integer("entity", r.key));
    RV_TRY(integer("height", r.height));
    // The uint32_t cast prints a stored -2 as 4294967294; only -1 is omitted.
    if (r.reading_after != -1) RV_TRY(integer("reading_after", static_cast<uint32_t>(r.reading_after)));
    RV_TRY(word("surface", enumWord(kSurfaceKinds, static_cast<uint8_t>(r.surface))));
    RV_TRY(integer("surface_index", r.surface_index));
    bool identity = true;
    // Clears `identity` at the first entry that differs; later entries no longer change it.
    for (int i = 0; i < 6; ++i) identity = identity && r.transform[i] == kIdentity[i];
    if (!identity) {
      RV_TRY(w_.writeKey("transform"));
      RV_TRY(w_.beginArray());
      for (int i = 0; i < 6; ++i) RV_TRY(w_.writeInteger(r.transform[i]));
      RV_TRY(w_.endArray());
    }
    RV_TRY(integer("width", r.width));
    RV_TRY(integer("x", r.x));
    RV_TRY(integer("y", r.y));
    return integer("z_order", r.z_order);
  }

  Status row(const ProvenanceFacet& r) {
    // Offsets and lengths must be non-negative here.
    RV_CHECK(r.byte_start >= 0 && r.byte_len >= 0);
    RV_TRY(integer("byte_len", r.byte_len));
    RV_TRY(integer("byte_start", r.byte_start));
    RV_TRY(word("confidence", enumWord(kConfidences, static_cast<uint8_t>(r.confidence))));
    RV_TRY(integer("entity", r.key));
    RV_TRY(text("member", r.member));
    // An empty original_geometry is omitted rather than written as "".
    if (r.original_geometry.length != 0) RV_TRY(text("original_geometry", r.original_geometry));
    return text("plugin", r.plugin);
  }

  Status row(const RevisionFacet& r) {
    RV_TRY(text("author", r.author));
    RV_TRY(integer("entity", r.key));
    RV_TRY(word("kind", enumWord(kRevisionKinds, static_cast<uint8_t>(r.kind))));
    RV_TRY(text("note", r.note));
    return text("timestamp", r.timestamp);
  }

  Status row(const StyleFacet& r) {
    RV_TRY(word("direction", enumWord(kDirections, static_cast<uint8_t>(r.direction))));
    RV_TRY(integer("entity", r.key));
    RV_TRY(text("language", r.language));
    RV_TRY(text("name", r.name));
    if (r.properties.count != 0) {
      // Summed in 64 bits so that first + count cannot wrap: first 0xFFFFFFFF with count 2 would
      // wrap to 1 in 32 bits and pass the check.
      RV_CHECK(uint64_t{r.properties.first} + r.properties.count <= doc_.styleProperties.size());
      RV_TRY(w_.writeKey("properties"));
      RV_TRY(w_.beginArray());
      // Properties are written in their stored order, one {kind, value} object each.
      for (uint32_t i = 0; i < r.properties.count; ++i) {
        const StyleProperty& p = doc_.styleProperties[r.properties.first + i];
        RV_TRY(w_.beginObject());
        RV_TRY(word("kind", enumWord(kPropertyKinds, static_cast<uint8_t>(p.kind))));
        RV_TRY(integer("value", p.value));
        RV_TRY(w_.endObject());
      }
      RV_TRY(w_.endArray());
    }
    return text("role", r.role);
  }

 private:
  const Document& doc_;
  CanonicalJsonWriter& w_;
};

// Writes one namespace's rows of this view; no summary when none belongs to
// it. The writer lives only for this namespace.
template <class Row>
Status summarize(Arena& arena, const DocumentView& view, const Vec<Row>& table, std::string_view ns,
                 bool preserveFacets, Vec<FacetSummary>& out) {
  // An empty table produces no writer and no summary.
  if (table.empty()) return kOk;
  CanonicalJsonWriter w(arena);
  RowWriter rows(*view.document, w);
  uint64_t count = 0;
  RV_TRY(w.beginArray());
  for (const Row& r : table) {
    // One binary search per row; a row owned by a node outside this view is skipped.
    if (!findFacetOwner(view, r.key).found) continue;
    ++count;
    RV_TRY(w.beginObject());
    RV_TRY(rows.row(r));
    RV_TRY(w.endObject());
  }
  RV_TRY(w.endArray());
  // Every row belonged to other views, so the array text is dropped and no summary is made.
  if (count == 0) return kOk;

  FacetSummary summary;
  summary.ns = ns;
  summary.count = count;
  if (preserveFacets) {
    RV_TRY_ASSIGN(summary.rows, w.finishJsonText());
  } else {
    // The digest alone is kept: hash the text in place and let the writer
    // give its buffer back.
    if (w.depth() != 0 || w.expectingValue()) return Error::InvalidState;
  }
  // Both branches hash the same bytes, so the digest does not depend on preserveFacets.
  std::string_view text = preserveFacets ? summary.rows : w.text();
  blake3Hex(text.data(), text.size(), summary.digest);
  // Stays within the capacity reserved by writeFacetRows.
  return out.push(summary);
}

}  // namespace

// Each FacetRef's kInlineFacetRefBit selects the inline or the block link table, and its other
// bits index that table. The search covers [first, first + count) of doc.facetRefs. For example, a
// range {10, 4} searches entries 10 to 13, probing 11 first.
FacetOwner findFacetOwner(const DocumentView& view, uint32_t key) {
  const Document& doc = *view.document;
  uint32_t lo = view.facetRefRange.first;
  // addOrDie stops the process if the range end overflows.
  uint32_t hi = addOrDie(lo, view.facetRefRange.count);
  RV_CHECK(hi <= doc.facetRefs.size());
  while (lo < hi) {
    // Written as lo + (hi - lo) / 2 so the midpoint never overflows.
    uint32_t mid = lo + (hi - lo) / 2;
    FacetRef ref = doc.facetRefs[mid];
    bool isInline = (ref & kInlineFacetRefBit) != 0;
    uint32_t index = ref & ~kInlineFacetRefBit;
    const FacetLink& link = isInline ? doc.inlineFacetLinks[index] : doc.blockFacetLinks[index];
    if (link.key == key) return FacetOwner{true, link.node, isInline};
    if (link.key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Not found: found is false, node 0, not inline.
  return FacetOwner{};
}

Result<std::span<const FacetSummary>> writeFacetRows(Arena& arena, const DocumentView& view, bool preserveFacets) {
  // A view without facet references returns an empty span without allocating.
  if (view.facetRefRange.count == 0) return std::span<const FacetSummary>{};
  const Document& doc = *view.document;
  Vec<FacetSummary> out(&arena);
  RV_TRY(out.reserve(kNamespaceCount));
  RV_TRY(summarize(arena, view, doc.gridFacets, "grid", preserveFacets, out));
  RV_TRY(summarize(arena, view, doc.layoutFacets, "layout", preserveFacets, out));
  RV_TRY(summarize(arena, view, doc.provenanceFacets, "provenance", preserveFacets, out));
  RV_TRY(summarize(arena, view, doc.revisionFacets, "revision", preserveFacets, out));
  RV_TRY(summarize(arena, view, doc.styleFacets, "style", preserveFacets, out));
  return std::span<const FacetSummary>(out.data(), out.size());
}

}  // namespace ravlin
