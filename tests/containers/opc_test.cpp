/*
 * Tests the reader of package relationship parts and the helpers built on its list: finding a
 * relationship by id, resolving a target against a base directory, and asking whether a list names
 * a part. describe flattens each parsed list into one string, or an error name after "!", so each
 * table row is a single comparison. The last test fails each allocation of a parse and of a large
 * resolve in turn, and accepts only OutOfMemory.
 */
#include "containers/opc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// An XML declaration and a Relationships root in the package relationships namespace; rels wraps
// each body between this and the closing tag.
constexpr std::string_view kRelsOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

std::string rels(std::string_view body) { return std::string(kRelsOpen) + std::string(body) + "</Relationships>"; }

// Each item becomes (id|type|target), with |external added for external ones; an absent field
// leaves its slot empty, as in "(a||t)".
std::string describe(const RelationshipList& list) {
  std::string s;
  for (const Relationship& r : list.items) {
    s += "(" + std::string(r.id) + "|" + std::string(r.type) + "|" + std::string(r.target) +
         (r.external ? "|external" : "") + ")";
  }
  return s;
}

TEST(Opc, Relationships) {
  struct Case {
    const char* what;
    std::string xml;
    std::string expected;  // describe()'s form, or an error name after "!"
  };
  // The rows show that &amp; is decoded, attributes are matched by local name and the last
  // duplicate wins, and TargetMode compares case-sensitively. They also show that elements outside
  // the namespace are skipped while nested Relationship elements are kept, and that ids may
  // repeat.
  const Case cases[] = {
      {"relative, absolute and external targets",
       rels("<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"t/image\" Target=\"/word/media/a.png\"/>"
            "<Relationship Id=\"rId3\" Type=\"t/link\" Target=\"https://x.org/?a=1&amp;b=2\" "
            "TargetMode=\"External\"/>"),
       "(rId1|t/styles|styles.xml)(rId2|t/image|/word/media/a.png)(rId3|t/link|https://x.org/?a=1&b=2|external)"},
      {"no relationships", rels(""), ""},
      {"empty part: no document", "", "!Malformed"},
      {"only another namespace", "<Relationships><Relationship Id=\"a\"/></Relationships>", ""},
      {"prefixed in the right namespace",
       "<r:Relationships xmlns:r=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<r:Relationship Id=\"a\" Target=\"t\"/></r:Relationships>",
       "(a||t)"},
      {"no attributes", rels("<Relationship/>"), "(||)"},
      {"missing Id", rels("<Relationship Type=\"t\" Target=\"x\"/>"), "(|t|x)"},
      {"a later duplicate attribute wins", rels("<Relationship Id=\"a\" Id=\"b\" Target=\"x\" Target=\"y\"/>"),
       "(b||y)"},
      {"attributes matched by local name in any namespace",
       rels("<Relationship xmlns:q=\"other\" q:Id=\"a\" q:Target=\"x\"/>"), "(a||x)"},
      {"TargetMode in another case is not external", rels("<Relationship Id=\"a\" TargetMode=\"external\"/>"),
       "(a||)"},
      {"nested and foreign elements passed over",
       rels("<Relationship Id=\"a\"><Relationship Id=\"b\"/><x:y xmlns:x=\"z\" Id=\"c\"/></Relationship>"),
       "(a||)(b||)"},
      {"duplicate ids kept", rels("<Relationship Id=\"a\" Target=\"1\"/><Relationship Id=\"a\" Target=\"2\"/>"),
       "(a||1)(a||2)"},
      {"broken XML", rels("<Relationship Id=\"a\">"), "!Malformed"},
      {"doctype", "<!DOCTYPE x>" + rels(""), "!DoctypeRefused"},
      {"too deep", rels("<a><b><c/></b></a>"), "!DepthLimitExceeded"},
  };
  for (const Case& c : cases) {
    Arena arena;
    // A depth limit of 2 lets the nested Relationship row pass while the three-level body of "too
    // deep" is refused.
    auto list = parseRelationships(arena, c.xml, 2);
    const std::string got = list.ok() ? describe(*list) : "!" + std::string(errorName(list.error()));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(Opc, CopiesOutliveThePart) {
  Arena arena;
  std::string xml = rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\"/>");
  auto list = parseRelationships(arena, xml, 8);
  ASSERT_TRUE(list.ok());
  // Overwriting the source after parsing must not change the list, so its strings are copied into
  // the arena.
  xml.assign(xml.size(), 'x');
  EXPECT_EQ(describe(*list), "(rId1|t|a.xml)");
}

TEST(Opc, FindRelationshipTakesTheFirst) {
  std::string body;
  // Ids rId0 to rId2999 come first, then rId0 to rId1999 again with targets 3000 to 4999. For
  // example, rId7 appears with targets 7 and 3007, and the first must be found.
  for (int i = 0; i < 5000; ++i) {
    body += "<Relationship Id=\"rId" + std::to_string(i % 3000) + "\" Target=\"" + std::to_string(i) + "\"/>";
  }
  Arena arena;
  auto list = parseRelationships(arena, rels(body), 8);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->items.size(), 5000u);
  for (int i = 0; i < 3000; i += 7) {
    const Relationship* r = findRelationship(*list, "rId" + std::to_string(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->target, std::to_string(i));
  }
  // i % 3000 never reaches 3000, so rId3000 is absent; an empty id matches nothing either.
  EXPECT_EQ(findRelationship(*list, "rId3000"), nullptr);
  EXPECT_EQ(findRelationship(*list, ""), nullptr);
  Arena other;
  auto empty = parseRelationships(other, rels(""), 8);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(findRelationship(*empty, "rId1"), nullptr);
}

TEST(Opc, ResolvePartTarget) {
  struct Case {
    std::string_view base;
    std::string_view target;
    std::string_view expected;
  };
  // Targets are joined as text, not normalised: a leading "/" drops the base, ".." and a doubled
  // slash stay, and fragments, queries and URLs pass through.
  const Case cases[] = {
      {"word", "media/a.png", "word/media/a.png"},
      {"word", "/word/media/a.png", "word/media/a.png"},
      {"word", "/", ""},
      {"ppt/slides", "../media/a.png", "ppt/slides/../media/a.png"},
      {"word/", "a.xml", "word//a.xml"},
      {"", "a.xml", "a.xml"},
      {"", "", ""},
      {"word", "a.xml#frag?q=%20", "word/a.xml#frag?q=%20"},
      {"word", "https://x.org/", "word/https://x.org/"},
  };
  for (const Case& c : cases) {
    Arena arena;
    auto r = resolvePartTarget(arena, c.base, c.target);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.expected) << c.base << " + " << c.target;
  }
}

