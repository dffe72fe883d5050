// The reader's entry: the header and cross-reference refusals, encryption,
// the page walk, media boxes, content arrays, annotations, document
// information, the media limit, page damage as counted warnings, and which
// limit a stopped read names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readers/pdf/pdf_font.h"
#include "readers/pdf/pdf_reader.h"
#include "readers/pdf/pdf_reader_support.h"
#include "readers/pdf/pdf_reports.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

using testing::makePdf;
using testing::PdfConversion;
using testing::PdfRecipe;
using testing::textContent;

const std::string kHello = textContent({{72, 700, "Hello"}});

TEST(PdfReader, HeaderMustStandInTheFirstKilobyte) {
  // 1019 bytes before "%PDF-" keep it inside the window, 1020 push its
  // last byte out.
  auto file = [](size_t before) {
    testing::PdfFileWriter w(std::string(before, ' ') + "%PDF-1.7\n");
    w.object(1, "<< /Type /Catalog >>");
    return w.finish(w.table("<< /Root 1 0 R >>"));
  };
  PdfConversion inside(file(1019));
  EXPECT_TRUE(inside.status.ok()) << errorName(inside.status.error());
  PdfConversion outside(file(1020));
  EXPECT_EQ(outside.status.error(), Error::Malformed);
  EXPECT_EQ(outside.reports(), std::vector<std::string>{"pdf.not-pdf error 1"});
}

// A table that does not lead to the objects is rebuilt from the objects
// themselves, as viewers do; the user is told.
TEST(PdfReader, BrokenCrossReferencesAreRebuilt) {
  const std::string good = makePdf(PdfRecipe{{kHello}});
  const size_t at = good.rfind("startxref");
  const size_t table = good.rfind("\nxref");
  // Two bytes added near the top shift every object after them.
  std::string shifted = good;
  shifted.insert(shifted.find("1 0 obj"), "\n\n");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"startxref more than 2048 bytes before the end", good + std::string(3000, '\n')},
      {"white space only after startxref", good.substr(0, at) + "startxref\n   \n"},
      {"a letter after startxref", good.substr(0, at) + "startxref\nx12\n%%EOF\n"},
      {"an offset into nothing", good.substr(0, at) + "startxref\n7\n%%EOF\n"},
      {"every offset shifted", shifted},
      {"no table, a trailer", good.substr(0, table) + "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"},
      {"no table, no trailer: the catalog found by its type", good.substr(0, table) + "\n%%EOF\n"},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    PdfConversion r(file);
    ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
    EXPECT_EQ(r.blocks(), std::vector<std::string>{"p Hello"});
    EXPECT_EQ(r.reports(),
              (std::vector<std::string>{"pdf.layout-projection note 1", "pdf.xref-rebuilt warning 1"}));
  }
}

TEST(PdfReader, StructureBeyondRebuildingIsMalformed) {
  const std::string good = makePdf(PdfRecipe{{kHello}});
  std::string headless = good;
  for (size_t at = 0; (at = headless.find(" obj", at)) != std::string::npos;) headless.replace(at, 4, " ob?");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no object heads", headless.substr(0, headless.rfind("startxref")) + "startxref\n7\n%%EOF\n"},
      {"no catalog", [] {
         testing::PdfFileWriter w;
         w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         return w.finish(w.table("<< /Root 9 0 R >>"));
       }()},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    PdfConversion r(file);
    EXPECT_EQ(r.status.error(), Error::Malformed);
    EXPECT_EQ(r.reports(), std::vector<std::string>{"pdf.malformed error 1"});
    const Report* malformed = r.report("pdf.malformed");
    ASSERT_NE(malformed, nullptr);
    ASSERT_EQ(malformed->directions.size(), 1u);
    EXPECT_EQ(malformed->directions[0].title, "Re-save the document");
  }
}

