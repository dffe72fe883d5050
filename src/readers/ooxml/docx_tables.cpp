// The walker's handlers for tables, content controls, drawings, tracked
// revisions and the page size of the body's section properties.
#include "core/check.h"
#include "core/checked.h"
#include "core/join_path.h"
#include "core/parse_int.h"
#include "document/builder.h"
#include "readers/ooxml/docx_reports.h"
#include "readers/ooxml/docx_walker.h"

namespace ravlin {

namespace {

// The innermost container of `kind`, or null.
DocxContainer* innermost(DocxBodyWalker& w, DocxContainerKind kind) {
  for (uint32_t i = w.containerCount; i > 0; --i) {
    if (w.containers[i - 1].kind == kind) return &w.containers[i - 1];
  }
  return nullptr;
}

}  // namespace

// --- tables

Status startDocxTable(DocxBodyWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  // A table inside a paragraph (broken markup): its text joins the paragraph.
  if (w.paragraphOpen) return pushDocxContainer(w, {});
  const DocxContainerKind context = docxBlockContext(w);
  if (context == DocxContainerKind::table || context == DocxContainerKind::row) return skipDocxSubtree(w);
  closeDocxListsTo(w, docxListBase(w));

  uint32_t columns = 0;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, nextDocxEvent(w));
    if (e.kind == XmlEventKind::text) continue;
    if (e.kind == XmlEventKind::end_of_input) return kOk;
    if (e.kind == XmlEventKind::start_element && isWordName(e.name) && e.name.local == "tblPr") {
      if (!e.selfClosing) RV_TRY(skipDocxSubtree(w));
      continue;
    }
    if (e.kind == XmlEventKind::start_element && isWordName(e.name) && e.name.local == "tblGrid") {
      if (e.selfClosing) continue;
      const uint32_t depth = w.reader->depth;
      for (;;) {
        RV_TRY_ASSIGN(XmlEvent g, nextDocxEvent(w));
        if (g.kind == XmlEventKind::end_of_input) return kOk;
        if (g.kind == XmlEventKind::end_element && w.reader->depth < depth) break;
        if (g.kind != XmlEventKind::start_element) continue;
        if (isWordName(g.name) && g.name.local == "gridCol") columns = addSaturating(columns, 1u);
        if (!g.selfClosing) RV_TRY(skipDocxSubtree(w));
      }
      continue;
    }
    pushBackDocxEvent(w, e);
    break;
  }
  if (columns == 0) columns = 1;
  if (w.tableCount == kDocxMaxTables) return reportDocxNestingPastTheWalker(*w.input);

  Vec<ColumnAlignment> alignments(w.arena);
  RV_TRY(alignments.resize(columns));
  Result<uint32_t> table = openTable(*w.input->builder, alignments.span());
  alignments.release();
  RV_TRY(table);

  const uint32_t index = w.tableCount++;
  w.tables[index] = DocxOpenTable{};
  w.tables[index].columns = columns;
  DocxContainer c;
  c.kind = DocxContainerKind::table;
  c.block = *table;
  c.hasBlock = true;
  c.table = index;
  return pushDocxContainer(w, c);
}

void popDocxTable(DocxBodyWalker& w, const DocxContainer& c) {
  DocumentBuilder& b = *w.input->builder;
  DocxOpenTable& t = w.tables[c.table];
  if (t.headOpen) closeBlock(b, t.head);
  if (t.bodyOpen) closeBlock(b, t.body);
  closeBlock(b, c.block);
  RV_CHECK(c.table + 1 == w.tableCount);
  --w.tableCount;
}

