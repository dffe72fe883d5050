#include "document/builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/failing_allocator.h"

namespace ravlin {
namespace {

struct Built {
  explicit Built(const Limits& limits = Limits{}, const Allocator& backing = generalAllocator())
      : arena(backing), doc(arena) {
    initDocumentBuilder(b, arena, doc, limits);
  }
  Arena arena;
  Document doc;
  DocumentBuilder b;
};

// The builder holds two 16 KiB stacks: keep it off the test's stack.
std::unique_ptr<Built> makeBuilt(const Limits& limits = Limits{}) { return std::make_unique<Built>(limits); }

Limits limitsWith(void (*tweak)(Limits&)) {
  Limits l;
  tweak(l);
  return l;
}

// "foo _ HB EMPHASIS(bar) CODE": texts by content, space "_", soft break
// "SB", hard break "HB", containers as NAME(children).
std::string describeInlines(const Document& doc, InlineRange range) {
  std::string out;
  std::vector<uint32_t> ends;
  for (uint32_t i = range.first; i < range.first + range.count; ++i) {
    for (; !ends.empty() && i >= ends.back(); ends.pop_back()) out += ")";
    if (!out.empty() && out.back() != '(') out += " ";
    InlineKind k = doc.inlines.kind(i);
    switch (k) {
      case InlineKind::text: out += doc.text(doc.textSpans[doc.inlines.payload(i)]); break;
      case InlineKind::space: out += "_"; break;
      case InlineKind::soft_break: out += "SB"; break;
      case InlineKind::hard_break: out += "HB"; break;
      case InlineKind::code: out += "CODE"; break;
      case InlineKind::note: out += "NOTE"; break;
      default: {
        std::string name(inlineKindName(k));
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += name + "(";
        ends.push_back(i + doc.inlines.subtreeSize(i));
      }
    }
  }
  for (; !ends.empty(); ends.pop_back()) out += ")";
  return out;
}

// Runs text events in one paragraph: "<SB>", "<HB>", "<EM>", "</EM>",
// "<CODE>", "<ATTR>" (one class), "<META>" (a metadata string, whose span
// comes between the words' spans) or bytes for appendText.
std::string runLeaf(Built& t, const std::vector<std::string>& events) {
  auto leaf = openLeaf(t.b, BlockKind::paragraph, 0);
  EXPECT_TRUE(leaf.ok());
  std::vector<uint32_t> open;
  for (const std::string& e : events) {
    Status s;
    if (e == "<SB>") {
      s = appendSoftBreak(t.b);
    } else if (e == "<HB>") {
      s = appendHardBreak(t.b);
    } else if (e == "<EM>") {
      auto r = openInline(t.b, InlineKind::emphasis, 0);
      s = r.status();
      if (r.ok()) open.push_back(*r);
    } else if (e == "</EM>") {
      closeInline(t.b, open.back());
      open.pop_back();
    } else if (e == "<CODE>") {
      s = addInlineCode(t.b, "x");
    } else if (e == "<ATTR>") {
      std::string_view cls[] = {"c"};
      s = setAttributes(t.b, AttributesInput{{}, cls, {}});
    } else if (e == "<META>") {
      s = setMetadata(t.b, "k", "value");
    } else {
      s = appendText(t.b, e);
    }
    EXPECT_TRUE(s.ok()) << e;
  }
  closeBlock(t.b, *leaf);
  return describeInlines(t.doc, t.doc.blocks.inlines(*leaf));
}

// --- text runs

TEST(BuilderText, WhitespaceSplitsAndWordsMerge) {
  struct Case {
    std::vector<std::string> events;
    std::string inlines;
  };
  const Case cases[] = {
      {{"  "}, "_"},
      {{"  ", "  "}, "_"},
      {{"a\tb\r\nc"}, "a _ b _ c"},
      {{" a "}, "_ a _"},
      {{"foo", "bar"}, "foobar"},
      {{"a", " ", "b"}, "a _ b"},
      {{"foo", "<ATTR>", "bar"}, "foo bar"},
      // Only TAB, LF, CR and space split: a no-break space and VT are word bytes.
      {{"a\xC2\xA0" "b\x0B" "c"}, "a\xC2\xA0" "b\x0B" "c"},
      {{"a ", "<HB>"}, "a _ HB"},
      {{"a", "<HB>", "  b"}, "a HB b"},
      {{"a ", "<SB>"}, "a _"},
      {{"<SB>", "<SB>", " "}, "SB"},
      {{"<HB>", "<HB>"}, "HB HB"},
      {{"a", "<EM>", "b", "</EM>", "c"}, "a EMPHASIS(b) c"},
      {{"a", "<CODE>", "b"}, "a CODE b"},
      {{"<EM>", "<EM>", "</EM>", "</EM>", "x"}, "EMPHASIS(EMPHASIS()) x"},
      {{""}, ""},
      // Spans made between words, and words of 255 bytes and more.
      {{"a ", "<META>", "b c", "<META>", "<META>", " d"}, "a _ b _ c _ d"},
      {{"a", "<META>", "b", "<META>", "c"}, "abc"},
      {{std::string(300, 'x') + " y " + std::string(255, 'z')}, std::string(300, 'x') + " _ y _ " + std::string(255, 'z')},
      {{std::string(250, 'q'), "<META>", std::string(10, 'r'), " s"}, std::string(250, 'q') + std::string(10, 'r') + " _ s"},
      {{"<META>", std::string(254, 'm'), "n", std::string(70000, 'o')}, std::string(254, 'm') + "n" + std::string(70000, 'o')},
  };
  for (const Case& c : cases) {
    auto t = makeBuilt();
    EXPECT_EQ(runLeaf(*t, c.events), c.inlines) << ::testing::PrintToString(c.events);
  }
}

TEST(BuilderText, MergedWordsShareOneContiguousPoolRange) {
  auto t = makeBuilt();
  runLeaf(*t, {"foo", "bar", "baz qux"});
  EXPECT_EQ(t->doc.textPool.view(), "foobarbazqux");
  EXPECT_EQ(t->doc.textSpans.size(), 2u);
  EXPECT_EQ(t->doc.textSpans[0], (TextRef{0, 9}));
}

// Facets, media and metadata may be added inside a leaf; text they store
// between two words must not end up inside the merged node.
TEST(BuilderText, TextStoredInsideARunMovesTheRunToThePoolEnd) {
  struct Case {
    const char* name;
    Status (*between)(DocumentBuilder&, uint32_t leaf);
  };
  const Case cases[] = {
      {"facet", [](DocumentBuilder& b, uint32_t leaf) { return attachProvenance(b, leaf, ProvenanceInput{"plug"}); }},
      {"metadata", [](DocumentBuilder& b, uint32_t) { return setMetadata(b, "k", "v"); }},
      {"medium", [](DocumentBuilder& b, uint32_t) { return addMediaResource(b, "m.png", "d", "image/png").status(); }},
  };
  for (const Case& c : cases) {
    auto t = makeBuilt();
    auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
    ASSERT_TRUE(appendText(t->b, "foo").ok());
    ASSERT_TRUE(c.between(t->b, *leaf).ok());
    ASSERT_TRUE(appendText(t->b, "bar").ok());
    ASSERT_TRUE(appendText(t->b, "baz").ok());
    closeBlock(t->b, *leaf);
    EXPECT_EQ(describeInlines(t->doc, t->doc.blocks.inlines(*leaf)), "foobarbaz") << c.name;
    EXPECT_EQ(t->doc.textSpans[0].offset + t->doc.textSpans[0].length, t->doc.textPool.size()) << c.name;
  }
  // The moved copy counts against the text budget.
  Limits small;
  small.max_decoded_text_bytes = 9;
  auto t = makeBuilt(small);
  auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(t->b, "foo").ok());
  ASSERT_TRUE(storeText(t->b, "xy").ok());
  EXPECT_EQ(appendText(t->b, "ba").error(), Error::LimitExceeded);  // 3 + 2 + 3 + 2 > 9
  EXPECT_TRUE(appendText(t->b, "b").ok());                         // exactly 9
  closeBlock(t->b, *leaf);
}

// A leaf inline appended directly (raw, math) ends the run: the next word
// is a text node of its own, not merged across it.
TEST(BuilderText, LowLevelInlineAppendEndsTheRun) {
  auto t = makeBuilt();
  auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(t->b, "a").ok());
  auto text = storeText(t->b, "x^2");
  auto math = pushRecord(t->doc.mathRecords, MathRecord{*text, MathDisplay::inline_math});
  ASSERT_TRUE(appendInlineNode(t->b, InlineKind::math, *math, 1).ok());
  ASSERT_TRUE(appendText(t->b, "b").ok());
  closeBlock(t->b, *leaf);
  ASSERT_EQ(t->doc.inlines.size(), 3u);
  EXPECT_EQ(t->doc.text(t->doc.textSpans[t->doc.inlines.payload(2)]), "b");
}

