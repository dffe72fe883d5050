/*
 * Exercises runTreeFilters, which passes a sealed DocumentView through registered TreeFilter
 * callbacks and returns a rebuilt view. Sealed builds and seals content. Script turns test lambdas
 * into a TreeFilter that records its calls. Filters loads a registry and runs the stage with a
 * ReportCollector. Results are checked by rendering the tree as text, by comparing snapshots of
 * every Document list length, and by reading facet links and metadata. Tests cover keep, drop,
 * unwrap, replace, queued edits, rollback on errors and failed allocations, node and depth limits,
 * and a death check.
 */
#include "document/tree_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/builder.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Every list of the Document, named here independently of the stage: a list
// added to the Document must be added to the stage's snapshot and here.
static_assert(sizeof(Document) == 2096, "a new Document list must join the tree-filter snapshot and allLengths");

// Lengths in a fixed order: two snapshots compared with == show that a pass added nothing, or that
// a failure rolled everything back.
std::vector<size_t> allLengths(const Document& d) {
  return {d.blocks.size(),           d.inlines.size(),          d.textPool.size(),
          d.preservationData.size(), d.attributes.size(),       d.classRefs.size(),
          d.attrPairs.size(),        d.textSpans.size(),        d.codeTexts.size(),
          d.rawRecords.size(),       d.mathRecords.size(),      d.headingLevels.size(),
          d.listStyles.size(),       d.tableColumns.size(),     d.tableBodies.size(),
          d.tableCells.size(),       d.columnAlignments.size(), d.linkTargets.size(),
          d.citations.size(),        d.citationGroups.size(),   d.blockRanges.size(),
          d.inlineRanges.size(),     d.extensions.size(),       d.blockFacetLinks.size(),
          d.inlineFacetLinks.size(), d.facetRefs.size(),        d.provenanceFacets.size(),
          d.styleFacets.size(),      d.styleProperties.size(),  d.layoutFacets.size(),
          d.gridFacets.size(),       d.revisionFacets.size(),   d.mediaResources.size(),
          d.resourceData.size(),     d.metadataValues.size(),   d.metadataEntries.size(),
          d.metadataMaps.size(),     d.metadataArrays.size(),   d.arrayItems.size(),
          d.integers.size(),         d.floats.size(),           d.preservationRecords.size()};
}

// A sealed document built through the builder, as the driver hands it on.
struct Sealed {
  // arena is built from backing before doc, which allocates from it.
  explicit Sealed(const Allocator& backing = generalAllocator()) : arena(backing), doc(arena) {}

  // Seals content written through a fresh builder and requires the view to validate, so every test
  // starts from a valid tree. Limits set on the fixture beforehand apply to both steps.
  void build(const std::function<void(DocumentBuilder&)>& content) {
    DocumentBuilder b;
    initDocumentBuilder(b, arena, doc, limits);
    content(b);
    auto sealed = sealDocument(b);
    ASSERT_TRUE(sealed.ok());
    view = *sealed;
    ASSERT_TRUE(validateDocument(view, limits).ok());
  }

  Arena arena;
  Document doc;
  // Tests may change these before build; Filters also copies them into the run's settings.
  Limits limits;
  DocumentView view;
};

// Returns the leaf's block index, and allows other leaf kinds than paragraph. openLeaf's result is
// dereferenced without a check.
uint32_t paragraph(DocumentBuilder& b, std::string_view text, BlockKind kind = BlockKind::paragraph) {
  uint32_t leaf = *openLeaf(b, kind, 0);
  EXPECT_TRUE(appendText(b, text).ok());
  closeBlock(b, leaf);
  return leaf;
}

