// readDocx: the package around the body walk. It opens the archive, finds
// the main part, reads the tables the walk consults (heading styles,
// numbering, document relationships), runs the walker over the main part
// and over each referenced footnote and endnote, adds the summary reports
// and writes the paragraph style ids as preservation data.
#include "readers/ooxml/docx_reader.h"

#include <algorithm>
#include <new>

#include "containers/opc.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/ascii.h"
#include "core/checked.h"
#include "core/json_writer.h"
#include "core/parse_int.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/ooxml/docx_reports.h"
#include "readers/ooxml/docx_walker.h"
#include "readers/ooxml/ooxml_encryption.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

constexpr std::string_view kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kStrictOfficeDocumentType =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
// A basedOn chain is followed this many links at most, which also ends
// cycles.
constexpr uint32_t kMaxStyleChain = 16;

template <class Map, class Key, class Value>
Status putOrReplace(Map& map, const Key& key, const Value& value) {
  if (auto* found = map.find(key)) {
    *found = value;
    return kOk;
  }
  return map.insert(key, value).status();
}

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every part goes through here: a container failure becomes its report,
// which names the part by `name`, the name it was looked up by.
Result<std::span<const uint8_t>> extractDocxEntry(ZipArchive& archive, const ZipEntry& entry, std::string_view name,
                                                  ReaderInput& input) {
  Result<std::span<const uint8_t>> bytes = extractZipEntry(archive, *input.arena, entry, input.limits);
  if (bytes.ok()) return bytes;
  return reportDocxArchiveFailure(input, bytes.error(), zipEntryRefusal(archive, entry, input.limits), name);
}

// The optional parts (styles, numbering, relationships) may be unreadable
// without stopping the conversion, but running out of memory stops it, and
// so does a limit, which is reported as one. Otherwise the part `name` is
// skipped, and said to be with what that costs (`kind`), unless null.
Status optionalPartFailure(ReaderInput& input, Error error, std::string_view name, const MissingPartKind* kind) {
  if (error == Error::OutOfMemory || error == Error::DepthLimitExceeded) return reportDocxXmlFailure(input, error);
  if (kind == nullptr) return kOk;
  RV_TRY_ASSIGN(const std::string_view kept, copyText(*input.arena, name));
  return input.collector->addReport(docxDamagedPartReport(kept, *kind));
}

// The main part's relationships and what the package lacks of them.
struct DocxPackageNames {
  const RelationshipList* relationships;
  MissingParts* missing;
};

// An optional part read by its fixed name.
struct NamedPart {
  std::string_view xml;
  bool absent = false;
};

// The optional part `name`. When the archive lacks it and the main part's
// relationships name it, or the body referred to what it holds (`needed`),
// it is reported missing as `kind`; a part neither named nor needed is
// merely absent.
Result<NamedPart> namedPart(ZipArchive& archive, std::string_view name, ReaderInput& input,
                            const DocxPackageNames& names, const MissingPartKind& kind, bool needed) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  if (entry == nullptr) {
    if (needed || relationshipsName(*names.relationships, "word", name)) {
      RV_TRY(reportMissingPart(*names.missing, name, kind));
    }
    return NamedPart{{}, true};
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> bytes, extractDocxEntry(archive, *entry, name, input));
  return NamedPart{asText(bytes), false};
}

constexpr std::string_view kStylesPart = "word/styles.xml";
constexpr std::string_view kNumberingPart = "word/numbering.xml";
constexpr MissingPartKind kMissingStyles{"Headings that the document's styles define are plain paragraphs.",
                                         LossGrade::Structural};
constexpr MissingPartKind kMissingNumbering{"Numbered lists are shown as bulleted lists.", LossGrade::Structural};
constexpr MissingPartKind kMissingFootnotes{"Footnote texts are missing: each footnote has an empty note."};
constexpr MissingPartKind kMissingEndnotes{"Endnote texts are missing: each endnote has an empty note."};