// Long texts in pieces of any size, against word-by-word splitting: token
// edges on both sides of every 64-byte block, words longer than 16 and 64
// bytes, runs that continue across calls, and the node and text budgets
// cutting a long call at exactly the token where the checks fail.
struct Token {
  std::string bytes;
  bool space;
};

std::vector<Token> splitTokens(const std::string& text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::vector<Token> out;
  for (char c : text) {
    if (out.empty() || out.back().space != isSpace(c)) out.push_back({"", isSpace(c)});
    out.back().bytes += c;
  }
  return out;
}

std::string randomText(std::mt19937& rng, size_t size) {
  static const char* const kPieces[] = {" ", "  ", "\t", "\r\n", "\n", "a", "bc", "\xC3\xA9", "\xE2\x82\xAC",
                                        "longerwordthan16bytes", "w"};
  std::string out;
  while (out.size() < size) {
    // A word over a whole block, now and then one past a one-byte length.
    if (rng() % 40 == 0) out += std::string(rng() % 5 == 0 ? 200 + rng() % 400 : 60 + rng() % 100, 'z');
    out += kPieces[rng() % std::size(kPieces)];
  }
  return out;
}

TEST(BuilderText, LongTextsInAnyPiecesSplitWordByWord) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(rng, rng() % 2 == 0 ? rng() % 200 : rng() % 3000);
    const std::vector<Token> tokens = splitTokens(text);
    std::string words;
    for (const Token& tok : tokens) {
      if (!tok.space) words += tok.bytes;
    }
    // 0: no limit reached; 1: max_nodes; 2: max_decoded_text_bytes.
    const int limited = tokens.empty() ? 0 : round % 3;
    size_t failing = limited == 0 ? tokens.size() : rng() % tokens.size();
    // Only a word can fail the text budget (tokens alternate).
    if (limited == 2 && failing < tokens.size() && tokens[failing].space) ++failing;
    size_t wordBytesBefore = 0;  // of the tokens before the failing one
    for (size_t i = 0; i < failing; ++i) {
      if (!tokens[i].space) wordBytesBefore += tokens[i].bytes.size();
    }
    Limits limits;
    if (limited == 1) limits.max_nodes = static_cast<uint32_t>(1 + failing);  // the leaf and the tokens before
    const bool fails = limited != 0 && failing < tokens.size();
    if (limited == 2) {
      limits.max_decoded_text_bytes = wordBytesBefore + (fails ? rng() % tokens[failing].bytes.size() : 0);
    }

    auto t = makeBuilt(limits);
    auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
    ASSERT_TRUE(leaf.ok());
    // The failing token lies in one piece: a word cut by a call fails on
    // its own part there, as it should.
    size_t failStart = 0;
    for (size_t i = 0; i < failing; ++i) failStart += tokens[i].bytes.size();
    const size_t failEnd = failing < tokens.size() ? failStart + tokens[failing].bytes.size() : failStart;
    Status status;
    for (size_t at = 0; at < text.size() && status.ok();) {
      size_t piece = rng() % 4 == 0 ? text.size() - at : 1 + rng() % std::min<size_t>(text.size() - at, 150);
      if (at + piece > failStart && at + piece < failEnd) piece = failEnd - at;
      status = appendText(t->b, std::string_view(text).substr(at, piece));
      at += piece;
    }
    const size_t kept = fails ? failing : tokens.size();
    std::string expected;
    for (size_t i = 0; i < kept; ++i) expected += (i == 0 ? "" : " ") + (tokens[i].space ? "_" : tokens[i].bytes);
    std::string expectedPool = words;
    if (fails) {
      // A word stores its bytes before its node is counted; a space stores none.
      expectedPool = words.substr(0, wordBytesBefore);
      if (limited == 1 && !tokens[failing].space) expectedPool += tokens[failing].bytes;
    }
    SCOPED_TRACE(::testing::PrintToString(text) + " round " + std::to_string(round));
    EXPECT_EQ(status.ok(), !fails);
    if (fails) {
      EXPECT_EQ(status.error(), Error::LimitExceeded);
    }
    EXPECT_EQ(describeInlines(t->doc, InlineRange{0, t->doc.inlines.size()}), expected);
    EXPECT_EQ(t->doc.textPool.view(), expectedPool);
    for (uint32_t i = 0; i < t->doc.inlines.size(); ++i) {
      EXPECT_EQ(t->doc.inlines.attrs(i), kNone);
      EXPECT_EQ(t->doc.inlines.subtreeSize(i), 1u);
    }
  }
}

// Short cell texts split where a byte at any place is a TAB, LF, CR or
// space, at every length around the widths the split reads at once, and
// not at bytes that only look near them (a vertical tab, a no-break space).
TEST(BuilderText, ShortCellTextsSplitAtEveryPlace) {
  const std::string marks[] = {" ", "\t", "\n", "\r", "\v", "\x1F", "!", "\xC2\xA0"};
  auto t = makeBuilt();
  const ColumnAlignment aligns[1] = {};
  ASSERT_TRUE(openTable(t->b, aligns).ok());
  auto row = openBlock(t->b, BlockKind::table_row, 0);
  ASSERT_TRUE(row.ok());
  TextCellRoom room;
  for (size_t length = 1; length <= 70; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const std::string& mark : marks) {
        std::string text(length, 'x');
        text.replace(at, 1, mark);
        // A second mark further on, where there is room for one.
        if (at + 3 < length) text[at + 3] = ' ';
        const uint32_t cell = t->doc.blocks.size();
        ASSERT_TRUE(addTextCell(t->b, TableCellRecord{1, 1, ColumnAlignment::default_}, text, room).ok());
        std::string expected;
        for (const Token& tok : splitTokens(text)) {
          expected += (expected.empty() ? "" : " ") + (tok.space ? "_" : tok.bytes);
        }
        ASSERT_EQ(describeInlines(t->doc, t->doc.blocks.inlines(cell + 1)), expected)
            << ::testing::PrintToString(text);
      }
    }
  }
}

