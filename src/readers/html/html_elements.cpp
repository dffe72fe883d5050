// What start and end tags do to the open-element stack and the Document.
//
// Every action keeps the tree one the Document accepts, whatever the page
// says: a block never opens while a leaf is open (the closing walk ends
// it); table rows, cells and sections close what is open inside the table
// before they open, and get the section or row they lack; text and blocks
// that stand directly in a list get a list item; text between table rows is
// kept aside and follows the table. Each entry records the innermost entry
// below it that built a block (its context) and the innermost table part,
// so that every such decision looks at a few entries, never the whole stack.
#include <cstring>

#include "core/check.h"
#include "core/checked.h"
#include "readers/html/html_attributes.h"
#include "readers/html/html_parser.h"
#include "readers/html/html_reader.h"
#include "readers/html/html_urls.h"
#include "readers/refused_media.h"

namespace ravlin {

namespace {

using K = HtmlElementKind;

constexpr std::string_view kPluginId = "orvex.ravlin.html";

uint32_t nameOf(HtmlTag tag) { return static_cast<uint32_t>(htmlMatchTag(tag)); }

bool isTableContextKind(K kind) { return kind == K::table || kind == K::table_section || kind == K::table_row; }

bool isAnchorKind(K kind) {
  return kind == K::table || kind == K::table_section || kind == K::table_row || kind == K::table_cell ||
         kind == K::caption;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool contextIs(const HtmlParser& p, K kind) {
  const uint32_t c = p.context();
  return c != kNone && p.kindAt(c) == kind;
}

bool inTableContext(const HtmlParser& p) {
  const uint32_t c = p.context();
  return c != kNone && isTableContextKind(p.kindAt(c));
}

// The innermost table part under `entry`.
uint32_t anchorBelow(const HtmlParser& p, uint32_t entry) { return entry == 0 ? kNone : p.stack[entry - 1].anchor; }

uint32_t topAnchor(const HtmlParser& p) { return p.count == 0 ? kNone : p.stack[p.count - 1].anchor; }

// Down the table parts from the top while they are of the kinds to pass;
// within one table that is at most cell, row, section, table.
template <class Pass>
uint32_t findAnchor(const HtmlParser& p, Pass pass) {
  uint32_t a = topAnchor(p);
  while (a != kNone && pass(p.kindAt(a))) a = anchorBelow(p, a);
  return a;
}

uint32_t innermostTable(const HtmlParser& p) {
  return findAnchor(p, [](K kind) { return kind != K::table; });
}

// The depth guard: `entries` more open elements must fit under max_depth.
// Tested before the builder opens the node an entry stands for, so that the
// builder's own depth test (which counts fewer levels) never fires first
// and the user reads which limit to raise. The page is reported once its
// read has stopped, when it is known whether a higher limit gets past.
Status room(HtmlParser& p, uint32_t entries = 1) {
  if (p.count + entries <= p.maxDepth) return kOk;
  p.depthRefused = true;
  return Error::DepthLimitExceeded;
}

Status push(HtmlParser& p, K kind, uint32_t name, uint32_t node, uint32_t inlineNode = kNone) {
  RV_TRY(room(p));
  const uint32_t i = p.count;
  HtmlOpenElement& e = p.stack[i];
  e = HtmlOpenElement{};
  e.node = node;
  e.inlineNode = inlineNode;
  e.name = name;
  e.kind = kind;
  e.previousSameName = p.nameTop[name];
  p.nameTop[name] = i;
  const HtmlOpenElement* below = i == 0 ? nullptr : &p.stack[i - 1];
  e.context = node != kNone ? i : (below != nullptr ? below->context : kNone);
  e.anchor = isAnchorKind(kind) ? i : (below != nullptr ? below->anchor : kNone);
  e.styled = inlineNode != kNone ? i : (below != nullptr ? below->styled : kNone);
  e.fosterStart = p.foster.size();
  p.count = i + 1;
  return kOk;
}

Status pushOther(HtmlParser& p, uint32_t name) { return push(p, K::other, name, kNone); }

// An element that stands in a line of text and builds nothing: a font, a
// name the reader does not know (a custom element), an anchor that is no
// link, a ruby.
bool isPhrasing(const HtmlOpenElement& e) {
  return e.kind == K::other &&
         (e.name >= kHtmlTagCount || e.name == nameOf(HtmlTag::a) || e.name == nameOf(HtmlTag::ruby));
}

// The lowest of the phrasing elements at the top of the stack. With no
// leaf open, nothing was written in them yet: they wait for the first
// words of a paragraph.
uint32_t waitingPhrasing(const HtmlParser& p) {
  uint32_t i = p.count;
  while (i > 0 && isPhrasing(p.stack[i - 1])) --i;
  return i;
}

// Moves the entry just pushed, a block, down to `at`, under the phrasing
// elements waiting there, so that they hold the first words of that block
// rather than it: their end tags leave it open, as a browser's line of
// text goes on after a </font>. They built nothing, so only the links
// between entries change; none of them has the block's name.
void sinkTop(HtmlParser& p, uint32_t at) {
  const uint32_t top = p.count - 1;
  if (at >= top) return;
  HtmlOpenElement moved = p.stack[top];
  RV_CHECK(moved.node != kNone);
  for (uint32_t i = top; i > at; --i) {
    HtmlOpenElement& e = p.stack[i];
    e = p.stack[i - 1];
    if (e.previousSameName != kNone && e.previousSameName >= at) ++e.previousSameName;
    e.context = at;
  }
  moved.context = at;
  p.stack[at] = moved;
  p.nameTop[moved.name] = at;
  for (uint32_t i = at + 1; i <= top; ++i) p.nameTop[p.stack[i].name] = i;
}

// Pushes a pre or code element whose text goes to `collector` until it closes.
Status startCollecting(HtmlParser& p, HtmlTextCollector& collector, K kind, uint32_t name) {
  collector.text.clear();
  collector.entry = p.count;
  RV_TRY(push(p, kind, name, kNone));
  collector.active = true;
  return kOk;
}

// True when `collector` gathers the text of entry `i`, which is closing.
bool endsCollecting(HtmlTextCollector& collector, uint32_t i) {
  if (!collector.active || collector.entry != i) return false;
  collector.active = false;
  return true;
}

// Closes entries until `entry` is gone, or until it is the top.
Status closeDownTo(HtmlParser& p, uint32_t entry) {
  while (p.count > entry) RV_TRY(closeHtmlElement(p));
  return kOk;
}
Status closeAbove(HtmlParser& p, uint32_t entry) {
  while (p.count > entry + 1) RV_TRY(closeHtmlElement(p));
  return kOk;
}

void closeLeaf(HtmlParser& p) {
  closeBlock(*p.builder, p.leaf);
  p.leafOpen = false;
}

// Before a block opens: the heading or paragraph being written ends, and a
// cell's own leaf ends while the cell stays open for the block.
Status closingWalk(HtmlParser& p) {
  const uint32_t c = p.context();
  if (c == kNone) return kOk;
  const K kind = p.kindAt(c);
  if (kind == K::heading || kind == K::paragraph) return closeDownTo(p, c);
  if (p.leafOpen && p.leafOwner == c) {
    RV_TRY(closeAbove(p, c));
    closeLeaf(p);
  }
  return kOk;
}

// The open element a new li, dt or dd ends, as HTML finds it: the nearest
// one `ends` accepts, passing over inline elements, paragraphs and plain
// divisions; kNone when another block comes first. The walk closes what it
// passes or stops at a block that stays open, so no walk repeats.
template <class Ends>
uint32_t siblingToEnd(const HtmlParser& p, Ends ends) {
  for (uint32_t i = p.count; i > 0; --i) {
    const HtmlOpenElement& e = p.stack[i - 1];
    if (ends(e)) return i - 1;
    if (e.kind == K::other) {
      for (const HtmlTag block : {HtmlTag::dl, HtmlTag::dt, HtmlTag::dd, HtmlTag::select, HtmlTag::body, HtmlTag::html}) {
        if (e.name == nameOf(block)) return kNone;
      }
      continue;
    }
    const bool passes = e.kind == K::paragraph || (e.kind == K::division && e.name == nameOf(HtmlTag::div)) ||
                        isInlineLike(e.kind);
    if (!passes) return kNone;
  }
  return kNone;
}

bool isEntryOf(const HtmlOpenElement& e, HtmlTag tag) { return e.kind == K::other && e.name == nameOf(tag); }

// The elements a page may leave open that a sibling of theirs ends, as
// HTML ends them: a term or a description at the next one, an option at
// the next option or group, a group at the next group. Each would hold
// what follows it otherwise, and a long list would nest as deep as it is
// long.
Status endOmittedSibling(HtmlParser& p, HtmlTag tag) {
  switch (tag) {
    case HtmlTag::dt:
    case HtmlTag::dd: {
      const uint32_t before = siblingToEnd(
          p, [](const HtmlOpenElement& e) { return isEntryOf(e, HtmlTag::dt) || isEntryOf(e, HtmlTag::dd); });
      if (before != kNone) RV_TRY(closeDownTo(p, before));
      // As any block, it ends the paragraph it stands in.
      if (contextIs(p, K::paragraph)) RV_TRY(closeDownTo(p, p.context()));
      return kOk;
    }
    case HtmlTag::option:
    case HtmlTag::optgroup: {
      // In a select only text and options count: the text's paragraph and
      // its styles go with the option.
      auto inOption = [](const HtmlOpenElement& e) {
        return e.kind == K::paragraph || (isInlineLike(e.kind) && e.kind != K::other);
      };
      auto endGroup = [&](HtmlTag group) -> Status {
        uint32_t i = p.count;
        while (i > 0 && inOption(p.stack[i - 1]) && !isEntryOf(p.stack[i - 1], group)) --i;
        return i > 0 && isEntryOf(p.stack[i - 1], group) ? closeDownTo(p, i - 1) : kOk;
      };
      RV_TRY(endGroup(HtmlTag::option));
      return tag == HtmlTag::optgroup ? endGroup(HtmlTag::optgroup) : kOk;
    }
    default:
      return kOk;
  }
}

// Whether a block the reader builds nothing for (a form, a centred block)
// may end the paragraph it starts in. Not a heading, whose text it only
// centres or frames, nor a paragraph with a style or link open: that
// would end there, and the reader does not open it again after the block
// as a browser does, so its words would lose it.
bool mayEndTheLine(const HtmlParser& p) {
  const uint32_t c = p.context();
  if (c == kNone) return true;
  const uint32_t styled = p.stack[p.count - 1].styled;
  return p.kindAt(c) != K::heading && (styled == kNone || styled < c);
}

// Where a block of no kind may not end the paragraph (a style holds it
// open), its words still stand apart from those around it: a browser
// shows them on a line of their own.
Status breakTheLine(HtmlParser& p) {
  if (!p.leafOpen || !p.builder->inLeaf || collectingCode(p) != nullptr) return kOk;
  return appendSoftBreak(*p.builder);
}

// The numbers of the list whose entry is the context: the innermost open
// list, since any list above it would be the context.
HtmlListNumbers& contextList(HtmlParser& p) {
  RV_CHECK(!p.lists.empty() && p.lists.back().node == p.stack[p.context()].node);
  return p.lists.back();
}

// A list holds only items: what stands directly in it gets one, under the
// phrasing elements that hold its first words.
Status openImplicitItem(HtmlParser& p) {
  RV_TRY(room(p));
  const uint32_t at = waitingPhrasing(p);
  RV_TRY_ASSIGN(const uint32_t node, openBlock(*p.builder, BlockKind::list_item, 0));
  countListAddedItem(contextList(p));
  RV_TRY(push(p, K::list_item, nameOf(HtmlTag::li), node));
  sinkTop(p, at);
  return kOk;
}

Status ensureListItem(HtmlParser& p) { return contextIs(p, K::list) ? openImplicitItem(p) : kOk; }

// A cell or list item whose first content is inline holds it in a plain
// leaf of its own, the way a tight list item or a simple cell is written;
// text after a block in a cell gets a paragraph, in a list item a plain
// leaf again: a browser shows it without a paragraph's margins, and a
// paragraph would make the whole list loose.
bool ownsFirstLeaf(const HtmlParser& p, uint32_t entry) {
  const K kind = p.kindAt(entry);
  return kind == K::list_item ||
         (kind == K::table_cell && builtBlocks(*p.builder) == uint64_t{p.stack[entry].node} + 1);
}

// The text kept aside while the table was open follows it as a paragraph.
Status flushFoster(HtmlParser& p, const HtmlOpenElement& table) {
  std::string_view moved = p.foster.view().substr(table.fosterStart);
  while (!moved.empty() && isSpace(moved.front())) moved.remove_prefix(1);
  while (!moved.empty() && isSpace(moved.back())) moved.remove_suffix(1);
  if (!moved.empty()) {
    DocumentBuilder& b = *p.builder;
    RV_TRY_ASSIGN(const uint32_t node, openLeaf(b, BlockKind::paragraph, 0));
    RV_TRY(appendText(b, moved));
    closeBlock(b, node);
  }
  p.foster.truncate(table.fosterStart);
  if (!moved.empty() || table.fostered) RV_TRY(reportHtmlTableContentMoved(*p.input));
  return kOk;
}

// --- blocks

Status openHeadingOrParagraph(HtmlParser& p, HtmlTag tag, K kind, uint32_t name) {
  RV_TRY(room(p));
  DocumentBuilder& b = *p.builder;
  uint32_t node;
  if (kind == K::heading) {
    const auto level = static_cast<uint8_t>(static_cast<uint32_t>(tag) - static_cast<uint32_t>(HtmlTag::h1) + 1);
    RV_TRY_ASSIGN(node, openHeading(b, level));
  } else {
    RV_TRY_ASSIGN(node, openLeaf(b, BlockKind::paragraph, 0));
  }
  p.leafOpen = true;
  p.leaf = node;
  p.leafOwner = p.count;
  return push(p, kind, name, node);
}

Status openDivision(HtmlParser& p, HtmlTag tag, uint32_t name, std::string_view attributes) {
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const std::optional<std::string_view> cls, findHtmlAttribute(p.values[0], attributes, "class"));
  RV_TRY_ASSIGN(const std::optional<std::string_view> id, findHtmlAttribute(p.values[1], attributes, "id"));
  std::string_view classes[2];
  size_t classCount = 0;
  // The tag's role is a class, so that Markdown's loss of it is said: a
  // navigation bar or an aside reads as part of the text. A figure is its
  // picture and caption, which Markdown shows, and a caption only a block.
  if (tag != HtmlTag::div && tag != HtmlTag::figure && tag != HtmlTag::figcaption) {
    classes[classCount++] = htmlTagName(tag);
  }
  // The whole value is one class: the Markdown writer keeps none of them.
  if (cls && !cls->empty()) classes[classCount++] = *cls;
  DocumentBuilder& b = *p.builder;
  if (classCount != 0 || (id && !id->empty())) {
    RV_TRY(setAttributes(b, AttributesInput{id ? *id : std::string_view{}, {classes, classCount}, {}}));
  }
  RV_TRY_ASSIGN(const uint32_t node, openBlock(b, BlockKind::container, 0));
  return push(p, K::division, name, node);
}

// A details element is an extension block; one inside another is a plain
// container, since an extension may not hold one of its own owner.
Status openDetails(HtmlParser& p, uint32_t name) {
  // An empty extension gets a paragraph when it closes: room for it too.
  RV_TRY(room(p, 2));
  DocumentBuilder& b = *p.builder;
  if (p.detailsCount != 0) {
    RV_TRY_ASSIGN(const uint32_t node, openBlock(b, BlockKind::container, 0));
    return push(p, K::division, name, node);
  }
  RV_TRY_ASSIGN(const TextRef owner, internString(b, kPluginId));
  RV_TRY_ASSIGN(const TextRef extensionName, internString(b, "details"));
  RV_TRY_ASSIGN(const uint32_t record,
                pushNodeRecord(b, b.document->extensions, ExtensionRecord{owner, extensionName, 1}));
  RV_TRY_ASSIGN(const uint32_t node, openBlock(b, BlockKind::extension, record));
  ++p.detailsCount;
  return push(p, K::details, name, node);
}

// A line break right after a pre's start tag only lets its text begin on
// a line of its own: HTML drops it.
void skipNewlineAfterPre(HtmlParser& p) {
  const std::string_view page = p.page;
  size_t at = p.position;
  // LF, CR LF or a lone CR: one line break.
  if (at < page.size() && page[at] == '\r') ++at;
  if (at < page.size() && page[at] == '\n') ++at;
  p.position = at;
}

// What an ordered list numbers its items with: its type, a case-sensitive
// keyword; any other value is decimal, as browsers read it.
ListNumberStyle listNumberStyle(std::string_view attributes) {
  const std::optional<std::string_view> type = findRawHtmlAttribute(attributes, "type");
  if (!type || type->size() != 1) return ListNumberStyle::decimal;
  switch ((*type)[0]) {
    case 'a': return ListNumberStyle::lower_alpha;
    case 'A': return ListNumberStyle::upper_alpha;
    case 'i': return ListNumberStyle::lower_roman;
    case 'I': return ListNumberStyle::upper_roman;
    default: return ListNumberStyle::decimal;
  }
}

// Headings, paragraphs, quotes, lists, pre, divisions and details.
Status openBlockElement(HtmlParser& p, HtmlTag tag, K kind, uint32_t name, std::string_view attributes) {
  // A paragraph in a heading is a line of the heading, as browsers show it.
  if (kind == K::paragraph && p.context() != kNone && p.kindAt(p.context()) == K::heading) {
    RV_TRY(breakTheLine(p));
    return pushOther(p, name);
  }
  RV_TRY(closingWalk(p));
  // Between table rows a block has no place: its text is kept aside.
  if (inTableContext(p)) return pushOther(p, name);
  // A pre inside a pre adds to the one code block.
  if (kind == K::preformatted && p.pre.active) {
    RV_TRY(pushOther(p, name));
    skipNewlineAfterPre(p);
    return kOk;
  }
  RV_TRY(ensureListItem(p));
  DocumentBuilder& b = *p.builder;
  switch (kind) {
    case K::heading:
    case K::paragraph:
      return openHeadingOrParagraph(p, tag, kind, name);
    case K::blockquote: {
      RV_TRY(room(p));
      RV_TRY_ASSIGN(const uint32_t node, openBlock(b, BlockKind::quote, 0));
      return push(p, kind, name, node);
    }
    case K::list: {
      RV_TRY(room(p));
      HtmlListNumbers numbers;
      numbers.ordered = tag == HtmlTag::ol;
      ListStyle style;
      style.kind = numbers.ordered ? ListKind::ordered : ListKind::unordered;
      if (numbers.ordered) {
        // Numbers are content: steps go on after a note, clauses keep
        // theirs. The start is settled once the items are known.
        const std::optional<int64_t> start = parseHtmlInteger(attributes, "start");
        numbers.hasStart = start.has_value();
        numbers.start = start.value_or(1);
        numbers.reversed = findRawHtmlAttribute(attributes, "reversed").has_value();
        style.style = listNumberStyle(attributes);
      }
      RV_TRY_ASSIGN(numbers.node, openList(b, style));
      RV_TRY(p.lists.push(numbers));
      return push(p, kind, name, numbers.node);
    }
    case K::preformatted:
      RV_TRY(startCollecting(p, p.pre, kind, name));
      skipNewlineAfterPre(p);
      return kOk;
    case K::division:
      return openDivision(p, tag, name, attributes);
    case K::details:
      return openDetails(p, name);
    default:
      RV_UNREACHABLE();
  }
}

Status openListItem(HtmlParser& p, uint32_t name, std::string_view attributes) {
  RV_TRY(closingWalk(p));
  // An item ends the item before it, with all it holds.
  const uint32_t before = siblingToEnd(p, [](const HtmlOpenElement& e) { return e.kind == K::list_item; });
  if (before != kNone) RV_TRY(closeDownTo(p, before));
  if (inTableContext(p)) return pushOther(p, name);
  // Outside any list an item is a container: it still ends at the next item.
  const bool inList = contextIs(p, K::list);
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const uint32_t node, openBlock(*p.builder, inList ? BlockKind::list_item : BlockKind::container, 0));
  if (inList) countListPageItem(contextList(p), parseHtmlInteger(attributes, "value"));
  return push(p, K::list_item, name, node);
}

// A list's start is what its Markdown shows first; the page's numbers that
// it cannot show are said.
Status closeList(HtmlParser& p, const HtmlOpenElement& e) {
  DocumentBuilder& b = *p.builder;
  if (!p.lists.empty() && p.lists.back().node == e.node) {
    HtmlListNumbers& numbers = p.lists.back();
    const uint32_t start = finishListNumbers(numbers);
    if (ListStyle* style = builtListStyle(b, e.node)) style->start = start;
    const bool changed = numbers.changed;
    p.lists.pop();
    if (changed) RV_TRY(reportHtmlListNumbersChanged(*p.input));
  }
  closeBlock(b, e.node);
  return kOk;
}

// --- tables

Status openTableElement(HtmlParser& p, uint32_t name) {
  RV_TRY(closingWalk(p));
  // A table between the rows of another ends that one, as in browsers.
  if (inTableContext(p)) RV_TRY(closeDownTo(p, innermostTable(p)));
  RV_TRY(ensureListItem(p));
  RV_TRY(room(p));
  const ColumnAlignment columns[1] = {ColumnAlignment::default_};
  RV_TRY_ASSIGN(const uint32_t node, openTable(*p.builder, columns));
  RV_TRY(openHtmlTableGrid(p.tables));
  return push(p, K::table, name, node);
}

Status openImplicitBody(HtmlParser& p) {
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const uint32_t node, openTableBody(*p.builder));
  RV_TRY(startHtmlRowGroup(p.tables, *p.builder));
  return push(p, K::table_section, nameOf(HtmlTag::tbody), node);
}

