// readEpub: the container, the package, then the spine. Each chapter is
// extracted into an arena of its own, converted by the HTML reader onto the
// one builder, and released, so that the book's XHTML is never held whole;
// the images a chapter shows are registered as the HTML reader meets them,
// so that one the book cannot publish is written as its description.
#include "readers/epub/epub_reader.h"

#include "containers/package_parts.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/checked.h"
#include "core/hash_map.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/epub/epub_chapter.h"
#include "readers/epub/epub_package.h"
#include "readers/epub/epub_reports.h"
#include "readers/html/html_reader.h"
#include "readers/html/html_urls.h"
#include "readers/ooxml/ooxml_media.h"
#include "readers/package_part.h"
#include "readers/refused_media.h"

namespace ravlin {

namespace {

constexpr std::string_view kPluginId = "orvex.ravlin.epub";
constexpr std::string_view kContainerName = "META-INF/container.xml";
constexpr std::string_view kEncryptionName = "META-INF/encryption.xml";

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The directory part of an archive path: up to its last "/", empty when it
// has none.
std::string_view directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `path` with its %XX escapes decoded into `out`; false when it has none,
// an escape is broken or the result is not UTF-8 (no entry name to try).
Result<bool> percentDecoded(ByteBuffer& out, std::string_view path) {
  if (path.find('%') == std::string_view::npos) return false;
  out.clear();
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      RV_TRY(out.push(path[i]));
      continue;
    }
    const int high = i + 2 < path.size() ? hexValue(path[i + 1]) : -1;
    const int low = high < 0 ? -1 : hexValue(path[i + 2]);
    if (low < 0) return false;
    RV_TRY(out.push(static_cast<char>(high * 16 + low)));
    i += 2;
  }
  return isValidUtf8(out.view());
}

struct EpubReader {
  explicit EpubReader(ReaderInput& in)
      : input(in),
        scratch(in.arena->backing()),
        chapterArena(in.arena->backing()),
        package(&scratch),
        path(&scratch),
        decoded(&scratch),
        itemPaths(&scratch),
        notes(&scratch),
        missingParts("epub.missing-part", *in.collector, *in.arena),
        missingChapters(&scratch),
        mediaDamaged(*in.arena, in.limits.max_report_samples),
        mediaHeldTwice(*in.arena, in.limits.max_report_samples) {
    mediaTried.bind(&scratch, randomHashSeed());
    chaptersRead.bind(&scratch, randomHashSeed());
  }

  ReaderInput& input;
  // The package, the lists and the path buffers: released when the read ends.
  Arena scratch;
  // One chapter's bytes and the images it shows; released after each chapter.
  Arena chapterArena;
  ZipArchive archive;
  std::string_view packagePath;  // in the conversion arena: a report may name it
  EpubPackage package;
  ByteBuffer path;
  ByteBuffer decoded;
  // The manifest items' archive paths, made on the first image a chapter
  // shows, and indexed, so that an image's media type is one lookup.
  Vec<std::string_view> itemPaths;
  NameIndex itemsByPath;
  bool itemPathsKnown = false;
  // Image names looked at already, with what became of them (an
  // ImageOutcome): each is read once.
  HashMap<std::string_view, uint8_t, BytesKeyHash> mediaTried;
  // The chapter files converted so far: 1 when reached through an href with
  // a fragment, 0 otherwise.
  HashMap<std::string_view, uint8_t, BytesKeyHash> chaptersRead;

  // Footnotes the chapters refer to within themselves, built after the
  // last chapter so that their bodies follow the book's text.
  HtmlNotes notes;
  // Images the manifest lists that the archive lacks.
  MissingParts missingParts;

  // The chapters' sizes as the directory declares them, all and before the
  // one being read: how far a limit met in a chapter got through the book.
  uint64_t spineBytes = 0;
  uint64_t spineRead = 0;

