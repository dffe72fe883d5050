// Inline rendering and escaping: golden paragraphs -> bytes, and cmark-gfm
// as the oracle that literal text stays literal and spans mean what the
// tree meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/gfm_autolinks.h"
#include "output/markdown_test_tree.h"
#include "support/cmark_oracle.h"

namespace ravlin::testing {
namespace {

// One golden row for runParagraphs. fill receives the same tree that runParagraphs has already
// opened a paragraph on, so whatever it adds becomes the inline content of that single paragraph;
// the remaining fields are the expected results.
struct InlineCase {
  const char* name;
  std::function<void(Tree&)> fill;  // the content of one paragraph
  std::string markdown;             // without the final LF
  // Leave html empty to skip the cmark-gfm round trip. Rows set it only when the row is about how
  // a reader understands the bytes, not just about the bytes themselves.
  std::string html = {};            // squashed cmark-gfm HTML, when meaning is the point
  // Compared on every row, not only when set. Leaving the default empty string therefore asserts
  // that the writer reported no degradations at all, for example "style-dropped:2
  // extension-fallback:1 citation-dropped:1" has to match exactly, order included.
  std::string degradations = {};
};

// Each row gets a fresh tree, so no state carries over from one case to the next. The order of
// checks is: the written bytes, then the degradation summary, then, if the row gives HTML,
// cmark-gfm's squashed rendering of the bytes the writer actually produced.
void runParagraphs(const std::vector<InlineCase>& cases) {
  for (const InlineCase& c : cases) {
    // The loop is shared by every row, so the trace is what tells a failure report which named
    // case broke.
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    Tree& t = *tree;
    t.para([&] { c.fill(t); });
    Written w = writeTree(t);
    // ASSERT returns from runParagraphs itself. A writer error therefore also skips every later
    // row in the same table, not just this one.
    ASSERT_TRUE(w.status.ok());
    // The writer ends non-empty output with exactly one line feed, so a row lists "_a_ **b**
    // ~~c~~" and the check expects "_a_ **b** ~~c~~\n". An empty expected string means the writer
    // produced no bytes at all.
    EXPECT_EQ(w.markdown, c.markdown.empty() ? "" : c.markdown + "\n");
    EXPECT_EQ(w.degradations, c.degradations);
    if (!c.html.empty()) {
      // Renders w.markdown rather than c.markdown, so the oracle judges the real output even when
      // the byte comparison above has already failed.
      EXPECT_EQ(squashHtml(renderGfm(w.markdown)), c.html);
    }
  }
}

TEST(MarkdownInlines, GoldenSpans) {
  runParagraphs({
      {"emphasis, strong, strikethrough",
       [](Tree& t) {
         t.em([&] { t.t("a"); });
         t.sp();
         t.strong([&] { t.t("b"); });
         t.sp();
         t.strike([&] { t.t("c"); });
       },
       "_a_ **b** ~~c~~", "<p><em>a</em> <strong>b</strong> <del>c</del></p>"},
      {"spaces at the edges of emphasis move outside",
       [](Tree& t) {
         // The emphasis holds a space at each edge. The expected "x _word_ y" shows both spaces
         // written outside the delimiters: in CommonMark a "_" followed by white space cannot
         // open, and one preceded by white space cannot close.
         t.t("x");
         t.em([&] {
           t.sp();
           t.t("word");
           t.sp();
         });
         t.t("y");
       },
       "x _word_ y", "<p>x <em>word</em> y</p>"},
      {"strong over only a space writes the space",
       [](Tree& t) {
         // A strong span that holds nothing but a space is written with no delimiters at all, only
         // the space; "a b" is the whole expected output and the row gives no HTML.
         t.t("a");
         t.strong([&] { t.sp(); });
         t.t("b");
       },
       "a b"},
      {"emphasis inside emphasis alternates its delimiter",
       [](Tree& t) { t.em([&] { t.em([&] { t.t("x"); }); }); }, "_*x*_", "<p><em><em>x</em></em></p>"},
      {"quotes, span, link with title, image",
       [](Tree& t) {
         // The expected bytes show that the boolean selects double quotes when true and single
         // quotes when false. The title's inner double quotes are backslash-escaped inside the
         // double-quoted title.
         t.quoted(true, [&] { t.t("q"); });
         t.quoted(false, [&] { t.t("s"); });
         t.spanOf([&] { t.t("in"); });
         t.sp();
         t.link("http://a.b/c", "T \"x\"", [&] { t.t("l"); });
         t.sp();
         t.image("img.png", "", [&] { t.t("alt"); });
       },
       "\"q\"'s'in [l](http://a.b/c \"T \\\"x\\\"\") ![alt](img.png)",
       "<p>&quot;q&quot;'s'in <a href=\"http://a.b/c\" title=\"T &quot;x&quot;\">l</a> <img src=\"img.png\" "
       "alt=\"alt\" /></p>"},
      {"destination with a space goes in angle brackets; parentheses are escaped",
       [](Tree& t) {
         // Three destination shapes side by side: one with a space is wrapped in angle brackets,
         // parentheses are backslash-escaped, and an empty destination is written as "()". The
         // oracle confirms the space reaches href as %20.
         t.link("a b", "", [&] { t.t("s"); });
         t.link("f(x)", "", [&] { t.t("p"); });
         t.link("", "", [&] { t.t("e"); });
       },
       "[s](<a b>)[p](f\\(x\\))[e]()",
       "<p><a href=\"a%20b\">s</a><a href=\"f(x)\">p</a><a href=\"\">e</a></p>"},
      {"code spans: backtick runs, padding",
       [](Tree& t) {
         // The delimiter is the shortest backtick run the content lacks. "`" needs "``" and
         // padding spaces because it starts with a backtick; "x `` y" has no single backtick, so
         // one backtick suffices. Empty content and two spaces are both written as two spaces
         // between single backticks: CommonMark strips no padding from content that is only
         // spaces, so both render as a two-space code element.
         t.icode("a");
         t.sp();
         t.icode("`");
         t.sp();
         t.icode("x `` y");
         t.sp();
         t.icode("");
         t.sp();
         t.icode("  ");
       },
       "`a` `` ` `` `x `` y` `  ` `  `",
       "<p><code>a</code> <code>`</code> <code>x `` y</code> <code>  </code> <code>  </code></p>"},
      {"code spans take the shortest run their text lacks: GitHub opens none longer than 80",
       [](Tree& t) {
         // The first content contains a run of 80 backticks but no single backtick, so single
         // backticks delimit it. The second contains runs of one, two and three, so a run of four
         // is chosen, with padding because the content starts with a backtick.
         t.icode("[" + std::string(80, '`') + "](i)");
         t.sp();
         t.icode("` `` ```");
       },
       "`[" + std::string(80, '`') + "](i)` ```` ` `` ``` ````",
       "<p><code>[" + std::string(80, '`') + "](i)</code> <code>` `` ```</code></p>"},
      {"math keeps its text and dollars",
       [](Tree& t) {
         // The extra true argument gives the doubled "$$" delimiters. The row gives no HTML, since
         // cmark-gfm has no math extension to check meaning against.
         t.math("a_1");
         t.sp();
         t.math("x", true);
       },
       "$a_1$ $$x$$"},
      {"raw inline: markdown and html pass, others drop",
       [](Tree& t) {
         // Of the three raw inlines, html and markdown content is copied byte for byte, and the
         // tex one disappears and is counted once as raw-dropped.
         t.iraw("html", "<kbd>k</kbd>");
         t.iraw("tex", "\\x");
         t.iraw("markdown", "*m*");
       },
       "<kbd>k</kbd>*m*", "", "raw-dropped:1"},
      {"styling dropped, text kept; citation and extension keep their text",
       [](Tree& t) {
         // Underline and superscript lose their styling but keep their text, which accounts for
         // style-dropped:2. Citation and the extension fall back to their children, each counted
         // under its own tag.
         t.underline([&] { t.t("u"); });
         t.sup([&] { t.t("2"); });
         t.citation([&] { t.t("(Doe)"); });
         t.inlineExtension([&] { t.t("fb"); });
       },
       "u2(Doe)fb", "", "style-dropped:2 extension-fallback:1 citation-dropped:1"},
      {"soft and hard breaks",
       [](Tree& t) {
         // The expected bytes put a plain line feed between a and b, and a backslash followed by a
         // line feed between b and c. The oracle reads these as a space and a <br />.
         t.t("a");
         t.sb();
         t.t("b");
         t.hb();
         t.t("c");
       },
       "a\nb\\\nc", "<p>a b<br />c</p>"},
      {"breaks at the end of a paragraph would leave a stray backslash",
       [](Tree& t) {
         // Both calls after the final text vanish. Keeping the backslash form at the end of a
         // paragraph would leave a literal backslash, because CommonMark gives no hard break at
         // the end of a block.
         t.t("a");
         t.hb();
         t.sb();
       },
       "a", "<p>a</p>"},
      {"a soft break on an empty line would end the paragraph",
       [](Tree& t) {
         // The leading call is dropped, since a line feed before any text would leave an empty
         // first line. The trailing pair collapses into a single backslash line break between a
         // and b.
         t.sb();
         t.t("a");
         t.hb();
         t.sb();
         t.t("b");
       },
       "a\\\nb", "<p>a<br />b</p>"},
      {"spaces before a soft break would make a hard break",
       [](Tree& t) {
         // Two spaces before a line end would make a CommonMark hard break, so the expected "a\nb"
         // keeps the line end and drops both spaces.
         t.tn("a");
         t.sp();
         t.sp();
         t.sb();
         t.t("b");
       },
       "a\nb", "<p>a b</p>"},
      {"leading spaces would make an indented code block",
       [](Tree& t) {
         // Five leading spaces are dropped entirely. Four or more at the start of a paragraph's
         // first line would open an indented code block instead.
         for (int i = 0; i < 5; ++i) t.sp();
         t.t("x");
       },
       "x", "<p>x</p>"},
  });
}

TEST(MarkdownInlines, EscapingGolden) {
  runParagraphs({
      {"always-escaped bytes",
       [](Tree& t) { t.t("a*b [c] `d` <e> \\f"); },
       "a\\*b \\[c\\] \\`d\\` \\<e> \\\\f", "<p>a*b [c] `d` &lt;e&gt; \\f</p>"},
      {"line-start bytes, and the same bytes mid-line",
       [](Tree& t) {
         // Each line's leading marker is escaped, while the same "-" in the middle of the first
         // line is left alone. Only a line start can begin a list, heading or block quote.
         t.t("- a - b");
         t.sb();
         t.t("# c");
         t.sb();
         t.t("+ d");
         t.sb();
         t.t("> e");
       },
       "\\- a - b\n\\# c\n\\+ d\n\\> e", "<p>- a - b # c + d &gt; e</p>"},
      {"a number then a period or paren at the line start",
       [](Tree& t) {
         // "1." at a line start is escaped on its period, "2)" in the middle of the line is not
         // touched, and "12)" on the next line has its parenthesis escaped because it starts that
         // line.
         t.t("1. one 2) two");
         t.sb();
         t.t("12) x");
       },
       "1\\. one 2) two\n12\\) x", "<p>1. one 2) two 12) x</p>"},
      {"a long number then a period or paren at the line start",
       [](Tree& t) {
         // The digit run is escaped at its terminating character whatever its length: seven digits
         // and fourteen digits are both written with the backslash.
         t.t("1234567. a");
         t.sb();
         t.t("12345678901234)");
       },
       "1234567\\. a\n12345678901234\\)", "<p>1234567. a 12345678901234)</p>"},
      {"underscores inside a word stay, at its edges are escaped",
       [](Tree& t) { t.t("snake_case _edge_ a_"); }, "snake_case \\_edge\\_ a\\_",
       "<p>snake_case _edge_ a_</p>"},
      {"ampersand before a reference shape",
       [](Tree& t) { t.t("&amp; &#35; & &x"); }, "\\&amp; \\&#35; & &x", "<p>&amp;amp; &amp;#35; &amp; &amp;x</p>"},
      {"bang before a bracket in one node",
       [](Tree& t) { t.t("![x]"); }, "\\!\\[x\\]", "<p>![x]</p>"},
  });
}

// Every printable ASCII byte at the start, middle and end of words of the
// lengths around the eight- and sixteen-byte blocks short words are checked
// in, and beside multi-byte characters, each word on a line of its own:
// cmark-gfm reads every one back literally.
TEST(MarkdownInlines, EveryByteInShortWordsStaysLiteral) {
  // Each word is written with its own line end after it, so every word is at a line start as well
  // as at a line end. That exercises the line-start escapes as well as the in-word ones.
  for (const std::string filler : {"x", "\xc3\xa9"}) {
    // length counts filler slots, not bytes. With the multi-byte filler a word of length 9 holds
    // one ASCII byte and eight multi-byte characters.
    for (size_t length : {1, 2, 7, 8, 9, 15, 16, 17}) {
      SCOPED_TRACE(filler + std::to_string(length));
      std::vector<std::string> words;
      // Covers 0x21 through 0x7E: the 94 printable non-space ASCII bytes, three positions each, so
      // 282 words per filler and length.
      for (char c = 0x21; c < 0x7F; ++c) {
        // For length 1 all three positions are 0, and for length 2 they are 0, 1 and 1. Short
        // lengths therefore repeat words, which does no harm to a literal-text check.
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
          std::string word;
          // The word is length slots long, holding c at slot at and the filler everywhere else.
          // With filler "x", length 7 and at 3, "#" gives "xxx#xxx".
          for (size_t k = 0; k < length; ++k) word += k == at ? std::string(1, c) : filler;
          words.push_back(word);
        }
      }
      auto tree = makeTree();
      Tree& t = *tree;
      // The expected HTML is built alongside the tree: one paragraph, with the words joined by
      // single spaces where the markdown has line ends.
      std::string html = "<p>";
      t.para([&] {
        for (const std::string& word : words) {
          t.t(word);
          t.sb();
          // html starts as "<p>", which is 3 bytes, so a size above 3 means a word is already
          // present and a separating space is needed.
          if (html.size() > 3) html += ' ';
          for (char c : word) {
            // Only these four characters are replaced by references in the expected text. Every
            // other byte, the apostrophe and backslash included, must come back from cmark-gfm
            // unchanged.
            switch (c) {
              case '&': html += "&amp;"; break;
              case '<': html += "&lt;"; break;
              case '>': html += "&gt;"; break;
              case '"': html += "&quot;"; break;
              default: html += c;
            }
          }
        }
      });
      Written w = writeTree(t);
      ASSERT_TRUE(w.status.ok());
      EXPECT_EQ(squashHtml(renderGfm(w.markdown)), html + "</p>");
    }
  }
}

// The writer's mended faults, each checked against cmark-gfm.
TEST(MarkdownInlines, MendedEscapingFaults) {
  runParagraphs({
      {"a line of tildes would open a code fence",
       [](Tree& t) {
         // On a line of its own, "~~~" would open a fenced code block. Escaping every tilde keeps
         // it text and also keeps it from pairing as strikethrough.
         t.t("~~~");
         t.sb();
         t.t("after");
       },
       "\\~\\~\\~\nafter", "<p>~~~ after</p>"},
      {"tildes in text would strike through",
       [](Tree& t) { t.t("~~x~~ and ~y~"); }, "\\~\\~x\\~\\~ and \\~y\\~", "<p>~~x~~ and ~y~</p>"},
      {"a line of equals signs would make a setext heading",
       [](Tree& t) {
         // Escaping only the first "=" is enough for CommonMark to stop reading the line as a
         // setext underline for "title".
         t.t("title");
         t.sb();
         t.t("===");
       },
       "title\n\\===", "<p>title ===</p>"},
      {"markers after up to three leading spaces still start blocks",
       [](Tree& t) {
         // With one leading space a marker still opens a block, so the space is kept and the
         // marker is escaped. For "1." the period is escaped, not the digit.
         t.t("a");
         t.sb();
         t.sp();
         t.t("# x");
         t.sb();
         t.sp();
         t.t("- y");
         t.sb();
         t.sp();
         t.t("1. z");
       },
       "a\n \\# x\n \\- y\n 1\\. z", "<p>a # x - y 1. z</p>"},
      {"a leading space before a heading marker on the first line",
       [](Tree& t) {
         // On the first line the leading space is dropped entirely, yet the "#" is still escaped.
         // The paragraph's first line can start a heading just as later lines can.
         t.sp();
         t.t("# x");
       },
       "\\# x", "<p># x</p>"},
      {"emphasis inside a word uses asterisks",
       [](Tree& t) {
         // An underscore cannot open or close emphasis inside a word in CommonMark, so emphasis
         // between letters is written with asterisks.
         t.t("foo");
         t.em([&] { t.t("bar"); });
         t.t("baz");
       },
       "foo*bar*baz", "<p>foo<em>bar</em>baz</p>"},
      {"emphasis closing before a word uses asterisks",
       [](Tree& t) {
         // "_x_y" would not close before the letter, so the closer that touches a word switches to
         // asterisks.
         t.em([&] { t.t("x"); });
         t.t("y");
       },
       "*x*y", "<p><em>x</em>y</p>"},
      {"emphasis between words keeps underscores",
       [](Tree& t) {
         // With a space before and a period after, underscores are valid here, and the writer
         // keeps its default delimiter.
         t.t("a ");
         t.em([&] { t.t("b"); });
         t.t(".");
       },
       "a _b_.", "<p>a <em>b</em>.</p>"},
      {"a bang ending a text node before a link",
       [](Tree& t) {
         // A "!" that ends a text node directly before a link would turn that link into an image,
         // so the bang is escaped even though it sits in a different node.
         t.t("Wow!");
         t.link("u", "", [&] { t.t("l"); });
       },
       "Wow\\![l](u)", "<p>Wow!<a href=\"u\">l</a></p>"},
      {"angle brackets and line feeds in a destination",
       [](Tree& t) { t.link("a <b>\nc", "", [&] { t.t("l"); }); }, "[l](<a \\<b\\>%0Ac>)",
       "<p><a href=\"a%20%3Cb%3E%0Ac\">l</a></p>"},
      {"a backslash ending a destination or a title",
       [](Tree& t) {
         // A backslash at the end of a destination or title is doubled. Otherwise it would escape
         // the closing quote, parenthesis or angle bracket that follows.
         t.link("c:\\dir\\", "ends\\", [&] { t.t("l"); });
         t.link("x y\\", "", [&] { t.t("m"); });
       },
       "[l](c:\\\\dir\\\\ \"ends\\\\\")[m](<x y\\\\>)",
       "<p><a href=\"c:%5Cdir%5C\" title=\"ends\\\">l</a><a href=\"x%20y%5C\">m</a></p>"},
      {"a title with line feeds and a blank line stays one link",
       [](Tree& t) { t.link("u", "a\n\nb", [&] { t.t("l"); }); }, "[l](u \"a&#10;&#10;b\")",
       "<p><a href=\"u\" title=\"a  b\">l</a></p>"},  // squashed: the title holds two line feeds
      {"a link inside a link keeps its text only",
       [](Tree& t) {
         // Links cannot nest in CommonMark, so the inner link contributes only its text "b". The
         // outer title "<t>" is written unescaped inside double quotes.
         t.link("outer", "<t>", [&] {
           t.t("a");
           t.link("inner", "", [&] { t.t("b"); });
         });
       },
       "[ab](outer \"<t>\")", "<p><a href=\"outer\" title=\"&lt;t&gt;\">ab</a></p>"},
      {"strikethrough inside strikethrough would open a fence at a line start",
       [](Tree& t) { t.strike([&] { t.strike([&] { t.t("x"); }); }); }, "~~x~~", "<p><del>x</del></p>"},
      {"a colon or a parenthesis after a note reference would make it a definition or a link",
       [](Tree& t) {
         // note returns the number that the later reference reuses. The definition "[^1]: n" is
         // appended after a blank line at the end of the output. The colon after the first
         // reference and the parenthesis after the second are escaped.
         uint32_t n = t.note([&] { t.para([&] { t.t("n"); }); });
         t.t(": said");
         t.noteRef(n);
         t.t("(x)");
       },
       "[^1]\\: said[^1]\\(x)\n\n[^1]: n",
       "<p><sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup>: said<sup "
       "class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1-2\" data-footnote-ref>1</a></sup>(x)</p><section "
       "class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\"><p>n <a href=\"#fnref-1\" class=\"footnote-backref\" "
       "data-footnote-backref aria-label=\"Back to content\">↩</a> <a href=\"#fnref-1-2\" "
       "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩<sup "
       "class=\"footnote-ref\">2</sup></a></p></li></ol></section>"},
      {"adjacent code inlines are one span",
       [](Tree& t) {
         // Adjacent code inlines are merged into one code span. Because the merged text contains
         // single backticks, double backticks with padding are used. The underline around the last
         // piece is dropped and counted.
         t.icode("`tick`");
         t.icode("<t>");
         t.underline([&] { t.icode("u"); });
       },
       "`` `tick`<t>u ``", "<p><code>`tick`&lt;t&gt;u</code></p>", "style-dropped:1"},
      {"a line feed inside code or math stays on the line",
       [](Tree& t) {
         // A line feed inside code or math is written as a space. A real line end there could let
         // "# b" or "- y" begin a block on the next line.
         t.icode("a\n# b");
         t.sp();
         t.math("x\n- y");
       },
       "`a # b` $x - y$", "<p><code>a # b</code> $x - y$</p>"},
      {"a reference in a title reads as written",
       [](Tree& t) { t.link("u", "&copy; & &#1;", [&] { t.t("l"); }); }, "[l](u \"&amp;copy; & &amp;#1;\")",
       "<p><a href=\"u\" title=\"&amp;copy; &amp; &amp;#1;\">l</a></p>"},
      {"a tag alone first on a line of its own would start an HTML block",
       [](Tree& t) {
         // A tag that opens a line is prefixed with a numeric reference that cmark-gfm renders as
         // a space, as the expected HTML shows. The last "<b>" line is left bare: a type 7 HTML
         // block cannot interrupt a paragraph in CommonMark.
         t.iraw("html", "<span>");
         t.sb();
         t.em([&] { t.t("text"); });
         t.sb();
         t.iraw("html", "<div>");
         t.t("x");
         t.sb();
         t.iraw("html", "<b>");
       },
       "&#32;<span>\n_text_\n&#32;<div>x\n<b>", "<p> <span><em>text</em> <div>x<b></p>"},
      {"a line of raw HTML that would underline the lines above or start a block",
       [](Tree& t) {
         // Continuation lines inside the raw tag that could underline or start a block are
         // indented four spaces. Within a paragraph that indentation cannot open an indented code
         // block, and it keeps the lines from acting as markers. The final line starts with a
         // letter and stays unindented.
         t.t("x ");
         t.iraw("html", "<a title=\"y\n--\n=\n- q\n> r\nz\">");
         t.t("w");
       },
       "x <a title=\"y\n    --\n    =\n    - q\n    > r\nz\">w", "<p>x <a title=\"y -- = - q > r z\">w</p>"},
      {"a line inside a tag that would start a block", [](Tree& t) { t.iraw("html", "<a\ntitle\n=\n\"v\"\n>"); },
       "<a\ntitle\n    =\n\"v\"\n    >", "<p><a title = \"v\" ></p>"},
      {"an image whose description begins with a circumflex",
       [](Tree& t) { t.image("i.png", "", [&] { t.t("^y"); }); }, "![\\^y](i.png)",
       "<p><img src=\"i.png\" alt=\"^y\" /></p>"},
      {"U+FEFF first in the output would read as a byte order mark",
       [](Tree& t) { t.t("\xEF\xBB\xBF- a \xEF\xBB\xBF"); }, "&#xFEFF;- a \xEF\xBB\xBF",
       "<p>\xEF\xBB\xBF- a \xEF\xBB\xBF</p>"},
      {"emphasis between a word and punctuation: the word's character is written as a reference",
       [](Tree& t) {
         // A delimiter between a word character and punctuation is not flanking on its word side.
         // The writer therefore writes the neighbouring word character as a numeric reference,
         // which cmark-gfm renders as the original character, as the expected HTML shows.
         t.t("x");
         t.em([&] { t.link("u", "", [&] { t.t("a"); }); });
         t.t("y ");
         t.strong([&] { t.t("Note:"); });
         t.t("text ");
         t.t("\xE4\xB8\xAD");
         t.strike([&] { t.t("\xE3\x80\x8C" "a" "\xE3\x80\x8D"); });
         t.t("\xE6\x96\x87 ");
         t.strong([&] { t.em([&] { t.t("(a)"); }); });
         t.t("z");
       },
       "&#120;*[a](u)*&#121; **Note:**&#116;ext &#20013;~~\xE3\x80\x8C" "a" "\xE3\x80\x8D~~&#25991; "
       "***(a)***&#122;",
       "<p>x<em><a href=\"u\">a</a></em>y <strong>Note:</strong>text \xE4\xB8\xAD<del>\xE3\x80\x8C" "a"
       "\xE3\x80\x8D</del>\xE6\x96\x87 <em><strong>(a)</strong></em>z</p>"},
      {"an address right after such a closer keeps its first character",
       [](Tree& t) {
         // When an address follows such a closer, its first character cannot become a reference
         // without breaking the address. The expected bytes instead write the address as an
         // explicit link or an angle-bracket autolink.
         t.strong([&] { t.t("Note:"); });
         t.t("www.example.com ");
         t.strong([&] { t.t("Mail:"); });
         t.t("me@example.com ");
         t.em([&] { t.t("https://a.b/~c"); });
         t.t("y");
       },
       "**Note:**[www.example.com](http://www.example.com) **Mail:**<me@example.com> *<https://a.b/~c>*&#121;",
       "<p><strong>Note:</strong><a href=\"http://www.example.com\">www.example.com</a> <strong>Mail:</strong><a "
       "href=\"mailto:me@example.com\">me@example.com</a> <em><a href=\"https://a.b/~c\">https://a.b/~c</a></em>y</p>"},
      {"pipes never open a table from text",
       [](Tree& t) {
         // Every pipe is escaped, so the second line can never be taken as a delimiter row that
         // would turn both lines into a table.
         t.t("|a|b|");
         t.sb();
         t.t("|-|-|");
       },
       "\\|a\\|b\\|\n\\|-\\|-\\|", "<p>|a|b| |-|-|</p>"},
  });
}

// GitHub makes a link of every URL, "www." host name and e-mail address in
// running text: each must link to exactly the address it shows, however
// the text around it is escaped.
TEST(MarkdownInlines, AddressesInTextLinkToThemselves) {
  runParagraphs({
      {"an address that needs no escape stays as it is",
       [](Tree& t) { t.t("see https://example.com/a?b=1#c, www.example.org. or me@example.com!"); },
       "see https://example.com/a?b=1#c, www.example.org. or me@example.com!",
       "<p>see <a href=\"https://example.com/a?b=1#c\">https://example.com/a?b=1#c</a>, <a "
       "href=\"http://www.example.org\">www.example.org</a>. or <a href=\"mailto:me@example.com\">me@example.com</a>!</p>"},
      {"a tilde in a path",
       [](Tree& t) { t.t("Home page: https://example.com/~joe/index.html"); },
       "Home page: <https://example.com/~joe/index.html>",
       "<p>Home page: <a href=\"https://example.com/~joe/index.html\">https://example.com/~joe/index.html</a></p>"},
      {"an underscore before a parenthesis",
       [](Tree& t) { t.t("https://de.wikipedia.org/wiki/G\u00f6del_(Begriff)"); },
       "<https://de.wikipedia.org/wiki/G\u00f6del_(Begriff)>",
       "<p><a href=\"https://de.wikipedia.org/wiki/G%C3%B6del_(Begriff)\">https://de.wikipedia.org/wiki/"
       "G\u00f6del_(Begriff)</a></p>"},
      {"brackets around a URL: the closing one is the link's, as GitHub reads the text",
       [](Tree& t) { t.t("[https://bugs.example.org/]"); }, "\\[<https://bugs.example.org/]>",
       "<p>[<a href=\"https://bugs.example.org/%5D\">https://bugs.example.org/]</a></p>"},
      {"a hard break after a URL in parentheses",
       [](Tree& t) {
         // The URL is wrapped in angle brackets so that the closing parenthesis and the backslash
         // of the line break stay outside it.
         t.t("(https://github.com/someone)");
         t.hb();
         t.t("next");
       },
       "(<https://github.com/someone>)\\\nnext",
       "<p>(<a href=\"https://github.com/someone\">https://github.com/someone</a>)<br />next</p>"},
      {"a hard break after a space after a URL",
       [](Tree& t) {
         // The space after the URL is dropped before the backslash line break. The angle brackets
         // keep the final period outside the link, where cmark-gfm's extension would also have
         // trimmed it.
         t.t("see http://www.gnu.org/licenses/.");
         t.sp();
         t.hb();
         t.t("next");
       },
       "see <http://www.gnu.org/licenses/>.\\\nnext",
       "<p>see <a href=\"http://www.gnu.org/licenses/\">http://www.gnu.org/licenses/</a>.<br />next</p>"},
      {"a mail link in angle brackets, as a reader makes it of <<address>>",
       [](Tree& t) {
         // The text "<" is escaped but the ">" after the link is not; only an unescaped "<" could
         // start an autolink or raw HTML here.
         t.strong([&] { t.t("Name"); });
         t.sp();
         t.t("<");
         t.link("mailto:someone@example.com", "", [&] { t.t("someone@example.com"); });
         t.t(">");
       },
       "**Name** \\<[someone@example.com](mailto:someone@example.com)>",
       "<p><strong>Name</strong> &lt;<a href=\"mailto:someone@example.com\">someone@example.com</a>&gt;</p>"},
      {"an address in doubled angle brackets in text",
       [](Tree& t) { t.t("**Name** <<someone@example.com>>"); },
       "\\*\\*Name\\*\\* \\<\\<someone@example.com>>",
       "<p>**Name** &lt;&lt;<a href=\"mailto:someone@example.com\">someone@example.com</a>&gt;&gt;</p>"},
      {"escapes before and after an address stay outside it",
       [](Tree& t) { t.t("*https://example.com/a* _me@example.com ~www.example.com~"); },
       "\\*<https://example.com/a>\\* \\_me@example.com \\~[www.example.com](http://www.example.com)\\~",
       "<p>*<a href=\"https://example.com/a\">https://example.com/a</a>* <a href=\"mailto:_me@example.com\">_me@"
       "example.com</a> ~<a href=\"http://www.example.com\">www.example.com</a>~</p>"},
      {"a URL before an angle bracket, and an entity-like end",
       [](Tree& t) { t.t("https://example.com/a<b https://example.com/?q=1&amp;r=2 https://example.com/x&amp;"); },
       "<https://example.com/a>\\<b [https://example.com/?q=1\\&amp;r=2](https://example.com/?q=1&amp;amp;r=2) "
       "<https://example.com/x>\\&amp;",
       "<p><a href=\"https://example.com/a\">https://example.com/a</a>&lt;b <a "
       "href=\"https://example.com/?q=1&amp;amp;r=2\">https://example.com/?q=1&amp;amp;r=2</a> <a "
       "href=\"https://example.com/x\">https://example.com/x</a>&amp;amp;</p>"},
      {"what GitHub refuses stays text",
       [](Tree& t) { t.t("https://host_name.example_org/ www.a_b.c_d http://"); },
       "https\\://host_name.example_org/ www\\.a_b.c_d http://",
       "<p>https://host_name.example_org/ www.a_b.c_d http://</p>"},
      {"a URL right beside other text of the paragraph",
       [](Tree& t) {
         // All three underlines are dropped and counted. The URL is wrapped in angle brackets so
         // the "/more" that follows directly is not absorbed into it.
         t.t("x");
         t.underline([&] { t.t("https://example.com"); });
         t.underline([&] { t.t("/more"); });
         t.sp();
         t.em([&] { t.t("www.example.com"); });
         t.sp();
         t.t("me@example.com");
         t.underline([&] { t.t("y"); });
       },
       "x<https://example.com>/more _[www.example.com](http://www.example.com)_ <me@example.com>y",
       "<p>x<a href=\"https://example.com\">https://example.com</a>/more <em><a "
       "href=\"http://www.example.com\">www.example.com</a></em> <a href=\"mailto:me@example.com\">me@example.com</a>y</p>",
       "style-dropped:3"},
      {"an address before a note, code or emphasis, and inside emphasis",
       [](Tree& t) {
         // No HTML is given here. The expected bytes show each address bracketed away from the
         // note reference, the code span and the emphasis delimiters.
         t.t("https://example.com");
         t.note([&] { t.para([&] { t.t("n"); }); });
         t.sp();
         t.t("me@example.com");
         t.icode("c");
         t.sp();
         t.em([&] { t.t("https://example.com/b"); });
         t.sp();
         t.t("end");
       },
       "<https://example.com>[^1] <me@example.com>`c` _<https://example.com/b>_ end\n\n[^1]: n"},
      {"blanks at the end of emphasis move out past its closer",
       [](Tree& t) {
         // The space at the end of the dropped underline inside the emphasis is moved past the
         // emphasis closer and written before "x".
         t.em([&] {
           t.underline([&] {
             t.t("https://example.com");
             t.sp();
           });
         });
         t.t("x");
       },
       "_<https://example.com>_ x", "<p><em><a href=\"https://example.com\">https://example.com</a></em> x</p>",
       "style-dropped:1"},
      {"CJK text around a URL: GitHub's scan stops only at white space or \"<\"",
       [](Tree& t) { t.t("\xe7\xbd\x91\xe5\x9d\x80https://example.com/\xe3\x80\x82\xe5\x90\x8e"); },
       "\xe7\xbd\x91\xe5\x9d\x80https://example.com/\xe3\x80\x82\xe5\x90\x8e",
       "<p>\xe7\xbd\x91\xe5\x9d\x80<a href=\"https://example.com/%E3%80%82%E5%90%8E\">https://example.com/"
       "\xe3\x80\x82\xe5\x90\x8e</a></p>"},
      {"inside a link's text no link is made",
       [](Tree& t) { t.link("https://example.org/", "", [&] { t.t("https://example.com/~a www.example.com"); }); },
       "[https://example.com/\\~a www.example.com](https://example.org/)",
       "<p><a href=\"https://example.org/\">https://example.com/~a www.example.com</a></p>"},
  });
}

// The same where the rendering is a heading, a table cell, a line of a
// line block or a definition term.
TEST(MarkdownInlines, AddressesInOtherBlocksLinkToThemselves) {
  // A local row type for blocks other than paragraphs. It has no degradations field, and the loop
  // below requires HTML for every row.
  struct Case {
    const char* name;
    std::function<void(Tree&)> fill;
    std::string markdown;
    std::string html;
  };
  const Case cases[] = {
      {"heading", [](Tree& t) { t.heading(2, [&] { t.t("See https://example.com/~a and https://example.com"); }); },
       "## See <https://example.com/~a> and https://example.com",
       "<h2>See <a href=\"https://example.com/~a\">https://example.com/~a</a> and <a "
       "href=\"https://example.com\">https://example.com</a></h2>"},
      {"table cells",
       [](Tree& t) {
         // Cells are padded to the widest entry in their column. The escaped "\\|" inside the
         // autolink brackets stops the table from splitting the cell, and cmark-gfm still gives
         // href %7C.
         t.table({}, [&] {
           t.head([&] {
             t.row([&] {
               t.textCell("a");
               t.textCell("b");
             });
           });
           t.tbody([&] {
             t.row([&] {
               t.textCell("https://example.com/a|b");
               t.textCell("www.example.com");
             });
           });
         });
       },
       "| a                          | b               |\n| -------------------------- | --------------- |\n"
       "| <https://example.com/a\\|b> | www.example.com |",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td><a "
       "href=\"https://example.com/a%7Cb\">https://example.com/a|b</a></td><td><a "
       "href=\"http://www.example.com\">www.example.com</a></td></tr></tbody></table>"},
      {"line block",
       [](Tree& t) {
         t.lineBlock([&] {
           t.line([&] { t.t("https://example.com"); });
           t.line([&] { t.t("www.example.com"); });
         });
       },
       "<https://example.com>\\\n[www.example.com](http://www.example.com)",
       "<p><a href=\"https://example.com\">https://example.com</a><br /><a "
       "href=\"http://www.example.com\">www.example.com</a></p>"},
      {"definition term",
       [](Tree& t) {
         t.dl([&] {
           t.entry([&] {
             t.term([&] { t.t("me@example.com"); });
             t.body([&] { t.para([&] { t.t("d"); }); });
           });
         });
       },
       "**<me@example.com>**\n\nd",
       "<p><strong><a href=\"mailto:me@example.com\">me@example.com</a></strong></p><p>d</p>"},
  };
  // Unlike runParagraphs, no paragraph is opened here: each fill builds its own block at the top
  // level of the tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    c.fill(*tree);
    Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok());
    EXPECT_EQ(w.markdown, c.markdown + "\n");
    EXPECT_EQ(squashHtml(renderGfm(w.markdown)), c.html);
  }
}

