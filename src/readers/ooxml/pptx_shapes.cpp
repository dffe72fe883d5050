// The walker's handlers for shape transforms, DrawingML tables and
// pictures.
#include "containers/opc.h"
#include "core/ascii.h"
#include "core/check.h"
#include "core/checked.h"
#include "core/parse_int.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/ooxml/pptx_reader.h"
#include "readers/ooxml/pptx_reports.h"
#include "readers/ooxml/pptx_slide.h"

namespace ravlin {

namespace {

bool isTrue(std::string_view value) { return value == "1" || value == "true"; }

bool isDrawing(const XmlName& name, std::string_view local) {
  return name.local == local && classifyPptxNamespace(name.ns) == PptxNamespace::drawing;
}

// An EMU coordinate: a signed 64-bit number, 0 when missing or invalid,
// clamped to the 32 bits of a layout row.
int32_t coordinate(std::span<const XmlAttribute> attributes, std::string_view local) {
  const XmlAttribute* a = findXmlAttribute(attributes, local);
  const int64_t value = a == nullptr ? 0 : parseDecimal<int64_t>(a->value).value_or(0);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A cell span: an unsigned 32-bit number, 1 when missing or invalid.
uint32_t span(std::span<const XmlAttribute> attributes, std::string_view local) {
  const XmlAttribute* a = findXmlAttribute(attributes, local);
  return a == nullptr ? 1 : parseDecimal<uint32_t>(a->value).value_or(1);
}

bool flag(std::span<const XmlAttribute> attributes, std::string_view local) {
  const XmlAttribute* a = findXmlAttribute(attributes, local);
  return a != nullptr && isTrue(a->value);
}

}  // namespace

// --- transforms

Status readPptxTransform(PptxSlideWalker& w) {
  PptxElementEntry* shape = innermostPptxShape(w);
  // Only a slide's shapes have a place; the first transform of each counts.
  if (shape == nullptr || w.part.notes || shape->layoutRecorded) return skipPptxSubtree(w);
  int32_t x = 0, y = 0, width = 0, height = 0;
  RV_TRY(readPptxSubtree(w, [&](const XmlEvent& e) -> Status {
    if (isDrawing(e.name, "off")) {
      x = coordinate(e.attributes, "x");
      y = coordinate(e.attributes, "y");
    } else if (isDrawing(e.name, "ext")) {
      const int32_t cx = coordinate(e.attributes, "cx");
      const int32_t cy = coordinate(e.attributes, "cy");
      width = cx < 0 ? 0 : cx;
      height = cy < 0 ? 0 : cy;
    }
    return kOk;
  }));
  // The subtree pushes nothing, so the shape entry stays where it was.
  shape->x = x;
  shape->y = y;
  shape->width = width;
  shape->height = height;
  shape->layoutRecorded = true;
  return kOk;
}

// --- tables

Status startPptxTable(PptxSlideWalker& w) {
  // A table inside a paragraph (broken markup) ends the paragraph first.
  closePptxLeaf(w);
  const PptxElementKind context = pptxBlockContext(w);
  if (context == PptxElementKind::table || context == PptxElementKind::table_row) return skipPptxSubtree(w);
  if (w.tableCount == kPptxMaxTables) return Error::DepthLimitExceeded;

  // Leading properties and grid, in any order.
  bool header = false;
  uint32_t columns = 0;
  for (;;) {
    XmlEvent e;
    RV_TRY(nextPptxEvent(w, e));
    if (e.kind == XmlEventKind::text) continue;
    if (e.kind == XmlEventKind::start_element && isDrawing(e.name, "tblPr")) {
      header = flag(e.attributes, "firstRow");
      if (!e.selfClosing) RV_TRY(skipPptxSubtree(w));
      continue;
    }
    if (e.kind == XmlEventKind::start_element && isDrawing(e.name, "tblGrid")) {
      if (e.selfClosing) continue;
      RV_TRY(readPptxSubtree(w, [&](const XmlEvent& g) -> Status {
        if (isDrawing(g.name, "gridCol")) columns = addSaturating(columns, 1u);
        return kOk;
      }));
      continue;
    }
    pushBackPptxEvent(w, e);
    break;
  }
  if (columns == 0) columns = 1;

  DocumentBuilder& b = *w.builder;
  Vec<ColumnAlignment> alignments(w.scratch);
  RV_TRY(alignments.resize(columns));
  Result<uint32_t> table = openTable(b, alignments.span());
  alignments.release();
  RV_TRY(table);
  RV_TRY(attachPptxLayout(w, *table));
  const uint32_t index = w.tableCount++;
  w.tables[index] = PptxTableContext{};
  w.tables[index].columns = columns;
  w.tables[index].header = header;
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::table));
  entry->node = *table;
  entry->table = index;
  return kOk;
}