  uint32_t converted = 0;
  // Chapters converted up to where their file breaks off, and the first of
  // them (in the conversion arena).
  uint32_t truncated = 0;
  std::string_view firstTruncated;
  // The archive paths of the chapters the archive lacks, in the conversion
  // arena, in spine order.
  Vec<std::string_view> missingChapters;
  uint32_t skipped = 0;
  // Images refused at a limit, for the report that gives the limits that
  // take them all.
  RefusedMedia mediaAtLimit;
  // Named by their archive paths: pictures unreadable, and pictures whose
  // name two entries of other bytes hold.
  CountedLoss mediaDamaged;
  CountedLoss mediaHeldTwice;
};

// The bytes of an entry, or the archive failure rule's report and error; a
// damaged entry is named by `name`, the name it was found by.
Result<std::span<const uint8_t>> extractEpubEntry(EpubReader& r, Arena& arena, const ZipEntry& entry,
                                                  std::string_view name) {
  Result<std::span<const uint8_t>> bytes = extractZipEntry(r.archive, arena, entry, r.input.limits);
  if (bytes.ok()) return bytes;
  return reportEpubArchiveFailure(r.input, bytes.error(), zipEntryRefusal(r.archive, entry, r.input.limits), name);
}

// The entry an archive path names: as written, else with its %XX escapes
// decoded, since hrefs are URLs and a file "Chapter 1.xhtml" is referenced
// as "Chapter%201.xhtml". A non-null `foundBy` learns the name that found
// it (`name`, or the decoded name, valid until the next lookup).
Result<const ZipEntry*> findEpubEntry(EpubReader& r, std::string_view name, std::string_view* foundBy = nullptr) {
  if (foundBy != nullptr) *foundBy = name;
  RV_TRY_ASSIGN(const ZipEntry* entry, findZipEntry(r.archive, name));
  if (entry != nullptr) return entry;
  RV_TRY_ASSIGN(bool escaped, percentDecoded(r.decoded, name));
  if (!escaped) return nullptr;
  if (foundBy != nullptr) *foundBy = r.decoded.view();
  return findZipEntry(r.archive, r.decoded.view());
}

std::string_view hrefWithoutFragment(std::string_view href) { return href.substr(0, href.find('#')); }

// The archive path of a manifest href: joined to the package directory
// (an href starting with "/" stands from the archive's root), then folded:
// empty and "." segments dropped, ".." dropping the segment before it. In
// `out`, emptied first.
Status itemArchivePath(const EpubReader& r, ByteBuffer& out, std::string_view href) {
  out.clear();
  // "chapter.xhtml#part2" names a place in the file "chapter.xhtml".
  href = hrefWithoutFragment(href);
  if (href.empty()) return kOk;
  if (href.front() != '/') RV_TRY(appendFoldedSegments(out, directoryOf(r.packagePath)));
  return appendFoldedSegments(out, href);
}

// Stops the read when the XML `xml` of the container or the package fails:
// out of memory as itself, too deep as the limit it is (never as a damaged
// book), anything else with `report`.
Status xmlFailure(EpubReader& r, Error error, std::string_view xml, const Report& report) {
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  if (error == Error::DepthLimitExceeded) return xmlDepthExceeded(r.input, xml);
  RV_TRY(r.input.collector->addReport(report));
  return Error::Malformed;
}

// --- media

// Each item is known by the entry its href names (or by the path itself
// when the archive lacks it), so that an image written with or without
// escapes finds its item.
Status indexItemPaths(EpubReader& r) {
  r.itemPathsKnown = true;
  ByteBuffer itemPath(&r.scratch);
  for (const EpubItem& item : r.package.manifest) {
    RV_TRY(itemArchivePath(r, itemPath, item.href));
    RV_TRY_ASSIGN(const ZipEntry* entry, findEpubEntry(r, itemPath.view()));
    std::string_view name;
    if (entry != nullptr) {
      name = entry->name;
    } else {
      RV_TRY_ASSIGN(name, copyText(r.scratch, itemPath.view()));
    }
    RV_TRY(r.itemPaths.push(name));
  }
  itemPath.release();
  return buildNameIndex(r.scratch, r.itemsByPath, r.itemPaths.size(), [&](size_t i) { return r.itemPaths[i]; });
}

