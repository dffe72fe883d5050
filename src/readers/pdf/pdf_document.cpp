// Object resolution. Each object is parsed once; each object stream is
// decoded and its header read once; failures are remembered. The recursion
// (an object in an object stream needs that stream; a stream's /Length may
// be a reference) is bounded by kPdfMaxResolveDepth, and an object stream
// may not itself live in an object stream.
#include "readers/pdf/pdf_document.h"

#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "readers/pdf/pdf_filters.h"

namespace ravlin {

namespace {

constexpr LimitId kNoLimit = LimitId::max_input_bytes;  // fixed bounds name no setting
constexpr PdfBoundInfo kBoundInfo[] = {
    {"none", false, kNoLimit, 0},
    {"max_depth", true, LimitId::max_depth, 0},
    {"max_total_uncompressed", true, LimitId::max_total_uncompressed, 0},
    {"max_entry_uncompressed", true, LimitId::max_entry_uncompressed, 0},
    {"max_compression_ratio", true, LimitId::max_compression_ratio, 0},
    {"cross-reference sections", false, kNoLimit, 64},
    {"cross-reference entries", false, kNoLimit, kPdfMaxXrefEntries},
    {"rows in one cross-reference subsection", false, kNoLimit, kPdfMaxXrefEntries},
    {"subsections in one cross-reference table", false, kNoLimit, 4096},
    {"elements of a cross-reference stream's /Index", false, kNoLimit, 128},
    {"filters on one stream", false, kNoLimit, 4},
};
static_assert(sizeof kBoundInfo / sizeof kBoundInfo[0] == static_cast<size_t>(PdfBound::stream_filters) + 1);

enum : uint8_t { kUnresolved = 0, kResolving = 1, kResolved = 2, kFailed = 3 };

constexpr std::string_view kEndstream = "endstream";

Result<PdfValue> parseValue(PdfDocument& doc, PdfLexer& lx) {
  Result<PdfValue> v = parsePdfObject(lx, doc.limits.max_depth, doc.parseStacks);
  if (!v.ok() && v.error() == Error::LimitExceeded) doc.noteLimit(PdfBound::max_depth, doc.limits.max_depth);
  return v;
}

// The object stream numbered `number`, decoded and its header read; kept,
// failed or not, unless the failure depended on the moment.
Result<const PdfObjectStream*> objectStream(PdfDocument& doc, uint32_t number) {
  const uint32_t* known = doc.objectStreamIndex.find(number);
  if (known != nullptr) {
    const PdfObjectStream& s = doc.objectStreams[*known];
    if (s.failure == Error::None) return &s;
    // Sections loaded since may have added what was missing.
    if (s.tableSize == doc.xref.size()) return s.failure;
  }
  const uint64_t momentary = doc.momentaryFailures;
  PdfObjectStream made;
  Status built = [&]() -> Status {
    const PdfXrefEntry* where = doc.xref.find(number);
    // An object stream inside an object stream would let one small file
    // nest decoding without end.
    if (where == nullptr || where->kind != 0) return Error::Malformed;
    RV_TRY_ASSIGN(const PdfValue stream, resolvePdfObject(doc, number));
    if (stream.tag != PdfTag::stream) return Error::Malformed;
    RV_TRY_ASSIGN(made.data, decodePdfStream(doc, stream, doc.arena));
    doc.objectStreamBytes += made.data.size();
    const PdfDict dict = *pdfDictOf(stream);
    const int64_t count = pdfDictGetInteger(dict, "N").value_or(-1);
    const int64_t start = pdfDictGetInteger(dict, "First").value_or(-1);
    if (count < 0 || start < 0) return Error::Malformed;
    made.count = static_cast<uint64_t>(count);
    made.first = static_cast<uint64_t>(start);
    // Two integers take at least four bytes with their separator, so no
    // header of `count` pairs fits in fewer than 4 * count - 1 bytes.
    const uint64_t fits = std::min<uint64_t>(made.count, made.data.size() / 4 + 1);
    int64_t* offsets = fits == 0 ? nullptr : doc.arena.allocateArray<int64_t>(fits);
    if (fits != 0 && offsets == nullptr) return Error::OutOfMemory;
    PdfLexer lx{made.data, 0, &doc.arena};
    for (uint64_t i = 0; i < made.count; ++i) {
      for (int k = 0; k < 2; ++k) {
        const PdfToken t = nextPdfToken(lx);
        if (t.error != Error::None) return t.error;
        if (t.kind != PdfTokenKind::integer || i >= fits) return Error::Malformed;
        if (k == 1) offsets[i] = t.integer;
      }
    }
    made.offsets = offsets;
    return kOk;
  }();
  if (!built.ok()) {
    if (built.error() == Error::OutOfMemory || doc.momentaryFailures != momentary) return built.error();
    made = PdfObjectStream{};
    made.failure = built.error();
    made.tableSize = doc.xref.size();
  }
  // The nested resolution may have added records: look again.
  known = doc.objectStreamIndex.find(number);
  uint32_t at = 0;
  if (known != nullptr) {
    at = *known;
    doc.objectStreams[at] = made;
  } else {
    RV_TRY(doc.objectStreams.push(made));
    at = static_cast<uint32_t>(doc.objectStreams.size() - 1);
    RV_TRY(doc.objectStreamIndex.insert(number, at));
  }
  if (made.failure != Error::None) return made.failure;
  return &doc.objectStreams[at];
}

Result<PdfValue> parseInBody(PdfDocument& doc, uint32_t number, uint64_t offset) {
  if (offset >= doc.input.size() || doc.parseSpent()) return Error::Malformed;
  PdfLexer lx{doc.input, offset, &doc.arena};
  Result<PdfIndirectObject> object = parseIndirectObject(doc, lx, number);
  if (!doc.chargeParse(lx.pos - offset)) return Error::Malformed;
  if (!object.ok()) return object.error();
  return object->value;
}

// An offset that does not lead to the object is taken from the file's own
// heads instead: producers and editors that shift the bytes after writing
// the table leave every offset a little off.
Result<PdfValue> resolveInBody(PdfDocument& doc, uint32_t number, uint64_t offset) {
  Result<PdfValue> value = parseInBody(doc, number, offset);
  if (value.ok() || value.error() != Error::Malformed || doc.parseSpent()) return value;
  RV_TRY_ASSIGN(const std::optional<uint64_t> head, doc.lastObjectHead(number));
  if (!head || *head == offset) return value;
  value = parseInBody(doc, number, *head);
  if (value.ok()) doc.repaired = true;
  return value;
}

Result<PdfValue> resolveInStream(PdfDocument& doc, uint64_t where) {
  const auto streamNumber = static_cast<uint32_t>(where);
  const uint64_t index = where >> 32;
  RV_TRY_ASSIGN(const PdfObjectStream* s, objectStream(doc, streamNumber));
  if (index >= s->count) return Error::Malformed;
  const int64_t offset = s->offsets[index];
  uint64_t start = 0;
  if (offset < 0 || !tryAdd(s->first, static_cast<uint64_t>(offset), &start) || start >= s->data.size() ||
      doc.parseSpent()) {
    return Error::Malformed;
  }
  PdfLexer lx{s->data, start, &doc.arena};
  Result<PdfValue> v = parseValue(doc, lx);
  if (!doc.chargeParse(lx.pos - start)) return Error::Malformed;
  return v;
}

}  // namespace

const PdfBoundInfo& pdfBoundInfo(PdfBound bound) { return kBoundInfo[static_cast<size_t>(bound)]; }

PdfDocument::PdfDocument(Arena& a, std::string_view bytes, const Limits& l, HashSeed seed)
    : arena(a),
      input(bytes),
      limits(l),
      xref(&a, seed),
      trailer(&a),
      scratch(a.backing()),
      parseStacks(&scratch),
      loadedSections(&a),
      resolved(&a),
      objectStreams(&a),
      endstreams_(&a),
      heads_(&a) {
  objectStreamIndex.bind(&a, seed);
  lastHead_.bind(&a, seed);
  trailerKeys_.bind(&a, seed);
}

Status PdfDocument::addTrailerKey(std::string_view key, bool* added) {
  *added = false;
  if (trailerKeys_.find(key) != nullptr) return kOk;
  RV_TRY(trailerKeys_.insert(key, 1));
  *added = true;
  return kOk;
}

bool PdfDocument::sectionLoaded(uint64_t offset) const {
  return std::find(loadedSections.begin(), loadedSections.end(), offset) != loadedSections.end();
}

Result<uint64_t> PdfDocument::nextEndstream(uint64_t from) {
  if (!endstreamsIndexed_) {
    const char* base = input.data();
    for (size_t at = 0; at + kEndstream.size() <= input.size();) {
      const void* hit = memmem(base + at, input.size() - at, kEndstream.data(), kEndstream.size());
      if (hit == nullptr) break;
      const auto found = static_cast<size_t>(static_cast<const char*>(hit) - base);
      RV_TRY(endstreams_.push(found));
      at = found + 1;
    }
    endstreamsIndexed_ = true;
  }
  const uint64_t* it = std::lower_bound(endstreams_.begin(), endstreams_.end(), from);
  return it == endstreams_.end() ? uint64_t{input.size()} : *it;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return isPdfWhiteSpace(static_cast<uint8_t>(c)); }

// The head whose keyword "obj" starts at `at`: white space, a generation,
// white space and an object number before it, with nothing of a word
// joined to either end.
std::optional<PdfObjectHead> headBefore(std::string_view in, size_t at) {
  const size_t after = at + 3;
  if (after < in.size() && !isSpace(in[after]) && !isPdfDelimiter(static_cast<uint8_t>(in[after]))) {
    return std::nullopt;
  }
  size_t i = at;
  const auto skipSpace = [&] {
    const size_t from = i;
    while (i > 0 && isSpace(in[i - 1])) --i;
    return i != from;
  };
  const auto skipDigits = [&](size_t most) {
    const size_t from = i;
    while (i > 0 && isDigit(in[i - 1]) && from - i < most) --i;
    return i != from && (i == 0 || !isDigit(in[i - 1]));
  };
  if (!skipSpace() || !skipDigits(5) || !skipSpace() || !skipDigits(10)) return std::nullopt;
  if (i > 0 && !isSpace(in[i - 1]) && !isPdfDelimiter(static_cast<uint8_t>(in[i - 1]))) return std::nullopt;
  uint64_t number = 0;
  for (size_t k = i; isDigit(in[k]); ++k) number = number * 10 + static_cast<uint64_t>(in[k] - '0');
  if (number > UINT32_MAX) return std::nullopt;
  return PdfObjectHead{static_cast<uint32_t>(number), i};
}

}  // namespace

