#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zrn {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int32_t running = 0;
  int32_t done = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --running;
    ++done;
    changed.notify_all();
  }
  void open_now() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool wait_until(int32_t want_running, int32_t want_done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 120s, [&] { return running == want_running && done == want_done; });
  }
};

Gate* g_gate = nullptr;
void gated_job(int) { g_gate->pass(); }

std::atomic<int32_t> g_sum{0};
void add_job(int n) { g_sum += n; }

void throwing_job(int) { throw 1; }

// Waits (up to two minutes: a bound on a hang) for a condition that other
// threads bring about.
template <typename Condition>
bool eventually(Condition condition) {
  for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A listener on a thread of its own: takes a slot (waiting as the pool
// makes it) and runs the job in it.
struct WaitingListener {
  std::atomic<bool> got_slot{false};
  std::thread thread;
  WaitingListener(WorkerPool& pool, PoolJob job)
      : thread([this, &pool, job] {
          WorkerSlot slot = pool.take_slot();
          got_slot = true;
          EXPECT_EQ(pool.run(slot, job), 1);
        }) {}
};

// The bound: with every slot taken by running jobs, a listener's next
// take_slot waits until a job ends; the job that then runs is served.
TEST(WorkerPool, ASlotBeyondTheBoundWaitsForAJobToEnd) {
  Gate gate;
  g_gate = &gate;
  WorkerPool pool(1, 2, 60000);
  for (int i = 0; i < 2; ++i) {
    WorkerSlot slot = pool.take_slot();
    ASSERT_EQ(pool.run(slot, {gated_job, i}), 1);
    EXPECT_FALSE(slot.held());
  }
  ASSERT_TRUE(gate.wait_until(2, 0));
  EXPECT_EQ(pool.slots_taken(), 2);
  EXPECT_EQ(pool.thread_count(), 2);  // one beyond the core, started on demand

  WaitingListener listener(pool, {add_job, 5});
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(listener.got_slot.load());  // nothing is served beyond the bound
  g_sum = 0;
  gate.open_now();
  listener.thread.join();
  EXPECT_TRUE(listener.got_slot.load());
  EXPECT_TRUE(eventually([&] { return g_sum.load() == 5 && pool.slots_taken() == 0; }));
  EXPECT_EQ(pool.thread_count(), 2);  // the queued job went to an idle thread
  g_gate = nullptr;
}

// The core wait: while the core's threads are busy, a slot beyond the core
// waits for one of their jobs to end, and is taken as soon as one does.
TEST(WorkerPool, BeyondTheCoreASlotWaitsForACoreJobToEnd) {
  Gate gate;
  g_gate = &gate;
  WorkerPool pool(1, 4, 60000, start_detached_thread, 600000);  // a wait longer than any test
  WorkerSlot first = pool.take_slot();
  ASSERT_EQ(pool.run(first, {gated_job, 0}), 1);
  ASSERT_TRUE(gate.wait_until(1, 0));

  WaitingListener listener(pool, {add_job, 0});
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(listener.got_slot.load());  // below the bound, yet held for the core
  gate.open_now();
  listener.thread.join();
  EXPECT_TRUE(listener.got_slot.load());
  EXPECT_TRUE(eventually([&] { return pool.slots_taken() == 0; }));
  EXPECT_EQ(pool.thread_count(), 1);  // no thread was started beyond the core
  g_gate = nullptr;
}

// A core wait that runs out (the core's job waits on) takes the slot beyond
// the core, and the slots taken soon after it are taken without a wait (the
// wait is long enough that a busy machine never stretches a slot taken at
// once to its length).
TEST(WorkerPool, ACoreWaitThatRunsOutLetsTheNextSlotsBeyondTheCore) {
  constexpr auto kWait = 5000ms;
  Gate gate;
  g_gate = &gate;
  WorkerPool pool(1, 4, 60000, start_detached_thread, static_cast<int32_t>(kWait.count()));
  WorkerSlot first = pool.take_slot();
  ASSERT_EQ(pool.run(first, {gated_job, 0}), 1);
  ASSERT_TRUE(gate.wait_until(1, 0));

  auto start = std::chrono::steady_clock::now();
  WorkerSlot second = pool.take_slot();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWait);
  ASSERT_EQ(pool.run(second, {gated_job, 1}), 1);
  ASSERT_TRUE(gate.wait_until(2, 0));  // runs beside the core's job

  start = std::chrono::steady_clock::now();
  WorkerSlot third = pool.take_slot();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
  EXPECT_EQ(pool.slots_taken(), 3);
  third.give_back();
  gate.open_now();
  ASSERT_TRUE(gate.wait_until(0, 2));
  EXPECT_TRUE(eventually([&] { return pool.slots_taken() == 0; }));
  g_gate = nullptr;
}

// An orderly stop waits for the running jobs, up to its deadline: a job
// still held at the deadline gives false; once it ended, true at once. A
// listener waiting for a slot beside the stopper still gets the freed one.
TEST(WorkerPool, WaitUntilIdleWaitsForRunningJobsUpToTheDeadline) {
  Gate gate;
  g_gate = &gate;
  WorkerPool pool(1, 1, 60000);
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::steady_clock::now()));  // nothing runs
  WorkerSlot slot = pool.take_slot();
  ASSERT_EQ(pool.run(slot, {gated_job, 0}), 1);
  ASSERT_TRUE(gate.wait_until(1, 0));
  EXPECT_FALSE(pool.wait_until_idle(std::chrono::steady_clock::now() + 100ms));

  std::atomic<bool> got_slot{false};
  std::thread listener([&] {
    WorkerSlot next = pool.take_slot();
    got_slot = true;
  });
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.open_now();
  });
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::steady_clock::now() + 120s));
  listener.join();
  opener.join();
  EXPECT_TRUE(got_slot.load());
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::steady_clock::now()));
  g_gate = nullptr;
}