// The manifest item of an archive path, when it lists it as an image.
const EpubItem* listedImage(const EpubReader& r, std::string_view path) {
  const uint32_t item = findInNameIndex(r.itemsByPath, path, [&](size_t i) { return r.itemPaths[i]; });
  if (item == kNotIndexed) return nullptr;
  const EpubItem& listed = r.package.manifest[item];
  return listed.mediaType.substr(0, 6) == "image/" ? &listed : nullptr;
}

// What became of an image's picture.
enum class ImageOutcome : uint8_t {
  linked = 0,  // registered, or not the book's to take: the image links to it
  atLimit,
  damaged,  // unreadable, or its name held twice
};

// Registers `url` (an image's archive path) as a medium when the manifest
// lists it as an image and the archive holds it, so that every image of
// that url is bound to it. One that the manifest lists and the archive
// lacks keeps its path and is reported missing. An image past a limit is
// counted, and so is one that is unreadable or whose name two entries of
// other bytes hold; none is published.
Result<ImageOutcome> registerImage(EpubReader& r, std::string_view url) {
  if (!r.itemPathsKnown) RV_TRY(indexItemPaths(r));
  std::string_view foundBy;
  RV_TRY_ASSIGN(const ZipEntry* entry, findEpubEntry(r, url, &foundBy));
  if (entry == nullptr) {
    if (listedImage(r, url) != nullptr) RV_TRY(reportMissingPart(r.missingParts, url, kMissingPicture));
    return ImageOutcome::linked;
  }
  const Location damaged = Location::archiveMember(foundBy);
  const EpubItem* item = listedImage(r, entry->name);
  if (item == nullptr) return ImageOutcome::linked;
  const std::string_view mime = item->mediaType;
  DocumentBuilder& b = *r.input.builder;
  // With every resource taken, reading the picture would only waste the
  // archive's budget: its declared size stands for it.
  if (b.document->mediaResources.size() >= b.limits.max_resources) {
    noteRefusedPicture(r.mediaAtLimit, {true, LimitId::max_resources, entry->uncompressedSize});
    return ImageOutcome::atLimit;
  }
  RV_TRY_ASSIGN(const PictureBytes picture,
                readPackagePicture(r.archive, r.chapterArena, *entry, r.input.limits, r.mediaAtLimit));
  switch (picture.media) {
    case PackageMedia::registered:
      break;
    case PackageMedia::atLimit:
      return ImageOutcome::atLimit;
    case PackageMedia::heldTwice:
      RV_TRY(countLoss(r.mediaHeldTwice, &damaged));
      return ImageOutcome::damaged;
    default:
      RV_TRY(countLoss(r.mediaDamaged, &damaged));
      return ImageOutcome::damaged;
  }
  Result<uint32_t> added = addMediaResource(b, url, asText(picture.bytes), mime);
  if (added.ok()) return ImageOutcome::linked;
  if (added.error() != Error::LimitExceeded) return added.error();
  // The book goes on without the picture.
  noteBuilderRefusal(r.mediaAtLimit, b, picture.bytes.size());
  return ImageOutcome::atLimit;
}

// HtmlPictures::linked for the chapters: each name is looked at once, and
// every showing of a picture refused at a limit counts.
Result<bool> chapterImageLinked(void* context, std::string_view url) {
  EpubReader& r = *static_cast<EpubReader*>(context);
  if (url.empty()) return true;
  ImageOutcome outcome;
  if (const uint8_t* known = r.mediaTried.find(url)) {
    outcome = static_cast<ImageOutcome>(*known);
    if (outcome == ImageOutcome::atLimit) noteRefusedPicture(r.mediaAtLimit, MediaRefusal{});
  } else {
    // The URL lives in the HTML reader's buffer: the key is a copy.
    RV_TRY_ASSIGN(std::string_view key, copyText(r.scratch, url));
    RV_TRY_ASSIGN(outcome, registerImage(r, key));
    RV_TRY(r.mediaTried.insert(key, static_cast<uint8_t>(outcome)).status());
  }
  return outcome == ImageOutcome::linked;
}

// --- the spine

