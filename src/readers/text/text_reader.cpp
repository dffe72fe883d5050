// Plain text: one forward pass over the lines, found with memchr. Each line
// goes to the builder whole; the builder splits it into words and spaces.
#include "readers/text/text_reader.h"

#include <cstring>

#include "core/check.h"
#include "core/utf.h"
#include "document/builder.h"
#include "document/bulk_text.h"
#include "platform/helpers.h"
#include "readers/text/byte_order_mark.h"
#include "readers/text/text_encoding.h"

namespace ravlin {

namespace {

constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "If the file is text in a legacy encoding, convert it to UTF-8 first — for example with `iconv -f "
    "windows-1252 -t utf-8` — and run ravlin on the result. If it is not text, select its actual format with "
    "--from.",
}};

Report invalidUtf8Report() {
  Report r;
  r.code = "text.invalid-utf8";
  r.title = "THE INPUT IS NOT VALID UTF-8";
  r.problem =
      "This file contains bytes that are not valid UTF-8, so I cannot treat it as plain text. It may be in a "
      "legacy encoding such as Latin-1 or Windows-1252, or it may not be a text file at all.";
  r.consequence = "The conversion stopped and no output file was created.";
  r.directions = kInvalidUtf8Directions;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

// Only spaces and TABs: a form feed or a CR left inside the line is content.
bool isBlankLine(const char* p, const char* end) {
  for (; p != end; ++p) {
    if (*p != ' ' && *p != '\t') return false;
  }
  return true;
}

// The end of the line's content before `lineEnd` (its LF or the input's
// end): every trailing CR goes, so CR LF and CR CR LF endings leave no
// space.
const char* contentEnd(const char* p, const char* lineEnd) {
  while (lineEnd != p && lineEnd[-1] == '\r') --lineEnd;
  return lineEnd;
}

// Reads the lines from `p`, which begins a line outside any paragraph,
// until a blank line ends at or past `stopAt`, or until the input ends;
// `*stopped` is then where the next line begins (the end).
template <class Sink>
Status readLines(Sink& sink, const char* p, const char* const end, const char* stopAt, const char** stopped) {
  bool open = false;
  bool first = false;
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = contentEnd(p, lf != nullptr ? lf : end);
    if (isBlankLine(p, lineEnd)) {
      if (open) {
        sink.closeParagraph();
        open = false;
      }
      if (lf != nullptr && lf + 1 >= stopAt) {
        *stopped = lf + 1;
        return kOk;
      }
    } else {
      if (!open) {
        RV_TRY(sink.openParagraph());
        open = true;
        first = true;
      }
      RV_TRY(sink.line(std::string_view(p, static_cast<size_t>(lineEnd - p)), first));
      first = false;
    }
    if (lf == nullptr) break;
    p = lf + 1;
  }
  if (open) sink.closeParagraph();
  *stopped = end;
  return kOk;
}

// Builds the paragraphs on the builder's own path.
struct ParagraphSink {
  DocumentBuilder* builder;
  uint32_t paragraph = kNone;
  // The line being added, how far a read that stopped got, in the whole input.
  std::string_view reached;
  std::string_view text;

  Status openParagraph() {
    RV_TRY_ASSIGN(paragraph, openLeaf(*builder, BlockKind::paragraph, 0));
    return kOk;
  }
  Status line(std::string_view text, bool first) {
    // Skipped after a line that ended in white space: its space node
    // already separates the lines.
    reached = text;
    if (!first) RV_TRY(appendSoftBreak(*builder));
    return appendText(*builder, text);
  }
  void closeParagraph() { closeBlock(*builder, paragraph); }
};

// --- the text in pieces

// The text is cut into pieces after blank lines, where no paragraph is
// open, each read twice on a thread of its own: once to count what its
// paragraphs add, once to write them into room the builder reserved for
// every piece. A piece the builder cannot take in bulk (a limit, say) is
// read on the builder's own path, which meets the limit where a read from
// the start does.

constexpr uint32_t kMaxPieces = 64;
// How far past a cut point a blank line is looked for.
constexpr size_t kCutReach = size_t{64} << 10;

struct CountSink {
  BulkTextSize* size;
  TextRunState run = TextRunState::boundary;

  Status openParagraph() {
    countParagraph(*size);
    run = TextRunState::boundary;
    return kOk;
  }
  Status line(std::string_view text, bool first) {
    countParagraphLine(*size, run, text, first);
    return kOk;
  }
  static void closeParagraph() {}
};

struct WriteSink {
  BulkTextWriter* writer;
  const char* end;  // the input's

  Status openParagraph() {
    writer->openParagraph();
    return kOk;
  }
  Status line(std::string_view text, bool first) {
    writer->line(text, end, first);
    return kOk;
  }
  void closeParagraph() { writer->closeParagraph(); }
};

struct TextPiece {
  const char* start = nullptr;
  const char* stopAt = nullptr;  // the next piece's start, or the end
  const char* stopped = nullptr;
  BulkPart bulk;
};

