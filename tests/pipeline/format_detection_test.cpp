/*
 * Tests for format detection: sniffing signatures from leading bytes and container markers,
 * telling delimited tables from prose, mapping extensions and signature kinds to rows of the
 * format table, suggesting a near format name, and building the user-facing reports. Report
 * builders allocate from an Arena, and a ReportCollector gathers them. Each report test renders
 * the collector's reports through writeReportsJson and compares the JSON text, so message wording,
 * key order and the command shown to the user are all pinned here. The fixture shares one arena
 * and collector per test.
 */
#include "pipeline/format_detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

using namespace std::string_literals;

// The UTF-8 bytes of U+FFFD, spliced into expected strings by adjacent-literal concatenation.
#define FFFD "\xEF\xBF\xBD"

const std::string kZip = "PK\x03\x04"s;
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;

// Interleaves a zero byte after each character, so "Book" becomes the 8 bytes B\0o\0o\0k\0.
// Compound-file stream names are matched in this form.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Views the string's bytes as the unsigned span sniffSignature takes, without copying.
SignatureKind sniff(const std::string& bytes) {
  return sniffSignature({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// The collector's reports as the caller receives them.
std::string reportsJson(Arena& arena, const ReportCollector& collector) {
  // Finishing and writing can each fail; on failure an empty string is returned so the caller's
  // equality check fails visibly instead of reading an error result.
  auto finished = collector.finishReports();
  EXPECT_TRUE(finished.ok());
  auto json = writeReportsJson(arena, finished->span());
  EXPECT_TRUE(json.ok()) << "a report text is not valid UTF-8";
  return json.ok() ? std::string(*json) : std::string();
}

// Wraps a single report in a fresh collector so it renders the same way a collected batch does.
std::string reportJson(Arena& arena, const Result<Report>& report) {
  EXPECT_TRUE(report.ok());
  ReportCollector collector(arena, 4, 16);
  EXPECT_TRUE(collector.addReport(*report).ok());
  return reportsJson(arena, collector);
}

TEST(FormatDetectionSignature, ClassifiesByLeadingBytesAndMarkers) {
  struct Case {
    const char* what;
    std::string bytes;
    SignatureKind expected;
  };
  // Matches anchor at offset 0: a byte-order mark or a leading space defeats an otherwise valid
  // rtf or pdf header. Container markers only count after a full zip or compound header.
  const std::vector<Case> cases = {
      {"three bytes", "%PD", SignatureKind::none},
      {"bare %PDF", "%PDF", SignatureKind::pdf},
      {"rtf cut short", "{\\rt", SignatureKind::none},
      {"four bytes of rtf", "{\\rtf", SignatureKind::rtf},
      {"rtf after a byte-order mark", "\xEF\xBB\xBF{\\rtf1", SignatureKind::none},
      {"pdf after white space", " %PDF-1.7", SignatureKind::none},
      {"plain text naming a marker", "see word/document.xml", SignatureKind::none},
      {"bare zip header", kZip, SignatureKind::zip_without_marker},
      {"zip without markers", kZip + "mimetype\0text/plain"s, SignatureKind::zip_without_marker},
      {"word before epub", kZip + "application/epub+zip word/document.xml", SignatureKind::docx},
      {"workbook.bin before workbook.xml", kZip + "xl/workbook.xml xl/workbook.bin", SignatureKind::xlsb},
      {"xlsx", kZip + "[Content_Types].xml xl/workbook.xml", SignatureKind::xlsx},
      {"pptx", kZip + "ppt/presentation.xml", SignatureKind::pptx},
      {"epub", kZip + "mimetypeapplication/epub+zip", SignatureKind::epub},
      {"odt", kZip + "mimetypeapplication/vnd.oasis.opendocument.text", SignatureKind::odt},
      {"ods", kZip + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet", SignatureKind::ods},
      {"odp", kZip + "mimetypeapplication/vnd.oasis.opendocument.presentation", SignatureKind::odp},
      {"marker at the very end", kZip + "xxxx" + "ppt/presentation.xml", SignatureKind::pptx},
      {"bare compound signature", kCompound, SignatureKind::doc},
      {"encrypted package", kCompound + std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32),
       SignatureKind::encrypted_package},
      {"seven bytes of the compound signature", kCompound.substr(0, 7), SignatureKind::none},
      {"compound with Workbook", kCompound + utf16le("Workbook"), SignatureKind::xls},
      {"compound with only Book", kCompound + utf16le("Book"), SignatureKind::xls},
      {"compound with PowerPoint", kCompound + utf16le("PowerPoint Document"), SignatureKind::ppt},
      {"WordDocument before Workbook", kCompound + utf16le("Workbook") + utf16le("WordDocument"),
       SignatureKind::doc},
      {"stream name in ASCII is no stream name", kCompound + "Workbook", SignatureKind::doc},
  };
  // The case text is streamed with each failure so a bad row can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(sniff(c.bytes), c.expected) << c.what;
}

// Text in rows of the same number of separated fields is a table, which a
// misnamed file is told to read as CSV; prose with commas is not.
TEST(FormatDetectionSignature, TellsATableFromProse) {
  struct Case {
    const char* what;
    std::string text;
    bool table;
  };
  // Header plus 20000 rows of at least six bytes each is well past 64 KiB, so only the leading
  // part is examined.
  std::string longTable = "id,name\n";
  for (int i = 0; i < 20000; ++i) longTable += std::to_string(i) + ",row\n";
  // A table needs at least two records, every record with the first line's field count and that
  // count above one. Quoted fields may hold separators, line breaks and doubled quotes without
  // adding fields; "a,,c" and ",," both count three.
  const Case cases[] = {
      {"commas", "a,b,c\n1,2,3\n4,5,6\n", true},
      {"tabs, CRLF, no final line break", "a\tb\r\n1\t2", true},
      {"a quoted field keeps its separators and line breaks", "a,b\n\"x, \ny\",2\n", true},
      {"and its doubled quotes", "a,b\n\"say \"\"hi\"\", then\",2\n", true},
      {"empty fields count", "a,,c\n,,\n", true},
      {"a table past the first 64 KiB is judged by its start", longTable, true},
      {"one record is no table", "a,b,c\n", false},
      {"prose with commas", "Hello, world.\nThis is, I think, prose.\n", false},
      {"a ragged record", "a,b\n1,2,3\n", false},
      {"no separator on the first line", "title\na,b\n1,2\n", false},
  };
  for (const Case& c : cases) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(isDelimitedText(bytes), c.table) << c.what;
  }
}

TEST(FormatDetectionSignature, NamesTheFormatOfEachKind) {
  // Indexed by the raw kind value: kind 0 has no format, and kinds 1, 2 and 15 all resolve to the
  // docx row.
  const char* expected[16] = {nullptr, "docx", "docx", "xlsx", "xlsb", "pptx", "odt", "ods",
                              "odp",   "epub", "rtf",  "pdf",  "doc",  "xls",  "ppt", "docx"};
  for (uint8_t kind = 0; kind < 16; ++kind) {
    const FormatInfo* format = signatureFormat(static_cast<SignatureKind>(kind));
    if (expected[kind] == nullptr) {
      EXPECT_EQ(format, nullptr);
    } else {
      ASSERT_NE(format, nullptr) << int(kind);
      EXPECT_EQ(format->format, expected[kind]);
    }
  }
  // Only the low four bits count.
  EXPECT_EQ(signatureFormat(static_cast<SignatureKind>(0x10 | 11))->format, "pdf");
}

TEST(FormatDetectionExtension, TakesTheTextAfterTheLastDotIgnoringAsciiCase) {
  struct Case {
    std::string_view name;
    const char* format;  // null: no known extension
  };
  // Only the text after the last dot is used: "archive.tar.MD" yields "MD", ".md" yields "md",
  // while "md" and "README" have no dot and so no extension, and "name." yields an empty one.
  // Matching is exact apart from ASCII case, so "mdx" misses and non-ASCII bytes match nothing.
  // Several extensions can share a row, as TSV with csv and Pps with ppt.
  const Case cases[] = {
      {"notes.md", "markdown"}, {"archive.tar.MD", "markdown"}, {".md", "markdown"},
      {"Report.PDF", "pdf"},    {"deck.Pps", "ppt"},            {"name.", nullptr},
      {"README", nullptr},      {"notes.mdx", nullptr},         {"md", nullptr},
      {"table.TSV", "csv"},     {"x.m\xC3\xA4", nullptr},
  };
  for (const Case& c : cases) {
    const FormatInfo* format = findFormatByExtension(fileExtension(c.name));
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr) << c.name;
    } else {
      ASSERT_NE(format, nullptr) << c.name;
      EXPECT_EQ(format->format, c.format) << c.name;
    }
  }
  // Every one of the 31 extensions, written in capitals, finds its own row.
  size_t extensions = 0;
  for (const FormatInfo& row : formatTable()) {
    for (std::string_view ext : row.extensions) {
      std::string upper(ext);
      // Uppercases by shifting each byte from the lowercase range, so every listed extension must
      // find its own row, not merely some row, in capitals.
      for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
      EXPECT_EQ(findFormatByExtension(upper), &row) << upper;
      ++extensions;
    }
  }
  EXPECT_EQ(extensions, 31u);
}

