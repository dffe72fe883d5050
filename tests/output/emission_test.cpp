#include "output/emission.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "document/builder.h"
#include "document/seal.h"
#include "output/stream_writer.h"
#include "support/failing_allocator.h"
#include "support/temp_dir.h"

namespace ravlin {
namespace {

// A sealed document of `paragraphs` paragraphs "word N", and optionally one
// note referenced twice.
struct Sealed {
  Arena arena;
  Document doc{arena};
  DocumentView view;

  explicit Sealed(int paragraphs, bool note = false) {
    DocumentBuilder b;
    initDocumentBuilder(b, arena, doc, Limits{});
    uint32_t noteIndex = kNone;
    if (note) noteIndex = *reserveNote(b);
    for (int i = 0; i < paragraphs; ++i) {
      uint32_t p = *openLeaf(b, BlockKind::paragraph, 0);
      EXPECT_TRUE(appendText(b, "word " + std::to_string(i)).ok());
      if (note) {
        EXPECT_TRUE(appendNoteRef(b, noteIndex).ok());
      }
      closeBlock(b, p);
    }
    if (note) {
      beginNoteBody(b, noteIndex);
      uint32_t p = *openLeaf(b, BlockKind::paragraph, 0);
      EXPECT_TRUE(appendText(b, "the note").ok());
      closeBlock(b, p);
      endNoteBody(b, noteIndex);
    }
    view = *sealDocument(b);
  }
};

std::string b3sum(const std::string& bytes) {
  testing::TempDir temp;
  temp.write("bytes", bytes);
  std::string path = temp / "bytes";
  FILE* p = popen(("b3sum --no-names " + path).c_str(), "r");
  char out[65] = {};
  EXPECT_EQ(std::fread(out, 1, 64, p), 64u);
  pclose(p);
  return std::string(out, 64);
}

struct Emitted {
  EmitResult result;
  std::string text;
  std::string reports;
};

Emitted emitMemory(Arena& arena, const DocumentView& view, uint64_t maxOutput) {
  ConversionSettings settings;
  settings.destination = OutputDestination::Memory;
  settings.output = "a.md";
  settings.limits.max_output_bytes = maxOutput;
  ReportCollector collector(arena, 4, 16);
  StagedArtifact staged;
  StreamState stream = StreamState::NotStream;
  Emitted e;
  e.result = emitArtifact(arena, posixFileSystem(), settings, "in.txt", "a.md", view, collector, &stream, nullptr, staged);
  e.text.assign(reinterpret_cast<const char*>(e.result.artifact.data()), e.result.artifact.size());
  auto finished = collector.finishReports();
  auto json = writeReportsJson(arena, finished->span());
  e.reports = std::string(*json);
  EXPECT_FALSE(staged.present);
  return e;
}

Emitted emitMemory(Sealed& s, uint64_t maxOutput) { return emitMemory(s.arena, s.view, maxOutput); }

TEST(Emission, MemoryArtifactDigestIsBlake3OfItsBytes) {
  for (int paragraphs : {0, 1, 3000}) {  // 3000 paragraphs pass the 4 KiB hashing buffer many times
    Sealed s(paragraphs, paragraphs == 1);
    Emitted e = emitMemory(s, 536870912);
    ASSERT_EQ(e.result.error, Error::None);
    EXPECT_EQ(std::string(e.result.digest, 64), b3sum(e.text));
    if (paragraphs == 0) {
      EXPECT_EQ(e.text, "");
    }
    if (paragraphs == 1) {
      EXPECT_EQ(e.text, "word 0[^1]\n\n[^1]: the note\n");
    }
  }
}

TEST(Emission, OutputLimitExactlyAtAndOnePast) {
  Sealed s(3000);
  Emitted full = emitMemory(s, 536870912);
  ASSERT_EQ(full.result.error, Error::None);
  const uint64_t size = full.text.size();
  Emitted at = emitMemory(s, size);
  EXPECT_EQ(at.result.error, Error::None);
  EXPECT_EQ(at.text, full.text);
  Emitted over = emitMemory(s, size - 1);
  EXPECT_EQ(over.result.error, Error::Failed);
  const std::string limit = std::to_string(size - 1);
  EXPECT_EQ(over.reports,
            R"([{"code":"core.output-too-large","consequence":"The conversion stopped before accepting another )"
            R"(output byte, and no artifact or manifest was published.","count":1,"directions":[{"command":)"
            R"(["ravlin","--limit","max_output_bytes=)" +
                std::to_string(2 * (size - 1)) + R"(","in.txt"],"explanation":)"
            R"("If an artifact this large is expected, retry with --limit max_output_bytes=)" +
                std::to_string(2 * (size - 1)) +
                R"( or a larger exact byte count. The converter may then hold or write up to that amount; )"
                R"(otherwise split or shrink the source document.","title":"Raise the limit if the output size )"
                R"(is expected"}],"exit_class":"limit","problem":"Emitting `a.md` reached max_output_bytes ()" +
                limit +
                R"() before the writer finished.","samples":[{"kind":"path","operation":"write the converted )"
                R"(artifact","path":"a.md"}],"severity":"error","title":"OUTPUT EXCEEDS THE SIZE LIMIT"}])");
}

