/*
 * Checks what sealDocument does to a built Document. It sorts metadata by key bytes, ends the root
 * range where note bodies begin, reorders facet links and rows, and merges them into one reference
 * list. It also fails on an open block and on any failed allocation. Each test builds content
 * through a Built fixture, seals it, reads the Document's lists directly and usually passes the
 * view to validateDocument. Other tests cover plugin preservation records stored after sealing and
 * the report built for invalid preservation data.
 */
#include "document/seal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/builder.h"
#include "document/validate.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// A Document with its builder bound, as the conversion driver sets them up.
struct Built {
  // Members are initialised in declaration order: arena is built from backing before doc allocates
  // from it. limits is assigned in the body before initDocumentBuilder binds builder to all three,
  // so the builder sees the caller's limits.
  explicit Built(const Allocator& backing = generalAllocator(), Limits l = Limits{}) : arena(backing), doc(arena) {
    limits = l;
    initDocumentBuilder(builder, arena, doc, limits);
  }
  // Declared before doc so it is built first and destroyed last.
  Arena arena;
  Document doc;
  Limits limits;
  DocumentBuilder builder;
};

// The RV_TRY macros hand an error from openLeaf or appendText straight back to the caller. On
// success index receives the leaf's block position.
Status paragraph(DocumentBuilder& b, std::string_view text, uint32_t* index = nullptr) {
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(b, BlockKind::paragraph, 0));
  RV_TRY(appendText(b, text));
  closeBlock(b, leaf);
  if (index != nullptr) *index = leaf;
  return kOk;
}

// Returns the entries of metadata map number map as (key, value) strings in stored order. Each
// value's payload is read as a textSpans index, which the tag check requires.
std::vector<std::pair<std::string, std::string>> metadataOf(const Document& doc, uint32_t map) {
  std::vector<std::pair<std::string, std::string>> out;
  IndexRange range = doc.metadataMaps[map];
  for (uint32_t i = 0; i < range.count; ++i) {
    const MetadataEntry& e = doc.metadataEntries[range.first + i];
    const MetadataValue& v = doc.metadataValues[e.value];
    EXPECT_EQ(v.tag, MetadataValueTag::string);
    out.emplace_back(std::string(doc.text(e.key)), std::string(doc.text(doc.textSpans[v.payload])));
  }
  return out;
}

// Title is set twice, so Final replaces Draft and four entries remain. Keys compare as raw bytes:
// B (0x42) sorts before a (0x61), and the prefix a sorts before author.
TEST(SealMetadata, SortsByKeyBytesAndKeepsTheLastValueOfARepeatedKey) {
  Built t;
  ASSERT_TRUE(setMetadata(t.builder, "title", "Draft").ok());
  ASSERT_TRUE(setMetadata(t.builder, "author", "Ann").ok());
  ASSERT_TRUE(setMetadata(t.builder, "a", "x").ok());
  ASSERT_TRUE(setMetadata(t.builder, "title", "Final").ok());
  ASSERT_TRUE(setMetadata(t.builder, "B", "upper sorts first").ok());
  auto view = sealDocument(t.builder);
  ASSERT_TRUE(view.ok());

  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(metadataOf(t.doc, view->metadata),
            (Entries{{"B", "upper sorts first"}, {"a", "x"}, {"author", "Ann"}, {"title", "Final"}}));
  EXPECT_TRUE(validateDocument(*view, t.limits).ok());
}

TEST(SealMetadata, AReaderWithoutMetadataGetsAnEmptyMapAtTheEnd) {
  Built t;
  ASSERT_TRUE(t.doc.metadataMaps.push(IndexRange{0, 0}).ok());  // an earlier map
  // With no metadata set, sealing appends its own empty map after the existing one, so
  // view->metadata is 1, not 0.
  auto view = sealDocument(t.builder);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->metadata, 1u);
  EXPECT_EQ(t.doc.metadataMaps[1], (IndexRange{0, 0}));
}

// Bodies are written second note first, and blocks land in write order: two root paragraphs at 0
// and 1, the second note's body at 2 and the first's at 3. The root stops at 2, and each note's
// blockRanges entry covers its own body.
TEST(SealRoot, EndsWhereTheFirstNoteBodyBegins) {
  Built t;
  DocumentBuilder& b = t.builder;
  auto first = reserveNote(b);
  auto second = reserveNote(b);
  ASSERT_TRUE(first.ok() && second.ok());
  uint32_t leaf = *openLeaf(b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(b, "body").ok());
  ASSERT_TRUE(appendNoteRef(b, *first).ok());
  ASSERT_TRUE(appendNoteRef(b, *second).ok());
  closeBlock(b, leaf);
  ASSERT_TRUE(paragraph(b, "more").ok());
  // Bodies written second note first.
  beginNoteBody(b, *second);
  ASSERT_TRUE(paragraph(b, "two").ok());
  endNoteBody(b, *second);
  beginNoteBody(b, *first);
  ASSERT_TRUE(paragraph(b, "one").ok());
  endNoteBody(b, *first);

  auto view = sealDocument(b);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->root, (BlockRange{0, 2}));
  EXPECT_EQ(t.doc.blockRanges[*second], (BlockRange{2, 1}));
  EXPECT_EQ(t.doc.blockRanges[*first], (BlockRange{3, 1}));
  EXPECT_TRUE(validateDocument(*view, t.limits).ok());
}

