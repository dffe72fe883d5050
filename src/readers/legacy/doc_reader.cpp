// The main text is read through the piece table one character at a time:
// characters gather as pending text, paragraph, cell and page marks end the
// paragraph they close, and field characters track HYPERLINK fields, whose
// result text becomes a link. A paragraph is opened when its first text is
// handed to the builder, as a heading when its style (found through the
// paragraph property pages at the position of its first character) is one,
// and as a list item when its properties put it in a list that shows a
// bullet or a number: Word counts the numbers, so they are counted here as
// the paragraphs come, and a list breaks where its numbers do.
//
// Memory: the compound file's tables and streams, the stylesheet and the
// text buffers live in a scratch arena released when the reader returns.
#include "readers/legacy/doc_reader.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "containers/compound_file.h"
#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/legacy/doc_format.h"
#include "readers/legacy/doc_lists.h"
#include "readers/legacy/legacy_container.h"
#include "readers/legacy/legacy_text.h"
#include "readers/field_instruction.h"
#include "readers/text/windows1252.h"

namespace ravlin {

namespace {

constexpr std::string_view kPlugin = "orvex.ravlin.doc";
constexpr uint32_t kFieldLevels = 32;
// Pending text goes to the builder at each paragraph's end, and also once it
// holds this much, so that a paragraph that never ends is not held whole.
// The builder merges a word cut there with its rest.
constexpr size_t kFlushBytes = size_t{1} << 20;

// --- reports

constexpr Direction kCheckFile[] = {{
    "Check the file",
    "Open the file in Word or LibreOffice to verify it is intact, and check the detected format.",
}};
constexpr Direction kReexport[] = {{
    "Re-export the file",
    "Re-save the document from Word or LibreOffice and convert the fresh copy, or export it as .docx.",
}};
constexpr Direction kDecrypt[] = {{
    "Decrypt it first",
    "Open the document in Word with its password, save an unencrypted copy, and convert that.",
}};
constexpr Direction kStylesViaDocx[] = {{
    "Convert via .docx",
    "Open the file in Word and save as .docx; the DOCX reader resolves heading styles in full.",
}};
constexpr Direction kTablesViaDocx[] = {{
    "Convert via .docx",
    "Open the file in Word and save as .docx; the DOCX reader keeps tables as tables.",
}};
constexpr Direction kNotesViaDocx[] = {{
    "Convert via .docx",
    "Open the file in Word and save as .docx; the DOCX reader keeps footnotes.",
}};
constexpr Direction kKeepObjects[] = {{
    "Keep the source",
    "The objects exist only in the source file; keep it alongside the Markdown.",
}};
constexpr Direction kKeepComments[] = {{
    "Keep the source",
    "The comments exist only in the source file; keep it alongside the Markdown.",
}};
constexpr Direction kKeepRevisions[] = {{
    "Keep the source",
    "The deleted text exists only in the source file; review the tracked changes in Word or LibreOffice.",
}};
constexpr Direction kKeepHidden[] = {{
    "Keep the source",
    "The hidden text exists only in the source file; show it in Word or LibreOffice to review it.",
}};
constexpr Direction kKeepStories[] = {{
    "Keep the source",
    "Those texts exist only in the source file; keep it alongside the Markdown.",
}};
constexpr Direction kListsViaDocx[] = {{
    "Convert via .docx",
    "Open the file in Word and save as .docx; the DOCX reader keeps lists as lists.",
}};
constexpr Direction kKeepNumbering[] = {{
    "Keep the source",
    "Keep the source document if the exact numbering matters.",
}};
constexpr Direction kNothingToDo[] = {{
    "Nothing to do",
    "This is inherent to the target format.",
}};

constexpr std::string_view kStreams[] = {"WordDocument"};
constexpr std::string_view kTableStreams[] = {"1Table", "0Table"};  // the FIB says which
constexpr LegacyContainerTexts kContainer = {
    "doc.not-a-compound-file",
    "NOT A READABLE WORD FILE",
    kCheckFile,
    kStreams,
    "doc.missing-word-stream",
    "THE WORD DOCUMENT STREAM IS MISSING",
    "The compound file opens but has no readable WordDocument stream, so it is not a Word document.",
    kReexport,
    kTableStreams};

constexpr LegacyLossTexts kStylesOmitted = {
    "doc.styles-omitted", "PARAGRAPH STYLES COULD NOT BE RESOLVED",
    "This document carries no readable stylesheet, so heading styles cannot be identified.",
    "Headings appear as plain paragraphs in the output.", kStylesViaDocx, Severity::Note, LossGrade::Structural};
constexpr LegacyLossTexts kTablesFlattened = {
    "doc.tables-flattened", "TABLE CELLS BECAME PARAGRAPHS",
    "The document places text in tables, and this reader does not reconstruct the legacy table grid.",
    "Each table cell appears as its own paragraph.", kTablesViaDocx, Severity::Note, LossGrade::Structural};
constexpr LegacyLossTexts kListsFlattened = {
    "doc.lists-flattened", "LIST MARKERS DROPPED",
    "Some paragraphs belong to lists this reader could not resolve: the list definitions, or the paragraph "
    "properties that name them, are damaged.",
    "Those paragraphs appear as plain paragraphs, without their bullets or numbers.", kListsViaDocx,
    Severity::Warning, LossGrade::Structural};
constexpr LegacyLossTexts kListNumbersSimplified = {
    "doc.list-numbers-simplified", "LIST NUMBERS SIMPLIFIED",
    "Some list numbers have a form Markdown cannot show: a list item's number with the numbers of the levels "
    "above (1.2) or text around it, a number in a scheme other than digits, letters and Roman numerals, or a "
    "bullet on a heading.",
    "Those list items show only their own number, numbers in other schemes are written in digits, and headings "
    "show no bullet.",
    kKeepNumbering, Severity::Note, LossGrade::Presentation};
constexpr LegacyLossTexts kObjectsDropped = {
    "doc.embedded-objects-dropped", "EMBEDDED PICTURES AND OBJECTS DROPPED",
    "The text stream marks embedded pictures or OLE objects, which this reader does not extract.",
    "Those objects are absent from the output.", kKeepObjects, Severity::Note, LossGrade::Dropped};
constexpr LegacyLossTexts kPageBreaksDropped = {
    "doc.page-breaks-dropped", "PAGE BREAKS HAVE NO MARKDOWN FORM",
    "The document contains explicit page breaks, and Markdown has no page model.",
    "The text flows continuously in the output.", kNothingToDo, Severity::Note, LossGrade::Dropped};
constexpr LegacyLossTexts kNotesDropped = {
    "doc.notes-dropped", "FOOTNOTES AND ENDNOTES DROPPED",
    "The document has footnotes or endnotes, and this reader reads only the main text.",
    "The note texts and their reference marks are absent from the output.", kNotesViaDocx, Severity::Warning,
    LossGrade::Dropped};
constexpr LegacyLossTexts kCommentsDropped = {
    "doc.comments-dropped", "COMMENTS DROPPED", "The document has comments, and this reader reads only the main text.",
    "The comments are absent from the output.", kKeepComments, Severity::Warning, LossGrade::Dropped};

constexpr LegacyLossTexts kDeletionsDropped = {
    "doc.tracked-deletions-dropped", "TRACKED DELETIONS DROPPED",
    "This document contains tracked-change deletions.",
    "Every tracked change was accepted: inserted text is kept and deleted text is absent from the output.", kKeepRevisions, Severity::Warning, LossGrade::Dropped};
constexpr LegacyLossTexts kHiddenDropped = {
    "doc.hidden-text-dropped", "HIDDEN TEXT DROPPED",
    "This document contains text formatted as hidden, which Word shows only on request.",
    "The hidden text is absent from the output.", kKeepHidden, Severity::Warning, LossGrade::Dropped};
constexpr LegacyLossTexts kHeadersDropped = {
    "doc.headers-dropped", "HEADERS AND FOOTERS DROPPED",
    "The document has headers or footers, and this reader reads only the main text.",
    "The header and footer texts are absent from the output.", kKeepStories, Severity::Warning, LossGrade::Dropped};
constexpr LegacyLossTexts kTextBoxesDropped = {
    "doc.text-boxes-dropped", "TEXT BOXES DROPPED",
    "The document has text boxes, and this reader reads only the main text.",
    "The text-box content is absent from the output.", kKeepStories, Severity::Warning, LossGrade::Dropped};

// --- the character pass

// One list level open in the tree.
struct OpenListLevel {
  uint32_t list = kNone;
  uint32_t item = kNone;
  bool itemOpen = false;
  uint32_t stream = kNone;  // kNone for a level the document skipped
  DocMarker marker = DocMarker::none;
  ListNumberStyle style = ListNumberStyle::decimal;
  ListDelimiter delimiter = ListDelimiter::period;
  int64_t next = 0;  // the number its next item must have to join it
};

// The Word paragraph being read, once its properties were looked up. A
// page break inside it ends the reader's paragraph, not Word's: the text
// after it is the same paragraph (its run ends where the first part's
// does) and continues the same list item.
struct WordParagraph {
  bool known = false;
  uint32_t end = 0;
  std::optional<uint16_t> istd;
  std::optional<DocListItem> item;
  bool unresolved = false;  // names a list that cannot be found
  bool placed = false;      // its first part is in the tree
};

struct DocReader {
  DocReader(ReaderInput& in, Arena& scratch, const DocStylesheet& s, std::span<const DocListReference> sl,
            DocLists& l, std::span<const DocDroppedRun> d)
      : input(in),
        b(*in.builder),
        styles(s),
        styleLists(sl),
        lists(l),
        dropped(d),
        pending(&scratch),
        instruction(&scratch),
        label(&scratch) {}

