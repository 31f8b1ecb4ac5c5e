/*
 * Holds and ends listener threads with one mutex, one condition variable and an eventfd. The
 * condition variable wakes threads waiting in pass or wait_until_left; the eventfd wakes those
 * inside poll, which a condition variable cannot reach. stop sets its flag before it writes to the
 * eventfd, so a thread woken that way finds stopped_ true.
 */
#include "platform/listener_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zrn {

ListenerGate::ListenerGate() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ListenerGate::~ListenerGate() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ListenerGate::pause() {
  std::lock_guard<std::mutex> hold(mutex_);
  paused_ = true;
}

void ListenerGate::resume() {
  std::lock_guard<std::mutex> hold(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void ListenerGate::stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (wake_fd_ >= 0) {
    // Nothing reads the counter back, so this one write serves every later poll too.
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
  changed_.notify_all();
}

bool ListenerGate::paused() {
  std::lock_guard<std::mutex> hold(mutex_);
  return paused_;
}

bool ListenerGate::stopped() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopped_;
}

bool ListenerGate::pass(bool pausable) {
  std::unique_lock<std::mutex> hold(mutex_);
  // stopped_ belongs in the condition: without it a paused listener would sleep on through a stop.
  if (pausable) changed_.wait(hold, [this] { return !paused_ || stopped_; });
  return !stopped_;
}

GateWait ListenerGate::wait_at_gate(int listener, bool pausable) {
  if (!pass(pausable)) return GateWait::kStopped;
  pollfd fds[2] = {{listener, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int ready;
  do {
    // The mutex is not held here, so pause, resume and stop can go ahead during the wait.
    ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return stopped() ? GateWait::kStopped : GateWait::kFailed;
  // A pause that came while this listener waited holds the client in the
  // queue; a stop ends the wait whether or not a client is pending.
  if (!pass(pausable)) return GateWait::kStopped;
  return (fds[0].revents & POLLIN) ? GateWait::kPending : GateWait::kFailed;
}

void ListenerGate::enter() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++listeners_;
}

void ListenerGate::leave() {
  std::lock_guard<std::mutex> hold(mutex_);
  --listeners_;
  // pass waits on the same condition variable, so waking a single thread could miss the stopper.
  changed_.notify_all();
}

bool ListenerGate::wait_until_left(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_until(hold, deadline, [this] { return listeners_ == 0; });
}

}  // namespace zrn
