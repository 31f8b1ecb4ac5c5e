/*
 * Keeps up to kPoolConnections ODBC connections per pool and lends them out as PooledLink objects.
 * borrow_connection takes an idle connection, makes a new one while there is room, or waits;
 * give_back returns or closes it and signals the waiters. Once a pool is shared, its counts and
 * idle list change under one lock, while connecting and closing happen outside it. Retiring closes
 * idle connections at once and lent ones as they come back; a PooledLink shares ownership, so the
 * pool outlives its loans.
 */
#include "engine/db_pool.h"

#include <string.h>

#include <chrono>
#include <new>
#include <utility>
#include <vector>

#include "engine/odbc.h"
#include "base/text.h"
#include "platform/locks.h"

namespace zrn {

struct ConnectionPool {
  HeapText name;
  HeapText user;
  HeapText password;
  // Under "mutex6":
  std::vector<OdbcLink*> idle;  // owned
  int32_t open = 0;             // idle, lent, and being made
  int32_t retired = 0;

  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // The last owner is gone: no connection is lent any more.
  ~ConnectionPool() {
    for (OdbcLink* link : idle) delete link;
    // explicit_bzero, because a plain memset just before the memory is freed may be optimised
    // away.
    if (!password.is_null()) explicit_bzero(const_cast<char*>(password.get()), text_len(password.get()));
  }
};

namespace {

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
  // Ended before the connection goes back, so the next borrower does not inherit an open
  // transaction, and before the lock is taken, so others need not wait for the driver.
  if (link->manual_commit) end_link_transaction(*link, 0);
  bool kept = false;
  {
    LockGuard hold(LockId::kStatement);
    kept = !pool_->retired && !link->broken;
    if (kept) {
      pool_->idle.push_back(link);  // room for every connection was reserved
    } else {
      --pool_->open;
    }
    signal_lock_waiters(LockId::kStatement);
  }
  if (!kept) delete link;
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
    return nullptr;
  }
  std::unique_ptr<OdbcLink> first;
  // The first connection is made right away, so credentials the database rejects fail here and
  // give a null pool. No lock is taken, since nobody else has the pool yet.
  if (!connect_data_source(name, user, password, first)) return nullptr;
  first->pool = pool.get();
  pool->idle.push_back(first.release());
  pool->open = 1;
  return pool;
}

int borrow_connection(const std::shared_ptr<ConnectionPool>& pool, int32_t wait_ms, PooledLink& out) {
  const int64_t deadline = steady_ms() + wait_ms;
  {
    LockGuard hold(LockId::kStatement);
    for (;;) {
      if (pool->retired) return kBorrowFailed;
      if (!pool->idle.empty()) {
        OdbcLink* link = pool->idle.back();  // the most recently used stays warm
        pool->idle.pop_back();
        out = PooledLink(pool, link);
        return kBorrowed;
      }
      if (pool->open < kPoolConnections) break;
      // A wake-up promises nothing, as another thread may have taken the connection, so the loop
      // tests everything again with the time left: of 5000 ms, 1200 spent waiting leave 3800.
      const int64_t left = deadline - steady_ms();
      if (left <= 0) return kBorrowTimedOut;
      wait_lock_signal(LockId::kStatement, static_cast<int>(left));
    }
    ++pool->open;  // a place for the connection made below
  }
  std::unique_ptr<OdbcLink> made;
  if (!connect_data_source(pool->name.c_str(), pool->user.c_str(), pool->password.c_str(), made)) {
    LockGuard hold(LockId::kStatement);
    // Gives up the place reserved above; the signal lets a waiter try to connect in its turn.
    --pool->open;
    signal_lock_waiters(LockId::kStatement);
    return kBorrowFailed;
  }
  made->pool = pool.get();
  out = PooledLink(pool, made.release());
  return kBorrowed;
}

void retire_connection_pool(ConnectionPool& pool) {
  std::vector<OdbcLink*> closing;
  {
    LockGuard hold(LockId::kStatement);
    pool.retired = 1;
    // The swap also takes away the reserved room, which is no loss: give_back does not push to a
    // retired pool.
    closing.swap(pool.idle);
    pool.open -= static_cast<int32_t>(closing.size());
    signal_lock_waiters(LockId::kStatement);
  }
  for (OdbcLink* link : closing) delete link;
}

int32_t pool_open_connections(ConnectionPool& pool) {
  LockGuard hold(LockId::kStatement);
  return pool.open;
}

int32_t pool_idle_connections(ConnectionPool& pool) {
  LockGuard hold(LockId::kStatement);
  return static_cast<int32_t>(pool.idle.size());
}

}  // namespace zrn
