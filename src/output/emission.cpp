#include "output/emission.h"

#include <charconv>
#include <cstring>

#include "core/checked.h"
#include "core/display_text.h"
#include "core/limit_direction.h"
#include "output/markdown_writer.h"
#include "output/publication.h"
#include "output/stream_writer.h"
#include "platform/allocator.h"

namespace ravlin {

namespace {

// One drained write: the hashing stage's buffer and the pending bytes,
// handed on together so that the limit sees and refuses them whole.
struct Piece {
  const char* data;
  size_t size;
};

// The writer's lines gather in the hashing stage's buffer before they go
// on: 4 KiB for a stream, whose reader takes bytes as they come, 64 KiB
// otherwise, so that a file gets few large writes and the digest large
// updates (4 KiB at a time it runs at half speed).
constexpr size_t kStreamHashBufferBytes = 4096;
constexpr size_t kHashBufferBytes = 64 * 1024;
constexpr size_t kFileBufferBytes = 8192;
// From this much text on the in-memory artifact starts at the text's size.
constexpr size_t kSizedArtifactText = size_t{1} << 20;

struct DestinationStage {
  OutputDestination kind = OutputDestination::Memory;
  // memory
  ByteBuffer* memory = nullptr;
  bool memoryOutOfMemory = false;
  // In a cache's first use: see trimBeforeGrowth.
  BlockCache* firstUseCache = nullptr;
  // path: a buffered writer over the staged file
  const FileSystem* fs = nullptr;
  StagedFile* staged = nullptr;
  size_t fileBuffered = 0;
  char fileBuffer[kFileBufferBytes];
  // stream
  const StreamWriter* stream = nullptr;
  uint64_t delivered = 0;
};

// Blocks the writer gave back (rows padded into windows, paragraphs
// rendered ahead) never fit the pages of the artifact, which is one block
// of its own: in a process that converts once their pages go to the system
// before the artifact grows past them rather than add to its peak.
void trimBeforeGrowth(DestinationStage& d) {
  if (d.firstUseCache != nullptr) d.firstUseCache->trimAll();
}

Status flushFileBuffer(DestinationStage& d) {
  if (d.fileBuffered == 0) return kOk;
  size_t n = d.fileBuffered;
  d.fileBuffered = 0;
  return writeStagedFile(*d.fs, *d.staged, d.fileBuffer, n);
}

Status destinationWrite(DestinationStage& d, const Piece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Piece& p = pieces[i];
    if (p.size == 0) continue;
    switch (d.kind) {
      case OutputDestination::Memory:
        if (d.memory->size() + p.size > d.memory->capacity()) trimBeforeGrowth(d);
        if (!d.memory->append(p.data, p.size).ok()) {
          d.memoryOutOfMemory = true;
          return Error::WriteFailed;
        }
        break;
      case OutputDestination::Path:
        if (d.fileBuffered + p.size <= kFileBufferBytes) {
          std::memcpy(d.fileBuffer + d.fileBuffered, p.data, p.size);
          d.fileBuffered += p.size;
        } else {
          RV_TRY(flushFileBuffer(d));
          if (p.size >= kFileBufferBytes) {
            RV_TRY(writeStagedFile(*d.fs, *d.staged, p.data, p.size));
          } else {
            std::memcpy(d.fileBuffer, p.data, p.size);
            d.fileBuffered = p.size;
          }
        }
        break;
      case OutputDestination::Stream: {
        size_t accepted = 0;
        Status s = d.stream->writeFn(d.stream->context, p.data, p.size, &accepted);
        d.delivered = addSaturating<uint64_t>(d.delivered, accepted);
        if (!s.ok()) return s;
        break;
      }
    }
  }
  return kOk;
}

struct LimitStage {
  DestinationStage* next = nullptr;
  uint64_t limit = 0;
  uint64_t written = 0;
  bool overLimit = false;
};

Status limitDrain(LimitStage& l, const Piece* pieces, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += pieces[i].size;  // two pieces of at most SIZE_MAX/2 each
  if (l.limit - l.written < total) {
    l.overLimit = true;
    return Error::WriteFailed;
  }
  RV_TRY(destinationWrite(*l.next, pieces, count));
  l.written += total;
  return kOk;
}

struct HashStage {
  LimitStage* next = nullptr;
  // A memory destination keeps every byte, so its digest is taken once at
  // the end over the whole artifact: hashing 4 KiB at a time runs at half
  // the speed of one large update.
  bool digestAtEnd = false;
  Blake3Hasher hasher;
  size_t buffered = 0;
  size_t capacity = kStreamHashBufferBytes;
  char* buffer = nullptr;
};

Status hashDrain(HashStage& h, const char* data, size_t size) {
  const Piece pieces[2] = {{h.buffer, h.buffered}, {data, size}};
  RV_TRY(limitDrain(*h.next, pieces, 2));
  // The limit passes a write whole or not at all: every byte reached the
  // destination, so every byte goes into the digest.
  if (!h.digestAtEnd) {
    h.hasher.update(h.buffer, h.buffered);
    h.hasher.update(data, size);
  }
  h.buffered = 0;
  return kOk;
}

Status hashWrite(void* context, const char* data, size_t size) {
  auto& h = *static_cast<HashStage*>(context);
  if (h.buffered + size <= h.capacity) {
    std::memcpy(h.buffer + h.buffered, data, size);
    h.buffered += size;
    return kOk;
  }
  return hashDrain(h, data, size);
}

// What the limit would refuse when the bytes come, refused now: the bytes
// written, those buffered and those announced.
Status hashExpect(void* context, uint64_t size) {
  auto& h = *static_cast<HashStage*>(context);
  LimitStage& l = *h.next;
  const uint64_t room = l.limit - l.written;
  if (h.buffered > room || size > room - h.buffered) {
    l.overLimit = true;
    return Error::WriteFailed;
  }
  return kOk;
}

Status hashFlush(HashStage& h) { return h.buffered == 0 ? kOk : hashDrain(h, nullptr, 0); }

// A window into the memory destination: the bytes buffered go first, then
// the limit and the destination's growth are settled for the window's
// bytes at once, as one write of them would. A destination the digest
// follows as bytes go out (a file, a stream) offers none.
Status hashReserve(void* context, size_t size, char** window) {
  auto& h = *static_cast<HashStage*>(context);
  LimitStage& l = *h.next;
  DestinationStage& d = *l.next;
  if (!h.digestAtEnd || d.kind != OutputDestination::Memory) return kOk;
  RV_TRY(hashFlush(h));
  if (l.limit - l.written < size) {
    l.overLimit = true;
    return Error::WriteFailed;
  }
  ByteBuffer& memory = *d.memory;
  size_t wanted;
  if (!tryAdd(memory.size(), size, &wanted)) {
    d.memoryOutOfMemory = true;
    return Error::WriteFailed;
  }
  if (wanted > memory.capacity()) trimBeforeGrowth(d);
  if (!memory.reserve(wanted).ok()) {
    d.memoryOutOfMemory = true;
    return Error::WriteFailed;
  }
  *window = memory.data() + memory.size();
  memory.commit(size);
  l.written += size;
  return kOk;
}

Result<std::string_view> decimal(Arena& arena, uint64_t value) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  return copyText(arena, {digits, static_cast<size_t>(r.ptr - digits)});
}

