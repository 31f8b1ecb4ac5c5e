#include "runtime/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/socket.h"
#include "runtime/config.h"

namespace zrn {
namespace {

// Waits (at most timeout_ms) for a connect that a signal interrupted.
int finish_connect(int fd, int32_t timeout_ms) {
  struct pollfd p {fd, POLLOUT, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : -1);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return 0;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return 0;
  return 1;
}

}  // namespace

int tcp_connect(const char* dotted, int32_t port, int* socket_fd, int32_t timeout_ms) {
  *socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*socket_fd < 0) {
    *socket_fd = -1;
    return -1;
  }
  int fd = *socket_fd;
  if (timeout_ms == 0) {
    int64_t ms = static_cast<int64_t>(copy_settings().socket_timeout) * 1000;
    timeout_ms = ms > INT32_MAX ? INT32_MAX : ms < 0 ? -1 : static_cast<int32_t>(ms);
  }
  if (timeout_ms < 0 || !socket_set_timeouts(fd, timeout_ms)) return 0;
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  if (dotted == nullptr || ::inet_aton(dotted, &to.sin_addr) == 0) return 0;
  if (to.sin_addr.s_addr == INADDR_NONE) return 0;
  if (port < 0 || port > 65535) return 0;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&to), sizeof to) == 0) return 1;
  // EINPROGRESS here means the send time-out ran out while connecting.
  if (errno == EINTR) return finish_connect(fd, timeout_ms);
  return 0;
}

}  // namespace zrn
