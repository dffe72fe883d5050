// Inline parsing: each case is one paragraph's Markdown and the inlines the
// reader must build (the notation is in md_test_support.h).
#include "readers/markdown/md_inline_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "readers/markdown/md_test_support.h"

namespace ravlin {
namespace {

using testing::footprint;
using testing::Footprint;
using testing::readTree;

struct InlineCase {
  const char* what;
  std::string markdown;
  std::string inlines;  // the paragraph's inlines
};

void expectParagraphs(const std::vector<InlineCase>& cases) {
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readTree(c.markdown), "p{" + c.inlines + "}") << c.markdown;
  }
}

TEST(MarkdownReaderInlines, Emphasis) {
  expectParagraphs({
      {"single, double, triple", "*a* **b** ***c***", "em(a) strong(b) em(strong(c))"},
      {"underscores", "_a_ __b__", "em(a) strong(b)"},
      {"an underscore inside a word joins nothing", "snake_case_name", "snake_case_name"},
      {"an asterisk inside a word does", "a*b*c", "aem(b)c"},
      {"two tildes strike", "~~s~~", "del(s)"},
      {"one tilde strikes, three stay text", "~t~ ~~~u~~~", "del(t) ~~~u~~~"},
      {"a tilde run pairs only with one as long", "~a~~ ~~b~", "~a~~ ~~b~"},
      {"the nearest fitting run of the other length stops a closer", "~~x ~a b~~ c~", "~~x del(a b~~ c)"},
      {"a run with spaces around is text", "a * b * c", "a * b * c"},
      {"rule of three", "*foo**bar**baz*", "em(foostrong(bar)baz)"},
      {"leftovers stay text", "**a*", "*em(a)"},
      {"the rule of three reads whole runs", "**a* i*b*", "*em(a) iem(b)"},
      {"escaped delimiters", "\\*a\\*", "*a*"},
      {"fifty around a word, no step limit", std::string(50, '*') + "a" + std::string(50, '*'),
       [] {
         std::string nested = "a";
         for (int i = 0; i < 25; ++i) nested = "strong(" + nested + ")";
         return nested;
       }()},
      {"no-break space is white space for flanking", "a *\xC2\xA0" "b*", "a *\xC2\xA0" "b*"},
  });
}

TEST(MarkdownReaderInlines, BreaksAndEscapes) {
  expectParagraphs({
      {"two spaces", "a  \nb", "a//b"},
      {"backslash", "a\\\nb", "a//b"},
      {"one space", "a \nb", "a/b"},
      {"leading white space of the next line goes", "a\n   b", "a/b"},
      {"a backslash before a letter stays", "\\a", "\\a"},
      {"escaped punctuation", "\\# \\[x\\]", "# [x]"},
  });
}

