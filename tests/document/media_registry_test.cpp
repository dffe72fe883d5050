/*
 * Tests the media registry of the document builder. addMediaResource stores bytes with their
 * BLAKE3 digest, gives each distinct name one index, and enforces limits on resource count and
 * total bytes. Image inlines whose url matches a registered name are bound to that resource,
 * whether they were opened before or after registration. Each test builds a fresh Built through
 * makeBuilt, registers media and opens images inside one paragraph leaf, then reads the Document's
 * mediaResources, resourceData and linkTargets directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/digest.h"
#include "document/builder.h"

namespace ravlin {
namespace {

// Owns the arena, document and builder together. The arena is declared first so it already exists
// when doc is constructed from it, and the builder is initialised in the body once both exist.
struct Built {
  explicit Built(const Limits& limits) : doc(arena) { initDocumentBuilder(b, arena, doc, limits); }
  Arena arena;
  Document doc;
  DocumentBuilder b;
};

// Returns the fixture on the heap so it never moves after initDocumentBuilder, since the builder
// keeps a pointer to the document (image reads b.document).
std::unique_ptr<Built> makeBuilt(uint32_t maxResources = 256, uint64_t maxResourceBytes = 134217728) {
  Limits l;
  l.max_resources = maxResources;
  l.max_resource_bytes = maxResourceBytes;
  return std::make_unique<Built>(l);
}

// The digest is a fixed-length hex field, so the view takes exactly kDigestHexLength characters
// instead of looking for a terminator.
std::string_view digestOf(const Document& doc, uint32_t resource) {
  return {doc.mediaResources[resource].digest, kDigestHexLength};
}

// Opens and closes one image in the open leaf; returns its link target.
uint32_t image(DocumentBuilder& b, std::string_view url) {
  auto img = openImage(b, url, "");
  EXPECT_TRUE(img.ok());
  closeInline(b, *img);
  // The image inline's payload is the index of its link target, which is where any resource
  // binding is recorded.
  return b.document->inlines.payload(*img);
}

TEST(MediaRegistry, StoresDataWithItsBlake3Digest) {
  // Expected digests from b3sum.
  std::string big;
  // 3000 bytes cycling through 0..250, long enough to span several 1024-byte BLAKE3 chunks.
  for (int i = 0; i < 3000; ++i) big += static_cast<char>(i % 251);
  struct Case {
    std::string name, data;
    const char* digest;
  };
  const Case cases[] = {
      {"media/a.png", "abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {"media/b.png", "PNG-ish bytes", "d5834f516792087ff96519661b2a4f1b6ec09c62e36d9272d9c8b3327d737865"},
      {"media/c.bin", big, "5fade288bf27444bee55ba2babb98c3c922c1e84c2e445e7d1f6da24756f5060"},
  };
  auto t = makeBuilt();
  Built& x = *t;
  // Each resource's bytes are expected directly after the previous one's in resourceData, so
  // offset tracks the running total.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    auto r = addMediaResource(x.b, cases[i].name, cases[i].data, "image/png");
    ASSERT_TRUE(r.ok());
    // Distinct names get consecutive indices in registration order: 0, 1, 2.
    EXPECT_EQ(*r, i);
    const MediaResource& m = x.doc.mediaResources[i];
    EXPECT_EQ(digestOf(x.doc, i), cases[i].digest);
    EXPECT_EQ(x.doc.text(m.name), cases[i].name);
    EXPECT_EQ(x.doc.text(m.mime), "image/png");
    EXPECT_EQ(m.kind, MediaResourceKind::embedded);
    EXPECT_EQ(m.data, (IndexRange{offset, static_cast<uint32_t>(cases[i].data.size())}));
    EXPECT_EQ(std::string_view(x.doc.resourceData.data() + m.data.first, m.data.count), cases[i].data);
    offset += m.data.count;
  }
  // resourceBytes counts every stored byte: 3 + 13 + 3000 = 3016 here.
  EXPECT_EQ(x.b.resourceBytes, offset);
}

TEST(MediaRegistry, ANameRegistersOnceAndRepeatsAreFree) {
  // Limits that the first registration uses up completely.
  auto t = makeBuilt(1, 3);
  Built& x = *t;
  ASSERT_EQ(*addMediaResource(x.b, "a.png", "abc", "image/png"), 0u);
  // A repeated name returns the first index and ignores its new data and mime, so nothing is
  // stored or counted.
  auto again = addMediaResource(x.b, "a.png", "other data", "image/gif");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(x.doc.mediaResources.size(), 1u);
  EXPECT_EQ(x.doc.resourceData.view(), "abc");
  EXPECT_EQ(x.doc.text(x.doc.mediaResources[0].mime), "image/png");
  EXPECT_EQ(x.b.resourceBytes, 3u);
  // The count limit is still reached. The repeat neither used up budget (it succeeded) nor freed
  // any.
  EXPECT_EQ(addMediaResource(x.b, "b.png", "x", "image/png").error(), Error::LimitExceeded);
}

TEST(MediaRegistry, LimitsAtTheBoundaryAndOnePast) {
  struct Case {
    uint32_t maxResources;
    uint64_t maxBytes;
    std::vector<size_t> sizes;  // one distinct name each
    size_t failing;             // first failing registration, or SIZE_MAX
  };
  // Traced: {8, 10, {4, 6, 1}} totals 4, then 10 (equal to the limit, accepted), then 11, so
  // registration 2 fails.
  const Case cases[] = {
      {1, 100, {5}, SIZE_MAX},
      {1, 100, {5, 5}, 1},
      {3, 100, {5, 5, 5}, SIZE_MAX},
      {3, 100, {5, 5, 5, 5}, 3},
      {8, 10, {4, 6}, SIZE_MAX},  // the total may reach the limit exactly
      {8, 10, {4, 6, 1}, 2},
      {8, 10, {11}, 0},
      // A byte limit far above 32 bits still registers ordinary media.
      {8, uint64_t{1} << 40, {5}, SIZE_MAX},
  };
  for (const Case& c : cases) {
    auto t = makeBuilt(c.maxResources, c.maxBytes);
    size_t failed = SIZE_MAX;
    // Registration stops at the first failure; later sizes are never tried.
    for (size_t i = 0; i < c.sizes.size() && failed == SIZE_MAX; ++i) {
      auto r = addMediaResource(t->b, "m" + std::to_string(i), std::string(c.sizes[i], 'x'), "image/png");
      if (!r.ok()) {
        EXPECT_EQ(r.error(), Error::LimitExceeded);
        failed = i;
      }
    }
    EXPECT_EQ(failed, c.failing) << c.maxResources << "/" << c.maxBytes;
    // A failed registration adds no record, so the count equals the number of successes.
    EXPECT_EQ(t->doc.mediaResources.size(), failed == SIZE_MAX ? c.sizes.size() : failed);
  }
}

TEST(MediaRegistry, ImagesBindBeforeAndAfterRegistration) {
  auto t = makeBuilt();
  Built& x = *t;
  auto leaf = openLeaf(x.b, BlockKind::paragraph, 0);
  uint32_t early1 = image(x.b, "pic.png");
  uint32_t early2 = image(x.b, "pic.png");
  uint32_t other = image(x.b, "other.png");
  // Before pic.png is registered, no image with that url has a resource.
  EXPECT_EQ(x.doc.linkTargets[early1].resource, kNone);

  // Registering the name binds the already-open images with that url, and only those.
  auto pic = addMediaResource(x.b, "pic.png", "data", "image/png");
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(x.doc.linkTargets[early1].resource, *pic);
  EXPECT_EQ(x.doc.linkTargets[early2].resource, *pic);
  EXPECT_EQ(x.doc.linkTargets[other].resource, kNone);

  // Images opened after registration are bound when they are opened.
  uint32_t late = image(x.b, "pic.png");
  EXPECT_EQ(x.doc.linkTargets[late].resource, *pic);
  // An image opened with openInline directly binds the same way.
  auto target = addLinkTarget(x.b, "pic.png", "");
  auto direct = openInline(x.b, InlineKind::image, *target);
  closeInline(x.b, *direct);
  EXPECT_EQ(x.doc.linkTargets[*target].resource, *pic);
  // A link with that url is never bound.
  auto linkTarget = addLinkTarget(x.b, "pic.png", "");
  auto link = openInline(x.b, InlineKind::link, *linkTarget);
  closeInline(x.b, *link);
  EXPECT_EQ(x.doc.linkTargets[*linkTarget].resource, kNone);
  closeBlock(x.b, *leaf);

  // Inline 0 is the first image, early1, and viewInlineNode reports the same binding.
  EXPECT_EQ(viewInlineNode(x.doc, 0).resource, *pic);
  // Explicit binding rebinds every image of the name, bound or not.
  bindImageTargets(x.b, "pic.png", 7);
  for (uint32_t i : {early1, early2, late, *target}) EXPECT_EQ(x.doc.linkTargets[i].resource, 7u);
  // An unknown url matches no image, so nothing changes.
  bindImageTargets(x.b, "unknown.png", 3);
  EXPECT_EQ(x.doc.linkTargets[other].resource, kNone);
}

TEST(MediaRegistry, ResourceAppendedDirectlyIsFoundByName) {
  auto t = makeBuilt();
  Built& x = *t;
  auto name = storeText(x.b, "ext.png");
  // The record is pushed straight into mediaResources, bypassing addMediaResource. mime reuses the
  // name's text only to fill the field.
  MediaResource external;
  external.name = *name;
  external.mime = *name;
  external.kind = MediaResourceKind::external;
  ASSERT_TRUE(pushRecord(x.doc.mediaResources, external).ok());
  auto leaf = openLeaf(x.b, BlockKind::paragraph, 0);
  uint32_t img = image(x.b, "ext.png");
  closeBlock(x.b, *leaf);
  // The image still binds to index 0, so the name lookup finds records that were not added through
  // addMediaResource.
  EXPECT_EQ(x.doc.linkTargets[img].resource, 0u);
  // Registering the same name afterwards returns the existing record instead of adding one.
  EXPECT_EQ(*addMediaResource(x.b, "ext.png", "bytes", "image/png"), 0u);
}

// The index must give exactly what a scan of every image inline would.
TEST(MediaRegistry, BindingMatchesAFullScanOfTheImages) {
  std::mt19937 rng(12345);
  // 64 resources is more than the 40 possible names, so no registration reaches the count limit.
  auto t = makeBuilt(64);
  Built& x = *t;
  std::vector<std::string> registered;  // resource index -> name
  auto leaf = openLeaf(x.b, BlockKind::paragraph, 0);
  for (int step = 0; step < 3000; ++step) {
    std::string name = "m" + std::to_string(rng() % 40);
    if (rng() % 4 == 0) {
      ASSERT_TRUE(addMediaResource(x.b, name, "d" + name, "image/png").ok());
      // Only a name's first registration gets a new index, so this vector keeps first-registration
      // order, which matches the resource indices.
      if (std::find(registered.begin(), registered.end(), name) == registered.end()) registered.push_back(name);
    } else {
      image(x.b, name);
    }
  }
  closeBlock(x.b, *leaf);
  for (uint32_t i = 0; i < x.doc.inlines.size(); ++i) {
    if (x.doc.inlines.kind(i) != InlineKind::image) continue;
    const LinkTarget& target = x.doc.linkTargets[x.doc.inlines.payload(i)];
    auto it = std::find(registered.begin(), registered.end(), x.doc.text(target.url));
    // Images whose name was never registered must stay unbound.
    uint32_t expected = it == registered.end() ? kNone : static_cast<uint32_t>(it - registered.begin());
    ASSERT_EQ(target.resource, expected) << i;
  }
}

}  // namespace
}  // namespace ravlin
