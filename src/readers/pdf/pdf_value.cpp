/*
 * Reads PDF values without following references: a stream answers with its dictionary, a key
 * lookup returns the first match in source order, and numbers convert between integer and real
 * only where the conversion is exact.
 */
#include "readers/pdf/pdf_value.h"

#include <cmath>

namespace ravlin {

std::optional<PdfDict> pdfDictOf(const PdfValue& value) {
  if (value.tag == PdfTag::dict) return value.dict();
  // The count is narrowed from 64 bits to size_t for the span.
  if (value.tag == PdfTag::stream) {
    return PdfDict{value.stream->entries, static_cast<size_t>(value.stream->count)};
  }
  return std::nullopt;
}

std::optional<PdfValue> pdfDictGet(PdfDict entries, std::string_view key) {
  // A linear scan, so with duplicate keys the first one wins.
  for (const PdfDictEntry& e : entries) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

std::optional<int64_t> pdfValueAsInteger(const PdfValue& value) {
  if (value.tag == PdfTag::integer) return value.integer;
  // 2^53: beyond it a double no longer holds every integer, and the
  // truncation would invent digits.
  constexpr double kExact = 9007199254740992.0;
  // NaN fails the comparison and gives nothing; 3.9 gives 3 and -3.9 gives -3.
  if (value.tag == PdfTag::real && std::fabs(value.real) <= kExact) return static_cast<int64_t>(value.real);
  return std::nullopt;
}

std::optional<int64_t> pdfDictGetInteger(PdfDict entries, std::string_view key) {
  const std::optional<PdfValue> v = pdfDictGet(entries, key);
  // A ref or a non-numeric entry gives nothing, just as a missing key does.
  return v ? pdfValueAsInteger(*v) : std::nullopt;
}

std::optional<double> pdfValueAsNumber(const PdfValue& value) {
  if (value.tag == PdfTag::integer) return static_cast<double>(value.integer);
  if (value.tag == PdfTag::real) return value.real;
  return std::nullopt;
}

bool isPdfName(const PdfValue& value, std::string_view text) {
  return value.tag == PdfTag::name && value.text() == text;
}

}  // namespace ravlin