Status openImplicitRow(HtmlParser& p) {
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const uint32_t node, openBlock(*p.builder, BlockKind::table_row, 0));
  startHtmlGridRow(p.tables);
  return push(p, K::table_row, nameOf(HtmlTag::tr), node);
}

Status openCaption(HtmlParser& p, uint32_t name) {
  const uint32_t table = innermostTable(p);
  if (table == kNone) return pushOther(p, name);
  RV_TRY(closeAbove(p, table));
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const uint32_t node, openBlock(*p.builder, BlockKind::caption, 0));
  return push(p, K::caption, name, node);
}

Status openSection(HtmlParser& p, HtmlTag tag, uint32_t name) {
  const uint32_t table = innermostTable(p);
  if (table == kNone) return pushOther(p, name);
  RV_TRY(closeAbove(p, table));
  RV_TRY(room(p));
  DocumentBuilder& b = *p.builder;
  uint32_t node;
  if (tag == HtmlTag::thead) {
    RV_TRY_ASSIGN(node, openBlock(b, BlockKind::table_head, 0));
  } else if (tag == HtmlTag::tfoot) {
    // Wherever it is written, a foot is shown after the body.
    RV_TRY_ASSIGN(node, openBlock(b, BlockKind::table_foot, 0));
  } else {
    RV_TRY_ASSIGN(node, openTableBody(b));
  }
  RV_TRY(startHtmlRowGroup(p.tables, b));
  return push(p, K::table_section, name, node);
}

