// Stream sockets: the one transport core for the local request socket (a
// Unix domain stream socket standing for the named pipe) and for TCP.
//
// Every socket made here is close-on-exec. Sending never raises SIGPIPE
// (MSG_NOSIGNAL); a call interrupted by a signal is retried. Time-outs are
// the socket's SO_RCVTIMEO/SO_SNDTIMEO: a transfer that waits longer fails
// as an error.
//
// The transfer routines move a whole count of bytes and report how it ended:
//   1  every byte moved,
//   0  the peer closed the connection before that (receiving), or the
//      system accepted no byte (sending),
//  -1  a socket error, a time-out included.
// `piece` bounds the bytes handed to one system call (0: no bound).
//
// A receive may also be given a deadline on the steady clock: the whole
// transfer must end before it, however the bytes trickle in (the socket's
// own time-out bounds each wait only). Past it the receive fails as a
// time-out (-1).
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zrn {

// Owns one socket descriptor and closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release();
  // Closes the descriptor now (nothing when none is held).
  void close();
  // Closes any held descriptor and takes fd.
  void reset(int fd);

 private:
  int fd_ = -1;
};

// A point on the steady clock by which a transfer must have ended.
using Deadline = std::chrono::steady_clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

// The deadline `milliseconds` from now.
Deadline deadline_after(int32_t milliseconds);
// Milliseconds left until the deadline: 0 when it has passed, INT32_MAX
// for kNoDeadline.
int32_t milliseconds_left(Deadline deadline);

// Sends all `size` bytes of data (see the result codes above); with a
// deadline the whole send must end before it, however slowly the peer
// takes the bytes (past it: -1, a time-out).
int socket_send_all(int fd, const void* data, size_t size, size_t piece, Deadline deadline = kNoDeadline);
// Sends all bytes of the `count` parts (at most kMaxSendParts), in order,
// with one gathered send (sendmsg), continued where a send stopped short
// (see the result codes above).
constexpr int kMaxSendParts = 8;
int socket_send_parts(int fd, const iovec* parts, int count);
// Receives exactly `size` bytes into data before the deadline (see the
// result codes above).
int socket_recv_exact(int fd, void* data, size_t size, size_t piece, Deadline deadline = kNoDeadline);

// Sets both the receive and the send time-out to `milliseconds` (0: wait
// without limit). 1 on success, 0 on failure.
int socket_set_timeouts(int fd, int32_t milliseconds);

// Shuts down the sending direction, so that the peer reads the end of the
// stream while this side can still receive. 1 on success, 0 on failure.
int socket_shutdown_send(int fd);

// Ends the sending direction of a connection whose peer may still be
// sending, then reads and drops what arrives until the peer closes, at most
// max_bytes in all and no later than the deadline. Closing a socket with unread input resets the
// connection, and a reset can destroy data the peer has not read yet (the
// reply to a request the server stopped reading).
void socket_drain_before_close(int fd, size_t max_bytes, Deadline deadline);

// ---- Text dialogues over a connection ----
// The one set of routines for a text dialogue with a TCP service: the SMTP
// delivery and the template socket tags both talk through them. The socket's
// send and receive time-outs (socket_set_timeouts; tcp_connect sets them)
// bound every call, so none waits for ever. Nothing here logs: the caller
// logs what it sends and receives.

// Sends every byte of text up to its NUL, as often as send needs. 1 when
// all went out; 0 when a send failed (time-out, reset, closed connection)
// or the deadline passed first.
int socket_send_text(int fd, const char* text, Deadline deadline = kNoDeadline);
// Sends exactly count bytes the same way. 1 or 0.
int socket_send_bytes(int fd, const void* bytes, size_t count, Deadline deadline = kNoDeadline);
// One receive of at most size - 1 bytes, terminated with a NUL after what
// arrived; a closed connection stores "". With size below 2 it stores ""
// (when there is room) without receiving. 1 on success, 0 when the receive
// failed (a time-out included).
int socket_receive_text(int fd, char* buffer, size_t size);
// One receive of at most size bytes: the count, 0 when the peer closed, -1
// when the receive failed (a time-out included).
long socket_receive_some(int fd, void* buffer, size_t size);
// The same before a deadline: what has arrived is taken at once, and the
// wait for input comes only when nothing has. Past the deadline -1
// (ETIMEDOUT).
long socket_receive_within(int fd, void* buffer, size_t size, Deadline deadline);
// Waits at most milliseconds for input (or the peer's close) on fd. 1
// ready, 0 the time ran out, -1 failure.
int socket_wait_readable(int fd, int32_t milliseconds);
// Whether the peer has closed the connection or it was reset, seen at once
// without receiving, sending or waiting (one poll): true once the peer's
// end of the stream has arrived (a close, or a shutdown of its sending
// side), whatever input still waits unread before it, and after a reset or
// another error of the connection. False while the peer's side is open, and
// when it cannot tell (fd not open).
bool socket_peer_closed(int fd);
// A connected pair of Unix domain stream sockets. 1 on success, 0 on failure.
int socket_pair(Socket& a, Socket& b);

// Connects to the Unix domain stream socket at path. 1 on success (out holds
// the connected socket), 0 on failure (also for a path too long for a socket
// address).
int socket_connect_unix(const char* path, Socket& out);

// Connects to host (a name or a dotted address, resolved with getaddrinfo)
// and port over TCP, trying each address in turn. 1 on success, 0 on failure.
int socket_connect_tcp(const char* host, int port, Socket& out);

}  // namespace zrn