// addTextCell does in one call what a cell, a plain leaf, appendText and two
// closes do, also when a node, text or depth limit stops it part way, and
// also when it carries its room from one cell to the next.
TEST(BuilderText, OneCallTextCellsMatchTheStepByStepCells) {
  std::mt19937 rng(11);
  auto stepByStep = [](DocumentBuilder& b, const TableCellRecord& cell, std::string_view text) -> Status {
    RV_TRY_ASSIGN(uint32_t index, openTableCell(b, cell));
    RV_TRY_ASSIGN(uint32_t leaf, openLeaf(b, BlockKind::plain, 0));
    if (!text.empty()) RV_TRY(appendText(b, text));
    closeBlock(b, leaf);
    closeBlock(b, index);
    return kOk;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> cells;
    // Node limits on every count, with many empty cells: an empty cell adds
    // two nodes, so the limit can fall between its cell and its leaf.
    const bool nodeLimited = round % 4 == 1;
    for (int i = 0; i < 30; ++i) {
      cells.push_back(rng() % (nodeLimited ? 2 : 5) == 0 ? "" : randomText(rng, rng() % 90));
    }
    Limits limits;
    switch (round % 4) {
      case 1:
        // A carried room outlasts small limits in the lists' own growth; a
        // larger limit lets the node budget be what stops it.
        limits.max_nodes = (round / 4) % 2 == 1 ? 20 + (round * 37) % 150 : 2 + (round / 4) % 50;
        break;
      case 2:
        limits.max_decoded_text_bytes = rng() % 1500;
        break;
      case 3:
        limits.max_depth = 1 + rng() % 3;
        break;
      default:
        break;
    }
    auto one = makeBuilt(limits);
    auto steps = makeBuilt(limits);
    Status a, b;
    if (round % 8 == 6) {
      // Blocks with attributes before the table: the attribute column is an
      // array then and must have room for both of a cell's blocks.
      const std::string_view cls[] = {"c"};
      const int paragraphs = static_cast<int>(rng() % 40);
      for (Built* t : {one.get(), steps.get()}) {
        for (int k = 0; k < paragraphs; ++k) {
          ASSERT_TRUE(setAttributes(t->b, AttributesInput{"", cls, {}}).ok());
          auto para = openLeaf(t->b, BlockKind::paragraph, 0);
          ASSERT_TRUE(para.ok());
          closeBlock(t->b, *para);
        }
      }
    }
    const TableCellRecord plainCell{1, 1, ColumnAlignment::default_};
    const TableCellRecord wideCell{1, 2, ColumnAlignment::default_};
    // Half the rounds carry the builder's room from cell to cell, with a
    // paragraph now and then that the room must notice.
    const bool carried = (round / 4) % 2 == 1;
    TextCellRoom room;
    if (carried) {
      // Spare capacity, so that the node and text budgets, not the lists'
      // growth, are what ends a carried room.
      for (Built* t : {one.get(), steps.get()}) {
        ASSERT_TRUE(t->doc.textPool.reserve(1 << 16).ok());
        ASSERT_TRUE(t->doc.textSpans.reserve(1 << 13).ok());
        const uint32_t blocks = t->doc.blocks.size();
        const uint32_t inlines = t->doc.inlines.size();
        for (int k = 0; k < 1 << 13; ++k) {
          ASSERT_TRUE(t->doc.blocks.append(BlockKind::plain, 1, kNone, InlineRange{}, 1).ok());
          ASSERT_TRUE(t->doc.inlines.append(InlineKind::space, 0, kNone, 1).ok());
        }
        t->doc.blocks.truncate(blocks);
        t->doc.inlines.truncate(inlines);
      }
    }
    auto paragraph = [](DocumentBuilder& builder) -> Status {
      RV_TRY_ASSIGN(uint32_t leaf, openLeaf(builder, BlockKind::paragraph, 0));
      RV_TRY(appendText(builder, "x y"));
      closeBlock(builder, leaf);
      return kOk;
    };
    // Rows opened through the room count it down; the step-by-step side
    // opens them plainly.
    std::vector<uint32_t> rowsA, rowsB;
    for (size_t i = 0; i < cells.size() && a.ok() && b.ok(); ++i) {
      if (carried && i % 5 == 2) {
        auto ra = openBlock(one->b, BlockKind::table_row, 0, room);
        auto rb = openBlock(steps->b, BlockKind::table_row, 0);
        a = ra.status();
        b = rb.status();
        if (!a.ok() || !b.ok()) break;
        rowsA.push_back(*ra);
        rowsB.push_back(*rb);
      }
      if (carried && i % 5 == 4 && !rowsA.empty()) {
        closeBlock(one->b, rowsA.back());
        closeBlock(steps->b, rowsB.back());
        rowsA.pop_back();
        rowsB.pop_back();
      }
      const TableCellRecord& cell = i % 7 == 3 ? wideCell : plainCell;
      a = carried ? addTextCell(one->b, cell, cells[i], room) : addTextCell(one->b, cell, cells[i]);
      b = stepByStep(steps->b, cell, cells[i]);
      if (carried && i % 6 == 5 && a.ok() && b.ok()) {
        a = paragraph(one->b);
        b = paragraph(steps->b);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(a.ok(), b.ok());
    if (!a.ok()) {
      EXPECT_EQ(a.error(), b.error());
      continue;  // the builders are only released after an error
    }
    const Document& x = one->doc;
    const Document& y = steps->doc;
    ASSERT_EQ(x.blocks.size(), y.blocks.size());
    for (uint32_t i = 0; i < x.blocks.size(); ++i) {
      EXPECT_EQ(x.blocks.kind(i), y.blocks.kind(i));
      EXPECT_EQ(x.blocks.payload(i), y.blocks.payload(i));
      EXPECT_EQ(x.blocks.attrs(i), y.blocks.attrs(i));
      EXPECT_EQ(x.blocks.inlines(i).first, y.blocks.inlines(i).first);
      EXPECT_EQ(x.blocks.inlines(i).count, y.blocks.inlines(i).count);
      EXPECT_EQ(x.blocks.subtreeSize(i), y.blocks.subtreeSize(i));
    }
    EXPECT_EQ(describeInlines(x, InlineRange{0, x.inlines.size()}), describeInlines(y, InlineRange{0, y.inlines.size()}));
    EXPECT_EQ(x.textPool.view(), y.textPool.view());
    EXPECT_EQ(x.tableCells.size(), y.tableCells.size());
    EXPECT_EQ(one->b.lastText, steps->b.lastText);
    EXPECT_EQ(one->b.textRun, steps->b.textRun);
  }
}

TEST(BuilderText, AttributesSetBetweenWordsGoToTheSecondTextNode) {
  auto t = makeBuilt();
  auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(t->b, "foo").ok());
  std::string_view cls[] = {"k"};
  ASSERT_TRUE(setAttributes(t->b, AttributesInput{"", cls, {}}).ok());
  ASSERT_TRUE(appendText(t->b, "bar").ok());
  closeBlock(t->b, *leaf);
  ASSERT_EQ(t->doc.inlines.size(), 2u);
  EXPECT_EQ(t->doc.inlines.attrs(0), kNone);
  EXPECT_EQ(t->doc.inlines.attrs(1), 0u);
  EXPECT_EQ(t->doc.blocks.attrs(*leaf), kNone);
  EXPECT_EQ(t->b.pendingAttrs, kNone);
}

// --- tree shape

TEST(BuilderTree, KeepsPreOrderSubtreeSizesAndInlineRanges) {
  auto t = makeBuilt();
  Built& x = *t;
  auto quote = openBlock(x.b, BlockKind::quote, 0);
  auto list = openList(x.b, ListStyle{3, ListKind::ordered, ListNumberStyle::lower_roman, ListDelimiter::paren});
  auto item = openBlock(x.b, BlockKind::list_item, 0);
  auto p1 = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(x.b, "one two").ok());
  closeBlock(x.b, *p1);
  closeBlock(x.b, *item);
  closeBlock(x.b, *list);
  auto hr = addTextLeaf(x.b, BlockKind::thematic_break, 0);
  closeBlock(x.b, *quote);
  auto h = openHeading(x.b, 2);
  ASSERT_TRUE(appendText(x.b, "title").ok());
  closeBlock(x.b, *h);
  auto empty = openLeaf(x.b, BlockKind::plain, 0);
  closeBlock(x.b, *empty);

  ASSERT_TRUE(quote.ok() && list.ok() && item.ok() && hr.ok() && h.ok());
  const uint32_t sizes[] = {5, 3, 2, 1, 1, 1, 1};
  ASSERT_EQ(x.doc.blocks.size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(x.doc.blocks.subtreeSize(i), sizes[i]) << i;
  EXPECT_EQ(x.doc.blocks.inlines(*p1), (InlineRange{0, 3}));
  EXPECT_EQ(x.doc.blocks.inlines(*h), (InlineRange{3, 1}));
  EXPECT_EQ(x.doc.blocks.inlines(*empty), (InlineRange{4, 0}));
  EXPECT_EQ(x.doc.blocks.inlines(*quote), (InlineRange{0, 0}));

  BlockNodeView hv = viewBlockNode(x.doc, *h);
  EXPECT_EQ(hv.level, 2);
  BlockNodeView lv = viewBlockNode(x.doc, *list);
  EXPECT_EQ(lv.list.start, 3);
  EXPECT_EQ(lv.list.style, ListNumberStyle::lower_roman);
  EXPECT_EQ(lv.content, (BlockRange{2, 2}));
  EXPECT_EQ(x.b.blockDepth, 0u);
  EXPECT_FALSE(x.b.inLeaf);
}

TEST(BuilderTree, TypedContainersStoreTheirRecords) {
  auto t = makeBuilt();
  Built& x = *t;
  const ColumnAlignment aligns[] = {ColumnAlignment::left, ColumnAlignment::right};
  auto table = openTable(x.b, aligns);
  auto body = openTableBody(x.b);
  auto row = openBlock(x.b, BlockKind::table_row, 0);
  auto cell = openTableCell(x.b, TableCellRecord{2, 3, ColumnAlignment::center});
  auto leaf = openLeaf(x.b, BlockKind::plain, 0);
  auto link = addLinkTarget(x.b, "", "");
  auto titled = addLinkTarget(x.b, "http://x", "T");
  ASSERT_TRUE(link.ok() && titled.ok());
  auto l = openInline(x.b, InlineKind::link, *link);
  closeInline(x.b, *l);
  closeBlock(x.b, *leaf);
  for (uint32_t i : {*cell, *row, *body, *table}) closeBlock(x.b, i);

  BlockNodeView tv = viewBlockNode(x.doc, *table);
  EXPECT_EQ(tv.columns, (IndexRange{0, 2}));
  EXPECT_EQ(x.doc.columnAlignments[1], ColumnAlignment::right);
  EXPECT_EQ(viewBlockNode(x.doc, *body).body.head_rows, 0u);
  BlockNodeView cv = viewBlockNode(x.doc, *cell);
  EXPECT_EQ(cv.cell.row_span, 2u);
  EXPECT_EQ(cv.cell.col_span, 3u);
  // An empty url is still stored; an absent title is {0, 0}.
  EXPECT_EQ(x.doc.linkTargets[*link].url.length, 0u);
  EXPECT_EQ(x.doc.linkTargets[*link].title, (TextRef{0, 0}));
  EXPECT_EQ(x.doc.text(x.doc.linkTargets[*titled].title), "T");
  EXPECT_EQ(x.doc.linkTargets[*titled].resource, kNone);
}

// --- limits at the boundary and one past it

TEST(BuilderLimits, DepthCountsContainersAndGuardsLeavesAndInlines) {
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_depth = 1; }));
  Built& x = *t;
  auto outer = openBlock(x.b, BlockKind::quote, 0);
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(openBlock(x.b, BlockKind::quote, 0).error(), Error::DepthLimitExceeded);
  EXPECT_EQ(openLeaf(x.b, BlockKind::paragraph, 0).error(), Error::DepthLimitExceeded);
  // Whole text leaves take the nesting without a depth test.
  EXPECT_TRUE(addTextLeaf(x.b, BlockKind::thematic_break, 0).ok());
  EXPECT_TRUE(addCodeBlock(x.b, "", "x").ok());
  closeBlock(x.b, *outer);

  auto leaf = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(leaf.ok());
  auto em = openInline(x.b, InlineKind::emphasis, 0);
  ASSERT_TRUE(em.ok());
  EXPECT_EQ(openInline(x.b, InlineKind::strong, 0).error(), Error::DepthLimitExceeded);
  closeInline(x.b, *em);
  closeBlock(x.b, *leaf);
}

