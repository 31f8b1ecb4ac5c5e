#include "engine/db/db_pool.h"

#include <string.h>

#include <new>
#include <utility>
#include <vector>

#include "base/text.h"
#include "engine/db/odbc_link.h"
#include "platform/clock.h"
#include "platform/locks.h"

namespace zrn {

// A request waiting for a connection of its pool, on its own stack. Its
// fields are read and written under "mutex6".
struct PoolWaiter {
  LockWaiter signal{LockId::kPoolTable};
  PoolWaiter* next = nullptr;
  PoolWaiter* prev = nullptr;
  OdbcLink* handed = nullptr;  // a connection given back, now the waiter's
  bool may_open = false;       // a place to open a connection, counted in open
  bool queued = false;
};

struct ConnectionPool {
  HeapText name;
  HeapText user;
  HeapText password;
  // Under "mutex6":
  std::vector<OdbcLink*> idle;  // owned
  int32_t open = 0;             // idle, lent, handed, and being made
  int32_t retired = 0;
  PoolWaiter* first_waiter = nullptr;  // the waiters, longest waiting first
  PoolWaiter* last_waiter = nullptr;

  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // The last owner is gone: no connection is lent any more.
  ~ConnectionPool() {
    for (OdbcLink* link : idle) delete link;
    if (!password.is_null()) explicit_bzero(const_cast<char*>(password.get()), text_len(password.get()));
  }
};

namespace {

// The waiters' queue, under "mutex6".
void enqueue(ConnectionPool& pool, PoolWaiter& waiter) {
  waiter.prev = pool.last_waiter;
  waiter.next = nullptr;
  if (pool.last_waiter != nullptr) {
    pool.last_waiter->next = &waiter;
  } else {
    pool.first_waiter = &waiter;
  }
  pool.last_waiter = &waiter;
  waiter.queued = true;
}

void dequeue(ConnectionPool& pool, PoolWaiter& waiter) {
  if (!waiter.queued) return;
  (waiter.prev != nullptr ? waiter.prev->next : pool.first_waiter) = waiter.next;
  (waiter.next != nullptr ? waiter.next->prev : pool.last_waiter) = waiter.prev;
  waiter.next = waiter.prev = nullptr;
  waiter.queued = false;
}

// Under "mutex6": the longest waiter gets link (or, with none, the place of
// a connection that was closed, to open one of its own). The waiter to wake
// once the lock is let go, or null when nobody waits.
PoolWaiter* hand_to_first_waiter(ConnectionPool& pool, OdbcLink* link) {
  PoolWaiter* waiter = pool.first_waiter;
  if (waiter == nullptr) return nullptr;
  dequeue(pool, *waiter);
  if (link != nullptr) {
    waiter->handed = link;
  } else {
    waiter->may_open = true;
    ++pool.open;
  }
  return waiter;
}

// Wakes the waiter chosen under the lock, after it was let go: the waiter
// does not queue for "mutex6" behind its waker.
void wake(PoolWaiter* waiter) {
  if (waiter != nullptr) waiter->signal.wake();
}

}  // namespace

PooledLink::PooledLink(std::shared_ptr<ConnectionPool> pool, OdbcLink* link) : pool_(std::move(pool)), link_(link) {}

PooledLink::PooledLink(PooledLink&& other) noexcept
    : pool_(std::move(other.pool_)), link_(std::exchange(other.link_, nullptr)) {}

PooledLink& PooledLink::operator=(PooledLink&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    link_ = std::exchange(other.link_, nullptr);
  }
  return *this;
}

void PooledLink::give_back() {
  OdbcLink* link = std::exchange(link_, nullptr);
  if (link == nullptr) {
    pool_.reset();
    return;
  }
  if (link->manual_commit) end_link_transaction(*link, TransactionEnd::kRollback);
  // A connection whose session the request changed comes back as a fresh
  // one, made before the old one closes: the driver manager unloads a
  // driver with its last connection, and the SQLite driver leaks a little
  // at every unload.
  std::unique_ptr<OdbcLink> changed;
  if (link->session_changed && !link->broken) {
    bool retired = false;
    {
      LockGuard hold(LockId::kPoolTable);
      retired = pool_->retired != 0;
    }
    std::unique_ptr<OdbcLink> fresh;
    if (!retired && connect_data_source(pool_->name.c_str(), pool_->user.c_str(), pool_->password.c_str(), fresh)) {
      fresh->pool = pool_.get();
      changed.reset(link);
      link = fresh.release();
    }
  }
  bool kept = false;
  PoolWaiter* woken = nullptr;
  {
    LockGuard hold(LockId::kPoolTable);
    kept = !pool_->retired && !link->broken && !link->session_changed;
    if (kept) {
      // Straight to the longest waiter, else idle (room for every
      // connection was reserved).
      woken = hand_to_first_waiter(*pool_, link);
      if (woken == nullptr) pool_->idle.push_back(link);
    } else {
      --pool_->open;
      if (!pool_->retired) woken = hand_to_first_waiter(*pool_, nullptr);
    }
  }
  wake(woken);
  if (!kept) delete link;
  changed.reset();
  pool_.reset();  // the last owner of a replaced pool closes its idle connections
}

