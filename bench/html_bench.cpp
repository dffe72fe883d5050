// Throughput of the HTML reader on a 10 MB generated page shaped like
// pandoc's HTML (sections of headings, paragraphs with emphasis, links,
// code and entities, nested lists, tables, highlighted code, quotes) inside
// a real page's head, navigation and footer: building the Document alone,
// and the whole way to Markdown. Also 1 MB and 2 MB of "<a" repeated, one
// tag the page ends in, whose times must stay in proportion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "bench_inputs.h"
#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "output/markdown_writer.h"
#include "readers/html/html_reader.h"

namespace ravlin {
namespace {

// Joins `n` words drawn from kWords with single spaces. n = 0 gives an empty string.
std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

std::string makePage(size_t size) {
  // A fixed seed makes the page identical on every run.
  std::mt19937 rng(3);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Report</title>\n"
      "<style>body { font-family: serif; } nav li { display: inline; }</style>\n"
      "<script>if (innerWidth < 600) document.documentElement.className = 'm';</script>\n</head>\n<body>\n"
      "<header><nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/r\">Reports</a></li></ul></nav></header>\n"
      "<main>\n";
  // The loop stops only after a whole section pushes the size past `size`, and the footer follows,
  // so the extra 4096 bytes absorb that overrun.
  out.reserve(size + 4096);
  // Whole sections are appended until the target is reached, so the page exceeds `size` by at most
  // one section plus the footer.
  for (uint32_t section = 1; out.size() < size; ++section) {
    out += "<section id=\"s" + std::to_string(section) + "\" class=\"level2\">\n<h2>" + words(rng, 4) + "</h2>\n";
    for (int p = 0; p < 3; ++p) {
      out += "<p>" + words(rng, 12) + " <em>" + words(rng, 2) + "</em> " + words(rng, 6) +
             " <a href=\"https://example.com/" + std::to_string(rng() % 1000) + "\">" + words(rng, 2) +
             "</a> &amp; <code>x &lt; y</code> " + words(rng, 10) + " <strong>" + words(rng, 1) + "</strong>.</p>\n";
    }
    // The extra block rotates with the section number: 1 a table, 2 highlighted code, 3 a quote, 4
    // a list with a nested ordered list, then again.
    switch (section % 4) {
      case 0:
        out += "<ul>\n";
        for (int i = 0; i < 4; ++i) out += "<li>" + words(rng, 6) + "</li>\n";
        out += "<li>" + words(rng, 3) + "\n<ol>\n<li>" + words(rng, 4) + "</li>\n</ol></li>\n</ul>\n";
        break;
      case 1:
        out += "<table>\n<thead>\n<tr class=\"header\">\n<th>City</th>\n<th style=\"text-align: right;\">Count</th>\n"
               "</tr>\n</thead>\n<tbody>\n";
        for (int i = 0; i < 5; ++i) {
          out += "<tr class=\"odd\">\n<td>" + words(rng, 2) + "</td>\n<td style=\"text-align: right;\">" +
                 std::to_string(rng() % 10000) + "</td>\n</tr>\n";
        }
        out += "</tbody>\n</table>\n";
        break;
      case 2:
        // The same code block, ids included, is repeated in every section that has one.
        out += "<div class=\"sourceCode\" id=\"cb1\"><pre class=\"sourceCode python\"><code class=\"sourceCode "
               "python\"><span id=\"cb1-1\"><a href=\"#cb1-1\" aria-hidden=\"true\" tabindex=\"-1\"></a><span "
               "class=\"cf\">for</span> row <span class=\"kw\">in</span> rows:</span>\n<span id=\"cb1-2\"><a "
               "href=\"#cb1-2\" aria-hidden=\"true\" tabindex=\"-1\"></a>    <span class=\"bu\">print</span>(row "
               "<span class=\"op\">&gt;</span> <span class=\"dv\">0</span>)</span></code></pre></div>\n";
        break;
      default:
        out += "<blockquote>\n<p>" + words(rng, 14) + "</p>\n</blockquote>\n";
    }
    out += "</section>\n";
  }
  out += "</main>\n<footer><p>&copy; 2024</p></footer>\n<script src=\"/app.js\"></script>\n</body>\n</html>\n";
  return out;
}

const std::string& benchPage() {
  // Built once from kInputBytes and reused by both runs of BM_ReadHtml.
  static const std::string page = makePage(kInputBytes);
  return page;
}

// Adapts ByteSink's callback form to ByteBuffer::append, with the buffer passed as `context`.
Status appendToBuffer(void* context, const char* data, size_t size) {
  return static_cast<ByteBuffer*>(context)->append(data, size);
}

void runPage(benchmark::State& state, const std::string& page, bool convert) {
  Limits limits;
  size_t held = 0;
  for (auto _ : state) {
    // A fresh run per iteration, so the arena and builder start empty each time.
    ReaderRun run(page, "bench.html", limits);
    if (!readHtmlDocument(run.in).ok()) state.SkipWithError("the reader failed");
    // Taken right after the read, before any conversion, so the counter reflects the reader's
    // memory even in the Markdown run.
    held = run.arena.bytesHeld();
    if (convert) {
      // The builder is sealed into a view and validated before writing. The builder is released
      // only after sealing.
      Result<DocumentView> view = sealDocument(*run.builder);
      if (!view.ok() || !validateDocument(*view, limits).ok()) state.SkipWithError("invalid tree");
      deinitDocumentBuilder(*run.builder);
      ByteBuffer out(&run.arena);
      MarkdownWriter writer;
      // No lowering plan is passed, so the writer renders the view directly.
      Status s = initMarkdownWriter(writer, run.arena, *view, ByteSink{appendToBuffer, &out}, run.collector, limits,
                                    nullptr);
      if (s.ok()) s = renderDocument(writer);
      deinitMarkdownWriter(writer);
      if (!s.ok()) state.SkipWithError("the writer failed");
    }
    benchmark::DoNotOptimize(run.doc.textPool.data());
  }
  // Bytes are input page bytes in both modes, so the two runs compare time for the same input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["held_per_input_byte"] = static_cast<double>(held) / static_cast<double>(page.size());
}

// range(0) 0 stops after building the Document. Any other value goes on to Markdown.
void BM_ReadHtml(benchmark::State& state) { runPage(state, benchPage(), state.range(0) != 0); }
BENCHMARK(BM_ReadHtml)->Arg(0)->Arg(1)->ArgName("to_markdown")->Unit(benchmark::kMillisecond);

// range(0): megabytes of "<a".
void BM_ReadHtmlUnclosedTags(benchmark::State& state) {
  std::string page;
  // 500,000 repeats of two bytes give 1,000,000 bytes per unit of range(0). The 2 MB run should
  // take about twice the time of the 1 MB run.
  for (int64_t i = 0; i < state.range(0) * 500000; ++i) page += "<a";
  runPage(state, page, false);
}
BENCHMARK(BM_ReadHtmlUnclosedTags)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravlin
