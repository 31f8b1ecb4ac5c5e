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

WorkerPool::WorkerPool(int32_t core_threads, int32_t max_jobs, int32_t idle_ms, ThreadStarter starter,
                       int32_t core_wait_ms)
    : core_threads_(std::clamp(core_threads, 0, std::max(max_jobs, 1))),
      max_jobs_(std::max(max_jobs, 1)),
      idle_ms_(std::max(idle_ms, 1)),
      core_wait_(std::max(core_wait_ms, 0)),
      starter_(starter != nullptr ? starter : start_detached_thread) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  for (Idler* idler : idlers_) {
    idler->listed = false;
    --idle_;
    hand(*idler, PoolJob{});
  }
  idlers_.clear();
  thread_end_.wait(lock, [this] { return threads_ == 0; });
}

// Gives the job to a waiting thread. The thread may go on (and its Idler
// end) as soon as the wake is given: nothing touches it after that.
void WorkerPool::hand(Idler& idler, PoolJob job) {
  idler.job = job;
  idler.handed.wake();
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
  if (core_wait_.count() > 0 && core_threads_ > 0 && slots_ >= core_threads_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= grow_until_ &&
        !slot_free_.wait_until(lock, now + core_wait_, [this] { return slots_ < core_threads_; })) {
      grow_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCoreWaitRetryMs);
    }
  }
  slot_free_.wait(lock, [this] { return slots_ < max_jobs_; });
  ++slots_;
  return WorkerSlot(this);
}

int WorkerPool::run(WorkerSlot& slot, PoolJob job) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every queued job has an idle thread for it; one idle thread more
    // than queued jobs takes this one: a waiting one at once, else one
    // that takes the queue's first job when it comes to wait.
    if (static_cast<size_t>(idle_) > queue_.size()) {
      slot.pool_ = nullptr;
      if (idlers_.empty()) {
        queue_.push_back(job);
        return 1;
      }
      Idler* idler = idlers_.back();
      idlers_.pop_back();
      idler->listed = false;
      --idle_;
      lock.unlock();
      hand(*idler, job);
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

// Waits for the next job with the pool's lock held (and held again on
// return), the thread counted idle. False when this thread is to end: the
// pool ends, or it is beyond the core and stayed idle too long.
bool WorkerPool::wait_for_job(std::unique_lock<std::mutex>& lock, PoolJob& job) {
  Idler idler;
  for (;;) {
    // While idler is listed no job is queued: run queues only when no
    // thread waits.
    if (!queue_.empty()) {
      --idle_;
      job = queue_.front();
      queue_.pop_front();
      return true;
    }
    if (ending_) {
      --idle_;
      return false;
    }
    if (!idler.listed) {  // a core thread whose wait ran out stays listed
      idler.listed = true;
      idlers_.push_back(&idler);
    }
    lock.unlock();
    const bool handed = idler.handed.wait_for(idle_ms_);
    lock.lock();
    if (!handed && idler.listed) {
      // No job came in time.
      if (threads_ <= core_threads_) continue;  // a core thread waits on
      idlers_.erase(std::find(idlers_.begin(), idlers_.end(), &idler));
      idler.listed = false;
      --idle_;
      return false;
    }
    // Taken off the list by run or the pool's end, which counted this
    // thread busy (or gone) and hand it a job (or the end) at once.
    lock.unlock();
    idler.handed.wait();
    lock.lock();
    job = idler.job;
    return job.body != nullptr;
  }
}

}  // namespace zrn
