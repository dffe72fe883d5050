#include "output/planner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/builder.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

using K = DegradationKind;
using B = BlockKind;
using I = InlineKind;
using Body = std::function<void()>;

template <class T>
T must(Result<T> r) {
  if (!r.ok()) {
    ADD_FAILURE() << "builder: " << errorName(r.error());
    std::abort();
  }
  return *r;
}
void must(Status s) {
  if (!s.ok()) {
    ADD_FAILURE() << "builder: " << errorName(s.error());
    std::abort();
  }
}

Limits buildLimits() {
  Limits l;
  l.max_depth = 4096;
  return l;
}

// A document written through the builder, nested with lambdas:
//   d.quote([&] { d.para([&] { d.text("a"); d.underline([&] { d.text("b"); }); }); });
class TestDoc {
 public:
  TestDoc() : doc_(arena_), builder_(std::make_unique<DocumentBuilder>()) {
    initDocumentBuilder(*builder_, arena_, doc_, buildLimits());
  }

  // --- blocks
  uint32_t open(BlockKind kind) { return must(openBlock(b(), kind, 0)); }
  void close(uint32_t index) { closeBlock(b(), index); }
  uint32_t block(BlockKind kind, const Body& body = {}, uint32_t payload = 0) {
    uint32_t i = must(openBlock(b(), kind, payload));
    if (body) body();
    return closeBlock(b(), i);
  }
  uint32_t leaf(BlockKind kind, const Body& inlines) {
    uint32_t i = must(openLeaf(b(), kind, 0));
    if (inlines) inlines();
    return closeBlock(b(), i);
  }
  uint32_t para(const Body& inlines) { return leaf(B::paragraph, inlines); }
  uint32_t para(std::string_view words) {
    return para([&] { text(words); });
  }
  uint32_t quote(const Body& body) { return block(B::quote, body); }
  uint32_t list(ListKind kind, ListNumberStyle style, const Body& items) {
    uint32_t i = must(openList(b(), ListStyle{1, kind, style, ListDelimiter::period}));
    items();
    return closeBlock(b(), i);
  }
  uint32_t item(const Body& body) { return block(B::list_item, body); }
  uint32_t definitionList(const Body& entries) { return block(B::definition_list, entries); }
  uint32_t entry(std::string_view term, const Body& body) {
    return block(B::definition_entry, [&] {
      leaf(B::definition_term, [&] { text(term); });
      block(B::definition_body, body);
    });
  }
  uint32_t table(const Body& parts) {
    uint32_t i = must(openTable(b(), {}));
    parts();
    return closeBlock(b(), i);
  }
  uint32_t tableBody(const Body& rows) {
    uint32_t i = must(openTableBody(b()));
    rows();
    return closeBlock(b(), i);
  }
  uint32_t row(const Body& cells) { return block(B::table_row, cells); }
  uint32_t cell(const Body& body, uint32_t rowSpan = 1, uint32_t colSpan = 1) {
    uint32_t i = must(openTableCell(b(), TableCellRecord{rowSpan, colSpan, ColumnAlignment::default_}));
    if (body) body();
    return closeBlock(b(), i);
  }
  // A cell over one plain block, as the CSV reader adds them: it shares the
  // previous cell's record when the spans agree.
  void textCell(std::string_view text, uint32_t rowSpan = 1, uint32_t colSpan = 1) {
    must(addTextCell(b(), TableCellRecord{rowSpan, colSpan, ColumnAlignment::default_}, text));
  }
  void codeBlock(std::string_view text) { must(addCodeBlock(b(), "", text)); }
  // table > body > row > one cell holding `body`.
  uint32_t oneCellTable(const Body& body, const Body& extraParts = {}) {
    return table([&] {
      tableBody([&] { row([&] { cell(body); }); });
      if (extraParts) extraParts();
    });
  }
  uint32_t caption(const Body& body) { return block(B::caption, body); }
  uint32_t container(bool withId, const Body& body) {
    if (withId) must(setAttributes(b(), AttributesInput{"an-id", {}, {}}));
    return block(B::container, body);
  }
  uint32_t extension(const Body& body) { return block(B::extension, body, extensionRecord()); }
  uint32_t rawBlock(std::string_view format) { return must(appendBlockNode(b(), B::raw_block, rawRecord(format), 1)); }

  // --- inlines (inside a leaf)
  void text(std::string_view words) { must(appendText(b(), words)); }
  void span(InlineKind kind, const Body& body, uint32_t payload = 0) {
    uint32_t i = must(openInline(b(), kind, payload));
    if (body) body();
    closeInline(b(), i);
  }
  void underline(const Body& body) { span(I::underline, body); }
  void emphasis(const Body& body) { span(I::emphasis, body); }
  void citation(const Body& body) { span(I::citation, body, must(pushRecord(doc_.citationGroups, IndexRange{}))); }
  void extensionInline(const Body& body) { span(I::extension, body, extensionRecord()); }
  void rawInline(std::string_view format) {
    must(appendInlineNode(b(), I::raw, rawRecord(format), 1));
    b().textRun = TextRunState::boundary;
  }
  void noteRef(uint32_t note) { must(appendNoteRef(b(), note)); }

  // --- notes (bodies after the main body)
  uint32_t reserve() { return must(reserveNote(b())); }
  void noteBody(uint32_t note, const Body& body) {
    beginNoteBody(b(), note);
    body();
    endNoteBody(b(), note);
  }

  // Seals and validates; the view lives in this object.
  const DocumentView& seal() {
    view_ = must(sealDocument(b()));
    EXPECT_TRUE(validateDocument(view_, buildLimits()).ok());
    return view_;
  }
  const DocumentView& view() const { return view_; }
  DocumentView& mutableView() { return view_; }
  Document& doc() { return doc_; }
  Arena& arena() { return arena_; }

 private:
  DocumentBuilder& b() { return *builder_; }
  uint32_t rawRecord(std::string_view format) {
    TextRef f = must(storeText(b(), format));
    TextRef t = must(storeText(b(), "raw"));
    return must(pushRecord(doc_.rawRecords, RawRecord{f, t}));
  }
  uint32_t extensionRecord() {
    TextRef owner = must(internString(b(), "orvex.ravlin.test"));
    TextRef name = must(internString(b(), "widget"));
    return must(pushRecord(doc_.extensions, ExtensionRecord{owner, name, 1}));
  }

  Arena arena_;
  Document doc_;
  std::unique_ptr<DocumentBuilder> builder_;  // large: keep it off the stack
  DocumentView view_;
};

// --- running the planner

struct Planning {
  Planning(Limits limits = Limits{}, StrictLevel strict = StrictLevel::Off, uint32_t maxReports = 16384)
      : collector(arena, 4, maxReports) {
    settings.limits = limits;
    settings.strict = strict;
  }
  PlanResult plan(const DocumentView& view, const WriterRules& rules = markdownWriterRules()) {
    return planLoweringWithRules(arena, rules, settings, "input.docx", view, collector);
  }
  PlanResult planSplit(const DocumentView& view, const PlanSplit& split) {
    return planLoweringSplit(arena, markdownWriterRules(), settings, "input.docx", view, collector, split);
  }
  // "code xcount" per group, in order.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < collector.groupCount(); ++i) {
      const Report& r = collector.group(i).report;
      out.push_back(std::string(r.code) + " x" + std::to_string(r.count));
    }
    return out;
  }
  const Report& last() const { return collector.group(collector.groupCount() - 1).report; }

  Arena arena;
  ConversionSettings settings;
  ReportCollector collector;
};

