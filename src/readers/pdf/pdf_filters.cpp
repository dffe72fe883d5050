// Each filter stage writes a new buffer: in a temporary arena for all but
// the last stage, in the caller's arena for the last. Predictors undo their
// row filters in place, since every restored row is shorter than or as long
// as its encoded form and starts no later.
#include "readers/pdf/pdf_filters.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>

#include <zlib.h>

#include "containers/inflate.h"
#include "core/checked.h"
#include "core/vec.h"
#include "readers/pdf/pdf_lexer.h"

namespace ravlin {

namespace {

constexpr size_t kMaxFilters = 4;

// A stage's output, in the arena the stage was given.
struct Stage {
  char* data = nullptr;
  size_t size = 0;
  std::string_view view() const { return {data, size}; }
};

// Output a Flate stage may produce before it is held to the ratio against
// the input it has consumed so far, not only against all of it.
constexpr uint64_t kFlateSlack = uint64_t{16} << 20;

// The most one Flate stage of `inputSize` bytes may produce.
uint64_t flateCap(const PdfDocument& doc, uint64_t inputSize) {
  const Limits& l = doc.limits;
  uint64_t ratioCap = 0;
  if (!tryMul<uint64_t>(std::max<uint64_t>(inputSize, 64), l.max_compression_ratio, &ratioCap)) ratioCap = UINT64_MAX;
  const uint64_t remaining = l.max_total_uncompressed - std::min(l.max_total_uncompressed, doc.decodedTotal);
  return std::min({ratioCap, l.max_entry_uncompressed, remaining});
}

Result<Stage> flate(PdfDocument& doc, std::string_view in, Arena& arena) {
  const Limits& l = doc.limits;
  uint64_t ratioCap = 0;
  if (!tryMul<uint64_t>(std::max<uint64_t>(in.size(), 64), l.max_compression_ratio, &ratioCap)) ratioCap = UINT64_MAX;
  const uint64_t remaining = l.max_total_uncompressed - std::min(l.max_total_uncompressed, doc.decodedTotal);
  const uint64_t cap = flateCap(doc, in.size());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  // A stream declares no decoded size, so a megabyte of bomb may run to
  // the whole cap; held to its input as it goes, it stops early.
  bool ratioHit = false;
  Result<std::span<uint8_t>> out =
      inflateAgainstInput(arena, bytes, InflateFraming::ZlibOrRaw, cap, l.max_compression_ratio, kFlateSlack, &ratioHit);
  // A zlib stream with a bad check value may still be good raw DEFLATE
  // behind a header some producer got wrong.
  if (!out.ok() && out.error() == Error::Malformed) {
    out = inflateAgainstInput(arena, bytes, InflateFraming::Raw, cap, l.max_compression_ratio, kFlateSlack, &ratioHit);
  }
  if (!out.ok()) {
    if (out.error() == Error::LimitExceeded) {
      // A stream declares no decoded size, and decoding it past the limit
      // to learn it would be the work the limit refuses: what DEFLATE can
      // make of the stream's bytes at most gets past the limit for sure.
      const uint64_t most = mulSaturating<uint64_t>(std::max<uint64_t>(in.size(), 64), kDeflateMostRatio);
      if (ratioHit) {
        doc.noteLimit(PdfBound::max_compression_ratio, l.max_compression_ratio, kDeflateMostRatio);
      } else if (cap == remaining && remaining < std::min(ratioCap, l.max_entry_uncompressed)) {
        doc.noteLimit(PdfBound::max_total_uncompressed, l.max_total_uncompressed, addSaturating(doc.decodedTotal, most));
      } else if (ratioCap <= l.max_entry_uncompressed) {
        doc.noteLimit(PdfBound::max_compression_ratio, l.max_compression_ratio, kDeflateMostRatio);
      } else {
        doc.noteLimit(PdfBound::max_entry_uncompressed, l.max_entry_uncompressed, most);
      }
    }
    return out.error();
  }
  doc.decodedTotal += out->size();
  return Stage{reinterpret_cast<char*>(out->data()), out->size()};
}

// The ASCII decoders' output is counted like any other stage's; over the
// total it is released at once.
Result<Stage> charged(PdfDocument& doc, ByteBuffer& out) {
  Status s = chargePdfDecoded(doc, out.size());
  if (!s.ok()) {
    out.release();
    return s.error();
  }
  return Stage{out.data(), out.size()};
}

Result<Stage> asciiHex(PdfDocument& doc, std::string_view in, Arena& arena) {
  in = in.substr(0, in.find('>'));
  ByteBuffer out(&arena);
  RV_TRY(out.reserve(in.size() / 2 + 1));
  size_t n = 0, bad = 0;
  if (!decodePdfHex(in, out.data(), &n, &bad)) {
    out.release();
    return Error::Malformed;
  }
  out.commit(n);
  return charged(doc, out);
}

Result<Stage> ascii85(PdfDocument& doc, std::string_view in, Arena& arena) {
  if (in.substr(0, 2) == "<~") in.remove_prefix(2);
  ByteBuffer out(&arena);
  // Five digits give four bytes; only "z" gives more, and grows the buffer.
  RV_TRY(out.reserve(in.size() / 5 * 4 + 4));
  uint32_t digits[5];
  int n = 0;
  auto emit = [&](int count) -> Status {
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) v = v * 85 + digits[k];
    const auto word = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                       static_cast<char>(word)};
    return out.append(b, static_cast<size_t>(count));
  };
  for (const char ch : in) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '~') break;
    if (isPdfWhiteSpace(c)) continue;
    Status s = kOk;
    if (c == 'z' && n == 0) {
      s = out.append("\0\0\0\0", 4);
    } else if (c >= '!' && c <= 'u') {
      digits[n++] = c - '!';
      if (n == 5) {
        s = emit(4);
        n = 0;
      }
    } else {
      s = Error::Malformed;  // also "z" inside a group
    }
    if (!s.ok()) {
      out.release();
      return s.error();
    }
  }
  if (n == 1) {
    out.release();
    return Error::Malformed;
  }
  if (n > 1) {
    const int kept = n - 1;
    while (n < 5) digits[n++] = 84;
    Status s = emit(kept);
    if (!s.ok()) {
      out.release();
      return s.error();
    }
  }
  return charged(doc, out);
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the predictor of `params` on `stage`, in place.
Status unpredict(Stage& stage, PdfDict params) {
  const int64_t predictor = pdfDictGetInteger(params, "Predictor").value_or(1);
  if (predictor <= 1) return kOk;
  auto sizeParam = [&](std::string_view key, int64_t fallback) {
    const int64_t v = pdfDictGetInteger(params, key).value_or(fallback);
    return v < 2 ? int64_t{1} : v;
  };
  const int64_t colors = sizeParam("Colors", 1);
  const int64_t bpc = sizeParam("BitsPerComponent", 8);
  const int64_t columns = sizeParam("Columns", 1);
  int64_t pixelBits = 0, rowBits = 0;
  if (!tryMul(colors, bpc, &pixelBits) || !tryMul(pixelBits, columns, &rowBits)) return Error::Malformed;
  const uint64_t bpp = static_cast<uint64_t>(pixelBits / 8 + (pixelBits % 8 != 0));
  const uint64_t rowLen = static_cast<uint64_t>(rowBits / 8 + (rowBits % 8 != 0));
  auto* p = reinterpret_cast<uint8_t*>(stage.data);

  if (predictor == 2) {
    if (bpc < 8) return kOk;
    for (uint64_t row = 0; row < stage.size; row += rowLen) {
      const uint64_t end = std::min<uint64_t>(stage.size, row + rowLen);
      for (uint64_t i = row + bpp; i < end; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - bpp]);
    }
    return kOk;
  }
  if (predictor < 10 || predictor > 15) return Error::Malformed;
  const uint64_t rows = stage.size / (rowLen + 1);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t type = p[r * (rowLen + 1)];
    const uint8_t* in = p + r * (rowLen + 1) + 1;
    uint8_t* out = p + r * rowLen;
    const uint8_t* up = r == 0 ? nullptr : out - rowLen;
    if (type > 4) return Error::Malformed;
    for (uint64_t j = 0; j < rowLen; ++j) {
      const uint8_t a = j >= bpp ? out[j - bpp] : 0;
      const uint8_t b = up != nullptr ? up[j] : 0;
      const uint8_t c = up != nullptr && j >= bpp ? up[j - bpp] : 0;
      uint8_t pred = 0;
      switch (type) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = static_cast<uint8_t>((a + b) / 2); break;
        case 4: pred = paeth(a, b, c); break;
        default: break;
      }
      out[j] = static_cast<uint8_t>(in[j] + pred);
    }
  }
  stage.size = static_cast<size_t>(rows * rowLen);
  return kOk;
}

