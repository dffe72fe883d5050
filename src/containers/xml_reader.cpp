// One forward pass, an event at a time. Texts and values are found sixteen
// bytes at a time, noting on the way whether they hold an "&" (decode) or a
// byte above 0x7F (validate), so that plain ASCII markup is neither copied
// nor looked at twice. Names are scanned through a byte-class table.
//
// A start tag is read in one pass that ends at the first ">" (or "/>") met
// where an attribute name could start. That is the tag's end as quote
// tracking over the whole tag would find it as long as no name holds a
// quote; a tag whose names do is read again the exact way: its end found
// first, quotes anywhere in it counted, then parsed within that end.
#include "containers/xml_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/utf.h"

namespace ravlin {

namespace {

// --- byte classes

enum : uint8_t {
  kSpace = 1,  // space, TAB, CR, LF
  kDelim = 2,  // ends a name: the spaces, "/", "=", ">"
  kQuote = 4,
  kColon = 8,
  kHigh = 16,  // part of a multi-byte character: the name needs validating
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (char c : {' ', '\t', '\r', '\n'}) t[static_cast<uint8_t>(c)] = kSpace | kDelim;
  for (char c : {'/', '=', '>'}) t[static_cast<uint8_t>(c)] = kDelim;
  t['"'] = kQuote;
  t['\''] = kQuote;
  t[':'] = kColon;
  for (int c = 0x80; c < 256; ++c) t[c] = kHigh;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();

uint8_t classOf(char c) { return kClass[static_cast<uint8_t>(c)]; }

const char* skipSpaces(const char* p, const char* limit) {
  while (p < limit && (classOf(*p) & kSpace) != 0) ++p;
  return p;
}

// What a run of text or a value passed over.
enum : unsigned { kSawAmp = kXmlRunAmp, kSawHigh = kXmlRunHigh };

// The first `stop` byte in [p, limit), or limit; `seen` collects whether an
// "&" or a byte above 0x7F lies before it.
const char* scanRun(const char* p, const char* limit, char stop, unsigned* seen) {
#if defined(__SSE2__)
  const __m128i stops = _mm_set1_epi8(stop);
  const __m128i amps = _mm_set1_epi8('&');
  while (limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto atStop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, stops)));
    const auto atAmp = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amps)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (atStop != 0) {
      const unsigned before = (atStop & (0u - atStop)) - 1;
      if ((atAmp & before) != 0) *seen |= kSawAmp;
      if ((high & before) != 0) *seen |= kSawHigh;
      return p + __builtin_ctz(atStop);
    }
    if (atAmp != 0) *seen |= kSawAmp;
    if (high != 0) *seen |= kSawHigh;
    p += 16;
  }
#endif
  for (; p < limit; ++p) {
    const char c = *p;
    if (c == stop) return p;
    if (c == '&') *seen |= kSawAmp;
    if (static_cast<uint8_t>(c) >= 0x80) *seen |= kSawHigh;
  }
  return limit;
}

// A name from p to the first delimiter (or limit). `classes` collects the
// classes of the bytes in it; `colon` is set to its first ":", if any.
const char* scanName(const char* p, const char* limit, unsigned* classes, const char** colon) {
  *colon = nullptr;
  for (; p < limit; ++p) {
    const uint8_t k = classOf(*p);
    if (k == 0) continue;
    if ((k & kDelim) != 0) break;
    if ((k & kColon) != 0 && *colon == nullptr) *colon = p;
    *classes |= k;
  }
  return p;
}

const char* findBytes(const char* p, const char* end, std::string_view what) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), what.data(), what.size()));
}

// Text or a value as the caller gets it: validated, and decoded when it
// holds a reference.
Result<std::string_view> finishRun(Arena& arena, std::string_view run, unsigned seen) {
  if ((seen & kSawHigh) != 0 && !isValidUtf8(run)) return Error::Malformed;
  if ((seen & kSawAmp) != 0) return decodeXmlText(arena, run);
  return run;
}

// --- namespace bindings

size_t cacheSlot(std::string_view prefix) {
  return (static_cast<uint8_t>(prefix[0]) * 7u + static_cast<uint8_t>(prefix.back()) + prefix.size()) &
         (XmlReader::kPrefixCacheSlots - 1);
}

