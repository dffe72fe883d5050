// The Markdown writer's blocks, lists, notes and degradation accounting:
// golden trees -> bytes, cmark-gfm as the oracle for what the bytes mean,
// and randomized trees whose planned and rendered losses must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "output/markdown_test_tree.h"
#include "support/cmark_oracle.h"
#include "support/failing_allocator.h"

namespace ravlin::testing {
namespace {

// One golden case: the builder callback that fills a fresh tree, the exact Markdown bytes
// expected, and the degradations as "kind:count" in the degradation table's order. When html is
// left empty, the cmark-gfm check is skipped for that case.
struct Golden {
  const char* name;
  std::function<void(Tree&)> build;
  std::string markdown;
  std::string degradations;
  std::string html = {};  // squashed cmark-gfm HTML, when the case is about meaning
};

// Each case gets its own heap tree. writeTree writes it with a plan three times (walked, rendered
// ahead on the calling thread, rendered ahead with three helpers) and expects all three to agree.
// A failed status asserts, which returns from runGoldens, so the cases after it do not run.
void runGoldens(const std::vector<Golden>& cases) {
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    c.build(*tree);
    Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok()) << errorName(w.status.error());
    EXPECT_EQ(w.markdown, c.markdown);
    EXPECT_EQ(w.degradations, c.degradations);
    if (!c.html.empty()) {
      // The written bytes are parsed again by cmark-gfm, so the case checks what the Markdown
      // means, not only its bytes; a golden that is wrong in meaning but right in bytes fails
      // here.
      EXPECT_EQ(squashHtml(renderGfm(w.markdown)), c.html);
    }
  }
}

// Free helper so the cases read alike; it goes through Tree::t, which splits whitespace into space
// nodes, unlike tn.
void words(Tree& t, std::string_view s) { t.t(s); }

