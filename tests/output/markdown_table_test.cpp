// Pipe tables: cell flattening, spans, nested tables, widths, alignment and
// captions; golden bytes, planned == rendered losses, and cmark-gfm for
// what the table reads as.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "output/markdown_test_tree.h"
#include "support/cmark_oracle.h"
#include "support/failing_allocator.h"

namespace ravlin::testing {
namespace {

using A = ColumnAlignment;

struct TableCase {
  const char* name;
  std::function<void(Tree&)> build;
  std::string markdown;
  std::string degradations;
  std::string html = {};
};

void runTables(const std::vector<TableCase>& cases) {
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    c.build(*tree);
    Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok());
    EXPECT_EQ(w.markdown, c.markdown);
    EXPECT_EQ(w.degradations, c.degradations);
    if (!c.html.empty()) {
      EXPECT_EQ(squashHtml(renderGfm(w.markdown)), c.html);
    }
  }
}

// A head row and body rows of one-word cells.
void grid(Tree& t, std::vector<std::vector<std::string>> rows) {
  t.head([&] {
    t.row([&] {
      for (const std::string& s : rows[0]) t.textCell(s);
    });
  });
  t.tbody([&] {
    for (size_t r = 1; r < rows.size(); ++r) {
      t.row([&] {
        for (const std::string& s : rows[r]) t.textCell(s);
      });
    }
  });
}

TEST(MarkdownTables, GoldenLayout) {
  runTables({
      {"two by two",
       [](Tree& t) { t.table({}, [&] { grid(t, {{"a", "b"}, {"c", "d"}}); }); },
       "| a   | b   |\n| --- | --- |\n| c   | d   |\n", "",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td><td>d</td></tr></tbody></table>"},
      {"alignment markers over width 3",
       [](Tree& t) {
         t.table({A::left, A::center, A::right, A::default_}, [&] { grid(t, {{"l", "c", "r", "d"}}); });
       },
       "| l   | c   | r   | d   |\n| :-- | :-: | --: | --- |\n", "",
       "<table><thead><tr><th align=\"left\">l</th><th align=\"center\">c</th><th align=\"right\">r</th><th>d</th>"
       "</tr></thead></table>"},
      {"a long cell is written whole; its column stays 30 wide",
       [](Tree& t) {
         t.table({}, [&] { grid(t, {{"h"}, {std::string(40, 'x')}, {"y"}}); });
       },
       "| h                              |\n| ------------------------------ |\n| " + std::string(40, 'x') +
           " |\n| y                              |\n",
       ""},
      {"the first head leads wherever it was written, a later one stays; short rows are padded",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] { t.textCell("body"); });
             t.row([] {});
           });
           t.head([&] {
             t.row([&] {
               t.textCell("head");
               t.textCell("2");
             });
           });
           t.head([&] { t.row([&] { t.textCell("h2"); }); });
         });
       },
       "| head | 2   |\n| ---- | --- |\n| body |     |\n|      |     |\n| h2   |     |\n", ""},
      {"a foot closes the table wherever it stands",
       [](Tree& t) {
         t.table({}, [&] {
           t.foot([&] { t.row([&] { t.textCell("f1"); }); });
           t.head([&] { t.row([&] { t.textCell("h"); }); });
           t.foot([&] { t.row([&] { t.textCell("f2"); }); });
           t.tbody([&] { t.row([&] { t.textCell("b"); }); });
         });
       },
       "| h   |\n| --- |\n| b   |\n| f1  |\n| f2  |\n", ""},
      {"a table without rows writes only its caption",
       [](Tree& t) {
         t.para([&] { t.t("before"); });
         t.table({}, [&] { t.caption([&] { t.para([&] { t.t("Only"); }); }); });
       },
       "before\n\nOnly\n", "table-caption:1"},
      {"rows without any cell or declared column write nothing",
       [](Tree& t) {
         t.table({}, [&] { t.tbody([&] { t.row([] {}); }); });
         t.para([&] { t.t("after"); });
       },
       "after\n", ""},
      {"a table as the first block of an item",
       [](Tree& t) {
         t.bullets([&] { t.item([&] { t.table({}, [&] { grid(t, {{"a"}, {"b"}}); }); }); });
       },
       "- | a   |\n  | --- |\n  | b   |\n", "",
       "<ul><li><table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table></li></ul>"},
  });
}

