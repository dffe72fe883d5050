// Checks the reStructuredText and AsciiDoc reader tests share, on the
// reader run of reader_run.h and the tree text of tree_text.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/reader_input.h"
#include "support/reader_run.h"

namespace ravlin::testing {

using ReadFunction = Status (*)(ReaderInput&);

struct TreeCase {
  std::string input;
  std::string tree;
};

// Reads `text` as "doc", expects success, and returns the checked tree.
std::string readTree(ReadFunction read, const std::string& text);
// readTree of each case's input must be its tree.
void expectTrees(ReadFunction read, const std::vector<TreeCase>& cases);

// The info string of every code block ("" for none) and the start of every
// list, in document order: what the tree text leaves out.
std::vector<std::string> codeLanguages(const Document& doc);
std::vector<int64_t> listStarts(const Document& doc);

// The reader's metadata entries as "key=value" in the order set; before
// tree(), which sorts them.
std::vector<std::string> metadata(const ReaderRun& run);
// The report codes, with " xN" when a group's count N is not 1.
std::vector<std::string> reportCounts(const ReaderRun& run);

// Reads `text` with the N-th allocation failing, for N = 0, 1, ... until a
// read succeeds: each failed read must end with OutOfMemory and give every
// block back.
void expectOutOfMemoryAtEveryAllocation(ReadFunction read, const std::string& text);

}  // namespace ravlin::testing
