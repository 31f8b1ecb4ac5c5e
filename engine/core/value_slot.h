// Buffers for evaluation steps and statement texts, reused by each thread.
//
// A ThreadBuffer<Size> is one buffer of Size bytes for as long as it lives.
// It is taken from the calling thread's free buffers of that size and given
// back to them when it ends, so evaluating an expression (or building a
// statement's text) again and again allocates nothing once the thread has
// as many buffers as its deepest step held at once. A thread keeps at most
// kKeptValueSlots free buffers of each size (the others are freed when they
// are given back) and frees them when it ends. Buffers are never shared
// between threads, and the contents of a new one are undefined.
//
// The sizes in use are the limits of engine/core/limits.h: ValueSlot holds
// one value, SqlTextSlot one statement's text, LevelTextSlot the rendered
// text of a print level.
#pragma once

#include <cstdint>

#include "engine/core/limits.h"

namespace zrn {

constexpr int32_t kKeptValueSlots = 8;

template <int32_t Size>
class ThreadBuffer {
 public:
  ThreadBuffer();
  ~ThreadBuffer();
  ThreadBuffer(const ThreadBuffer&) = delete;
  ThreadBuffer& operator=(const ThreadBuffer&) = delete;

  // The buffer, or null when memory ran out.
  char* get() const { return buffer_; }

 private:
  char* buffer_;
};

using ValueSlot = ThreadBuffer<kValueBufferSize>;
using SqlTextSlot = ThreadBuffer<kSqlTextSize>;
using LevelTextSlot = ThreadBuffer<kLevelRenderSize>;

}  // namespace zrn