// One case per block kind, each pinning the exact bytes, the degradations, and for most the HTML
// meaning.
TEST(MarkdownBlocks, GoldenBlocks) {
  runGoldens({
      {"empty document", [](Tree&) {}, "", ""},
      {"two paragraphs",
       [](Tree& t) {
         t.para([&] { words(t, "one"); });
         t.para([&] { words(t, "two"); });
       },
       "one\n\ntwo\n", ""},
      {"an empty paragraph writes nothing",
       [](Tree& t) {
         t.para([&] { words(t, "a"); });
         // An empty paragraph writes no text and no separator of its own: a and b stay one blank
         // line apart, not two.
         t.para([] {});
         t.para([&] { words(t, "b"); });
       },
       "a\n\nb\n", ""},
      {"quote with a soft break and two paragraphs",
       [](Tree& t) {
         // The soft break is written as a line break that still carries the "> " prefix. The blank
         // line between the two paragraphs is a bare ">" with no trailing space.
         t.quote([&] {
           t.para([&] {
             words(t, "a");
             t.sb();
             words(t, "b");
           });
           t.para([&] { words(t, "c"); });
         });
       },
       "> a\n> b\n>\n> c\n", "", "<blockquote><p>a b</p><p>c</p></blockquote>"},
      {"tight list of plain items",
       [](Tree& t) {
         // Items holding plain blocks make a tight list with no blank lines. The next case uses
         // paragraph blocks, which make it loose.
         t.bullets([&] {
           t.item([&] { t.plain([&] { words(t, "a"); }); });
           t.item([&] { t.plain([&] { words(t, "b"); }); });
         });
       },
       "- a\n- b\n", "", "<ul><li>a</li><li>b</li></ul>"},
      {"loose list of paragraph items",
       [](Tree& t) {
         t.bullets([&] {
           t.item([&] {
             t.para([&] { words(t, "a"); });
             t.para([&] { words(t, "a2"); });
           });
           t.item([&] { t.para([&] { words(t, "b"); }); });
         });
       },
       "- a\n\n  a2\n\n- b\n", "", "<ul><li><p>a</p><p>a2</p></li><li><p>b</p></li></ul>"},
      {"ordered from 9 with paren, continuation indent follows the marker",
       [](Tree& t) {
         // The continuation line is indented by the width of its own item's marker. "9) " is three
         // columns and "10) " is four, so the two x lines get three and four spaces.
         t.ordered(
             9,
             [&] {
               for (const char* s : {"a", "b"}) {
                 t.item([&] {
                   t.plain([&] {
                     words(t, s);
                     t.sb();
                     words(t, "x");
                   });
                 });
               }
             },
             ListDelimiter::paren);
       },
       "9) a\n   x\n10) b\n    x\n", "", "<ol start=\"9\"><li>a x</li><li>b x</li></ol>"},
      {"two_parens writes the paren marker",
       [](Tree& t) {
         // CommonMark has only "." and ")" as delimiters, so two_parens is written with one paren.
         // No degradation is counted for it.
         t.ordered(1, [&] { t.item([&] { t.plain([&] { words(t, "a"); }); }); }, ListDelimiter::two_parens);
       },
       "1) a\n", ""},
      {"letters are renumbered decimally, once per list",
       [](Tree& t) {
         // CommonMark has no letter numbering, so lower_alpha from 3 is written as 3. and 4. The
         // loss is counted once for the whole list, not once per item.
         t.ordered(
             3,
             [&] {
               t.item([&] { t.plain([&] { words(t, "a"); }); });
               t.item([&] { t.plain([&] { words(t, "b"); }); });
             },
             ListDelimiter::period, ListNumberStyle::lower_alpha);
       },
       "3. a\n4. b\n", "number-style:1"},
      {"numbers outside what CommonMark reads are clamped",
       [](Tree& t) {
         // Each item's number is clamped on its own. From -1 the items give -1, 0 and 1, written
         // 0, 0 and 1. From INT64_MAX both items are capped at nine digits, 999999999. The second
         // list uses ")" because it directly follows another ordered list.
         t.ordered(-1, [&] {
           for (int i = 0; i < 3; ++i) t.item([&] { t.plain([&] { words(t, "n"); }); });
         });
         t.ordered(INT64_MAX, [&] {
           for (int i = 0; i < 2; ++i) t.item([&] { t.plain([&] { words(t, "m"); }); });
         });
       },
       "0. n\n0. n\n1. n\n\n999999999) m\n999999999) m\n", "",
       "<ol start=\"0\"><li>n</li><li>n</li><li>n</li></ol><ol start=\"999999999\"><li>m</li><li>m</li></ol>"},
      {"code fences outgrow the longest backtick run; trailing LF adds nothing",
       [](Tree& t) {
         // The first text holds a run of three backticks, so its fence grows to four. The empty
         // text still writes one empty line between its fences.
         t.code("c++", "a ``` b\n\n");
         t.code("", "plain");
         t.code("", "");
       },
       "````c++\na ``` b\n````\n\n```\nplain\n```\n\n```\n\n```\n", ""},
      {"an info string with a backtick gets a tilde fence",
       [](Tree& t) { t.code("a`b", "~~~ x"); }, "~~~~a`b\n~~~ x\n~~~~\n", "",
       "<pre><code class=\"language-a`b\">~~~ x</code></pre>"},
      {"CR ends a code line like LF",
       [](Tree& t) { t.quote([&] { t.code("", "a\r\nb\rc"); }); }, "> ```\n> a\n> b\n> c\n> ```\n", ""},
      {"heading with an id, classes not written",
       [](Tree& t) { t.heading(2, [&] { words(t, "Title"); }, "sec-1", "wide"); }, "## Title {#sec-1}\n", ""},
      {"heading with empty text keeps its space; a closing run of # is escaped",
       [](Tree& t) {
         // An empty heading keeps the space after its marks. In "C# and #" only the final # needs
         // escaping, because an ATX heading drops a closing run of # that follows a space.
         t.heading(1, [] {});
         t.heading(3, [&] { words(t, "C# and #"); });
       },
       "# \n\n### C# and \\#\n", "", "<h1></h1><h3>C# and #</h3>"},
      {"raw blocks: markdown and html pass, other formats drop",
       [](Tree& t) {
         // Only "html" and "markdown" pass, and the match is case-sensitive: "HTML" is dropped
         // along with "latex", which gives raw-dropped:2. The html text's own trailing LF is not
         // doubled.
         t.raw("html", "<div>x</div>\n");
         t.raw("latex", "\\relax");
         t.raw("HTML", "<b>");
         t.raw("markdown", "*m*");
       },
       "<div>x</div>\n\n*m*\n", "raw-dropped:2"},
      {"thematic break", [](Tree& t) { t.hr(); }, "---\n", ""},
      {"definition list: bold terms, bodies as paragraphs",
       [](Tree& t) {
         // Terms become bold paragraphs and bodies become paragraphs. An empty term writes
         // nothing. The whole list counts as one definition-list degradation.
         t.dl([&] {
           t.entry([&] {
             t.term([&] { words(t, "Term"); });
             t.body([&] { t.para([&] { words(t, "Meaning."); }); });
           });
           t.entry([&] {
             t.term([] {});
             t.body([&] { t.para([&] { words(t, "Orphan."); }); });
           });
         });
       },
       "**Term**\n\nMeaning.\n\nOrphan.\n", "definition-list:1",
       "<p><strong>Term</strong></p><p>Meaning.</p><p>Orphan.</p>"},
      {"container with attributes and an extension keep their content",
       [](Tree& t) {
         // Only the container that has an id reports a loss. The degradations string follows table
         // order, not occurrence: extension-fallback comes before container-attrs here although
         // the container came first. The figure and its caption lose nothing.
         t.container([&] { t.para([&] { words(t, "in"); }); }, "box");
         t.container([&] { t.para([&] { words(t, "plain"); }); });
         t.extension([&] { t.para([&] { words(t, "fallback"); }); });
         t.figure([&] {
           t.para([&] { t.image("a.png", "", [&] { words(t, "alt"); }); });
           t.caption([&] { t.para([&] { words(t, "Figure"); }); });
         });
       },
       "in\n\nplain\n\nfallback\n\n![alt](a.png)\n\nFigure\n", "extension-fallback:1 container-attrs:1"},
      {"line block: hard breaks between lines, trailing empty lines dropped",
       [](Tree& t) {
         // Lines are joined by backslash hard breaks, and an empty line becomes a lone backslash.
         // "# two" is escaped so it does not start a heading. The trailing empty line and the
         // empty line block write nothing.
         t.lineBlock([&] {
           t.line([&] { words(t, "one"); });
           t.line([] {});
           t.line([&] { words(t, "# two"); });
           t.line([] {});
         });
         t.lineBlock([] {});
       },
       "one\\\n\\\n\\# two\n", "", "<p>one<br /><br /># two</p>"},
      {"nested list first: both markers on one line",
       [](Tree& t) {
         // A list first in an item puts both markers on one line, "- - deep".
         t.bullets([&] {
           t.item([&] {
             t.bullets([&] { t.item([&] { t.plain([&] { words(t, "deep"); }); }); });
           });
         });
       },
       "- - deep\n", "", "<ul><li><ul><li>deep</li></ul></li></ul>"},
      {"quote after the first line of an item is indented",
       [](Tree& t) {
         // A quote after the item's first line is indented by the two columns of "- ", so it stays
         // inside the item.
         t.bullets([&] {
           t.item([&] {
             t.plain([&] { words(t, "a"); });
             t.quote([&] { t.para([&] { words(t, "q"); }); });
           });
         });
       },
       "- a\n  > q\n", "", "<ul><li>a<blockquote><p>q</p></blockquote></li></ul>"},
  });
}