// A caller's stream that takes `capacity` bytes in all and then fails.
struct LimitedStream {
  std::string got;
  size_t capacity;
  static Status write(void* ctx, const char* data, size_t size, size_t* accepted) {
    auto* self = static_cast<LimitedStream*>(ctx);
    size_t room = self->capacity - self->got.size();
    size_t n = size < room ? size : room;
    self->got.append(data, n);
    *accepted = n;
    return n == size ? kOk : Status(Error::WriteFailed);
  }
};

TEST(Emission, StreamStateTellsWhatTheCallerReceived) {
  struct Case {
    size_t capacity;
    StreamState state;
    Error error;
    const char* consequence;
  };
  const Case cases[] = {
      {SIZE_MAX, StreamState::Complete, Error::None, nullptr},
      {0, StreamState::NothingDelivered, Error::Failed, "The caller received no artifact bytes"},
      {100, StreamState::PrefixDelivered, Error::Failed, "The caller already received an incomplete byte prefix"},
  };
  for (const Case& c : cases) {
    Sealed s(3000);
    LimitedStream sink{{}, c.capacity};
    StreamWriter writer{LimitedStream::write, &sink};
    ConversionSettings settings;
    settings.destination = OutputDestination::Stream;
    settings.stream = &writer;
    ReportCollector collector(s.arena, 4, 16);
    StagedArtifact staged;
    StreamState stream = StreamState::NotStream;
    EmitResult r =
        emitArtifact(s.arena, posixFileSystem(), settings, "in.txt", "stdout", s.view, collector, &stream, nullptr, staged);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(stream, c.state);
    if (c.consequence != nullptr) {
      ASSERT_EQ(collector.groupCount(), 1u);
      EXPECT_EQ(collector.group(0).report.code, "core.writer-output-failed");
      EXPECT_EQ(collector.group(0).report.consequence.find(c.consequence), 0u);
    } else {
      EXPECT_EQ(std::string(r.digest, 64), b3sum(sink.got));
    }
  }
}

// Where the table of a SealedTable sits.
enum class TablePlace { top, quote, listItem };

// A paragraph, then a table whose first row has `wide` cells and whose
// `narrow` other rows one cell each: every row is padded to the first's
// width. The table may sit in a quote or in a list item (after its marker).
// With `longCells`, every third narrow row's cell is longer than a column
// is ever wide.
struct SealedTable {
  Arena arena;
  Document doc{arena};
  DocumentView view;

  SealedTable(uint32_t wide, int narrow, TablePlace place = TablePlace::top, bool longCells = false) {
    DocumentBuilder b;
    initDocumentBuilder(b, arena, doc, Limits{});
    uint32_t p = *openLeaf(b, BlockKind::paragraph, 0);
    EXPECT_TRUE(appendText(b, "before").ok());
    closeBlock(b, p);
    std::vector<uint32_t> containers;
    if (place == TablePlace::quote) containers.push_back(*openBlock(b, BlockKind::quote, 0));
    if (place == TablePlace::listItem) {
      containers.push_back(*openList(b, ListStyle{}));
      containers.push_back(*openBlock(b, BlockKind::list_item, 0));
    }
    std::vector<ColumnAlignment> alignments(wide, ColumnAlignment::default_);
    const uint32_t table = *openTable(b, alignments);
    const uint32_t head = *openBlock(b, BlockKind::table_head, 0);
    uint32_t row = *openBlock(b, BlockKind::table_row, 0);
    for (uint32_t i = 0; i < wide; ++i) EXPECT_TRUE(addTextCell(b, TableCellRecord{}, "h" + std::to_string(i)).ok());
    closeBlock(b, row);
    closeBlock(b, head);
    const uint32_t body = *openTableBody(b);
    for (int i = 0; i < narrow; ++i) {
      row = *openBlock(b, BlockKind::table_row, 0);
      const std::string text = longCells && i % 3 == 0 ? std::string(static_cast<size_t>(31 + i % 50), 'x')
                                                       : "cell " + std::to_string(i);
      EXPECT_TRUE(addTextCell(b, TableCellRecord{}, text).ok());
      closeBlock(b, row);
    }
    closeBlock(b, body);
    closeBlock(b, table);
    for (size_t i = containers.size(); i > 0; --i) closeBlock(b, containers[i - 1]);
    view = *sealDocument(b);
  }
};

