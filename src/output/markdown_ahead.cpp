// Paragraphs of plain words rendered ahead of the block walk. Rendering a
// paragraph's inlines is most of the writer's time on a large text, and a
// paragraph of words, spaces and soft breaks renders the same wherever and
// whenever it is rendered: nothing in it numbers a note, counts a loss or
// reads the line it lands on. So a window of such paragraphs is rendered
// on the calling thread and helpers at once, each share on a writer of its
// own, and the walk takes each paragraph's text from there; any other
// paragraph, or one whose share failed, the walk renders itself.
#include <new>

#include "core/check.h"
#include "output/markdown_writer.h"
#include "platform/helpers.h"

namespace ravlin {

namespace {

// Inlines per window: a few mebibytes of text held at once; and blocks per
// window, whatever they hold.
constexpr uint64_t kWindowInlines = uint64_t{1} << 19;
constexpr uint32_t kWindowBlocks = uint32_t{1} << 16;
constexpr uint32_t kShares = 8;

// Where a paragraph of the window was rendered.
struct AheadPlace {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint8_t share = 0;
  bool ready = false;
};

// One share of a window: its blocks, and a writer whose buffers come from
// an arena of its own over the writer's backing allocator.
struct AheadShare {
  explicit AheadShare(const Allocator& backing) : arena(backing) {}
  Arena arena;
  MarkdownWriter writer;
  ByteBuffer text;
  uint32_t first = 0;
  uint32_t end = 0;
  bool failed = false;
};

}  // namespace

struct ParagraphsAhead {
  uint32_t first = 0;  // the window's blocks
  uint32_t end = 0;
  AheadPlace* places = nullptr;  // one per block of the window
  uint32_t placeCapacity = 0;
  AheadShare* shares = nullptr;  // kShares of them
};

namespace {

bool isPlainParagraph(const Document& doc, uint32_t block) {
  if (doc.blocks.kind(block) != BlockKind::paragraph) return false;
  const InlineRange range = doc.blocks.inlines(block);
  const uint8_t* kinds = doc.inlines.kindColumn();
  for (uint32_t i = range.first; i < range.first + range.count; ++i) {
    if (kinds[i] > static_cast<uint8_t>(InlineKind::soft_break)) return false;
  }
  return true;
}

struct WindowWork {
  ParagraphsAhead* ahead;
  const Document* doc;
};

void renderShareTask(void* context, size_t index) {
  const WindowWork& work = *static_cast<const WindowWork*>(context);
  ParagraphsAhead& a = *work.ahead;
  AheadShare& share = a.shares[index];
  for (uint32_t b = share.first; b < share.end && !share.failed; ++b) {
    if (!isPlainParagraph(*work.doc, b)) continue;
    const size_t offset = share.text.size();
    if (!appendInlines(share.writer, work.doc->blocks.inlines(b), InlineRenderMode::multiline, share.text).ok()) {
      share.failed = true;
      break;
    }
    a.places[b - a.first] = AheadPlace{offset, static_cast<uint32_t>(share.text.size() - offset),
                                       static_cast<uint8_t>(index), true};
  }
}

void prepareShare(const MarkdownWriter& w, AheadShare& share) {
  MarkdownWriter& own = share.writer;
  bindHelperWriter(w, own, share.arena);
  own.closerStack = ByteBuffer(&share.arena);
  own.codeRun = ByteBuffer(&share.arena);
  own.scratch = ByteBuffer(&share.arena);
  share.text = ByteBuffer(&share.arena);
}

Status createAhead(MarkdownWriter& w) {
  void* memory = w.allocator->allocate(sizeof(ParagraphsAhead), alignof(ParagraphsAhead));
  if (memory == nullptr) return Error::OutOfMemory;
  auto* a = new (memory) ParagraphsAhead;
  w.ahead = a;
  a->shares = w.allocator->allocateArray<AheadShare>(kShares);
  if (a->shares == nullptr) return Error::OutOfMemory;
  for (uint32_t k = 0; k < kShares; ++k) new (&a->shares[k]) AheadShare(w.allocator->backing());
  for (uint32_t k = 0; k < kShares; ++k) prepareShare(w, a->shares[k]);
  return kOk;
}

// Renders the window of blocks from `block` on: the blocks up to the one
// whose paragraphs hold kWindowInlines inlines, or kWindowBlocks of them,
// shared out between the calling thread and helpers.
Status renderWindow(MarkdownWriter& w, uint32_t block) {
  ParagraphsAhead& a = *w.ahead;
  const Document& doc = *w.doc;
  const uint32_t blocks = doc.blocks.size();
  uint64_t inlines = 0;
  uint32_t end = block;
  while (end < blocks && inlines < kWindowInlines && end - block < kWindowBlocks) {
    if (doc.blocks.kind(end) == BlockKind::paragraph) inlines += doc.blocks.inlines(end).count;
    ++end;
  }
  a.first = block;
  a.end = block;
  const uint32_t count = end - block;
  if (count > a.placeCapacity) {
    if (a.places != nullptr) w.allocator->releaseBlock(a.places, size_t{a.placeCapacity} * sizeof(AheadPlace));
    a.placeCapacity = 0;
    a.places = w.allocator->allocateArray<AheadPlace>(count);
    if (a.places == nullptr) return Error::OutOfMemory;
    a.placeCapacity = count;
  }
  for (uint32_t k = 0; k < count; ++k) a.places[k] = AheadPlace{};
  a.end = end;
  // Shares of about as many inlines each.
  uint32_t at = block;
  uint64_t seen = 0;
  for (uint32_t k = 0; k < kShares; ++k) {
    AheadShare& share = a.shares[k];
    share.text.clear();
    share.failed = false;
    share.first = at;
    const uint64_t target = inlines * (k + 1) / kShares;
    while (at < end && (seen < target || k + 1 == kShares)) {
      if (doc.blocks.kind(at) == BlockKind::paragraph) seen += doc.blocks.inlines(at).count;
      ++at;
    }
    share.end = at;
  }
  WindowWork work{&a, &doc};
  runTasks(kShares, w.aheadHelpers, renderShareTask, &work);
  return kOk;
}

}  // namespace

Result<bool> takeParagraphAhead(MarkdownWriter& w, uint32_t block, std::string_view* text) {
  if (w.doc->inlines.size() < w.aheadMinInlines) return false;
  if (w.ahead == nullptr) RV_TRY(createAhead(w));
  ParagraphsAhead& a = *w.ahead;
  if (block < a.first || block >= a.end) {
    // Where every core is busy already, helpers would not start: the walk
    // renders the paragraphs itself, as it would without a window.
    if (w.aheadHelpers > 0 && idleCores() == 0) return false;
    RV_TRY(renderWindow(w, block));
  }
  const AheadPlace& place = a.places[block - a.first];
  if (!place.ready) return false;
  const AheadShare& share = a.shares[place.share];
  *text = std::string_view(share.text.data() + place.offset, place.length);
  return true;
}

void releaseParagraphsAhead(MarkdownWriter& w) {
  ParagraphsAhead* a = w.ahead;
  if (a == nullptr) return;
  if (a->places != nullptr) w.allocator->releaseBlock(a->places, size_t{a->placeCapacity} * sizeof(AheadPlace));
  if (a->shares != nullptr) {
    for (uint32_t k = 0; k < kShares; ++k) {
      AheadShare& share = a->shares[k];
      share.text.release();
      share.writer.closerStack.release();
      share.writer.codeRun.release();
      share.writer.scratch.release();
      share.~AheadShare();
    }
    w.allocator->releaseBlock(a->shares, kShares * sizeof(AheadShare));
  }
  a->~ParagraphsAhead();
  w.allocator->releaseBlock(a, sizeof(ParagraphsAhead));
  w.ahead = nullptr;
}

}  // namespace ravlin