TEST(MarkdownInlines, SingleLineAndCellModes) {
  // Headings from level 3 on and definition terms are single-line: breaks
  // become spaces and "|" is still escaped (a heading is never a table row).
  auto tree = makeTree();
  Tree& t = *tree;
  // The same content as a paragraph would keep its line ends. At heading level 3, the expected
  // bytes show every break written as one space.
  t.heading(3, [&] {
    t.t("a");
    t.sb();
    t.t("b|c");
    t.hb();
    t.icode("x|y");
  });
  // The term's leading and trailing spaces are dropped inside the "**" wrapper. A space next to
  // the delimiters would stop it from opening or closing.
  t.dl([&] {
    t.entry([&] {
      t.term([&] {
        t.sp();
        t.t("term");
        t.sp();
      });
    });
  });
  Written w = writeTree(t);
  // "|" is escaped in the text but left as is inside the code span, where a backslash would be
  // kept literally.
  EXPECT_EQ(w.markdown, "### a b\\|c `x|y`\n\n**term**\n");
  EXPECT_EQ(squashHtml(renderGfm(w.markdown)), "<h3>a b|c <code>x|y</code></h3><p><strong>term</strong></p>");
}

// Spans whose delimiters touch: where one closes as the next opens, or
// where formatting changes inside a word, as word processors' runs do.
TEST(MarkdownInlines, TouchingDelimitersReadAsMeant) {
  runParagraphs({
      {"bold italics then a letter",
       [](Tree& t) {
         // The outer strong and inner em become "***", and the closing run touches the letter b.
         // cmark-gfm nests them the other way round, which the check accepts.
         t.strong([&] { t.em([&] { t.t("a"); }); });
         t.t("b");
       },
       "***a***b", "<p><em><strong>a</strong></em>b</p>"},
      {"bold italics then italics inside a word",
       [](Tree& t) {
         t.t("x");
         t.strong([&] { t.em([&] { t.t("a"); }); });
         t.em([&] { t.t("b"); });
         t.t("c");
       },
       "x***a****b*c", "<p>x<em><strong>a</strong></em><em>b</em>c</p>"},
      {"a word then bold italics",
       [](Tree& t) {
         t.t("x");
         t.strong([&] {
           t.em([&] { t.t("a"); });
           t.sp();
           t.t("b");
         });
       },
       "x***a* b**", "<p>x<strong><em>a</em> b</strong></p>"},
      {"bold italics then bold italics",
       [](Tree& t) {
         // Two adjacent strong-emphasis spans are merged into a single span around "ab". Closing
         // and reopening between the letters would produce delimiter runs cmark-gfm pairs
         // differently.
         t.strong([&] { t.em([&] { t.t("a"); }); });
         t.strong([&] { t.em([&] { t.t("b"); }); });
       },
       "**_ab_**", "<p><strong><em>ab</em></strong></p>"},
      {"bold then bold, struck then struck, italics then italics",
       [](Tree& t) {
         t.strong([&] { t.t("a"); });
         t.strong([&] { t.t("b"); });
         t.sp();
         t.strike([&] { t.t("c"); });
         t.strike([&] { t.t("d"); });
         t.sp();
         t.em([&] { t.t("e"); });
         t.em([&] { t.t("f"); });
       },
       "**ab** ~~cd~~ _ef_", "<p><strong>ab</strong> <del>cd</del> <em>ef</em></p>"},
      {"italics then strikethrough, and back",
       [](Tree& t) {
         // Italics switches to asterisks here, because its delimiters touch the tildes directly
         // and underscores would not be flanking there.
         t.em([&] { t.t("a"); });
         t.strike([&] { t.t("b"); });
         t.em([&] { t.t("c"); });
       },
       "*a*~~b~~*c*", "<p><em>a</em><del>b</del><em>c</em></p>"},
      {"bold italics then strikethrough",
       [](Tree& t) {
         t.strong([&] { t.em([&] { t.t("a"); }); });
         t.strike([&] { t.t("b"); });
       },
       "***a***~~b~~", "<p><em><strong>a</strong></em><del>b</del></p>"},
      {"italics closing before a space that opens a struck span",
       [](Tree& t) {
         t.em([&] { t.t("a"); });
         t.strike([&] {
           t.sp();
           t.t("b");
         });
       },
       "_a_ ~~b~~", "<p><em>a</em> <del>b</del></p>"},
  });
}

