/*
 * Exercises the RTF reader end to end: each case is read through a ReaderRun harness bound to
 * readRtf, and the rendered tree string and the list of report codes are compared with what the
 * case expects. TreeCase and expectTrees run many small bodies, each wrapped in "{\rtf1 " and "}",
 * with a fresh run per case. The tests cover tokenizing, code pages, character formatting,
 * headings, lists, styles, tables, fields, footnotes, reports, refusal of non-RTF input,
 * truncation, depth and node limits, hostile input and failure at every allocation.
 */
#include "readers/rtf/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

// Harness that fixes the reader function and the file name, so each test passes only the RTF text.
struct RtfRun : testing::ReaderRun {
  using ReaderRun::ReaderRun;
  Status read(const std::string& rtf) { return ReaderRun::read(readRtf, rtf, "t.rtf"); }
  // Collects the name of each style facet in the order the document stores them, resolving each
  // name through doc.text.
  std::vector<std::string> styleNames() const {
    std::vector<std::string> out;
    for (const StyleFacet& f : doc.styleFacets) out.emplace_back(doc.text(f.name));
    return out;
  }
};

// One table-driven case. The name labels failure messages. The codes default to empty, so a case
// that lists none expects the read to report nothing.
struct TreeCase {
  const char* name;
  std::string body;  // inside "{\rtf1 " and "}"
  std::string tree;
  std::vector<std::string> codes = {};
};

// Each case gets a new RtfRun, so reports and document state never carry over between cases. An
// ASSERT failure returns from this function, so a failed read skips the remaining cases in the
// list.
void expectTrees(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    RtfRun r;
    Status s = r.read("{\\rtf1 " + c.body + "}");
    ASSERT_TRUE(s.ok()) << c.name << ": " << errorName(s.error());
    EXPECT_EQ(r.tree(), c.tree) << c.name;
    EXPECT_EQ(r.codes(), c.codes) << c.name;
  }
}

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Report codes the cases below expect. They are compared as exact strings against the collector's
// codes.
const std::string kUnknown = "rtf.unknown-control-words";
const std::string kNested = "rtf.nested-table-flattened";
const std::string kTrailing = "rtf.trailing-content";
const std::string kUnclosed = "rtf.unclosed-groups";
const std::string kUnsupportedPage = "rtf.unsupported-code-page";

TEST(RtfReader, TokenizesTextEscapesAndGroups) {
  expectTrees({
      {"empty document", "", ""},
      {"paragraphs", "a\\par b\\par\\par c", "p{a} p{b} p{c}"},
      {"line breaks in the source are not text", "a\r\nb\nc\\par", "p{abc}"},
      {"text after the document's group is ignored and reported", "a}}b", "p{a}", {kTrailing}},
      {"text after the document's group is not read even without a brace", "a}b\\par c", "p{a}", {kTrailing}},
      {"code page escapes", "\\'93x\\'94 \\'e9\\'zz\\'E9 \x80\\'81\\'ff",
       "p{\u201Cx\u201D \u00E9\u00E9 \u20AC\u0081\u00FF}"},
      {"escaped characters", "\\\\ \\{ \\} a\\~b c\\_d \\-e\\|f", "p{\\ { } a b c-d ef}"},
      {"named characters", "\\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet a\\tab b",
       "p{\u2014\u2013\u2018\u2019\u201C\u201D\u2022a b}"},
      {"one space after a word is its delimiter", "\\b0  a\\par", "p{ a}"},
      {"unicode with its fallback", "\\uc1\\u233?\\uc0\\u233?{\\uc2\\u233\\'e9xy}\\uc1\\u-3913?",
       "p{\u00E9\u00E9?\u00E9y\uF0B7}"},
      {"fallback stops at a group or a word", "\\uc3\\u233{x}\\u233\\par", "p{\u00E9x\u00E9}"},
      {"values outside the range give nothing", "a\\u-70000?b\\u9999999?", "p{ab\U0010FFFF}"},
      {"surrogate pairs join", "\\u55357?\\u56832?\\uc0 \\u-10179\\uc1 \\u-8704\\'3f", "p{\U0001F600\U0001F600}"},
      {"a lone surrogate is a lost character", "a\\u56832?b\\u55357?c\\u56832?\\u55357?\\u55357?\\u65?",
       "p{a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDA}"},
      {"a high half waiting at a paragraph's or the text's end", "a\\u55357?\\par b\\u55357?",
       "p{a\uFFFD} p{b\uFFFD}"},
      {"line", "a\\line b\\par", "p{a<br>b}"},
      {"an escaped line end ends the paragraph", "a\\\nb\\\r\nc{\\*\\x d\\\n}e", "p{a} p{b} p{ce}", {kUnknown}},
      {"skipped destinations", "{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}{\\info T}a", "p{a}"},
      {"an unknown destination with \\* is dropped", "{\\*\\foo bar}a", "p{a}", {kUnknown}},
      {"an unknown group without \\* keeps its text", "{\\foo bar}", "p{bar}", {kUnknown}},
      {"binary data is not text", "a\\bin3 {}}b\\bin99999", "p{ab}", {kUnclosed}},
  });
}

