// The reStructuredText and AsciiDoc readers alone (building the Document,
// nothing after it) on generated documents of 5, 10 and 20 MB: the time per
// MB should not grow with the size. Counters: MB/s of input, and the arena's
// bytes held per input byte after the read. bench/markup_speed.py measures
// the whole conversion beside docutils, Asciidoctor and pandoc.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "bench_inputs.h"
#include "readers/markup/asciidoc_reader.h"
#include "readers/markup/rst_reader.h"

namespace ravlin {
namespace {

// Draws one word from kWords.
std::string word(std::mt19937& rng) { return kWords[rng() % std::size(kWords)]; }

// A sentence with inline markup now and then: the markers of the format.
std::string sentence(std::mt19937& rng, const char* strong, const char* em, const char* code, bool rst) {
  std::string out;
  // A sentence has 6 to 17 words.
  const int words = 6 + static_cast<int>(rng() % 12);
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    // Out of 100 rolls: 0 to 3 give strong, 4 to 7 emphasis, 8 and 9 code, 10 a link, and the
    // other 89 a plain word.
    const uint32_t roll = rng() % 100;
    const std::string w = word(rng);
    if (roll < 4) {
      out += strong + w + strong;
    } else if (roll < 8) {
      out += em + w + em;
    } else if (roll < 10) {
      out += code + w + code;
    } else if (roll < 11) {
      // An anonymous reStructuredText hyperlink, or an AsciiDoc URL followed by its text in
      // brackets.
      out += rst ? "`" + w + " <https://example.com/" + std::to_string(rng() % 999) + ">`__"
                 : "https://example.com/" + std::to_string(rng() % 999) + "[" + w + "]";
    } else {
      out += w;
    }
  }
  return out + ".";
}

// Paragraph lines of about 72 bytes from `text`.
void wrapInto(std::string& out, const std::string& text, const char* indent) {
  size_t start = 0;
  while (start < text.size()) {
    // Breaks at the last space at or before start + 72. If fewer than 72 bytes remain, the rest is
    // taken whole.
    size_t end = start + 72 < text.size() ? text.rfind(' ', start + 72) : text.size();
    // With no space in that window, the break moves to the next space after it, so a long word is
    // never split.
    if (end == std::string::npos || end <= start) end = text.find(' ', start + 72);
    if (end == std::string::npos) end = text.size();
    out += indent;
    out.append(text, start, end - start);
    out += '\n';
    // Skips the space at the break. After the last line, start becomes size + 1 and the loop ends.
    start = end + 1;
  }
}

std::string makeDocument(size_t size, bool rst) {
  // Different seeds per format, each fixed, so both documents are the same on every run.
  std::mt19937 rng(rst ? 5 : 6);
  // The inline markers are **strong**, *emphasis* and ``code`` in reStructuredText, and *strong*,
  // _emphasis_ and `code` in AsciiDoc.
  const char* strong = rst ? "**" : "*";
  const char* em = rst ? "*" : "_";
  const char* code = rst ? "``" : "`";
  std::string out;
  out.reserve(size + 4096);
  for (uint32_t section = 1; out.size() < size; ++section) {
    // The 14 '=' characters are at least as long as the title up to "Section 99999" (13
    // characters).
    out += rst ? "Section " + std::to_string(section) + "\n==============\n\n" : "== Section " + std::to_string(section) + "\n\n";
    for (int block = 0; block < 12; ++block) {
      // Block kinds by roll: 0 to 5 a wrapped paragraph, 6 and 7 a four-item list, 8 a code block,
      // 9 a note.
      const uint32_t roll = rng() % 10;
      std::string text;
      for (int s = 0; s < 3; ++s) text += (s ? " " : "") + sentence(rng, strong, em, code, rst);
      if (roll < 6) {
        wrapInto(out, text, "");
      } else if (roll < 8) {
        for (int item = 0; item < 4; ++item) {
          // AsciiDoc items alternate between * and **, so every second item is one level deeper.
          out += rst ? "- " : (item % 2 ? "** " : "* ");
          out += sentence(rng, strong, em, code, rst) + "\n";
        }
      } else if (roll < 9) {
        out += rst ? ".. code-block:: python\n\n" : "[source,python]\n----\n";
        // Code lines are indented three spaces under the reStructuredText directive. AsciiDoc
        // delimits them with ---- lines instead.
        for (int line = 0; line < 4; ++line) out += std::string(rst ? "   " : "") + "value = f(*args, **kw)\n";
        if (!rst) out += "----\n";
      } else {
        out += rst ? ".. note::\n\n" : "NOTE: ";
        wrapInto(out, text, rst ? "   " : "");
      }
      out += '\n';
    }
  }
  return out;
}

void runMarkupReader(benchmark::State& state, bool rst) {
  // Built once, before timing. Megabytes are taken as 10^6 bytes.
  const std::string input = makeDocument(static_cast<size_t>(state.range(0)) * 1000 * 1000, rst);
  Limits limits;
  // The node and text limits are set wide for these large inputs.
  limits.max_nodes = UINT32_MAX;
  limits.max_decoded_text_bytes = uint64_t{1} << 32;
  size_t held = 0;
  for (auto _ : state) {
    ReaderRun run(input, rst ? "bench.rst" : "bench.adoc", limits);
    if (!(rst ? readRst(run.in) : readAsciiDoc(run.in)).ok()) state.SkipWithError("the reader failed");
    held = run.arena.bytesHeld();
    benchmark::DoNotOptimize(run.doc.textPool.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
  state.counters["held_per_input_byte"] = static_cast<double>(held) / static_cast<double>(input.size());
}

void BM_ReadRst(benchmark::State& state) { runMarkupReader(state, true); }
void BM_ReadAsciiDoc(benchmark::State& state) { runMarkupReader(state, false); }
BENCHMARK(BM_ReadRst)->Arg(5)->Arg(10)->Arg(20)->ArgName("MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAsciiDoc)->Arg(5)->Arg(10)->Arg(20)->ArgName("MB")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