Status openRow(HtmlParser& p, uint32_t name) {
  const uint32_t parent =
      findAnchor(p, [](K kind) { return kind == K::table_cell || kind == K::table_row || kind == K::caption; });
  if (parent == kNone) return pushOther(p, name);
  RV_TRY(closeAbove(p, parent));
  if (p.kindAt(parent) == K::table) RV_TRY(openImplicitBody(p));
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const uint32_t node, openBlock(*p.builder, BlockKind::table_row, 0));
  startHtmlGridRow(p.tables);
  return push(p, K::table_row, name, node);
}

Status openCell(HtmlParser& p, uint32_t name, std::string_view attributes) {
  const uint32_t parent = findAnchor(p, [](K kind) { return kind == K::table_cell || kind == K::caption; });
  if (parent == kNone) return pushOther(p, name);
  RV_TRY(closeAbove(p, parent));
  const K parentKind = p.kindAt(parent);
  if (parentKind == K::table) RV_TRY(openImplicitBody(p));
  if (parentKind != K::table_row) RV_TRY(openImplicitRow(p));
  RV_TRY(room(p));
  TableCellRecord cell;
  // Row span 0 reaches to the end of the row group.
  cell.row_span = parseSpanAttribute(attributes, "rowspan", kMaxHtmlRowSpan, 0);
  cell.col_span = parseSpanAttribute(attributes, "colspan", kMaxHtmlColSpan, 1);
  // The cell's leaf opens with its first inline content, so that a cell
  // holding one paragraph is that paragraph alone.
  RV_TRY_ASSIGN(const uint32_t node, openHtmlGridCell(p.tables, *p.builder, cell));
  return push(p, K::table_cell, name, node);
}