TEST(MarkdownTables, GoldenCellContent) {
  runTables({
      {"col span spreads into empty cells; row span adds nothing below",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] { t.cell([&] { t.plain([&] { t.t("wide"); }); }, 1, 3); });
             t.row([&] {
               t.cell([&] { t.plain([&] { t.t("tall"); }); }, 2, 1);
               t.textCell("x");
             });
             t.row([&] { t.textCell("y"); });
           });
         });
       },
       "| wide |     |     |\n| ---- | --- | --- |\n| tall | x   |     |\n| y    |     |     |\n", "cell-span:2"},
      {"a long col span is one run of empty cells, in a row narrow on screen too",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] { t.plain([&] { t.t("wide"); }); }, 1, 8);
               t.textCell("\xC3\xA9");
             });
             t.row([&] {
               t.cell([&] { t.plain([&] { t.t("Caf\xC3\xA9"); }); }, 1, 7);
               t.textCell("x");
               t.textCell("end");
             });
             t.row([&] { t.textCell("y"); });
           });
         });
       },
       "| wide |     |     |     |     |     |     |     | \xC3\xA9   |\n"
       "| ---- | --- | --- | --- | --- | --- | --- | --- | --- |\n"
       "| Caf\xC3\xA9 |     |     |     |     |     |     | x   | end |\n"
       "| y    |     |     |     |     |     |     |     |     |\n",
       "cell-span:2"},
      {"two paragraphs are joined by a space; one paragraph is not flattened",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] {
                 t.para([&] { t.t("one"); });
                 t.para([&] { t.t("two"); });
               });
               t.cell([&] { t.para([&] { t.t("single"); }); });
             });
           });
         });
       },
       "| one two | single |\n| ------- | ------ |\n", "cell-flattened:1"},
      {"a nested table is a placeholder after a space",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] {
                 t.para([&] { t.t("see"); });
                 t.table({}, [&] {
                   grid(t, {{"in"}});
                   t.caption([&] { t.para([&] { t.underline([&] { t.t("not counted"); }); }); });
                 });
               });
             });
           });
         });
       },
       "| see (nested table) |\n| ------------------ |\n", "nested-table:1 cell-flattened:1"},
      {"pipes are escaped in text, code spans and links",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] {
                 t.plain([&] {
                   t.t("a|b");
                   t.sp();
                   t.icode("c|d");
                   t.sp();
                   t.link("u|v", "t|w", [&] { t.t("l"); });
                   t.sp();
                   t.math("m|n");
                 });
               });
             });
           });
         });
       },
       "| a\\|b `c\\|d` [l](u\\|v \"t\\|w\") $m\\|n$ |\n| ------------------------------ |\n", "",
       "<table><thead><tr><th>a|b <code>c|d</code> <a href=\"u%7Cv\" title=\"t|w\">l</a> $m|n$</th></tr></thead>"
       "</table>"},
      {"a code block in a cell follows the code-span rule",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] { t.code("", "a ` b\n|x"); });
               t.cell([&] { t.code("", "`edge`"); });
             });
           });
         });
       },
       "| ``a ` b \\|x`` | `` `edge` `` |\n| ------------- | ------------ |\n", "cell-flattened:2",
       "<table><thead><tr><th><code>a ` b |x</code></th><th><code>`edge`</code></th></tr></thead></table>"},
      {"block losses inside a cell are counted; headings lose their marks",
       [](Tree& t) {
         t.table({}, [&] {
           t.tbody([&] {
             t.row([&] {
               t.cell([&] {
                 t.heading(2, [&] { t.t("H"); });
                 t.hr();
                 t.raw("latex", "x");
                 t.raw("html", "<b>y</b>");
                 t.ordered(1, [&] { t.item([&] { t.plain([&] { t.t("i"); }); }); }, ListDelimiter::period,
                           ListNumberStyle::upper_roman);
                 t.dl([&] { t.entry([&] { t.term([&] { t.t("T"); }); }); });
                 t.container([&] { t.plain([&] { t.t("c"); }); }, "id");
                 t.extension([&] { t.plain([&] { t.t("e"); }); });
               });
             });
           });
         });
       },
       "| H <b>y</b> i T c e |\n| ------------------ |\n",
       "extension-fallback:1 raw-dropped:1 cell-flattened:1 number-style:1 definition-list:1 container-attrs:1"},
  });
}

TEST(MarkdownTables, GoldenCaptions) {
  runTables({
      {"a caption goes after a blank line, flattened onto one line",
       [](Tree& t) {
         t.table({}, [&] {
           grid(t, {{"a"}});
           t.caption([&] {
             t.para([&] { t.t("Table 1."); });
             t.para([&] { t.t("# More"); });
           });
         });
       },
       "| a   |\n| --- |\n\nTable 1. \\# More\n", "table-caption:1",
       "<table><thead><tr><th>a</th></tr></thead></table><p>Table 1. # More</p>"},
      {"a caption line that starts with a long number and a period or paren",
       [](Tree& t) {
         t.table({}, [&] {
           grid(t, {{"a"}});
           t.caption([&] { t.para([&] { t.t("1234567. a"); }); });
           t.caption([&] { t.para([&] { t.t("12345678901234)"); }); });
         });
       },
       "| a   |\n| --- |\n\n1234567\\. a\n\n12345678901234\\)\n", "table-caption:1",
       "<table><thead><tr><th>a</th></tr></thead></table><p>1234567. a</p><p>12345678901234)</p>"},
      {"every caption is written and every loss inside them counted",
       [](Tree& t) {
         t.table({}, [&] {
           t.caption([&] { t.para([&] { t.underline([&] { t.t("first"); }); }); });
           grid(t, {{"a"}});
           t.caption([&] {
             t.para([&] { t.t("second"); });
             t.table({}, [&] { grid(t, {{"inner"}}); });
           });
         });
       },
       "| a   |\n| --- |\n\nfirst\n\nsecond (nested table)\n", "style-dropped:1 nested-table:1 table-caption:1",
       "<table><thead><tr><th>a</th></tr></thead></table><p>first</p><p>second (nested table)</p>"},
      {"a note referenced from a caption is defined",
       [](Tree& t) {
         t.table({}, [&] {
           grid(t, {{"a"}});
           t.caption([&] { t.para([&] { t.note([&] { t.para([&] { t.t("n"); }); }); }); });
         });
       },
       "| a   |\n| --- |\n\n[^1]\n\n[^1]: n\n", "table-caption:1"},
  });
}

// A cell follows its row's "|" and a heading's text its "#": bytes that
// would begin a block at a line start are only text there and stay bare
// (a caption, on a line of its own, keeps its escapes). cmark-gfm reads
// every one back literally.
TEST(MarkdownTables, CellsAndHeadingsAreNeverAtALineStart) {
  const std::vector<std::string> texts = {"-12", "56448.81", "1.", "12)", "-", "---", "+", "+ x", "#", "# x", ">",
                                          "> q", "=", "===", "1. one", "- a - b"};
  auto tree = makeTree();
  Tree& t = *tree;
  t.table({}, [&] {
    grid(t, {{"-", "1."}});
    t.tbody([&] {
      for (const std::string& text : texts) t.row([&] { t.textCell(text); });
    });
    t.caption([&] { t.para([&] { t.t("- caption"); }); });
  });
  for (const std::string& text : texts) t.heading(2, [&] { t.t(text); });
  Written w = writeTree(t);
  ASSERT_TRUE(w.status.ok());
  std::string html = "<table><thead><tr><th>-</th><th>1.</th></tr></thead><tbody>";
  std::string headings;
  std::string headingHtml;
  auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
  };
  for (const std::string& text : texts) {
    html += "<tr><td>" + escaped(text) + "</td><td></td></tr>";
    // A heading that is only "#" would read as its own closing sequence.
    headings += "\n## " + (text == "#" ? std::string("\\#") : text) + "\n";
    headingHtml += "<h2>" + escaped(text) + "</h2>";
  }
  // Widths follow the longest cell of each column.
  size_t width = 3;
  for (const std::string& text : texts) width = std::max(width, text.size());
  ASSERT_EQ(width, 8u);
  std::string table = "| -        | 1.  |\n| -------- | --- |\n";
  for (const std::string& text : texts) table += "| " + text + std::string(width - text.size(), ' ') + " |     |\n";
  EXPECT_EQ(w.markdown, table + "\n\\- caption\n" + headings);
  EXPECT_EQ(squashHtml(renderGfm(w.markdown)),
            html + "</tbody></table><p>- caption</p>" + headingHtml);
  EXPECT_EQ(w.degradations, "table-caption:1");
}


