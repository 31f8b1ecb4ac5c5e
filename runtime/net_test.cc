/*
 * Runs tcp_connect against the loopback interface and with arguments it must refuse. The tests
 * that need a port listen on port 0, so that the system picks one, and read the number back with
 * getsockname. Each descriptor that tcp_connect gives, after a failure too, is handed to a Socket.
 */
#include "runtime/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/listener.h"
#include "platform/socket.h"

namespace zrn {
namespace {

TEST(TcpConnect, ConnectsToALocalListener) {
  Socket listener;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(0, 5000, listener, &failure), 1);
  struct sockaddr_in bound {};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
  int fd = -1;
  ASSERT_EQ(tcp_connect("127.0.0.1", ntohs(bound.sin_port), &fd, 2000), 1);
  Socket owned(fd);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct timeval tv {};
  // getsockname used len for its own result, so it is set again for the timeval.
  len = sizeof tv;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  // The 2000 ms passed above come back as 2 whole seconds.
  EXPECT_EQ(tv.tv_sec, 2);
}

TEST(TcpConnect, FailuresLeaveTheSocketToTheCaller) {
  const struct {
    const char* address;
    int32_t port;
  } cases[] = {
      {"localhost", 80},             // host names are not resolved
      {"255.255.255.255", 80},       // the broadcast address
      {"1.2.3.4.5", 80},
      {"127.0.0.1", 70000},
  };
  // Each case returns before connect is called, so no traffic is sent.
  for (const auto& c : cases) {
    int fd = -1;
    EXPECT_EQ(tcp_connect(c.address, c.port, &fd, 1000), 0) << c.address;
    // A descriptor of 0 or more shows the socket was left open for the caller, unlike the -1
    // result.
    EXPECT_GE(fd, 0) << c.address;
    Socket owned(fd);
  }
}

TEST(TcpConnect, RefusedConnection) {
  // A port that was just free: bind, read the number, close.
  Socket probe;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(0, 1000, probe, &failure), 1);
  struct sockaddr_in bound {};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
  // Closed before connecting, or the listener would still take the connection.
  probe.close();
  int fd = -1;
  EXPECT_EQ(tcp_connect("127.0.0.1", ntohs(bound.sin_port), &fd, 1000), 0);
  Socket owned(fd);
}

}  // namespace
}  // namespace zrn
