#include "output/emission.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "document/builder.h"
#include "document/seal.h"
#include "output/stream_writer.h"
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

Emitted emitMemory(Sealed& s, uint64_t maxOutput) {
  ConversionSettings settings;
  settings.destination = OutputDestination::Memory;
  settings.output = "a.md";
  settings.limits.max_output_bytes = maxOutput;
  ReportCollector collector(s.arena, 4, 16);
  StagedArtifact staged;
  StreamState stream = StreamState::NotStream;
  Emitted e;
  e.result = emitArtifact(s.arena, posixFileSystem(), settings, "a.md", s.view, collector, &stream, nullptr, staged);
  e.text.assign(reinterpret_cast<const char*>(e.result.artifact.data()), e.result.artifact.size());
  auto finished = collector.finishReports();
  auto json = writeReportsJson(s.arena, finished->span());
  e.reports = std::string(*json);
  EXPECT_FALSE(staged.present);
  return e;
}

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
            R"(output byte, and no artifact or manifest was published.","count":1,"directions":[{"explanation":)"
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
        emitArtifact(s.arena, posixFileSystem(), settings, "stdout", s.view, collector, &stream, nullptr, staged);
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
    EmitResult r = emitArtifact(s.arena, files, settings, "a.md", s.view, collector, &stream, nullptr, staged);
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