std::shared_ptr<ConnectionPool> open_connection_pool(const char* name, const char* user, const char* password) {
  std::shared_ptr<ConnectionPool> pool(new (std::nothrow) ConnectionPool);
  if (!pool || !text_assign(pool->name, name) || !text_assign(pool->user, user ? user : "") ||
      !text_assign(pool->password, password ? password : ""))
    return nullptr;
  try {
    pool->idle.reserve(kPoolConnections);
  } catch (const std::bad_alloc&) {
    // Pools are opened by the pool pass, outside any request: a pool that cannot be made is none.
    return nullptr;
  }
  std::unique_ptr<OdbcLink> first;
  if (!connect_data_source(name, user, password, first)) return nullptr;
  first->pool = pool.get();
  pool->idle.push_back(first.release());
  pool->open = 1;
  return pool;
}

int borrow_connection(const std::shared_ptr<ConnectionPool>& pool, int32_t wait_ms, PooledLink& out) {
  const int64_t deadline = now_ms() + wait_ms;
  std::unique_ptr<OdbcLink> unused;  // handed to this waiter after its pool was retired: closed unlocked
  {
    LockGuard hold(LockId::kPoolTable);
    if (pool->retired) return kBorrowFailed;
    if (!pool->idle.empty()) {
      OdbcLink* link = pool->idle.back();  // the most recently used stays warm
      pool->idle.pop_back();
      out = PooledLink(pool, link);
      return kBorrowed;
    }
    if (pool->open < kPoolConnections) {
      ++pool->open;  // a place for the connection made below
    } else {
      // Every connection is lent: wait in line. A connection given back goes
      // to the longest waiter, so each one given back wakes one waiter only.
      PoolWaiter me;
      enqueue(*pool, me);
      for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0 || pool->retired || me.handed != nullptr || me.may_open) break;
        me.signal.wait(static_cast<int>(left));
      }
      dequeue(*pool, me);
      // What was handed to this waiter comes with a wake that may still be
      // on its way to me.
      if (me.handed != nullptr || me.may_open) me.signal.settle();
      if (pool->retired) {
        if (me.may_open) --pool->open;
        if (me.handed != nullptr) --pool->open;
        unused.reset(me.handed);
        return kBorrowFailed;
      }
      if (me.handed != nullptr) {
        out = PooledLink(pool, me.handed);
        return kBorrowed;
      }
      if (!me.may_open) return kBorrowTimedOut;
      // The place of a closed connection is this waiter's, counted in open.
    }
  }
  std::unique_ptr<OdbcLink> made;
  if (!connect_data_source(pool->name.c_str(), pool->user.c_str(), pool->password.c_str(), made)) {
    PoolWaiter* next = nullptr;
    {
      LockGuard hold(LockId::kPoolTable);
      --pool->open;
      if (!pool->retired) next = hand_to_first_waiter(*pool, nullptr);  // the next one in line may try
    }
    wake(next);
    return kBorrowFailed;
  }
  made->pool = pool.get();
  out = PooledLink(pool, made.release());
  return kBorrowed;
}

void retire_connection_pool(ConnectionPool& pool) {
  std::vector<OdbcLink*> closing;
  {
    LockGuard hold(LockId::kPoolTable);
    pool.retired = 1;
    closing.swap(pool.idle);
    pool.open -= static_cast<int32_t>(closing.size());
    // Every waiter wakes to fail; each takes itself out of the line.
    for (PoolWaiter* waiter = pool.first_waiter; waiter != nullptr; waiter = waiter->next) waiter->signal.wake();
  }
  for (OdbcLink* link : closing) delete link;
}

int32_t pool_open_connections(ConnectionPool& pool) {
  LockGuard hold(LockId::kPoolTable);
  return pool.open;
}

int32_t pool_idle_connections(ConnectionPool& pool) {
  LockGuard hold(LockId::kPoolTable);
  return static_cast<int32_t>(pool.idle.size());
}

int32_t pool_waiting_requests(ConnectionPool& pool) {
  LockGuard hold(LockId::kPoolTable);
  int32_t waiting = 0;
  for (const PoolWaiter* waiter = pool.first_waiter; waiter != nullptr; waiter = waiter->next) ++waiting;
  return waiting;
}

}  // namespace zrn