// Hands every event of a part to `onEvent`, end of input included; stops at
// the first error of either.
template <class OnEvent>
Status forEachPartEvent(ReaderInput& input, std::string_view xml, OnEvent onEvent) {
  XmlReader reader;
  initXmlReader(reader, *input.arena, xml, input.limits.max_xml_depth);
  Status status = kOk;
  for (;;) {
    Result<XmlEvent> next = nextXmlEvent(reader);
    status = next.ok() ? onEvent(*next) : next.status();
    if (!status.ok() || next->kind == XmlEventKind::end_of_input) break;
  }
  deinitXmlReader(reader);
  return status;
}

// --- styles

struct StyleRecord {
  std::string_view id;
  std::string_view basedOn;
  uint8_t level = 0;
  bool hasLevel = false;
};

// "Heading1" to "Heading9", in any letter case.
uint8_t levelFromStyleId(std::string_view id) {
  if (id.size() != 8 || !asciiStartsWithIgnoreCase(id, "heading")) return 0;
  return id[7] >= '1' && id[7] <= '9' ? static_cast<uint8_t>(id[7] - '0') : 0;
}

// "heading 1" to "heading 9", in any letter case.
uint8_t levelFromStyleName(std::string_view name) {
  if (name.size() <= 7 || !asciiStartsWithIgnoreCase(name, "heading ")) return 0;
  std::optional<uint8_t> level = parseDecimal<uint8_t>(name.substr(8));
  return level && *level >= 1 && *level <= 9 ? *level : 0;
}

Status collectStyles(ReaderInput& input, std::string_view xml, Vec<StyleRecord>& records) {
  StyleRecord pending;
  bool hasPending = false;
  return forEachPartEvent(input, xml, [&](const XmlEvent& e) -> Status {
    if (e.kind == XmlEventKind::end_of_input) return hasPending ? records.push(pending) : kOk;
    if (e.kind != XmlEventKind::start_element || !isWordName(e.name)) return kOk;
    const std::string_view local = e.name.local;
    if (local == "style") {
      if (hasPending) RV_TRY(records.push(pending));
      const XmlAttribute* type = findXmlAttribute(e.attributes, "type");
      hasPending = type != nullptr && type->value == "paragraph";
      if (!hasPending) return kOk;
      const XmlAttribute* id = findXmlAttribute(e.attributes, "styleId");
      pending = StyleRecord{};
      if (id != nullptr) pending.id = id->value;
      pending.level = levelFromStyleId(pending.id);
      pending.hasLevel = pending.level != 0;
      if (e.selfClosing) {
        hasPending = false;
        return records.push(pending);
      }
    } else if (local == "basedOn" && hasPending) {
      if (const XmlAttribute* val = findXmlAttribute(e.attributes, "val")) pending.basedOn = val->value;
    } else if (local == "name" && hasPending && !pending.hasLevel) {
      if (const XmlAttribute* val = findXmlAttribute(e.attributes, "val")) {
        pending.level = levelFromStyleName(val->value);
        pending.hasLevel = pending.level != 0;
      }
    }
    return kOk;
  });
}

// Reads word/styles.xml into `table`: every paragraph style whose id, name
// or basedOn chain gives a heading level. `absent` learns whether the
// archive lacks the part.
Status readStyles(ReaderInput& input, ZipArchive& archive, const DocxPackageNames& names, DocxStyleTable& table,
                  bool& absent) {
  RV_TRY_ASSIGN(const NamedPart part, namedPart(archive, kStylesPart, input, names, kMissingStyles, false));
  absent = part.absent;
  const std::string_view xml = part.xml;
  if (part.absent) return kOk;
  Arena& arena = *input.arena;
  Vec<StyleRecord> records(&arena);
  Status collected = collectStyles(input, xml, records);
  if (!collected.ok()) {
    records.release();
    return optionalPartFailure(input, collected.error(), kStylesPart, &kMissingStyles);
  }
  // Each link resolves to the first record of that id, through an index
  // rather than a scan per link.
  NameIndex byId;
  Status status = buildNameIndex(arena, byId, records.size(), [&](size_t i) { return records[i].id; });
  for (size_t i = 0; status.ok() && i < records.size(); ++i) {
    const StyleRecord& record = records[i];
    uint8_t level = record.hasLevel ? record.level : 0;
    std::string_view link = record.basedOn;
    for (uint32_t steps = 0; level == 0 && !link.empty() && steps < kMaxStyleChain; ++steps) {
      const uint32_t found = findInNameIndex(byId, link, [&](size_t j) { return records[j].id; });
      if (found == kNotIndexed) break;
      const StyleRecord& ancestor = records[found];
      if (ancestor.hasLevel) level = ancestor.level;
      link = ancestor.basedOn;
    }
    if (level != 0) status = putOrReplace(table.levels, record.id, level);
  }
  records.release();
  if (!status.ok()) {
    table.levels.release();
    return status;
  }
  return kOk;
}

