// Preset variables: a trusted peer registers, on the preset port, a variable
// name and value for a client's remote address; every request from that
// address received afterwards gets the variable as if it had submitted it.
//
// The registrations form one list for the whole run, in registration order,
// guarded by "mutex4". An address and name pair (both compared ignoring
// case) occurs once; registering it again replaces its value. Nothing is
// ever removed. The list is bounded: at most kMaxPresetVariables entries, and
// texts of at most the lengths below; a registration beyond either bound is
// refused whole (never cut) with a log line.
//
// Preset protocol (peer to server, one registration per connection): three
// packets, the remote address, the variable name and the value. The server
// answers nothing and closes the connection.
#pragma once

#include <cstdint>

#include "host/request.h"

namespace zrn {

constexpr int32_t kMaxPresetVariables = 1024;
constexpr int32_t kMaxPresetAddressChars = 255;
constexpr int32_t kMaxPresetNameChars = 1023;
constexpr int32_t kMaxPresetValueChars = 8191;

// Reads one registration (three packets) from a connected socket and
// registers it. 1 when the three packets arrived; 0 when a receive failed
// (nothing is registered then).
int read_preset_variable(int socket);

// Registers the triple. 1 when it was added or replaced an earlier value;
// 0 when it was refused (a list that is full, a text too long, no memory).
int preset_variable_put(const char* address, const char* name, const char* value);

// Merges every preset registered for remote_address into the request's
// submitted variables: a submitted variable of the same name (the first one)
// takes the preset value in its place; otherwise the variable is appended
// after the submitted ones, as a form variable. 1 when all were merged (also
// when there is no address or nothing to merge); 0 when a 513th variable
// would be needed or memory ran out (the request then fails).
int apply_preset_variables(const char* remote_address, Request& r);

// The number of registrations held, and emptying the list. The server never
// empties it; tests start from an empty list.
int32_t preset_variable_count();
void preset_list_clear();

}  // namespace zrn
