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
#pragma once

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

// Sends all `size` bytes of data (see the result codes above).
int socket_send_all(int fd, const void* data, size_t size, size_t piece);
// Receives exactly `size` bytes into data (see the result codes above).
int socket_recv_exact(int fd, void* data, size_t size, size_t piece);

// Sets both the receive and the send time-out to `milliseconds` (0: wait
// without limit). 1 on success, 0 on failure.
int socket_set_timeouts(int fd, int32_t milliseconds);

// Shuts down the sending direction, so that the peer reads the end of the
// stream while this side can still receive. 1 on success, 0 on failure.
int socket_shutdown_send(int fd);

// Ends the sending direction of a connection whose peer may still be
// sending, then reads and drops what arrives until the peer closes, at most
// max_bytes or max_ms in all. Closing a socket with unread input resets the
// connection, and a reset can destroy data the peer has not read yet (the
// reply to a request the server stopped reading).
void socket_drain_before_close(int fd, size_t max_bytes, int32_t max_ms);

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
