/*
 * Checks the AsciiDoc reader by reading short inputs and comparing the compact tree line each
 * gives, through the markup_checks helpers bound to readAsciiDoc. Where a case also needs reports,
 * metadata or code languages, it drives a ReaderRun directly and inspects its collector and
 * document. The cases cover titles, list nesting, delimited code and container blocks, tables kept
 * as text, attribute entries, comments, images, includes and inline markup. They also cover
 * refusal of non-UTF-8 input, the builder's limits, failure at each allocation, and random line
 * sequences that must still give a valid tree.
 */
#include "readers/markup/asciidoc_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/markup_checks.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

using testing::ReaderRun;

// Binds the shared tree checker to readAsciiDoc, so each case below is only an input and its
// expected line.
void expectTrees(const std::vector<testing::TreeCase>& cases) { testing::expectTrees(readAsciiDoc, cases); }

TEST(AsciiDocReader, TitlesAndBreaks) {
  // One to six '=' plus a space give h1 to h6, while seven marks, or no space after them, leave a
  // paragraph. Heading text keeps '*Bold*' as written and loses its padding spaces.
  expectTrees({
      {"= Title\n\n== Sub", "h1{Title} h2{Sub}"},
      {"====== T", "h6{T}"},
      {"======= T", "p{======= T}"},
      {"=Title", "p{=Title}"},
      {"== *Bold*", "h2{*Bold*}"},
      {"=   Spaced   \n", "h1{Spaced}"},
      {"a\n'''\nb", "p{a} hr p{b}"},
      {"\xEF\xBB\xBF= Title", "h1{Title}"},
      {"", ""},
  });
}

TEST(AsciiDocReader, Lists) {
  // Nesting follows which marker opened each open list, not marker length: '** deep first' opens a
  // list and '*' is a different marker, so it nests inside it. A blank line closes a list, nine
  // '*' are text, and an image macro or title line after an item ends the list.
  expectTrees({
      {"* a\n** b\n* c", "ul(li(plain{a} ul(li(plain{b}))) li(plain{c}))"},
      {". one\n. two", "ol(li(plain{one}) li(plain{two}))"},
      // Another marker nests; a marker of an open list returns to it.
      {"* a\n. b", "ul(li(plain{a} ol(li(plain{b}))))"},
      {". North\n. South\n* Coastal\n* Inland\n. East",
       "ol(li(plain{North}) li(plain{South} ul(li(plain{Coastal}) li(plain{Inland}))) li(plain{East}))"},
      {"** deep first\n* shallow", "ul(li(plain{deep first} ul(li(plain{shallow}))))"},
      {"* a\n\n* b", "ul(li(plain{a})) ul(li(plain{b}))"},
      {"********* x", "p{********* x}"},
      // The item's text goes on over the lines after it; "+" attaches a
      // block to the item.
      {"* Alpha with\nmore text\n* Beta", "ul(li(plain{Alpha with more text}) li(plain{Beta}))"},
      {"* a\n+\nmore\n* b", "ul(li(plain{a} p{more}) li(plain{b}))"},
      {"+\nx", "p{+ x}"},
      {"* a\nimage::b.png[]", "ul(li(plain{a})) p{<img b.png></img>}"},
      {"* item\n= Title", "ul(li(plain{item})) h1{Title}"},
  });
}

TEST(AsciiDocReader, SixteenListLevelsAtMost) {
  // Builds sixteen distinct markers, '*' to '********' then '.' to '........', each nesting inside
  // the one before.
  std::string text;
  std::string expected;
  for (int kind = 0; kind < 2; ++kind) {
    for (int k = 1; k <= 8; ++k) {
      text += std::string(k, kind == 0 ? '*' : '.') + " x\n";
      expected += kind == 0 ? "ul(li(plain{x} " : "ol(li(plain{x} ";
    }
  }
  // Drops the space after the innermost 'plain{x}' before the closers are appended.
  expected.pop_back();
  // Each level closes its item and its list, so sixteen levels need sixteen '))'.
  for (int i = 0; i < 16; ++i) expected += "))";
  text += "* back\n";
  // '* back' returns to the outermost list, so its item goes before the very last ')', which
  // closes that first ul.
  expected.insert(expected.size() - 1, " li(plain{back})");
  EXPECT_EQ(testing::readTree(readAsciiDoc, text), expected);
}

