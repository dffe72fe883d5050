// The state of one readHtml call, shared by the scanner (html_reader.cpp)
// and the element actions (html_elements.cpp). Private to the HTML reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/reader_input.h"
#include "readers/html/html_list_numbers.h"
#include "readers/html/html_table_grid.h"
#include "readers/html/html_tags.h"

namespace ravlin {

// Longer names make the whole tag ignored.
inline constexpr size_t kMaxHtmlTagName = 24;

// One open element. Entries live in a fixed array of max_depth entries;
// the indices below point at entries under this one, which stay put while
// this one is open.
struct HtmlOpenElement {
  uint32_t node = kNone;        // the block it built, if any
  uint32_t inlineNode = kNone;  // the inline container it opened, if any
  uint32_t name = 0;            // what its end tag is matched by (htmlMatchTag, or an interned name)
  uint32_t previousSameName = kNone;
  // The innermost entry at or below this one that built a block: where a
  // new block or text goes. kNone: the top of the page.
  uint32_t context = kNone;
  // The innermost table, section, row, cell or caption at or below.
  uint32_t anchor = kNone;
  // The innermost entry at or below that opened an inline container.
  uint32_t styled = kNone;
  // A table: where its text found outside any cell begins in `foster`.
  size_t fosterStart = 0;
  HtmlElementKind kind = HtmlElementKind::other;
  bool fostered = false;  // a table: something between its rows was moved or dropped
};

// Where inline content goes once ensureHtmlParagraph has run.
enum class InlineTarget : uint8_t {
  leaf = 0,    // the open leaf
  foster = 1,  // the text buffer of a table whose rows it stands between
};

// Text gathered for one element while it is open.
struct HtmlTextCollector {
  ByteBuffer text;
  uint32_t entry = kNone;  // the element's entry
  bool active = false;
};

struct HtmlParser {
  explicit HtmlParser(ReaderInput& in);
  ~HtmlParser();  // frees the scratch
  HtmlParser(const HtmlParser&) = delete;
  HtmlParser& operator=(const HtmlParser&) = delete;

  // Allocates the open-element stack. Error: OutOfMemory.
  [[nodiscard]] Status init();

  ReaderInput* input;
  DocumentBuilder* builder;
  Arena scratch;  // everything below that grows

  std::string_view page;
  size_t position = 0;
  size_t tokenStart = 0;  // where the text or tag being handled begins
  std::string_view baseDirectory;

  HtmlOpenElement* stack = nullptr;
  uint32_t count = 0;
  uint32_t maxDepth = 0;
  bool depthRefused = false;  // the open elements reached maxDepth
  // Per match name, the topmost open entry answering to it (kNone): an end
  // tag finds its element without walking the stack.
  Vec<uint32_t> nameTop;
  HashMap<std::string_view, uint32_t, BytesKeyHash> otherNames;  // unknown names -> match name

  bool leafOpen = false;
  uint32_t leaf = kNone;
  uint32_t leafOwner = kNone;  // the entry whose closing ends the leaf
  uint32_t linkEntry = kNone;  // the open link; links do not nest
  uint32_t detailsCount = 0;
  bool inHead = false;

  // Footnotes (null: note references stay links). Per referenced id, its
  // note, with kNoteBodyTaken or'ed in once its body was set aside.
  struct HtmlNotes* notes = nullptr;
  HashMap<std::string_view, uint32_t, BytesKeyHash> noteIds;
  // A note body being read: its links back to the reference go.
  bool noteBody = false;
  // Who decides the images (null: each links to its URL).
  const struct HtmlPictures* pictures = nullptr;
  // Where the first section of notes (class "footnotes" and the like) at
  // or after `notesSearchedFrom` starts; kNotFound when none does. A plain
  // link into such a section is a note reference too.
  size_t notesSearchedFrom = SIZE_MAX;
  size_t notesSectionAt = 0;
  size_t notesSectionEnd = 0;  // its end tag, or the end of the page

  // The text of an open pre (a code block) and of an open code, kbd, tt or
  // samp (inline code): what stands inside goes here, tags stripped.
  HtmlTextCollector pre;
  HtmlTextCollector code;
  ByteBuffer foster;

  // Where the cells of each open table go.
  HtmlTableGrids tables;
  // One entry per open list, the innermost last: the numbers its items show.
  Vec<HtmlListNumbers> lists;

  ByteBuffer text;        // one decoded text run
  ByteBuffer values[2];   // decoded attribute values
  ByteBuffer url;         // a resolved URL

  // Per skipped element kind, a position from which its end tag is known to
  // be missing (SIZE_MAX: not searched yet).
  size_t noEndTagFrom[kHtmlTagCount];

  uint32_t top() const { return count == 0 ? kNone : count - 1; }
  uint32_t context() const { return count == 0 ? kNone : stack[count - 1].context; }
  HtmlElementKind kindAt(uint32_t entry) const { return stack[entry].kind; }
};

// The collector that takes text now, if any: a pre wins over a code in it.
inline HtmlTextCollector* collectingCode(HtmlParser& p) {
  if (p.pre.active) return &p.pre;
  if (p.code.active) return &p.code;
  return nullptr;
}

// --- element actions (html_elements.cpp)

// Opens what a start tag opens: every tag but those the scanner handles
// itself (skipped elements, the head, ignored empty elements). `name` is
// the match name; `attributes` the text after the tag name.
[[nodiscard]] Status openHtmlElement(HtmlParser& p, HtmlTag tag, uint32_t name, std::string_view attributes);
[[nodiscard]] Status htmlLineBreak(HtmlParser& p);
[[nodiscard]] Status htmlRule(HtmlParser& p);
[[nodiscard]] Status htmlImage(HtmlParser& p, std::string_view attributes);
// Closes the element an end tag with this match name answers to, if any.
[[nodiscard]] Status closeHtmlEndTag(HtmlParser& p, uint32_t name, bool isTable);
// Makes sure inline content has a place: the open leaf, a new one, or the
// text of the table it stands in.
[[nodiscard]] Result<InlineTarget> ensureHtmlParagraph(HtmlParser& p);
// True when the innermost block is a table, section or row: text there
// belongs to no cell.
bool htmlInTableContext(const HtmlParser& p);
// Marks the innermost table as having had content moved out of it.
void noteFostered(HtmlParser& p);
// Pops the top entry and ends what it built.
[[nodiscard]] Status closeHtmlElement(HtmlParser& p);
[[nodiscard]] Status closeAllHtmlElements(HtmlParser& p);

// --- reports (html_reports.cpp)

[[nodiscard]] Status reportHtmlInvalidUtf8(ReaderInput& input);
// "html.too-deep": with the command that raises max_depth when `raisable`
// (a read under its most gets past the page), else that no limit does.
[[nodiscard]] Status reportHtmlTooDeep(ReaderInput& input, bool raisable);
[[nodiscard]] Status reportHtmlEmbeddedContent(ReaderInput& input, HtmlTag tag);  // svg, iframe or frameset
// `what` is a static text: "comment", "declaration" or a tag name.
[[nodiscard]] Status reportHtmlSkippedToEnd(ReaderInput& input, std::string_view what);
// A tag whose quoted attribute value runs to the end of the page; `what`
// is a static text: "tag" or a tag name.
[[nodiscard]] Status reportHtmlUnclosedQuote(ReaderInput& input, std::string_view what);
[[nodiscard]] Status reportHtmlTableContentMoved(ReaderInput& input);
[[nodiscard]] Status reportHtmlListNumbersChanged(ReaderInput& input);

}  // namespace ravlin
