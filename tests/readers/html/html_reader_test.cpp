/*
 * Tests the HTML reader end to end. Each page is read through HtmlRun, a ReaderRun that calls
 * readHtmlDocument, and the rendered tree and report codes are compared. The cases cover how
 * elements map to blocks and inlines, browser-like tolerance, table repair, list numbering,
 * skipped content and UTF-8 refusal. Further tests cover depth and node limits, URL resolution
 * against a base directory, and out-of-memory at every allocation. Random tables are checked
 * against a model of cell placement, and huge tables against their memory cost through the bridge.
 */
#include "readers/html/html_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bridge/result.h"
#include "ravlin.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

// Takes ReaderRun's constructors, so a run can get Limits and a backing allocator; read names the
// input t.html.
struct HtmlRun : testing::ReaderRun {
  using ReaderRun::ReaderRun;
  // The page as the HTML driver hands it over.
  Status read(const std::string& page) { return ReaderRun::read(readHtmlDocument, page, "t.html"); }
};

// tree is the rendered document: name{...} holds inline content and name(...) child blocks. #id
// and .class follow a division, [n] is a list start and [RxC] a cell's row and column span. codes
// lists report codes in order.
struct TreeCase {
  const char* name;
  std::string html;
  std::string tree;
  // Empty by default, so a case names codes only when it expects a report.
  std::vector<std::string> codes = {};
};

// A fresh HtmlRun per case keeps one page's document and reports out of the next; a page that
// fails to read stops the whole list.
void expectTrees(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    HtmlRun r;
    Status s = r.read(c.html);
    ASSERT_TRUE(s.ok()) << c.name << ": " << errorName(s.error());
    EXPECT_EQ(r.tree(), c.tree) << c.name;
    EXPECT_EQ(r.codes(), c.codes) << c.name;
  }
}

// Codes for content moved out of a table, and for the rest of a page swallowed by an unclosed
// quote, comment, declaration or script.
const std::string kMoved = "html.table-content-moved";
const std::string kSkippedToEnd = "html.skipped-to-end";

// The mapping shown here: i becomes em, b strong, del s, ins u, and mark a bare span. dt and dd
// become paragraphs, section becomes div.section and pre a code block. Text outside any block
// opens a paragraph.
TEST(HtmlReader, BuildsTheBlocksAndInlinesOfAPage) {
  expectTrees({
      {"heading and inlines", R"(<h2>T</h2><p>a <b>b</b> <a href="u" title="t">l</a></p>)",
       "h2{T} p{a <strong>b</strong> <a u 't'>l</a>}"},
      {"every inline kind",
       "<p><em>e</em><i>i</i><strong>s</strong><s>x</s><del>d</del><sup>1</sup><sub>2</sub><u>u</u><ins>n</ins>"
       "<span class=\"k w\">sp</span><mark>m</mark></p>",
       "p{<em>e</em><em>i</em><strong>s</strong><s>x</s><s>d</s><sup>1</sup><sub>2</sub><u>u</u><u>n</u>"
       "<span.k w>sp</span><span>m</span>}"},
      {"text before a block opens a paragraph", "a<div>b</div><p>c</p>d", "p{a} div(p{b}) p{c} p{d}"},
      {"breaks and rules", "<p>a<br>b<br/></p><hr><hr/>", "p{a<br>b<br>} hr hr"},
      {"images", R"(<img src="../i/a.png" alt="A &amp; B"><img src="data:image/png;base64,iVBO"><img src=/x.png>)",
       "p{<img ../i/a.png>A & B</img><img data:image/png;base64,iVBO></img><img /x.png></img>}"},
      {"references decode once, after the tags", "<p>&lt;b&gt; &amp;amp; &notin;</p>", "p{<b> &amp; ∉}"},
      {"references 128 to 159 are Windows-1252", "<p>&#150;&#128;&#129;&#x9F;&#160;</p>",
       "p{\u2013\u20AC\u0081\u0178\u00A0}"},
      {"nested lists", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul><ol start=5><li>d<li><p>e</p></ol>",
       "ul(li(plain{a} ul(li(plain{b}))) li(plain{c})) ol[5](li(plain{d}) li(p{e}))"},

      {"definition list", "<dl><dt>Term</dt><dd>Def</dd></dl>", "p{Term} p{Def}"},
      {"blockquote", "<blockquote><p>q</p>r</blockquote>", "quote(p{q} p{r})"},
      {"divisions keep their tag and attributes",
       R"(<div class="a b" id="x">t</div><section><p>a</p></section><p>b</p><div></div>)",
       "div#x.a b(p{t}) div.section(p{a}) p{b} div()"},
      {"details", "<details><summary>S</summary><details>D</details></details><details></details>",
       "details(p{S} div(p{D})) details(p{})"},
      {"pre keeps its text as written", "<pre>x  y &lt;z&gt;\n</pre><pre></pre>", "code{x  y <z>\n} code{}"},
      // As in browsers: the break only lets the text begin on a line of
      // its own.
      {"one line break right after pre is dropped",
       "<pre>\n\nx</pre><pre>\r\ny</pre><pre>\rz</pre><pre id=c>\n<code>\nc</code></pre>",
       "code{\nx} code{y} code{z} code{\nc}"},
      {"a figure's caption stands apart from its picture",
       "<figure><img src=i.png alt=\"Alt text\"><figcaption>Figure <b>caption</b></figcaption></figure>"
       "<figure><figcaption><p>Above</p></figcaption><img src=j.png></figure>",
       "div(p{<img i.png>Alt text</img>} div(p{Figure <strong>caption</strong>})) "
       "div(div(p{Above}) p{<img j.png></img>})"},
      {"an anchor without href is no link", "<p><a name=\"n\">t</a> <a href=\"\">e</a></p>", "p{t e}"},
      // A name the reader does not know, or one that only styles, is a
      // word's element, as in browsers: it opens and ends no paragraph.
      {"a font or an unknown element stays in its line",
       "<body><font color=red>b</font> c and <blink>x</blink> y<p><my-tag>a</my-tag> <nobr>b</nobr><big>c</big>",
       "p{b c and x y} p{a bc}"},
      {"nested unknown elements end at their own end tags", "<x><y><x>a</x>b</y>c</x>d<ul><x><x>e</x>f</x>g</ul>",
       "p{abcd} ul(li(plain{efg}))"},
      {"an anchor without href opens a line as a word", "<a name=t>T</a> text <a id=u><b>bold</b></a> end",
       "p{T text <strong>bold</strong> end}"},
      {"a font around blocks", "<font face=x><p>a</p><table><tr><td>b</table>c</font> d<font>x<div>y</div>z</font>w",
       "p{a} table(tbody(tr(td(plain{b})))) p{c dx} div(p{y}) p{zw}"},
      {"a font at the start of an item or in a list",
       "<ul><li><font>a</font> b<li><font><i>c</i></font> d</ul><ul><font>e</font> f</ul>",
       "ul(li(plain{a b}) li(plain{<em>c</em> d})) ul(li(plain{e f}))"},
      // Blocks of their own that build nothing: a form, a centred block.
      {"blocks of no kind end the paragraph", "a<center>b</center>c<form>d<fieldset>e</fieldset></form>f",
       "p{a} p{b} p{c} p{d} p{e} p{f}"},
      // As in browsers they stay in a heading; in a style, which the
      // reader does not open again after a block, they end no paragraph,
      // but their words keep apart from those around them.
      {"a block of no kind in a heading or a style",
       "<h1><center>T<br>U</center></h1><b>x<center>y</center>z</b>",
       "h1{\nT<br>U\n} p{<strong>x\ny\nz</strong>}"},
      {"a paragraph in a heading is a line of the heading", "<h2><p>a</p>b</h2><h1>c<p>d</h1>e",
       "h2{\na\nb} h1{c\nd\n} p{e}"},
      {"the choices of a select are lines of their own",
       "<p>Choose: <select><option>A<option>B</select> then</p>", "p{Choose: } p{A} p{B} p{ then}"},
      {"a link ends the link before it", "<a href=1>a<b>b<a href=2>c</a>d",
       "p{<a 1>a<strong>b</strong></a><a 2>c</a>d}"},
  });
}

