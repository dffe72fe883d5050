// readPptx: the package around the slide walk. It opens the archive, reads
// the presentation part's slide list in order, and runs the slide walker
// over each slide part and its first notes part, each in a scratch arena
// of its own that is released as soon as the part is done, so that memory
// holds the Document and one slide rather than the whole deck.
#include "readers/ooxml/pptx_reader.h"

#include <charconv>
#include <cstring>
#include <new>

#include "containers/xml_reader.h"
#include "core/check.h"
#include "core/hash_map.h"
#include "core/join_path.h"
#include "core/vec.h"
#include "document/builder.h"
#include "readers/ooxml/ooxml_encryption.h"
#include "readers/ooxml/pptx_reports.h"
#include "readers/ooxml/pptx_slide.h"
#include "readers/package_part.h"

namespace ravlin {

namespace {

constexpr std::string_view kPresentationPart = "ppt/presentation.xml";
constexpr std::string_view kPresentationRelationships = "ppt/_rels/presentation.xml.rels";
// The slides' scratch is given back once it holds this much: often enough
// that memory holds the Document and a few slides, rarely enough that a deck
// of small slides does not pay the allocator once per slide.
constexpr size_t kPartScratchBytes = size_t{8} << 20;

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An entry's bytes, new in `arena` (or a view of a stored entry). A limit
// is recorded with the builder so that the conversion's report names it;
// memory passes; every other failure is Malformed, for the caller to decide.
Result<std::string_view> extractPart(ReaderInput& input, ZipArchive& archive, Arena& arena, const ZipEntry& entry) {
  RV_TRY_ASSIGN(const std::span<const uint8_t> bytes, extractPackagePart(input, archive, arena, entry));
  return asText(bytes);
}

// A relationships part, or an empty list when it is missing, damaged or
// not well-formed; a non-null `damaged` learns whether it was there but did
// not extract, a non-null `malformed` whether it extracted but did not
// parse.
Result<RelationshipList> readOptionalRelationships(ReaderInput& input, ZipArchive& archive, Arena& arena,
                                                   std::string_view name, bool* damaged = nullptr,
                                                   bool* malformed = nullptr) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(archive, name));
  if (entry == nullptr) {
    RelationshipList absent;
    absent.absentPart = name;
    return absent;
  }
  Result<std::string_view> xml = extractPart(input, archive, arena, *entry);
  if (!xml.ok()) {
    if (xml.error() != Error::Malformed) return xml.error();
    if (damaged != nullptr) *damaged = true;
    return RelationshipList{};
  }
  Result<RelationshipList> list = parseRelationships(arena, *xml, input.limits.max_xml_depth);
  if (list.ok()) {
    list->readPart = name;
    return list;
  }
  switch (list.error()) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::DepthLimitExceeded:
      return xmlDepthExceeded(input, *xml);
    default:
      if (malformed != nullptr) *malformed = true;
      return RelationshipList{};
  }
}

// The directory of a part path: up to its last "/", or `fallback` when it
// has none.
std::string_view directoryOf(std::string_view path, std::string_view fallback) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? fallback : path.substr(0, slash);
}

struct UnlinkedSlide {
  uint32_t listed;
  std::string_view relationships;
};

// Everything one call keeps. It lives in the conversion arena: the walker's
// stacks are tens of kilobytes.
struct PptxPackageReader {
  explicit PptxPackageReader(ReaderInput& in, ZipArchive& zip)
      : input(&in),
        archive(&zip),
        package(in.arena->backing()),
        part(in.arena->backing()),
        missing("pptx.missing-part", *in.collector, *in.arena, "pptx.missing-relationship"),
        slidesSkipped(*in.arena, in.limits.max_report_samples) {
    partsRead.bind(&package, randomHashSeed());
    notedSlides.bind(&package, randomHashSeed());
    ownedNotes.bind(&package, randomHashSeed());
  }

