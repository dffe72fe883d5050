#include "document/validate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "document/document.h"

namespace ravlin {
namespace {

// Trees made by hand, the way a defective reader or filter could leave them.
struct Hand {
  Hand() { EXPECT_TRUE(doc.metadataMaps.push(IndexRange{0, 0}).ok()); }

  Arena arena;
  Document doc{arena};
  Limits limits;
  // The root covers every block unless a case narrows it.
  bool rootSet = false;
  BlockRange root;
  std::optional<IndexRange> preservation;

  uint32_t block(BlockKind kind, uint32_t size = 1, uint32_t payload = 0, InlineRange inlines = {},
                 uint32_t attrs = kNone) {
    uint32_t index = doc.blocks.size();
    EXPECT_TRUE(doc.blocks.append(kind, payload, attrs, inlines, size).ok());
    return index;
  }
  // An inline-holding block over the inlines appended by `content`.
  uint32_t holder(BlockKind kind, const std::function<void()>& content = [] {}, uint32_t payload = 0) {
    uint32_t first = doc.inlines.size();
    uint32_t index = block(kind, 1, payload);
    content();
    doc.blocks.setInlines(index, {first, doc.inlines.size() - first});
    return index;
  }
  uint32_t node(InlineKind kind, uint32_t size = 1, uint32_t payload = 0) {
    uint32_t index = doc.inlines.size();
    EXPECT_TRUE(doc.inlines.append(kind, payload, kNone, size).ok());
    return index;
  }
  TextRef text(std::string_view s) {
    TextRef ref{static_cast<uint32_t>(doc.textPool.size()), static_cast<uint32_t>(s.size())};
    EXPECT_TRUE(doc.textPool.append(s).ok());
    return ref;
  }
  uint32_t word(std::string_view s) {
    EXPECT_TRUE(doc.textSpans.push(text(s)).ok());
    return node(InlineKind::text, 1, static_cast<uint32_t>(doc.textSpans.size() - 1));
  }
  uint32_t extension(std::string_view owner, std::string_view name = "details") {
    EXPECT_TRUE(doc.extensions.push(ExtensionRecord{text(owner), text(name), 1}).ok());
    return static_cast<uint32_t>(doc.extensions.size() - 1);
  }
  uint32_t linkTarget(uint32_t resource) {
    EXPECT_TRUE(doc.linkTargets.push(LinkTarget{text("u"), {}, resource}).ok());
    return static_cast<uint32_t>(doc.linkTargets.size() - 1);
  }
  void media(std::string_view mime, std::string_view data, MediaResourceKind kind = MediaResourceKind::embedded) {
    MediaResource m;
    m.name = text("img.png");
    m.mime = text(mime);
    m.data = {static_cast<uint32_t>(doc.resourceData.size()), static_cast<uint32_t>(data.size())};
    m.kind = kind;
    EXPECT_TRUE(doc.resourceData.append(data).ok());
    EXPECT_TRUE(doc.mediaResources.push(m).ok());
  }
  // A block facet link with a provenance row for its key, plus its reference.
  void facet(uint32_t node, uint32_t key) {
    EXPECT_TRUE(doc.blockFacetLinks.push(FacetLink{node, key}).ok());
    ProvenanceFacet row;
    row.key = key;
    row.plugin = text("orvex.ravlin.test");
    EXPECT_TRUE(doc.provenanceFacets.push(row).ok());
    EXPECT_TRUE(doc.facetRefs.push(static_cast<FacetRef>(doc.blockFacetLinks.size() - 1)).ok());
  }

