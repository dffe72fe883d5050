// The DocumentBuilder: the only way readers write a Document. It keeps the
// tree in pre-order with correct subtree sizes and inline ranges, splits
// whitespace into space nodes and merges adjacent words, hands pending
// attributes to exactly one node, gives each block one facet key, and
// enforces the tree limits (depth, nodes, decoded text, facet rows, media).
//
// Errors are values: OutOfMemory, LimitExceeded or DepthLimitExceeded, each
// returned at once, with what was appended before left in the Document (the
// conversion stops). A misuse named in a precondition is a programming error
// and stops the process.
//
// Which limit: an operation refused at a named limit (max_nodes,
// max_decoded_text_bytes, max_facet_rows, max_resources, max_resource_bytes)
// records it in `limitHit` before returning LimitExceeded, and the driver's
// "core.limit-exceeded" report names that limit and suggests the value to
// retry with. A reader that stops at a limit of its own (archive entries,
// XML depth, an entry's size...) returns limitExceeded(*input.builder, id)
// instead of a bare LimitExceeded, so that its users get the same report.
// A LimitExceeded that no limit explains (a list at its 32-bit edge) leaves
// `limitHit` as it was, and the report stays generic.
//
// Counting past a tree limit: a builder whose countPastTreeLimits is set
// (the conversion driver sets it) does not refuse at max_nodes,
// max_decoded_text_bytes or max_facet_rows. From the first of them met on
// it stores nothing more, counts what each later operation would have
// added, and lets the reader run to its end; finishTreeCount then records
// that limit with the value the whole input needs, so that one retry gets
// through. The other limits, the depth bounds and running out of memory
// still stop at once, and so does a count past the most a limit can be.
// While counting, the indices the operations return for new nodes, notes
// and records lie past the ends of their lists, and the operations that
// take them back do nothing with them; builtBlocks and builtListStyle give
// readers the view they would have had.
//
// Every operation takes the builder first. Byte strings are borrowed for the
// call and copied into the Document's text pool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/document_lengths.h"
#include "document/kinds.h"
#include "document/records.h"

