// Throughput of the core services every conversion leans on.
#include <benchmark/benchmark.h>

#include <iterator>
#include <random>
#include <string>

#include "core/arena.h"
#include "core/digest.h"
#include "core/digest_tree.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/utf.h"
#include "core/vec.h"
#include "platform/helpers.h"

namespace ravlin {
namespace {

// Builds `size` bytes of mostly ASCII text with some two-, three- and four-byte UTF-8 sequences,
// so the validator meets every sequence length.
std::string mixedText(size_t size) {
  std::string s;
  const char* pieces[] = {"plain words and spaces ", "caf\xC3\xA9 ", "\xE2\x82\xAC ", "\xF0\x9F\x98\x80 "};
  // Only every fourth piece varies: i = 3, 7, 11, 15 pick pieces 0, 1, 2, 3 in turn, and all other
  // i pick piece 0. In each run of 16 pieces, 13 are plain words and one each is the accented
  // word, the three-byte sign and the four-byte sequence.
  for (size_t i = 0; s.size() < size; ++i) s += pieces[i % 4 == 3 ? (i / 4) % 4 : 0];
  // The cut can split a multi-byte sequence at the end. The loop below drops trailing bytes until
  // the text validates, so the result can be a few bytes shorter than `size`.
  s.resize(size);
  while (!isValidUtf8(s)) s.pop_back();
  return s;
}

void BM_Utf8Validate(benchmark::State& state) {
  std::string text = mixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(isValidUtf8(text));
  // Counts the text's real length, which may be below range(0), so the reported rate matches the
  // bytes checked.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// One MiB (1,048,576 bytes) requested.
BENCHMARK(BM_Utf8Validate)->Arg(1 << 20);

// About 10 MB of words drawn from `words`, a space or a line break between
// them (deterministic).
template <size_t N>
std::string textOfWords(const char* const (&words)[N], uint32_t seed) {
  // A fixed seed yields the same text on every run, so results can be compared across runs.
  std::mt19937 rng(seed);
  std::string s;
  // The extra 100 bytes leave room for the last word and separator that push the size past
  // 10,000,000, so the string is not reallocated.
  s.reserve(10'000'100);
  while (s.size() < 10'000'000) {
    s += words[rng() % N];
    // About one separator in twelve is a line break.
    s += rng() % 12 == 0 ? '\n' : ' ';
  }
  return s;
}

const std::string& asciiText() {
  static const char* const words[] = {"the", "report", "of", "quarterly", "revenue", "and", "a", "growth", "in",
                                      "regions", "data", "to", "for", "markets", "analysis", "with", "is", "2024"};
  // Built once, on first call, and shared by every later run of the benchmark.
  static const std::string text = textOfWords(words, 3);
  return text;
}

// Names with accents every few words, as in an address list.
const std::string& latinText() {
  // The accented letters take two bytes each in UTF-8, mixed among ASCII words.
  static const char* const words[] = {"the",   "order",  "for",      "Müller", "in",     "Zürich", "and",
                                      "Chloé", "from",   "Besançon", "with",   "José",   "at",     "Malmö",
                                      "sent",  "to",     "Dvořák",   "on",     "Friday", "by",     "Ångström"};
  static const std::string text = textOfWords(words, 4);
  return text;
}

// Chinese and Japanese runs with a little punctuation and digits.
const std::string& cjkText() {
  // Mostly three-byte characters, including full-width digits and punctuation, plus one Hangul
  // word and one ASCII number.
  static const char* const words[] = {"会议记录",   "东京都",   "２０２４年", "の報告書",   "市场分析",
                                      "株式会社",   "上海",     "，",        "。",         "数据",
                                      "ソフトウェア", "개발팀",   "12",        "客户服务",   "计划"};
  static const std::string text = textOfWords(words, 5);
  return text;
}

// `make` selects the corpus. The BENCHMARK_CAPTURE lines below register one run per text.
void BM_Utf8ValidateText(benchmark::State& state, const std::string& (*make)()) {
  const std::string& text = make();
  // If the literals were not stored as UTF-8, the run is reported as an error instead of timing a
  // text the validator rejects.
  if (!isValidUtf8(text)) state.SkipWithError("the text is not UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(isValidUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Utf8ValidateText, ascii, asciiText);
BENCHMARK_CAPTURE(BM_Utf8ValidateText, latin, latinText);
BENCHMARK_CAPTURE(BM_Utf8ValidateText, cjk, cjkText);

void BM_Blake3(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  char hex[kDigestHexLength];
  // The buffer is a fixed 16 MiB of one repeated byte. Only the length matters for the timing.
  for (auto _ : state) {
    blake3Hex(data.data(), data.size(), hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Blake3)->Arg(16 << 20);

// One buffer in runs of `range(1)` chunks on the calling thread and up to
// `range(2)` helpers, against the calling thread alone (run 0): how many
// helpers pay for a buffer of a size.
void BM_Blake3Split(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  const size_t runChunks = static_cast<size_t>(state.range(1));
  const size_t helpers = static_cast<size_t>(state.range(2));
  char hex[kDigestHexLength];
  for (auto _ : state) {
    // A run length of 0 marks the baseline: the calling thread hashes alone, and the helper count
    // is ignored.
    if (runChunks == 0) {
      blake3SerialHex(data.data(), data.size(), hex);
    } else {
      blake3HexSplit(data.data(), data.size(), runChunks, helpers, hex);
    }
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
// The first product gives four single-thread baselines. The second gives 4 sizes × 3 run lengths ×
// 3 helper counts = 36 split runs.
BENCHMARK(BM_Blake3Split)
    ->ArgsProduct({{512 << 10, 1 << 20, 2 << 20, 10 << 20}, {0}, {0}})
    ->ArgsProduct({{512 << 10, 1 << 20, 2 << 20, 10 << 20}, {64, 128, 256}, {1, 3, 7}})
    ->UseRealTime();

void BM_JsonWriteStrings(benchmark::State& state) {
  std::string text = mixedText(64);
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh arena per iteration, so each iteration also pays for its own allocation.
    Arena arena;
    CanonicalJsonWriter w(arena);
    (void)w.beginArray();
    // 100,000 copies of one 64-byte mixed-text string.
    for (int i = 0; i < 100000; ++i) (void)w.writeString(text);
    (void)w.endArray();
    auto out = w.finishJsonText();
    // Sums output sizes across iterations, so the rate is in bytes written, quotes and any
    // escaping included, and not in input bytes.
    bytes += out->size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteStrings);

void BM_JsonParseAndReencode(benchmark::State& state) {
  std::string json = "[";
  for (int i = 0; i < 100000; ++i) json += R"({"b":1.5,"a":"x\u00e9y","c":[true,null,12345]},)";
  json += "0]";
  for (auto _ : state) {
    Arena arena;
    auto v = parseJsonValue(arena, json, UINT32_MAX, 64);
    CanonicalJsonWriter w(arena);
    (void)writeCanonicalValue(w, **v);
    benchmark::DoNotOptimize(w.finishJsonText());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_JsonParseAndReencode);

void BM_VecPush(benchmark::State& state) {
  for (auto _ : state) {
    Arena arena;
    Vec<uint64_t> v(&arena);
    // Ten million pushes, starting from an empty vector, so every growth step is timed.
    for (uint64_t i = 0; i < 10'000'000; ++i) (void)v.push(i);
    benchmark::DoNotOptimize(v.data());
  }
  // Reported as pushes per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10'000'000);
}
BENCHMARK(BM_VecPush);

}  // namespace
}  // namespace ravlin
