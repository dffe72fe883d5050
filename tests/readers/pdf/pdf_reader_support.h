// Shared by the PDF reader's tests: one-page and many-page files written
// from content streams, a run of readPdf over bytes, and the resulting
// Document as short text lines that a test can compare.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "readers/pdf/pdf_reader.h"
#include "readers/pdf/pdf_test_support.h"
#include "support/reader_run.h"

namespace ravlin::testing {

// A simple font with widths: every code from 32 to 126 is 500 units wide.
inline std::string fontWithWidths(std::string_view extra = "/Encoding /WinAnsiEncoding") {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += "500 ";
  return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" + widths +
         "] " + std::string(extra) + " >>";
}

// Pages of a file: each page's content stream, uncompressed, under one
// shared resource dictionary; `objects` are added as they are, by number
// (from 10 on, say), and `trailer` adds entries to the trailer.
struct PdfRecipe {
  std::vector<std::string> pages;
  std::string resources = "<< /Font << /F1 10 0 R /F0 11 0 R >> >>";
  std::map<uint32_t, std::string> objects = {{10, fontWithWidths()}, {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
  std::string pageExtra;  // more entries of every page dictionary
  std::string trailer;
  std::string info;       // the body of an Info dictionary, when not empty
};

// Objects: 1 catalog, 2 page tree, 3 the resources, 4 the Info
// dictionary, then two per page (page, content) from 100.
inline std::string makePdf(const PdfRecipe& recipe) {
  PdfFileWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < recipe.pages.size(); ++i) kids += std::to_string(100 + 2 * i) + " 0 R ";
  w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(recipe.pages.size()) + " >>");
  w.object(3, recipe.resources);
  if (!recipe.info.empty()) w.object(4, recipe.info);
  for (size_t i = 0; i < recipe.pages.size(); ++i) {
    const auto page = static_cast<uint32_t>(100 + 2 * i);
    w.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R /Contents " +
                       std::to_string(page + 1) + " 0 R " + recipe.pageExtra + " >>");
    w.stream(page + 1, "/Length " + std::to_string(recipe.pages[i].size()), recipe.pages[i]);
  }
  for (const auto& [number, body] : recipe.objects) w.object(number, body);
  const uint64_t xref = w.table("<< /Root 1 0 R " + std::string(recipe.info.empty() ? "" : "/Info 4 0 R ") +
                                recipe.trailer + " >>");
  return w.finish(xref);
}

// One page of text in font F1 (widths 500, WinAnsi) at size 10: each line
// a string shown at its (x, y).
struct PlacedText {
  double x;
  double y;
  std::string text;
};
inline std::string textContent(const std::vector<PlacedText>& lines, std::string_view font = "/F1 10 Tf") {
  std::string out = "BT " + std::string(font) + "\n";
  for (const PlacedText& l : lines) {
    out += "1 0 0 1 " + std::to_string(l.x) + " " + std::to_string(l.y) + " Tm (" + l.text + ") Tj\n";
  }
  return out + "ET\n";
}

inline std::string dumpInlines(const Document& doc, InlineRange range) {
  std::string s;
  for (uint32_t i = range.first; i < range.first + range.count; ++i) {
    const InlineNodeView v = viewInlineNode(doc, i);
    if (v.kind == InlineKind::text) s += doc.text(v.text);
    if (v.kind == InlineKind::space) s += ' ';
    if (v.kind == InlineKind::image) s += "![" + std::string(doc.text(v.url)) + "]";
  }
  return s;
}

// One block: "#2 text" for a heading of level 2, "p text" for a paragraph
// (an image as "![name]"), "table a|b/c|d" row by row.
inline std::string dumpBlock(const Document& doc, uint32_t index) {
  const BlockNodeView b = viewBlockNode(doc, index);
  switch (b.kind) {
    case BlockKind::heading: return "#" + std::to_string(b.level) + " " + dumpInlines(doc, b.inlines);
    case BlockKind::paragraph: return "p " + dumpInlines(doc, b.inlines);
    case BlockKind::table: {
      std::string s = "table";
      SiblingCursor parts = listBlockChildren(doc, index);
      while (!parts.done()) {
        SiblingCursor rows = listBlockChildren(doc, parts.take());
        while (!rows.done()) {
          s += s.size() == 5 ? " " : "/";
          SiblingCursor cells = listBlockChildren(doc, rows.take());
          bool first = true;
          while (!cells.done()) {
            if (!first) s += "|";
            first = false;
            SiblingCursor leaves = listBlockChildren(doc, cells.take());
            while (!leaves.done()) s += dumpInlines(doc, viewBlockNode(doc, leaves.take()).inlines);
          }
        }
      }
      return s;
    }
    default: return "?";
  }
}

inline std::vector<std::string> dumpBlocks(const Document& doc, const DocumentView& view) {
  std::vector<std::string> out;
  SiblingCursor top = blockSiblings(doc, view.root);
  while (!top.done()) out.push_back(dumpBlock(doc, top.take()));
  return out;
}

// One readPdf, sealed and validated.
struct PdfConversion : ReaderRun {
  explicit PdfConversion(std::string file, const Limits& lim = Limits{},
                         const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing) {
    useBytes(std::move(file), "a.pdf");
    status = readPdf(input);
    if (!status.ok()) return;
    for (const MetadataEntry& e : builder->pendingMetadata) {
      const MetadataValue& v = doc.metadataValues[e.value];
      metadata[std::string(doc.text(e.key))] = std::string(doc.text(doc.textSpans[v.payload]));
    }
    Result<DocumentView> sealed = sealDocument(*builder);
    EXPECT_TRUE(sealed.ok());
    if (!sealed.ok()) return;
    view = *sealed;
    EXPECT_TRUE(validateDocument(view, limits).ok());
  }

  // The top-level blocks, as dumpBlocks writes them.
  std::vector<std::string> blocks() const { return status.ok() ? dumpBlocks(doc, view) : std::vector<std::string>{}; }

  // "code severity count" of each report, in order.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < collector.groupCount(); ++i) {
      const Report& r = collector.group(i).report;
      out.push_back(std::string(r.code) + " " + std::string(severityWord(r.severity)) + " " + std::to_string(r.count));
    }
    return out;
  }
  const Report* report(std::string_view code) const {
    for (size_t i = 0; i < collector.groupCount(); ++i) {
      if (collector.group(i).report.code == code) return &collector.group(i).report;
    }
    return nullptr;
  }

  Status status;
  DocumentView view;
  std::map<std::string, std::string> metadata;
};

}  // namespace ravlin::testing