// --- numbering

Status collectNumbering(ReaderInput& input, std::string_view xml, DocxNumbering& numbering) {
  uint32_t abstractId = 0;
  bool inAbstract = false;
  uint32_t numId = 0;
  bool hasNumId = false;
  uint8_t level = 0;
  bool hasLevel = false;
  DocxLevelDefinition definition;
  auto attribute = [](const XmlEvent& e, std::string_view local) -> std::string_view {
    const XmlAttribute* a = findXmlAttribute(e.attributes, local);
    return a == nullptr ? std::string_view{} : a->value;
  };
  // A level ends at its end tag, or at once when it is self-closing.
  auto endLevel = [&]() -> Status {
    const bool store = inAbstract && hasLevel;
    hasLevel = false;
    if (!store) return kOk;
    return putOrReplace(numbering.levels, (uint64_t{abstractId} << 8) | level, definition);
  };
  return forEachPartEvent(input, xml, [&](const XmlEvent& e) -> Status {
    if (e.kind == XmlEventKind::end_element) return e.name.local == "lvl" ? endLevel() : kOk;
    if (e.kind != XmlEventKind::start_element || !isWordName(e.name)) return kOk;
    const std::string_view local = e.name.local;
    if (local == "abstractNum") {
      std::optional<uint32_t> id = parseDecimal<uint32_t>(attribute(e, "abstractNumId"));
      inAbstract = id.has_value();
      abstractId = id.value_or(0);
      hasNumId = false;
    } else if (local == "num") {
      std::optional<uint32_t> id = parseDecimal<uint32_t>(attribute(e, "numId"));
      hasNumId = id.has_value();
      numId = id.value_or(0);
      inAbstract = false;
    } else if (local == "abstractNumId") {
      std::optional<uint32_t> id = parseDecimal<uint32_t>(attribute(e, "val"));
      if (hasNumId && id) return putOrReplace(numbering.instances, numId, *id);
    } else if (local == "lvl") {
      std::optional<uint8_t> ilvl = parseDecimal<uint8_t>(attribute(e, "ilvl"));
      hasLevel = ilvl.has_value();
      level = ilvl.value_or(0);
      definition = DocxLevelDefinition{};
      if (e.selfClosing) return endLevel();
    } else if (local == "numFmt") {
      const XmlAttribute* val = findXmlAttribute(e.attributes, "val");
      if (val != nullptr) definition.ordered = !(val->value == "bullet" || val->value == "none");
    } else if (local == "start") {
      if (std::optional<int64_t> start = parseDecimal<int64_t>(attribute(e, "val"))) definition.start = *start;
    }
    return kOk;
  });
}

Status readNumbering(ReaderInput& input, ZipArchive& archive, const DocxPackageNames& names,
                     DocxNumbering& numbering, bool& absent) {
  RV_TRY_ASSIGN(const NamedPart part,
                namedPart(archive, kNumberingPart, input, names, kMissingNumbering, false));
  absent = part.absent;
  if (part.absent) return kOk;
  Status collected = collectNumbering(input, part.xml, numbering);
  if (collected.ok()) return kOk;
  numbering.instances.release();
  numbering.levels.release();
  return optionalPartFailure(input, collected.error(), kNumberingPart, &kMissingNumbering);
}