TEST(RtfReader, FindsEveryMarkInLongRuns) {
  // Runs of plain text are scanned in blocks: a mark of each kind at every
  // place within and across them must still end the run there.
  std::vector<TreeCase> cases;
  // Run lengths 0 through 40 move every mark across many offsets within and between scan blocks.
  for (int k = 0; k <= 40; ++k) {
    const std::string run(static_cast<size_t>(k), 'x');
    // In order: a raw newline (dropped), a raw high byte, a group, a hex escape, and a carriage
    // return before \par. Each must end the run without losing the x's on either side.
    cases.push_back({"marks after a run", run + "\n" + run + "\xE9" + run + "{y}" + run + "\\'e9" + run + "\r\\par z",
                     "p{" + run + run + "\u00E9" + run + "y" + run + "\u00E9" + run + "} p{z}"});
  }
  expectTrees(cases);
}

TEST(RtfReader, DecodesCodePages) {
  // Font table shared by the cases. f6 declares charset 1 (the default), f7 names a page with
  // \cpg, and f8 declares a double-byte charset. f1 carries a nested \*\panose destination that
  // must not disturb its definition.
  const std::string fonts =
      "{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1\\fswiss\\fcharset204{\\*\\panose 0}Arial Cyr;}"
      "{\\f2\\fnil\\fcharset238 Arial CE;}{\\f3\\fcharset161 Arial Greek;}{\\f4\\fcharset162 Arial Tur;}"
      "{\\f5\\fcharset186 Arial Baltic;}{\\f6\\fcharset1 Default;}{\\f7\\fcharset0\\cpg1253 G;}"
      "{\\f8\\fcharset128 MS Mincho;}}";
  // Precedence under test: a font's charset wins over \ansicpg or \mac and lasts only until its
  // group closes. The first definition of a font number wins. An undefined font, or charset 1,
  // falls back to the document page. Double-byte pages give one U+FFFD per character and a single
  // report, but only when text actually needs them.
  expectTrees({
      {"WordPad's Cyrillic: the document's page", "\\ansi\\ansicpg1251\\deff0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \xcc\xe8\xf0",
       "p{\u041F\u0440\u0438\u0432\u0435\u0442 \u041C\u0438\u0440}"},
      {"Central European", "\\ansicpg1250 \\'9c\\'b9\\'8a\\'f8", "p{\u015B\u0105\u0160\u0159}"},
      {"Greek", "\\ansicpg1253 \\'c1\\'e8\\'de\\'ed\\'e1", "p{\u0391\u03B8\u03AE\u03BD\u03B1}"},
      {"Turkish", "\\ansicpg1254 \\'d0\\'fe\\'dd", "p{\u011E\u015F\u0130}"},
      {"Baltic", "\\ansicpg1257 \\'c0\\'e0\\'d0", "p{\u0104\u0105\u0160}"},
      {"Mac Roman", "\\mac \\'8e\\'a5", "p{\u00E9\u2022}"},
      {"a font's charset overrides the document's page",
       fonts + "\\f0 caf\\'e9 {\\f1 \\'e4\\'e0} {\\f2 \\'9c} {\\f3 \\'e1} {\\f4 \\'fd} {\\f5 \\'e0}",
       "p{caf\u00E9 \u0434\u0430 \u015B \u03B1 \u0131 \u0105}"},
      {"the font ends with its group", fonts + "{\\f1 \\'e0}\\'e0", "p{\u0430\u00E0}"},
      {"the default charset follows the document", "\\ansicpg1251" + fonts + "\\f6\\'e0\\f0\\'e0",
       "p{\u0430\u00E0}"},
      {"\\cpg names the page exactly", fonts + "\\f7\\'e1", "p{\u03B1}"},
      {"a font defined twice keeps its first definition",
       "{\\fonttbl{\\f3\\fcharset204 A;}{\\f1\\fcharset0 B;}{\\f3\\fcharset0 C;}}\\f3\\'e0\\f1\\'e0", "p{\u0430\u00E0}"},
      {"the default font", "\\deff2" + fonts + "\\'9c", "p{\u015B}"},
      {"a font the table never defined follows the document", "\\ansicpg1251" + fonts + "\\f99\\'e0",
       "p{\u0430}"},
      {"footnotes share the font table", "\\ansicpg1251" + fonts + "a{\\footnote \\'e0{\\f2\\'9c}}",
       "p{a[^p{\u0430\u015B}]}"},
      {"a double-byte page declared but unused", "\\ansicpg932 \\u12354?x", "p{\u3042x}"},
      {"a double-byte page: one U+FFFD per character, reported once",
       "\\ansicpg932 \\'82\\'a0x\\'83Z \\'41", "p{\uFFFDx\uFFFD A}", {kUnsupportedPage}},
      {"raw double-byte text", "\\ansicpg936 \xb0\xa1\xb0\xa1 a\\'b0", "p{\uFFFD\uFFFD a\uFFFD}", {kUnsupportedPage}},
      {"a double-byte font", fonts + "\\f8\\'82\\'a0\\f0\\'e9", "p{\uFFFD\u00E9}", {kUnsupportedPage}},
      {"dropped text in a double-byte page is no loss",
       "\\ansicpg936{\\fonttbl{\\f0\\fcharset134 SimSun{\\*\\falt \\'cb\\'ce\\'cc\\'e5};}}{\\*\\x \\'cb\\'ce}a", "p{a}",
       {kUnknown}},
  });
  // Style names from the stylesheet are decoded with the document's code page too.
  RtfRun styles;
  ASSERT_TRUE(styles.read("{\\rtf1\\ansicpg1251{\\stylesheet{\\s1 \\'c7\\'e0\\'e3;}}\\s1 x\\par}").ok());
  EXPECT_EQ(styles.styleNames(), std::vector<std::string>{"\u0417\u0430\u0433"});
}

