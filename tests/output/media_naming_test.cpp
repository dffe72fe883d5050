/*
 * Tests how nameMediaResources gives file names to a Document's embedded media and rewrites the
 * image links that point at them, along with the helpers it relies on: mediaExtension for MIME
 * types, joinPath and makeSidecarPath. Each test builds a Document in an Arena with fill, calls
 * the function with a destination path, and checks the returned MediaEntry list and the document
 * text afterwards. Entry names are relative to the destination's directory, while entry paths
 * include that directory.
 */
#include "output/media_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/join_path.h"
#include "core/utf.h"
#include "document/document.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// One resource to load: its MIME text, its raw bytes, and whether it is referenced externally
// rather than embedded.
struct Medium {
  std::string_view mime;
  std::string_view bytes;
  bool external = false;
};

// The reference's offset is the pool size before the append, so adding "title" to a pool of 40
// bytes yields {40, 5}.
TextRef addText(Document& doc, std::string_view text) {
  TextRef ref{static_cast<uint32_t>(doc.textPool.size()), static_cast<uint32_t>(text.size())};
  EXPECT_TRUE(doc.textPool.append(text).ok());
  return ref;
}

// Media resources in order, each with one image link target pointing at it,
// plus one plain link that names no resource.
void fill(Document& doc, std::span<const Medium> media) {
  for (size_t i = 0; i < media.size(); ++i) {
    MediaResource r;
    r.name = addText(doc, "source-name-" + std::to_string(i));
    r.mime = addText(doc, media[i].mime);
    // Uses the same end-of-buffer offset scheme as addText, so each resource's bytes follow the
    // previous resource's bytes.
    r.data = {static_cast<uint32_t>(doc.resourceData.size()), static_cast<uint32_t>(media[i].bytes.size())};
    ASSERT_TRUE(doc.resourceData.append(media[i].bytes).ok());
    r.kind = media[i].external ? MediaResourceKind::external : MediaResourceKind::embedded;
    // Fills the digest with one letter per index, 'a' for resource 0 and 'c' for resource 2, so
    // tests can tell which resource an entry came from.
    std::memset(r.digest, static_cast<int>('a' + i), sizeof r.digest);
    ASSERT_TRUE(doc.mediaResources.push(r).ok());
    // The image target's url starts out as the resource's source name, and its index field points
    // back at resource i.
    LinkTarget image{r.name, addText(doc, "title"), static_cast<uint32_t>(i)};
    ASSERT_TRUE(doc.linkTargets.push(image).ok());
  }
  // kNone marks this last target as linking to no resource, so naming must leave it untouched.
  ASSERT_TRUE(doc.linkTargets.push(LinkTarget{addText(doc, "https://example.org"), {}, kNone}).ok());
}

TEST(MediaNaming, NamesEmbeddedMediaAndRewritesTheirImages) {
  const Medium media[] = {
      {"image/png", "PNG"},
      {"image/svg+xml", "https://example.org/remote.svg", true},
      {"IMAGE/JPEG", "JPEG"},
  };
  Arena arena;
  Document doc(arena);
  fill(doc, media);
  auto named = nameMediaResources(arena, "out/report.md", doc);
  ASSERT_TRUE(named.ok());
  // Only the two embedded resources produce entries; the external one in the middle is skipped.
  ASSERT_EQ(named->size(), 2u);
  const MediaEntry& png = (*named)[0];
  const MediaEntry& jpeg = (*named)[1];
  // Numbering starts at 1, and the MIME type picks the extension.
  EXPECT_EQ(png.name, "report_media/image-1.png");
  EXPECT_EQ(png.path, "out/report_media/image-1.png");
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png.data.data()), png.data.size()), "PNG");
  EXPECT_EQ(std::string_view(png.digest, 64), std::string(64, 'a'));
  // The external image keeps its reference and takes no number.
  EXPECT_EQ(jpeg.name, "report_media/image-2.jpg");
  EXPECT_EQ(jpeg.path, "out/report_media/image-2.jpg");
  EXPECT_EQ(std::string_view(jpeg.digest, 64), std::string(64, 'c'));

  // Targets 0 and 2 now point at the new names. The external target keeps its source name, the
  // title survives, the plain link is untouched, and the resource's own name is not rewritten.
  EXPECT_EQ(doc.text(doc.linkTargets[0].url), "report_media/image-1.png");
  EXPECT_EQ(doc.text(doc.linkTargets[1].url), "source-name-1");
  EXPECT_EQ(doc.text(doc.linkTargets[2].url), "report_media/image-2.jpg");
  EXPECT_EQ(doc.text(doc.linkTargets[2].title), "title");
  EXPECT_EQ(doc.text(doc.linkTargets[3].url), "https://example.org");
  EXPECT_EQ(doc.text(doc.mediaResources[0].name), "source-name-0");
}

TEST(MediaNaming, ExtensionFromTheMimeTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"image/jpeg", "jpg"},    {"image/png", "png"},     {"IMAGE/PNG", "png"}, {"image/gif", "gif"},
      {"image/jp2", "jp2"},     {"image/jpx", "jpf"},     {"image/tiff", "tif"}, {"image/bmp", "bmp"},
      {"Image/SVG+XML", "svg"}, {"image/webp", "webp"},   {"image/emf", "emf"}, {"image/wmf", "wmf"},
      {"image/x-icon", "bin"},  {"image/png ", "bin"},    {"image/pn", "bin"},  {"image/jpg", "bin"},
  };
  // Matching ignores case but nothing else: a trailing space, a near miss or an unlisted type all
  // fall back to "bin".
  for (auto [mime, extension] : cases) EXPECT_EQ(mediaExtension(mime), extension) << mime;
}

