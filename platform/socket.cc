/*
 * Moves bytes over stream sockets, and makes Unix domain and TCP connections. The whole-count
 * routines loop over partial transfers, and the text and byte senders are thin layers over
 * socket_send_all. With a deadline, a transfer uses non-blocking calls and waits in poll for the
 * time left; without one it blocks, bounded only by the socket's own time-outs. The connect
 * routines build each connection in a local Socket and move it to the caller only on success, so a
 * failed attempt closes its descriptor and leaves out unchanged.
 */
#include "platform/socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zrn {

// The descriptor leaves other first; reset then closes the one held here, so each has a single
// owner throughout.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int Socket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// fd must not be the descriptor already held: it would be closed and then stored as if open.
void Socket::reset(int fd) {
  close();
  fd_ = fd;
}

// With 10 bytes remaining and a piece of 4 the successive steps are 4, 4 and 2; a piece of 0 gives
// all 10 at once.
static size_t step_size(size_t remaining, size_t piece) {
  return piece > 0 && remaining > piece ? piece : remaining;
}

// A negative time counts as 0, which gives a deadline that has passed as soon as it is looked at.
Deadline deadline_after(int32_t milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

int32_t milliseconds_left(Deadline deadline) {
  if (deadline == kNoDeadline) return INT32_MAX;
  // The cast drops fractions, so less than one whole millisecond left already counts as passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left.count());
}

// Waits until fd is ready for the events or the deadline passes. 1 when it
// is (or when an error waits for the next call to report it); 0 past the
// deadline.
static int wait_until_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    int32_t left = milliseconds_left(deadline);
    if (left == 0) return 0;
    pollfd waiting{fd, events, 0};
    // A poll that times out or is interrupted goes round again, and the time left is worked out
    // afresh, so signals do not extend the wait.
    int ready = ::poll(&waiting, 1, left);
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return 1;
  }
}

static int wait_for_input(int fd, Deadline deadline) { return wait_until_ready(fd, POLLIN, deadline); }

int socket_send_all(int fd, const void* data, size_t size, size_t piece, Deadline deadline) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  // With a deadline the send must not block, since a blocking send could outlast it; the waiting
  // is then done in wait_until_ready.
  int flags = MSG_NOSIGNAL | (deadline != kNoDeadline ? MSG_DONTWAIT : 0);
  while (done < size) {
    if (deadline != kNoDeadline && !wait_until_ready(fd, POLLOUT, deadline)) {
      errno = ETIMEDOUT;
      return -1;
    }
    ssize_t sent = ::send(fd, bytes + done, step_size(size - done, piece), flags);
    if (sent < 0) {
      // With a deadline, EAGAIN only means that the send buffer is full, so wait again. Without
      // one it means that the socket's send time-out ran out, which is a failure.
      if (errno == EINTR || ((flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return -1;
    }
    if (sent == 0) return 0;
    done += static_cast<size_t>(sent);
  }
  return 1;
}

int socket_send_parts(int fd, const iovec* parts, int count) {
  if (count < 0 || count > kMaxSendParts) return -1;
  // A working copy, because the loop below moves the bases and lengths forward and the caller's
  // parts are const.
  iovec left[kMaxSendParts];
  std::copy(parts, parts + count, left);
  int first = 0;
  for (;;) {
    while (first < count && left[first].iov_len == 0) ++first;
    if (first == count) return 1;
    msghdr message{};
    message.msg_iov = left + first;
    message.msg_iovlen = static_cast<size_t>(count - first);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (sent == 0) return 0;
    // Skip what went: whole parts, then the sent head of the next one.
    for (size_t done = static_cast<size_t>(sent); done > 0;) {
      // With parts of 3, 0 and 5 bytes and 4 sent, this takes 3 from the first, steps over the
      // empty one, and takes 1 from the third, leaving 4 to send.
      size_t take = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
      left[first].iov_len -= take;
      done -= take;
      if (left[first].iov_len == 0) ++first;
    }
  }
}

int socket_recv_exact(int fd, void* data, size_t size, size_t piece, Deadline deadline) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    // The same deadline is passed for each piece, so it bounds the whole transfer and not each
    // receive.
    long got = socket_receive_within(fd, bytes + done, step_size(size - done, piece), deadline);
    if (got < 0) return -1;
    if (got == 0) return 0;
    done += static_cast<size_t>(got);
  }
  return 1;
}