namespace ravlin {

// Hard cap of max_depth: the open-node stacks are fixed arrays of this size.
inline constexpr uint32_t kMaxBuilderDepth = 4096;

// TextRef offsets and resource data ranges are 32-bit, so neither the pool
// nor the media bytes may pass this size, whatever the configured limits.
inline constexpr uint64_t kMaxAddressableBytes = 4294967295u;

// How far a reader has got through the input its content comes from, in
// the units of its progress (bytes of the input or of a part the content
// comes from, lines, pages): everything before `built` is built, and the
// reader has read as far as `read` (at least `built`) into what it is
// building now.
struct ReadPoint {
  uint64_t built = 0;
  uint64_t read = 0;
};

// For a limit met part way: the report then suggests what the whole input
// needs at the rate used so far. `reached` gives where the reader stands in
// the `size` units. It is asked only when a tree limit refuses, and once
// when the first block is added, where the content begins (what comes
// before it, such as a part's declarations, adds no nodes). `text`, when
// appendText was refused, points just past the text it refused within the
// bytes it was handed, else null: a reader that can place it in its input
// says exactly where it stopped ({at, at}).
struct ReadProgress {
  ReadPoint (*reached)(const void* reader, const char* text) = nullptr;
  const void* reader = nullptr;
  uint64_t size = 0;
};

// What a builder counting past a tree limit has counted beyond the
// Document's lists (see the top of this file).
struct TreeCount {
  bool on = false;
  LimitHit hit;  // the tree limit met first, as a refusal would record it
  uint64_t blocks = 0;
  uint64_t inlines = 0;
  uint64_t notes = 0;
  uint64_t textBytes = 0;
  // The open text run, in pool bytes counted: where its text ends, and its
  // length (a word merged after other text was stored moves the run).
  uint64_t runEnd = 0;
  uint64_t runLength = 0;
};

// What the last inline event in the open leaf was; decides whether
// whitespace and words append nodes.
enum class TextRunState : uint8_t {
  boundary = 0,    // leaf start, after an inline container opened or closed, inline code or a note reference
  afterText = 1,   // the last node is a text node ending at the pool's end: the next word merges into it
  afterBreak = 2,  // the last node is a space or a break: more whitespace adds nothing
};

// --- input records (owned by the caller; bytes are copied)

struct AttrPairInput {
  std::string_view key;
  std::string_view value;
};

struct AttributesInput {
  std::string_view id;
  std::span<const std::string_view> classes;
  std::span<const AttrPairInput> pairs;
};

struct ProvenanceInput {
  std::string_view plugin;  // non-empty
  std::string_view member;
  int64_t byte_start = 0;
  int64_t byte_len = 0;
  std::string_view original_geometry;  // empty for none
  Confidence confidence = Confidence::exact;
};

struct StyleInput {
  std::string_view name;
  std::string_view role;
  std::string_view language;
  std::span<const StyleProperty> properties;
  TextDirection direction = TextDirection::inherit;
};

struct GridInput {
  std::string_view sheet;
  std::string_view formula;
  std::string_view cached;
  uint32_t row = 0;
  uint32_t col = 0;
  int32_t row_height = 0;    // >= 0
  int32_t column_width = 0;  // >= 0
  uint16_t merge_rows = 1;   // >= 1
  uint16_t merge_cols = 1;   // >= 1
  GridValueType value_type = GridValueType::empty;
  bool row_hidden = false;
  bool column_hidden = false;
};

// LayoutFacet's fields without the key.
struct LayoutInput {
  uint32_t surface_index = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;   // >= 0
  int32_t height = 0;  // >= 0
  int32_t z_order = 0;
  int32_t transform[6] = {1000000, 0, 0, 1000000, 0, 0};
  int32_t column = -1;
  int32_t reading_after = -1;
  SurfaceKind surface = SurfaceKind::page;
};

struct RevisionInput {
  std::string_view author;
  std::string_view timestamp;
  std::string_view note;
  RevisionKind kind = RevisionKind::insertion;
};

// --- the builder

// One media name known to the builder: the resource registered under it (or
// none yet) and the chain of image link targets whose url is that name, so
// that registering a medium binds its images without scanning every inline.
struct MediaNameSlot {
  uint32_t resource = kNone;
  uint32_t firstImage = kNone;  // into DocumentBuilder::imageLinks
  uint32_t lastImage = kNone;
  // Every image of the chain holds `chainResource`; a repeated registration
  // of the same name then has nothing to rebind.
  uint32_t chainResource = kNone;
  bool chainUniform = true;
};

struct ImageLink {
  uint32_t target;  // into Document.linkTargets
  uint32_t next;    // into DocumentBuilder::imageLinks, kNone at the end
};

// Owned by the conversion driver for one reader run. The fields are public
// for sealing and the reader helpers; only the operations below change them.
// Not copyable or movable: its lists and maps point at its own scratch arena.
struct DocumentBuilder {
  DocumentBuilder() = default;
  ~DocumentBuilder();  // deinitDocumentBuilder when still bound
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  Arena* allocator = nullptr;    // the conversion arena the Document grows in
  Document* document = nullptr;
  Limits limits;
  uint64_t resourceBytes = 0;    // data bytes of the media registered through this builder

  // Scratch released by deinit: a separate arena over the conversion arena's
  // backing allocator, so that it does not live as long as the Document.
  Arena scratch;
  Vec<MetadataEntry> pendingMetadata;  // the reader's top-level metadata until sealing
  HashMap<std::string_view, TextRef, BytesKeyHash> interned;  // keys are copies in `scratch`
  HashMap<uint32_t, uint32_t, U32KeyHash> facetKeys;           // block index -> facet key
  HashMap<std::string_view, uint32_t, BytesKeyHash> mediaNames;  // name -> index into mediaSlots
  Vec<MediaNameSlot> mediaSlots;
  Vec<ImageLink> imageLinks;
  uint32_t mediaIndexed = 0;  // Document.mediaResources entries already in mediaNames