TEST(FormatDetectionNames, FollowTheFormatTable) {
  // The input name list mirrors the table row for row, in order; the report tests rely on this
  // order when they list formats and command the first one.
  ASSERT_EQ(inputFormatNames().size(), formatTable().size());
  for (size_t i = 0; i < formatTable().size(); ++i) EXPECT_EQ(inputFormatNames()[i], formatTable()[i].format);
  ASSERT_EQ(outputFormatNames().size(), 1u);
  EXPECT_EQ(outputFormatNames()[0], "markdown");
}

TEST(FormatDetectionSuggestion, PicksTheNearestNameWithinTwoEdits) {
  struct Case {
    std::string name;
    const char* expected;  // null: no suggestion
  };
  // Plain edit distance: insertions, deletions and substitutions each cost one, a swap is two
  // substitutions, and case differs byte for byte. The empty name is at least three edits from
  // every name, the shortest names having three bytes. The last name is 33 bytes, over the length
  // bound and 25 deletions away.
  const Case cases[] = {
      {"markdwn", "markdown"},  // one deletion
      {"mrkdwn", "markdown"},   // two
      {"mrkdw", nullptr},       // three
      {"tezt", "text"},         // a substitution costs one
      {"tetx", "text"},         // a transposition costs two
      {"PDF", nullptr},         // case matters: three substitutions
      {"pdf", "pdf"},
      {"", nullptr},
      {"docs", "docx"},  // ties with doc; docx comes first in the table
      {"xlx", "xlsx"},   // ties with xls
      {"markdown" + std::string(25, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    const std::string_view* got = suggestFormatName(c.name, inputFormatNames());
    if (c.expected == nullptr) {
      // The message is only streamed when the check fails, which here means a suggestion was
      // returned.
      EXPECT_EQ(got, nullptr) << c.name << " got " << *got;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(*got, c.expected) << c.name;
    }
  }
}

// The result is a pointer into the caller's candidate list, so identity is checked with addresses.
TEST(FormatDetectionSuggestion, BoundsNamesAt32BytesAndPointsIntoTheList) {
  const std::string name32(32, 'a');
  const std::string name33(33, 'a');
  const std::string_view candidates[] = {"abc", name33, name32, "abd"};
  // A 33-byte candidate is never suggested, even when equal to the name.
  EXPECT_EQ(suggestFormatName(name33, std::span(candidates, 2)), nullptr);
  // name32 equals the third candidate; the 33-byte candidate before it is skipped even though it
  // is only one deletion away.
  EXPECT_EQ(suggestFormatName(name32, candidates), &candidates[2]);
  // One substitution from name32, the only candidate within two edits that passes the length
  // bound.
  EXPECT_EQ(suggestFormatName(std::string(31, 'a') + "b", candidates), &candidates[2]);
  // Equal distances: the earlier candidate, by address.
  EXPECT_EQ(suggestFormatName("abx", candidates), &candidates[0]);
}

// Each test gets a fresh arena and a collector built on it; reports added through unknown()
// accumulate in that collector.
class FormatDetectionReports : public ::testing::Test {
 protected:
  Arena arena;
  ReportCollector collector{arena, 4, 16};

  std::string unknown(std::string_view name, FormatRole role, std::string_view source = "notes.txt") {
    // The role chooses which list is both searched for a suggestion and printed in the
    // consequence.
    auto known = role == FormatRole::input ? inputFormatNames() : outputFormatNames();
    EXPECT_TRUE(reportUnknownFormat(arena, collector, name, role, known, source).ok());
    return reportsJson(arena, collector);
  }
};

// The problem quotes the full path and the limit of 1024, while the suggested command uses the
// display name and the measured size 1025 as the new limit.
TEST_F(FormatDetectionReports, InputTooLarge) {
  EXPECT_EQ(reportJson(arena, reportInputTooLarge(arena, "in/big.pdf", "big.pdf", 1025, 1024)),
            R"([{"code":"core.input-too-large","consequence":"The conversion stopped before reading the whole )"
            R"(input, and no output file was created.","count":1,"directions":[{"command":["ravlin","--limit",)"
            R"("max_input_bytes=1025","big.pdf"],"explanation":"If the file is )"
            R"(trusted, retry with --limit max_input_bytes=1025 or a larger exact byte count. The converter may )"
            R"(then read and allocate up to that amount; otherwise split or shrink the source.","title":"Raise the )"
            R"(limit if the input is trusted"}],"exit_class":"limit","problem":"`in/big.pdf` is 1025 bytes, which )"
            R"(exceeds max_input_bytes (1024).","samples":[{"kind":"path","operation":"check the input size",)"
            R"("path":"in/big.pdf"}],"severity":"error","title":"INPUT EXCEEDS THE SIZE LIMIT"}])");
}

TEST_F(FormatDetectionReports, UnknownInputFormatWithSuggestion) {
  // "markdwn" is one deletion from markdown, so the problem offers it and the command selects it.
  EXPECT_EQ(unknown("markdwn", FormatRole::input),
            R"([{"code":"core.unknown-input-format","consequence":"No output file was created. These are the )"
            R"(input formats I know: text   markdown   csv   docx   rtf   xlsx   odt   pptx   html   asciidoc   )"
            R"(rst   ods   odp   epub   pdf   doc   xls   ppt   xlsb","count":1,"directions":[{"command":["ravlin",)"
            R"("--from","markdown","notes.txt"],"explanation":"Select the intended format explicitly:","title":)"
            R"("Select the intended format explicitly"}],"exit_class":"usage","problem":"I do not recognize )"
            R"(`markdwn` as an input format. Did you mean `markdown`?","samples":[],"severity":"error","title":)"
            R"("UNKNOWN INPUT FORMAT"}])");
}