// Each case here is one of the writer's mended faults; the oracle checks
// that the bytes mean what the tree meant.
// A line too long to compose in the line buffer goes to the sink in
// pieces: the same bytes wherever it stands.
TEST(MarkdownBlocks, LongLinesWriteAsShortOnesDo) {
  // Grows by five bytes from five: 5 + 5 × 14335 = 71680, which is exactly 70 << 10. That is far
  // longer than one composed line.
  std::string text = "start";
  while (text.size() < (size_t{70} << 10)) text += " word";
  // The same long text is checked after a plain separator, after a quote prefix, and behind a list
  // marker. Each time it must equal the short-line layout byte for byte.
  runGoldens({
      {"between paragraphs",
       [&](Tree& t) {
         t.para([&] { words(t, "a"); });
         t.para([&] { words(t, text); });
         t.para([&] { words(t, "b"); });
       },
       "a\n\n" + text + "\n\nb\n", ""},
      {"in a quote after a blank line",
       [&](Tree& t) {
         // After the blank ">" line, the long line must still be preceded by "> " even though it
         // reaches the sink in pieces.
         t.quote([&] {
           t.para([&] { words(t, "a"); });
           t.para([&] { words(t, text); });
         });
       },
       "> a\n>\n> " + text + "\n", ""},
      {"behind a list marker",
       [&](Tree& t) {
         // The item holds a paragraph, so the list is loose; the long first line still sits right
         // after "- ".
         t.bullets([&] {
           t.item([&] { t.para([&] { words(t, text); }); });
           t.item([&] { t.para([&] { words(t, "b"); }); });
         });
       },
       "- " + text + "\n\n- b\n", ""},
  });
}

// Container layouts that CommonMark would otherwise read differently, each checked against
// cmark-gfm.
TEST(MarkdownBlocks, MendedContainerFaults) {
  runGoldens({
      {"quote as the first block of an item carries the marker on its line",
       [](Tree& t) {
         // The quote's marker shares the line with "- ". Its later lines, including the blank ">",
         // are indented two columns to stay in the item.
         t.bullets([&] {
           t.item([&] {
             t.quote([&] {
               t.para([&] { words(t, "q1"); });
               t.para([&] { words(t, "q2"); });
             });
           });
           t.item([&] { t.plain([&] { words(t, "b"); }); });
         });
       },
       "- > q1\n  >\n  > q2\n- b\n", "", "<ul><li><blockquote><p>q1</p><p>q2</p></blockquote></li><li>b</li></ul>"},
      {"quote as the first block of a note",
       [](Tree& t) {
         // A quote first in a note body goes on the label line, "[^1]: > said".
         t.para([&] {
           words(t, "x");
           t.note([&] { t.quote([&] { t.para([&] { words(t, "said"); }); }); });
         });
       },
       "x[^1]\n\n[^1]: > said\n", ""},
      {"an empty item writes its bare marker and the counter advances",
       [](Tree& t) {
         // The empty item and the item whose only block is dropped raw both write a bare "1." and
         // "2." with no trailing space. The counter still advances, so the third item is 3.
         t.ordered(1, [&] {
           t.item([] {});
           t.item([&] { t.raw("latex", "x"); });
           t.item([&] { t.plain([&] { words(t, "c"); }); });
         });
       },
       "1.\n2.\n3. c\n", "raw-dropped:1", "<ol><li></li><li></li><li>c</li></ol>"},
      {"an empty nested item under a paragraph line is kept apart from it",
       [](Tree& t) {
         // A lone "-" right under "text" would be read as a setext underline and turn "text" into
         // a heading. The blank line keeps it an empty nested item, which makes the item loose.
         t.bullets([&] {
           t.item([&] {
             t.plain([&] { words(t, "text"); });
             t.bullets([&] { t.item([] {}); });
           });
         });
       },
       "- text\n\n  -\n", "", "<ul><li><p>text</p><ul><li></li></ul></li></ul>"},
      {"an empty first paragraph does not empty the item",
       [](Tree& t) {
         // The empty first paragraph writes nothing, so "kept" takes the marker line and the item
         // stays tight.
         t.bullets([&] {
           t.item([&] {
             t.para([] {});
             t.para([&] { words(t, "kept"); });
           });
         });
       },
       "- kept\n", "", "<ul><li>kept</li></ul>"},
      {"a thematic break first in an item stays inside it",
       [](Tree& t) {
         // The break is written as ___ rather than ---, so it is not read as another bullet
         // marker.
         t.bullets([&] { t.item([&] { t.hr(); }); });
       },
       "- ___\n", "", "<ul><li><hr /></li></ul>"},
      {"a thematic break under a paragraph line in a tight item",
       [](Tree& t) {
         // Under "a", a line of --- would be a setext underline; ___ stays a thematic break inside
         // the tight item.
         t.bullets([&] {
           t.item([&] {
             t.plain([&] { words(t, "a"); });
             t.hr();
           });
         });
       },
       "- a\n  ___\n", "", "<ul><li>a<hr /></li></ul>"},
      {"in a tight item, a block that would join the paragraph above gets a blank line",
       [](Tree& t) {
         // Plain "b" right under "a" would merge into one paragraph. "2. c" also needs a blank
         // line, because only an ordered list starting at 1 may interrupt a paragraph. Once blank
         // lines are inserted the item is loose, and "- d" can follow the ordered list directly.
         t.bullets([&] {
           t.item([&] {
             t.plain([&] { words(t, "a"); });
             t.plain([&] { words(t, "b"); });
             t.ordered(2, [&] { t.item([&] { t.plain([&] { words(t, "c"); }); }); });
             t.bullets([&] { t.item([&] { t.plain([&] { words(t, "d"); }); }); });
           });
         });
       },
       "- a\n\n  b\n\n  2. c\n  - d\n", "",
       "<ul><li><p>a</p><p>b</p><ol start=\"2\"><li>c</li></ol><ul><li>d</li></ul></li></ul>"},
      {"sibling lists of one kind alternate their marker so they stay two lists",
       [](Tree& t) {
         // The dropped raw block writes nothing, so same-kind lists would touch and merge. The
         // second bullet list switches to "*" and the second ordered list to ")".
         t.bullets([&] { t.item([&] { t.plain([&] { words(t, "a"); }); }); });
         t.raw("latex", "gone");
         t.bullets([&] { t.item([&] { t.plain([&] { words(t, "b"); }); }); });
         t.ordered(1, [&] { t.item([&] { t.plain([&] { words(t, "c"); }); }); });
         t.ordered(1, [&] { t.item([&] { t.plain([&] { words(t, "d"); }); }); });
       },
       "- a\n\n* b\n\n1. c\n\n1) d\n", "raw-dropped:1",
       "<ul><li>a</li></ul><ul><li>b</li></ul><ol><li>c</li></ol><ol><li>d</li></ol>"},
      {"raw HTML first in a tight item runs to a blank line: the item's next block waits for one",
       [](Tree& t) {
         // "<td x" opens an HTML block that ends only at a blank line, so the nested list after it
         // must wait for one. The comment block ends on its "-->" line, so "b" follows with no
         // blank line.
         t.ordered(7, [&] {
           t.item([&] {
             t.raw("html", "<td x");
             t.bullets([&] { t.item([&] { t.plain([&] { words(t, "ep"); }); }); });
           });
         });
         // One that ends on its last line leaves nothing open.
         t.bullets([&] {
           t.item([&] {
             t.raw("html", "<!-- c\n-->");
             t.plain([&] { words(t, "b"); });
           });
         });
       },
       "7. <td x\n\n   - ep\n\n- <!-- c\n  -->\n  b\n", "",
       "<ol start=\"7\"><li><td x<ul><li>ep</li></ul></li></ol><ul><li><!-- c -->b</li></ul>"},
      {"raw HTML after a list leaves its first line's indentation, which would put it in the last item",
       [](Tree& t) {
         // Up to three leading spaces after a list would place the raw HTML at the item's content
         // column, making it part of the last item. The writer drops them, writing "</summary>" at
         // column 0.
         t.bullets([&] { t.item([&] { t.para([&] { words(t, "a"); }); }); });
         t.raw("html", "   </summary>\nb");
       },
       "- a\n\n</summary>\nb\n", "", "<ul><li>a</li></ul></summary>b"},
      {"a paragraph after code first in an item makes the list loose",
       [](Tree& t) {
         // The blank line before the paragraph is what makes cmark-gfm wrap it in <p>, so the list
         // is loose.
         t.ordered(1, [&] {
           t.item([&] {
             t.code("", "code");
             t.para([&] { words(t, "paragraph"); });
           });
         });
       },
       "1. ```\n   code\n   ```\n\n   paragraph\n", "",
       "<ol><li><pre><code>code</code></pre><p>paragraph</p></li></ol>"},
      {"an empty quote writes nothing, and an item holding only one shows its marker",
       [](Tree& t) {
         // A quote that writes nothing, including one holding only a dropped raw block or only an
         // empty quote, leaves its item empty. The item then shows its bare "-".
         t.quote([] {});
         t.bullets([&] {
           t.item([&] { t.quote([&] { t.raw("latex", "gone"); }); });
           t.item([&] { t.quote([&] { t.quote([] {}); }); });
         });
       },
       "-\n-\n", "raw-dropped:1", "<ul><li></li><li></li></ul>"},
      {"a line break between a heading's words is kept under an underline; one before them all shows as nothing",
       [](Tree& t) {
         // An ATX heading cannot hold a line break, so the first heading is written in setext form
         // with "===". Its second line's "#" is escaped. A break before any words is dropped,
         // keeping the ATX form and the id. cmark-gfm reads "{#id}" as text.
         t.heading(1, [&] {
           words(t, "a");
           t.hb();
           words(t, "# b");
         });
         t.heading(2, [&] {
           t.hb();
           words(t, "c");
         }, "id");
         t.heading(2, [&] { t.hb(); });
       },
       "a\\\n\\# b\n===\n\n## c {#id}\n\n## \n", "", "<h1>a<br /># b</h1><h2>c {#id}</h2><h2></h2>"},
      {"a document starting with a block that writes nothing has no leading blank line",
       [](Tree& t) {
         // A dropped first block adds no leading blank line, and a dropped last block adds no
         // trailing one.
         t.raw("rtf", "x");
         t.para([&] { words(t, "a"); });
         t.raw("rtf", "y");
       },
       "a\n", "raw-dropped:2"},
  });
}

