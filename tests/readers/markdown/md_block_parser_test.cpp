// Block structure: each case is Markdown and the whole tree the reader must
// build from it (the notation is in md_test_support.h).
#include "readers/markdown/md_block_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readers/markdown/md_test_support.h"

namespace ravlin {
namespace {

using testing::readTree;

// One case per entry: `what` names it in the failure trace, `markdown` is the input and `tree` is
// the whole expected tree in the notation of md_test_support.h, compared as one string.
struct TreeCase {
  const char* what;
  std::string markdown;
  std::string tree;
};

// Runs each case through readTree and compares the full tree text, so any stray or missing block
// fails the case. SCOPED_TRACE puts the case's name on any failure, and the streamed markdown
// shows the exact input, escapes included.
void expectTrees(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readTree(c.markdown), c.tree) << c.markdown;
  }
}

// ATX headings take one to six signs followed by a space or the line's end. A closing run goes
// only when a space precedes it: in "## foo ##   " the run and the trailing spaces go, giving
// h2{foo}, while in "# foo#" the sign touches a letter and stays. Setext underlines may carry
// trailing white space but no inner space, and "/" in the tree marks a soft line break.
TEST(MarkdownReaderBlocks, Headings) {
  expectTrees({
      {"atx levels", "# T\n###### six\n", "h1{T} h6{six}"},
      {"seven signs are text", "####### a", "p{####### a}"},
      {"no space after the signs", "#5 bolt", "p{#5 bolt}"},
      {"closing run after a space goes", "## foo ##   ", "h2{foo}"},
      {"a sign after a letter stays", "# foo#", "h1{foo#}"},
      {"a lone sign is an empty heading", "#", "h1{}"},
      {"escaped closing run stays", "### foo \\###", "h3{foo ###}"},
      {"setext equals", "Foo *bar*\n=", "h1{Foo em(bar)}"},
      {"setext hyphens over two lines", "a\nb\n---", "h2{a/b}"},
      {"a spaced underline is text", "a\n= =", "p{a/= =}"},
      {"white space after an underline", "a\n===  \nb\n-- \t", "h1{a} h2{b}"},
  });
}

// Three or more of the same character make a break, and spacing between them still counts. A break
// is tried before a list item, so "* * *" is hr and not nested items. Under a paragraph, unspaced
// hyphens underline it as a heading, while spaced hyphens end it with a break.
TEST(MarkdownReaderBlocks, ThematicBreaks) {
  expectTrees({
      {"three characters", "***\n___\n---", "hr hr hr"},
      {"spaced asterisks are a break, not lists", "* * *", "hr"},
      {"spaced hyphens are a break, not lists", "- - -", "hr"},
      {"hyphens under a paragraph underline it", "a\n---", "h2{a}"},
      {"spaced hyphens under a paragraph break it", "a\n- - -", "p{a} hr"},
      {"two characters are not enough", "**", "p{**}"},
      {"a break inside an item", "- * * *", "ul(li(hr))"},
      {"a word after the markers makes items", "- - a", "ul(li(ul(li(plain{a}))))"},
  });
}

// A blank line closes a quote, and the next ">" opens a new one. A quoted blank line (">" alone)
// keeps it open and only separates paragraphs. A line with no marker may still continue the
// quote's open paragraph, and four leading spaces make the whole line indented code before any
// quote marker is looked at.
TEST(MarkdownReaderBlocks, BlockQuotes) {
  expectTrees({
      {"a blank line ends a quote", "> a\n\n> b", "quote(p{a}) quote(p{b})"},
      {"alerts after a blank line stay apart", "> [!NOTE]\n> n\n\n> [!TIP]\n> t",
       "quote(p{[!NOTE]/n}) quote(p{[!TIP]/t})"},
      {"a blank line ends what the quote holds", "> - a\n\n> - b", "quote(ul(li(plain{a}))) quote(ul(li(plain{b})))"},
      {"a blank quoted line keeps the quote", "> a\n>\n> b", "quote(p{a} p{b})"},
      {"lazy continuation", "> a\nb", "quote(p{a/b})"},
      {"a blank line ends the paragraph, then the quote", "> a\n\nb", "quote(p{a}) p{b}"},
      {"nested", "> > a\n> b", "quote(quote(p{a/b}))"},
      {"a marker with nothing after it opens nothing", ">\n> a", "quote(p{a})"},
      {"four spaces before the marker are code", "    > a", "code\"> a\n\""},
  });
}