struct Streamed {
  Error error;
  StreamState state;
  std::string got;
  std::string code;
};

Streamed emitStream(const DocumentView& view, Arena& arena, uint64_t maxOutput) {
  LimitedStream sink{{}, SIZE_MAX};
  StreamWriter writer{LimitedStream::write, &sink};
  ConversionSettings settings;
  settings.destination = OutputDestination::Stream;
  settings.stream = &writer;
  settings.limits.max_output_bytes = maxOutput;
  ReportCollector collector(arena, 4, 16);
  StagedArtifact staged;
  StreamState stream = StreamState::NotStream;
  EmitResult r = emitArtifact(arena, posixFileSystem(), settings, "in.txt", "stdout", view, collector, &stream, nullptr, staged);
  Streamed out{r.error, stream, sink.got, {}};
  if (collector.groupCount() == 1) out.code = std::string(collector.group(0).report.code);
  return out;
}

// The padded size of a table is known before its first row, prefixes and
// the blank line before it included: a table that passes the output limit
// stops there, with the limit's report, and none of its rows reaches the
// caller (a stream here, which would otherwise have received the rows up to
// the limit). One byte less than the whole output fails; exactly the whole
// output passes.
TEST(Emission, ATableOverTheOutputLimitStopsBeforeItsFirstRow) {
  const struct {
    TablePlace place;
    const char* start;
  } places[] = {{TablePlace::top, "before\n\n| h0       | h1  |"},
                {TablePlace::quote, "before\n\n> | h0       | h1  |"},
                {TablePlace::listItem, "before\n\n- | h0       | h1  |"}};
  for (const auto& place : places) {
    SealedTable s(40, 300, place.place);
    const Streamed full = emitStream(s.view, s.arena, 536870912);
    ASSERT_EQ(full.error, Error::None);
    ASSERT_GT(full.got.size(), 40000u);
    EXPECT_EQ(full.got.rfind(place.start, 0), 0u) << full.got.substr(0, 40);
    EXPECT_EQ(emitStream(s.view, s.arena, full.got.size()).got, full.got);
    const Streamed over = emitStream(s.view, s.arena, full.got.size() - 1);
    EXPECT_EQ(over.error, Error::Failed);
    EXPECT_EQ(over.code, "core.output-too-large");
    EXPECT_EQ(over.state, StreamState::NothingDelivered);
    EXPECT_EQ(over.got, "");
  }

  // Cells longer than their column make their rows longer, counted too.
  for (const auto& place : places) {
    SealedTable s(40, 300, place.place, true);
    const Streamed full = emitStream(s.view, s.arena, 536870912);
    ASSERT_EQ(full.error, Error::None);
    EXPECT_NE(full.got.find(std::string(80, 'x')), std::string::npos);
    EXPECT_EQ(emitStream(s.view, s.arena, full.got.size()).got, full.got);
    const Streamed over = emitStream(s.view, s.arena, full.got.size() - 1);
    EXPECT_EQ(over.code, "core.output-too-large");
    EXPECT_EQ(over.got, "");
  }

  // One row 100,000 cells wide widens 2,000 narrow ones to about 1.2 GB:
  // refused at once under the default limit of 512 MiB.
  SealedTable wide(100000, 2000);
  const Streamed refused = emitStream(wide.view, wide.arena, 536870912);
  EXPECT_EQ(refused.error, Error::Failed);
  EXPECT_EQ(refused.code, "core.output-too-large");
  EXPECT_EQ(refused.got, "");
}

