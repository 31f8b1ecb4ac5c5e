// The gate that listener threads pass before they take a connection: it
// holds them for a pause and ends them for a stop.
//
// A listener waits with wait_at_gate, which returns once a connection is
// pending and the gate lets it through. While the gate is paused, a
// pausable listener waits in the gate before and after its wait for a
// client, holding no lock of the server: clients that connect meanwhile
// wait in the listen queue and are taken after resume. Listeners that are
// not pausable pass a paused gate. A stop ends every listener's wait
// (a wake-up descriptor that stays readable from then on), also a paused
// one's; a stopped gate never opens again.
//
// Listeners register with enter and leave, so that the stopper can wait
// until every listener has closed its socket. Every member may be called
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zrn {

// Result of wait_at_gate.
enum class GateWait : int {
  kPending = 1,  // a connection is pending and may be taken
  kFailed = 0,   // the wait itself failed; pause briefly and try again
  kStopped = -1, // the gate was stopped: close the socket and leave
};

class ListenerGate {
 public:
  ListenerGate();
  ~ListenerGate();
  ListenerGate(const ListenerGate&) = delete;
  ListenerGate& operator=(const ListenerGate&) = delete;

  // Pausing a paused gate, or resuming an open one, changes nothing.
  void pause();
  void resume();
  // Ends the wait of every listener, now and later.
  void stop();
  bool paused();
  bool stopped();

  // Waits until a connection is pending on listener and the gate lets it
  // through (see above).
  GateWait wait_at_gate(int listener, bool pausable);

  // A listener thread begins and ends; wait_until_left waits until every
  // one that began has ended, up to the deadline. True when they have.
  void enter();
  void leave();
  bool wait_until_left(std::chrono::steady_clock::time_point deadline);

 private:
  // Waits while paused (for a pausable listener); false once stopped.
  bool pass(bool pausable);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopped_ = false;
  int32_t listeners_ = 0;
  int wake_fd_ = -1;  // readable once stopped
};

}  // namespace zrn
