/*
 * Opens the TCP and Unix listening sockets, accepts connections on them and removes the Unix
 * socket file. Both listen functions build the listener in a local Socket and move it to out only
 * after the last step has passed, so a failure leaves out as it was. The identity that
 * socket_file_at records is what remove_socket_file later compares with the file then at the path.
 */
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zrn {
namespace {

int set_timeout(int fd, int option, int32_t milliseconds) {
  timeval limit{};
  // timeval wants less than a million microseconds beside the whole seconds: 20500 ms becomes 20 s
  // and 500000 us.
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0 ? 1 : 0;
}

int fail(ListenFailure* failure, ListenFailure step) {
  if (failure) *failure = step;
  return 0;
}

// Fills a Unix socket address; 0 when the path does not fit.
int unix_address(const char* path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  // The copy below takes length + 1 bytes, so the path must leave room for its NUL: with Linux's
  // 108-byte sun_path, 107 bytes still fit.
  if (length == 0 || length >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path, length + 1);
  return 1;
}

// Removes a socket file that no server answers on. 1 when the path is free
// now, 0 when it cannot be freed, -1 when a live server answers there.
int clear_stale_socket(const char* path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at the path is judged as itself and refused
  // below as no socket.
  if (lstat(path, &info) != 0) return errno == ENOENT ? 1 : 0;
  if (!S_ISSOCK(info.st_mode)) return 0;
  Socket probe;
  if (socket_connect_unix(path, probe)) return -1;
  // ENOENT means that the file went away since the lstat; the path is free all the same.
  return unlink(path) == 0 || errno == ENOENT ? 1 : 0;
}

}  // namespace

int listen_tcp(int port, int32_t timeout_ms, Socket& out, ListenFailure* failure) {
  if (failure) *failure = ListenFailure::kNone;
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return fail(failure, ListenFailure::kCreate);
  // Must be set before bind to have its effect: a restarted server can then bind the port while
  // old connections linger in TIME_WAIT.
  int yes = 1;
  (void)setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (!set_timeout(listener.fd(), SO_SNDTIMEO, timeout_ms)) return fail(failure, ListenFailure::kSendTimeout);
  if (!set_timeout(listener.fd(), SO_RCVTIMEO, timeout_ms)) return fail(failure, ListenFailure::kReceiveTimeout);
  if (port < 0 || port > 65535) {
    // No system call has failed here, so errno is set by hand for a caller that reads the reason
    // from it.
    errno = EINVAL;
    return fail(failure, ListenFailure::kBind);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // With port 0 the system picks a free port at bind; socket_local_port tells which.
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(failure, ListenFailure::kBind);
  if (::listen(listener.fd(), kListenBacklog) != 0) return fail(failure, ListenFailure::kListen);
  out = std::move(listener);
  return 1;
}

int listen_unix(const char* path, Socket& out) {
  sockaddr_un address;
  if (!unix_address(path, address)) return 0;
  int cleared = clear_stale_socket(path);
  if (cleared != 1) return cleared;
  Socket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return 0;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  // Everyone on the machine may connect, as to the pipe it stands for.
  if (chmod(path, 0666) != 0 || ::listen(listener.fd(), SOMAXCONN) != 0) {
    // bind has already made the file, so a failure after it must take the file away again.
    unlink(path);
    return 0;
  }
  out = std::move(listener);
  return 1;
}

SocketFile socket_file_at(const char* path) {
  SocketFile file;
  struct stat info {};
  if (lstat(path, &info) != 0 || !S_ISSOCK(info.st_mode)) return file;
  file.path = path;
  file.device = static_cast<uint64_t>(info.st_dev);
  file.inode = static_cast<uint64_t>(info.st_ino);
  return file;
}

int remove_socket_file(const SocketFile& file) {
  if (file.path.empty()) return 0;
  SocketFile now = socket_file_at(file.path.c_str());
  if (now.path.empty() || now.device != file.device || now.inode != file.inode) return 0;
  return unlink(file.path.c_str()) == 0 ? 1 : 0;
}

int socket_local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.sin_family != AF_INET) return -1;
  return ntohs(address.sin_port);
}

AcceptResult accept_connection(int listener, Socket& out, char* peer) {
  peer[0] = '\0';
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int fd;
  do {
    // SOCK_CLOEXEC takes effect together with the accept, leaving no moment in which another
    // thread's exec could inherit the descriptor. On Linux the new socket does not take over the
    // listener's non-blocking mode.
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // These shortages leave the client in the queue, so an immediate retry would likely meet the
    // same error.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      return AcceptResult::kNoResources;
    return AcceptResult::kFailed;
  }
  out.reset(fd);
  // A local socket's address matches neither family, so peer keeps the "" set at the top.
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, peer, kPeerAddressSize);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, peer, kPeerAddressSize);
  }
  return AcceptResult::kAccepted;
}

}  // namespace zrn