// Random paragraphs as word processors hold them: runs of words, each run
// bold, italic, struck through or any mix of these, nested as the run
// readers nest them (strong outside emphasis outside strikethrough, spans
// kept open while the next run keeps their format). cmark-gfm must read
// back every character with the formatting its run gave it; delimiters
// that touch (one span closing where the next opens, or inside a word) are
// where this goes wrong. A run changes its format inside a word one time in
// four. One shape still reads wrong, about once in 700 such paragraphs and
// never in these seeds: strong emphasis that opens with emphasis and holds
// more emphasis beginning inside a word, where "***" and a lone "*" pair up
// as CommonMark's rule of three allows.
class RandomRuns {
 public:
  // Bit flags, so one byte holds any mix of the three formats; 7 means all three at once.
  enum : uint8_t { kStrong = 1, kEm = 2, kDel = 4 };
  // One visible character with the formats around it. The Markdown writer and cmark-gfm's HTML are
  // both reduced to sequences of these and then compared.
  struct Char {
    char c;
    uint8_t flags;
  };

  // Keeps a reference to the tree, which must outlive this object. A fixed seed makes std::mt19937
  // produce the same paragraph on every run.
  RandomRuns(Tree& t, uint32_t seed) : t_(t), rng_(seed) {}

  // Builds one paragraph of 1 to 7 runs with no span open. The characters it returns are squeezed
  // just as read's output is, so the two sides compare like for like.
  std::vector<Char> paragraph() {
    std::vector<Char> expected;
    t_.para([&] { runs(0, 0, pick(1, 7), expected); });
    return squeeze(expected);
  }

