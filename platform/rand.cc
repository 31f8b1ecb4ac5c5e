/*
 * Fills a caller's buffer from getrandom, asking again for the rest when a call gives fewer bytes,
 * and zeroes the whole buffer on failure.
 */
#include "platform/rand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace zrn {

bool system_random_bytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t have = 0;
  while (have < size) {
    ssize_t n = ::getrandom(bytes + have, size - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::memset(out, 0, size);
      return false;
    }
    have += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zrn