// Notes are numbered by first reference in reading order, and their definitions follow in number
// order.
TEST(MarkdownNotes, NumberingAndDefinitions) {
  runGoldens({
      {"a note referenced twice has one number and one definition",
       [](Tree& t) {
         // note returns the reserved note so noteRef can point at it again. Both references print
         // [^1], and there is only one definition.
         t.para([&] {
           uint32_t n = t.note([&] { t.para([&] { words(t, "once"); }); });
           words(t, "and");
           t.noteRef(n);
         });
       },
       "[^1]and[^1]\n\n[^1]: once\n", ""},
      {"a note referenced only inside another note follows it",
       [](Tree& t) {
         // inner is first referenced inside outer's body, which is read after the main body. So
         // second takes 2, inner takes 3, and definitions come 1, 2, 3.
         t.para([&] {
           words(t, "a");
           uint32_t outer = t.note([&] {
             t.para([&] {
               words(t, "outer");
               t.note([&] { t.para([&] { words(t, "inner"); }); });
             });
           });
           words(t, "b");
           t.note([&] { t.para([&] { words(t, "second"); }); });
           words(t, "c");
           t.noteRef(outer);
         });
       },
       "a[^1]b[^2]c[^1]\n\n[^1]: outer[^3]\n\n[^2]: second\n\n[^3]: inner\n", "",
       "<p>a<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup>b<sup "
       "class=\"footnote-ref\"><a href=\"#fn-2\" id=\"fnref-2\" data-footnote-ref>2</a></sup>c<sup "
       "class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1-2\" data-footnote-ref>1</a></sup></p><section "
       "class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\"><p>outer<sup class=\"footnote-ref\"><a "
       "href=\"#fn-3\" id=\"fnref-3\" data-footnote-ref>3</a></sup> <a href=\"#fnref-1\" "
       "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a> <a "
       "href=\"#fnref-1-2\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to "
       "content\">↩<sup class=\"footnote-ref\">2</sup></a></p></li><li id=\"fn-2\"><p>second <a "
       "href=\"#fnref-2\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to "
       "content\">↩</a></p></li><li id=\"fn-3\"><p>inner <a href=\"#fnref-3\" class=\"footnote-backref\" "
       "data-footnote-backref aria-label=\"Back to content\">↩</a></p></li></ol></section>"},
      {"later blocks of a note are indented by four; a code fence on the label line keeps its text",
       [](Tree& t) {
         // Later blocks of the note are indented four columns. The code fence goes on the label
         // line; its text keeps its own two spaces on top of the four, giving six.
         t.para([&] {
           words(t, "x");
           t.note([&] {
             t.code("", "  code");
             t.para([&] { words(t, "more"); });
             t.bullets([&] {
               t.item([&] {
                 t.plain([&] { words(t, "i"); });
                 t.bullets([&] { t.item([&] { t.plain([&] { words(t, "j"); }); }); });
               });
             });
           });
         });
       },
       "x[^1]\n\n[^1]: ```\n      code\n    ```\n\n    more\n\n    - i\n      - j\n", "",
       "<p>x<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup></p><section "
       "class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\"><pre><code>  code</code></pre><p>more</p><ul><li>i<ul>"
       "<li>j</li></ul></li></ul><a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref "
       "aria-label=\"Back to content\">↩</a></li></ol></section>"},
      {"a note that only notes left out refer to shows; those left out are written and stay hidden",
       [](Tree& t) {
         // Output shows the numbering. The self-referencing note becomes 1, the "left out" note 2,
         // and target 3 because note 2 refers to it. The note nothing refers to is not written.
         // cmark-gfm hides fn-2, which no visible reference reaches. style-dropped:1 is the
         // underline.
         t.para([&] { words(t, "body"); });
         t.unreferencedNote([&](uint32_t self) {
           t.para([&] {
             t.underline([&] { words(t, "self"); });
             t.noteRef(self);
           });
         });
         const uint32_t target = t.unreferencedNote([&](uint32_t) { t.para([&] { words(t, "target"); }); });
         t.unreferencedNote([&, target](uint32_t) {
           t.para([&] {
             words(t, "left out");
             t.noteRef(target);
           });
         });
         t.unreferencedNote([&](uint32_t) { t.para([&] { words(t, "nothing refers"); }); });
       },
       "body\n\n[^1]: self[^1]\n\n[^2]: left out[^3]\n\n[^3]: target\n", "style-dropped:1",
       "<p>body</p><section class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\"><p>self<sup "
       "class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup> <a "
       "href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to "
       "content\">↩</a></p></li><li id=\"fn-3\"><p>target <a href=\"#fnref-3\" class=\"footnote-backref\" "
       "data-footnote-backref aria-label=\"Back to content\">↩</a></p></li></ol></section>"},
      {"notes go before raw HTML that nothing ends, which would take them in",
       [](Tree& t) {
         // The raw HTML opens a comment that is never closed, so anything written after it would
         // be swallowed. The definitions therefore go before it.
         t.para([&] {
           words(t, "x");
           t.note([&] { t.para([&] { words(t, "n"); }); });
         });
         t.raw("html", "<!-- open\n\nstill\n");
       },
       "x[^1]\n\n[^1]: n\n\n<!-- open\n\nstill\n", "",
       "<p>x<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup></p><!-- open  "
       "still<section class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\"><p>n <a href=\"#fnref-1\" "
       "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a></p></li></ol></section>"},
      {"a note without blocks, or whose blocks write nothing, still gets a definition",
       [](Tree& t) {
         // Both notes write a bare "[^n]:". The second note's only block is dropped raw, which
         // still counts raw-dropped:1.
         t.para([&] {
           t.note([] {});
           t.note([&] { t.raw("latex", "x"); });
         });
       },
       "[^1][^2]\n\n[^1]:\n\n[^2]:\n", "raw-dropped:1"},
  });
}

