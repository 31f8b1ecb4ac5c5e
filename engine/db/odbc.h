// ODBC: data-source connections, statement permissions, the request's
// current connection, statements and driver errors.
//
// This unit is the only one that talks to the ODBC driver manager. No
// connection is ever used by two threads at once: every data source of the
// configuration has a pool of connections made with its settings
// (engine/db/db_pool.h), kept in the database side's table
// (engine/db/pool_table.h), whose connect pass makes each pool with its
// first connection (at start-up, and at a refresh for new or failed data
// sources) without holding a lock, so a slow database never blocks the
// requests. A request borrows one connection of a data source
// at its first statement there and gives it back when it ends; between
// requests a connection is in autocommit mode. A connection on which the
// request ran a statement of the kind "other" (a setting, a pragma, a
// temporary table, a procedure: anything but a select, insert, update or
// delete) may hold some of that request's session: it is closed when
// given back, and the pool opens a fresh one in its place.
//
// Under the request's time limit (ZrnThreadTimeout) every statement gets
// the seconds left as its query time-out (SQL_ATTR_QUERY_TIMEOUT): a
// driver that keeps it stops the statement there with an error, which
// becomes the error page of a failed statement with the driver's message;
// the connection stays in the pool (a transaction it was in is rolled back
// as any failed body is). A driver without query time-outs (the SQLite
// driver takes the setting and drops it) runs the statement to its end,
// and the template stops at its next tag.
//
// A zrnDbTransaction body runs on the request's own connections: the first
// statement of the body on a data source switches that connection to
// manual commit and enlists it; end_transaction commits or rolls back each
// and switches it back. Other requests hold other connections, so their
// statements never join a transaction.
//
// Statement permissions are checked on the SQL text that runs: the text
// needs the permission of every statement kind whose keyword it holds (a
// whole word outside literals, names and comments), and a text of more
// than one statement the "other" permission too.
//
// Driver errors become error pages with the driver's message (HTML-escaped
// on the page, raw in the log). A communication error (SQLSTATE class 08)
// marks the connection broken (it is closed when given back) and its data
// source failed: its pool is retired and the next refresh makes a new one.
//
// Results are 1 (success) and 0 (failure, an error page written where the
// routine says so). Every statement is allocated, used and released within
// one routine, on the request's own connection: no lock is needed for it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>

#include "base/text.h"
#include "engine/core/error_codes.h"
#include "engine/core/variable_list.h"
#include "engine/db/db_pool.h"
#include "runtime/config.h"

namespace zrn {

struct RequestContext;
struct QueryRecord;

constexpr int32_t kLoginTimeoutSeconds = 30;
constexpr int32_t kSqlStateSize = 6;            // five characters and the terminator
constexpr int32_t kDriverMessageSize = 512;     // a driver message keeps 511 characters
constexpr int32_t kTableColumnNameSize = 129;   // column_names / primary_keys entries
constexpr int32_t kMaxTableListColumns = 512;   // column_names lists at most 511 columns

// Statement kinds (sql_statement_kind), numbered as the permission checks
// number them.
enum class StatementKind : int32_t { kSelect = 0, kInsert = 1, kUpdate = 2, kDelete = 3, kOther = 4 };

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
  ConnectionPool* pool = nullptr;    // the pool that lends it
  HeapText data_source;  // the name it was opened for

  OdbcLink() = default;
  ~OdbcLink();
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;
};