int socket_set_timeouts(int fd, int32_t milliseconds) {
  if (milliseconds < 0) return 0;
  timeval limit{};
  // 1500 gives 1 second and 500,000 microseconds; 0 gives a zero timeval, which turns the time-out
  // off.
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return 0;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return 0;
  return 1;
}

int socket_shutdown_send(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 1 : 0; }

void socket_drain_before_close(int fd, size_t max_bytes, Deadline deadline) {
  socket_shutdown_send(fd);
  char scrap[4096];
  size_t dropped = 0;
  while (dropped < max_bytes && wait_for_input(fd, deadline)) {
    // MSG_DONTWAIT keeps the deadline in force: if poll reported input but none is there, recv
    // fails with EAGAIN and the loop waits again.
    ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;  // the peer closed, or the connection failed
    dropped += static_cast<size_t>(got);
  }
}

int socket_send_text(int fd, const char* text, Deadline deadline) {
  if (text == nullptr) return 1;
  return socket_send_bytes(fd, text, std::strlen(text), deadline);
}

// Folds the three results of socket_send_all into two: both 0 and -1 become 0.
int socket_send_bytes(int fd, const void* bytes, size_t count, Deadline deadline) {
  return socket_send_all(fd, bytes, count, 0, deadline) == 1 ? 1 : 0;
}

long socket_receive_some(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::recv(fd, buffer, size, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

long socket_receive_within(int fd, void* buffer, size_t size, Deadline deadline) {
  if (deadline == kNoDeadline) return socket_receive_some(fd, buffer, size);
  for (;;) {
    // Tested before every receive, so that a peer that keeps sending a few bytes at a time cannot
    // carry a transfer past its deadline.
    if (milliseconds_left(deadline) == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_for_input(fd, deadline)) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
}

int socket_receive_text(int fd, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  if (size < 2) return 1;
  // One byte is kept for the NUL. The text may stop anywhere in the peer's message, as a stream
  // keeps no message bounds.
  long got = socket_receive_some(fd, buffer, size - 1);
  if (got < 0) return 0;
  buffer[got] = '\0';
  return 1;
}

int socket_wait_readable(int fd, int32_t milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  for (;;) {
    // A negative time is taken as 0, because poll would wait without limit on it.
    int ready = ::poll(&waiting, 1, milliseconds < 0 ? 0 : milliseconds);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

bool socket_peer_closed(int fd) {
  if (fd < 0) return false;
  // POLLRDHUP is the peer's end of stream however much input is queued;
  // POLLIN alone (input after all) says nothing.
  pollfd state{fd, POLLRDHUP, 0};
  for (;;) {
    int ready = ::poll(&state, 1, 0);
    // poll reports POLLHUP and POLLERR without being asked. An fd that is not open gives POLLNVAL,
    // which is not in the mask, so the answer is false.
    if (ready > 0) return (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
}

int socket_pair(Socket& a, Socket& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  a.reset(fds[0]);
  b.reset(fds[1]);
  return 1;
}

// connect; a connect interrupted by a signal goes on in the background, so
// wait for it to finish and take its outcome.
static int connect_retrying(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return 1;
  if (errno != EINTR) return 0;
  pollfd waiting{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, -1);
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t size = sizeof error;
  // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
  if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
  return error == 0 ? 1 : 0;
}

int socket_connect_unix(const char* path, Socket& out) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its NUL must both fit in sun_path, so a path of exactly that size is refused too.
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.is_open()) return 0;
  if (!connect_retrying(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address)) return 0;
  out = std::move(sock);
  return 1;
}

int socket_connect_tcp(const char* host, int port, Socket& out) {
  if (host == nullptr || port <= 0 || port > 65535) return 0;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, service, &hints, &found) != 0) return 0;
  int result = 0;
  // Stops at the first address that connects; a socket that failed is closed at the end of its
  // turn.
  for (addrinfo* at = found; at != nullptr && result == 0; at = at->ai_next) {
    Socket sock(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
    if (!sock.is_open()) continue;
    if (connect_retrying(sock.fd(), at->ai_addr, at->ai_addrlen)) {
      out = std::move(sock);
      result = 1;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace zrn