// The label "[^100]: " is eight columns wide. Later blocks keep the four-column indent; indenting
// them to the label width would make "tail" indented code.
TEST(MarkdownNotes, HundredthNoteKeepsLaterBlocksInside) {
  auto tree = makeTree();
  Tree& t = *tree;
  t.para([&] {
    for (int i = 0; i < 100; ++i) {
      // i is captured by value because note bodies run in finish, after this loop has ended.
      t.note([&, i] {
        t.para([&] { words(t, "n" + std::to_string(i)); });
        t.para([&] { words(t, "tail"); });
      });
    }
  });
  Written w = writeTree(t);
  ASSERT_TRUE(w.status.ok());
  EXPECT_NE(w.markdown.find("\n[^100]: n99\n\n    tail\n"), std::string::npos);
  std::string html = renderGfm(w.markdown);
  // The footnote holds both paragraphs; no code block appears anywhere.
  EXPECT_NE(html.find("<li id=\"fn-100\">\n<p>n99</p>\n<p>tail"), std::string::npos) << html.substr(html.size() - 400);
  EXPECT_EQ(html.find("<pre>"), std::string::npos);
}

// The notes are reserved straight through the builder and their bodies built by hand. finish's
// queue holds nothing for them.
TEST(MarkdownNotes, OrderAcrossReservations) {
  // The second reserved note is referenced first: it is [^1].
  auto tree = makeTree();
  Tree& t = *tree;
  uint32_t a = 0;
  uint32_t b = 0;
  t.para([&] {
    auto ra = reserveNote(t.builder());
    auto rb = reserveNote(t.builder());
    ASSERT_TRUE(ra.ok() && rb.ok());
    a = *ra;
    b = *rb;
    // b is referenced first, so it becomes [^1], although a was reserved first.
    t.noteRef(b);
    t.noteRef(a);
    t.noteRef(b);
  });
  // Bodies built in reservation order, a then b, are still defined in reference order: [^1] B,
  // then [^2] A.
  beginNoteBody(t.builder(), a);
  t.para([&] { words(t, "A"); });
  endNoteBody(t.builder(), a);
  beginNoteBody(t.builder(), b);
  t.para([&] { words(t, "B"); });
  endNoteBody(t.builder(), b);
  Written w = writeTree(t);
  EXPECT_EQ(w.markdown, "[^1][^2][^1]\n\n[^1]: B\n\n[^2]: A\n");
}