// The tree as text: blocks by kind name with children in (), inline content
// in [], words as themselves. Test documents are small, so recursion is fine.
std::string renderInlines(const Document& d, uint32_t first, uint32_t end) {
  // Steps between siblings by subtree size: a node at i with size s owns i+1 through i+s-1, so its
  // children render recursively over that span. For example, an emphasis at 2 with size 2 covers
  // only its text at 3.
  std::string out;
  for (uint32_t i = first; i < end; i += d.inlines.subtreeSize(i)) {
    InlineKind k = d.inlines.kind(i);
    if (k == InlineKind::text) {
      out += d.text(d.textSpans[d.inlines.payload(i)]);
    } else if (k == InlineKind::space) {
      out += " ";
    } else {
      out += std::string(inlineKindName(k)) + "(" + renderInlines(d, i + 1, i + d.inlines.subtreeSize(i)) + ")";
    }
  }
  return out;
}

// Uses the same stepping. An inline-holding block prints its inline range in brackets; any other
// block prints children in parentheses only when its subtree size exceeds 1, so a thematic break
// is just its name.
std::string renderBlocks(const Document& d, uint32_t first, uint32_t end) {
  std::string out;
  for (uint32_t j = first; j < end; j += d.blocks.subtreeSize(j)) {
    if (!out.empty()) out += " ";
    out += blockKindName(d.blocks.kind(j));
    InlineRange inl = d.blocks.inlines(j);
    if (blockKindRow(d.blocks.kind(j)).category == BlockCategory::inlineHolder) {
      out += "[" + renderInlines(d, inl.first, inl.first + inl.count) + "]";
    } else if (d.blocks.subtreeSize(j) > 1) {
      out += "(" + renderBlocks(d, j + 1, j + d.blocks.subtreeSize(j)) + ")";
    }
  }
  return out;
}

std::string render(const DocumentView& v) { return renderBlocks(*v.document, v.root.first, v.root.first + v.root.count); }

// A filter whose callbacks are test lambdas; it records what it was called for.
struct Script {
  // Optional reactions; when unset, a call is only recorded and the result is left as received.
  std::function<void(FilterResult&, TreeFilterContext&, uint32_t)> onBlock;
  std::function<void(FilterResult&, TreeFilterContext&, uint32_t)> onInline;
  std::vector<uint32_t> blockCalls;
  std::vector<uint32_t> inlineCalls;
  // The context's ancestor kinds at each block call, one vector per entry in blockCalls.
  std::vector<std::vector<BlockKind>> ancestors;

  // The filter's state points back at this Script, so the Script must outlive every run that uses
  // it. Empty kind spans visit every kind, as the tests comparing f.filter() with kEmphasisOnly
  // show.
  TreeFilter filter(std::span<const BlockKind> blockKinds = {}, std::span<const InlineKind> inlineKinds = {}) {
    TreeFilter f;
    f.state = this;
    f.blockKinds = blockKinds;
    f.inlineKinds = inlineKinds;
    f.onBlock = [](FilterResult& r, const TreeFilter& self, TreeFilterContext& c, uint32_t node) {
      auto* s = static_cast<Script*>(self.state);
      s->blockCalls.push_back(node);
      s->ancestors.emplace_back(c.ancestors.begin(), c.ancestors.end());
      if (s->onBlock) s->onBlock(r, c, node);
    };
    f.onInline = [](FilterResult& r, const TreeFilter& self, TreeFilterContext& c, uint32_t node) {
      auto* s = static_cast<Script*>(self.state);
      s->inlineCalls.push_back(node);
      if (s->onInline) s->onInline(r, c, node);
    };
    return f;
  }
};

struct Filters {
  explicit Filters(Sealed& s) : sealed(s), collector(s.arena, 4, 16384) {}
  // Refills the registry from slot 0 on each call, so one Filters object can run again with other
  // filters.
  Result<DocumentView> operator()(std::initializer_list<TreeFilter> filters) {
    registry.count = 0;
    for (const TreeFilter& f : filters) registry.slots[registry.count++] = f;
    ConversionSettings settings;
    settings.limits = sealed.limits;
    settings.filters = &registry;
    return runTreeFilters(sealed.arena, settings, "in.md", "markdown", sealed.view, collector);
  }
  // True when any collected group's report has code and, if location is non-empty, that location
  // text.
  bool hasReport(std::string_view code, std::string_view location = {}) const {
    for (size_t i = 0; i < collector.groupCount(); ++i) {
      const Report& r = collector.group(i).report;
      if (r.code == code && (location.empty() || r.location.text == location)) return true;
    }
    return false;
  }
  Sealed& sealed;
  ReportCollector collector;
  FilterRegistry registry;
};