TEST(BuilderLimits, NodesCountBlocksAndInlinesTogether) {
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 4; }));
  Built& x = *t;
  auto leaf = openLeaf(x.b, BlockKind::paragraph, 0);
  ASSERT_TRUE(appendText(x.b, "a b").ok());  // nodes 2 to 4
  EXPECT_EQ(x.doc.blocks.size() + x.doc.inlines.size(), 4u);
  EXPECT_EQ(appendText(x.b, " ").error(), Error::LimitExceeded);
  // A merge appends no node, so it is still allowed.
  EXPECT_TRUE(appendText(x.b, "c").ok());
  closeBlock(x.b, *leaf);
  EXPECT_EQ(addTextLeaf(x.b, BlockKind::thematic_break, 0).error(), Error::LimitExceeded);
}

TEST(BuilderLimits, DecodedTextBytesReachTheLimitExactly) {
  struct Case {
    std::vector<std::string> words;  // appended in one leaf, in order
    size_t failingWord;              // index of the first failing append, or SIZE_MAX
  };
  const Case cases[] = {
      {{"hello"}, SIZE_MAX},
      {{"hello!"}, 0},
      {{"abc", "de"}, SIZE_MAX},
      {{"abc", "de", "f"}, 2},       // through a merge
      {{"abc", "de", " ", "f"}, 3},  // through a new text node
  };
  for (const Case& c : cases) {
    auto t = makeBuilt(limitsWith([](Limits& l) { l.max_decoded_text_bytes = 5; }));
    auto leaf = openLeaf(t->b, BlockKind::paragraph, 0);
    size_t failed = SIZE_MAX;
    for (size_t i = 0; i < c.words.size() && failed == SIZE_MAX; ++i) {
      Status s = appendText(t->b, c.words[i]);
      if (!s.ok()) {
        EXPECT_EQ(s.error(), Error::LimitExceeded);
        failed = i;
      }
    }
    EXPECT_EQ(failed, c.failingWord) << ::testing::PrintToString(c.words);
    EXPECT_LE(t->doc.textPool.size(), 5u);
    closeBlock(t->b, *leaf);
  }
}