// A relationship part, or an empty list when it is absent (the list then
// names the part as absent) or broken (emptied included). A broken one is
// reported as costing `lost`, unless null.
Result<RelationshipList> readRelationships(ReaderInput& input, ZipArchive& archive, std::string_view name,
                                           const MissingPartKind* lost) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  if (entry == nullptr) {
    RelationshipList absent;
    absent.absentPart = name;
    return absent;
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> bytes, extractDocxEntry(archive, *entry, name, input));
  const std::string_view xml = asText(bytes);
  Result<RelationshipList> list = parseRelationships(*input.arena, xml, input.limits.max_xml_depth);
  if (list.ok()) {
    list->readPart = name;
    return list;
  }
  RV_TRY(optionalPartFailure(input, list.error(), name, lost));
  return RelationshipList{};
}

// --- footnotes and endnotes

// The part of one kind of note, its relationship part and its note
// element.
struct NotePart {
  std::string_view name;
  std::string_view relationships;
  std::string_view element;
  bool endnote;
  const MissingPartKind* missing;
};
constexpr NotePart kNoteParts[] = {
    {"word/footnotes.xml", "word/_rels/footnotes.xml.rels", "footnote", false, &kMissingFootnotes},
    {"word/endnotes.xml", "word/_rels/endnotes.xml.rels", "endnote", true, &kMissingEndnotes},
};

// Walks the notes part `reader` stands at: each note of its kind the body
// referenced becomes its note's body; the others (separators among them)
// are skipped.
Status walkNotePart(DocxBodyWalker& w, XmlReader& reader, const NotePart& part) {
  DocumentBuilder& b = *w.input->builder;
  const auto& index = part.endnote ? w.endnoteIndex : w.footnoteIndex;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent e, nextDocxEvent(w));
    if (e.kind == XmlEventKind::end_of_input) return kOk;
    if (e.kind != XmlEventKind::start_element || e.selfClosing || !isWordName(e.name) ||
        e.name.local != part.element) {
      continue;
    }
    const XmlAttribute* id = findXmlAttribute(e.attributes, "id");
    const uint32_t* found = index.find(id == nullptr ? std::string_view{} : id->value);
    // A note nothing references, or a second one with an id already read:
    // the first body stays.
    if (found == nullptr || w.footnotes[*found].used) {
      RV_TRY(skipDocxSubtree(w));
      continue;
    }
    DocxFootnoteRef& ref = w.footnotes[*found];
    ref.used = true;
    const uint32_t note = ref.note;
    beginNoteBody(b, note);
    RV_TRY(walkDocxBody(w, reader.depth));
    closeAllDocxLists(w);
    endNoteBody(b, note);
  }
}

// Reads the notes of one kind; `absent` learns whether the archive lacks
// their part (which is then reported missing).
Status readNotePart(DocxBodyWalker& w, ZipArchive& archive, XmlReader& reader, const NotePart& part, bool& absent) {
  ReaderInput& input = *w.input;
  // The body referred to notes of this kind: their part was needed.
  RV_TRY_ASSIGN(const NamedPart named,
                namedPart(archive, part.name, input, {w.relationships, w.missing}, *part.missing, true));
  absent = named.absent;
  if (named.absent) return kOk;
  // Links and pictures inside notes are ids of the notes part's own
  // relationships, numbered apart from the main part's.
  RV_TRY_ASSIGN(const RelationshipList relationships,
                readRelationships(input, archive, part.relationships, &kMissingRelationships.absent));
  // The previous part's reader is done: its lists go back before this one.
  deinitXmlReader(reader);
  initXmlReader(reader, *input.arena, named.xml, input.limits.max_xml_depth);
  w.reader = &reader;
  w.part = part.name;
  w.hasPushedBack = false;
  const RelationshipList* documentRelationships = w.relationships;
  w.relationships = &relationships;
  const Status walked = walkNotePart(w, reader, part);
  w.relationships = documentRelationships;
  return walked;
}

