// The steady clock: milliseconds for measuring how long something took.
//
// Only differences of two readings mean anything; the origin is unspecified
// and the clock never goes back.
#pragma once

#include <cstdint>

namespace zrn {

// Milliseconds of the steady clock.
int64_t now_ms();

}  // namespace zrn