// A slot taken and not handed to a job (a failed accept) comes back.
TEST(WorkerPool, ASlotNotHandedOverComesBack) {
  WorkerPool pool(0, 1, 60000);
  { WorkerSlot slot = pool.take_slot(); EXPECT_EQ(pool.slots_taken(), 1); }
  EXPECT_EQ(pool.slots_taken(), 0);
  WorkerSlot again = pool.take_slot();
  again.give_back();
  again.give_back();  // a second give-back does nothing
  EXPECT_EQ(pool.slots_taken(), 0);
}

// Idle threads beyond the core end after the idle time; the core stays.
TEST(WorkerPool, IdleThreadsBeyondTheCoreEnd) {
  Gate gate;
  g_gate = &gate;
  WorkerPool pool(2, 8, 50);
  EXPECT_EQ(pool.start_core(), 2);
  EXPECT_EQ(pool.start_core(), 0);
  for (int i = 0; i < 6; ++i) {
    WorkerSlot slot = pool.take_slot();
    ASSERT_EQ(pool.run(slot, {gated_job, i}), 1);
  }
  ASSERT_TRUE(gate.wait_until(6, 0));
  EXPECT_EQ(pool.thread_count(), 6);  // the two core threads took two jobs
  gate.open_now();
  ASSERT_TRUE(gate.wait_until(0, 6));
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 2; }));
  EXPECT_EQ(pool.slots_taken(), 0);
  g_gate = nullptr;
}

int refuse(void (*)(void*), void*) { return 0; }

// A thread that cannot be started leaves the slot with the caller; a job
// that throws ends only itself.
TEST(WorkerPool, FailuresCostOnlyTheirJob) {
  WorkerPool pool(0, 4, 60000, refuse);
  EXPECT_EQ(pool.start_core(), 0);
  WorkerSlot slot = pool.take_slot();
  EXPECT_EQ(pool.run(slot, {add_job, 1}), 0);
  EXPECT_TRUE(slot.held());
  EXPECT_EQ(pool.thread_count(), 0);

  pool.set_thread_starter(nullptr);
  ASSERT_EQ(pool.run(slot, {throwing_job, 0}), 1);
  EXPECT_TRUE(eventually([&] { return pool.slots_taken() == 0; }));
  g_sum = 0;
  WorkerSlot next = pool.take_slot();
  ASSERT_EQ(pool.run(next, {add_job, 7}), 1);
  EXPECT_TRUE(eventually([&] { return g_sum.load() == 7; }));
  EXPECT_EQ(pool.thread_count(), 1);  // the same thread lived on
}

// Many listeners and short jobs at once: every job runs exactly once, the
// bound is never passed, and every slot comes back.
TEST(WorkerPool, ManyListenersUnderLoad) {
  constexpr int kListeners = 6;
  constexpr int kJobsEach = 2000;
  constexpr int32_t kBound = 5;
  static std::atomic<int32_t> running{0};
  static std::atomic<int32_t> most{0};
  static std::atomic<int64_t> total{0};
  running = 0;
  most = 0;
  total = 0;
  auto job = [](int n) {
    int32_t now = ++running;
    for (int32_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    total += n;
    --running;
  };
  {
    WorkerPool pool(2, kBound, 20);
    pool.start_core();
    std::vector<std::thread> listeners;
    for (int l = 0; l < kListeners; ++l) {
      listeners.emplace_back([&pool, job] {
        for (int i = 1; i <= kJobsEach; ++i) {
          WorkerSlot slot = pool.take_slot();
          ASSERT_EQ(pool.run(slot, {job, i}), 1);
        }
      });
    }
    for (std::thread& t : listeners) t.join();
    EXPECT_TRUE(eventually([&] { return pool.slots_taken() == 0; }));
    EXPECT_LE(pool.thread_count(), kBound);
  }  // the destructor ends every thread
  EXPECT_EQ(total.load(), int64_t{kListeners} * kJobsEach * (kJobsEach + 1) / 2);
  EXPECT_LE(most.load(), kBound);
}

}  // namespace
}  // namespace zrn
