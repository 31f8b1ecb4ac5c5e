// Value buffers for evaluation steps, reused by each thread.
//
// A ValueSlot is one buffer of kValueBufferSize bytes (engine/core/limits.h) for as long as it lives.
// It is taken from the calling thread's free buffers and given back to them
// when it ends, so evaluating an expression again and again allocates
// nothing once the thread has as many buffers as its deepest evaluation
// held at once. A thread keeps at most kKeptValueSlots free buffers (the
// others are freed when they are given back) and frees them when it ends.
// Buffers are never shared between threads, and the contents of a new slot
// are undefined.
#pragma once

#include <cstdint>

#include "engine/core/limits.h"

namespace zrn {

constexpr int32_t kKeptValueSlots = 8;

class ValueSlot {
 public:
  ValueSlot();
  ~ValueSlot();
  ValueSlot(const ValueSlot&) = delete;
  ValueSlot& operator=(const ValueSlot&) = delete;

  // The buffer, or null when memory ran out.
  char* get() const { return buffer_; }

 private:
  char* buffer_;
};

}  // namespace zrn