  DocumentView view() {
    DocumentView v;
    v.document = &doc;
    v.root = rootSet ? root : BlockRange{0, doc.blocks.size()};
    v.metadata = 0;
    v.preservation = preservation.value_or(IndexRange{0, static_cast<uint32_t>(doc.preservationRecords.size())});
    v.blockFacetRange = {0, static_cast<uint32_t>(doc.blockFacetLinks.size())};
    v.inlineFacetRange = {0, static_cast<uint32_t>(doc.inlineFacetLinks.size())};
    v.facetRefRange = {0, static_cast<uint32_t>(doc.facetRefs.size())};
    return v;
  }
  // The verdict of the walk on the calling thread alone, which every way of
  // sharing the work out must give too: pieces of every size down to one
  // node, run on the calling thread alone and with helpers.
  Status validate() {
    const Status serial = validateDocumentSplit(view(), limits, ValidationSplit{UINT64_MAX, 1, 0});
    EXPECT_EQ(validateDocument(view(), limits).ok(), serial.ok());
    const ValidationSplit splits[] = {{0, 1, 0}, {0, 3, 0}, {0, 64, 0}, {0, 2, 2}, {0, 5, 3}};
    for (const ValidationSplit& split : splits) {
      const Status status = validateDocumentSplit(view(), limits, split);
      EXPECT_EQ(status.ok(), serial.ok()) << split.pieces << " pieces, " << split.maxHelpers << " helpers";
      if (!status.ok()) {
        EXPECT_EQ(status.error(), Error::InvalidDocument);
      }
    }
    return serial;
  }
};

struct Case {
  const char* name;
  bool valid;
  std::function<void(Hand&)> build;
};

const Case kCases[] = {
    // Shapes of the block tree.
    {"empty root", true, [](Hand&) {}},
    {"paragraph without inlines", true, [](Hand& h) { h.holder(BlockKind::paragraph); }},
    {"paragraph of subtree size 2", false,
     [](Hand& h) {
       h.block(BlockKind::paragraph, 2);
       h.block(BlockKind::plain);
     }},
    {"subtree size 0", false, [](Hand& h) { h.block(BlockKind::quote, 0); }},
    {"child reaching past its parent", false,
     [](Hand& h) {
       h.block(BlockKind::quote, 2);
       h.block(BlockKind::quote, 2);
       h.rootSet = true;
       h.root = {0, 2};
       h.block(BlockKind::plain);
     }},
    {"kind beyond the table", false, [](Hand& h) { h.block(static_cast<BlockKind>(25)); }},
    {"list_item at the top level", false, [](Hand& h) { h.block(BlockKind::list_item); }},
    {"list without items", true,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.listStyles.push(ListStyle{}).ok());
       h.block(BlockKind::list, 1, 0);
     }},
    {"list holding a paragraph", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.listStyles.push(ListStyle{}).ok());
       h.block(BlockKind::list, 2, 0);
       h.holder(BlockKind::paragraph);
     }},
    {"table_cell directly under table_body", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.tableColumns.push(IndexRange{0, 0}).ok());
       ASSERT_TRUE(h.doc.tableBodies.push(TableBodyRecord{}).ok());
       ASSERT_TRUE(h.doc.tableCells.push(TableCellRecord{}).ok());
       h.block(BlockKind::table, 3, 0);
       h.block(BlockKind::table_body, 2, 0);
       h.block(BlockKind::table_cell, 1, 0);
     }},
    {"figure holding a paragraph and a caption", true,
     [](Hand& h) {
       h.block(BlockKind::figure, 3);
       h.holder(BlockKind::paragraph);
       h.block(BlockKind::caption);
     }},
    {"table_row under a figure", false,
     [](Hand& h) {
       h.block(BlockKind::figure, 2);
       h.block(BlockKind::table_row);
     }},
    {"thematic_break with a child", false,
     [](Hand& h) {
       h.block(BlockKind::thematic_break, 2);
       h.holder(BlockKind::plain);
     }},
    {"quote with an inline range", false,
     [](Hand& h) {
       h.word("x");
       h.block(BlockKind::quote, 1, 0, {0, 1});
     }},
    // Payloads and attributes.
    {"heading level 7", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.headingLevels.push(7).ok());
       h.holder(BlockKind::heading, [] {}, 0);
     }},
    {"payload on a kind without one", false, [](Hand& h) { h.block(BlockKind::quote, 1, 1); }},
    {"code text outside the pool", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.codeTexts.push(TextRef{0, 5}).ok());
       h.block(BlockKind::code_block, 1, 0);
     }},
    {"attributes index out of range", false, [](Hand& h) { h.block(BlockKind::quote, 1, 0, {}, 0); }},
    {"attribute class outside the pool", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.classRefs.push(TextRef{0, 9}).ok());
       ASSERT_TRUE(h.doc.attributes.push(Attributes{{}, {0, 1}, {}}).ok());
       h.block(BlockKind::quote, 1, 0, {}, 0);
     }},
    {"quote inline of kind 2", false, [](Hand& h) { h.holder(BlockKind::plain, [&h] { h.node(InlineKind::quote, 1, 2); }); }},
    {"citation prefix past the inline list", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.citations.push(CitationRecord{{}, {0, 9}, {}, CitationMode::normal}).ok());
       ASSERT_TRUE(h.doc.citationGroups.push(IndexRange{0, 1}).ok());
       h.holder(BlockKind::plain, [&h] { h.node(InlineKind::citation, 1, 0); });
     }},
    // Inline rules.
    {"text, space, text", true,
     [](Hand& h) {
       h.holder(BlockKind::paragraph, [&h] {
         h.word("foo");
         h.node(InlineKind::space);
         h.word("bar");
       });
     }},
    {"two adjacent text inlines", false,
     [](Hand& h) {
       h.holder(BlockKind::paragraph, [&h] {
         h.word("foo");
         h.word("bar");
       });
     }},
    {"text inlines adjacent inside a container", false,
     [](Hand& h) {
       h.holder(BlockKind::paragraph, [&h] {
         h.word("a");
         h.node(InlineKind::emphasis, 3);
         h.word("b");
         h.word("c");
       });
     }},
    {"text after an emphasis holding text", true,
     [](Hand& h) {
       h.holder(BlockKind::paragraph, [&h] {
         h.node(InlineKind::emphasis, 2);
         h.word("a");
         h.word("b");
       });
     }},
    {"text holding a space byte", false, [](Hand& h) { h.holder(BlockKind::plain, [&h] { h.word("a b"); }); }},
    {"text holding a tab", false, [](Hand& h) { h.holder(BlockKind::plain, [&h] { h.word("a\tb"); }); }},
    {"leaf inline of size 2", false,
     [](Hand& h) {
       h.holder(BlockKind::plain, [&h] {
         h.node(InlineKind::space, 2);
         h.node(InlineKind::space);
       });
     }},
    {"link naming a media resource", false,
     [](Hand& h) {
       h.media("image/png", "x");
       h.holder(BlockKind::plain, [&h] { h.node(InlineKind::link, 1, h.linkTarget(0)); });
     }},
    {"image naming resource 0 of one", true,
     [](Hand& h) {
       h.media("image/png", "x");
       h.holder(BlockKind::plain, [&h] { h.node(InlineKind::image, 1, h.linkTarget(0)); });
     }},
    {"image naming resource 0 of none", false,
     [](Hand& h) { h.holder(BlockKind::plain, [&h] { h.node(InlineKind::image, 1, h.linkTarget(0)); }); }},
    // Extensions.
    {"extension block inside one of the same owner", false,
     [](Hand& h) {
       h.block(BlockKind::extension, 4, h.extension("orvex.ravlin.html", "details"));
       h.block(BlockKind::quote, 3);
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.html", "summary"));
       h.block(BlockKind::thematic_break);
     }},
    {"extension block inside one of another owner", true,
     [](Hand& h) {
       h.block(BlockKind::extension, 3, h.extension("orvex.ravlin.html"));
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.rst"));
       h.block(BlockKind::thematic_break);
     }},
    {"extension block after a closed one of the same owner", true,
     [](Hand& h) {
       h.block(BlockKind::quote, 5);
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.html"));
       h.block(BlockKind::thematic_break);
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.html"));
       h.block(BlockKind::thematic_break);
     }},
    {"extension block without children", false,
     [](Hand& h) { h.block(BlockKind::extension, 1, h.extension("orvex.ravlin.html")); }},
    {"extension with an empty name", false,
     [](Hand& h) {
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.html", ""));
       h.block(BlockKind::thematic_break);
     }},
    {"inline extension inside a block extension of the same owner", true,
     [](Hand& h) {
       h.block(BlockKind::extension, 2, h.extension("orvex.ravlin.html"));
       h.holder(BlockKind::plain, [&h] {
         h.node(InlineKind::extension, 2, h.extension("orvex.ravlin.html"));
         h.word("x");
       });
     }},
    {"inline extension inside one of the same owner", false,
     [](Hand& h) {
       h.holder(BlockKind::plain, [&h] {
         h.node(InlineKind::extension, 3, h.extension("orvex.ravlin.html"));
         h.node(InlineKind::extension, 2, h.extension("orvex.ravlin.html"));
         h.word("x");
       });
     }},
    // Depth, against max_depth 2.
    {"quote > quote > paragraph at max_depth 2", true,
     [](Hand& h) {
       h.limits.max_depth = 2;
       h.block(BlockKind::quote, 3);
       h.block(BlockKind::quote, 2);
       h.holder(BlockKind::paragraph);
     }},
    {"quote > quote > quote > paragraph at max_depth 2", false,
     [](Hand& h) {
       h.limits.max_depth = 2;
       h.block(BlockKind::quote, 4);
       h.block(BlockKind::quote, 3);
       h.block(BlockKind::quote, 2);
       h.holder(BlockKind::paragraph);
     }},
    {"inline containers three deep at max_depth 2", false,
     [](Hand& h) {
       h.limits.max_depth = 2;
       h.holder(BlockKind::plain, [&h] {
         h.node(InlineKind::strong, 4);
         h.node(InlineKind::emphasis, 3);
         h.node(InlineKind::span, 2);
         h.word("x");
       });
     }},
    // Other ranges and indices of the view.
    {"note body with a misplaced kind", false,
     [](Hand& h) {
       h.holder(BlockKind::paragraph);
       h.block(BlockKind::table_row);
       h.rootSet = true;
       h.root = {0, 1};
       ASSERT_TRUE(h.doc.blockRanges.push(BlockRange{1, 1}).ok());
     }},
    {"root past the block list", false,
     [](Hand& h) {
       h.rootSet = true;
       h.root = {0, 1};
     }},
    {"metadata map index out of range", false, [](Hand& h) { h.doc.metadataMaps.truncate(0); }},
    // Budgets.
    {"text pool of exactly max_decoded_text_bytes", true,
     [](Hand& h) {
       h.limits.max_decoded_text_bytes = 4;
       h.text("abcd");
     }},
    {"text pool one byte over", false,
     [](Hand& h) {
       h.limits.max_decoded_text_bytes = 4;
       h.text("abcde");
     }},
    {"text pool not UTF-8", false, [](Hand& h) { h.text("\xC3("); }},
    {"nodes over max_nodes", false,
     [](Hand& h) {
       h.limits.max_nodes = 2;
       h.holder(BlockKind::paragraph, [&h] { h.word("a"); });
       h.block(BlockKind::thematic_break);
     }},
    {"nodes no view reaches are not counted", true,
     [](Hand& h) {
       h.limits.max_nodes = 2;
       h.holder(BlockKind::paragraph, [&h] { h.word("a"); });
       h.block(BlockKind::thematic_break);
       h.rootSet = true;
       h.root = {0, 1};
     }},
    // Facets.
    {"facet links on nodes 0 and 1", true,
     [](Hand& h) {
       h.block(BlockKind::thematic_break);
       h.block(BlockKind::thematic_break);
       h.facet(0, 0);
       h.facet(1, 1);
     }},
    {"facet links 1, 1", false,
     [](Hand& h) {
       h.block(BlockKind::thematic_break);
       h.block(BlockKind::thematic_break);
       h.facet(1, 0);
       h.facet(1, 1);
     }},
    {"facet link past the block list", false, [](Hand& h) { h.facet(0, 0); }},
    {"facet reference to a key without rows", false,
     [](Hand& h) {
       h.block(BlockKind::thematic_break);
       h.facet(0, 0);
       h.doc.provenanceFacets[0].key = 1;
     }},
    {"two revision rows of key 7", true,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.revisionFacets.push(RevisionFacet{7, {}, {}, {}, RevisionKind::comment}).ok());
       ASSERT_TRUE(h.doc.revisionFacets.push(RevisionFacet{7, {}, {}, {}, RevisionKind::insertion}).ok());
     }},
    {"two style rows of key 7", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.styleFacets.push(StyleFacet{7, {}, {}, {}, {}, TextDirection::ltr}).ok());
       ASSERT_TRUE(h.doc.styleFacets.push(StyleFacet{7, {}, {}, {}, {}, TextDirection::rtl}).ok());
     }},
    {"grid row spanning no rows", false,
     [](Hand& h) {
       GridFacet g;
       g.merge_rows = 0;
       ASSERT_TRUE(h.doc.gridFacets.push(g).ok());
     }},
    {"facet rows over max_facet_rows", false,
     [](Hand& h) {
       h.limits.max_facet_rows = 1;
       ASSERT_TRUE(h.doc.layoutFacets.push(LayoutFacet{}).ok());
       ASSERT_TRUE(h.doc.styleProperties.push(StyleProperty{}).ok());
     }},
    // Media.
    {"embedded medium with data", true, [](Hand& h) { h.media("image/png", "x"); }},
    {"embedded medium without data", false, [](Hand& h) { h.media("image/png", ""); }},
    {"medium with an empty MIME type", false, [](Hand& h) { h.media("", "x"); }},
    {"external medium with data", false, [](Hand& h) { h.media("image/png", "x", MediaResourceKind::external); }},
    {"media over max_resources", false,
     [](Hand& h) {
       h.limits.max_resources = 1;
       h.media("image/png", "x");
       h.media("image/png", "y");
     }},
    // Preservation records.
    {"preservation range past the records", false, [](Hand& h) { h.preservation = IndexRange{0, 1}; }},
    {"preserved plugin id outside the pool", false,
     [](Hand& h) {
       ASSERT_TRUE(h.doc.preservationRecords.push(PreservationRecord{{0, 3}, 1, {0, 0}}).ok());
     }},
};