constexpr BlockKind kQuoteOnly[] = {BlockKind::quote};
constexpr InlineKind kEmphasisOnly[] = {InlineKind::emphasis};

// A null registry pointer and an empty registry both mean no work: the same root comes back and no
// list grows.
TEST(TreeFilterStage, WithoutFiltersTheViewComesBackUnchanged) {
  Sealed s;
  s.build([](DocumentBuilder& b) { paragraph(b, "a"); });
  const std::vector<size_t> before = allLengths(s.doc);
  ConversionSettings settings;
  ReportCollector collector(s.arena, 4, 16);
  const FilterRegistry empty;
  for (const FilterRegistry* registry : {static_cast<const FilterRegistry*>(nullptr), &empty}) {
    settings.filters = registry;
    auto out = runTreeFilters(s.arena, settings, "in.md", "markdown", s.view, collector);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->root, s.view.root);
    EXPECT_EQ(allLengths(s.doc), before);
  }
}

// A quote holding a paragraph, then a paragraph. With no action set, blocks 0, 1 and 2 are visited
// in order, and the quote is the only ancestor of block 1. Since nothing changed, the stage
// returns the same root and metadata and appends nothing.
TEST(TreeFilterStage, KeepingEverythingVisitsEachNodeAndChangesNothing) {
  Sealed s;
  s.build([](DocumentBuilder& b) {
    uint32_t q = *openBlock(b, BlockKind::quote, 0);
    uint32_t leaf = *openLeaf(b, BlockKind::paragraph, 0);
    ASSERT_TRUE(appendText(b, "a ").ok());
    uint32_t em = *openInline(b, InlineKind::emphasis, 0);
    ASSERT_TRUE(appendText(b, "b").ok());
    closeInline(b, em);
    closeBlock(b, leaf);
    closeBlock(b, q);
    paragraph(b, "c");
  });
  const std::vector<size_t> before = allLengths(s.doc);
  Script keep;
  Filters run(s);
  auto out = run({keep.filter()});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->root, s.view.root);
  EXPECT_EQ(out->metadata, s.view.metadata);
  EXPECT_EQ(allLengths(s.doc), before);
  EXPECT_EQ(keep.blockCalls, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(keep.ancestors[1], (std::vector<BlockKind>{BlockKind::quote}));
  EXPECT_TRUE(keep.ancestors[2].empty());
  EXPECT_EQ(keep.inlineCalls.size(), 5u);  // a, space, emphasis, b, c
}

// Dropping every block still succeeds, with a root of count 0.
TEST(TreeFilterEdits, DroppingTheOnlyBlockLeavesAnEmptyRoot) {
  Sealed s;
  s.build([](DocumentBuilder& b) { paragraph(b, "only"); });
  Script drop;
  drop.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t) { r.action = FilterAction::drop; };
  Filters run(s);
  auto out = run({drop.filter()});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->root.count, 0u);
  EXPECT_EQ(render(*out), "");
}

