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
#pragma once

#include "engine/core/variable_list.h"

namespace zrn {

struct RequestContext;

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

// Ends the running transaction: commits (commit 1) or rolls back each
// enlisted connection in order and switches it back to autocommit. A failed
// commit or rollback writes error page 10023 with the driver's message and
// gives 0 (what was not committed yet is rolled back).
int end_transaction(RequestContext& ctx, int commit);

// Error page code with the driver's message (escaped on the page, raw in
// the log).
void write_driver_error(RequestContext& ctx, const char* code, const char* message);

// After a driver error of SQLSTATE state on the current connection: a
// communication error (class 08) marks the connection broken and its data
// source failed (logged); the pool is retired and the next refresh makes a
// new one.
void mark_failed_when_lost(RequestContext& ctx, const char* state);

}  // namespace zrn