Result<std::span<const PdfObjectHead>> PdfDocument::objectHeads() {
  if (!headsIndexed_) {
    constexpr std::string_view kObj = "obj";
    const char* base = input.data();
    for (size_t at = 0; at + kObj.size() <= input.size();) {
      const void* hit = memmem(base + at, input.size() - at, kObj.data(), kObj.size());
      if (hit == nullptr) break;
      const auto found = static_cast<size_t>(static_cast<const char*>(hit) - base);
      at = found + kObj.size();
      const std::optional<PdfObjectHead> head = headBefore(input, found);
      if (!head) continue;
      RV_TRY(heads_.push(*head));
      if (uint64_t* last = lastHead_.find(head->number)) {
        *last = head->offset;
      } else {
        RV_TRY(lastHead_.insert(head->number, head->offset));
      }
    }
    headsIndexed_ = true;
  }
  return std::span<const PdfObjectHead>(heads_.span());
}

Result<std::optional<uint64_t>> PdfDocument::lastObjectHead(uint32_t number) {
  RV_TRY(objectHeads());
  const uint64_t* at = lastHead_.find(number);
  return at == nullptr ? std::optional<uint64_t>{} : std::optional<uint64_t>{*at};
}

// Objects that do not overlap are read once each, so their parses add up to
// at most the file and the decoded object streams. Offsets that point into
// other objects (strings nested in strings, an array entered at each of its
// elements) could make the same bytes be read again for every offset; past
// four times what disjoint objects need, the file is taken as malformed.
bool PdfDocument::parseSpent() const {
  const uint64_t base = addSaturating<uint64_t>(input.size(), objectStreamBytes);
  const uint64_t budget = addSaturating<uint64_t>(base > UINT64_MAX / 4 ? UINT64_MAX : base * 4, 1 << 20);
  return parseWork_ > budget;
}