using Nodes = std::function<void(Tree&)>;

// One table of one cell per row, each cell one plain block of `cells`
// nodes, written twice: as they are, and inside a span, which takes them
// down the general inline path.
struct FlatAndGeneral {
  Written flat;
  Written general;
};
FlatAndGeneral writeFlatAndGeneral(const std::vector<Nodes>& cells) {
  auto build = [&](bool wrapped) {
    return [&, wrapped](Tree& t) {
      t.table({}, [&] {
        t.tbody([&] {
          for (const Nodes& nodes : cells) {
            t.row([&] {
              t.cell([&] {
                t.plain([&] {
                  if (wrapped) t.spanOf([&] { nodes(t); });
                  else nodes(t);
                });
              });
            });
          }
        });
      });
    };
  };
  auto flatTree = makeTree();
  build(false)(*flatTree);
  auto wrappedTree = makeTree();
  build(true)(*wrappedTree);
  return {writeTree(*flatTree), writeTree(*wrappedTree)};
}

// Cells of only text, space and soft-break nodes take a shortcut through
// the inline renderer; the same nodes inside a span take the general path.
// Both must give the same bytes, at word lengths on either side of the
// shortcut's 16-byte copies, with every byte that may need a backslash and
// with blanks at either end.
TEST(MarkdownTables, FlatCellsMatchTheGeneralPath) {
  auto repeated = [](const std::string& word, size_t count) {
    std::vector<std::string> parts;
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) parts.push_back(" ");
      parts.push_back(word);
    }
    return parts;
  };
  auto words = [](std::vector<std::string> parts) -> Nodes {
    return [parts](Tree& t) {
      for (const std::string& p : parts) {
        if (p == " ") t.sp();
        else if (p == "\n") t.sb();
        else t.tn(p);
      }
    };
  };
  const std::vector<Nodes> cells = {
      words({"12.5"}), words({"12)"}), words({" ", "7.", " ", "x"}), words({"7", " ", "8.5"}),
      words({"2024-01-15"}), words({"-5"}), words({"a", " ", "-b"}), words({"+"}), words({"#", " ", "h"}),
      words({"="}), words({"~~x~~"}), words({"a|b"}), words({"back\\slash"}), words({"*a*"}), words({"_a_"}),
      words({"snake_case_name"}), words({"`x`"}), words({"<b>"}), words({"&amp;"}), words({"&", " ", "x"}), words({"[a]"}),
      words({"![a]"}), words({"!"}), words({"régions"}), words({"€42"}), words({"Zürich", " ", "naïve"}),
      words({" "}), words({" ", " "}), words({"\n", "lead", " "}), words({"soft", "\n", "break"}), words({"exactlysixteen16"}),
      words({"seventeen_bytes17"}), words({"a-much-longer-word-than-sixteen-bytes"}), words({"x", " "}),
      words({"1234567890123456.7"}), words({"0123456789abcdef", " ", "-"}),
      // Short words with punctuation, escaped in place unless a byte needs a
      // look past the word; long runs of them outgrow the room made at once.
      words({"hi!"}), words({"hi![x"}), words({"1."}), words({" ", "1."}), words({"x", " ", "1."}), words({"a1.5"}),
      words({"12a.5"}), words({"1)2"}), words({"3.4.5"}), words({"\xC3\xA9.5"}), words({"x&y;"}), words({"_"}),
      words({"a_"}), words({"\xCE\xB1_\xCE\xB2"}), words({"1_000"}), words({"-"}), words({"a-"}), words({"a--b"}),
      words({"x>y"}), words({"2+2=4"}), words({"e#1"}), words({"!x"}), words({"Springfield,", " ", "IL"}),
      words(repeated("_a", 150)), words(repeated("9.", 150)),
      // Cells of 15 to 17 and 31 to 33 bytes, a word or words each.
      words({"0123456789abcde"}), words({"0123456789abcdef0123456789abcdef"}),
      words({"0123456789abcdef", " ", "0123456789abcde"}), words({"0123456789abcdef", " ", "0123456789abcdef"}),
      words({"0123456789abcde", " ", "0123456789abcde"}), words({"0123456789abcdef0123456789abcde"}),
      words({"0123456789abcdef0123456789abcdef0"}), words({"1234567.", " ", "12345678."}),
      words({"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E|\xF0\x9F\x98\x80"}), words({"&#35;"}), words({"&x"}),
      words({"&amp;x"}), words({"a&b;"}), words({"!", " ", "[x]"}), words({"x!", "\n", "[y]"}), words({"|"}),
      words({"a||b"}), words({"x\\"}), words({"\\|"}), words({"1.", " ", "2)"}), words({"9)"}), words({}),
      // Words first and then a node of another kind.
      [](Tree& t) {
        t.tn("x!");
        t.link("u", "", [&] { t.tn("l"); });
      },
      [words, repeated](Tree& t) {
        words(repeated("9.", 100))(t);
        t.sp();
        t.em([&] { t.tn("e"); });
      },
  };
  const auto [flat, general] = writeFlatAndGeneral(cells);
  ASSERT_TRUE(flat.status.ok());
  ASSERT_TRUE(general.status.ok());
  EXPECT_EQ(flat.markdown, general.markdown);
  EXPECT_EQ(flat.degradations, general.degradations);
  // A few of the rows, as GFM must read them.
  for (const char* row : {"| 12.5 ", "| 2024-01-15 ", "| -5 ", "| a -b ", "| a\\|b ", "| snake_case_name ",
                          "| lead ", "| soft break "}) {
    EXPECT_NE(flat.markdown.find(row), std::string::npos) << row;
  }
}

