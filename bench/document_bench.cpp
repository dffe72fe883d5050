// Throughput of building a Document: appending text nodes, binding images
// to media registered after them, and committing inline nodes in bulk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/arena.h"
#include "document/builder.h"
#include "document/document.h"
#include "platform/helpers.h"

namespace ravlin {
namespace {

constexpr uint32_t kWordsPerParagraph = 50;

std::string paragraphText() {
  std::string line;
  for (uint32_t w = 0; w < kWordsPerParagraph; ++w) {
    if (w != 0) line += ' ';
    line += "word" + std::to_string(w % 10);
  }
  return line;
}

// Paragraphs of 50 words until `inlineTarget` inline nodes (text and space)
// exist. range(1) 0: one appendText per paragraph; 1: one per word and one
// per space, as readers that walk source runs do.
void BM_BuildTextNodes(benchmark::State& state) {
  const uint64_t inlineTarget = static_cast<uint64_t>(state.range(0));
  const bool perWord = state.range(1) != 0;
  const std::string line = paragraphText();
  Limits limits;
  limits.max_nodes = 4294967295u;
  limits.max_decoded_text_bytes = uint64_t{1} << 32;
  uint64_t inlines = 0;
  size_t held = 0, payload = 0;
  for (auto _ : state) {
    Arena arena;
    Document doc(arena);
    auto b = std::make_unique<DocumentBuilder>();
    initDocumentBuilder(*b, arena, doc, limits);
    while (doc.inlines.size() < inlineTarget) {
      auto p = openLeaf(*b, BlockKind::paragraph, 0);
      if (!p.ok()) state.SkipWithError("openLeaf failed");
      if (perWord) {
        for (size_t start = 0; start < line.size();) {
          size_t end = line.find(' ', start);
          if (end == std::string::npos) end = line.size();
          if (!appendText(*b, std::string_view(line).substr(start, end - start)).ok()) state.SkipWithError("text");
          if (end < line.size() && !appendText(*b, " ").ok()) state.SkipWithError("space");
          start = end + 1;
        }
      } else if (!appendText(*b, line).ok()) {
        state.SkipWithError("appendText failed");
      }
      closeBlock(*b, *p);
    }
    inlines = doc.inlines.size();
    held = arena.bytesHeld();
    // What the columns, as plain arrays, and the pool need at their final lengths.
    payload = doc.inlines.size() * 13u + doc.blocks.size() * 21u + doc.textSpans.size() * sizeof(TextRef) +
              doc.textPool.size();
    benchmark::DoNotOptimize(doc.textPool.data());
  }
  state.counters["inline_nodes"] = static_cast<double>(inlines);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(inlines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["arena_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
  state.counters["payload_MiB"] = static_cast<double>(payload) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildTextNodes)->Args({10'000'000, 0})->Args({10'000'000, 1})->Unit(benchmark::kMillisecond);

// range(0) images with range(0) / 4 distinct urls, all opened before their
// media are registered; each registration binds four images. The time per
// registration stays flat as the document grows.
void BM_BindImagesOnRegistration(benchmark::State& state) {
  const uint32_t images = static_cast<uint32_t>(state.range(0));
  const uint32_t names = images / 4;
  Limits limits;
  limits.max_resources = names;
  limits.max_nodes = 4294967295u;
  for (auto _ : state) {
    state.PauseTiming();
    Arena arena;
    Document doc(arena);
    auto b = std::make_unique<DocumentBuilder>();
    initDocumentBuilder(*b, arena, doc, limits);
    auto p = openLeaf(*b, BlockKind::paragraph, 0);
    for (uint32_t i = 0; i < images; ++i) {
      auto img = openImage(*b, "media/image" + std::to_string(i % names) + ".png", "");
      if (!img.ok() || !appendText(*b, "alt text").ok()) state.SkipWithError("openImage failed");
      closeInline(*b, *img);
    }
    closeBlock(*b, *p);
    state.ResumeTiming();
    for (uint32_t i = 0; i < names; ++i) {
      if (!addMediaResource(*b, "media/image" + std::to_string(i) + ".png", "bytes", "image/png").ok()) {
        state.SkipWithError("addMediaResource failed");
      }
    }
    benchmark::DoNotOptimize(doc.linkTargets.data());
    state.PauseTiming();
    deinitDocumentBuilder(*b);
    b.reset();
    state.ResumeTiming();
  }
  state.counters["registrations_per_s"] =
      benchmark::Counter(static_cast<double>(names) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BindImagesOnRegistration)->Arg(4'000)->Arg(40'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// A bulk commit of range(0) words, spaces and soft breaks (a cell's words
// and the spaces between, as a read in pieces writes them) into a column of
// fresh pages, as one walk (range(1) 0) or in slices on up to range(1)
// helpers, awake as after the writes of a read in pieces: where the slices
// start to pay sets the default threshold.
void BM_CommitInlinePayloads(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const auto helpers = static_cast<size_t>(state.range(1));
  const InlinePayloads::CommitSplit split =
      helpers == 0 ? InlinePayloads::CommitSplit{SIZE_MAX, 0, 0}
                   : InlinePayloads::CommitSplit{0, InlinePayloads::defaultCommitSplit(helpers).slices, helpers};
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<Arena>();
    auto nodes = std::make_unique<InlineColumns>(arena.get());
    if (!nodes->reserveBulk(count).ok()) state.SkipWithError("reserve failed");
    uint8_t* kinds = nodes->tail().kind;
    for (uint32_t i = 0; i < count; ++i) {
      kinds[i] = static_cast<uint8_t>(i % 7 == 6 ? InlineKind::soft_break : i % 2 == 0 ? InlineKind::text
                                                                                       : InlineKind::space);
    }
    // The helpers have just written the nodes in a read in pieces: awake.
    runTasks(helpers + 1, helpers, [](void*, size_t) {}, nullptr);
    state.ResumeTiming();
    nodes->commit(count, split);
    benchmark::DoNotOptimize(nodes->nextTextPayload());
    state.PauseTiming();
    nodes.reset();
    arena.reset();
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitInlinePayloads)
    ->ArgsProduct({{1 << 16, 1 << 18, 1 << 19, 1 << 20, 1 << 21, 1 << 22, 1 << 24}, {0, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace ravlin