bool PdfDocument::chargeParse(uint64_t bytes) {
  parseWork_ = addSaturating(parseWork_, bytes);
  return !parseSpent();
}

Result<PdfIndirectObject> parseIndirectObject(PdfDocument& doc, PdfLexer& lx, std::optional<uint32_t> expected) {
  const PdfToken number = nextPdfToken(lx);
  if (number.error != Error::None) return number.error;
  if (number.kind != PdfTokenKind::integer || number.integer < 0 || number.integer > 4294967295) {
    return Error::Malformed;
  }
  const PdfToken generation = nextPdfToken(lx);
  if (generation.error != Error::None) return generation.error;
  if (generation.kind != PdfTokenKind::integer) return Error::Malformed;
  const PdfToken obj = nextPdfToken(lx);
  if (obj.error != Error::None) return obj.error;
  if (obj.kind != PdfTokenKind::keyword || obj.bytes != "obj") return Error::Malformed;
  if (expected && static_cast<uint64_t>(number.integer) != *expected) return Error::Malformed;
  RV_TRY_ASSIGN(PdfValue value, parseValue(doc, lx));
  if (takePdfKeyword(lx, "stream")) {
    if (value.tag != PdfTag::dict) return Error::Malformed;
    RV_TRY_ASSIGN(value, parseStreamBody(doc, lx, value.dict()));
  }
  return PdfIndirectObject{value, static_cast<uint64_t>(number.integer)};
}