  // The characters of cmark-gfm's HTML with the formatting around each.
  static std::vector<Char> read(std::string_view html) {
    std::vector<Char> out;
    int em = 0, strong = 0, del = 0;
    // Walks the HTML one byte at a time. A tag only changes the nesting counters, and every other
    // byte or reference becomes one Char carrying the formats in force at that point.
    for (size_t i = 0; i < html.size();) {
      if (html[i] == '<') {
        const size_t end = html.find('>', i);
        const std::string_view tag = html.substr(i, end + 1 - i);
        const int step = tag[1] == '/' ? -1 : 1;
        // Strips the angle brackets and any slash. For "</del>" (size 6), step is -1 and the name
        // is substr(2, 3), "del"; tags such as "p" match none of the three and leave the counters
        // as they are.
        const std::string_view name = tag.substr(step < 0 ? 2 : 1, tag.size() - (step < 0 ? 3 : 2));
        if (name == "em") em += step;
        if (name == "strong") strong += step;
        if (name == "del") del += step;
        i = end + 1;
        continue;
      }
      char c = html[i++];
      if (c == '&') {
        const size_t end = html.find(';', i);
        const std::string_view entity = html.substr(i, end - i);
        // Only the four references cmark-gfm writes are decoded. Any other reference becomes "?"
        // and will show up as a mismatch.
        c = entity == "amp" ? '&' : entity == "lt" ? '<' : entity == "gt" ? '>' : entity == "quot" ? '"' : '?';
        i = end + 1;
      }
      const uint8_t flags = (em > 0 ? kEm : 0) | (strong > 0 ? kStrong : 0) | (del > 0 ? kDel : 0);
      // A line feed in the HTML counts as a space, matching the single space that squeeze keeps
      // between words.
      out.push_back(Char{c == '\n' ? ' ' : c, flags});
    }
    return squeeze(out);
  }

