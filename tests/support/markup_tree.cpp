/*
 * Renders a read document as one line of tree text for comparisons. TreeWriter walks blocks and
 * their inlines recursively, writing each kind as a short tag, and MarkupRun::tree starts it at
 * the sealed root. The remaining functions mirror the ReaderRun helpers for MarkupRun: metadata
 * and report codes as strings, readTree and expectTrees, and the out-of-memory sweep.
 */
#include "support/markup_tree.h"

#include <gtest/gtest.h>

#include "support/failing_allocator.h"

namespace ravlin::testing {

namespace {

// Holds the document it reads and appends to out as it goes; block and inlineNode recurse into
// children, so the text mirrors the nesting.
struct TreeWriter {
  const Document& doc;
  std::string out;

  void inlines(InlineRange range) {
    SiblingCursor c = inlineSiblings(doc, range);
    while (!c.done()) inlineNode(c.take());
  }

  // Words are written as stored, a space node as " " and a soft break as "/". Containers wrap
  // their content in tags, and a link or image carries its URL in the opening tag: a link to u
  // around "x" gives "<a u>x</a>". Any other kind shows only its kind name in angle brackets,
  // without content.
  void inlineNode(uint32_t index) {
    const InlineNodeView v = viewInlineNode(doc, index);
    switch (v.kind) {
      case InlineKind::text:
        out += doc.text(v.text);
        break;
      case InlineKind::space:
        out += ' ';
        break;
      case InlineKind::soft_break:
        out += '/';
        break;
      case InlineKind::strong:
        out += "<b>";
        inlines(v.content);
        out += "</b>";
        break;
      case InlineKind::emphasis:
        out += "<i>";
        inlines(v.content);
        out += "</i>";
        break;
      case InlineKind::code:
        out += "<code>";
        out += doc.text(v.text);
        out += "</code>";
        break;
      case InlineKind::link:
      case InlineKind::image:
        out += v.kind == InlineKind::image ? "<img " : "<a ";
        out += doc.text(v.url);
        out += '>';
        inlines(v.content);
        out += v.kind == InlineKind::image ? "</img>" : "</a>";
        break;
      default:
        out += '<';
        out += inlineKindName(v.kind);
        out += '>';
    }
  }

  // The classes as ".a.b", or "" when the block has no attributes.
  std::string classes(uint32_t attrs) {
    std::string s;
    if (attrs == kNone) return s;
    const Attributes& a = doc.attributes[attrs];
    for (uint32_t i = 0; i < a.classes.count; ++i) {
      s += '.';
      s += doc.text(doc.classRefs[a.classes.first + i]);
    }
    return s;
  }

  // Children are separated by one space, with none before the first.
  void children(uint32_t index) {
    BlockChildren c = listBlockChildren(doc, index);
    bool first = true;
    while (!c.done()) {
      if (!first) out += ' ';
      first = false;
      block(c.take());
    }
  }

  // Leaf blocks return after writing their braces or code text; container kinds break out of the
  // switch to the bracketed child list below it.
  void block(uint32_t index) {
    const BlockNodeView v = viewBlockNode(doc, index);
    switch (v.kind) {
      case BlockKind::paragraph:
      case BlockKind::plain:
      case BlockKind::heading:
        // A plain block gets no prefix, only braces; a heading writes its level, as in
        // "h2{Title}".
        if (v.kind == BlockKind::paragraph) out += 'p';
        if (v.kind == BlockKind::heading) out += "h" + std::to_string(v.level);
        out += '{';
        inlines(v.inlines);
        out += '}';
        return;
      case BlockKind::code_block: {
        out += "code";
        // substr(1) drops the leading dot, so classes py and x give "code[py.x]".
        if (v.attrs != kNone) out += "[" + classes(v.attrs).substr(1) + "]";
        out += '`';
        // Newlines are written as a backslash and an n, keeping the whole tree on one line.
        for (char ch : doc.text(v.text)) {
          if (ch == '\n') {
            out += "\\n";
          } else {
            out += ch;
          }
        }
        out += '`';
        return;
      }
      case BlockKind::thematic_break:
        out += "hr";
        return;
      case BlockKind::list:
        out += v.list.kind == ListKind::ordered ? "ol" : "ul";
        // A list starting at 1 shows no start; an ordered one starting at 3 shows "ol@3".
        if (v.list.start != 1) out += "@" + std::to_string(v.list.start);
        break;
      case BlockKind::list_item:
        out += "li";
        break;
      case BlockKind::container:
        out += "div" + classes(v.attrs);
        break;
      case BlockKind::quote:
        out += "quote";
        break;
      default:
        // Other kinds write their name and still get their children in brackets.
        out += blockKindName(v.kind);
    }
    out += '[';
    children(index);
    out += ']';
  }
};

}  // namespace

// When sealing failed, this records a failed expectation and returns "". Otherwise the top-level
// blocks are joined by single spaces, so two paragraphs give "p{a} p{b}".
std::string MarkupRun::tree() const {
  EXPECT_TRUE(sealedOk);
  if (!sealedOk) return {};
  TreeWriter w{doc, {}};
  SiblingCursor c = blockSiblings(doc, view.root);
  bool first = true;
  while (!c.done()) {
    if (!first) w.out += ' ';
    first = false;
    w.block(c.take());
  }
  return w.out;
}

std::vector<std::string> MarkupRun::metadata() const {
  std::vector<std::string> out;
  // Entries come in the order the builder holds them, each value read through its text span.
  for (const MetadataEntry& e : builder->pendingMetadata) {
    const MetadataValue& value = doc.metadataValues[e.value];
    out.push_back(std::string(doc.text(e.key)) + "=" + std::string(doc.text(doc.textSpans[value.payload])));
  }
  return out;
}

std::vector<std::string> MarkupRun::reports() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < collector.groupCount(); ++i) {
    const Report& r = collector.group(i).report;
    // The " xN" suffix appears only when a group's count is not 1, so a count of 3 gives "code
    // x3".
    out.push_back(std::string(r.code) + (r.count == 1 ? "" : " x" + std::to_string(r.count)));
  }
  return out;
}

std::string readTree(ReadFunction read, const std::string& text) {
  MarkupRun r(read, text);
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << errorName(s.error());
  if (!s.ok()) return "<" + std::string(errorName(s.error())) + ">";
  // Besides succeeding, the read must pass r.valid() before its tree is taken.
  EXPECT_TRUE(r.valid());
  return r.tree();
}

void expectTrees(ReadFunction read, const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) EXPECT_EQ(readTree(read, c.input), c.tree) << ::testing::PrintToString(c.input);
}

void expectOutOfMemoryAtEveryAllocation(ReadFunction read, const std::string& text) {
  bool succeeded = false;
  // The failing point moves up one allocation per round until a read succeeds; liveBlocks is
  // checked once r has gone out of scope.
  for (int64_t failAt = 0; failAt < 5000 && !succeeded; ++failAt) {
    FailingAllocator failing(failAt);
    {
      MarkupRun r(read, text, Limits{}, failing.allocator());
      Status s = r.run();
      succeeded = s.ok();
      if (!succeeded) {
        ASSERT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace ravlin::testing
