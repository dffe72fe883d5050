// One reader over bytes in memory, set up as the conversion driver sets a
// package reader up, with what the tests then ask of the tree it built.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_input.h"
#include "document/seal.h"
#include "document/validate.h"

namespace ravlin::testing {

// A committed fixture: tests/fixtures/<format>/<name>, whole; empty when
// it cannot be read.
inline std::string readFixture(std::string_view format, std::string_view name) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/" + std::string(format) + "/" +
                       std::string(name),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ReaderRun {
  using Read = Status (*)(ReaderInput&);

  ReaderRun(Read reader, const std::string& data, std::string_view name, const Limits& lim = Limits{},
            const Allocator& backing = generalAllocator())
      : read(reader), bytes(data), arena(backing), doc(arena), collector(arena, 4, 16384) {
    initDocumentBuilder(*builder, arena, doc, lim);
    input.arena = &arena;
    input.builder = builder.get();
    input.collector = &collector;
    input.limits = lim;
    input.source = InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, name);
  }
  Status run() { return read(input); }

  // Seals and validates what the reader built.
  bool valid() {
    auto view = sealDocument(*builder);
    return view.ok() && validateDocument(*view, input.limits).ok();
  }

  // The block nodes of `kind`, in order.
  std::vector<uint32_t> blocksOf(BlockKind kind) const {
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < doc.blocks.size(); ++i) {
      if (doc.blocks.kind(i) == kind) found.push_back(i);
    }
    return found;
  }
  size_t count(BlockKind kind) const { return blocksOf(kind).size(); }

  Read read;
  std::string bytes;
  Arena arena;
  Document doc;
  std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>();
  ReportCollector collector;
  ReaderInput input;
};

}  // namespace ravlin::testing