TEST(MediaNaming, StemAndDirectoryOfTheDestination) {
  struct Case {
    std::string_view destination;
    std::string_view name;
    std::string_view path;
  };
  // The stem drops any directory and only the last extension, so "archive.tar.gz" gives
  // "archive.tar" and ".md" gives an empty stem; the directory reappears only in the path.
  const Case cases[] = {
      {"report.md", "report_media/image-1.png", "report_media/image-1.png"},
      {"archive.tar.gz", "archive.tar_media/image-1.png", "archive.tar_media/image-1.png"},
      {"README", "README_media/image-1.png", "README_media/image-1.png"},
      {".md", "_media/image-1.png", "_media/image-1.png"},
      {"v1.2/notes", "notes_media/image-1.png", "v1.2/notes_media/image-1.png"},
      {"/report.md", "report_media/image-1.png", "/report_media/image-1.png"},
      // Linux names may hold a backslash; it separates nothing.
      {"a\\b.md", "a\\b_media/image-1.png", "a\\b_media/image-1.png"},
  };
  const Medium media[] = {{"image/png", "x"}};
  for (const Case& c : cases) {
    Arena arena;
    Document doc(arena);
    fill(doc, media);
    auto named = nameMediaResources(arena, c.destination, doc);
    ASSERT_TRUE(named.ok());
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ((*named)[0].name, c.name) << c.destination;
    EXPECT_EQ((*named)[0].path, c.path) << c.destination;
  }
}

TEST(MediaNaming, UndecodableStemStaysValidUtf8AndResolvesToTheFile) {
  const Medium media[] = {{"image/png", "x"}};
  Arena arena;
  Document doc(arena);
  fill(doc, media);
  // "100%" plus the byte 0xFF as Python passes it, then a lone high surrogate.
  auto named = nameMediaResources(arena, "out/100%\xED\xB3\xBF\xED\xA0\x80.md", doc);
  ASSERT_TRUE(named.ok());
  // The link name escapes '%' as %25 and each undecodable byte as %XX, while the path keeps the
  // raw bytes so it still names the file.
  EXPECT_EQ((*named)[0].name, "100%25%FF%ED%A0%80_media/image-1.png");
  EXPECT_EQ((*named)[0].path, "out/100%\xED\xB3\xBF\xED\xA0\x80_media/image-1.png");
  EXPECT_EQ(doc.text(doc.linkTargets[0].url), (*named)[0].name);
  // The rewritten url is stored in the text pool, so the whole pool must remain valid UTF-8.
  EXPECT_TRUE(isValidUtf8(doc.textPool.view()));
}

TEST(MediaNaming, NoEmbeddedMediaLeavesTheDocumentAlone) {
  const Medium media[] = {{"image/png", "https://example.org/a.png", true}};
  Arena arena;
  Document doc(arena);
  fill(doc, media);
  size_t pool = doc.textPool.size();
  auto named = nameMediaResources(arena, "report.md", doc);
  ASSERT_TRUE(named.ok());
  EXPECT_TRUE(named->empty());
  // An unchanged pool size shows that no text was appended when nothing is embedded.
  EXPECT_EQ(doc.textPool.size(), pool);
}

TEST(MediaNaming, PathHelpers) {
  Arena arena;
  EXPECT_EQ(*makeSidecarPath(arena, "out/report.md"), "out/report.md.ravlin.json");
  EXPECT_EQ(*joinPath(arena, "out", "a.png"), "out/a.png");
  EXPECT_EQ(*joinPath(arena, "out/", "./a.png"), "out//./a.png");  // nothing normalised
  // An empty directory still gets the separator, which yields a path starting with '/'.
  EXPECT_EQ(*joinPath(arena, "", "a.png"), "/a.png");
}

TEST(MediaNaming, EveryAllocationFailureIsOutOfMemory) {
  const Medium media[] = {{"image/png", "x"}, {"image/gif", "y"}};
  // A stem past the arena's large-block threshold sends every name to the
  // backing allocator, so that each allocation can be made to fail.
  const std::string destination = "out/" + std::string(40000, 'n') + "\xED\xB3\xBF.md";
  // Raises the failing allocation point until the call succeeds; the bound of 100 stops the loop
  // if it never does.
  for (int64_t failAt = 0;; ++failAt) {
    ASSERT_LT(failAt, 100);
    Arena docArena;
    Document doc(docArena);
    fill(doc, media);
    testing::FailingAllocator failing(failAt);
    Arena names(failing.allocator());
    auto named = nameMediaResources(names, destination, doc);
    if (named.ok()) {
      // Success only after failAt 3 means the first four failure points each produced an error.
      EXPECT_GT(failAt, 3);
      // Cutting off the 40000 'n' bytes leaves the escaped byte followed by the second image's
      // name.
      EXPECT_EQ((*named)[1].name.substr(40000), "%FF_media/image-2.gif");
      break;
    }
    EXPECT_EQ(named.error(), Error::OutOfMemory);
    // Images are pointed at their names only once all names exist.
    EXPECT_EQ(doc.text(doc.linkTargets[0].url), "source-name-0");
  }
}

}  // namespace
}  // namespace ravlin
