// Statements on the request's current connection (use_data_source of
// engine/db/db_session.h): allocation, execution under the request's time
// limit, and the driver's errors as error pages.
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
// Results are 1 (success) and 0 (failure, an error page written where the
// routine says so). Every statement is allocated, used and released within
// one routine, on the request's own connection: no lock is needed for it.
#pragma once

#include <sql.h>

#include "engine/db/odbc_link.h"

namespace zrn {

struct RequestContext;
struct QueryRecord;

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
  // Has each fetch bring up to rows rows, their count into *fetched and
  // their statuses into status (rows of them), when the driver can also
  // read a bound value of any row of a block again (SQL_GD_BLOCK). False,
  // with single rows as before, when it cannot. A statement kept for reuse
  // fetches single rows again.
  bool fetch_in_blocks(int32_t rows, SQLULEN* fetched, SQLUSMALLINT* status);

 private:
  friend SQLRETURN alloc_statement(RequestContext& ctx, Statement& stmt);
  friend SQLRETURN execute_sql(RequestContext& ctx, Statement& stmt, const char* sql);
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  OdbcLink* link_ = nullptr;  // the connection it may be kept by
  bool timed_ = false;        // a query time-out was set on it
  bool blocked_ = false;      // it fetches blocks of rows
};

// Allocates a statement on the request's current connection. The ODBC
// return code; SQL_INVALID_HANDLE when there is no connection.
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

// Executes one statement (a form's insert or update). 1 or 0.
int execute_statement(RequestContext& ctx, const char* sql);

// Runs the query's SQL inside the transaction without fetching rows.
int execute_in_transaction(RequestContext& ctx, QueryRecord& query);

}  // namespace zrn