  ReaderInput& input;
  DocumentBuilder& b;
  const DocStylesheet& styles;
  std::span<const DocListReference> styleLists;  // per style index
  DocLists& lists;
  std::span<const DocDroppedRun> dropped;  // deleted and hidden runs, sorted
  const DocDroppedRun* counted = nullptr;  // the dropped run counted last
  ByteBuffer pending;      // text not yet given to the builder
  ByteBuffer instruction;  // the outermost field's instruction
  ByteBuffer label;        // a numbered heading's number
  uint64_t paragraphStart = 0;
  bool paragraphStartSet = false;
  uint32_t leaf = kNone;
  bool leafOpen = false;
  uint32_t link = kNone;
  bool linkOpen = false;
  // Field nesting and, per level, whether the field is still in its
  // instruction (before its separator); levels past 32 share the last flag.
  uint32_t depth = 0;
  bool inInstruction[kFieldLevels] = {};
  // A high surrogate waiting for its low half, and where it stood.
  uint32_t highSurrogate = 0;
  uint64_t highPosition = 0;
  size_t styleRun = 0;  // the bin-table run of the last paragraph's properties
  WordParagraph paragraph;
  std::span<const uint8_t> lastGrpprl;  // the property modifiers read last, and their list
  DocListReference lastList;
  OpenListLevel listLevels[kDocListLevels];
  uint32_t listDepth = 0;
  uint32_t cells = 0;
  uint32_t pageBreaks = 0;
  uint32_t objects = 0;
  uint32_t noteMarks = 0;
  uint32_t commentMarks = 0;
  uint32_t deletions = 0;
  uint32_t hidden = 0;
  uint32_t unresolvedItems = 0;
  uint32_t simplifiedItems = 0;

