// Where the time of one text or CSV conversion goes, stage by stage, on the
// same 10 MB inputs as the reader benchmarks: read (builder included), seal
// and validate, plan, write Markdown into memory. Each benchmark times one
// stage; the stages before it run untimed in every iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_inputs.h"
#include "core/settings.h"
#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "output/markdown_writer.h"
#include "output/planner.h"
#include "document/reader_input.h"
#include "readers/text/csv_reader.h"
#include "readers/text/text_reader.h"

namespace ravlin {
namespace {

enum Stage : int64_t { kRead = 0, kValidate = 1, kPlan = 2, kWrite = 3 };

Status appendToBuffer(void* context, const char* data, size_t size) {
  return static_cast<ByteBuffer*>(context)->append(data, size);
}

void runStages(benchmark::State& state, const std::string& input, const char* name, Status (*reader)(ReaderInput&)) {
  const int64_t timed = state.range(0);
  ConversionSettings settings;
  const Limits& limits = settings.limits;
  for (auto _ : state) {
    state.PauseTiming();
    {  // the Document is freed untimed, at the end of this block
      ReaderRun run(input, name, limits);
      Arena& arena = run.arena;
      auto& builder = run.builder;
      ReportCollector& collector = run.collector;
      ReaderInput& in = run.in;

      if (timed == kRead) state.ResumeTiming();
      if (!reader(in).ok()) state.SkipWithError("the reader failed");
      if (timed == kRead) state.PauseTiming();

      if (timed == kValidate) state.ResumeTiming();
      Result<DocumentView> view = sealDocument(*builder);
      if (!view.ok() || !validateDocument(*view, limits).ok()) state.SkipWithError("invalid tree");
      if (timed == kValidate) state.PauseTiming();
      deinitDocumentBuilder(*builder);

      if (timed == kPlan) state.ResumeTiming();
      PlanResult planned = planLowering(arena, settings, name, *view, collector);
      if (timed == kPlan) state.PauseTiming();
      if (planned.error != Error::None) state.SkipWithError("planning failed");

      if (timed == kWrite) state.ResumeTiming();
      ByteBuffer out(&arena);
      MarkdownWriter writer;
      Status s = initMarkdownWriter(writer, arena, *view, ByteSink{appendToBuffer, &out}, collector, limits,
                                    &planned.plan);
      if (s.ok()) s = renderDocument(writer);
      deinitMarkdownWriter(writer);
      if (timed == kWrite) state.PauseTiming();
      if (!s.ok()) state.SkipWithError("the writer failed");
      benchmark::DoNotOptimize(out.data());
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_TextStage(benchmark::State& state) { runStages(state, benchText(), "bench.txt", readText); }
void BM_CsvStage(benchmark::State& state) { runStages(state, benchCsv(), "bench.csv", readCsv); }
BENCHMARK(BM_TextStage)->DenseRange(kRead, kWrite)->ArgName("read_validate_plan_write")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvStage)->DenseRange(kRead, kWrite)->ArgName("read_validate_plan_write")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