// --- inlines

InlineKind inlineKindOf(K kind) {
  switch (kind) {
    case K::emphasis: return InlineKind::emphasis;
    case K::strong: return InlineKind::strong;
    case K::strike: return InlineKind::strikethrough;
    case K::superscript: return InlineKind::superscript;
    case K::subscript: return InlineKind::subscript;
    case K::underline: return InlineKind::underline;
    default: RV_UNREACHABLE();
  }
}

Status openLink(HtmlParser& p, uint32_t name, std::string_view attributes) {
  RV_TRY_ASSIGN(const std::optional<std::string_view> href, findHtmlAttribute(p.values[0], attributes, "href"));
  // An anchor without a destination (a name or id target) is no link.
  if (!href || href->empty()) return pushOther(p, name);
  // Links do not nest: a new one ends the one open, as in browsers.
  if (p.linkEntry != kNone) RV_TRY(closeDownTo(p, p.linkEntry));
  RV_TRY(room(p));
  RV_TRY_ASSIGN(const std::optional<std::string_view> title, findHtmlAttribute(p.values[1], attributes, "title"));
  RV_TRY_ASSIGN(const std::string_view url, resolveRelativeUrl(p.url, p.baseDirectory, *href));
  DocumentBuilder& b = *p.builder;
  RV_TRY_ASSIGN(const uint32_t target, addLinkTarget(b, url, title ? *title : std::string_view{}));
  RV_TRY_ASSIGN(const uint32_t node, openInline(b, InlineKind::link, target));
  p.linkEntry = p.count;
  return push(p, K::anchor, name, kNone, node);
}