TEST(PdfReader, EncryptionIsRefusedWhateverTheEntryHolds) {
  for (const char* entry : {"/Encrypt null", "/Encrypt << /Filter /Standard >>"}) {
    SCOPED_TRACE(entry);
    PdfRecipe recipe{{kHello}};
    recipe.trailer = entry;
    PdfConversion r(makePdf(recipe));
    EXPECT_EQ(r.status.error(), Error::Malformed);
    EXPECT_EQ(r.reports(), std::vector<std::string>{"pdf.encryption-refused error 1"});
    EXPECT_EQ(r.report("pdf.encryption-refused")->consequence,
              "The conversion stopped and no output file was created. There is no override.");
  }
}

TEST(PdfReader, ACatalogWithoutPagesHasNoText) {
  testing::PdfFileWriter w;
  w.object(1, "<< /Type /Catalog >>");
  PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(r.blocks().empty());
  EXPECT_EQ(r.reports(), (std::vector<std::string>{"pdf.layout-projection note 1", "pdf.no-text warning 1"}));
}

// Pages under a tree of /Pages nodes: a page listed by two parents, a cycle
// back to the root, and a node that does not exist.
TEST(PdfReader, PageTreeIsWalkedInOrderAndEachPageOnce) {
  testing::PdfFileWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R 77 0 R] /Resources 6 0 R >>");
  w.object(3, "<< /Type /Pages /Kids [5 0 R 8 0 R] >>");
  w.object(4, "<< /Type /Pages /Kids [5 0 R 9 0 R] >>");
  w.object(5, "<< /Type /Page /Contents 10 0 R >>");
  w.object(6, "<< /Font << /F1 7 0 R >> >>");
  w.object(7, testing::fontWithWidths());
  w.object(8, "<< /Type /Page /Contents 11 0 R >>");
  w.object(9, "<< /Type /Page /Contents 12 0 R >>");
  int n = 10;
  for (const char* word : {"First", "Second", "Third"}) {
    const std::string c = textContent({{72, 700, word}});
    w.stream(static_cast<uint32_t>(n++), "/Length " + std::to_string(c.size()), c);
  }
  PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
  ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
  EXPECT_EQ(r.blocks(), (std::vector<std::string>{"p First", "p Second", "p Third"}));
  EXPECT_EQ(r.reports(), std::vector<std::string>{"pdf.layout-projection note 1"});
}

TEST(PdfReader, PageHeightsComeFromTheMediaBox) {
  // The layout row's y is the top of the line from the top of the page:
  // height - baseline - size, in EMU.
  const std::vector<std::pair<const char*, double>> cases = {
      {"/MediaBox [0 0 612 0]", 792}, {"/MediaBox [0 800 612 0]", 800}, {"/MediaBox [0 0 612 500]", 500},
      {"/MediaBox [0 0 612 (x)]", 792}, {"", 792}};
  for (const auto& [box, height] : cases) {
    SCOPED_TRACE(box);
    testing::PdfFileWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // An inherited box applies unless the page has its own.
    w.object(2, "<< /Type /Pages /Kids [5 0 R] /MediaBox [0 0 10 333] /Resources << /Font << /F1 7 0 R >> >> >>");
    w.object(5, "<< /Type /Page /Contents 6 0 R " + std::string(box) + " >>");
    w.stream(6, "/Length " + std::to_string(kHello.size()), kHello);
    w.object(7, testing::fontWithWidths());
    PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
    ASSERT_TRUE(r.status.ok());
    ASSERT_EQ(r.doc.layoutFacets.size(), 1u);
    const double expected = (*box == '\0' ? 333 : height) - 700 - 10;
    EXPECT_EQ(r.doc.layoutFacets[0].y, static_cast<int32_t>(std::lround(expected * 12700)));
    EXPECT_EQ(r.doc.layoutFacets[0].x, 72 * 12700);
    EXPECT_EQ(r.doc.layoutFacets[0].height, 10 * 12700);
  }
}