  ReaderInput* input;
  ZipArchive* archive;
  // The presentation part, its relationships and its reader's lists.
  Arena package;
  // The slides with their notes: bytes, relationships, lists, picture
  // bytes. Nothing in it outlives the slide that put it there.
  Arena part;
  XmlReader presentationReader;
  XmlReader partReader;
  FailedMedia failedMedia;
  MissingParts missing;
  PptxSlideWalker walker;
  // The layout surface of the next slide read.
  uint32_t slideIndex = 0;
  // The slides the presentation listed so far, for the reports.
  uint32_t listed = 0;
  // The slides whose part was read, and those left out: whether the deck
  // converted at all, and what to blame when it did not (the first part
  // whose absence or damage kept a slide out, in the conversion arena).
  uint32_t slidesRead = 0;
  CountedLoss slidesSkipped;
  uint32_t slidesBroken = 0;  // broke off before they gave anything, reported as such
  std::string_view firstUnread;
  // A slide gave nothing before it went past max_xml_depth, and whether it
  // goes past the most that limit allows.
  // The slide and notes parts sought so far, by entry: 1 when they read, 0
  // when not. A few kilobytes of presentation can list thousands of slides
  // that name one large part.
  HashMap<uint64_t, uint8_t, U64KeyHash> partsRead;
  // The slides that notes parts name as theirs, and the notes parts that
  // name a slide, gathered the first time a slide's relationships part is
  // missing (in `package`).
  bool notedSlidesRead = false;
  HashMap<std::string_view, uint8_t, BytesKeyHash> notedSlides;
  HashMap<std::string_view, uint8_t, BytesKeyHash> ownedNotes;
  // Slides read without their relationships part whose notes no notes part
  // claims, by their place in the list, with that part's name (in
  // `package`): notes parts that nothing reads and that name no slide are
  // theirs, in order.
  Vec<UnlinkedSlide> unlinked{&package};
};

enum class PartOutcome : uint8_t { read, unreadable, repeated };

// The slide or notes part at `path`, into `bytes` (in r.part) when read.
// Each part is read once: asked again, it is repeated when it was read,
// and unreadable again, untried, when it was missing or damaged.
Result<PartOutcome> readSlidePart(PptxPackageReader& r, std::string_view path, std::string_view& bytes) {
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(*r.archive, path));
  if (entry == nullptr) return PartOutcome::unreadable;
  const auto key = reinterpret_cast<uintptr_t>(entry);
  if (const uint8_t* read = r.partsRead.find(key)) return *read != 0 ? PartOutcome::repeated : PartOutcome::unreadable;
  Result<std::string_view> got = extractPart(*r.input, *r.archive, r.part, *entry);
  if (!got.ok() && got.error() != Error::Malformed) return got.error();
  RV_TRY(r.partsRead.insert(key, got.ok() ? 1 : 0));
  if (!got.ok()) return PartOutcome::unreadable;
  bytes = *got;
  return PartOutcome::read;
}

// "slide 3" or "notes of slide 3", written into `text`.
struct SlidePlace {
  SlidePlace(std::string_view prefix, uint32_t slide) {
    RV_CHECK(prefix.size() + 10 <= sizeof text);
    std::memcpy(text, prefix.data(), prefix.size());
    const auto written = std::to_chars(text + prefix.size(), text + sizeof text, slide);
    length = static_cast<size_t>(written.ptr - text);
  }
  std::string_view view() const { return {text, length}; }
  char text[32];  // the longest prefix and ten digits
  size_t length;
};

// A report `make` of the slide listed `listed`th, at "<prefix><listed>".
Status reportSkippedAt(PptxPackageReader& r, Report (*make)(std::string_view), std::string_view prefix,
                       uint32_t listed) {
  RV_TRY_ASSIGN(std::string_view location, copyText(*r.input->arena, SlidePlace(prefix, listed).view()));
  return r.input->collector->addReport(make(location));
}

// The same of the slide listed last.
Status reportSkipped(PptxPackageReader& r, Report (*make)(std::string_view), std::string_view prefix) {
  return reportSkippedAt(r, make, prefix, r.listed);
}

// A slide gave the output nothing: `cause` is the part whose absence or
// damage kept it out, kept when it is the first.
Status noteUnread(PptxPackageReader& r, std::string_view cause) {
  if (r.firstUnread.empty()) {
    RV_TRY_ASSIGN(r.firstUnread, copyText(*r.input->arena, cause));
  }
  return kOk;
}

// The slide listed last is absent from the output, for `cause`.
Status skipSlide(PptxPackageReader& r, std::string_view cause) {
  const SlidePlace place("slide ", r.listed);
  const Location where = Location::logical(place.view());
  RV_TRY(countLoss(r.slidesSkipped, &where));
  return noteUnread(r, cause);
}