TEST(RtfReader, FormatsCharacters) {
  // Tags nest in a fixed order with strong outside em. When bold starts while italic is open, the
  // em closes and reopens inside the strong. Flags persist across \par until \plain or an explicit
  // off word.
  expectTrees({
      {"nesting follows the fixed order", "{\\b bold {\\i both} bold}", "p{<strong>bold <em>both</em> bold</strong>}"},
      {"siblings", "{\\i a}{\\b b}", "p{<em>a</em><strong>b</strong>}"},
      {"turning off", "\\b a\\b0 b\\b1 c\\b- d", "p{<strong>a</strong>b<strong>c</strong>d}"},
      {"italic under bold reopens", "\\i a\\b b\\b0 c", "p{<em>a</em><strong><em>b</em></strong><em>c</em>}"},
      {"every flag", "\\strike s\\strike0\\super p\\sub b\\nosupersub\\scaps c\\scaps0\\ul u\\ulnone x",
       "p{<s>s</s><sup>p</sup><sub>b</sub><sc>c</sc><u>u</u>x}"},
      {"plain resets the flags", "\\b\\i a\\plain b", "p{<strong><em>a</em></strong>b}"},
      {"formatting outlives the paragraph", "\\b a\\par b", "p{<strong>a</strong>} p{<strong>b</strong>}"},
  });
}

