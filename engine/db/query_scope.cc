/*
 * Runs named queries on demand to answer reads in expressions: a row count, one column of the
 * first row, or one column joined into a list. The three entry points share open_query, which
 * leaves an open cursor for them to fetch from. The row count and the first row's values are kept
 * in the QueryRecord, so later reads can skip the database, while a value list executes the query
 * again.
 */
#include "engine/db/query_scope.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/outside_value.h"
#include "engine/db/db_session.h"
#include "engine/db/queries.h"
#include "engine/db/query_record.h"
#include "engine/db/query_run.h"
#include "engine/db/sql_permissions.h"
#include "engine/db/statement.h"
#include "platform/clock.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Checks the permissions of the query's text, makes its data source
// current and executes it. 1 with the cursor open.
int open_query(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor) {
  // Comes before the permission check, so a read of such a query ends without a permission page
  // and without touching a connection.
  if (query_runs_once(query)) return 0;
  if (!check_sql_permissions(ctx, query.data_source.c_str(), query.sql.c_str())) return 0;
  if (!use_data_source(ctx, query.data_source.c_str(), query.data_source_outside, "", ""))
    return 0;
  return execute_query(ctx, query, cursor);
}

// Executes and describes the query for a read of its values.
int open_described_query(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor) {
  if (!open_query(ctx, query, cursor)) return 0;
  ctx_log(ctx, kLogTrace, "SQL query execution succeed in Query_Value\n");
  if (cursor.columns <= 0) return 0;
  if (!describe_query_columns(ctx, query, cursor)) return 0;
  ctx_log(ctx, kLogTrace, "Execute SQL in open_query=", query.sql.c_str(), "\n");
  return 1;
}

// The index of the first result column of that name, or -1.
int32_t column_index(const QueryRecord& query, const char* name) {
  for (int32_t i = 0; i < query.column_count; ++i) {
    if (text_compare_nocase(query.columns[i].name, name) == 0) return i;
  }
  return -1;
}

void add_sql_time(RequestContext& ctx, int64_t started) { db_session(ctx).sql_time += static_cast<int32_t>(now_ms() - started); }

// Appends one value to the list, quoted when asked. 0 when it would not fit
// in limit characters.
int append_list_value(std::string& list, const char* value, bool quoted, size_t limit) {
  if (!list.empty()) list += ',';
  if (!quoted) {
    list += value;
  } else {
    list += '\'';
    // Doubling inner quotes keeps a value inside its literal: O'Brien (7 characters) becomes
    // 'O''Brien' (10), and it is the 10 that count toward limit.
    for (const char* c = value; *c != '\0'; ++c) {
      if (*c == '\'') list += '\'';
      list += *c;
    }
    list += '\'';
  }
  return list.size() <= limit ? 1 : 0;
}

}  // namespace

int record_count(RequestContext& ctx, QueryRecord& query, char* out, int32_t size) {
  const int32_t limit = row_limit(db_session(ctx).max_rows, query.max_rows);
  // -1 means not counted yet; any other count, 0 included, is answered without running the query.
  if (query.row_count != -1) {
    std::snprintf(out, static_cast<size_t>(size), "%d", static_cast<int>(query.row_count));
    return 1;
  }
  int64_t started = now_ms();
  QueryCursor cursor;
  if (!open_query(ctx, query, cursor)) return 0;
  query.row_count = 0;
  for (;;) {
    // Tested before the fetch: with a limit of 100 and 250 rows, the loop ends at 100 and does not
    // ask for row 101. A limit of 0 or less counts to the end.
    if (limit > 0 && query.row_count >= limit) break;
    SQLRETURN rc = SQLFetch(cursor.stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!sql_ok(rc)) {
      report_statement_error(ctx, cursor.stmt.get(), kErrFetch);
      // Back to unknown, so that a partial count is not kept and a later read counts anew.
      query.row_count = -1;
      break;
    }
    ++query.row_count;
  }
  add_sql_time(ctx, started);
  if (query.row_count == -1) return 0;
  ctx_log(ctx, kLogTrace, "Out of record_count\n");
  std::snprintf(out, static_cast<size_t>(size), "%d", static_cast<int>(query.row_count));
  return 1;
}

int query_value(RequestContext& ctx, const char* query_name, char* buffer, int32_t size, const RowContext& row) {
  QueryRecord* query = find_query(ctx, query_name);
  if (query == nullptr) return 0;
  // Tested ahead of the columns, so a result column named recordcount cannot be read this way. The
  // answer overwrites the name in buffer.
  if (text_compare_nocase(buffer, "recordcount") == 0) return record_count(ctx, *query, buffer, size);
  // While rows are printed only the current row's names are searched; a miss returns 0 rather than
  // running the query a second time.
  if (query->printing) {
    for (int32_t i = 0; i < row.count; ++i) {
      if (row.names[i] == nullptr || text_compare_nocase(row.names[i], buffer) != 0) continue;
      text_copy_bounded(buffer, size, row.values[i]);
      note_outside_value(ctx);
      return 1;
    }
    return 0;
  }
  if (!query->first_row_cached) {
    int64_t started = now_ms();
    QueryCursor cursor;
    if (!open_described_query(ctx, *query, cursor)) return 0;
    if (fetch_query_row(ctx, *query, cursor) != kFetchRow) return 0;
    if (!cache_row_values(*query, cursor)) return 0;
    query->first_row_cached = 1;
    add_sql_time(ctx, started);
  }
  int32_t i = column_index(*query, buffer);
  if (i < 0 || !query->columns[i].value) return 0;
  text_copy_bounded(buffer, size, query->columns[i].value.get());
  note_outside_value(ctx);
  return 1;
}

int value_list(RequestContext& ctx, const char* name, const char* column, bool quoted, char* buffer,
               int32_t size) {
  QueryRecord* query = find_query(ctx, name);
  if (query == nullptr) return 0;

  int64_t started = now_ms();
  QueryCursor cursor;
  if (!open_query(ctx, *query, cursor)) return 0;
  if (cursor.columns >= kMaxQueryColumns) {
    cursor.stmt.release();
    return fail_with_error_page(ctx, kErrTooManyColumns);
  }
  if (cursor.columns <= 0) return 0;
  ctx_log(ctx, kLogTrace, "Execute SQL in open_query=", query->sql.c_str(), "\n");
  if (!describe_query_columns(ctx, *query, cursor)) return 0;
  const int32_t wanted = column_index(*query, column);
  std::string list;
  // One byte is left for the terminating zero, so size 256 allows 255 characters; a size of 0 must
  // not wrap round to a huge unsigned limit.
  const size_t limit = static_cast<size_t>(size > 0 ? size - 1 : 0);
  for (;;) {
    int got = fetch_query_row(ctx, *query, cursor);
    if (got == kFetchEnd) break;
    if (got != kFetchRow) return 0;
    if (!cache_row_values(*query, cursor)) return 0;
    // An unknown column does not stop the read: the rows are still fetched, and the result is an
    // empty list with return value 1.
    if (wanted < 0) continue;
    if (!append_list_value(list, cursor.values[wanted], quoted, limit)) {
      ctx_log(ctx, kLogError, "Error: The value list of ", name, " is too long\n");
      return 0;
    }
  }
  add_sql_time(ctx, started);
  text_copy_bounded(buffer, size, list.c_str());
  note_outside_value(ctx, kOutsideList);
  return 1;
}

}  // namespace zrn