// Prefixes and most names are a few bytes: a loop beats a call to memcmp.
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The map behind the cache; a miss there means the prefix was never
// declared.
[[gnu::noinline]] std::optional<uint32_t> findPrefixIdInMap(const XmlReader& r, std::string_view prefix) {
  if (!r.prefixIdsBound) return std::nullopt;
  const uint32_t* id = r.prefixIds.find(prefix);
  if (id == nullptr) return std::nullopt;
  // The cache is a hint only: a miss goes to the map, so overwriting is safe.
  r.prefixCache[cacheSlot(prefix)] = {prefix, *id};
  return *id;
}

// The number of a non-empty prefix that has been declared before, if any.
std::optional<uint32_t> findPrefixId(const XmlReader& r, std::string_view prefix) {
  const XmlReader::PrefixCacheSlot& slot = r.prefixCache[cacheSlot(prefix)];
  if (sameBytes(slot.prefix, prefix)) return slot.id;
  return findPrefixIdInMap(r, prefix);
}

Status ensureDefaultPrefix(XmlReader& r) {
  if (!r.prefixes.empty()) return kOk;
  return r.prefixes.push(XmlReader::PrefixState{});
}

Result<uint32_t> internPrefix(XmlReader& r, std::string_view prefix) {
  RV_TRY(ensureDefaultPrefix(r));
  if (prefix.empty()) return uint32_t{0};
  if (std::optional<uint32_t> known = findPrefixId(r, prefix)) return *known;
  if (!r.prefixIdsBound) {
    r.prefixIds.bind(r.arena, randomHashSeed());
    r.prefixIdsBound = true;
  }
  if (r.prefixes.size() >= UINT32_MAX - 1) return Error::OutOfMemory;
  const auto id = static_cast<uint32_t>(r.prefixes.size());
  RV_TRY(r.prefixes.push(XmlReader::PrefixState{}));
  RV_TRY(r.prefixIds.insert(prefix, id));
  r.prefixCache[cacheSlot(prefix)] = {prefix, id};
  return id;
}

// A bound URI never has a null data pointer (it is a view of the input or a
// decoded copy), so null can stand for "unbound".
std::string_view boundUri(std::string_view uri) { return uri.data() != nullptr ? uri : std::string_view("", 0); }

// Declares `prefix` (empty: the default namespace) as `uri` for the element
// about to open at depth + 1.
Status pushBinding(XmlReader& r, std::string_view prefix, std::string_view uri) {
  RV_TRY_ASSIGN(uint32_t id, internPrefix(r, prefix));
  if (r.bindings.size() >= kNoXmlBinding) return Error::OutOfMemory;
  XmlReader::PrefixState& state = r.prefixes[id];
  NamespaceBinding b;
  b.prefix = prefix;
  b.uri = boundUri(uri);
  b.depth = r.depth + 1;
  b.prefixId = id;
  b.shadowed = state.top;
  RV_TRY(r.bindings.push(b));
  state.top = static_cast<uint32_t>(r.bindings.size() - 1);
  state.uri = b.uri;
  return kOk;
}

void dropLastBinding(XmlReader& r) {
  const NamespaceBinding& b = r.bindings.back();
  XmlReader::PrefixState& state = r.prefixes[b.prefixId];
  state.top = b.shadowed;
  state.uri = b.shadowed == kNoXmlBinding ? std::string_view{} : r.bindings[b.shadowed].uri;
  r.bindings.pop();
}

// Drops every binding deeper than `depth`, newest first, so that each
// prefix's innermost binding is the one it hid.
void dropBindingsBelow(XmlReader& r, uint32_t depth) {
  while (!r.bindings.empty() && r.bindings.back().depth > depth) dropLastBinding(r);
}

// Drops the bindings from index `count` on (a start tag read again).
void dropBindingsFrom(XmlReader& r, size_t count) {
  while (r.bindings.size() > count) dropLastBinding(r);
}

// The default namespace's URI, empty when none is declared.
std::string_view defaultNamespace(const XmlReader& r) {
  return r.prefixes.empty() ? std::string_view{} : r.prefixes.data()[0].uri;
}