TEST(RtfReader, BuildsHeadingsListsAndStyles) {
  // Outline levels map 0 to h1, and 7 is clamped to h6. The list kind comes from the number text
  // in \listtext or \pntext: "1." gives ol, a bullet byte gives ul, and no list text gives ul.
  // \ilvl99 is clamped to nine nested levels. A stylesheet entry's own \outlinelevel and \ls apply
  // only through \s, never to the text that follows the table.
  expectTrees({
      {"outline levels", "\\pard\\outlinelevel0 T\\par\\pard\\outlinelevel7 U\\par\\pard V\\par", "h1{T} h6{U} p{V}"},
      {"bullets by listtext", "\\pard\\ls1\\ilvl0 a\\par\\pard\\ls1\\ilvl0 b\\par\\pard c\\par",
       "ul(li(p{a}) li(p{b})) p{c}"},
      {"numbers by listtext", "{\\listtext 1.\\tab}\\pard\\ls1 a\\par{\\listtext \\'b7\\tab}\\pard\\ls1 b\\par",
       "ol(li(p{a})) ul(li(p{b}))"},
      {"a deep first item", "\\pard\\ls1\\ilvl2\\pnlvlbody a\\par", "ul(li(ul(li(ol(li(p{a}))))))"},
      {"levels close and open", "\\pard\\ls1\\ilvl0 a\\par\\pard\\ls1\\ilvl1 b\\par\\pard\\ls1\\ilvl0 c\\par",
       "ul(li(p{a} ul(li(p{b}))) li(p{c}))"},
      {"old-style numbering words",
       "{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec}a\\par\\pard{\\*\\pn\\pnlvlblt}b\\par",
       "ol(li(p{a})) ul(li(p{b}))"},
      {"properties inside the list text are the number's",
       "\\pard\\ls1\\ilvl0 {\\listtext\\pard\\plain\\s2 \\'b7\\tab}a\\par{\\listtext\\pard\\plain 2.\\tab}b\\par",
       "ul(li(p{a})) ol(li(p{b}))"},
      {"a heading closes the list", "\\pard\\ls1 a\\par\\pard\\outlinelevel1 H\\par", "ul(li(p{a})) h2{H}"},
      {"list level clamped", "\\pard\\ls1\\ilvl99 a\\par", repeat("ul(li(", 9) + "p{a}" + repeat("))", 9)},
      {"heading styles",
       "{\\stylesheet{\\s1\\outlinelevel0 Heading 1;}{\\s2 heading 2;}{\\s3 Body;}}"
       "\\pard\\s1 a\\par\\pard\\s2 b\\par\\pard\\s3 c\\par\\pard\\s9 d\\par",
       "h1{a} h2{b} p{c} p{d}"},
      {"stylesheet properties do not leak", "{\\stylesheet{\\s1\\outlinelevel0\\ls1 heading 1;}}a\\par", "p{a}"},
  });
  // The stylesheet is crafted so that \s99999999999 overflows and defines nothing, \*\cs10 is a
  // character style, and the name of s2 drops its nested destination, trailing spaces and ";",
  // keeping the escaped backslash.
  RtfRun r;
  ASSERT_TRUE(r.read("{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0\\snext0 heading 1;}{\\*\\cs10 Char;}"
                     "{\\s2 {\\*\\x y}Caf\\'e9 \\\\x  ;}{\\s99999999999 too big;}}"
                     "\\pard\\s1 a\\par\\s2 b\\par\\pard\\s0 c\\par\\pard d\\par}")
                  .ok());
  EXPECT_EQ(r.tree(), "h1{a} p{b} p{c} p{d}");
  // The names appear in order of first use (s1, s2, then s0), not in order of definition. The
  // unstyled paragraph d adds no name.
  EXPECT_EQ(r.styleNames(), (std::vector<std::string>{"heading 1", "Caf\u00E9 \\x", "Normal"}));
}

