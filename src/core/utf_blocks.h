// The vector validators isValidUtf8 chooses between at run time, declared
// here so that tests can run each of them whatever this machine would pick.
// Each takes any size (0 included) and gives isValidUtf8's answer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#define RAVLIN_UTF8_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RAVLIN_UTF8_AVX2 1
#endif
#endif

namespace ravlin {

#if defined(RAVLIN_UTF8_SSE2)
// Sixteen bytes at a time with SSE2 only.
bool validUtf8Sse2(const uint8_t* s, size_t size);
#endif

#if defined(RAVLIN_UTF8_AVX2)
// Thirty-two bytes at a time with AVX2; call only when cpuHasAvx2().
bool validUtf8Avx2(const uint8_t* s, size_t size);
// Whether the processor and the operating system let AVX2 code run.
bool cpuHasAvx2();
#endif

}  // namespace ravlin
