// The generated 10 MB plain-text and CSV inputs the reader and stage
// benchmarks share (deterministic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"

namespace ravlin {

inline constexpr size_t kInputBytes = 10 * 1000 * 1000;

inline const char* const kWords[] = {"the",     "report",   "of",       "quarterly", "revenue", "and",     "a",
                              "growth",  "in",       "régions",  "naïve",     "data",    "to",      "for",
                              "markets", "analysis", "über",     "with",      "is",      "numbers", "2024",
                              "Zürich",  "on",       "customer", "service",   "€42",     "team",    "plan"};

// Paragraphs of 2 to 8 lines of about 70 bytes, a blank line between them.
inline std::string makeText() {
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
inline std::string makeCsv() {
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


inline const std::string& benchText() {
  static const std::string text = makeText();
  return text;
}
inline const std::string& benchCsv() {
  static const std::string csv = makeCsv();
  return csv;
}

// One reader's run over `input`: the arena, Document, builder, collector and
// reader input, bound together.
struct ReaderRun {
  ReaderRun(const std::string& input, const char* name, const Limits& limits)
      : doc(arena), builder(std::make_unique<DocumentBuilder>()), collector(arena, limits.max_report_samples,
                                                                              limits.max_reports_total) {
    initDocumentBuilder(*builder, arena, doc, limits);
    in.arena = &arena;
    in.builder = builder.get();
    in.collector = &collector;
    in.limits = limits;
    in.source = InputSource::memory({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, name);
  }
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder;  // two 16 KiB stacks: off the stack
  ReportCollector collector;
  ReaderInput in;
};

}  // namespace ravlin