TEST(RtfReader, BuildsTables) {
  // \intbl paragraphs become cells, \row ends a row, and \trhdr rows go to thead even when they
  // come after body rows. A \cell without a table opens one, and a \row with no table is ignored.
  // \itap2 nested cells flatten into the outer cell with a report.
  expectTrees({
      {"a table then a paragraph", "\\trowd\\cellx100\\cellx200\\intbl a\\cell b\\cell\\row\\pard c\\par",
       "table(tbody(tr(td(p{a}) td(p{b})))) p{c}"},
      {"header rows",
       "\\trowd\\trhdr\\cellx1\\intbl h\\cell\\row\\trowd\\cellx1\\intbl a\\cell\\row"
       "\\trowd\\trhdr\\cellx1\\intbl b\\cell\\row\\pard",
       "table(thead(tr(td(p{h}))) tbody(tr(td(p{a})) tr(td(p{b}))))"},
      {"an empty cell", "\\trowd\\cellx1\\cellx2\\intbl\\cell x\\cell\\row", "table(tbody(tr(td() td(p{x}))))"},
      {"a paragraph begun outside the table", "\\pard a\\cell b\\row", "p{a} table(tbody(tr(td() td(p{b}))))"},
      {"a row without a table", "a\\row b", "p{ab}"},
      {"lists in cells close with the cell", "\\trowd\\cellx1\\pard\\intbl\\ls1 a\\cell\\row\\pard b",
       "table(tbody(tr(td(ul(li(p{a})))))) p{b}"},
      {"a table closes the list before it", "\\pard\\ls1 a\\par\\trowd\\cellx1\\pard\\intbl b\\cell\\row",
       "ul(li(p{a})) table(tbody(tr(td(p{b}))))"},
      {"nested tables are flattened",
       "\\trowd\\cellx1\\pard\\intbl a\\par\\itap2 x\\nestcell y\\nestcell\\nestrow\\cell\\row",
       "table(tbody(tr(td(p{a} p{x y }))))",
       {kNested}},
  });
}

TEST(RtfReader, ReadsHyperlinksAndFields) {
  // Switch arguments such as \o "tip" or \t are skipped to find the target, and \l alone gives a
  // "#" link. A target with \l joins the two with "#". Without a closing quote, or with switches
  // only, no link is made but the result text stays. Fields inside skipped destinations vanish
  // with them.
  expectTrees({
      {"quoted target", "{\\field{\\*\\fldinst{HYPERLINK \"https://e.com/a b\"}}{\\fldrslt{\\ul click}}} after",
       "p{<a https://e.com/a b><u>click</u></a> after}"},
      {"unquoted target", "{\\field{\\*\\fldinst HYPERLINK https://e.com \\\\o \"tip\"}{\\fldrslt x}}",
       "p{<a https://e.com>x</a>}"},
      {"a bookmark link", "{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Toc1\"}{\\fldrslt x}}", "p{<a #_Toc1>x</a>}"},
      {"other fields give their result", "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}", "p{3}"},
      {"the paragraph ends the link", "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt a\\par b}} c",
       "p{<a u>a</a>} p{b c}"},
      {"two results do not nest links", "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt a}{\\fldrslt b}}",
       "p{<a u>a</a><a u>b</a>}"},
      {"a field marked \\* is still read", "{\\*\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt a}}", "p{<a u>a</a>}"},
      {"a field in a skipped destination is skipped with it",
       "{\\footer\\pard{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\par}"
       "{\\*\\x{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt a}}}b",
       "p{b}", {kUnknown}},
      {"no closing quote", "{\\field{\\*\\fldinst HYPERLINK \"u}{\\fldrslt a}}", "p{a}"},
      {"switches and their arguments before the target",
       "{\\field{\\*\\fldinst HYPERLINK \\\\o \"tip\" \\\\t \"_blank\" \\\\m \"https://x.example/\"}{\\fldrslt a}}",
       "p{<a https://x.example/>a</a>}"},
      {"a target with a bookmark", "{\\field{\\*\\fldinst HYPERLINK \"https://x.example/\" \\\\l \"s2\"}{\\fldrslt a}}",
       "p{<a https://x.example/#s2>a</a>}"},
      {"only switches", "{\\field{\\*\\fldinst HYPERLINK \\\\o \"tip\"}{\\fldrslt a}}", "p{a}"},
  });
}