// /Rotate turns the page for display: text drawn running up a portrait
// media box reads upright on a landscape page, and its layout rows are
// measured there. Text drawn upright on such a page reads along its own
// baseline all the same.
TEST(PdfReader, RotatedPagesAreReadAsDisplayed) {
  struct Case {
    const char* what;
    std::string extra;
    std::string content;
    double x, top;  // the layout row of the paragraph, in points
  };
  const Case cases[] = {
      {"upright", "", textContent({{72, 700, "Hello"}, {72, 686, "again"}}), 72, 792 - 700 - 10},
      {"turned back for display", "/Rotate 90",
       "BT /F1 10 Tf 0 1 -1 0 112 72 Tm (Hello) Tj 0 1 -1 0 126 72 Tm (again) Tj ET", 72, 612 - 500 - 10},
      {"a whole turn less", "/Rotate -270",
       "BT /F1 10 Tf 0 1 -1 0 112 72 Tm (Hello) Tj 0 1 -1 0 126 72 Tm (again) Tj ET", 72, 612 - 500 - 10},
      {"upright content turned for display", "/Rotate 90", textContent({{72, 700, "Hello"}, {72, 686, "again"}}),
       72, 792 - 700 - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PdfRecipe recipe{{c.content}};
    recipe.pageExtra = c.extra;
    PdfConversion r(testing::makePdf(recipe));
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.blocks(), std::vector<std::string>{"p Hello again"});
    ASSERT_EQ(r.doc.layoutFacets.size(), 1u);
    EXPECT_EQ(r.doc.layoutFacets[0].x, static_cast<int32_t>(std::lround(c.x * 12700)));
    EXPECT_EQ(r.doc.layoutFacets[0].y, static_cast<int32_t>(std::lround(c.top * 12700)));
  }
}

TEST(PdfReader, ContentArraysAreJoinedWithALineFeed) {
  testing::PdfFileWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [3 0 R] /Resources << /Font << /F1 7 0 R >> >> >>");
  // The first stream ends inside the operands of Tj: only the line feed
  // between the two keeps "Tj" from running into them.
  w.object(3, "<< /Type /Page /Contents [4 0 R 9 0 R 5 0 R] >>");
  w.stream(4, "/Length 27", "BT /F1 10 Tf 72 700 Td (Hi)");
  w.stream(5, "/Length 5", "Tj ET");
  w.object(7, testing::fontWithWidths());
  w.object(9, "(not a stream)");
  PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.blocks(), std::vector<std::string>{"p Hi"});
}

TEST(PdfReader, LinkAnnotationsAreCounted) {
  PdfRecipe recipe{{kHello, kHello}};
  recipe.pageExtra = "/Annots [20 0 R << /Subtype /Link >> << /Subtype /Text >> 99 0 R]";
  recipe.objects[20] = "<< /Type /Annot /Subtype /Link /A << /URI (https://example.org) >> >>";
  PdfConversion r(makePdf(recipe));
  ASSERT_TRUE(r.status.ok());
  ASSERT_NE(r.report("pdf.links-omitted"), nullptr);
  EXPECT_EQ(r.report("pdf.links-omitted")->count, 4u);
}

