// Test support: a connected loopback TCP pair, the TCP counterpart of
// socket_pair for tests that run over both transports.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket.h"

namespace zrn::testing_support {

// Connects client to a listener of its own on 127.0.0.1 (any free port) and
// accepts the connection as server. 1 on success, 0 on failure.
inline int tcp_loopback_pair(Socket& client, Socket& server) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.is_open()) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) return 0;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (::listen(listener.fd(), 1) != 0) return 0;
  if (!socket_connect_tcp("127.0.0.1", ntohs(address.sin_port), client)) return 0;
  server.reset(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  return server.is_open() ? 1 : 0;
}

}  // namespace zrn::testing_support
