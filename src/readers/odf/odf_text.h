// What the ODT and ODP body walkers share: the stack of entered elements,
// the open tables, character formatting opened where text arrives, spans,
// links, spacing elements and the table operations. Each walker keeps one
// OdfTextWalker and dispatches its own elements around it.
//
// Every element the walker enters pushes one frame recording what it
// opened; the element's end closes exactly that, so the builder's calls
// nest however the input nests. Where the input puts a block where its
// kind cannot stand (a paragraph directly in a table or list, a row outside
// a table), the walker opens nothing there, so that no input can give a
// tree the Document refuses.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/xml_reader.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/reader_input.h"
#include "readers/odf/odf_package.h"
#include "readers/odf/odf_styles.h"

namespace ravlin {

inline constexpr uint32_t kOdfMaxTables = 16;
inline constexpr uint32_t kOdfMaxStyleInlines = 8;
// The widest column span a cell gets in a table that declares no columns.
inline constexpr uint32_t kOdfMaxColumnSpan = 1024;

enum class OdfFrameKind : uint8_t {
  passthrough = 0,  // opens nothing
  nestedParagraph,  // text:p or text:h while a paragraph is open
  paragraph,        // a paragraph, plain or heading leaf (node)
  span,             // text:span: the desired flags before it (saved)
  link,             // a link inline (node)
  list,             // list blocks (node)
  listItem,
  table,       // table: its open table (table)
  headerRows,  // table:table-header-rows of the open table (table)
  row,
  cell,
  section,  // a container of class "section" (node)
  notes,    // a container of class "notes" (node)
  // The walkers' own kinds, closed by them.
  drawFrame,   // ODT: the image is emitted at its end
  textFrame,   // ODT: a drawing frame holding a text box, which gave its text
  textBox,     // ODT: draw:text-box; the paragraph it interrupted (table)
  frameDesc,   // ODT: svg:desc of the open drawing frame
  frameTitle,  // ODT: svg:title of the open drawing frame
  page,        // ODP: draw:page
  titleFrame,  // ODP: a title frame whose paragraph may become the slide's heading
};

struct OdfElementFrame {
  uint32_t node = 0;
  uint32_t table = 0;
  // The innermost frame, this one included, that holds blocks (list, list
  // item, table, row, cell, section, notes), and the innermost list item or
  // cell; kNone when there is none.
  uint32_t context = kNone;
  uint32_t itemOrCell = kNone;
  // The innermost list frame, this one included; kNone outside any list.
  uint32_t list = kNone;
  // List frames: the list style in force (the list's own, else its
  // enclosing list's) and the nesting level, 1 for a list in no list.
  std::string_view listStyle;
  uint32_t listLevel = 0;
  // List frames: the items opened in the list so far, and the count its
  // items are numbered by (kNone past the levels counted). List items:
  // their place in their list, and the number their text:start-value gives.
  uint32_t items = 0;
  uint32_t count = kNone;
  uint32_t startValue = 0;
  OdfFrameKind kind = OdfFrameKind::passthrough;
  TextStyleFlags saved = 0;
  // List frames: whether an item has given the list its start. List items:
  // whether the item has its number (a list header never takes one).
  bool numbered = false;
  bool hasStartValue = false;
};

// The numbering of one list and of the lists that continue it: the number
// last given at each level, for the levels counting since their last reset.
struct OdfListCount {
  uint32_t last[kOdfListLevels] = {};
  uint32_t counting = 0;  // bit k: level k + 1
  bool named = false;     // an xml:id refers to it, so it must stay
};

struct OdtOpenTable {
  uint32_t table = 0;
  uint32_t head = 0;
  uint32_t body = 0;
  // Columns the table declares (table:table-column, repeats counted), and
  // the columns the cells of the current row have taken.
  uint32_t declaredColumns = 0;
  uint32_t rowColumn = 0;
  // Covered cells the current row's last column span accounts for.
  uint32_t spanCover = 0;
  bool headOpen = false;
  bool bodyOpen = false;
  bool inHeaderRows = false;
};

struct OdfTextWalker {
  OdfTextWalker() = default;
  OdfTextWalker(const OdfTextWalker&) = delete;
  OdfTextWalker& operator=(const OdfTextWalker&) = delete;

  ReaderInput* input = nullptr;
  DocumentBuilder* builder = nullptr;
  const OdfStyleTable* styles = nullptr;
  XmlReader* reader = nullptr;
  OdfFacetBudget facets;

  // One frame per open element: as many as max_xml_depth lets the parts
  // nest, so that raising that limit is all a deep document needs.
  OdfElementFrame* frames = nullptr;
  uint32_t frameCapacity = 0;
  uint32_t frameCount = 0;
  // The open paragraph or heading leaf, while inParagraph.
  uint32_t paragraph = 0;
  OdtOpenTable tables[kOdfMaxTables];
  uint32_t tableCount = 0;
  uint32_t styleInlines[kOdfMaxStyleInlines] = {};
  uint8_t styleInlineCount = 0;
  TextStyleFlags desired = 0;
  TextStyleFlags applied = 0;
  bool inParagraph = false;