// The URI of a non-empty prefix; false when it is unbound. Runs for every
// prefixed name, hence inlined and without bounds checks: the cache and the
// map hold only numbers that internPrefix gave out.
[[gnu::always_inline]] inline bool resolvePrefix(const XmlReader& r, std::string_view prefix, std::string_view* uri) {
  if (prefix.size() == 3 && prefix[0] == 'x' && prefix[1] == 'm' && prefix[2] == 'l') {
    *uri = kXmlNamespace;
    return true;
  }
  uint32_t id;
  const XmlReader::PrefixCacheSlot& slot = r.prefixCache[cacheSlot(prefix)];
  if (sameBytes(slot.prefix, prefix)) {
    id = slot.id;
  } else {
    std::optional<uint32_t> found = findPrefixIdInMap(r, prefix);
    if (!found) return false;
    id = *found;
  }
  *uri = r.prefixes.data()[id].uri;
  return uri->data() != nullptr;
}

// The qualified name at `name` split at `colon` (its first ":", or null)
// and resolved into `out`; false when the prefix or the local part is empty
// or the prefix unbound. Without a prefix the name is in the default
// namespace when `useDefault` (elements) and in none otherwise (attributes).
[[gnu::always_inline]] inline bool resolveName(const XmlReader& r, const char* name, size_t length,
                                               const char* colon, bool useDefault, XmlName* out) {
  if (colon == nullptr) {
    out->ns = useDefault ? defaultNamespace(r) : std::string_view{};
    out->local = std::string_view(name, length);
    return true;
  }
  const auto prefixLength = static_cast<size_t>(colon - name);
  if (prefixLength == 0 || prefixLength + 1 == length) return false;
  if (!resolvePrefix(r, std::string_view(name, prefixLength), &out->ns)) return false;
  out->local = std::string_view(colon + 1, length - prefixLength - 1);
  return true;
}

// --- start tags

// Plain pointers and sizes, so that the 64 slots of a start tag cost
// nothing to set up.
struct RawAttribute {
  const char* name;
  size_t nameLength;
  const char* colon;
  const char* value;
  size_t valueLength;
};

struct StartTag {
  std::string_view qname;
  const char* colon = nullptr;
  RawAttribute attributes[kMaxXmlAttributes];
  uint32_t count = 0;
  bool tooMany = false;
  bool selfClosing = false;
  const char* after = nullptr;  // just past the closing ">"
};

enum class TagRead { ok, readExactly };

// Reads a start tag's name and attributes from `p` (just after "<") and
// pushes its declarations. `exact`: `limit` is the tag's end and a closing
// "/" has been cut off already. Otherwise `limit` is the input's end and the
// tag ends at the first ">" or "/>" where a name could start; a name holding
// a quote asks for the exact reading (readExactly).
Result<TagRead> readStartTag(XmlReader& r, const char* p, const char* limit, bool exact, StartTag& tag) {
  unsigned classes = 0;
  const char* q = scanName(p, limit, &classes, &tag.colon);
  if (q == p) return Error::Malformed;
  if ((classes & kQuote) != 0 && !exact) return TagRead::readExactly;
  tag.qname = std::string_view(p, static_cast<size_t>(q - p));
  if ((classes & kHigh) != 0 && !isValidUtf8(tag.qname)) return Error::Malformed;
  for (;;) {
    q = skipSpaces(q, limit);
    if (q == limit) {
      if (exact) return TagRead::ok;
      return Error::Malformed;
    }
    if (!exact) {
      if (*q == '>') {
        tag.after = q + 1;
        return TagRead::ok;
      }
      if (*q == '/' && q + 1 < limit && q[1] == '>') {
        tag.selfClosing = true;
        tag.after = q + 2;
        return TagRead::ok;
      }
    }
    const char* nameStart = q;
    const char* colon;
    classes = 0;
    q = scanName(q, limit, &classes, &colon);
    if (q == nameStart) return Error::Malformed;
    if ((classes & kQuote) != 0 && !exact) return TagRead::readExactly;
    const std::string_view qname(nameStart, static_cast<size_t>(q - nameStart));
    if ((classes & kHigh) != 0 && !isValidUtf8(qname)) return Error::Malformed;
    q = skipSpaces(q, limit);
    if (q == limit || *q != '=') return Error::Malformed;
    q = skipSpaces(q + 1, limit);
    if (q == limit || (*q != '"' && *q != '\'')) return Error::Malformed;
    const char quote = *q++;
    unsigned seen = 0;
    const char* close = scanRun(q, limit, quote, &seen);
    if (close == limit) return Error::Malformed;
    RV_TRY_ASSIGN(std::string_view value,
                  finishRun(*r.arena, std::string_view(q, static_cast<size_t>(close - q)), seen));
    q = close + 1;

    if (qname.size() >= 5 && std::memcmp(qname.data(), "xmlns", 5) == 0 &&
        (qname.size() == 5 || qname[5] == ':')) {
      RV_TRY(pushBinding(r, qname.size() == 5 ? std::string_view{} : qname.substr(6), value));
    } else if (tag.count < kMaxXmlAttributes) {
      tag.attributes[tag.count++] = {qname.data(), qname.size(), colon, value.data(), value.size()};
    } else {
      // Refused once the tag has been read through, as a list that filled
      // up at the 65th would be.
      tag.tooMany = true;
    }
  }
}