void closePptxTable(PptxSlideWalker& w, const PptxElementEntry& entry) {
  closePptxListsTo(w, entry.listBase);
  closePptxLeaf(w);
  DocumentBuilder& b = *w.builder;
  PptxTableContext& t = w.tables[entry.table];
  if (t.headOpen) closeBlock(b, t.head);
  if (t.bodyOpen) closeBlock(b, t.body);
  closeBlock(b, entry.node);
  RV_CHECK(entry.table + 1 == w.tableCount);
  --w.tableCount;
}

Status startPptxRow(PptxSlideWalker& w) {
  const uint32_t index = innermostPptxElement(w)->table;
  PptxTableContext& t = w.tables[index];
  DocumentBuilder& b = *w.builder;
  // The first row is the head when the table says so; every later row
  // joins the one body.
  if (t.header && t.rows == 0) {
    RV_TRY_ASSIGN(t.head, openBlock(b, BlockKind::table_head, 0));
    t.headOpen = true;
  } else {
    if (t.headOpen) {
      closeBlock(b, t.head);
      t.headOpen = false;
    }
    if (!t.bodyOpen) {
      RV_TRY_ASSIGN(t.body, openTableBody(b));
      t.bodyOpen = true;
    }
  }
  t.rows = addSaturating(t.rows, 1u);
  t.rowColumn = 0;
  RV_TRY_ASSIGN(uint32_t row, openBlock(b, BlockKind::table_row, 0));
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::table_row));
  entry->node = row;
  entry->table = index;
  return kOk;
}

Status startPptxCell(PptxSlideWalker& w, const XmlEvent& event) {
  PptxTableContext& t = w.tables[innermostPptxElement(w)->table];
  uint32_t columnSpan = span(event.attributes, "gridSpan");
  const uint32_t rowSpan = span(event.attributes, "rowSpan");
  const bool hMerge = flag(event.attributes, "hMerge");
  const bool vMerge = flag(event.attributes, "vMerge");
  if ((columnSpan > 1 || rowSpan > 1 || hMerge || vMerge) && !t.reported) {
    t.reported = true;
    RV_TRY(w.input->collector->addReport(pptxMergedCellsReport()));
  }
  // A horizontally covered position belongs to the span before it, which
  // the writer pads already.
  if (hMerge) return skipPptxSubtree(w);
  // A span never reaches past the grid: the writer would otherwise fill
  // whatever a hostile count asks for with empty cells.
  const uint32_t left = t.columns > t.rowColumn ? t.columns - t.rowColumn : 1;
  if (columnSpan > left) columnSpan = left;
  t.rowColumn = addSaturating(t.rowColumn, columnSpan == 0 ? 1u : columnSpan);
  DocumentBuilder& b = *w.builder;
  if (vMerge) {
    // The position a vertical merge covers stays an empty cell, so that
    // the cells after it keep their columns.
    RV_TRY(skipPptxSubtree(w));
    TableCellRecord record;
    record.col_span = columnSpan;
    RV_TRY_ASSIGN(uint32_t cell, openTableCell(b, record));
    closeBlock(b, cell);
    return kOk;
  }
  TableCellRecord record;
  record.row_span = rowSpan;
  record.col_span = columnSpan;
  RV_TRY_ASSIGN(uint32_t cell, openTableCell(b, record));
  RV_TRY_ASSIGN(PptxElementEntry * entry, pushPptxElement(w, PptxElementKind::table_cell));
  entry->node = cell;
  return kOk;
}