struct FilterChain {
  std::array<PdfValue, kMaxFilters> filters;
  std::array<std::optional<PdfDict>, kMaxFilters> params;
  size_t count = 0;
};

Result<FilterChain> readChain(PdfDocument& doc, PdfDict dict) {
  FilterChain chain;
  const std::optional<PdfValue> filter = pdfDictGet(dict, "Filter");
  if (!filter || filter->tag == PdfTag::null) return chain;
  if (filter->tag == PdfTag::name) {
    chain.filters[0] = *filter;
    chain.count = 1;
  } else if (filter->tag == PdfTag::array) {
    if (filter->size > kMaxFilters) {
      doc.noteLimit(PdfBound::stream_filters, kMaxFilters);
      return Error::LimitExceeded;
    }
    chain.count = static_cast<size_t>(filter->size);
    std::copy_n(filter->items, chain.count, chain.filters.begin());
  } else {
    return Error::Malformed;
  }
  std::optional<PdfValue> parms = pdfDictGet(dict, "DecodeParms");
  if (!parms) parms = pdfDictGet(dict, "DP");
  if (parms && parms->tag == PdfTag::dict) {
    chain.params[0] = parms->dict();
  } else if (parms && parms->tag == PdfTag::array) {
    const size_t n = std::min<size_t>(parms->size, kMaxFilters);
    for (size_t i = 0; i < n; ++i) {
      const PdfValue& e = parms->items[i];
      if (e.tag == PdfTag::dict || e.tag == PdfTag::stream) chain.params[i] = pdfDictOf(e);
    }
  }
  return chain;
}

}  // namespace

