// The preset list: variable names and values that a trusted peer registered
// for a client's remote address (the registration and its use by a request
// are in host/preset.h).
//
// The registrations form one list for the whole run, in registration order,
// guarded by "mutex4". An address and name pair (both compared ignoring
// case) occurs once; registering it again replaces its value. Nothing is
// ever removed. The list is bounded: at most kMaxPresetVariables entries, and
// texts of at most the lengths below; a registration beyond either bound is
// refused whole (never cut) with a log line.
#pragma once

#include <cstdint>
#include <functional>

namespace zrn {

constexpr int32_t kMaxPresetVariables = 1024;
constexpr int32_t kMaxPresetAddressChars = 255;
constexpr int32_t kMaxPresetNameChars = 1023;
constexpr int32_t kMaxPresetValueChars = 8191;

// Registers the triple. 1 when it was added or replaced an earlier value;
// 0 when it was refused (a list that is full, a text too long, no memory).
int preset_variable_put(const char* address, const char* name, const char* value);

// Calls visit with the name and value of every registration for address (a
// non-empty address, compared ignoring case), in registration order, while
// "mutex4" is held: visit must take no other lock. Stops at the first visit
// that gives 0 and gives 0 then; 1 otherwise.
int preset_visit(const char* address, const std::function<int(const char* name, const char* value)>& visit);

// The number of registrations held, and emptying the list. The server never
// empties it; tests start from an empty list.
int32_t preset_variable_count();
void preset_list_clear();

}  // namespace zrn
