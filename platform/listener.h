// Listening sockets: the local request socket (a Unix domain stream socket
// that stands for the named pipe) and the TCP request and preset ports.
//
// Every socket made here is close-on-exec. Listening sockets do not block:
// a listener waits for a client at its gate (platform/listener_gate.h), and
// accept_connection takes it (or fails at once when none is pending); the
// connected sockets it gives block as usual. A TCP listener listens on every
// IPv4 address with SO_REUSEADDR and the given send and receive time-outs,
// which its accepted sockets carry too. The local socket file is made
// readable and writable by everyone (mode 0666); a stale socket file left
// by an ended server is removed first, while one that a live server still
// answers on is left alone. The server that made the file removes it when
// it stops (remove_socket_file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace zrn {

// Pending connections on a TCP port. When this queue is full, Linux does not
// refuse a new connection: it lets the client finish connecting and send its
// request, then resets it. A burst of front ends would lose requests with a
// queue of 10, so the ports take as many as the system allows.
constexpr int kListenBacklog = 4096;
constexpr int kPeerAddressSize = 46;    // an IPv4 or IPv6 address as text, with its NUL

// The step at which opening a TCP listener failed.
enum class ListenFailure : int {
  kNone = 0,
  kCreate,          // no socket could be made
  kSendTimeout,     // the send time-out was refused
  kReceiveTimeout,  // the receive time-out was refused
  kBind,            // the port is in use or the bind was refused
  kListen,          // listen() failed
};

// Opens a TCP socket listening on `port` of every IPv4 address. 1 on
// success (out holds the socket); 0 on failure, with the step in *failure
// and the reason in errno.
int listen_tcp(int port, int32_t timeout_ms, Socket& out, ListenFailure* failure);

// Opens the local request socket at `path`. 1 on success; 0 on failure (a
// path too long for a socket address, a file in the way that is no socket,
// or a failed bind or listen); -1 when a live server already listens there
// (the file is left alone).
int listen_unix(const char* path, Socket& out);

// The file of a local request socket as it was made: its path and its
// identity (device and inode), so that only that very file is removed.
struct SocketFile {
  std::string path;  // "": none made
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The socket file at path as it is now; an empty path when none is there.
SocketFile socket_file_at(const char* path);

// Removes the socket file when the path still holds that very file (not a
// socket file that another server made there since). 1 removed, 0 not.
int remove_socket_file(const SocketFile& file);

// The local port a TCP socket is bound to; -1 when it cannot be told.
int socket_local_port(int fd);

// Result of accept_connection.
enum class AcceptResult : int {
  kAccepted = 1,
  kFailed = 0,        // this connection failed; the next accept may work
  kNoResources = -1,  // out of descriptors or memory; pause before retrying
};

// Accepts one connection on `listener`. On kAccepted out holds the
// connected socket (close-on-exec) and peer its address as text ("" for a
// local socket); peer must hold kPeerAddressSize bytes.
AcceptResult accept_connection(int listener, Socket& out, char* peer);

}  // namespace zrn
