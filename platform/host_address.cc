/*
 * Finds a host's IPv4 address as dotted text by two routes: a walk over the machine's interfaces
 * and a name look-up. host_ip_address fetches the local name when it is given an empty one, tries
 * the interfaces in that case only, and uses the look-up for a given name or as the fallback. Both
 * helpers report success only once inet_ntop has written the text.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zrn {
namespace {

// The first IPv4 address of an interface that is up and not a loopback one.
bool first_interface_address(char* result, int32_t size) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    // An interface may have a null ifa_addr, so that test must come before the family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    found = ::inet_ntop(AF_INET, &sin->sin_addr, result, static_cast<socklen_t>(size)) != nullptr;
  }
  ::freeifaddrs(list);
  return found;
}

// The first IPv4 address the name look-up gives for name.
bool lookup_address(const char* name, char* result, int32_t size) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const auto* sin = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
  bool ok = ::inet_ntop(AF_INET, &sin->sin_addr, result, static_cast<socklen_t>(size)) != nullptr;
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

int host_ip_address(char* host_name, int32_t name_size, char* result, int32_t result_size) {
  if (result == nullptr || result_size < kDottedSize || host_name == nullptr || name_size <= 0) return 0;
  result[0] = '\0';
  // Taken before gethostname fills the buffer: afterwards a fetched name looks just like a given
  // one.
  bool local = host_name[0] == '\0';
  if (local) {
    if (::gethostname(host_name, static_cast<size_t>(name_size)) != 0) {
      host_name[0] = '\0';
      return 0;
    }
    // gethostname may leave a name that it cut short without its NUL.
    host_name[name_size - 1] = '\0';
    if (first_interface_address(result, result_size)) return 1;
  }
  if (lookup_address(host_name, result, result_size)) return 1;
  result[0] = '\0';
  return 0;
}

std::string local_host_name() {
  char name[kHostNameSize];
  if (::gethostname(name, sizeof name) != 0 || name[0] == '\0') return "localhost";
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace zrn