TEST(MarkdownReaderInlines, CharacterReferences) {
  expectParagraphs({
      {"named from the full table", "&copy; &auml; &NotEqualTilde; &ThickSpace;x",
       "\xC2\xA9 \xC3\xA4 \xE2\x89\x82\xCC\xB8 \xE2\x81\x9F\xE2\x80\x8A" "x"},
      {"numeric", "&#65;&#x42;&#X43;&#0000065;", "ABCA"},
      {"without semicolon, unknown, wrong case", "&copy &bogus; &cOpy;", "&copy &bogus; &cOpy;"},
      // GitHub reads a number that names no character as U+FFFD, and up to
      // eight digits of either kind.
      {"numbers that name no character", "&#0; &#xD800; &#x110000; &#99999999;",
       "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"no digits, or nine, stay", "&#x; &#; &#000000065; &#x000000041;", "&#x; &#; &#000000065; &#x000000041;"},
      {"eight digits", "&#00000065;&#x00000042;", "AB"},
      {"semicolon too far away", "&" + std::string(39, 'a') + ";", "&" + std::string(39, 'a') + ";"},
      {"a reference to white space makes a space", "a&#32;b", "a b"},
  });
}

TEST(MarkdownReaderInlines, CodeSpans) {
  expectParagraphs({
      {"backticks inside", "`` a`b ``", "`a`b`"},
      {"two opening, one closing is text", "``a`", "``a`"},
      {"a line break shows as a space", "`a\nb`", "`a b`"},
      {"the next line's indentation is no part of it", "` s\n   `", "`s`"},
      {"only spaces keep their spaces", "`  `", "`  `"},
      {"code wins over emphasis", "*a`*`", "*a`*`"},
      {"a run of another length is content", "`a`` b `c`", "`a`` b `c`"},
  });
}

// GitHub takes a URL or "www." address in text whole, markup and all,
// where no "[" is open before it.
TEST(MarkdownReaderInlines, AddressesTakenWhole) {
  expectParagraphs({
      {"delimiters and escapes inside stay text", "x https://e.com/a_b*c* *em* https://e.org/\\_`d`",
       "x https://e.com/a_b*c* em(em) https://e.org/\\_`d`"},
      {"the punctuation it leaves out is markup again", "https://e.com/**b** *c* www.e.com/*x* y",
       "https://e.com/**b** em(c) www.e.com/*x* y"},
      {"an open bracket keeps them markup", "[a https://e.com/*x* y", "[a https://e.com/em(x) y"},
      {"one after a construct that began another", "`https://a`https://b/**c** *d*",
       "`https://a`https://b/**c** em(d)"},
  });
}

TEST(MarkdownReaderInlines, Links) {
  expectParagraphs({
      {"angle destination, title, spaces", "[a]( <b c> \"t\" )", "[a](b c \"t\")"},
      {"escapes in destination and title", "[a](b\\)c 't\\'')", "[a](b)c \"t'\")"},
      {"nested parentheses", "[a](b(c)d)", "[a](b(c)d)"},
      {"33 nested parentheses are too many", "[a](" + std::string(33, '(') + std::string(33, ')') + ")",
       "[a](" + std::string(33, '(') + std::string(34, ')')},
      {"empty destination", "[a]()", "[a]()"},
      {"emphasis inside the text", "[*a*](u)", "[em(a)](u)"},
      {"a link inside a link leaves the outer brackets", "[a [b](c) d](e)", "[a [b](c) d](e)"},
      {"an image inside a link", "[![i](s)](l)", "[![i](s)](l)"},
      {"image with title", "![alt *x*](p.png \"T\")", "![alt em(x)](p.png \"T\")"},
      {"brackets without a destination", "[a] (b)", "[a] (b)"},
      {"a title in parentheses, over a line end", "[a](/u (t))\n[b](/v\n(\\(s\\)))", "[a](/u \"t\")/[b](/v \"(s)\")"},
      {"an unescaped parenthesis in one makes no link", "[a](/u (t(x)))", "[a](/u (t(x)))"},
  });
}

TEST(MarkdownReaderInlines, ReferenceLinks) {
  auto para = [](const std::string& text) { return text + "\n\n[d]: /u 'T'\n"; };
  expectParagraphs({
      {"shortcut", para("[d]"), "[d](/u \"T\")"},
      {"collapsed", para("[d][]"), "[d](/u \"T\")"},
      {"full", para("[x][d]"), "[x](/u \"T\")"},
      {"full with an undefined label stays text", para("[d][x]"), "[d][x]"},
      {"a shortcut followed by brackets", para("[d] [x]"), "[d](/u \"T\") [x]"},
      {"brackets after that hold an opening bracket are no label", para("[d][b[c]"), "[d](/u \"T\")[b[c]"},
      {"a label with a closing bracket inside names nothing", para("[[d]]"), "[[d](/u \"T\")]"},
      {"case and white space fold", para("[ D\n]"), "[ D/](/u \"T\")"},
  });
}

// A note reference that names no footnote and makes no link is its text as
// written, as cmark-gfm shows it: nothing inside it is read.
TEST(MarkdownReaderInlines, UndefinedNoteReferencesStayAsWritten) {
  auto withNote = [](const std::string& text) { return text + "\n\n[^n]: note\n"; };
  const std::vector<InlineCase> cases = {
      {"a character reference", "x [^f&ouml;] y", "x [^f&ouml;] y"},
      {"emphasis and code", "[^a*b* `c`]", "[^a*b* `c`]"},
      {"an image's brackets", "x ![^a*b*] y", "x ![^a*b*] y"},
      {"an image inside", "[^a ![b](u) c]", "[^a ![b](u) c]"},
      {"an escape", "[^a\\]]", "[^a\\]]"},
      {"an opener inside leaves the list", "[^a *b] c*", "[^a *b] c*"},
      {"so does a closer", "*[^a* b] c*", "em([^a* b] c)"},
      {"emphasis around it", "*a [^b* c] d*", "em(a [^b* c] d)"},
      {"inside a link", "[y [^a] z](u)", "[y [^a] z](u)"},
      {"a link inside makes its brackets text", "[^a [b](u) *c*]", "[^a [b](u) em(c)]"},
      {"an inline link comes first", "[^f](u)", "[^f](u)"},
      {"an empty label is no reference", "[^]*a*", "[^]em(a)"},
      {"a label over two lines is no reference", "[^a\n*b*]", "[^a/em(b)]"},
  };
  expectParagraphs(cases);
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readTree(withNote(c.markdown)), "p{" + c.inlines + "} | ^0: p{note}");
  }
}