// A memory artifact takes a large table's rows into a window of its bytes,
// padded in place; a stream takes them row by row. Both are the same bytes,
// and the output limit ends both alike: exactly the artifact's size passes,
// one byte less is the limit's report.
TEST(Emission, AMemoryTablePaddedInPlaceIsWhatAStreamReceives) {
  for (const TablePlace place : {TablePlace::top, TablePlace::quote, TablePlace::listItem}) {
    for (const bool longCells : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(place)) + (longCells ? " long cells" : ""));
      SealedTable s(3, 20000, place, longCells);  // some 400 KB
      const Streamed streamed = emitStream(s.view, s.arena, 536870912);
      ASSERT_EQ(streamed.error, Error::None);
      const Emitted full = emitMemory(s.arena, s.view, 536870912);
      ASSERT_EQ(full.result.error, Error::None);
      EXPECT_TRUE(full.text == streamed.got);
      const Emitted at = emitMemory(s.arena, s.view, full.text.size());
      EXPECT_EQ(at.result.error, Error::None);
      EXPECT_TRUE(at.text == full.text);
      const Emitted over = emitMemory(s.arena, s.view, full.text.size() - 1);
      EXPECT_EQ(over.result.error, Error::Failed);
      EXPECT_TRUE(over.result.artifact.empty());
      EXPECT_NE(over.reports.find(R"("code":"core.output-too-large")"), std::string::npos);
      EXPECT_NE(over.reports.find("reached max_output_bytes (" + std::to_string(full.text.size() - 1) + ")"),
                std::string::npos);
    }
  }
}

// Out of memory at any allocation, the window's growth of the artifact
// included, ends the emission as OutOfMemory with no report and nothing
// left allocated; once memory suffices the artifact is the stream's bytes.
TEST(Emission, OutOfMemoryAroundAMemoryTablesWindowEndsAlike) {
  SealedTable s(3, 20000, TablePlace::listItem, true);
  const Streamed streamed = emitStream(s.view, s.arena, 536870912);
  ASSERT_EQ(streamed.error, Error::None);
  bool succeeded = false;
  int failures = 0;
  for (int64_t failAt = 0; !succeeded; ++failAt) {
    ASSERT_LT(failAt, 1000);
    testing::FailingAllocator failing(failAt);
    {
      Arena arena(failing.allocator());
      ConversionSettings settings;
      settings.destination = OutputDestination::Memory;
      settings.output = "a.md";
      ReportCollector collector(s.arena, 4, 16);
      StagedArtifact staged;
      StreamState stream = StreamState::NotStream;
      const EmitResult r =
          emitArtifact(arena, posixFileSystem(), settings, "in.txt", "a.md", s.view, collector, &stream, nullptr, staged);
      succeeded = r.error == Error::None;
      if (succeeded) {
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(r.artifact.data()), r.artifact.size()) ==
                    streamed.got);
      } else {
        EXPECT_EQ(r.error, Error::OutOfMemory) << failAt;
        EXPECT_EQ(collector.groupCount(), 0u) << failAt;
        ++failures;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
  }
  EXPECT_GT(failures, 3);
}

TEST(Emission, PathOutputIsStagedAndAMissingDirectoryIsReported) {
  namespace fs = std::filesystem;
  testing::TempDir temp;
  fs::path dir = temp.path();
  Sealed s(10);
  FileSystem files = posixFileSystem();
  for (bool missing : {false, true}) {
    std::string out = (dir / (missing ? "nope/a.md" : "a.md")).string();
    ConversionSettings settings;
    settings.destination = OutputDestination::Path;
    settings.output = out;
    ReportCollector collector(s.arena, 4, 16);
    StagedArtifact staged;
    StreamState stream = StreamState::NotStream;
    EmitResult r = emitArtifact(s.arena, files, settings, "in.txt", "a.md", s.view, collector, &stream, nullptr, staged);
    if (missing) {
      EXPECT_EQ(r.error, Error::Failed);
      EXPECT_FALSE(staged.present);
      EXPECT_EQ(collector.group(0).report.code, "core.file-operation-failed");
      EXPECT_NE(collector.group(0).report.problem.find("stage the output file"), std::string_view::npos);
    } else {
      ASSERT_EQ(r.error, Error::None);
      ASSERT_TRUE(staged.present);
      EXPECT_TRUE(r.artifact.empty());
      EXPECT_FALSE(fs::exists(out));  // staged under a temporary name until publication
      discardStagedFile(files, staged.file);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
  }
}

}  // namespace
}  // namespace ravlin
