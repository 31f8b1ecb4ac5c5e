// Connection pools: one per data source, so that no ODBC connection is
// ever used by two threads at once.
//
// A pool makes its connections with its data source's settings (name, user
// id and password, copied when the connect pass makes the pool): the first
// one at once, the others when a request needs one and none is idle, up to
// kPoolConnections open at a time. A request borrows one connection per
// data source, at its first statement there, and holds it to its end: a
// PooledLink gives it back when it goes, on every path (a template that
// stops half-way included). When all are lent the request waits in line,
// at most kPoolWaitMs, and then fails: a connection given back goes
// straight to the request that has waited longest, and only that one is
// woken (likewise the place of a connection closed on its way back). A connection always comes back in
// autocommit mode: one still in manual commit is rolled back first.
//
// A pool is shared (std::shared_ptr) by its entry in the database side's
// table (engine/db/pool_table.h) and by every request that holds one of its
// connections, so a refresh that replaces it never closes a connection a
// request still uses. A retired pool (its data
// source was marked failed, or replaced) lends nothing more and closes
// each connection as it comes back, as every pool does with a connection
// marked broken (it saw a communication error). A connection marked for a
// changed session (the request ran a statement that may have left a
// setting or a temporary table on it) is replaced as it comes back: a
// fresh connection takes its place in the pool, made before the old one
// is closed (so the driver stays loaded); when the fresh one cannot be
// made, the old one is closed as a broken one is.
//
// "mutex6" guards the pools' lists: the idle connections, the count of open
// ones, the retired mark and the line of waiting requests. Connecting and disconnecting run outside it,
// and its holder takes no other lock (so it logs nothing either).
//
// This header names no ODBC type: the request's database session
// (engine/db/db_session.h) holds the connections it borrowed as PooledLinks.
#pragma once

#include <cstdint>
#include <memory>

namespace zrn {

struct OdbcLink;        // an open connection (engine/db/odbc_link.h)
struct ConnectionPool;  // the pool of one data source

// One connection lent by a pool. Moving hands it on; destroying it (or
// give_back) returns it to its pool.
class PooledLink {
 public:
  PooledLink() = default;
  PooledLink(std::shared_ptr<ConnectionPool> pool, OdbcLink* link);
  ~PooledLink() { give_back(); }
  PooledLink(PooledLink&& other) noexcept;
  PooledLink& operator=(PooledLink&& other) noexcept;
  PooledLink(const PooledLink&) = delete;
  PooledLink& operator=(const PooledLink&) = delete;

  OdbcLink* get() const { return link_; }
  // Returns the connection now (rolled back first when still in manual
  // commit; replaced by a fresh one when its session was changed; closed
  // when broken or its pool is retired).
  void give_back();

 private:
  std::shared_ptr<ConnectionPool> pool_;
  OdbcLink* link_ = nullptr;
};

constexpr int32_t kPoolConnections = 16;  // open connections of one data source at most
constexpr int32_t kPoolWaitMs = 20000;    // a request waits for a free one as long as for its socket

// Makes the pool of a data source and its first connection (logged as the
// connect pass logs every connection). Null when that connection failed.
std::shared_ptr<ConnectionPool> open_connection_pool(const char* name, const char* user, const char* password);

// Borrowing outcomes.
constexpr int kBorrowed = 1;
constexpr int kBorrowFailed = 0;     // the pool is retired, or a new connection failed
constexpr int kBorrowTimedOut = -1;  // every connection stayed lent for wait_ms

// Lends an idle connection of the pool, else makes a new one while fewer
// than kPoolConnections are open, else waits up to wait_ms for one to come
// back. kBorrowed with out holding it, or the failure.
int borrow_connection(const std::shared_ptr<ConnectionPool>& pool, int32_t wait_ms, PooledLink& out);

// Retires the pool: its idle connections are closed now, lent ones when
// they come back, and it lends nothing more.
void retire_connection_pool(ConnectionPool& pool);

// The pool's connections: open (idle and lent) and idle ones; the requests
// waiting in line for one.
int32_t pool_open_connections(ConnectionPool& pool);
int32_t pool_idle_connections(ConnectionPool& pool);
int32_t pool_waiting_requests(ConnectionPool& pool);

}  // namespace zrn