TEST(AsciiDocReader, CodeBlocks) {
  // The closing delimiter must match exactly, so '---- ' with a trailing space is content. Kept
  // lines keep their trailing spaces and end with a newline. Lines inside are not read as lists,
  // titles or comments, and '...' opens a literal block. Three dashes followed by other marks stay
  // paragraph text, an unclosed block runs to the end of input, and a delimiter after a list item
  // ends the list.
  expectTrees({
      {"----\nx  \n----", "code{x  \n}"},
      {"----\nx\n---- ", "code{x\n---- \n}"},
      {"----\n* not a list\n= not a title\n// not a comment\n----",
       "code{* not a list\n= not a title\n// not a comment\n}"},
      {"[source,text]\n----\nx\n----", "code{x\n}"},
      {"[source, python ]\n....\nx\n....", "code{x\n}"},
      {"[,ruby]\n----\nputs\n----", "code{puts\n}"},
      {"[source]\n----\nx\n----", "code{x\n}"},
      {"[listing,c]\n----\nx\n----", "code{x\n}"},
      {"...\nx\n...", "code{x\n}"},
      {"---\n===\n-----", "p{--- === -----}"},
      {"----\nabc", "code{abc\n}"},
      {"* a\n----\nb\n----", "ul(li(plain{a})) code{b\n}"},
  });
}

TEST(AsciiDocReader, TablesAreKeptAsTheirLines) {
  ReaderRun r;
  ASSERT_TRUE(r.read(readAsciiDoc, ".Sizes\n[cols=\"1,1\",options=\"header\"]\n|===\n|A |60 m\n\n| *B* |45 m\n|===\n====\nx\n====\n"
                "!===\n!a\n", "doc").ok());
    // The table's attribute line goes with it and gives no later block a class.
  EXPECT_EQ(r.tree(), "p{.Sizes} code{|===\n|A |60 m\n\n| *B* |45 m\n|===} div.example(p{x}) code{!===\n!a\n}");
  // Both kept tables fall into one report group whose count is two.
  EXPECT_EQ(testing::reportCounts(r), std::vector<std::string>{"asciidoc.table-kept-as-text x2"});
  const Report& rep = r.collector.group(0).report;
  EXPECT_EQ(rep.title, "TABLES KEPT AS PREFORMATTED TEXT");
  EXPECT_EQ(rep.severity, Severity::Note);
  EXPECT_EQ(rep.loss, LossGrade::Structural);
  // '|==' with only two '=' opens no table, so both lines join a paragraph.
  EXPECT_EQ(testing::readTree(readAsciiDoc, "|==\n|a"), "p{|== |a}");
}

TEST(AsciiDocReader, CodeBlocksKeepTheSourceLanguage) {
  // A language comes from the second attribute only when the first is 'source' or empty and the
  // value is one word, so 'listing,c' and 'c c' give "". A second block without its own attribute
  // line gets "". The last case shows '[source,c]' still reaching the block across a blank line
  // and a list item.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[source,text]\n----\nx\n----", {"text"}},
      {"[source, python ]\n....\nx\n....", {"python"}},
      {"[,ruby]\n----\nputs\n----\n----\ny\n----", {"ruby", ""}},
      {"[source]\n----\nx\n----", {""}},
      {"[listing,c]\n----\nx\n----", {""}},
      {"[source,c c]\n----\nx\n----", {""}},
      {"[source,c]\n\n* item\n----\nx\n----", {"c"}},
  };
  // codeLanguages gives one entry per code block in document order, so the ruby case expects two
  // entries.
  for (const auto& [text, languages] : cases) {
    ReaderRun r;
    ASSERT_TRUE(r.read(readAsciiDoc, text, "doc").ok());
    EXPECT_EQ(testing::codeLanguages(r.doc), languages) << text;
  }
}

TEST(AsciiDocReader, Containers) {
  // A style line before '====' names the div; without one, '====' is an example, '****' a sidebar
  // and '____' a quote. A block of another kind inside a div adds only its paragraphs, and an
  // unclosed div runs to the end. A label such as 'NOTE:' needs capitals and text, and its
  // paragraph ends at a blank line or a list marker. A 65-character style line leaves the plain
  // example class.
  expectTrees({
      {"[NOTE]\n====\nText\n====", "div.note(p{Text})"},
      {"====\nText\n====", "div.example(p{Text})"},
      {"****\nSide\n****", "div.sidebar(p{Side})"},
      {"[Quote]\n____\nq\n____\n****\ns\n****", "quote(p{q}) div.sidebar(p{s})"},
      {"====\na\n****\nb\n****\n====", "div.example(p{a} p{b})"},
      {"====\na\n\nb", "div.example(p{a} p{b})"},
      {"====\n* a\n====\nafter", "div.example(ul(li(plain{a}))) p{after}"},
      {"NOTE: Mind the gap", "div.note(p{Mind the gap})"},
      {"Note: x", "p{Note: x}"},
      {"TIP: one\ntwo\n\nafter", "div.tip(p{one two}) p{after}"},
      {"WARNING: *careful*\n* item", "div.warning(p{<strong>careful</strong>}) ul(li(plain{item}))"},
      {"NOTE: ", "p{NOTE:}"},
      {"[" + std::string(65, 'x') + "]\n====\nt\n====", "div.example(p{t})"},
  });
}