// Only quotes are unwrapped. Its children move up beside its siblings, and the quote's own
// provenance link (key 0) goes with it. Two links remain: b at root position 1 with key 1 and d at
// 3 with key 2. The first reference points at the first new link.
TEST(TreeFilterEdits, UnwrappingAQuoteMovesItsChildrenAndTheirFacetLinks) {
  Sealed s;
  uint32_t quote = 0, b1 = 0, d1 = 0;
  s.build([&](DocumentBuilder& b) {
    paragraph(b, "a");
    quote = *openBlock(b, BlockKind::quote, 0);
    b1 = paragraph(b, "b");
    paragraph(b, "c");
    closeBlock(b, quote);
    d1 = paragraph(b, "d");
    const ProvenanceInput p{"orvex.ravlin.test", "m", 0, 1, "", Confidence::exact};
    ASSERT_TRUE(attachProvenance(b, quote, p).ok());  // key 0
    ASSERT_TRUE(attachProvenance(b, b1, p).ok());     // key 1
    ASSERT_TRUE(attachLayout(b, d1, LayoutInput{}).ok());  // key 2
  });
  Script unwrap;
  unwrap.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t) { r.action = FilterAction::unwrap; };
  Filters run(s);
  auto out = run({unwrap.filter(kQuoteOnly)});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(render(*out), "paragraph[a] paragraph[b] paragraph[c] paragraph[d]");
  const Document& d = s.doc;
  ASSERT_EQ(out->blockFacetRange.count, 2u);
  const FacetLink& toB = d.blockFacetLinks[out->blockFacetRange.first];
  const FacetLink& toD = d.blockFacetLinks[out->blockFacetRange.first + 1];
  EXPECT_EQ(toB.node, out->root.first + 1);
  EXPECT_EQ(toB.key, 1u);
  EXPECT_EQ(toD.node, out->root.first + 3);
  EXPECT_EQ(toD.key, 2u);
  ASSERT_EQ(out->facetRefRange.count, 2u);
  EXPECT_EQ(d.facetRefs[out->facetRefRange.first], out->blockFacetRange.first);
}

TEST(TreeFilterEdits, OneInlineKindVisitsInsideADroppedInline) {
  // Inline positions: text x at 0, space at 1, outer emphasis at 2, y at 3, inner emphasis at 4, z
  // at 5.
  auto build = [](DocumentBuilder& b) {
    uint32_t leaf = *openLeaf(b, BlockKind::paragraph, 0);
    ASSERT_TRUE(appendText(b, "x ").ok());
    uint32_t outer = *openInline(b, InlineKind::emphasis, 0);
    ASSERT_TRUE(appendText(b, "y").ok());
    uint32_t inner = *openInline(b, InlineKind::emphasis, 0);
    ASSERT_TRUE(appendText(b, "z").ok());
    closeInline(b, inner);
    closeInline(b, outer);
    closeBlock(b, leaf);
  };
  // Node 2 is the outer emphasis.
  auto dropFirst = [](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node == 2) r.action = FilterAction::drop;
  };
  {
    Sealed s;
    s.build(build);
    Script f;
    f.onInline = dropFirst;
    Filters run(s);
    auto out = run({f.filter({}, kEmphasisOnly)});
    ASSERT_TRUE(out.ok());
    // Restricted to emphasis, the walk still reaches the inner emphasis at 4 inside the dropped
    // one, yet the output loses both.
    EXPECT_EQ(f.inlineCalls, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(render(*out), "paragraph[x ]");
  }
  {
    // With every kind of interest, a drop skips the dropped subtree.
    Sealed s;
    s.build(build);
    Script f;
    f.onInline = dropFirst;
    Filters run(s);
    ASSERT_TRUE(run({f.filter()}).ok());
    // Nothing follows the outer emphasis, so the calls end at 2.
    EXPECT_EQ(f.inlineCalls, (std::vector<uint32_t>{0, 1, 2}));
  }
}

// Only the emphasis is unwrapped: its text a moves into strong ahead of the space and b.
TEST(TreeFilterEdits, UnwrapsAnInlineAndRewritesAroundIt) {
  Sealed s;
  s.build([](DocumentBuilder& b) {
    uint32_t leaf = *openLeaf(b, BlockKind::paragraph, 0);
    uint32_t strong = *openInline(b, InlineKind::strong, 0);
    uint32_t em = *openInline(b, InlineKind::emphasis, 0);
    ASSERT_TRUE(appendText(b, "a").ok());
    closeInline(b, em);
    ASSERT_TRUE(appendText(b, " b").ok());
    closeInline(b, strong);
    closeBlock(b, leaf);
  });
  Script f;
  f.onInline = [](FilterResult& r, TreeFilterContext&, uint32_t) { r.action = FilterAction::unwrap; };
  Filters run(s);
  auto out = run({f.filter({}, kEmphasisOnly)});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(render(*out), "paragraph[strong(a b)]");
}