// The tag from `p` (just after "<") to the first ">" outside quotes, where
// a double or single quote opens a run that only the same quote closes,
// wherever it stands.
const char* findTagEnd(const char* p, const char* end) {
  char open = 0;
  for (; p < end; ++p) {
    const char c = *p;
    if (open != 0) {
      if (c == open) open = 0;
    } else if (c == '"' || c == '\'') {
      open = c;
    } else if (c == '>') {
      return p;
    }
  }
  return nullptr;
}

Result<XmlEvent> startElement(XmlReader& r, const char* p, const char* end) {
  StartTag tag;
  const size_t bindingsBefore = r.bindings.size();
  RV_TRY_ASSIGN(TagRead read, readStartTag(r, p, end, false, tag));
  if (read == TagRead::readExactly) {
    dropBindingsFrom(r, bindingsBefore);
    tag = StartTag{};
    const char* close = findTagEnd(p, end);
    if (close == nullptr) return Error::Malformed;
    const char* limit = close;
    if (limit > p && limit[-1] == '/') {
      tag.selfClosing = true;
      --limit;
    }
    if (limit == p) return Error::Malformed;
    tag.after = close + 1;
    RV_TRY(readStartTag(r, p, limit, true, tag));
  }
  if (tag.tooMany) return Error::Malformed;

  XmlName name;
  if (!resolveName(r, tag.qname.data(), tag.qname.size(), tag.colon, true, &name)) return Error::Malformed;
  r.attributes.clear();
  RV_TRY(r.attributes.reserve(tag.count));
  XmlAttribute* attributes = r.attributes.data();
  for (uint32_t i = 0; i < tag.count; ++i) {
    const RawAttribute& raw = tag.attributes[i];
    if (!resolveName(r, raw.name, raw.nameLength, raw.colon, false, &attributes[i].name)) return Error::Malformed;
    attributes[i].value = std::string_view(raw.value, raw.valueLength);
  }
  r.attributes.commit(tag.count);

  if (tag.selfClosing) {
    dropBindingsBelow(r, r.depth);
  } else {
    if (r.depth >= r.maxDepth) return Error::DepthLimitExceeded;
    // Room for a typical nesting at once, so that pushing rarely grows.
    if (r.elements.spare() == 0) RV_TRY(r.elements.reserve(std::max<size_t>(r.elements.size() * 2, 64)));
    r.elements.pushUnchecked(name);
    ++r.depth;
  }
  r.position = static_cast<uint64_t>(tag.after - r.input.data());
  r.rooted = true;
  XmlEvent event;
  event.kind = XmlEventKind::start_element;
  event.name = name;
  event.attributes = r.attributes.span();
  event.selfClosing = tag.selfClosing;
  return event;
}

// --- end tags

