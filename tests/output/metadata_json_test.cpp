/*
 * Checks that a document's metadata is written as canonical JSON. The `Tree` fixture fills a
 * `Document`'s columns directly: the text pool, side records, metadata values, and pre-order block
 * and inline lists with subtree sizes. `write()` passes a view and a top map index to
 * `writeMetadataJson`, then returns the finished text or the error's name. The tests cover every
 * value tag, reader metadata sorted by sealing, refused values, every block and inline shape,
 * nesting depth, and the byte budget. The last test checks the report produced when that budget is
 * reached.
 */
#include "output/metadata_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/json_writer.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"

namespace ravlin {
namespace {

// Builds a Document by hand, node by node, the way the metadata writer reads
// it: pre-order lists with subtree sizes, side records, metadata values.
struct Tree {
  // Declared before `doc` because `doc` is constructed from it; members initialize in declaration
  // order.
  Arena arena;
  Document doc{arena};

  // The reference's offset is the pool size before the append, so "ab" appended to a 10-byte pool
  // yields {10, 2}.
  TextRef text(std::string_view s) {
    TextRef ref{static_cast<uint32_t>(doc.textPool.size()), static_cast<uint32_t>(s.size())};
    EXPECT_TRUE(doc.textPool.append(s).ok());
    return ref;
  }
  template <class List, class T>
  uint32_t record(List& list, const T& value) {
    EXPECT_TRUE(list.push(value).ok());
    return static_cast<uint32_t>(list.size() - 1);
  }

  // Classes and pairs become ranges that start at each column's current size. They stay contiguous
  // because `text()` only appends to the text pool. An empty id leaves `a.id` at its default.
  uint32_t attrs(std::string_view id, std::initializer_list<std::string_view> classes,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    Attributes a;
    if (!id.empty()) a.id = text(id);
    a.classes = {static_cast<uint32_t>(doc.classRefs.size()), static_cast<uint32_t>(classes.size())};
    for (std::string_view c : classes) record(doc.classRefs, text(c));
    a.pairs = {static_cast<uint32_t>(doc.attrPairs.size()), static_cast<uint32_t>(pairs.size())};
    for (const auto& [k, v] : pairs) record(doc.attrPairs, AttrPair{text(k), text(v)});
    return record(doc.attributes, a);
  }

  // Nodes start with subtree size 1 (inline containers 0, as the builder
  // appends them); end() sets the size of a container.
  uint32_t block(BlockKind kind, uint32_t payload = 0, uint32_t attrs = kNone, InlineRange inlines = {}) {
    EXPECT_TRUE(doc.blocks.append(kind, payload, attrs, inlines, 1).ok());
    return doc.blocks.size() - 1;
  }
  // The size counts the node itself plus every block appended after it. A table at 1 with the
  // column now at 7 gets size 6. Inner containers must be ended first, while the column still ends
  // at their last child.
  void endBlock(uint32_t index) { doc.blocks.setSubtreeSize(index, doc.blocks.size() - index); }
  uint32_t inl(InlineKind kind, uint32_t payload = 0, uint32_t attrs = kNone) {
    // Containers start at 0 and get their real size from `endInline`; leaves start at 1.
    EXPECT_TRUE(doc.inlines.append(kind, payload, attrs, inlineKindRow(kind).container != 0 ? 0 : 1).ok());
    return doc.inlines.size() - 1;
  }
  void endInline(uint32_t index) { doc.inlines.setSubtreeSize(index, doc.inlines.size() - index); }
  // The payload is the index of a text-span record, not of the text itself.
  uint32_t word(std::string_view s) { return inl(InlineKind::text, record(doc.textSpans, text(s))); }

  // A leaf block holding one text.
  uint32_t leaf(BlockKind kind, std::string_view s, uint32_t payload = 0) {
    // The word is appended before the block, so the block's inline range is exactly {first, 1}.
    uint32_t first = doc.inlines.size();
    word(s);
    return block(kind, payload, kNone, {first, 1});
  }
  InlineRange inlinesFrom(uint32_t first) const { return {first, doc.inlines.size() - first}; }
  BlockRange blocksFrom(uint32_t first) const { return {first, doc.blocks.size() - first}; }