// A filter that builds its own content: a heading gets a new level and an
// id in one pass (both edits apply), a paragraph becomes a thematic break.
TEST(TreeFilterEdits, AppliesPayloadAttributeAndRunReplacements) {
  Sealed s;
  s.build([](DocumentBuilder& b) {
    uint32_t h = *openHeading(b, 1);
    ASSERT_TRUE(appendText(b, "Title").ok());
    closeBlock(b, h);
    paragraph(b, "gone");
    paragraph(b, "kept");
  });
  Script f;
  // For the heading, the callback pushes new level and Attributes rows itself, then queues two
  // edits on the same node using the new row indices. For block 1 it appends a one-node run,
  // queues replace_with_run over it, calls markReplaced and returns replaced; the death test shows
  // that replaced without the mark stops the process.
  f.onBlock = [](FilterResult& r, TreeFilterContext& c, uint32_t node) {
    Document& d = *c.document;
    if (d.blocks.kind(node) == BlockKind::heading) {
      uint32_t level = static_cast<uint32_t>(d.headingLevels.size());
      ASSERT_TRUE(d.headingLevels.push(2).ok());
      TextRef id{static_cast<uint32_t>(d.textPool.size()), 3};
      ASSERT_TRUE(d.textPool.append("top").ok());
      uint32_t attrs = static_cast<uint32_t>(d.attributes.size());
      ASSERT_TRUE(d.attributes.push(Attributes{id, {}, {}}).ok());
      ASSERT_TRUE(c.blockEdits.push(BlockEdit{node, level, 0, EditOp::set_payload}).ok());
      ASSERT_TRUE(c.blockEdits.push(BlockEdit{node, attrs, 0, EditOp::set_attributes}).ok());
    } else if (node == 1) {
      // The run starts at the old end of blocks and has length 1.
      uint32_t run = d.blocks.size();
      ASSERT_TRUE(d.blocks.append(BlockKind::thematic_break, 0, kNone, {}, 1).ok());
      ASSERT_TRUE(c.blockEdits.push(BlockEdit{node, run, 1, EditOp::replace_with_run}).ok());
      c.markReplaced(node);
      r.action = FilterAction::replaced;
    }
  };
  Filters run(s);
  auto out = run({f.filter()});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(render(*out), "heading[Title] thematic_break paragraph[kept]");
  const Document& d = s.doc;
  // The heading is again first in the new root, now with level 2 and the id top.
  BlockNodeView heading = viewBlockNode(d, out->root.first);
  EXPECT_EQ(heading.level, 2);
  ASSERT_NE(heading.attrs, kNone);
  EXPECT_EQ(d.text(d.attributes[heading.attrs].id), "top");
}