// Seven attachments over three paragraphs. After sealing, block links are ordered by node, each
// kind's rows by key with ties in attachment order, and facetRefs lists link indices in key order.
TEST(SealFacets, SortsLinksByNodeAndRowsByKeyStably) {
  Built t;
  DocumentBuilder& b = t.builder;
  uint32_t p0 = 0, p1 = 0, p2 = 0;
  ASSERT_TRUE(paragraph(b, "zero", &p0).ok());
  ASSERT_TRUE(paragraph(b, "one", &p1).ok());
  ASSERT_TRUE(paragraph(b, "two", &p2).ok());
  // Keys follow first attachment: p2 gets 0, p0 gets 1, p1 gets 2.
  ASSERT_TRUE(attachRevision(b, p2, RevisionInput{"ann", "", "first", RevisionKind::comment}).ok());
  ASSERT_TRUE(attachProvenance(b, p0, ProvenanceInput{"orvex.ravlin.test", "m", 0, 4, "", Confidence::exact}).ok());
  ASSERT_TRUE(attachLayout(b, p1, LayoutInput{}).ok());
  ASSERT_TRUE(attachProvenance(b, p2, ProvenanceInput{"orvex.ravlin.test", "m", 9, 3, "", Confidence::exact}).ok());
  ASSERT_TRUE(attachRevision(b, p0, RevisionInput{"bob", "", "", RevisionKind::deletion}).ok());
  ASSERT_TRUE(attachRevision(b, p2, RevisionInput{"ann", "", "second", RevisionKind::insertion}).ok());
  ASSERT_TRUE(attachStyle(b, p1, StyleInput{"Quote", "", "", {}, TextDirection::inherit}).ok());

  auto view = sealDocument(b);
  ASSERT_TRUE(view.ok());
  const Document& d = t.doc;
  // One link per node, not per facet: three nodes give three links.
  ASSERT_EQ(view->blockFacetRange, (IndexRange{0, 3}));
  EXPECT_EQ(d.blockFacetLinks[0].node, p0);
  EXPECT_EQ(d.blockFacetLinks[1].node, p1);
  EXPECT_EQ(d.blockFacetLinks[2].node, p2);
  // Revision rows by key, the two rows of p2 (key 0) in attachment order.
  ASSERT_EQ(d.revisionFacets.size(), 3u);
  EXPECT_EQ(d.revisionFacets[0].key, 0u);
  EXPECT_EQ(d.text(d.revisionFacets[0].note), "first");
  EXPECT_EQ(d.revisionFacets[1].key, 0u);
  EXPECT_EQ(d.text(d.revisionFacets[1].note), "second");
  EXPECT_EQ(d.revisionFacets[2].key, 1u);
  // p2's provenance row (byte_start 9) comes first because p2 holds key 0, even though p0's
  // provenance was attached earlier.
  ASSERT_EQ(d.provenanceFacets.size(), 2u);
  EXPECT_EQ(d.provenanceFacets[0].key, 0u);
  EXPECT_EQ(d.provenanceFacets[0].byte_start, 9);
  // References in key order: key 0 is p2's link (index 2), then p0, then p1.
  ASSERT_EQ(view->facetRefRange, (IndexRange{0, 3}));
  EXPECT_EQ(d.facetRefs[0], 2u);
  EXPECT_EQ(d.facetRefs[1], 0u);
  EXPECT_EQ(d.facetRefs[2], 1u);
  EXPECT_TRUE(validateDocument(*view, t.limits).ok());
}

TEST(SealFacets, NoFacetsLeaveEmptyRangesAndNoReferences) {
  Built t;
  ASSERT_TRUE(paragraph(t.builder, "plain").ok());
  auto view = sealDocument(t.builder);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->blockFacetRange.count, 0u);
  EXPECT_EQ(view->inlineFacetRange.count, 0u);
  EXPECT_EQ(view->facetRefRange.count, 0u);
  EXPECT_EQ(t.doc.facetRefs.size(), 0u);
}