  // Writes a brace group each time the formats change. A bold "a" then a plain "b" reads
  // "{b}a{}b", which makes the failure message show exactly where the formats diverge.
  static std::string describe(const std::vector<Char>& chars) {
    std::string out;
    uint8_t open = 0;
    for (const Char& c : chars) {
      if (c.flags != open) {
        out += "{";
        if (c.flags & kStrong) out += "b";
        if (c.flags & kEm) out += "i";
        if (c.flags & kDel) out += "s";
        out += "}";
        open = c.flags;
      }
      out += c.c;
    }
    return out;
  }

 private:
  // Both bounds are inclusive: pick(1, 7) returns any of 1 through 7.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Drawn uniformly from 13 entries, so plain text comes up 3 times in 13. Entries combine flags,
  // and 7 requests all three formats.
  uint8_t format() {
    static const uint8_t kFormats[] = {0, 0, 0, kStrong, kStrong, kEm, kEm, kDel,
                                       kStrong | kEm, kStrong | kEm, kStrong | kDel, kEm | kDel, 7};
    return kFormats[pick(0, static_cast<int>(std::size(kFormats)) - 1)];
  }

  void words(uint8_t flags, std::vector<Char>& out) {
    // Words that begin and end with a letter or digit: a delimiter beside
    // punctuation inside a word cannot open or close in any spelling.
    static const char* kWords[] = {"a", "bc", "\xc3\xa9", "1", "a_b", "a.b", "x*y", "a~b"};
    // One to three words per call. Every word after the first is preceded by a space. The first
    // gets one three times in four; otherwise it glues onto the previous run's last character,
    // which is the in-word format change.
    const int n = pick(1, 3);
    for (int i = 0; i < n; ++i) {
      if (i > 0 || pick(0, 3) != 0) {
        t_.sp();
        out.push_back(Char{' ', 0});
      }
      const char* word = kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
      t_.t(word);
      // Every byte of the word is pushed with the run's flags, so a multi-byte word yields one
      // Char per byte, just as read produces from the HTML.
      for (const char* c = word; *c != 0; ++c) out.push_back(Char{*c, flags});
    }
    if (pick(0, 3) == 0) {
      t_.sp();
      out.push_back(Char{' ', 0});
    }
  }