Status readNotes(DocxBodyWalker& w, ZipArchive& archive, XmlReader& reader) {
  bool absent[2] = {false, false};
  for (const NotePart& part : kNoteParts) {
    bool referenced = false;
    for (const DocxFootnoteRef& ref : w.footnotes) referenced = referenced || ref.endnote == part.endnote;
    if (referenced) RV_TRY(readNotePart(w, archive, reader, part, absent[part.endnote]));
  }
  // Referenced notes that their part does not hold get empty bodies. Where
  // the part is there, each is a note lost without a word so far; a part
  // the archive lacks was reported missing with what that costs.
  DocumentBuilder& b = *w.input->builder;
  uint32_t lacked[2] = {0, 0};
  for (size_t i = 0; i < w.footnotes.size(); ++i) {
    DocxFootnoteRef& ref = w.footnotes[i];
    if (ref.used) continue;
    ref.used = true;
    beginNoteBody(b, ref.note);
    endNoteBody(b, ref.note);
    if (!absent[ref.endnote]) lacked[ref.endnote] = addSaturating(lacked[ref.endnote], 1u);
  }
  for (const NotePart& part : kNoteParts) {
    if (lacked[part.endnote] != 0) RV_TRY(addDocxReport(w, docxMissingNotesReport(part.name, lacked[part.endnote])));
  }
  return kOk;
}

// --- summary and preservation

Status addSummaryReports(DocxBodyWalker& w) {
  RV_TRY(reportRefusedMedia(*w.input, "docx.media-limit",
                            "This document embeds more image data than the resource limits allow to extract.",
                            w.refusedMedia));
  const DocxCounters& c = w.counters;
  const uint32_t counts[kDocxSummaryCount] = {c.comments,        c.deletions,         c.pageBreaks,
                                              c.bookmarks,       c.sectionProperties, c.textBoxes,
                                              c.embeddedObjects, c.clampedHeadings,   c.equations,
                                              c.equationsAsTex};
  for (uint32_t i = 0; i < kDocxSummaryCount; ++i) {
    if (counts[i] == 0) continue;
    RV_TRY(addDocxReport(w, docxSummaryReport(static_cast<DocxSummary>(i), counts[i])));
  }
  return kOk;
}

Status writePreservation(DocxBodyWalker& w) {
  if (w.styleIds.empty()) return kOk;
  std::sort(w.styleIds.begin(), w.styleIds.end());
  Arena& arena = *w.arena;
  auto* writer =
      static_cast<CanonicalJsonWriter*>(arena.allocate(sizeof(CanonicalJsonWriter), alignof(CanonicalJsonWriter)));
  if (writer == nullptr) return Error::OutOfMemory;
  new (writer) CanonicalJsonWriter(arena);
  Result<std::string_view> text = [&]() -> Result<std::string_view> {
    RV_TRY(writer->beginObject());
    RV_TRY(writer->writeKey("paragraph_style_ids"));
    RV_TRY(writer->beginArray());
    for (std::string_view id : w.styleIds) {
      if (!isValidUtf8(id)) return Error::InvalidUtf8;
      RV_TRY(writer->writeString(id));
    }
    RV_TRY(writer->endArray());
    RV_TRY(writer->endObject());
    return writer->finishJsonText();
  }();
  if (!text.ok()) writer->deinit();
  writer->~CanonicalJsonWriter();
  if (!text.ok()) return text.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::Malformed;
  w.input->preservation.version = 1;
  w.input->preservation.data = *text;
  w.input->preservation.emitted = true;
  return kOk;
}

