// The event loop, the element dispatch, paragraphs with their headings,
// styles and lists, runs with their formatting, text, fields, hyperlinks,
// footnote and endnote references and mc:AlternateContent. Tables, content controls,
// drawings, revisions and the page size live in docx_tables.cpp.
#include "readers/ooxml/docx_walker.h"

#include "readers/ooxml/docx_math.h"

#include "core/ascii.h"
#include "core/check.h"
#include "core/checked.h"
#include "core/parse_int.h"
#include "document/builder.h"
#include "readers/ooxml/docx_reports.h"
#include "readers/field_instruction.h"

namespace ravlin {

namespace {

// The property element an owner may start with: read whole when it is the
// owner's first significant event (`onStart` sees its descendants), else
// the event is given back. Returns whether it was there.
template <class OnStart>
Result<bool> readLeadingProperties(DocxBodyWalker& w, std::string_view local, OnStart onStart) {
  RV_TRY_ASSIGN(XmlEvent event, nextSignificantDocxEvent(w));
  if (event.kind != XmlEventKind::start_element || !isWordName(event.name) || event.name.local != local) {
    // Any event that is not this property element, including the owner's own end tag, goes back so
    // the walk dispatches it next; end of input is not given back.
    if (event.kind != XmlEventKind::end_of_input) pushBackDocxEvent(w, event);
    return false;
  }
  // A self-closing property element has no descendants, so `onStart` is never called for it and
  // the owner keeps its defaults.
  if (!event.selfClosing) RV_TRY(readDocxSubtree(w, onStart));
  return true;
}

// --- inlines

bool isRunInline(const DocxBodyWalker& w, uint32_t node) {
  // A linear scan over the walker's open run-format inlines; the count is small because each entry
  // comes from one flag of a run format.
  for (uint8_t i = 0; i < w.runInlineCount; ++i) {
    if (w.runInlines[i] == node) return true;
  }
  return false;
}

// Closes the builder's innermost inline and forgets whatever record of the
// walker held it.
void closeInnermostInline(DocxBodyWalker& w) {
  DocumentBuilder& b = *w.input->builder;
  RV_CHECK(b.inlineDepth > 0);
  // The node is the top of the builder's inline stack, so the checks below look for which walker
  // record refers to it.
  const uint32_t node = b.inlineStack[b.inlineDepth - 1];
  if (isRunInline(w, node)) {
    // Run formats stack innermost-last; losing one out of order makes the
    // rest meaningless, so the format starts over.
    w.runInlineCount = 0;
    w.runFormat = 0;
    // The others still open are closed in their turn by the caller's loop.
  } else if (w.fieldLinkOpen && w.fieldLink == node) {
    w.fieldLinkOpen = false;
  } else {
    // The search runs innermost first and stops at the first match, so only the nearest hyperlink
    // or control holding this node loses its inline.
    for (uint32_t i = w.containerCount; i > 0; --i) {
      DocxContainer& c = w.containers[i - 1];
      if (c.hasInline && c.inlineNode == node) {
        c.hasInline = false;
        break;
      }
    }
  }
  closeInline(b, node);
}

void closeAllInlines(DocxBodyWalker& w) {
  DocumentBuilder& b = *w.input->builder;
  while (b.inlineDepth > 0) closeInnermostInline(w);
  // Resetting here as well covers a builder that had no inline open while run formats were still
  // recorded.
  w.runInlineCount = 0;
  w.runFormat = 0;
}

// The inline kinds a run format opens, outermost first.
uint32_t formatKinds(uint8_t format, InlineKind* kinds) {
  // A monospace run writes its text as inline code in `handleText`, so none of its other format
  // flags open inlines.
  if ((format & kRunMonospace) != 0) return 0;
  // The row order fixes how format inlines nest, and `reconcileRunFormat` keeps only a common
  // leading prefix, so reordering rows changes which inlines close between runs.
  static constexpr struct {
    uint8_t flag;
    InlineKind kind;
  } kOrder[] = {
      {kRunBold, InlineKind::strong},          {kRunItalic, InlineKind::emphasis},
      {kRunStrike, InlineKind::strikethrough}, {kRunSuperscript, InlineKind::superscript},
      {kRunSubscript, InlineKind::subscript},  {kRunSmallCaps, InlineKind::small_caps},
      {kRunUnderline, InlineKind::underline},
  };
  uint32_t n = 0;
  for (const auto& entry : kOrder) {
    // For bold with underline, `kinds` becomes {strong, underline} and 2 is returned; the caller's
    // array needs room for one entry per row.
    if ((format & entry.flag) != 0) kinds[n++] = entry.kind;
  }
  return n;
}

// Turns the open format inlines into those `wanted` needs while keeping the longest shared outer
// prefix open. With bold and italic open and bold with strike wanted, want is {strong,
// strikethrough} and open is {strong, emphasis}. The common prefix is 1, so emphasis closes and
// strikethrough opens inside the kept strong.
Status reconcileRunFormat(DocxBodyWalker& w, uint8_t wanted) {
  if (wanted == w.runFormat) return kOk;
  InlineKind want[kDocxMaxRunFormats];
  InlineKind open[kDocxMaxRunFormats];
  const uint32_t wantCount = formatKinds(wanted, want);
  const uint32_t openCount = formatKinds(w.runFormat, open);
  // The recorded inlines must match what the current format would open, or the prefix comparison
  // would close the wrong nodes.
  RV_CHECK(openCount == w.runInlineCount);
  uint32_t common = 0;
  while (common < wantCount && common < openCount && want[common] == open[common]) ++common;
  DocumentBuilder& b = *w.input->builder;
  // Inlines past the shared prefix close innermost first, which keeps the builder's stack order.
  while (w.runInlineCount > common) {
    closeInline(b, w.runInlines[w.runInlineCount - 1]);
    --w.runInlineCount;
  }
  w.runFormat = wanted;
  for (uint32_t i = common; i < wantCount; ++i) {
    RV_TRY_ASSIGN(uint32_t node, openInline(b, want[i], 0));
    // Each new node is recorded in nesting order so that `runInlines[0]` stays the outermost
    // format inline.
    w.runInlines[w.runInlineCount++] = node;
  }
  return kOk;
}

// --- reports and copies

Status reportUnhandled(DocxBodyWalker& w, std::string_view local) {
  // One copy per distinct name, however often the element repeats.
  std::string_view* known = w.unhandledNames.find(local);
  std::string_view name;
  if (known != nullptr) {
    name = *known;
  } else {
    // A new name is copied into the arena, and the copy serves as both key and value, so the set
    // and every later report share one stored text.
    RV_TRY_ASSIGN(name, copyText(*w.arena, local));
    RV_TRY(w.unhandledNames.insert(name, name));
  }
  return addDocxReport(w, docxUnhandledReport(name));
}

// --- paragraphs and lists

struct ParagraphProperties {
  // Taken from the pStyle val; it stays empty when no style is named.
  std::string_view styleId;
  uint32_t numId = 0;
  // Separates a numId that is absent or does not parse from an explicit 0, which cancels
  // numbering.
  bool hasNumId = false;
  // The list level from ilvl; 0 when absent or unparsable.
  uint8_t level = 0;
};

// Fills `props` only when pPr is the paragraph's first significant child; otherwise everything
// keeps its default.
Status readParagraphProperties(DocxBodyWalker& w, ParagraphProperties& props) {
  return readLeadingProperties(w, "pPr",
                               [&](const XmlEvent& e) -> Status {
                                 if (!isWordName(e.name)) return kOk;
                                 const std::string_view local = e.name.local;
                                 if (local == "pStyle") {
                                   if (const XmlAttribute* val = findXmlAttribute(e.attributes, "val"))
                                     props.styleId = val->value;
                                 } else if (local == "numId") {
                                   const XmlAttribute* val = findXmlAttribute(e.attributes, "val");
                                   std::optional<uint32_t> parsed;
                                   if (val != nullptr) parsed = parseDecimal<uint32_t>(val->value);
                                   // A numId that does not parse counts as absent rather than as
                                   // 0.
                                   props.hasNumId = parsed.has_value();
                                   props.numId = parsed.value_or(0);
                                 } else if (local == "ilvl") {
                                   const XmlAttribute* val = findXmlAttribute(e.attributes, "val");
                                   std::optional<uint8_t> parsed;
                                   // A level that does not parse as an eight-bit number falls back
                                   // to level 0.
                                   if (val != nullptr) parsed = parseDecimal<uint8_t>(val->value);
                                   props.level = parsed.value_or(0);
                                 } else if (local == "sectPr") {
                                   // A sectPr inside pPr is only counted here; the body-level
                                   // sectPr is the one read for the page size.
                                   w.counters.sectionProperties = addSaturating(w.counters.sectionProperties, 1u);
                                 }
                                 return kOk;
                               })
      .status();
}

Status noteLeafOpened(DocxBodyWalker& w, uint32_t leaf) {
  // Only the first leaf of the whole walk is remembered.
  if (!w.hasFirstLeaf) {
    w.firstLeaf = leaf;
    w.hasFirstLeaf = true;
  }
  // A pending revision is used up by the next leaf opened, so it attaches to exactly one leaf.
  if (w.pendingRevision.present) {
    w.pendingRevision.present = false;
    RevisionInput revision;
    revision.author = w.pendingRevision.author;
    revision.timestamp = w.pendingRevision.date;
    revision.kind = w.pendingRevision.kind;
    RV_TRY(attachRevision(*w.input->builder, leaf, revision));
  }
  w.paragraphOpen = true;
  // A new leaf starts with no format inlines open, so the next run opens its formats from scratch.
  w.runFormat = 0;
  w.runInlineCount = 0;
  return kOk;
}

Result<uint32_t> openListParagraph(DocxBodyWalker& w, uint32_t numId, uint8_t level) {
  DocumentBuilder& b = *w.input->builder;
  // The base is the list depth saved by the nearest cell or block control, so lists opened outside
  // that scope are never closed from inside it.
  const uint32_t base = docxListBase(w);
  // Deeper levels close; a level of another list at the same depth closes.
  while (w.listDepth > base) {
    // k is the zero-based level of the innermost open list, counted from the base.
    const uint32_t k = w.listDepth - base - 1;
    if (level < k) {
      closeDocxListLevel(w);
      continue;
    }
    // Example: with levels 0 to 2 open and a paragraph at level 1, level 2 closes, then level 1
    // stays when its numId matches or closes when it does not; a deeper paragraph closes nothing.
    if (level == k && w.lists[w.listDepth - 1].numId != numId) closeDocxListLevel(w);
    break;
  }
  // Open down to the paragraph's level, each outer level holding an item.
  while (w.listDepth - base <= level) {
    const uint32_t n = w.listDepth - base;
    DocxLevelDefinition definition;
    if (const uint32_t* abstract = w.numbering->instances.find(numId)) {
      // The level table key puts the abstract numbering id above the low eight bits of the level.
      // An unknown numId or level keeps the default definition.
      const uint64_t key = (uint64_t{*abstract} << 8) | (n & 0xFF);
      if (n <= 0xFF) {
        if (const DocxLevelDefinition* found = w.numbering->levels.find(key)) definition = *found;
      }
    }
    // Checked before each list opens, so the walker's list array never overflows.
    if (w.listDepth == kDocxMaxListLevels) return reportDocxNestingPastTheWalker(*w.input);
    ListStyle style;
    style.start = definition.start;
    style.kind = definition.ordered ? ListKind::ordered : ListKind::unordered;
    RV_TRY_ASSIGN(uint32_t list, openList(b, style));
    DocxListLevel& entry = w.lists[w.listDepth++];
    entry = DocxListLevel{numId, list, 0, false, static_cast<uint8_t>(n)};
    // Only the outer levels get an item here, to hold the deeper list; the innermost gets its item
    // below.
    if (w.listDepth - base <= level) {
      RV_TRY_ASSIGN(entry.item, openBlock(b, BlockKind::list_item, 0));
      entry.itemOpen = true;
    }
  }
  DocxListLevel& innermost = w.lists[w.listDepth - 1];
  // A list item from an earlier paragraph at this level closes, so each paragraph gets its own
  // item.
  if (innermost.itemOpen) {
    closeBlock(b, innermost.item);
    innermost.itemOpen = false;
  }
  RV_TRY_ASSIGN(innermost.item, openBlock(b, BlockKind::list_item, 0));
  innermost.itemOpen = true;
  // The paragraph's text goes into a plain leaf inside the new item.
  return openLeaf(b, BlockKind::plain, 0);
}

Status startParagraph(DocxBodyWalker& w, const XmlEvent& event) {
  if (w.paragraphOpen) {
    // A paragraph inside a paragraph, which only broken markup writes: its
    // runs join the open one.
    if (event.selfClosing) return kOk;
    // The properties are read only so the nested pPr is consumed rather than dispatched. The empty
    // container balances the nested end tag without closing the open paragraph.
    ParagraphProperties ignored;
    RV_TRY(readParagraphProperties(w, ignored));
    return pushDocxContainer(w, {});
  }
  const DocxContainerKind context = docxBlockContext(w);
  if (context == DocxContainerKind::table || context == DocxContainerKind::row) {
    // Text directly in a table or row, outside any cell, has no place in
    // the tree.
    return event.selfClosing ? kOk : skipDocxSubtree(w);
  }
  ParagraphProperties props;
  // A self-closing paragraph has no pPr to read.
  if (!event.selfClosing) RV_TRY(readParagraphProperties(w, props));

  DocumentBuilder& b = *w.input->builder;
  uint32_t leaf;
  // Once any paragraph names a style, the flag stays set.
  w.usedStyles = w.usedStyles || !props.styleId.empty();
  // numId 0 is how Word and LibreOffice cancel inherited numbering.
  if (props.hasNumId && props.numId != 0) {
    w.usedNumbering = true;
    RV_TRY_ASSIGN(leaf, openListParagraph(w, props.numId, props.level));
  } else {
    // A paragraph without numbering ends the lists open in the current cell or control scope.
    closeDocxListsTo(w, docxListBase(w));
    // A style with a heading level makes a heading; any other style makes a styled paragraph.
    const uint8_t* level = props.styleId.empty() ? nullptr : w.styles->levels.find(props.styleId);
    if (level != nullptr) {
      uint8_t clamped = *level;
      // Levels above the maximum heading level become that maximum and are counted.
      if (clamped > kDocxMaxHeadingLevel) {
        clamped = kDocxMaxHeadingLevel;
        w.counters.clampedHeadings = addSaturating(w.counters.clampedHeadings, 1u);
      }
      RV_TRY_ASSIGN(leaf, openHeading(b, clamped));
    } else {
      RV_TRY_ASSIGN(leaf, openLeaf(b, BlockKind::paragraph, 0));
      if (!props.styleId.empty()) {
        // Each distinct style id is recorded once, in first-seen order. The style is still
        // attached to every paragraph that names it.
        if (w.styleIdSet.find(props.styleId) == nullptr) {
          RV_TRY_ASSIGN(std::string_view copy, copyText(*w.arena, props.styleId));
          RV_TRY(w.styleIdSet.insert(copy, 1));
          RV_TRY(w.styleIds.push(copy));
        }
        StyleInput style;
        style.name = props.styleId;
        RV_TRY(attachStyle(b, leaf, style));
      }
    }
  }
  RV_TRY(noteLeafOpened(w, leaf));
  // A self-closing paragraph opens and closes its leaf at once and pushes no container.
  if (event.selfClosing) {
    closeBlock(b, leaf);
    w.paragraphOpen = false;
    return kOk;
  }
  // The container makes the paragraph's end tag close the leaf through `popParagraph`.
  DocxContainer c;
  c.kind = DocxContainerKind::paragraph;
  c.block = leaf;
  c.hasBlock = true;
  return pushDocxContainer(w, c);
}

void popParagraph(DocxBodyWalker& w, const DocxContainer& c) {
  // This is read before `closeAllInlines`, which clears `fieldLinkOpen` when it closes the link.
  const bool linkWasOpen = w.fieldLinkOpen;
  closeAllInlines(w);
  // A field link cannot outlive its paragraph, so the field state resets and a later end fldChar
  // finds no link to close.
  if (linkWasOpen) w.fieldState = FieldState::none;
  closeBlock(*w.input->builder, c.block);
  w.paragraphOpen = false;
}

// --- runs

Status startRun(DocxBodyWalker& w, const XmlEvent& event) {
  // A self-closing run holds no text, so the current format stays unchanged.
  if (event.selfClosing) return kOk;
  uint8_t format = 0;
  RV_TRY(readLeadingProperties(w, "rPr", [&](const XmlEvent& e) -> Status {
    if (!isWordName(e.name)) return kOk;
    const std::string_view local = e.name.local;
    // Later properties override earlier ones, because each flag is set or cleared on its own.
    auto set = [&](uint8_t flag, bool on) { format = static_cast<uint8_t>(on ? (format | flag) : (format & ~flag)); };
    if (local == "b") {
      set(kRunBold, readOnOff(e.attributes));
    } else if (local == "i") {
      set(kRunItalic, readOnOff(e.attributes));
    } else if (local == "strike" || local == "dstrike") {
      set(kRunStrike, readOnOff(e.attributes));
    } else if (local == "smallCaps") {
      set(kRunSmallCaps, readOnOff(e.attributes));
    } else if (local == "u") {
      // Underline with no val counts as on; only val "none" turns it off.
      const XmlAttribute* val = findXmlAttribute(e.attributes, "val");
      set(kRunUnderline, val == nullptr || val->value != "none");
    } else if (local == "vertAlign") {
      // Both flags are reset on each vertAlign, so "baseline" or a missing val clears both.
      const XmlAttribute* val = findXmlAttribute(e.attributes, "val");
      set(kRunSuperscript, val != nullptr && val->value == "superscript");
      set(kRunSubscript, val != nullptr && val->value == "subscript");
    } else if (local == "rFonts") {
      const XmlAttribute* ascii = findXmlAttribute(e.attributes, "ascii");
      // Monospace is only ever set, never cleared, within one rPr.
      if (ascii != nullptr && isMonospaceFont(ascii->value)) format |= kRunMonospace;
    }
    return kOk;
  }));
  // The format inlines stay open after the run ends, because a run's container closes nothing.
  // Adjacent runs with the same format therefore share their inlines.
  if (w.paragraphOpen && w.fieldState != FieldState::instruction) RV_TRY(reconcileRunFormat(w, format));
  DocxContainer c;
  c.kind = DocxContainerKind::run;
  return pushDocxContainer(w, c);
}

// --- text

Status handleText(DocxBodyWalker& w, std::string_view text) {
  if (w.containerCount == 0) return kOk;
  const DocxContainerKind kind = w.containers[w.containerCount - 1].kind;
  // Instruction text is collected whether or not a paragraph is open.
  if (kind == DocxContainerKind::instruction_text) return w.instruction.append(text);
  // Text outside t or delText, such as whitespace between elements, is dropped, as is text inside
  // a field instruction.
  if (kind != DocxContainerKind::text || !w.paragraphOpen || w.fieldState == FieldState::instruction) return kOk;
  DocumentBuilder& b = *w.input->builder;
  if ((w.runFormat & kRunMonospace) == 0) return appendText(b, text);
  // Monospace text loses its leading and trailing CR and LF; "\nfoo()\r\n" becomes the code
  // "foo()".
  size_t first = 0;
  size_t last = text.size();
  while (first < last && (text[first] == '\r' || text[first] == '\n')) ++first;
  while (last > first && (text[last - 1] == '\r' || text[last - 1] == '\n')) --last;
  // Text made only of line breaks adds nothing.
  if (first == last) return kOk;
  return addInlineCode(b, text.substr(first, last - first));
}

// --- fields

Status openFieldLink(DocxBodyWalker& w) {
  // The state moves to result even for fields that are not hyperlinks, so their result text is
  // written as plain text.
  w.fieldState = FieldState::result;
  HyperlinkInstruction link;
  // Fields other than hyperlinks, and fields outside a paragraph, open no link.
  if (!parseHyperlinkInstruction(w.instruction.view(), link) || !w.paragraphOpen) return kOk;
  ByteBuffer target(w.arena);
  RV_TRY(appendHyperlinkTarget(target, link));
  DocumentBuilder& b = *w.input->builder;
  // Fields do not nest: a link still open from an earlier field ends here.
  if (w.fieldLinkOpen) closeDocxInlineThrough(w, w.fieldLink);
  // Format inlines close first, so the link is not nested inside them; later runs reopen their
  // formats inside the link.
  closeDocxRunFormats(w);
  RV_TRY_ASSIGN(uint32_t targetIndex, addLinkTarget(b, target.view(), {}));
  target.release();
  RV_TRY_ASSIGN(w.fieldLink, openInline(b, InlineKind::link, targetIndex));
  w.fieldLinkOpen = true;
  return kOk;
}

Status handleFieldChar(DocxBodyWalker& w, std::span<const XmlAttribute> attributes) {
  const XmlAttribute* type = findXmlAttribute(attributes, "fldCharType");
  // A missing fldCharType matches none of the cases and leaves the field state as it was.
  const std::string_view value = type == nullptr ? std::string_view{} : type->value;
  if (value == "begin") {
    w.fieldState = FieldState::instruction;
    w.instruction.clear();
  } else if (value == "separate") {
    return openFieldLink(w);
  } else if (value == "end") {
    // An end with no separate never opened a link, so only the state is reset.
    if (w.fieldState != FieldState::instruction && w.fieldLinkOpen) {
      closeDocxRunFormats(w);
      closeDocxInlineThrough(w, w.fieldLink);
    }
    w.fieldState = FieldState::none;
  }
  return kOk;
}

// --- hyperlinks

Status startHyperlink(DocxBodyWalker& w, const XmlEvent& event) {
  std::string_view target;
  std::string_view anchor;
  bool useAnchor = false;
  for (const XmlAttribute& a : event.attributes) {
    // Only the relationship id in the relationships namespace is looked up. An id that is not
    // found is recorded as missing, and the target stays as it was.
    if (a.name.local == "id" && isOfficeRelationshipsName(a.name)) {
      RV_TRY_ASSIGN(const Relationship* rel,
                    findReferredRelationship(*w.relationships, a.value, *w.missing, kMissingRelationships));
      if (rel != nullptr) {
        target = rel->target;
        // Between an anchor and a resolved id, whichever attribute comes later decides the target.
        useAnchor = false;
      }
    } else if (a.name.local == "anchor") {
      anchor = a.value;
      useAnchor = true;
    }
  }
  // Outside a paragraph, the link's content is still walked, but no link opens.
  if (!w.paragraphOpen) return event.selfClosing ? kOk : pushDocxContainer(w, {});
  // A self-closing hyperlink has no text, so no link is opened.
  if (event.selfClosing) return kOk;
  DocumentBuilder& b = *w.input->builder;
  // Format inlines close so the link sits outside them, as in `openFieldLink`.
  closeDocxRunFormats(w);
  uint32_t targetIndex;
  if (useAnchor) {
    ByteBuffer url(w.arena);
    // An anchor becomes a fragment target, for example "_Toc1" becomes "#_Toc1".
    RV_TRY(url.push('#'));
    RV_TRY(url.append(anchor));
    RV_TRY_ASSIGN(targetIndex, addLinkTarget(b, url.view(), {}));
    url.release();
  } else {
    // With neither a resolved id nor an anchor, the target is the empty view.
    RV_TRY_ASSIGN(targetIndex, addLinkTarget(b, target, {}));
  }
  DocxContainer c;
  c.kind = DocxContainerKind::hyperlink;
  RV_TRY_ASSIGN(c.inlineNode, openInline(b, InlineKind::link, targetIndex));
  c.hasInline = true;
  return pushDocxContainer(w, c);
}

// --- footnote and endnote references

Status noteReference(DocxBodyWalker& w, std::span<const XmlAttribute> attributes, bool endnote) {
  const XmlAttribute* id = findXmlAttribute(attributes, "id");
  // A reference with no id is ignored.
  if (id == nullptr) return kOk;
  DocumentBuilder& b = *w.input->builder;
  // Footnotes and endnotes keep separate id indexes but share the `footnotes` list, and each entry
  // records its kind. The indexes store positions in that list.
  auto& index = endnote ? w.endnoteIndex : w.footnoteIndex;
  uint32_t note;
  // A repeated id reuses the note reserved the first time it was seen.
  if (const uint32_t* known = index.find(id->value)) {
    note = w.footnotes[*known].note;
  } else {
    RV_TRY_ASSIGN(note, reserveNote(b));
    RV_TRY_ASSIGN(std::string_view copy, copyText(*w.arena, id->value));
    RV_TRY(index.insert(copy, static_cast<uint32_t>(w.footnotes.size())));
    RV_TRY(w.footnotes.push(DocxFootnoteRef{copy, note, false, endnote}));
  }
  // A note is reserved even when no paragraph is open, but the reference mark goes only into an
  // open paragraph.
  if (w.paragraphOpen) RV_TRY(appendNoteRef(b, note));
  return kOk;
}

// --- markup compatibility and math

// Whether the mc:AlternateContent just started has a Fallback child.
Result<bool> alternateHasFallback(DocxBodyWalker& w) {
  Result<bool> answer = alternateContentHasFallback(*w.reader, w.eventStart, w.alternates);
  // Errors go through `failDocxXml`, so depth failures are reported the same way as during the
  // walk.
  if (!answer.ok()) return failDocxXml(w, answer.error());
  return answer;
}

Status startForeign(DocxBodyWalker& w, const XmlEvent& event) {
  const XmlName& name = event.name;
  if (w.containerCount > 0 && w.containers[w.containerCount - 1].kind == DocxContainerKind::alternate_content) {
    // A branch of mc:AlternateContent: the Fallback when there is one, else
    // the first Choice; everything else is skipped.
    DocxContainer& ac = w.containers[w.containerCount - 1];
    bool walk = false;
    if (name.ns == kMarkupCompatibilityNamespace) {
      // A Fallback is walked only when the lookahead found one; otherwise it is skipped.
      if (name.local == "Fallback") walk = ac.wantFallback;
      // Only the first Choice is walked, and only when there is no Fallback. Any child outside the
      // markup-compatibility namespace is skipped as well.
      if (name.local == "Choice" && !ac.wantFallback && !ac.branchTaken) {
        walk = true;
        ac.branchTaken = true;
      }
    }
    if (event.selfClosing) return kOk;
    // A walked branch gets an empty container, so its end tag pops that instead of the
    // AlternateContent.
    return walk ? pushDocxContainer(w, {}) : skipDocxSubtree(w);
  }
  // A self-closing AlternateContent has no branches and falls through to the plain case below.
  if (name.ns == kMarkupCompatibilityNamespace && name.local == "AlternateContent" && !event.selfClosing) {
    RV_TRY_ASSIGN(bool fallback, alternateHasFallback(w));
    DocxContainer c;
    c.kind = DocxContainerKind::alternate_content;
    c.wantFallback = fallback;
    return pushDocxContainer(w, c);
  }
  // Only oMath and oMathPara go to the math reader; other math elements are walked through.
  if (isMathName(name) && (name.local == "oMath" || name.local == "oMathPara")) return readDocxMath(w, event);
  // Other foreign elements are walked through, so the Word content inside them is still read.
  return event.selfClosing ? kOk : pushDocxContainer(w, {});
}

// --- dispatch

Status transparent(DocxBodyWalker& w, const XmlEvent& event) {
  // The empty container gives each walked element a matching pop for its end tag.
  return event.selfClosing ? kOk : pushDocxContainer(w, {});
}

Status skipped(DocxBodyWalker& w, const XmlEvent& event) { return event.selfClosing ? kOk : skipDocxSubtree(w); }

Status pushKind(DocxBodyWalker& w, const XmlEvent& event, DocxContainerKind kind) {
  if (event.selfClosing) return kOk;
  DocxContainer c;
  c.kind = kind;
  return pushDocxContainer(w, c);
}

void count(uint32_t& counter) { counter = addSaturating(counter, 1u); }

Status dispatchWord(DocxBodyWalker& w, const XmlEvent& event) {
  const std::string_view local = event.name.local;
  DocumentBuilder& b = *w.input->builder;
  // Switching on the first letter limits the string comparisons. Any name not matched below falls
  // through to the unhandled report.
  switch (local.empty() ? '\0' : local[0]) {
    case 'b':
      if (local == "body") return transparent(w, event);
      if (local == "br") {
        bool page = false;
        for (const XmlAttribute& a : event.attributes) {
          if (a.name.local == "type" && a.value == "page") page = true;
        }
        // A page break is only counted; any other break in an open paragraph becomes a hard break.
        if (page) {
          count(w.counters.pageBreaks);
        } else if (w.paragraphOpen) {
          RV_TRY(appendHardBreak(b));
        }
        return transparent(w, event);
      }
      if (local == "bookmarkStart") {
        // Bookmarks are counted, and their markup is dropped.
        count(w.counters.bookmarks);
        return skipped(w, event);
      }
      if (local == "bookmarkEnd") return skipped(w, event);
      break;
    case 'c':
      if (local == "commentReference") {
        count(w.counters.comments);
        return skipped(w, event);
      }
      if (local == "commentRangeStart" || local == "commentRangeEnd") return skipped(w, event);
      break;
    case 'd':
      if (local == "document") {
        w.sawDocument = true;
        return transparent(w, event);
      }
      if (local == "delText") return pushKind(w, event, DocxContainerKind::text);
      if (local == "del") {
        count(w.counters.deletions);
        // A deletion's revision is recorded and its content is skipped, so no deleted text reaches
        // the output.
        RV_TRY(recordRevision(w, event.attributes, RevisionKind::deletion));
        return skipped(w, event);
      }
      if (local == "drawing") return event.selfClosing ? kOk : readDocxImage(w);
      break;
    case 'e':
      if (local == "endnoteReference") {
        RV_TRY(noteReference(w, event.attributes, true));
        return transparent(w, event);
      }
      // The reference mark that opens every endnote body.
      if (local == "endnoteRef") return skipped(w, event);
      break;
    case 'f':
      if (local == "footnoteReference") {
        RV_TRY(noteReference(w, event.attributes, false));
        return transparent(w, event);
      }
      // The reference mark that opens every footnote body: the note's own
      // number, which the output writes itself.
      if (local == "footnoteRef") return skipped(w, event);
      if (local == "fldChar") {
        RV_TRY(handleFieldChar(w, event.attributes));
        return transparent(w, event);
      }
      break;
    case 'h':
      if (local == "hyperlink") return startHyperlink(w, event);
      break;
    case 'i':
      // An insertion's revision is recorded and its content is walked normally.
      if (local == "ins") {
        RV_TRY(recordRevision(w, event.attributes, RevisionKind::insertion));
        return transparent(w, event);
      }
      if (local == "instrText") return pushKind(w, event, DocxContainerKind::instruction_text);
      break;
    case 'l':
      if (local == "lastRenderedPageBreak") return skipped(w, event);
      break;
    case 'm':
      // A move source is treated like a deletion and a move target like an insertion.
      if (local == "moveFrom") {
        count(w.counters.deletions);
        RV_TRY(recordRevision(w, event.attributes, RevisionKind::deletion));
        return skipped(w, event);
      }
      if (local == "moveTo") {
        RV_TRY(recordRevision(w, event.attributes, RevisionKind::insertion));
        return transparent(w, event);
      }
      break;
    case 'n':
      if (local == "noProof") return skipped(w, event);
      break;
    case 'o':
      if (local == "object") {
        count(w.counters.embeddedObjects);
        return skipped(w, event);
      }
      break;
    case 'p':
      if (local == "p") return startParagraph(w, event);
      if (local == "pict") return event.selfClosing ? kOk : readDocxImage(w);
      if (local == "proofErr") return skipped(w, event);
      break;
    case 'r':
      if (local == "r") return startRun(w, event);
      break;
    case 's':
      if (local == "sdt") return pushKind(w, event, DocxContainerKind::content_control);
      if (local == "sdtPr") return event.selfClosing ? kOk : readSdtTag(w);
      if (local == "sdtContent") return openContentControl(w, event);
      // The end properties of a content control: how it looked, nothing of
      // its content.
      if (local == "sdtEndPr") return skipped(w, event);
      if (local == "sectPr") {
        count(w.counters.sectionProperties);
        return event.selfClosing ? kOk : readDocxPageSize(w);
      }
      if (local == "smartTag") return transparent(w, event);
      break;
    case 't':
      if (local == "t") return pushKind(w, event, DocxContainerKind::text);
      if (local == "tab") {
        // A tab becomes a single space.
        if (w.paragraphOpen && w.fieldState != FieldState::instruction) RV_TRY(appendText(b, " "));
        return transparent(w, event);
      }
      if (local == "tbl") return startDocxTable(w, event);
      if (local == "tr") return startDocxRow(w, event);
      if (local == "tc") return readDocxCellProperties(w, event);
      if (local == "txbxContent") {
        count(w.counters.textBoxes);
        return skipped(w, event);
      }
      break;
    default:
      break;
  }
  // Each unknown name is reported, and its children are still walked.
  RV_TRY(reportUnhandled(w, local));
  return transparent(w, event);
}

void popContainer(DocxBodyWalker& w) {
  // An end tag with no container left does nothing.
  if (w.containerCount == 0) return;
  // The copy is taken after the pop, so the inline searches made while closing no longer see this
  // container.
  const DocxContainer c = w.containers[--w.containerCount];
  DocumentBuilder& b = *w.input->builder;
  switch (c.kind) {
    case DocxContainerKind::paragraph:
      popParagraph(w, c);
      break;
    case DocxContainerKind::hyperlink:
    case DocxContainerKind::inline_control:
      // Format inlines close before the link or control inline, so closing through it leaves the
      // stack in order.
      closeDocxRunFormats(w);
      if (c.hasInline) closeDocxInlineThrough(w, c.inlineNode);
      break;
    case DocxContainerKind::table:
      popDocxTable(w, c);
      break;
    case DocxContainerKind::row:
      closeBlock(b, c.block);
      break;
    case DocxContainerKind::cell:
    case DocxContainerKind::block_control:
      // Lists opened inside the cell or control close before the block itself.
      closeDocxListsTo(w, c.savedListDepth);
      closeBlock(b, c.block);
      break;
    default:
      break;
  }
}

}  // namespace

// --- shared helpers

void initDocxBodyWalker(DocxBodyWalker& w, Arena& arena, ReaderInput& input) {
  w.arena = &arena;
  w.input = &input;
  // One random seed is shared by every hash table of the walker.
  const HashSeed seed = randomHashSeed();
  w.styleIdSet.bind(&arena, seed);
  w.styleIds.bind(&arena);
  w.footnotes.bind(&arena);
  w.footnoteIndex.bind(&arena, seed);
  w.endnoteIndex.bind(&arena, seed);
  w.instruction.bind(&arena);
  w.alternates.bind(&arena, seed);
  w.unhandledNames.bind(&arena, seed);
  w.failedMedia.bind(&arena, seed);
}

void deinitDocxBodyWalker(DocxBodyWalker& w) {
  // Releases every arena-bound table and buffer that `initDocxBodyWalker` bound.
  w.instruction.release();
  w.footnotes.release();
  w.footnoteIndex.release();
  w.endnoteIndex.release();
  w.styleIdSet.release();
  w.styleIds.release();
  w.alternates.release();
  w.unhandledNames.release();
  w.failedMedia.release();
}

Result<XmlEvent> nextDocxEvent(DocxBodyWalker& w) {
  if (w.hasPushedBack) {
    // A given-back event comes back with its own start position, not that of the last event read.
    w.hasPushedBack = false;
    w.eventStart = w.pushedBackStart;
    return w.pushedBack;
  }
  // The position is taken before the read, so `eventStart` is where this event begins.
  const uint64_t start = w.reader->position;
  Result<XmlEvent> event = nextXmlEvent(*w.reader);
  if (!event.ok()) return failDocxXml(w, event.error());
  w.eventStart = start;
  return event;
}

void pushBackDocxEvent(DocxBodyWalker& w, const XmlEvent& event) {
  // There is room for only one given-back event at a time.
  RV_CHECK(!w.hasPushedBack);
  w.pushedBack = event;
  w.pushedBackStart = w.eventStart;
  w.hasPushedBack = true;
}

Result<XmlEvent> nextSignificantDocxEvent(DocxBodyWalker& w) {
  for (;;) {
    // A handler looks at the first child of the element it starts, which
    // the walk dispatches unless it is a property element.
    w.reading = DocxReading::firstChild;
    Result<XmlEvent> next = nextDocxEvent(w);
    w.reading = DocxReading::wholeElement;
    // Whitespace-only text is skipped; errors, other text and every other event are returned.
    if (!next.ok() || next->kind != XmlEventKind::text || !isXmlWhitespace(next->text)) return next;
  }
}

Error failDocxXml(DocxBodyWalker& w, Error error) {
  // Only depth failures get the analysis below; every other error is reported with the part name.
  if (error != Error::DepthLimitExceeded) return reportDocxXmlFailure(*w.input, error, 0, w.part);
  const uint32_t cap = static_cast<uint32_t>(limitMaximum(LimitId::max_xml_depth));
  const uint32_t needed = xmlDepthNeeded(*w.reader, cap);
  // An element the walk dispatches opens a container (nearly every one
  // does): a higher limit helps only while the deepest nesting still fits
  // the container stack. Inside an element read whole nothing more opens;
  // an element whose first child a handler looks at has not opened its own
  // yet.
  uint64_t containers = w.containerCount;
  // Example: with 250 containers, a dispatched read, a needed depth of 300 and a reader depth of
  // 290, containers reaches 260. That is past the container limit, so nesting is reported instead
  // of the depth.
  if (w.reading != DocxReading::wholeElement) containers += needed - w.reader->depth;
  if (w.reading == DocxReading::firstChild) containers += 1;
  if (needed <= cap && containers > kDocxMaxContainers) return reportDocxNestingPastTheWalker(*w.input);
  // Otherwise the report gives the depth the input needs.
  return reportDocxXmlFailure(*w.input, error, needed);
}

Status skipDocxSubtree(DocxBodyWalker& w) {
  // The reader is already past a given-back event, so skipping from here would lose it.
  RV_CHECK(!w.hasPushedBack);
  Status skipped = skipXmlSubtree(*w.reader);
  if (skipped.ok()) return kOk;
  return failDocxXml(w, skipped.error());
}

Status addDocxReport(DocxBodyWalker& w, const Report& report) { return w.input->collector->addReport(report); }

// The bounds reportDocxNestingPastTheWalker names.
static_assert(kDocxMaxContainers == 256 && kDocxMaxListLevels == 64 && kDocxMaxTables == 32);

Status pushDocxContainer(DocxBodyWalker& w, const DocxContainer& container) {
  // The push fails once the container stack is full, leaving it unchanged.
  if (w.containerCount == kDocxMaxContainers) return reportDocxNestingPastTheWalker(*w.input);
  w.containers[w.containerCount++] = container;
  return kOk;
}

uint32_t docxListBase(const DocxBodyWalker& w) {
  for (uint32_t i = w.containerCount; i > 0; --i) {
    const DocxContainer& c = w.containers[i - 1];
    // The innermost cell or block control decides the base; at top level it is 0.
    if (c.kind == DocxContainerKind::cell || c.kind == DocxContainerKind::block_control) return c.savedListDepth;
  }
  return 0;
}

DocxContainerKind docxBlockContext(const DocxBodyWalker& w) {
  for (uint32_t i = w.containerCount; i > 0; --i) {
    switch (w.containers[i - 1].kind) {
      case DocxContainerKind::paragraph:
      case DocxContainerKind::table:
      case DocxContainerKind::row:
      case DocxContainerKind::cell:
      case DocxContainerKind::block_control:
        return w.containers[i - 1].kind;
      default:
        break;
    }
  }
  // Transparent means no block container is open at all.
  return DocxContainerKind::transparent;
}

void closeDocxListLevel(DocxBodyWalker& w) {
  RV_CHECK(w.listDepth > 0);
  DocumentBuilder& b = *w.input->builder;
  DocxListLevel& level = w.lists[w.listDepth - 1];
  // The open item closes before its list, keeping the builder's blocks nested.
  if (level.itemOpen) closeBlock(b, level.item);
  closeBlock(b, level.list);
  --w.listDepth;
}

void closeDocxListsTo(DocxBodyWalker& w, uint32_t depth) {
  while (w.listDepth > depth) closeDocxListLevel(w);
}

void closeAllDocxLists(DocxBodyWalker& w) { closeDocxListsTo(w, 0); }

void closeDocxRunFormats(DocxBodyWalker& w) {
  // Closing through the outermost format inline also closes every inline opened inside it.
  if (w.runInlineCount > 0) closeDocxInlineThrough(w, w.runInlines[0]);
  w.runInlineCount = 0;
  w.runFormat = 0;
}

void closeDocxInlineThrough(DocxBodyWalker& w, uint32_t node) {
  DocumentBuilder& b = *w.input->builder;
  bool open = false;
  for (uint32_t i = 0; i < b.inlineDepth; ++i) {
    if (b.inlineStack[i] == node) open = true;
  }
  // A node that is no longer open makes this a no-op.
  if (!open) return;
  for (;;) {
    // Example: with the stack {link, strong, emphasis}, closing through strong closes emphasis and
    // then strong, and the link stays open.
    const uint32_t top = b.inlineStack[b.inlineDepth - 1];
    closeInnermostInline(w);
    if (top == node) return;
  }
}

bool readOnOff(std::span<const XmlAttribute> attributes) {
  const XmlAttribute* val = findXmlAttribute(attributes, "val");
  if (val == nullptr) return true;
  // A missing val means on; only "0", "false" and "none" turn the property off.
  return !(val->value == "0" || val->value == "false" || val->value == "none");
}

bool isMonospaceFont(std::string_view family) {
  static constexpr std::string_view kFamilies[] = {
      "Consolas",        "Courier New",      "Courier",   "Menlo",     "Monaco",         "SF Mono",
      "Cascadia Code",   "Cascadia Mono",    "Fira Code", "Fira Mono", "JetBrains Mono", "Source Code Pro",
      "Liberation Mono", "DejaVu Sans Mono",
  };
  if (family.empty()) return false;
  for (std::string_view f : kFamilies) {
    // The whole family name must match, ignoring ASCII case, so "Courier New Bold" is not
    // monospace.
    if (asciiEqualIgnoreCase(family, f)) return true;
  }
  return false;
}

// Walks events until input ends or an end tag takes the reader above `startDepth`. The container
// for that end tag is popped first.
Status walkDocxBody(DocxBodyWalker& w, uint32_t startDepth) {
  for (;;) {
    // Marking the read as dispatched lets `failDocxXml` count the containers that the remaining
    // depth would open.
    w.reading = DocxReading::dispatched;
    Result<XmlEvent> next = nextDocxEvent(w);
    w.reading = DocxReading::wholeElement;
    if (!next.ok()) return next.error();
    const XmlEvent& event = *next;
    switch (event.kind) {
      case XmlEventKind::end_of_input:
        return kOk;
      case XmlEventKind::end_element:
        popContainer(w);
        if (w.reader->depth < startDepth) return kOk;
        continue;
      case XmlEventKind::text:
        RV_TRY(handleText(w, event.text));
        break;
      case XmlEventKind::start_element:
        if (isWordName(event.name)) {
          RV_TRY(dispatchWord(w, event));
        } else {
          RV_TRY(startForeign(w, event));
        }
        break;
    }
    if (w.reader->depth < startDepth) return kOk;
  }
}

}  // namespace ravlin