Result<XmlEvent> endElement(XmlReader& r, const char* p, const char* end) {
  // The ">" mostly follows the name at once: a short scan beats memchr.
  const char* close = p;
  while (close < end && *close != '>') ++close;
  if (close == end) return Error::Malformed;
  const char* first = skipSpaces(p, close);
  const char* last = close;
  while (last > first && (classOf(last[-1]) & kSpace) != 0) --last;
  std::string_view qname(first, static_cast<size_t>(last - first));
  if (r.depth == 0) return Error::Malformed;
  const XmlName open = r.elements.back();
  r.elements.pop();
  --r.depth;
  dropBindingsBelow(r, r.depth);
  // Only the local part has to match: the prefix may differ.
  for (size_t i = 0; i < qname.size(); ++i) {
    if (qname[i] == ':') {
      qname.remove_prefix(i + 1);
      break;
    }
  }
  if (!sameBytes(qname, open.local)) return Error::Malformed;
  r.position = static_cast<uint64_t>(close + 1 - r.input.data());
  XmlEvent event;
  event.kind = XmlEventKind::end_element;
  event.name = open;
  return event;
}

// --- text

Result<XmlEvent> textEvent(XmlReader& r, std::string_view raw, unsigned seen, const char* next) {
  RV_TRY_ASSIGN(std::string_view text, finishRun(*r.arena, raw, seen));
  r.position = static_cast<uint64_t>(next - r.input.data());
  XmlEvent event;
  event.kind = XmlEventKind::text;
  event.text = text;
  return event;
}

constexpr std::string_view kCdataOpen = "<![CDATA[";

}  // namespace

void initXmlReader(XmlReader& reader, Arena& arena, std::string_view input, uint32_t maxDepth) {
  RV_CHECK(maxDepth >= 1);
  // Holding lists still would lose them: a reader is set up fresh or after
  // deinitXmlReader.
  RV_CHECK(reader.elements.data() == nullptr && reader.bindings.data() == nullptr &&
           reader.attributes.data() == nullptr && reader.prefixes.data() == nullptr && !reader.prefixIdsBound);
  reader.arena = &arena;
  reader.input = input;
  reader.position = 0;
  reader.maxDepth = maxDepth;
  reader.depth = 0;
  reader.rooted = false;
  reader.elements.bind(&arena);
  reader.bindings.bind(&arena);
  reader.attributes.bind(&arena);
  reader.prefixes.bind(&arena);
  for (XmlReader::PrefixCacheSlot& slot : reader.prefixCache) slot = {};
}

void deinitXmlReader(XmlReader& reader) {
  reader.elements.release();
  reader.bindings.release();
  reader.attributes.release();
  reader.prefixes.release();
  reader.elements.bind(nullptr);
  reader.bindings.bind(nullptr);
  reader.attributes.bind(nullptr);
  reader.prefixes.bind(nullptr);
  reader.prefixIds.release();
  reader.prefixIdsBound = false;
  reader.depth = 0;
}

Result<XmlEvent> nextXmlEvent(XmlReader& r) {
  const char* const begin = r.input.data();
  const char* const end = begin + r.input.size();
  for (;;) {
    const char* p = begin + r.position;
    if (p >= end) {
      // A part emptied or cut before its root is as damaged as one cut
      // inside it.
      if (r.depth > 0 || !r.rooted) return Error::Malformed;
      return XmlEvent{};
    }
    if (*p != '<') {
      unsigned seen = 0;
      const char* next = scanRun(p, end, '<', &seen);
      return textEvent(r, std::string_view(p, static_cast<size_t>(next - p)), seen, next);
    }
    const size_t left = static_cast<size_t>(end - p);
    if (left >= 2 && p[1] == '?') {
      const char* close = findBytes(p + 2, end, "?>");
      if (close == nullptr) return Error::Malformed;
      r.position = static_cast<uint64_t>(close + 2 - begin);
      continue;
    }
    if (left >= 2 && p[1] == '!') {
      if (left >= 4 && p[2] == '-' && p[3] == '-') {
        const char* close = findBytes(p + 4, end, "-->");
        if (close == nullptr) return Error::Malformed;
        r.position = static_cast<uint64_t>(close + 3 - begin);
        continue;
      }
      if (left >= kCdataOpen.size() && std::memcmp(p, kCdataOpen.data(), kCdataOpen.size()) == 0) {
        const char* content = p + kCdataOpen.size();
        const char* close = findBytes(content, end, "]]>");
        if (close == nullptr) return Error::Malformed;
        // Never decoded; validated like any text.
        return textEvent(r, std::string_view(content, static_cast<size_t>(close - content)), kSawHigh, close + 3);
      }
      return Error::DoctypeRefused;
    }
    if (left >= 2 && p[1] == '/') return endElement(r, p + 2, end);
    return startElement(r, p + 1, end);
  }
}