// "PDF" has no suggestion, so the command falls back to the first input format, text.
TEST_F(FormatDetectionReports, UnknownInputFormatWithoutSuggestionCommandsTheFirstFormat) {
  std::string json = unknown("PDF", FormatRole::input);
  EXPECT_NE(json.find(R"("problem":"I do not recognize `PDF` as an input format.")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("command":["ravlin","--from","text","notes.txt"])"), std::string::npos) << json;
}

TEST_F(FormatDetectionReports, UnknownOutputFormat) {
  // The output list holds only markdown; "html" is too far from it to be suggested, yet the
  // command still selects markdown, the first and only entry.
  EXPECT_EQ(unknown("html", FormatRole::output),
            R"([{"code":"core.unknown-output-format","consequence":"No output file was created. These are the )"
            R"(output formats I know: markdown","count":1,"directions":[{"command":["ravlin","--to","markdown",)"
            R"("notes.txt"],"explanation":"Select the intended format explicitly:","title":"Select the intended )"
            R"(format explicitly"}],"exit_class":"usage","problem":"I do not recognize `html` as an output )"
            R"(format.","samples":[],"severity":"error","title":"UNKNOWN OUTPUT FORMAT"}])");
}

TEST_F(FormatDetectionReports, UnknownOutputFormatSuggestsMarkdownForCapitals) {
  // "Markdown" differs from markdown by one substitution of case, so it is suggested.
  std::string json = unknown("Markdown", FormatRole::output);
  EXPECT_NE(json.find(R"("problem":"I do not recognize `Markdown` as an output format. Did you mean `markdown`?")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("command":["ravlin","--to","markdown","notes.txt"])"), std::string::npos) << json;
}