// Every printable ASCII byte at the start, middle and end of words of the
// lengths around the shortcut's 16-byte copies, among letters, digits or
// a multi-byte character, each word alone in its cell (where it starts a
// line) and after another word: the shortcut escapes as the general path.
TEST(MarkdownTables, EveryByteInShortCellWordsMatchesTheGeneralPath) {
  std::vector<Nodes> cells;
  for (const std::string filler : {"x", "1", "\xc3\xa9"}) {
    for (size_t length : {1, 2, 7, 8, 9, 15, 16, 17}) {
      for (char c = 0x21; c < 0x7F; ++c) {
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
          std::string word;
          for (size_t k = 0; k < length; ++k) word += k == at ? std::string(1, c) : filler;
          cells.push_back([word](Tree& t) { t.tn(word); });
          cells.push_back([word](Tree& t) {
            t.tn("a");
            t.sp();
            t.tn(word);
          });
        }
      }
    }
  }
  const auto [flat, general] = writeFlatAndGeneral(cells);
  ASSERT_TRUE(flat.status.ok());
  ASSERT_TRUE(general.status.ok());
  EXPECT_EQ(flat.markdown, general.markdown);
  // The escapes that depend on the word's place, as GFM must read them.
  for (const char* row : {"| # ", "| a # ", "| 1. ", "| a 1. ", "| 1) ", "| a 1) ",
                          "| x! ", "| \\_x "}) {
    EXPECT_NE(flat.markdown.find(row), std::string::npos) << row;
  }
}

// Rows of many cells, where cells of words (rendered a row at a time)
// stand between cells of every other shape the row's general path takes:
// spans, a paragraph leaf, words then a link, two blocks, a code block, an
// empty cell and one without a leaf. The same rows with every leaf's nodes
// inside a span go down the general path alone; both give the same bytes
// and the same losses.
TEST(MarkdownTables, RowsMixingWordCellsAndOthersMatchTheGeneralPath) {
  enum Shape { kWords, kWide, kTall, kParagraph, kLinked, kTwoBlocks, kCode, kEmpty, kNoLeaf, kShapes };
  std::mt19937 rng(7);
  std::vector<std::vector<Shape>> rows;
  for (int r = 0; r < 60; ++r) {
    std::vector<Shape> row;
    const int cells = 1 + static_cast<int>(rng() % 9);
    // Most cells are words, as in the tables of a spreadsheet or a CSV.
    for (int c = 0; c < cells; ++c) row.push_back(rng() % 3 != 0 ? kWords : static_cast<Shape>(rng() % kShapes));
    rows.push_back(row);
  }
  const std::string words[] = {"12.5", "a b", "x_y", "-3", "a|b", "\xC3\xA9t\xC3\xA9", "*", "1.", "", "two words here"};
  auto build = [&](bool wrapped) {
    auto tree = makeTree();
    Tree& t = *tree;
    size_t k = 0;
    auto inlines = [&](const std::function<void()>& f) {
      if (wrapped) t.spanOf(f);
      else f();
    };
    auto text = [&] { return words[k++ % std::size(words)]; };
    t.table({}, [&] {
      t.tbody([&] {
        for (const auto& row : rows) {
          t.row([&] {
            for (Shape shape : row) {
              switch (shape) {
                case kWords: t.cell([&] { t.plain([&] { inlines([&] { t.t(text()); }); }); }); break;
                case kWide: t.cell([&] { t.plain([&] { inlines([&] { t.t(text()); }); }); }, 1, 2); break;
                case kTall: t.cell([&] { t.plain([&] { inlines([&] { t.t(text()); }); }); }, 2, 1); break;
                case kParagraph: t.cell([&] { t.para([&] { inlines([&] { t.t(text()); }); }); }); break;
                case kLinked:
                  t.cell([&] {
                    t.plain([&] {
                      inlines([&] {
                        t.t(text());
                        t.link("u", "", [&] { t.tn("l"); });
                      });
                    });
                  });
                  break;
                case kTwoBlocks:
                  t.cell([&] {
                    t.plain([&] { inlines([&] { t.t(text()); }); });
                    t.plain([&] { inlines([&] { t.t(text()); }); });
                  });
                  break;
                case kCode: t.cell([&] { t.code("", "c|d"); }); break;
                case kEmpty: t.cell([&] { t.plain([] {}); }); break;
                case kNoLeaf: t.cell([] {}); break;
                case kShapes: break;
              }
            }
          });
        }
      });
    });
    return writeTree(t);
  };
  const Written flat = build(false);
  const Written general = build(true);
  ASSERT_TRUE(flat.status.ok());
  ASSERT_TRUE(general.status.ok());
  EXPECT_EQ(flat.markdown, general.markdown);
  EXPECT_EQ(flat.degradations, general.degradations);
  EXPECT_NE(flat.degradations.find("cell-span"), std::string::npos);
}

// --- tables larger than one scratch chunk

using Rows = std::vector<std::vector<std::string>>;

void tableOf(Tree& t, const Rows& rows) {
  t.table({}, [&] {
    grid(t, rows);
  });
}

// What the layout rules give for cells of plain letters, written without
// the writer: a row narrower than the table is padded with empty cells.
// `columnsOf` is how many columns a cell's text shows in (its bytes, for
// ASCII).
std::string expectedTable(const Rows& rows,
                          const std::function<size_t(const std::string&)>& columnsOf = &std::string::size) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<size_t> widths(columns, 3);
  for (const auto& row : rows) {
    for (size_t j = 0; j < row.size(); ++j) widths[j] = std::max(widths[j], std::min<size_t>(columnsOf(row[j]), 30));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s = "|";
    for (size_t j = 0; j < columns; ++j) {
      const std::string text = j < cells.size() ? cells[j] : "";
      const size_t shown = columnsOf(text);
      s += " " + text + std::string(widths[j] > shown ? widths[j] - shown : 0, ' ') + " |";
    }
    return s + "\n";
  };
  std::string out = line(rows[0]);
  std::vector<std::string> rule;
  for (size_t w : widths) rule.push_back(std::string(w, '-'));
  out += line(rule);
  for (size_t r = 1; r < rows.size(); ++r) out += line(rows[r]);
  return out;
}