TEST(ValidateTree, RefusesEachInvalidTreeAndAcceptsTheValidOnes) {
  for (const Case& c : kCases) {
    Hand h;
    c.build(h);
    Status status = h.validate();
    if (c.valid) {
      EXPECT_TRUE(status.ok()) << c.name;
    } else {
      EXPECT_EQ(status.error(), Error::InvalidDocument) << c.name;
    }
  }
}

// Nesting at the depth hard cap is walked with the fixed stacks, not the
// call stack; one more level is refused.
TEST(ValidateTree, WalksNestingAtTheDepthCapWithoutRecursion) {
  for (uint32_t depth : {kMaxBuilderDepth, kMaxBuilderDepth + 1}) {
    Hand h;
    h.limits.max_depth = kMaxBuilderDepth;
    for (uint32_t i = 0; i < depth; ++i) h.block(BlockKind::quote, depth - i + 1);
    h.holder(BlockKind::paragraph, [&h] {
      for (uint32_t i = 0; i < kMaxBuilderDepth; ++i) h.node(InlineKind::emphasis, kMaxBuilderDepth - i + 1);
      h.word("deep");
    });
    Status status = h.validate();
    if (depth == kMaxBuilderDepth) {
      EXPECT_TRUE(status.ok());
    } else {
      EXPECT_EQ(status.error(), Error::InvalidDocument);
    }
  }
}