// Pages a strict parser would reject. Each case shows where the reader ends a tag, quote or
// comment, and that a leftover "<" or "</" becomes text.
TEST(HtmlReader, ToleratesWhatBrowsersTolerate) {
  expectTrees({
      {"byte order mark", "\xEF\xBB\xBF<p>a</p>", "p{a}"},
      {"declarations and comments", "<!DOCTYPE html><?xml version='1.0'?><!-- c --><p>a</p>", "p{a}"},
      {"a < b is text", "<p>1 < 2 and 3 > 2</p>a <", "p{1 < 2 and 3 > 2} p{a <}"},
      {"a tag runs to its >", "x <y and <i>z</i>", "p{x z}"},
      {"quoted > does not end a tag", "<a href=\"a>b\" title='c>d'>l</a>", "p{<a a>b 'c>d'>l</a>}"},
      // Only a quote that opens an attribute value hides a ">".
      {"a quote in a name or an unquoted value is a byte", "x <a \"q <b>y</b> <c 'r <i>z</i><p class=it's>v</p>",
       "p{x y z} p{v}"},
      {"after a quoted value a quote is a byte too", "<a href=x title=\"t\"s\">l</a>", "p{<a x 't'>l</a>}"},
      {"a tag the page ends in is dropped", "<p>next<h2", "p{next}"},
      {"an end tag the page ends in is dropped", "a</b", "p{a}"},
      {"a quoted value the page ends in is dropped", "<p>x<a href=\"y", "p{x}"},
      {"a quote never closed takes in the rest of the page", "<p>x<a href=\"y>link</a> and more", "p{x}",
       {kSkippedToEnd}},
      {"< and </ that end the page are text", "a<", "p{a<}"},
      {"</ that ends the page is text", "a</", "p{a</}"},
      {"</ before anything but a letter ends at >", "a</ 'b>c'>d", "p{ac'>d}"},
      {"comments end as browsers end them", "a<!-->b<!--->c<!-- x --!>d<!-- y --->e", "p{abcde}"},
      {"any heading end tag ends a heading", "<h2>T</h3>a", "h2{T} p{a}"},
      {"th and td end each other", "<table><tr><th>a</td><td>b</th></table>",
       "table(tbody(tr(td(plain{a}) td(plain{b}))))"},
      {"a block ends the paragraph", "<b>x<p>y</b>", "p{<strong>x</strong>} p{y}"},
      {"upper-case tags", "<P>a</p><H1>b</H1>", "p{a} h1{b}"},
      {"a 25-byte name is no tag", "<abcdefghijklmnopqrstuvwxy>t", "p{t}"},
      {"unmatched end tags", "</b></div></p>a</li>", "p{a}"},
      {"self-closed elements are empty", "<p/>a<div/>b<span/>c", "p{abc}"},
      {"an unclosed element ends with the page", "<div><ul><li>a", "div(ul(li(plain{a})))"},
      {"sections end at their own end tag", "<section><section>a</section>b</section>c",
       "div.section(div.section(p{a}) p{b}) p{c}"},
  });
}