TEST(BuilderLimits, ByteBudgetStopsAtThe32BitPoolEdge) {
  constexpr uint64_t kEdge = 4294967295u;
  struct Case {
    uint64_t used, adding, limit;
    bool allowed;
  };
  const Case cases[] = {
      {0, 5, 5, true},
      {0, 6, 5, false},
      {3, 2, 5, true},
      {3, 3, 5, false},
      {6, 0, 5, false},  // already past (a lowered limit)
      // A limit above 32 bits is capped at the addressable size.
      {kEdge - 5, 5, uint64_t{1} << 40, true},
      {kEdge - 5, 6, uint64_t{1} << 40, false},
      {kEdge, 0, UINT64_MAX, true},
      {0, kEdge + 1, UINT64_MAX, false},
      {0, UINT64_MAX, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteBudgetAllows(c.used, c.adding, c.limit), c.allowed) << c.used << "+" << c.adding << "/" << c.limit;
  }
  // A limit far above 32 bits still works for ordinary text.
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_decoded_text_bytes = UINT64_MAX; }));
  EXPECT_TRUE(storeText(t->b, "ok").ok());
}

TEST(BuilderLimits, SideListsStopBelowTheNoneIndex) {
  constexpr size_t kNoneSize = 4294967295u;
  struct Case {
    size_t length, adding;
    bool room;
  };
  const Case cases[] = {
      {0, 1, true},
      {kNoneSize - 2, 1, true},   // reaches 2^32 - 2 entries: last index 2^32 - 3
      {kNoneSize - 1, 1, false},  // would reach 2^32 - 1 entries
      {kNoneSize - 1, 0, true},
      {kNoneSize, 0, false},
      {10, kNoneSize - 10, false},
      {10, SIZE_MAX, false},
  };
  for (const Case& c : cases) EXPECT_EQ(listHasRoom(c.length, c.adding), c.room) << c.length << "+" << c.adding;
}

TEST(BuilderLimits, FacetRowsCountStylePropertiesToo) {
  const StyleProperty props[] = {{240000, StylePropertyKind::font_size_emu},
                                 {700, StylePropertyKind::font_weight},
                                 {1, StylePropertyKind::italic}};
  for (uint32_t limit : {3u, 4u}) {
    auto t = makeBuilt(limitsWith([](Limits& l) { l.max_facet_rows = 4; }));
    t->b.limits.max_facet_rows = limit;
    auto node = addTextLeaf(t->b, BlockKind::thematic_break, 0);
    Status s = attachStyle(t->b, *node, StyleInput{"Body", "", "", props, TextDirection::inherit});
    if (limit == 4) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(t->b.facetRowsUsed, 4u);
      EXPECT_EQ(attachRevision(t->b, *node, RevisionInput{}).error(), Error::LimitExceeded);
    } else {
      EXPECT_EQ(s.error(), Error::LimitExceeded);
      EXPECT_EQ(t->doc.styleFacets.size(), 0u);
      EXPECT_EQ(t->doc.blockFacetLinks.size(), 1u);  // the link stays
    }
  }
}

// Every refusal at a named limit records which limit and its value, for the
// report that names it; the pool and media bytes also their 32-bit ceiling.
TEST(BuilderLimits, RefusalsRecordTheLimitTheyHit) {
  constexpr uint64_t kEdge = 4294967295u;
  struct Case {
    const char* name;
    void (*tweak)(Limits&);
    Status (*run)(DocumentBuilder&);
    LimitId id;
    uint64_t value, ceiling;
    uint64_t used;  // what the refused step would have brought the use to
  };
  const Case cases[] = {
      {"nodes in text", [](Limits& l) { l.max_nodes = 3; },
       [](DocumentBuilder& b) -> Status {
         RV_TRY(openLeaf(b, BlockKind::paragraph, 0));
         return appendText(b, "a b c");
       },
       LimitId::max_nodes, 3, UINT64_MAX, 4},
      {"nodes in a table cell", [](Limits& l) { l.max_nodes = 6; },
       [](DocumentBuilder& b) -> Status {
         const ColumnAlignment aligns[1] = {};
         RV_TRY(openTable(b, aligns));
         RV_TRY(openBlock(b, BlockKind::table_head, 0));
         RV_TRY(openBlock(b, BlockKind::table_row, 0));
         TextCellRoom room;
         RV_TRY(addTextCell(b, TableCellRecord{1, 1, ColumnAlignment::default_}, "x", room));
         return addTextCell(b, TableCellRecord{1, 1, ColumnAlignment::default_}, "y", room);
       },
       LimitId::max_nodes, 6, UINT64_MAX, 7},
      {"text bytes", [](Limits& l) { l.max_decoded_text_bytes = 5; },
       [](DocumentBuilder& b) { return storeText(b, "hello!").status(); }, LimitId::max_decoded_text_bytes, 5,
       kEdge, 6},
      {"text bytes through a merge", [](Limits& l) { l.max_decoded_text_bytes = 4; },
       [](DocumentBuilder& b) -> Status {
         RV_TRY(openLeaf(b, BlockKind::paragraph, 0));
         RV_TRY(appendText(b, "abc"));
         return appendText(b, "de");
       },
       LimitId::max_decoded_text_bytes, 4, kEdge, 5},
      {"facet rows", [](Limits& l) { l.max_facet_rows = 1; },
       [](DocumentBuilder& b) -> Status {
         const StyleProperty one[] = {{700, StylePropertyKind::font_weight}};
         RV_TRY_ASSIGN(uint32_t node, addTextLeaf(b, BlockKind::thematic_break, 0));
         return attachStyle(b, node, StyleInput{"Body", "", "", one, TextDirection::inherit});
       },
       LimitId::max_facet_rows, 1, UINT64_MAX, 2},
      {"resources", [](Limits& l) { l.max_resources = 1; },
       [](DocumentBuilder& b) -> Status {
         RV_TRY(addMediaResource(b, "a.png", "a", "image/png"));
         return addMediaResource(b, "b.png", "b", "image/png").status();
       },
       LimitId::max_resources, 1, UINT64_MAX, 2},
      {"resource bytes", [](Limits& l) { l.max_resource_bytes = 3; },
       [](DocumentBuilder& b) { return addMediaResource(b, "a.png", "four", "image/png").status(); },
       LimitId::max_resource_bytes, 3, kEdge, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = makeBuilt(limitsWith(c.tweak));
    EXPECT_FALSE(t->b.limitHit.known);
    EXPECT_EQ(c.run(t->b).error(), Error::LimitExceeded);
    const LimitHit& hit = t->b.limitHit;
    EXPECT_TRUE(hit.known);
    EXPECT_EQ(hit.id, c.id);
    EXPECT_EQ(hit.value, c.value);
    EXPECT_EQ(hit.ceiling, c.ceiling);
    EXPECT_EQ(hit.used, c.used);
    EXPECT_EQ(hit.inputRead, 0u);  // no reader said how far it got
  }
  // A reader's own limit goes the same way.
  auto t = makeBuilt();
  EXPECT_EQ(limitExceeded(t->b, LimitId::max_archive_entries), Error::LimitExceeded);
  EXPECT_EQ(t->b.limitHit.id, LimitId::max_archive_entries);
  EXPECT_EQ(t->b.limitHit.value, 4096u);
}

// A reader following its progress: what a refusal records of it.
struct Cursor {
  std::string_view input;
  uint64_t built = 0, read = 0;
};
ReadPoint cursorAt(const void* cursor, const char* refused) {
  const auto& c = *static_cast<const Cursor*>(cursor);
  return progressInto(c.input, c.built, c.read, refused);
}

TEST(BuilderLimits, TreeRefusalsSayHowFarTheReaderGot) {
  // 100 bytes of declarations, then paragraphs; the fourth node is refused.
  const std::string input = std::string(100, 'd') + "one two three";
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 3; }));
  Built& x = *t;
  Cursor cursor{input, 100, 100};
  const ReadProgressScope scope(x.b, {cursorAt, &cursor, input.size()});
  ASSERT_TRUE(openLeaf(x.b, BlockKind::paragraph, 0).ok());
  cursor.read = input.size();
  const std::string_view text = std::string_view(input).substr(100);
  EXPECT_EQ(appendText(x.b, text).error(), Error::LimitExceeded);
  // Counted from the first block, up to the end of the refused "two".
  EXPECT_EQ(x.b.limitHit.used, 4u);
  EXPECT_EQ(x.b.limitHit.inputRead, 7u);
  EXPECT_EQ(x.b.limitHit.inputSize, 13u);
  EXPECT_EQ(suggestedLimit(x.b.limitHit), 10u);  // 4 * 13 / 7, a quarter more

  // Past the scope the builder asks nothing, and the suggestion doubles.
  auto u = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 1; }));
  ASSERT_TRUE(addTextLeaf(u->b, BlockKind::thematic_break, 0).ok());
  EXPECT_EQ(addTextLeaf(u->b, BlockKind::thematic_break, 0).error(), Error::LimitExceeded);
  EXPECT_EQ(u->b.limitHit.inputRead, 0u);
  EXPECT_EQ(suggestedLimit(u->b.limitHit), 2u);
}