// How a walked part served the slide: read (whole, or broken off after it
// gave something); broken off before it gave anything; or giving nothing
// from a root that is no slide's.
enum class PartWalk : uint8_t { read, broken, foreign };

// Walks one part; a part that broke off is reported. One nested deeper
// than max_xml_depth stops the read: the limit is in the way, and raising
// it reads the part whole (unless it nests past what any value allows).
Result<PartWalk> walkPart(PptxPackageReader& r, const PptxPart& part, std::string_view prefix) {
  const DocumentBuilder& b = *r.input->builder;
  const uint64_t blocks = builtBlocks(b);
  RV_TRY_ASSIGN(const PptxPartEnd end, parsePptxSlide(r.walker, r.part, r.partReader, part));
  if (end == PptxPartEnd::whole) return PartWalk::read;
  if (end == PptxPartEnd::too_deep) return xmlDepthExceeded(*r.input, part.bytes);
  const bool nothing = builtBlocks(b) == blocks;
  if (end == PptxPartEnd::foreign) return nothing ? PartWalk::foreign : PartWalk::read;
  RV_TRY(reportSkipped(r, pptxPartTruncatedReport, prefix));
  return nothing ? PartWalk::broken : PartWalk::read;
}

// The first notes part a slide links to, inside a container of class
// "notes".
Status readNotes(PptxPackageReader& r, const RelationshipList& slideRelationships, std::string_view slideDirectory) {
  ReaderInput& input = *r.input;
  const Relationship* notes = nullptr;
  for (const Relationship& rel : slideRelationships.items) {
    if (isNotesSlideRelationship(rel.type)) {
      notes = &rel;
      break;
    }
  }
  if (notes == nullptr) return kOk;
  RV_TRY_ASSIGN(std::string_view joined, resolvePartTarget(r.part, slideDirectory, notes->target));
  RV_TRY_ASSIGN(std::string_view path, normalizePartPath(r.part, joined));
  std::string_view bytes;
  RV_TRY_ASSIGN(const PartOutcome outcome, readSlidePart(r, path, bytes));
  if (outcome == PartOutcome::repeated) return reportSkipped(r, pptxPartRepeatedReport, "notes of slide ");
  if (outcome == PartOutcome::unreadable) return reportSkipped(r, pptxNotesSkippedReport, "notes of slide ");
  DocumentBuilder& b = *input.builder;
  const std::string_view classes[1] = {"notes"};
  AttributesInput attributes;
  attributes.classes = classes;
  RV_TRY(setAttributes(b, attributes));
  RV_TRY_ASSIGN(uint32_t container, openBlock(b, BlockKind::container, 0));
  PptxPart part;
  part.bytes = bytes;
  part.path = path;
  part.directory = directoryOf(path, "ppt/notesSlides");
  part.slideIndex = r.slideIndex;
  part.notes = true;
  RV_TRY(walkPart(r, part, "notes of slide "));
  closeBlock(b, container);
  return kOk;
}

constexpr std::string_view kNotesDirectory = "ppt/notesSlides";

// Reads, once, which slides the notes parts name as their own. Only a slide
// whose relationships part is missing asks: its notes are then lost, and
// nothing else in the package would tell.
Status readNotesOwners(PptxPackageReader& r) {
  constexpr std::string_view kNotesRelationships = "ppt/notesSlides/_rels/";
  constexpr std::string_view kRelationshipsSuffix = ".rels";
  if (r.notedSlidesRead) return kOk;
  r.notedSlidesRead = true;
  for (const ZipEntry& entry : r.archive->entries) {
    if (!entry.name.starts_with(kNotesRelationships) || !entry.name.ends_with(kRelationshipsSuffix)) continue;
    RV_TRY_ASSIGN(const RelationshipList list, readOptionalRelationships(*r.input, *r.archive, r.part, entry.name));
    bool namesSlide = false;
    for (const Relationship& rel : list.items) {
      if (rel.external || rel.target.empty()) continue;
      RV_TRY_ASSIGN(std::string_view joined, resolvePartTarget(r.part, kNotesDirectory, rel.target));
      RV_TRY_ASSIGN(std::string_view target, normalizePartPath(r.package, joined));
      if (r.notedSlides.find(target) == nullptr) RV_TRY(r.notedSlides.insert(target, 1));
      // Its other links (the notes master's) say nothing of its slide.
      namesSlide = namesSlide || rel.type.ends_with("/slide");
    }
    if (!namesSlide) continue;
    // "ppt/notesSlides/_rels/notesSlide3.xml.rels" is the relationships
    // part of "ppt/notesSlides/notesSlide3.xml".
    const std::string_view file = entry.name.substr(
        kNotesRelationships.size(), entry.name.size() - kNotesRelationships.size() - kRelationshipsSuffix.size());
    RV_TRY_ASSIGN(std::string_view notes, joinPath(r.package, kNotesDirectory, file));
    if (r.ownedNotes.find(notes) == nullptr) RV_TRY(r.ownedNotes.insert(notes, 1));
  }
  return kOk;
}

