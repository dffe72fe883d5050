// The Markdown reader under test: one read of a memory input, and the
// Document it built written as a compact line, so that a case states its
// whole expected tree.
//
// Blocks: p{..} plain{..} h2{..} code[info]"text" html"text" hr
// quote(..) ul(..) ol3.(..) ol1)(..) li(..) table[lcr-](head(..) body(..))
// row(..) cell{..}; siblings joined by one space. Inlines: words as they
// are, " " for a space node, "/" a soft break, "//" a hard break, em(..)
// emphasis, strong(..), del(..) strikethrough, `code`, [..](url "title")
// links, ![..](url) images, raw(..) raw HTML, ^N a note reference. Note
// bodies follow as " | ^N: blocks".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "readers/markdown/md_inline_parser.h"
#include "readers/markdown/md_reader.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin::testing {

struct MarkdownRun : ReaderRun {
  explicit MarkdownRun(std::string text, const Limits& lim = Limits{},
                       const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing) {
    useBytes(std::move(text), "notes.md");
  }
  Status run(uint32_t settleTokens = kMarkdownSettleTokens) { return readMarkdownSettlingAt(input, settleTokens); }
};

inline void dumpInlines(const Document& doc, InlineRange range, std::string& out) {
  SiblingCursor c = inlineSiblings(doc, range);
  while (!c.done()) {
    const InlineNodeView v = viewInlineNode(doc, c.take());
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
      case InlineKind::hard_break:
        out += "//";
        break;
      case InlineKind::code:
        out += '`';
        out += doc.text(v.text);
        out += '`';
        break;
      case InlineKind::raw:
        out += "raw(" + std::string(doc.text(v.text)) + ")";
        break;
      case InlineKind::note:
        out += "^" + std::to_string(doc.inlines.payload(v.index));
        break;
      case InlineKind::emphasis:
      case InlineKind::strong:
      case InlineKind::strikethrough:
        out += v.kind == InlineKind::emphasis ? "em(" : v.kind == InlineKind::strong ? "strong(" : "del(";
        dumpInlines(doc, v.content, out);
        out += ')';
        break;
      case InlineKind::link:
      case InlineKind::image:
        out += v.kind == InlineKind::image ? "![" : "[";
        dumpInlines(doc, v.content, out);
        out += "](";
        out += doc.text(v.url);
        if (v.title.length != 0) {
          out += " \"";
          out += doc.text(v.title);
          out += '"';
        }
        out += ')';
        break;
      default:
        out += "?";
    }
  }
}

inline void dumpBlocks(const Document& doc, BlockRange range, std::string& out);

inline void dumpBlock(const Document& doc, uint32_t index, std::string& out) {
  const BlockNodeView v = viewBlockNode(doc, index);
  auto children = [&](const char* open) {
    out += open;
    dumpBlocks(doc, v.content, out);
    out += ')';
  };
  switch (v.kind) {
    case BlockKind::paragraph:
    case BlockKind::plain:
    case BlockKind::heading:
      out += v.kind == BlockKind::paragraph ? "p" : v.kind == BlockKind::plain ? "plain" : "h" + std::to_string(v.level);
      out += '{';
      dumpInlines(doc, v.inlines, out);
      out += '}';
      break;
    case BlockKind::code_block: {
      out += "code";
      if (v.attrs != kNone) {
        const Attributes& a = doc.attributes[v.attrs];
        if (a.classes.count > 0) out += "[" + std::string(doc.text(doc.classRefs[a.classes.first])) + "]";
      }
      out += "\"" + std::string(doc.text(v.text)) + "\"";
      break;
    }
    case BlockKind::raw_block:
      out += "html\"" + std::string(doc.text(v.text)) + "\"";
      break;
    case BlockKind::thematic_break:
      out += "hr";
      break;
    case BlockKind::quote:
      children("quote(");
      break;
    case BlockKind::list:
      if (v.list.kind == ListKind::ordered) {
        out += "ol" + std::to_string(v.list.start) + (v.list.delimiter == ListDelimiter::paren ? ")" : ".");
        children("(");
      } else {
        children("ul(");
      }
      break;
    case BlockKind::list_item:
      children("li(");
      break;
    case BlockKind::table: {
      out += "table[";
      for (uint32_t i = 0; i < v.columns.count; ++i) {
        out += "-lcr"[static_cast<int>(doc.columnAlignments[v.columns.first + i])];
      }
      children("](");
      break;
    }
    case BlockKind::table_head:
      children("head(");
      break;
    case BlockKind::table_body:
      children("body(");
      break;
    case BlockKind::table_row:
      children("row(");
      break;
    case BlockKind::table_cell:
      children("cell(");
      break;
    default:
      out += "?";
  }
}

inline void dumpBlocks(const Document& doc, BlockRange range, std::string& out) {
  SiblingCursor c = blockSiblings(doc, range);
  bool first = true;
  while (!c.done()) {
    if (!first) out += ' ';
    first = false;
    dumpBlock(doc, c.take(), out);
  }
}

// Reads `markdown`, which must succeed without reports and give a valid
// tree, and returns the tree's line. `settleTokens`: see
// readMarkdownSettlingAt.
inline std::string readTree(const std::string& markdown, uint32_t settleTokens = kMarkdownSettleTokens) {
  MarkdownRun r(markdown);
  Status s = r.run(settleTokens);
  if (!s.ok()) {
    ADD_FAILURE() << "read failed: " << errorName(s.error());
    return "";
  }
  EXPECT_EQ(r.collector.groupCount(), 0u);
  Result<DocumentView> view = sealDocument(*r.builder);
  if (!view.ok()) {
    ADD_FAILURE() << "seal failed";
    return "";
  }
  EXPECT_TRUE(validateDocument(*view, r.limits).ok()) << "invalid tree";
  std::string out;
  dumpBlocks(r.doc, view->root, out);
  for (uint32_t n = 0; n < r.doc.blockRanges.size(); ++n) {
    out += " | ^" + std::to_string(n) + ": ";
    dumpBlocks(r.doc, r.doc.blockRanges[n], out);
  }
  return out;
}

// The bytes a read of `text` holds at its peak and asks for in all.
struct Footprint {
  uint64_t peak;
  uint64_t total;
};

inline Footprint footprint(const std::string& text) {
  FailingAllocator counting;
  {
    MarkdownRun r(text, Limits{}, counting.allocator());
    EXPECT_TRUE(r.run().ok());
  }
  EXPECT_EQ(counting.liveBytes(), 0u);
  return {counting.peakBytes(), counting.totalBytes()};
}

}  // namespace ravlin::testing