// In the spans case colspan 5000 clamps to 1000. Row two then has a's 1000 columns and b's one
// column covered, so td[1x1001] comes before c. Row three lies under a alone and gets td[1x1000]
// before d.
TEST(HtmlReader, RepairsTablesAndLists) {
  expectTrees({
      {"caption", "<table><caption>C <b>x</b></caption><tr><td>a</td></tr></table>",
       "table(caption(p{C <strong>x</strong>}) tbody(tr(td(plain{a}))))"},
      {"optional end tags", "<table><tr><td>a<td>b<tr><td>c</table>",
       "table(tbody(tr(td(plain{a}) td(plain{b})) tr(td(plain{c}))))"},
      {"a section ends the one before", "<table><thead><tr><td>a<tbody><tr><td>b<tfoot><tr><td>c</table>",
       "table(thead(tr(td(plain{a}))) tbody(tr(td(plain{b}))) tfoot(tr(td(plain{c}))))"},
      {"a foot before the body stays a foot", "<table><tfoot><tr><td>f</td></tr></tfoot><tr><td>b</table>",
       "table(tfoot(tr(td(plain{f}))) tbody(tr(td(plain{b}))))"},
      {"a cell gets the row and body it lacks", "<table><td>a</td></table>", "table(tbody(tr(td(plain{a}))))"},
      {"spans", R"(<table><tr><td rowspan="3" colspan="5000">a<td rowspan=2 colspan=x>b<tr><td>c<tr><td>d</table>)",
       "table(tbody(tr(td[3x1000](plain{a}) td[2x1](plain{b})) tr(td[1x1001]() td(plain{c})) "
       "tr(td[1x1000]() td(plain{d}))))"},
      // Row span 0 reaches to the end of the row group; a span is cut
      // there, so that a cell never claims rows it does not have.
      {"spans end with their row group",
       "<table><tr><td rowspan=0>A<td>1<tr><td>2<tr><td>3<td rowspan=5>4<tbody><tr><td>b<td rowspan=0>c</table>",
       "table(tbody(tr(td[3x1](plain{A}) td(plain{1})) tr(td() td(plain{2})) tr(td() td(plain{3}) td(plain{4}))) "
       "tbody(tr(td(plain{b}) td(plain{c}))))"},
      // HTML writes no cell where a span from above reaches: the next cell
      // takes the first column no span covers, and the columns passed get
      // one empty cell.
      {"a cell goes past the columns spans from above cover",
       "<table><tr><td rowspan=2>a<td>b<td>c<tr><td>d<td>e"
       "<tr><td>f<td rowspan=3 colspan=2>g<td>h<tr><td>i<td>j<tr><td>k<tr><td>l<td>m<td>n<td>o</table>",
       "table(tbody(tr(td[2x1](plain{a}) td(plain{b}) td(plain{c})) tr(td() td(plain{d}) td(plain{e})) "
       "tr(td(plain{f}) td[3x2](plain{g}) td(plain{h})) tr(td(plain{i}) td[1x2]() td(plain{j})) tr(td(plain{k})) "
       "tr(td(plain{l}) td(plain{m}) td(plain{n}) td(plain{o}))))"},
      {"spans from above that overlap",
       "<table><tr><td rowspan=3>a<td>b<td rowspan=2>c<tr><td rowspan=2 colspan=2>d<td>e<tr><td>f<td>g</table>",
       "table(tbody(tr(td[3x1](plain{a}) td(plain{b}) td[2x1](plain{c})) tr(td() td[2x2](plain{d}) td(plain{e})) "
       "tr(td[1x3]() td(plain{f}) td(plain{g}))))"},
      {"a span ends with its section, and each table has its own",
       "<table><tr><td rowspan=3>a<td><table><tr><td>x<td rowspan=2>y<tr><td>z<td>w</table><tbody><tr><td>b</table>",
       "table(tbody(tr(td(plain{a}) td(table(tbody(tr(td(plain{x}) td[2x1](plain{y})) "
       "tr(td(plain{z}) td() td(plain{w}))))))) tbody(tr(td(plain{b}))))"},
      {"cell blocks", "<table><tr><td><p>a</p></td><td>a<b>b</b></td><td></td><td>x<p>y</p>z</td></table>",
       "table(tbody(tr(td(p{a}) td(plain{a<strong>b</strong>}) td() td(plain{x} p{y} p{z}))))"},
      {"text between rows follows the table", "<table><tr><td>a</td></tr>x <b>y</b>&nbsp;<tr><td>b</table>z",
       "table(tbody(tr(td(plain{a})) tr(td(plain{b})))) p{x y\u00A0} p{z}", {kMoved}},
      {"white space between rows is nothing", "<table>\n <tr>\n  <td>a</td>\n </tr>\n</table>",
       "table(tbody(tr(td(plain{a}))))"},
      {"blocks between rows", "<table><p>t</p><hr><tr><td>a</table>", "table(tbody(tr(td(plain{a})))) p{t}",
       {kMoved}},
      {"a table between rows ends the table", "<table><tr><td>a</td><table><tr><td>b</table>",
       "table(tbody(tr(td(plain{a})))) table(tbody(tr(td(plain{b}))))"},
      {"a table in a cell", "<table><tr><td>a<table><tr><td>b</table>c</td><td>d</table>",
       "table(tbody(tr(td(plain{a} table(tbody(tr(td(plain{b})))) p{c}) td(plain{d}))))"},
      {"an end tag does not leave a table", "<div><table><tr><td>a</div>b</td></tr></table>c</div>d",
       "div(table(tbody(tr(td(plain{ab})))) p{c}) p{d}"},
      // Like any element the reader does not know, they end the paragraph
      // opened inside them.
      {"table parts outside a table", "<tr><td>x</td></tr><caption>y</caption><tbody>z", "p{x} p{y} p{z}"},
      {"menu is a list", "<menu><li>a<li>b</menu>", "ul(li(plain{a}) li(plain{b}))"},
      {"what stands in a list gets an item", "<ul>t<li>a</li><ul><li>b</ul><p>c</p></ul><ol><p>d</ol>",
       "ul(li(plain{t}) li(plain{a}) li(ul(li(plain{b})) p{c})) ol(li(p{d}))"},
      {"an item outside a list", "<li>a<li>b", "div(plain{a}) div(plain{b})"},
  });
}