  // `count` runs inside the spans of `open`; each run's format holds
  // `open`, and the spans it adds stay open while the following runs keep
  // them.
  void runs(uint8_t open, int level, int count, std::vector<Char>& out) {
    // Consumes count runs at this depth. Each pass either writes one run of words with the open
    // formats or opens one new span that takes 1 to count of the remaining runs.
    while (count > 0) {
      const uint8_t wanted = open | format();
      static const uint8_t kOrder[] = {kStrong, kEm, kDel};
      int next = level;
      while (next < 3 && (wanted & kOrder[next]) == 0) ++next;
      // Formats before level cannot be reopened at this depth. Inside em (level 2), a request for
      // strong plus em finds nothing to add and writes words with em alone.
      if (next == 3 || wanted == open) {
        words(open, out);
        --count;
        continue;
      }
      const uint8_t flag = kOrder[next];
      // The new span swallows between 1 and all of the remaining runs. The following runs at this
      // depth continue after the span closes.
      const int inside = pick(1, count);
      auto fill = [&] { runs(open | flag, next + 1, inside, out); };
      if (flag == kStrong) t_.strong(fill);
      if (flag == kEm) t_.em(fill);
      if (flag == kDel) t_.strike(fill);
      count -= inside;
    }
  }

  // Runs of spaces become one, spaces carry no formatting, and the
  // paragraph's edges lose theirs: Markdown keeps no more.
  static std::vector<Char> squeeze(const std::vector<Char>& in) {
    std::vector<Char> out;
    for (Char c : in) {
      if (c.c == ' ') {
        // Leading spaces and second spaces are dropped, and every kept space loses its flags.
        // Markdown gives a space between formatted runs no reliable format of its own.
        if (out.empty() || out.back().c == ' ') continue;
        c.flags = 0;
      }
      out.push_back(c);
    }
    if (!out.empty() && out.back().c == ' ') out.pop_back();
    return out;
  }

