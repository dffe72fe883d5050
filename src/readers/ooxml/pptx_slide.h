// The PPTX slide walker: one pass over the pull parser's events of a slide
// part or a notes part, turned into builder calls through an explicit stack
// of open elements (no tree, no recursion), so that every end tag closes
// exactly what its start tag opened. Title placeholders become headings,
// text bodies paragraphs and nested lists, runs strong, emphasis and link
// inlines, DrawingML tables tables, pictures image inlines with their bytes
// registered as media, and each shape's position a layout row.
//
// readPptx sets one walker up per conversion and runs it once per part;
// everything a part needs lives in the part's scratch arena, which the
// caller releases after the part.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/opc.h"
#include "containers/package_parts.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/arena.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/reader_input.h"
#include "readers/ooxml/ooxml_media.h"
#include "readers/ooxml/ooxml_xml.h"

namespace ravlin {

// The walker's fixed stacks: reaching one is DepthLimitExceeded.
inline constexpr uint32_t kPptxMaxElements = 128;
inline constexpr uint32_t kPptxMaxListLevels = 16;
inline constexpr uint32_t kPptxMaxTables = 8;
// The level of a title placeholder's headings.
inline constexpr uint8_t kPptxTitleLevel = 2;

// The namespaces the walker tells apart. Each holds its ECMA-376
// transitional URI and its ISO 29500 strict one: a strict deck reads like
// any other.
enum class PptxNamespace : uint8_t {
  other = 0,
  presentation,   // PresentationML main
  drawing,        // DrawingML main
  relationships,  // officeDocument relationships (r:id, r:embed)
  compatibility,  // markup compatibility (mc:AlternateContent)
};
PptxNamespace classifyPptxNamespace(std::string_view uri);

// Whether a relationship type is that of a slide's notes part.
bool isNotesSlideRelationship(std::string_view type);

// The kind of an open element.
enum class PptxElementKind : uint8_t {
  other = 0,
  shape,  // sp, graphicFrame
  text_body,
  paragraph,
  run,
  text,  // a:t
  table,
  table_row,
  table_cell,
  // mc:AlternateContent: exactly one of its branches is walked.
  alternate_content,
};

inline constexpr uint32_t kPptxNoShape = UINT32_MAX;

struct PptxElementEntry {
  // Table, row and cell entries: the block they own.
  uint32_t node = 0;
  // The list levels open when the innermost text body, table, row or cell
  // around this entry (itself included) began: paragraphs below it open and
  // close lists above that depth only.
  uint32_t listBase = 0;
  // Table and row entries: their table's context.
  uint32_t table = 0;
  // The innermost shape entry at or around this one, kPptxNoShape for none.
  uint32_t shape = kPptxNoShape;
  // Shape entries: the position and size of the shape's first transform.
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  PptxElementKind kind = PptxElementKind::other;
  // The innermost table, row or cell kind at or around this entry (other
  // when none): where a block may open.
  PptxElementKind blockContext = PptxElementKind::other;
  // Shape entries.
  bool title = false;            // a title placeholder
  bool bodyPlaceholder = false;  // a body or content placeholder of a slide
  bool furniture = false;        // slide number, date, header or footer of a notes page
  bool layoutRecorded = false;
  bool layoutAttached = false;
  // alternate_content: walk the Fallback (else the first Choice), and
  // whether a branch was taken already.
  bool wantFallback = false;
  bool branchTaken = false;
};

struct PptxListLevel {
  uint32_t list = 0;
  uint32_t item = 0;
  bool itemOpen = false;
  bool ordered = false;
};

struct PptxTableContext {
  uint32_t rows = 0;
  uint32_t columns = 1;  // of the grid, at least 1
  uint32_t rowColumn = 0;  // grid columns the cells of the current row took
  uint32_t head = 0;
  uint32_t body = 0;
  bool headOpen = false;
  bool bodyOpen = false;
  bool header = false;  // the first row is a header row
  bool reported = false;
};

struct PptxRunStyle {
  std::string_view url;  // empty: no link
  bool bold = false;
  bool italic = false;
};

inline bool operator==(const PptxRunStyle& a, const PptxRunStyle& b) {
  return a.bold == b.bold && a.italic == b.italic && a.url == b.url;
}

// The paragraph that started last and has not ended. Its leaf opens at its
// first text or picture, so that an empty paragraph leaves no trace.
struct PptxParagraph {
  uint32_t leaf = 0;
  uint8_t level = 0;  // 0: no list item; else 1 to 9
  bool ordered = false;
  bool heading = false;
  bool pending = false;
  bool leafOpen = false;
};

// One part to walk.
struct PptxPart {
  std::string_view bytes;
  // The part's archive path.
  std::string_view path;
  // The part's relationships (picture and hyperlink targets), or null to
  // read them from beside `path` when a picture or link first asks: most
  // notes parts never do.
  const RelationshipList* relationships = nullptr;
  // The part's directory, the base of picture targets.
  std::string_view directory;
  uint32_t slideIndex = 0;  // the layout surface
  bool notes = false;
};

struct PptxSlideWalker {
  PptxSlideWalker() = default;
  PptxSlideWalker(const PptxSlideWalker&) = delete;
  PptxSlideWalker& operator=(const PptxSlideWalker&) = delete;