TEST(AsciiDocReader, AttributesCommentsImagesAndIncludes) {
  // An image macro needs both a target and brackets and must stand alone on its line. With 'alt='
  // and 'width=' attributes it keeps no alt text at all. Attribute names may not hold spaces,
  // stray attribute and anchor lines vanish, and '//' lines drop out even mid-paragraph while
  // '///' is text. A '////' block hides everything up to its closing line.
  expectTrees({
      {"image::chart.png[A small chart]", "p{<img chart.png>A small chart</img>}"},
      {"[#fig]\nimage::/etc/passwd[alt=\"x\", width=20]\n====\nt\n====",
       "p{<img /etc/passwd></img>} div.example(p{t})"},
      {"image::[x]\nimage::a.png\nimage::a.png[x] y", "p{image::[x] image::a.png image::a.png[x] y}"},
      {":bad name: x", "p{:bad name: x}"},
      {"::x", "p{::x}"},
      {"Some text\n[an attribute]\nmore", "p{Some text} p{more}"},
      {"[[anchor]]\nPara", "p{Para}"},
      {"// comment\nText\n// inside\nmore", "p{Text more}"},
      {"////\nhidden\n* x\n////\nShown", "p{Shown}"},
      {"///not a comment", "p{///not a comment}"},
      {"//\nx", "p{x}"},
  });
  ReaderRun r;
  ASSERT_TRUE(r.read(readAsciiDoc, ":author: Jane Doe\n:toc:\n= Title\ninclude::part.adoc[]\ninclude::/etc/passwd[]\nText\n:author: Ann", "doc").ok());
  // Attribute entries are kept in input order with redefinitions listed again rather than merged,
  // and ':toc:' records an empty value.
  EXPECT_EQ(testing::metadata(r), (std::vector<std::string>{"author=Jane Doe", "toc=", "author=Ann"}));
  EXPECT_EQ(r.tree(), "h1{Title} p{Text}");
  // The two include lines are dropped from the tree and counted in one group.
  ASSERT_EQ(testing::reportCounts(r), std::vector<std::string>{"asciidoc.include-refused x2"});
  const Report& rep = r.collector.group(0).report;
  EXPECT_EQ(rep.title, "INCLUDE DIRECTIVES REFUSED");
  EXPECT_EQ(rep.problem,
            "This document uses include:: directives. A converter that reads arbitrary files named by its input is "
            "a file-disclosure primitive, so ravlin never follows them.");
  EXPECT_EQ(rep.consequence, "The included files' content is absent from the output.");
  ASSERT_EQ(rep.directions.size(), 1u);
  EXPECT_EQ(rep.directions[0].title, "Pre-process the includes");
  EXPECT_EQ(rep.directions[0].explanation,
            "Resolve the includes first with a trusted AsciiDoc toolchain \xE2\x80\x94 `asciidoctor -o "
            "combined.adoc` style \xE2\x80\x94 and convert the combined document.");
  EXPECT_EQ(rep.severity, Severity::Warning);
  EXPECT_EQ(rep.loss, LossGrade::Dropped);
}

TEST(AsciiDocReader, InlineMarkup) {
  // Single marks need word boundaries: inside 'a*b*c' or with spaces around them they stay
  // literal, while doubled marks work inside words. A URL followed by '[label]' becomes a link,
  // and empty brackets use the URL as its text. Underscores inside a URL are not emphasis, an
  // unclosed bracket leaves the URL plain, a label on the next line is text, and strong may span a
  // line break.
  expectTrees({
      {"*bold* and _it_ and `code`", "p{<strong>bold</strong> and <em>it</em> and `code`}"},
      {"**x** a**b**c __y__ ``z``", "p{<strong>x</strong> a<strong>b</strong>c <em>y</em> `z`}"},
      {"a*b*c and x * y * z", "p{a*b*c and x * y * z}"},
      {"_a_b_ and *a *b", "p{<em>a_b</em> and *a *b}"},
      {"a ** x** and ****", "p{a ** x** and ****}"},
      {"https://e.com[the site] and http://x.org[]", "p{<a https://e.com>the site</a> and <a http://x.org>http://x.org</a>}"},
      {"see https://x.com/a_b_c_ and _em_", "p{see https://x.com/a_b_c_ and <em>em</em>}"},
      {"http://a[b and *c*", "p{http://a[b and <strong>c</strong>}"},
      {"https://e.com\n[not a label] x", "p{https://e.com [not a label] x}"},
      {"*one\ntwo*", "p{<strong>one two</strong>}"},
  });
}