  bool& innermostFlag() { return inInstruction[std::min(depth, kFieldLevels) - 1]; }
};

// Looks up the properties of the paragraph that starts at the paragraph
// start, unless they are those of the Word paragraph being read; a new
// one's list item is counted, shown or not.
Status enterParagraph(DocReader& r) {
  if (!r.styles.propertiesUsable()) {
    r.paragraph = WordParagraph{};
    return kOk;
  }
  const std::optional<DocParagraphProperties> properties =
      findParagraphProperties(r.styles, r.paragraphStartSet ? r.paragraphStart : 0, &r.styleRun);
  if (properties && r.paragraph.known && properties->end == r.paragraph.end) return kOk;
  r.paragraph = WordParagraph{};
  if (!properties) return kOk;
  r.paragraph.known = true;
  r.paragraph.end = properties->end;
  r.paragraph.istd = properties->istd;
  // Paragraphs alike share one PAPX in their page: read each once.
  if (properties->grpprl.data() != r.lastGrpprl.data() || properties->grpprl.size() != r.lastGrpprl.size()) {
    r.lastGrpprl = properties->grpprl;
    r.lastList = readDocListReference(properties->grpprl);
  }
  DocListReference list = r.lastList;
  if (properties->istd < r.styleLists.size()) list = list.over(r.styleLists[properties->istd]);
  // 0 is no list; so are 0x7FF and the negative values, which Word uses to
  // take a paragraph out of the list its style gives.
  constexpr uint16_t kLastListFormat = 0x7FE;
  if (!list.ilfo || *list.ilfo == 0 || *list.ilfo > kLastListFormat) return kOk;
  RV_TRY_ASSIGN(r.paragraph.item, r.lists.next(*list.ilfo, list.ilvl.value_or(0)));
  r.paragraph.unresolved = !r.paragraph.item.has_value();
  return kOk;
}

void closeListLevel(DocReader& r) {
  OpenListLevel& level = r.listLevels[--r.listDepth];
  if (level.itemOpen) closeBlock(r.b, level.item);
  closeBlock(r.b, level.list);
  level = OpenListLevel{};
}

void closeListsTo(DocReader& r, uint32_t depth) {
  while (r.listDepth > depth) closeListLevel(r);
}

// Opens the list item of `item`: the lists above its level stay, a list at
// its level goes on when the item continues it (same numbering, marker and
// next number), and the levels the document skips get an unnumbered list
// with one empty item each.
Status placeListItem(DocReader& r, const DocListItem& item) {
  const uint32_t level = item.level;
  const DocListLevel& format = item.format;
  const bool numbered = format.marker == DocMarker::number;
  closeListsTo(r, level + 1);
  if (r.listDepth == level + 1) {
    const OpenListLevel& top = r.listLevels[level];
    const bool continues = top.stream == item.stream && top.marker == format.marker &&
                           (!numbered || (top.style == format.style && top.delimiter == format.delimiter &&
                                          top.next == item.number));
    if (!continues) closeListLevel(r);
  }
  while (r.listDepth <= level) {
    const uint32_t k = r.listDepth;
    OpenListLevel open;
    ListStyle style;
    if (k == level) {
      open.stream = item.stream;
      open.marker = format.marker;
      if (numbered) {
        style.kind = ListKind::ordered;
        style.start = item.number;
        style.style = open.style = format.style;
        style.delimiter = open.delimiter = format.delimiter;
      }
    }
    RV_TRY_ASSIGN(open.list, openList(r.b, style));
    if (k < level) {
      RV_TRY_ASSIGN(open.item, openBlock(r.b, BlockKind::list_item, 0));
      open.itemOpen = true;
    }
    r.listLevels[r.listDepth++] = open;
  }
  OpenListLevel& top = r.listLevels[level];
  if (top.itemOpen) closeBlock(r.b, top.item);
  top.itemOpen = false;
  RV_TRY_ASSIGN(top.item, openBlock(r.b, BlockKind::list_item, 0));
  top.itemOpen = true;
  top.next = item.number + 1;
  return kOk;
}

Status openParagraph(DocReader& r) {
  if (r.leafOpen) return kOk;
  RV_TRY(enterParagraph(r));
  WordParagraph& paragraph = r.paragraph;
  const std::optional<uint16_t> istd = paragraph.istd;
  const bool known = istd.has_value() && *istd < r.styles.levels.size();
  const uint8_t level = known ? r.styles.levels[*istd] : 0;
  const DocListItem* item = paragraph.item ? &*paragraph.item : nullptr;
  const bool marked = item != nullptr && item->format.marker != DocMarker::none;
  const bool first = !paragraph.placed;
  if (first) {
    if (level != 0 || !marked) {
      closeListsTo(r, 0);
      if (paragraph.unresolved) r.unresolvedItems = addSaturating(r.unresolvedItems, 1u);
    } else {
      RV_TRY(placeListItem(r, *item));
      if (item->format.simplified) r.simplifiedItems = addSaturating(r.simplifiedItems, 1u);
    }
    paragraph.placed = true;
  }
  if (level != 0) {
    RV_TRY_ASSIGN(r.leaf, openHeading(r.b, std::min<uint8_t>(level, 6)));
  } else {
    // A list item's text is plain, so that its list stays tight.
    RV_TRY_ASSIGN(r.leaf, openLeaf(r.b, r.listDepth > 0 ? BlockKind::plain : BlockKind::paragraph, 0));
  }
  r.leafOpen = true;
  // The default style (istd 0) says nothing worth a facet.
  if (known && *istd >= 1 && !r.styles.names[*istd].empty()) {
    StyleInput style;
    style.name = r.styles.names[*istd];
    RV_TRY(attachStyle(r.b, r.leaf, style));
  }
  if (level != 0) {
    ProvenanceInput provenance;
    provenance.plugin = kPlugin;
    provenance.member = "WordDocument";
    provenance.byte_start = static_cast<int64_t>(r.paragraphStart);
    RV_TRY(attachProvenance(r.b, r.leaf, provenance));
  }
  // A numbered heading keeps its number as text, as Word shows it (2.1).
  if (level != 0 && marked && first) {
    r.label.clear();
    RV_TRY_ASSIGN(const bool exact, r.lists.appendLabel(*item, r.label));
    if (!exact) r.simplifiedItems = addSaturating(r.simplifiedItems, 1u);
    if (!r.label.empty()) {
      // Word follows the number with a tab, a space or only the layout's
      // gap: a space stands for each.
      if (r.label.back() != ' ') RV_TRY(r.label.push(' '));
      RV_TRY(appendText(r.b, r.label.view()));
    }
  }
  return kOk;
}

Status flushText(DocReader& r) {
  if (r.pending.empty()) return kOk;
  RV_TRY(openParagraph(r));
  RV_TRY(appendText(r.b, r.pending.view()));
  r.pending.clear();
  return kOk;
}

void closeLink(DocReader& r) {
  if (!r.linkOpen) return;
  closeInline(r.b, r.link);
  r.linkOpen = false;
}

Status endParagraph(DocReader& r) {
  RV_TRY(flushText(r));
  closeLink(r);
  if (r.leafOpen) {
    closeBlock(r.b, r.leaf);
    r.leafOpen = false;
  } else if (r.paragraphStartSet) {
    // An empty paragraph makes no node, but its number counts.
    RV_TRY(enterParagraph(r));
  }
  r.paragraphStartSet = false;
  return kOk;
}

void beginField(DocReader& r) {
  if (r.depth == 0) r.instruction.clear();
  if (r.depth < kFieldLevels) r.inInstruction[r.depth] = true;
  r.depth = addSaturating(r.depth, 1u);
}

Status endField(DocReader& r) {
  if (r.depth == 0) return kOk;
  --r.depth;
  if (r.depth == 0 && r.linkOpen) {
    RV_TRY(flushText(r));
    closeLink(r);
  }
  return kOk;
}

Status separateField(DocReader& r) {
  if (r.depth < 1 || r.depth > kFieldLevels) return kOk;
  r.inInstruction[r.depth - 1] = false;
  if (r.depth != 1) return kOk;
  HyperlinkInstruction link;
  if (!parseHyperlinkInstruction(r.instruction.view(), link)) return kOk;
  RV_TRY(flushText(r));
  // A field that never ended leaves its link open: links do not nest.
  closeLink(r);
  RV_TRY(openParagraph(r));
  ByteBuffer target(r.instruction.arena());
  RV_TRY(appendHyperlinkTarget(target, link));
  RV_TRY_ASSIGN(const uint32_t index, addLinkTarget(r.b, target.view(), {}));
  target.release();
  RV_TRY_ASSIGN(r.link, openInline(r.b, InlineKind::link, index));
  r.linkOpen = true;
  return kOk;
}

Status appendCodePoint(DocReader& r, uint32_t codePoint) {
  char bytes[4];
  RV_TRY(r.pending.append(bytes, encodeUtf8(codePoint, bytes)));
  if (r.pending.size() >= kFlushBytes) return flushText(r);
  return kOk;
}

// One character of the main text at stream position `position`.
Status handleChar(DocReader& r, uint32_t c, uint64_t position) {
  if (!r.leafOpen && !r.paragraphStartSet) {
    r.paragraphStart = position;
    r.paragraphStartSet = true;
  }
  if (r.depth > 0 && r.innermostFlag()) {
    switch (c) {
      case 0x15:
        return endField(r);
      case 0x14:
        return separateField(r);
      case 0x13:
        beginField(r);
        return kOk;
      default:
        if (r.depth == 1 && c >= 0x20 && c <= 0x7F) return r.instruction.push(static_cast<char>(c));
        return kOk;
    }
  }
  if (c >= 32) return appendCodePoint(r, c);
  switch (c) {
    case 13:
      return endParagraph(r);
    case 7:
      r.cells = addSaturating(r.cells, 1u);
      return endParagraph(r);
    case 12:
      r.pageBreaks = addSaturating(r.pageBreaks, 1u);
      return endParagraph(r);
    case 11:
      RV_TRY(flushText(r));
      if (r.leafOpen) RV_TRY(appendHardBreak(r.b));
      return kOk;
    case 9:
      return r.pending.push(' ');
    case 30:
      return r.pending.push('-');
    case 1:
    case 8:
      r.objects = addSaturating(r.objects, 1u);
      return kOk;
    case 2:
      r.noteMarks = addSaturating(r.noteMarks, 1u);
      return kOk;
    case 5:
      r.commentMarks = addSaturating(r.commentMarks, 1u);
      return kOk;
    case 19:
      beginField(r);
      return kOk;
    case 20:
      return separateField(r);
    case 21:
      return endField(r);
    default:
      return kOk;
  }
}

// A high surrogate whose low half never came stands for U+FFFD.
Status flushSurrogate(DocReader& r) {
  if (r.highSurrogate == 0) return kOk;
  r.highSurrogate = 0;
  return handleChar(r, 0xFFFD, r.highPosition);
}

// One UTF-16 code unit of a 16-bit piece: pairs are joined (an emoji is one
// character), unpaired halves become U+FFFD.
Status handleUnit(DocReader& r, uint16_t unit, uint64_t position) {
  if (unit >= 0xDC00 && unit <= 0xDFFF && r.highSurrogate != 0) {
    const uint32_t c = 0x10000 + ((r.highSurrogate - 0xD800) << 10) + (unit - 0xDC00u);
    r.highSurrogate = 0;
    return handleChar(r, c, r.highPosition);
  }
  RV_TRY(flushSurrogate(r));
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    r.highSurrogate = unit;
    r.highPosition = position;
    return kOk;
  }
  return handleChar(r, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit, position);
}

// Most characters are text, outside any field instruction: runs of them go
// to the pending text in one step, as handleChar would put them there one
// by one. A run stops at a control character (and, in 16-bit pieces, at a
// surrogate, which handleUnit pairs), and after a bounded length, so that
// the pending text is flushed as often as character by character.
constexpr uint64_t kRunChars = kFlushBytes / 4;

bool inInstruction(DocReader& r) { return r.depth > 0 && r.innermostFlag(); }

void startRun(DocReader& r, uint64_t position) {
  if (!r.leafOpen && !r.paragraphStartSet) {
    r.paragraphStart = position;
    r.paragraphStartSet = true;
  }
}

Status afterRun(DocReader& r) { return r.pending.size() >= kFlushBytes ? flushText(r) : kOk; }

Status readBytes(DocReader& r, const uint8_t* at, uint64_t chars, uint64_t offset) {
  RV_TRY(flushSurrogate(r));
  for (uint64_t i = 0; i < chars;) {
    if (at[i] >= 0x20 && !inInstruction(r)) {
      const uint64_t limit = std::min(chars, i + kRunChars);
      uint64_t end = i + 1;
      while (end < limit && at[end] >= 0x20) ++end;
      startRun(r, offset + i);
      RV_TRY(appendWindows1252(r.pending, std::span<const uint8_t>(at + i, static_cast<size_t>(end - i))));
      RV_TRY(afterRun(r));
      i = end;
      continue;
    }
    RV_TRY(handleChar(r, windows1252CodePoint(at[i]), offset + i));
    ++i;
  }
  return kOk;
}

uint16_t unitAt(const uint8_t* at, uint64_t i) { return static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)); }
bool plainUnit(uint16_t unit) { return unit >= 0x20 && (unit < 0xD800 || unit > 0xDFFF); }