// The reader wrote title=Old and author=Ann; one call queues title=First, date=2024 and
// title=Second. Author stays, date is added, and title takes the last edit, Second. Entries come
// out in key order.
TEST(TreeFilterMetadata, EditsReplaceTheReaderEntryAndTheLastEditOfAKeyWins) {
  Sealed s;
  s.build([](DocumentBuilder& b) {
    ASSERT_TRUE(setMetadata(b, "title", "Old").ok());
    ASSERT_TRUE(setMetadata(b, "author", "Ann").ok());
    paragraph(b, "x");  // the walk calls the filter on it
  });
  Script f;
  bool once = false;
  // The guard keeps the edits to the first block call.
  f.onBlock = [&once](FilterResult&, TreeFilterContext& c, uint32_t) {
    if (once) return;
    once = true;
    Document& d = *c.document;
    auto add = [&](std::string_view key, std::string_view value) {
      // Key and value go into textPool by offset and length. The value also needs a textSpans row,
      // because a string value's payload is a span index.
      TextRef k{static_cast<uint32_t>(d.textPool.size()), static_cast<uint32_t>(key.size())};
      ASSERT_TRUE(d.textPool.append(key).ok());
      TextRef v{static_cast<uint32_t>(d.textPool.size()), static_cast<uint32_t>(value.size())};
      ASSERT_TRUE(d.textPool.append(value).ok());
      uint32_t span = static_cast<uint32_t>(d.textSpans.size());
      ASSERT_TRUE(d.textSpans.push(v).ok());
      ASSERT_TRUE(c.metadataEdits.push(MetadataEdit{k, MetadataValue{span, MetadataValueTag::string}}).ok());
    };
    add("title", "First");
    add("date", "2024");
    add("title", "Second");
  };
  Filters run(s);
  auto out = run({f.filter()});
  ASSERT_TRUE(out.ok());
  const Document& d = s.doc;
  IndexRange map = d.metadataMaps[out->metadata];
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < map.count; ++i) {
    const MetadataEntry& e = d.metadataEntries[map.first + i];
    entries.push_back(std::string(d.text(e.key)) + "=" +
                      std::string(d.text(d.textSpans[d.metadataValues[e.value].payload])));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"author=Ann", "date=2024", "title=Second"}));
}

// A failed pass takes every list back to its length before that pass, also
// after an earlier pass that succeeded.
TEST(TreeFilterFailure, ACallbackErrorRollsBackEveryList) {
  // The first filter drops block 0 and succeeds. On its first call the second snapshots the
  // lengths, grows several lists and queues an edit; on its next call it reports LimitExceeded.
  // The run fails, the first pass's output is kept, and everything the failing pass grew is
  // undone.
  Sealed s;
  s.build([](DocumentBuilder& b) {
    paragraph(b, "one");
    paragraph(b, "two");
    paragraph(b, "three");
    ASSERT_TRUE(setMetadata(b, "k", "v").ok());
  });
  Script first;
  first.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node == 0) r.action = FilterAction::drop;
  };
  std::vector<size_t> afterFirst;
  Script failing;
  failing.onBlock = [&](FilterResult& r, TreeFilterContext& c, uint32_t) {
    Document& d = *c.document;
    if (afterFirst.empty()) {
      afterFirst = allLengths(d);
      // Grow what a filter could grow before it fails.
      ASSERT_TRUE(d.textPool.append("junk").ok());
      ASSERT_TRUE(d.blocks.append(BlockKind::thematic_break, 0, kNone, {}, 1).ok());
      ASSERT_TRUE(d.inlines.append(InlineKind::space, 0, kNone, 1).ok());
      ASSERT_TRUE(d.metadataValues.push(MetadataValue{}).ok());
      ASSERT_TRUE(d.attributes.push(Attributes{}).ok());
      ASSERT_TRUE(d.blockFacetLinks.push(FacetLink{}).ok());
      ASSERT_TRUE(d.resourceData.append("zz").ok());
      ASSERT_TRUE(c.blockEdits.push(BlockEdit{0, 0, 0, EditOp::drop}).ok());
      return;
    }
    r.error = Error::LimitExceeded;
  };
  {
    Filters run(s);
    auto out = run({first.filter(), failing.filter()});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), Error::Failed);
    EXPECT_EQ(allLengths(s.doc), afterFirst);
    EXPECT_TRUE(run.hasReport("core.limit-exceeded"));
  }
  // These errors are reported as core.invalid-document-tree at core.pipeline, and the text
  // appended before failing is rolled back.
  for (Error error : {Error::InvalidDocument, Error::DepthLimitExceeded}) {
    afterFirst.clear();
    const std::vector<size_t> before = allLengths(s.doc);
    Script script;
    script.onBlock = [&, error](FilterResult& r, TreeFilterContext& c, uint32_t) {
      ASSERT_TRUE(c.document->textPool.append("junk").ok());
      r.error = error;
    };
    Filters run(s);
    auto out = run({script.filter()});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), Error::Failed);
    EXPECT_EQ(allLengths(s.doc), before);
    EXPECT_TRUE(run.hasReport("core.invalid-document-tree", "core.pipeline"));
  }
}