TEST(RtfReader, BuildsFootnotesAfterTheBody) {
  // A note shows inline as [^...] where it is referenced and starts from default formatting. A
  // footnote inside a footnote is dropped, but its surrounding text stays.
  expectTrees({
      {"a footnote", "a{\\footnote \\pard b\\par}c", "p{a[^p{b}]c}"},
      {"marked with \\*", "a{\\super\\chftn}{\\*\\footnote\\chftn\\~\\plain\\pard {\\pard b\\par}}c\\par",
       "p{a[^p{ b}]c}"},
      {"two notes in order", "{\\footnote x}{\\footnote y}", "p{[^p{x}][^p{y}]}"},
      {"a footnote inside a footnote is dropped", "a{\\footnote b{\\footnote c}d}", "p{a[^p{bd}]}"},
      {"in a skipped group", "{\\*\\x{\\footnote b}}a", "p{a}", {kUnknown}},
      {"notes start from default formatting", "\\b a{\\footnote b}", "p{<strong>a[^p{b}]</strong>}"},
  });
  // The body ends where the first note body begins.
  RtfRun r;
  // Body blocks are p{a…b} and p{c}, so rootEnd is 2. The note bodies follow: the first at index 2
  // with 2 blocks, the second at index 4 with 1.
  ASSERT_TRUE(r.read("{\\rtf1 a{\\footnote x\\par y}b\\par c{\\footnote z}}").ok());
  EXPECT_EQ(r.tree(), "p{a[^p{x} p{y}]b} p{c[^p{z}]}");
  EXPECT_TRUE(r.builder->rootEndSet);
  EXPECT_EQ(r.builder->rootEnd, 2u);
  // A footnote whose group never closes is dropped with the rest.
  RtfRun open;
  // Unclosed groups still read successfully; the open footnote's content never reaches the tree.
  ASSERT_TRUE(open.read("{\\rtf1 a{\\footnote b{\\footnote c").ok());
  EXPECT_EQ(open.tree(), "p{a}");
  // These checks are on r from above, not on open.
  ASSERT_EQ(r.doc.blockRanges.size(), 2u);
  EXPECT_EQ(r.doc.blockRanges[0].first, 2u);
  EXPECT_EQ(r.doc.blockRanges[0].count, 2u);
  EXPECT_EQ(r.doc.blockRanges[1].first, 4u);
  EXPECT_EQ(r.doc.blockRanges[1].count, 1u);
}

TEST(RtfReader, ReportsWhatItDrops) {
  RtfRun r;
  // Unknown words occur in the body (\foo, \bar) and in the footnote (\baz). The body and footnote
  // parsers each report once, giving count 2 in group 0.
  ASSERT_TRUE(r.read("{\\rtf1 {\\pict abc}{\\*\\shppict{\\pict 00}}{\\object x}\\foo\\bar "
                     "{\\footnote \\baz n{\\pict 1}}}")
                  .ok());
  EXPECT_EQ(r.codes(), (std::vector<std::string>{kUnknown, "rtf.images-dropped", "rtf.objects-dropped"}));
  // Each parser reports an unknown word once; equal reports group.
  EXPECT_EQ(r.collector.group(0).report.count, 2u);
  EXPECT_EQ(r.collector.group(1).report.count, 1u);
  EXPECT_EQ(r.collector.group(1).report.severity, Severity::Warning);
  EXPECT_EQ(r.collector.group(1).report.loss, LossGrade::Dropped);
}

