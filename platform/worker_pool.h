// A pool of worker threads that serve connections, at most a fixed number
// at once.
//
// A listener takes a slot before it accepts a connection (take_slot waits
// while every slot is taken, so further connections wait in the listen
// queue meanwhile), then hands the accepted connection to the pool with
// run, which gives the slot to the job: the slot comes back when the job
// ends. A slot that was not handed over comes back when it is destroyed.
//
// Threads: the pool starts its core threads with start_core and keeps them
// for its life; when a job comes and no thread is idle it starts one more,
// up to the bound. With a core wait, a slot beyond the core waits first,
// up to core_wait_ms, for a running job to end: jobs that end quickly then
// run on as many threads as the core (more would only share the same
// processors, at a cost), the rest waiting in the listen queue, while jobs
// that wait long (a statement, a socket) hold no more than one such wait.
// After a wait that ran out, slots beyond the core are taken at once for
// kCoreWaitRetryMs before the core is waited for again. A thread beyond
// the core that finds no job for idle_ms ends. Jobs run one after another
// on a thread; a job's exception is caught and dropped so that the thread
// lives on. A job goes to the thread that became idle last (its stack and
// caches are warm), woken through its own waiting place: idle threads do
// not queue on one shared condition, and a hand-over wakes no thread but
// the one that takes the job.
//
// wait_until_idle lets an orderly stop wait, up to a deadline, until every
// slot has come back. Destroying the pool waits for running jobs to end and
// then ends every thread; a pool that lives as long as the process is
// simply never destroyed. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wake_signal.h"

namespace zrn {

constexpr int32_t kCoreWaitRetryMs = 1000;  // after a core wait ran out

class WorkerPool;

// A job: a function and the connection it serves.
struct PoolJob {
  void (*body)(int) = nullptr;
  int arg = -1;
};

// Starts a thread running body(arg); 1 when it runs. The standard one
// starts a detached std::thread; tests put one that fails in its place.
using ThreadStarter = int (*)(void (*body)(void*), void* arg);
int start_detached_thread(void (*body)(void*), void* arg);

// One place among the jobs that may run at once.
class WorkerSlot {
 public:
  WorkerSlot() = default;
  ~WorkerSlot() { give_back(); }
  WorkerSlot(WorkerSlot&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
  WorkerSlot& operator=(WorkerSlot&&) = delete;
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;
  bool held() const { return pool_ != nullptr; }
  void give_back();

 private:
  friend class WorkerPool;
  explicit WorkerSlot(WorkerPool* pool) : pool_(pool) {}
  WorkerPool* pool_ = nullptr;
};

class WorkerPool {
 public:
  // core_threads is cut to max_jobs; max_jobs is at least 1; a core wait
  // of 0 takes slots beyond the core at once.
  WorkerPool(int32_t core_threads, int32_t max_jobs, int32_t idle_ms,
             ThreadStarter starter = start_detached_thread, int32_t core_wait_ms = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the core threads that are not running yet. The number started.
  int32_t start_core();
  // Waits until fewer than max_jobs slots are taken (and, with a core
  // wait, for the core as above) and takes one.
  WorkerSlot take_slot();
  // Runs the job on an idle thread, or on a new one. 1 when handed over
  // (the slot now belongs to the job); 0 when no thread could be started
  // for it (the slot stays with the caller).
  int run(WorkerSlot& slot, PoolJob job);
  // Waits until no slot is taken (no job runs, no listener is about to
  // accept), up to the deadline. True when that came.
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline);
  // Replaces the thread starter (null: the standard one).
  void set_thread_starter(ThreadStarter starter);

  int32_t max_jobs() const { return max_jobs_; }
  // Slots taken (by listeners about to accept and by running jobs), and
  // the threads that exist; for the status of the pool and its tests.
  int32_t slots_taken();
  int32_t thread_count();

 private:
  friend class WorkerSlot;
  struct Start {
    WorkerPool* pool;
    PoolJob first;
  };
  // Where one idle thread waits for its next job.
  struct Idler {
    WakeSignal handed;    // job is set (a null body: end)
    PoolJob job;
    bool listed = false;  // under the pool's mutex: in idlers_
  };
  static void thread_main(void* start);
  void serve(PoolJob job);
  bool wait_for_job(std::unique_lock<std::mutex>& lock, PoolJob& job);
  static void hand(Idler& idler, PoolJob job);
  int start_thread(PoolJob first);
  void release_slot();

  const int32_t core_threads_;
  const int32_t max_jobs_;
  const int32_t idle_ms_;
  const std::chrono::milliseconds core_wait_;
  std::mutex mutex_;
  std::condition_variable slot_free_;   // a slot was given back (notify_all)
  std::condition_variable thread_end_;  // a thread ended
  ThreadStarter starter_;
  std::deque<PoolJob> queue_;  // jobs for idle threads that do not wait yet
  std::vector<Idler*> idlers_;  // waiting threads, the latest last
  int32_t slots_ = 0;
  int32_t threads_ = 0;
  int32_t idle_ = 0;
  bool ending_ = false;
  // Until then slots beyond the core are taken without a wait.
  std::chrono::steady_clock::time_point grow_until_{};
};

}  // namespace zrn