  ReaderInput* input = nullptr;
  DocumentBuilder* builder = nullptr;
  ZipArchive* archive = nullptr;
  // Pictures whose bytes could not be registered, over the conversion.
  FailedMedia* failedMedia = nullptr;
  // The parts the package names that its archive lacks, reported once each.
  MissingParts* missing = nullptr;
  // Pictures refused at a limit over the conversion, for the one report
  // that gives the limits that take them all.
  RefusedMedia refusedMedia;
  // One per conversion: the parts' look-ahead answers are keyed with it.
  HashSeed seed;

  // The part being walked.
  Arena* scratch = nullptr;
  XmlReader* reader = nullptr;
  PptxPart part;
  RelationshipList readRelationships;
  // The part ended early at an XML error, and what stopped it.
  bool broken = false;
  Error brokenBy = Error::None;
  // A start tag was read (a part without one is no XML document), and
  // whether the first was a slide's or notes part's root.
  bool rootSeen = false;
  bool partRoot = false;

  // One event read ahead and given back, with the offset its markup began
  // at; and the offset of the event returned last.
  XmlEvent pushedBack;
  uint64_t pushedBackStart = 0;
  bool hasPushedBack = false;
  uint64_t eventStart = 0;
  AlternateContentAnswers alternates;

  PptxElementEntry elements[kPptxMaxElements];
  uint32_t elementCount = 0;
  PptxListLevel lists[kPptxMaxListLevels];
  uint32_t listDepth = 0;
  PptxTableContext tables[kPptxMaxTables];
  uint32_t tableCount = 0;

