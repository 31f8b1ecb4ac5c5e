#include "engine/core/value_slot.h"

#include <memory>
#include <new>

namespace zrn {
namespace {

// The calling thread's free buffers (a fixed array: taking and giving back
// never allocates).
struct FreeSlots {
  std::unique_ptr<char[]> kept[kKeptValueSlots];
  int32_t count = 0;
};

FreeSlots& free_slots() {
  thread_local FreeSlots slots;
  return slots;
}

}  // namespace

ValueSlot::ValueSlot() {
  FreeSlots& slots = free_slots();
  buffer_ = slots.count > 0 ? slots.kept[--slots.count].release() : new (std::nothrow) char[kValueBufferSize];
}

ValueSlot::~ValueSlot() {
  if (buffer_ == nullptr) return;
  FreeSlots& slots = free_slots();
  if (slots.count < kKeptValueSlots) {
    slots.kept[slots.count++].reset(buffer_);
  } else {
    delete[] buffer_;
  }
}

}  // namespace zrn
