/*
 * Calls getrandom until the buffer is full: a call may return fewer bytes than asked, or be
 * interrupted and retried.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace ravlin {

bool fillRandom(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace ravlin