TEST(MarkdownReaderInlines, AutolinksAndHtml) {
  expectParagraphs({
      {"uri", "a <https://e.com/a?b>", "a [https://e.com/a?b](https://e.com/a?b)"},
      {"e-mail", "a <a.b@c.org>", "a [a.b@c.org](mailto:a.b@c.org)"},
      {"a space and no scheme is no autolink", "a <3 b:c>", "a <3 b:c>"},
      {"an e-mail domain needs no full stop", "a <a@b>", "a [a@b](mailto:a@b)"},
      {"a backslash is no part of an address", "a <a\\+b@c.d>", "a <a+b@c.d>"},
      {"comment and tags are raw", "a <!-- c --> <b>x</b>", "a raw(<!-- c -->) raw(<b>)xraw(</b>)"},
      {"a comment may not hold two hyphens", "a <!-- b -- c -->", "a <!-- b -- c -->"},
      {"instruction, declaration, CDATA", "a <?p ?> <!X y> <![CDATA[<]]>", "a raw(<?p ?>) raw(<!X y>) raw(<![CDATA[<]]>)"},
      {"CDATA in any letter case", "a <![cdata[<]]>", "a raw(<![cdata[<]]>)"},
      {"a tag over lines with quoted attributes", "a <b c=\"x>y\"\nd='e'/>", "a raw(<b c=\"x>y\"\nd='e'/>)"},
      {"attributes must be spaced apart", "a <b c=\"x\"d> e", "a <b c=\"x\"d> e"},
      {"a lone less-than sign", "a < b", "a < b"},
      {"many less-than signs and one greater-than", "<<<<a>", "<<<raw(<a>)"},
  });
}

// The emphasis pairing without remembered bottoms, exactly as the search
// over the delimiter list reads: every closer searches back to the stack
// bottom. Over strings of "*", "_", "~", "a", " " and "." its result must
// equal the reader's, written in the dump's notation. "~" and "~~" strike
// as GitHub does: a closer stops at the nearest opener that fits it and
// strikes only when that one is as long; a longer run is text.
std::string naiveEmphasis(const std::string& text) {
  struct Item {
    char c;      // 'x' for text
    std::string text;
    int count;
    bool canOpen, canClose;
    std::vector<std::string> before, after;  // open and close marks
  };
  auto cls = [&](long i) -> int {  // 0 space, 1 punctuation, 2 other
    if (i < 0 || i >= static_cast<long>(text.size())) return 0;
    char c = text[static_cast<size_t>(i)];
    if (c == ' ') return 0;
    if (c == '*' || c == '_' || c == '~' || c == '.') return 1;
    return 2;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    size_t e = i;
    while (e < text.size() && text[e] == c) ++e;
    if (c == '*' || c == '_' || (c == '~' && e - i <= 2)) {
      int before = cls(static_cast<long>(i) - 1), after = cls(static_cast<long>(e));
      bool left = after != 0 && (after != 1 || before != 2);
      bool right = before != 0 && (before != 1 || after != 2);
      bool open = left, close = right;
      if (c == '_' && left && right) {
        open = before == 1;
        close = after == 1;
      }
      items.push_back({c, std::string(e - i, c), static_cast<int>(e - i), open, close, {}, {}});
      i = e;
    } else {
      items.push_back({'x', std::string(e - i, c), 0, false, false, {}, {}});
      i = e;
    }
  }
  std::vector<size_t> delims;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].c != 'x') delims.push_back(i);
  }
  for (size_t ci = 0; ci < delims.size();) {
    Item& closer = items[delims[ci]];
    if (!closer.canClose || closer.count == 0) {
      ++ci;
      continue;
    }
    long found = -1;
    for (long oi = static_cast<long>(ci) - 1; oi >= 0; --oi) {
      Item& o = items[delims[static_cast<size_t>(oi)]];
      if (!o.canOpen || o.c != closer.c) continue;
      // The rule of three reads the whole runs.
      const size_t ol = o.text.size(), cl = closer.text.size();
      bool odd = (closer.canOpen || o.canClose) && (ol + cl) % 3 == 0 && !(ol % 3 == 0 && cl % 3 == 0);
      if (!odd) {
        found = oi;
        break;
      }
    }
    if (found < 0) {
      if (!closer.canOpen) {
        delims.erase(delims.begin() + static_cast<long>(ci));
      } else {
        ++ci;
      }
      continue;
    }
    Item& opener = items[delims[static_cast<size_t>(found)]];
    if (closer.c == '~' && opener.count != closer.count) {
      ++ci;
      continue;
    }
    int use = closer.c == '~' ? closer.count : opener.count >= 2 && closer.count >= 2 ? 2 : 1;
    opener.count -= use;
    closer.count -= use;
    opener.after.insert(opener.after.begin(), closer.c == '~' ? "del(" : use == 2 ? "strong(" : "em(");
    closer.before.push_back(")");
    delims.erase(delims.begin() + found + 1, delims.begin() + static_cast<long>(ci));
    ci = static_cast<size_t>(found) + 1;
    if (opener.count == 0) {
      delims.erase(delims.begin() + found);
      --ci;
    }
    if (closer.count == 0) delims.erase(delims.begin() + static_cast<long>(ci));
  }
  std::string out;
  for (const Item& it : items) {
    for (const std::string& s : it.before) out += s;
    out += it.c == 'x' ? it.text : std::string(static_cast<size_t>(it.count), it.c);
    for (const std::string& s : it.after) out += s;
  }
  // The builder makes one space node of a run of white space.
  std::string collapsed;
  for (char c : out) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return collapsed;
}