// The first unit from `i` on (below `limit`) that plainUnit refuses, or
// `limit`. Eight units at a time where the machine allows: text is most of a
// document.
uint64_t plainRunEnd(const uint8_t* at, uint64_t i, uint64_t limit) {
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i space = _mm_set1_epi16(static_cast<short>(0x8020));  // 0x20, flipped
  const __m128i halfMask = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i half = _mm_set1_epi16(static_cast<short>(0xD800));
  while (limit - i >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
    // Flipping the top bit turns the unsigned order into the signed one.
    const __m128i control = _mm_cmplt_epi16(_mm_xor_si128(v, flip), space);
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, halfMask), half);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, surrogate)));
    if (stops != 0) return i + static_cast<unsigned>(__builtin_ctz(stops)) / 2;
    i += 8;
  }
#endif
  while (i < limit && plainUnit(unitAt(at, i))) ++i;
  return i;
}

// Units [i, end), all plain, as UTF-8 at `out`; returns the end of what it
// wrote. Eight ASCII units at a time where the machine allows.
char* encodePlainUnits(const uint8_t* at, uint64_t i, uint64_t end, char* out) {
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
#endif
  while (i < end) {
#if defined(__SSE2__)
    if (end - i >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        out += 8;
        i += 8;
        continue;
      }
    }
#endif
    const uint16_t unit = unitAt(at, i++);
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
    } else {
      out += encodeUtf8(unit, out);
    }
  }
  return out;
}