// The slide at `path`, read without its relationships part (`absent`):
// when a notes part names it as its own, its notes are lost, and so is what
// else the part named; otherwise the end of the deck decides.
Status noteUnlinkedSlide(PptxPackageReader& r, std::string_view path, std::string_view absent) {
  RV_TRY(readNotesOwners(r));
  if (r.notedSlides.find(path) == nullptr) {
    RV_TRY_ASSIGN(std::string_view kept, copyText(r.package, absent));
    return r.unlinked.push(UnlinkedSlide{r.listed, kept});
  }
  RV_TRY(reportMissingPart(r.missing, absent, kMissingPartRelationships.absent));
  return reportSkipped(r, pptxNotesSkippedReport, "notes of slide ");
}

// After the last slide: a notes part that no slide read and that names no
// slide of its own belongs to a slide whose relationships part, the only
// link to it, is missing. Which of several such slides owned it the deck
// cannot tell; they are taken in order.
Status reportUnlinkedNotes(PptxPackageReader& r) {
  size_t next = 0;
  for (const ZipEntry& entry : r.archive->entries) {
    if (next == r.unlinked.size()) break;
    const std::string_view name = entry.name;
    if (!name.starts_with(kNotesDirectory) || name.size() <= kNotesDirectory.size() + 1 ||
        name[kNotesDirectory.size()] != '/' || !name.ends_with(".xml") ||
        name.find('/', kNotesDirectory.size() + 1) != std::string_view::npos) {
      continue;
    }
    if (r.partsRead.find(reinterpret_cast<uintptr_t>(&entry)) != nullptr || r.ownedNotes.find(name) != nullptr) {
      continue;
    }
    const UnlinkedSlide& slide = r.unlinked[next++];
    RV_TRY(reportMissingPart(r.missing, slide.relationships, kMissingPartRelationships.absent));
    RV_TRY(reportSkippedAt(r, pptxNotesSkippedReport, "notes of slide ", slide.listed));
  }
  return kOk;
}

// One slide of the list, at `path`, and its notes.
Status readSlide(PptxPackageReader& r, std::string_view path) {
  ReaderInput& input = *r.input;
  std::string_view bytes;
  RV_TRY_ASSIGN(const PartOutcome outcome, readSlidePart(r, path, bytes));
  if (outcome == PartOutcome::repeated) return reportSkipped(r, pptxPartRepeatedReport, "slide ");
  if (outcome == PartOutcome::unreadable) return skipSlide(r, path);
  const std::string_view directory = directoryOf(path, "ppt/slides");
  std::string_view damaged;
  RV_TRY_ASSIGN(RelationshipList relationships, readPartRelationships(*r.archive, r.part, path, input, &damaged));
  // The slide's text still converts; what its relationships named does not.
  if (!damaged.empty()) {
    RV_TRY_ASSIGN(const std::string_view kept, copyText(*input.arena, damaged));
    RV_TRY(input.collector->addReport(pptxRelationshipsDamagedReport(kept)));
  }
  if (!relationships.absentPart.empty()) RV_TRY(noteUnlinkedSlide(r, path, relationships.absentPart));
  PptxPart part;
  part.bytes = bytes;
  part.path = path;
  part.relationships = &relationships;
  part.directory = directory;
  part.slideIndex = r.slideIndex;
  RV_TRY_ASSIGN(const PartWalk walk, walkPart(r, part, "slide "));
  if (walk == PartWalk::read) {
    r.slidesRead += 1;
  } else if (walk == PartWalk::foreign) {
    RV_TRY(skipSlide(r, path));
  } else {
    // Reported as the break it is; nothing of it was read all the same.
    r.slidesBroken += 1;
    RV_TRY(noteUnread(r, path));
  }
  return readNotes(r, relationships, directory);
}