// Without a plan each degradation adds its report at once.
TEST(MarkdownDegradations, ReportedWithoutPlan) {
  // Without a plan, writeView sums each report's count into the kind whose describeDegradation
  // code matches it. Two underlines give style-dropped:2. The citation keeps its text "(Doe)" and
  // counts once.
  auto tree = makeTree();
  Tree& t = *tree;
  t.para([&] {
    t.underline([&] { words(t, "u"); });
    t.underline([&] { words(t, "v"); });
    t.citation([&] { words(t, "(Doe)"); });
  });
  t.dl([&] { t.entry([&] { t.term([&] { words(t, "t"); }); }); });
  Written w = writeTree(t, /*withPlan=*/false);
  ASSERT_TRUE(w.status.ok());
  EXPECT_EQ(w.markdown, "uv(Doe)\n\n**t**\n");
  EXPECT_EQ(w.degradations, "style-dropped:2 citation-dropped:1 definition-list:1");
}

// --- failures

struct FailAfter {
  // buffer receives the bytes that were accepted; budget is how many bytes may still be written.
  ByteBuffer* buffer;
  size_t budget;
};
// A write larger than the remaining budget fails whole, with nothing appended, so the output ends
// at a write boundary. A budget of 0 fails the first write.
Status limitedWrite(void* context, const char* data, size_t size) {
  auto* f = static_cast<FailAfter*>(context);
  if (size > f->budget) return Error::WriteFailed;
  f->budget -= size;
  return f->buffer->append(data, size);
}

// Mixed tree for the failure tests: a heading, a list item holding a paragraph with a note whose
// body is a quote, a code block, and a table with a head and a body. Together they exercise
// several writer paths.
void buildMixed(Tree& t) {
  t.heading(1, [&] { words(t, "Title"); });
  t.bullets([&] {
    t.item([&] {
      t.para([&] {
        words(t, "see");
        t.note([&] { t.quote([&] { t.para([&] { words(t, "note body"); }); }); });
      });
      t.code("txt", "x\ny");
    });
  });
  t.table({}, [&] {
    t.head([&] { t.row([&] { t.textCell("h"); }); });
    t.tbody([&] { t.row([&] { t.textCell("c"); }); });
  });
}

// The full artifact comes from a separate tree so that each budget starts from a fresh arena.
TEST(MarkdownWriterFailures, SinkErrorStopsAtOnce) {
  auto full = makeTree();
  buildMixed(*full);
  const std::string expected = writeTree(*full).markdown;
  // Budgets from 0 up to size - 1 are tried; the last makes only the final write fail.
  for (size_t budget : {size_t{0}, size_t{5}, size_t{20}, expected.size() - 1}) {
    SCOPED_TRACE(budget);
    auto tree = makeTree();
    buildMixed(*tree);
    DocumentView view = tree->finish();
    ReportCollector collector(tree->arena(), 4, 16384);
    ByteBuffer out(&tree->arena());
    FailAfter sink{&out, budget};
    MarkdownWriter w;
    // Only a write function and its context are given. The writer's memory and the reports come
    // from the tree's arena, and no plan is used.
    ASSERT_TRUE(initMarkdownWriter(w, tree->arena(), view, ByteSink{limitedWrite, &sink}, collector, tree->limits(),
                                   nullptr)
                    .ok());
    Status s = renderDocument(w);
    deinitMarkdownWriter(w);
    EXPECT_EQ(s.error(), Error::WriteFailed);
    // What went out is a prefix of the full artifact, cut at a line.
    EXPECT_EQ(expected.compare(0, out.size(), out.view()), 0);
  }
}

TEST(MarkdownWriterFailures, OutOfMemoryAtEveryAllocationIsReturned) {
  // The tree lives in a healthy arena; the writer's arena fails after n
  // allocations, for every n until the writer succeeds. Long lines and a
  // wide table make the buffers outgrow the arena's shared chunks.
  auto tree = makeTree();
  buildMixed(*tree);
  // 6000 copies of "w*rd " give a 30000-byte paragraph before escaping. The table adds 300 rows of
  // 20 cells, 6000 cells in all.
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "w*rd ";
  tree->para([&] { words(*tree, many); });
  tree->table({}, [&] {
    tree->tbody([&] {
      for (int r = 0; r < 300; ++r) {
        tree->row([&] {
          for (int c = 0; c < 20; ++c) tree->textCell("cell" + std::to_string(r * 20 + c));
        });
      }
    });
  });
  DocumentView view = tree->finish();
  // The reference output is written once with a healthy arena. The inner scope frees that arena
  // before the failing runs.
  std::string walked;
  {
    Arena arena;
    ASSERT_TRUE(writeWithArena(*tree, view, arena, &walked).ok());
  }
  // With the paragraphs rendered ahead too: a failure there leaves them to
  // the walk, which writes the same.
  for (uint64_t ahead : {MarkdownWriter::kAheadMinInlines, uint64_t{0}}) {
    SCOPED_TRACE(ahead);
    bool succeeded = false;
    int failures = 0;
    // failAt counts up until a run succeeds, capped at 400. Each failing run must return
    // OutOfMemory, and the first success must equal the reference bytes.
    for (int64_t failAt = 0; failAt < 400 && !succeeded; ++failAt) {
      FailingAllocator failing(failAt);
      std::string markdown;
      {
        Arena arena(failing.allocator());
        Status s = writeWithArena(*tree, view, arena, &markdown, TableScratch::kSplitTableBlocks, ahead);
        if (s.ok()) {
          succeeded = true;
          EXPECT_TRUE(markdown == walked) << failAt;
        } else {
          EXPECT_EQ(s.error(), Error::OutOfMemory) << failAt;
          ++failures;
        }
      }
      // Checked after the braces close, once the Arena destructor has run, so every block the
      // writer took must have been given back.
      EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
    }
    EXPECT_TRUE(succeeded);
    // More than five failures shows the writer really allocates through this arena rather than
    // succeeding at once.
    EXPECT_GT(failures, 5);
  }
}

