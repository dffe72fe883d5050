// The read runs its phases strictly in order: header, cross-reference
// chain, encryption check, catalog, the walk over every page (interpreted
// one after another in page-tree order), layout and emission, document
// information, end reports. Everything the object layer and the
// interpreter hold lives in an arena of the read, released when it
// returns; only what the Document copies survives.
#include "readers/pdf/pdf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checked.h"
#include "core/utf.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_encodings.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/pdf_layout.h"
#include "readers/pdf/pdf_paragraph_direction.h"
#include "readers/pdf/pdf_reports.h"
#include "readers/pdf/pdf_xref.h"

namespace ravlin {

namespace {

constexpr size_t kHeaderWindow = 1024;
constexpr uint32_t kMaxPages = 8192;
constexpr size_t kMaxPendingNodes = 16384;
// Decoded content streams kept for pages that draw them again.
constexpr uint64_t kContentCacheBytes = uint64_t{64} << 20;

struct InfoKey {
  std::string_view pdfKey;
  std::string_view metadataKey;
};
constexpr InfoKey kInfoKeys[] = {{"Title", "title"}, {"Author", "author"}, {"Subject", "subject"}};

// One node waiting on the walk's stack, with what its ancestors passed on.
struct PageEntry {
  PdfValue node;
  const PdfDictEntry* resources = nullptr;
  size_t resourceCount = 0;
  bool hasResources = false;
  PdfValue mediaBox;
  bool hasMediaBox = false;
  PdfValue rotate;
  bool hasRotate = false;

  std::optional<PdfDict> inheritedResources() const {
    return hasResources ? std::optional<PdfDict>(PdfDict{resources, resourceCount}) : std::nullopt;
  }
};

// Pages whose content was not (or not wholly) read, by reason.
struct PageLosses {
  explicit PageLosses(Arena* arena)
      : pages{Vec<uint32_t>(arena), Vec<uint32_t>(arena), Vec<uint32_t>(arena), Vec<uint32_t>(arena)} {}
  Vec<uint32_t> pages[kPdfPageLossKinds];
  PdfLimitHit bound;  // the first bound that stopped a page
  uint32_t lastPage = kNone;  // each page counts once, for its first loss

  Status add(uint32_t page, PdfPageLoss why, const PdfLimitHit& hit) {
    if (page == lastPage) return kOk;
    lastPage = page;
    if (why == PdfPageLoss::limit && bound.bound == PdfBound::none) bound = hit;
    return pages[static_cast<size_t>(why)].push(page);
  }
};

// Content streams that more than one page draws. A few kilobytes of file
// can name one compressed stream from thousands of pages (the pages
// themselves packed in an object stream); inflating it again for each page
// multiplied the file into minutes of work. A stream is decoded into the
// page's arena the first time, as most are drawn once; the second time it
// is decoded into the read's arena and kept, within kContentCacheBytes, so
// that every later page takes the bytes from here.
struct ContentCache {
  enum class State : uint8_t { unseen, seen, kept, failed };
  struct Entry {
    State state = State::unseen;
    Error error = Error::None;  // failed: how
    PdfPageLoss loss = PdfPageLoss::damaged;
    const char* data = nullptr;  // kept: the decoded bytes, in the read's arena
    size_t size = 0;
  };
  explicit ContentCache(Arena* arena) : entries(arena) {}
  Vec<Entry> entries;
  HashMap<uint64_t, uint32_t, U64KeyHash> byStream;  // the stream's encoded bytes' address to entries
  uint64_t keptBytes = 0;
};

struct PdfRead {
  PdfRead(ReaderInput& in, Arena& a, std::string_view bytes)
      : input(in),
        arena(a),
        doc(a, bytes, in.limits),
        state(doc, a, in.builder, in.limits),
        stack(&a),
        losses(&a),
        contents(&a) {
    visited.bind(&a, randomHashSeed());
    contents.byStream.bind(&a, randomHashSeed());
  }