// --- pictures

namespace {

std::string_view pictureMime(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.size() - dot == 5 && asciiEqualIgnoreCase(path.substr(dot + 1), "webp")) {
    return "image/webp";
  }
  return packageImageMime(path);
}

}  // namespace

Status readPptxPicture(PptxSlideWalker& w) {
  std::string_view embed;
  std::string_view description;
  std::string_view name;
  bool hasEmbed = false;
  RV_TRY(readPptxSubtree(w, [&](const XmlEvent& e) -> Status {
    const PptxNamespace ns = classifyPptxNamespace(e.name.ns);
    if (ns == PptxNamespace::drawing && e.name.local == "blip") {
      for (const XmlAttribute& a : e.attributes) {
        if (a.name.local == "embed" && classifyPptxNamespace(a.name.ns) == PptxNamespace::relationships) {
          embed = a.value;
          hasEmbed = true;
        }
      }
    } else if (ns == PptxNamespace::presentation && e.name.local == "cNvPr") {
      const XmlAttribute* descr = findXmlAttribute(e.attributes, "descr");
      const XmlAttribute* named = findXmlAttribute(e.attributes, "name");
      description = descr == nullptr ? std::string_view{} : descr->value;
      name = named == nullptr ? std::string_view{} : named->value;
    }
    return kOk;
  }));

  std::string_view path;
  if (hasEmbed) {
    RV_TRY_ASSIGN(const RelationshipList* relationships, pptxPartRelationships(w));
    RV_TRY_ASSIGN(const Relationship* rel,
                  findReferredRelationship(*relationships, embed, *w.missing, kMissingPartRelationships));
    if (rel != nullptr) {
      RV_TRY_ASSIGN(std::string_view joined, resolvePartTarget(*w.scratch, w.part.directory, rel->target));
      RV_TRY_ASSIGN(path, normalizePartPath(*w.scratch, joined));
    }
  }
  const std::string_view alternative = description.empty() ? name : description;
  if (path.empty() && alternative.empty()) return kOk;
  const PptxElementKind context = pptxBlockContext(w);
  if (context == PptxElementKind::table || context == PptxElementKind::table_row) return kOk;

  DocumentBuilder& b = *w.builder;
  // The bytes first: a picture refused at a limit or damaged is shown by
  // its alternative text alone.
  PackageMedia media = PackageMedia::registered;
  if (!path.empty()) {
    RV_TRY_ASSIGN(media, registerPackageMedia(b, *w.archive, *w.scratch, w.input->limits, *w.failedMedia,
                                              *w.input->arena, path, pictureMime(path), w.refusedMedia));
    if (media == PackageMedia::missing) RV_TRY(reportMissingPart(*w.missing, path, kMissingPicture));
    if (media == PackageMedia::unreadable || media == PackageMedia::heldTwice) {
      // The path lives in the slide's scratch; the report outlives it.
      RV_TRY_ASSIGN(std::string_view kept, copyText(*w.input->arena, path));
      RV_TRY(w.input->collector->addReport(media == PackageMedia::heldTwice ? pptxPictureHeldTwiceReport(kept)
                                                                             : pptxDamagedImageReport(kept)));
    }
  }
  const bool linked = pictureLinked(media);
  if (!linked && alternative.empty()) return kOk;

  // In a paragraph the picture goes inline; elsewhere it stands alone.
  bool ownLeaf = false;
  uint32_t leaf = 0;
  if (w.paragraph.pending) {
    RV_TRY(applyPptxBulletLevel(w));
    if (!w.paragraph.leafOpen) return kOk;
    RV_TRY(reconcilePptxInlines(w));
  } else {
    RV_TRY_ASSIGN(leaf, openLeaf(b, BlockKind::paragraph, 0));
    ownLeaf = true;
  }
  RV_TRY(appendPicture(b, path, alternative, linked));
  if (ownLeaf) closeBlock(b, leaf);
  return kOk;
}

}  // namespace ravlin