// An element whose end tag HTML lets a page leave out ends where HTML ends
// it; one that has no end tag or holds nothing opens nothing. A page of
// hundreds of them is not a page nested hundreds deep.
TEST(HtmlReader, OmittedEndTagsEndWhereHtmlEndsThem) {
  // Each case ends an element where HTML implies its end tag; the loop below reads long runs of
  // the same pieces.
  expectTrees({
      {"column groups hold only columns", "<table><colgroup span=2><colgroup><col><tr><td>a</td></tr></table>",
       "table(tbody(tr(td(plain{a}))))"},
      {"a term or a description ends at the next", "<dl><dt>T<dd>D<dt>U<dd><b>E</b></dl>",
       "p{T} p{D} p{U} p{<strong>E</strong>}"},
      {"a description list inside a description", "<dl><dt>a<dd><dl><dt>x<dd>y</dl><dt>b</dl>",
       "p{a} p{x} p{y} p{b}"},
      {"a term ends the paragraph", "<p>x<dt>y", "p{x} p{y}"},
      {"an item ends the item before it through a division", "<ul><li><div>a<li>b</ul>",
       "ul(li(div(p{a})) li(plain{b}))"},
      {"an option ends at the next option or group",
       "<select><option>a<option><b>b</b><optgroup label=g><option>c<optgroup><option>d</select>",
       "p{a} p{<strong>b</strong>} p{c} p{d}"},
      {"a ruby's text stays on its line", "<p><ruby>\u6f22<rp>(<rt>kan<rp>)</ruby> x<ruby>a<rb>b<rtc>c</ruby>",
       "p{\u6f22(kan) xabc}"},
      {"elements without content", "<p>a<area href=x><embed src=y><param name=z><track src=t><keygen><basefont>"
       "<bgsound src=s>b</p>",
       "p{ab}"},
  });
  // Each piece follows its start 300 times. Without the implied ends the page would nest hundreds
  // deep; the empty code list shows no report of any kind was raised.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"<table>", "<colgroup span=2>"},
      {"<dl>", "<dt>t<dd>d"},
      {"<select>", "<optgroup label=g><option>o"},
      {"<ul>", "<li><div>x"},
      {"<p><ruby>", "\u6f22<rb>a<rt>b<rp>(<rtc>c"},
      {"<p>", "<area><embed><param><track><keygen><basefont><bgsound>"},
      {"<table>", "<tbody><tr><td>x<th>y"},
      {"", "<p>x"},
      {"", "<table><caption>c<tr><td>x</table>"},
  };
  for (const auto& [start, piece] : pages) {
    std::string page = start;
    for (int i = 0; i < 300; ++i) page += piece;
    // Table pages get one real row and their end tag after the repeated parts.
    if (start == "<table>") page += "<tr><td>a</td></tr></table>";
    HtmlRun r;
    EXPECT_TRUE(r.read(page).ok()) << piece;
    EXPECT_EQ(r.codes(), std::vector<std::string>{}) << piece;
  }
}

// A Markdown list shows one first number, then one more per item: its
// start keeps the page's numbers where it can, and says where it cannot.
TEST(HtmlReader, ListsKeepThePagesNumbersOrSaySo) {
  // Expected when the Markdown list cannot show the page's numbers.
  const std::string kChanged = "html.list-numbers-changed";
  // " 3x" reads as 3, as parseHtmlInteger reads it. Values 7, implied 8, 9 and the invalid x count
  // on by one, so start 7 holds. Value 10 after 1 jumps, so the list loses its start and kChanged
  // is reported. Starts clamp to 0 below and to 999999999 above.
  expectTrees({
      {"start", "<ol start=\" 3x\"><li>a<li>b</ol><ol start=+0><li>c</ol><ol start=x><li>d</ol>",
       "ol[3](li(plain{a}) li(plain{b})) ol[0](li(plain{c})) ol(li(plain{d}))"},
      {"values that go on counting", "<ol><li value=7>a<li>b<li value=9>c<li value=x>d</ol>",
       "ol[7](li(plain{a}) li(plain{b}) li(plain{c}) li(plain{d}))"},
      {"a value that jumps", "<ol><li>a<li value=10>b<li>c</ol>", "ol(li(plain{a}) li(plain{b}) li(plain{c}))",
       {kChanged}},
      {"a value that goes back", "<ol start=5><li>a<li value=5>b</ol>", "ol[5](li(plain{a}) li(plain{b}))",
       {kChanged}},
      {"counting down", "<ol reversed><li>a<li>b<li>c</ol>", "ol[3](li(plain{a}) li(plain{b}) li(plain{c}))",
       {kChanged}},
      {"counting down from a start", "<ol reversed start=9><li>a<li>b</ol>", "ol[9](li(plain{a}) li(plain{b}))",
       {kChanged}},
      {"one item counts neither way", "<ol reversed><li>a</ol><ol reversed start=4><li>b</ol>",
       "ol(li(plain{a})) ol[4](li(plain{b}))"},
      // The page shows 2 and 3; the first number is the count, known at the end.
      {"counting down, values counting up", "<ol reversed><li>a<li value=3>b</ol>",
       "ol[2](li(plain{a}) li(plain{b}))"},
      {"counting down, values that do not count up", "<ol reversed><li>a<li value=3>b<li value=9>c</ol>",
       "ol[3](li(plain{a}) li(plain{b}) li(plain{c}))", {kChanged}},
      {"below 0", "<ol start=-2><li>a<li>b</ol>", "ol[0](li(plain{a}) li(plain{b}))", {kChanged}},
      {"past nine digits", "<ol start=1000000000><li>a</ol><ol start=999999999><li>b<li>c</ol>",
       "ol[999999999](li(plain{a})) ol[999999999](li(plain{b}) li(plain{c}))", {kChanged}},
      {"past the range of numbers",
       "<ol start=99999999999999999999><li>a</ol><ol start=-99999999999999999999><li>b</ol>",
       "ol[999999999](li(plain{a})) ol[0](li(plain{b}))", {kChanged}},
      {"past the range by counting", "<ol start=9223372036854775807><li>a<li>b</ol>",
       "ol[999999999](li(plain{a}) li(plain{b}))", {kChanged}},
      {"text before the items", "<ol>t<li>a<li>b</ol>", "ol[0](li(plain{t}) li(plain{a}) li(plain{b}))"},
      {"text before an item at 0", "<ol start=0>t<li>a</ol>", "ol[0](li(plain{t}) li(plain{a}))", {kChanged}},
      {"text between the items", "<ol><li>a</li><p>t</p><li>b</ol>", "ol(li(plain{a}) li(p{t}) li(plain{b}))",
       {kChanged}},
      {"no item of the page", "<ol start=-4><ol><li>a</ol></ol>", "ol[0](li(ol(li(plain{a}))))"},
      {"each list its own", "<ol start=3><li>a<ol reversed><li>b<li>c</ol><li>d</ol><ul><li value=5>e</ul>",
       "ol[3](li(plain{a} ol[2](li(plain{b}) li(plain{c}))) li(plain{d})) ul(li(plain{e}))", {kChanged}},
  });
}

