// One reader call over a document in memory, for reader tests: the arena,
// Document, builder and collector a conversion driver would lend it.
#pragma once

#include <memory>
#include <string>

#include "core/arena.h"
#include "core/limits.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"
#include "platform/allocator.h"

namespace ravlin::testing {

struct ReaderRun {
  explicit ReaderRun(std::string data, const Limits& limits = Limits{}, const Allocator& backing = generalAllocator(),
                     bool facets = false);

  // Seals and validates what the reader built.
  bool valid();
  // The root range as describeTree (support/tree_text.h) writes it.
  std::string tree() const;
  // "code xcount" of each report group, in order, space separated.
  std::string reportCodes() const;

  std::string bytes;  // the input, which the source views
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
};

// The bytes of tests/fixtures/`relative` (a gtest failure when unreadable).
std::string fixtureBytes(const std::string& relative);

// Calls `read` on `data` with the n-th allocation failing, for n = 0, 1, ...
// until a call succeeds, with and without preserve_facets: each failing call
// must end with OutOfMemory and leave no block allocated once its arena is
// gone (gtest failures name `data`'s `what` and n).
void expectOutOfMemoryAtEveryAllocation(Status (*read)(ReaderInput&), const std::string& data, const std::string& what);

}  // namespace ravlin::testing
