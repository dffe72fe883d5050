/*
 * Renders a Document's block range as compact text for tree comparisons in tests. describeTree
 * walks blocks in index order, using each container's subtree size to know where it ends, and
 * hands inline-holding blocks to describeInlines, which keeps the same kind of end-index stack for
 * nested inline markup. A note recurses back into describeTree for its blocks. Names come from
 * blockName, inlineOpen and inlineClose; attributes print as "#id" then ".class" per class.
 */
#include "support/tree_text.h"

#include <vector>

namespace ravlin::testing {

namespace {

// kNone means no attribute record. Otherwise an id "x" with classes "a" and "b" prints "#x.a.b";
// an empty id is left out.
std::string attrsText(const Document& doc, uint32_t attrs) {
  if (attrs == kNone) return "";
  const Attributes& a = doc.attributes[attrs];
  std::string out;
  if (a.id.length != 0) out += "#" + std::string(doc.text(a.id));
  for (uint32_t i = 0; i < a.classes.count; ++i) out += "." + std::string(doc.text(doc.classRefs[a.classes.first + i]));
  return out;
}

std::string inlineOpen(const Document& doc, const InlineNodeView& v) {
  switch (v.kind) {
    case InlineKind::emphasis: return "<em>";
    case InlineKind::strong: return "<strong>";
    case InlineKind::strikethrough: return "<s>";
    case InlineKind::superscript: return "<sup>";
    case InlineKind::subscript: return "<sub>";
    case InlineKind::underline: return "<u>";
    case InlineKind::small_caps: return "<sc>";
    case InlineKind::span: return "<span" + attrsText(doc, v.attrs) + ">";
    case InlineKind::link: {
      std::string out = "<a " + std::string(doc.text(v.url));
      if (v.title.length != 0) out += " '" + std::string(doc.text(v.title)) + "'";
      return out + ">";
    }
    case InlineKind::image: return "<img " + std::string(doc.text(v.url)) + ">";
    // Kinds with no case print "<?>" and "</?>", so an unexpected kind still shows in the text.
    default: return "<?>";
  }
}

std::string inlineClose(InlineKind kind) {
  switch (kind) {
    case InlineKind::emphasis: return "</em>";
    case InlineKind::strong: return "</strong>";
    case InlineKind::strikethrough: return "</s>";
    case InlineKind::superscript: return "</sup>";
    case InlineKind::subscript: return "</sub>";
    case InlineKind::underline: return "</u>";
    case InlineKind::small_caps: return "</sc>";
    case InlineKind::span: return "</span>";
    case InlineKind::link: return "</a>";
    case InlineKind::image: return "</img>";
    default: return "</?>";
  }
}

std::string describeInlines(const Document& doc, InlineRange range) {
  std::string out;
  // Each entry's end is the index just past the node's subtree; nested nodes end no later than
  // their parent, so the top entry always closes first.
  std::vector<std::pair<uint32_t, InlineKind>> open;  // end index, kind
  for (uint32_t i = range.first; i < range.first + range.count; ++i) {
    // A strong at index 3 with subtree size 3 covers 3..5 and pushed end 6, so "</strong>" is
    // written just before node 6.
    while (!open.empty() && open.back().first == i) {
      out += inlineClose(open.back().second);
      open.pop_back();
    }
    const InlineNodeView v = viewInlineNode(doc, i);
    switch (v.kind) {
      case InlineKind::text: out += doc.text(v.text); break;
      case InlineKind::space: out += " "; break;
      case InlineKind::soft_break: out += "\n"; break;
      case InlineKind::hard_break: out += "<br>"; break;
      case InlineKind::code: out += "`" + std::string(doc.text(v.text)) + "`"; break;
      // Leaf kinds write text and push nothing; a note's blocks are described recursively inside
      // "[^...]".
      case InlineKind::note: out += "[^" + describeTree(doc, v.blocks) + "]"; break;
      default:
        out += inlineOpen(doc, v);
        open.emplace_back(i + doc.inlines.subtreeSize(i), v.kind);
    }
  }
  // Inlines whose subtree reaches the end of the range close here.
  while (!open.empty()) {
    out += inlineClose(open.back().second);
    open.pop_back();
  }
  return out;
}

std::string blockName(const Document& doc, const BlockNodeView& v) {
  switch (v.kind) {
    case BlockKind::plain: return "plain";
    case BlockKind::paragraph: return "p";
    case BlockKind::heading: return "h" + std::to_string(v.level);
    case BlockKind::quote: return "quote";
    case BlockKind::list:
      if (v.list.kind != ListKind::ordered) return "ul";
      // Only ordered lists print "ol"; a start of 1 prints bare "ol", start 3 prints "ol[3]", and
      // every other list kind prints "ul".
      return v.list.start == 1 ? "ol" : "ol[" + std::to_string(v.list.start) + "]";
    case BlockKind::list_item: return "li";
    case BlockKind::table: return "table";
    case BlockKind::table_head: return "thead";
    case BlockKind::table_body: return "tbody";
    case BlockKind::table_foot: return "tfoot";
    case BlockKind::table_row: return "tr";
    case BlockKind::table_cell:
      // A 1x1 cell prints "td"; one spanning 2 rows and 3 columns prints "td[2x3]".
      if (v.cell.row_span == 1 && v.cell.col_span == 1) return "td";
      return "td[" + std::to_string(v.cell.row_span) + "x" + std::to_string(v.cell.col_span) + "]";
    case BlockKind::caption: return "caption";
    case BlockKind::container: return "div" + attrsText(doc, v.attrs);
    case BlockKind::extension: return std::string(doc.text(v.extension.extension_name));
    case BlockKind::code_block: return "code";
    case BlockKind::thematic_break: return "hr";
    default: return std::string(blockKindName(v.kind));
  }
}

}  // namespace

std::string describeTree(const Document& doc, BlockRange range) {
  std::string out;
  std::vector<uint32_t> ends;  // one per open container
  for (uint32_t b = range.first; b < range.first + range.count; ++b) {
    while (!ends.empty() && ends.back() == b) {
      out += ")";
      ends.pop_back();
    }
    // A space separates siblings but not a first child after "(", giving "quote(p{a} p{b})".
    if (!out.empty() && out.back() != '(') out += " ";
    const BlockNodeView v = viewBlockNode(doc, b);
    out += blockName(doc, v);
    const BlockCategory category = blockKindRow(v.kind).category;
    // Inline holders show their inlines in braces, code blocks their raw text, other text leaves
    // only their name; every remaining kind opens "(".
    if (category == BlockCategory::inlineHolder) {
      out += "{" + describeInlines(doc, v.inlines) + "}";
    } else if (v.kind == BlockKind::code_block) {
      out += "{" + std::string(doc.text(v.text)) + "}";
    } else if (category != BlockCategory::textLeaf) {
      out += "(";
      ends.push_back(b + doc.blocks.subtreeSize(b));
      // A subtree size of 1 means no children, so the container closes at once as "ul()" and its
      // end entry is dropped.
      if (doc.blocks.subtreeSize(b) == 1) {
        out += ")";
        ends.pop_back();
      }
    }
  }
  // Containers whose subtree reaches the end of the range close here.
  while (!ends.empty()) {
    out += ")";
    ends.pop_back();
  }
  return out;
}

}  // namespace ravlin::testing
