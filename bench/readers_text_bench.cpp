// Throughput of the plain-text, CSV and Markdown readers on 10 MB generated inputs
// (a CSV of common fields, and one whose every row is ragged):
// building the Document alone, and the whole way to Markdown (read, seal,
// validate, write into memory). Counters: MB/s of input, and the arena's
// bytes held per input byte after the read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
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
#include "readers/markdown/md_reader.h"
#include "readers/text/csv_reader.h"
#include "readers/text/text_reader.h"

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

// The Markdown of bench/commands_speed.py: a heading, a long paragraph with
// emphasis and code, a two-item list with a link and a small table per
// section.
std::string makeSectionsMarkdown() {
  static const char* const words[] = {"the", "quarterly", "figures", "show", "growth", "in", "every", "region",
                                      "while", "costs", "held", "steady", "across", "northern", "and",
                                      "southern", "offices", "of", "company", "during", "last", "fiscal", "year"};
  const size_t nw = std::size(words);
  auto sentence = [&](size_t i, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) {
      if (k) s += ' ';
      s += words[(i * 7 + k) % nw];
    }
    return s;
  };
  std::string out;
  out.reserve(kInputBytes + 512);
  for (size_t i = 0; out.size() < kInputBytes; ++i) {
    out += "## Section " + std::to_string(i) + "\n\n" + sentence(i, 40) + " *" + words[i % 9] + "* and `code`.\n\n";
    out += "- " + sentence(i + 1, 8) + "\n- [link](https://example.com/" + std::to_string(i) + ")\n\n";
    out += "| a | b |\n|---|---|\n| " + std::to_string(i) + " | " + words[i % 5] + " |\n\n";
  }
  return out;
}

// A README's mix: wrapped paragraphs with emphasis, strong, code, links and
// reference links, nested lists, quotes, fenced code and footnotes.
std::string makeReadmeMarkdown() {
  std::mt19937 rng(7);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  auto sentence = [&] {
    std::string s;
    const int n = 6 + static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) {
      if (k) s += ' ';
      const uint32_t roll = rng() % 100;
      const std::string w = word();
      if (roll < 5) s += "*" + w + "*";
      else if (roll < 8) s += "**" + w + "**";
      else if (roll < 12) s += "`" + w + "()`";
      else if (roll < 15) s += "[" + w + "](https://example.com/" + w + ")";
      else if (roll < 16) s += "[" + w + "][docs]";
      else if (roll < 17) s += "snake_case_" + w;
      else s += w;
    }
    return s + ".";
  };
  std::string out;
  out.reserve(kInputBytes + 4096);
  out += "[docs]: https://example.com/docs \"The docs\"\n\n";
  for (uint32_t section = 1; out.size() < kInputBytes; ++section) {
    out += "## Part " + std::to_string(section) + "\n\n";
    for (int p = 0; p < 3; ++p) {
      std::string para;
      for (int s = 0; s < 3; ++s) para += (s ? " " : "") + sentence();
      for (size_t at = 0; at < para.size();) {
        size_t end = at + 76 < para.size() ? para.rfind(' ', at + 76) : para.size();
        if (end == std::string::npos || end <= at) end = para.size();
        out.append(para, at, end - at);
        out += '\n';
        at = end + 1;
      }
      out += '\n';
    }
    for (int item = 0; item < 4; ++item) out += (item == 2 ? "  - " : "- ") + sentence() + "\n";
    out += "\n> " + sentence() + "\n> " + sentence() + "[^n" + std::to_string(section % 7) + "]\n\n";
    out += "```sh\n$ make " + word() + "\n$ ./run --" + word() + "\n```\n\n";
    if (section % 7 == 0) out += "[^n" + std::to_string(section / 7 % 7) + "]: " + sentence() + "\n\n";
  }
  return out;
}

const std::string& benchSectionsMarkdown() {
  static const std::string text = makeSectionsMarkdown();
  return text;
}
const std::string& benchReadmeMarkdown() {
  static const std::string text = makeReadmeMarkdown();
  return text;
}

// A table whose every row lacks a field: millions of rows of one loss,
// which the reader reports once with their count.
const std::string& benchRaggedCsv() {
  static const std::string csv = [] {
    std::string out = "id,name,city\n";
    out.reserve(kInputBytes + 64);
    for (uint32_t id = 1; out.size() < kInputBytes; ++id) out += std::to_string(id % 1000) + ",x\n";
    return out;
  }();
  return csv;
}

void BM_ReadText(benchmark::State& state) { runReader(state, benchText(), "bench.txt", readText); }
void BM_ReadCsv(benchmark::State& state) { runReader(state, benchCsv(), "bench.csv", readCsv); }
void BM_ReadCsvRagged(benchmark::State& state) { runReader(state, benchRaggedCsv(), "bench.csv", readCsv); }
void BM_ReadMarkdownSections(benchmark::State& state) {
  runReader(state, benchSectionsMarkdown(), "bench.md", readMarkdown);
}
void BM_ReadMarkdownReadme(benchmark::State& state) { runReader(state, benchReadmeMarkdown(), "bench.md", readMarkdown); }
BENCHMARK(BM_ReadText)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsvRagged)->Arg(0)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMarkdownSections)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMarkdownReadme)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