Status chargePdfDecoded(PdfDocument& doc, uint64_t bytes) {
  const uint64_t cap = doc.limits.max_total_uncompressed;
  if (bytes > cap - std::min(cap, doc.decodedTotal)) {
    doc.noteLimit(PdfBound::max_total_uncompressed, cap, addSaturating(doc.decodedTotal, bytes));
    return Error::LimitExceeded;
  }
  doc.decodedTotal += bytes;
  return kOk;
}

Result<std::string_view> salvagePdfFlate(PdfDocument& doc, const PdfValue& stream, Arena& out) {
  RV_CHECK(stream.tag == PdfTag::stream);
  const std::string_view raw = stream.stream->data;
  Result<FilterChain> chain = readChain(doc, *pdfDictOf(stream));
  if (!chain.ok()) return chain.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::Malformed;
  const bool flateAlone = chain->count == 1 && chain->filters[0].tag == PdfTag::name &&
                          (chain->filters[0].text() == "FlateDecode" || chain->filters[0].text() == "Fl") &&
                          !chain->params[0];
  if (!flateAlone) return Error::Malformed;
  // Within the bound the whole stream would have had; ten times the input
  // at most, since a damaged stream is no place for a bomb to hide in.
  const uint64_t cap = std::min<uint64_t>(flateCap(doc, raw.size()), uint64_t{10} * std::max<size_t>(raw.size(), 64));
  ByteBuffer decoded(&out);
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Error::OutOfMemory;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(raw.size(), UINT32_MAX));
  unsigned char chunk[16384];
  Status grown = kOk;
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t made = sizeof chunk - z.avail_out;
    const size_t room = static_cast<size_t>(cap - std::min<uint64_t>(cap, decoded.size()));
    grown = decoded.append(reinterpret_cast<const char*>(chunk), std::min(made, room));
    if (!grown.ok() || rc != Z_OK || made > room || made == 0) break;
  }
  inflateEnd(&z);
  RV_TRY(grown);
  doc.decodedTotal += decoded.size();
  return decoded.view();
}

Result<std::string_view> decodePdfStream(PdfDocument& doc, const PdfValue& stream, Arena& out) {
  RV_CHECK(stream.tag == PdfTag::stream);
  const std::string_view raw = stream.stream->data;
  RV_TRY_ASSIGN(const FilterChain chain, readChain(doc, *pdfDictOf(stream)));
  if (chain.count == 0) {
    RV_TRY(chargePdfDecoded(doc, raw.size()));
    return raw;
  }
  Arena temp(out.backing());
  std::string_view current = raw;
  for (size_t i = 0; i < chain.count; ++i) {
    const PdfValue& f = chain.filters[i];
    if (f.tag != PdfTag::name) return Error::Malformed;
    Arena& into = i + 1 == chain.count ? out : temp;
    const std::string_view name = f.text();
    Result<Stage> stage = Error::Malformed;
    if (name == "FlateDecode" || name == "Fl") {
      stage = flate(doc, current, into);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      stage = asciiHex(doc, current, into);
    } else if (name == "ASCII85Decode" || name == "A85") {
      stage = ascii85(doc, current, into);
    } else {
      doc.unsupportedFilter = name;
      return std::string_view{};
    }
    if (!stage.ok()) return stage.error();
    if (chain.params[i]) RV_TRY(unpredict(*stage, *chain.params[i]));
    current = stage->view();
  }
  return current;
}

}  // namespace ravlin