  PptxParagraph paragraph;
  PptxRunStyle wanted;
  PptxRunStyle open;
  // The open style's inlines, outermost first: link, strong, emphasis.
  uint32_t openInlines[3] = {};
  uint8_t openInlineCount = 0;
};

// Binds the walker to the conversion.
void initPptxSlideWalker(PptxSlideWalker& walker, ReaderInput& input, ZipArchive& archive, FailedMedia& failedMedia,
                         MissingParts& missing);

// What a slide or notes part loses when its relationship part is missing,
// or lacks an id the part refers to.
inline constexpr RelationshipLoss kMissingPartRelationships{
    {"What the slide links to (pictures, link targets, speaker notes) is absent from the output; its text "
     "converted."},
    {"The pictures and link targets of those ids are absent from the output; the slide's text converted."}};

// How a part's walk ended: whole; whole, but its root is not that of a
// slide or notes part (foreign); or broken off where its markup is not
// well-formed (a DOCTYPE, or no element at all, included) or where it
// nests past max_xml_depth.
enum class PptxPartEnd : uint8_t { whole, foreign, broken, too_deep };

// Walks one part, with `scratch` for everything the part needs (the reader's
// lists, the look-ahead answers, picture bytes) and `reader` released or
// new. A part that breaks off ends quietly: what was built up to there
// stays, and the result says why it ended.
// Errors: OutOfMemory; DepthLimitExceeded for a full element, list or
// table stack, and the builder's DepthLimitExceeded and LimitExceeded;
// addReport's error. After an error the builder is left as it was.
[[nodiscard]] Result<PptxPartEnd> parsePptxSlide(PptxSlideWalker& walker, Arena& scratch, XmlReader& reader,
                                                 const PptxPart& part);

// --- shared by the walker's files

// The pushed-back event if there is one, else the reader's next. An XML
// error other than running out of memory ends the part: `broken` is set and
// end_of_input returned, then and on every later call.
[[nodiscard]] Status nextPptxEvent(PptxSlideWalker& walker, XmlEvent& event);
// The next event that is not white space alone.
[[nodiscard]] Status nextSignificantPptxEvent(PptxSlideWalker& walker, XmlEvent& event);
// Gives `event` (the last one returned) back; the slot must be empty.
void pushBackPptxEvent(PptxSlideWalker& walker, const XmlEvent& event);
// Reads the subtree of the element just started (not self-closing) up to
// its end tag, handing every element start inside it to `onStart`.
template <class OnStart>
[[nodiscard]] Status readPptxSubtree(PptxSlideWalker& walker, OnStart onStart) {
  uint32_t depth = 1;
  while (depth > 0) {
    XmlEvent event;
    RV_TRY(nextPptxEvent(walker, event));
    switch (event.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::end_element:
        --depth;
        break;
      case XmlEventKind::start_element:
        if (!event.selfClosing) ++depth;
        RV_TRY(onStart(event));
        break;
      case XmlEventKind::text:
        break;
    }
  }
  return kOk;
}
[[nodiscard]] Status skipPptxSubtree(PptxSlideWalker& walker);

// Pushes an entry of `kind`, inheriting the shape, list base and block
// context of the innermost one; DepthLimitExceeded when 128 are open.
[[nodiscard]] Result<PptxElementEntry*> pushPptxElement(PptxSlideWalker& walker, PptxElementKind kind);
// The innermost entry, or null.
PptxElementEntry* innermostPptxElement(PptxSlideWalker& walker);
// The innermost shape entry, or null.
PptxElementEntry* innermostPptxShape(PptxSlideWalker& walker);
// Where a block may open: the innermost table, row or cell kind, other for
// none.
PptxElementKind pptxBlockContext(const PptxSlideWalker& walker);

// Closes the pending paragraph's inlines and leaf, if it has one open, and
// ends the paragraph: every block that opens or closes goes through here
// first, so that the builder never meets a leaf it does not expect.
void closePptxLeaf(PptxSlideWalker& walker);
// Closes the innermost list level: its open item, then its list.
void closePptxListLevel(PptxSlideWalker& walker);
// Closes list levels until `depth` remain.
void closePptxListsTo(PptxSlideWalker& walker, uint32_t depth);
// Makes the list nesting match the pending paragraph and opens its leaf;
// nothing when the leaf is open already.
[[nodiscard]] Status applyPptxBulletLevel(PptxSlideWalker& walker);
// The part's relationships, read on first use. Errors: those of
// readPartRelationships (OutOfMemory; LimitExceeded, recorded).
[[nodiscard]] Result<const RelationshipList*> pptxPartRelationships(PptxSlideWalker& walker);
// Attaches the innermost shape's layout row to `node` (the first leaf or
// table the shape produces), once; nothing when the shape has no transform.
[[nodiscard]] Status attachPptxLayout(PptxSlideWalker& walker, uint32_t node);
// Makes the open inlines match the wanted run style.
[[nodiscard]] Status reconcilePptxInlines(PptxSlideWalker& walker);

// Handlers of pptx_shapes.cpp, called from the dispatch.
[[nodiscard]] Status readPptxTransform(PptxSlideWalker& walker);
[[nodiscard]] Status startPptxTable(PptxSlideWalker& walker);
[[nodiscard]] Status startPptxRow(PptxSlideWalker& walker);
[[nodiscard]] Status startPptxCell(PptxSlideWalker& walker, const XmlEvent& event);
// Closes a table entry: its head or body, the table, its context.
void closePptxTable(PptxSlideWalker& walker, const PptxElementEntry& entry);
[[nodiscard]] Status readPptxPicture(PptxSlideWalker& walker);

}  // namespace ravlin