// Row groups read against the HTML table model, slot by slot: each cell
// takes the first column of its row that no span from a row above covers,
// the columns passed become one empty cell, and a span ends with its group.
struct ModelCell {
  uint32_t rowSpan;  // 0: to the end of the group
  uint32_t colSpan;
};
using ModelGroup = std::vector<std::vector<ModelCell>>;

// Writes a table page and the tree the reader should build from it. Cells are labelled c0, c1 and
// so on across the whole table, and each group is laid out on its own coverage grid.
void modelTable(const std::vector<ModelGroup>& groups, std::string* page, std::string* tree) {
  int label = 0;
  *page = "<table>";
  *tree = "table(";
  for (size_t g = 0; g < groups.size(); ++g) {
    const ModelGroup& rows = groups[g];
    *page += "<tbody>";
    *tree += g == 0 ? "tbody(" : " tbody(";
    // covered[y][x] is true where a span from a row above in this group reaches; a fresh grid per
    // group keeps spans from crossing into the next tbody.
    std::vector<std::vector<bool>> covered(rows.size());
    for (size_t y = 0; y < rows.size(); ++y) {
      *page += "<tr>";
      *tree += y == 0 ? "tr(" : " tr(";
      size_t x = 0;
      bool first = true;
      // Appends one td, adding [RxC] only when either span differs from 1, as the reader renders
      // it.
      auto cell = [&](uint64_t r, uint64_t c, const std::string& content) {
        *tree += first ? "td" : " td";
        first = false;
        if (r != 1 || c != 1) *tree += "[" + std::to_string(r) + "x" + std::to_string(c) + "]";
        *tree += "(" + content + ")";
      };
      for (const ModelCell& c : rows[y]) {
        // The cell starts at the first uncovered column at or after x. With x = 0 and columns 0
        // and 1 covered, free is 2, and td[1x2]() comes first.
        size_t free = x;
        while (free < covered[y].size() && covered[y][free]) ++free;
        if (free > x) cell(1, free - x, "");
        // Clamps the row span to the rows left, with 0 meaning all of them: on row 1 of 3, left is
        // 2, so rowspan 9 and rowspan 0 both reach 2.
        const size_t left = rows.size() - y;
        const size_t reach = c.rowSpan == 0 || c.rowSpan > left ? left : c.rowSpan;
        // Marks the cell's columns on each row it reaches below its own, growing those rows' grids
        // as needed.
        for (size_t below = y + 1; below < y + reach; ++below) {
          if (covered[below].size() < free + c.colSpan) covered[below].resize(free + c.colSpan);
          std::fill(covered[below].begin() + free, covered[below].begin() + free + c.colSpan, true);
        }
        const std::string text = "c" + std::to_string(label++);
        *page += "<td rowspan=" + std::to_string(c.rowSpan) + " colspan=" + std::to_string(c.colSpan) + ">" + text;
        cell(reach, c.colSpan, "plain{" + text + "}");
        // The next cell goes after this one; covered columns past a row's last cell add no empty
        // cell, matching trees such as tr(td(plain{k})) above.
        x = free + c.colSpan;
      }
      *tree += ")";
    }
    *tree += ")";
  }
  *page += "</table>";
  *tree += ")";
}

TEST(HtmlReader, PlacesCellsAsTheTableModelDoes) {
  // A fixed seed gives the same 400 tables on each run, so a failing page reproduces.
  std::mt19937 random(52);
  // Picks uniformly among the listed values, so a value listed twice is twice as likely.
  auto pick = [&](std::initializer_list<uint32_t> values) {
    return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(random));
  };
  for (int t = 0; t < 400; ++t) {
    // Rows reach 8 per group, so rowspan 9 and 0 get clamped. Colspan 1000 sits at the cap seen in
    // the spans case, and a row may hold no cells.
    std::vector<ModelGroup> groups(pick({1, 1, 2, 3}));
    for (ModelGroup& rows : groups) {
      rows.resize(pick({1, 2, 3, 5, 8}));
      for (auto& row : rows) {
        row.resize(pick({0, 1, 2, 3, 4}));
        for (ModelCell& c : row) c = ModelCell{pick({0, 1, 1, 1, 2, 3, 9}), pick({1, 1, 1, 2, 3, 1000})};
      }
    }
    std::string page;
    std::string tree;
    modelTable(groups, &page, &tree);
    HtmlRun r;
    ASSERT_TRUE(r.read(page).ok()) << page;
    ASSERT_EQ(r.tree(), tree) << page;
  }
}