// One block link (key 5) and two inline links (keys 2 and 9) merge in key order 2, 5, 9. Inline
// indices carry kInlineFacetRefBit, so both lists share one reference space: inline 0, block 0,
// inline 1.
TEST(SealFacets, MergeCarriesInlineLinksWithTheirBit) {
  Built t;
  Document& d = t.doc;
  ASSERT_TRUE(d.blockFacetLinks.push(FacetLink{0, 5}).ok());
  ASSERT_TRUE(d.inlineFacetLinks.push(FacetLink{0, 2}).ok());
  ASSERT_TRUE(d.inlineFacetLinks.push(FacetLink{1, 9}).ok());
  auto refs = mergeFacetLinks(t.arena, d, {0, 1}, {0, 2});
  ASSERT_TRUE(refs.ok());
  ASSERT_EQ(*refs, (IndexRange{0, 3}));
  EXPECT_EQ(d.facetRefs[0], 0u | kInlineFacetRefBit);
  EXPECT_EQ(d.facetRefs[1], 0u);
  EXPECT_EQ(d.facetRefs[2], 1u | kInlineFacetRefBit);
}

// Sealing with a quote still open must stop the process. The threadsafe style runs the test afresh
// in a child, so the fixture is built inside the statement.
TEST(SealDeathTest, RefusesABuilderWithAnOpenBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Built t;
        (void)openBlock(t.builder, BlockKind::quote, 0);
        (void)sealDocument(t.builder);
      },
      "");
}

// Every allocation sealing makes may fail; each failure must come back as
// OutOfMemory, and the last attempt must seal.
TEST(SealMemory, EveryAllocationFailureIsOutOfMemory) {
  // Lists long enough that the sort buffers and the grown lists are blocks of
  // their own (links attached last node first, metadata keys descending).
  constexpr uint32_t kCount = 6000;
  // Revisions are attached from the last node down, so links start in reverse node order. The 6000
  // metadata sets use 5000 distinct keys, so keys 0 to 999 each repeat once and must be merged.
  auto build = [](DocumentBuilder& b) {
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(paragraph(b, "word").ok());
    for (uint32_t node = kCount; node-- > 0;) {
      ASSERT_TRUE(attachRevision(b, node, RevisionInput{"a", "", "", RevisionKind::comment}).ok());
    }
    for (uint32_t i = kCount; i-- > 0;) ASSERT_TRUE(setMetadata(b, std::to_string(i % 5000), "v").ok());
  };
  // The counting run records allocations after building (before) and after sealing (total), so
  // sealing made total - before of them.
  int64_t before = 0;
  int64_t total = 0;
  {
    testing::FailingAllocator counter;
    Built t(counter.allocator());
    build(t.builder);
    before = counter.allocations();
    ASSERT_TRUE(sealDocument(t.builder).ok());
    total = counter.allocations();
  }
  ASSERT_GT(total, before);
  // failAt runs from before to total inclusive; only the last value, equal to total, is expected
  // to seal.
  for (int64_t failAt = before; failAt <= total; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Built t(failing.allocator());
    build(t.builder);
    // Building must allocate exactly as in the counting run, so each failAt lands on the same
    // sealing allocation every time.
    ASSERT_EQ(failing.allocations(), before);
    auto view = sealDocument(t.builder);
    if (failAt < total) {
      ASSERT_FALSE(view.ok()) << failAt;
      EXPECT_EQ(view.error(), Error::OutOfMemory);
    } else {
      EXPECT_TRUE(view.ok());
    }
  }
}

// nullopt yields {0, 0}. Two records land at 0 and 1, with names appended to textPool and data
// copied into preservationData. A later empty span yields an empty range starting at the record
// count, 2.
TEST(SealPreservation, StoresRecordsInOrder) {
  Built t;
  Document& d = t.doc;
  ASSERT_TRUE(paragraph(t.builder, "x").ok());
  // The first stored name must start right after the paragraph's text.
  const uint32_t poolBefore = static_cast<uint32_t>(d.textPool.size());

  auto none = storePreservationEntries(t.arena, d, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (IndexRange{0, 0}));

  const PluginRecord records[] = {{"orvex.ravlin.docx", 1, R"({"a":1})"}, {"orvex.ravlin.pdf", 0, "[]"}};
  auto stored = storePreservationEntries(t.arena, d, std::span<const PluginRecord>(records));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, (IndexRange{0, 2}));
  const PreservationRecord& docx = d.preservationRecords[0];
  EXPECT_EQ(docx.name.first, poolBefore);
  EXPECT_EQ(d.text(TextRef{docx.name.first, docx.name.count}), "orvex.ravlin.docx");
  EXPECT_EQ(docx.version, 1u);
  EXPECT_EQ(std::string(d.preservationData.data() + docx.data.first, docx.data.count), R"({"a":1})");
  const PreservationRecord& pdf = d.preservationRecords[1];
  EXPECT_EQ(pdf.version, 0u);
  EXPECT_EQ(std::string(d.preservationData.data() + pdf.data.first, pdf.data.count), "[]");

  auto empty = storePreservationEntries(t.arena, d, std::span<const PluginRecord>());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (IndexRange{2, 0}));
}

