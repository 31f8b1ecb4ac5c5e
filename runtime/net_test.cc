#include "runtime/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/listener.h"
#include "platform/socket.h"

namespace zrn {
namespace {

TEST(HostIpAddress, LocalHostGivesANonLoopbackAddressWhenThereIsOne) {
  char name[kHostNameSize] = "";
  char ip[kDottedSize];
  ASSERT_EQ(host_ip_address(name, kHostNameSize, ip, kDottedSize), 1);
  char expected[kHostNameSize];
  ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
  EXPECT_STREQ(name, expected);  // the empty name is filled in
  struct in_addr addr;
  ASSERT_EQ(inet_pton(AF_INET, ip, &addr), 1) << ip;
  // A host with an interface besides the loopback one never answers 127.x.
  std::FILE* routes = std::fopen("/proc/net/route", "r");
  bool has_interface = false;
  char line[256];
  while (routes && std::fgets(line, sizeof line, routes))
    if (std::strncmp(line, "Iface", 5) != 0 && std::strncmp(line, "lo\t", 3) != 0) has_interface = true;
  if (routes) std::fclose(routes);
  if (has_interface) {
    EXPECT_NE((ntohl(addr.s_addr) >> 24), 127u) << ip;
  }
}

TEST(HostIpAddress, NamedHosts) {
  char name[kHostNameSize] = "localhost";
  char ip[kDottedSize];
  ASSERT_EQ(host_ip_address(name, kHostNameSize, ip, kDottedSize), 1);
  EXPECT_STREQ(ip, "127.0.0.1");
  char bad[kHostNameSize] = "no-such-host.invalid";
  EXPECT_EQ(host_ip_address(bad, kHostNameSize, ip, kDottedSize), 0);
  EXPECT_STREQ(ip, "");
  EXPECT_EQ(host_ip_address(name, kHostNameSize, ip, kDottedSize - 1), 0);  // result too small
}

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
  len = sizeof tv;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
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
  for (const auto& c : cases) {
    int fd = -1;
    EXPECT_EQ(tcp_connect(c.address, c.port, &fd, 1000), 0) << c.address;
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
  probe.close();
  int fd = -1;
  EXPECT_EQ(tcp_connect("127.0.0.1", ntohs(bound.sin_port), &fd, 1000), 0);
  Socket owned(fd);
}

}  // namespace
}  // namespace zrn