TEST(RtfReader, RefusesWhatIsNotRtf) {
  // The signature is checked case-sensitively at byte 0, so an empty text, a cut signature,
  // uppercase, a UTF-8 BOM or a leading space all fail as Malformed with an error-severity report.
  for (const char* text : {"", "{\\rt", "{\\RTF1 a}", "\xEF\xBB\xBF{\\rtf1 a}", " {\\rtf1}"}) {
    RtfRun r;
    Status s = r.read(text);
    EXPECT_EQ(s.error(), Error::Malformed) << text;
    ASSERT_EQ(r.codes(), std::vector<std::string>{"rtf.not-rtf"}) << text;
    EXPECT_EQ(r.collector.group(0).report.severity, Severity::Error);
  }
  // "{\rtf" with no version number and no body is still accepted.
  RtfRun bare;
  ASSERT_TRUE(bare.read("{\\rtf").ok());
  EXPECT_EQ(bare.tree(), "");
}

TEST(RtfReader, WarnsOfTruncatedFilesAndTrailingContent) {
  struct Case {
    std::string rtf;
    std::string tree;
    std::vector<std::string> codes;
  };
  // The explicit length 13 keeps the embedded NUL and the 0x1A byte in the string. A line end and
  // those bytes after the closing brace are not reported as trailing, but any other text, even a
  // second document, is.
  const Case cases[] = {
      {"{\\rtf1 a}", "p{a}", {}},
      {std::string("{\\rtf1 a}\r\n\0\x1a", 13), "p{a}", {}},
      {"{\\rtf1 a} ", "p{a}", {}},
      {"{\\rtf1 a}x", "p{a}", {kTrailing}},
      {"{\\rtf1 a}{\\rtf1 b}", "p{a}", {kTrailing}},
      {"{\\rtf1 a{\\b b", "p{a<strong>b</strong>}", {kUnclosed}},
      {"{\\rtf1 a{\\b b}", "p{a<strong>b</strong>}", {kUnclosed}},
      {"{\\rtf", "", {kUnclosed}},
  };
  for (const Case& c : cases) {
    RtfRun r;
    ASSERT_TRUE(r.read(c.rtf).ok()) << c.rtf;
    EXPECT_EQ(r.tree(), c.tree) << c.rtf;
    EXPECT_EQ(r.codes(), c.codes) << c.rtf;
  }
}

TEST(RtfReader, StopsAtTheGroupLimit) {
  {
    RtfRun r;
    ASSERT_TRUE(r.read("{\\rtf1" + repeat("{", 127) + "a" + repeat("}", 128)).ok());
    EXPECT_EQ(r.tree(), "p{a}");
  }
  RtfRun r;
  EXPECT_EQ(r.read("{\\rtf1" + repeat("{", 128) + "a").error(), Error::LimitExceeded);
  ASSERT_EQ(r.codes(), std::vector<std::string>{"rtf.groups-too-deep"});
  EXPECT_EQ(r.collector.group(0).report.exitClass, ExitClass::Limit);
  // Deep groups that close again are fine however many there are.
  RtfRun wide;
  // The limit counts current depth: 50 groups each 100 deep that close again stay at depth 101.
  ASSERT_TRUE(wide.read("{\\rtf1 " + repeat(repeat("{", 100) + "x" + repeat("}", 100), 50) + "}").ok());
  EXPECT_EQ(wide.tree(), "p{" + repeat("x", 50) + "}");
}

