/*
 * Runs host_ip_address against the machine's own network setup, so what is expected of the local
 * address depends on the interfaces found there. The named cases cover a success, a failed look-up
 * and a result buffer one byte short.
 */
#include "platform/host_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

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
  // A line that is neither the heading nor lo's shows a route through another interface.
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

}  // namespace
}  // namespace zrn