// A line that leaves a paragraph's containers unmatched continues it as
// text or starts blocks of its own; it never underlines the paragraph or
// makes it a table's header.
TEST(MarkdownReaderBlocks, LazyLines) {
  // Each case pairs a lazy line with the block it would otherwise change. Hyphens become a
  // thematic break, equals signs become paragraph text, and a delimiter row stays text. Only the
  // last case with every container matched lets the underline make headings. A footnote body
  // counts as a container too, so "===" after its text stays text.
  expectTrees({
      {"hyphens after a quote are a break", "> Quoted remark.\n---", "quote(p{Quoted remark.}) hr"},
      {"hyphens after an item are a break", "- first item\n---", "ul(li(plain{first item})) hr"},
      {"equals signs after an item are its text", "- item\n===", "ul(li(plain{item/===}))"},
      {"equals signs after two quoted lines are text", "> a\n> b\n===", "quote(p{a/b/===})"},
      {"a delimiter row after a quoted header is text", "> | a | b |\n|---|---|",
       "quote(p{| a | b |/|---|---|})"},
      {"hyphens in the outer quote break it", "> > a\n> ---", "quote(quote(p{a}) hr)"},
      {"equals signs in the outer quote are text", "> > a\n> ===", "quote(quote(p{a/===}))"},
      {"hyphens after a list in a quote end both", "> - a\n---", "quote(ul(li(plain{a}))) hr"},
      {"hyphens in the item after its quote", "- > a\n  ---", "ul(li(quote(p{a}) hr))"},
      {"equals signs after a note's text are text", "x[^n]\n\n[^n]: a\n===", "p{x^0} | ^0: p{a/===}"},
      {"all containers matched, the underline holds", "> a\n> ---\n- b\n  ===", "quote(h2{a}) ul(li(h1{b}))"},
      {"a lazy row after a quoted table is a paragraph", "> | a | b |\n> |---|---|\n| c | d |",
       "quote(table[--](head(row(cell(plain{a}) cell(plain{b}))))) p{| c | d |}"},
  });
}