TEST_F(FormatDetectionReports, ExtensionMismatchKeepsItsOwnCopyOfTheName) {
  std::string name = "slides.doc";
  Result<Report> report = reportExtensionMismatch(arena, name, "doc", "pptx");
  ASSERT_TRUE(report.ok());
  // The report's location must not point at the caller's buffer, and overwriting that buffer
  // afterwards must leave the rendered name intact.
  EXPECT_NE(report->location.text.data(), name.data());
  name.assign("overwritten");
  // A mismatch is a note carrying a direction but no command, and content wins over the extension.
  EXPECT_EQ(reportJson(arena, report),
            R"([{"code":"core.extension-mismatch","consequence":"Content evidence wins: the file was read as )"
            R"(pptx.","count":1,"directions":[{"explanation":"Pass --from if the routing is wrong; renaming the )"
            R"(file to its real extension silences this note.","title":"Name the format explicitly"}],)"
            R"("exit_class":"conversion","problem":"The file name says doc, but the bytes carry a pptx )"
            R"(signature.","samples":[{"kind":"logical","location":"slides.doc"}],"severity":"note","title":)"
            R"("EXTENSION AND CONTENT DISAGREE"}])");
}

TEST_F(FormatDetectionReports, UndetectableFormat) {
  // With nothing to go on the command again names the first input format, text, applied to the
  // given name.
  EXPECT_EQ(reportJson(arena, reportUndetectableFormat(arena, "blob")),
            R"([{"code":"core.undetectable-input-format","consequence":"No output file was created. These are )"
            R"(the input formats I know: text   markdown   csv   docx   rtf   xlsx   odt   pptx   html   )"
            R"(asciidoc   rst   ods   odp   epub   pdf   doc   xls   ppt   xlsb","count":1,"directions":[{"command":)"
            R"(["ravlin","--from","text","blob"],"explanation":"Name the input format explicitly:","title":"Name )"
            R"(the format explicitly"}],"exit_class":"usage","problem":"I cannot tell what format `blob` is: its )"
            R"(extension is not one I know and its content matches no signature I recognize. I never guess, )"
            R"(because converting a misdetected binary produces baffling output.","samples":[],"severity":)"
            R"("error","title":"CANNOT DETECT INPUT FORMAT"}])");
}

