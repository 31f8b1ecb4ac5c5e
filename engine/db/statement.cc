/*
 * Takes statement handles from the request's connection, runs SQL on them and turns driver errors
 * into error pages. A caller allocates with alloc_statement, asks statement_withheld, then calls
 * execute_sql and reports a failure while the handle still exists; execute_statement and
 * execute_in_transaction follow this order. The connection's spare_stmt slot carries one handle
 * from a finished Statement to the next, and the timed_ and blocked_ flags tell release what to
 * undo before a handle goes there.
 */
#include "engine/db/statement.h"

#include <cstdio>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/db/db_session.h"
#include "engine/db/query_record.h"
#include "engine/db/sql_permissions.h"
#include "platform/clock.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Back to one row a fetch, with no pointers of a block left in the driver.
bool single_rows(SQLHSTMT stmt) {
  return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0) == SQL_SUCCESS &&
         SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0) == SQL_SUCCESS &&
         SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0) == SQL_SUCCESS;
}

}  // namespace

void Statement::release() {
  if (handle_ == SQL_NULL_HSTMT) return;
  // The conditions run left to right, and the first that fails sends the handle to SQL_DROP, so a
  // handle whose reset failed is not reused. The null pointer passed for the time-out is the value
  // 0, which means no limit.
  bool kept = link_ != nullptr && link_->spare_stmt == SQL_NULL_HSTMT && !link_->broken &&
              sql_ok(SQLFreeStmt(handle_, SQL_CLOSE)) && sql_ok(SQLFreeStmt(handle_, SQL_UNBIND)) &&
              (!timed_ || sql_ok(SQLSetStmtAttr(handle_, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0))) &&
              (!blocked_ || single_rows(handle_));
  if (kept) {
    link_->spare_stmt = handle_;
  } else {
    SQLFreeStmt(handle_, SQL_DROP);
  }
  handle_ = SQL_NULL_HSTMT;
  link_ = nullptr;
  timed_ = false;
  blocked_ = false;
}

bool Statement::fetch_in_blocks(int32_t rows, SQLULEN* fetched, SQLUSMALLINT* status) {
  if (handle_ == SQL_NULL_HSTMT || link_ == nullptr || rows < 2) return false;
  // reads_blocks is the connection's memory of the answer: below 0 not asked yet, then 1 or 0, so
  // later statements need not ask the driver again.
  if (link_->reads_blocks < 0) {
    SQLUINTEGER extensions = 0;
    link_->reads_blocks =
        sql_ok(SQLGetInfo(link_->dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)) &&
                (extensions & SQL_GD_BLOCK) != 0
            ? 1
            : 0;
  }
  if (link_->reads_blocks != 1) return false;
  blocked_ = true;  // from here on it is set back before it is kept
  // Anything but plain success (a driver that changed the size, say) keeps single rows.
  if (SQLSetStmtAttr(handle_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)),
                     0) != SQL_SUCCESS ||
      SQLSetStmtAttr(handle_, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0) != SQL_SUCCESS ||
      SQLSetStmtAttr(handle_, SQL_ATTR_ROW_STATUS_PTR, status, 0) != SQL_SUCCESS) {
    single_rows(handle_);
    return false;
  }
  return true;
}

SQLRETURN alloc_statement(RequestContext& ctx, Statement& stmt) {
  OdbcLink* link = db_session(ctx).odbc_link;
  if (link == nullptr) return SQL_INVALID_HANDLE;
  flush_before_wait(ctx.reply);  // the statement runs next
  // Must come before the spare is looked at: a handle stmt still held may become the spare here
  // and be taken again just below.
  stmt.release();
  stmt.link_ = link;
  if (link->spare_stmt != SQL_NULL_HSTMT) {
    stmt.handle_ = link->spare_stmt;
    // The slot is emptied so that two statements cannot hold the same handle.
    link->spare_stmt = SQL_NULL_HSTMT;
    return SQL_SUCCESS;
  }
  return SQLAllocStmt(link->dbc, &stmt.handle_);
}

SQLRETURN execute_sql(RequestContext& ctx, Statement& stmt, const char* sql) {
  DbSession& session = db_session(ctx);
  if (session.odbc_link != nullptr && is_other_statement(sql)) session.odbc_link->session_changed = 1;
  if (ctx.run.run_deadline_ms != 0) {
    const int64_t left_ms = ctx.run.run_deadline_ms - now_ms();
    // Rounds up to whole seconds: 2500 ms left gives (2500 + 999) / 1000 = 3. With 1000 ms or
    // less, or a deadline already past, it is 1, because 0 would mean no time-out to ODBC.
    const SQLULEN seconds = left_ms <= 1000 ? 1 : static_cast<SQLULEN>((left_ms + 999) / 1000);
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    stmt.timed_ = true;
  }
  return SQLExecDirect(stmt.get(), sql_text(sql), SQL_NTS);
}

bool statement_withheld(RequestContext& ctx, const char* sql) {
  const bool plain_select = sql_kind_of(sql) == StatementKind::kSelect && !is_other_statement(sql);
  return !plain_select && front_end_has_left(ctx, LeaveCheck::kNow);
}

void report_statement_error(RequestContext& ctx, SQLHSTMT stmt, const char* code) {
  const OdbcLink* link = db_session(ctx).odbc_link;
  char state[kSqlStateSize];
  char message[kDriverMessageSize];
  if (!driver_error(link != nullptr ? link->env : SQL_NULL_HENV, link != nullptr ? link->dbc : SQL_NULL_HDBC, stmt,
                    state, message))
    return;
  write_driver_error(ctx, code, message);
  mark_failed_when_lost(ctx, state);
}

int execute_statement(RequestContext& ctx, const char* sql) {
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt)) || statement_withheld(ctx, sql)) return 0;
  if (!sql_executed(execute_sql(ctx, stmt, sql))) {
    report_statement_error(ctx, stmt.get(), kErrExecute);
    return 0;
  }
  SQLSMALLINT columns = 0;
  if (sql_ok(SQLNumResultCols(stmt.get(), &columns)) && columns != 0) return 1;
  SQLLEN rows = 0;
  SQLRowCount(stmt.get(), &rows);
  // A driver that does not know the count reports -1, which takes the plain success line, as 0
  // affected rows does too.
  if (rows > 0) {
    char line[64];
    std::snprintf(line, sizeof line, "%ld rows affected.\n", static_cast<long>(rows));
    ctx_log(ctx, kLogTrace, line);
  } else {
    ctx_log(ctx, kLogTrace, "Operation successful\n");
  }
  return 1;
}

// Neither commits nor rolls back; that is left to the code around the call.
int execute_in_transaction(RequestContext& ctx, QueryRecord& query) {
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt)) || statement_withheld(ctx, query.sql.c_str())) return 0;
  if (!sql_executed(execute_sql(ctx, stmt, query.sql.c_str()))) {
    report_statement_error(ctx, stmt.get(), kErrExecute);
    return 0;
  }
  return 1;
}

}  // namespace zrn