// Steps after the archive opened: the main part, the tables, the walks.
Status readPackage(ReaderInput& input, ZipArchive& archive, DocxBodyWalker& w, XmlReader& reader) {
  std::string_view mainName = "word/document.xml";
  // A broken package relationship part costs nothing while the main part
  // has its usual name, and is refused as missing otherwise.
  RV_TRY_ASSIGN(RelationshipList packageRels, readRelationships(input, archive, "_rels/.rels", nullptr));
  for (const Relationship& rel : packageRels.items) {
    if (rel.type != kOfficeDocumentType && rel.type != kStrictOfficeDocumentType) continue;
    mainName = rel.target;
    if (!mainName.empty() && mainName[0] == '/') mainName.remove_prefix(1);
    break;
  }
  const ZipEntry* mainEntry = nullptr;
  if (!mainName.empty()) {
    RV_TRY_ASSIGN(mainEntry, findZipEntry(archive, mainName));
  }
  if (mainEntry == nullptr) {
    RV_TRY(input.collector->addReport(docxMissingDocumentPartReport()));
    return Error::Malformed;
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> main, extractDocxEntry(archive, *mainEntry, mainName, input));

  // The main part's relationships first: they tell which of the parts read
  // by their fixed names the package names.
  RV_TRY_ASSIGN(RelationshipList documentRels,
                readRelationships(input, archive, "word/_rels/document.xml.rels", &kMissingRelationships.absent));
  MissingParts missing("docx.missing-part", *input.collector, *input.arena, "docx.missing-relationship");
  const DocxPackageNames names{&documentRels, &missing};
  DocxStyleTable styles;
  DocxNumbering numbering;
  const HashSeed seed = randomHashSeed();
  styles.levels.bind(input.arena, seed);
  numbering.instances.bind(input.arena, seed);
  numbering.levels.bind(input.arena, seed);
  bool stylesAbsent = false;
  bool numberingAbsent = false;
  RV_TRY(readStyles(input, archive, names, styles, stylesAbsent));
  RV_TRY(readNumbering(input, archive, names, numbering, numberingAbsent));

  w.missing = &missing;
  w.styles = &styles;
  w.numbering = &numbering;
  w.relationships = &documentRels;
  w.archive = &archive;
  initXmlReader(reader, *input.arena, asText(main), input.limits.max_xml_depth);
  w.reader = &reader;
  w.part = mainName;
  {
    // A limit met part way: how far the body's XML is read says what the
    // whole document needs.
    const ReadProgressScope progress(*input.builder, xmlPartProgress(reader));
    RV_TRY(walkDocxBody(w, 0));
  }
  closeAllDocxLists(w);
  if (!w.sawDocument) {
    RV_TRY(input.collector->addReport(docxUnrecognisedDocumentReport()));
    return Error::Malformed;
  }
  if (!w.footnotes.empty()) RV_TRY(readNotes(w, archive, reader));
  // Styles and numbering the body or its notes used need their parts,
  // whether or not the package names them (a package without document
  // relationships finds them by these names alone).
  if (stylesAbsent && w.usedStyles) RV_TRY(reportMissingPart(missing, kStylesPart, kMissingStyles));
  if (numberingAbsent && w.usedNumbering) RV_TRY(reportMissingPart(missing, kNumberingPart, kMissingNumbering));
  RV_TRY(addSummaryReports(w));
  return writePreservation(w);
}

}  // namespace

Status readDocx(ReaderInput& input) {
  Arena& arena = *input.arena;
  ZipRefusal refusal;
  Result<ZipArchive> archive =
      openZipArchive(arena, input.source, input.limits.max_archive_entries, input.limits.max_entry_name_bytes,
                     &refusal, ZipNameRule::asciiCaseless);
  if (!archive.ok()) {
    if (archive.error() == Error::Malformed) {
      RV_TRY_ASSIGN(const bool refused,
                    refuseEncryptedOfficePackage(input, "docx.encrypted", "THE DOCUMENT IS ENCRYPTED"));
      if (refused) return Error::Malformed;
    }
    return reportDocxArchiveFailure(input, archive.error(), refusal);
  }
  // The walker holds fixed stacks of a few tens of kilobytes: it lives in
  // the arena, not on the stack.
  auto* walker = static_cast<DocxBodyWalker*>(arena.allocate(sizeof(DocxBodyWalker), alignof(DocxBodyWalker)));
  auto* reader = static_cast<XmlReader*>(arena.allocate(sizeof(XmlReader), alignof(XmlReader)));
  if (walker == nullptr || reader == nullptr) return Error::OutOfMemory;
  new (walker) DocxBodyWalker();
  new (reader) XmlReader();
  initDocxBodyWalker(*walker, arena, input);
  Status status = readPackage(input, *archive, *walker, *reader);
  deinitXmlReader(*reader);
  deinitDocxBodyWalker(*walker);
  reader->~XmlReader();
  walker->~DocxBodyWalker();
  return status;
}

}  // namespace ravlin