Status readChapter(EpubReader& r, const EpubItem& item) {
  RV_TRY(itemArchivePath(r, r.path, item.href));
  std::string_view foundBy;
  RV_TRY_ASSIGN(const ZipEntry* entry, findEpubEntry(r, r.path.view(), &foundBy));
  if (entry == nullptr) {
    RV_TRY_ASSIGN(const std::string_view member, copyText(*r.input.arena, r.path.view()));
    return r.missingChapters.push(member);
  }
  const uint64_t partStart = r.spineRead;
  r.spineRead = addSaturating(r.spineRead, entry->uncompressedSize);
  // Spine items that name places in one file ("text.xhtml#ch2", as books
  // split by anchors list their chapters) convert that file once: the
  // first item gives all of it.
  const bool fragment = item.href.find('#') != std::string_view::npos;
  if (const uint8_t* read = r.chaptersRead.find(entry->name)) {
    if (fragment || *read == 1) return kOk;
  } else {
    RV_TRY(r.chaptersRead.insert(entry->name, fragment ? 1 : 0).status());
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> bytes, extractEpubEntry(r, r.chapterArena, *entry, foundBy));
  DocumentBuilder& b = *r.input.builder;
  const uint64_t firstBlock = builtBlocks(b);
  // The entry's own name, escapes decoded: the member the row names and
  // the directory the chapter's relative URLs start from.
  const std::string_view chapterPath = entry->name;
  const HtmlPictures pictures{chapterImageLinked, &r};
  followReadPart(b, partStart, r.spineBytes);
  std::string_view text = asText(bytes);
  // HTML may leave its end tags out; XHTML closes its root, and a file
  // that does not was cut short (or emptied): it is shown up to the cut.
  const bool whole = item.mediaType == "application/xhtml+xml" ? xhtmlChapterWhole(text)
                                                               : text.find_first_not_of(" \t\r\n") != text.npos;
  if (!whole) text = withoutBrokenMarkup(text);
  RV_TRY(readHtml(r.input, text, directoryOf(chapterPath), &r.notes, &pictures));
  if (!whole) {
    RV_TRY_ASSIGN(const std::string_view member, copyText(*r.input.arena, chapterPath));
    RV_TRY(r.input.collector->addReport(epubChapterTruncatedReport(member)));
    if (r.truncated == 0) r.firstTruncated = member;
    r.truncated = addSaturating(r.truncated, 1u);
  }
  if (builtBlocks(b) > firstBlock) {
    ProvenanceInput provenance;
    provenance.plugin = kPluginId;
    provenance.member = chapterPath;
    RV_TRY(attachProvenance(b, static_cast<uint32_t>(firstBlock), provenance));
  }
  r.converted = addSaturating(r.converted, 1u);
  r.chapterArena.releaseAll();
  return kOk;
}

bool isChapter(const EpubItem* item) {
  return item != nullptr && (item->mediaType == "application/xhtml+xml" || item->mediaType == "text/html");
}

Status readSpine(EpubReader& r) {
  for (const std::string_view idref : r.package.spine) {
    const EpubItem* item = findEpubItem(r.package, idref);
    if (!isChapter(item)) continue;
    RV_TRY(itemArchivePath(r, r.path, item->href));
    RV_TRY_ASSIGN(const ZipEntry* entry, findEpubEntry(r, r.path.view()));
    if (entry != nullptr) r.spineBytes = addSaturating(r.spineBytes, entry->uncompressedSize);
  }
  for (const std::string_view idref : r.package.spine) {
    const EpubItem* item = findEpubItem(r.package, idref);
    if (!isChapter(item)) {
      r.skipped = addSaturating(r.skipped, 1u);
      continue;
    }
    RV_TRY(readChapter(r, *item));
  }
  return kOk;
}

// --- the book

