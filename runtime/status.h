// The status counters: the connected-user count and the status title.
//
// The count (connections on the local socket and the request port; the
// preset port is not counted) is kept under "mutex2" and shown in the status
// title "Zarnex Current No. of Users: %d" ("Zarnex Idle" before the first
// connection). The status interface reads the title with copy_status_title
// after the title observer told it of a change. The title follows the count
// at once when it goes from 0 to 1 and from 1 to 0 (so the title shown when
// the server falls idle is always true), and for other changes at most once
// every kTitleIntervalMs: a change within that time is pending, and the
// status interface shows it when it is due (show_pending_title).
#pragma once

#include <cstdint>

namespace zrn {

constexpr int32_t kStatusTitleSize = 108;
constexpr int32_t kTitleIntervalMs = 1000;  // between two shown counts, but 0<->1
constexpr const char* kIdleTitle = "Zarnex Idle";

// The connected-user count: changed by one under "mutex2", which also sets
// the status title; read under "mutex2".
void user_count_increment();
void user_count_decrement();
int32_t get_user_count();

// Copies the status title into buffer (at most size - 1 characters).
void copy_status_title(char* buffer, int32_t size);
// Called after every title change and when a change becomes pending (at
// most once per interval), with "mutex2" held: it must return at
// once and take no lock (the status interface writes a byte to its wake-up
// pipe). Null: nobody is told.
using TitleObserver = void (*)();
void set_title_observer(TitleObserver observer);
// Shows a pending count when it is due. The milliseconds until a pending
// count is due, or -1 when none is pending (any more).
int32_t show_pending_title();
// Whether the count is shown at all (on unless turned off: a service has
// no title). Off, the count is still kept; the title stays as it was.
void set_status_title_enabled(bool enabled);

}  // namespace zrn