struct TextSplit {
  Document* doc;
  const char* end;
  TextPiece* pieces;
};

void countPieceTask(void* context, size_t index) {
  const TextSplit& split = *static_cast<const TextSplit*>(context);
  TextPiece& piece = split.pieces[index];
  CountSink sink{&piece.bulk.size};
  (void)readLines(sink, piece.start, split.end, piece.stopAt, &piece.stopped);
}

void writePieceTask(void* context, size_t index) {
  const TextSplit& split = *static_cast<const TextSplit*>(context);
  TextPiece& piece = split.pieces[index];
  BulkPart& bulk = piece.bulk;
  BulkTextWriter writer(*split.doc, bulk);
  WriteSink sink{&writer, split.end};
  const char* stopped = nullptr;
  (void)readLines(sink, piece.start, split.end, piece.stopAt, &stopped);
  RV_CHECK(stopped == piece.stopped);
  bulk.written = true;
  bulk.lastText = writer.lastText();
}

// Past the first blank line after `cut` (the start of the line after it),
// within reach; null when there is none.
const char* cutAfterBlankLine(const char* cut, const char* end) {
  const char* reach = static_cast<size_t>(end - cut) > kCutReach ? cut + kCutReach : end;
  const char* p = static_cast<const char*>(std::memchr(cut, '\n', static_cast<size_t>(end - cut)));
  while (p != nullptr && p < reach) {
    ++p;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) return nullptr;
    if (isBlankLine(p, contentEnd(p, lf))) return lf + 1;
    p = lf;
  }
  return nullptr;
}

// A limit met part way: how far the read got says what the whole input
// needs. It got to the line being added, or into it as far as the text
// the builder refused.
ReadPoint lineReached(const void* sink, const char* refused) {
  const auto& own = *static_cast<const ParagraphSink*>(sink);
  const auto line = static_cast<uint64_t>(own.reached.data() - own.text.data());
  return progressInto(own.text, line, line + own.reached.size(), refused);
}

Status readInPieces(DocumentBuilder& builder, Arena& arena, ParagraphSink& own, const char* begin,
                    const char* end, const TextSplit& model, const BulkReadSplit& split) {
  TextPiece pieces[kMaxPieces];
  const uint32_t wanted = split.pieces < kMaxPieces ? split.pieces : kMaxPieces;
  const auto length = static_cast<uint64_t>(end - begin);
  size_t count = 0;
  pieces[0].start = begin;
  for (uint32_t j = 1; j < wanted; ++j) {
    const char* cut = begin + length * j / wanted;
    if (cut <= pieces[count].start) continue;
    const char* next = cutAfterBlankLine(cut, end);
    if (next == nullptr || next == end) continue;
    if (next <= pieces[count].start) continue;
    pieces[count].stopAt = next;
    pieces[++count].start = next;
  }
  pieces[count++].stopAt = end;
  const char* at = begin;
  if (count == 1) return readLines(own, at, end, end, &at);

  TextSplit work = model;
  work.pieces = pieces;
  runTasks(count, split.maxHelpers, countPieceTask, &work);
  size_t next = 0;
  while (at != end) {
    while (pieces[next].stopAt <= at) ++next;
    // Every piece begins where the one before it stops: all of them from
    // `next` on chain.
    BulkPart* parts[kMaxPieces];
    for (size_t k = next; k < count; ++k) parts[k - next] = &pieces[k].bulk;
    TextSplit chain = work;
    chain.pieces = pieces + next;
    if (writeBulkParts(builder, arena, BulkTextShape::paragraphs, parts, count - next, writePieceTask, &chain,
                       split.maxHelpers, split.minSlicedCommit)) {
      return kOk;
    }
    // The builder's own path, to the end of the piece.
    RV_TRY(readLines(own, at, end, pieces[next].stopAt, &at));
  }
  return kOk;
}

}  // namespace

Status readText(ReaderInput& input) { return readTextSplit(input, defaultBulkReadSplit()); }

Status readTextSplit(ReaderInput& input, const BulkReadSplit& split) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.builder != nullptr && input.collector != nullptr);
  const std::string_view text = textWithoutByteOrderMark(input.source.bytes);
  RV_TRY(requireUtf8Text(*input.collector, input.source.bytes, text, invalidUtf8Report()));
  if (text.empty()) return kOk;

  DocumentBuilder& builder = *input.builder;
  const char* at = text.data();
  const char* const end = at + text.size();
  ParagraphSink own{&builder};
  own.reached = text.substr(0, 0);
  own.text = text;
  const ReadProgressScope progress(builder, {lineReached, &own, text.size()});
  return text.size() >= split.minBytes && split.pieces > 1 && input.arena != nullptr &&
                 (split.maxHelpers == 0 || idleCores() > 0)
             ? readInPieces(builder, *input.arena, own, at, end, TextSplit{builder.document, end, nullptr}, split)
             : readLines(own, at, end, end, &at);
}

}  // namespace ravlin
