// The C library's random-number generator, as the system's seeded
// sequences know it: a 32-bit linear congruential state (multiplier
// 214,013, increment 2,531,011) of which each draw gives bits 16 to 30, a
// number from 0 to kRandMax. The same seed gives the same sequence.
//
// A generator is a plain value owned by its user: it is not shared, so it
// needs no lock (a state shared between threads is the user's to guard).
//
// Numbers that nobody may guess (temporary names, socket handles) come from
// the system's random source instead: system_random_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrn {

constexpr int32_t kRandMax = 32767;

class LibraryRandom {
 public:
  // srand(seed).
  explicit LibraryRandom(uint32_t seed) : state_(seed) {}
  // rand(): the next number, 0 to kRandMax.
  int32_t next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7fffu);
  }

 private:
  uint32_t state_;
};

// Fills size bytes from the kernel's random source (getrandom), which may be
// used from any thread. false when it gave too few (the bytes are then
// zeros, never partly filled).
bool system_random_bytes(void* out, size_t size);

}  // namespace zrn