// In the notation, "ol3)" is an ordered list starting at 3 with ")" as its delimiter. "plain{}" is
// the text of a tight item, and "p{}" is a paragraph in a loose one. A change of bullet character
// or delimiter starts a new list. Only an item numbered 1 may interrupt a paragraph, and an empty
// item may not interrupt one at all.
TEST(MarkdownReaderBlocks, Lists) {
  expectTrees({
      {"tight bullets", "- a\n- b", "ul(li(plain{a}) li(plain{b}))"},
      {"a blank line between items loosens", "- a\n\n- b", "ul(li(p{a}) li(p{b}))"},
      {"another bullet character starts a new list", "- a\n* b", "ul(li(plain{a})) ul(li(plain{b}))"},
      {"start number and paren", "3) a\n4) b", "ol3)(li(plain{a}) li(plain{b}))"},
      {"an item 2 after an item starts a list", "- a\n2. b", "ul(li(plain{a})) ol2.(li(plain{b}))"},
      {"an ordered list after bullets starts at its number", "- x\n- y\n3. next step",
       "ul(li(plain{x}) li(plain{y})) ol3.(li(plain{next step}))"},
      {"a changed delimiter starts a list", "1. a\n2) b", "ol1.(li(plain{a})) ol2)(li(plain{b}))"},
      {"an item 2 does not interrupt a paragraph", "a\n2. b", "p{a/2. b}"},
      {"an item that began empty ends at a blank line", "-\n\n  foo", "ul(li()) p{foo}"},
      {"definitions after a blank line loosen no last item", "- a\n- b\n\n  [r]: /u", "ul(li(plain{a}) li(plain{b}))"},
      {"an item ending in definitions after a blank line stands apart", "- a\n\n  [r]: /u\n- b",
       "ul(li(p{a}) li(p{b}))"},
      {"a blank line less indented is an empty line of the item's code", "1. ```\n \n   x\n   ```",
       "ol1.(li(code\"\nx\n\"))"},
      {"a blank line keeps what passes the item's indentation", "- ```\n      \n  ```", "ul(li(code\"    \n\"))"},
      {"an item 1 closes the bullets", "- a\n1. b", "ul(li(plain{a})) ol1.(li(plain{b}))"},
      {"an empty item may not interrupt a paragraph", "a\n*", "p{a/*}"},
      {"a lone hyphen under a paragraph underlines it", "a\n-", "h2{a}"},
      {"after a lazy line an empty item starts a list", "> a\n-", "quote(p{a}) ul(li())"},
      {"continuation by indentation", "- a\n\n  b", "ul(li(p{a} p{b}))"},
      {"a blank line inside a nested item loosens only that list", "- a\n  - b\n\n    c\n- d",
       "ul(li(plain{a} ul(li(p{b} p{c}))) li(plain{d}))"},
      {"a blank line before code in an item loosens it", "- a\n\n  ```\n  x\n  ```\n- b",
       "ul(li(p{a} code\"x\n\") li(p{b}))"},
      {"a blank line inside a quote in an item loosens nothing", "* a\n  > b\n  >\n* c",
       "ul(li(plain{a} quote(p{b})) li(plain{c}))"},
      {"an empty item then a blank line loosens", "* a\n*\n\n* c", "ul(li(p{a}) li() li(p{c}))"},
      {"content on the next line", "-\n  foo", "ul(li(plain{foo}))"},
      {"a marker followed by spaces only", "-   \n  foo", "ul(li(plain{foo}))"},
      {"indented code after an empty marker", "-\n      baz", "ul(li(code\"baz\n\"))"},
      {"five spaces after the marker start code", "-     code", "ul(li(code\"code\n\"))"},
      {"a paragraph in a quote in a tight item stays a paragraph", "- > a\n- b",
       "ul(li(quote(p{a})) li(plain{b}))"},
  });
}

// Only the info string's first word is kept as the language. A closing fence must be at least as
// long as the opening one and have nothing but spaces after it; otherwise it is content. The
// opening fence's indentation comes off each content line: with two spaces, "    b" keeps two.
// Indented code drops trailing blank lines but keeps blank lines between its lines.
TEST(MarkdownReaderBlocks, Code) {
  expectTrees({
      {"info string's first word", "```python extra\nprint()\n```", "code[python]\"print()\n\""},
      {"no info", "~~~\nx\n~~~", "code\"x\n\""},
      {"a backtick in a backtick fence's info is text", "``` a`b\n", "p{``` a`b}"},
      {"a shorter closing fence is content", "````\na\n```\n", "code\"a\n```\n\""},
      {"text after a closing fence makes it content", "```\na\n``` b\n```", "code\"a\n``` b\n\""},
      {"an unclosed fence runs to the end", "```\na\n\nb", "code\"a\n\nb\n\""},
      {"the final line break adds no line", "```\na\n", "code\"a\n\""},
      {"the fence's indentation comes off its lines", "  ```\n  a\n    b\n ```", "code\"a\n  b\n\""},
      {"indented code keeps inner blank lines, drops trailing ones", "    a\n\n    b\n\n\npara",
       "code\"a\n\nb\n\" p{para}"},
      {"a blank line inside indented code keeps its columns past four", "    a\n      \n    b",
       "code\"a\n  \nb\n\""},
      {"indented code cannot interrupt a paragraph", "a\n    b", "p{a/b}"},
  });
}

