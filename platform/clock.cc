/*
 * Reads the monotonic clock in milliseconds; the coarse reading falls back to now_ms when its
 * clock cannot be read.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace zrn {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t now_coarse_ms() {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return now_ms();
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace zrn