struct Chain {
  DestinationStage destination;
  LimitStage limit;
  HashStage hash;
};

// Renders the whole artifact into the chain; the writer's state lives only
// for this call.
Status renderInto(Arena& arena, const DocumentView& view, ReportCollector& collector, const Limits& limits,
                  LoweringPlan* plan, HashStage& hash) {
  MarkdownWriter writer;
  const ByteSink sink{hashWrite, &hash, hashExpect, hashReserve};
  RV_TRY(initMarkdownWriter(writer, arena, view, sink, collector, limits, plan));
  Status s = renderDocument(writer);
  deinitMarkdownWriter(writer);
  return s;
}

Status countSkip(void* context, uint64_t size) {
  auto& bytes = *static_cast<uint64_t*>(context);
  bytes = addSaturating<uint64_t>(bytes, size);
  return kOk;
}

Status countWrite(void* context, const char*, size_t size) { return countSkip(context, size); }

// The bytes the whole artifact takes, written nowhere: the output limit a
// retry needs. The plan's rendered counts start over for it.
Result<uint64_t> measureArtifact(Arena& arena, const DocumentView& view, ReportCollector& collector,
                                 const Limits& limits, LoweringPlan& plan) {
  std::memset(plan.rendered, 0, sizeof plan.rendered);
  uint64_t bytes = 0;
  MarkdownWriter writer;
  const ByteSink sink{countWrite, &bytes, nullptr, nullptr, countSkip};
  RV_TRY(initMarkdownWriter(writer, arena, view, sink, collector, limits, &plan));
  Status s = renderDocument(writer);
  deinitMarkdownWriter(writer);
  RV_TRY(s);
  return bytes;
}

}  // namespace

