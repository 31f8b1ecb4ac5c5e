#include "engine/core/value_slot.h"

#include <memory>
#include <new>

namespace zrn {
namespace {

// The calling thread's free buffers of one size (a fixed array: taking and
// giving back never allocates).
template <int32_t Size>
struct FreeBuffers {
  std::unique_ptr<char[]> kept[kKeptValueSlots];
  int32_t count = 0;
};

template <int32_t Size>
FreeBuffers<Size>& free_buffers() {
  thread_local FreeBuffers<Size> buffers;
  return buffers;
}

}  // namespace

template <int32_t Size>
ThreadBuffer<Size>::ThreadBuffer() {
  FreeBuffers<Size>& free = free_buffers<Size>();
  buffer_ = free.count > 0 ? free.kept[--free.count].release() : new (std::nothrow) char[Size];
}

template <int32_t Size>
ThreadBuffer<Size>::~ThreadBuffer() {
  if (buffer_ == nullptr) return;
  FreeBuffers<Size>& free = free_buffers<Size>();
  if (free.count < kKeptValueSlots) {
    free.kept[free.count++].reset(buffer_);
  } else {
    delete[] buffer_;
  }
}

template class ThreadBuffer<kValueBufferSize>;
template class ThreadBuffer<kSqlTextSize>;
template class ThreadBuffer<kLevelRenderSize>;

}  // namespace zrn