// Rows of cells, each empty or holding one plain leaf, are checked as a
// whole. Every way such a cell or its leaf can be wrong is refused, and
// cells of other shapes still reach the general walk.
TEST(ValidateTree, ChecksCellsOfOnePlainLeafLikeAnyOtherBlock) {
  struct CellCase {
    const char* name;
    bool valid;
    std::function<void(Hand&)> change;  // runs before the second cell's leaf is added
    std::function<void(Hand&)> leaf;    // the second cell's inlines
    const char* third = "c";            // the third cell's word, checked after the second cell's words
  };
  const auto words = [](Hand& h) {
    h.word("a");
    h.node(InlineKind::space);
    h.word("b");
  };
  const auto none = [](Hand&) {};
  const CellCase cases[] = {
      {"cells as a reader makes them", true, none, words},
      {"leaf of a word, a soft break and a word", true, none,
       [](Hand& h) {
         h.word("a");
         h.node(InlineKind::soft_break);
         h.word("b");
       }},
      {"leaf holding an emphasis", true, none,
       [](Hand& h) {
         h.node(InlineKind::emphasis, 2);
         h.word("a");
       }},
      {"two words in a row", false, none,
       [](Hand& h) {
         h.word("a");
         h.word("b");
       }},
      {"word with a space byte", false, none, [](Hand& h) { h.word("a b"); }},
      {"space with a payload", false, none, [](Hand& h) { h.node(InlineKind::space, 1, 1); }},
      {"word of a span past the list", false, none, [](Hand& h) { h.node(InlineKind::text, 1, 99); }},
      {"word of a span past the pool", false, none,
       [](Hand& h) {
         ASSERT_TRUE(h.doc.textSpans.push(TextRef{0, 999}).ok());
         h.node(InlineKind::text, 1, static_cast<uint32_t>(h.doc.textSpans.size() - 1));
       }},
      {"inline kind beyond the table", false, none, [](Hand& h) { h.node(static_cast<InlineKind>(200)); }},
      {"word with attributes past the list", false, none,
       [](Hand& h) { ASSERT_TRUE(h.doc.inlines.append(InlineKind::text, 0, 5, 1).ok()); }},
      {"inline of subtree size 2 as the last", false, none, [](Hand& h) { h.node(InlineKind::space, 2); }},
      {"frame of a filled cell at max_depth", false, [](Hand& h) { h.limits.max_depth = 3; }, words},
      {"max_nodes one below the reachable nodes", false, [](Hand& h) { h.limits.max_nodes = 11; }, words},
      {"max_nodes at the reachable nodes", true, [](Hand& h) { h.limits.max_nodes = 12; }, words},
      {"word with a space byte in the cell after a filled one", false, none, words, "c d"},
      {"word with a line break in the cell after a filled one", false, none, words, "c\n"},
  };
  for (const CellCase& c : cases) {
    Hand h;
    ASSERT_TRUE(h.doc.tableColumns.push(IndexRange{0, 0}).ok());
    ASSERT_TRUE(h.doc.tableBodies.push(TableBodyRecord{}).ok());
    ASSERT_TRUE(h.doc.tableCells.push(TableCellRecord{}).ok());
    h.block(BlockKind::table, 8);
    h.block(BlockKind::table_body, 7);
    h.block(BlockKind::table_row, 6);
    h.block(BlockKind::table_cell);  // empty
    h.block(BlockKind::table_cell, 2);
    c.change(h);
    h.holder(BlockKind::plain, [&] { c.leaf(h); });
    h.block(BlockKind::table_cell, 2);
    h.holder(BlockKind::plain, [&h, &c] { h.word(c.third); });
    Status status = h.validate();
    EXPECT_EQ(status.ok(), c.valid) << c.name;
  }
  // Changes to one block of a valid row, each refused. Attributes past the
  // list are made with the row, since a column can only be given them then.
  struct Break {
    const char* name;
    std::function<void(Hand&)> change;
    uint32_t cellAttrs = kNone;
    uint32_t leafAttrs = kNone;
    bool setsPayload = false;  // only a column that is an array takes the change
  };
  const Break breaks[] = {
      {"cell with attributes past the list", [](Hand&) {}, 0, kNone},
      {"leaf with attributes past the list", [](Hand&) {}, kNone, 0},
      {"empty cell's record past the list", [](Hand& h) { EXPECT_TRUE(h.doc.blocks.setPayload(3, 2).ok()); }, kNone,
       kNone, true},
      {"filled cell's record past the list", [](Hand& h) { EXPECT_TRUE(h.doc.blocks.setPayload(4, 2).ok()); }, kNone,
       kNone, true},
      {"empty cell with inlines", [](Hand& h) { h.doc.blocks.setInlines(3, {0, 1}); }},
      {"filled cell with inlines", [](Hand& h) { h.doc.blocks.setInlines(4, {0, 1}); }},
      {"leaf with a payload", [](Hand& h) { EXPECT_TRUE(h.doc.blocks.setPayload(5, 1).ok()); }, kNone, kNone, true},
      {"leaf's inlines past the list", [](Hand& h) { h.doc.blocks.setInlines(5, {0, 99}); }},
      {"leaf of subtree size 2", [](Hand& h) { h.doc.blocks.setSubtreeSize(5, 2); }},
      {"leaf of a kind a cell cannot hold", [](Hand& h) { h.doc.blocks.setKind(5, BlockKind::table_row); }},
      {"cell reaching past its row", [](Hand& h) { h.doc.blocks.setSubtreeSize(6, 3); }},
      {"cell of subtree size 0", [](Hand& h) { h.doc.blocks.setSubtreeSize(3, 0); }},
      {"cell directly in the body", [](Hand& h) { h.doc.blocks.setKind(2, BlockKind::table_cell); }},
  };
  // Each on a row whose block payloads are all 0 until the change, and on
  // one where a payload other than 0 makes the column an array at once.
  for (const Break& b : breaks) {
    for (uint32_t thirdRecord : {0u, 1u}) {
      if (thirdRecord == 0 && b.setsPayload) continue;
      Hand h;
      ASSERT_TRUE(h.doc.tableColumns.push(IndexRange{0, 0}).ok());
      ASSERT_TRUE(h.doc.tableBodies.push(TableBodyRecord{}).ok());
      ASSERT_TRUE(h.doc.tableCells.push(TableCellRecord{}).ok());
      ASSERT_TRUE(h.doc.tableCells.push(TableCellRecord{}).ok());
      h.block(BlockKind::table, 8);
      h.block(BlockKind::table_body, 7);
      h.block(BlockKind::table_row, 6);
      h.block(BlockKind::table_cell);
      h.block(BlockKind::table_cell, 2, 0, {}, b.cellAttrs);
      h.block(BlockKind::plain, 1, 0, {0, 1}, b.leafAttrs);
      h.word("a");
      h.block(BlockKind::table_cell, 2, thirdRecord);
      h.holder(BlockKind::plain, [&h] { h.word("c"); });
      if (b.cellAttrs == kNone && b.leafAttrs == kNone) {
        ASSERT_TRUE(h.validate().ok()) << b.name;
      }
      b.change(h);
      EXPECT_EQ(h.validate().error(), Error::InvalidDocument) << b.name << " third record " << thirdRecord;
    }
  }
}

