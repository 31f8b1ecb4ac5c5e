// A wake-up for one waiting thread, given once.
//
// The waiter makes it (on its stack), puts it where the waker finds it and
// waits on it; the waker writes what it hands over (under its own lock or
// before wake) and then calls wake, which sets the signal for good and
// wakes the waiter. What was written before wake is seen by the waiter
// once a wait returns true. wake touches nothing of the signal after its
// own lock is let go, so the waiter may destroy it as soon as a wait has
// returned true. The signal's lock is held only inside these calls, while
// no other lock is taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zrn {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // True when woken (at once when it already was), false when the
  // milliseconds passed first.
  bool wait_for(int milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return signal_.wait_for(hold, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                            [this] { return woken_; });
  }
  // Returns once woken.
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    signal_.wait(hold, [this] { return woken_; });
  }
  // Wakes the waiter; a second wake does nothing more. The notification is
  // sent with the lock held: once it is let go the waiter may be gone.
  void wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    woken_ = true;
    signal_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool woken_ = false;
};

}  // namespace zrn
