/*
 * Reads a PDF's cross-reference data into doc.xref and doc.trailer. findPdfStartXref finds the
 * first offset, and loadPdfXrefChain follows /Prev from it through loadSection, which hands a
 * section starting with "xref" to loadClassic and treats anything else as an indirect stream
 * object for loadXrefStream. Every entry goes through addXrefEntry, where the first entry for a
 * number wins, so loading newest first lets newer sections override older ones. Trailers pass
 * through mergeTrailer, which takes the first whole and then only adds unseen keys. rebuildPdfXref
 * instead scans the raw input and needs an untouched table.
 */
#include "readers/pdf/pdf_xref.h"

#include <charconv>
#include <cstring>

#include "core/checked.h"
#include "readers/pdf/pdf_filters.h"

namespace ravlin {

namespace {

// The largest uint32_t; every object number is checked against it before being cast to uint32_t.
constexpr uint64_t kMaxObjectNumber = 4294967295;
constexpr uint32_t kMaxSubsections = 4096;
constexpr uint64_t kMaxIndexElements = 128;
// Ten offset digits, a space, five generation digits, a space and the type letter (10+1+5+1+1), so
// row[17] is the letter; the end-of-line bytes are left to the white-space skip at the next row's
// start.
constexpr size_t kRowBytes = 18;

// Records which bound was hit, at its fixed value, so callers can report it beside the
// LimitExceeded.
Status tooMany(PdfDocument& doc, PdfBound bound) {
  doc.noteLimit(bound, pdfBoundInfo(bound).fixedValue);
  return Error::LimitExceeded;
}

// "oooooooooo ggggg n": the offset is the first ten bytes without their
// surrounding spaces; the generation and separators are not read.
Status readClassicRow(PdfDocument& doc, PdfLexer& lx, uint64_t number) {
  skipPdfWhiteSpace(lx);
  // A short final row is Malformed rather than read past the end; e.g. 10 bytes left against 18
  // needed.
  if (lx.bytes.size() - lx.pos < kRowBytes) return Error::Malformed;
  const std::string_view row = lx.bytes.substr(lx.pos, kRowBytes);
  lx.pos += kRowBytes;
  std::string_view field = row.substr(0, 10);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  uint64_t offset = 0;
  const auto r = std::from_chars(field.data(), field.data() + field.size(), offset);
  // The ptr check rejects trailing junk such as "12a"; an all-space field becomes empty and is
  // rejected, and a value past 64 bits fails through ec.
  if (field.empty() || r.ec != std::errc() || r.ptr != field.data() + field.size()) return Error::Malformed;
  // Free rows add nothing and are accepted before the number check, so only in-use rows can fail
  // on an out-of-range number.
  if (row[17] == 'f') return kOk;
  if (row[17] != 'n') return Error::Malformed;
  if (number > kMaxObjectNumber) return Error::Malformed;
  // The generation is never stored; kind 0 means the offset is a byte position in the file.
  return addXrefEntry(doc, static_cast<uint32_t>(number), PdfXrefEntry{offset, 0});
}

Result<std::optional<uint64_t>> loadSection(PdfDocument& doc, uint64_t offset, bool viaXRefStm);

Result<std::optional<uint64_t>> loadClassic(PdfDocument& doc, PdfLexer& lx, bool viaXRefStm) {
  for (uint32_t subsections = 0;; ++subsections) {
    const PdfToken t = nextPdfToken(lx);
    if (t.error != Error::None) return t.error;
    if (t.kind == PdfTokenKind::keyword && t.bytes == "trailer") break;
    if (t.kind != PdfTokenKind::integer || t.integer < 0 || static_cast<uint64_t>(t.integer) > kMaxObjectNumber) {
      return Error::Malformed;
    }
    // Checked after the first token, so a table of exactly kMaxSubsections subsections still
    // reaches "trailer"; only one more is refused.
    if (subsections == kMaxSubsections) return tooMany(doc, PdfBound::xref_subsections);
    const PdfToken count = nextPdfToken(lx);
    if (count.error != Error::None) return count.error;
    if (count.kind != PdfTokenKind::integer || count.integer < 0 ||
        static_cast<uint64_t>(count.integer) > kMaxObjectNumber) {
      return Error::Malformed;
    }
    if (count.integer > kPdfMaxXrefEntries) return tooMany(doc, PdfBound::xref_subsection_rows);
    // first and count are each at most 2^32-1, so first + i cannot overflow; e.g. first 4294967295
    // with count 2 gives number 4294967296, which readClassicRow rejects only if that row is 'n'.
    const auto first = static_cast<uint64_t>(t.integer);
    for (uint64_t i = 0; i < static_cast<uint64_t>(count.integer); ++i) {
      RV_TRY(readClassicRow(doc, lx, first + i));
    }
  }
  // The trailer dictionary is parsed right after the keyword; a depth failure is recorded as the
  // max_depth bound.
  Result<PdfValue> trailer = parsePdfObject(lx, doc.limits.max_depth, doc.parseStacks);
  if (!trailer.ok()) {
    if (trailer.error() == Error::LimitExceeded) doc.noteLimit(PdfBound::max_depth, doc.limits.max_depth);
    return trailer.error();
  }
  if (trailer->tag != PdfTag::dict) return Error::Malformed;
  const PdfDict dict = trailer->dict();
  RV_TRY(mergeTrailer(doc, dict));
  if (!viaXRefStm) {
    // A missing or non-positive /XRefStm means no hybrid stream.
    const int64_t at = pdfDictGetInteger(dict, "XRefStm").value_or(0);
    if (at > 0 && !doc.sectionLoaded(static_cast<uint64_t>(at))) {
      // The classic rows came first and win; whatever the stream holds
      // only fills in, and a broken one costs nothing but its rows.
      Result<std::optional<uint64_t>> hybrid = loadSection(doc, static_cast<uint64_t>(at), true);
      // Entries the stream added before failing stay in the table; only OutOfMemory aborts.
      if (!hybrid.ok() && hybrid.error() == Error::OutOfMemory) return Error::OutOfMemory;
    }
  }
  // The chain continues from the classic trailer's /Prev; the hybrid stream's own /Prev is
  // discarded.
  return getTrailerPrev(dict);
}

Result<std::optional<uint64_t>> loadSection(PdfDocument& doc, uint64_t offset, bool viaXRefStm) {
  if (offset >= doc.input.size()) return Error::Malformed;
  // The offset is recorded before parsing, so a section that fails still counts as loaded.
  RV_TRY(doc.loadedSections.push(offset));
  PdfLexer lx{doc.input, offset, &doc.arena};
  const PdfToken t = nextPdfToken(lx);
  if (t.error != Error::None) return t.error;
  if (t.kind == PdfTokenKind::keyword && t.bytes == "xref") return loadClassic(doc, lx, viaXRefStm);
  // Rewinds because the token just read was the object number that parseIndirectObject must see.
  lx.pos = offset;
  RV_TRY_ASSIGN(const PdfIndirectObject object, parseIndirectObject(doc, lx));
  if (object.value.tag != PdfTag::stream) return Error::Malformed;
  // A stream section never follows /XRefStm, so viaXRefStm matters only to classic tables.
  return loadXrefStream(doc, object.value);
}

// Big-endian: widths 2 and bytes 0x01 0x2C give 300. Width is at most 8, so v cannot overflow, and
// a zero width yields the caller's default.
uint64_t readField(const uint8_t* p, int64_t width, uint64_t absent) {
  if (width == 0) return absent;
  uint64_t v = 0;
  for (int64_t i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

struct Subsection {
  uint64_t first;
  uint64_t count;
};

}  // namespace

Result<uint64_t> findPdfStartXref(std::string_view input) {
  constexpr std::string_view kKeyword = "startxref";
  // Inputs of 2048 bytes or fewer are searched whole.
  const size_t windowStart = input.size() > 2048 ? input.size() - 2048 : 0;
  const std::string_view window = input.substr(windowStart);
  const size_t at = window.rfind(kKeyword);
  if (at == std::string_view::npos) return Error::Malformed;
  size_t i = at + kKeyword.size();
  while (i < window.size() && isPdfWhiteSpace(static_cast<uint8_t>(window[i]))) ++i;
  size_t end = i;
  while (end < window.size() && window[end] >= '0' && window[end] <= '9') ++end;
  uint64_t offset = 0;
  const auto r = std::from_chars(window.data() + i, window.data() + end, offset);
  // Only digits reach from_chars, so ec catches the one remaining failure, a number past 64 bits;
  // e.g. "startxref\n1234" yields 1234.
  if (end == i || r.ec != std::errc()) return Error::Malformed;
  return offset;
}

Status loadPdfXrefChain(PdfDocument& doc, uint64_t offset) {
  for (uint32_t sections = 0;; ++sections) {
    // A /Prev that leads back to a loaded section closes a loop; the chain
    // simply ends there.
    if (doc.sectionLoaded(offset)) return kOk;
    // Only sections reached by /Prev count here; a hybrid /XRefStm stream loaded inside
    // loadClassic does not.
    if (sections == kPdfMaxXrefSections) return tooMany(doc, PdfBound::xref_sections);
    RV_TRY_ASSIGN(const std::optional<uint64_t> prev, loadXrefSection(doc, offset));
    if (!prev) return kOk;
    offset = *prev;
  }
}

Result<std::optional<uint64_t>> loadXrefSection(PdfDocument& doc, uint64_t offset) {
  return loadSection(doc, offset, false);
}

Result<std::optional<uint64_t>> loadXrefStream(PdfDocument& doc, const PdfValue& stream) {
  // The rows are read once and then dropped; only the entries stay.
  Arena scratch(doc.arena.backing());
  RV_TRY_ASSIGN(const std::string_view data, decodePdfStream(doc, stream, scratch));
  const PdfDict dict = *pdfDictOf(stream);
  if (dict.empty()) return Error::Malformed;

  const std::optional<PdfValue> w = pdfDictGet(dict, "W");
  // Only the first three /W items are read; any extra ones are ignored.
  if (!w || w->tag != PdfTag::array || w->size < 3) return Error::Malformed;
  int64_t widths[3];
  for (int k = 0; k < 3; ++k) {
    const std::optional<int64_t> v = pdfValueAsInteger(w->items[k]);
    if (!v || *v < 0 || *v > 8) return Error::Malformed;
    widths[k] = *v;
  }
  // At most 24 bytes; zero is refused because rows would then consume nothing.
  const auto rowBytes = static_cast<uint64_t>(widths[0] + widths[1] + widths[2]);
  if (rowBytes == 0) return Error::Malformed;
  // /Size is required even when /Index is present, though only the default subsection uses it.
  const std::optional<int64_t> size = pdfDictGetInteger(dict, "Size");
  if (!size) return Error::Malformed;

  // 128 /Index elements make at most 64 pairs, so this array cannot overflow once the size check
  // has passed.
  Subsection subsections[kMaxIndexElements / 2];
  size_t subsectionCount = 0;
  if (const std::optional<PdfValue> index = pdfDictGet(dict, "Index")) {
    if (index->tag != PdfTag::array || index->size % 2 != 0) return Error::Malformed;
    if (index->size > kMaxIndexElements) return tooMany(doc, PdfBound::xref_index_elements);
    for (uint64_t i = 0; i < index->size; i += 2) {
      const std::optional<int64_t> first = pdfValueAsInteger(index->items[i]);
      const std::optional<int64_t> count = pdfValueAsInteger(index->items[i + 1]);
      if (!first || !count || *first < 0 || *count < 0) return Error::Malformed;
      subsections[subsectionCount++] = {static_cast<uint64_t>(*first), static_cast<uint64_t>(*count)};
    }
  } else {
    if (*size < 0) return Error::Malformed;
    subsections[subsectionCount++] = {0, static_cast<uint64_t>(*size)};
  }

  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  uint64_t at = 0;
  for (size_t s = 0; s < subsectionCount; ++s) {
    const Subsection sub = subsections[s];
    if (sub.count > kPdfMaxXrefEntries) return tooMany(doc, PdfBound::xref_subsection_rows);
    for (uint64_t i = 0; i < sub.count; ++i) {
      // at never passes data.size(), so the subtraction cannot wrap.
      if (data.size() - at < rowBytes) return Error::Malformed;
      const uint8_t* row = p + at;
      at += rowBytes;
      // A zero-width field reads as 1, so /W [0 ...] makes every row type 1.
      const uint64_t type = readField(row, widths[0], 1);
      const uint64_t f2 = readField(row + widths[0], widths[1], 1);
      const uint64_t f3 = readField(row + widths[0] + widths[1], widths[2], 1);
      uint64_t number = 0;
      // tryAdd refuses first + i past 64 bits; anything above kMaxObjectNumber is Malformed too.
      if (!tryAdd(sub.first, i, &number) || number > kMaxObjectNumber) return Error::Malformed;
      // Type 1 stores f2 as a file offset and ignores f3; type 2 packs the stream number low and
      // the index high, e.g. f2 12 and f3 3 give 12 | 3 << 32. Any other type adds nothing.
      if (type == 1) {
        RV_TRY(addXrefEntry(doc, static_cast<uint32_t>(number), PdfXrefEntry{f2, 0}));
      } else if (type == 2) {
        if (f2 > kMaxObjectNumber || f3 > kMaxObjectNumber) return Error::Malformed;
        RV_TRY(addXrefEntry(doc, static_cast<uint32_t>(number), PdfXrefEntry{f2 | f3 << 32, 1}));
      }
    }
  }
  // Rows go in before the trailer, so a later failure here leaves them loaded.
  RV_TRY(mergeTrailer(doc, dict));
  return getTrailerPrev(dict);
}

namespace {

// The numbers of the objects an object stream holds, each added as kind 1
// unless a body object already has the number.
Status addObjectStreamEntries(PdfDocument& doc, uint32_t streamNumber, const PdfValue& stream) {
  Arena scratch(doc.arena.backing());
  Result<std::string_view> data = decodePdfStream(doc, stream, scratch);
  // A stream that cannot be decoded contributes nothing and is not an error.
  if (!data.ok()) return data.error() == Error::OutOfMemory ? Error::OutOfMemory : kOk;
  // A missing /N reads as 0, so no entries are added.
  const int64_t count = pdfDictGetInteger(*pdfDictOf(stream), "N").value_or(0);
  PdfLexer lx{*data, 0, &scratch};
  // Keeps i within 32 bits, since it becomes the high half of the entry.
  for (int64_t i = 0; i < count && i <= UINT32_MAX; ++i) {
    const PdfToken number = nextPdfToken(lx);
    const PdfToken offset = nextPdfToken(lx);
    if (number.error != Error::None || offset.error != Error::None || number.kind != PdfTokenKind::integer ||
        offset.kind != PdfTokenKind::integer || number.integer < 0 ||
        static_cast<uint64_t>(number.integer) > kMaxObjectNumber) {
      // Stops at the first bad pair; pairs already added stay.
      break;
    }
    // The offsets in the header pairs are read only to step past them; the entry records the index
    // i.
    const uint64_t where = uint64_t{streamNumber} | static_cast<uint64_t>(i) << 32;
    RV_TRY(addXrefEntry(doc, static_cast<uint32_t>(number.integer), PdfXrefEntry{where, 1}));
  }
  return kOk;
}

// Failures of single objects only leave them out of the rebuilt table.
Result<std::optional<PdfValue>> tryResolve(PdfDocument& doc, uint32_t number) {
  Result<PdfValue> v = resolvePdfObject(doc, number);
  if (v.ok()) return std::optional<PdfValue>{*v};
  if (v.error() == Error::OutOfMemory) return Error::OutOfMemory;
  return std::optional<PdfValue>{};
}

}  // namespace

Status rebuildPdfXref(PdfDocument& doc) {
  // The precondition lets every entry and trailer key come from the scan alone.
  RV_CHECK(doc.loadedSections.empty() && doc.xref.size() == 0);
  doc.repaired = true;
  RV_TRY_ASSIGN(const std::span<const PdfObjectHead> heads, doc.objectHeads());
  // Walks heads last to first so that, first-in winning, the last head for a number stays; e.g. 5
  // at 100 and 5 at 900 keeps 900.
  for (size_t i = heads.size(); i-- > 0;) {
    RV_TRY(addXrefEntry(doc, heads[i].number, PdfXrefEntry{heads[i].offset, 0}));
  }

  constexpr std::string_view kTrailer = "trailer";
  const std::string_view in = doc.input;
  // Searches backwards so the last trailer in the file is merged first and wins its keys.
  for (size_t end = in.size(); end >= kTrailer.size();) {
    const size_t at = in.substr(0, end).rfind(kTrailer);
    if (at == std::string_view::npos) break;
    // Cuts the search one byte short of this occurrence's end, so the next rfind cannot find it
    // again; e.g. "trailer" at 500 leaves bytes [0, 506).
    end = at + kTrailer.size() - 1;
    PdfLexer lx{in, at + kTrailer.size(), &doc.arena};
    Result<PdfValue> trailer = parsePdfObject(lx, doc.limits.max_depth, doc.parseStacks);
    // Unparsable trailers are skipped; only OutOfMemory aborts.
    if (!trailer.ok() && trailer.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (trailer.ok() && trailer->tag == PdfTag::dict) RV_TRY(mergeTrailer(doc, trailer->dict()));
  }

  // Newest first, as the table was filled: the body objects, each read once.
  const size_t bodyObjects = doc.xref.size();
  std::optional<uint32_t> catalog;
  // Limited to body objects; entries that addObjectStreamEntries adds during the loop land after
  // bodyObjects and are not visited here.
  for (size_t i = 0; i < bodyObjects; ++i) {
    const uint32_t number = doc.xref.numbers()[i];
    RV_TRY_ASSIGN(const std::optional<PdfValue> value, tryResolve(doc, number));
    if (!value) continue;
    const std::optional<PdfDict> dict = pdfDictOf(*value);
    if (!dict) continue;
    const std::optional<PdfValue> type = pdfDictGet(*dict, "Type");
    if (!type) continue;
    // Stream dictionaries are merged after every "trailer" dictionary, so keys from classic
    // trailers win over theirs.
    if (value->tag == PdfTag::stream && isPdfName(*type, "XRef")) {
      RV_TRY(mergeTrailer(doc, *dict));
    } else if (value->tag == PdfTag::stream && isPdfName(*type, "ObjStm")) {
      RV_TRY(addObjectStreamEntries(doc, number, *value));
    } else if (!catalog && isPdfName(*type, "Catalog")) {
      catalog = number;
    }
  }
  // An existing /Root is kept and any catalog found is ignored.
  if (pdfDictGet(doc.trailer.span(), "Root")) return kOk;
  if (!catalog) {
    // A catalog packed in an object stream.
    for (size_t i = bodyObjects; i < doc.xref.size() && !catalog; ++i) {
      const uint32_t number = doc.xref.numbers()[i];
      RV_TRY_ASSIGN(const std::optional<PdfValue> value, tryResolve(doc, number));
      const std::optional<PdfDict> dict = value ? pdfDictOf(*value) : std::nullopt;
      const std::optional<PdfValue> type = dict ? pdfDictGet(*dict, "Type") : std::nullopt;
      if (type && isPdfName(*type, "Catalog")) catalog = number;
    }
  }
  if (!catalog) return kOk;
  // A one-entry dictionary referring to generation 0 of the catalog, merged like any other
  // trailer.
  auto* root = doc.arena.allocateArray<PdfDictEntry>(1);
  if (root == nullptr) return Error::OutOfMemory;
  *root = PdfDictEntry{"Root", PdfValue::makeRef(*catalog, 0)};
  return mergeTrailer(doc, PdfDict{root, 1});
}

Status addXrefEntry(PdfDocument& doc, uint32_t number, PdfXrefEntry entry) {
  // The limit is checked before the duplicate test, so a full table reports LimitExceeded even for
  // a number it already holds.
  if (doc.xref.size() >= kPdfMaxXrefEntries) return tooMany(doc, PdfBound::xref_entries);
  // A number already present keeps its entry and the call succeeds.
  if (doc.xref.find(number) != nullptr) return kOk;
  RV_TRY(doc.xref.insert(number, entry));
  return kOk;
}

Status mergeTrailer(PdfDocument& doc, PdfDict entries) {
  // Every key is registered first, so later merges see them all as present.
  if (doc.trailer.empty()) {
    // The newest trailer is taken whole, duplicate keys and all.
    for (const PdfDictEntry& e : entries) {
      bool added = false;
      RV_TRY(doc.addTrailerKey(e.key, &added));
    }
    return doc.trailer.append(entries.data(), entries.size());
  }
  for (const PdfDictEntry& e : entries) {
    bool added = false;
    RV_TRY(doc.addTrailerKey(e.key, &added));
    // addTrailerKey sets added only for unseen keys, so the first value for each key stays.
    if (added) RV_TRY(doc.trailer.push(e));
  }
  return kOk;
}

std::optional<uint64_t> getTrailerPrev(PdfDict entries) {
  // A missing or non-integer /Prev reads as 0; zero and negatives mean no older section.
  const int64_t prev = pdfDictGetInteger(entries, "Prev").value_or(0);
  if (prev < 1) return std::nullopt;
  return static_cast<uint64_t>(prev);
}

}  // namespace ravlin