// Words are checked several bytes at a time: a break byte counts at every
// position of a word of any length, whether the word ends the pool or is
// followed by more text, and the pool bytes after a word never count.
TEST(ValidateTree, FindsBreakBytesAtEveryPositionOfAWordAndNoneAfterIt) {
  const char kBreaks[] = {' ', '\t', '\n', '\r'};
  for (uint32_t length = 1; length <= 20; ++length) {
    for (uint32_t at = 0; at <= length; ++at) {  // at == length: a clean word
      for (bool endsPool : {false, true}) {
        Hand h;
        std::string word(length, 'w');
        word[0] = '\x01';  // control bytes other than the four are allowed
        if (at < length) word[at] = kBreaks[at % 4];
        h.holder(BlockKind::plain, [&h, &word] { h.word(word); });
        if (!endsPool) h.text(" \t\n\r                  ");
        Status status = h.validate();
        EXPECT_EQ(status.ok(), at == length) << "length " << length << " break at " << at << " ends pool " << endsPool;
      }
    }
  }
}

// Documents large enough to be cut into many pieces, each broken at every
// node in turn: wherever the fault lies (a later piece, a piece's first
// node, a subtree a cut would straddle, a word whose payload a piece must
// find from its position, the node budget), the verdict is the one walk's.
// Hand::validate compares every split with the walk on one thread.
struct Layout {
  const char* name;
  // Builds a valid document of `n` units; unit `broken` (or none past n)
  // carries the fault `fault` names.
  std::function<void(Hand&, uint32_t n, uint32_t broken, int fault)> build;
  int faults;  // fault 0 .. faults-1
  int harmless = -1;  // a fault that leaves the document valid
};