  uint32_t blockStart = 0;  // the reader's root range begins here
  uint32_t rootEnd = 0;     // fixed when the first note body begins
  bool rootEndSet = false;
  uint32_t openNoteBody = kNone;  // the note whose body is being written

  uint32_t blockStack[kMaxBuilderDepth];  // open containers, innermost last
  uint32_t blockDepth = 0;
  uint32_t openLeafIndex = kNone;
  uint32_t leafInlineStart = 0;
  bool inLeaf = false;
  uint32_t inlineStack[kMaxBuilderDepth];  // open container inlines
  uint32_t inlineDepth = 0;

  uint32_t lastText = kNone;      // the text inline appended last
  uint32_t pendingAttrs = kNone;  // taken by the next node appended
  uint32_t nextFacetKey = 0;

  // Side-list lengths at binding; sealing sorts what lies after them.
  uint32_t blockFacetLinksStart = 0;
  uint32_t inlineFacetLinksStart = 0;
  uint32_t provenanceFacetsStart = 0;
  uint32_t styleFacetsStart = 0;
  uint32_t layoutFacetsStart = 0;
  uint32_t gridFacetsStart = 0;
  uint32_t revisionFacetsStart = 0;

  uint32_t facetRowsUsed = 0;  // facet rows and style properties attached through this builder
  TextRunState textRun = TextRunState::boundary;

  // The named limit the last LimitExceeded was refused at (see the top of
  // this file); `known` is false until one is.
  LimitHit limitHit;

  // How far the reader has got (ReadProgressScope) in the part it reads
  // now, and, when the content comes from several parts (followReadPart),
  // where that part begins in the whole and the whole's size. The point the
  // content began is taken when the first block is added.
  ReadProgress progress;
  bool inParts = false;
  uint64_t partStart = 0;
  uint64_t wholeSize = 0;
  uint64_t contentStart = 0;
  bool contentStartTaken = false;

