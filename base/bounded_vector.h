// BoundedVector: a list of at most Limit items whose storage grows with
// what it holds, for the tables whose size the language limits (a request's
// submitted variables, cookies and uploads, proto/request.h).
//
// An empty list holds no storage, so a request that brought nothing costs
// no allocation; the storage grows in doubling steps up to the limit and
// never beyond it. Items are addressed by index, as in a fixed table of
// Limit entries: reading an entry past the items stored gives an empty
// (default) item, and writing entry i through slot(i) first fills every
// entry before it with empty items. Growth never throws: slot gives null
// when the index is outside the limit or memory runs out, and the list is
// then unchanged.
//
// A list belongs to its owner's thread; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace zrn {

template <typename T, int32_t Limit>
class BoundedVector {
  static_assert(Limit > 0, "a bounded vector holds at least one item");

 public:
  static constexpr int32_t kLimit = Limit;

  BoundedVector() = default;
  BoundedVector(BoundedVector&&) noexcept = default;
  BoundedVector& operator=(BoundedVector&&) noexcept = default;
  // A copy holds copies of the items (none when memory runs out).
  BoundedVector(const BoundedVector& other) { copy_from(other); }
  BoundedVector& operator=(const BoundedVector& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }

  // The items stored: one past the highest entry written through slot.
  int32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Entry i; an empty item when i is at or past size() (also past the
  // limit, or negative).
  const T& operator[](int32_t i) const {
    if (i < 0 || i >= size_) return empty_item();
    return items_[i];
  }

  // Stored entry i for writing in place (0 <= i < size()).
  T& stored(int32_t i) { return items_[i]; }

  // Entry i for writing, the list grown to i + 1 items when it held fewer.
  // Null when i is negative or at the limit or beyond, or when memory runs
  // out.
  T* slot(int32_t i) {
    if (i < 0 || i >= Limit) return nullptr;
    if (i >= capacity_ && !grow(i + 1)) return nullptr;
    if (i >= size_) size_ = i + 1;
    return &items_[i];
  }

  // Frees every item and the storage.
  void clear() {
    items_.reset();
    size_ = 0;
    capacity_ = 0;
  }

  const T* begin() const { return items_.get(); }
  const T* end() const { return items_.get() + size_; }

 private:
  static const T& empty_item() {
    static const T empty{};
    return empty;
  }

  void copy_from(const BoundedVector& other) {
    if (other.size_ == 0 || !grow(other.size_)) return;
    for (int32_t k = 0; k < other.size_; ++k) items_[k] = other.items_[k];
    size_ = other.size_;
  }

  // Room for at least needed items (needed <= Limit); the held items move.
  bool grow(int32_t needed) {
    int32_t capacity = capacity_ < 4 ? 4 : capacity_ * 2;
    if (capacity < needed) capacity = needed;
    if (capacity > Limit) capacity = Limit;
    std::unique_ptr<T[]> items(new (std::nothrow) T[static_cast<size_t>(capacity)]);
    if (!items) return false;
    for (int32_t k = 0; k < size_; ++k) items[k] = std::move(items_[k]);
    items_ = std::move(items);
    capacity_ = capacity;
    return true;
  }

  std::unique_ptr<T[]> items_;  // capacity_ items; those from size_ on are empty
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace zrn