Status openInlineElement(HtmlParser& p, K kind, uint32_t name, std::string_view attributes) {
  // Inside pre and code only the text counts: highlighting spans go.
  if (collectingCode(p) != nullptr) return pushOther(p, name);
  RV_TRY_ASSIGN(const InlineTarget target, ensureHtmlParagraph(p));
  if (target == InlineTarget::foster) return pushOther(p, name);
  if (kind != K::anchor) RV_TRY(room(p));
  DocumentBuilder& b = *p.builder;
  switch (kind) {
    case K::code:
      return startCollecting(p, p.code, kind, name);
    case K::anchor:
      return openLink(p, name, attributes);
    case K::span: {
      RV_TRY_ASSIGN(const std::optional<std::string_view> cls, findHtmlAttribute(p.values[0], attributes, "class"));
      if (cls && !cls->empty()) {
        const std::string_view classes[1] = {*cls};
        RV_TRY(setAttributes(b, AttributesInput{{}, classes, {}}));
      }
      RV_TRY_ASSIGN(const uint32_t node, openInline(b, InlineKind::span, 0));
      return push(p, kind, name, kNone, node);
    }
    default: {
      RV_TRY_ASSIGN(const uint32_t node, openInline(b, inlineKindOf(kind), 0));
      return push(p, kind, name, kNone, node);
    }
  }
}

}  // namespace

