/*
 * Tests writeFacetRows and findFacetOwner. writeFacetRows turns the facet rows a sealed view
 * references into one summary per namespace, each holding canonical JSON rows, a row count and a
 * BLAKE3 hex digest of those rows. findFacetOwner maps a facet key to the block or inline node
 * that carries it. FacetDocument builds three paragraphs, attaches layout, provenance, grid,
 * revision and style inputs through the builder, then seals them. The tests compare the summaries
 * byte for byte, drop rows while keeping digests, ignore rows the view does not reference, and
 * reject row text that is not UTF-8.
 */
#include "output/facet_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "document/builder.h"
#include "document/seal.h"

namespace ravlin {
namespace {

// Bundles arena, document and builder. The arena is declared first so `doc(arena)` receives a
// constructed arena; the builder is only initialised in the body, after all three members exist.
struct Built {
  Built() : doc(arena) { initDocumentBuilder(b, arena, doc, Limits{}); }
  Arena arena;
  Document doc;
  DocumentBuilder b;
};

// Returns what closeBlock returns; callers pass that value to the attach functions as the node the
// facet belongs to.
uint32_t paragraph(DocumentBuilder& b, std::string_view text) {
  uint32_t p = *openLeaf(b, BlockKind::paragraph, 0);
  EXPECT_TRUE(appendText(b, text).ok());
  return closeBlock(b, p);
}

// Recomputes the digest from the expected row text, so each summary's digest is checked against
// exactly the bytes in its rows field. The buffer holds kDigestHexLength characters with no
// terminator.
std::string hexDigest(std::string_view text) {
  char out[kDigestHexLength];
  blake3Hex(text.data(), text.size(), out);
  return std::string(out, kDigestHexLength);
}

// Three paragraphs carrying rows of all five namespaces: keys 0, 1 and 2 in
// order of first attachment.
struct FacetDocument {
  FacetDocument() {
    DocumentBuilder& b = t->b;
    uint32_t p0 = paragraph(b, "a");
    uint32_t p1 = paragraph(b, "b");
    uint32_t p2 = paragraph(b, "c");

    // Only surface and geometry are set; the untouched fields surface as defaults in the expected
    // row, such as surface_index 0 and z_order 0.
    LayoutInput slide;
    slide.surface = SurfaceKind::slide;
    slide.x = 100;
    slide.y = 200;
    slide.width = 300;
    slide.height = 400;
    EXPECT_TRUE(attachLayout(b, p0, slide).ok());
    // Only the plugin is set, so the row shows confidence "exact", an empty member, a zero byte
    // range and no original_geometry key.
    ProvenanceInput bare;
    bare.plugin = "orvex.ravlin.pdf";
    EXPECT_TRUE(attachProvenance(b, p0, bare).ok());
    // merge_rows and row_hidden are left at their defaults and appear in the expected row as 1 and
    // false.
    GridInput cell;
    cell.sheet = "S";
    cell.row = 2;
    cell.col = 3;
    cell.formula = "=A1";
    cell.cached = "4";
    cell.row_height = 10;
    cell.column_width = 20;
    cell.merge_cols = 2;
    cell.value_type = GridValueType::number;
    cell.column_hidden = true;
    EXPECT_TRUE(attachGrid(b, p0, cell).ok());

    // Revisions first: the table is sorted by key at sealing, and the two
    // rows of one key keep their order.
    RevisionInput comment{"ann", "2024", "hi", RevisionKind::comment};
    RevisionInput insertion{"bob", "", "", RevisionKind::insertion};
    EXPECT_TRUE(attachRevision(b, p1, comment).ok());
    EXPECT_TRUE(attachRevision(b, p1, insertion).ok());
    // The surface is left at its default, which writes as "page". Setting only transform[4] leaves
    // the other entries at the identity (1000000, 0, 0, 1000000, _, 0). Column and reading_after
    // are set to 0 so they appear in the row; at their "none" defaults they would be left out.
    LayoutInput shifted;
    shifted.surface_index = 1;
    shifted.x = -5;
    shifted.z_order = 3;
    shifted.transform[4] = 12700;
    shifted.column = 0;
    shifted.reading_after = 0;
    EXPECT_TRUE(attachLayout(b, p1, shifted).ok());
    // Expected as byte_start 10, byte_len 20 and original_geometry "box".
    ProvenanceInput located{"orvex.ravlin.pdf", "page1", 10, 20, "box", Confidence::projected};
    EXPECT_TRUE(attachProvenance(b, p1, located).ok());
    // Listed as font size and then italic; the expected row keeps that order rather than sorting
    // properties.
    StyleProperty props[] = {{152400, StylePropertyKind::font_size_emu}, {1, StylePropertyKind::italic}};
    StyleInput title{"Title", "", "en", props, TextDirection::rtl};
    EXPECT_TRUE(attachStyle(b, p1, title).ok());

    // With only the role set, the row has empty name and language and direction "inherit".
    StyleInput role;
    role.role = "h1";
    EXPECT_TRUE(attachStyle(b, p2, role).ok());

    auto sealed = sealDocument(b);
    EXPECT_TRUE(sealed.ok());
    view = *sealed;
  }

