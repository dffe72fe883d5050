#include "core/check.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ravlin {

namespace {
void put(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(2, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
}  // namespace

void programmingError(const char* file, int line, const char* what) noexcept {
  // A crash note on standard error is all a bug report can start from; it is
  // written with write(2) so that it allocates nothing.
  char digits[16];
  int n = 0;
  unsigned v = line < 0 ? 0u : static_cast<unsigned>(line);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  char lineText[16];
  for (int i = 0; i < n; ++i) lineText[i] = digits[n - 1 - i];
  lineText[n] = '\0';
  put("ravlin: internal check failed at ");
  put(file);
  put(":");
  put(lineText);
  put(": ");
  put(what);
  put("\n");
  std::abort();
}

}  // namespace ravlin
