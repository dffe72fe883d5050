/*
 * Tests writeManifest, which serialises a ManifestInput into one canonical JSON object. The input
 * holds source and artifact references, document metadata, facet summaries, media entries, plugin
 * records and reports. Expected manifests are built with the local J model and compared whole
 * against the writer's bytes through run, which turns a failure into "error <name>". Further tests
 * fail each allocation in turn to check OutOfMemory and leaks, and check that writeRawJson
 * validates raw JSON, writes it canonically and counts nesting on top of the writer's depth. The
 * rest cover buildManifestMedia's naming of embedded resources and mergePluginRecords' choice and
 * byte ordering of records.
 */
#include "output/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/json_writer.h"
#include "document/document.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// An independent JSON model for the expected manifests: std::map keeps keys
// in bytewise order, dump() writes compactly with the canonical escapes.
struct J {
  // Kind selects which field dump reads. Raw holds already-serialised JSON copied verbatim, which
  // models the rows and plugin data the manifest embeds unchanged. A default J is Null and dumps
  // as null.
  enum Kind { Null, Bool, Int, Str, Arr, Obj, Raw } kind = Null;
  bool b = false;
  int64_t i = 0;
  std::string s;  // Str, or Raw text
  std::vector<J> items;
  std::map<std::string, J> members;

  static J str(std::string v) {
    J j;
    j.kind = Str;
    j.s = std::move(v);
    return j;
  }
  static J num(int64_t v) {
    J j;
    j.kind = Int;
    j.i = v;
    return j;
  }
  static J boolean(bool v) {
    J j;
    j.kind = Bool;
    j.b = v;
    return j;
  }
  static J raw(std::string text) {
    J j;
    j.kind = Raw;
    j.s = std::move(text);
    return j;
  }
  static J arr(std::vector<J> v) {
    J j;
    j.kind = Arr;
    j.items = std::move(v);
    return j;
  }
  static J obj(std::map<std::string, J> m) {
    J j;
    j.kind = Obj;
    j.members = std::move(m);
    return j;
  }

  static std::string quote(const std::string& v) {
    std::string out = "\"";
    for (unsigned char c : v) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  }

  // Writes without whitespace. Obj walks the std::map in key order, so in a media entry "alt"
  // comes before "digest", matching the writer's canonical order.
  std::string dump() const {
    switch (kind) {
      case Null: return "null";
      case Bool: return b ? "true" : "false";
      case Int: return std::to_string(i);
      case Str: return quote(s);
      case Raw: return s;
      case Arr: {
        std::string out = "[";
        for (size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + items[k].dump();
        return out + "]";
      }
      case Obj: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : members) {
          out += (first ? "" : ",") + quote(key) + ":" + value.dump();
          first = false;
        }
        return out + "}";
      }
    }
    return "";
  }
};

std::string hexOf(std::string_view bytes) {
  char out[kDigestHexLength];
  blake3Hex(bytes.data(), bytes.size(), out);
  return std::string(out, kDigestHexLength);
}

// Copies exactly kDigestHexLength characters and no terminator, so hex must be at least that long.
void setDigest(char (&digest)[kDigestHexLength], const std::string& hex) {
  std::memcpy(digest, hex.data(), kDigestHexLength);
}

// The scope key is written only when it is non-empty: media entries pass "content" or "reference",
// and artifact references pass none.
J digestJson(const std::string& value, const std::string& scope = "") {
  std::map<std::string, J> m{{"algorithm", J::str("blake3-256")}, {"value", J::str(value)}};
  if (!scope.empty()) m["scope"] = J::str(scope);
  return J::obj(m);
}

// Mirrors how a reference is written: the plugin id nests under plugin.id, next to name, format
// and an unscoped digest.
J refJson(const std::string& name, const std::string& format, const std::string& plugin, const std::string& digest) {
  return J::obj({{"digest", digestJson(digest)},
                 {"format", J::str(format)},
                 {"name", J::str(name)},
                 {"plugin", J::obj({{"id", J::str(plugin)}})}});
}

ArtifactRef makeRef(std::string_view name, std::string_view format, std::string_view plugin,
                    const std::string& digest) {
  ArtifactRef r;
  r.name = name;
  r.format = format;
  r.pluginId = plugin;
  setDigest(r.digest, digest);
  return r;
}