TEST(PdfReader, InformationStringsBecomeMetadata) {
  struct Case {
    const char* what;
    std::string title;  // the string's body, as written in the file
    const char* expected;  // null: no entry
  };
  const Case cases[] = {
      {"UTF-16 after its byte order mark", "<FEFF00480069>", "Hi"},
      {"a surrogate pair", "<FEFFD83DDE00>", "\xF0\x9F\x98\x80"},
      {"PDFDocEncoding: 0x93 and 0x94 are the fi and fl ligatures", "<934194>", "\xEF\xAC\x81" "A" "\xEF\xAC\x82"},
      {"PDFDocEncoding: quotes, bullet and euro", "<8D8E80A0>", "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x82\xAC"},
      {"Latin-1 above 0xA0", "(Z\\374rich)", "Z\xC3\xBCrich"},
      {"UTF-8 after its byte order mark", "<EFBBBF5AC3BC726963>", "Z\xC3\xBCric"},
      {"NUL dropped", "<0041>", "A"},
      {"empty", "()", nullptr},
      {"not a string", "/Name", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRecipe recipe{{kHello}};
    recipe.info = "<< /Title " + c.title + " /Author (Ada) /Subject 12 >>";
    PdfConversion r(makePdf(recipe));
    ASSERT_TRUE(r.status.ok());
    std::map<std::string, std::string> expected = {{"author", "Ada"}};
    if (c.expected != nullptr) expected["title"] = c.expected;
    EXPECT_EQ(r.metadata, expected);
  }
}

// Twelve 1 x 1 gray images, each its own object: with room for ten media
// the other two are dropped before they are encoded, and said so.
TEST(PdfReader, ImagesStopAtTheMediaLimit) {
  PdfRecipe recipe;
  std::string content = kHello, xobjects;
  for (uint32_t i = 0; i < 12; ++i) {
    recipe.objects[30 + i] = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 /Length 1 >>\nstream\nA\nendstream";
    xobjects += "/Im" + std::to_string(i) + " " + std::to_string(30 + i) + " 0 R ";
    content += "/Im" + std::to_string(i) + " Do\n";
  }
  recipe.resources = "<< /Font << /F1 10 0 R >> /XObject << " + xobjects + ">> >>";
  recipe.pages = {content};
  Limits limits;
  limits.max_resources = 10;
  PdfConversion r(makePdf(recipe), limits);
  ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
  EXPECT_EQ(r.doc.mediaResources.size(), 10u);
  ASSERT_NE(r.report("pdf.media-limit"), nullptr);
  EXPECT_EQ(r.report("pdf.media-limit")->count, 2u);
  EXPECT_NE(r.report("pdf.media-limit")->problem.find("`max_resources` (10)"), std::string_view::npos);
  // One resource more for each image past the limit: that retry takes all.
  EXPECT_NE(r.report("pdf.media-limit")->directions[0].explanation.find("--limit max_resources=12 "),
            std::string_view::npos);
  EXPECT_EQ(r.report("pdf.media-limit")->directions[0].command[2], "max_resources=12");
  ASSERT_NE(r.report("pdf.images-omitted"), nullptr);
  EXPECT_EQ(r.report("pdf.images-omitted")->count, 2u);
  const std::vector<std::string> blocks = r.blocks();
  ASSERT_EQ(blocks.size(), 11u);
  EXPECT_EQ(blocks[1], "p ![pdf-image-1]");
  EXPECT_EQ(blocks[10], "p ![pdf-image-10]");
  limits.max_resources = 12;
  PdfConversion retried(makePdf(recipe), limits);
  ASSERT_TRUE(retried.status.ok()) << errorName(retried.status.error());
  EXPECT_EQ(retried.doc.mediaResources.size(), 12u);
  EXPECT_EQ(retried.report("pdf.media-limit"), nullptr);
}

// Damage confined to pages never fails a read that goes on: each page is
// counted under its reason, and the pages are named.
TEST(PdfReader, UnreadablePageContentIsACountedWarning) {
  const std::string good = textContent({{72, 700, "Kept"}});
  testing::PdfFileWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] "
              "/Resources << /Font << /F1 7 0 R /Bad 8 0 R >> >> >>");
  w.object(7, testing::fontWithWidths());
  w.object(8, "<< /Type /Font /ToUnicode 99 0 R /Widths 9 0 R >>");
  w.object(9, "[1 2 3");  // cannot be parsed
  w.object(10, "<< /Type /Page /Contents 20 0 R >>");
  w.object(11, "<< /Type /Page /Contents 21 0 R >>");
  w.object(12, "<< /Type /Page /Contents 22 0 R >>");
  w.object(13, "<< /Type /Page /Contents 23 0 R >>");
  w.object(14, "<< /Type /Page /Contents 24 0 R >>");
  w.object(15, "<< /Type /Page /Contents 88 0 R >>");  // not there: no content, no loss
  w.stream(20, "/Length " + std::to_string(good.size()), good);
  w.stream(21, "/Length 9 /Filter /FlateDecode", "not zlib!");
  w.stream(22, "/Length 4 /Filter /LZWDecode", "abcd");
  const std::string badFont = "BT /Bad 10 Tf 72 700 Td (Lost) Tj ET";
  w.stream(23, "/Length " + std::to_string(badFont.size()), badFont);
  w.stream(24, "/Length 4 /Filter /FlateDecode", "abcd");
  PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
  ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
  EXPECT_EQ(r.blocks(), std::vector<std::string>{"p Kept"});
  EXPECT_EQ(r.reports(), (std::vector<std::string>{
                             "pdf.page-content-skipped warning 3",
                             "pdf.page-content-skipped warning 1",
                             "pdf.layout-projection note 1",
                             "pdf.unsupported-filter warning 1",
                         }));
  EXPECT_EQ(r.collector.group(0).report.problem,
            "The content of pages 2 and 4-5 could not be read: a content stream, or a font or form it uses, is "
            "damaged.");
  EXPECT_EQ(r.collector.group(1).report.problem,
            "The content of page 3 is encoded with a filter ravlin does not decode.");
  EXPECT_FALSE(r.collector.hasSeverity(Severity::Error));
}

