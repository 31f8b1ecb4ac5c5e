// The request's database session: the data source in use, the connections
// the request borrowed from the pools, and its zrnDbTransaction.
//
// A request borrows one connection of a data source at its first statement
// there (use_data_source) and gives it back when it ends. A connection on
// which the request ran a statement of the kind "other" (a setting, a
// pragma, a temporary table, a procedure: anything but a select, insert,
// update or delete) may hold some of that request's session: it is closed
// when given back, and the pool opens a fresh one in its place.
//
// A zrnDbTransaction body runs on the request's own connections: the first
// statement of the body on a data source switches that connection to
// manual commit and enlists it; end_transaction commits or rolls back each
// and switches it back. Other requests hold other connections, so their
// statements never join a transaction.
//
// Results are 1 (success) and 0 (failure, an error page written where the
// routine says so).
//
// The session is the database side's part of the request context, made on
// first use by db_session (engine/core/role_slot.h); end_request ends it
// (its queries, then the connections given back).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/limits.h"
#include "engine/core/role_slot.h"
#include "engine/core/variable_list.h"
#include "engine/db/db_pool.h"
#include "engine/db/query_record.h"

namespace zrn {

struct OdbcLink;  // an open connection (engine/db/odbc_link.h)

// Values of `transaction_state`: whether a zrnDbTransaction body runs, and
// whether it is to end in a rollback.
enum class TransactionState : int32_t {
  kNone = 0,
  kRunning = 1,
  kRollbackRequested = -1,  // zrnDbRollback, or a statement changed no row
};

// The request's database side: the data source in use, the connections it
// borrowed, the running transaction and the named queries.
struct DbSession : RoleState {
  OdbcLink* odbc_link = nullptr;  // the connection of the data source in use (one of db_links)
  // The connections this request borrowed, one per data source it used,
  // given back to their pools when the request ends.
  std::vector<PooledLink> db_links;
  TransactionState transaction_state = TransactionState::kNone;
  // The connections of db_links enlisted in the running zrnDbTransaction
  // (in manual-commit mode until it ends), in the order of first use.
  std::vector<OdbcLink*> transaction_connections;
  int32_t sql_time = 0;  // milliseconds spent running SQL
  std::vector<std::unique_ptr<QueryRecord>> queries;
  // The query the print tags print, and their MaxRows: the row limit of
  // the queries run for them (engine/db/query_run.h row_limit); both stay
  // from one print tag to the next.
  char current_query_name[kQueryNameSize] = {};
  int32_t max_rows = -1;

  // Frees the queries, then gives back every connection (release_request_connections).
  void end(RequestContext& ctx) override;
};

// The request's database session, made with its starting values on first
// use.
inline DbSession& db_session(RequestContext& ctx) { return ctx.db.get_or_make(); }

// Gives back every connection the request borrowed (at the end of the
// request; one still in a transaction is rolled back) and leaves it without
// a current connection.
void release_request_connections(DbSession& session);

// Makes the data source the request's current connection (database
// permission 10920; unknown or unconnected data source 10020, also when no
// connection of its pool came free within kPoolWaitMs). The request's own
// connection of the data source is borrowed at its first use. Inside a
// running transaction body (transaction_state kRunning) a connection not yet
// enlisted is switched to manual commit and enlisted. The caller's user
// name and password play no part: the configured ones are used. The name is
// published as CurDataSource__ with the outside marks it was built from.
int use_data_source(RequestContext& ctx, const char* data_source, OutsideMark outside, const char* user,
                    const char* password);

// Ends the running transaction: commits or rolls back each enlisted
// connection in order and switches it back to autocommit. A failed
// commit or rollback writes error page 10023 with the driver's message and
// gives 0 (what was not committed yet is rolled back).
// (TransactionEnd: engine/db/odbc_link.h.)
enum class TransactionEnd : uint8_t;
int end_transaction(RequestContext& ctx, TransactionEnd end);

// Error page code with the driver's message (escaped on the page, raw in
// the log).
void write_driver_error(RequestContext& ctx, const char* code, const char* message);

// After a driver error of SQLSTATE state on the current connection: a
// communication error (class 08) marks the connection broken and its data
// source failed (logged); the pool is retired and the next refresh makes a
// new one.
void mark_failed_when_lost(RequestContext& ctx, const char* state);

}  // namespace zrn