TEST(MarkdownReaderInlines, EmphasisEqualsTheUnrememberedSearch) {
  std::mt19937 rng(12345);
  const char alphabet[] = {'*', '*', '*', '_', '_', '~', '~', 'a', ' ', '.'};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = 1 + rng() % 24;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % sizeof alphabet];
    // A paragraph keeps no white space at its ends.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) continue;
    const std::string tree = readTree(text);
    // A line of delimiters alone may read as a thematic break.
    if (tree == "hr" || tree.rfind("ul(", 0) == 0 || tree.rfind("h", 0) == 0 || tree.rfind("code", 0) == 0) continue;
    ASSERT_EQ(tree, "p{" + naiveEmphasis(text) + "}") << "input \"" << text << "\"";
    // Settling as it goes, runs that nothing ahead can close are text at once.
    ASSERT_EQ(readTree(text, 1), tree) << "input \"" << text << "\"";
  }
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Tokens handed to the builder as soon as nothing ahead can change them
// must build the tree the whole paragraph's tokens build at its end.
// Settling after every token exercises each point where it may happen:
// delimiters paired as they are read, brackets waiting for their "]", runs
// with no partner ahead left as text.
TEST(MarkdownReaderInlines, SettlingEarlyBuildsTheSameTree) {
  const char* const pieces[] = {"*", "**", "***", "_", "__", "~~", "~", "a", "b", " ", " ", ".", "[", "]", "](u)",
                                "![", "[^n]", "`", "``", "\n", "<b>", "<", "\\*", "&amp;", "(", ")", "[r]", "  \n",
                                "\\**", "\\~~~", "****", "`*`", "*.", "._"};
  std::mt19937 rng(2026);
  // Paragraphs of up to `most` pieces drawn at random.
  const auto sameTrees = [&](std::span<const char* const> drawn, size_t most) {
    for (int round = 0; round < 4000; ++round) {
      std::string text = "x ";
      const size_t length = 1 + rng() % most;
      for (size_t i = 0; i < length; ++i) text += drawn[rng() % drawn.size()];
      text += " y\n\n[r]: /r\n\n[^n]: note\n";
      ASSERT_EQ(readTree(text, 1), readTree(text)) << "input \"" << text << "\"";
    }
  };
  sameTrees(pieces, 40);
  // Brackets that no "]" ahead can reach are let go as the text is read:
  // everything that may hide a "[" or "]" from that count, or pop one.
  const char* const brackets[] = {"[", "[", "]", "]", "![", "](u)", "](", "(", ")", "[r]", "][r]", "][]", "[^n]",
                                  "`", "<", ">", "<a]>", "<b [>", "\\[", "\\]", "\\", "a", " ", "*", "_", "**",
                                  "\"", "](<u>)", "](u \"t\")", "\n", "&amp;", "`]`", "`[`"};
  sameTrees(brackets, 60);
  // Long hostile runs: the same tree whether settled every token or never.
  for (const std::string& text : {repeat("*a", 3000), repeat("_a", 3000), "_" + repeat("*a", 3000),
                                  repeat("[", 3000) + "a", repeat("![", 3000), repeat("**a", 2000),
                                  repeat("[a](", 2000), repeat("a\n", 3000) + "b", repeat("*a_b**c__", 1000),
                                  "[" + repeat("*a", 2000) + "](u)", repeat("[", 1000) + repeat("]", 1000),
                                  repeat("*a_b**c__", 1000) + "a*", repeat("*a_b**c__", 1000) + "\\**a*",
                                  repeat("~~a ", 1000) + "b~~", repeat("[a ", 1000) + repeat("[b](", 1000),
                                  repeat("![a *", 1000) + repeat("[b*](", 1000) + "](u)",
                                  repeat("[a *[a _", 1000) + repeat("[b*](", 1000) + "](u)",
                                  repeat("*a _a ", 600) + repeat("b_ b* ", 128),
                                  repeat("[a ", 1000) + repeat("[b](", 1000) + "]"}) {
    ASSERT_EQ(readTree(text, 1), readTree(text, UINT32_MAX)) << text.substr(0, 40);
  }
}