// Each kind of HTML block has its own end. Comments, CDATA and pre run to their closing text, even
// across blank lines. A declaration ends at its ">". A tag alone on its line ends at a blank line.
// Block-level tags can interrupt a paragraph; inline ones cannot, and in a paragraph they stay
// inline as "raw(...)".
TEST(MarkdownReaderBlocks, HtmlBlocks) {
  expectTrees({
      {"runs to a blank line, inlines untouched", "<div>\n*a*\n\n*b*", "html\"<div>\n*a*\n\" p{em(b)}"},
      {"a comment", "<!-- c -->", "html\"<!-- c -->\n\""},
      {"a block-level tag interrupts a paragraph", "a\n<div>", "p{a} html\"<div>\n\""},
      {"a closing block-level tag ends a list", "- yellow\n</details>", "ul(li(plain{yellow})) html\"</details>\n\""},
      {"a tag followed by text is a paragraph", "<docs-info>See [x][mw].</docs-info>\n\n[mw]: /m",
       "p{raw(<docs-info>)See [x](/m).raw(</docs-info>)}"},
      {"an inline tag alone on its line starts a block", "<cite>\n*a*\n\nb", "html\"<cite>\n*a*\n\" p{b}"},
      {"an inline tag alone does not interrupt a paragraph", "a\n<cite>", "p{a/raw(<cite>)}"},
      {"a comment runs to its end, blank lines and all", "<!-- a\n\nb -->\n*c*", "html\"<!-- a\n\nb -->\n\" p{em(c)}"},
      {"CDATA in any letter case runs to its end", "<![cdata[ a\n\nb ]]>\n*c*", "html\"<![cdata[ a\n\nb ]]>\n\" p{em(c)}"},
      {"pre runs to its closing tag", "<pre>\n\n*a*\n</pre> x\n*b*", "html\"<pre>\n\n*a*\n</pre> x\n\" p{em(b)}"},
      {"a declaration ends at its greater-than sign", "<!DOCTYPE html>\n*a*", "html\"<!DOCTYPE html>\n\" p{em(a)}"},
      {"a less-than sign and a digit is text", "<1>", "p{<1>}"},
  });
}

// "table[lr]" gives one alignment letter per column: l, r or c, and "-" for none. Body rows are
// cut or padded to the header's cell count, so "| 1 | 2 | 3 |" loses its third cell and "| x"
// gains an empty one. The delimiter row's cell count must equal the header's, or both lines stay
// paragraph text.
TEST(MarkdownReaderBlocks, Tables) {
  expectTrees({
      {"alignments, short and long rows",
       "| a | b |\n|:-|-:|\n| 1 | 2 | 3 |\n| x",
       "table[lr](head(row(cell(plain{a}) cell(plain{b}))) "
       "body(row(cell(plain{1}) cell(plain{2})) row(cell(plain{x}) cell(plain{}))))"},
      {"no outer bars, centre", "a|b\n:-:|-", "table[c-](head(row(cell(plain{a}) cell(plain{b}))))"},
      {"a delimiter row with another cell count is no table", "| a | b |\n|-|-|-|", "p{| a | b |/|-|-|-|}"},
      {"a row ending in a bar and a space is no delimiter row", "a|b\n-|-| ", "p{a|b/-|-|}"},
      {"a paragraph's last line is a header", "Intro:\n| a | b |\n|---|---|\n| 1 | 2 |",
       "p{Intro:} table[--](head(row(cell(plain{a}) cell(plain{b}))) body(row(cell(plain{1}) cell(plain{2}))))"},
      {"definitions before a table's header stay text", "[x]: /u\na|b\n-|-\n\n[x]",
       "p{[x]: /u} table[--](head(row(cell(plain{a}) cell(plain{b})))) p{[x]}"},
      {"a header needs no bar", "abc\n|---|", "table[-](head(row(cell(plain{abc}))))"},
      {"an escaped bar stays in its cell", "| a \\| b |\n|-|", "table[-](head(row(cell(plain{a | b}))))"},
      {"an escaped bar in a code span shows a bar", "| `a\\|b` |\n|-|", "table[-](head(row(cell(plain{`a|b`}))))"},
      {"an escaped trailing bar is content", "| a \\|\n|-|", "table[-](head(row(cell(plain{a |}))))"},
      {"a line without a bar is a row", "a|b\n-|-\nc", "table[--](head(row(cell(plain{a}) cell(plain{b}))) body(row(cell(plain{c}) cell(plain{}))))"},
      {"a line starting a block ends the table", "a|b\n-|-\n> c", "table[--](head(row(cell(plain{a}) cell(plain{b})))) quote(p{c})"},
      {"a blank line ends the table", "a|b\n-|-\n\nc|d", "table[--](head(row(cell(plain{a}) cell(plain{b})))) p{c|d}"},
  });
}

