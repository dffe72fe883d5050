// Runs a text markup reader over a memory input and writes the tree it
// built in one line, for table-driven tests of the reStructuredText and
// AsciiDoc readers.
//
// Blocks: "p{...}" paragraph, "{...}" plain, "h2{...}" heading,
// "code[lang]`text`" (LF shown as \n), "ul[...]", "ol@3[...]" (start),
// "li[...]", "div.class[...]", "quote[...]", "hr". Inlines: words as they
// are, " " a space node, "/" a soft break, "<b>x</b>" strong, "<i>x</i>"
// emphasis, "<code>x</code>" code, "<a url>x</a>" link, "<img url>x</img>"
// image. Siblings are joined by a space.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"
#include "document/seal.h"
#include "document/validate.h"
#include "platform/allocator.h"

namespace ravlin::testing {

using ReadFunction = Status (*)(ReaderInput&);

struct MarkupRun {
  MarkupRun(ReadFunction read, std::string text, const Limits& lim = Limits{},
            const Allocator& backing = generalAllocator(), std::string_view name = "doc")
      : read(read), bytes(std::move(text)), arena(backing), doc(arena), collector(arena, 4, 16384) {
    limits = lim;
    initDocumentBuilder(*builder, arena, doc, limits);
    input.arena = &arena;
    input.builder = builder.get();
    input.collector = &collector;
    input.limits = limits;
    input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
  }
  Status run() { return read(input); }

  // Seals and validates; the view is kept for tree().
  bool valid() {
    auto sealed = sealDocument(*builder);
    if (!sealed.ok()) return false;
    view = *sealed;
    sealedOk = true;
    return validateDocument(view, limits).ok();
  }

  // The top-level blocks, after valid().
  std::string tree() const;
  // The reader's metadata entries as "key=value", in the order set;
  // before valid(), which sorts them.
  std::vector<std::string> metadata() const;
  // The report codes with their counts: "code x2" when the count is not 1.
  std::vector<std::string> reports() const;

  ReadFunction read;
  std::string bytes;
  Limits limits;
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
  DocumentView view;
  bool sealedOk = false;
};

// Reads `text`, expects success and a valid tree, and returns tree().
std::string readTree(ReadFunction read, const std::string& text);

struct TreeCase {
  std::string input;
  std::string tree;
};
// readTree of each case's input must be its tree.
void expectTrees(ReadFunction read, const std::vector<TreeCase>& cases);

// Reads `text` with the N-th allocation failing, for N = 0, 1, ... until a
// read succeeds: each failed read must end with OutOfMemory and give every
// block back.
void expectOutOfMemoryAtEveryAllocation(ReadFunction read, const std::string& text);

}  // namespace ravlin::testing