// Folding errors into the returned text lets one EXPECT_EQ compare success and failure cases
// alike.
std::string run(Arena& arena, const ManifestInput& input) {
  auto bytes = writeManifest(arena, input);
  if (!bytes.ok()) return "error " + std::string(errorName(bytes.error()));
  return std::string(*bytes);
}

TEST(Manifest, MemoryOutputIsByteExact) {
  Arena arena;
  const std::string sourceDigest = hexOf("source bytes");
  const std::string artifactDigest = hexOf("# Hi\n");
  const std::string logoDigest = hexOf("png bytes");
  const std::string linkDigest = hexOf("https://e.x/a.png");
  const std::string gridRows = R"([{"entity":0,"sheet":"S"}])";

  ManifestInput in;
  in.source = makeRef("in.docx", "docx", "orvex.ravlin.docx", sourceDigest);
  in.artifact = makeRef("report.md", "markdown", "orvex.ravlin.markdown", artifactDigest);
  in.documentMetadata = R"({"title":"Report"})";

  // The layout summary has no rows, so its object keeps count, digest and unused but has no rows
  // key. unused is never set on either summary, yet both expect true.
  FacetSummary facets[2];
  facets[0].ns = "grid";
  facets[0].count = 1;
  facets[0].rows = gridRows;
  setDigest(facets[0].digest, hexOf(gridRows));
  facets[1].ns = "layout";
  facets[1].count = 3;
  setDigest(facets[1].digest, hexOf("[]"));
  in.facets = facets;

  // media[0] gives only a width and media[1] only a height, so each entry shows just its non-zero
  // pixel dimension. media[1] has no alt and is external, giving kind "external" and digest scope
  // "reference"; media[0] gets "embedded" and "content". The quotes in media[0]'s alt come out
  // escaped.
  ManifestMediaEntry media[2];
  media[0].path = "report_media/image-1.png";
  media[0].source = "word/media/image1.png";
  media[0].mime = "image/png";
  media[0].alt = "Logo \"A\"";
  media[0].pixelWidth = 300;
  setDigest(media[0].digest, logoDigest);
  media[1].path = "https://e.x/a.png";
  media[1].source = "https://e.x/a.png";
  media[1].mime = "image/png";
  media[1].pixelWidth = 0;
  media[1].pixelHeight = 20;
  media[1].external = true;
  setDigest(media[1].digest, linkDigest);
  in.media = media;

  // Plugins become an object keyed by id. The raw data "null" is written as JSON null, which is
  // why the expected value is a default J.
  PluginRecord plugins[] = {{"orvex.ravlin.docx", 1, R"({"a":[1,"x"]})"}, {"orvex.ravlin.pdf", 0, "null"}};
  in.plugins = plugins;

  std::string_view command[] = {"ravlin", "--strict", "off"};
  Direction direction;
  direction.title = "Loosen";
  direction.explanation = "Run again.";
  direction.hasCommand = true;
  direction.command = command;
  // The logical location becomes one samples entry of kind "logical". Severity and loss come out
  // in lower case, and the direction's command becomes an array of its words.
  Report report;
  report.code = "markdown.cell-span-degraded";
  report.title = "CELL SPAN DEGRADED";
  report.problem = "A cell spans two columns.";
  report.consequence = "The span was dropped.";
  report.hasLocation = true;
  report.location = Location::logical("table 1");
  report.directions = std::span<const Direction>(&direction, 1);
  report.count = 2;
  report.severity = Severity::Warning;
  report.hasLoss = true;
  report.loss = LossGrade::Structural;
  report.exitClass = ExitClass::Limit;
  in.reports = std::span<const Report>(&report, 1);

  J expected = J::obj({
      {"artifact", refJson("report.md", "markdown", "orvex.ravlin.markdown", artifactDigest)},
      {"ast", J::obj({{"schema", J::str("orvex.ravlin.ast")}, {"version", J::num(2)}})},
      {"document_metadata", J::obj({{"title", J::str("Report")}})},
      {"facets", J::obj({{"grid", J::obj({{"count", J::num(1)},
                                          {"digest", digestJson(hexOf(gridRows))},
                                          {"rows", J::raw(gridRows)},
                                          {"unused", J::boolean(true)}})},
                         {"layout", J::obj({{"count", J::num(3)},
                                            {"digest", digestJson(hexOf("[]"))},
                                            {"unused", J::boolean(true)}})}})},
      {"media", J::arr({J::obj({{"alt", J::str("Logo \"A\"")},
                                {"digest", digestJson(logoDigest, "content")},
                                {"kind", J::str("embedded")},
                                {"mime", J::str("image/png")},
                                {"path", J::str("report_media/image-1.png")},
                                {"pixel_width", J::num(300)},
                                {"source", J::str("word/media/image1.png")}}),
                        J::obj({{"digest", digestJson(linkDigest, "reference")},
                                {"kind", J::str("external")},
                                {"mime", J::str("image/png")},
                                {"path", J::str("https://e.x/a.png")},
                                {"pixel_height", J::num(20)},
                                {"source", J::str("https://e.x/a.png")}})})},
      {"plugins", J::obj({{"orvex.ravlin.docx", J::obj({{"data", J::raw(R"({"a":[1,"x"]})")}, {"version", J::num(1)}})},
                          {"orvex.ravlin.pdf", J::obj({{"data", J{}}, {"version", J::num(0)}})}})},
      {"reports",
       J::arr({J::obj({{"code", J::str("markdown.cell-span-degraded")},
                       {"consequence", J::str("The span was dropped.")},
                       {"count", J::num(2)},
                       {"directions", J::arr({J::obj({{"command", J::arr({J::str("ravlin"), J::str("--strict"),
                                                                          J::str("off")})},
                                                      {"explanation", J::str("Run again.")},
                                                      {"title", J::str("Loosen")}})})},
                       {"loss", J::str("structural")},
                       {"problem", J::str("A cell spans two columns.")},
                       {"samples", J::arr({J::obj({{"kind", J::str("logical")}, {"location", J::str("table 1")}})})},
                       {"severity", J::str("warning")},
                       {"title", J::str("CELL SPAN DEGRADED")}})})},
      {"schema", J::str("orvex.ravlin.artifact-manifest")},
      {"schema_version", J::num(2)},
      {"source", refJson("in.docx", "docx", "orvex.ravlin.docx", sourceDigest)},
  });
  std::string actual = run(arena, in);
  EXPECT_EQ(actual, expected.dump());
  // The manifest's reports never carry the exit class the reports JSON has.
  EXPECT_EQ(actual.find("exit_class"), std::string::npos);
}