TEST(BuilderLimits, PartsCountTowardTheWhole) {
  // Two parts of 50 units each; the limit is met 10 units into the second.
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 2; }));
  Built& x = *t;
  const std::string part(50, 'p');
  Cursor cursor{part, 0, 0};
  followReadPart(x.b, 0, 100);
  {
    const ReadProgressScope scope(x.b, {cursorAt, &cursor, part.size()});
    ASSERT_TRUE(addTextLeaf(x.b, BlockKind::thematic_break, 0).ok());
  }
  followReadPart(x.b, 50, 100);
  cursor.built = cursor.read = 10;
  const ReadProgressScope scope(x.b, {cursorAt, &cursor, part.size()});
  ASSERT_TRUE(addTextLeaf(x.b, BlockKind::thematic_break, 0).ok());
  EXPECT_EQ(addTextLeaf(x.b, BlockKind::thematic_break, 0).error(), Error::LimitExceeded);
  EXPECT_EQ(x.b.limitHit.inputRead, 60u);
  EXPECT_EQ(x.b.limitHit.inputSize, 100u);
  // Whatever a part says of its size, the estimate stays within the limit's range.
  followReadPart(x.b, UINT64_MAX - 1, UINT64_MAX);
  EXPECT_EQ(addTextLeaf(x.b, BlockKind::thematic_break, 0).error(), Error::LimitExceeded);
  EXPECT_LE(suggestedLimit(x.b.limitHit), limitMaximum(LimitId::max_nodes));
}

// Everything a reader may do, in one build: nested containers, a table,
// text whose words merge and whose run moves when a facet stores text
// inside the leaf, attributes, inline code, an image, a note, metadata and
// facets, and a guess taken back.
Status buildEverything(DocumentBuilder& b) {
  RV_TRY_ASSIGN(uint32_t quote, openBlock(b, BlockKind::quote, 0));
  RV_TRY_ASSIGN(uint32_t heading, openHeading(b, 2));
  RV_TRY(appendText(b, "A title  with words"));
  closeBlock(b, heading);
  RV_TRY(attachProvenance(b, heading, ProvenanceInput{"orvex.ravlin.test", "part-1"}));
  const std::string_view classes[] = {"note", "wide"};
  RV_TRY(setAttributes(b, AttributesInput{"id-1", classes, {}}));
  RV_TRY_ASSIGN(uint32_t paragraph, openLeaf(b, BlockKind::paragraph, 0));
  RV_TRY(appendText(b, "one"));
  RV_TRY(appendText(b, "two"));  // merges
  RV_TRY(setMetadata(b, "k", "stored inside the run"));
  RV_TRY(appendText(b, "three four"));  // the run moves
  RV_TRY_ASSIGN(uint32_t em, openInline(b, InlineKind::emphasis, 0));
  RV_TRY(appendText(b, "emphasised"));
  closeInline(b, em);
  RV_TRY(addInlineCode(b, "x = 1"));
  RV_TRY_ASSIGN(uint32_t image, openImage(b, "pic.png", "A picture"));
  closeInline(b, image);
  RV_TRY_ASSIGN(uint32_t note, reserveNote(b));
  RV_TRY(appendNoteRef(b, note));
  RV_TRY(appendSoftBreak(b));
  RV_TRY(appendText(b, "last"));
  closeBlock(b, paragraph);
  closeBlock(b, quote);
  // A guess taken back costs nothing.
  const BuilderMark mark = markBuilder(b);
  RV_TRY(addCodeBlock(b, "", "undone"));
  rewindBuilder(b, mark);
  const ColumnAlignment aligns[2] = {};
  RV_TRY_ASSIGN(uint32_t table, openTable(b, aligns));
  RV_TRY(attachStyle(b, table, StyleInput{"Grid", "", "", {}, TextDirection::inherit}));
  RV_TRY_ASSIGN(uint32_t body, openTableBody(b));
  TextCellRoom room;
  for (int row = 0; row < 3; ++row) {
    RV_TRY_ASSIGN(uint32_t r, openBlock(b, BlockKind::table_row, 0, room));
    RV_TRY(addTextCell(b, TableCellRecord{1, 1, ColumnAlignment::default_}, "cell text", room));
    RV_TRY(addTextCell(b, TableCellRecord{1, 1, ColumnAlignment::default_}, "", room));
    closeBlock(b, r);
  }
  closeBlock(b, body);
  closeBlock(b, table);
  RV_TRY(addMediaResource(b, "pic.png", "bytes", "image/png"));
  beginNoteBody(b, note);
  RV_TRY(addCodeBlock(b, "python", "print(1)"));
  endNoteBody(b, note);
  return kOk;
}

// Met anywhere, a tree limit is counted through to the end: the need it
// records is exactly what the build uses without the limit, and that value
// takes the build.
TEST(BuilderLimits, CountingPastATreeLimitGivesExactlyWhatTheBuildUses) {
  auto whole = makeBuilt();
  ASSERT_TRUE(buildEverything(whole->b).ok());
  const Document& doc = whole->doc;
  struct Use {
    LimitId id;
    uint64_t used;
  };
  const Use uses[] = {
      {LimitId::max_nodes, uint64_t{doc.blocks.size()} + doc.inlines.size()},
      {LimitId::max_decoded_text_bytes, doc.textPool.size()},
      {LimitId::max_facet_rows, whole->b.facetRowsUsed},
  };
  for (const Use& use : uses) {
    for (uint64_t value = 1; value <= use.used; ++value) {
      SCOPED_TRACE(std::string(limitInfo(use.id).name) + "=" + std::to_string(value));
      Limits limits;
      if (use.id == LimitId::max_nodes) limits.max_nodes = static_cast<uint32_t>(value);
      if (use.id == LimitId::max_decoded_text_bytes) limits.max_decoded_text_bytes = value;
      if (use.id == LimitId::max_facet_rows) limits.max_facet_rows = static_cast<uint32_t>(value);
      auto t = makeBuilt(limits);
      t->b.countPastTreeLimits = true;
      ASSERT_TRUE(buildEverything(t->b).ok());
      const bool met = value < use.used;
      ASSERT_EQ(finishTreeCount(t->b), met);
      if (!met) continue;
      EXPECT_EQ(t->b.limitHit.id, use.id);
      EXPECT_EQ(t->b.limitHit.value, value);
      EXPECT_EQ(suggestedLimit(t->b.limitHit), use.used);
      // Nothing was stored past the limit.
      EXPECT_LE(uint64_t{t->doc.blocks.size()} + t->doc.inlines.size(), std::max<uint64_t>(value, limits.max_nodes));
      EXPECT_LE(t->doc.textPool.size(), std::max<uint64_t>(value, limits.max_decoded_text_bytes));
    }
  }
  // Without the count, the same limit refuses where it is met.
  auto refused = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 5; }));
  EXPECT_EQ(buildEverything(refused->b).error(), Error::LimitExceeded);
  EXPECT_FALSE(finishTreeCount(refused->b));
}