TEST(Opc, RelationshipsNameWhatTheyTarget) {
  // As resolvePartTarget resolves, for internal targets only.
  Arena arena;
  auto list = parseRelationships(arena,
                                 rels("<Relationship Id=\"rId1\" Target=\"styles.xml\"/>"
                                      "<Relationship Id=\"rId2\" Target=\"/word/numbering.xml\"/>"
                                      "<Relationship Id=\"rId3\" Target=\"footnotes.xml\" TargetMode=\"External\"/>"
                                      "<Relationship Id=\"rId4\" Target=\"../customXml/item1.xml\"/>"
                                      "<Relationship Id=\"rId5\" Target=\"\"/>"),
                                 8);
  ASSERT_TRUE(list.ok());
  struct Case {
    std::string_view base;
    std::string_view part;
    bool named;
  };
  // Only internal targets count, so rId3's footnotes.xml is not named. ".." stays literal, so
  // customXml/item1.xml is not named either. With an empty base the targets name themselves.
  const Case cases[] = {
      {"word", "word/styles.xml", true},
      {"word", "word/numbering.xml", true},
      {"word", "word/footnotes.xml", false},
      {"word", "word/../customXml/item1.xml", true},
      {"word", "customXml/item1.xml", false},
      {"word", "styles.xml", false},
      {"word", "xl/styles.xml", false},
      {"word", "word/", false},
      {"word", "word", false},
      {"", "styles.xml", true},
      {"", "word/numbering.xml", true},
      {"", "word/styles.xml", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relationshipsName(*list, c.base, c.part), c.named) << c.base << " names " << c.part;
  }
}

TEST(Opc, EveryAllocationFailureIsOutOfMemory) {
  std::string body;
  for (int i = 0; i < 400; ++i) body += "<Relationship Id=\"rId" + std::to_string(i) + "\" Target=\"t\"/>";
  const std::string xml = rels(body);
  // Counts up until failAt passes the allocations both calls make; then nothing is failed and both
  // must succeed.
  for (int64_t failAt = 0;; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Arena arena(failing.allocator());
    auto list = parseRelationships(arena, xml, 8);
    // A 100000-byte base makes resolvePartTarget ask for one large block, so its failure path is
    // reached too.
    auto target = resolvePartTarget(arena, std::string(100000, 'd'), "t");
    if (!failing.failed()) {
      ASSERT_TRUE(list.ok());
      ASSERT_TRUE(target.ok());
      break;
    }
    // Once an allocation was failed, at least one call must fail, and each call that fails reports
    // OutOfMemory.
    EXPECT_TRUE(!list.ok() || !target.ok());
    EXPECT_TRUE(list.ok() || list.error() == Error::OutOfMemory);
    EXPECT_TRUE(target.ok() || target.error() == Error::OutOfMemory);
  }
}

}  // namespace
}  // namespace ravlin