// --- entries

Result<InlineTarget> ensureHtmlParagraph(HtmlParser& p) {
  if (p.leafOpen) return InlineTarget::leaf;
  if (inTableContext(p)) return InlineTarget::foster;
  RV_TRY(ensureListItem(p));
  // A cell's or item's own leaf is no entry, but the builder counts it.
  RV_TRY(room(p));
  DocumentBuilder& b = *p.builder;
  if (const uint32_t c = p.context(); c != kNone && ownsFirstLeaf(p, c)) {
    RV_TRY_ASSIGN(p.leaf, openLeaf(b, BlockKind::plain, 0));
    p.leafOpen = true;
    p.leafOwner = c;
    return InlineTarget::leaf;
  }
  const uint32_t at = waitingPhrasing(p);
  RV_TRY_ASSIGN(p.leaf, openLeaf(b, BlockKind::paragraph, 0));
  p.leafOpen = true;
  p.leafOwner = at;
  RV_TRY(push(p, K::paragraph, nameOf(HtmlTag::p), p.leaf));
  sinkTop(p, at);
  return InlineTarget::leaf;
}

bool htmlInTableContext(const HtmlParser& p) { return inTableContext(p); }

void noteFostered(HtmlParser& p) {
  if (const uint32_t table = innermostTable(p); table != kNone) p.stack[table].fostered = true;
}