const char* scanXmlRun(const char* p, const char* limit, char stop, unsigned* seen) {
  return scanRun(p, limit, stop, seen);
}

void resumeXmlReaderAt(XmlReader& reader, uint64_t position) {
  RV_CHECK(position >= reader.position && position <= reader.input.size());
  reader.position = position;
}

Status skipXmlSubtree(XmlReader& reader) {
  RV_CHECK(reader.depth >= 1);
  const uint32_t depth = reader.depth;
  for (;;) {
    RV_TRY_ASSIGN(XmlEvent event, nextXmlEvent(reader));
    if (event.kind == XmlEventKind::end_of_input) return Error::Malformed;
    if (event.kind == XmlEventKind::end_element && reader.depth < depth) return kOk;
  }
}

Result<XmlRoot> readXmlRoot(Arena& arena, std::string_view xml, uint32_t maxDepth) {
  XmlReader reader;
  initXmlReader(reader, arena, xml, maxDepth);
  Result<XmlRoot> root = XmlRoot{};
  for (;;) {
    Result<XmlEvent> event = nextXmlEvent(reader);
    if (!event.ok()) {
      // The end before any element: not found.
      const bool ended = event.error() == Error::Malformed && reader.position == xml.size();
      if (!ended) root = event.error();
      break;
    }
    if (event->kind == XmlEventKind::start_element) {
      root = XmlRoot{true, event->name};
      break;
    }
  }
  deinitXmlReader(reader);
  return root;
}

namespace {

// The deepest nesting the markup from `p` to `end` reaches with `depth`
// elements open at `p`; `cap` + 1 once it goes past `cap`. Only markup
// counts; nothing is decoded or checked.
uint32_t deepestNesting(const char* p, const char* const end, uint32_t depth, uint32_t cap) {
  uint32_t deepest = depth;
  while (deepest <= cap) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    const size_t left = static_cast<size_t>(end - p);
    const char* close = nullptr;
    if (left >= 2 && p[1] == '?') {
      close = findBytes(p + 2, end, "?>");
    } else if (left >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-') {
      close = findBytes(p + 4, end, "-->");
    } else if (left >= kCdataOpen.size() && std::memcmp(p, kCdataOpen.data(), kCdataOpen.size()) == 0) {
      close = findBytes(p + kCdataOpen.size(), end, "]]>");
    } else {
      close = findTagEnd(p + 1, end);
      if (close != nullptr) {
        if (left >= 2 && p[1] == '/') {
          if (depth > 0) --depth;
        } else if (close[-1] != '/') {
          ++depth;
          if (depth > deepest) deepest = depth;
        }
      }
    }
    if (close == nullptr) break;
    p = close + 1;
  }
  return deepest > cap ? cap + 1 : deepest;
}

}  // namespace

uint32_t xmlDepthNeeded(const XmlReader& reader, uint32_t cap) {
  const std::string_view input = reader.input;
  return deepestNesting(input.data() + reader.position, input.data() + input.size(), reader.depth, cap);
}

uint32_t xmlDepthOf(std::string_view xml, uint32_t cap) {
  return deepestNesting(xml.data(), xml.data() + xml.size(), 0, cap);
}

std::optional<std::string_view> lookupNamespace(const XmlReader& reader, std::string_view prefix) {
  if (prefix.empty()) return defaultNamespace(reader);
  std::string_view uri;
  if (!resolvePrefix(reader, prefix, &uri)) return std::nullopt;
  return uri;
}

}  // namespace ravlin
