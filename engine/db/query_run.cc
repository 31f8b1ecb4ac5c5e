#include "engine/db/query_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/db/column_width.h"
#include "engine/db/db_session.h"
#include "engine/db/query_record.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Type codes a driver reports the ODBC 3 way, in their ODBC 2 meaning; text
// columns too wide to bind are read piecewise like long text.
int16_t odbc2_type(int16_t type, SQLULEN precision) {
  switch (type) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    case SQL_WCHAR: type = SQL_CHAR; break;
    case SQL_WVARCHAR: type = SQL_VARCHAR; break;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: break;
  }
  const bool sized = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_BINARY || type == SQL_NUMERIC ||
                     type == SQL_DECIMAL;
  if (sized && (precision == 0 || precision > static_cast<SQLULEN>(kMaxBoundWidth))) return SQL_LONGVARCHAR;
  return type;
}

QueryColumn& column_of(QueryRecord& query, int32_t i) { return query.columns[i]; }

void log_number_line(RequestContext& ctx, const char* format, long value) {
  char line[80];
  std::snprintf(line, sizeof line, format, value);
  ctx_log(ctx, kLogTrace, line);
}

// Reads column i of the current row as text in pieces (from its start,
// also when it is bound), handing each piece and its length to take, which
// returns false to stop. kPiecesRead at the end of the value (is_null set
// for a null value), kPiecesStopped when take stopped, kPiecesFailed on a
// driver error (nothing reported).
constexpr int kPiecesRead = 1;
constexpr int kPiecesFailed = 0;
constexpr int kPiecesStopped = -1;
template <typename Take>
int read_in_pieces(SQLHSTMT stmt, int32_t i, bool* is_null, Take take) {
  *is_null = false;
  char piece[kLongValueChunk];
  for (;;) {
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, piece, sizeof piece, &length);
    if (rc == SQL_NO_DATA) return kPiecesRead;
    if (!sql_ok(rc)) return kPiecesFailed;
    if (length == SQL_NULL_DATA) {
      *is_null = true;
      return kPiecesRead;
    }
    const size_t got = std::strlen(piece);
    if (!take(piece, got)) return kPiecesStopped;
    if (rc == SQL_SUCCESS) return kPiecesRead;  // the last piece
    if (length != SQL_NO_TOTAL && length >= 0 && static_cast<size_t>(length) < sizeof piece) return kPiecesRead;
  }
}

// Reads one long-text column of the current row whole. 1, 0 on a driver
// error (reported), -1 over the size limit (reported).
int read_long_value(RequestContext& ctx, QueryCursor& cursor, int32_t i, bool* is_null) {
  std::string& out = cursor.long_values[i];
  out.clear();
  const int r = read_in_pieces(cursor.stmt.get(), i, is_null, [&](const char* piece, size_t got) {
    if (out.size() + got > static_cast<size_t>(kMaxLongValueBytes)) return false;
    out.append(piece, got);
    return true;
  });
  if (r == kPiecesFailed) {
    report_statement_error(ctx, cursor.stmt.get(), kErrFetch);
    return 0;
  }
  if (r == kPiecesStopped) {
    fail_with_error_page(ctx, kErrFetch, "Error: A long text value exceeds 16 MiB\n");
    return -1;
  }
  return 1;
}

// The bytes of a column's bound cell: its width in characters at the
// longest character, or the octet length the driver reports when that is
// more, and the terminator; never more than kMaxBoundBytes + 1.
int32_t cell_size(SQLHSTMT stmt, int32_t i, int32_t width) {
  int64_t bytes = static_cast<int64_t>(width) * kMaxCharBytes;
  SQLLEN octets = 0;
  if (sql_ok(SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr,
                             &octets)) &&
      octets > bytes) {
    bytes = octets;
  }
  if (bytes > kMaxBoundBytes) bytes = kMaxBoundBytes;
  return static_cast<int32_t>(bytes) + 1;
}