// A slide id of the list: its relationship, its part, its notes. The slide
// index grows whenever the id names a relationship, read or not.
Status readSlideId(PptxPackageReader& r, const XmlEvent& event, const RelationshipList& presentationRelationships) {
  r.listed += 1;
  std::string_view id;
  for (const XmlAttribute& a : event.attributes) {
    if (a.name.local == "id" && classifyPptxNamespace(a.name.ns) == PptxNamespace::relationships) id = a.value;
  }
  const Relationship* rel = findRelationship(presentationRelationships, id);
  if (rel == nullptr) {
    if (!presentationRelationships.absentPart.empty() && !id.empty()) {
      static constexpr MissingPartKind kSlidesUnlinked{"Without it no slide of the presentation can be located."};
      RV_TRY(reportMissingPart(r.missing, presentationRelationships.absentPart, kSlidesUnlinked));
    }
    return skipSlide(r, kPresentationRelationships);
  }
  std::string_view path;
  if (!rel->target.empty() && rel->target[0] == '/') {
    path = rel->target.substr(1);
  } else {
    RV_TRY_ASSIGN(path, joinPath(r.part, "ppt", rel->target));
  }
  Status read = readSlide(r, path);
  if (r.part.bytesHeld() > kPartScratchBytes) r.part.releaseAll();
  r.slideIndex += 1;
  return read;
}

Status refusePresentation(ReaderInput& input, const Report& report) {
  RV_TRY(input.collector->addReport(report));
  return Error::Malformed;
}

Status missingPresentation(ReaderInput& input) { return refusePresentation(input, pptxMissingPresentationReport()); }

// After the slide list: a deck that converts to nothing, or to the notes
// of slides none of which could be read, is no success: the slides that
// could not be read are named.
Status finishSlides(PptxPackageReader& r) {
  ReaderInput& input = *r.input;
  const bool lost = r.slidesSkipped.count != 0 || r.slidesBroken != 0;
  if (nothingBuilt(*input.builder)) {
    if (lost) return refusePresentation(input, pptxSlidesUnreadableReport(r.firstUnread, r.slidesRead != 0));
  } else if (lost && r.slidesRead == 0) {
    // The speaker notes of slides that broke off are no deck.
    return refusePresentation(input, pptxSlidesUnreadableReport(r.firstUnread, false));
  }
  RV_TRY(addCountedLoss(*input.collector, pptxSlideSkippedReport(), r.slidesSkipped));
  RV_TRY(reportRefusedMedia(input, "pptx.media-limit",
                            "This deck embeds more picture data than the media limits allow to be extracted.",
                            r.walker.refusedMedia));
  return reportUnlinkedNotes(r);
}

// Steps after the archive opened.
Status readPackage(PptxPackageReader& r) {
  ReaderInput& input = *r.input;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(*r.archive, kPresentationPart));
  if (entry == nullptr) return missingPresentation(input);
  Result<std::string_view> presentation = extractPart(input, *r.archive, r.package, *entry);
  if (!presentation.ok()) {
    if (presentation.error() != Error::Malformed) return presentation.error();
    return refuseDamagedPart(input, pptxNotAnArchiveReport(), kPresentationPart);
  }
  // Only this part links the slide list to the slides: damaged, it would
  // leave every slide out.
  bool damaged = false;
  RV_TRY_ASSIGN(RelationshipList relationships,
                readOptionalRelationships(input, *r.archive, r.package, kPresentationRelationships, &damaged));
  if (damaged) return refuseDamagedPart(input, pptxNotAnArchiveReport(), kPresentationRelationships);
  RV_TRY(input.collector->addReport(pptxProjectionReport()));

  XmlReader& reader = r.presentationReader;
  initXmlReader(reader, r.package, *presentation, input.limits.max_xml_depth);
  bool rootSeen = false;
  for (;;) {
    Result<XmlEvent> next = nextXmlEvent(reader);
    if (!next.ok()) {
      switch (next.error()) {
        case Error::OutOfMemory:
          return Error::OutOfMemory;
        case Error::DepthLimitExceeded:
          return xmlDepthExceeded(input, *presentation);
        default:
          return refusePresentation(input, pptxMalformedPresentationReport(next.error() == Error::DoctypeRefused));
      }
    }
    const XmlEvent& e = *next;
    if (e.kind == XmlEventKind::end_of_input) {
      // Text alone, or nothing, is no XML document.
      if (!rootSeen) return refusePresentation(input, pptxMalformedPresentationReport(false));
      return finishSlides(r);
    }
    if (e.kind != XmlEventKind::start_element) continue;
    const bool presentationElement = classifyPptxNamespace(e.name.ns) == PptxNamespace::presentation;
    if (!rootSeen) {
      rootSeen = true;
      // Any other document would convert to nothing.
      if (!presentationElement || e.name.local != "presentation") return missingPresentation(input);
      continue;
    }
    if (presentationElement && e.name.local == "sldId") RV_TRY(readSlideId(r, e, relationships));
  }
}

}  // namespace