// A count past the most a limit can be stops at once, said past reach.
TEST(BuilderLimits, ACountPastTheMostALimitCanBeStops) {
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_nodes = 1; }));
  t->b.countPastTreeLimits = true;
  ASSERT_TRUE(addTextLeaf(t->b, BlockKind::thematic_break, 0).ok());
  ASSERT_TRUE(countUnbuilt(t->b, 4294967294u, 0).ok());  // the most: 4294967295 nodes
  EXPECT_EQ(addTextLeaf(t->b, BlockKind::thematic_break, 0).error(), Error::LimitExceeded);
  EXPECT_TRUE(t->b.limitHit.pastReach);
  EXPECT_EQ(t->b.limitHit.id, LimitId::max_nodes);
}

// --- interning and attributes

TEST(BuilderInterning, EqualBytesShareOneStoredCopy) {
  auto t = makeBuilt();
  auto a = internString(t->b, "Heading 1");
  size_t poolAfterFirst = t->doc.textPool.size();
  auto again = internString(t->b, "Heading 1");
  auto other = internString(t->b, "Heading 2");
  ASSERT_TRUE(a.ok() && again.ok() && other.ok());
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other);
  EXPECT_EQ(poolAfterFirst, 9u);
  EXPECT_EQ(t->doc.textPool.size(), 18u);

  // Many keys through several table growths still resolve to their copies.
  std::vector<TextRef> refs;
  for (int i = 0; i < 5000; ++i) refs.push_back(*internString(t->b, "k" + std::to_string(i)));
  size_t pool = t->doc.textPool.size();
  for (int i = 0; i < 5000; ++i) {
    auto r = internString(t->b, "k" + std::to_string(i));
    EXPECT_EQ(*r, refs[static_cast<size_t>(i)]);
    EXPECT_EQ(t->doc.text(*r), "k" + std::to_string(i));
  }
  EXPECT_EQ(t->doc.textPool.size(), pool);
}

TEST(BuilderInterning, AFailedInternLeavesNoEntry) {
  auto t = makeBuilt(limitsWith([](Limits& l) { l.max_decoded_text_bytes = 3; }));
  EXPECT_EQ(internString(t->b, "four").error(), Error::LimitExceeded);
  t->b.limits.max_decoded_text_bytes = 100;
  auto stored = internString(t->b, "four");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(t->doc.text(*stored), "four");
}

TEST(BuilderAttributes, StoresIdInternedClassesAndPairs) {
  auto t = makeBuilt();
  Built& x = *t;
  // All empty: nothing stored, nothing pending.
  ASSERT_TRUE(setAttributes(x.b, AttributesInput{}).ok());
  EXPECT_EQ(x.b.pendingAttrs, kNone);
  EXPECT_EQ(x.doc.attributes.size(), 0u);
  EXPECT_EQ(*addTextLeaf(x.b, BlockKind::thematic_break, 0), 0u);
  EXPECT_EQ(x.doc.blocks.attrs(0), kNone);

  std::string_view classes[] = {"note", "wide"};
  AttrPairInput pairs[] = {{"data-x", "1"}, {"lang", "en"}};
  ASSERT_TRUE(setAttributes(x.b, AttributesInput{"intro", classes, pairs}).ok());
  auto first = addTextLeaf(x.b, BlockKind::thematic_break, 0);
  std::string_view moreClasses[] = {"wide"};
  AttrPairInput morePairs[] = {{"lang", "de"}};
  ASSERT_TRUE(setAttributes(x.b, AttributesInput{"", moreClasses, morePairs}).ok());
  auto second = addTextLeaf(x.b, BlockKind::thematic_break, 0);

  const Attributes& a1 = x.doc.attributes[x.doc.blocks.attrs(*first)];
  const Attributes& a2 = x.doc.attributes[x.doc.blocks.attrs(*second)];
  EXPECT_EQ(x.doc.text(a1.id), "intro");
  EXPECT_EQ(a2.id, (TextRef{0, 0}));
  ASSERT_EQ(a1.classes, (IndexRange{0, 2}));
  ASSERT_EQ(a2.classes, (IndexRange{2, 1}));
  EXPECT_EQ(x.doc.classRefs[1], x.doc.classRefs[2]);  // "wide" stored once
  ASSERT_EQ(a2.pairs, (IndexRange{2, 1}));
  EXPECT_EQ(x.doc.attrPairs[1].key, x.doc.attrPairs[2].key);  // "lang" stored once
  EXPECT_EQ(x.doc.text(x.doc.attrPairs[2].value), "de");
}

// --- facets

TEST(BuilderFacets, OneKeyAndLinkPerNodeInOrderOfFirstAttachment) {
  auto t = makeBuilt();
  Built& x = *t;
  auto n0 = *addTextLeaf(x.b, BlockKind::thematic_break, 0);
  auto n1 = *addTextLeaf(x.b, BlockKind::thematic_break, 0);
  ProvenanceInput prov{"orvex.ravlin.docx", "word/document.xml", 10, 20, "", Confidence::exact};
  ASSERT_TRUE(attachProvenance(x.b, n1, prov).ok());
  ASSERT_TRUE(attachProvenance(x.b, n1, prov).ok());
  ASSERT_TRUE(attachRevision(x.b, n0, RevisionInput{"ann", "2024-01-01", "typo", RevisionKind::comment}).ok());
  ASSERT_TRUE(attachRevision(x.b, n0, RevisionInput{"ann", "", "", RevisionKind::insertion}).ok());
  LayoutInput layout;
  layout.width = 100;
  layout.surface = SurfaceKind::slide;
  ASSERT_TRUE(attachLayout(x.b, n1, layout).ok());
  GridInput grid;
  grid.sheet = "Sheet1";
  grid.row = 4;
  grid.merge_cols = 2;
  grid.column_hidden = true;
  ASSERT_TRUE(attachGrid(x.b, n0, grid).ok());

  ASSERT_EQ(x.doc.blockFacetLinks.size(), 2u);
  EXPECT_EQ(x.doc.blockFacetLinks[0].node, n1);
  EXPECT_EQ(x.doc.blockFacetLinks[0].key, 0u);
  EXPECT_EQ(x.doc.blockFacetLinks[1].node, n0);
  EXPECT_EQ(x.doc.blockFacetLinks[1].key, 1u);
  EXPECT_EQ(x.doc.provenanceFacets[1].key, 0u);
  EXPECT_EQ(x.doc.provenanceFacets[0].plugin, x.doc.provenanceFacets[1].plugin);
  EXPECT_EQ(x.doc.provenanceFacets[1].byte_len, 20);
  EXPECT_EQ(x.doc.revisionFacets[0].author, x.doc.revisionFacets[1].author);
  EXPECT_EQ(x.doc.revisionFacets[0].kind, RevisionKind::comment);
  EXPECT_EQ(x.doc.text(x.doc.revisionFacets[0].note), "typo");
  EXPECT_EQ(x.doc.layoutFacets[0].key, 0u);
  EXPECT_EQ(x.doc.layoutFacets[0].transform[3], 1000000);
  EXPECT_EQ(x.doc.layoutFacets[0].surface, SurfaceKind::slide);
  EXPECT_EQ(x.doc.gridFacets[0].key, 1u);
  EXPECT_EQ(x.doc.text(x.doc.gridFacets[0].sheet), "Sheet1");
  EXPECT_EQ(x.doc.gridFacets[0].merge_cols, 2u);
  EXPECT_EQ(x.doc.gridFacets[0].column_hidden, 1u);
  EXPECT_EQ(x.b.facetRowsUsed, 6u);
  EXPECT_EQ(x.b.nextFacetKey, 2u);
}

