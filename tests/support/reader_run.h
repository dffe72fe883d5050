// One reader run for reader tests: a Document, its builder and a report
// collector under the given limits and allocator, the input as its format
// driver hands it over, and the finished tree in the text form of
// tree_text.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"

namespace ravlin::testing {

struct ReaderRun {
  explicit ReaderRun(const Limits& lim = Limits{}, const Allocator& backing = generalAllocator());

  // Keeps `text` in `bytes` and makes it the input, a memory source named
  // `name` (which must outlive the run).
  void useBytes(std::string text, std::string_view name);

  // Keeps `text` in `bytes` and calls `reader` with it as a memory source
  // named `name`.
  Status read(Status (*reader)(ReaderInput&), const std::string& text, const char* name);
  // The tree, after checking that everything opened was closed and that the
  // sealed Document validates.
  std::string tree();
  // The report codes, one per group, in order.
  std::vector<std::string> codes() const;

  std::string bytes;
  Limits limits;
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
};

// describeRead (read_dump.h) of a run.
std::string describeRead(const ReaderRun& run, Status status);

// Reads `data` (as a source named `name`) with `read` under an allocator
// failing at each allocation in turn, from the first to one past the last
// a clean read makes: every read must end out of memory, or leave exactly
// `want` (describeRead) where a failure fell on a path that gives up and
// leaves the work to another; and leave nothing allocated.
void expectEachAllocationFailureEndsAlike(const std::function<Status(ReaderInput&)>& read, const std::string& data,
                                          const char* name, const std::string& want);

// The bytes of tests/fixtures/`relative` (a gtest failure when unreadable).
std::string fixtureBytes(const std::string& relative);

// Reads `data` (as a source named `name`) with `reader` again and again,
// allocation 0, then 1, 2, ... and every later one failing, until a read
// succeeds: every failed read must end with OutOfMemory, never with a
// refusal or a silent skip, and leave nothing allocated (test failures
// otherwise). Returns the number of reads that failed first, or -1 when
// none of `most` reads succeeded. `facets` asks the reader for its facet
// rows.
int64_t readFailingEachAllocation(Status (*reader)(ReaderInput&), const std::string& data, const char* name,
                                  int64_t most = 5000, bool facets = false);

}  // namespace ravlin::testing