Status readUnits(DocReader& r, const uint8_t* at, uint64_t chars, uint64_t offset) {
  for (uint64_t i = 0; i < chars;) {
    if (r.highSurrogate == 0 && plainUnit(unitAt(at, i)) && !inInstruction(r)) {
      const uint64_t end = plainRunEnd(at, i + 1, std::min(chars, i + kRunChars));
      startRun(r, offset + 2 * i);
      // Three UTF-8 bytes at most for a unit that is no surrogate.
      RV_TRY(r.pending.reserve(r.pending.size() + 3 * (end - i)));
      char* const first = r.pending.data() + r.pending.size();
      char* const out = encodePlainUnits(at, i, end, first);
      r.pending.commit(static_cast<size_t>(out - first));
      RV_TRY(afterRun(r));
      i = end;
      continue;
    }
    RV_TRY(handleUnit(r, unitAt(at, i), offset + 2 * i));
    ++i;
  }
  return kOk;
}

// The first `chars` characters of `piece`: runs of kept characters are
// read, dropped ones (deleted or hidden) counted once per run and skipped.
// Each step passes at least one character.
Status readPiece(DocReader& r, const DocPiece& piece, uint64_t chars, std::span<const uint8_t> text) {
  const uint64_t width = piece.compressed ? 1 : 2;
  const uint8_t* const at = text.data() + piece.offset;
  const DocDroppedRun* const last = r.dropped.data() + r.dropped.size();
  const DocDroppedRun* run =
      std::upper_bound(r.dropped.data(), last, piece.offset,
                       [](uint64_t position, const DocDroppedRun& d) { return position < d.end; });
  // The first character at or after stream position `position`.
  const auto charAt = [&](uint64_t position) { return std::min(chars, (position - piece.offset + width - 1) / width); };
  for (uint64_t k = 0; k < chars;) {
    const uint64_t position = piece.offset + width * k;
    while (run != last && run->end <= position) ++run;
    if (run != last && run->begin <= position) {
      if (r.counted != run) {
        r.counted = run;
        uint32_t& count = run->why == DocDropped::deleted ? r.deletions : r.hidden;
        count = addSaturating(count, 1u);
      }
      k = charAt(run->end);
      continue;
    }
    const uint64_t next = run == last ? chars : charAt(run->begin);
    if (piece.compressed) {
      RV_TRY(readBytes(r, at + k, next - k, position));
    } else {
      RV_TRY(readUnits(r, at + 2 * k, next - k, position));
    }
    k = next;
  }
  return kOk;
}