  // The payload indexes a column that depends on the tag: `textSpans` for strings, `integers`,
  // `floats`, the range columns, or the map and array tables.
  uint32_t value(MetadataValueTag tag, uint32_t payload = 0) {
    return record(doc.metadataValues, MetadataValue{payload, tag});
  }
  uint32_t str(std::string_view s) { return value(MetadataValueTag::string, record(doc.textSpans, text(s))); }
  uint32_t integer(int64_t v) { return value(MetadataValueTag::integer, record(doc.integers, v)); }
  uint32_t real(double v) { return value(MetadataValueTag::float_, record(doc.floats, v)); }
  uint32_t inlines(InlineRange r) { return value(MetadataValueTag::inlines, record(doc.inlineRanges, r)); }
  uint32_t blocks(BlockRange r) { return value(MetadataValueTag::blocks, record(doc.blockRanges, r)); }
  // Items are indices of metadata values; their range into `arrayItems` is recorded before they
  // are pushed.
  uint32_t array(std::initializer_list<uint32_t> items) {
    IndexRange r{static_cast<uint32_t>(doc.arrayItems.size()), static_cast<uint32_t>(items.size())};
    for (uint32_t i : items) record(doc.arrayItems, i);
    return value(MetadataValueTag::array, record(doc.metadataArrays, r));
  }
  // Entries in the order given: sealing sorts a reader's map, not this.
  uint32_t mapIndex(std::initializer_list<std::pair<std::string_view, uint32_t>> entries) {
    IndexRange r{static_cast<uint32_t>(doc.metadataEntries.size()), static_cast<uint32_t>(entries.size())};
    for (const auto& [k, v] : entries) record(doc.metadataEntries, MetadataEntry{text(k), v});
    return record(doc.metadataMaps, r);
  }
  uint32_t map(std::initializer_list<std::pair<std::string_view, uint32_t>> entries) {
    return value(MetadataValueTag::map, mapIndex(entries));
  }

