#include "platform/listener_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/listener.h"
#include "platform/socket.h"

namespace zrn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on a free port of the loopback address.
struct Port {
  Socket listener;
  int port = 0;
  Port() {
    ListenFailure failure;
    EXPECT_EQ(listen_tcp(0, 20000, listener, &failure), 1);
    port = socket_local_port(listener.fd());
  }
  void connect_client(Socket& client) { ASSERT_EQ(socket_connect_tcp("127.0.0.1", port, client), 1); }
};

// A listener thread's wait at the gate, run apart so that the test can see
// whether it returned.
std::future<GateWait> wait_apart(ListenerGate& gate, int fd, bool pausable) {
  return std::async(std::launch::async, [&gate, fd, pausable] { return gate.wait_at_gate(fd, pausable); });
}

// Pause holds a pausable listener with a client pending until resume; a
// listener that is not pausable passes the paused gate. Pausing twice and
// resuming twice change nothing more.
TEST(ListenerGate, PauseHoldsOnlyPausableListenersUntilResume) {
  ListenerGate gate;
  Port requests, presets;
  gate.pause();
  gate.pause();
  EXPECT_TRUE(gate.paused());
  auto held = wait_apart(gate, requests.listener.fd(), true);
  Socket client, preset_client;
  requests.connect_client(client);
  presets.connect_client(preset_client);
  EXPECT_EQ(gate.wait_at_gate(presets.listener.fd(), false), GateWait::kPending);
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout);

  gate.resume();
  gate.resume();
  ASSERT_EQ(held.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(held.get(), GateWait::kPending);
  EXPECT_FALSE(gate.paused());
}

// Stop ends every wait: one for a client that never comes, and a paused
// one; later waits end at once, and resume does not open a stopped gate.
TEST(ListenerGate, StopEndsWaitingAndPausedListeners) {
  ListenerGate gate;
  Port idle, paused;
  auto waiting = wait_apart(gate, idle.listener.fd(), false);
  gate.pause();
  auto held = wait_apart(gate, paused.listener.fd(), true);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  gate.stop();
  ASSERT_EQ(waiting.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(held.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), GateWait::kStopped);
  EXPECT_EQ(held.get(), GateWait::kStopped);
  gate.resume();
  Socket client;
  idle.connect_client(client);
  EXPECT_EQ(gate.wait_at_gate(idle.listener.fd(), true), GateWait::kStopped);
  EXPECT_TRUE(gate.stopped());
}

// The stopper waits until every listener that entered has left, up to its
// deadline.
TEST(ListenerGate, WaitUntilLeftCountsTheListeners) {
  ListenerGate gate;
  EXPECT_TRUE(gate.wait_until_left(Clock::now()));
  gate.enter();
  gate.enter();
  gate.leave();
  EXPECT_FALSE(gate.wait_until_left(Clock::now() + 50ms));
  std::thread last([&] {
    std::this_thread::sleep_for(50ms);
    gate.leave();
  });
  EXPECT_TRUE(gate.wait_until_left(Clock::now() + 120s));
  last.join();
}

}  // namespace
}  // namespace zrn