Result<RelationshipList> readPartRelationships(ZipArchive& archive, Arena& arena, std::string_view partPath,
                                               ReaderInput& input, std::string_view* damaged) {
  const size_t slash = partPath.rfind('/');
  if (slash == std::string_view::npos) return RelationshipList{};
  const std::string_view directory = partPath.substr(0, slash);
  const std::string_view file = partPath.substr(slash + 1);
  constexpr std::string_view kMiddle = "/_rels/";
  constexpr std::string_view kSuffix = ".rels";
  const size_t length = directory.size() + kMiddle.size() + file.size() + kSuffix.size();
  char* name = arena.allocateArray<char>(length);
  if (name == nullptr) return Error::OutOfMemory;
  char* at = name;
  for (std::string_view piece : {directory, kMiddle, file, kSuffix}) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  const std::string_view part(name, length);
  bool damagedPart = false;
  bool malformedPart = false;
  RV_TRY_ASSIGN(RelationshipList list,
                readOptionalRelationships(input, archive, arena, part, &damagedPart, &malformedPart));
  if (damaged != nullptr && (damagedPart || malformedPart)) *damaged = part;
  return list;
}

Result<std::string_view> normalizePartPath(Arena& arena, std::string_view path) {
  if (path.empty()) return std::string_view{};
  // The folded path is never longer than the path.
  char* out = arena.allocateArray<char>(path.size());
  if (out == nullptr) return Error::OutOfMemory;
  size_t length = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Back to the "/" before the last segment kept: each kept byte is
      // walked back over once at most.
      while (length > 0 && out[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    if (length > 0) out[length++] = '/';
    std::memcpy(out + length, segment.data(), segment.size());
    length += segment.size();
  }
  return std::string_view(out, length);
}

Status readPptx(ReaderInput& input) {
  Arena& arena = *input.arena;
  ZipRefusal refusal;
  Result<ZipArchive> archive =
      openZipArchive(arena, input.source, input.limits.max_archive_entries, input.limits.max_entry_name_bytes,
                     &refusal, ZipNameRule::asciiCaseless);
  if (!archive.ok()) {
    switch (archive.error()) {
      case Error::OutOfMemory:
        return Error::OutOfMemory;
      case Error::LimitExceeded:
        // The conversion's report names the limit and the value that gets
        // past it.
        return archiveLimitExceeded(input, refusal);
      case Error::TooLarge:
        return reportOversizedDirectory(input, "pptx.archive-limit", refusal);
      default: {
        RV_TRY_ASSIGN(const bool refused,
                      refuseEncryptedOfficePackage(input, "pptx.encryption-refused", "THE PRESENTATION IS ENCRYPTED"));
        if (!refused) RV_TRY(input.collector->addReport(pptxNotAnArchiveReport()));
        return Error::Malformed;
      }
    }
  }
  auto* r = static_cast<PptxPackageReader*>(arena.allocate(sizeof(PptxPackageReader), alignof(PptxPackageReader)));
  if (r == nullptr) return Error::OutOfMemory;
  new (r) PptxPackageReader(input, *archive);
  r->failedMedia.bind(&arena, randomHashSeed());
  initPptxSlideWalker(r->walker, input, *archive, r->failedMedia, r->missing);
  Status status = readPackage(*r);
  deinitXmlReader(r->presentationReader);
  r->failedMedia.release();
  r->~PptxPackageReader();
  return status;
}

}  // namespace ravlin