// Brackets that no "]" ahead can reach once held every token after them
// until the paragraph ended: 34 times the input in memory, growing faster
// than the text. They now cost what the same text split into two
// paragraphs costs, within the room reserved for the rest of a long leaf,
// and four times the text costs at most about four times as much.
TEST(MarkdownReaderInlines, UnreachableBracketsHoldNoTokensBack) {
  struct Shape {
    const char* what;
    const char* open;   // repeated n times
    const char* close;  // then this, n times
    const char* end;
  };
  const Shape shapes[] = {
      {"brackets left open, then brackets that fail", "[a ", "[b](", ""},
      {"images left open", "![a ", "[b](", ""},
      {"one \"]\" at the end reaches the last bracket", "[a ", "[b](", "]"},
      {"the last bracket links over the rest", "[a ", "[b](", "](u)"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const size_t n = 20000;
    const std::string text = repeat(shape.open, 4 * n) + repeat(shape.close, 4 * n) + shape.end;
    const Footprint small = footprint(repeat(shape.open, n) + repeat(shape.close, n) + shape.end);
    const Footprint large = footprint(text);
    const Footprint split = footprint(repeat(shape.open, 4 * n) + "\n\n" + repeat(shape.close, 4 * n) + shape.end);
    EXPECT_LE(large.peak, 3 * split.peak);
    // Brackets alone, with no token among them, are let go as well.
    EXPECT_LE(large.peak, 4 * text.size());
    EXPECT_LE(large.peak * 10, small.peak * 44);
    EXPECT_LE(large.total * 10, small.total * 44);
  }
}

// Emphasis openers before a bracket that the last "]" links, closers
// inside it: the tokens after the bracket wait for that "]", those before
// it went to the builder at once (no more of the openers than could still
// pair are kept), once 53 times the input in memory.
TEST(MarkdownReaderInlines, EmphasisLeftOpenInLinksLeftOpenCostsAboutItsText) {
  for (const auto& [open, close] : {std::pair{"[a *", "[b*]("}, {"[a *[a _", "[b*]("}, {"![a *", "[b*]("}}) {
    SCOPED_TRACE(open);
    const size_t n = 20000;
    const std::string large = repeat(open, 4 * n) + repeat(close, 4 * n) + "](u)";
    const Footprint small = footprint(repeat(open, n) + repeat(close, n) + "](u)");
    const Footprint grown = footprint(large);
    EXPECT_LE(grown.peak, 12 * large.size());
    EXPECT_LE(grown.peak * 10, small.peak * 44);
    EXPECT_LE(grown.total * 10, small.total * 44);
  }
}

// Images nest (links do not: an inner link makes the outer brackets text),
// and so do emphases whose closers come in the reverse order of their
// openers: the more openers than could ever pair that are let go as the
// text is read change neither success nor failure.
TEST(MarkdownReaderInlines, TooManyOpenInlinesFail) {
  Limits limits;
  limits.max_depth = 4096;
  for (int levels : {256, 257}) {
    const std::string images = repeat("![", levels) + "x" + repeat("](u)", levels);
    // Closers in code ahead count for the openers until the code is read.
    const std::string emphases = repeat("*a ", 600) + repeat("b* ", levels) + "`" + repeat("b* ", 600) + "`";
    for (const std::string& text : {images, emphases}) {
      for (uint32_t settleTokens : {1u, kMarkdownSettleTokens, UINT32_MAX}) {
        testing::MarkdownRun r(text, limits);
        Status s = r.run(settleTokens);
        if (levels == 256) {
          EXPECT_TRUE(s.ok()) << errorName(s.error()) << " " << text.substr(0, 6) << " " << settleTokens;
        } else {
          EXPECT_EQ(s.error(), Error::DepthLimitExceeded) << text.substr(0, 6) << " " << settleTokens;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ravlin
