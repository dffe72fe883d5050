/*
 * Checks the reStructuredText reader through the compact tree line of short inputs, using the
 * markup_checks helpers bound to readRst. Where reports, code languages or list starts matter, it
 * drives a ReaderRun directly. The cases cover title styles and their levels, transitions, literal
 * blocks indented by columns, lists, tables kept as text, directives, comments, footnotes and
 * targets. They also cover inline markup with escapes, parseRstTarget on its own, refused includes
 * and non-UTF-8 input. The last ones test builder limits, failure at each allocation, and random
 * line sequences at several indentations.
 */
#include "readers/markup/rst_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/markup_checks.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

using testing::ReaderRun;

// Binds the shared tree checker to readRst, so each case below is only an input and its expected
// line.
void expectTrees(const std::vector<testing::TreeCase>& cases) { testing::expectTrees(readRst, cases); }

TEST(RstReader, SectionTitles) {
  // Levels follow the order in which each style first appears: '=' then '-' give h1 and h2, and a
  // later '=' returns to h1. Over-and-underlined '=' is one style and underline-only '=' another,
  // so after an over-and-underlined h1, 'Sub' with only '=====' under it is h2. An indented
  // overline leaves paragraph text.
  expectTrees({
      {"Title\n=====\n\nSub\n---\n\nThird\n=====\n", "h1{Title} h2{Sub} h1{Third}"},
      // An underline shorter than its title is not one.
      {"Title\n==\n", "p{Title ==}"},
      // Seven styles: the seventh and any later new one are level 6.
      {"A\n==\n\nB\n--\n\nC\n~~\n\nD\n^^\n\nE\n''\n\nF\n\"\"\n\nG\n++\n\nH\n==\n",
       "h1{A} h2{B} h3{C} h4{D} h5{E} h6{F} h6{G} h1{H}"},
      // Over- and underlined is a style of its own, not a transition.
      {"=====\nTitle\n=====\n\nSub\n=====\n", "h1{Title} h2{Sub}"},
      {"  ===\n  Long title\n  ===\n", "p{=== Long title ===}"},
      // Underlines count characters, as the title shows, not bytes.
      {"Caf\xC3\xA9\n====\n", "h1{Caf\xC3\xA9}"},
      {"\xC3\x9C" "berschrift vier\n^^^^^^^^^^^^^^^^\n", "h1{\xC3\x9C" "berschrift vier}"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\n==\n", "h1{\xE6\x97\xA5\xE6\x9C\xAC}"},
      {"*Em* title\n==========\n", "h1{<em>Em</em> title}"},
      // Right under paragraph text a title is text; after an item it is a title.
      {"para\nTitle\n=====\n", "p{para Title =====}"},
      {"- a\nTitle\n=====\n", "ul(li(plain{a})) h1{Title}"},
      {"\xEF\xBB\xBFTitle\n=====\n", "h1{Title}"},
      {"", ""},
  });
}

TEST(RstReader, TransitionsAndLiteralBlocks) {
  // Four or more marks between blank lines make a transition, while three stay text. The literal
  // block after '::' takes the indented lines that follow and keeps inner blank lines. It is empty
  // if the next line is not indented, and a line less indented than its first line ends it. For
  // example, 'x' at column 6 then 'y' at column 4 leaves 'y' a paragraph. '\t\ty' sits at column
  // 8, four past the block's indent of 4, and those four columns come back as one tab.
  expectTrees({
      {"a\n\n----\n\nb", "p{a} hr p{b}"},
      {"a\n\n---\n\nb", "p{a} p{---} p{b}"},
      {"Text::\n\n    code\n    more\n\nAfter", "p{Text:} code{code\nmore} p{After}"},
      {"Text ::\n\n  x\n", "p{Text} code{x}"},
      // "::" alone, or after white space, leaves no colon behind.
      {"::\n\n  x\n", "code{x}"},
      {"Para\n::\n\n  x", "p{Para} code{x}"},
      {"Text::\nnext\n", "p{Text:} code{} p{next}"},
      {"a::\n\n  x\n\n  y\n\nz", "p{a:} code{x\n\ny} p{z}"},
      // Indentation goes by columns; a TAB is four, and never takes text.
      {"a::\n\n\tx\n\t\ty\n", "p{a:} code{x\n\ty}"},
      {"a::\n\n    x\n\ty\n  z\n", "p{a:} code{x\ny} p{z}"},
      {"a::\n\n      x\n    y\n", "p{a:} code{x} p{y}"},
  });
}

TEST(RstReader, Lists) {
  // '-', '*' and '+' are one bullet list, while a switch to an enumerator starts a new list. '3.'
  // keeps its start, and '#.' starts at 1. Twenty nines saturate at INT64_MAX. Literal blocks may
  // sit inside items, and markers without text are paragraph text.
  expectTrees({
      {"- a\n- b\n\n- c", "ul(li(plain{a}) li(plain{b})) ul(li(plain{c}))"},
      {"- a\n1. x", "ul(li(plain{a})) ol(li(plain{x}))"},
      {"* a\n+ b", "ul(li(plain{a}) li(plain{b}))"},
      {"3. x\n4. y", "ol[3](li(plain{x}) li(plain{y}))"},
      {"#. a\n#. b", "ol(li(plain{a}) li(plain{b}))"},
      {"99999999999999999999. big", "ol[9223372036854775807](li(plain{big}))"},
      // An item's text goes on over the lines after it.
      {"-  one\n   two\n-  three", "ul(li(plain{one two}) li(plain{three}))"},
      {"- Example::\n\n     code\n\nafter", "ul(li(plain{Example:} code{code})) p{after}"},
      {"- a\n  text::\n\n    code\n  more\n", "ul(li(plain{a text:} code{code} p{more}))"},
      // Indentation does not nest.
      {"- a\n\n  - b\n", "ul(li(plain{a})) ul(li(plain{b}))"},
      {"-\n- \n1.\n", "p{- - 1.}"},
  });
}

TEST(RstReader, TablesAreKeptAsTheirLines) {
  ReaderRun r;
  ASSERT_TRUE(r.read(readRst, "+---+-----+\n| a | *b* |\n+===+=====+\n| 1 | 2   |  \n+---+-----+\nafter\n\n"
                "  =====  =====\n  A      B\n  =====  =====\n  1      2\n  =====  =====\n\n"
                "- item\n\n  +--+\n  |x |\n  +--+\n", "doc").ok());
  // The grid table takes the non-blank 'after' line below it and loses trailing spaces, and the
  // simple table loses its two-column indent. The table under the item is kept after the list, not
  // inside it, and all three tables share one report group.
  EXPECT_EQ(r.tree(),
            "code{+---+-----+\n| a | *b* |\n+===+=====+\n| 1 | 2   |\n+---+-----+\nafter} "
            "code{=====  =====\nA      B\n=====  =====\n1      2\n=====  =====} ul(li(plain{item})) code{+--+\n|x |\n+--+}");
  EXPECT_EQ(testing::reportCounts(r), std::vector<std::string>{"rst.table-kept-as-text x3"});
  const Report& rep = r.collector.group(0).report;
  EXPECT_EQ(rep.title, "TABLES KEPT AS PREFORMATTED TEXT");
  EXPECT_EQ(rep.severity, Severity::Note);
  EXPECT_EQ(rep.loss, LossGrade::Structural);
  // A lone '====' between blank lines is a transition, not a table border.
  expectTrees({
      // Under paragraph text, or without a second column, a border is text.
      {"text\n+--+--+\n", "p{text +--+--+}"},
      {"a\n\n====\n", "p{a} hr"},
      {"+\n", "p{+}"},
  });
}

TEST(RstReader, Directives) {
  // A directive becomes div.<name> holding the text indented under it, with inline text after '::'
  // as its first paragraph. Images keep only :alt:, and a figure holds its image then its caption.
  // code-block, code and math keep their body verbatim and ignore options and inline marks, but
  // with an unindented next line they give an empty block and a paragraph. toctree entries join
  // one paragraph, and a 65-character name gives a div without a class.
  expectTrees({
      {".. note::\n\n   Para one.\n\n   Para two.\nOutside", "div.note(p{Para one.} p{Para two.}) p{Outside}"},
      {".. Note:: Inline text\n   continues.\n\nout", "div.note(p{Inline text continues.}) p{out}"},
      {".. topic:: Title\n\n   Body.", "div.topic(p{Title} p{Body.})"},
      {".. image:: a.png\n   :alt: A cat\n   :width: 20px\n\nText", "p{<img a.png>A cat</img>} p{Text}"},
      {".. image:: a.png", "p{<img a.png></img>}"},
      {".. image::\n", ""},
      {".. figure:: f.png\n   :alt: F\n\n   Caption here.", "div.figure(p{<img f.png>F</img>} p{Caption here.})"},
      {".. code-block:: python\n   :linenos:\n\n   x = *a*\n   y = 2\n\nAfter", "code{x = *a*\ny = 2} p{After}"},
      {".. code::\n\n  plain\n", "code{plain}"},
      {".. code:: c\nint x;\n", "code{} p{int x;}"},
      {".. math::\n\n   a^2 * b^2\n", "code{a^2 * b^2}"},
      {".. toctree::\n   :maxdepth: 2\n\n   intro\n   usage\n", "div.toctree(p{intro usage})"},
      {".. note::\n\n   .. code:: sh\n\n      ls -l\n\n   More.\n", "div.note(code{ls -l} p{More.})"},
      {".. note::\n\n   in\nout\n", "div.note(p{in}) p{out}"},
      {".. tip::\n\n   - x\n   - y\nafter", "div.tip(ul(li(plain{x}) li(plain{y}))) p{after}"},
      {".. note::\n\n   a\n\n.. warning::\n\n   b\n", "div.note(p{a}) div.warning(p{b})"},
      {".. " + std::string(65, 'a') + "::\n\n   t", "div(p{t})"},
      // Substitution definitions and markup that is no directive are comments.
      {".. |sub| image:: x.png\n   :target: y\n\nText", "p{Text}"},
      {".. this is:: a comment\n   with a body\n\nText", "p{Text}"},
      {".. note::text\n   body\nText", "p{Text}"},
  });
}

TEST(RstReader, CodeLanguagesAndListStarts) {
  struct Expected {
    std::string text;
    std::vector<std::string> languages;
    std::vector<int64_t> starts;
  };
  const Expected cases[] = {
      {".. code-block:: python\n\n   x\n\n.. code:: c\nint x;\n\n.. math::\n\n   a\n\n.. code::\n\n  p\n",
       {"python", "c", "math", ""}, {}},
      {".. note::\n\n   .. code:: sh  extra\n\n      ls\n\nText::\n\n  x\n", {"sh", ""}, {}},
      {".. code:: " + std::string(65, 'x') + "\n\n   x\n", {""}, {}},
      {"3. x\n4. y\n\n#. a\n\n99999999999999999999. big\n- b\n", {}, {3, 1, INT64_MAX, 1}},
  };
  for (const Expected& c : cases) {
    ReaderRun r;
    ASSERT_TRUE(r.read(readRst, c.text, "doc").ok());
    EXPECT_EQ(testing::codeLanguages(r.doc), c.languages) << c.text;
    EXPECT_EQ(testing::listStarts(r.doc), c.starts) << c.text;
  }
}

TEST(RstReader, CommentsFootnotesAndTargets) {
  // Comments take their indented lines even across blank lines. An empty '..' followed by a blank
  // line ends at once, so later indented text is a paragraph, and it also separates two lists.
  // Footnotes stay text with their label. A named target links each '`name`_' in the document, and
  // the last definition wins. Unresolved references keep their text, '<>' is no URL, a target with
  // a body line is dropped, and link text may span lines.
  expectTrees({
      {".. a comment\n   continued\n\n   still comment\nText", "p{Text}"},
      {"..\n\n   Quoted.\n", "p{Quoted.}"},
      {"..\n   body\nText", "p{Text}"},
      {"- a\n\n..\n\n- b", "ul(li(plain{a})) ul(li(plain{b}))"},
      {"Text [1]_.\n\n.. [1] The note.\n", "p{Text [1]_.} p{[1] The note.}"},
      {".. [#] Auto\n   continued.", "p{[#] Auto continued.}"},
      {".. [1]\n   The footnote text, with *emphasis*.", "p{[1] The footnote text, with <em>emphasis</em>.}"},
      {"See `home`_.\n\n.. _home: page.html\n", "p{See <a page.html>home</a>.}"},
      {".. _home: one.html\n.. _home: two.html\n\n`home`_", "p{<a two.html>home</a>}"},
      {"`Home <page.html>`_", "p{<a page.html>Home</a>}"},
      {"`anon <http://x.org>`__ end", "p{<a http://x.org>anon</a> end}"},
      {"`missing`_ x", "p{missing x}"},
      {"`Home`_", "p{Home}"},
      {".. _`Phrase Name`: http://p\n\n`Phrase Name`_", "p{<a http://p>Phrase Name</a>}"},
      {"`<page.html>`_", "p{<a page.html>page.html</a>}"},
      {"`a <>`_", "p{a <>}"},
      {".. _long: http://a.org/\n   more\nText", "p{Text}"},
      {".. _label:\n\nText", "p{Text}"},
      {"`link to\nthe site <https://e.com>`__.", "p{<a https://e.com>link to the site</a>.}"},
  });
}

TEST(RstReader, InlineMarkup) {
  expectTrees({
      {"``a *b*``", "p{`a *b*`}"},
      {"**a*", "p{*<em>a</em>}"},
      {"*a* **b** ``c``", "p{<em>a</em> <strong>b</strong> `c`}"},
      {"2 * 3 * 4", "p{2 * 3 * 4}"},
      {"use *args and **kwargs", "p{use *args and **kwargs}"},
      {"x*y*z and (*) and [*]", "p{x*y*z and (*) and [*]}"},
      {"*emph*. (*in*)", "p{<em>emph</em>. (<em>in</em>)}"},
      {"a\\*b\\* c\\\\d", "p{a*b* c\\d}"},
      {"H\\ *2*\\ O", "p{H<em>2</em>O}"},
      {"H\\ :sub:`2`\\ O", "p{H:sub:`2`O}"},
      {"**a\\ b** *c\\*d*", "p{<strong>ab</strong> <em>c*d</em>}"},
      {"``unclosed and *em*", "p{``unclosed and <em>em</em>}"},
      {"`interpreted *x*` and *y*", "p{`interpreted *x*` and <em>y</em>}"},
      {"** x** and * y*", "p{** x** and * y*}"},
      {"``a`` ``b ``c``", "p{`a` `b ``c`}"},
      {"a ****", "p{a ****}"},
      {"end\\", "p{end\\}"},
  });
}

TEST(RstReader, TargetLines) {
  struct TargetCase {
    std::string_view line;
    bool accepted;
    std::string_view name;
    std::string_view url;
  };
  // A line is accepted only in the form '.. _name: url'. Names may hold spaces or be backquoted to
  // hold a colon, the URL is trimmed, and '__' names the anonymous target '_'. A missing URL, an
  // empty name, no colon, an unclosed backquote, or no space after '..' are all refused.
  const TargetCase cases[] = {
      {".. _home: page.html", true, "home", "page.html"},
      {".. _a b:  http://x  ", true, "a b", "http://x"},
      {".. __: anon", true, "_", "anon"},
      {".. _`a: b`: url", true, "a: b", "url"},
      {".. _home:", false, "", ""},
      {".. _: url", false, "", ""},
      {".. _home page.html", false, "", ""},
      {".. _`open: url", false, "", ""},
      {".._x: y", false, "", ""},
  };
  for (const TargetCase& c : cases) {
    const std::optional<RstTarget> t = parseRstTarget(c.line);
    EXPECT_EQ(t.has_value(), c.accepted) << c.line;
    // Testing c.accepted as well skips the field checks when a line the case expects refused was
    // accepted, since the check above already fails.
    if (t && c.accepted) {
      EXPECT_EQ(t->name, c.name);
      EXPECT_EQ(t->url, c.url);
    }
  }
}

TEST(RstReader, ReportsIncludesOnceWithTheirCount) {
  ReaderRun r;
  // Four includes are counted: one in capitals, a literalinclude with its option line, and one
  // without a space after '::'. All are dropped, and the report carries no location.
  ASSERT_TRUE(r.read(readRst, ".. include:: x.rst\n.. INCLUDE:: /etc/passwd\n\nText\n\n.. literalinclude:: a.py\n   :language: "
                "python\n.. include::y\n", "doc").ok());
  EXPECT_EQ(r.tree(), "p{Text}");
  ASSERT_EQ(testing::reportCounts(r), std::vector<std::string>{"rst.include-refused x4"});
  const Report& rep = r.collector.group(0).report;
  EXPECT_EQ(rep.title, "INCLUDE DIRECTIVES REFUSED");
  EXPECT_EQ(rep.problem,
            "This document uses .. include:: directives. A converter that reads arbitrary files named by its input "
            "is a file-disclosure primitive, so ravlin never follows them.");
  EXPECT_EQ(rep.consequence, "The included files' content is absent from the output.");
  ASSERT_EQ(rep.directions.size(), 1u);
  EXPECT_EQ(rep.directions[0].title, "Pre-process the includes");
  EXPECT_EQ(rep.directions[0].explanation,
            "Resolve the includes with a trusted docutils toolchain first and convert the combined document.");
  EXPECT_EQ(rep.severity, Severity::Warning);
  EXPECT_TRUE(rep.hasLoss);
  EXPECT_EQ(rep.loss, LossGrade::Dropped);
  EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
  EXPECT_FALSE(rep.hasLocation);
}

TEST(RstReader, RefusesTextThatIsNotUtf8) {
  // Each input holds a NUL or bytes that do not form UTF-8, and each read fails with one report
  // and no blocks.
  const std::string inputs[] = {"Title\n=====\n\xFF", std::string("a\0b", 3), "\xC0\xAF"};
  for (const std::string& in : inputs) {
    ReaderRun r;
    EXPECT_EQ(r.read(readRst, in, "doc").error(), Error::Malformed);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(testing::reportCounts(r), std::vector<std::string>{"rst.invalid-utf8"});
    const Report& rep = r.collector.group(0).report;
    EXPECT_EQ(rep.title, "THE INPUT IS NOT VALID UTF-8");
    EXPECT_EQ(rep.consequence, "The conversion stopped and no output file was created.");
    EXPECT_EQ(rep.directions[0].title, "Convert the encoding first");
    EXPECT_EQ(rep.severity, Severity::Error);
    EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
  }
  // The problem and direction sentences are fixed text, so one separate run checks them.
  ReaderRun bad;
  EXPECT_EQ(bad.read(readRst, "\xFF", "doc").error(), Error::Malformed);
  EXPECT_EQ(bad.collector.group(0).report.problem, "This file contains bytes that are not valid UTF-8.");
  EXPECT_EQ(bad.collector.group(0).report.directions[0].explanation,
            "Convert the file to UTF-8 and run ravlin on the result.");
}

TEST(RstReader, StopsAtTheBuilderLimits) {
  Limits nodes;
  nodes.max_nodes = 5;
  ReaderRun many(nodes);
  // Six paragraphs exceed five nodes, and the builder marks the limit as known and as max_nodes.
  EXPECT_EQ(many.read(readRst, "a\n\nb\n\nc\n\nd\n\ne\n\nf\n", "doc").error(), Error::LimitExceeded);
  EXPECT_TRUE(many.builder->limitHit.known);
  EXPECT_EQ(many.builder->limitHit.id, LimitId::max_nodes);

  Limits depth;
  depth.max_depth = 2;
  ReaderRun deep(depth);
  // With max_depth 2, a list under a note is too deep while a paragraph under the same note fits.
  EXPECT_EQ(deep.read(readRst, ".. note::\n\n   - item\n", "doc").error(), Error::DepthLimitExceeded);
  ReaderRun shallow(depth);
  EXPECT_TRUE(shallow.read(readRst, ".. note::\n\n   text\n", "doc").ok());
}

// Every allocation may fail: the read ends with OutOfMemory and gives every
// scratch block back.
TEST(RstReader, ReturnsOutOfMemoryAtEveryAllocation) {
  // Covers a title, a resolved reference, emphasis, a target, a list with a literal block, and an
  // image nested in a note.
  const std::string text =
      "Title\n=====\n\nSee `home`_ and *em*.\n\n.. _home: h.html\n\n- a\n- b::\n\n    code\n\n.. note:: n\n\n"
      "   .. image:: x.png\n      :alt: x\n";
  testing::expectOutOfMemoryAtEveryAllocation(readRst, text);
}

// Lines of every kind the reader tells apart, at every indentation, in
// orders no writer produces: each document must read into a valid tree.
TEST(RstReader, RandomLineSequencesBuildValidTrees) {
  // Each entry is a line kind the reader tells apart, including table borders, directive starts,
  // option lines, escapes and bare marks that open nothing.
  const char* const lines[] = {
      "",        "Title",        "=====",        "-----",       "====== =====", "+--+--+",     "| a | b |",
      "- item",  "* item",       "1. one",       "#. next",     "text *em* **st** ``li`` `r`_ `x <u>`__",
      "text::",  "::",           "..",           ".. note::",   ".. note:: inline", ".. code:: c",
      ".. image:: a.png",        ".. figure:: f.png",           "   :alt: A",  ".. _r: http://r",
      ".. [1] note",             ".. comment",   ".. include:: x", "code line",  "\\ \\* \\",
      "*",       "``",           "`",            "\t\tindented",
  };
  // A fixed seed keeps the generated documents the same on every run.
  std::mt19937 rng(7);
  for (int doc = 0; doc < 3000; ++doc) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      // One line in four gets an indent of 0, 3 or 6 spaces: a second draw of 2 gives 3 * 2 = 6.
      text += std::string(rng() % 4 == 0 ? 3 * (rng() % 3) : 0, ' ');
      text += lines[rng() % std::size(lines)];
      text += '\n';
    }
    ReaderRun r;
    // Any sequence must read; a failure prints the whole text.
    ASSERT_TRUE(r.read(readRst, text, "doc").ok()) << text;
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