Status readText(DocReader& r, std::span<const DocPiece> pieces, uint32_t ccpText, std::span<const uint8_t> text) {
  uint64_t remaining = ccpText;
  for (const DocPiece& piece : pieces) {
    if (remaining == 0) break;
    const uint64_t chars = std::min(piece.chars, remaining);
    remaining -= chars;
    const uint64_t bytes = piece.compressed ? chars : 2 * chars;
    // A piece outside the stream is skipped; its characters still count.
    if (piece.offset > text.size() || bytes > text.size() - piece.offset) continue;
    RV_TRY(readPiece(r, piece, chars, text));
  }
  RV_TRY(flushSurrogate(r));
  RV_TRY(endParagraph(r));
  closeListsTo(r, 0);
  return kOk;
}

// The stories of a story table that hold text: its count, or one when a
// story length says there is text but the table cannot be read.
uint32_t storiesWithText(uint32_t ccp, std::span<const uint8_t> table, uint32_t fc, uint32_t lcb, uint32_t entryBytes,
                         uint32_t first, uint64_t base, const DocTextMap& map) {
  if (ccp == 0) return 0;
  return countDocStories(table, fc, lcb, entryBytes, first, base, ccp, map).value_or(1);
}

Status finish(DocReader& r, const DocFib& fib, std::span<const uint8_t> table, const DocTextMap& map) {
  ReaderInput& input = r.input;
  if (!r.styles.usable()) RV_TRY(reportLegacyLoss(input, kStylesOmitted, 1));
  if (r.cells != 0) RV_TRY(reportLegacyLoss(input, kTablesFlattened, r.cells));
  // Without the paragraph properties no paragraph can be placed in the
  // lists the document defines.
  const uint32_t unresolved =
      !r.styles.propertiesUsable() && r.lists.defined() ? std::max(r.unresolvedItems, 1u) : r.unresolvedItems;
  if (unresolved != 0) RV_TRY(reportLegacyLoss(input, kListsFlattened, unresolved));
  if (r.simplifiedItems != 0) RV_TRY(reportLegacyLoss(input, kListNumbersSimplified, r.simplifiedItems));
  if (r.objects != 0) RV_TRY(reportLegacyLoss(input, kObjectsDropped, r.objects));
  if (r.pageBreaks != 0) RV_TRY(reportLegacyLoss(input, kPageBreaksDropped, r.pageBreaks));
  // The stories after the main text are never read: say so, with the marks
  // that referred to them.
  if (fib.ccpFtn != 0 || fib.ccpEdn != 0) RV_TRY(reportLegacyLoss(input, kNotesDropped, std::max(r.noteMarks, 1u)));
  if (fib.ccpAtn != 0) RV_TRY(reportLegacyLoss(input, kCommentsDropped, std::max(r.commentMarks, 1u)));
  if (r.deletions != 0) RV_TRY(reportLegacyLoss(input, kDeletionsDropped, r.deletions));
  if (r.hidden != 0) RV_TRY(reportLegacyLoss(input, kHiddenDropped, r.hidden));
  // The stories follow the main text in this order; the first six header
  // stories are the note separators, never shown.
  constexpr uint32_t kSeparatorStories = 6;
  constexpr uint32_t kTextBoxEntryBytes = 22;
  const uint64_t headerBase = uint64_t{fib.ccpText} + fib.ccpFtn;
  const uint64_t boxBase = headerBase + fib.ccpHdd + fib.ccpAtn + fib.ccpEdn;
  const uint32_t headers =
      storiesWithText(fib.ccpHdd, table, fib.fcPlcfHdd, fib.lcbPlcfHdd, 0, kSeparatorStories, headerBase, map);
  if (headers != 0) RV_TRY(reportLegacyLoss(input, kHeadersDropped, headers));
  const uint32_t boxes = addSaturating(
      storiesWithText(fib.ccpTxbx, table, fib.fcPlcftxbxTxt, fib.lcbPlcftxbxTxt, kTextBoxEntryBytes, 0, boxBase, map),
      storiesWithText(fib.ccpHdrTxbx, table, fib.fcPlcfHdrtxbxTxt, fib.lcbPlcfHdrtxbxTxt, kTextBoxEntryBytes, 0,
                      boxBase + fib.ccpTxbx, map));
  if (boxes != 0) RV_TRY(reportLegacyLoss(input, kTextBoxesDropped, boxes));
  return kOk;
}

}  // namespace