TEST(AsciiDocReader, RefusesTextThatIsNotUtf8) {
  // A stray 0xFF byte and an embedded NUL are both refused as Malformed, leaving no blocks and
  // exactly one report group.
  const std::string inputs[] = {"= T\n\xFF", std::string("a\0b", 3)};
  for (const std::string& in : inputs) {
    ReaderRun r;
    EXPECT_EQ(r.read(readAsciiDoc, in, "doc").error(), Error::Malformed);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(testing::reportCounts(r), std::vector<std::string>{"asciidoc.invalid-utf8"});
    const Report& rep = r.collector.group(0).report;
    EXPECT_EQ(rep.title, "THE INPUT IS NOT VALID UTF-8");
    EXPECT_EQ(rep.consequence, "The conversion stopped and no output file was created.");
    EXPECT_EQ(rep.severity, Severity::Error);
  }
}

TEST(AsciiDocReader, StopsAtTheBuilderLimits) {
  Limits nodes;
  // Five paragraphs exceed four nodes, and the builder records max_nodes as the limit it hit.
  nodes.max_nodes = 4;
  ReaderRun many(nodes);
  EXPECT_EQ(many.read(readAsciiDoc, "a\n\nb\n\nc\n\nd\n\ne\n", "doc").error(), Error::LimitExceeded);
  EXPECT_EQ(many.builder->limitHit.id, LimitId::max_nodes);

  Limits depth;
  depth.max_depth = 4;
  ReaderRun deep(depth);
  // Three nested list levels exceed a depth of four.
  EXPECT_EQ(deep.read(readAsciiDoc, "* a\n** b\n*** c\n", "doc").error(), Error::DepthLimitExceeded);
}

TEST(AsciiDocReader, ReturnsOutOfMemoryAtEveryAllocation) {
  // Uses metadata, nested lists, a link, a source block, an admonition, an example block and an
  // include, so the allocations tried fall inside many of the reader's paths.
  const std::string text =
      ":author: A\n= Title\n\n* a *b*\n** c https://e.com[e]\n\n[source,c]\n----\nint x;\n----\n\nNOTE: n\n\n====\nx\n"
      "====\ninclude::x[]\n";
  testing::expectOutOfMemoryAtEveryAllocation(readAsciiDoc, text);
}

// Lines of every kind the reader tells apart, in orders no writer
// produces: each document must read into a valid tree.
TEST(AsciiDocReader, RandomLineSequencesBuildValidTrees) {
  // Each entry is a line kind the reader distinguishes, including delimiters, list markers and
  // bare inline marks that open nothing.
  const char* const lines[] = {
      "",          "= Title",     "=== Sub",      ":attr: v",   "include::x[]", "[NOTE]",      "[source,c]",
      "----",      "....",        "====",         "****",       "____",         "'''",         "|===",
      "////",      "// c",        "+",            "* a",        "** b",         "*** c",       ". one",
      ".. two",    "NOTE: n",     "TIP: t",       "image::a.png[A]",
      "text *b* _i_ `c` **u** https://e[x]",      "  indented", "*",           "_",           "`",
  };
  // A fixed seed keeps the 3000 generated documents the same on every run.
  std::mt19937 rng(8);
  for (int doc = 0; doc < 3000; ++doc) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      text += lines[rng() % std::size(lines)];
      // One line in eight gets a trailing space, which matters because delimiters must match
      // exactly.
      text += rng() % 8 == 0 ? " \n" : "\n";
    }
    ReaderRun r;
    ASSERT_TRUE(r.read(readAsciiDoc, text, "doc").ok()) << text;
    {
      SCOPED_TRACE(text);
      // The tree line is discarded; the call matters only for any failure it adds, which the trace
      // ties to this input.
      r.tree();
    }
    // Stops after the first failing document so one fault does not repeat across thousands.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace ravlin