// Inline code renders in backticks with inner tags stripped and a br as a newline; code inside pre
// merges into one code block.
TEST(HtmlReader, ReadsCodeToItsOwnEndTag) {
  expectTrees({
      {"kbd and code", "<kbd>K</kbd> and <code>c</code>", "p{`K` and `c`}"},
      {"a lone kbd ends with its paragraph", "<p><kbd>lone</p><p>x</p>", "p{`lone`} p{x}"},
      {"tags in code are stripped", "<code>x <b>y</b>&lt;<br>z</code>", "p{`x y<\nz`}"},
      {"tt and samp", "<tt>t</tt><samp>s<code>c</code>s</samp>", "p{`t``scs`}"},
      {"code in pre is one code block",
       "<pre><code class=\"py\">a <span class=\"k\">b</span>\n  c &amp; <a href=\"#l\"></a>d</code></pre>",
       "code{a b\n  c & d}"},
      {"a pre in a pre", "<pre>a<pre>b</pre>c</pre>", "code{abc}"},
      {"an empty code", "<code></code>", "p{``}"},
  });
}

// head, script, style, template and noscript vanish without a report; svg, iframe and frameset are
// reported as skipped embedded content.
TEST(HtmlReader, SkipsWhatAPageDoesNotShow) {
  expectTrees({
      {"head with its end tag", "<head><title>T</title><style>p{}</style></head><p>a</p>", "p{a}"},
      {"head without its end tag", "<html><head><title>T</title><meta charset=utf-8><body><p>a</p>", "p{a}"},
      {"head ended by content", "<head><title>T</title><p>a", "p{a}"},
      {"scripts and styles", "<p>a<script>if (a<b) x='</p>';</script>b<style>p{}</style>c</p>", "p{abc}"},
      {"a script closed in its start tag", "<p>a<script src=\"x\"/>b</p>", "p{ab}"},
      {"template, noscript", "<template><p>t</p></template><noscript>n</noscript>x", "p{x}"},
      {"svg", "<p>a</p><svg><text>t</text></svg><p>b</p><svg/>c",
       "p{a} p{b} p{c}", {"html.skipped-embedded-content"}},
      {"iframe", "<iframe src=x></iframe>a", "p{a}", {"html.skipped-embedded-content"}},
      // A frame set's text lives in the pages its frames load; a noframes
      // fallback inside it is the page's own.
      {"frameset", "<head><title>T</title></head><frameset rows=\"70,*\"><frame src=a></frameset>", "",
       {"html.skipped-embedded-content"}},
      {"frameset with a fallback", "<frameset><frame src=a><noframes><p>n</p></noframes></frameset>", "p{n}",
       {"html.skipped-embedded-content"}},
      {"a comment to the end", "a<!-- b", "p{a}", {kSkippedToEnd}},
      {"a declaration to the end", "a<!DOCTYPE", "p{a}", {kSkippedToEnd}},
      {"a script to the end", "a<script>b", "p{a}", {kSkippedToEnd}},
  });
}

// The two svg elements share one group with count 2, and each group's location text names the
// element. The unclosed style at the end is reported as skipped to the end.
TEST(HtmlReader, SkippedContentIsReportedWithItsKind) {
  HtmlRun r;
  ASSERT_TRUE(r.read("<svg></svg><iframe></iframe><svg></svg><frameset></frameset><style>").ok());
  ASSERT_EQ(r.collector.groupCount(), 4u);
  const Report& svg = r.collector.group(0).report;
  EXPECT_EQ(svg.location.text, "svg");
  EXPECT_EQ(svg.count, 2u);
  EXPECT_EQ(svg.severity, Severity::Warning);
  EXPECT_EQ(r.collector.group(1).report.location.text, "iframe");
  EXPECT_EQ(r.collector.group(2).report.location.text, "frameset");
  EXPECT_EQ(r.collector.group(3).report.code, kSkippedToEnd);
  EXPECT_EQ(r.collector.group(3).report.location.text, "style");
}

// Bytes that are not UTF-8 fail the read as Malformed, whatever charset the page declares, and
// build no blocks.
TEST(HtmlReader, RefusesAPageThatIsNotUtf8) {
  for (const std::string& page : {std::string("<meta charset=windows-1252><p>caf\xE9</p>"), std::string("\xFF")}) {
    HtmlRun r;
    EXPECT_EQ(r.read(page).error(), Error::Malformed);
    // The only code is the UTF-8 one, and it carries error severity.
    EXPECT_EQ(r.codes(), std::vector<std::string>{"html.invalid-utf8"});
    EXPECT_EQ(r.collector.group(0).report.severity, Severity::Error);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
  }
  // A legacy charset declared over ASCII bytes is no obstacle.
  HtmlRun r;
  // ASCII bytes are valid UTF-8, so the declaration changes nothing.
  ASSERT_TRUE(r.read("<meta charset=windows-1252><p>cafe</p>").ok());
  EXPECT_EQ(r.tree(), "p{cafe}");
}