// A statement handle. When it goes, a handle taken on a connection that
// keeps no spare yet (and is not broken) is closed, its columns unbound and
// its query time-out cleared, and becomes the connection's spare; any other
// is released with SQLFreeStmt(SQL_DROP). A statement ends before the
// request gives its connections back.
class Statement {
 public:
  Statement() = default;
  ~Statement() { release(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return handle_; }
  void release();

 private:
  friend SQLRETURN alloc_statement(RequestContext& ctx, Statement& stmt);
  friend SQLRETURN execute_sql(RequestContext& ctx, Statement& stmt, const char* sql);
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  OdbcLink* link_ = nullptr;  // the connection it may be kept by
  bool timed_ = false;        // a query time-out was set on it
};

inline bool sql_ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
// An execution succeeded: a driver that still answers the ODBC 3 way gives
// SQL_NO_DATA for an update or delete of no row.
inline bool sql_executed(SQLRETURN rc) { return sql_ok(rc) || rc == SQL_NO_DATA; }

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

// The permission checks (under "mutex3"). A refusal writes error page
// 10410 (select) or 10420, 10430, 10440, 10450 (insert, update, delete,
// other); an empty data-source list or a kind outside 1 to 4 fails
// without a page.
int check_select_permission(RequestContext& ctx, const char* data_source);
int check_modify_permission(RequestContext& ctx, const char* data_source, StatementKind kind);
// Every permission the SQL text needs (see above; a text whose first word
// is none of select, insert, update, delete, with needs "other" too), the
// first refusal writing its page.
int check_sql_permissions(RequestContext& ctx, const char* data_source, const char* sql);

// The statement kind by the first of the keywords update, delete, insert,
// select that the text holds as a whole word outside literals, names and
// comments (engine/core/sql_text.h); none: other.
StatementKind sql_kind_of(const char* sql);
// Whether the text needs the "other" permission: it holds none of those
// keywords, or its first word is none of them (nor with), or it holds more
// than one statement.
bool is_other_statement(const char* sql);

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
int end_transaction(RequestContext& ctx, TransactionEnd end);

// Allocates a statement on the request's current connection. The ODBC
// return code; -2 when there is no connection.
SQLRETURN alloc_statement(RequestContext& ctx, Statement& stmt);
// Executes SQL text on a statement of the request's current connection:
// marks the connection for closing when the text is of the kind "other"
// (before it runs: a text of several statements may fail half-way), and
// under the request's time limit gives the statement the seconds left
// (at least one) as its query time-out. The ODBC return code of
// SQLExecDirect.
SQLRETURN execute_sql(RequestContext& ctx, Statement& stmt, const char* sql);

// Whether the statement must not run because the request's front end has
// left: a text that may change data (anything but a plain select) runs only
// while the front end is still there, looked at just before it (not at the
// rate of the tag passes), so that a request nobody waits for any more
// writes nothing more. The request then stops without a page, as after a
// failed send (front_end_has_left of engine/core/context.h). Asked after
// alloc_statement, whose flush may have found the front end gone.
bool statement_withheld(RequestContext& ctx, const char* sql);

// Error page code, then the driver's message of the statement (escaped on
// the page, raw in the log). Nothing is written when the driver has no
// error to give.
void report_statement_error(RequestContext& ctx, SQLHSTMT stmt, const char* code);

// Form support: the columns of a table (names into entries of 129 bytes,
// their ODBC types, in the data source's order), optionally only those the
// field list names (in_field_list); the primary key columns; one statement
// executed. 1 or 0 as described. The table is a name with an optional
// "schema." in front; it names exactly one table: the search-pattern
// characters "_" and "%" are escaped for the driver, and only the columns
// of the first table reported under that name are taken.
int column_names(RequestContext& ctx, const char* field_list, const char* table, char (*names)[kTableColumnNameSize],
                 int16_t* types, int32_t* count);
int primary_keys(RequestContext& ctx, const char* table, char (*names)[kTableColumnNameSize], int32_t capacity,
                 int32_t* count);
int execute_statement(RequestContext& ctx, const char* sql);
// True when the comma-separated field list names the column: a whole name
// between commas, blanks around it trimmed, compared ignoring case.
bool in_field_list(const char* field_list, const char* column);

// Runs the query's SQL inside the transaction without fetching rows.
int execute_in_transaction(RequestContext& ctx, QueryRecord& query);

}  // namespace zrn