Status openHtmlElement(HtmlParser& p, HtmlTag tag, uint32_t name, std::string_view attributes) {
  const K kind = htmlElementKind(tag);
  switch (kind) {
    case K::heading:
    case K::paragraph:
    case K::blockquote:
    case K::list:
    case K::preformatted:
    case K::division:
    case K::details:
      return openBlockElement(p, tag, kind, name, attributes);
    case K::list_item:
      return openListItem(p, name, attributes);
    case K::table:
      return openTableElement(p, name);
    case K::caption:
      return openCaption(p, name);
    case K::table_section:
      return openSection(p, tag, name);
    case K::table_row:
      return openRow(p, name);
    case K::table_cell:
      return openCell(p, name, attributes);
    case K::other:
      RV_TRY(endOmittedSibling(p, tag));
      if (isHtmlBlockOfNoKind(tag)) RV_TRY(mayEndTheLine(p) ? closingWalk(p) : breakTheLine(p));
      return pushOther(p, name);
    default:
      return openInlineElement(p, kind, name, attributes);
  }
}

Status htmlLineBreak(HtmlParser& p) {
  if (HtmlTextCollector* code = collectingCode(p)) return code->text.append("\n");
  RV_TRY_ASSIGN(const InlineTarget target, ensureHtmlParagraph(p));
  if (target == InlineTarget::foster) return p.foster.append(" ");
  return appendHardBreak(*p.builder);
}