// Each definition that parses is taken out of its paragraph, and a paragraph left empty produces
// no block. Labels match after Unicode case folding and collapsing runs of white space, so "ẞ"
// matches "ss". Any text left after the title on the definition's own line undoes the whole
// definition. A title on the next line followed by text is dropped, and that line stays a
// paragraph.
TEST(MarkdownReaderBlocks, LinkReferenceDefinitions) {
  expectTrees({
      {"a definition alone empties its paragraph", "[x]: /u \"T\"\n\n[x]", "p{[x](/u \"T\")}"},
      {"the first definition wins", "[x]: /a\n[x]: /b\n\n[x]", "p{[x](/a)}"},
      {"angle brackets hold a destination with a space", "[x]: <a b>\n\n[x]", "p{[x](a b)}"},
      {"a space ends a destination without them", "[x]: a b\n\n[x]", "p{[x]: a b} p{[x]}"},
      {"an escaped bracket in the label", "[a\\]b]: /u\n\n[a\\]b]", "p{[a]b](/u)}"},
      {"labels fold Unicode case", "[ÄÖ ẞ]\n\n[äö ss]: /u", "p{[ÄÖ ẞ](/u)}"},
      {"escapes and references in destination and title", "[x]: /a\\*&ouml; \"t&amp;\\\"\"\n\n[x]", "p{[x](/a*ö \"t&\"\")}"},
      {"a title on the next line", "[x]: /u\n'T'\n\n[x]", "p{[x](/u \"T\")}"},
      {"a title over lines", "[x]: /u 'a\nb'\n\n[x]", "p{[x](/u \"a\nb\")}"},
      {"text after a title on the next line leaves it text", "[x]: /u\n'T' z\n\n[x]", "p{'T' z} p{[x](/u)}"},
      {"text after a title on the definition's line undoes it", "[x]: /u 'T' z\n\n[x]", "p{[x]: /u 'T' z} p{[x]}"},
      {"angle brackets come off a whole destination", "[x]: </a>\n\n[x]", "p{[x](/a)}"},
      {"a destination on the next line", "[x]:\n/u\n\n[x]", "p{[x](/u)}"},
      {"text after the definitions stays", "[x]: /u\nsome [x]", "p{some [x](/u)}"},
      {"a bad title ends the definitions", "[x]: /u \"t\n\n[x]", "p{[x]: /u \"t} p{[x]}"},
      {"labels fold case and space", "[A  b]: /u\n\n[a b]", "p{[a b](/u)}"},
      {"a title in parentheses", "[x]: /u (T)\n\n[x]", "p{[x](/u \"T\")}"},
      {"closing parentheses enclose no title", "[x]: /u )T)\n\n[x]", "p{[x]: /u )T)} p{[x]}"},
  });
}

