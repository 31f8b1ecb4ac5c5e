// Preset variables: a trusted peer registers, on the preset port, a variable
// name and value for a client's remote address; every request from that
// address received afterwards gets the variable as if it had submitted it.
// The registrations are kept in the preset list (runtime/preset_list.h).
//
// Preset protocol (peer to server, one registration per connection): three
// packets, the remote address, the variable name and the value. The server
// answers nothing and closes the connection.
#pragma once

#include <cstdint>

#include "host/request.h"
#include "runtime/preset_list.h"

namespace zrn {

// Reads one registration (three packets) from a connected socket and
// registers it. 1 when the three packets arrived; 0 when a receive failed
// (nothing is registered then).
int read_preset_variable(int socket);

// Merges every preset registered for remote_address into the request's
// submitted variables: a submitted variable of the same name (the first one)
// takes the preset value in its place; otherwise the variable is appended
// after the submitted ones, as a form variable. 1 when all were merged (also
// when there is no address or nothing to merge); 0 when a 513th variable
// would be needed or memory ran out (the request then fails).
int apply_preset_variables(const char* remote_address, Request& r);

}  // namespace zrn
