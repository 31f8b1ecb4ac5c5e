// Preset variables: a trusted peer registers, on the preset port, a variable
// name and value for a client's remote address; every request from that
// address received afterwards gets the variable as if it had submitted it.
// The registrations are kept in the preset list (runtime/preset_list.h);
// the receiver merges them into each request (apply_preset_variables of
// proto/receive.h).
//
// Preset protocol (peer to server, one registration per connection): three
// packets, the remote address, the variable name and the value. The server
// answers nothing and closes the connection.
#pragma once

#include <cstdint>

#include "runtime/preset_list.h"

namespace zrn {

// Reads one registration (three packets) from a connected socket and
// registers it. 1 when the three packets arrived; 0 when a receive failed
// (nothing is registered then).
int read_preset_variable(int socket);

}  // namespace zrn