std::vector<std::string> strings(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

uint32_t planned(const PlanResult& r, K kind) { return plannedCount(r.plan, kind); }

std::vector<uint32_t> nodesOf(const PlanChoices& choices) {
  std::vector<uint32_t> out;
  for (const PlanChoice& c : choices) out.push_back(c.node);
  return out;
}

// --- basics

TEST(PlannerBasics, AllNativeDocumentHasNoChoicesNoNotesAndNoRefusal) {
  TestDoc d;
  d.quote([&] {
    d.para([&] {
      d.text("plain ");
      d.emphasis([&] { d.text("words"); });
    });
    d.list(ListKind::ordered, ListNumberStyle::decimal, [&] { d.item([&] { d.para("one"); }); });
  });
  d.seal();
  Planning run(Limits{}, StrictLevel::Exact);
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  ASSERT_EQ(r.hasPlan, 1);
  // The ordered decimal list is non-native but passes through without loss:
  // it is planned (one unit of work) and takes no choice.
  EXPECT_EQ(r.plan.blockChoices.size(), 0u);
  EXPECT_EQ(r.plan.inlineChoices.size(), 0u);
  EXPECT_EQ(r.plan.totals, CostVector{});
  EXPECT_EQ(r.plan.usedKindCount, 0u);
  EXPECT_EQ(r.plan.work, 1u);
  EXPECT_TRUE(run.reports().empty());
  EXPECT_TRUE(countsAgree(r.plan));
}

TEST(PlannerBasics, ChoicesAreSortedAndFoundByCursor) {
  TestDoc d;
  const uint32_t n = d.reserve();
  // The note body is planned before the body; the arrays come out sorted by
  // node index, and only the lossy nodes have a choice.
  d.table([&] {
    d.tableBody([&] { d.row([&] { d.cell([&] { d.para([&] { d.underline([&] { d.text("u"); }); }); }, 1, 2); }); });
  });
  d.definitionList([&] { d.entry("t", [&] { d.para([&] { d.noteRef(n); }); }); });
  d.noteBody(n, [&] { d.definitionList([&] { d.entry("in n", [&] {}); }); });
  d.seal();
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  // table 0, body 1, row 2 (native), spanning cell 3, para 4, list 5, entry
  // 6, term 7, body 8, para 9; the note: list 10, entry 11, term 12, body 13.
  EXPECT_EQ(nodesOf(r.plan.blockChoices), (std::vector<uint32_t>{3, 5, 10}));
  EXPECT_EQ(nodesOf(r.plan.inlineChoices), (std::vector<uint32_t>{0}));
  EXPECT_EQ(r.plan.work, 2u + 1 + 4 + 4 + 1);

  ChoiceCursor c = choiceCursor(r.plan.blockChoices);
  EXPECT_EQ(findChoice(c, 0), nullptr);  // the table passes through
  EXPECT_EQ(findChoice(c, 2), nullptr);
  ASSERT_NE(findChoice(c, 3), nullptr);
  EXPECT_EQ(findChoice(c, 3)->node, 3u);  // the same node again
  EXPECT_EQ(findChoice(c, 3)->kinds[0], static_cast<uint16_t>(K::cell_span));
  EXPECT_EQ(findChoice(c, 4), nullptr);
  const PlanChoice* dl = findChoice(c, 5);
  ASSERT_NE(dl, nullptr);
  EXPECT_EQ(dl->kinds[0], static_cast<uint16_t>(K::definition_list));
  EXPECT_EQ(dl->kindCount, 1);
  EXPECT_EQ(findChoice(c, 6), nullptr);
  EXPECT_EQ(findChoice(c, 100), nullptr);
  ChoiceCursor fresh = choiceCursor(r.plan.blockChoices);
  ASSERT_NE(findChoice(fresh, 10), nullptr);  // the first lookup searches
  EXPECT_EQ(findChoice(fresh, 11), nullptr);
  EXPECT_EQ(planned(r, K::definition_list), 2u);
}

TEST(PlannerBasics, RenderedCountsRiseUpToThePlannedOnes) {
  TestDoc d;
  d.para([&] {
    d.underline([&] { d.text("a"); });
    d.underline([&] { d.text("b"); });
  });
  d.seal();
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(planned(r, K::style_dropped), 2u);
  EXPECT_FALSE(countsAgree(r.plan));
  raiseRenderedCount(r.plan, K::style_dropped);
  raiseRenderedCount(r.plan, K::style_dropped);
  EXPECT_EQ(renderedCount(r.plan, K::style_dropped), 2u);
  EXPECT_TRUE(countsAgree(r.plan));
  EXPECT_DEATH(raiseRenderedCount(r.plan, K::style_dropped), "");
  EXPECT_DEATH(raiseRenderedCount(r.plan, K::raw_dropped), "");
}

// --- notes and counts

Status markdownThroughBuffer(const LoweringContext& context, LoweringNode node, AlternativeBuffer& out) {
  return listNodeAlternatives(context, node, out);
}

// Runs of alike text cells share one decision; the rules asked through a
// buffer, one node at a time, must give the same plan, and every work and
// depth limit must stop both at the same cell.
TEST(PlannerBasics, RunsOfTextCellsPlanLikeOneCellAtATime) {
  const WriterRules oneAtATime{"markdown", kMarkdownNativeKindMasks, markdownThroughBuffer};
  struct Run {
    Error error;
    std::vector<std::vector<uint32_t>> choices;  // node, alternative, kinds
    std::vector<uint32_t> counts;
    uint64_t work;
    std::vector<std::string> reports;
  };
  auto plan = [&](const WriterRules& rules, uint32_t maxDepth, uint64_t maxWork) {
    TestDoc d;
    d.table([&] {
      d.tableBody([&] {
        for (int r = 0; r < 3; ++r) {
          d.row([&] {
            d.textCell("a");
            d.textCell("b");
            d.textCell("span", 1, 2);  // a new record breaks the run
            d.textCell("c", 1, 2);
            d.textCell("d");
            d.textCell("");
            d.cell([&] { d.codeBlock("x"); });  // a native leaf, yet flattened
            d.textCell("e");
          });
        }
      });
    });
    d.seal();
    Limits limits;
    limits.max_depth = maxDepth;
    limits.max_lowering_work = maxWork;
    Planning run(limits);
    PlanResult r = run.plan(d.view(), rules);
    Run out{r.error, {}, {}, r.plan.work, run.reports()};
    for (const PlanChoice& c : r.plan.blockChoices) {
      std::vector<uint32_t> row{c.node, c.alternativeId, c.keepsChildren};
      for (uint32_t j = 0; j < c.kindCount; ++j) row.push_back(c.kinds[j]);
      out.choices.push_back(row);
    }
    for (uint32_t k = 0; k < kDegradationKindCount; ++k) out.counts.push_back(r.plan.planned[k]);
    return out;
  };
  auto same = [](const Run& a, const Run& b) {
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.choices, b.choices);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.work, b.work);
    EXPECT_EQ(a.reports, b.reports);
  };
  const Run full = plan(markdownWriterRules(), 64, 1000);
  ASSERT_EQ(full.error, Error::None);
  EXPECT_EQ(full.work, 2u + 3 * 8);  // the table, its body and every cell
  EXPECT_EQ(full.counts[static_cast<uint32_t>(K::cell_span)], 6u);
  EXPECT_EQ(full.counts[static_cast<uint32_t>(K::cell_flattened)], 3u);
  same(full, plan(oneAtATime, 64, 1000));
  for (uint64_t work = 0; work < full.work; ++work) {
    SCOPED_TRACE(work);
    const Run limited = plan(markdownWriterRules(), 64, work);
    EXPECT_EQ(limited.error, Error::Failed);
    same(limited, plan(oneAtATime, 64, work));
  }
  // The cells sit at frame depth 3.
  EXPECT_EQ(plan(markdownWriterRules(), 4, 1000).error, Error::None);
  same(plan(markdownWriterRules(), 3, 1000), plan(oneAtATime, 3, 1000));
  EXPECT_EQ(plan(markdownWriterRules(), 3, 1000).error, Error::Failed);
}