// Flate data damaged part way: the page gives what decodes before the
// damage, as viewers show it, and still counts as damaged.
TEST(PdfReader, DamagedFlateContentGivesWhatDecodes) {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "BT /F1 10 Tf 72 " + std::to_string(700 - 12 * i) + " Td (Line" + std::to_string(i) + ") Tj ET\n";
  const std::string packed = testing::zlibOf(content);
  const std::string cut = packed.substr(0, packed.size() * 2 / 3);
  testing::PdfFileWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [10 0 R] /Resources << /Font << /F1 7 0 R >> >> >>");
  w.object(7, testing::fontWithWidths());
  w.object(10, "<< /Type /Page /Contents 20 0 R >>");
  w.stream(20, "/Length " + std::to_string(cut.size()) + " /Filter /FlateDecode", cut);
  PdfConversion r(w.finish(w.table("<< /Root 1 0 R >>")));
  ASSERT_TRUE(r.status.ok()) << errorName(r.status.error());
  const std::vector<std::string> blocks = r.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].rfind("p Line0 Line1 Line2 ", 0), 0u) << blocks[0];
  EXPECT_EQ(blocks[0].find("Line39"), std::string::npos) << blocks[0];
  EXPECT_EQ(r.reports(), (std::vector<std::string>{"pdf.page-content-skipped warning 1", "pdf.layout-projection note 1"}));
}

TEST(PdfReader, PageListsNameRanges) {
  const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases = {
      {{0}, "page 1"},
      {{0, 1}, "pages 1-2"},
      {{2, 6, 7, 8, 11}, "pages 3, 7-9 and 12"},
  };
  for (const auto& [pages, text] : cases) {
    Arena arena;
    ByteBuffer out(&arena);
    ASSERT_TRUE(appendPageList(out, pages).ok());
    EXPECT_EQ(out.view(), text);
  }
  std::vector<uint32_t> alternate;
  for (uint32_t p = 0; p < 100; p += 2) alternate.push_back(p);
  Arena arena;
  ByteBuffer out(&arena);
  ASSERT_TRUE(appendPageList(out, alternate).ok());
  EXPECT_TRUE(out.view().starts_with("pages 1, 3, 5,")) << out.view();
  EXPECT_TRUE(out.view().ends_with(", 37, 39 and 30 more")) << out.view();
}

TEST(PdfReader, ThePageLimitIsFatal) {
  PdfRecipe recipe;
  recipe.pages.assign(8193, "");
  PdfConversion over(makePdf(recipe));
  EXPECT_EQ(over.status.error(), Error::LimitExceeded);
  ASSERT_NE(over.report("pdf.limit"), nullptr);
  EXPECT_NE(over.report("pdf.limit")->problem.find("more pages than the 8192"), std::string_view::npos);
  EXPECT_EQ(over.report("pdf.limit")->exitClass, ExitClass::Limit);
  recipe.pages.pop_back();
  PdfConversion at(makePdf(recipe));
  EXPECT_TRUE(at.status.ok());
}

