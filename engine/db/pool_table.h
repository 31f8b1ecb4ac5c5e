// The data sources' connection pools, owned by the database side.
//
// One table for the process holds the pool of each data source, keyed by
// the data source's name (compared ignoring case) and the configuration it
// serves: the number of the configuration's data-source list and the
// generation the table was last brought up to (runtime/config.h). The
// configuration itself holds the settings only.
//
// The connect pass brings the table up to a configuration. A data source
// that is not connected in its list (new, failed at its last connect, or
// marked failed when a connection was lost) gets a new pool with its first
// connection, made outside every lock (a slow database never blocks the
// requests) and installed as soon as it is made. A connected one keeps its
// pool and its open connections into the new generation: a refresh never
// reconnects it, not even for a changed user id or password. Pools of
// another list (a first load or free_configuration dropped the entries)
// leave the table at once; each closes once no request holds one of its
// connections. A failed pool that a new one replaces is retired
// (engine/db/db_pool.h): it lends nothing more and closes each connection
// as it comes back. A request in flight keeps the connections it holds to
// its end, whatever the pass does.
//
// The server runs the pass at start-up (connect_data_source_pools) and at
// each refresh (refresh_configuration_and_pools). A request that is about
// to take a connection calls catch_up_data_source_pools: when the live
// configuration is newer than the table (it was installed some other way)
// the request runs the pass itself, unless one is running; then it goes on
// with the table as it is, as during a refresh (connected pools serve it, a
// data source not yet connected fails).
//
// "mutex6" guards the table (with the pools' lists); the pass reads the
// configuration under "mutex3" and holds neither while it connects. Passes
// run one at a time, and a refresh holds off the requests' passes from the
// moment its configuration is installed until its own pass ends.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text.h"
#include "engine/db/db_pool.h"
#include "runtime/config.h"

namespace zrn {

// The state of a data source's pool.
enum PoolState : int32_t {
  kPoolNotTried = 0,  // no connect pass reached it yet
  kPoolConnected = 1,
  kPoolFailed = -1,   // its connection failed, or was lost
};

// The connect pass for the store's configuration (the live one when the
// store names no record of its own), after a pass still running.
void connect_data_source_pools(const ConfigStore& store = {});

// The server's refresh: refresh_configuration, then the connect pass for
// the new configuration. 1.
int32_t refresh_configuration_and_pools();

// Runs the connect pass when the live configuration is newer than the
// table and no pass is running. The caller holds no lock.
void catch_up_data_source_pools();

// The state of the pool of the named data source in the list numbered
// list; the pool into *pool when connected (null otherwise). Takes "mutex6"
// (the caller may hold "mutex3").
PoolState data_source_pool(uint64_t list, const char* name, std::shared_ptr<ConnectionPool>* pool);

// A connection of the pool was lost: its data source is marked failed and
// the pool given back, for the caller to retire once it holds no lock; its
// name goes into name. Null (name unset) when the pool has left the table.
std::shared_ptr<ConnectionPool> mark_data_source_failed(const ConnectionPool* pool, HeapText& name);

// Every pool leaves the table (at the server's stop); each closes once no
// request holds one of its connections.
void close_data_source_pools();

}  // namespace zrn