// --- binding, release and memory

TEST(BuilderLifecycle, BindingRecordsStartMarksAndDeinitReleasesScratch) {
  testing::FailingAllocator counting;
  Arena arena(counting.allocator());
  Document doc(arena);
  {
    auto pre = std::make_unique<DocumentBuilder>();
    initDocumentBuilder(*pre, arena, doc, Limits{});
    auto n = addTextLeaf(*pre, BlockKind::thematic_break, 0);
    ASSERT_TRUE(attachProvenance(*pre, *n, ProvenanceInput{"p"}).ok());
  }  // the destructor releases an unreleased builder
  auto b = std::make_unique<DocumentBuilder>();
  initDocumentBuilder(*b, arena, doc, Limits{});
  EXPECT_EQ(b->blockStart, 1u);
  EXPECT_EQ(b->blockFacetLinksStart, 1u);
  EXPECT_EQ(b->provenanceFacetsStart, 1u);
  EXPECT_EQ(b->gridFacetsStart, 0u);
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(internString(*b, "class-" + std::to_string(i)).ok());
  ASSERT_TRUE(setMetadata(*b, "title", "T").ok());
  EXPECT_GT(b->scratch.bytesHeld(), 0u);
  deinitDocumentBuilder(*b);
  EXPECT_EQ(b->scratch.bytesHeld(), 0u);
  deinitDocumentBuilder(*b);  // a second release is harmless
  arena.releaseAll();
  EXPECT_EQ(counting.liveBlocks(), 0);
}

TEST(BuilderLifecycle, RunningOutOfMemoryAnywhereIsAnErrorValue) {
  // A small reader run; every allocation in turn fails.
  auto script = [](DocumentBuilder& b) -> Status {
    std::string_view cls[] = {"c"};
    RV_TRY(setAttributes(b, AttributesInput{"id", cls, {}}));
    RV_TRY_ASSIGN(uint32_t q, openBlock(b, BlockKind::quote, 0));
    RV_TRY_ASSIGN(uint32_t p, openLeaf(b, BlockKind::paragraph, 0));
    RV_TRY(appendText(b, "some words here"));
    RV_TRY(openImage(b, "img.png", ""));
    closeInline(b, b.inlineStack[b.inlineDepth - 1]);
    closeBlock(b, p);
    closeBlock(b, q);
    RV_TRY(attachStyle(b, q, StyleInput{"Quote"}));
    RV_TRY(addMediaResource(b, "img.png", "data", "image/png"));
    RV_TRY(setMetadata(b, "k", "v"));
    return kOk;
  };
  bool sawSuccess = false;
  for (int64_t failAt = 0; !sawSuccess && failAt < 200; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      Arena arena(failing.allocator());
      Document doc(arena);
      auto b = std::make_unique<DocumentBuilder>();
      initDocumentBuilder(*b, arena, doc, Limits{});
      Status s = script(*b);
      if (s.ok()) {
        sawSuccess = true;
      } else {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
  }
  EXPECT_TRUE(sawSuccess);
}

// --- misuse stops the process

using BuilderDeathTest = ::testing::Test;

TEST_F(BuilderDeathTest, MisuseIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* failedCheck;  // a part of the check's text in the crash note
    void (*misuse)(Built&);
  };
  const Case cases[] = {
      {"limits.max_depth <= kMaxBuilderDepth",
       [](Built&) {
         Arena a;
         Document d(a);
         auto b = std::make_unique<DocumentBuilder>();
         Limits l;
         l.max_depth = kMaxBuilderDepth + 1;
         initDocumentBuilder(*b, a, d, l);
       }},
      {"blockStack\\[b.blockDepth - 1\\] == index",
       [](Built& t) {
         auto outer = openBlock(t.b, BlockKind::quote, 0);
         (void)openBlock(t.b, BlockKind::quote, 0);
         closeBlock(t.b, *outer);
       }},
      {"isContainerCategory", [](Built& t) { (void)openBlock(t.b, BlockKind::paragraph, 0); }},
      {"!b.inLeaf",
       [](Built& t) {
         (void)openLeaf(t.b, BlockKind::paragraph, 0);
         (void)openLeaf(t.b, BlockKind::paragraph, 0);
       }},
      {"b.inLeaf", [](Built& t) { (void)appendText(t.b, "x"); }},
      {"container == 1",
       [](Built& t) {
         (void)openLeaf(t.b, BlockKind::paragraph, 0);
         (void)openInline(t.b, InlineKind::text, 0);
       }},
      {"b.pendingAttrs == kNone",
       [](Built& t) {
         std::string_view c[] = {"a"};
         (void)setAttributes(t.b, AttributesInput{"", c, {}});
         (void)setAttributes(t.b, AttributesInput{"", c, {}});
       }},
      {"level >= 1 && level <= 6", [](Built& t) { (void)openHeading(t.b, 7); }},
      {"in.merge_rows >= 1", [](Built& t) { (void)attachGrid(t.b, 0, GridInput{.merge_rows = 0}); }},
      {"in.direction != TextDirection::inherit", [](Built& t) { (void)attachStyle(t.b, 0, StyleInput{}); }},
      {"note < reservedNotes",
       [](Built& t) {
         (void)openLeaf(t.b, BlockKind::paragraph, 0);
         (void)appendNoteRef(t.b, 0);
       }},
      {"b.blockDepth == 0 && !b.inLeaf",
       [](Built& t) {
         auto n = reserveNote(t.b);
         (void)openBlock(t.b, BlockKind::quote, 0);
         beginNoteBody(t.b, *n);
       }},
      {"!topLevelClosed",
       [](Built& t) {
         auto n = reserveNote(t.b);
         beginNoteBody(t.b, *n);
         endNoteBody(t.b, *n);
         (void)openLeaf(t.b, BlockKind::paragraph, 0);
       }},
      {"b.pendingAttrs == kNone",
       [](Built& t) {
         std::string_view c[] = {"a"};
         (void)setAttributes(t.b, AttributesInput{"", c, {}});
         (void)addCodeBlock(t.b, "python", "x");
       }},
      {"!data.empty", [](Built& t) { (void)addMediaResource(t.b, "a.png", "", "image/png"); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          auto t = makeBuilt();
          c.misuse(*t);
        },
        c.failedCheck)
        << c.failedCheck;
  }
}

}  // namespace
}  // namespace ravlin