  // Count on past a tree limit instead of refusing at it.
  bool countPastTreeLimits = false;
  TreeCount count;
};

// Records `id` as the limit the build was refused at and returns
// LimitExceeded: how every refusal at a named limit leaves, the builder's
// and the readers' own. The limit's value comes from builder.limits. A
// reader that knows what value of it the whole input needs passes it as
// `need` (0: not known); a need past the most the limit can be is recorded
// as limitPastReach records it.
[[nodiscard]] Error limitExceeded(DocumentBuilder& builder, LimitId id, uint64_t need = 0);

// The builder's own refusals at a tree limit (nodes, decoded text, facet
// rows, media): limitExceeded, with `used`, what the refused step would
// have brought the limit's use to, and how far the reader had got.
[[nodiscard]] Error treeLimitExceeded(DocumentBuilder& builder, LimitId id, uint64_t used);

// Records that the input nests deeper than `reach` levels, a bound of the
// reader that no max_depth raises, and returns DepthLimitExceeded.
[[nodiscard]] Error depthPastReach(DocumentBuilder& builder, uint32_t reach);

// Records that the input needs more of `id` than its most (limitMaximum),
// which no value of the limit gives, and returns LimitExceeded.
[[nodiscard]] Error limitPastReach(DocumentBuilder& builder, LimitId id);

// For a reader that counts content instead of building it (repeated rows
// it need not expand once they are past max_nodes): `nodes` nodes,
// `textBytes` text bytes and `facetRows` facet rows that go past the node
// limit. A builder counting past tree limits counts them, starting at
// max_nodes when it was not counting yet; any other refuses at max_nodes,
// as building them would have. Errors: LimitExceeded.
[[nodiscard]] Status countUnbuilt(DocumentBuilder& builder, uint64_t nodes, uint64_t textBytes,
                                  uint64_t facetRows = 0);

// After the reader: true when the builder counted past a tree limit. Its
// limitHit is then that limit's refusal with the value the whole input
// needs (past reach when that is more than the limit can be).
bool finishTreeCount(DocumentBuilder& builder);

// The blocks the reader has added, those counted past a tree limit too.
inline uint64_t builtBlocks(const DocumentBuilder& b) { return uint64_t{b.document->blocks.size()} + b.count.blocks; }

// The style of the list block `list` for a reader that learns its start
// number late; null for a list counted past a tree limit.
ListStyle* builtListStyle(DocumentBuilder& builder, uint32_t list);

// Where `text` (a pointer ReadProgress passes) lies in `input`, when it
// does.
inline bool offsetIn(std::string_view input, const char* text, uint64_t* offset) {
  const auto at = reinterpret_cast<uintptr_t>(text);
  const auto from = reinterpret_cast<uintptr_t>(input.data());
  if (text == nullptr || at < from || at - from > input.size()) return false;
  *offset = at - from;
  return true;
}

// For a reader whose progress is offsets into `input`, building what lies
// from `built` to `read`: the point itself when `text` lies there.
inline ReadPoint progressInto(std::string_view input, uint64_t built, uint64_t read, const char* text) {
  uint64_t at = 0;
  if (offsetIn(input, text, &at) && at >= built && at <= read) return {at, at};
  return {built, read};
}

// While in scope, the builder asks `progress` how far the reader has got
// when a tree limit refuses (see ReadProgress); what it asked before comes
// back after. Made before the first block is added.
class ReadProgressScope {
 public:
  ReadProgressScope(DocumentBuilder& builder, ReadProgress progress) : builder_(builder), saved_(builder.progress) {
    builder.progress = progress;
  }
  ~ReadProgressScope() { builder_.progress = saved_; }
  ReadProgressScope(const ReadProgressScope&) = delete;
  ReadProgressScope& operator=(const ReadProgressScope&) = delete;

