/*
 * Checks the builder's helper calls by reading back the document they fill. The cases cover code
 * blocks whose info string becomes one class, inline code and note references that split text
 * runs, and a text leaf that fits where a paragraph is refused by depth. They also cover note
 * bodies placed after the main body, and metadata keys that repeat while pending. Each test makes
 * a fresh Built on the heap, drives the builder through free functions, then checks its columns
 * and side lists.
 */
#include <gtest/gtest.h>

#include <memory>

#include "document/builder.h"

namespace ravlin {
namespace {

// Members are declared arena, doc, builder, so doc is built with an arena that already exists and
// the builder is initialised against both in the constructor body.
struct Built {
  explicit Built(const Limits& limits) : doc(arena) { initDocumentBuilder(b, arena, doc, limits); }
  Arena arena;
  Document doc;
  DocumentBuilder b;
};

// Only max_depth is changed; every other limit keeps its default.
std::unique_ptr<Built> makeBuilt(uint32_t maxDepth = 256) {
  Limits l;
  l.max_depth = maxDepth;
  return std::make_unique<Built>(l);
}

// Opens a paragraph leaf, appends the text and closes the leaf; an error from the open or the
// append is returned at once.
Status paragraph(DocumentBuilder& b, std::string_view text) {
  RV_TRY_ASSIGN(uint32_t p, openLeaf(b, BlockKind::paragraph, 0));
  RV_TRY(appendText(b, text));
  closeBlock(b, p);
  return kOk;
}

TEST(BuilderHelpers, CodeBlockInfoBecomesItsOnlyClass) {
  auto t = makeBuilt();
  Built& x = *t;
  auto withInfo = addCodeBlock(x.b, "python", "print(1)\n  x = 2\n");
  auto without = addCodeBlock(x.b, "", "plain");
  ASSERT_TRUE(withInfo.ok() && without.ok());

  // With info, the code text is stored as passed and the attributes hold an empty id {0, 0}, one
  // class with the info bytes and no pairs. With empty info and nothing pending, the block gets no
  // attributes at all.
  BlockNodeView v = viewBlockNode(x.doc, *withInfo);
  EXPECT_EQ(x.doc.text(v.text), "print(1)\n  x = 2\n");  // kept as passed
  ASSERT_NE(v.attrs, kNone);
  const Attributes& a = x.doc.attributes[v.attrs];
  EXPECT_EQ(a.id, (TextRef{0, 0}));
  ASSERT_EQ(a.classes.count, 1u);
  EXPECT_EQ(x.doc.text(x.doc.classRefs[a.classes.first]), "python");
  EXPECT_EQ(a.pairs.count, 0u);
  EXPECT_EQ(x.doc.blocks.attrs(*without), kNone);

  // Attributes pending before a code block without info go to it.
  AttrPairInput pair[] = {{"k", "v"}};
  ASSERT_TRUE(setAttributes(x.b, AttributesInput{"", {}, pair}).ok());
  auto carried = addCodeBlock(x.b, "", "y");
  EXPECT_NE(x.doc.blocks.attrs(*carried), kNone);
}

TEST(BuilderHelpers, InlineCodeAndNoteRefsEndATextRun) {
  auto t = makeBuilt();
  Built& x = *t;
  // The note is reserved before the paragraph opens. Inline code and a note reference each add a
  // node of their own, so a, b and c can't merge and five inlines result. The note node carries
  // the note index as its payload.
  auto note = reserveNote(x.b);
  auto p = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(x.b, "a").ok());
  ASSERT_TRUE(addInlineCode(x.b, "x y").ok());
  ASSERT_TRUE(appendText(x.b, "b").ok());
  ASSERT_TRUE(appendNoteRef(x.b, *note).ok());
  ASSERT_TRUE(appendText(x.b, "c").ok());
  closeBlock(x.b, *p);
  const InlineKind kinds[] = {InlineKind::text, InlineKind::code, InlineKind::text, InlineKind::note,
                              InlineKind::text};
  ASSERT_EQ(x.doc.inlines.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(x.doc.inlines.kind(i), kinds[i]) << i;
  EXPECT_EQ(x.doc.text(viewInlineNode(x.doc, 1).text), "x y");
  EXPECT_EQ(x.doc.inlines.payload(3), *note);
}

TEST(BuilderHelpers, TextLeafTakesTheNestingWithoutADepthTest) {
  // With max_depth 2 the list and its item take both levels. A paragraph leaf is then refused, but
  // the thematic break is added, so the list's subtree is list, item and break: 3.
  auto t = makeBuilt(2);
  Built& x = *t;
  auto list = openList(x.b, ListStyle{});
  auto item = openBlock(x.b, BlockKind::list_item, 0);
  ASSERT_TRUE(list.ok() && item.ok());
  EXPECT_TRUE(addTextLeaf(x.b, BlockKind::thematic_break, 0).ok());
  EXPECT_EQ(openLeaf(x.b, BlockKind::paragraph, 0).error(), Error::DepthLimitExceeded);
  closeBlock(x.b, *item);
  closeBlock(x.b, *list);
  EXPECT_EQ(x.doc.blocks.subtreeSize(*list), 3u);
}

TEST(BuilderNotes, BodiesFollowTheMainBodyInWritingOrder) {
  auto t = makeBuilt();
  Built& x = *t;
  auto first = reserveNote(x.b);
  auto second = reserveNote(x.b);
  auto unused = reserveNote(x.b);
  ASSERT_TRUE(first.ok() && second.ok() && unused.ok());
  // A reference before its body is written.
  auto p = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendNoteRef(x.b, *first).ok());
  closeBlock(x.b, *p);
  ASSERT_TRUE(paragraph(x.b, "main").ok());