// Tables without a row definition of their own reuse nothing of an
// earlier one: the column alignments stay within the \cellx words written.
TEST(RtfReader, DeclaresColumnsOncePerRowDefinition) {
  // Each "\pard b\par" ends the table, so 1000 tables follow one \trowd with 1000 \cellx. The
  // count must stay at 1999 instead of growing by 1000 for every later table.
  RtfRun r;
  ASSERT_TRUE(
      r.read("{\\rtf1 \\trowd" + repeat("\\cellx1", 1000) + repeat("\\intbl a\\cell\\row\\pard b\\par", 1000) + "}")
          .ok());
  EXPECT_EQ(r.doc.columnAlignments.size(), 1000u + 999u);
}

TEST(RtfReader, PassesBuilderLimitsOn) {
  // Ten nodes cannot hold twenty paragraphs, so the builder's limit error passes out of the
  // reader, and the builder records which limit was hit.
  Limits tight;
  tight.max_nodes = 10;
  RtfRun r(tight);
  EXPECT_EQ(r.read("{\\rtf1 " + repeat("a\\par ", 20) + "}").error(), Error::LimitExceeded);
  EXPECT_TRUE(r.builder->limitHit.known);
  EXPECT_EQ(r.builder->limitHit.id, LimitId::max_nodes);
}

// NUL, a control byte and bytes that are not UTF-8, raw and escaped.
constexpr char kControlBytes[] = "{\\rtf1 a\0b\x01\xff\\'00\\u0 c}";

TEST(RtfReader, SurvivesHostileInput) {
  // The last input is sized with sizeof minus one, so the embedded NULs stay in the string and
  // only the terminator is dropped.
  const std::vector<std::string> inputs = {
      "{\\rtf1 \\b99999999999999999999 a\\u99999999999999999999 b\\uc-5\\u233 x\\ilvl-9\\ls a\\par}",
      "{\\rtf1 " + repeat("{\\stylesheet", 60) + "}",
      "{\\rtf1 " + repeat("\\stylesheet\\footnote", 500),
      "{\\rtf1 " + repeat("\\cell\\row\\intbl\\trhdr x\\ls\\ilvl3 y\\cell\\pard\\outlinelevel2 z", 50),
      "{\\rtf1 " + repeat("{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt{\\b a\\par\\cell}", 30),
      "{\\rtf1 \\trowd" + repeat("\\cellx1", 500) + "\\intbl a\\cell\\row}",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\",
      "{\\rtf1 \\u",
      "{\\rtf1 \\bin-5 a",
      "{\\rtf1 \\bin",
      std::string(kControlBytes, sizeof kControlBytes - 1),
  };
  // Each hostile input must read successfully, and rendering its tree must not fail either.
  for (const std::string& text : inputs) {
    RtfRun r;
    ASSERT_TRUE(r.read(text).ok()) << text;
    r.tree();
  }
}

TEST(RtfReader, ReturnsOutOfMemoryAtEveryAllocation) {
  // Twenty repeats of every construct make many allocations, so each allocation gets its turn to
  // fail.
  std::string rtf = "{\\rtf1{\\stylesheet{\\s1 heading 1;}{\\s2 Body;}}";
  for (int i = 0; i < 20; ++i) {
    rtf +=
        "\\pard\\s1 T\\par\\pard\\s2 a {\\b b}\\u233? {\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt l}}"
        "{\\footnote n {\\i i}}\\par\\pard\\ls1\\ilvl1 x\\par\\trowd\\cellx1\\pard\\intbl c\\cell\\row\\pard";
  }
  rtf += "}";
  bool succeeded = false;
  // failAt picks which allocation fails. The loop stops at the first run that succeeds, which must
  // happen within 2000 tries. Every run that fails must report OutOfMemory.
  for (int64_t failAt = 0; failAt < 2000 && !succeeded; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      RtfRun r(Limits{}, failing.allocator());
      Status s = r.read(rtf);
      succeeded = s.ok();
      if (!succeeded) {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace ravlin
