// The handle of one pooled database connection, as the request context
// holds it (DbSession::db_links).
//
// The request context owns the connections its request borrowed and gives
// them back when it is cleaned up, without knowing the pools: this header
// names neither an ODBC type nor a pool's inside. The pools that lend the
// connections (engine/db/db_pool.h) make the handles and define their
// methods.
#pragma once

#include <memory>

namespace zrn {

struct OdbcLink;        // an open connection (engine/db/odbc_link.h)
struct ConnectionPool;  // the pool of one data source (engine/db/db_pool.h)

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

}  // namespace zrn