Result<PdfValue> parseStreamBody(PdfDocument& doc, PdfLexer& lx, PdfDict dict) {
  const std::string_view in = doc.input;
  uint64_t start = lx.pos;
  if (start < in.size() && in[start] == '\r') ++start;
  if (start < in.size() && in[start] == '\n') ++start;

  std::optional<int64_t> length;
  if (std::optional<PdfValue> v = pdfDictGet(dict, "Length")) {
    Result<PdfValue> followed = pdfFollowRefs(doc, *v);
    // A /Length that cannot be had only sends us to the search below; a
    // lack of memory is not the file's fault and ends the read.
    if (!followed.ok() && followed.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (followed.ok()) length = pdfValueAsInteger(*followed);
  }
  std::string_view data;
  bool found = false;
  if (length && *length >= 0 && static_cast<uint64_t>(*length) <= in.size() - start) {
    uint64_t end = start + static_cast<uint64_t>(*length);
    uint64_t p = end;
    while (p < in.size() && p - end < 4 && isPdfWhiteSpace(static_cast<uint8_t>(in[p]))) ++p;
    if (in.size() - p >= kEndstream.size() && in.substr(p, kEndstream.size()) == kEndstream) {
      data = in.substr(start, end - start);
      lx.pos = p + kEndstream.size();
      found = true;
    }
  }
  if (!found) {
    RV_TRY_ASSIGN(const uint64_t at, doc.nextEndstream(start));
    if (at >= in.size()) return Error::Malformed;
    uint64_t end = at;
    if (end > start && in[end - 1] == '\n') --end;
    if (end > start && in[end - 1] == '\r') --end;
    data = in.substr(start, end - start);
    lx.pos = at + kEndstream.size();
  }
  auto* stream = doc.arena.allocateArray<PdfStream>(1);
  if (stream == nullptr) return Error::OutOfMemory;
  stream->entries = dict.data();
  stream->count = dict.size();
  stream->data = data;
  return PdfValue::makeStream(stream);
}

Result<PdfValue> resolvePdfObject(PdfDocument& doc, uint32_t number) {
  PdfXrefEntry* entry = doc.xref.find(number);
  if (entry == nullptr) return PdfValue::makeNull();
  switch (entry->state) {
    case kResolved:
      return doc.resolved[entry->slot];
    case kResolving:
      ++doc.momentaryFailures;
      return Error::Malformed;
    case kFailed:
      // Sections loaded since may have added what was missing.
      if (entry->slot == doc.xref.size()) return entry->failure;
      break;
    default:
      break;
  }
  if (doc.resolveDepth >= kPdfMaxResolveDepth) {
    ++doc.momentaryFailures;
    return Error::Malformed;
  }
  entry->state = kResolving;
  const PdfXrefEntry where = *entry;
  const uint64_t momentary = doc.momentaryFailures;
  ++doc.resolveDepth;
  Result<PdfValue> value = where.kind == 0 ? resolveInBody(doc, number, where.value) : resolveInStream(doc, where.value);
  --doc.resolveDepth;
  if (value.ok() && !doc.resolved.push(*value).ok()) value = Error::OutOfMemory;
  // Nothing is added to the table while an object resolves, but the lookup
  // is repeated rather than trusting a pointer across the parse.
  entry = doc.xref.find(number);
  RV_CHECK(entry != nullptr);
  if (value.ok()) {
    entry->state = kResolved;
    entry->slot = static_cast<uint32_t>(doc.resolved.size() - 1);
  } else if (value.error() == Error::OutOfMemory || doc.momentaryFailures != momentary) {
    entry->state = kUnresolved;
  } else {
    entry->state = kFailed;
    entry->failure = value.error();
    entry->slot = static_cast<uint32_t>(doc.xref.size());
  }
  return value;
}

Result<PdfValue> pdfFollowRefs(PdfDocument& doc, PdfValue value) {
  for (uint32_t steps = 0; value.tag == PdfTag::ref; ++steps) {
    if (steps == kPdfMaxRefChain) return Error::Malformed;
    RV_TRY_ASSIGN(value, resolvePdfObject(doc, value.number));
  }
  return value;
}

Result<std::optional<PdfValue>> pdfDictLookup(PdfDocument& doc, PdfDict entries, std::string_view key) {
  std::optional<PdfValue> stored = pdfDictGet(entries, key);
  if (!stored) return std::optional<PdfValue>{};
  RV_TRY_ASSIGN(const PdfValue value, pdfFollowRefs(doc, *stored));
  if (value.tag == PdfTag::null) return std::optional<PdfValue>{};
  return std::optional<PdfValue>{value};
}

}  // namespace ravlin
