// The steady clock: milliseconds for measuring how long something took.
//
// Only differences of two readings mean anything; the origin is unspecified
// and the clock never goes back.
#pragma once

#include <cstdint>

namespace zrn {

// Milliseconds of the steady clock.
int64_t now_ms();
// The same clock read at a fraction of the cost, as the system last updated
// it: behind now_ms by at most one tick of the system's timer (a few
// milliseconds). For checks made very often against limits of seconds.
int64_t now_coarse_ms();

}  // namespace zrn
