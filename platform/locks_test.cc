#include "platform/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace zrn {
namespace {

TEST(Locks, CreatedAndNamed) {
  EXPECT_EQ(create_server_mutexes(), 1);
  EXPECT_STREQ(lock_name(LockId::kUserCount), "mutex2");
  EXPECT_STREQ(lock_name(LockId::kRandom), "mutex7");
}

TEST(Locks, RecursiveForTheSameThread) {
  LockGuard outer(LockId::kFile);
  LockGuard inner(LockId::kFile);  // the spool-name search relies on this
  SUCCEED();
}

TEST(Locks, HeldByThisThreadOnlyWhileAGuardHoldsIt) {
  EXPECT_EQ(lock_held_by_this_thread(LockId::kConfig), 0);
  {
    LockGuard outer(LockId::kConfig);
    {
      LockGuard inner(LockId::kConfig);
    }
    EXPECT_EQ(lock_held_by_this_thread(LockId::kConfig), 1);
    EXPECT_EQ(lock_held_by_this_thread(LockId::kFile), 0);
    int other_thread_sees = -1;
    std::thread([&] { other_thread_sees = lock_held_by_this_thread(LockId::kConfig); }).join();
    EXPECT_EQ(other_thread_sees, 0);
  }
  EXPECT_EQ(lock_held_by_this_thread(LockId::kConfig), 0);
}

TEST(Locks, ExcludeOtherThreads) {
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        LockGuard hold(LockId::kPreset);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
}

// A waiter gives the lock up while it waits: the other thread takes it to
// make the change, and wakes that waiter after letting the lock go.
TEST(Locks, WaitReleasesTheLockUntilWoken) {
  bool ready = false;
  LockWaiter* waiting = nullptr;
  std::atomic<bool> queued{false};
  int held_after = 0;
  std::thread waiter([&] {
    LockGuard hold(LockId::kPoolTable);
    LockWaiter me(LockId::kPoolTable);
    waiting = &me;
    queued = true;
    while (!ready) me.wait(20000);
    me.settle();  // the wake may still be on its way
    held_after = lock_held_by_this_thread(LockId::kPoolTable);
  });
  while (!queued) std::this_thread::yield();
  LockWaiter* chosen = nullptr;
  {
    LockGuard hold(LockId::kPoolTable);
    ready = true;
    chosen = std::exchange(waiting, nullptr);
  }
  chosen->wake();
  waiter.join();
  EXPECT_EQ(held_after, 1);
  LockGuard hold(LockId::kPoolTable);
  LockWaiter idle(LockId::kPoolTable);
  EXPECT_EQ(idle.wait(1), 0);  // nobody wakes it: the wait ends by its time
  LockWaiter alone(LockId::kPoolTable);
  alone.wake();
  EXPECT_EQ(alone.wait(20000), 1);  // a wake before the wait is not lost
  EXPECT_EQ(alone.wait(20000), 1);  // and the waiter stays woken
  alone.settle();
  EXPECT_EQ(lock_held_by_this_thread(LockId::kPoolTable), 1);
}

}  // namespace
}  // namespace zrn