// A paragraph of three words; fault 1: two words in a row, fault 2: a word
// with a space byte, fault 3: a paragraph of subtree size 2 (a subtree
// straddling the next unit).
void paragraph(Hand& h, int fault) {
  h.holder(BlockKind::paragraph, [&h, fault] {
    h.word("a");
    if (fault != 1) h.node(InlineKind::space);
    h.word(fault == 2 ? "b c" : "b");
    h.node(InlineKind::soft_break);
    h.word("d");
  });
  if (fault == 3) h.doc.blocks.setSubtreeSize(h.doc.blocks.size() - 1, 2);
}

// A row of three cells holding a word each (the middle one empty when
// `empty`); fault 1: a word with a space byte, fault 2: a cell directly in
// the body, fault 3: a cell reaching past its row.
void row(Hand& h, int fault, bool empty) {
  const uint32_t r = h.block(BlockKind::table_row, empty ? 6 : 7);
  for (uint32_t c = 0; c < 3; ++c) {
    if (empty && c == 1) {
      h.block(BlockKind::table_cell);
      continue;
    }
    const uint32_t cell = h.block(BlockKind::table_cell, 2);
    h.holder(BlockKind::plain, [&h, fault, c] { h.word(fault == 1 && c == 2 ? "x y" : "x"); });
    if (fault == 3 && c == 2) h.doc.blocks.setSubtreeSize(cell, 3);
  }
  if (fault == 2) h.doc.blocks.setKind(r, BlockKind::table_cell);
}