 private:
  DocumentBuilder& builder_;
  ReadProgress saved_;
};

// For a reader whose content comes from several parts: the part read next
// begins `start` units into a whole of `whole` units, and what the
// progress followed gives counts from there.
void followReadPart(DocumentBuilder& builder, uint64_t start, uint64_t whole);

// Room ahead in the inline columns, the text spans and the text pool, for a
// reader that can tell about how much text its input makes: the lists then
// grow once instead of being copied again and again as they fill. The room
// may come resident at once, so a guess should not run far past the need.
// Bounded by the node and text limits, and to under a mebibyte a list.
// Error: OutOfMemory.
[[nodiscard]] Status reserveTextRoom(DocumentBuilder& builder, size_t inlines, size_t spans, size_t textBytes);

// True when a block appended now at the top level would belong to neither
// the root range nor a note body: the main body ended where the first note
// body began, and no body is open.
inline bool topLevelClosed(const DocumentBuilder& b) {
  return b.blockDepth == 0 && b.rootEndSet && b.openNoteBody == kNone;
}

// True while the reader has added no block.
inline bool nothingBuilt(const DocumentBuilder& b) { return builtBlocks(b) == b.blockStart; }

// --- binding

// Binds the builder to `document`, whose lists grow in `allocator`.
// Precondition: limits.max_depth <= kMaxBuilderDepth; the builder is unbound.
// Allocates nothing.
void initDocumentBuilder(DocumentBuilder& builder, Arena& allocator, Document& document, const Limits& limits);

// Releases the scratch (pending metadata, maps and their key copies). The
// Document is untouched. Safe to call twice; the destructor calls it too.
void deinitDocumentBuilder(DocumentBuilder& builder);

// --- nodes

// The low-level appends behind every node operation: the node takes the
// pending attributes. LimitExceeded when blocks + inlines >= max_nodes.
// Neither tests the leaf state. An inline appended this way ends the text
// run (textRun becomes boundary), and an image inline is bound to its medium
// like one from openImage.
[[nodiscard]] Result<uint32_t> appendBlockNode(DocumentBuilder& builder, BlockKind kind, uint32_t payload,
                                               uint32_t subtreeSize);
[[nodiscard]] Result<uint32_t> appendInlineNode(DocumentBuilder& builder, InlineKind kind, uint32_t payload,
                                                uint32_t subtreeSize);

// Opens a container (flow, fixed or figure kind) outside any leaf.
// DepthLimitExceeded when max_depth containers are open.
[[nodiscard]] Result<uint32_t> openBlock(DocumentBuilder& builder, BlockKind kind, uint32_t payload);
// Opens an inline-holding block outside any leaf; it is not pushed on the
// container stack but still needs blockDepth < max_depth.
[[nodiscard]] Result<uint32_t> openLeaf(DocumentBuilder& builder, BlockKind kind, uint32_t payload);
// Closes the open leaf, or the innermost open container; any other index is
// a misuse. Returns the index.
uint32_t closeBlock(DocumentBuilder& builder, uint32_t index);

// Opens a container inline inside the open leaf.
[[nodiscard]] Result<uint32_t> openInline(DocumentBuilder& builder, InlineKind kind, uint32_t payload);
// Closes the innermost open container inline.
void closeInline(DocumentBuilder& builder, uint32_t index);

// --- text (inside a leaf)

// Splits the bytes into space nodes (runs of TAB, LF, CR, space) and words;
// a word right after text merges into that text node (moving the node's text
// to the pool's end when other text was stored in between).
[[nodiscard]] Status appendText(DocumentBuilder& builder, std::string_view bytes);
[[nodiscard]] Status appendSoftBreak(DocumentBuilder& builder);
[[nodiscard]] Status appendHardBreak(DocumentBuilder& builder);

// Copies bytes (valid UTF-8, not checked here) to the end of the pool.
// LimitExceeded when the pool would pass max_decoded_text_bytes or 2^32 - 1.
[[nodiscard]] Result<TextRef> storeText(DocumentBuilder& builder, std::string_view bytes);
// One stored copy per distinct byte string within this builder.
[[nodiscard]] Result<TextRef> internString(DocumentBuilder& builder, std::string_view bytes);

// True when `adding` bytes fit after `used` under the text budget and the
// 32-bit pool edge (the same rule serves the media bytes).
constexpr bool byteBudgetAllows(uint64_t used, uint64_t adding, uint64_t limit) {
  uint64_t cap = limit < kMaxAddressableBytes ? limit : kMaxAddressableBytes;
  return used <= cap && adding <= cap - used;
}

// --- attributes

// Stores the attributes for the next node appended. Precondition: none are
// pending. All-empty input stores nothing.
[[nodiscard]] Status setAttributes(DocumentBuilder& builder, const AttributesInput& attrs);

// --- typed containers and leaves

// Level 1 to 6; opens the heading as a leaf.
[[nodiscard]] Result<uint32_t> openHeading(DocumentBuilder& builder, uint8_t level);
[[nodiscard]] Result<uint32_t> openTableCell(DocumentBuilder& builder, const TableCellRecord& cell);
// Gives the cell at `cell` (built, open or closed) the spans `spans` instead
// of its own: a reader may learn how far a row span reaches only when its
// row group ends. Errors: OutOfMemory, LimitExceeded (the records' count).
[[nodiscard]] Status setTableCellSpans(DocumentBuilder& builder, uint32_t cell, const TableCellRecord& spans);
// A whole cell holding one plain leaf with `text` (none added when empty):
// openTableCell, openLeaf, appendText and both closes in one call, with
// their tests in that order. After an error the cell and leaf stay open.
[[nodiscard]] Status addTextCell(DocumentBuilder& builder, const TableCellRecord& cell, std::string_view text);
// What the last full test of addTextCell found free, kept by a caller that
// adds many cells, so that the cells after it count the room down instead of
// measuring it again. Any other change to the Document's lists makes it stale
// and the next cell tests in full. The same cells either way.
struct TextCellRoom {
  bool valid = false;
  uint32_t blocks = 0;  // the list lengths the room was left at
  uint32_t inlines = 0;
  uint32_t spans = 0;
  uint32_t cells = 0;
  size_t pool = 0;
  size_t blockSlots = 0;  // block appends no column growth can refuse
  size_t textBytes = 0;   // text bytes no growth or span bound can refuse
};
[[nodiscard]] Status addTextCell(DocumentBuilder& builder, const TableCellRecord& cell, std::string_view text,
                                 TextCellRoom& room);
// openBlock for a caller that adds cells with a TextCellRoom: the block
// (a table row) counts down the room, which then still serves the next
// cell instead of being measured again. The same block either way.
[[nodiscard]] Result<uint32_t> openBlock(DocumentBuilder& builder, BlockKind kind, uint32_t payload,
                                         TextCellRoom& room);
[[nodiscard]] Result<uint32_t> openTableBody(DocumentBuilder& builder);
[[nodiscard]] Result<uint32_t> openTable(DocumentBuilder& builder, std::span<const ColumnAlignment> alignments);
[[nodiscard]] Result<uint32_t> openList(DocumentBuilder& builder, const ListStyle& style);

// A complete code_block; a non-empty info string becomes its only class
// (attributes must then not be pending). No depth test. Returns the block.
[[nodiscard]] Result<uint32_t> addCodeBlock(DocumentBuilder& builder, std::string_view info, std::string_view text);
// A complete leaf of category textLeaf (thematic_break, payload 0). No depth test.
[[nodiscard]] Result<uint32_t> addTextLeaf(DocumentBuilder& builder, BlockKind kind, uint32_t payload);
// A code inline inside the open leaf.
[[nodiscard]] Status addInlineCode(DocumentBuilder& builder, std::string_view text);

// Stores url (always) and title (when non-empty) as a LinkTarget without a
// resource; returns its index for openInline(link) or an image.
[[nodiscard]] Result<uint32_t> addLinkTarget(DocumentBuilder& builder, std::string_view url, std::string_view title);
// Adds the target and opens an image inline on it, bound at once when a
// medium of that name is registered. The caller closes it with closeInline.
[[nodiscard]] Result<uint32_t> openImage(DocumentBuilder& builder, std::string_view url, std::string_view title);

// --- metadata

// A string entry of the reader's top-level map, pending until sealing sorts
// the entries. A key set twice stays twice.
[[nodiscard]] Status setMetadata(DocumentBuilder& builder, std::string_view key, std::string_view value);

// --- facets (block nodes; one key per node, numbered in order of first attachment)

[[nodiscard]] Status attachProvenance(DocumentBuilder& builder, uint32_t node, const ProvenanceInput& input);
// Uses one row plus one per property.
[[nodiscard]] Status attachStyle(DocumentBuilder& builder, uint32_t node, const StyleInput& input);
[[nodiscard]] Status attachGrid(DocumentBuilder& builder, uint32_t node, const GridInput& input);
[[nodiscard]] Status attachLayout(DocumentBuilder& builder, uint32_t node, const LayoutInput& input);
// A node may receive any number of revision rows; they share its key.
[[nodiscard]] Status attachRevision(DocumentBuilder& builder, uint32_t node, const RevisionInput& input);

// --- notes

// A note with an empty body {0, 0}; the index is the payload of its references.
[[nodiscard]] Result<uint32_t> reserveNote(DocumentBuilder& builder);
// A note reference inside the open leaf; the note must be reserved.
[[nodiscard]] Status appendNoteRef(DocumentBuilder& builder, uint32_t note);
// Bracket a note body: its blocks are appended at the top level after the
// main body, which ends (rootEnd) where the first body begins. Both need no
// container and no leaf open; bodies do not nest. No error.
void beginNoteBody(DocumentBuilder& builder, uint32_t note);
void endNoteBody(DocumentBuilder& builder, uint32_t note);

// --- media registry

// Registers an embedded medium (name and data non-empty) and binds every
// image whose url is the name; returns its index. A name already registered
// returns its first index and ignores the new data, without limit tests.
// LimitExceeded past max_resources, past max_resource_bytes or past the
// 32-bit edge of Document.resourceData.
[[nodiscard]] Result<uint32_t> addMediaResource(DocumentBuilder& builder, std::string_view name,
                                                std::string_view data, std::string_view mime);
// Gives every image whose url is `name` the resource index, also when it
// held one. Costs the number of such images, not of all inlines.
void bindImageTargets(DocumentBuilder& builder, std::string_view name, uint32_t resource);

// --- direct record appends

// True when `adding` more entries keep a list below 2^32 - 1 entries, the
// size a 32-bit index (with kNone reserved) can address.
constexpr bool listHasRoom(size_t length, size_t adding) {
  return length < kNone && adding < kNone - length;
}

// Appends one record to a side list of the Document and returns its index:
// the way readers add the records without a builder operation (raw, math,
// citations, extensions, metadata values). LimitExceeded when the list would
// reach 2^32 - 1 entries.
template <class T>
[[nodiscard]] Result<uint32_t> pushRecord(Vec<T>& list, const T& value) {
  if (!listHasRoom(list.size(), 1)) return Error::LimitExceeded;
  uint32_t index = static_cast<uint32_t>(list.size());
  RV_TRY(list.push(value));
  return index;
}

// The same for the text spans.
[[nodiscard]] Result<uint32_t> pushRecord(TextSpanList& list, TextRef value);

// pushRecord for a record a reader adds to the Document beside a node of
// its own (raw and math records, extensions): nothing is stored while the
// builder counts past a tree limit, when the node is not stored either.
template <class T>
[[nodiscard]] Result<uint32_t> pushNodeRecord(DocumentBuilder& builder, Vec<T>& list, const T& value) {
  if (builder.count.on) return 0u;
  return pushRecord(list, value);
}

// The same for a run of records; returns the index of the first.
template <class T>
[[nodiscard]] Result<uint32_t> appendRecords(Vec<T>& list, std::span<const T> values) {
  if (!listHasRoom(list.size(), values.size())) return Error::LimitExceeded;
  uint32_t first = static_cast<uint32_t>(list.size());
  RV_TRY(list.append(values.data(), values.size()));
  return first;
}

// --- marks

// A point between blocks the builder can be taken back to, for a reader
// that builds something on a guess and must build it again when the guess
// proves wrong. Only what plain blocks, leaves and text change is recorded:
// nothing interned, no facet, medium, metadata or note may be added between
// the mark and the rewind.
struct BuilderMark {
  DocumentLengths lengths;
  uint32_t blockDepth = 0;
  uint32_t lastText = kNone;
  TextRunState textRun = TextRunState::boundary;
  LimitHit limitHit;
  size_t interned = 0;
  size_t facetKeys = 0;
  size_t mediaSlots = 0;
  size_t pendingMetadata = 0;
  uint32_t facetRowsUsed = 0;
  uint32_t rootEnd = 0;
  bool rootEndSet = false;
  TreeCount count;
};

// Precondition: no leaf, container inline or attributes open or pending.
BuilderMark markBuilder(const DocumentBuilder& builder);
// Removes everything appended since `mark`, open blocks included, also after
// an operation refused at a limit. A breach of the mark's terms is a misuse.
void rewindBuilder(DocumentBuilder& builder, const BuilderMark& mark);

}  // namespace ravlin
