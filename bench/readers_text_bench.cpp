// Throughput of the plain-text and CSV readers on 10 MB generated inputs:
// building the Document alone, and the whole way to Markdown (read, seal,
// validate, write into memory). Counters: MB/s of input, and the arena's
// bytes held per input byte after the read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "output/markdown_writer.h"
#include "document/reader_input.h"
#include "readers/text/readers.h"

namespace ravlin {
namespace {

Status appendToBuffer(void* context, const char* data, size_t size) {
  return static_cast<ByteBuffer*>(context)->append(data, size);
}

// range(0): 0 reads only; 1 also seals, validates and writes Markdown.
void runReader(benchmark::State& state, const std::string& input, const char* name, Status (*reader)(ReaderInput&)) {
  const bool convert = state.range(0) != 0;
  Limits limits;
  size_t held = 0, nodes = 0, markdown = 0;
  for (auto _ : state) {
    ReaderRun run(input, name, limits);
    Arena& arena = run.arena;
    Document& doc = run.doc;
    auto& builder = run.builder;
    ReportCollector& collector = run.collector;
    ReaderInput& in = run.in;
    if (!reader(in).ok()) state.SkipWithError("the reader failed");
    held = arena.bytesHeld();
    nodes = doc.blocks.size() + doc.inlines.size();
    if (convert) {
      Result<DocumentView> view = sealDocument(*builder);
      if (!view.ok() || !validateDocument(*view, limits).ok()) state.SkipWithError("invalid tree");
      deinitDocumentBuilder(*builder);
      ByteBuffer out(&arena);
      MarkdownWriter writer;
      Status s = initMarkdownWriter(writer, arena, *view, ByteSink{appendToBuffer, &out}, collector, limits, nullptr);
      if (s.ok()) s = renderDocument(writer);
      deinitMarkdownWriter(writer);
      if (!s.ok()) state.SkipWithError("the writer failed");
      markdown = out.size();
    }
    benchmark::DoNotOptimize(doc.textPool.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
  state.counters["held_per_input_byte"] = static_cast<double>(held) / static_cast<double>(input.size());
  state.counters["nodes"] = static_cast<double>(nodes);
  if (convert) state.counters["markdown_MB"] = static_cast<double>(markdown) / 1e6;
}

void BM_ReadText(benchmark::State& state) { runReader(state, benchText(), "bench.txt", readText); }
void BM_ReadCsv(benchmark::State& state) { runReader(state, benchCsv(), "bench.csv", readCsv); }
BENCHMARK(BM_ReadText)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
