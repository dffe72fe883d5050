// Throughput of the plain-text and CSV readers on 10 MB generated inputs:
// building the Document alone, and the whole way to Markdown (read, seal,
// validate, write into memory). Counters: MB/s of input, and the arena's
// bytes held per input byte after the read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "output/markdown_writer.h"
#include "pipeline/reader_input.h"
#include "readers/text/readers.h"

namespace ravlin {
namespace {

constexpr size_t kInputBytes = 10 * 1000 * 1000;

const char* const kWords[] = {"the",     "report",   "of",       "quarterly", "revenue", "and",     "a",
                              "growth",  "in",       "régions",  "naïve",     "data",    "to",      "for",
                              "markets", "analysis", "über",     "with",      "is",      "numbers", "2024",
                              "Zürich",  "on",       "customer", "service",   "€42",     "team",    "plan"};

// Paragraphs of 2 to 8 lines of about 70 bytes, a blank line between them.
std::string makeText() {
  std::mt19937 rng(1);
  std::string out;
  out.reserve(kInputBytes + 128);
  while (out.size() < kInputBytes) {
    const int lines = 2 + static_cast<int>(rng() % 7);
    for (int l = 0; l < lines; ++l) {
      size_t start = out.size();
      while (out.size() - start < 70) {
        if (out.size() != start) out += ' ';
        out += kWords[rng() % std::size(kWords)];
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// A spreadsheet export: six columns, a third of the rows with a quoted
// comma, some with doubled quotes, a few with a line break inside quotes.
std::string makeCsv() {
  std::mt19937 rng(2);
  std::string out = "id,name,city,amount,date,comment\r\n";
  out.reserve(kInputBytes + 256);
  for (uint32_t id = 1; out.size() < kInputBytes; ++id) {
    out += std::to_string(id);
    out += ',';
    out += kWords[rng() % std::size(kWords)];
    out += ' ';
    out += kWords[rng() % std::size(kWords)];
    out += rng() % 3 == 0 ? ",\"Springfield, IL\"," : ",Berlin,";
    out += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
    out += ",2024-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) + ",";
    switch (rng() % 8) {
      case 0:
        out += "\"said \"\"fine\"\" twice\"";
        break;
      case 1:
        out += "\"two\nlines\"";
        break;
      default:
        out += kWords[rng() % std::size(kWords)];
    }
    out += "\r\n";
  }
  return out;
}

const std::string& textInput() {
  static const std::string text = makeText();
  return text;
}
const std::string& csvInput() {
  static const std::string csv = makeCsv();
  return csv;
}

Status appendToBuffer(void* context, const char* data, size_t size) {
  return static_cast<ByteBuffer*>(context)->append(data, size);
}

// range(0): 0 reads only; 1 also seals, validates and writes Markdown.
void runReader(benchmark::State& state, const std::string& input, const char* name, Status (*reader)(ReaderInput&)) {
  const bool convert = state.range(0) != 0;
  Limits limits;
  size_t held = 0, nodes = 0, markdown = 0;
  for (auto _ : state) {
    Arena arena;
    Document doc(arena);
    auto builder = std::make_unique<DocumentBuilder>();
    initDocumentBuilder(*builder, arena, doc, limits);
    ReportCollector collector(arena, limits.max_report_samples, limits.max_reports_total);
    ReaderInput in;
    in.arena = &arena;
    in.builder = builder.get();
    in.collector = &collector;
    in.limits = limits;
    in.source = InputSource::memory({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, name);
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

void BM_ReadText(benchmark::State& state) { runReader(state, textInput(), "bench.txt", readText); }
void BM_ReadCsv(benchmark::State& state) { runReader(state, csvInput(), "bench.csv", readCsv); }
BENCHMARK(BM_ReadText)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