// `count` rows of one to four cells (the head has three) of 0 to 60 letters.
Rows varyingRows(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Rows rows;
  for (size_t r = 0; r < count; ++r) {
    const size_t cells = r == 0 ? 3 : 1 + rng() % 4;
    std::vector<std::string> row;
    for (size_t j = 0; j < cells; ++j) row.push_back(std::string(rng() % 61, static_cast<char>('a' + rng() % 26)));
    rows.push_back(row);
  }
  return rows;
}

// Characters outside ASCII and the columns a terminal gives each.
struct ScreenPiece {
  const char* text;
  size_t columns;
};
constexpr ScreenPiece kScreenPieces[] = {
    {"a", 1},
    {"\xC3\xA9", 1},                      // é
    {"\xCC\x81", 0},                      // a combining acute accent
    {"\xE6\xBC\xA2", 2},                  // 漢
    {"\xE2\x98\x95", 2},                  // ☕, East Asian wide
    {"\xEF\xBC\xA6", 2},                  // a fullwidth F
    {"\xE2\x80\x8B", 0},                  // a zero-width space (a format character)
    {"\xC2\xAD", 0},                      // a soft hyphen
    {"\xF0\x9D\x92\x9C", 1},              // a mathematical script A, four bytes
    {"\xF0\x9F\x98\x80", 2},              // an emoji, four bytes
};

// The columns of a text made of ASCII and kScreenPieces.
size_t screenColumns(const std::string& text) {
  size_t columns = 0;
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++columns;
      ++at;
      continue;
    }
    const ScreenPiece* match = nullptr;
    for (const ScreenPiece& piece : kScreenPieces) {
      if (text.compare(at, std::strlen(piece.text), piece.text) == 0) match = &piece;
    }
    if (match == nullptr) {
      ADD_FAILURE() << "not made of pieces: " << text;
      return text.size();
    }
    columns += match->columns;
    at += std::strlen(match->text);
  }
  return columns;
}

TEST(MarkdownTables, ColumnsAreCountedOnScreen) {
  runTables({
      {"accented and wide cells line up with plain ones",
       [](Tree& t) { t.table({}, [&] { grid(t, {{"name", "price"}, {"Café crème", "4.50"}, {"東京の価格", "¥800"}}); }); },
       "| name       | price |\n| ---------- | ----- |\n| Café crème | 4.50  |\n| 東京の価格 | ¥800  |\n", "",
       "<table><thead><tr><th>name</th><th>price</th></tr></thead><tbody><tr><td>Café crème</td><td>4.50</td></tr>"
       "<tr><td>東京の価格</td><td>¥800</td></tr></tbody></table>"},
      {"combining marks and zero-width characters take no column",
       [](Tree& t) { t.table({}, [&] { grid(t, {{"Cafe\xCC\x81"}, {"a\xE2\x80\x8B" "b"}, {"longer"}}); }); },
       "| Cafe\xCC\x81   |\n| ------ |\n| a\xE2\x80\x8B" "b     |\n| longer |\n", ""},
      {"a wide cell past 30 columns is written whole; its column stays 30 wide",
       [](Tree& t) {
         std::string wide;
         for (int i = 0; i < 16; ++i) wide += "\xE6\xBC\xA2";
         t.table({}, [&] { grid(t, {{"h"}, {wide}, {"y"}}); });
       },
       "| h                              |\n| ------------------------------ |\n| " +
           [] {
             std::string wide;
             for (int i = 0; i < 16; ++i) wide += "\xE6\xBC\xA2";
             return wide;
           }() +
           " |\n| y                              |\n",
       ""},
  });
}

// Every path a table's rows take (the writer's walk, ranges on helpers,
// windows padded on helpers) pads by columns on screen, rows past their
// column and rows of several chunks included.
TEST(MarkdownTables, ColumnsOnScreenOnEveryPath) {
  std::mt19937 rng(11);
  Rows rows;
  for (size_t r = 0; r < 40000; ++r) {
    std::vector<std::string> row;
    const size_t cells = r == 0 ? 4 : 1 + rng() % 4;
    for (size_t j = 0; j < cells; ++j) {
      std::string text;
      const size_t pieces = rng() % 24;
      for (size_t k = 0; k < pieces; ++k) {
        // Mostly plain letters, as real tables are.
        text += kScreenPieces[rng() % 3 == 0 ? rng() % std::size(kScreenPieces) : 0].text;
      }
      row.push_back(text);
    }
    rows.push_back(row);
  }
  const std::string expected = expectedTable(rows, screenColumns);
  auto tree = makeTree();
  tableOf(*tree, rows);
  const DocumentView view = tree->finish();
  for (uint32_t splitBlocks : {TableScratch::kSplitTableBlocks, 64u}) {
    SCOPED_TRACE(splitBlocks);
    for (const WindowHooks window : {WindowHooks{UINT64_MAX, 0}, WindowHooks{0, 0}, WindowHooks{0, 3}}) {
      const Written w =
          writeView(*tree, view, true, splitBlocks, MarkdownWriter::kAheadMinInlines, 0, window);
      ASSERT_TRUE(w.status.ok());
      EXPECT_TRUE(w.markdown == expected);
    }
  }
}