Status readDoc(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  Arena scratch(input.arena->backing());
  RV_TRY_ASSIGN(LegacyMainStream main, openLegacyMainStream(input, scratch, kContainer));
  CompoundFile& file = main.file;
  const std::span<const uint8_t> text = main.bytes;
  if (text.size() < kDocFibBytes) return reportLegacyMissing(input, kContainer);
  const DocFib fib = readDocFib(text);
  if (fib.ident != kDocIdent) return reportLegacyMissing(input, kContainer);
  if (fib.encrypted()) {
    return reportLegacyFatal(input, "doc.encryption-refused", "THE DOCUMENT IS ENCRYPTED",
                             "The FIB marks this document as encrypted, and ravlin never attempts decryption.",
                             kDecrypt);
  }

  // Without its table stream the text still comes, through the FIB's own
  // text range; a limit met reading it stops the reader like any other.
  std::span<const uint8_t> table;
  if (const CompoundFileEntry* tableEntry = findCompoundStream(file.entries, kTableStreams[fib.tableIsOne() ? 0 : 1])) {
    Result<std::span<const uint8_t>> tableRead = readLegacyStream(input, file, scratch, *tableEntry);
    if (tableRead.ok()) {
      table = *tableRead;
    } else if (tableRead.error() != Error::Malformed) {
      return tableRead.error();
    }
  }
  Vec<DocPiece> pieces(&scratch);
  RV_TRY(parseDocPieceTable(fib, table, text.size(), pieces));
  DocStylesheet styles(&scratch);
  RV_TRY(parseDocStylesheet(fib, text, table, styles));

  Vec<uint8_t> hiddenStyles(&scratch);
  RV_TRY(parseDocHiddenStyles(fib, table, hiddenStyles));
  Vec<DocDroppedRun> dropped(&scratch);
  RV_TRY(parseDocDroppedRuns(fib, text, table, hiddenStyles.span(), dropped));

  Vec<DocListReference> styleLists(&scratch);
  RV_TRY(parseDocStyleLists(fib, table, styleLists));
  DocLists lists(&scratch);
  RV_TRY(lists.parse(fib, table));

  DocReader r(input, scratch, styles, styleLists.span(), lists, dropped.span());
  RV_TRY(readText(r, pieces.span(), fib.ccpText, text));
  DocTextMap map(pieces.span(), text, &scratch);
  RV_TRY(map.build());
  return finish(r, fib, table, map);
}

}  // namespace ravlin