  // The view points into t->doc, so t must outlive every use of view.
  std::unique_ptr<Built> t = std::make_unique<Built>();
  DocumentView view;
};

// The expected table is in bytewise namespace order. For every namespace, the digest must equal
// BLAKE3 of its rows, and unused is true in each summary.
TEST(FacetRows, EachNamespaceIsWrittenByteExactInNamespaceOrder) {
  FacetDocument f;
  auto summaries = writeFacetRows(f.t->arena, f.view, true);
  ASSERT_TRUE(summaries.ok());
  struct Expected {
    const char* ns;
    uint64_t count;
    const char* rows;
  };
  const Expected expected[] = {
      {"grid", 1,
       R"([{"cached":"4","col":3,"column_hidden":true,"column_width":20,"entity":0,"formula":"=A1",)"
       R"("merge_cols":2,"merge_rows":1,"row":2,"row_height":10,"row_hidden":false,"sheet":"S",)"
       R"("value_type":"number"}])"},
      // The identity transform and the "none" column and predecessor are left out.
      {"layout", 2,
       R"([{"entity":0,"height":400,"surface":"slide","surface_index":0,"width":300,"x":100,"y":200,)"
       R"("z_order":0},{"column":0,"entity":1,"height":0,"reading_after":0,"surface":"page",)"
       R"("surface_index":1,"transform":[1000000,0,0,1000000,12700,0],"width":0,"x":-5,"y":0,"z_order":3}])"},
      {"provenance", 2,
       R"([{"byte_len":0,"byte_start":0,"confidence":"exact","entity":0,"member":"",)"
       R"("plugin":"orvex.ravlin.pdf"},{"byte_len":20,"byte_start":10,"confidence":"projected",)"
       R"("entity":1,"member":"page1","original_geometry":"box","plugin":"orvex.ravlin.pdf"}])"},
      {"revision", 2,
       R"([{"author":"ann","entity":1,"kind":"comment","note":"hi","timestamp":"2024"},)"
       R"({"author":"bob","entity":1,"kind":"insertion","note":"","timestamp":""}])"},
      {"style", 2,
       R"([{"direction":"rtl","entity":1,"language":"en","name":"Title","properties":[{"kind":"font_size_emu",)"
       R"("value":152400},{"kind":"italic","value":1}],"role":""},{"direction":"inherit","entity":2,)"
       R"("language":"","name":"","role":"h1"}])"},
  };
  // Checking the size first means a missing or extra namespace fails here, not as an out-of-range
  // index.
  ASSERT_EQ(summaries->size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const FacetSummary& s = (*summaries)[i];
    SCOPED_TRACE(expected[i].ns);
    EXPECT_EQ(s.ns, expected[i].ns);
    EXPECT_EQ(s.count, expected[i].count);
    EXPECT_EQ(s.rows, expected[i].rows);
    EXPECT_EQ(std::string(s.digest, kDigestHexLength), hexDigest(expected[i].rows));
    EXPECT_TRUE(s.unused);
  }
}

// With the flag false, rows come back empty while count and digest match the kept run. The digest
// therefore covers the row bytes even when those bytes are not returned.
TEST(FacetRows, WithoutPreserveFacetsOnlyTheRowsAreDropped) {
  FacetDocument f;
  auto kept = writeFacetRows(f.t->arena, f.view, true);
  auto digestOnly = writeFacetRows(f.t->arena, f.view, false);
  ASSERT_TRUE(kept.ok() && digestOnly.ok());
  ASSERT_EQ(kept->size(), digestOnly->size());
  for (size_t i = 0; i < kept->size(); ++i) {
    EXPECT_TRUE((*digestOnly)[i].rows.empty());
    EXPECT_EQ((*digestOnly)[i].count, (*kept)[i].count);
    EXPECT_EQ(std::string((*digestOnly)[i].digest, kDigestHexLength),
              std::string((*kept)[i].digest, kDigestHexLength));
  }
}

TEST(FacetRows, OnlyRowsOfThisViewCount) {
  auto t = std::make_unique<Built>();
  uint32_t p = paragraph(t->b, "a");
  LayoutInput layout;
  ASSERT_TRUE(attachLayout(t->b, p, layout).ok());
  auto sealed = sealDocument(t->b);
  ASSERT_TRUE(sealed.ok());
  // A grid row whose key no node of this view carries.
  GridFacet stray;
  stray.key = 99;
  // The row is pushed straight into the document after sealing, past the builder. No facet
  // reference in the view points at key 99, so no grid summary may appear.
  ASSERT_TRUE(t->doc.gridFacets.push(stray).ok());

  auto summaries = writeFacetRows(t->arena, *sealed, true);
  ASSERT_TRUE(summaries.ok());
  ASSERT_EQ(summaries->size(), 1u);
  EXPECT_EQ((*summaries)[0].ns, "layout");

  // A view without facet references has no summaries at all, whatever the
  // Document holds.
  DocumentView bare = *sealed;
  // Emptying the range hides both the layout row and the stray grid row.
  bare.facetRefRange = {0, 0};
  auto none = writeFacetRows(t->arena, bare, true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(FacetRows, RowTextThatIsNotUtf8Fails) {
  FacetDocument f;
  // After sealing, the first revision row is ann's comment, whose author text starts at this pool
  // offset. The byte 0xff cannot occur in UTF-8. The failure comes even with rows not kept, so
  // validation runs while the digest is computed.
  const RevisionFacet& r = f.t->doc.revisionFacets[0];
  f.t->doc.textPool[r.author.offset] = '\xff';
  auto summaries = writeFacetRows(f.t->arena, f.view, false);
  EXPECT_EQ(summaries.error(), Error::InvalidUtf8);
}

TEST(FacetRows, FindFacetOwnerSearchesBlockAndInlineLinks) {
  Arena arena;
  Document doc(arena);
  // Each link pairs a node with a key: block node 0 with key 1, block node 2 with key 9, and
  // inline node 3 with key 5.
  ASSERT_TRUE(doc.blockFacetLinks.push(FacetLink{0, 1}).ok());
  ASSERT_TRUE(doc.blockFacetLinks.push(FacetLink{2, 9}).ok());
  ASSERT_TRUE(doc.inlineFacetLinks.push(FacetLink{3, 5}).ok());
  // Sorted by key: block key 1, inline key 5, block key 9.
  for (FacetRef ref : {FacetRef{0}, FacetRef{0 | kInlineFacetRefBit}, FacetRef{1}}) {
    ASSERT_TRUE(doc.facetRefs.push(ref).ok());
  }
  // A hand-built view whose facet reference range covers all three references.
  DocumentView view;
  view.document = &doc;
  view.facetRefRange = {0, 3};

  struct Case {
    uint32_t key;
    bool found;
    uint32_t node;
    bool isInline;
  };
  // Keys 0, 4 and 10 probe below the smallest key, between two keys, and past the largest key. All
  // three must report not found.
  const Case cases[] = {{1, true, 0, false}, {5, true, 3, true}, {9, true, 2, false},
                        {0, false, 0, false}, {4, false, 0, false}, {10, false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    FacetOwner owner = findFacetOwner(view, c.key);
    EXPECT_EQ(owner.found, c.found);
    if (c.found) {
      EXPECT_EQ(owner.node, c.node);
      EXPECT_EQ(owner.isInline, c.isInline);
    }
  }
}

}  // namespace
}  // namespace ravlin