// Unwrapping the list leaves a bare list_item at the top level, which the check after the pass
// rejects. Unlike a callback error, the rebuilt blocks remain, so blocks is longer than before.
TEST(TreeFilterFailure, AnInvalidResultIsReportedWithoutRollback) {
  Sealed s;
  s.build([](DocumentBuilder& b) {
    uint32_t list = *openList(b, ListStyle{});
    uint32_t item = *openBlock(b, BlockKind::list_item, 0);
    paragraph(b, "x");
    closeBlock(b, item);
    closeBlock(b, list);
  });
  const std::vector<size_t> before = allLengths(s.doc);
  Script f;
  f.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node == 0) r.action = FilterAction::unwrap;  // leaves a list_item at the top
  };
  Filters run(s);
  auto out = run({f.filter()});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), Error::Failed);
  EXPECT_TRUE(run.hasReport("core.invalid-document-tree", "core.pipeline"));
  EXPECT_GT(s.doc.blocks.size(), before[0]);
}

// Filtering copies the root behind the old one; the old copy is no longer
// reachable and must not count against max_nodes.
TEST(TreeFilterBudget, ADocumentOverHalfTheNodeBudgetCanBeFiltered) {
  Sealed s;
  s.limits.max_nodes = 100;
  s.build([](DocumentBuilder& b) {
    for (int i = 0; i < 35; ++i) paragraph(b, "w");  // 70 nodes
  });
  Script f;
  // Each of the two passes drops the first block of the current root, so 35 paragraphs become 33.
  // Earlier copies stay in the lists, but only the reachable root counts toward max_nodes.
  f.onBlock = [](FilterResult& r, TreeFilterContext& c, uint32_t node) {
    if (node == c.view->root.first) r.action = FilterAction::drop;
  };
  Filters run(s);
  auto out = run({f.filter(), f.filter()});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->root.count, 33u);
}

// reserveNote adds no block, so the dropped paragraph is at 0, the referencing leaf at 1 and the
// note body at 2. The body is outside the root range, so it keeps its index and its key-0 link.
// The leaf's link moves to the new root's first block.
TEST(TreeFilterFacets, NoteBodyFacetsSurviveAnEdit) {
  Sealed s;
  uint32_t noteBody = 0;
  s.build([&](DocumentBuilder& b) {
    uint32_t note = *reserveNote(b);
    paragraph(b, "dropped");
    uint32_t leaf = *openLeaf(b, BlockKind::paragraph, 0);
    ASSERT_TRUE(appendText(b, "ref").ok());
    ASSERT_TRUE(appendNoteRef(b, note).ok());
    closeBlock(b, leaf);
    beginNoteBody(b, note);
    noteBody = paragraph(b, "note");
    endNoteBody(b, note);
    const ProvenanceInput p{"orvex.ravlin.test", "m", 0, 1, "", Confidence::exact};
    ASSERT_TRUE(attachProvenance(b, noteBody, p).ok());  // key 0
    ASSERT_TRUE(attachProvenance(b, leaf, p).ok());      // key 1
  });
  Script f;
  f.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node == 0) r.action = FilterAction::drop;
  };
  Filters run(s);
  auto out = run({f.filter()});
  ASSERT_TRUE(out.ok());
  const Document& d = s.doc;
  ASSERT_EQ(out->blockFacetRange.count, 2u);
  EXPECT_EQ(d.blockFacetLinks[out->blockFacetRange.first].node, noteBody);
  EXPECT_EQ(d.blockFacetLinks[out->blockFacetRange.first].key, 0u);
  EXPECT_EQ(d.blockFacetLinks[out->blockFacetRange.first + 1].node, out->root.first);
  EXPECT_EQ(out->facetRefRange.count, 2u);
}