// With no facets and no media, the "facets" and "media" keys are left out, while "plugins" and
// "reports" appear empty.
TEST(Manifest, PathOutputWithNothingToListShowsUndecodableNamesWithReplacement) {
  Arena arena;
  const std::string sourceDigest = hexOf("x");
  const std::string artifactDigest = hexOf("");
  ManifestInput in;
  // Path names reach the engine as generalized UTF-8 (a lone surrogate) or bytes.
  in.source = makeRef("caf\xed\xb3\xa9.txt", "text", "orvex.ravlin.text", sourceDigest);
  in.artifact = makeRef("r\xff.md", "markdown", "orvex.ravlin.markdown", artifactDigest);
  in.documentMetadata = "{}";
  // The three-byte surrogate sequence and the lone 0xff byte are each replaced by one replacement
  // character (bytes EF BF BD), as the test's name says; the rest of each name is unchanged.
  J expected = J::obj({
      {"artifact", refJson("r\xEF\xBF\xBD.md", "markdown", "orvex.ravlin.markdown", artifactDigest)},
      {"ast", J::obj({{"schema", J::str("orvex.ravlin.ast")}, {"version", J::num(2)}})},
      {"document_metadata", J::obj({})},
      {"plugins", J::obj({})},
      {"reports", J::arr({})},
      {"schema", J::str("orvex.ravlin.artifact-manifest")},
      {"schema_version", J::num(2)},
      {"source", refJson("caf\xEF\xBF\xBD.txt", "text", "orvex.ravlin.text", sourceDigest)},
  });
  EXPECT_EQ(run(arena, in), expected.dump());
}