// Rows of plain text cells are walked several cells at a time, and the
// rest of a large section of them is checked in slices at once (here from
// one node on, on the calling thread or helpers). A cell of another shape
// anywhere (another child, more children, a child with children, none, a
// table of its own) must end the run exactly where the walk one cell at a
// time ends it, and every work and depth limit must stop both alike.
TEST(PlannerBasics, PlainRowsPlanLikeOneCellAtATime) {
  const WriterRules oneAtATime{"markdown", kMarkdownNativeKindMasks, markdownThroughBuffer};
  constexpr int kCells = 11;
  // Row r of the first table has an odd cell at column r when `oddRows`
  // says so; the second table's rows, if any, are plain but for a nested
  // table.
  auto build = [&](TestDoc& d, const std::vector<bool>& oddRows, bool second) {
    d.table([&] {
      d.tableBody([&] {
        for (size_t r = 0; r < oddRows.size(); ++r) {
          d.row([&] {
            for (int c = 0; c < kCells; ++c) {
              // Payload 0 is the record the text cells share, so the
              // payload column stays empty, as a CSV table's does.
              if (!oddRows[r] || c != static_cast<int>(r % kCells)) {
                d.textCell("w");
              } else if (r % 4 == 0) {
                d.block(B::table_cell, [&] { d.para("x"); });
              } else if (r % 4 == 1) {
                d.block(B::table_cell, [&] {
                  d.para("a");
                  d.para("b");
                });
              } else if (r % 4 == 2) {
                d.block(B::table_cell, [&] { d.quote([&] { d.para("q"); }); });
              } else {
                d.block(B::table_cell, {});
              }
            }
          });
        }
      });
    });
    if (!second) return;
    // Later tables share the first one's records (payload 0) too.
    d.block(B::table, [&] {
      d.block(B::table_body, [&] {
        for (int r = 0; r < 6; ++r) {
          d.row([&] {
            d.textCell("v");
            if (r == 3) {
              d.block(B::table_cell, [&] {
                d.block(B::table, [&] {
                  d.block(B::table_body, [&] {
                    for (int k = 0; k < 3; ++k) d.row([&] { d.textCell("n"); });
                  });
                });
              });
            } else {
              d.textCell("u");
            }
          });
        }
      });
    });
  };
  struct Layout {
    std::vector<bool> oddRows;
    bool second;
  };
  auto plan = [&](const Layout& layout, const WriterRules& rules, const PlanSplit* split, uint64_t maxWork,
                  uint32_t maxDepth) {
    TestDoc d;
    build(d, layout.oddRows, layout.second);
    d.seal();
    EXPECT_EQ(d.view().document->blocks.payloadColumn(), nullptr);
    Limits limits;
    limits.max_lowering_work = maxWork;
    limits.max_depth = maxDepth;
    Planning run(limits);
    PlanResult r = split == nullptr ? run.plan(d.view(), rules) : run.planSplit(d.view(), *split);
    std::vector<std::vector<uint64_t>> out{{static_cast<uint64_t>(r.error), r.plan.work}};
    for (const PlanChoice& c : r.plan.blockChoices) out.push_back({c.node, c.alternativeId, c.keepsChildren});
    std::vector<uint64_t> counts;
    for (uint32_t k = 0; k < kDegradationKindCount; ++k) counts.push_back(r.plan.planned[k]);
    out.push_back(counts);
    out.push_back({run.reports().size()});
    return out;
  };
  std::vector<bool> everyRow(kCells, true);
  everyRow.push_back(false);
  std::vector<bool> plain(12, false);
  std::vector<bool> lateRow(12, false);
  lateRow[9] = true;
  const PlanSplit splits[] = {{1, 0}, {1, 3}, {40, 0}};
  for (const Layout& oddRows : {Layout{everyRow, true}, Layout{plain, true}, Layout{lateRow, true}, Layout{plain, false}}) {
    const auto full = plan(oddRows, markdownWriterRules(), nullptr, 10000, 64);
    ASSERT_EQ(full[0][0], static_cast<uint64_t>(Error::None));
    EXPECT_EQ(full, plan(oddRows, oneAtATime, nullptr, 10000, 64));
    for (const PlanSplit& split : splits) {
      SCOPED_TRACE(::testing::Message() << "split " << split.minNodes << "/" << split.maxHelpers);
      EXPECT_EQ(full, plan(oddRows, markdownWriterRules(), &split, 10000, 64));
      for (uint64_t work = 0; work < full[0][1]; work += 5) {
        SCOPED_TRACE(work);
        EXPECT_EQ(plan(oddRows, markdownWriterRules(), &split, work, 64), plan(oddRows, oneAtATime, nullptr, work, 64));
      }
      // Rows sit at frame depth 2 and the nested table's at 5.
      for (uint32_t depth = 1; depth <= 6; ++depth) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(plan(oddRows, markdownWriterRules(), &split, 10000, depth),
                  plan(oddRows, oneAtATime, nullptr, 10000, depth));
      }
    }
  }
}

// Tables of plain text take shortcuts (a cell over one plain block is costed
// where it is met, blocks skip their inline content); a styled paragraph
// after the table forces the full walk. Both give the table the same plan.
TEST(PlannerBasics, PlainTextTablesPlanLikeTheFullWalk) {
  auto build = [](TestDoc& d, bool styled) {
    d.table([&] {
      d.tableBody([&] {
        d.row([&] {
          d.cell([&] { d.para("a"); });
          d.cell([&] { d.para("b"); }, 1, 2);
          d.cell([&] {
            d.para("c");
            d.para("d");
          });
          d.cell({});
        });
        d.row([&] {
          d.cell([&] { d.oneCellTable([&] { d.para("hidden"); }); });
          d.cell([&] {
            d.table([&] { d.tableBody([&] { d.row([&] { d.cell([&] { d.para("e"); }, 2, 1); }); }); });
          });
        });
      });
    });
    if (styled) d.para([&] { d.underline([&] { d.text("u"); }); });
  };
  struct Run {
    Error error;
    std::vector<std::vector<uint32_t>> blockChoices;  // node, alternative, kinds
    std::vector<uint32_t> counts;
    uint64_t work;
  };
  auto plan = [&](bool styled, uint32_t maxDepth, uint64_t maxWork) {
    TestDoc d;
    build(d, styled);
    d.seal();
    Limits limits;
    limits.max_depth = maxDepth;
    limits.max_lowering_work = maxWork;
    Planning run(limits);
    PlanResult r = run.plan(d.view());
    Run out{r.error, {}, {}, r.plan.work};
    if (r.error != Error::None) return out;
    for (const PlanChoice& c : r.plan.blockChoices) {
      std::vector<uint32_t> row{c.node, c.alternativeId, c.keepsChildren};
      for (uint32_t j = 0; j < c.kindCount; ++j) row.push_back(c.kinds[j]);
      out.blockChoices.push_back(row);
    }
    for (uint32_t k = 0; k < kDegradationKindCount; ++k) {
      if (k != static_cast<uint32_t>(K::style_dropped)) out.counts.push_back(r.plan.planned[k]);
    }
    EXPECT_EQ(r.plan.planned[static_cast<uint32_t>(K::style_dropped)], styled ? 1u : 0u);
    return out;
  };

  const Run plain = plan(false, 64, 1000);
  const Run styled = plan(true, 64, 1000);
  ASSERT_EQ(plain.error, Error::None);
  ASSERT_EQ(styled.error, Error::None);
  EXPECT_EQ(plain.blockChoices, styled.blockChoices);
  EXPECT_EQ(plain.counts, styled.counts);
  EXPECT_EQ(plain.work + 1, styled.work);
  // One spanning cell, and three flattened: the two-block cell and the two
  // holding a table. The nested tables become placeholders, hiding their own.
  std::vector<uint32_t> expected(kDegradationKindCount - 1, 0);
  expected[static_cast<uint32_t>(K::cell_span) - 1] = 1;
  expected[static_cast<uint32_t>(K::cell_flattened) - 1] = 3;
  expected[static_cast<uint32_t>(K::nested_table) - 1] = 2;
  EXPECT_EQ(plain.counts, expected);

  // The innermost cells sit at frame depth 7 and the work is one per
  // non-native node: the same limits stop both walks at the same place.
  for (bool s : {false, true}) {
    const uint64_t work = s ? styled.work : plain.work;
    EXPECT_EQ(plan(s, 8, work).error, Error::None) << s;
    EXPECT_EQ(plan(s, 7, work).error, Error::Failed) << s;
    EXPECT_EQ(plan(s, 8, work - 1).error, Error::Failed) << s;
  }
}

