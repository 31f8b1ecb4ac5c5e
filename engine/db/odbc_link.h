// An open ODBC connection: its life from the connect to the disconnect, the
// driver's errors, and the end of a transaction it holds.
//
// This unit and the statement, session and catalog units of this folder
// are the only ones that talk to the ODBC driver manager. No connection is
// ever used by two threads at once: every data source of the configuration
// has a pool of connections made with its settings (engine/db/db_pool.h),
// kept in the database side's table (engine/db/pool_table.h), whose connect
// pass makes each pool with its first connection (at start-up, and at a
// refresh for new or failed data sources) without holding a lock, so a slow
// database never blocks the requests. A request borrows one connection of a
// data source at its first statement there and gives it back when it ends
// (engine/db/db_session.h); between requests a connection is in autocommit
// mode.
//
// Driver errors become error pages with the driver's message (HTML-escaped
// on the page, raw in the log). A communication error (SQLSTATE class 08)
// marks the connection broken (it is closed when given back) and its data
// source failed: its pool is retired and the next refresh makes a new one.
//
// Results are 1 (success) and 0 (failure).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>

#include "base/text.h"

namespace zrn {

struct ConnectionPool;  // the pool that lends a connection (engine/db/db_pool.h)

constexpr int32_t kLoginTimeoutSeconds = 30;
constexpr int32_t kSqlStateSize = 6;            // five characters and the terminator
constexpr int32_t kDriverMessageSize = 512;     // a driver message keeps 511 characters

// An open connection: its environment and connection handles, and the
// handle of its last ended statement, lent to its next (allocating a
// statement handle costs the driver manager more than many a statement
// does). Destroying it frees that handle, rolls back what is still open in
// manual-commit mode, disconnects and frees the handles.
struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT spare_stmt = SQL_NULL_HSTMT;  // closed, nothing bound, no time-out
  int32_t connected = 0;
  int32_t manual_commit = 0;
  int32_t broken = 0;                // a communication error was seen: never lent again
  int32_t session_changed = 0;       // ran a statement of the kind "other": closed when given back
  int32_t reads_blocks = -1;         // the driver reads a bound value in a block of rows again (-1: not asked)
  ConnectionPool* pool = nullptr;    // the pool that lends it
  HeapText data_source;  // the name it was opened for

  OdbcLink() = default;
  ~OdbcLink();
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;
};

inline bool sql_ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
// An execution succeeded: a driver that still answers the ODBC 3 way gives
// SQL_NO_DATA for an update or delete of no row.
inline bool sql_executed(SQLRETURN rc) { return sql_ok(rc) || rc == SQL_NO_DATA; }

// A text as the driver manager's calls take it (they do not write to it).
inline SQLCHAR* sql_text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// Asks the driver for the error of a statement or (stmt null) of a
// connection: 1 with the SQLSTATE (kSqlStateSize bytes) and the message
// (kDriverMessageSize bytes), else 0.
int driver_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, char* state, char* message);

// Logs the driver's error of a connection (no thread id), when it has one.
void log_connection_error(SQLHENV env, SQLHDBC dbc);

// Opens a connection to the data source with the user id and password,
// logging the attempt as the connect pass does. 1 with the link, else 0.
int connect_data_source(const char* name, const char* user, const char* password,
                        std::unique_ptr<OdbcLink>& link);

// How a transaction ends.
enum class TransactionEnd : uint8_t { kRollback, kCommit };

// Commits or rolls back what a connection in manual-commit mode holds and
// switches it back to autocommit. 1 when the commit or rollback
// succeeded; after a failed commit the connection is rolled back, and one
// that cannot be switched back is marked broken. On failure message (when
// given, kDriverMessageSize bytes) gets the driver's message.
int end_link_transaction(OdbcLink& link, TransactionEnd end, char* message = nullptr);

}  // namespace zrn