// Bodies follow the main tree, each after " | ^N: ". N counts definitions in order, not
// references: in the first case, [^x] is defined first, so it is ^0 even though [^y] is referenced
// first. Labels compare without case, up to 1024 bytes; a longer one is neither a note nor a
// reference.
TEST(MarkdownReaderBlocks, Footnotes) {
  expectTrees({
      {"notes in definition order, bodies after the body", "a[^y] b[^x]\n\n[^x]: X\n[^y]: Y",
       "p{a^1 b^0} | ^0: p{X} | ^1: p{Y}"},
      {"an unreferenced definition is still a note", "a\n\n[^n]: body", "p{a} | ^0: p{body}"},
      {"the first definition of a label wins", "[^n]: one\n\n[^n]: two\n\nx[^n]", "p{x^0} | ^0: p{one}"},
      {"a note reference after \"!\" is no image", "x![^n]\n\n[^n]: a", "p{x!^0} | ^0: p{a}"},
      {"a reference to no definition is text", "a[^z]", "p{a[^z]}"},
      {"a body of several blocks", "[^n]: one\n\n    two\n\nx[^n]", "p{x^0} | ^0: p{one} p{two}"},
      {"a definition inside a quote", "> [^n]: q\n\nx[^n]", "quote() p{x^0} | ^0: p{q}"},
      {"a label of 300 bytes is referenced like a short one",
       "x[^" + std::string(300, 'L') + "]\n\n[^" + std::string(300, 'l') + "]: long", "p{x^0} | ^0: p{long}"},
      {"a label past 1024 bytes is no label: neither registered nor referenced",
       "x[^" + std::string(1025, 'l') + "]\n\n[^" + std::string(1025, 'l') + "]: d",
       "p{x[^" + std::string(1025, 'l') + "]}"},
  });
}

// The body is built stretch by stretch and each stretch's records reused;
// a note's definition, whose body is built last, keeps its own, and
// definitions anywhere serve the whole document.
TEST(MarkdownReaderBlocks, StretchesDroppedAsTheySettle) {
  // Each case places a link or note definition in a stretch that is later dropped, then uses it
  // afterwards. Later stretches reuse the record storage. The expected trees show that the note
  // body's own copied text and table alignments survive this, instead of being overwritten by
  // those of later stretches.
  expectTrees({
      {"a link defined after stretches that use it", "[x]\n\n> q\n\n- [x]\n\n[x]: /u",
       "p{[x](/u)} quote(p{q}) ul(li(plain{[x](/u)}))"},
      {"a note defined in a list outlives the stretches after it",
       "- a\n\n  [^n]: in a list\n\n> b\n> c\n\n```\nd\n```\n\ne[^n]",
       "ul(li(p{a})) quote(p{b/c}) code\"d\n\" p{e^0} | ^0: p{in a list}"},
      {"copied texts after a kept note leave its copy alone",
       "> [^n]: quoted\n> note\n\npara\n\n> other\n> quote\n\nx[^n]",
       "quote() p{para} quote(p{other/quote}) p{x^0} | ^0: p{quoted/note}"},
      {"table alignments after a kept note leave its own alone",
       "| a |\n|:-|\n\n[^n]: note\n\n    | b |\n    |:-:|\n\n| c |\n|-:|\n\nx[^n]",
       "table[l](head(row(cell(plain{a})))) table[r](head(row(cell(plain{c})))) p{x^0} | "
       "^0: p{note} table[c](head(row(cell(plain{b}))))"},
      {"a second definition of a note's label in a later stretch is ignored",
       "[^n]: one\n\npara\n\n[^n]: two\n\nx[^n]", "p{para} p{x^0} | ^0: p{one}"},
      {"notes numbered by definition, bodies kept across stretches",
       "[^b]: B\n\n> q\n\n[^a]: A\n\nx[^a][^b]", "quote(p{q}) p{x^1^0} | ^0: p{B} | ^1: p{A}"},
  });
}