TEST(MarkdownBlocks, NestingAtTheDepthCapIsWalkedWithoutRecursion) {
  // max_depth is raised so the 3069 block frames plus 2000 strong spans are allowed.
  Limits limits;
  limits.max_depth = 4096;
  auto tree = makeTree(limits);
  Tree& t = *tree;
  // Even levels add a quote and odd levels add a one-item bullet list. Level 2046 is even, so a
  // quote comes first; level 0 holds the paragraph of nested strongs.
  std::function<void(int)> nest = [&](int level) {
    if (level == 0) {
      t.para([&] {
        std::function<void(int)> spans = [&](int n) {
          if (n == 0) {
            t.t("core");
            return;
          }
          t.strong([&] { spans(n - 1); });
        };
        spans(2000);
      });
      return;
    }
    if (level % 2 == 0) {
      t.quote([&] { nest(level - 1); });
    } else {
      t.bullets([&] { t.item([&] { nest(level - 1); }); });
    }
  };
  nest(2046);  // 1023 quotes and 1023 lists of one item each: 3069 frames
  Written w = writeTree(t);
  ASSERT_TRUE(w.status.ok());
  // Every marker goes on the first line: "> - " repeated. The single '\n' shows the whole tree,
  // tight all the way down, is written as one line.
  EXPECT_EQ(w.markdown.compare(0, 16, "> - > - > - > - "), 0);
  EXPECT_NE(w.markdown.find("core"), std::string::npos);
  EXPECT_EQ(std::count(w.markdown.begin(), w.markdown.end(), '\n'), 1);
}

// --- randomized: planned equals rendered, and the output parses

class RandomTree {
 public:
  // Seeding mt19937 with the test's seed makes each tree reproducible from the SCOPED_TRACE value.
  RandomTree(Tree& t, uint32_t seed) : t_(t), rng_(seed) {}

  void document() {
    int n = pick(1, 6);
    for (int i = 0; i < n; ++i) flowBlock(0);
  }

 private:
  // Bounds are inclusive: pick(1, 6) gives 1 through 6.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  // Words chosen to look like Markdown syntax: emphasis, headings, list markers, fences, table
  // pipes, entities, and a four-space run that could start indented code. The writer must escape
  // each so it stays text.
  std::string word() {
    static const char* kWords[] = {"a",   "word", "*star*", "_under_", "# hash", "1.", "-", "~~x~~", "[b]",
                                   "<t>", "&amp;", "x|y",   "`tick`",  "!",      "=",  "+", "\\",    "foo_bar",
                                   ":",   "===",  "```",    "~~~",     "***",    "2)", "    ", "(p)"};
    return kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
  }

  void inlines(int depth) {
    int n = pick(0, 5);
    for (int i = 0; i < n; ++i) {
      // Past depth 3 only kinds 0 to 9 are drawn. Those are all leaves, so inline nesting stops.
      int k = pick(0, depth > 3 ? 9 : 19);
      switch (k) {
        case 0: case 1: case 2: case 3: t_.t(word()); break;
        case 4: t_.sp(); break;
        case 5: t_.sb(); break;
        case 6: t_.hb(); break;
        case 7: t_.icode(word()); break;
        case 8: t_.math("x^2"); break;
        case 9: t_.iraw(chance(50) ? "html" : "tex", "<i>r</i>"); break;
        case 10: t_.em([&] { inlines(depth + 1); }); break;
        case 11: t_.strong([&] { inlines(depth + 1); }); break;
        case 12: t_.strike([&] { inlines(depth + 1); }); break;
        case 13: t_.underline([&] { inlines(depth + 1); }); break;
        case 14: t_.sup([&] { inlines(depth + 1); }); break;
        case 15: t_.link("http://x.y/" + word(), chance(50) ? "" : word(), [&] { inlines(depth + 1); }); break;
        case 16: t_.citation([&] { inlines(depth + 1); }); break;
        case 17:
          // Extensions are never empty and never nest in one owner's.
          if (inExtension_) break;
          inExtension_ = true;
          t_.inlineExtension([&] {
            t_.t("ext");
            inlines(depth + 1);
          });
          inExtension_ = false;
          break;
        case 18:
          // At most three notes per tree, counting those added from note bodies. Bodies run in
          // finish through this RandomTree, so it must outlive writeTree.
          if (noteBudget_ > 0) {
            --noteBudget_;
            t_.note([this] { flowBlock(2); });
          }
          break;
        default: t_.quoted(chance(50), [&] { inlines(depth + 1); }); break;
      }
    }
  }

  void flowBlock(int depth) {
    // Past depth 4 only kinds 0 to 6 are drawn, all leaf blocks, which bounds block nesting.
    int k = pick(0, depth > 4 ? 6 : 15);
    switch (k) {
      case 0: case 1: t_.para([&] { inlines(0); }); break;
      case 2: t_.plain([&] { inlines(0); }); break;
      case 3:
        // Counts only when outside any table: inTable_ == 0 adds 1 or 0.
        headings += inTable_ == 0;
        t_.heading(static_cast<uint8_t>(pick(1, 6)), [&] { inlines(0); });
        break;
      // These two texts are the only code bodies a tree holds; expectOnlyTreeCodeBlocks accepts
      // exactly them. The second needs a longer fence.
      case 4: t_.code(chance(50) ? "" : "py", chance(50) ? "x = 1\n" : "```\n"); break;
      case 5: t_.raw(chance(50) ? "html" : "latex", "<i>r</i>"); break;
      case 6:
        breaks += inTable_ == 0;
        t_.hr();
        break;
      case 7:
        quotes += inTable_ == 0;
        t_.quote([&] { children(depth); });
        break;
      case 8: case 9: {
        ListStyle style;
        if (chance(50)) {
          style.kind = ListKind::ordered;
          // Raw numbers are cast to the enums, and starts from -2 to 12 test clamping at 0.
          style.start = pick(-2, 12);
          style.style = static_cast<ListNumberStyle>(pick(0, 4));
          style.delimiter = static_cast<ListDelimiter>(pick(0, 2));
        }
        t_.list(style, [&] {
          int n = pick(0, 3);
          // The item count is fixed before the items are built, and is added only outside tables.
          items += inTable_ == 0 ? n : 0;
          for (int i = 0; i < n; ++i) t_.item([&] { children(depth); });
        });
        break;
      }
      case 10:
        t_.dl([&] {
          t_.entry([&] {
            t_.term([&] { inlines(0); });
            t_.body([&] { children(depth); });
          });
        });
        break;
      case 11: t_.container([&] { children(depth); }, chance(50) ? "id" : ""); break;
      case 12:
        // Same guard as for inline extensions; a paragraph of "fallback" makes the extension
        // non-empty.
        if (inExtension_) break;
        inExtension_ = true;
        t_.extension([&] {
          t_.para([&] { t_.t("fallback"); });
          children(depth);
        });
        inExtension_ = false;
        break;
      case 13: table(depth); break;
      case 14: t_.lineBlock([&] {
          int n = pick(0, 3);
          for (int i = 0; i < n; ++i) t_.line([&] { inlines(0); });
        });
        break;
      default: t_.figure([&] {
          children(depth);
          if (chance(50)) t_.caption([&] { children(depth); });
        });
        break;
    }
  }

