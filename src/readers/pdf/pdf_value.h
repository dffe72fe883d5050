// PDF object values and the accessors every layer of the PDF reader uses on
// them. Values are plain records: containers point at arrays in the arena of
// the object layer, and names, keywords and stream data may be views into
// the bytes they were read from (the file, or a decoded object stream),
// which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ravlin {

enum class PdfTag : uint8_t {
  null = 0,
  boolean = 1,
  integer = 2,
  real = 3,
  string = 4,  // decoded bytes, always a copy
  name = 5,    // without the "/", a view unless "#" escapes were decoded
  array = 6,
  dict = 7,    // entries in source order, duplicate keys kept
  stream = 8,  // dictionary and the raw, still encoded data (a view)
  ref = 9,
};

struct PdfValue;
struct PdfDictEntry;

struct PdfRef {
  uint32_t number = 0;
  uint16_t generation = 0;  // carried, never compared
};

// A stream's dictionary and its encoded data, kept apart from PdfValue so
// that every value stays three words.
struct PdfStream {
  const PdfDictEntry* entries = nullptr;
  uint64_t count = 0;
  std::string_view data;
};

struct PdfValue {
  PdfTag tag = PdfTag::null;
  uint8_t boolean = 0;
  uint16_t generation = 0;  // ref
  uint32_t number = 0;      // ref: the object number
  union {
    int64_t integer = 0;
    double real;
    const char* bytes;  // string, name
    const PdfValue* items;
    const PdfDictEntry* entries;
    const PdfStream* stream;
  };
  uint64_t size = 0;  // bytes of a string or name; items or entries of a container

  std::string_view text() const { return {bytes, static_cast<size_t>(size)}; }
  std::span<const PdfValue> array() const { return {items, static_cast<size_t>(size)}; }
  std::span<const PdfDictEntry> dict() const;  // defined below, once the entry is complete
  PdfRef ref() const { return {number, generation}; }

  static PdfValue makeNull() { return PdfValue{}; }
  static PdfValue makeBoolean(bool b) {
    PdfValue v;
    v.tag = PdfTag::boolean;
    v.boolean = b ? 1 : 0;
    return v;
  }
  static PdfValue makeInteger(int64_t i) {
    PdfValue v;
    v.tag = PdfTag::integer;
    v.integer = i;
    return v;
  }
  static PdfValue makeReal(double d) {
    PdfValue v;
    v.tag = PdfTag::real;
    v.real = d;
    return v;
  }
  static PdfValue makeBytes(PdfTag tag, std::string_view b) {
    PdfValue v;
    v.tag = tag;
    v.bytes = b.data();
    v.size = b.size();
    return v;
  }
  static PdfValue makeArray(const PdfValue* items, uint64_t count) {
    PdfValue v;
    v.tag = PdfTag::array;
    v.items = items;
    v.size = count;
    return v;
  }
  static PdfValue makeDict(const PdfDictEntry* entries, uint64_t count) {
    PdfValue v;
    v.tag = PdfTag::dict;
    v.entries = entries;
    v.size = count;
    return v;
  }
  static PdfValue makeStream(const PdfStream* stream) {
    PdfValue v;
    v.tag = PdfTag::stream;
    v.stream = stream;
    return v;
  }
  static PdfValue makeRef(uint32_t number, uint16_t generation) {
    PdfValue v;
    v.tag = PdfTag::ref;
    v.number = number;
    v.generation = generation;
    return v;
  }
};
static_assert(sizeof(PdfValue) == 24);

struct PdfDictEntry {
  std::string_view key;  // the name's bytes, without "/"
  PdfValue value;
};

using PdfDict = std::span<const PdfDictEntry>;

inline PdfDict PdfValue::dict() const { return {entries, static_cast<size_t>(size)}; }

// The entries of a dict, or of a stream's dictionary; nothing for any other
// value. A dictionary without entries is present and empty. Keep the result
// in a variable before a range-for: `for (e : *pdfDictOf(v))` would iterate
// a span inside a temporary that is already gone.
std::optional<PdfDict> pdfDictOf(const PdfValue& value);

// The first entry with that key, exactly as stored (a ref stays a ref, null
// stays present); nothing when no entry has the key.
std::optional<PdfValue> pdfDictGet(PdfDict entries, std::string_view key);

// An integer unchanged; a real of magnitude at most 2^53, truncated towards
// zero; nothing for anything else (a larger real, NaN, other tags).
std::optional<int64_t> pdfValueAsInteger(const PdfValue& value);

// pdfValueAsInteger of the first entry with the key (no reference followed).
std::optional<int64_t> pdfDictGetInteger(PdfDict entries, std::string_view key);

// An integer converted, a real unchanged; nothing for other tags.
std::optional<double> pdfValueAsNumber(const PdfValue& value);

// The value is a name with exactly these bytes.
bool isPdfName(const PdfValue& value, std::string_view text);

}  // namespace ravlin