Status readBook(EpubReader& r) {
  ReaderInput& input = r.input;
  ZipRefusal refusal;
  Result<ZipArchive> archive = openZipArchive(r.scratch, input.source, input.limits.max_archive_entries,
                                              input.limits.max_entry_name_bytes, &refusal);
  if (!archive.ok()) return reportEpubArchiveFailure(input, archive.error(), refusal);
  r.archive = *archive;

  // Nothing of a book with an encryption document is read: whatever it
  // lists (DRM, obfuscated fonts) would come out as garbage.
  RV_TRY_ASSIGN(const ZipEntry* encryption, findZipEntry(r.archive, kEncryptionName));
  if (encryption != nullptr) {
    RV_TRY(input.collector->addReport(epubDrmRefusedReport()));
    return Error::Malformed;
  }

  RV_TRY_ASSIGN(const ZipEntry* containerEntry, findZipEntry(r.archive, kContainerName));
  if (containerEntry == nullptr) {
    RV_TRY(input.collector->addReport(epubMissingContainerReport()));
    return Error::Malformed;
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> container, extractEpubEntry(r, r.scratch, *containerEntry, kContainerName));
  Result<std::string_view> rootfile = findEpubRootfile(r.scratch, asText(container), input.limits.max_xml_depth);
  if (!rootfile.ok()) return xmlFailure(r, rootfile.error(), asText(container), epubMalformedContainerReport());
  if (rootfile->empty()) {
    RV_TRY(input.collector->addReport(epubContainerWithoutPackageReport()));
    return Error::Malformed;
  }
  RV_TRY_ASSIGN(r.packagePath, copyText(*input.arena, *rootfile));

  RV_TRY_ASSIGN(const ZipEntry* packageEntry, findZipEntry(r.archive, r.packagePath));
  if (packageEntry == nullptr) {
    RV_TRY(input.collector->addReport(epubMissingPackageReport(r.packagePath)));
    return Error::Malformed;
  }
  RV_TRY_ASSIGN(std::span<const uint8_t> opf, extractEpubEntry(r, r.scratch, *packageEntry, r.packagePath));
  Status parsed = parseEpubPackage(r.scratch, asText(opf), input.limits.max_xml_depth, r.package);
  if (!parsed.ok()) return xmlFailure(r, parsed.error(), asText(opf), epubMalformedPackageReport(r.packagePath));

  static constexpr std::string_view kKeys[kEpubFieldCount] = {"title", "author", "language", "date"};
  for (uint32_t i = 0; i < kEpubFieldCount; ++i) {
    if (r.package.hasField[i]) RV_TRY(setMetadata(*input.builder, kKeys[i], r.package.fields[i]));
  }
  if (r.package.spine.empty()) return kOk;

  RV_TRY(readSpine(r));
  // The notes come after the whole book is read.
  followReadPart(*input.builder, r.spineBytes, r.spineBytes);
  const HtmlPictures pictures{chapterImageLinked, &r};
  RV_TRY(buildHtmlNotes(input, r.notes, &pictures));
  r.chapterArena.releaseAll();
  // The package is there; what its spine lists is not.
  if (r.converted == 0) {
    if (r.missingChapters.empty()) RV_TRY(input.collector->addReport(epubNoChapterListedReport(r.packagePath)));
    for (const std::string_view member : r.missingChapters) {
      RV_TRY(input.collector->addReport(epubChaptersMissingReport(member)));
    }
    return Error::Malformed;
  }
  // Chapters that broke off before anything in them converted leave a book
  // of nothing: no success.
  if (r.truncated != 0 && nothingBuilt(*input.builder)) {
    RV_TRY(input.collector->addReport(epubChaptersUnreadableReport(r.firstTruncated, r.truncated != r.converted)));
    return Error::Malformed;
  }
  for (const std::string_view member : r.missingChapters) {
    RV_TRY(input.collector->addReport(epubMissingChapterReport(member)));
  }
  if (r.skipped != 0) RV_TRY(input.collector->addReport(epubSkippedSpineItemReport(r.skipped)));
  RV_TRY(reportRefusedMedia(input, "epub.media-limit",
                            "This book holds more image data than the resource and archive limits allow to extract.",
                            r.mediaAtLimit));
  RV_TRY(addCountedLoss(*input.collector, epubDamagedImageReport(), r.mediaDamaged));
  return addCountedLoss(*input.collector, epubPictureHeldTwiceReport(), r.mediaHeldTwice);
}

}  // namespace

Status readEpub(ReaderInput& input) {
  EpubReader reader(input);
  return readBook(reader);
}

}  // namespace ravlin