// Names come from paths the operating system hands out, which need not be
// UTF-8; the reports JSON refuses invalid text, so every builder shows it
// with U+FFFD instead.
TEST_F(FormatDetectionReports, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  // A single invalid byte becomes one replacement character.
  const std::string bad = "caf\xE9.bin";
  // The three bytes together become a single replacement character in the output, as the location
  // check below expects.
  const std::string lone = "x\xED\xB3\xBF.md";  // a lone surrogate from a request path
  std::string json = reportJson(arena, reportInputTooLarge(arena, bad, bad, 2, 1));
  EXPECT_NE(json.find("`caf" FFFD ".bin` is 2 bytes"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("max_input_bytes=2","caf)" FFFD R"(.bin"])"), std::string::npos) << json;
  json = reportJson(arena, reportExtensionMismatch(arena, lone, "markdown", "pdf"));
  EXPECT_NE(json.find(R"("location":"x)" FFFD R"(.md")"), std::string::npos) << json;
  json = reportJson(arena, reportUndetectableFormat(arena, bad));
  EXPECT_NE(json.find(R"(["ravlin","--from","text","caf)" FFFD R"(.bin"])"), std::string::npos) << json;
  // Both the unknown name and the source name used in the command are replaced.
  json = unknown("t\xFF", FormatRole::input, bad);
  EXPECT_NE(json.find("`t" FFFD "`"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("caf)" FFFD R"(.bin"])"), std::string::npos) << json;
}

TEST_F(FormatDetectionReports, OutOfMemoryIsTheOnlyFailure) {
  // Every builder below draws on this starved arena, while the fixture's collector keeps the
  // working one.
  testing::FailingAllocator failing(0);
  Arena starved(failing.allocator());
  EXPECT_EQ(reportInputTooLarge(starved, "a", "a", 2, 1).error(), Error::OutOfMemory);
  EXPECT_EQ(reportExtensionMismatch(starved, "a", "doc", "pdf").error(), Error::OutOfMemory);
  EXPECT_EQ(reportUndetectableFormat(starved, "a").error(), Error::OutOfMemory);
  EXPECT_EQ(reportUnknownFormat(starved, collector, "x", FormatRole::input, inputFormatNames(), "a").error(),
            Error::OutOfMemory);
  // A failed reportUnknownFormat must leave the collector without any group, so no half-built
  // report is ever collected.
  EXPECT_EQ(collector.groupCount(), 0u);
}

}  // namespace
}  // namespace ravlin