  // List numbering: the counts, the xml:id of each list outside any list
  // that has one (the key a copy) to its count, and the list outside any
  // list opened last (its count and style), which text:continue-numbering
  // continues.
  Vec<OdfListCount> listCounts;
  HashMap<std::string_view, uint32_t, BytesKeyHash> listIds;
  uint32_t lastListCount = kNone;
  ByteBuffer lastListStyle;
  // Items whose number differs from the one their place in the output's
  // list gives them.
  uint32_t renumberedItems = 0;
};

// Sets the walker up for `input`: its references and a frame stack of
// max_xml_depth frames from the arena. Error: OutOfMemory.
[[nodiscard]] Status initOdfTextWalker(OdfTextWalker& w, ReaderInput& input, const OdfStyleTable& styles);

// Releases what initOdfTextWalker and the walk allocated.
void deinitOdfTextWalker(OdfTextWalker& w);

// Pushes a frame of `kind`; DepthLimitExceeded when the stack is full.
[[nodiscard]] Status pushOdfFrame(OdfTextWalker& w, OdfFrameKind kind, uint32_t node = 0, uint32_t table = 0,
                                  TextStyleFlags saved = 0);

// The innermost frame of a kind that holds blocks, or null at the top level.
const OdfElementFrame* odfContextFrame(const OdfTextWalker& w);

// Whether paragraphs, lists, tables and sections may open here: no
// paragraph is open and the innermost holder of blocks takes flow content
// (the top level, a list item, a cell, a section, notes).
bool odfFlowAllowed(const OdfTextWalker& w);

// Whether the innermost list item or cell is a list item: its paragraphs
// are plain.
bool odfInListItem(const OdfTextWalker& w);

// Reads past the element just started (not self-closing), with its subtree.
[[nodiscard]] Status skipOdfSubtree(OdfTextWalker& w, OdfFormat format);

// Makes the open style inlines express the desired flags: when they
// differ, closes them all and opens one inline per desired flag, in the
// flags' order.
[[nodiscard]] Status reconcileOdfInlines(OdfTextWalker& w);
// Closes the open style inlines (innermost first) and clears the applied
// flags.
void closeOdfStyleInlines(OdfTextWalker& w);

// Text into the open paragraph with the desired formatting.
[[nodiscard]] Status appendOdfText(OdfTextWalker& w, std::string_view text);

// text:span (not self-closing): its frame keeps the desired flags, which
// gain those of its first text:style-name.
[[nodiscard]] Status startOdfSpan(OdfTextWalker& w, const XmlEvent& event);
// text:a in an open paragraph (not self-closing): a link to its last
// xlink:href, with the style inlines reopened inside it.
[[nodiscard]] Status startOdfLink(OdfTextWalker& w, const XmlEvent& event);
// text:s, text:tab and text:line-break: one space or a hard break in an
// open paragraph, and a frame when not self-closing.
[[nodiscard]] Status startOdfSpacing(OdfTextWalker& w, const XmlEvent& event, bool lineBreak);
// text:list where lists may open: a list numbered or bulleted as its style
// says at its nesting level, and its frame. Returns the list's node. A list
// outside any list counts afresh or continues an earlier one (by
// text:continue-list, else by text:continue-numbering the one before it in
// the same style); a nested list counts on with its outer list.
[[nodiscard]] Result<uint32_t> openOdfList(OdfTextWalker& w, const XmlEvent& event);
// Opens the paragraph of a frame; the caller opened the leaf. The first
// paragraph of a list item numbers it: the list's first numbered item sets
// the list's start, and a later one whose number its place does not give
// is counted in renumberedItems.
[[nodiscard]] Status enterOdfParagraph(OdfTextWalker& w, uint32_t leaf, bool selfClosing);

// Tables. openOdfTable needs odfFlowAllowed; the others open only where
// their kind may stand (a row in a table, a cell in a row) and otherwise
// pass the element through.
[[nodiscard]] Status openOdfTable(OdfTextWalker& w);
void countOdfTableColumns(OdfTextWalker& w, const XmlEvent& event);
[[nodiscard]] Status startOdfHeaderRows(OdfTextWalker& w, const XmlEvent& event);
// A self-closing row is opened and closed at once when `emptyRows`, else
// nothing.
[[nodiscard]] Status startOdfRow(OdfTextWalker& w, const XmlEvent& event, bool emptyRows);
// A self-closing cell is an empty cell holding one empty plain leaf.
[[nodiscard]] Status startOdfCell(OdfTextWalker& w, const XmlEvent& event);
// table:covered-table-cell: nothing where the row's last column span
// covers it, else an empty cell, so that the cells to its right keep their
// columns (a row span of the row above covers it); its subtree is skipped.
[[nodiscard]] Status startOdfCoveredCell(OdfTextWalker& w, const XmlEvent& event, OdfFormat format);

// An element that opens nothing: a pass-through frame unless it is
// self-closing.
[[nodiscard]] Status passOdfElement(OdfTextWalker& w, const XmlEvent& event);

// Where a paragraph or heading (`paragraph`), or a list, table, section or
// notes starts: whether the walker opens it. When not, the element has been
// handled: a paragraph inside an open one gets a frame (its text joins the
// outer one), another self-closing block or one inside a paragraph passes
// through, and a block where its kind cannot stand is skipped with its
// content.
[[nodiscard]] Result<bool> odfBlockOpens(OdfTextWalker& w, const XmlEvent& event, OdfFormat format, bool paragraph);

// The elements both walkers treat alike: text:span, text:a, text:list-item,
// text:list-header, text:s, text:tab, text:line-break, and a table's
// columns, header rows, rows (`emptyRows` as startOdfRow takes it) and
// cells. Returns whether `event` was one of them, having handled it.
[[nodiscard]] Result<bool> startOdfSharedElement(OdfTextWalker& w, const XmlEvent& event, OdfFormat format,
                                                 bool emptyRows);

// Closes what the frame opened, for the shared kinds; the walkers close
// their own kinds themselves.
void closeOdfFrame(OdfTextWalker& w, const OdfElementFrame& frame);

// Attaches a facet row unless the facet budget is spent.
template <class Attach>
[[nodiscard]] Status attachOdfFacet(OdfTextWalker& w, Attach attach) {
  if (!odfFacetRoom(*w.input, w.facets)) return kOk;
  return attach();
}

}  // namespace ravlin
