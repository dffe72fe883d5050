/*
 * Tests the EPUB container and package readers. findEpubRootfile picks the rootfile path out of a
 * container document. parseEpubPackage fills an EpubPackage's manifest, spine and metadata fields,
 * which findEpubItem then searches. Both take an arena and a depth limit.
 */
#include "readers/epub/epub_package.h"

#include <gtest/gtest.h>

#include <string>

#include "core/arena.h"

namespace ravlin {
namespace {

// Copies the path into a std::string so it outlives the local arena it points into; on error the
// expectation fails and "<error>" comes back, which no case expects.
std::string rootfileOf(std::string_view xml) {
  Arena arena;
  Result<std::string_view> path = findEpubRootfile(arena, xml, 16);
  EXPECT_TRUE(path.ok());
  return path.ok() ? std::string(*path) : std::string("<error>");
}

TEST(EpubRootfile, FirstNonEmptyPathInTheContainerNamespaceOrNone) {
  const std::string ns = "urn:oasis:names:tc:opendocument:xmlns:container";
  EXPECT_EQ(rootfileOf("<container xmlns=\"" + ns + "\"><rootfiles><rootfile full-path=\"\"/>"
                       "<rootfile full-path=\"a.opf\"/><rootfile full-path=\"b.opf\"/></rootfiles></container>"),
            "a.opf");
  // Unprefixed without a namespace counts; another namespace does not; the
  // attribute by its local name, its first occurrence.
  EXPECT_EQ(rootfileOf("<container><rootfile full-path=\"x/p.opf\"/></container>"), "x/p.opf");
  // o:rootfile is passed over; on the next rootfile q:full-path is the first attribute, so q.opf
  // wins over later.opf.
  EXPECT_EQ(rootfileOf("<c xmlns:o=\"urn:other\"><o:rootfile full-path=\"no.opf\"/>"
                       "<rootfile xmlns:q=\"urn:q\" q:full-path=\"q.opf\" full-path=\"later.opf\"/></c>"),
            "q.opf");
  // A rootfile without full-path is still a success, with an empty path.
  EXPECT_EQ(rootfileOf("<container><rootfile/></container>"), "");
  // The reading stops at the path: what follows is never parsed.
  EXPECT_EQ(rootfileOf("<container><rootfile full-path=\"p.opf\"/><broken"), "p.opf");
}

TEST(EpubRootfile, XmlErrorsPassThrough) {
  Arena arena;
  EXPECT_EQ(findEpubRootfile(arena, "<!DOCTYPE c><c/>", 16).error(), Error::DoctypeRefused);
  // With a depth limit of 2, the third nested element is one too many.
  EXPECT_EQ(findEpubRootfile(arena, "<a><b><c></c></b></a>", 2).error(), Error::DepthLimitExceeded);
  // An element left open is Malformed, unlike the broken tail above, which is never reached.
  EXPECT_EQ(findEpubRootfile(arena, "<a>", 16).error(), Error::Malformed);
}

TEST(EpubPackage, ItemsSpineAndFieldsByNamespace) {
  Arena arena;
  EpubPackage package(&arena);
  const std::string xml =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:x=\"urn:x\"><metadata><dc:title>T</dc:title><x:creator>not dc</x:creator><dc:creator/>"
      "<dc:creator>C</dc:creator></metadata><manifest>"
      "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"a\" href=\"second.xhtml\"/><item id=\"\" href=\"x\"/><item id=\"n\"/>"
      "<x:item id=\"f\" href=\"f.xhtml\"/><item id=\"b\" href=\"b.png\" media-type=\"image/png\"/>"
      "</manifest><spine><itemref idref=\"b\"/><itemref idref=\"\"/><x:itemref idref=\"f\"/>"
      "<itemref idref=\"a\"/></spine></package>";
  ASSERT_TRUE(parseEpubPackage(arena, xml, 16, package).ok());
  // Only three of the six manifest elements are kept; the two items with id "a" both stay, and the
  // second has no media-type, so its field is empty.
  ASSERT_EQ(package.manifest.size(), 3u);
  EXPECT_EQ(package.manifest[1].href, "second.xhtml");
  EXPECT_EQ(package.manifest[1].mediaType, "");
  // The empty idref and the x:itemref are dropped, leaving b then a in page order.
  ASSERT_EQ(package.spine.size(), 2u);
  EXPECT_EQ(package.spine[0], "b");
  EXPECT_EQ(package.spine[1], "a");
  // The first item of an id wins.
  ASSERT_NE(findEpubItem(package, "a"), nullptr);
  EXPECT_EQ(findEpubItem(package, "a")->href, "a.xhtml");
  EXPECT_EQ(findEpubItem(package, "f"), nullptr);
  EXPECT_TRUE(package.hasField[static_cast<int>(EpubField::title)]);
  EXPECT_EQ(package.fields[static_cast<int>(EpubField::title)], "T");
  // Neither the x:creator text nor the empty dc:creator ends up as the creator.
  EXPECT_EQ(package.fields[static_cast<int>(EpubField::creator)], "C");
  // hasField records presence apart from the value, so an absent language reads false.
  EXPECT_FALSE(package.hasField[static_cast<int>(EpubField::language)]);
}

}  // namespace
}  // namespace ravlin
