// The host's name and IPv4 address.
//
// host_ip_address finds the dotted IPv4 address of a host: for the local
// host (an empty name) the first IPv4 address of an interface that is up and
// not a loopback one, falling back to the name look-up (a Linux host name
// usually resolves to 127.0.1.1); for any other name the first IPv4 address
// the look-up gives.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

constexpr int32_t kHostNameSize = 100;   // a host name buffer
constexpr int32_t kDottedSize = 16;      // "255.255.255.255" with its NUL

// host_name: a buffer of name_size bytes; when it holds "", the local host's
// name is fetched into it. result: kDottedSize bytes at least. 1 with the
// dotted address in result, 0 when none was found (result then "").
int host_ip_address(char* host_name, int32_t name_size, char* result, int32_t result_size);

// The local host's name, at most kHostNameSize - 1 bytes ("localhost" when
// it cannot be had).
std::string local_host_name();

}  // namespace zrn
