// Outgoing TCP connections.
//
// tcp_connect opens a TCP connection to a dotted address with send and
// receive time-outs, by default the configuration's SocketTimeout; host
// names are not resolved there (platform/host_address.h finds a host's
// address).
#pragma once

#include <cstdint>

namespace zrn {

// Connects a new TCP socket to dotted:port with timeout_ms as its send and
// receive time-out (0: SocketTimeout seconds of the configuration). The
// socket is close-on-exec.
//   1  connected; *socket_fd holds the socket,
//   0  failed after the socket was made (bad address, the broadcast address,
//      refused time-outs, refused or timed-out connect); *socket_fd still
//      holds the socket, which the caller closes,
//  -1  no socket could be made (*socket_fd is -1).
int tcp_connect(const char* dotted, int32_t port, int* socket_fd, int32_t timeout_ms);

}  // namespace zrn