  void children(int depth) {
    int n = pick(0, 3);
    for (int i = 0; i < n; ++i) flowBlock(depth + 1);
  }

  void table(int depth) {
    // inTable_ counts open tables. A table built in a cell or caption of another adds nothing to
    // tables, and its blocks add nothing to the other counters.
    tables += inTable_ == 0;
    ++inTable_;
    // Zero to three alignments, each a raw value from 0 to 3 cast to ColumnAlignment.
    std::vector<ColumnAlignment> aligns(static_cast<size_t>(pick(0, 3)));
    for (auto& a : aligns) a = static_cast<ColumnAlignment>(pick(0, 3));
    t_.table(aligns, [&] {
      // A caption may come before the sections (30%) or after them (20%), or both.
      if (chance(30)) t_.caption([&] { children(depth); });
      int sections = pick(0, 2);
      for (int s = 0; s < sections; ++s) {
        auto rows = [&] {
          int n = pick(0, 3);
          for (int r = 0; r < n; ++r) {
            t_.row([&] {
              int c = pick(0, 3);
              for (int i = 0; i < c; ++i) {
                // Row and column spans of 1 or 2 exercise the table writer's span handling.
                t_.cell([&] { children(depth); }, static_cast<uint32_t>(pick(1, 2)), static_cast<uint32_t>(pick(1, 2)));
              }
            });
          }
        };
        // Only the first section may be a head; every other one is a body.
        if (s == 0 && chance(50)) t_.head(rows);
        else t_.tbody(rows);
      }
      if (chance(20)) t_.caption([&] { children(depth); });
    });
    --inTable_;
  }

  Tree& t_;
  std::mt19937 rng_;
  // Shared by the main body and every note body.
  int noteBudget_ = 3;
  bool inExtension_ = false;
  // A depth, not a flag, so leaving a nested table does not reset it.
  int inTable_ = 0;

 public:
  // Blocks built outside tables (cells and captions are flattened): the
  // most of each that the rendered HTML may hold.
  int headings = 0;
  // Each counter is an upper bound checked against the rendered HTML.
  int breaks = 0;
  int items = 0;
  int quotes = 0;
  int tables = 0;
};

// Every code block of the rendered HTML must be one the tree held: any
// other one is text that fell into indented code or an unclosed fence.
void expectOnlyTreeCodeBlocks(const std::string& html) {
  // Scans each "<pre><code". The search for '>' starts ten bytes in, past that tag, so any class
  // attribute is skipped. The body runs to the closing tags.
  size_t at = 0;
  while ((at = html.find("<pre><code", at)) != std::string::npos) {
    size_t open = html.find('>', at + 10) + 1;
    size_t close = html.find("</code></pre>", open);
    ASSERT_NE(close, std::string::npos);
    std::string body = html.substr(open, close - open);
    EXPECT_TRUE(body == "x = 1\n" || body == "```\n") << "unexpected code block: " << body;
    // Resuming from close moves past this block; a missing close has already asserted.
    at = close;
  }
}

TEST(MarkdownRandomized, PlannedEqualsRenderedAndOutputParses) {
  ASSERT_TRUE(cmarkAvailable());
  // 300 seeds, each a new tree. writeTree checks planned against rendered counts per kind on every
  // write.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    auto tree = makeTree();
    RandomTree random(*tree, seed);  // note bodies are built when the tree is finished
    random.document();
    Written w = writeTree(*tree);  // checks planned == rendered per kind
    ASSERT_TRUE(w.status.ok());
    if (!w.markdown.empty()) {
      EXPECT_EQ(w.markdown.back(), '\n');
      // The last two bytes are never "\n\n": exactly one LF ends the output. min keeps a one-byte
      // output in range.
      EXPECT_NE(w.markdown.substr(w.markdown.size() - std::min<size_t>(2, w.markdown.size())), "\n\n");
      EXPECT_NE(w.markdown.front(), '\n') << w.markdown;
    }
    EXPECT_EQ(w.markdown.find('\r'), std::string::npos);
    const std::string html = renderGfm(w.markdown);
    // Text "<t>" stays text, every note reference resolves, and no text
    // turned into code.
    EXPECT_EQ(html.find("<t>"), std::string::npos) << w.markdown;
    // Any "[^" left in the HTML means a note reference cmark-gfm did not resolve. No random word
    // contains it.
    EXPECT_EQ(html.find("[^"), std::string::npos) << w.markdown;
    expectOnlyTreeCodeBlocks(html);
    // Text never turns into blocks of its own.
    auto count = [&](std::string_view tag) {
      int n = 0;
      // Searching again from at + 1 counts every occurrence of the tag.
      for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) ++n;
      return n;
    };
    // Written blocks may only disappear, never appear, so each tag count is at most what was built
    // outside tables. A larger count means text turned into a block.
    EXPECT_LE(count("<h1>") + count("<h2>") + count("<h3>") + count("<h4>") + count("<h5>") + count("<h6>"),
              random.headings);
    EXPECT_LE(count("<hr />"), random.breaks);
    EXPECT_LE(count("<li>"), random.items);
    EXPECT_LE(count("<blockquote>"), random.quotes);
    EXPECT_LE(count("<table>"), random.tables);
  }
}

}  // namespace
}  // namespace ravlin::testing
