// One loop over tokens with an explicit stack of open containers: their
// items sit in one shared list, and a container closes by copying its slice
// out into the arena.
#include "readers/pdf/pdf_parser.h"

#include <cstring>

namespace ravlin {

namespace {

// The ranges a reference may carry. They fit the uint32_t and uint16_t casts made when a reference
// is built.
constexpr int64_t kMaxObjectNumber = 4294967295;
constexpr int64_t kMaxGeneration = 65535;

// Whether the last two items of a container can be the "n g" before R: both are integers within
// the ranges above.
bool isRefHead(const PdfValue& number, const PdfValue& generation) {
  return number.tag == PdfTag::integer && generation.tag == PdfTag::integer && number.integer >= 0 &&
         number.integer <= kMaxObjectNumber && generation.integer >= 0 && generation.integer <= kMaxGeneration;
}

// A top-level integer may begin "n g R". The look-ahead reads no string, so
// it allocates nothing whatever follows.
bool takeRefTail(PdfLexer& lx, int64_t number, PdfValue* out) {
  if (number < 0 || number > kMaxObjectNumber) return false;
  // The position is saved so that a failed look-ahead can be undone. The generation and the R are
  // consumed only when both are present, so for "12 0 obj" the lexer is left just after "12".
  const uint64_t saved = lx.pos;
  skipPdfWhiteSpace(lx);
  if (!lx.atEnd()) {
    const char c = lx.bytes[lx.pos];
    // Only a token that starts like a number is read. A name or delimiter after the integer is
    // left for the next parse, so "12 /Foo" returns integer 12.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      const PdfToken g = nextPdfToken(lx);
      // A real generation such as "0.5", a negative one or a token error makes the look-ahead
      // fail, and the saved position is restored below.
      if (g.error == Error::None && g.kind == PdfTokenKind::integer && g.integer >= 0 &&
          g.integer <= kMaxGeneration && takePdfKeyword(lx, "R")) {
        *out = PdfValue::makeRef(static_cast<uint32_t>(number), static_cast<uint16_t>(g.integer));
        return true;
      }
    }
  }
  lx.pos = saved;
  return false;
}

// The container's items are the tail of the shared list from `first`. They are copied into the
// arena and cut off, so the enclosing container's items end the list again. An empty array
// allocates nothing and carries a null pointer with count 0.
Result<PdfValue> closeArray(Arena& arena, PdfParseStacks& st, uint64_t first) {
  const uint64_t count = st.items.size() - first;
  PdfValue* items = nullptr;
  if (count > 0) {
    items = arena.allocateArray<PdfValue>(count);
    if (items == nullptr) return Error::OutOfMemory;
    std::memcpy(static_cast<void*>(items), st.items.data() + first, count * sizeof(PdfValue));
  }
  st.items.truncate(first);
  return PdfValue::makeArray(items, count);
}

// Pairs whose first item is not a name, and an odd last item, are dropped.
Result<PdfValue> closeDict(Arena& arena, PdfParseStacks& st, uint64_t first) {
  const uint64_t end = st.items.size();
  uint64_t count = 0;
  // Entries are counted first so the allocation is exact. Items [/A 1 5 2 /B 3 /C] give pairs
  // (/A,1), (5,2) and (/B,3): (5,2) has no name key and /C has no partner, so count is 2.
  for (uint64_t i = first; i + 1 < end; i += 2) count += st.items[i].tag == PdfTag::name ? 1 : 0;
  PdfDictEntry* entries = nullptr;
  if (count > 0) {
    entries = arena.allocateArray<PdfDictEntry>(count);
    if (entries == nullptr) return Error::OutOfMemory;
    uint64_t n = 0;
    for (uint64_t i = first; i + 1 < end; i += 2) {
      if (st.items[i].tag != PdfTag::name) continue;
      entries[n].key = st.items[i].text();
      entries[n].value = st.items[i + 1];
      ++n;
    }
  }
  st.items.truncate(first);
  return PdfValue::makeDict(entries, count);
}

Result<PdfValue> parse(PdfLexer& lx, uint32_t maxDepth, PdfParseStacks& st) {
  Arena& arena = *lx.arena;
  for (;;) {
    const PdfToken t = nextPdfToken(lx);
    if (t.error != Error::None) return t.error;
    PdfValue v;
    switch (t.kind) {
      case PdfTokenKind::integer:
        v = PdfValue::makeInteger(t.integer);
        break;
      case PdfTokenKind::real:
        v = PdfValue::makeReal(t.real);
        break;
      case PdfTokenKind::string:
        v = PdfValue::makeBytes(PdfTag::string, t.bytes);
        break;
      case PdfTokenKind::name:
        v = PdfValue::makeBytes(PdfTag::name, t.bytes);
        break;
      case PdfTokenKind::arrayOpen:
      case PdfTokenKind::dictOpen:
        // The depth is checked before the frame is pushed, so with maxDepth 0 every container
        // fails.
        if (st.frames.size() >= maxDepth) return Error::LimitExceeded;
        RV_TRY(st.frames.push({st.items.size(), t.kind == PdfTokenKind::dictOpen}));
        // An opening bracket yields no value. Its items are gathered until the matching close.
        continue;
      case PdfTokenKind::arrayClose:
      case PdfTokenKind::dictClose: {
        const bool dict = t.kind == PdfTokenKind::dictClose;
        // A close that does not match the innermost open, as in "[ >>", is Malformed.
        if (st.frames.empty() || st.frames.back().dict != dict) return Error::Malformed;
        const uint64_t first = st.frames.back().firstItem;
        st.frames.pop();
        RV_TRY_ASSIGN(v, dict ? closeDict(arena, st, first) : closeArray(arena, st, first));
        break;
      }
      case PdfTokenKind::keyword:
        if (t.bytes == "true" || t.bytes == "false") {
          v = PdfValue::makeBoolean(t.bytes == "true");
        } else if (t.bytes == "null") {
          v = PdfValue::makeNull();
        } else if (t.bytes == "R") {
          if (st.frames.empty()) return Error::Malformed;
          const uint64_t n = st.items.size();
          // The two items must belong to the innermost container. In "[1 0 [R" the inner array has
          // none, so the parent's integers are never taken.
          if (n - st.frames.back().firstItem < 2 || !isRefHead(st.items[n - 2], st.items[n - 1])) {
            return Error::Malformed;
          }
          v = PdfValue::makeRef(static_cast<uint32_t>(st.items[n - 2].integer),
                                static_cast<uint16_t>(st.items[n - 1].integer));
          // The number and generation are removed here, and the reference takes their place when
          // pushed below.
          st.items.truncate(n - 2);
        } else {
          return Error::Malformed;
        }
        break;
      case PdfTokenKind::end:
        return Error::Malformed;
    }
    // With no container open, the value is the whole object. Only here does an integer look ahead
    // for "g R", since inside containers the R keyword does that work.
    if (st.frames.empty()) {
      if (v.tag == PdfTag::integer) {
        PdfValue ref;
        if (takeRefTail(lx, v.integer, &ref)) return ref;
      }
      return v;
    }
    RV_TRY(st.items.push(v));
  }
}

}  // namespace

Result<PdfValue> parsePdfObject(PdfLexer& lexer, uint32_t maxDepth, PdfParseStacks& stacks) {
  // The stacks are cleared before and after, so items left by a parse that failed midway never
  // reach the next one.
  stacks.items.clear();
  stacks.frames.clear();
  Result<PdfValue> r = parse(lexer, maxDepth, stacks);
  stacks.items.clear();
  stacks.frames.clear();
  return r;
}

}  // namespace ravlin
