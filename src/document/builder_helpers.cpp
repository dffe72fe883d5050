// Whole leaves, lists, images, metadata and notes: the builder operations
// that many readers share, built on the core operations.
#include "document/builder.h"

namespace ravlin {

Result<uint32_t> addCodeBlock(DocumentBuilder& b, std::string_view info, std::string_view text) {
  RV_CHECK(!b.inLeaf);
  RV_CHECK(!topLevelClosed(b));
  if (!info.empty()) {
    std::string_view classes[1] = {info};
    RV_TRY(setAttributes(b, AttributesInput{{}, classes, {}}));
  }
  RV_TRY_ASSIGN(TextRef ref, storeText(b, text));
  RV_TRY_ASSIGN(uint32_t payload, pushNodeRecord(b, b.document->codeTexts, ref));
  return appendBlockNode(b, BlockKind::code_block, payload, 1);
}

Result<uint32_t> addTextLeaf(DocumentBuilder& b, BlockKind kind, uint32_t payload) {
  RV_CHECK(blockKindRow(kind).category == BlockCategory::textLeaf);
  RV_CHECK(!b.inLeaf);
  RV_CHECK(!topLevelClosed(b));
  return appendBlockNode(b, kind, payload, 1);
}

Status addInlineCode(DocumentBuilder& b, std::string_view text) {
  RV_CHECK(b.inLeaf);
  RV_TRY_ASSIGN(TextRef ref, storeText(b, text));
  RV_TRY_ASSIGN(uint32_t payload, pushNodeRecord(b, b.document->codeTexts, ref));
  RV_TRY(appendInlineNode(b, InlineKind::code, payload, 1));
  b.textRun = TextRunState::boundary;
  return kOk;
}

Result<uint32_t> openList(DocumentBuilder& b, const ListStyle& style) {
  RV_CHECK(!b.inLeaf);
  RV_TRY_ASSIGN(uint32_t payload, pushNodeRecord(b, b.document->listStyles, style));
  return openBlock(b, BlockKind::list, payload);
}

Result<uint32_t> openImage(DocumentBuilder& b, std::string_view url, std::string_view title) {
  RV_CHECK(b.inLeaf);
  RV_TRY_ASSIGN(uint32_t target, addLinkTarget(b, url, title));
  // Appending the image inline binds the target to a medium of that name.
  return openInline(b, InlineKind::image, target);
}

Status setMetadata(DocumentBuilder& b, std::string_view key, std::string_view value) {
  Document& doc = *b.document;
  RV_TRY_ASSIGN(TextRef keyRef, storeText(b, key));
  RV_TRY_ASSIGN(TextRef valueRef, storeText(b, value));
  if (b.count.on) return kOk;
  RV_TRY_ASSIGN(uint32_t span, pushRecord(doc.textSpans, valueRef));
  RV_TRY_ASSIGN(uint32_t valueIndex, pushRecord(doc.metadataValues, MetadataValue{span, MetadataValueTag::string}));
  // Pending entries end up in Document.metadataEntries, so the same bound holds.
  if (!listHasRoom(doc.metadataEntries.size(), b.pendingMetadata.size() + 1)) return Error::LimitExceeded;
  return pushRecord(b.pendingMetadata, MetadataEntry{keyRef, valueIndex}).status();
}

namespace {

// The notes reserved, those counted past a tree limit too.
uint64_t reservedNotes(const DocumentBuilder& b) { return b.document->blockRanges.size() + b.count.notes; }

}  // namespace

Result<uint32_t> reserveNote(DocumentBuilder& b) {
  if (b.count.on) [[unlikely]] {
    // Counted notes are numbered on from the stored ones.
    if (reservedNotes(b) >= kNone - 1) return Error::LimitExceeded;
    const auto note = static_cast<uint32_t>(reservedNotes(b));
    ++b.count.notes;
    return note;
  }
  return pushRecord(b.document->blockRanges, BlockRange{});
}

Status appendNoteRef(DocumentBuilder& b, uint32_t note) {
  RV_CHECK(note < reservedNotes(b));
  RV_CHECK(b.inLeaf);
  RV_TRY(appendInlineNode(b, InlineKind::note, note, 1));
  b.textRun = TextRunState::boundary;
  return kOk;
}

void beginNoteBody(DocumentBuilder& b, uint32_t note) {
  Document& doc = *b.document;
  RV_CHECK(note < reservedNotes(b));
  RV_CHECK(b.blockDepth == 0 && !b.inLeaf);
  RV_CHECK(b.openNoteBody == kNone);
  uint32_t blockCount = doc.blocks.size();
  if (!b.rootEndSet) {
    b.rootEnd = blockCount;
    b.rootEndSet = true;
  }
  if (!b.count.on) doc.blockRanges[note] = BlockRange{blockCount, 0};
  b.openNoteBody = note;
}

void endNoteBody(DocumentBuilder& b, uint32_t note) {
  Document& doc = *b.document;
  RV_CHECK(b.blockDepth == 0 && !b.inLeaf);
  RV_CHECK(b.openNoteBody == note);
  // A body begun before the count has its stored blocks.
  if (note < doc.blockRanges.size()) {
    BlockRange& body = doc.blockRanges[note];
    body.count = doc.blocks.size() - body.first;
  }
  b.openNoteBody = kNone;
}

}  // namespace ravlin