// The reader may fill the text budget exactly; the plugin ids stored after
// sealing sit outside that budget and must not make the tree "invalid".
TEST(SealPreservation, ADocumentAtItsTextLimitWithPreservedIdsValidates) {
  Limits limits;
  limits.max_decoded_text_bytes = 10;
  Built t(generalAllocator(), limits);
  ASSERT_TRUE(paragraph(t.builder, "abcdefghij").ok());
  ASSERT_EQ(t.doc.textPool.size(), 10u);
  auto view = sealDocument(t.builder);
  ASSERT_TRUE(view.ok());
  const PluginRecord records[] = {{"orvex.ravlin.docx", 1, "{}"}};
  auto stored = storePreservationEntries(t.arena, t.doc, std::span<const PluginRecord>(records));
  ASSERT_TRUE(stored.ok());
  // The sealed view predates these records, so the stored range is set on it before validating.
  view->preservation = *stored;
  EXPECT_TRUE(validateDocument(*view, limits).ok());

  // The reader's own text is still held to the budget.
  ASSERT_TRUE(t.doc.textPool.append("k").ok());
  // One byte past the 10-byte budget now fails with InvalidDocument, even though the stored name
  // already lay outside the budget.
  EXPECT_EQ(validateDocument(*view, limits).error(), Error::InvalidDocument);
}

// Each case checks every report field. The problem text names the error. The explanation differs
// by error and, for VersionMismatch, quotes the version, including the uint32_t maximum.
// InvalidJson is checked afterwards only for its explanation's ending.
TEST(SealPreservation, ReportsInvalidDataByError) {
  struct Case {
    Error error;
    uint32_t version;
    const char* name;
    const char* explanation;
  };
  const Case cases[] = {
      {Error::VersionMismatch, 0, "VersionMismatch",
       "Emit schema version 0, matching the reader descriptor's `.data_version`, or emit no preservation entry."},
      {Error::VersionMismatch, 4294967295u, "VersionMismatch",
       "Emit schema version 4294967295, matching the reader descriptor's `.data_version`, or emit no "
       "preservation entry."},
      {Error::TooLarge, 1, "TooLarge",
       "Keep the namespace below max_plugin_data_bytes, or preserve only the minimal data needed for a later "
       "same-family writer."},
  };
  for (const Case& c : cases) {
    Arena arena;
    auto report = reportInvalidPreservation(arena, "orvex.ravlin.docx", c.version, c.error);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->code, "core.invalid-preservation-data");
    EXPECT_EQ(report->title, "PLUGIN PRESERVATION DATA IS INVALID");
    EXPECT_EQ(report->problem, std::string("Reader `orvex.ravlin.docx` returned preservation data that does not "
                                           "match its declared contract (") +
                                   c.name + ").");
    EXPECT_EQ(report->consequence,
              "The conversion stopped before planning or opening the output; invalid plugin data was not stored "
              "or carried.");
    ASSERT_TRUE(report->hasLocation);
    EXPECT_EQ(report->location.kind, LocationKind::Logical);
    EXPECT_EQ(report->location.text, "orvex.ravlin.docx");
    EXPECT_EQ(report->severity, Severity::Error);
    EXPECT_FALSE(report->hasLoss);
    EXPECT_EQ(report->exitClass, ExitClass::Conversion);
    ASSERT_EQ(report->directions.size(), 1u);
    EXPECT_EQ(report->directions[0].title, "Correct the reader's preservation codec");
    EXPECT_EQ(report->directions[0].explanation, c.explanation);
    EXPECT_FALSE(report->directions[0].hasCommand);
    // Each report must also be accepted by a ReportCollector.
    ReportCollector collector(arena, 4, 16);
    EXPECT_TRUE(collector.addReport(*report).ok());
  }
  Arena arena;
  auto json = reportInvalidPreservation(arena, "orvex.ravlin.docx", 1, Error::InvalidJson);
  ASSERT_TRUE(json.ok());
  std::string_view explanation = json->directions[0].explanation;
  EXPECT_TRUE(explanation.ends_with("; it must be valid UTF-8 JSON with unique object keys."));
}

}  // namespace
}  // namespace ravlin
