// The DOCX body walker: one pass over the pull parser's events of the main
// document part or of the footnotes part, turned into builder calls through
// an explicit container stack (no tree, no recursion). readDocx sets it up,
// fills its tables, runs it over the main part and once per referenced
// footnote, and reads its counters for the summary reports.
//
// Everything the walker allocates comes from the conversion arena; its
// growable buffers go back with deinitDocxBodyWalker.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/opc.h"
#include "containers/package_parts.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/reader_input.h"
#include "document/records.h"
#include "readers/ooxml/ooxml_media.h"
#include "readers/ooxml/ooxml_xml.h"

namespace ravlin {

// Each vocabulary in its transitional and its ISO Strict namespace: Word
// saves "Strict Open XML" documents under the second, with the same element
// and attribute names.
inline constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kOfficeRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kStrictOfficeRelationshipsNamespace =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view kMathNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view kStrictMathNamespace = "http://purl.oclc.org/ooxml/officeDocument/math";

inline constexpr uint32_t kDocxMaxContainers = 256;
inline constexpr uint32_t kDocxMaxListLevels = 64;
inline constexpr uint32_t kDocxMaxTables = 32;
inline constexpr uint32_t kDocxMaxRunFormats = 8;
// Heading levels beyond this are clamped when the heading opens.
inline constexpr uint8_t kDocxMaxHeadingLevel = 6;

// Paragraph style ids that resolve to a heading level (1 to 9).
struct DocxStyleTable {
  HashMap<std::string_view, uint8_t, BytesKeyHash> levels;
};

struct DocxLevelDefinition {
  int64_t start = 1;
  bool ordered = false;
};

struct DocxNumbering {
  HashMap<uint32_t, uint32_t, U32KeyHash> instances;  // numId -> abstractNumId
  // (abstractNumId << 8 | level) -> its definition
  HashMap<uint64_t, DocxLevelDefinition, U64KeyHash> levels;
};

// The eight run properties the walker carries into inline nodes, as bits.
enum DocxRunFlag : uint8_t {
  kRunBold = 1u << 0,
  kRunItalic = 1u << 1,
  kRunStrike = 1u << 2,
  kRunSuperscript = 1u << 3,
  kRunSubscript = 1u << 4,
  kRunSmallCaps = 1u << 5,
  kRunUnderline = 1u << 6,
  kRunMonospace = 1u << 7,
};

enum class FieldState : uint8_t { none = 0, instruction = 1, result = 2 };

// Whose event the walker reads: one inside an element a handler reads
// whole, one the walk dispatches, or the first child of an element a
// handler has started (dispatched unless it holds properties).
enum class DocxReading : uint8_t { wholeElement = 0, dispatched, firstChild };

enum class DocxContainerKind : uint8_t {
  transparent = 0,
  paragraph,
  run,
  hyperlink,
  instruction_text,
  text,
  table,
  row,
  cell,
  content_control,
  block_control,
  inline_control,
  // mc:AlternateContent: exactly one of its branches is walked.
  alternate_content,
};

struct DocxContainer {
  uint32_t block = 0;
  uint32_t inlineNode = 0;
  uint32_t savedListDepth = 0;
  uint32_t table = 0;  // into the open-table stack
  DocxContainerKind kind = DocxContainerKind::transparent;
  bool hasBlock = false;
  bool hasInline = false;
  // alternate_content: walk the Fallback (else the first Choice), and
  // whether a branch was taken already.
  bool wantFallback = false;
  bool branchTaken = false;
};

struct DocxListLevel {
  uint32_t numId = 0;
  uint32_t list = 0;
  uint32_t item = 0;
  bool itemOpen = false;
  uint8_t level = 0;
};

struct DocxOpenTable {
  uint32_t columns = 1;
  uint32_t head = 0;
  uint32_t body = 0;
  // Grid columns the cells of the current row have taken so far.
  uint32_t rowColumn = 0;
  bool headOpen = false;
  bool headClosed = false;
  bool bodyOpen = false;
  bool reported = false;
};

// A footnote or an endnote the body referenced. Both kinds become notes of
// one sequence, numbered in the order their references stand; their ids are
// separate (footnote 1 and endnote 1 are two notes).
struct DocxFootnoteRef {
  std::string_view id;  // a copy in the arena
  uint32_t note = 0;
  bool used = false;
  bool endnote = false;
};

struct DocxPendingRevision {
  std::string_view author;
  std::string_view date;
  RevisionKind kind = RevisionKind::insertion;
  bool present = false;
};

// What the summary reports count.
struct DocxCounters {
  uint32_t comments = 0;
  uint32_t deletions = 0;
  uint32_t pageBreaks = 0;
  uint32_t bookmarks = 0;
  uint32_t sectionProperties = 0;
  uint32_t textBoxes = 0;
  uint32_t embeddedObjects = 0;
  uint32_t clampedHeadings = 0;
  uint32_t equations = 0;
  uint32_t equationsAsTex = 0;
};

struct DocxBodyWalker {
  DocxBodyWalker() = default;
  DocxBodyWalker(const DocxBodyWalker&) = delete;
  DocxBodyWalker& operator=(const DocxBodyWalker&) = delete;

