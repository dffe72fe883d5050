// Bounded inflate, differentially: inflateBounded's decoder (libdeflate)
// against zlib, the reference, under the same contract.
//
// Input layout: one byte of choices (framing; whether a size hint is given,
// and whether it is the true size or a small lie), one byte for the cap,
// then the compressed stream.
//
// Properties, for any bytes:
// - every stream zlib decodes, libdeflate decodes to the same bytes; every
//   stream zlib finds longer than the cap, libdeflate refuses too;
// - libdeflate refuses only with its own errors, and its result never
//   passes the cap.
// (libdeflate may accept a damaged stream zlib refuses: it lets a
// code-length repeat run past the end of the lengths.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "containers/inflate_decoders.h"
#include "core/arena.h"
#include "fuzz_support.h"

namespace {

using ravlin::Error;

struct Outcome {
  Error error = Error::None;
  std::string bytes;
};

Outcome decode(ravlin::InflateDecoder decoder, const uint8_t* data, size_t size, ravlin::InflateFraming framing,
               uint64_t cap, uint64_t hint) {
  ravlin::Arena arena;
  auto out = ravlin::inflateBoundedWith(decoder, arena, {data, size}, framing, cap, hint);
  if (!out.ok()) return {out.error(), {}};
  FUZZ_CHECK(out->size() <= cap, "over the cap");
  return {Error::None, std::string(reinterpret_cast<const char*>(out->data()), out->size())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choices = data[0];
  const auto framing = (choices & 1) != 0 ? ravlin::InflateFraming::ZlibOrRaw : ravlin::InflateFraming::Raw;
  const uint64_t cap = data[1] == 255 ? UINT64_MAX : uint64_t{data[1]} * data[1] * 16;
  const uint8_t* stream = data + 2;
  const size_t length = size - 2;

  const Outcome zlib = decode(ravlin::InflateDecoder::zlib, stream, length, framing, cap, 0);
  // The true size when zlib knows it, else a small lie.
  uint64_t hint = 0;
  if ((choices & 2) != 0) hint = zlib.error == Error::None && (choices & 4) != 0 ? zlib.bytes.size() : choices;
  const Outcome fast = decode(ravlin::InflateDecoder::libdeflate, stream, length, framing, cap, hint);

  FUZZ_CHECK(fast.error == Error::None || fast.error == Error::Malformed || fast.error == Error::LimitExceeded,
             ravlin::errorName(fast.error));
  if (zlib.error == Error::None) {
    FUZZ_CHECK(fast.error == Error::None && fast.bytes == zlib.bytes, ravlin::errorName(fast.error));
  }
  if (zlib.error == Error::LimitExceeded) FUZZ_CHECK(fast.error != Error::None, "decoded past the cap");
  return 0;
}