// Characters of a bound value that did not fit its cell, read again from
// its start (in a block, after the cursor is put on its row); -1 when the
// driver cannot read a bound column so.
int64_t characters_of_whole_value(QueryCursor& cursor, int32_t i) {
  SQLHSTMT stmt = cursor.stmt.get();
  if (cursor.block > 1 &&
      !sql_ok(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(cursor.at + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
    return -1;
  CharCounter counter;
  bool is_null = false;
  const int r = read_in_pieces(stmt, i, &is_null, [&](const char* piece, size_t got) {
    counter.add(piece, got);
    return true;
  });
  return r == kPiecesRead && !is_null ? counter.characters : -1;
}

// A bound value longer than its column's width in characters keeps the
// width's characters (cut between two characters); the trace logs how many
// it lost. A value that did not fit its cell has more characters than the
// width (a character takes at most kMaxCharBytes), and they are counted
// from the driver again.
void cut_to_width(RequestContext& ctx, QueryCursor& cursor, int32_t i, int32_t width) {
  char* cell = cursor.cell(i);
  const SQLLEN length = cursor.indicator(i);
  const int32_t got = text_len(cell);
  const bool overflow = length == SQL_NO_TOTAL || length >= cursor.cell_sizes[i];
  if (!overflow && got <= width) return;  // no more characters than bytes
  int64_t characters = text_char_count(cell, got);
  if (!overflow && characters <= width) return;
  if (overflow) {
    const int64_t whole = characters_of_whole_value(cursor, i);
    // Without a second reading the driver tells bytes at most: each one
    // left counts as a character, and at least one is left.
    characters = whole >= 0 ? whole : characters + (length > got ? length - got : 1);
  }
  cell[text_char_prefix(cell, width)] = '\0';
  if (characters <= width) return;
  const int64_t lost = characters - width;
  char line[80];
  std::snprintf(line, sizeof line, "%d chars truncated, col %d\n",
                lost > INT32_MAX ? INT32_MAX : static_cast<int>(lost), static_cast<int>(i));
  ctx_log(ctx, kLogTrace, line);
}

}  // namespace

int32_t row_limit(int32_t tag, int32_t query) {
  if (tag >= 1 && query < 0) return tag;
  if (tag < 0 && query >= 1) return query;
  if (tag >= 1 && query >= 1) return tag < query ? tag : query;
  return 0;
}

int execute_query(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor) {
  if (!sql_ok(alloc_statement(ctx, cursor.stmt)) || statement_withheld(ctx, query.sql.c_str())) return 0;
  if (!sql_executed(execute_sql(ctx, cursor.stmt, query.sql.c_str()))) {
    report_statement_error(ctx, cursor.stmt.get(), kErrExecute);
    return 0;
  }
  SQLSMALLINT columns = 0;
  if (!sql_ok(SQLNumResultCols(cursor.stmt.get(), &columns))) {
    report_statement_error(ctx, cursor.stmt.get(), kErrDescribe);
    return 0;
  }
  cursor.columns = columns;
  return 1;
}

int describe_query_columns(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor) {
  if (cursor.columns >= kMaxQueryColumns || cursor.columns < 0) {
    cursor.stmt.release();
    return fail_with_error_page(ctx, kErrTooManyColumns);
  }
  const int32_t n = cursor.columns;
  if (!query.columns || query.column_capacity < n) {
    const int32_t capacity = n > 0 ? n : 1;
    std::unique_ptr<QueryColumn[]> grown(new (std::nothrow) QueryColumn[capacity]);
    if (!grown) return 0;
    const int32_t kept = query.columns ? query.column_capacity : 0;
    for (int32_t i = 0; i < kept && i < capacity; ++i) grown[i] = std::move(query.columns[i]);
    query.columns = std::move(grown);
    query.column_capacity = capacity;
  }
  query.column_count = cursor.columns;
  cursor.cells.clear();
  cursor.cells.resize(n);
  cursor.cell_sizes.assign(n, 0);
  cursor.long_values.assign(n, std::string());
  cursor.names.assign(n, nullptr);
  cursor.values.assign(n, "");
  bool all_bound = n > 0;
  int64_t row_bytes = 0;
  for (int32_t i = 0; i < n; ++i) {
    QueryColumn& column = column_of(query, i);
    SQLSMALLINT name_length = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    if (!sql_ok(SQLDescribeCol(cursor.stmt.get(), static_cast<SQLUSMALLINT>(i + 1),
                               reinterpret_cast<SQLCHAR*>(column.name), kColumnNameSize, &name_length, &type,
                               &precision, &scale, &nullable))) {
      report_statement_error(ctx, cursor.stmt.get(), kErrDescribe);
      return 0;
    }
    column.name[kColumnNameSize - 1] = '\0';
    int bindable = 1;
    int16_t mapped = odbc2_type(type, precision);
    int32_t shown = precision > static_cast<SQLULEN>(kMaxBoundWidth) ? kMaxBoundWidth : static_cast<int32_t>(precision);
    column.width = column_display_width(ctx, mapped, shown, column.name, &bindable);
    if (column.width < 0) column.width = 0;
    if (column.width > kMaxBoundWidth) bindable = 0;  // never bind a buffer the size of a long text
    column.bound = bindable ? 1 : 0;
    if (!bindable) {
      all_bound = false;
      continue;
    }
    cursor.cell_sizes[i] = cell_size(cursor.stmt.get(), i, column.width);
    row_bytes += cursor.cell_sizes[i];
  }
  // A block of rows where every column is bound (a column read piecewise
  // is read from the driver's current row) and the driver can.
  cursor.block = 1;
  if (all_bound) {
    const int64_t rows = std::min<int64_t>(kFetchBlockRows, kFetchBlockBytes / std::max<int64_t>(row_bytes, 1));
    if (rows > 1) {
      cursor.row_status.assign(static_cast<size_t>(rows), SQL_ROW_NOROW);
      if (cursor.stmt.fetch_in_blocks(static_cast<int32_t>(rows), &cursor.fetched, cursor.row_status.data()))
        cursor.block = static_cast<int32_t>(rows);
    }
  }
  cursor.indicators.assign(static_cast<size_t>(n) * cursor.block, 0);
  for (int32_t i = 0; i < n; ++i) {
    if (!column_of(query, i).bound) continue;
    const int32_t size = cursor.cell_sizes[i];
    cursor.cells[i].reset(new (std::nothrow) char[static_cast<size_t>(size) * cursor.block]);
    if (!cursor.cells[i]) return 0;
    cursor.cells[i][0] = '\0';
    if (!sql_ok(SQLBindCol(cursor.stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, cursor.cells[i].get(),
                           size, &cursor.indicators[static_cast<size_t>(i) * cursor.block]))) {
      report_statement_error(ctx, cursor.stmt.get(), kErrDescribe);
      return 0;
    }
  }
  query.buffers_allocated = 1;
  qualify_duplicate_columns(query);
  for (int32_t i = 0; i < n; ++i) cursor.names[i] = column_of(query, i).name;
  return 1;
}

int fetch_query_row(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor) {
  if (cursor.at + 1 < cursor.fetched) {
    ++cursor.at;  // the next row of the block
  } else {
    SQLRETURN rc = SQLFetch(cursor.stmt.get());
    if (rc == SQL_NO_DATA) return kFetchEnd;
    if (!sql_ok(rc)) return kFetchError;
    if (cursor.block == 1) cursor.fetched = 1;
    if (cursor.fetched == 0) return kFetchEnd;
    cursor.at = 0;
  }
  if (cursor.block > 1) {
    const SQLUSMALLINT status = cursor.row_status[cursor.at];
    if (status == SQL_ROW_ERROR || status == SQL_ROW_NOROW) return kFetchError;
  }
  for (int32_t i = 0; i < cursor.columns; ++i) {
    QueryColumn& column = column_of(query, i);
    if (!column.bound) {
      bool is_null = false;
      if (read_long_value(ctx, cursor, i, &is_null) != 1) return kFetchReported;
      cursor.values[i] = cursor.long_values[i].c_str();
      continue;
    }
    char* cell = cursor.cell(i);
    if (cursor.indicator(i) == SQL_NULL_DATA) {
      cell[0] = '\0';
    } else {
      cut_to_width(ctx, cursor, i, column.width);
    }
    cursor.values[i] = cell;
  }
  return kFetchRow;
}

int store_cached_value(QueryColumn& column, const char* value) {
  int32_t needed = text_len(value) + 1;
  if (column.value_size < needed) {
    int32_t size = needed > column.width + 1 ? needed : column.width + 1;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[size]);
    if (!fresh) return 0;
    column.value = std::move(fresh);
    column.value_size = size;
  }
  std::memcpy(column.value.get(), value, static_cast<size_t>(needed));
  return 1;
}

int cache_row_values(QueryRecord& query, const QueryCursor& cursor) {
  for (int32_t i = 0; i < cursor.columns; ++i) {
    if (!store_cached_value(column_of(query, i), cursor.values[i])) return 0;
  }
  return 1;
}

void qualify_column_name(QueryRecord& query, int32_t occurrence, char* name) {
  const char* sql = query.sql.c_str();
  const char* found = nullptr;
  const char* from = sql;
  const int32_t length = text_len(name);
  if (length == 0) return;
  for (int32_t n = 0; n < occurrence; ++n) {
    found = text_find_nocase(from, name);
    if (found == nullptr) return;
    from = found + length;
  }
  if (found == sql || found[-1] != '.') return;
  const char* dot = found - 1;
  const char* start = dot;
  while (start > sql && std::strchr(" \n\t,", start[-1]) == nullptr) --start;
  std::string qualified(start, static_cast<size_t>(dot - start));
  qualified += '.';
  qualified += name;
  text_copy_bounded(name, kColumnNameSize, qualified.c_str());
}

void qualify_duplicate_columns(QueryRecord& query) {
  const int32_t n = query.column_count;
  for (int32_t i = 0; i < n; ++i) {
    char* name = column_of(query, i).name;
    if (std::strchr(name, '.') != nullptr) continue;
    char original[kColumnNameSize];
    text_copy_bounded(original, sizeof original, name);
    int32_t occurrence = 1;
    for (int32_t k = i + 1; k < n; ++k) {
      char* other = column_of(query, k).name;
      if (text_compare_nocase(other, original) != 0) continue;
      text_copy_bounded(other, kColumnNameSize, original);
      qualify_column_name(query, ++occurrence, other);
    }
    if (occurrence > 1) qualify_column_name(query, 1, name);
  }
}

int do_sql(RequestContext& ctx, QueryRecord& query, RowSink& rows) {
  DbSession& session = db_session(ctx);
  ctx_log(ctx, kLogTrace, "Starting execute SQL: ", query.sql.c_str(), "\nat time = ");
  log_time(ctx.thread_id);
  const int32_t limit = row_limit(session.max_rows, query.max_rows);
  QueryCursor cursor;
  if (!execute_query(ctx, query, cursor)) return 0;
  if (cursor.columns == 0) {
    SQLLEN rows = 0;
    if (!sql_ok(SQLRowCount(cursor.stmt.get(), &rows))) {
      report_statement_error(ctx, cursor.stmt.get(), kErrDescribe);
      return 0;
    }
    if (rows > 0) {
      log_number_line(ctx, "%ld rows affected.\n", static_cast<long>(rows));
    } else {
      ctx_log(ctx, kLogTrace, "Operation successful\n");
      // A statement that changes no row inside a transaction asks for its
      // rollback.
      if (session.transaction_state == TransactionState::kRunning)
        session.transaction_state = TransactionState::kRollbackRequested;
    }
    query.column_count = 0;
    ctx_log(ctx, kLogTrace, "End do_sql\n");
    return 1;
  }
  ctx_log(ctx, kLogTrace, "This is a select SQL statement\n");
  if (!describe_query_columns(ctx, query, cursor)) return 0;
  ctx_log(ctx, kLogTrace, "SQL execution succeed with time = ");
  log_time(ctx.thread_id);
  rows.begin(query);
  query.printing = 1;
  query.row_count = 0;
  for (;;) {
    if (limit > 0 && query.row_count >= limit) break;
    int got = fetch_query_row(ctx, query, cursor);
    if (got == kFetchEnd) break;
    if (got != kFetchRow) {
      query.row_count = -1;
      query.printing = 0;
      if (got == kFetchError) {
        ctx_log(ctx, kLogError, "Error: Fetch Data Error\n");
        report_statement_error(ctx, cursor.stmt.get(), kErrFetch);
      }
      return 0;
    }
    ++query.row_count;
    rows.row(query, cursor.row());
    if (!cache_row_values(query, cursor)) {
      query.printing = 0;
      return 0;
    }
  }
  rows.end(query);
  query.printing = 0;
  ctx_log(ctx, kLogTrace, "End do_sql\n");
  return 1;
}

}  // namespace zrn