// Repeats s n times; an int count picks this overload, a size_t count the one further down.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// At a limit of 256, spans fit only one fewer than elements the reader does not know; divisions
// fit exactly the limit.
TEST(HtmlReader, StopsAtTheDepthLimit) {
  struct Case {
    const char* name;
    std::string html;
    uint32_t maxDepth;
    bool fits;
  };
  const std::vector<Case> cases = {
      // The implicit paragraph is the first entry.
      {"255 spans", repeat("<span>", 255) + "x", 256, true},
      {"256 spans", repeat("<span>", 256) + "x", 256, false},
      {"256 others", repeat("<x>", 256), 256, true},
      {"257 others", repeat("<x>", 257), 256, false},
      {"divs at a small limit", repeat("<div>", 8), 8, true},
      {"one more div", repeat("<div>", 9), 8, false},
  };
  for (const Case& c : cases) {
    Limits limits;
    limits.max_depth = c.maxDepth;
    HtmlRun r(limits);
    Status s = r.read(c.html);
    if (c.fits) {
      EXPECT_TRUE(s.ok()) << c.name;
      // A page that fits must also render.
      r.tree();
      continue;
    }
    // Going past the limit fails with DepthLimitExceeded and a single html.too-deep report.
    EXPECT_EQ(s.error(), Error::DepthLimitExceeded) << c.name;
    ASSERT_EQ(r.codes(), std::vector<std::string>{"html.too-deep"}) << c.name;
    const Report& report = r.collector.group(0).report;
    EXPECT_EQ(report.exitClass, ExitClass::Limit);
    // How much deeper the page goes is not known: the cap, as a command.
    EXPECT_EQ(report.directions[0].explanation,
              "If this is a legitimate page, raise the limit for this run with --limit max_depth=4096.");
    ASSERT_TRUE(report.directions[0].hasCommand);
    // The third command word holds the same setting the explanation names.
    EXPECT_EQ(report.directions[0].command[2], "max_depth=4096");
  }
}

// Twenty paragraphs of words pass max_nodes 20; the builder's LimitExceeded comes back as is, with
// no html report.
TEST(HtmlReader, ReturnsTheBuildersLimits) {
  Limits limits;
  limits.max_nodes = 20;
  HtmlRun r(limits);
  EXPECT_EQ(r.read(repeat("<p>a b</p>", 20)).error(), Error::LimitExceeded);
  EXPECT_TRUE(r.codes().empty());
}

// How the EPUB reader calls it: one builder, one page per chapter, each with
// its directory in the archive.
TEST(HtmlReader, ResolvesUrlsAgainstABaseDirectory) {
  // Both chapters go onto one builder with base OEBPS/text. "../img/a.png" becomes
  // OEBPS/img/a.png, and "../../../top.png" climbs past the top and stops there, giving top.png.
  // URLs with a scheme, a leading "/" or only a fragment stay as written, and the empty href makes
  // no link.
  HtmlRun r;
  const std::string chapter1 =
      "<p><img src='../img/a.png' alt='A &amp; B'><a href=\"./b.html#f\">b</a><a href=\"c.html?x=1&amp;y\">c</a>"
      "<img src=\"../../../top.png\"></p><table><tr><td>open";
  const std::string chapter2 =
      "<p><img src=\"file:y.png\"><img src=\"/y.png\"><a href=\"#f\">f</a><a href=\"\">e</a>"
      "<a href=\"https://example.com/a/../b\">h</a></p>";
  ASSERT_TRUE(readHtml(r.input, chapter1, "OEBPS/text").ok());
  EXPECT_EQ(r.builder->blockDepth, 0u);  // the open table was closed
  ASSERT_TRUE(readHtml(r.input, chapter2, "OEBPS/text").ok());
  EXPECT_EQ(r.tree(),
            "p{<img OEBPS/img/a.png>A & B</img><a OEBPS/text/b.html#f>b</a><a OEBPS/text/c.html?x=1&y>c</a>"
            "<img top.png></img>} table(tbody(tr(td(plain{open})))) "
            "p{<img file:y.png></img><img /y.png></img><a #f>f</a>e<a https://example.com/a/../b>h</a>}");

  // Without a base directory every URL stays as written.
  HtmlRun plain;
  // An empty base leaves relative URLs untouched.
  ASSERT_TRUE(readHtml(plain.input, "<img src='../img/a.png'><a href='./b'>b</a>", {}).ok());
  EXPECT_EQ(plain.tree(), "p{<img ../img/a.png></img><a ./b>b</a>}");
}

