// Planning and Markdown writing throughput on a large generated document:
// sections of headings, paragraphs with spans, links, code and notes, tight
// and loose lists, quotes and tables. Reported as bytes of Markdown per
// second (the artifact's size over the time of the step).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/seal.h"
#include "output/markdown_writer.h"
#include "output/planner.h"

namespace ravlin {
namespace {

// Setup cannot continue after a failed call. The error name is printed and the process stops, so a
// partial corpus is never timed.
void check(Status s) {
  if (!s.ok()) {
    std::fprintf(stderr, "bench setup failed: %s\n", std::string(errorName(s.error())).c_str());
    std::abort();
  }
}
// Unwraps a Result after `check` has stopped on failure.
template <class T>
T take(Result<T> r) {
  check(r.status());
  return *r;
}

struct Corpus {
  // Members are built in declaration order, so `arena` exists before `doc` is constructed from it.
  Arena arena;
  Document doc{arena};
  DocumentBuilder builder;
  DocumentView view;
  Limits limits;
  size_t markdownBytes = 0;

  // Each section holds a heading, four paragraphs with spans, code, a link and one note, a
  // five-item list, a quote, a code block and a 3×6 table. The text contains Markdown syntax
  // characters such as *, _, [ ], `, #, > and |.
  explicit Corpus(int sections) {
    initDocumentBuilder(builder, arena, doc, limits);
    DocumentBuilder& b = builder;
    // The first paragraph of each section reserves a note. The bodies are written after all
    // sections, so the corpus holds one note per section.
    std::vector<uint32_t> notes;
    for (int s = 0; s < sections; ++s) {
      uint32_t h = take(openHeading(b, 2));
      check(appendText(b, "Section " + std::to_string(s) + " of the *generated* report"));
      closeBlock(b, h);
      for (int p = 0; p < 4; ++p) {
        uint32_t para = take(openLeaf(b, BlockKind::paragraph, 0));
        check(appendText(b, "Plain words run on for a while, with snake_case names, 1. numbers and [brackets] "));
        uint32_t em = take(openInline(b, InlineKind::emphasis, 0));
        check(appendText(b, "some emphasis"));
        closeInline(b, em);
        check(appendText(b, " and "));
        uint32_t strong = take(openInline(b, InlineKind::strong, 0));
        check(appendText(b, "strong words"));
        closeInline(b, strong);
        check(appendSoftBreak(b));
        check(appendText(b, "a second line with "));
        check(addInlineCode(b, "code `span`"));
        check(appendText(b, " and a "));
        uint32_t target = take(addLinkTarget(b, "https://example.org/path (x)", "Title \"q\""));
        uint32_t link = take(openInline(b, InlineKind::link, target));
        check(appendText(b, "link text"));
        closeInline(b, link);
        if (p == 0) {
          uint32_t note = take(reserveNote(b));
          check(appendNoteRef(b, note));
          notes.push_back(note);
        }
        check(appendText(b, " ending here."));
        closeBlock(b, para);
      }
      uint32_t list = take(openList(b, ListStyle{}));
      for (int i = 0; i < 5; ++i) {
        uint32_t item = take(openBlock(b, BlockKind::list_item, 0));
        uint32_t plain = take(openLeaf(b, BlockKind::plain, 0));
        check(appendText(b, "item number " + std::to_string(i) + " - with a dash"));
        closeBlock(b, plain);
        closeBlock(b, item);
      }
      closeBlock(b, list);
      uint32_t quote = take(openBlock(b, BlockKind::quote, 0));
      uint32_t qp = take(openLeaf(b, BlockKind::paragraph, 0));
      check(appendText(b, "# Quoted text that looks like a heading > and more"));
      closeBlock(b, qp);
      closeBlock(b, quote);
      check(addCodeBlock(b, "cpp", "int main() {\n  return 0;\n}\n").status());
      ColumnAlignment aligns[3] = {ColumnAlignment::left, ColumnAlignment::center, ColumnAlignment::right};
      uint32_t table = take(openTable(b, aligns));
      uint32_t body = take(openTableBody(b));
      for (int r = 0; r < 6; ++r) {
        uint32_t row = take(openBlock(b, BlockKind::table_row, 0));
        for (int c = 0; c < 3; ++c) {
          uint32_t cell = take(openTableCell(b, TableCellRecord{}));
          uint32_t plain = take(openLeaf(b, BlockKind::plain, 0));
          check(appendText(b, "cell " + std::to_string(r) + "|" + std::to_string(c)));
          closeBlock(b, plain);
          closeBlock(b, cell);
        }
        closeBlock(b, row);
      }
      closeBlock(b, body);
      closeBlock(b, table);
    }
    for (uint32_t note : notes) {
      beginNoteBody(b, note);
      uint32_t para = take(openLeaf(b, BlockKind::paragraph, 0));
      check(appendText(b, "The note's own words."));
      closeBlock(b, para);
      endNoteBody(b, note);
    }
    // Sealing happens once, after the last note body. Every benchmark reads this view.
    view = take(sealDocument(b));
  }
};

const Corpus& corpus() {
  // Allocated once and never deleted, so the corpus lives until exit and no destructor runs at
  // shutdown.
  static Corpus* c = new Corpus(4000);
  return *c;
}

// Counts bytes and keeps none, so write timings exclude output buffer growth.
struct CountingSink {
  uint64_t bytes = 0;
};
// Adds each chunk's size to the sink. It always reports success.
Status countBytes(void* context, const char*, size_t size) {
  static_cast<CountingSink*>(context)->bytes += size;
  return kOk;
}

// Plans with the corpus's own limits, into the caller's arena and collector.
PlanResult plan(Arena& arena, ReportCollector& collector) {
  ConversionSettings settings;
  settings.limits = corpus().limits;
  return planLowering(arena, settings, "bench", corpus().view, collector);
}

// Renders the corpus into a counting sink and returns the Markdown size. `p` may be null, which
// renders without a plan.
uint64_t write(Arena& arena, ReportCollector& collector, LoweringPlan* p) {
  CountingSink sink;
  MarkdownWriter w;
  check(initMarkdownWriter(w, arena, corpus().view, ByteSink{countBytes, &sink}, collector, corpus().limits, p));
  check(renderDocument(w));
  deinitMarkdownWriter(w);
  return sink.bytes;
}

uint64_t markdownSize() {
  // Rendered once without a plan. Planning writes no Markdown itself, so BM_PlanLowering reports
  // its rate against this size.
  static uint64_t size = [] {
    Arena arena;
    ReportCollector collector(arena, 4, 16384);
    return write(arena, collector, nullptr);
  }();
  return size;
}

void BM_PlanLowering(benchmark::State& state) {
  const uint64_t bytes = markdownSize();
  for (auto _ : state) {
    Arena arena;
    ReportCollector collector(arena, 4, 16384);
    PlanResult r = plan(arena, collector);
    benchmark::DoNotOptimize(r.hasPlan);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["markdown_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PlanLowering)->Unit(benchmark::kMillisecond);

void BM_WriteMarkdown(benchmark::State& state) {
  Arena planArena;
  ReportCollector planCollector(planArena, 4, 16384);
  // Planned once, outside the timed loop, so only writing is measured.
  PlanResult planned = plan(planArena, planCollector);
  if (!planned.hasPlan) std::abort();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Every entry of `rendered` is cleared before each render, so each iteration sees the same
    // values.
    for (uint32_t& r : planned.plan.rendered) r = 0;
    Arena arena;
    ReportCollector collector(arena, 4, 16384);
    bytes = write(arena, collector, &planned.plan);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["markdown_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteMarkdown)->Unit(benchmark::kMillisecond);

void BM_PlanAndWrite(benchmark::State& state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    Arena arena;
    ReportCollector collector(arena, 4, 16384);
    PlanResult planned = plan(arena, collector);
    // Planning and writing share one arena and collector per iteration, as a single conversion
    // does.
    bytes = write(arena, collector, &planned.plan);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_PlanAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