TEST(MarkdownTableChunks, RowsAcrossChunksAreWrittenAsOneTable) {
  const std::string huge(3u << 20, 'h');  // larger than a chunk
  auto aboutLongMark = [] {
    Rows rows(12000, std::vector<std::string>{std::string(254, 'a'), std::string(255, 'b'), "", std::string(256, 'c'),
                                              "e"});
    rows[5000][2] = std::string(70000, 'd');
    return rows;
  };
  auto withHugeRow = [&](size_t at) {
    Rows rows = varyingRows(24000, 7);
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), {"x", huge});
    return rows;
  };
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"rows cross the chunk mark", varyingRows(60000, 1)},
      {"a row larger than a chunk in the middle", withHugeRow(12000)},
      {"a row larger than a chunk first", withHugeRow(0)},
      {"a row larger than a chunk last", withHugeRow(24000)},
      // Lengths reach a chunk long before the text does.
      {"empty cells", Rows(300000, std::vector<std::string>{""})},
      // A length takes one byte up to the long mark and five from it on.
      {"lengths about the long mark", aboutLongMark()},
  };
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    auto tree = makeTree();
    tableOf(*tree, rows);
    const Written w = writeTree(*tree);
    ASSERT_TRUE(w.status.ok());
    const std::string expected = expectedTable(rows);
    EXPECT_EQ(w.markdown.size(), expected.size());
    const auto diff = std::mismatch(w.markdown.begin(), w.markdown.end(), expected.begin(), expected.end());
    EXPECT_TRUE(diff.first == w.markdown.end()) << "first difference at byte " << (diff.first - w.markdown.begin());
    EXPECT_EQ(w.degradations, "");
  }
}

// The scratch of a large table goes back as its rows are written, on
// success and on every out-of-memory path alike: a chunk still held would
// show as a mebibyte the writer's arena keeps.
struct HeldAtLine {
  ByteBuffer* out;
  const Arena* writerArena;
  std::vector<size_t> held;  // the writer arena's bytes as each line arrives
};
Status recordHeld(void* context, const char* data, size_t size) {
  auto* h = static_cast<HeldAtLine*>(context);
  h->held.push_back(h->writerArena->bytesHeld());
  return h->out->append(data, size);
}

TEST(MarkdownTableChunks, ScratchGoesBackAsRowsAreWritten) {
  auto tree = makeTree();
  Rows rows(100000, std::vector<std::string>{std::string(20, 'a'), std::string(40, 'b')});
  tableOf(*tree, rows);
  DocumentView view = tree->finish();
  constexpr size_t kMiB = size_t{1} << 20;
  {
    Arena arena;
    ReportCollector collector(tree->arena(), 4, 16384);
    ByteBuffer out(&tree->arena());
    HeldAtLine sink{&out, &arena, {}};
    MarkdownWriter w;
    ASSERT_TRUE(
        initMarkdownWriter(w, arena, view, ByteSink{recordHeld, &sink}, collector, tree->limits(), nullptr).ok());
    ASSERT_TRUE(renderDocument(w).ok());
    deinitMarkdownWriter(w);
    ASSERT_EQ(sink.held.size(), rows.size() + 1);
    // 6 MB of text and 0.6 MB of lengths before the first row; the last
    // chunk (2 MB of text room, 1 MB of lengths) by the last one.
    EXPECT_GT(sink.held.front(), 6 * kMiB);
    EXPECT_LT(sink.held.back(), 4 * kMiB);
    EXPECT_LT(arena.bytesHeld(), kMiB);
  }
  bool succeeded = false;
  for (int64_t failAt = 0; !succeeded; ++failAt) {
    ASSERT_LT(failAt, 400);
    FailingAllocator failing(failAt);
    Arena arena(failing.allocator());
    Status s = writeWithArena(*tree, view, arena);
    succeeded = s.ok();
    if (!succeeded) {
      EXPECT_EQ(s.error(), Error::OutOfMemory) << failAt;
    }
    EXPECT_LT(arena.bytesHeld(), kMiB) << failAt;
  }
}

// --- rows collected in ranges