// A setting that stops the read is recorded for the driver's report, which
// names it; a fixed bound gets the reader's own report.
TEST(PdfReader, AStoppedReadNamesItsLimit) {
  {
    PdfRecipe recipe{{kHello}};
    Limits limits;
    limits.max_depth = 2;
    recipe.trailer = "/Deep [[[[[1]]]]]";
    PdfConversion r(makePdf(recipe), limits);
    EXPECT_EQ(r.status.error(), Error::LimitExceeded);
    EXPECT_TRUE(r.builder->limitHit.known);
    EXPECT_EQ(r.builder->limitHit.id, LimitId::max_depth);
    EXPECT_TRUE(r.reports().empty());
  }
  {
    PdfRecipe recipe{{textContent({{72, 700, "A longer line of text"}})}};
    Limits limits;
    limits.max_decoded_text_bytes = 8;
    PdfConversion r(makePdf(recipe), limits);
    EXPECT_EQ(r.status.error(), Error::LimitExceeded);
    EXPECT_EQ(r.builder->limitHit.id, LimitId::max_decoded_text_bytes);
  }
  {
    PdfConversion r(testing::readFixture("hostile/prev-chain-65.pdf"));
    EXPECT_EQ(r.status.error(), Error::LimitExceeded);
    ASSERT_NE(r.report("pdf.limit"), nullptr);
    EXPECT_NE(r.report("pdf.limit")->problem.find("cross-reference sections than the 64"), std::string_view::npos);
    EXPECT_NE(r.report("pdf.limit")->directions[0].explanation.find("not a --limit setting"), std::string_view::npos);
  }
}

// Decoding limits met by one page's content leave that page: the other
// pages convert, and the warning names the limit and the value to retry
// with.
TEST(PdfReader, ADecodingLimitOnAPageStopsTheReadWithTheLimitNamed) {
  // The font counts too, with what it keeps.
  const uint64_t room = sizeof(PdfFont) + 1000;
  const std::string big = textContent({{72, 700, std::string(1000, 'x')}});
  PdfRecipe recipe{{kHello, big}};
  Limits limits;
  limits.max_total_uncompressed = room;
  // The page would be cut: the limit is met, not the page skipped.
  PdfConversion r(makePdf(recipe), limits);
  ASSERT_EQ(r.status.error(), Error::LimitExceeded);
  EXPECT_EQ(r.report("pdf.page-content-skipped"), nullptr);
  const LimitHit& hit = r.builder->limitHit;
  EXPECT_EQ(hit.id, LimitId::max_total_uncompressed);
  EXPECT_EQ(hit.value, room);
  // What the stream that went past it brings the total to, which reads
  // the page whole.
  EXPECT_GT(hit.need, room);
  limits.max_total_uncompressed = suggestedLimit(hit);
  EXPECT_EQ(limits.max_total_uncompressed, hit.need);
  PdfConversion retried(makePdf(recipe), limits);
  ASSERT_TRUE(retried.status.ok()) << errorName(retried.status.error());
  EXPECT_EQ(retried.blocks(), std::vector<std::string>{"p Hello " + std::string(1000, 'x')});
}

// Whichever allocation fails, the read ends with OutOfMemory and gives
// everything back.
TEST(PdfReader, OutOfMemoryIsAlwaysReported) {
  const std::string file = testing::readFixture("reader/report.pdf");
  int64_t failAt = 0;
  for (;; ++failAt) {
    testing::FailingAllocator failing(failAt);
    Status s;
    {
      PdfConversion r(file, Limits{}, failing.allocator());
      s = r.status;
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
    if (!failing.failed()) {
      EXPECT_TRUE(s.ok());
      break;
    }
    ASSERT_EQ(s.error(), Error::OutOfMemory) << "failing at " << failAt;
  }
  EXPECT_GT(failAt, 5);
}

}  // namespace
}  // namespace ravlin