  ReaderInput& input;
  Arena& arena;
  PdfDocument doc;
  PdfContentState state;
  Vec<PageEntry> stack;
  HashMap<uint32_t, uint8_t, U32KeyHash> visited;
  PageLosses losses;
  ContentCache contents;
  uint32_t pageCount = 0;
  uint32_t links = 0;
  uint32_t treeFailures = 0;
};

Status report(ReaderInput& input, const Report& r) { return input.collector->addReport(r); }

// The error of an object-layer operation that ends the read, with the
// report that says why. A setting's limit is recorded for the driver's
// report, which names it and the value to retry with.
Status failRead(PdfRead& read, Error error) {
  ReaderInput& input = read.input;
  switch (error) {
    case Error::OutOfMemory:
      return Error::OutOfMemory;
    case Error::LimitExceeded: {
      const PdfLimitHit hit = read.doc.limitHit;
      const PdfBoundInfo& info = pdfBoundInfo(hit.bound);
      if (info.setting) {
        uint64_t need = hit.need;
        // The streams not read yet add to the total, by what only decoding
        // them would tell: what this one brought it to is a floor, and the
        // value given is at least twice the limit, as for one not measured.
        if (hit.bound == PdfBound::max_total_uncompressed && need != 0) {
          need = std::max(need, suggestedLimit(info.limit, hit.value));
        }
        return limitExceeded(*input.builder, info.limit, std::min(need, limitMaximum(info.limit)));
      }
      const std::string_view words = hit.bound == PdfBound::none ? std::string_view{} : info.name;
      RV_TRY_ASSIGN(const Report r, pdfFixedLimitReport(*input.arena, words, info.fixedValue));
      RV_TRY(report(input, r));
      return Error::LimitExceeded;
    }
    default:
      RV_TRY(report(input, pdfMalformedReport()));
      return Error::Malformed;
  }
}

// A failure confined to one page or one node of the page tree: counted,
// and the walk goes on. Only a lack of memory comes back, and a limit the
// user can raise, which would otherwise cut the page: that ends the read
// with the limit named.
Status notePageFailure(PdfRead& read, Error error, PdfPageLoss why = PdfPageLoss::damaged) {
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  if (error == Error::LimitExceeded && why == PdfPageLoss::damaged) why = PdfPageLoss::limit;
  if (why == PdfPageLoss::limit && pdfBoundInfo(read.doc.limitHit.bound).setting) {
    return failRead(read, Error::LimitExceeded);
  }
  return read.losses.add(read.pageCount, why, read.doc.limitHit);
}

Status noteTreeFailure(PdfRead& read, Error error) {
  if (error == Error::OutOfMemory) return Error::OutOfMemory;
  read.treeFailures = addSaturating(read.treeFailures, 1u);
  return kOk;
}

Status pushPageNode(PdfRead& read, const PdfValue& node, std::optional<PdfDict> resources,
                    std::optional<PdfValue> mediaBox, std::optional<PdfValue> rotate) {
  if (node.tag == PdfTag::ref) {
    if (read.visited.find(node.number) != nullptr) return kOk;
    RV_TRY(read.visited.insert(node.number, 1));
  }
  if (read.stack.size() >= kMaxPendingNodes) return kOk;
  PageEntry e;
  e.node = node;
  if (resources) {
    e.resources = resources->data();
    e.resourceCount = resources->size();
    e.hasResources = true;
  }
  if (mediaBox) {
    e.mediaBox = *mediaBox;
    e.hasMediaBox = true;
  }
  if (rotate) {
    e.rotate = *rotate;
    e.hasRotate = true;
  }
  return read.stack.push(e);
}

// The page's media box as {x0, y0, x1, y1} with x0 < x1 and y0 < y1; US
// Letter when it gives none.
void pageBox(PdfRead& read, const std::optional<PdfValue>& mediaBox, double* box) {
  static constexpr double kLetter[4] = {0, 0, 612, 792};
  std::copy_n(kLetter, 4, box);
  if (!mediaBox) return;
  Result<PdfValue> value = pdfFollowRefs(read.doc, *mediaBox);
  if (!value.ok() || value->tag != PdfTag::array || value->size != 4) return;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    Result<PdfValue> item = pdfFollowRefs(read.doc, value->items[i]);
    const std::optional<double> n = item.ok() ? pdfValueAsNumber(*item) : std::nullopt;
    if (!n || !std::isfinite(*n)) return;
    v[i] = *n;
  }
  const double w = std::fabs(v[2] - v[0]), h = std::fabs(v[3] - v[1]);
  if (!std::isfinite(w) || !std::isfinite(h) || w == 0 || h == 0) return;
  box[0] = std::min(v[0], v[2]), box[1] = std::min(v[1], v[3]);
  box[2] = std::max(v[0], v[2]), box[3] = std::max(v[1], v[3]);
}

// The page's /Rotate in quarter turns clockwise; 0 for anything but a
// multiple of 90.
uint32_t pageTurns(PdfRead& read, const std::optional<PdfValue>& rotate) {
  if (!rotate) return 0;
  Result<PdfValue> value = pdfFollowRefs(read.doc, *rotate);
  if (!value.ok() || value->tag != PdfTag::integer || value->integer % 90 != 0) return 0;
  return static_cast<uint32_t>(((value->integer / 90) % 4 + 4) % 4);
}

// Decodes one content stream, noting a filter the reader does not decode
// as a loss of the page. Once the read's budget of content operations is
// spent nothing more would be interpreted: the stream is not decoded at
// all, and the page counts as cut short by that budget.
Result<std::optional<std::string_view>> decodeContent(PdfRead& read, const PdfValue& stream) {
  if (read.state.contentWork == 0) {
    RV_TRY(notePageFailure(read, Error::LimitExceeded, PdfPageLoss::work));
    return std::optional<std::string_view>{};
  }
  PdfDocument& doc = read.doc;
  ContentCache& cache = read.contents;
  const auto key = reinterpret_cast<uintptr_t>(stream.stream->data.data());
  const uint32_t* seen = cache.byStream.find(key);
  const uint32_t at = seen != nullptr ? *seen : static_cast<uint32_t>(cache.entries.size());
  if (seen == nullptr) {
    RV_TRY(cache.byStream.insert(key, at));
    RV_TRY(cache.entries.push(ContentCache::Entry{}));
  }
  ContentCache::Entry& entry = cache.entries[at];
  if (entry.state == ContentCache::State::failed) {
    RV_TRY(notePageFailure(read, entry.error, entry.loss));
    return std::optional<std::string_view>{};
  }
  if (entry.state == ContentCache::State::kept) {
    read.state.workScale = kPdfReusedContentWorkScale;
    return std::optional<std::string_view>{std::string_view(entry.data, entry.size)};
  }
  // Drawn before: decoded where it stays, unless the cache is full.
  const bool keep = entry.state == ContentCache::State::seen && cache.keptBytes < kContentCacheBytes;
  if (entry.state == ContentCache::State::unseen) entry.state = ContentCache::State::seen;
  const std::string_view earlier = doc.unsupportedFilter;
  doc.unsupportedFilter = {};
  Result<std::string_view> bytes = decodePdfStream(doc, stream, keep ? read.arena : read.state.page);
  const bool unsupported = !doc.unsupportedFilter.empty();
  if (!unsupported) doc.unsupportedFilter = earlier;
  if (!bytes.ok() && bytes.error() == Error::Malformed) {
    // Damaged Flate data: the page shows as much as decodes, and still
    // counts as damaged.
    Result<std::string_view> prefix = salvagePdfFlate(doc, stream, read.state.page);
    if (!prefix.ok() && prefix.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (prefix.ok() && !prefix->empty()) {
      RV_TRY(notePageFailure(read, Error::Malformed));
      return std::optional<std::string_view>{*prefix};
    }
  }
  if (!bytes.ok() || unsupported) {
    // The same stream fails the same way (a spent total only shrinks):
    // later pages take the failure without decoding again.
    if (!bytes.ok() && bytes.error() == Error::OutOfMemory) return Error::OutOfMemory;
    entry.state = ContentCache::State::failed;
    entry.error = bytes.ok() ? Error::Malformed : bytes.error();
    entry.loss = bytes.ok() ? PdfPageLoss::unsupported : PdfPageLoss::damaged;
    RV_TRY(notePageFailure(read, entry.error, entry.loss));
    return std::optional<std::string_view>{};
  }
  if (keep) {
    read.state.workScale = kPdfReusedContentWorkScale;
    entry.state = ContentCache::State::kept;
    entry.data = bytes->data();
    entry.size = bytes->size();
    cache.keptBytes += bytes->size();
  }
  return std::optional<std::string_view>{*bytes};
}

// The page's content: one stream, or the streams of an array joined with
// a line feed after each. None when the page has no content.
Result<std::optional<std::string_view>> pageContent(PdfRead& read, PdfDict page) {
  PdfDocument& doc = read.doc;
  Result<std::optional<PdfValue>> contents = pdfDictLookup(doc, page, "Contents");
  if (!contents.ok()) {
    RV_TRY(notePageFailure(read, contents.error()));
    return std::optional<std::string_view>{};
  }
  if (!*contents) return std::optional<std::string_view>{};
  const PdfValue& value = **contents;
  if (value.tag == PdfTag::stream) return decodeContent(read, value);
  if (value.tag != PdfTag::array) return std::optional<std::string_view>{};
  ByteBuffer joined(&read.state.page);
  for (const PdfValue& item : value.array()) {
    Result<PdfValue> stream = pdfFollowRefs(doc, item);
    if (!stream.ok()) {
      RV_TRY(notePageFailure(read, stream.error()));
      continue;
    }
    if (stream->tag != PdfTag::stream) continue;
    RV_TRY_ASSIGN(const std::optional<std::string_view> bytes, decodeContent(read, *stream));
    if (!bytes) continue;
    RV_TRY(joined.append(*bytes));
    RV_TRY(joined.push('\n'));
  }
  return std::optional<std::string_view>{joined.view()};
}

void countLinks(PdfRead& read, PdfDict page) {
  PdfDocument& doc = read.doc;
  Result<std::optional<PdfValue>> annots = pdfDictLookup(doc, page, "Annots");
  if (!annots.ok() || !*annots || (*annots)->tag != PdfTag::array) return;
  for (const PdfValue& item : (*annots)->array()) {
    Result<PdfValue> annot = pdfFollowRefs(doc, item);
    if (!annot.ok()) continue;
    const std::optional<PdfDict> dict = pdfDictOf(*annot);
    if (!dict) continue;
    const std::optional<PdfValue> subtype = pdfDictGet(*dict, "Subtype");
    if (subtype && isPdfName(*subtype, "Link")) read.links = addSaturating(read.links, 1u);
  }
}

Status readPage(PdfRead& read, PdfDict page, std::optional<PdfDict> resources,
                const std::optional<PdfValue>& mediaBox, const std::optional<PdfValue>& rotate) {
  if (read.pageCount >= kMaxPages) {
    RV_TRY_ASSIGN(const Report r, pdfFixedLimitReport(*read.input.arena, "pages", kMaxPages));
    RV_TRY(report(read.input, r));
    return Error::LimitExceeded;
  }
  PdfContentState& state = read.state;
  double box[4];
  pageBox(read, mediaBox, box);
  setPdfPageFrame(state, box, pageTurns(read, rotate));
  RV_TRY(state.pageHeights.push(state.displayHeight));
  state.workScale = 1;
  RV_TRY_ASSIGN(const std::optional<std::string_view> content, pageContent(read, page));
  if (content) {
    const Status ran = interpretPdfPage(state, *content, resources, read.pageCount);
    if (!ran.ok()) {
      if (ran.error() == Error::OutOfMemory) return Error::OutOfMemory;
      if (state.readLimit) return limitExceeded(*read.input.builder, *state.readLimit);
      RV_TRY(notePageFailure(read, ran.error(), state.pageLoss));
    }
  }
  state.page.releaseAll();
  countLinks(read, page);
  ++read.pageCount;
  return kOk;
}

Status processNode(PdfRead& read, const PageEntry& entry) {
  PdfDocument& doc = read.doc;
  Result<PdfValue> node = pdfFollowRefs(doc, entry.node);
  if (!node.ok()) return noteTreeFailure(read, node.error());
  const std::optional<PdfDict> dict = pdfDictOf(*node);
  if (!dict) return kOk;
  std::optional<PdfDict> resources = entry.inheritedResources();
  Result<std::optional<PdfValue>> own = pdfDictLookup(doc, *dict, "Resources");
  if (!own.ok()) {
    RV_TRY(noteTreeFailure(read, own.error()));
  } else if (*own) {
    if (const std::optional<PdfDict> r = pdfDictOf(**own)) resources = r;
  }
  std::optional<PdfValue> mediaBox = pdfDictGet(*dict, "MediaBox");
  if (!mediaBox && entry.hasMediaBox) mediaBox = entry.mediaBox;
  std::optional<PdfValue> rotate = pdfDictGet(*dict, "Rotate");
  if (!rotate && entry.hasRotate) rotate = entry.rotate;
  const std::optional<PdfValue> type = pdfDictGet(*dict, "Type");
  if (!(type && isPdfName(*type, "Pages"))) return readPage(read, *dict, resources, mediaBox, rotate);
  Result<std::optional<PdfValue>> kids = pdfDictLookup(doc, *dict, "Kids");
  if (!kids.ok()) return noteTreeFailure(read, kids.error());
  if (!*kids || (*kids)->tag != PdfTag::array) return kOk;
  const std::span<const PdfValue> list = (*kids)->array();
  // Pushed last first, so that the first kid is read first.
  for (size_t k = list.size(); k > 0; --k) RV_TRY(pushPageNode(read, list[k - 1], resources, mediaBox, rotate));
  return kOk;
}

// A PDF text string's code point sequence as UTF-8.
Status appendCodePoint(ByteBuffer& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kOk;
  char utf8[4];
  return out.append(utf8, encodeUtf8(cp, utf8));
}

Status readInfo(PdfRead& read) {
  PdfDocument& doc = read.doc;
  // A damaged Info entry is skipped; a lack of memory is not.
  Result<std::optional<PdfValue>> info = pdfDictLookup(doc, doc.trailer.span(), "Info");
  if (!info.ok() && info.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!info.ok() || !*info) return kOk;
  const std::optional<PdfDict> dict = pdfDictOf(**info);
  if (!dict) return kOk;
  for (const InfoKey& key : kInfoKeys) {
    Result<std::optional<PdfValue>> value = pdfDictLookup(doc, *dict, key.pdfKey);
    if (!value.ok() && value.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (!value.ok() || !*value || (*value)->tag != PdfTag::string || (*value)->size == 0) continue;
    Arena scratch(read.arena.backing());
    Result<std::string_view> text = decodePdfTextString(scratch, (*value)->text());
    if (!text.ok() && text.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (!text.ok() || text->empty()) continue;
    RV_TRY(setMetadata(*read.input.builder, key.metadataKey, *text));
  }
  return kOk;
}

// A filter name as report text: bytes outside ASCII become U+FFFD, so that
// the location is valid UTF-8 whatever the file held.
Result<std::string_view> filterLocation(Arena& arena, std::string_view name) {
  ByteBuffer out(&arena);
  for (const char c : name) {
    const auto b = static_cast<uint8_t>(c);
    RV_TRY(b >= 0x20 && b < 0x7F ? out.push(c) : out.append("\xEF\xBF\xBD"));
  }
  return out.view();
}

uint32_t count32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

Status walkReports(PdfRead& read) {
  ReaderInput& input = read.input;
  if (read.treeFailures > 0) RV_TRY(report(input, pdfPageTreeDamagedReport(read.treeFailures)));
  for (uint32_t why = 0; why < kPdfPageLossKinds; ++why) {
    const Vec<uint32_t>& pages = read.losses.pages[why];
    if (pages.empty()) continue;
    RV_TRY_ASSIGN(const Report r, pdfPageContentSkippedReport(*input.arena, static_cast<PdfPageLoss>(why),
                                                              pages.span(), read.losses.bound));
    RV_TRY(report(input, r));
  }
  const PdfContentState& s = read.state;
  if (s.imagesAtMediaLimit > 0) {
    RV_TRY_ASSIGN(std::span<const Direction> directions,
                  refusedMediaDirections(*input.arena, s.refusedMedia, *input.builder, input.source.name));
    RV_TRY_ASSIGN(const Report r,
                  pdfMediaLimitReport(*input.arena, s.imagesAtMediaLimit, s.mediaLimit, s.mediaLimitValue, directions));
    RV_TRY(report(input, r));
  }
  return kOk;
}

Status endReports(PdfRead& read) {
  ReaderInput& input = read.input;
  const PdfContentState& s = read.state;
  RV_TRY(report(input, pdfLayoutProjectionReport()));
  if (read.doc.repaired) RV_TRY(report(input, pdfXrefRebuiltReport()));
  if (s.lines.empty()) RV_TRY(report(input, pdfNoTextReport()));
  if (!read.doc.unsupportedFilter.empty()) {
    RV_TRY_ASSIGN(const std::string_view name, filterLocation(*input.arena, read.doc.unsupportedFilter));
    RV_TRY(report(input, pdfUnsupportedFilterReport(name)));
  }
  if (s.unmappable > 0) RV_TRY(report(input, pdfUnmappableTextReport(count32(s.unmappable))));
  if (s.imagesOmitted > 0) RV_TRY(report(input, pdfImagesOmittedReport(s.imagesOmitted)));
  if (read.links > 0) RV_TRY(report(input, pdfLinksOmittedReport(read.links)));
  return kOk;
}

bool hasHeader(std::string_view bytes) {
  const std::string_view window = bytes.substr(0, kHeaderWindow);
  return window.find("%PDF-") != std::string_view::npos;
}

// The cross-reference table and trailer, from the file's own sections or,
// with `rebuild`, from a scan of its objects.
Status loadCrossReferences(PdfDocument& doc, bool rebuild) {
  if (rebuild) return rebuildPdfXref(doc);
  RV_TRY_ASSIGN(const uint64_t start, findPdfStartXref(doc.input));
  return loadPdfXrefChain(doc, start);
}

// The catalog, through the trailer's /Root; its /Pages must resolve.
Result<PdfDict> findCatalog(PdfDocument& doc) {
  RV_TRY_ASSIGN(const std::optional<PdfValue> root, pdfDictLookup(doc, doc.trailer.span(), "Root"));
  const std::optional<PdfDict> catalog = root ? pdfDictOf(*root) : std::nullopt;
  if (!catalog) return Error::Malformed;
  RV_TRY(pdfDictLookup(doc, *catalog, "Pages"));
  return *catalog;
}

// With `rebuild` false, a structure that is damaged where viewers would
// rebuild it sets `*retry` and returns without a report, for the caller to
// read again with `rebuild` set.
Status readDocument(PdfRead& read, bool rebuild, bool* retry) {
  ReaderInput& input = read.input;
  PdfDocument& doc = read.doc;
  const auto fail = [&](Error error) -> Status {
    if (!rebuild && error == Error::Malformed) {
      *retry = true;
      return Error::Malformed;
    }
    return failRead(read, error);
  };
  if (Status loaded = loadCrossReferences(doc, rebuild); !loaded.ok()) return fail(loaded.error());
  for (const PdfDictEntry& e : doc.trailer) {
    if (e.key == "Encrypt") {
      RV_TRY(report(input, pdfEncryptionRefusedReport()));
      return Error::Malformed;
    }
  }
  Result<PdfDict> catalog = findCatalog(doc);
  if (!catalog.ok()) return fail(catalog.error());
  RV_TRY(initPdfContentState(read.state));
  if (const std::optional<PdfValue> top = pdfDictGet(*catalog, "Pages")) {
    RV_TRY(pushPageNode(read, *top, std::nullopt, std::nullopt, std::nullopt));
  }

  while (!read.stack.empty()) {
    const PageEntry entry = read.stack.back();
    read.stack.pop();
    RV_TRY(processNode(read, entry));
  }
  read.stack.release();
  read.visited.release();
  PdfContentState& state = read.state;
  if (Status last = flushTextLine(state); !last.ok()) {
    return state.readLimit ? limitExceeded(*input.builder, *state.readLimit) : last;
  }
  RV_TRY(walkReports(read));
  RV_TRY(orderPdfParagraphs(state));
  if (!state.lines.empty() || !state.anchors.empty()) RV_TRY(reconstructPdfLayout(input, state));
  RV_TRY(readInfo(read));
  return endReports(read);
}

}  // namespace

Result<std::string_view> decodePdfTextString(Arena& arena, std::string_view bytes) {
  ByteBuffer out(&arena);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    Status s = kOk;
    forEachUtf16BeCodePoint(bytes.substr(2), [&](uint32_t u) {
      if (s.ok()) s = appendCodePoint(out, u);
    });
    RV_TRY(s);
    return out.view();
  }
  // PDF 2.0 allows UTF-8 behind its byte order mark.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF" && isValidUtf8(bytes.substr(3))) {
    for (const char c : bytes.substr(3)) {
      if (c != '\0') RV_TRY(out.push(c));
    }
    return out.view();
  }
  for (const char c : bytes) RV_TRY(appendCodePoint(out, kPdfDocEncoding[static_cast<uint8_t>(c)]));
  return out.view();
}

Status readPdf(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  RV_TRY_ASSIGN(const std::span<const uint8_t> whole, readWholeInput(input));
  const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
  if (!hasHeader(bytes)) {
    RV_TRY(report(input, pdfNotPdfReport()));
    return Error::Malformed;
  }
  Arena arena(input.arena->backing());
  // The read's state is large (the object cache, the interpreter's
  // stacks): it lives on the heap, not on the worker's stack.
  auto* read = static_cast<PdfRead*>(arena.allocate(sizeof(PdfRead), alignof(PdfRead)));
  if (read == nullptr) return Error::OutOfMemory;
  new (read) PdfRead(input, arena, bytes);
  bool retry = false;
  Status result = readDocument(*read, false, &retry);
  read->~PdfRead();
  if (retry) {
    new (read) PdfRead(input, arena, bytes);
    result = readDocument(*read, true, &retry);
    read->~PdfRead();
  }
  return result;
}

}  // namespace ravlin
