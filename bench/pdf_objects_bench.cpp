// The PDF object layer on real files: load the cross-reference chain and
// resolve every object (and, in the second variant, decode every stream
// too). The files are named in RAVLIN_PDF_BENCH_FILES, separated by ":";
// bench/pdf_objects_speed.py makes them with LibreOffice and runs this
// beside qpdf --check. Without the variable nothing is registered.
// Counters: MB/s of file, objects, and the arena's bytes held per file byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/arena.h"
#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/pdf_xref.h"

namespace ravlin {
namespace {

void resolveAll(benchmark::State& state, const std::string& file, bool decode) {
  size_t objects = 0, held = 0;
  for (auto _ : state) {
    Arena arena;
    PdfDocument doc(arena, file, Limits{});
    Result<uint64_t> start = findPdfStartXref(file);
    if (!start.ok() || !loadPdfXrefChain(doc, *start).ok()) {
      state.SkipWithError("the cross-reference did not load");
      return;
    }
    objects = 0;
    Arena scratch;
    for (uint32_t n : doc.xref.numbers()) {
      Result<PdfValue> v = resolvePdfObject(doc, n);
      if (!v.ok()) {
        state.SkipWithError("an object did not resolve");
        return;
      }
      ++objects;
      if (decode && v->tag == PdfTag::stream) {
        Result<std::string_view> data = decodePdfStream(doc, *v, scratch);
        if (!data.ok()) {
          state.SkipWithError("a stream did not decode");
          return;
        }
        benchmark::DoNotOptimize(data->data());
        scratch.releaseAll();
      }
    }
    held = arena.bytesHeld();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["held_per_file_byte"] = static_cast<double>(held) / static_cast<double>(file.size());
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const int kRegistered = [] {
  const char* list = std::getenv("RAVLIN_PDF_BENCH_FILES");
  if (list == nullptr) return 0;
  std::stringstream paths(list);
  std::string path;
  int n = 0;
  while (std::getline(paths, path, ':')) {
    if (path.empty()) continue;
    // One copy of the bytes per file, kept for the whole run.
    auto* file = new std::string(readFile(path));
    const std::string name = path.substr(path.rfind('/') + 1);
    benchmark::RegisterBenchmark(("PdfObjects/resolve/" + name).c_str(),
                                 [file](benchmark::State& s) { resolveAll(s, *file, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PdfObjects/resolve_and_decode/" + name).c_str(),
                                 [file](benchmark::State& s) { resolveAll(s, *file, true); })
        ->Unit(benchmark::kMillisecond);
    ++n;
  }
  return n;
}();

}  // namespace
}  // namespace ravlin
