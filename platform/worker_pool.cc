#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace zrn {

int start_detached_thread(void (*body)(void*), void* arg) {
  try {
    std::thread(body, arg).detach();
    return 1;
  } catch (const std::system_error&) {
    return 0;
  }
}

void WorkerSlot::give_back() {
  if (pool_ == nullptr) return;
  pool_->release_slot();
  pool_ = nullptr;
}

WorkerPool::WorkerPool(int32_t core_threads, int32_t max_jobs, int32_t idle_ms, ThreadStarter starter)
    : core_threads_(std::clamp(core_threads, 0, std::max(max_jobs, 1))),
      max_jobs_(std::max(max_jobs, 1)),
      idle_ms_(std::max(idle_ms, 1)),
      starter_(starter != nullptr ? starter : start_detached_thread) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  job_ready_.notify_all();
  thread_end_.wait(lock, [this] { return threads_ == 0; });
}

int32_t WorkerPool::start_core() {
  int32_t started = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (threads_ >= core_threads_) return started;
    }
    if (!start_thread(PoolJob{})) return started;
    ++started;
  }
}

WorkerSlot WorkerPool::take_slot() {
  std::unique_lock<std::mutex> lock(mutex_);
  slot_free_.wait(lock, [this] { return slots_ < max_jobs_; });
  ++slots_;
  return WorkerSlot(this);
}

int WorkerPool::run(WorkerSlot& slot, PoolJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every queued job has an idle thread woken for it; one idle thread
    // more than queued jobs takes this one.
    if (static_cast<size_t>(idle_) > queue_.size()) {
      queue_.push_back(job);
      slot.pool_ = nullptr;
      job_ready_.notify_one();
      return 1;
    }
  }
  if (!start_thread(job)) return 0;
  slot.pool_ = nullptr;
  return 1;
}

bool WorkerPool::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return slot_free_.wait_until(lock, deadline, [this] { return slots_ == 0; });
}

void WorkerPool::set_thread_starter(ThreadStarter starter) {
  std::lock_guard<std::mutex> lock(mutex_);
  starter_ = starter != nullptr ? starter : start_detached_thread;
}

int32_t WorkerPool::slots_taken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_;
}

int32_t WorkerPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void WorkerPool::release_slot() {
  std::lock_guard<std::mutex> lock(mutex_);
  --slots_;
  slot_free_.notify_all();
}

// A thread started without a job counts as idle from the start, so that
// a job that comes before it waits takes it instead of starting another.
int WorkerPool::start_thread(PoolJob first) {
  ThreadStarter starter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
    if (first.body == nullptr) ++idle_;
    starter = starter_;
  }
  Start* start = new Start{this, first};
  if (starter(thread_main, start)) return 1;
  delete start;
  std::lock_guard<std::mutex> lock(mutex_);
  --threads_;
  if (first.body == nullptr) --idle_;
  thread_end_.notify_all();
  return 0;
}

void WorkerPool::thread_main(void* arg) {
  Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  WorkerPool& pool = *start.pool;
  PoolJob job = start.first;
  std::unique_lock<std::mutex> lock(pool.mutex_);
  for (;;) {
    if (job.body != nullptr) {
      lock.unlock();
      pool.serve(job);
      lock.lock();
      --pool.slots_;
      ++pool.idle_;
      pool.slot_free_.notify_all();
    }
    if (!pool.wait_for_job(lock, job)) break;
  }
  --pool.threads_;
  // Nothing of the pool is touched after this: the destructor may go on as
  // soon as the lock is free.
  pool.thread_end_.notify_all();
}

void WorkerPool::serve(PoolJob job) {
  try {
    job.body(job.arg);
  } catch (...) {
    // A job's failure ends that job only.
  }
}

// Waits for the next job with the lock held, the thread counted idle. False
// when this thread is to end: the pool ends, or it is beyond the core and
// stayed idle too long.
bool WorkerPool::wait_for_job(std::unique_lock<std::mutex>& lock, PoolJob& job) {
  for (;;) {
    bool woken = job_ready_.wait_for(lock, std::chrono::milliseconds(idle_ms_),
                                     [this] { return !queue_.empty() || ending_; });
    if (!queue_.empty()) {
      --idle_;
      job = queue_.front();
      queue_.pop_front();
      return true;
    }
    if (ending_ || (!woken && threads_ > core_threads_)) {
      --idle_;
      return false;
    }
  }
}

}  // namespace zrn
