/*
 * Finds an IPv4 address for a host and opens TCP connections through the POSIX socket calls.
 * host_ip_address takes an empty host name to mean this machine, fills the name in, and tries the
 * network interfaces before the name look-up. tcp_connect does no look-up: it sets the time-outs,
 * checks the address and port, then connects. The functions keep no state between calls and hand
 * their results back through the caller's buffers.
 */
#include "runtime/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket.h"
#include "runtime/config.h"

namespace zrn {
namespace {

// The first IPv4 address of an interface that is up and not a loopback one.
bool first_interface_address(char* result, int32_t size) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    // A failed conversion leaves found false, so the loop goes on to the next interface.
    found = ::inet_ntop(AF_INET, &sin->sin_addr, result, static_cast<socklen_t>(size)) != nullptr;
  }
  ::freeifaddrs(list);
  return found;
}

// The first IPv4 address the name look-up gives for name.
bool lookup_address(const char* name, char* result, int32_t size) {
  struct addrinfo hints {};
  // Asking for AF_INET only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const auto* sin = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
  bool ok = ::inet_ntop(AF_INET, &sin->sin_addr, result, static_cast<socklen_t>(size)) != nullptr;
  ::freeaddrinfo(found);
  return ok;
}

// Waits (at most timeout_ms) for a connect that a signal interrupted.
int finish_connect(int fd, int32_t timeout_ms) {
  // An interrupted connect goes on in the kernel, so it is waited for here and not called again.
  struct pollfd p {fd, POLLOUT, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : -1);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return 0;
  int error = 0;
  socklen_t len = sizeof error;
  // A socket also turns writable when its connect failed; SO_ERROR tells the two apart.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return 0;
  return 1;
}

}  // namespace

int host_ip_address(char* host_name, int32_t name_size, char* result, int32_t result_size) {
  if (result == nullptr || result_size < kDottedSize || host_name == nullptr || name_size <= 0) return 0;
  result[0] = '\0';
  bool local = host_name[0] == '\0';
  if (local) {
    if (::gethostname(host_name, static_cast<size_t>(name_size)) != 0) {
      host_name[0] = '\0';
      return 0;
    }
    // gethostname need not terminate a name that it had to cut.
    host_name[name_size - 1] = '\0';
    // With no suitable interface, the machine's own name goes through the look-up below.
    if (first_interface_address(result, result_size)) return 1;
  }
  if (lookup_address(host_name, result, result_size)) return 1;
  result[0] = '\0';
  return 0;
}

std::string local_host_name() {
  char name[kHostNameSize];
  if (::gethostname(name, sizeof name) != 0 || name[0] == '\0') return "localhost";
  name[sizeof name - 1] = '\0';
  return name;
}

int tcp_connect(const char* dotted, int32_t port, int* socket_fd, int32_t timeout_ms) {
  *socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*socket_fd < 0) {
    *socket_fd = -1;
    return -1;
  }
  int fd = *socket_fd;
  if (timeout_ms == 0) {
    int64_t ms = static_cast<int64_t>(copy_settings().socket_timeout) * 1000;
    // Clamps to int32_t: 3000000 seconds make 3000000000 ms, which becomes 2147483647. A negative
    // setting becomes -1 and is refused just below.
    timeout_ms = ms > INT32_MAX ? INT32_MAX : ms < 0 ? -1 : static_cast<int32_t>(ms);
  }
  // Set before connecting, because the send time-out also limits the connect.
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
