// The status counters: the connected-user count and the status title.
//
// The count (connections on the local socket and the request port; the
// preset port is not counted) is kept under "mutex2" and shown in the status
// title "Zarnex Current No. of Users: %d" ("Zarnex Idle" before the first
// connection). The status interface reads the title with copy_status_title
// after the title observer told it of a change.
#pragma once

#include <cstdint>

namespace zrn {

constexpr int32_t kStatusTitleSize = 108;
constexpr const char* kIdleTitle = "Zarnex Idle";

// The connected-user count: changed by one under "mutex2", which also sets
// the status title; read under "mutex2".
void user_count_increment();
void user_count_decrement();
int32_t get_user_count();

// Copies the status title into buffer (at most size - 1 characters).
void copy_status_title(char* buffer, int32_t size);
// Called after every title change, with "mutex2" held: it must return at
// once and take no lock (the status interface writes a byte to its wake-up
// pipe). Null: nobody is told.
using TitleObserver = void (*)();
void set_title_observer(TitleObserver observer);

}  // namespace zrn