// Each case changes one field of a baseline that writes successfully. Repeated plugin ids and
// facets out of namespace order both count as NonCanonicalKey. A lone 0xc3 lead byte in a MIME
// type is InvalidUtf8. Metadata must be exactly one complete JSON value.
TEST(Manifest, RefusedInputs) {
  const std::string d = hexOf("");
  struct Case {
    const char* name;
    void (*mutate)(ManifestInput&);
    const char* expected;
  };
  // These arrays are static because the cases are captureless lambdas converted to function
  // pointers: without a capture, they can only reach storage of static duration.
  static PluginRecord emptyData[] = {{"orvex.ravlin.docx", 1, ""}};
  static PluginRecord twice[] = {{"orvex.ravlin.docx", 1, "1"}, {"orvex.ravlin.docx", 1, "2"}};
  static FacetSummary reversed[2];
  reversed[0].ns = "style";
  reversed[1].ns = "grid";
  static ManifestMediaEntry badMime[1];
  badMime[0].path = "p";
  badMime[0].source = "p";
  badMime[0].mime = "image/\xc3";
  const Case cases[] = {
      {"plugin data empty", [](ManifestInput& in) { in.plugins = emptyData; }, "error InvalidRawJson"},
      {"plugin id twice", [](ManifestInput& in) { in.plugins = twice; }, "error NonCanonicalKey"},
      {"facets out of order", [](ManifestInput& in) { in.facets = reversed; }, "error NonCanonicalKey"},
      {"mime not UTF-8", [](ManifestInput& in) { in.media = badMime; }, "error InvalidUtf8"},
      {"metadata not JSON", [](ManifestInput& in) { in.documentMetadata = "{\"a\":}"; }, "error InvalidRawJson"},
      {"metadata two values", [](ManifestInput& in) { in.documentMetadata = "{} {}"; }, "error InvalidRawJson"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    ManifestInput in;
    in.source = makeRef("a.txt", "text", "orvex.ravlin.text", d);
    in.artifact = makeRef("a.md", "markdown", "orvex.ravlin.markdown", d);
    in.documentMetadata = "{}";
    c.mutate(in);
    EXPECT_EQ(run(arena, in), c.expected);
  }
}

// Fails the first allocation, then the second, and so on until writeManifest succeeds. Every
// failure must be OutOfMemory, and no blocks may stay live once the arena is gone.
TEST(Manifest, RunningOutOfMemoryAnywhereIsReportedAndLeaksNothing) {
  const std::string d = hexOf("");
  // Large enough that the output, the key buffer and the unescaping buffer
  // all outgrow their first blocks.
  const std::string data = "{\"k\":\"" + std::string(40000, 'x') + "\\n\"}";
  PluginRecord plugins[] = {{"orvex.ravlin.docx", 1, data}};
  std::string rows = "[";
  for (int i = 0; i < 5000; ++i) rows += std::string(i ? "," : "") + "{\"entity\":" + std::to_string(i) + "}";
  rows += "]";
  FacetSummary facet;
  facet.ns = "grid";
  facet.count = 1;
  facet.rows = rows;
  ManifestInput in;
  // The 0xff byte in the source name also sends the replacement path through the failing
  // allocator.
  in.source = makeRef("a\xff.txt", "text", "orvex.ravlin.text", d);
  in.artifact = makeRef("a.md", "markdown", "orvex.ravlin.markdown", d);
  in.documentMetadata = R"({"title":"T"})";
  in.plugins = plugins;
  in.facets = std::span<const FacetSummary>(&facet, 1);
  for (int64_t failAt = 0;; ++failAt) {
    testing::FailingAllocator failing(failAt);
    bool done;
    {
      Arena arena(failing.allocator());
      auto bytes = writeManifest(arena, in);
      done = bytes.ok();
      if (!done) {
        EXPECT_EQ(bytes.error(), Error::OutOfMemory) << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
    if (done) break;
    // Coming after the break, the cap only stops a run that keeps failing; it never counts the
    // successful attempt.
    ASSERT_LT(failAt, 1000);
  }
}

TEST(Manifest, RawJsonIsValidatedAndComesOutCanonical) {
  struct Case {
    const char* text;
    const char* expected;  // the embedded bytes, or "error <name>"
  };
  const Case cases[] = {
      // Canonical text passes unchanged.
      {R"({"a":[1,-0,1.5,0.001,12345678901234567000,"\u0001\"\\"],"b":{},"c":[true,false,null]})",
       R"({"a":[1,-0,1.5,0.001,12345678901234567000,"\u0001\"\\"],"b":{},"c":[true,false,null]})"},
      {"\"\xc3\xa9\"", "\"\xc3\xa9\""},
      // Whitespace and escapes are allowed; the result is canonical.
      {" [ 1 , \"\\u00e9\\ud83d\\ude00\\/\" ]\n", "[1,\"\xc3\xa9\xf0\x9f\x98\x80/\"]"},
      {"1.0", "1"},
      {"1e-400", "0"},
      {"", "error InvalidRawJson"},
      {"{", "error InvalidRawJson"},
      {"[1,]", "error InvalidRawJson"},
      {"{\"a\" 1}", "error InvalidRawJson"},
      {"{\"a\":1,}", "error InvalidRawJson"},
      {"[1]]", "error InvalidRawJson"},
      {"{\"a\":1}x", "error InvalidRawJson"},
      {"01", "error InvalidRawJson"},
      {"1.", "error InvalidRawJson"},
      {"-", "error InvalidRawJson"},
      {"tru", "error InvalidRawJson"},
      {"\"a\tb\"", "error InvalidRawJson"},
      {"\"\\x\"", "error InvalidRawJson"},
      {"\"\\ud800\"", "error InvalidRawJson"},
      {"\"\\udc00\"", "error InvalidRawJson"},
      {"\"abc", "error InvalidRawJson"},
      {"1e400", "error InvalidRawJson"},
      {"\"\xff\"", "error InvalidUtf8"},
      {R"({"b":1,"a":2})", "error NonCanonicalKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Arena arena;
    auto w = std::make_unique<CanonicalJsonWriter>(arena);
    Status s = writeRawJson(arena, *w, c.text);
    // finishJsonText is read only on success; a failure is reported by its error name.
    std::string actual = s.ok() ? std::string(*w->finishJsonText()) : "error " + std::string(errorName(s.error()));
    EXPECT_EQ(actual, c.expected);
  }
}