Status htmlRule(HtmlParser& p) {
  RV_TRY(closingWalk(p));
  if (inTableContext(p)) {
    noteFostered(p);
    return kOk;
  }
  RV_TRY(ensureListItem(p));
  return addTextLeaf(*p.builder, BlockKind::thematic_break, 0).status();
}

Status htmlImage(HtmlParser& p, std::string_view attributes) {
  RV_TRY_ASSIGN(const std::optional<std::string_view> alt, findHtmlAttribute(p.values[1], attributes, "alt"));
  const std::string_view altText = alt ? *alt : std::string_view{};
  // In code an image leaves its description, as text.
  if (HtmlTextCollector* code = collectingCode(p)) return code->text.append(altText);
  RV_TRY_ASSIGN(const InlineTarget target, ensureHtmlParagraph(p));
  if (target == InlineTarget::foster) {
    noteFostered(p);
    RV_TRY(p.foster.append(" "));
    return p.foster.append(altText);
  }
  RV_TRY_ASSIGN(const std::optional<std::string_view> src, findHtmlAttribute(p.values[0], attributes, "src"));
  RV_TRY_ASSIGN(const std::string_view url,
                resolveRelativeUrl(p.url, p.baseDirectory, src ? *src : std::string_view{}));
  bool linked = true;
  if (p.pictures != nullptr) {
    RV_TRY_ASSIGN(linked, p.pictures->linked(p.pictures->context, url));
  }
  return appendPicture(*p.builder, url, altText, linked);
}

Status closeHtmlEndTag(HtmlParser& p, uint32_t name, bool isTable) {
  if (name >= p.nameTop.size()) return kOk;
  const uint32_t entry = p.nameTop[name];
  if (entry == kNone) return kOk;
  // A table is a wall: an end tag inside it closes nothing outside it.
  if (!isTable) {
    const uint32_t table = innermostTable(p);
    if (table != kNone && table > entry) return kOk;
  }
  return closeDownTo(p, entry);
}

Status closeHtmlElement(HtmlParser& p) {
  RV_CHECK(p.count > 0);
  const uint32_t i = p.count - 1;
  const HtmlOpenElement e = p.stack[i];
  p.count = i;
  p.nameTop[e.name] = e.previousSameName;
  DocumentBuilder& b = *p.builder;
  // A heading's or paragraph's leaf is its node; a cell's or item's first
  // leaf lies inside its node.
  if (p.leafOpen && p.leafOwner == i) {
    const bool ownNode = p.leaf == e.node;
    closeLeaf(p);
    if (ownNode) return kOk;
  }
  if (e.kind == K::other && e.name < kHtmlTagCount &&
      (isHtmlBlockOfNoKind(static_cast<HtmlTag>(e.name)) || e.name == nameOf(HtmlTag::p))) {
    RV_TRY(breakTheLine(p));
  }
  switch (e.kind) {
    case K::preformatted:
      return endsCollecting(p.pre, i) ? addCodeBlock(b, {}, p.pre.text.view()).status() : kOk;
    case K::code:
      return endsCollecting(p.code, i) ? addInlineCode(b, p.code.text.view()) : kOk;
    case K::details:
      --p.detailsCount;
      // An extension block holds at least one block.
      if (builtBlocks(b) == uint64_t{e.node} + 1) {
        RV_TRY_ASSIGN(const uint32_t empty, openLeaf(b, BlockKind::paragraph, 0));
        closeBlock(b, empty);
      }
      closeBlock(b, e.node);
      return kOk;
    case K::list:
      return closeList(p, e);
    case K::table:
      closeBlock(b, e.node);
      RV_TRY(closeHtmlTableGrid(p.tables, b));
      return flushFoster(p, e);
    case K::anchor:
      if (p.linkEntry == i) p.linkEntry = kNone;
      [[fallthrough]];
    default:
      if (e.inlineNode != kNone) closeInline(b, e.inlineNode);
      if (e.node != kNone) closeBlock(b, e.node);
      return kOk;
  }
}

Status closeAllHtmlElements(HtmlParser& p) { return closeDownTo(p, 0); }

}  // namespace ravlin
