#include "containers/package_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlin {
namespace {

constexpr std::string_view kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Target=\"media/a.png\"/></Relationships>";

std::string members(const Report& r) {
  std::string s;
  for (const Location& l : r.samples) s += std::string(l.text) + ";";
  return s;
}

TEST(PackageParts, EachMissingPartIsReportedOnceByKind) {
  Arena arena;
  ReportCollector collector(arena, 8, 100);
  MissingParts missing("docx.missing-part", collector, arena, "docx.missing-relationship");
  constexpr MissingPartKind kNotes{"Footnote texts are missing."};
  // Looked up again and again, as a picture shown twice or a part whose ids
  // are referred to many times: one report per part.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reportMissingPart(missing, "word/media/a.png", kMissingPicture).ok());
    ASSERT_TRUE(reportMissingPart(missing, "word/media/b.png", kMissingPicture).ok());
  }
  ASSERT_TRUE(reportMissingPart(missing, "word/footnotes.xml", kNotes).ok());

  // The relationships of a part: an absent relationship part reports itself
  // for each id looked up in it; a present one read whole reports each id
  // it lacks once, located at itself, and one not known to be whole (a
  // damaged one, reported as such) nothing.
  auto present = parseRelationships(arena, kRels, 8);
  ASSERT_TRUE(present.ok());
  for (std::string_view id : {"rId1", "rId9"}) {
    auto found = findReferredRelationship(*present, id, missing, kMissingRelationships);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found != nullptr, id == "rId1");
  }
  RelationshipList slide = *present;
  slide.readPart = "word/_rels/document.xml.rels";
  RelationshipList notes = *present;
  notes.readPart = "word/_rels/footnotes.xml.rels";
  for (std::string_view id : {"rId1", "rId9", "rId9", "rId8", "rId1"}) {
    for (const RelationshipList* list : {&slide, &notes}) {
      auto found = findReferredRelationship(*list, id, missing, kMissingRelationships);
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(*found != nullptr, id == "rId1");
    }
  }
  RelationshipList absent;
  absent.absentPart = "word/_rels/document.xml.rels";
  {
    // An empty id, an action link's, refers to no relationship at all.
    Arena other;
    ReportCollector none(other, 8, 100);
    MissingParts unused("docx.missing-part", none, other);
    ASSERT_TRUE(findReferredRelationship(absent, "", unused, kMissingRelationships).ok());
    auto finished = none.finishReports();
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ(finished->count, 0u);
  }
  for (std::string_view id : {"rId1", "rId2"}) {
    auto found = findReferredRelationship(absent, id, missing, kMissingRelationships);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, nullptr);
  }

  auto finished = collector.finishReports();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->count, 4u);
  const Report* r = finished->reports;
  EXPECT_EQ(r[0].code, "docx.missing-part");
  EXPECT_EQ(r[0].title, "A PART OF THE FILE IS MISSING");
  EXPECT_EQ(r[0].consequence, kMissingPicture.consequence);
  EXPECT_EQ(r[0].count, 2u);
  EXPECT_EQ(members(r[0]), "word/media/a.png;word/media/b.png;");
  EXPECT_EQ(r[0].severity, Severity::Warning);
  ASSERT_TRUE(r[0].hasLoss);
  EXPECT_EQ(r[0].loss, LossGrade::Dropped);
  EXPECT_EQ(r[0].samples[0].kind, LocationKind::ArchiveMember);
  EXPECT_EQ(r[1].consequence, kNotes.consequence);
  EXPECT_EQ(members(r[1]), "word/footnotes.xml;");
  EXPECT_EQ(r[2].code, "docx.missing-relationship");
  EXPECT_EQ(r[2].consequence, kMissingRelationships.lacked.consequence);
  EXPECT_EQ(r[2].count, 4u);
  EXPECT_EQ(members(r[2]), "word/_rels/document.xml.rels;word/_rels/footnotes.xml.rels;");
  EXPECT_EQ(r[2].samples[0].kind, LocationKind::ArchiveMember);
  EXPECT_EQ(r[3].code, "docx.missing-part");
  EXPECT_EQ(r[3].consequence, kMissingRelationships.absent.consequence);
  EXPECT_EQ(r[3].count, 1u);
  EXPECT_EQ(members(r[3]), "word/_rels/document.xml.rels;");
}

TEST(PackageParts, ListedParts) {
  Arena arena;
  const std::string_view names[] = {"content.xml", "styles.xml", "Pictures/a.png", "styles.xml"};
  ListedParts listed;
  EXPECT_FALSE(listsPart(listed, "styles.xml"));
  ASSERT_TRUE(listParts(arena, listed, names).ok());
  EXPECT_TRUE(listsPart(listed, "styles.xml"));
  EXPECT_TRUE(listsPart(listed, "Pictures/a.png"));
  EXPECT_FALSE(listsPart(listed, "pictures/a.png"));
  EXPECT_FALSE(listsPart(listed, "meta.xml"));
}

}  // namespace
}  // namespace ravlin