  Arena* arena = nullptr;
  ReaderInput* input = nullptr;
  const DocxStyleTable* styles = nullptr;
  const DocxNumbering* numbering = nullptr;
  const RelationshipList* relationships = nullptr;
  ZipArchive* archive = nullptr;
  XmlReader* reader = nullptr;
  std::string_view part;  // the part `reader` reads, named when it does not parse
  // The parts the package names that its archive lacks, reported once each.
  MissingParts* missing = nullptr;

  // One event read ahead and given back, with the offset its markup began at.
  XmlEvent pushedBack;
  uint64_t pushedBackStart = 0;
  bool hasPushedBack = false;
  // Where the markup of the event nextDocxEvent returned last began.
  uint64_t eventStart = 0;

  DocxPendingRevision pendingRevision;
  std::string_view pendingTag;

  // Distinct pStyle values of plain styled paragraphs (copies in the arena).
  HashMap<std::string_view, uint8_t, BytesKeyHash> styleIdSet;
  Vec<std::string_view> styleIds;
  Vec<DocxFootnoteRef> footnotes;
  HashMap<std::string_view, uint32_t, BytesKeyHash> footnoteIndex;  // footnote id -> into footnotes
  HashMap<std::string_view, uint32_t, BytesKeyHash> endnoteIndex;   // endnote id -> into footnotes
  ByteBuffer instruction;
  // mc:AlternateContent start offsets already looked ahead: whether each
  // has a Fallback.
  AlternateContentAnswers alternates;
  // Picture paths whose extraction failed, so that a picture shown many
  // times is not expanded again each time.
  FailedMedia failedMedia;
  // Pictures refused at a limit, for the one report that gives the limits
  // that take them all.
  RefusedMedia refusedMedia;
  // One copy of each unhandled element name, for the reports' locations.
  HashMap<std::string_view, std::string_view, BytesKeyHash> unhandledNames;

  uint32_t runInlines[kDocxMaxRunFormats] = {};
  uint8_t runInlineCount = 0;
  uint8_t runFormat = 0;  // DocxRunFlag bits

  uint32_t fieldLink = 0;
  bool fieldLinkOpen = false;
  FieldState fieldState = FieldState::none;

  DocxListLevel lists[kDocxMaxListLevels];
  uint32_t listDepth = 0;
  DocxOpenTable tables[kDocxMaxTables];
  uint32_t tableCount = 0;
  DocxContainer containers[kDocxMaxContainers];
  uint32_t containerCount = 0;

  uint32_t firstLeaf = 0;
  bool hasFirstLeaf = false;
  bool layoutAttached = false;
  bool paragraphOpen = false;
  DocxReading reading = DocxReading::wholeElement;
  // A WordprocessingML document element was met: the main part is in a
  // vocabulary the walker reads.
  bool sawDocument = false;
  // A paragraph named a style, or a numbering instance: the parts that
  // define them were needed, whether or not the package names them.
  bool usedStyles = false;
  bool usedNumbering = false;