  // The finished text, or the error's name.
  std::string write(uint32_t top, uint32_t maxBytes = 16777216) {
    DocumentView view;
    view.document = &doc;
    view.metadata = top;
    auto w = std::make_unique<CanonicalJsonWriter>(arena);
    Status s = writeMetadataJson(arena, view, top, *w, maxBytes);
    if (!s.ok()) return "error " + std::string(errorName(s.error()));
    auto text = w->finishJsonText();
    if (!text.ok()) return "finish " + std::string(errorName(text.error()));
    return std::string(*text);
  }
};

// Keys are given already in sorted order, since `mapIndex` does not sort. Boolean payload 7 shows
// any nonzero payload reads as true, and the int64 minimum must print all its digits.
TEST(MetadataJson, ValuesOfEveryTag) {
  Tree t;
  uint32_t top = t.mapIndex({
      {"a", t.array({t.value(MetadataValueTag::null), t.value(MetadataValueTag::boolean, 7),
                     t.value(MetadataValueTag::boolean, 0)})},
      {"i", t.integer(std::numeric_limits<int64_t>::min())},
      {"m", t.map({{"x", t.real(1.5)}, {"y", t.map({})}})},
      {"s", t.str("Quote \" and \n")},
      {"z", t.array({})},
  });
  EXPECT_EQ(t.write(top),
            R"({"a":[null,true,false],"i":-9223372036854775808,"m":{"x":1.5,"y":{}},"s":"Quote \" and \n","z":[]})");
}

// Metadata is set as title, then author; the sealed output lists author first, so sealing sorted
// the reader's map.
TEST(MetadataJson, SealedReaderMetadataComesOutSortedAndEmptyAsBraces) {
  Arena arena;
  Document doc(arena);
  auto b = std::make_unique<DocumentBuilder>();
  initDocumentBuilder(*b, arena, doc, Limits{});
  ASSERT_TRUE(setMetadata(*b, "title", "Report").ok());
  ASSERT_TRUE(setMetadata(*b, "author", "Ann").ok());
  auto view = sealDocument(*b);
  ASSERT_TRUE(view.ok());
  auto w = std::make_unique<CanonicalJsonWriter>(arena);
  ASSERT_TRUE(writeMetadataJson(arena, *view, view->metadata, *w, 1 << 20).ok());
  EXPECT_EQ(*w->finishJsonText(), R"({"author":"Ann","title":"Report"})");

  Tree empty;
  // An empty top map still writes braces rather than nothing.
  EXPECT_EQ(empty.write(empty.mapIndex({})), "{}");
}

// Each block builds a fresh tree so one refusal cannot mask another. A repeated key, a NaN float
// and a string holding a byte that is not UTF-8 on its own are each refused by name.
TEST(MetadataJson, RefusedValues) {
  {
    Tree t;
    uint32_t top = t.mapIndex({{"k", t.str("a")}, {"k", t.str("b")}});
    EXPECT_EQ(t.write(top), "error NonCanonicalKey");
  }
  {
    Tree t;
    uint32_t top = t.mapIndex({{"f", t.real(std::nan(""))}});
    EXPECT_EQ(t.write(top), "error InvalidNumber");
  }
  {
    Tree t;
    uint32_t top = t.mapIndex({{"s", t.str("\xc3")}});
    EXPECT_EQ(t.write(top), "error InvalidUtf8");
  }
}

// "Hello", a space, and an emphasis holding "world" make four inline nodes. The range passed is
// {0, 4}, yet only three top-level objects appear, because the writer steps over the emphasis's
// child by its subtree size.
TEST(MetadataJson, ParagraphFragmentAndEmptyInlines) {
  Tree t;
  uint32_t first = t.doc.inlines.size();
  t.word("Hello");
  t.inl(InlineKind::space);
  uint32_t em = t.inl(InlineKind::emphasis);
  t.word("world");
  t.endInline(em);
  uint32_t para = t.block(BlockKind::paragraph, 0, kNone, t.inlinesFrom(first));
  // "none" is an empty inline range and still writes a typed wrapper with an empty value array.
  uint32_t top = t.mapIndex({{"abstract", t.blocks({para, 1})}, {"none", t.inlines({0, 0})}});
  EXPECT_EQ(t.write(top),
            R"({"abstract":{"$type":"blocks","value":[{"content":[{"text":"Hello","type":"text"},{"type":"space"},)"
            R"({"content":[{"text":"world","type":"text"}],"type":"emphasis"}],"type":"paragraph"}]},)"
            R"("none":{"$type":"inlines","value":[]}})");
}

// Side records decide the fields. The heading's level record 2 gives `"level":2`.
// `TableColumns{0,2}` spans both alignments. `TableBodyRecord{0,1}` comes out as
// `row_head_columns` 0 and `head_rows` 1. A default cell record comes out with spans of 1 and
// alignment "default".
TEST(MetadataJson, EveryBlockShape) {
  Tree t;
  const uint32_t first = t.doc.blocks.size();
  t.leaf(BlockKind::heading, "Intro", t.record(t.doc.headingLevels, uint8_t{2}));

  ColumnAlignment aligns[] = {ColumnAlignment::left, ColumnAlignment::default_};
  uint32_t columns = t.record(t.doc.tableColumns, TableColumns{0, 2});
  for (ColumnAlignment a : aligns) t.record(t.doc.columnAlignments, a);
  uint32_t table = t.block(BlockKind::table, columns);
  uint32_t body = t.block(BlockKind::table_body, t.record(t.doc.tableBodies, TableBodyRecord{0, 1}));
  uint32_t row = t.block(BlockKind::table_row);
  uint32_t cell = t.block(BlockKind::table_cell, t.record(t.doc.tableCells, TableCellRecord{}));
  t.leaf(BlockKind::paragraph, "x");
  t.endBlock(cell);
  // Ended right away, so its content is an empty array. Its attributes record with id "c" writes
  // an attrs object even with no classes or pairs.
  uint32_t wide = t.block(BlockKind::table_cell, t.record(t.doc.tableCells, TableCellRecord{1, 2, ColumnAlignment::right}),
                          t.attrs("c", {}, {}));
  t.endBlock(wide);
  t.endBlock(row);
  t.endBlock(body);
  t.endBlock(table);

  ListStyle style{3, ListKind::ordered, ListNumberStyle::lower_roman, ListDelimiter::paren};
  uint32_t list = t.block(BlockKind::list, t.record(t.doc.listStyles, style));
  uint32_t item = t.block(BlockKind::list_item);
  t.leaf(BlockKind::plain, "a");
  t.endBlock(item);
  t.endBlock(list);

  // Code-block text comes from `codeTexts`. An attributes record with an empty id still writes
  // `"id":""`.
  t.block(BlockKind::code_block, t.record(t.doc.codeTexts, t.text("x = 1\n")), t.attrs("", {"py"}, {}));
  t.block(BlockKind::raw_block, t.record(t.doc.rawRecords, RawRecord{t.text("html"), t.text("<br>")}));
  // An attributes record with everything empty is still written in full.
  t.block(BlockKind::thematic_break, 0, t.attrs("", {}, {}));
  // The extension's record supplies owner, name and version; its child paragraph becomes its
  // content.
  uint32_t ext = t.block(BlockKind::extension,
                         t.record(t.doc.extensions, ExtensionRecord{t.text("orvex.ravlin.html"), t.text("details"), 1}));
  t.leaf(BlockKind::paragraph, "d");
  t.endBlock(ext);
  uint32_t quote = t.block(BlockKind::quote);
  t.endBlock(quote);

  // The range covers every node from `first` on, children included. Only top-level blocks are
  // listed, each followed into its subtree.
  uint32_t top = t.mapIndex({{"b", t.blocks(t.blocksFrom(first))}});
  EXPECT_EQ(t.write(top),
            std::string(R"({"b":{"$type":"blocks","value":[)") +
                R"({"content":[{"text":"Intro","type":"text"}],"level":2,"type":"heading"},)"
                R"({"columns":["left","default"],"content":[{"content":[{"content":[)"
                R"({"alignment":"default","col_span":1,"content":[{"content":[{"text":"x","type":"text"}],)"
                R"("type":"paragraph"}],"row_span":1,"type":"table_cell"},)"
                R"({"alignment":"right","attrs":{"classes":[],"id":"c","pairs":[]},"col_span":2,"content":[],)"
                R"("row_span":1,"type":"table_cell"}],"type":"table_row"}],"head_rows":1,"row_head_columns":0,)"
                R"("type":"table_body"}],"type":"table"},)"
                R"({"content":[{"content":[{"content":[{"text":"a","type":"text"}],"type":"plain"}],)"
                R"("type":"list_item"}],"delimiter":"paren","kind":"ordered","start":3,"style":"lower_roman",)"
                R"("type":"list"},)"
                R"({"attrs":{"classes":["py"],"id":"","pairs":[]},"text":"x = 1\n","type":"code_block"},)"
                R"({"format":"html","text":"<br>","type":"raw_block"},)"
                R"({"attrs":{"classes":[],"id":"","pairs":[]},"type":"thematic_break"},)"
                R"({"content":[{"content":[{"text":"d","type":"text"}],"type":"paragraph"}],)"
                R"("extension_name":"details","owner":"orvex.ravlin.html","type":"extension","version":1},)"
                R"({"content":[],"type":"quote"}]}})");
}

TEST(MetadataJson, EveryInlineShape) {
  Tree t;
  // Runs referred to from side records: a note body and citation affixes.
  uint32_t noteBody = t.leaf(BlockKind::paragraph, "n");
  // The note inline's payload is this index into `blockRanges`, not a block index.
  uint32_t note = t.record(t.doc.blockRanges, BlockRange{noteBody, 1});
  uint32_t see = t.word("see");
  uint32_t page = t.word("p4");
  // The first citation has a prefix and no suffix; the second, the reverse. The group range {c1,
  // 2} covers both.
  uint32_t c1 = t.record(t.doc.citations, CitationRecord{t.text("k1"), {see, 1}, {0, 0}, CitationMode::normal});
  t.record(t.doc.citations, CitationRecord{t.text("k2"), {0, 0}, {page, 1}, CitationMode::suppress_author});
  uint32_t group = t.record(t.doc.citationGroups, IndexRange{c1, 2});

  const uint32_t first = t.doc.inlines.size();
  uint32_t strong = t.inl(InlineKind::strong);
  t.word("b");
  t.endInline(strong);
  // Payload 1 comes out as `"kind":"double"` in the expected text.
  uint32_t quote = t.inl(InlineKind::quote, 1);
  t.word("q");
  t.endInline(quote);
  t.inl(InlineKind::code, t.record(t.doc.codeTexts, t.text("c")));
  t.inl(InlineKind::math, t.record(t.doc.mathRecords, MathRecord{t.text("x^2"), MathDisplay::display}));
  t.inl(InlineKind::raw, t.record(t.doc.rawRecords, RawRecord{t.text("html"), t.text("<b>")}));
  // An empty title reference writes `"title":""`.
  uint32_t link = t.inl(InlineKind::link, t.record(t.doc.linkTargets, LinkTarget{t.text("https://e.x"), {}, kNone}));
  t.word("l");
  t.endInline(link);
  uint32_t image = t.inl(InlineKind::image, t.record(t.doc.linkTargets, LinkTarget{t.text("a.png"), t.text("T"), 0}));
  t.endInline(image);
  // The same note referenced twice is expanded twice, so `noteJson` appears in both places.
  t.inl(InlineKind::note, note);
  t.inl(InlineKind::soft_break);
  t.inl(InlineKind::note, note);
  uint32_t cite = t.inl(InlineKind::citation, group);
  t.word("[1]");
  t.endInline(cite);
  t.inl(InlineKind::hard_break);
  uint32_t ext = t.inl(InlineKind::extension,
                       t.record(t.doc.extensions, ExtensionRecord{t.text("orvex.ravlin.x"), t.text("kbd"), 2}));
  t.word("K");
  t.endInline(ext);
  // Pairs are written as two-element arrays, and classes in the order given.
  uint32_t span = t.inl(InlineKind::span, 0, t.attrs("s", {"a", "b"}, {{"k", "v"}}));
  t.endInline(span);

  uint32_t top = t.mapIndex({{"i", t.inlines(t.inlinesFrom(first))}});
  const std::string noteJson =
      R"({"blocks":[{"content":[{"text":"n","type":"text"}],"type":"paragraph"}],"type":"note"})";
  EXPECT_EQ(t.write(top),
            std::string(R"({"i":{"$type":"inlines","value":[)") +
                R"({"content":[{"text":"b","type":"text"}],"type":"strong"},)"
                R"({"content":[{"text":"q","type":"text"}],"kind":"double","type":"quote"},)"
                R"({"text":"c","type":"code"},)"
                R"({"kind":"display","text":"x^2","type":"math"},)"
                R"({"format":"html","text":"<b>","type":"raw"},)"
                R"({"content":[{"text":"l","type":"text"}],"title":"","type":"link","url":"https://e.x"},)"
                R"({"content":[],"title":"T","type":"image","url":"a.png"},)" +
                noteJson + R"(,{"type":"soft_break"},)" + noteJson + "," +
                R"({"citations":[{"id":"k1","mode":"normal","prefix":[{"text":"see","type":"text"}],"suffix":[]},)"
                R"({"id":"k2","mode":"suppress_author","prefix":[],"suffix":[{"text":"p4","type":"text"}]}],)"
                R"("content":[{"text":"[1]","type":"text"}],"type":"citation"},)"
                R"({"type":"hard_break"},)"
                R"({"content":[{"text":"K","type":"text"}],"extension_name":"kbd","owner":"orvex.ravlin.x",)"
                R"("type":"extension","version":2},)"
                R"({"attrs":{"classes":["a","b"],"id":"s","pairs":[["k","v"]]},"content":[],"type":"span"}]}})");
}

TEST(MetadataJson, DeepNestingStopsWithTooDeep) {
  // Each quote opens an object and its content array: 2100 quotes pass the
  // writer's 4096 levels.
  Tree t;
  constexpr uint32_t kDepth = 2100;
  for (uint32_t i = 0; i < kDepth; ++i) t.block(BlockKind::quote);
  // Every block is made before any is ended, so block i-1 gets size kDepth - (i - 1) and each
  // quote holds all the later ones.
  for (uint32_t i = kDepth; i > 0; --i) t.endBlock(i - 1);
  // One top-level quote, but the range counts all 2100 nodes of its chain.
  uint32_t top = t.mapIndex({{"deep", t.blocks({0, kDepth})}});
  EXPECT_EQ(t.write(top), "error TooDeep");

  Tree maps;
  uint32_t inner = maps.map({});
  // Each wrap adds one more object level. With the top map that makes over 5000 levels, past the
  // 4096 limit.
  for (int i = 0; i < 5000; ++i) inner = maps.map({{"m", inner}});
  EXPECT_EQ(maps.write(maps.mapIndex({{"m", inner}})), "error TooDeep");
}

// Note k's body references note k + 1 twice: the text doubles per level.
TEST(MetadataJson, ByteBudgetStopsNoteExpansion) {
  Tree t;
  constexpr uint32_t kLevels = 48;
  uint32_t notes = t.doc.blockRanges.size();
  // All records are reserved first, so body k can refer to note k + 1 before that note's body
  // exists. Each range is filled in once its paragraph is made.
  for (uint32_t k = 0; k < kLevels; ++k) t.record(t.doc.blockRanges, BlockRange{});
  for (uint32_t k = 0; k < kLevels; ++k) {
    uint32_t first = t.doc.inlines.size();
    if (k + 1 < kLevels) {
      t.inl(InlineKind::note, notes + k + 1);
      t.inl(InlineKind::note, notes + k + 1);
    } else {
      t.word("x");
    }
    uint32_t body = t.block(BlockKind::paragraph, 0, kNone, t.inlinesFrom(first));
    // With 48 levels the last body's text would be written 2^47 times. The write must stop at the
    // 1 MiB budget rather than expand it.
    t.doc.blockRanges[notes + k] = BlockRange{body, 1};
  }
  uint32_t first = t.doc.inlines.size();
  t.inl(InlineKind::note, notes);
  uint32_t top = t.mapIndex({{"n", t.inlines(t.inlinesFrom(first))}});
  EXPECT_EQ(t.write(top, 1 << 20), "error LimitExceeded");
}

TEST(MetadataJson, ByteBudgetBoundaryIsMaxManifestBytes) {
  Tree t;
  uint32_t top = t.mapIndex({{"title", t.str("Report")}});
  const std::string text = R"({"title":"Report"})";
  // A text of exactly max_manifest_bytes bytes is refused, one byte less is not.
  EXPECT_EQ(t.write(top, static_cast<uint32_t>(text.size())), "error LimitExceeded");
  EXPECT_EQ(t.write(top, static_cast<uint32_t>(text.size() + 1)), text);

  // A long string is refused before it is copied.
  Tree big;
  std::string huge(1 << 20, 'a');
  uint32_t bigTop = big.mapIndex({{"s", big.str(huge)}});
  // A 1 MiB string against a 1000-byte budget must stop with `LimitExceeded`.
  EXPECT_EQ(big.write(bigTop, 1000), "error LimitExceeded");
}

TEST(MetadataJson, ReportForTheBudget) {
  Arena arena;
  // The 0xFF byte in the file name becomes U+FFFD (EF BF BD) in the problem text. The suggested
  // limit is double the old one: 16777216 → 33554432.
  auto report = reportMetadataTooLarge(arena, "bad\xff.docx", 16777216);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->code, "core.metadata-too-large");
  EXPECT_EQ(report->severity, Severity::Error);
  EXPECT_EQ(report->exitClass, ExitClass::Limit);
  EXPECT_EQ(report->problem,
            "The document metadata of `bad\xEF\xBF\xBD.docx` reached max_manifest_bytes (16777216) before it was "
            "completely written.");
  ASSERT_EQ(report->directions.size(), 1u);
  EXPECT_NE(report->directions[0].explanation.find("--limit max_manifest_bytes=33554432"), std::string_view::npos);
  // The report must survive the reports JSON, which refuses invalid UTF-8.
  auto json = writeReportsJson(arena, std::span<const Report>(&*report, 1));
  EXPECT_TRUE(json.ok());

  // Doubling 3000000000 exceeds the uint32 range, so the suggestion stops at 4294967295.
  auto capped = reportMetadataTooLarge(arena, "a", 3000000000u);
  ASSERT_TRUE(capped.ok());
  EXPECT_NE(capped->directions[0].explanation.find("max_manifest_bytes=4294967295."), std::string_view::npos);
}

}  // namespace
}  // namespace ravlin
