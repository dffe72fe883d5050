#include "readers/ooxml/pptx_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "support/reader_run.h"
#include "support/stored_zip.h"

namespace ravlin {
namespace {

std::string readFixture(std::string_view name) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/pptx/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct PptxRun : testing::ReaderRun {
  explicit PptxRun(const std::string& data, const Limits& lim = Limits{}, const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing), data(data) {}
  Status run() { return read(readPptx, data, "t.pptx"); }

  // The block nodes of `kind`, in order.
  std::vector<uint32_t> blocksOf(BlockKind kind) const {
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < doc.blocks.size(); ++i) {
      if (doc.blocks.kind(i) == kind) found.push_back(i);
    }
    return found;
  }

  std::string data;
};

// Every fixture the reader accepts builds a tree the validator accepts.
TEST(PptxReader, FixturesBuildValidTrees) {
  for (const char* name : {"deck.pptx", "deck-lo.pptx", "pretty.pptx", "strict.pptx", "alternate.pptx", "spans.pptx",
                           "nesting.pptx", "missing.pptx", "broken-slide.pptx", "doctype-slide.pptx",
                           "two-slides.pptx", "large.pptx"}) {
    SCOPED_TRACE(name);
    PptxRun r(readFixture(name));
    ASSERT_TRUE(r.run().ok());
    // Everything closed, and the sealed Document validates.
    r.tree();
  }
}

TEST(PptxReader, CellsAndListsAsBuilt) {
  PptxRun spans(readFixture("spans.pptx"));
  ASSERT_TRUE(spans.run().ok());
  // Rows of 3, 3 (the covered position an empty cell), 1 (its span cut to
  // the grid's 3 columns), 2 and 2 cells (horizontal covers add none).
  std::vector<std::pair<uint32_t, uint32_t>> cells;
  for (uint32_t cell : spans.blocksOf(BlockKind::table_cell)) {
    const TableCellRecord& record = spans.doc.tableCells[spans.doc.blocks.payload(cell)];
    cells.emplace_back(record.col_span, record.row_span);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1, 1}, {1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {3, 1}, {2, 2}, {1, 1}, {2, 1}, {1, 1}};
  EXPECT_EQ(cells, expected);
  EXPECT_EQ(spans.blocksOf(BlockKind::table_head).size(), 1u);
  EXPECT_EQ(spans.doc.columnAlignments.size(), 3u);

  PptxRun deck(readFixture("deck.pptx"));
  ASSERT_TRUE(deck.run().ok());
  // Highlights: an outer and an inner bullet list; Steps: an outer and an
  // inner numbered list.
  ASSERT_EQ(deck.doc.listStyles.size(), 4u);
  EXPECT_EQ(deck.doc.listStyles[0].kind, ListKind::unordered);
  EXPECT_EQ(deck.doc.listStyles[1].kind, ListKind::unordered);
  EXPECT_EQ(deck.doc.listStyles[2].kind, ListKind::ordered);
  EXPECT_EQ(deck.doc.listStyles[3].kind, ListKind::ordered);
  EXPECT_EQ(deck.blocksOf(BlockKind::container).size(), 1u);  // the one slide with notes
}

// Two slides without relationship parts: the notes part of the first names
// it, the second's names no slide and nothing reads it.
std::string deckWithUnlinkedNotes() {
  const std::string p = "http://schemas.openxmlformats.org/presentationml/2006/main";
  const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
  auto part = [&](const std::string& root, const std::string& text) {
    return "<p:" + root + " xmlns:p=\"" + p + "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:" + root + ">";
  };
  return testing::storedZip({
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"" + p + "\" xmlns:r=\"" + r +
                                   "\"><p:sldIdLst><p:sldId r:id=\"rId1\"/><p:sldId r:id=\"rId2\"/>"
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/>"
       "<Relationship Id=\"rId2\" Target=\"slides/slide2.xml\"/></Relationships>"},
      {"ppt/slides/slide1.xml", part("sld", "one")},
      {"ppt/slides/slide2.xml", part("sld", "two")},
      {"ppt/notesSlides/notesSlide1.xml", part("notes", "notes one")},
      {"ppt/notesSlides/_rels/notesSlide1.xml.rels",
       "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"rId1\" Type=\"" + r +
           "/slide\" Target=\"../slides/slide1.xml\"/></Relationships>"},
      {"ppt/notesSlides/notesSlide2.xml", part("notes", "notes two")},
  });
}

TEST(PptxReader, NotesOfSlidesWithoutRelationshipsAreSkipped) {
  PptxRun r(deckWithUnlinkedNotes());
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(r.codes(), (std::vector<std::string>{"pptx.presentation-projection", "pptx.missing-part",
                                                 "pptx.notes-skipped"}));
  Result<FinishedReports> finished = r.collector.finishReports();
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->reports[1].count, 2u);
  EXPECT_EQ(finished->reports[2].count, 2u);
}

// Running out of memory anywhere, the relationships, the notes, the
// pictures and the look-ahead included, ends the read with OutOfMemory and
// never with a refusal or a silent skip; nothing is left allocated.
TEST(PptxReader, ReturnsOutOfMemoryAtEveryAllocation) {
  for (const char* name : {"large.pptx", "deck-lo.pptx", "missing.pptx", "alternate.pptx", "spans.pptx", ""}) {
    SCOPED_TRACE(name);
    const std::string data = *name != '\0' ? readFixture(name) : deckWithUnlinkedNotes();
    const int64_t failedReads = testing::readFailingEachAllocation(readPptx, data, "t.pptx");
    EXPECT_GE(failedReads, 0);
    // The read does allocate, part after part.
    if (std::string_view(name) == "large.pptx") {
      EXPECT_GT(failedReads, 20);
    }
  }
}

TEST(PptxReader, NormalizePartPath) {
  const struct {
    const char* path;
    const char* folded;
  } cases[] = {
      {"ppt/slides/../media/image1.png", "ppt/media/image1.png"},
      {"ppt/slides/../../../x.png", "x.png"},
      {"/ppt//./slides/a.xml", "ppt/slides/a.xml"},
      {"../../a", "a"},
      {"a/..", ""},
      {"a/b/../../c/./d/", "c/d"},
      {"", ""},
      {"....", "...."},
  };
  Arena arena;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string_view> folded = normalizePartPath(arena, c.path);
    ASSERT_TRUE(folded.ok());
    EXPECT_EQ(*folded, c.folded);
  }
}

TEST(PptxReader, PartRelationshipsBesideThePart) {
  PptxRun r(readFixture("missing.pptx"));
  r.bytes = r.data;
  r.input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()}, "t.pptx");
  Result<ZipArchive> archive = openZipArchive(r.arena, r.input.source, 100, 100);
  ASSERT_TRUE(archive.ok());
  Result<RelationshipList> found = readPartRelationships(*archive, r.arena, "ppt/slides/slide1.xml", r.input);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->items.size(), 2u);
  EXPECT_EQ(found->items[0].target, "../media/dot.PNG");
  // No directory, no relationships part, or none of that name: empty.
  for (const char* path : {"slide1.xml", "ppt/slides/slide9.xml", "ppt/presentation.xml/"}) {
    Result<RelationshipList> none = readPartRelationships(*archive, r.arena, path, r.input);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->items.empty()) << path;
  }
}

}  // namespace
}  // namespace ravlin
