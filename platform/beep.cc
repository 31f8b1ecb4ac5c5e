/*
 * Opens the controlling terminal without blocking or adopting it, writes one BEL and ignores
 * failures.
 */
#include "platform/beep.h"

#include <fcntl.h>
#include <unistd.h>

namespace zrn {

void beep(int frequency_hz, int duration_ms) {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, "\a", 1);
  (void)ignored;
  ::close(fd);
}

}  // namespace zrn