TEST(PlannerNotes, NotesComeInFirstUseOrderWithTheirCounts) {
  TestDoc d;
  d.para([&] {
    d.underline([&] { d.text("a"); });
    d.rawInline("latex");
  });
  d.definitionList([&] { d.entry("t", [&] { d.para([&] { d.citation([&] { d.text("c"); }); }); }); });
  d.para([&] {
    d.rawInline("html");
    d.underline([&] { d.text("b"); });
    d.span(I::superscript, [&] { d.text("2"); });
  });
  d.seal();
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(run.reports(), strings({"markdown.style-dropped x3", "markdown.raw-dropped x1",
                                    "markdown.definition-list-degraded x1", "markdown.citation-dropped x1"}));
  EXPECT_EQ(std::vector<uint16_t>(r.plan.used().begin(), r.plan.used().end()), (std::vector<uint16_t>{0, 3, 8, 2}));
  CostVector totals;
  totals.part[0] = 1;  // raw
  totals.part[1] = 1;  // definition list
  totals.part[2] = 4;  // three styles, one citation
  EXPECT_EQ(r.plan.totals, totals);
  EXPECT_EQ(run.collector.group(0).report.severity, Severity::Note);
}

TEST(PlannerNotes, NoteBodiesArePricedOnceInBreadthFirstOrder) {
  TestDoc d;
  const uint32_t a = d.reserve();
  const uint32_t b = d.reserve();
  const uint32_t c = d.reserve();
  const uint32_t unused = d.reserve();
  // Body: a, b, a again. Note a refers to c; b refers to a once more.
  d.para([&] {
    d.noteRef(a);
    d.noteRef(b);
    d.noteRef(a);
  });
  d.noteBody(a, [&] {
    d.para([&] {
      d.underline([&] { d.text("in a"); });
      d.noteRef(c);
    });
  });
  d.noteBody(b, [&] {
    d.para([&] {
      d.citation([&] { d.text("in b"); });
      d.noteRef(a);
    });
  });
  d.noteBody(c, [&] { d.definitionList([&] { d.entry("in c", [&] {}); }); });
  d.noteBody(unused, [&] { d.rawBlock("latex"); });
  d.seal();
  Planning run(Limits{}, StrictLevel::Content);
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);  // the unreferenced raw block is not priced
  // a (style), b (citation), then c, found through a (definition list).
  EXPECT_EQ(run.reports(), strings({"markdown.style-dropped x1", "markdown.citation-dropped x1",
                                    "markdown.definition-list-degraded x1"}));
  CostVector totals;
  totals.part[1] = 1;
  totals.part[2] = 2;
  EXPECT_EQ(r.plan.totals, totals);
  // Unreferenced notes are neither planned nor walked.
  EXPECT_EQ(planned(r, K::raw_dropped), 0u);
  // underline, citation, definition list + entry + term + body
  EXPECT_EQ(r.plan.work, 6u);
}

TEST(PlannerNotes, NoteReferencedOnlyFromADroppedSubtreeIsPlannedButNotPriced) {
  TestDoc d;
  const uint32_t hidden = d.reserve();
  const uint32_t shown = d.reserve();
  // The inner table becomes a placeholder, and the note reference inside it
  // is never rendered.
  d.oneCellTable([&] { d.oneCellTable([&] { d.para([&] { d.noteRef(hidden); }); }); });
  d.para([&] { d.noteRef(shown); });
  d.noteBody(hidden, [&] { d.para([&] { d.underline([&] { d.text("h"); }); }); });
  d.noteBody(shown, [&] { d.para([&] { d.citation([&] { d.text("s"); }); }); });
  d.seal();
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(run.reports(), strings({"markdown.table-cell-flattened x1", "markdown.nested-table-dropped x1",
                                    "markdown.citation-dropped x1"}));
  EXPECT_EQ(planned(r, K::style_dropped), 0u);
  // Both note bodies were planned: the underline of the hidden one has a choice.
  EXPECT_EQ(r.plan.inlineChoices.size(), 2u);
  // outer: table, body, cell; inner: table, body, cell; two inline notes.
  EXPECT_EQ(r.plan.work, 8u);
  CostVector totals;
  totals.part[0] = 1;  // nested table
  totals.part[1] = 1;  // the outer cell holds a table: flattened
  totals.part[2] = 1;  // citation
  EXPECT_EQ(r.plan.totals, totals);
}

TEST(PlannerNotes, EveryCaptionOfATableIsPricedAndTheTableOnce) {
  TestDoc d;
  d.oneCellTable([&] { d.para("x"); },
                 [&] {
                   d.caption([&] { d.para([&] { d.underline([&] { d.text("first"); }); }); });
                   d.caption([&] { d.para([&] { d.span(I::small_caps, [&] { d.text("second"); }); }); });
                 });
  d.seal();
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(planned(r, K::table_caption), 1u);
  EXPECT_EQ(planned(r, K::style_dropped), 2u);
}

TEST(PlannerNotes, NoteBodyThatIsTheBodyItselfIsWalkedTwice) {
  TestDoc d;
  const uint32_t n = d.reserve();
  d.para([&] {
    d.underline([&] { d.text("u"); });
    d.noteRef(n);
  });
  d.seal();
  // A note whose body is the root range: the writer renders the body again
  // as the note's definition, and counts its losses again.
  d.doc().blockRanges[n] = d.view().root;
  Planning run;
  PlanResult r = run.plan(d.view());
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(planned(r, K::style_dropped), 2u);
  EXPECT_EQ(r.plan.inlineChoices.size(), 1u);
}

TEST(PlannerNotes, NoteBodySharingNodesWithADifferentChoiceIsRefused) {
  TestDoc d;
  const uint32_t n = d.reserve();
  d.para([&] { d.noteRef(n); });
  uint32_t cellPara = 0;
  d.oneCellTable([&] { d.oneCellTable([&] { cellPara = d.para("deep"); }); });
  d.seal();
  // The note's body starts inside the outer cell: there the inner table is
  // not nested, under the body it is. One node, two choices.
  const uint32_t innerTable = cellPara - 4;
  ASSERT_EQ(d.doc().blocks.kind(innerTable), B::table);
  d.doc().blockRanges[n] = BlockRange{innerTable, 5};
  Planning run;
  PlanResult r = run.plan(d.view());
  EXPECT_EQ(r.error, Error::Failed);
  EXPECT_EQ(run.reports(), strings({"core.invalid-lowering-plan x1"}));
  EXPECT_EQ(run.last().problem, "The markdown writer could not produce a bounded lowering plan (InvalidPlan).");
}

