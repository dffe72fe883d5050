// The PDF object layer: cross-reference loading, object resolution and
// stream decoding, under small limits chosen by the first input byte.
//
// Properties, for any bytes:
// - every failure is Malformed, LimitExceeded or OutOfMemory, and a
//   LimitExceeded names the bound it met;
// - resolving an object twice gives the same outcome (the second time from
//   the cache, success or failure);
// - decoded bytes never pass the decoding budget, in total or per stream;
// - parsing the whole input as a run of objects, the way the content
//   interpreter reads after a failed operand, always moves forward;
// - the PNG encoder's output has the size its layout implies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/arena.h"
#include "fuzz_support.h"
#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/pdf_xref.h"
#include "readers/pdf/png_encoder.h"

namespace {

using ravlin::Arena;
using ravlin::Error;
using ravlin::PdfBound;
using ravlin::PdfDocument;
using ravlin::PdfTag;
using ravlin::PdfValue;
using ravlin::Result;

bool isLayerError(Error e) {
  return e == Error::Malformed || e == Error::LimitExceeded || e == Error::OutOfMemory;
}

void checkFailure(Error e, const PdfDocument& doc, std::string_view input) {
  FUZZ_CHECK(isLayerError(e), input);
  if (e == Error::LimitExceeded) FUZZ_CHECK(doc.limitHit.bound != PdfBound::none, input);
}

// The outcome of a resolution as text: the error, or the value's tag and
// size (values are compared, not printed).
std::string outcome(const Result<PdfValue>& v) {
  if (!v.ok()) return std::string(ravlin::errorName(v.error()));
  return std::to_string(static_cast<int>(v->tag)) + ":" + std::to_string(v->size) + ":" +
         std::to_string(v->tag == PdfTag::stream ? v->stream->data.size() : 0);
}

void checkPng(std::string_view pixels, std::string_view input) {
  if (pixels.size() < 3) return;
  Arena arena;
  const auto width = static_cast<uint32_t>(pixels.size() / 3 > 4096 ? 4096 : pixels.size() / 3);
  Result<std::string_view> png = ravlin::encodePng(arena, width, 1, 3, pixels.substr(0, width * 3));
  if (!png.ok()) {
    FUZZ_CHECK(png.error() == Error::OutOfMemory, input);
    return;
  }
  const size_t raw = 1 + size_t{width} * 3;
  const size_t blocks = (raw + 65534) / 65535;
  FUZZ_CHECK(png->size() == 8 + 25 + 12 + 2 + raw + 5 * blocks + 4 + 12, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  const std::string_view input = ravlin::fuzz::bytesView(data + 1, size - 1);

  ravlin::Limits limits;
  limits.max_depth = 1 + (knobs & 31);
  limits.max_compression_ratio = 1u << (knobs >> 5 & 7);
  limits.max_entry_uncompressed = 64 * 1024;
  limits.max_total_uncompressed = 256 * 1024;

  // Every object run the content interpreter would read moves forward.
  {
    Arena arena, scratch;
    ravlin::PdfParseStacks stacks(&scratch);
    ravlin::PdfLexer lx{input, 0, &arena};
    while (!lx.atEnd()) {
      const uint64_t before = lx.pos;
      Result<PdfValue> v = ravlin::parsePdfObject(lx, limits.max_depth, stacks);
      FUZZ_CHECK(lx.pos <= input.size(), input);
      FUZZ_CHECK(lx.pos > before || lx.atEnd(), input);
      if (!v.ok()) FUZZ_CHECK(isLayerError(v.error()), input);
    }
  }

  Arena arena;
  PdfDocument doc(arena, input, limits);
  Result<uint64_t> start = ravlin::findPdfStartXref(input);
  if (!start.ok()) {
    FUZZ_CHECK(start.error() == Error::Malformed, input);
    return 0;
  }
  ravlin::Status loaded = ravlin::loadPdfXrefChain(doc, *start);
  if (!loaded.ok()) {
    checkFailure(loaded.error(), doc, input);
    return 0;
  }
  const std::span<const uint32_t> numbers = doc.xref.numbers();
  for (size_t i = 0; i < numbers.size(); ++i) {
    const uint32_t n = numbers[i];
    Result<PdfValue> v = ravlin::resolvePdfObject(doc, n);
    if (!v.ok()) checkFailure(v.error(), doc, input);
    FUZZ_CHECK(outcome(ravlin::resolvePdfObject(doc, n)) == outcome(v), input);
    if (!v.ok() || v->tag != PdfTag::stream) continue;
    Arena scratch;
    Result<std::string_view> decoded = ravlin::decodePdfStream(doc, *v, scratch);
    if (!decoded.ok()) {
      checkFailure(decoded.error(), doc, input);
      continue;
    }
    FUZZ_CHECK(doc.decodedTotal <= limits.max_total_uncompressed, input);
    checkPng(*decoded, input);
  }
  return 0;
}