  Tree& t_;
  std::mt19937 rng_;
};

TEST(MarkdownInlines, FormattedRunsMeanWhatTheirFormatSays) {
  ASSERT_TRUE(cmarkAvailable());
  // RAVLIN_RUN_SEEDS overrides the 400 seeds. A value that atoi reads as 0 runs no seeds at all.
  const uint32_t seeds = getenv("RAVLIN_RUN_SEEDS") != nullptr ? atoi(getenv("RAVLIN_RUN_SEEDS")) : 400;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    auto tree = makeTree();
    RandomRuns random(*tree, seed);
    // paragraph() fills the tree and returns the expected reading in one step, so it has to run
    // before writeTree.
    const std::string expected = RandomRuns::describe(random.paragraph());
    Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok());
    // Streams the written Markdown on failure, since the described strings alone do not show which
    // delimiters cmark-gfm paired.
    EXPECT_EQ(RandomRuns::describe(RandomRuns::read(squashHtml(renderGfm(w.markdown)))), expected) << w.markdown;
  }
}

// Random blocks of address-like words among spans, breaks, code, notes and
// links, as a paragraph, a heading, a table cell, a line of a line block or
// a definition term. cmark-gfm with its autolink extension must show
// - every address the scanner finds in a word outside link text as a link
//   with exactly that text;
// - as every link that goes where its text says (an autolink), text that
//   the Markdown holds without the extension: nothing around an address
//   joins it, no escape's backslash goes into it.
class RandomAddresses {
 public:
  // Keeps a reference to the tree. The seed makes each block, and the addresses it holds,
  // reproducible.
  RandomAddresses(Tree& t, uint32_t seed) : t_(t), rng_(seed) {}