// A document of nothing but definitions, one per line, holds them all at
// once: each costs a few times its line, and four times the lines cost
// about four times as much.
TEST(MarkdownReaderBlocks, DefinitionsCostAboutTheirLines) {
  // Builds n lines, each a distinct label and destination. Since no label repeats, every
  // definition must be kept until the end.
  const auto definitions = [](size_t n) {
    std::string markdown;
    for (size_t i = 0; i < n; ++i) markdown += "[label" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
    return markdown;
  };
  const std::string small = definitions(25000);
  // Four times the lines of `small`, so the two footprints can be compared for growth.
  const std::string large = definitions(100000);
  const testing::Footprint smallFootprint = testing::footprint(small);
  const testing::Footprint largeFootprint = testing::footprint(large);
  // Peak memory may reach six bytes for each input byte.
  EXPECT_LE(largeFootprint.peak, 6 * large.size());
  // Equivalent to large.peak <= 4.4 * small.peak: for four times the input, at most 10% above
  // linear growth.
  EXPECT_LE(largeFootprint.peak * 10, smallFootprint.peak * 44);
  // All it ever asked for, copies made as lists grew included.
  EXPECT_LE(largeFootprint.total, 5 * smallFootprint.total);
}

// Definitions are collected up to the last line that may hold one, and on
// until the blocks settle: the lines after a definition may still turn its
// paragraph into something that defines nothing.
TEST(MarkdownReaderBlocks, DefinitionsDecidedByTheLinesAfterThem) {
  // Each case puts a definition before a line that may turn its paragraph into a heading, a table
  // or code. It checks whether "[x]" elsewhere then resolves to /u. A definition inside code, or
  // one without a destination, defines nothing.
  expectTrees({
      {"an underline under definitions alone is text", "[x]\n\n[x]: /u\n===\n\nz",
       "p{[x](/u)} p{===} p{z}"},
      {"an underline takes the definitions off its heading", "[x]\n\n[x]: /u\nbar\n===\n\nz",
       "p{[x](/u)} h1{bar} p{z}"},
      {"a delimiter row makes it a table header", "[x]\n\n[x]: /u |\n-|\n\nz",
       "p{[x]} table[-](head(row(cell(plain{[x]: /u})))) p{z}"},
      {"a definition ends the paragraph only when the text after it ends",
       "[x]\n\n- [x]: /u\n  more [x]\n\nz [x]", "p{[x](/u)} ul(li(plain{more [x](/u)})) p{z [x](/u)}"},
      {"a definition in fenced code is code", "[x]\n\n```\n[x]: /u\n```\n\nz", "p{[x]} code\"[x]: /u\n\" p{z}"},
      {"no definition at all", "[x]: \n\n[x]", "p{[x]:} p{[x]}"},
  });
}

// The records in hand are those of the stretch since the last settled
// line, not the document's: a document of many paragraphs reuses one.
TEST(MarkdownReaderBlocks, SettledBlocksAreReused) {
  // Each pass adds three lines: a two-line quote and a heading. The heading closes the quote, so
  // the blocks settle again and again across the document.
  std::string markdown;
  for (int i = 0; i < 1000; ++i) markdown += "> quoted\n> paragraph " + std::to_string(i) + "\n# heading\n";
  Arena arena;
  MarkdownParser parser(arena, markdown);
  // startMarkdownParser must run before any line is added.
  ASSERT_TRUE(startMarkdownParser(parser).ok());
  size_t mostBlocks = 0;
  size_t mostTexts = 0;
  size_t from = 0;
  // Lines are given without their "\n". The input always ends with one, so find never returns npos
  // here.
  while (from < markdown.size()) {
    const size_t lf = markdown.find('\n', from);
    ASSERT_TRUE(addMarkdownLine(parser, std::string_view(markdown).substr(from, lf - from)).ok());
    from = lf + 1;
    // Sizes are read before dropping, so the maximum covers everything held before the stretch is
    // released.
    mostBlocks = std::max(mostBlocks, parser.blocks.size());
    mostTexts = std::max(mostTexts, parser.texts.size());
    // Only settled blocks are dropped. Dropping before the blocks settle would lose records that
    // the next line may still change.
    if (markdownBlocksSettled(parser)) dropSettledMarkdownBlocks(parser);
  }
  ASSERT_TRUE(finishMarkdownBlocks(parser).ok());
  // Four means one quote with its paragraph, or a heading, held on top of the document. Records
  // from earlier stretches do not pile up.
  EXPECT_EQ(mostBlocks, 4u);  // the document, a quote, its paragraph, a heading
  EXPECT_LE(mostTexts, 32u);
}