// Forty repetitions of mixed content, ending in an unfinished tag, give many allocation points to
// fail at.
TEST(HtmlReader, ReturnsOutOfMemoryAtEveryAllocation) {
  std::string page = "<html><head><title>t</title></head><body><h1>T</h1>";
  for (int i = 0; i < 40; ++i) {
    page += "<p>a &amp; <b>b</b> <a href=\"../u" + std::to_string(i) +
            "\">l</a><code>c</code></p><pre>x</pre><x-y>z</x-y><table><tr><td>1</td></tr>q<tr><td>2</table>";
  }
  page += "<details><summary>s</summary></details>a <b";
  bool succeeded = false;
  // failAt moves the failure one allocation later each time; the loop stops at the first run that
  // succeeds, or after 2000.
  for (int64_t failAt = 0; failAt < 2000 && !succeeded; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      HtmlRun r(Limits{}, failing.allocator());
      r.bytes = page;
      Status s = readHtml(r.input, r.bytes, "OEBPS");
      succeeded = s.ok();
      if (!succeeded) {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

// A page of "<a" without ">" is one tag the page ends in, however long:
// it is dropped whole, and nothing is said, as nothing after it is lost.
TEST(HtmlReader, DropsATagThePageEndsIn) {
  HtmlRun r;
  // Three tags whose quote stands in the name, not a value, then 5000 "<a" with no ">". All of it
  // is one tag the page ends in, so only x remains, and unlike an open quoted value no code is
  // reported.
  ASSERT_TRUE(r.read("x" + repeat("<a \"", 3) + repeat("<a", 5000)).ok());
  EXPECT_EQ(r.tree(), "p{x}");
  EXPECT_TRUE(r.codes().empty());
}

// What a conversion of `page` asks of memory, through the whole pipeline.
struct Cost {
  uint64_t peak;
  uint64_t total;
  std::string reports;
};

// Runs a whole conversion through the bridge with the page as input bytes and an output limit of
// 1000000, counting every allocation. The reports JSON is copied out before freeBridgeResult
// releases the result.
Cost convertCounting(const std::string& page) {
  const std::string options =
      R"({"schema":1,"input":{"kind":"bytes","name":"t.html"},"output":{"kind":"memory","artifact_name":"t.md"},)"
      R"("limits":{"max_output_bytes":1000000}})";
  BridgeRequest request{};
  request.options_json = reinterpret_cast<const uint8_t*>(options.data());
  request.options_len = options.size();
  request.input_bytes = reinterpret_cast<const uint8_t*>(page.data());
  request.input_bytes_len = page.size();
  // Used here only for its counts of live, peak and total bytes.
  testing::FailingAllocator counting;
  Cost cost{};
  // A null result leaves reports empty; the counts are read either way.
  BridgeResult* result = convertWithAllocator(counting.allocator(), &request);
  if (result != nullptr) {
    uint64_t length = 0;
    const uint8_t* json = ravlin_py_result_reports_json(result, &length);
    if (json != nullptr) cost.reports.assign(reinterpret_cast<const char*>(json), length);
    freeBridgeResult(result);
  }
  // Everything the conversion allocated must be back, the freed result included.
  EXPECT_EQ(counting.liveBytes(), 0u);
  cost.peak = counting.peakBytes();
  cost.total = counting.totalBytes();
  return cost;
}

// Reserves the full length first, since the pages built here run to megabytes.
std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A few bytes per row make millions of columns, which every row of the
// Markdown writes: each shape is far past the output limit. Refusing it
// costs about what its input does, at one size and four times it, and the
// limit's suggestion is the exact size of the output, so that it works:
// every row padded to every column, each cell fitting the narrowest column
// (six bytes a column, and a line's "|" and LF).
TEST(HtmlTableCost, SpansCostTheirInputNotTheirColumns) {
  // page(n) builds the input at scale n; lines(n) and columns(n) give the Markdown table's size,
  // from which the exact output size follows.
  struct Shape {
    const char* name;
    std::function<std::string(size_t)> page;
    std::function<uint64_t(size_t)> lines;
    std::function<uint64_t(size_t)> columns;
  };
  const Shape shapes[] = {
      {"wide spans over many rows",
       [](size_t n) {
         // Row one holds 200n cells of 1000 columns. Each later row's y cell lands past those
         // spans, giving 200000n + 1 columns, and lines are the 1000n + 1 rows plus one.
         return "<table><tr>" + repeat("<td colspan=1000 rowspan=1000>x</td>", 200 * n) + "</tr>" +
                repeat("<tr><td>y</td>", 1000 * n) + "</table>";
       },
       [](size_t n) { return 1000 * n + 2; }, [](size_t n) { return 200000 * n + 1; }},
      {"each row past the spans of all rows above",
       [](size_t n) {
         // Rowspan 65534 reaches every row below, so row k's cell starts at column 1000k; 1000n
         // rows end at 1000000n columns.
         return "<table>" + repeat("<tr><td rowspan=65534 colspan=1000>x</td></tr>", 1000 * n) + "</table>";
       },
       [](size_t n) { return 1000 * n + 1; }, [](size_t n) { return 1000000 * n; }},
      {"one row of spans over rows below",
       [](size_t n) { return "<table><tr>" + repeat("<td rowspan=65534 colspan=1000>x</td>", 5000 * n) + "</table>"; },
       [](size_t) { return 2; }, [](size_t n) { return 5000000 * n; }},
      {"one row of wide cells",
       [](size_t n) { return "<table><tr>" + repeat("<td colspan=1000>x", 10000 * n) + "</table>"; },
       [](size_t) { return 2; }, [](size_t n) { return 10000000 * n; }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The two scales sit side by side for the growth check below.
    Cost costs[2];
    size_t inputs[2];
    for (size_t k = 0; k < 2; ++k) {
      // Scales 1 and 4.
      const size_t n = k == 0 ? 1 : 4;
      const std::string page = shape.page(n);
      inputs[k] = page.size();
      costs[k] = convertCounting(page);
      // For one row of wide cells at n = 1 this gives 2 × (6 × 10000000 + 2) = 120000004 bytes,
      // the exact figure the suggested --limit must carry.
      const uint64_t output = shape.lines(n) * (6 * shape.columns(n) + 2);
      // Each shape must be refused as too large, with the suggestion naming that exact size.
      EXPECT_NE(costs[k].reports.find("core.output-too-large"), std::string::npos) << costs[k].reports;
      EXPECT_NE(costs[k].reports.find("--limit max_output_bytes=" + std::to_string(output) + " "), std::string::npos)
          << costs[k].reports;
    }
    // Each byte more of input costs a few bytes more at the peak, and all
    // that was ever asked for grows alike; the columns (millions of them,
    // a thousand times more at the larger size) cost nothing per row.
    const uint64_t more = inputs[1] - inputs[0];
    // std::min keeps the unsigned difference from wrapping when the larger page happens to peak
    // lower; growth is bounded per extra input byte, not per column.
    EXPECT_LE(costs[1].peak - std::min(costs[1].peak, costs[0].peak), 16 * more);
    EXPECT_LE(costs[1].total - std::min(costs[1].total, costs[0].total), 32 * more);
  }
}

}  // namespace
}  // namespace ravlin