Status startDocxRow(DocxBodyWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  if (docxBlockContext(w) != DocxContainerKind::table) return pushDocxContainer(w, {});
  const uint32_t index = innermost(w, DocxContainerKind::table)->table;

  bool header = false;
  RV_TRY_ASSIGN(XmlEvent e, nextSignificantDocxEvent(w));
  if (e.kind == XmlEventKind::start_element && isWordName(e.name) && e.name.local == "trPr") {
    if (!e.selfClosing) {
      RV_TRY(readDocxSubtree(w, [&](const XmlEvent& p) -> Status {
        if (isWordName(p.name) && p.name.local == "tblHeader") header = readOnOff(p.attributes);
        return kOk;
      }));
    }
  } else if (e.kind != XmlEventKind::end_of_input) {
    pushBackDocxEvent(w, e);
  }

  DocumentBuilder& b = *w.input->builder;
  DocxOpenTable& t = w.tables[index];
  // Header rows lead the table: once a body row came, every row is a body row.
  if (header && !t.bodyOpen) {
    if (!t.headOpen) {
      RV_TRY_ASSIGN(t.head, openBlock(b, BlockKind::table_head, 0));
      t.headOpen = true;
    }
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
  t.rowColumn = 0;
  DocxContainer c;
  c.kind = DocxContainerKind::row;
  RV_TRY_ASSIGN(c.block, openBlock(b, BlockKind::table_row, 0));
  c.hasBlock = true;
  c.table = index;
  return pushDocxContainer(w, c);
}

Status readDocxCellProperties(DocxBodyWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  if (docxBlockContext(w) != DocxContainerKind::row) return pushDocxContainer(w, {});
  DocxOpenTable& t = w.tables[innermost(w, DocxContainerKind::row)->table];

  uint32_t span = 1;
  bool continuation = false;
  RV_TRY_ASSIGN(XmlEvent e, nextSignificantDocxEvent(w));
  if (e.kind == XmlEventKind::start_element && isWordName(e.name) && e.name.local == "tcPr") {
    if (!e.selfClosing) {
      RV_TRY(readDocxSubtree(w, [&](const XmlEvent& p) -> Status {
        if (!isWordName(p.name)) return kOk;
        if (p.name.local == "gridSpan") {
          const XmlAttribute* val = findXmlAttribute(p.attributes, "val");
          std::optional<uint32_t> parsed;
          if (val != nullptr) parsed = parseDecimal<uint32_t>(val->value);
          span = parsed.value_or(1);
        } else if (p.name.local == "vMerge") {
          const XmlAttribute* val = findXmlAttribute(p.attributes, "val");
          continuation = val == nullptr || val->value != "restart";
        }
        return kOk;
      }));
    }
  } else if (e.kind != XmlEventKind::end_of_input) {
    pushBackDocxEvent(w, e);
  }

  // A span never reaches past the grid: the writer would otherwise fill
  // whatever a hostile count asks for with empty cells.
  const uint32_t left = t.columns > t.rowColumn ? t.columns - t.rowColumn : 1;
  if (span > left) span = left;
  if (span == 0) span = 1;
  t.rowColumn = addSaturating(t.rowColumn, span);
  if ((span > 1 || continuation) && !t.reported) {
    t.reported = true;
    RV_TRY(addDocxReport(w, docxMergedCellsReport()));
  }

  DocumentBuilder& b = *w.input->builder;
  TableCellRecord record;
  record.col_span = span;
  if (continuation) {
    // The position a vertical merge covers stays an empty cell, so that the
    // cells after it keep their columns.
    RV_TRY(skipDocxSubtree(w));
    RV_TRY_ASSIGN(uint32_t cell, openTableCell(b, record));
    closeBlock(b, cell);
    return kOk;
  }
  DocxContainer c;
  c.kind = DocxContainerKind::cell;
  RV_TRY_ASSIGN(c.block, openTableCell(b, record));
  c.hasBlock = true;
  c.savedListDepth = w.listDepth;
  return pushDocxContainer(w, c);
}

// --- content controls

Status readSdtTag(DocxBodyWalker& w) {
  bool found = false;
  return readDocxSubtree(w, [&](const XmlEvent& e) -> Status {
    if (found || !isWordName(e.name) || e.name.local != "tag") return kOk;
    if (const XmlAttribute* val = findXmlAttribute(e.attributes, "val")) {
      w.pendingTag = val->value;
      found = true;
    }
    return kOk;
  });
}

Status openContentControl(DocxBodyWalker& w, const XmlEvent& event) {
  if (event.selfClosing) return kOk;
  const std::string_view tag = w.pendingTag;
  w.pendingTag = {};
  DocumentBuilder& b = *w.input->builder;
  const std::string_view classes[1] = {tag};
  AttributesInput attributes;
  attributes.classes = {classes, tag.empty() ? 0u : 1u};
  if (w.paragraphOpen) {
    closeDocxRunFormats(w);
    if (!tag.empty()) RV_TRY(setAttributes(b, attributes));
    DocxContainer c;
    c.kind = DocxContainerKind::inline_control;
    RV_TRY_ASSIGN(c.inlineNode, openInline(b, InlineKind::span, 0));
    c.hasInline = true;
    return pushDocxContainer(w, c);
  }
  // Controls around rows or cells (repeating sections) hold no block of
  // their own: a container cannot stand between a table and its rows.
  const DocxContainerKind context = docxBlockContext(w);
  if (context == DocxContainerKind::table || context == DocxContainerKind::row) return pushDocxContainer(w, {});
  if (!tag.empty()) RV_TRY(setAttributes(b, attributes));
  DocxContainer c;
  c.kind = DocxContainerKind::block_control;
  RV_TRY_ASSIGN(c.block, openBlock(b, BlockKind::container, 0));
  c.hasBlock = true;
  c.savedListDepth = w.listDepth;
  return pushDocxContainer(w, c);
}

// --- drawings and pictures

Status readDocxImage(DocxBodyWalker& w) {
  // A picture names its bytes by relationship: "embed" for a part of the
  // package, "link" for a file kept outside it.
  std::string_view embed;
  std::string_view link;
  std::string_view description;
  bool hasEmbed = false;
  bool hasLink = false;
  bool hasDescription = false;
  RV_TRY(readDocxSubtree(w, [&](const XmlEvent& e) -> Status {
    // Text boxes live inside drawings and VML pictures; their content is
    // not converted, but it is counted where it is met.
    if (isWordName(e.name) && e.name.local == "txbxContent") {
      w.counters.textBoxes = addSaturating(w.counters.textBoxes, 1u);
    }
    for (const XmlAttribute& a : e.attributes) {
      if (!hasEmbed && a.name.local == "embed") {
        embed = a.value;
        hasEmbed = true;
      } else if (!hasLink && a.name.local == "link" && isOfficeRelationshipsName(a.name)) {
        link = a.value;
        hasLink = true;
      } else if (!hasDescription && a.name.local == "descr") {
        description = a.value;
        hasDescription = true;
      }
    }
    return kOk;
  }));
  if (!w.paragraphOpen) return kOk;

  // An embedded picture is an archive path; a linked one (an external
  // target) keeps its address, which is shown but never followed, as a
  // remote image of a web page is.
  std::string_view path;
  bool external = false;
  const Relationship* rel = nullptr;
  if (hasEmbed) {
    RV_TRY_ASSIGN(rel, findReferredRelationship(*w.relationships, embed, *w.missing, kMissingRelationships));
  }
  if ((rel == nullptr || rel->target.empty()) && hasLink) {
    RV_TRY_ASSIGN(rel, findReferredRelationship(*w.relationships, link, *w.missing, kMissingRelationships));
  }
  if (rel != nullptr && !rel->target.empty()) {
    if (rel->external) {
      path = rel->target;
      external = true;
    } else if (rel->target[0] == '/') {
      path = rel->target.substr(1);
    } else {
      RV_TRY_ASSIGN(path, joinPath(*w.arena, "word", rel->target));
    }
  }
  if (path.empty() && description.empty()) return kOk;

  DocumentBuilder& b = *w.input->builder;
  // The bytes first: a picture refused at a limit or damaged has no file to
  // link to, and a link into the archive would lead nowhere; its
  // description stands in its place.
  PackageMedia media = PackageMedia::registered;
  if (!path.empty() && !external) {
    RV_TRY_ASSIGN(media, registerPackageMedia(b, *w.archive, *w.arena, w.input->limits, w.failedMedia, *w.arena,
                                              path, packageImageMime(path), w.refusedMedia));
  }
  RV_TRY(appendPicture(b, path, description, pictureLinked(media)));
  if (media == PackageMedia::unreadable) return addDocxReport(w, docxDamagedImageReport(path));
  if (media == PackageMedia::heldTwice) return addDocxReport(w, docxPictureHeldTwiceReport(path));
  if (media == PackageMedia::missing) return reportMissingPart(*w.missing, path, kMissingPicture);
  return kOk;
}

// --- revisions

Status recordRevision(DocxBodyWalker& w, std::span<const XmlAttribute> attributes, RevisionKind kind) {
  const XmlAttribute* author = findXmlAttribute(attributes, "author");
  const XmlAttribute* date = findXmlAttribute(attributes, "date");
  RevisionInput revision;
  revision.author = author == nullptr ? std::string_view{} : author->value;
  revision.timestamp = date == nullptr ? std::string_view{} : date->value;
  revision.kind = kind;
  if (const DocxContainer* paragraph = innermost(w, DocxContainerKind::paragraph)) {
    return attachRevision(*w.input->builder, paragraph->block, revision);
  }
  if (w.pendingRevision.present) return kOk;
  // Attribute values live as long as the part's bytes: no copy is needed.
  w.pendingRevision = DocxPendingRevision{revision.author, revision.timestamp, kind, true};
  return kOk;
}

// --- page size

Status readDocxPageSize(DocxBodyWalker& w) {
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  RV_TRY(readDocxSubtree(w, [&](const XmlEvent& e) -> Status {
    if (!isWordName(e.name) || e.name.local != "pgSz") return kOk;
    const XmlAttribute* wa = findXmlAttribute(e.attributes, "w");
    const XmlAttribute* ha = findXmlAttribute(e.attributes, "h");
    width = wa == nullptr ? std::nullopt : parseDecimal<uint32_t>(wa->value);
    height = ha == nullptr ? std::nullopt : parseDecimal<uint32_t>(ha->value);
    return kOk;
  }));
  // The largest size whose EMU value (twips × 635) fits a signed 32-bit width.
  constexpr uint32_t kMaxTwips = 3381864;
  if (w.layoutAttached || !w.hasFirstLeaf || !width || !height || *width > kMaxTwips || *height > kMaxTwips) {
    return kOk;
  }
  LayoutInput layout;
  layout.width = static_cast<int32_t>(*width * 635);
  layout.height = static_cast<int32_t>(*height * 635);
  RV_TRY(attachLayout(*w.input->builder, w.firstLeaf, layout));
  w.layoutAttached = true;
  return kOk;
}

}  // namespace ravlin