Result<Report> reportWriterFailure(Arena& arena, std::string_view sourceName, std::string_view artifactName,
                                   const ConversionSettings& settings, bool overLimit, StreamState stream, Error error,
                                   uint64_t needed) {
  RV_TRY_ASSIGN(std::string_view name, displayText(arena, artifactName));
  Report r;
  r.hasLocation = true;
  r.location = Location::path(name, "write the converted artifact");
  r.count = 1;
  r.severity = Severity::Error;
  auto* direction = arena.allocateArray<Direction>(1);
  if (direction == nullptr) return Error::OutOfMemory;
  ByteBuffer problem(&arena);
  if (overLimit) {
    const uint64_t limit = settings.limits.max_output_bytes;
    const uint64_t suggestion = needed > limit ? needed : suggestedLimit(LimitId::max_output_bytes, limit);
    RV_TRY_ASSIGN(std::string_view limitText, decimal(arena, limit));
    RV_TRY(problem.append("Emitting `"));
    RV_TRY(problem.append(name));
    RV_TRY(problem.append("` reached max_output_bytes ("));
    RV_TRY(problem.append(limitText));
    RV_TRY(problem.append(") before the writer finished."));
    RV_TRY_ASSIGN(std::string_view source, displayText(arena, sourceName));
    RV_TRY_ASSIGN(r.directions,
                  limitRetryDirection(arena, LimitId::max_output_bytes, limit, suggestion,
                                      {"Raise the limit if the output size is expected",
                                       "If an artifact this large is expected, retry with --limit ",
                                       " or a larger exact byte count. The converter may then hold or write up to "
                                       "that amount; otherwise split or shrink the source document."},
                                      source));
    r.code = "core.output-too-large";
    r.title = "OUTPUT EXCEEDS THE SIZE LIMIT";
    r.consequence =
        "The conversion stopped before accepting another output byte, and no artifact or manifest was published.";
    r.exitClass = ExitClass::Limit;
  } else {
    RV_TRY(problem.append("The markdown writer stopped while emitting `"));
    RV_TRY(problem.append(name));
    RV_TRY(problem.append("` ("));
    RV_TRY(problem.append(errorName(error)));
    RV_TRY(problem.append(")."));
    r.code = "core.writer-output-failed";
    r.title = "THE WRITER COULD NOT FINISH THE OUTPUT";
    if (settings.destination == OutputDestination::Stream) {
      r.consequence = stream == StreamState::PrefixDelivered
                          ? "The caller already received an incomplete byte prefix. Discard that stream before "
                            "retrying; no completion manifest was published."
                          : "The caller received no artifact bytes, and no completion manifest was published.";
    } else {
      r.consequence = "The staged artifact was discarded, and no manifest was published.";
    }
    r.exitClass = ExitClass::Conversion;
    if (settings.destination == OutputDestination::Stream) {
      *direction = Direction{"Check the destination writer, then retry",
                             "For an API stream, ensure the supplied writer accepts writes and flushes. Plugin "
                             "authors should attach a specific diagnostic before returning WriteFailed."};
      r.directions = {direction, 1};
    } else {
      // A file that could not take the Markdown: the same advice as for any
      // other file operation that failed that way.
      r.directions = fileErrorDirections(error);
    }
  }
  r.problem = problem.view();
  return r;
}