// The rebuild walks with explicit work frames: a drop at the bottom of
// nesting at the depth cap rewrites every level without recursion.
TEST(TreeFilterDeep, RebuildsNestingAtTheDepthCap) {
  Sealed s;
  s.limits.max_depth = kMaxBuilderDepth;
  // The builder opens a leaf only below max_depth open containers.
  constexpr uint32_t kQuotes = kMaxBuilderDepth - 1;
  s.build([](DocumentBuilder& b) {
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i < kQuotes; ++i) open.push_back(*openBlock(b, BlockKind::quote, 0));
    paragraph(b, "keep");
    paragraph(b, "drop");
    while (!open.empty()) {
      closeBlock(b, open.back());
      open.pop_back();
    }
  });
  // The quotes fill root.first to root.first + kQuotes - 1, keep sits at + kQuotes, and the
  // dropped paragraph follows it.
  const uint32_t dropped = s.view.root.first + kQuotes + 1;
  Script f;
  f.onBlock = [dropped](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node == dropped) r.action = FilterAction::drop;
  };
  Filters run(s);
  auto out = run({f.filter()});
  ASSERT_TRUE(out.ok());
  // root.count spans block nodes: one outer quote over kQuotes - 1 nested quotes and keep gives
  // kQuotes + 1, the same as its subtree size.
  EXPECT_EQ(out->root.count, kQuotes + 1);
  EXPECT_EQ(s.doc.blocks.subtreeSize(out->root.first), kQuotes + 1);
  EXPECT_EQ(s.doc.blocks.kind(out->root.first + kQuotes), BlockKind::paragraph);
}

// Every allocation of a pass may fail: each failure comes back as
// OutOfMemory with the Document at its pre-pass lengths.
TEST(TreeFilterMemory, EveryAllocationFailureRollsBack) {
  // 3000 paragraphs, each with a layout facet, so a pass that drops every seventh block and some
  // texts rebuilds blocks, inlines and facet links.
  auto build = [](DocumentBuilder& b) {
    for (int i = 0; i < 3000; ++i) {
      uint32_t p = paragraph(b, "some words");
      ASSERT_TRUE(attachLayout(b, p, LayoutInput{}).ok());
    }
  };
  Script drop;
  drop.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t node) {
    if (node % 7 == 0) r.action = FilterAction::drop;
  };
  // Texts only: dropping a space would leave two texts side by side.
  drop.onInline = [](FilterResult& r, TreeFilterContext& c, uint32_t node) {
    if (node % 11 == 0 && c.document->inlines.kind(node) == InlineKind::text) r.action = FilterAction::drop;
  };
  int64_t before = 0;
  int64_t total = 0;
  {
    testing::FailingAllocator counter;
    Sealed s(counter.allocator());
    s.build(build);
    before = counter.allocations();
    Filters run(s);
    ASSERT_TRUE(run({drop.filter()}).ok());
    total = counter.allocations();
  }
  ASSERT_GT(total, before + 5);
  // failAt stops before total, so every failure falls inside the pass. Each must end as
  // OutOfMemory with all lengths unchanged.
  for (int64_t failAt = before; failAt < total; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Sealed s(failing.allocator());
    s.build(build);
    const std::vector<size_t> lengths = allLengths(s.doc);
    Filters run(s);
    auto out = run({drop.filter()});
    ASSERT_FALSE(out.ok()) << failAt;
    EXPECT_EQ(out.error(), Error::OutOfMemory);
    EXPECT_EQ(allLengths(s.doc), lengths);
  }
}

// Returning replaced without marking the node must stop the process, not just fail the run.
TEST(TreeFilterDeathTest, ReplacedWithoutTheMarkerStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Sealed s;
  s.build([](DocumentBuilder& b) { paragraph(b, "a"); });
  Script f;
  f.onBlock = [](FilterResult& r, TreeFilterContext&, uint32_t) { r.action = FilterAction::replaced; };
  Filters run(s);
  EXPECT_DEATH((void)run({f.filter()}), "");
}

}  // namespace
}  // namespace ravlin