// Every block type, each leaf a view or a copy of the input: the texts must
// come out whole however the lines were joined.
TEST(MarkdownReaderBlocks, TextsAcrossLineEndings) {
  // Each case joins its lines differently. CR LF endings must come off the texts, and quoted lines
  // must lose their markers when their text is copied. The texts must still read whole.
  expectTrees({
      {"CR LF endings", "a\r\nb\r\n\r\n```\r\nc\r\n```\r\n", "p{a/b} code\"c\n\""},
      {"no final line break", "a\nb", "p{a/b}"},
      {"quoted lines are copied", "> a\n> b\n>c", "quote(p{a/b/c})"},
      {"a fence in a quote", "> ```\n> a\n>\n> b\n> ```", "quote(code\"a\n\nb\n\")"},
  });
}

// The last line of an input without a final line break reads as if it had
// one, whatever block takes it (a paragraph keeps it in place, the others
// copy it with its line break).
TEST(MarkdownReaderBlocks, NoFinalLineBreakReadsAsOne) {
  // Each input is compared with the same input plus "\n", covering paragraphs, quotes, both fence
  // kinds, indented and HTML code, tables, setext headings, list items, notes and definitions.
  for (const char* markdown : {"a *b*  ", "a\nb  c", "> a\n> b", "```\na", "~~~\na\n~~~", "    a\n\n    b", "<div>\nx",
                               "a|b\n-|-\nc|d", "a\n===", "- a\n  b", "[^n]: a\n\nx[^n] y", "[x]: /u\n[x]"}) {
    SCOPED_TRACE(markdown);
    EXPECT_EQ(readTree(markdown), readTree(std::string(markdown) + "\n"));
  }
}

// A long paragraph that ends the input without a line break stays in the
// input: a copy would hold it twice.
TEST(MarkdownReaderBlocks, FinalParagraphWithoutLineBreakIsNotCopied) {
  // "# t\n\n" is followed by 2000 bytes of "*a", with no final line break; the paragraph starts at
  // offset 5.
  std::string markdown = "# t\n\n";
  for (int i = 0; i < 1000; ++i) markdown += "*a";
  Arena arena;
  MarkdownParser parser(arena, markdown);
  ASSERT_TRUE(startMarkdownParser(parser).ok());
  // The lines are "# t", then the empty line at offset 4, then the paragraph from offset 5 to the
  // end, each without its line break.
  ASSERT_TRUE(addMarkdownLine(parser, std::string_view(markdown).substr(0, 3)).ok());
  ASSERT_TRUE(addMarkdownLine(parser, std::string_view(markdown).substr(4, 0)).ok());
  ASSERT_TRUE(addMarkdownLine(parser, std::string_view(markdown).substr(5)).ok());
  ASSERT_TRUE(finishMarkdownBlocks(parser).ok());
  // No text was copied, so the paragraph must be a view into the input.
  EXPECT_EQ(parser.texts.size(), 0u);
  // blocks[0] is the document: its first child is the heading, and the heading's next sibling is
  // the paragraph.
  const MarkdownBlock& paragraph = parser.blocks[parser.blocks[parser.blocks[0].firstChild].nextSibling];
  // The paragraph's text is exactly the input's tail.
  EXPECT_EQ(markdownBlockText(parser, paragraph), std::string_view(markdown).substr(5));
}

}  // namespace
}  // namespace ravlin