void table(Hand& h, uint32_t rows, uint32_t broken, int fault) {
  ASSERT_TRUE(h.doc.tableColumns.push(IndexRange{0, 0}).ok());
  ASSERT_TRUE(h.doc.tableBodies.push(TableBodyRecord{}).ok());
  ASSERT_TRUE(h.doc.tableCells.push(TableCellRecord{}).ok());
  const uint32_t t = h.block(BlockKind::table, 1);
  const uint32_t head = h.block(BlockKind::table_head, 1);
  row(h, 0, false);
  h.doc.blocks.setSubtreeSize(head, h.doc.blocks.size() - head);
  const uint32_t body = h.block(BlockKind::table_body, 1);
  for (uint32_t i = 0; i < rows; ++i) row(h, i == broken ? fault : 0, i % 3 == 1);
  h.doc.blocks.setSubtreeSize(body, h.doc.blocks.size() - body);
  h.doc.blocks.setSubtreeSize(t, h.doc.blocks.size() - t);
}

const Layout kLayouts[] = {
    {"paragraphs", [](Hand& h, uint32_t n, uint32_t broken, int fault) {
       for (uint32_t i = 0; i < n; ++i) paragraph(h, i == broken ? fault : 0);
     }, 4},
    // Quotes of two paragraphs between paragraphs: cuts by node count fall
    // inside them. Fault 4: a list_item in place of a paragraph.
    {"quotes between paragraphs", [](Hand& h, uint32_t n, uint32_t broken, int fault) {
       for (uint32_t i = 0; i < n; ++i) {
         const int f = i == broken ? fault : 0;
         if (i % 2 == 0) {
           if (f == 4) {
             h.block(BlockKind::list_item);
           } else {
             paragraph(h, f);
           }
           continue;
         }
         h.block(BlockKind::quote, 3);
         paragraph(h, 0);
         if (f == 4) {
           h.block(BlockKind::list_item);
         } else {
           paragraph(h, f);
         }
       }
     }, 5},
    // One table, as CSV and spreadsheets give: the rows of its body are cut.
    {"table", [](Hand& h, uint32_t n, uint32_t broken, int fault) { table(h, n, broken, fault); }, 4},
    // Paragraphs in an extension block, with an extension of the same owner
    // (fault 4, refused) or another owner (fault 5, accepted) among them.
    {"extension", [](Hand& h, uint32_t n, uint32_t broken, int fault) {
       const uint32_t outer = h.block(BlockKind::extension, 1, h.extension("orvex.ravlin.html"));
       for (uint32_t i = 0; i < n; ++i) {
         const int f = i == broken ? fault : 0;
         if (f == 4 || f == 5) {
           h.block(BlockKind::extension, 2, h.extension(f == 4 ? "orvex.ravlin.html" : "orvex.ravlin.rst"));
           paragraph(h, 0);
           continue;
         }
         paragraph(h, f);
       }
       h.doc.blocks.setSubtreeSize(outer, h.doc.blocks.size() - outer);
     }, 6, 5},
    // Words whose payloads are shifted from their ranks: a span no word
    // uses comes before every fourth paragraph.
    {"shifted word payloads", [](Hand& h, uint32_t n, uint32_t broken, int fault) {
       for (uint32_t i = 0; i < n; ++i) {
         if (i % 4 == 0) {
           ASSERT_TRUE(h.doc.textSpans.push(h.text("meta data")).ok());
         }
         paragraph(h, i == broken ? fault : 0);
       }
     }, 4},
};

