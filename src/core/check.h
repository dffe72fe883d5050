// Programming-error checks. They stay on in every build (independent of
// NDEBUG): a failed check means the engine itself is wrong, never the input,
// and the only safe answer is to stop.
#pragma once

namespace ravlin {

[[noreturn]] void programmingError(const char* file, int line, const char* what) noexcept;

}  // namespace ravlin

#define RV_CHECK(cond)                                           \
  do {                                                           \
    if (__builtin_expect(!(cond), 0))                            \
      ::ravlin::programmingError(__FILE__, __LINE__, #cond);     \
  } while (0)

#define RV_UNREACHABLE() ::ravlin::programmingError(__FILE__, __LINE__, "unreachable")