namespace ranges {

enum Shape { kWords, kPipes, kBreaks, kWide, kTall, kParagraph, kLinked, kTwoBlocks, kCode, kEmpty, kBare, kNote, kShapes };

// Rows of 1 to 9 cells; `otherEvery` rows in one (0: none) hold cells of
// every other shape, the rest only word cells and bare ones.
std::vector<std::vector<Shape>> shapedRows(size_t count, size_t otherEvery, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<Shape>> rows;
  for (size_t r = 0; r < count; ++r) {
    const bool other = otherEvery != 0 && rng() % otherEvery == 0;
    std::vector<Shape> row;
    const size_t cells = 1 + rng() % 9;
    for (size_t c = 0; c < cells; ++c) {
      if (other && rng() % 2 == 0) {
        row.push_back(static_cast<Shape>(kWide + rng() % (kShapes - kWide)));
      } else {
        const Shape plain[] = {kWords, kWords, kWords, kPipes, kBreaks, kBare};
        row.push_back(plain[rng() % std::size(plain)]);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

void shapedCell(Tree& t, Shape shape, size_t& k) {
  const std::string words[] = {"12.5", "a b", "x_y", "-3", "\xC3\xA9t\xC3\xA9", "*", "1.", "", "two words here",
                               std::string(45, 'w')};
  auto text = [&] { return words[k++ % std::size(words)]; };
  switch (shape) {
    case kWords: t.cell([&] { t.plain([&] { t.t(text()); }); }); break;
    case kPipes: t.cell([&] { t.plain([&] { t.t("a|b " + text() + " |"); }); }); break;
    case kBreaks:
      t.cell([&] {
        t.para([&] {
          t.t(text());
          t.sb();
          t.t(text());
        });
      });
      break;
    case kWide: t.cell([&] { t.plain([&] { t.t(text()); }); }, 1, 2); break;
    case kTall: t.cell([&] { t.plain([&] { t.t(text()); }); }, 2, 1); break;
    case kParagraph:
      t.cell([&] {
        t.para([&] {
          t.t(text());
          t.hb();
          t.icode("c|`d");
        });
      });
      break;
    case kLinked:
      t.cell([&] {
        t.plain([&] {
          t.t(text());
          t.link("u|v", "", [&] { t.tn("l"); });
        });
      });
      break;
    case kTwoBlocks:
      t.cell([&] {
        t.plain([&] { t.t(text()); });
        t.raw("latex", "\\x");
      });
      break;
    case kCode: t.cell([&] { t.code("", "c|d\ne"); }); break;
    case kEmpty: t.cell([&] { t.plain([] {}); }); break;
    case kBare: t.cell([] {}); break;
    case kNote: {
      // The body is built after the main one, when only copies are left.
      const std::string body = text();
      t.cell([&] { t.plain([&] { t.note([body, &t] { t.para([&] { t.t(body); }); }); }); });
      break;
    }
    case kShapes: break;
  }
}

// A paragraph, then a table of those rows over head, body and foot with two
// captions, then a paragraph.
void shapedTable(Tree& t, const std::vector<std::vector<Shape>>& rows) {
  size_t k = 0;
  auto section = [&](size_t from, size_t to) {
    for (size_t r = from; r < to; ++r) {
      t.row([&] {
        for (Shape shape : rows[r]) shapedCell(t, shape, k);
      });
    }
  };
  t.para([&] { t.t("before"); });
  t.table({A::left, A::default_, A::right}, [&] {
    t.caption([&] { t.para([&] { t.t("first | caption"); }); });
    t.head([&] { section(0, 1); });
    t.tbody([&] { section(1, rows.size() - 3); });
    t.foot([&] { section(rows.size() - 3, rows.size()); });
    t.caption([&] { t.code("", "second"); });
  });
  t.para([&] { t.t("after"); });
}

}  // namespace ranges

// Rows collected in ranges, on helpers or not, come out as the writer's own
// walk writes them, losses, their reports' order and note numbers included,
// whether the ranges hold only word cells or some end at cells only that
// walk may write. A split threshold of 1 splits every section.
TEST(MarkdownTableRanges, WriteWhatTheWritersOwnWalkWrites) {
  const std::vector<std::pair<const char*, std::vector<std::vector<ranges::Shape>>>> cases = {
      {"word cells only", ranges::shapedRows(700, 0, 3)},
      {"other cells now and then", ranges::shapedRows(700, 40, 4)},
      {"other cells in most rows", ranges::shapedRows(300, 2, 5)},
      {"a few rows", ranges::shapedRows(5, 3, 6)},
  };
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    for (bool withPlan : {true, false}) {
      SCOPED_TRACE(withPlan ? "with a plan" : "without a plan");
      auto write = [&](uint32_t splitBlocks) {
        auto tree = makeTree();
        ranges::shapedTable(*tree, rows);
        return writeTree(*tree, withPlan, splitBlocks);
      };
      const Written walked = write(TableScratch::kSplitTableBlocks);
      const Written split = write(1);
      ASSERT_TRUE(walked.status.ok());
      ASSERT_TRUE(split.status.ok());
      EXPECT_EQ(split.markdown, walked.markdown);
      EXPECT_EQ(split.degradations, walked.degradations);
      EXPECT_EQ(split.reports, walked.reports);
    }
  }
}

// The size a table announces before its first row (for the output limit)
// is the size it writes, cells longer than their columns included, whether
// its rows are collected in ranges or on the writer's own walk.
TEST(MarkdownTableRanges, AnnounceTheSizeTheyWrite) {
  const Rows rows = varyingRows(3000, 5);
  for (uint32_t splitBlocks : {TableScratch::kSplitTableBlocks, 500u}) {
    SCOPED_TRACE(splitBlocks);
    auto tree = makeTree();
    tableOf(*tree, rows);
    const DocumentView view = tree->finish();
    // Where the output is said to reach, at the furthest: an announcement
    // says that at least so many bytes are coming, never more.
    struct Out {
      ByteBuffer bytes;
      uint64_t announced = 0;
    } out{ByteBuffer(&tree->arena())};
    ByteSink sink{[](void* c, const char* d, size_t n) { return static_cast<Out*>(c)->bytes.append(d, n); }, &out,
                  [](void* c, uint64_t n) {
                    Out& o = *static_cast<Out*>(c);
                    o.announced = std::max<uint64_t>(o.announced, o.bytes.size() + n);
                    return kOk;
                  }};
    ReportCollector collector(tree->arena(), 4, 16384);
    MarkdownWriter w;
    ASSERT_TRUE(initMarkdownWriter(w, tree->arena(), view, sink, collector, tree->limits(), nullptr).ok());
    w.table.splitBlocks = splitBlocks;
    ASSERT_TRUE(renderDocument(w).ok());
    deinitMarkdownWriter(w);
    EXPECT_EQ(std::string(out.bytes.view()), expectedTable(rows));
    EXPECT_EQ(out.announced, out.bytes.size());
  }
}

// Ranges whose rows cross the chunk mark, and one row larger than a chunk.
TEST(MarkdownTableRanges, RowsAcrossChunksAreWrittenAsOneTable) {
  Rows rows = varyingRows(40000, 11);
  rows.insert(rows.begin() + 20000, {"x", std::string(3u << 20, 'h')});
  auto tree = makeTree();
  tableOf(*tree, rows);
  const Written w = writeTree(*tree, true, 1000);
  ASSERT_TRUE(w.status.ok());
  EXPECT_TRUE(w.markdown == expectedTable(rows));
  EXPECT_EQ(w.degradations, "");
}

// Out of memory anywhere, in a range or in the writer's walk, ends the
// table as OutOfMemory with every chunk given back; once memory suffices
// the table is the one the writer's own walk writes.
TEST(MarkdownTableRanges, OutOfMemoryGivesEveryChunkBack) {
  auto tree = makeTree();
  ranges::shapedTable(*tree, ranges::shapedRows(3000, 60, 8));
  DocumentView view = tree->finish();
  std::string walked;
  {
    Arena arena;
    ASSERT_TRUE(writeWithArena(*tree, view, arena, &walked, TableScratch::kSplitTableBlocks,
                               MarkdownWriter::kAheadMinInlines, WindowHooks{UINT64_MAX, 0})
                    .ok());
  }
  // Row by row, and padded into a window on the calling thread or helpers.
  for (const WindowHooks window : {WindowHooks{UINT64_MAX, 0}, WindowHooks{0, 0}, WindowHooks{0, 3}}) {
    SCOPED_TRACE(window.windowBytes == 0 ? "window, helpers " + std::to_string(window.windowHelpers) : "row by row");
    bool succeeded = false;
    for (int64_t failAt = 0; !succeeded; ++failAt) {
      ASSERT_LT(failAt, 2000);
      FailingAllocator failing(failAt);
      std::string markdown;
      {
        Arena arena(failing.allocator());
        Status s = writeWithArena(*tree, view, arena, &markdown, 64, MarkdownWriter::kAheadMinInlines, window);
        succeeded = s.ok();
        if (succeeded) {
          EXPECT_TRUE(markdown == walked) << failAt;
        } else {
          EXPECT_EQ(s.error(), Error::OutOfMemory) << failAt;
        }
      }
      EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
    }
  }
}

// --- rows padded into a window of the output

// Every table of two rows or more takes the window (a threshold of 0) and
// comes out as row by row writes it: wherever it sits, whatever its first
// line needs before it, over one chunk or many (rows collected in ranges
// make a chunk per range), on the calling thread alone or with helpers.
TEST(MarkdownTableWindow, WritesWhatRowByRowWrites) {
  const Rows varied = varyingRows(3000, 5);  // rows of 1 to 4 cells, many longer than their column
  const struct {
    const char* name;
    bool windowed;
    std::function<void(Tree&)> build;
  } cases[] = {
      {"the document's first block", true, [&](Tree& t) { tableOf(t, varied); }},
      {"between paragraphs", true,
       [&](Tree& t) {
         t.para([&] { t.t("before"); });
         tableOf(t, varied);
         t.para([&] { t.t("after"); });
       }},
      {"two tables, one after the other", true,
       [&](Tree& t) {
         tableOf(t, varied);
         tableOf(t, varyingRows(700, 9));
       }},
      {"first in a list item, under its marker", true,
       [&](Tree& t) { t.bullets([&] { t.item([&] { tableOf(t, varied); }); }); }},
      {"after a paragraph in a list item", true,
       [&](Tree& t) {
         t.ordered(3, [&] {
           t.item([&] {
             t.para([&] { t.t("lead"); });
             tableOf(t, varied);
           });
           t.item([&] { t.para([&] { t.t("next"); }); });
         });
       }},
      {"in a quote in a list item", true,
       [&](Tree& t) { t.bullets([&] { t.item([&] { t.quote([&] { tableOf(t, varied); }); }); }); }},
      {"two rows, the second's cell longer than its column", true,
       [&](Tree& t) { tableOf(t, {{"a", "b"}, {"c", std::string(45, 'x')}}); }},
      {"one row: nothing after the alignment row", false,
       [&](Tree& t) { tableOf(t, {{"only", std::string(40, 'o')}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    c.build(*tree);
    const DocumentView view = tree->finish();
    for (uint32_t splitBlocks : {TableScratch::kSplitTableBlocks, 64u}) {
      SCOPED_TRACE(splitBlocks);
      const Written byRow = writeView(*tree, view, true, splitBlocks, MarkdownWriter::kAheadMinInlines, 0,
                                      WindowHooks{UINT64_MAX, 0});
      ASSERT_TRUE(byRow.status.ok());
      EXPECT_EQ(byRow.windows, 0u);
      for (size_t helpers : {size_t{0}, size_t{3}}) {
        SCOPED_TRACE(helpers);
        const Written windowed = writeView(*tree, view, true, splitBlocks, MarkdownWriter::kAheadMinInlines, 0,
                                           WindowHooks{0, helpers});
        ASSERT_TRUE(windowed.status.ok());
        EXPECT_EQ(windowed.windows > 0, c.windowed);
        EXPECT_TRUE(windowed.markdown == byRow.markdown);
        EXPECT_EQ(windowed.degradations, byRow.degradations);
      }
    }
  }
}

// A window refused (the output's limit, say), the first or a later one
// when the rows take several, fails the table with the output's error;
// what went out is the start of the table, every byte of it written.
TEST(MarkdownTableWindow, ARefusedWindowFailsTheTable) {
  auto tree = makeTree();
  tableOf(*tree, varyingRows(3000, 5));
  const DocumentView view = tree->finish();
  const std::string whole = writeView(*tree, view, false, 64, MarkdownWriter::kAheadMinInlines, 0,
                                      WindowHooks{UINT64_MAX, 0})
                                .markdown;
  for (size_t refuseAt : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(refuseAt);
    ReportCollector collector(tree->arena(), 4, 16384);
    ByteBuffer out(&tree->arena());
    WindowedBuffer windowed{&out, 0, refuseAt};
    MarkdownWriter w;
    ASSERT_TRUE(initMarkdownWriter(w, tree->arena(), view, windowedSink(windowed), collector, tree->limits(),
                                   nullptr)
                    .ok());
    w.table.splitBlocks = 64;  // many chunks: a window for every two
    w.table.windowBytes = 0;
    w.table.windowHelpers = 0;
    const Status s = renderDocument(w);
    deinitMarkdownWriter(w);
    EXPECT_EQ(s.error(), Error::WriteFailed);
    EXPECT_EQ(windowed.windows, refuseAt);
    EXPECT_LT(out.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(out.view()));
  }
}

// A large table, rows across chunks and one row larger than a chunk, takes
// the window at the writer's own threshold.
TEST(MarkdownTableWindow, LargeTablesTakeItUnasked) {
  Rows rows = varyingRows(40000, 13);
  rows.insert(rows.begin() + 30000, {"x", std::string(3u << 20, 'h')});
  for (uint32_t splitBlocks : {TableScratch::kSplitTableBlocks, 1000u}) {
    SCOPED_TRACE(splitBlocks);
    auto tree = makeTree();
    tableOf(*tree, rows);
    const Written w = writeTree(*tree, true, splitBlocks);
    ASSERT_TRUE(w.status.ok());
    EXPECT_GT(w.windows, 0u);
    EXPECT_TRUE(w.markdown == expectedTable(rows));
  }
}
}  // namespace
}  // namespace ravlin::testing