// The choices a shared node gets under the body and under a note body are
// compared whether they pass through or degrade; agreeing ones are kept once.
TEST(PlannerNotes, SharedNodesAreComparedWhateverTheirChoices) {
  struct Case {
    const char* what;
    bool innerCaption;
    uint32_t skip;  // nodes of the inner table the note body leaves out
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"inner table: nested under the body, passing through in the note", false, 0,
       strings({"core.invalid-lowering-plan x1"})},
      {"inner table: nested under the body, its caption degraded in the note", true, 0,
       strings({"core.invalid-lowering-plan x1"})},
      {"the inner table's body and cell: passing through in both", false, 1,
       strings({"markdown.table-cell-flattened x1", "markdown.nested-table-dropped x1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc d;
    const uint32_t n = d.reserve();
    d.para([&] { d.noteRef(n); });
    uint32_t innerTable = 0;
    d.oneCellTable([&] {
      innerTable = d.oneCellTable([&] { d.para("deep"); },
                                  [&] {
                                    if (c.innerCaption) d.caption([&] { d.para("c"); });
                                  });
    });
    d.seal();
    const uint32_t size = d.doc().blocks.subtreeSize(innerTable);
    d.doc().blockRanges[n] = BlockRange{innerTable + c.skip, size - c.skip};
    Planning run;
    PlanResult r = run.plan(d.view());
    EXPECT_EQ(r.error, c.reports.size() == 1 ? Error::Failed : Error::None);
    EXPECT_EQ(run.reports(), c.reports);
    if (r.error == Error::None) {
      // The outer cell and the inner table.
      EXPECT_EQ(nodesOf(r.plan.blockChoices), (std::vector<uint32_t>{4, innerTable}));
    }
  }
}

// --- limits

void nestQuotes(TestDoc& d, uint32_t levels, const Body& inner) {
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < levels; ++i) open.push_back(d.open(B::quote));
  inner();
  while (!open.empty()) {
    d.close(open.back());
    open.pop_back();
  }
}

void expectLimitReport(const Planning& run, std::string_view problem, std::string_view explanation) {
  ASSERT_EQ(run.collector.groupCount(), 1u);
  const Report& r = run.last();
  EXPECT_EQ(r.code, "core.lowering-limit");
  EXPECT_EQ(r.title, "LOWERING STOPPED AT A SAFETY LIMIT");
  EXPECT_EQ(r.problem, problem);
  EXPECT_EQ(r.consequence,
            "Planning stopped before the writer opened the output, so no artifact was created or replaced.");
  EXPECT_EQ(r.severity, Severity::Error);
  EXPECT_EQ(r.exitClass, ExitClass::Limit);
  EXPECT_FALSE(r.hasLoss);
  EXPECT_EQ(r.count, 1u);
  ASSERT_TRUE(r.hasLocation);
  EXPECT_EQ(r.location.kind, LocationKind::Logical);
  EXPECT_EQ(r.location.text, "input.docx");
  ASSERT_EQ(r.directions.size(), 1u);
  EXPECT_EQ(r.directions[0].title, "Simplify the source or raise only this limit");
  EXPECT_EQ(r.directions[0].explanation, explanation);
  EXPECT_FALSE(r.directions[0].hasReplacement);
  // A retry is also the command that makes it, with the setting it names.
  const std::string_view before = "retry with --limit ";
  const size_t at = explanation.find(before);
  ASSERT_EQ(r.directions[0].hasCommand, at != std::string_view::npos);
  if (at == std::string_view::npos) return;
  const std::string_view setting = explanation.substr(at + before.size(), explanation.find(". This") - at - before.size());
  const std::vector<std::string_view> command(r.directions[0].command.begin(), r.directions[0].command.end());
  EXPECT_EQ(command, (std::vector<std::string_view>{"ravlin", "--limit", setting, "input.docx"}));
}

std::string retryWith(const char* limit, uint64_t value) {
  return "If the input and writer plugin are trusted, retry with --limit " + std::string(limit) + "=" +
         std::to_string(value) + ". This permits that much planning work or memory; otherwise simplify the source "
         "construct.";
}

std::string atCap(const char* limit, uint64_t value) {
  return "`" + std::string(limit) + "` is already at its compiled safety cap (" + std::to_string(value) +
         "), so it cannot be raised. Simplify or split the source construct instead.";
}

TEST(PlannerLimits, DepthAtAndOnePastMaxDepth) {
  struct Case {
    uint32_t maxDepth;
    std::string explanation;
  };
  const Case cases[] = {
      // How deep the tree goes past the limit is not known: the cap.
      {3, retryWith("max_depth", 4096)},
      {3000, retryWith("max_depth", 4096)},
      {4000, retryWith("max_depth", 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxDepth);
    // quote^n > paragraph(underline): the underline's note shows the plan ran.
    for (uint32_t levels : {c.maxDepth, c.maxDepth + 1}) {
      TestDoc d;
      nestQuotes(d, levels, [&] { d.para([&] { d.underline([&] { d.text("deep"); }); }); });
      d.seal();
      Limits limits;
      limits.max_depth = c.maxDepth;
      Planning run(limits);
      PlanResult r = run.plan(d.view());
      if (levels == c.maxDepth) {
        EXPECT_EQ(r.error, Error::None);
        EXPECT_EQ(run.reports(), strings({"markdown.style-dropped x1"}));
      } else {
        EXPECT_EQ(r.error, Error::Failed);
        EXPECT_EQ(r.hasPlan, 0);
        EXPECT_EQ(r.plan.blockChoices.size(), 0u);
        expectLimitReport(run, "Planning this conversion exhausted `max_depth` (" + std::to_string(c.maxDepth) + ").",
                          c.explanation);
      }
    }
  }
}

// 4097 nested containers exceed what the builder can write; the columns are
// written directly.
TEST(PlannerLimits, DepthAtTheHardCapStatesTheCap) {
  for (uint32_t levels : {4096u, 4097u}) {
    Arena arena;
    Document doc(arena);
    for (uint32_t i = 0; i < levels; ++i) ASSERT_TRUE(doc.blocks.append(B::quote, 0, kNone, {}, levels + 1 - i).ok());
    ASSERT_TRUE(doc.blocks.append(B::paragraph, 0, kNone, {}, 1).ok());
    DocumentView view{&doc, {0, levels + 1}};
    Limits limits;
    limits.max_depth = 4096;
    Planning run(limits);
    PlanResult r = run.plan(view);
    if (levels == 4096) {
      EXPECT_EQ(r.error, Error::None);
    } else {
      EXPECT_EQ(r.error, Error::Failed);
      expectLimitReport(run, "Planning this conversion exhausted `max_depth` (4096).", atCap("max_depth", 4096));
    }
  }
}

TEST(PlannerLimits, InlineNestingCountsAgainstMaxDepthToo) {
  for (uint32_t levels : {4u, 5u}) {
    TestDoc d;
    d.para([&] {
      std::function<void(uint32_t)> nest = [&](uint32_t n) {
        if (n == 0) return d.text("x");
        d.emphasis([&] { nest(n - 1); });
      };
      nest(levels);
    });
    d.seal();
    Limits limits;
    limits.max_depth = 4;
    Planning run(limits);
    PlanResult r = run.plan(d.view());
    EXPECT_EQ(r.error, levels == 4 ? Error::None : Error::Failed) << levels;
  }
}

TEST(PlannerLimits, WorkAtAndOneBelowTheNodesToPlan) {
  TestDoc d;
  const uint32_t shown = d.reserve();
  const uint32_t hidden = d.reserve();
  d.para([&] {
    d.underline([&] { d.text("a"); });
    d.noteRef(shown);
  });
  d.oneCellTable([&] { d.oneCellTable([&] { d.para([&] { d.noteRef(hidden); }); }); });
  d.noteBody(shown, [&] { d.definitionList([&] { d.entry("t", [&] {}); }); });
  d.noteBody(hidden, [&] { d.para([&] { d.citation([&] { d.text("c"); }); }); });
  d.seal();
  // underline 1, two tables of table, body and cell 6, definition list,
  // entry, term and body 4, and the citation of the note referenced only
  // from the dropped inner table 1.
  const uint64_t nodes = 12;
  {
    Limits limits;
    limits.max_lowering_work = nodes;
    Planning run(limits);
    PlanResult r = run.plan(d.view());
    EXPECT_EQ(r.error, Error::None);
    EXPECT_EQ(r.plan.work, nodes);
  }
  {
    Limits limits;
    limits.max_lowering_work = nodes - 1;
    Planning run(limits);
    PlanResult r = run.plan(d.view());
    EXPECT_EQ(r.error, Error::Failed);
    // Every node that has a choice, once: what the plan needs.
    expectLimitReport(run, "Planning this conversion exhausted `max_lowering_work` (11).",
                      retryWith("max_lowering_work", nodes));
  }
  {
    // Doubling would overflow: the suggestion is the largest value.
    Limits limits;
    limits.max_lowering_work = std::numeric_limits<uint64_t>::max() - 1;
    Planning run(limits);
    EXPECT_EQ(run.plan(d.view()).error, Error::None);
  }
}

// A table of text cells passes through without a single choice; the few
// lossy cells amid its runs take one each. Every cell still counts as work,
// so the limit trips at the same value as when every cell had a choice. A
// note body that is the table itself plans each node twice with the same
// choices: accepted, listed once, and the table's losses counted twice.
TEST(PlannerBasics, LossyCellsAmidPassThroughRunsAreTheOnlyChoices) {
  auto build = [](TestDoc& d, bool lossy, bool shared) {
    const uint32_t n = d.reserve();
    const uint32_t table = d.table([&] {
      d.tableBody([&] {
        for (int r = 0; r < 40; ++r) {
          d.row([&] {
            for (int c = 0; c < 6; ++c) {
              if (lossy && r == 7 && c == 2) {
                d.textCell("span", 1, 2);
              } else if (lossy && r == 20 && c == 3) {
                d.cell([&] {
                  d.para("two");
                  d.para("blocks");
                });
              } else if (lossy && r == 30 && c == 1) {
                d.cell([&] { d.oneCellTable([&] { d.para("inner"); }); });
              } else {
                d.textCell("x");
              }
            }
          });
        }
      });
    });
    if (shared) d.para([&] { d.noteRef(n); });
    d.seal();
    if (shared) d.doc().blockRanges[n] = BlockRange{table, d.doc().blocks.subtreeSize(table)};
  };
  struct Case {
    const char* what;
    bool lossy;
    bool shared;
    uint64_t work;
    std::vector<std::string> reports;
    std::vector<std::vector<uint32_t>> choices;  // kind of the node, then the choice's kinds
  };
  const uint32_t cell = static_cast<uint32_t>(B::table_cell);
  const uint32_t table = static_cast<uint32_t>(B::table);
  const std::vector<std::vector<uint32_t>> lossyChoices = {
      {cell, static_cast<uint32_t>(K::cell_span)},
      {cell, static_cast<uint32_t>(K::cell_flattened)},
      {cell, static_cast<uint32_t>(K::cell_flattened)},
      {table, static_cast<uint32_t>(K::nested_table)},
  };
  const Case cases[] = {
      {"text cells only", false, false, 2 + 240, {}, {}},
      {"lossy cells amid the runs", true, false, 2 + 240 + 3,
       strings({"markdown.cell-span-degraded x1", "markdown.table-cell-flattened x2",
                "markdown.nested-table-dropped x1"}),
       lossyChoices},
      {"the table again as a note body", true, true, 2 * (2 + 240 + 3),
       strings({"markdown.cell-span-degraded x2", "markdown.table-cell-flattened x4",
                "markdown.nested-table-dropped x2"}),
       lossyChoices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc d;
    build(d, c.lossy, c.shared);
    for (uint64_t maxWork : {c.work, c.work - 1}) {
      Limits limits;
      limits.max_lowering_work = maxWork;
      Planning run(limits);
      PlanResult r = run.plan(d.view());
      if (maxWork < c.work) {
        EXPECT_EQ(r.error, Error::Failed);
        // Its nodes with a choice, which the plan needs; a table planned
        // twice (in the body and as a note) needs more, and the suggestion
        // falls back to twice the value.
        const uint64_t suggestion = c.shared ? 2 * maxWork : c.work;
        expectLimitReport(run,
                          "Planning this conversion exhausted `max_lowering_work` (" + std::to_string(maxWork) + ").",
                          retryWith("max_lowering_work", suggestion));
        Limits retry;
        retry.max_lowering_work = suggestion;
        Planning again(retry);
        EXPECT_EQ(again.plan(d.view()).error, Error::None);
        continue;
      }
      ASSERT_EQ(r.error, Error::None);
      EXPECT_EQ(r.plan.work, c.work);
      EXPECT_EQ(run.reports(), c.reports);
      std::vector<std::vector<uint32_t>> choices;
      for (const PlanChoice& choice : r.plan.blockChoices) {
        std::vector<uint32_t> row{static_cast<uint32_t>(d.doc().blocks.kind(choice.node))};
        for (uint32_t j = 0; j < choice.kindCount; ++j) row.push_back(choice.kinds[j]);
        choices.push_back(row);
      }
      EXPECT_EQ(choices, c.choices);
      EXPECT_TRUE(r.plan.inlineChoices.empty());
    }
  }
}

// --- rules from a test writer

// Test rules: the alternatives are whatever `fakeAlternatives` lists for the
// node; Markdown's own rules stand for nodes it leaves empty.
std::function<std::vector<LoweringAlternative>(const LoweringContext&, LoweringNode)> fakeAlternatives;

Status fakeList(const LoweringContext& context, LoweringNode node, AlternativeBuffer& out) {
  std::vector<LoweringAlternative> alts = fakeAlternatives(context, node);
  if (alts.empty()) return listNodeAlternatives(context, node, out);
  for (const LoweringAlternative& a : alts) RV_TRY(out.append(a));
  return kOk;
}

Status noAlternatives(const LoweringContext&, LoweringNode, AlternativeBuffer&) { return kOk; }

const WriterRules kFakeRules{"markdown", kMarkdownNativeKindMasks, fakeList};

LoweringAlternative alt(uint16_t id, std::vector<K> kinds, uint8_t rank, uint8_t keeps = 1, uint64_t base = 0) {
  LoweringAlternative a;
  a.id = id;
  a.lossRank = rank;
  a.keepsChildren = keeps;
  a.baseCost = base;
  a.payload = 1000u + id;
  a.rule = kinds.empty() ? kPassThroughRule : static_cast<uint32_t>(kinds[0]);
  for (size_t i = 0; i < kinds.size(); ++i) a.kinds[i] = static_cast<uint16_t>(kinds[i]);
  a.kindCount = static_cast<uint8_t>(kinds.size());
  return a;
}

// underline( superscript(x) ): the underline gets the case's alternatives,
// the superscript Markdown's style-dropped (one presentation loss).
TEST(PlannerChoice, TheCheapestAlternativeWins) {
  struct Case {
    const char* what;
    std::vector<LoweringAlternative> alts;
    uint16_t chosen;
    CostVector cost;
    uint32_t styleCount;  // the superscript's, counted only when the underline keeps it
  };
  auto vec = [](uint64_t dropped, uint64_t structural, uint64_t presentation, uint64_t base) {
    CostVector c;
    c.part[0] = dropped;
    c.part[1] = structural;
    c.part[2] = presentation;
    c.part[5] = base;
    return c;
  };
  const Case cases[] = {
      {"a loss outweighs any base cost",
       {alt(1, {K::citation_dropped}, 3), alt(2, {}, 0, 1, 50)},
       2,
       vec(0, 0, 1, 50),
       1},
      {"dropped outweighs presentation",
       {alt(1, {K::raw_dropped}, 5, 0), alt(2, {K::style_dropped}, 3)},
       2,
       vec(0, 0, 2, 0),
       2},
      {"children are priced only when kept", {alt(1, {}, 0, 1), alt(2, {}, 0, 0, 1)}, 2, vec(0, 0, 0, 1), 0},
      {"equal cost: the smaller id, even when listed later",
       {alt(7, {}, 0, 1), alt(3, {K::container_attrs}, 3, 0)},
       3,
       vec(0, 0, 1, 0),
       0},
      {"equal cost and id order: the first",
       {alt(4, {K::cell_span}, 1), alt(5, {K::cell_flattened}, 1)},
       4,
       vec(0, 1, 1, 0),
       1},
      {"several kinds add up",
       {alt(1, {K::cell_span, K::cell_flattened, K::definition_list, K::table_caption}, 1)},
       1,
       vec(0, 4, 1, 0),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc d;
    d.para([&] { d.underline([&] { d.span(I::superscript, [&] { d.text("x"); }); }); });
    d.seal();
    fakeAlternatives = [&](const LoweringContext&, LoweringNode node) {
      return d.doc().inlines.kind(node.index) == I::underline ? c.alts : std::vector<LoweringAlternative>{};
    };
    Planning run;
    PlanResult r = run.plan(d.view(), kFakeRules);
    ASSERT_EQ(r.error, Error::None);
    ChoiceCursor cursor = choiceCursor(r.plan.inlineChoices);
    const PlanChoice* choice = findChoice(cursor, 0);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->alternativeId, c.chosen);
    EXPECT_EQ(choice->payload, 1000u + c.chosen);
    EXPECT_EQ(r.plan.totals, c.cost);
    EXPECT_EQ(r.plan.work, c.alts.size() + 1);
    EXPECT_EQ(planned(r, K::style_dropped), c.styleCount);
  }
  fakeAlternatives = nullptr;
}

TEST(PlannerChoice, InvalidRuleOutputsAreRefused) {
  struct Case {
    const char* what;
    std::vector<LoweringAlternative> alts;
    const char* errorName;
  };
  LoweringAlternative fiveKinds = alt(1, {K::cell_span}, 1);
  fiveKinds.kindCount = 5;
  LoweringAlternative kindEleven = alt(1, {K::cell_span}, 1);
  kindEleven.kinds[0] = 11;
  LoweringAlternative keepsTwo = alt(1, {}, 0, 2);
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"no alternative", {}, "InvalidPlan"},
      {"kinds with loss rank 0", {alt(1, {K::style_dropped}, 0)}, "InvalidPlan"},
      {"kind index 11", {kindEleven}, "InvalidPlan"},
      {"five kinds", {fiveKinds}, "InvalidPlan"},
      {"equal ids", {alt(2, {}, 0), alt(1, {K::style_dropped}, 3), alt(2, {K::raw_dropped}, 5)}, "InvalidPlan"},
      {"keeps children neither 0 nor 1", {keepsTwo}, "InvalidPlan"},
      {"base cost overflows with the children", {alt(1, {}, 0, 1, huge)}, "CostOverflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc d;
    // The container's child carries base cost 1 under the "overflow" case.
    d.container(false, [&] { d.para([&] { d.underline([&] { d.text("x"); }); }); });
    d.seal();
    fakeAlternatives = [&](const LoweringContext&, LoweringNode node) {
      if (node.isInline != 0) return std::vector<LoweringAlternative>{alt(1, {}, 0, 1, 1)};
      return c.alts;
    };
    WriterRules rules = kFakeRules;
    if (c.alts.empty()) rules.listAlternatives = noAlternatives;
    Planning run;
    PlanResult r = run.plan(d.view(), rules);
    EXPECT_EQ(r.error, Error::Failed);
    EXPECT_EQ(r.hasPlan, 0);
    ASSERT_EQ(run.collector.groupCount(), 1u);
    const Report& rep = run.last();
    EXPECT_EQ(rep.code, "core.invalid-lowering-plan");
    EXPECT_EQ(rep.title, "WRITER PLAN IS INVALID");
    EXPECT_EQ(rep.problem,
              "The markdown writer could not produce a bounded lowering plan (" + std::string(c.errorName) + ").");
    EXPECT_EQ(rep.consequence, "No output was written. This is a writer plugin defect, not malformed input.");
    EXPECT_EQ(rep.severity, Severity::Error);
    EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
    EXPECT_FALSE(rep.hasLoss);
    ASSERT_TRUE(rep.hasLocation);
    EXPECT_EQ(rep.location.text, "markdown");
    ASSERT_EQ(rep.directions.size(), 1u);
    EXPECT_EQ(rep.directions[0].title, "Report the writer defect");
    EXPECT_EQ(rep.directions[0].explanation,
              "Include the input, target format, and ravlin version so the missing or overflowing lowering rule can "
              "be corrected.");
  }
  fakeAlternatives = nullptr;
}

TEST(PlannerChoice, ForbiddenKindIsAnInvalidPlan) {
  TestDoc d;
  d.para([&] { d.underline([&] { d.text("x"); }); });
  d.seal();
  WriterRules rules = markdownWriterRules();
  rules.masks.forbiddenInlines = 1u << static_cast<uint32_t>(I::underline);
  Planning run;
  EXPECT_EQ(run.plan(d.view(), rules).error, Error::Failed);
  EXPECT_EQ(run.reports(), strings({"core.invalid-lowering-plan x1"}));
}

// A choice that cannot be made fails where its node is costed, after its
// whole subtree: errors met inside the subtree, or before the node's turn in
// the post-order, come first.
TEST(PlannerChoice, ErrorsComeInTheOrderTheWalkMeetsThem) {
  auto nest = [](TestDoc& d, uint32_t levels) {
    std::function<void(uint32_t)> go = [&](uint32_t n) {
      if (n == 0) return d.text("x");
      d.emphasis([&] { go(n - 1); });
    };
    go(levels);
  };
  struct Case {
    const char* name;
    std::function<void(TestDoc&)> inlines;
    bool forbidUnderline;
    bool textNotNative;
    uint32_t maxDepth;
    uint64_t maxWork;
    uint32_t maxAlternatives;
    const char* expected;  // a report code, or the limit named in the problem
  };
  const uint64_t kWork = 1000;
  const std::vector<Case> cases = {
      {"deep nest inside a forbidden node", [&](TestDoc& d) { d.underline([&] { nest(d, 4); }); }, true, false, 4,
       kWork, 8, "max_depth"},
      {"forbidden node before a deep nest",
       [&](TestDoc& d) {
         d.underline([&] { d.text("u"); });
         nest(d, 5);
       },
       true, false, 4, kWork, 8, "core.invalid-lowering-plan"},
      {"forbidden node with no work left", [&](TestDoc& d) { d.underline([&] { d.text("u"); }); }, true, false, 8, 0,
       8, "core.invalid-lowering-plan"},
      {"allowed node with no work left", [&](TestDoc& d) { d.underline([&] { d.text("u"); }); }, false, false, 8, 0,
       8, "max_lowering_work"},
      {"allowed node with no room for alternatives", [&](TestDoc& d) { d.underline([&] { d.text("u"); }); }, false,
       false, 8, kWork, 0, "max_lowering_alternatives"},
      {"kind without a rule and no room for alternatives", [&](TestDoc& d) { d.text("t"); }, false, true, 8, kWork, 0,
       "core.invalid-lowering-plan"},
  };
  for (const Case& c : cases) {
    TestDoc d;
    d.para([&] { c.inlines(d); });
    d.seal();
    WriterRules rules = markdownWriterRules();
    if (c.forbidUnderline) rules.masks.forbiddenInlines = 1u << static_cast<uint32_t>(I::underline);
    if (c.textNotNative) rules.masks.nativeInlines &= ~(1u << static_cast<uint32_t>(I::text));
    Limits limits;
    limits.max_depth = c.maxDepth;
    limits.max_lowering_work = c.maxWork;
    limits.max_lowering_alternatives = c.maxAlternatives;
    Planning run(limits);
    EXPECT_EQ(run.plan(d.view(), rules).error, Error::Failed) << c.name;
    ASSERT_EQ(run.collector.groupCount(), 1u) << c.name;
    const Report& r = run.last();
    const std::string expected = c.expected;
    if (expected.rfind("core.", 0) == 0) {
      EXPECT_EQ(r.code, expected) << c.name;
    } else {
      EXPECT_EQ(r.code, "core.lowering-limit") << c.name;
      EXPECT_NE(std::string(r.problem).find("`" + expected + "`"), std::string::npos) << c.name << ": " << r.problem;
    }
  }
}

TEST(PlannerLimits, AlternativesPerNode) {
  struct Case {
    uint32_t limit;
    uint32_t listed;
    bool ok;
    std::string explanation;
  };
  const Case cases[] = {
      {3, 3, true, ""},
      {2, 3, false, retryWith("max_lowering_alternatives", 64)},
      {40, 41, false, retryWith("max_lowering_alternatives", 64)},
      {64, 64, true, ""},
      {64, 65, false, atCap("max_lowering_alternatives", 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TestDoc d;
    d.para([&] { d.underline([&] { d.text("x"); }); });
    d.seal();
    fakeAlternatives = [&](const LoweringContext&, LoweringNode) {
      std::vector<LoweringAlternative> alts;
      for (uint32_t i = 0; i < c.listed; ++i) alts.push_back(alt(static_cast<uint16_t>(i), {}, 0));
      return alts;
    };
    Limits limits;
    limits.max_lowering_alternatives = c.limit;
    Planning run(limits);
    PlanResult r = run.plan(d.view(), kFakeRules);
    if (c.ok) {
      EXPECT_EQ(r.error, Error::None);
    } else {
      EXPECT_EQ(r.error, Error::Failed);
      expectLimitReport(
          run, "Planning this conversion exhausted `max_lowering_alternatives` (" + std::to_string(c.limit) + ").",
          c.explanation);
    }
  }
  fakeAlternatives = nullptr;

  // Above the compiled cap, planning stops before anything else.
  TestDoc d;
  d.para("x");
  d.seal();
  Limits limits;
  limits.max_lowering_alternatives = 65;
  Planning run(limits);
  EXPECT_EQ(run.plan(d.view()).error, Error::Failed);
  expectLimitReport(run, "Planning this conversion exhausted `max_lowering_alternatives` (65).",
                    atCap("max_lowering_alternatives", 65));
}

// --- strictness

// Builds one construct in a paragraph-level position.
using Construct = std::function<void(TestDoc&)>;

TEST(PlannerStrict, EachLevelRefusesExactlyItsGrades) {
  struct Case {
    const char* what;
    Construct build;
    bool refused[4];  // off, content, structure, exact
  };
  const Case cases[] = {
      {"nothing lost", [](TestDoc& d) { d.para("x"); }, {false, false, false, false}},
      {"raw block in another format", [](TestDoc& d) { d.rawBlock("latex"); }, {false, true, true, true}},
      {"raw block in html", [](TestDoc& d) { d.rawBlock("html"); }, {false, false, false, false}},
      {"definition list",
       [](TestDoc& d) { d.definitionList([&] { d.entry("t", [&] { d.para("x"); }); }); },
       {false, false, true, true}},
      {"underline",
       [](TestDoc& d) { d.para([&] { d.underline([&] { d.text("x"); }); }); },
       {false, false, false, true}},
      // The extension fallback is the structural loss its note declares.
      {"extension block", [](TestDoc& d) { d.extension([&] { d.para("fallback"); }); }, {false, false, true, true}},
      {"extension inline",
       [](TestDoc& d) { d.para([&] { d.extensionInline([&] { d.text("x"); }); }); },
       {false, false, true, true}},
      {"nested table",
       [](TestDoc& d) { d.oneCellTable([&] { d.oneCellTable([&] { d.para("x"); }); }); },
       {false, true, true, true}},
  };
  const StrictLevel levels[] = {StrictLevel::Off, StrictLevel::Content, StrictLevel::Structure, StrictLevel::Exact};
  for (const Case& c : cases) {
    for (int l = 0; l < 4; ++l) {
      SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(l));
      TestDoc d;
      c.build(d);
      d.seal();
      Planning run(Limits{}, levels[l]);
      PlanResult r = run.plan(d.view());
      bool hasNotes = run.collector.groupCount() > (c.refused[l] ? 1u : 0u);
      if (c.refused[l]) {
        EXPECT_EQ(r.error, Error::Failed);
        EXPECT_EQ(r.hasPlan, 0);
        EXPECT_EQ(run.last().code, "core.strict-refused");
        EXPECT_TRUE(hasNotes);  // the notes come first
      } else {
        EXPECT_EQ(r.error, Error::None);
        EXPECT_EQ(r.hasPlan, 1);
        for (size_t i = 0; i < run.collector.groupCount(); ++i) {
          EXPECT_NE(run.collector.group(i).report.code, "core.strict-refused");
        }
      }
    }
  }
}

TEST(PlannerStrict, RefusalReportTexts) {
  struct Case {
    StrictLevel level;
    const char* problem;
  };
  const Case cases[] = {
      {StrictLevel::Content, "The conversion would drop semantic content and --strict is set."},
      {StrictLevel::Structure, "The conversion would drop content or degrade structure and --strict=structure is set."},
      {StrictLevel::Exact, "The conversion is not an exact rendering and --strict=exact is set."},
  };
  for (const Case& c : cases) {
    TestDoc d;
    d.rawBlock("rtf");
    d.seal();
    Planning run(Limits{}, c.level);
    PlanResult r = run.plan(d.view());
    ASSERT_EQ(r.error, Error::Failed);
    EXPECT_EQ(run.reports(), strings({"markdown.raw-dropped x1", "core.strict-refused x1"}));
    const Report& rep = run.last();
    EXPECT_EQ(rep.title, "STOPPED ON DECLARED LOSS");
    EXPECT_EQ(rep.problem, c.problem);
    EXPECT_EQ(rep.consequence,
              "No output was committed. The notes above price exactly what the selected lowering would have lost.");
    EXPECT_EQ(rep.severity, Severity::Error);
    EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
    EXPECT_FALSE(rep.hasLoss);
    ASSERT_TRUE(rep.hasLocation);
    EXPECT_EQ(rep.location.text, "input.docx");
    ASSERT_EQ(rep.directions.size(), 1u);
    EXPECT_EQ(rep.directions[0].title, "Review the losses");
    EXPECT_EQ(rep.directions[0].explanation,
              "Review each note above. Run without --strict to accept the stated losses, choose a looser grade, or "
              "fix the source so the losses disappear.");
  }
}

Report readerLoss(const char* code, LossGrade grade, uint32_t count = 1) {
  static constexpr Direction kDirections[] = {{"Keep the source", "It is there."}};
  Report r;
  r.code = code;
  r.title = "LOST";
  r.problem = "Something was lost.";
  r.consequence = "It is gone.";
  r.directions = kDirections;
  r.count = count;
  r.severity = Severity::Warning;
  r.hasLoss = true;
  r.loss = grade;
  return r;
}

TEST(PlannerStrict, ReaderLossesCountWhetherKeptOrOmitted) {
  struct Case {
    const char* what;
    uint32_t maxReports;
    LossGrade grade;
    StrictLevel level;
    bool refused;
  };
  const Case cases[] = {
      {"kept dropped loss under content", 16384, LossGrade::Dropped, StrictLevel::Content, true},
      {"kept dropped loss under off", 16384, LossGrade::Dropped, StrictLevel::Off, false},
      {"kept structural loss under content", 16384, LossGrade::Structural, StrictLevel::Content, false},
      {"kept structural loss under structure", 16384, LossGrade::Structural, StrictLevel::Structure, true},
      // Beyond max_reports_total the report is only counted; its loss still counts.
      {"omitted dropped loss under content", 1, LossGrade::Dropped, StrictLevel::Content, true},
      {"omitted presentation loss under structure", 1, LossGrade::Presentation, StrictLevel::Structure, false},
      {"omitted presentation loss under exact", 1, LossGrade::Presentation, StrictLevel::Exact, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc d;
    d.para("loss-free");
    d.seal();
    Planning run(Limits{}, c.level, c.maxReports);
    if (c.maxReports == 1) {
      ASSERT_TRUE(run.collector.addReport(readerLoss("text.first", LossGrade::Presentation)).ok());
    }
    // The kept group above is presentation: only the omitted one can refuse
    // under content or structure.
    ASSERT_TRUE(run.collector.addReport(readerLoss("text.lost", c.grade, 3)).ok());
    if (c.maxReports == 1) {
      ASSERT_EQ(run.collector.omitted(), 1u);
    }
    PlanResult r = run.plan(d.view());
    EXPECT_EQ(r.error, c.refused ? Error::Failed : Error::None);
  }
}

// --- memory

TEST(PlannerMemory, EveryAllocationFailureIsOutOfMemoryOrASuccess) {
  TestDoc d;
  const uint32_t n = d.reserve();
  d.para([&] {
    d.underline([&] { d.text("a"); });
    d.noteRef(n);
  });
  d.oneCellTable([&] { d.oneCellTable([&] { d.para("x"); }); }, [&] { d.caption([&] { d.para("c"); }); });
  // Enough choices (8 bytes each, one per lossy definition list) that their
  // arrays and the sort scratch are blocks of their own.
  for (int i = 0; i < 5000; ++i) d.definitionList([&] { d.entry("t", [&] { d.para("x"); }); });
  d.noteBody(n, [&] { d.rawBlock("latex"); });
  d.seal();

  for (StrictLevel level : {StrictLevel::Off, StrictLevel::Content}) {
    bool succeeded = false;
    int failures = 0;
    for (int64_t failAt = 0; failAt < 200 && !succeeded; ++failAt) {
      testing::FailingAllocator failing(failAt);
      Arena arena(failing.allocator());
      ReportCollector collector(arena, 4, 16384);
      ConversionSettings settings;
      settings.strict = level;
      PlanResult r = planLowering(arena, settings, "in.md", d.view(), collector);
      if (!failing.failed()) {
        succeeded = true;
        EXPECT_EQ(r.error, level == StrictLevel::Off ? Error::None : Error::Failed);
      } else {
        ++failures;
        EXPECT_TRUE(r.error == Error::OutOfMemory || r.error == Error::Failed) << errorName(r.error);
        EXPECT_EQ(r.hasPlan, 0);
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GE(failures, 4);
  }
}

}  // namespace
}  // namespace ravlin