  DocxCounters counters;
};

// Binds the walker's lists and maps to `arena`; the references are set by
// the caller.
void initDocxBodyWalker(DocxBodyWalker& walker, Arena& arena, ReaderInput& input);
// Gives the walker's growable buffers back to its arena.
void deinitDocxBodyWalker(DocxBodyWalker& walker);

// Walks events until the end of input, or until an end tag takes the
// reader's depth below `startDepth`. Errors: OutOfMemory; Malformed,
// LimitExceeded (XML failures, after their docx. report); the builder's
// errors; DepthLimitExceeded for a full container, list or table stack.
[[nodiscard]] Status walkDocxBody(DocxBodyWalker& walker, uint32_t startDepth);

// The pushed-back event if there is one, else the reader's next event. An
// XML failure adds its docx. report: too deep gives LimitExceeded, a
// DOCTYPE and malformed XML give Malformed; OutOfMemory passes unreported.
[[nodiscard]] Result<XmlEvent> nextDocxEvent(DocxBodyWalker& walker);

// Adds the docx. report of an XML failure and returns the reader's error
// for it (OutOfMemory passes unreported).
[[nodiscard]] Error failDocxXml(DocxBodyWalker& walker, Error error);

// Closes the innermost list level (its open item, then its list). The list
// stack must not be empty.
void closeDocxListLevel(DocxBodyWalker& walker);

// Closes every open list level.
void closeAllDocxLists(DocxBodyWalker& walker);

// An on/off property: no `val` is on; "0", "false" and "none" are off.
bool readOnOff(std::span<const XmlAttribute> attributes);

// Whether a font family is one of the monospace families code is set in.
bool isMonospaceFont(std::string_view family);

// --- shared with the table, control, drawing and revision handlers

inline bool isWordName(const XmlName& name) { return name.ns == kWordNamespace || name.ns == kStrictWordNamespace; }
inline bool isOfficeRelationshipsName(const XmlName& name) {
  return name.ns == kOfficeRelationshipsNamespace || name.ns == kStrictOfficeRelationshipsNamespace;
}
inline bool isMathName(const XmlName& name) { return name.ns == kMathNamespace || name.ns == kStrictMathNamespace; }

// Gives `event` (the last one nextDocxEvent returned) back: the next call
// returns it again. The slot must be empty.
void pushBackDocxEvent(DocxBodyWalker& walker, const XmlEvent& event);

// The next event that is not white space alone: pretty-printed parts put a
// line break and indentation between an owner and its properties, which
// must not hide them.
[[nodiscard]] Result<XmlEvent> nextSignificantDocxEvent(DocxBodyWalker& walker);

// Reads the subtree of the element just started (not self-closing) up to
// its end tag and hands every element start inside it to `onStart`.
template <class OnStart>
[[nodiscard]] Status readDocxSubtree(DocxBodyWalker& walker, OnStart onStart) {
  const uint32_t depth = walker.reader->depth;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent event, nextDocxEvent(walker));
    if (event.kind == XmlEventKind::end_of_input) return kOk;
    if (event.kind == XmlEventKind::end_element && walker.reader->depth < depth) return kOk;
    if (event.kind == XmlEventKind::start_element) RV_TRY(onStart(event));
  }
}

// Pushes a container; DepthLimitExceeded when 256 are open.
[[nodiscard]] Status pushDocxContainer(DocxBodyWalker& walker, const DocxContainer& container);
// The saved list depth of the innermost cell or block control, or 0.
uint32_t docxListBase(const DocxBodyWalker& walker);
// Closes list levels until `depth` remain.
void closeDocxListsTo(DocxBodyWalker& walker, uint32_t depth);
// The kind of the innermost container that decides what a block may open
// in: paragraph, table, row, cell or block control; transparent when none.
DocxContainerKind docxBlockContext(const DocxBodyWalker& walker);
// Closes the run-format inlines and forgets the run format.
void closeDocxRunFormats(DocxBodyWalker& walker);
// Closes the inline `node` and every inline opened inside it that is still
// open, keeping the walker's records of them in step.
void closeDocxInlineThrough(DocxBodyWalker& walker, uint32_t node);
// Skips the subtree of the element just started (not self-closing);
// Malformed on failure, OutOfMemory passes.
[[nodiscard]] Status skipDocxSubtree(DocxBodyWalker& walker);
// Adds a report, returning addReport's error.
[[nodiscard]] Status addDocxReport(DocxBodyWalker& walker, const Report& report);

// Tables, content controls, drawings and revisions (docx_tables.cpp), called
// from the dispatch.
[[nodiscard]] Status startDocxTable(DocxBodyWalker& walker, const XmlEvent& event);
[[nodiscard]] Status startDocxRow(DocxBodyWalker& walker, const XmlEvent& event);
[[nodiscard]] Status readDocxCellProperties(DocxBodyWalker& walker, const XmlEvent& event);
void popDocxTable(DocxBodyWalker& walker, const DocxContainer& container);
[[nodiscard]] Status readSdtTag(DocxBodyWalker& walker);
[[nodiscard]] Status openContentControl(DocxBodyWalker& walker, const XmlEvent& event);
[[nodiscard]] Status readDocxImage(DocxBodyWalker& walker);
[[nodiscard]] Status recordRevision(DocxBodyWalker& walker, std::span<const XmlAttribute> attributes,
                                    RevisionKind kind);
[[nodiscard]] Status readDocxPageSize(DocxBodyWalker& walker);

}  // namespace ravlin