EmitResult emitArtifact(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                        std::string_view sourceName, std::string_view artifactName, const DocumentView& view,
                        ReportCollector& collector, StreamState* stream, LoweringPlan* plan, StagedArtifact& staged) {
  EmitResult result;
  auto fail = [&](Status s) {
    result.error = s.ok() ? Error::Failed : s.error();
    return result;
  };
  auto addAndFail = [&](Result<Report> report) {
    if (!report.ok()) return fail(report.error());
    Status added = collector.addReport(*report);
    return fail(added.ok() ? Status(Error::Failed) : added);
  };

  // The chain is a few kilobytes of buffers: it lives in the arena, not on
  // the stack of a thread that readers may already have used deeply.
  auto* chain = static_cast<Chain*>(arena.allocate(sizeof(Chain), alignof(Chain)));
  if (chain == nullptr) return fail(Error::OutOfMemory);
  new (chain) Chain();
  ByteBuffer memory(&arena);
  DestinationStage& destination = chain->destination;
  destination.kind = settings.destination;

  // 1. Destination.
  switch (settings.destination) {
    case OutputDestination::Path: {
      auto created = createStagedFile(fs, settings.output);
      if (!created.ok()) {
        if (created.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
        return addAndFail(reportFileOperationFailed(arena, "stage the output file", settings.output,
                                                    created.error()));
      }
      staged.file = *created;
      staged.present = true;
      destination.fs = &fs;
      destination.staged = &staged.file;
      break;
    }
    case OutputDestination::Stream:
      RV_CHECK(settings.stream != nullptr);
      destination.stream = settings.stream;
      break;
    case OutputDestination::Memory: {
      destination.memory = &memory;
      destination.firstUseCache = settings.firstUseCache;
      // A large document's Markdown is about as long as its text: the
      // artifact starts at that size, so that it grows seldom and, in a
      // process that converts once, takes the pages its loaded input left
      // (see BlockCache), which are about as many.
      const size_t text = view.document->textPool.size();
      if (text >= kSizedArtifactText) {
        (void)memory.reserve(text < settings.limits.max_output_bytes ? text : settings.limits.max_output_bytes);
      }
      break;
    }
  }

  // 2. Chain.
  chain->limit.next = &destination;
  chain->limit.limit = settings.limits.max_output_bytes;
  chain->hash.next = &chain->limit;
  chain->hash.digestAtEnd = settings.destination == OutputDestination::Memory;
  chain->hash.capacity =
      settings.destination == OutputDestination::Stream ? kStreamHashBufferBytes : kHashBufferBytes;
  chain->hash.buffer = static_cast<char*>(arena.allocate(chain->hash.capacity, 1));
  if (chain->hash.buffer == nullptr) return fail(Error::OutOfMemory);

  // 3-6. Writer, body, note definitions.
  Status written = renderInto(arena, view, collector, settings.limits, plan, chain->hash);
  // 7. Plan and writer must agree on every degradation.
  if (written.ok() && plan != nullptr) RV_CHECK(countsAgree(*plan));
  // 8. Flush.
  if (written.ok()) written = hashFlush(chain->hash);
  if (!written.ok()) {
    // 10. Writer failure.
    StreamState state = StreamState::NotStream;
    if (settings.destination == OutputDestination::Stream) {
      state = destination.delivered > 0 ? StreamState::PrefixDelivered : StreamState::NothingDelivered;
    }
    if (stream != nullptr) *stream = state;
    if (written.error() == Error::OutOfMemory || destination.memoryOutOfMemory) return fail(Error::OutOfMemory);
    uint64_t needed = 0;
    if (chain->limit.overLimit && plan != nullptr) {
      Result<uint64_t> measured = measureArtifact(arena, view, collector, settings.limits, *plan);
      if (!measured.ok()) return fail(measured.error());
      needed = *measured;
    }
    return addAndFail(reportWriterFailure(arena, sourceName, artifactName, settings, chain->limit.overLimit, state,
                                          written.error(), needed));
  }
  if (settings.destination == OutputDestination::Path) {
    Status flushed = flushFileBuffer(destination);
    if (!flushed.ok()) {
      return addAndFail(reportFileOperationFailed(arena, "flush the output", artifactName, flushed.error()));
    }
  }

  // 9. Success.
  if (settings.destination == OutputDestination::Stream && stream != nullptr) *stream = StreamState::Complete;
  if (settings.destination == OutputDestination::Memory) {
    result.artifact = {reinterpret_cast<const uint8_t*>(memory.data()), memory.size()};
    blake3Hex(memory.data(), memory.size(), result.digest);
  } else {
    chain->hash.hasher.finishHex(result.digest);
  }
  return result;
}

}  // namespace ravlin