TEST(ValidateSplit, GivesTheOneWalksVerdictWhereverTheFaultLies) {
  constexpr uint32_t kUnits = 12;
  for (const Layout& layout : kLayouts) {
    for (int fault = 0; fault < layout.faults; ++fault) {
      for (uint32_t broken = 0; broken < kUnits; ++broken) {
        Hand h;
        layout.build(h, kUnits, broken, fault);
        const bool valid = fault == 0 || fault == layout.harmless;
        EXPECT_EQ(h.validate().ok(), valid) << layout.name << " fault " << fault << " in unit " << broken;
        if (fault == 0) break;
      }
    }
  }
}

// The node budget is one sum over all pieces: exactly the reachable nodes
// pass, one fewer fails, however the tree is cut.
TEST(ValidateSplit, HoldsTheNodeBudgetAsOneSum) {
  for (const Layout& layout : kLayouts) {
    Hand count;
    layout.build(count, 12, UINT32_MAX, 0);
    const uint64_t nodes = uint64_t{count.doc.blocks.size()} + count.doc.inlines.size();
    for (uint64_t budget : {nodes - 1, nodes}) {
      Hand h;
      h.limits.max_nodes = budget;
      layout.build(h, 12, UINT32_MAX, 0);
      EXPECT_EQ(h.validate().ok(), budget == nodes) << layout.name << " budget " << budget;
    }
  }
}

// The pool's UTF-8 is cut between characters: text of one- to four-byte
// characters, cut in many places, is valid, and one bad byte anywhere is
// found by whichever piece holds it, whether or not a cut lands near it.
TEST(ValidateSplit, FindsABadByteAnywhereInThePool) {
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e acute, euro, a face
  std::string pool;
  for (int i = 0; i < 6; ++i) pool += unit;
  const char kBad[] = {'\x80', '\xBF', '\xC3', '\xF0', '\xFF'};
  for (size_t at = 0; at <= pool.size(); ++at) {
    for (char bad : kBad) {
      std::string text = pool;
      if (at < pool.size()) text[at] = bad;
      Hand h;
      h.text(text);
      // Hand::validate holds every split to the one walk's verdict; some
      // of the changed texts are still valid, but none with a 0xFF byte.
      const bool ok = h.validate().ok();
      if (at == pool.size() || bad == '\xFF') {
        EXPECT_EQ(ok, at == pool.size()) << "0xFF at " << at;
      }
      if (at == pool.size()) break;
    }
  }
  // A run of continuation bytes longer than a character can have, where
  // no cut can be placed.
  Hand h;
  h.text("abc" + std::string(9, '\x80') + "def");
  EXPECT_FALSE(h.validate().ok());
}

TEST(ValidateReport, InvalidTreeReportCarriesTheFixedTexts) {
  Report r = invalidDocumentTreeReport("core.pipeline");
  EXPECT_EQ(r.code, "core.invalid-document-tree");
  EXPECT_EQ(r.title, "PLUGIN PRODUCED AN INVALID TREE");
  EXPECT_EQ(r.problem,
            "A reader or filter produced a document tree that violates a structural invariant. This is an "
            "implementation bug, not evidence that the source document is malformed.");
  EXPECT_EQ(r.consequence, "The conversion stopped and no output file was created.");
  EXPECT_EQ(r.location.kind, LocationKind::Logical);
  EXPECT_EQ(r.location.text, "core.pipeline");
  ASSERT_EQ(r.directions.size(), 1u);
  EXPECT_EQ(r.directions[0].title, "Report this");
  EXPECT_EQ(r.directions[0].explanation,
            "Keep the input file and report this with the ravlin version and the input that triggered it; the "
            "validator caught it before any output was written.");
  EXPECT_EQ(r.severity, Severity::Error);
  EXPECT_EQ(r.exitClass, ExitClass::Conversion);
  Arena arena;
  ReportCollector collector(arena, 4, 16);
  EXPECT_TRUE(collector.addReport(r).ok());
}

}  // namespace
}  // namespace ravlin