// kJsonMaxDepth nested arrays pass on an empty writer. After one beginArray on the writer, the
// same text reaches kJsonMaxDepth + 1 levels and fails as TooDeep, so raw nesting adds to the
// writer's current depth.
TEST(Manifest, RawJsonNestingCountsOnTopOfTheWriter) {
  std::string deep(kJsonMaxDepth, '[');
  deep += std::string(kJsonMaxDepth, ']');
  Arena arena;
  auto alone = std::make_unique<CanonicalJsonWriter>(arena);
  EXPECT_TRUE(writeRawJson(arena, *alone, deep).ok());
  auto nested = std::make_unique<CanonicalJsonWriter>(arena);
  ASSERT_TRUE(nested->beginArray().ok());
  EXPECT_EQ(writeRawJson(arena, *nested, deep).error(), Error::TooDeep);
}

TEST(Manifest, MediaListTakesPublishedNamesForEmbeddedResources) {
  Arena arena;
  Document doc(arena);
  // Appends to the document's text pool and returns a reference of the pool's old size as offset
  // and the text's length.
  auto text = [&](std::string_view s) {
    TextRef ref{static_cast<uint32_t>(doc.textPool.size()), static_cast<uint32_t>(s.size())};
    EXPECT_TRUE(doc.textPool.append(s).ok());
    return ref;
  };
  MediaResource png;
  png.name = text("media/a.png");
  png.mime = text("image/png");
  png.alt = text("A");
  png.pixel_width = 10;
  png.pixel_height = 20;
  // Distinct fill bytes for each resource's digest show which resource each entry's digest was
  // copied from.
  std::memset(png.digest, 'a', kDigestHexLength);
  MediaResource link;
  link.name = text("https://e.x/b.gif");
  link.mime = text("image/gif");
  link.kind = MediaResourceKind::external;
  std::memset(link.digest, 'b', kDigestHexLength);
  // The copy keeps png's MIME type, size and digest; only the name changes and the alt is cleared,
  // so the entry's alt must be empty.
  MediaResource jpg = png;
  jpg.name = text("media/c.jpg");
  jpg.alt = {};
  for (const MediaResource& r : {png, link, jpg}) ASSERT_TRUE(doc.mediaResources.push(r).ok());

  MediaEntry named[2] = {};
  named[0].name = "out_media/image-1.png";
  named[1].name = "out_media/image-2.jpg";
  // Named entries go, in order, to the embedded resources only: png takes named[0] and jpg takes
  // named[1]. The external link keeps its URL as both path and source.
  auto list = buildManifestMedia(arena, doc, named);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  const ManifestMediaEntry& a = (*list)[0];
  EXPECT_EQ(a.path, "out_media/image-1.png");
  EXPECT_EQ(a.source, "media/a.png");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.alt, "A");
  EXPECT_EQ(a.pixelWidth, 10u);
  EXPECT_EQ(a.pixelHeight, 20u);
  EXPECT_EQ(std::string(a.digest, kDigestHexLength), std::string(kDigestHexLength, 'a'));
  EXPECT_FALSE(a.external);
  EXPECT_EQ((*list)[1].path, "https://e.x/b.gif");
  EXPECT_EQ((*list)[1].source, "https://e.x/b.gif");
  EXPECT_TRUE((*list)[1].external);
  EXPECT_EQ((*list)[2].path, "out_media/image-2.jpg");
  EXPECT_EQ((*list)[2].source, "media/c.jpg");
  EXPECT_TRUE((*list)[2].alt.empty());

  // An empty document with no names yields an empty list, not an error.
  Document empty(arena);
  auto none = buildManifestMedia(arena, empty, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Manifest, PluginRecordsMerge) {
  const PluginRecord docxOld{"orvex.ravlin.docx", 1, "\"old\""};
  const PluginRecord pdf{"orvex.ravlin.pdf", 1, "\"pdf\""};
  const CheckedPreservation nothing;
  // fresh carries version 1, data "new" and a true flag; nothing is default-constructed and
  // contributes no record.
  const CheckedPreservation fresh{1, "\"new\"", true};
  struct Case {
    const char* name;
    std::vector<PluginRecord> sidecar;
    std::string_view reader;
    CheckedPreservation fresh;
    std::vector<std::string> expected;  // "id=data"
  };
  // Records come out sorted by id in unsigned byte order. The reader's fresh record replaces a
  // sidecar record with the same id; without fresh data the sidecar's record stays. In the last
  // case "a" sorts before "ab", and "\xc3\xa9" sorts last because 0xc3 is above every ASCII byte.
  const Case cases[] = {
      {"fresh data replaces the reader's record", {pdf, docxOld}, "orvex.ravlin.docx", fresh,
       {"orvex.ravlin.docx=\"new\"", "orvex.ravlin.pdf=\"pdf\""}},
      {"no fresh data keeps the sidecar's", {pdf, docxOld}, "orvex.ravlin.docx", nothing,
       {"orvex.ravlin.docx=\"old\"", "orvex.ravlin.pdf=\"pdf\""}},
      {"fresh data without a sidecar", {}, "orvex.ravlin.docx", fresh, {"orvex.ravlin.docx=\"new\""}},
      {"nothing at all", {}, "orvex.ravlin.docx", nothing, {}},
      // Unsigned bytes, a proper prefix first.
      {"byte order", {{"b", 1, "1"}, {"\xc3\xa9", 1, "2"}, {"a", 1, "3"}, {"ab", 1, "4"}}, "z", nothing,
       {"a=3", "ab=4", "b=1", "\xc3\xa9=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    auto merged = mergePluginRecords(arena, c.sidecar, c.reader, c.fresh);
    ASSERT_TRUE(merged.ok());
    std::vector<std::string> actual;
    for (const PluginRecord& r : *merged) actual.push_back(std::string(r.pluginId) + "=" + std::string(r.data));
    EXPECT_EQ(actual, c.expected);
  }
}

}  // namespace
}  // namespace ravlin