  // Fills the tree; the addresses its words hold, in order.
  std::vector<std::string> fill() {
    // Chooses one of five block kinds, 0 through 4. Each one wraps the same random inline content
    // so the same address checks cover every block context.
    const int block = pick(0, 4);
    auto inlines = [&] { items(pick(1, 6), 0, false); };
    if (block == 0) t_.para(inlines);
    if (block == 1) t_.heading(2, inlines);
    if (block == 2) {
      t_.table({}, [&] {
        t_.head([&] { t_.row([&] { t_.textCell("h"); }); });
        // The cell holds the random inlines as plain content, not as a paragraph, so they are
        // written inside the table row.
        t_.tbody([&] { t_.row([&] { t_.cell([&] { t_.plain(inlines); }); }); });
      });
    }
    if (block == 3) {
      t_.lineBlock([&] {
        t_.line(inlines);
        t_.line([&] { t_.t("next"); });
      });
    }
    if (block == 4) {
      t_.dl([&] {
        t_.entry([&] {
          t_.term(inlines);
          t_.body([&] { t_.para([&] { t_.t("d"); }); });
        });
      });
    }
    return addresses_;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string word() {
    static const char* kPieces[] = {"http", "https", "ftp", "://", ":", "/", "www", "www.", "w", ".", ".", "a",
                                    "b", "example", "com", "1", "-", "+", "_", "_", "@", "@", "(", ")", "?", "!",
                                    ",", ";", "&", "&amp;", "'", "\"", "~", "*", "\xc3\xa9", "\xe3\x80\x82", "%",
                                    "#", "mailto:", "\\", "<", ">", "[", "]", "`", "|", "$"};
    std::string w;
    // Glues 1 to 7 pieces. Some pieces are already complete addresses or parts of them, and others
    // are characters that need escaping, so addresses often meet bytes that must be escaped.
    for (int n = pick(1, 7); n > 0; --n) w += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    return w;
  }

  void items(int count, int depth, bool inLink) {
    bool afterText = false;  // a text never directly follows another
    for (int i = 0; i < count; ++i) {
      // At depth 0 and 1 the draw covers 0 to 16; deeper it covers 0 to 9. Spans, links and notes
      // therefore nest at most two levels deep.
      const int what = pick(0, depth < 2 ? 16 : 9);
      // Two texts drawn in a row get a space between them. Without it, adjacent words would join
      // and form addresses that the scanner, which sees each word on its own, never reported.
      if (what <= 4 && afterText) t_.sp();
      afterText = what <= 4;
      if (what <= 4) {
        const std::string w = word();
        t_.tn(w);
        if (!inLink) {
          // Expected addresses are collected only from text outside link content, in order, since
          // no autolink can form inside a link's text.
          AutolinkScanner scan(w, TextEnd::space);
          for (Autolink a; scan.next(&a);) addresses_.push_back(w.substr(a.start, a.end - a.start));
        }
      } else if (what <= 6) {
        t_.sp();
      } else if (what == 7) {
        t_.sb();
      } else if (what == 8) {
        t_.hb();
      } else if (what == 9) {
        t_.icode("c");
      } else {
        // Nested items inherit the in-link state, and a link adds it. The nested call has depth +
        // 1, which narrows the next draw once depth reaches 2.
        auto inside = [&] { items(pick(1, 3), depth + 1, inLink || what == 15 || what == 16); };
        switch (what) {
          case 10: t_.em(inside); break;
          case 11: t_.strong(inside); break;
          case 12: t_.strike(inside); break;
          case 13: t_.underline(inside); break;
          case 14: t_.quoted(true, inside); break;
          case 15: t_.link("https://example.net/", "", inside); break;
          // The note holds a fixed paragraph, so its definition text adds no address to the
          // expected list.
          default: t_.note([&] { t_.para([&] { t_.t("n"); }); }); break;
        }
      }
    }
  }

  Tree& t_;
  std::mt19937 rng_;
  std::vector<std::string> addresses_;
};

// The HTML's text: tags as line ends, the references cmark-gfm writes
// decoded.
std::string htmlText(std::string_view html) {
  // Reduces HTML to its text. Each tag becomes a line feed, so text on either side of a tag never
  // joins into a single address.
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      // Leaves i on the ">" so the loop's increment steps past it.
      i = html.find('>', i);
      out += '\n';
      continue;
    }
    if (html[i] == '&') {
      const size_t end = html.find(';', i);
      const std::string_view entity = html.substr(i + 1, end - i - 1);
      // Only the four references cmark-gfm writes in text are decoded. Any other reference becomes
      // "?".
      out += entity == "amp" ? "&" : entity == "lt" ? "<" : entity == "gt" ? ">" : entity == "quot" ? "\"" : "?";
      i = end;
      continue;
    }
    out += html[i];
  }
  return out;
}

// A destination as cmark-gfm writes it into href: bytes outside its safe
// set percent-encoded, "&" and "'" as references.
std::string hrefOf(std::string_view url) {
  // Bytes in this set pass through as they are. Every other byte, including each byte of a
  // multi-byte character, becomes "%" and two uppercase hex digits.
  static const std::string_view kSafe =
      "!#$%()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  std::string out;
  for (unsigned char c : url) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else if (kSafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // The buffer of 4 holds "%", two hex digits and the terminating NUL. For "|" (0x7C) this
      // writes "%7C", as in the table-cell expectation above.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(MarkdownInlines, RandomAddressesLinkToWhatTheyShow) {
  ASSERT_TRUE(cmarkAvailable());
  const uint32_t seeds = getenv("RAVLIN_RUN_SEEDS") != nullptr ? atoi(getenv("RAVLIN_RUN_SEEDS")) : 250;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    auto tree = makeTree();
    RandomAddresses random(*tree, seed);
    const std::vector<std::string> addresses = random.fill();
    Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok());
    // Rendered with autolinks, this supplies the links to check. The second rendering, with false,
    // supplies only text, in which each link's text must already appear.
    const std::string html = renderGfm(w.markdown);
    const std::string withoutLinks = htmlText(renderGfm(w.markdown, false));
    std::vector<std::string> linked;
    // Steps over every anchor. The href starts 9 bytes past "<a href=\"", and the link text starts
    // 2 bytes past the closing quote, after "\">".
    for (size_t at = html.find("<a href=\""); at != std::string::npos; at = html.find("<a href=\"", at + 1)) {
      const size_t hrefEnd = html.find('"', at + 9);
      const size_t textEnd = html.find("</a>", hrefEnd);
      const std::string_view href = std::string_view(html).substr(at + 9, hrefEnd - at - 9);
      const std::string text = htmlText(std::string_view(html).substr(hrefEnd + 2, textEnd - hrefEnd - 2));
      if (href != hrefOf(text) && href != hrefOf("http://" + text) && href != hrefOf("mailto:" + text)) continue;
      linked.push_back(text);
      // The linked text must already be in the unlinked rendering. Otherwise the extension joined
      // or unescaped bytes into the address.
      EXPECT_NE(withoutLinks.find(text), std::string::npos) << text << " in\n" << w.markdown;
    }
    // Each expected address consumes one matching link, so a repeated address needs a separate
    // link each time. Links left over after the loop are not checked.
    for (const std::string& address : addresses) {
      const auto found = std::find(linked.begin(), linked.end(), address);
      EXPECT_NE(found, linked.end()) << address << " in\n" << w.markdown << "\n" << html;
      if (found != linked.end()) linked.erase(found);
    }
  }
}

TEST(MarkdownInlines, FormatLinkDestinationAndConcat) {
  Arena arena;
  struct Row {
    std::string_view url, title, closer;
  } rows[] = {
      {"http://x", "", "](http://x)"},
      {"", "", "]()"},
      {"a)b", "t", "](a\\)b \"t\")"},
      {"sp ace", "q\"", "](<sp ace> \"q\\\"\")"},
      {"tab\there", "", "](<tab\there>)"},
  };
  for (const Row& r : rows) {
    // Returns everything after the link text, from "](" to the closing parenthesis. A tab, like a
    // space, forces the angle-bracket form, and a quote in the title is escaped.
    auto closer = formatLinkDestination(arena, r.url, r.title);
    ASSERT_TRUE(closer.ok());
    EXPECT_EQ(*closer, r.closer);
  }
  // Joining two empty views must succeed and yield an empty result.
  auto empty = concatBytes(arena, "", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Records the arena's holdings before a non-empty join; afterwards the amount held must not have
  // shrunk.
  size_t held = arena.bytesHeld();
  auto joined = concatBytes(arena, "[^1", "]: ");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "[^1]: ");
  EXPECT_GE(arena.bytesHeld(), held);
}

}  // namespace
}  // namespace ravlin::testing