  // Blocks 0 and 1 make up the main body, so beginning the first note body fixes rootEnd at 2.
  beginNoteBody(x.b, *second);
  EXPECT_TRUE(x.b.rootEndSet);
  EXPECT_EQ(x.b.rootEnd, 2u);
  ASSERT_TRUE(paragraph(x.b, "second note").ok());
  auto q = openBlock(x.b, BlockKind::quote, 0);
  ASSERT_TRUE(paragraph(x.b, "quoted").ok());
  closeBlock(x.b, *q);
  endNoteBody(x.b, *second);

  beginNoteBody(x.b, *first);
  ASSERT_TRUE(paragraph(x.b, "first note").ok());
  // A reference inside a note body to a note whose body is written already.
  auto r = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendNoteRef(x.b, *second).ok());
  closeBlock(x.b, *r);
  endNoteBody(x.b, *first);

  EXPECT_EQ(x.b.rootEnd, 2u);  // fixed by the first body written
  // The second body, written first, takes blocks 2 to 4: its paragraph, the quote and the quoted
  // paragraph. The first body then takes blocks 5 and 6, and the unused note keeps an empty range.
  EXPECT_EQ(x.doc.blockRanges[*second], (BlockRange{2, 3}));
  EXPECT_EQ(x.doc.blockRanges[*first], (BlockRange{5, 2}));
  EXPECT_EQ(x.doc.blockRanges[*unused], (BlockRange{0, 0}));
  EXPECT_EQ(x.b.openNoteBody, kNone);
}

TEST(BuilderMetadata, RepeatedKeysStayPendingInOrder) {
  auto t = makeBuilt();
  Built& x = *t;
  // Keys aren't merged: the second title stays its own pending entry. Each value is stored as a
  // string metadata value whose payload indexes textSpans.
  ASSERT_TRUE(setMetadata(x.b, "title", "First").ok());
  ASSERT_TRUE(setMetadata(x.b, "author", "Ann").ok());
  ASSERT_TRUE(setMetadata(x.b, "title", "Second").ok());
  ASSERT_EQ(x.b.pendingMetadata.size(), 3u);
  const char* keys[] = {"title", "author", "title"};
  const char* values[] = {"First", "Ann", "Second"};
  for (size_t i = 0; i < 3; ++i) {
    const MetadataEntry& e = x.b.pendingMetadata[i];
    EXPECT_EQ(x.doc.text(e.key), keys[i]);
    const MetadataValue& v = x.doc.metadataValues[e.value];
    EXPECT_EQ(v.tag, MetadataValueTag::string);
    EXPECT_EQ(x.doc.text(x.doc.textSpans[v.payload]), values[i]);
  }
  EXPECT_EQ(x.doc.metadataEntries.size(), 0u);  // registered only when sealing
}

}  // namespace
}  // namespace ravlin
