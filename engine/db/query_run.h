// Running a query's SQL: execution, column description and binding, row
// fetching, and do_sql, which hands the rows to a row sink
// (engine/db/row_sink.h).
//
// A QueryCursor is one execution of a query record's SQL on the request's
// current connection (use_data_source first). Opening it executes the
// statement, describes the result columns into the record (names, widths,
// bound flags; equal names are qualified from the SQL text) and binds every
// bindable column as text into a row cell. A width counts characters: the
// cell holds the width at the longest character (kMaxCharBytes), or the
// column's octet length when the driver reports more (up to kMaxBoundBytes),
// so a value as long as the width comes back whole whatever its characters.
// A value longer than its column (a database such as SQLite stores any
// length) keeps the width's characters, cut between two characters, and
// the trace logs how many characters it lost. Long text is
// read piecewise and kept whole (up to kMaxLongValueBytes; a longer value
// fails the fetch). The record's column array is made at its first run and
// grows when a later run (of a text that zrnDbQueryMore extended) brings more
// columns; a cached value buffer grows when a later run brings a longer
// value.
//
// Driver errors become error pages as the routines say; a result of 0
// always means the statement did not deliver what was asked.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/compute.h"
#include "engine/db/query_record.h"
#include "engine/db/row_sink.h"
#include "engine/db/statement.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kLongValueChunk = 8192;             // one SQLGetData piece: 8,191 characters
constexpr int32_t kMaxLongValueBytes = 16 * 1024 * 1024;
constexpr int32_t kMaxBoundWidth = 8190;              // wider text columns are read piecewise
constexpr int32_t kMaxBoundBytes = kMaxBoundWidth * kMaxCharBytes;  // a bound cell holds no more

// Where every column is bound, a fetch brings up to kFetchBlockRows rows
// into arrays of cells (no more than kFetchBlockBytes of cells at once):
// the driver is called once for the block rather than once for each row.
constexpr int32_t kFetchBlockRows = 64;
constexpr int32_t kFetchBlockBytes = 64 * 1024;

struct QueryCursor {
  Statement stmt;
  int16_t columns = 0;                           // result columns; 0 for a statement without rows
  // Bound columns: for each, block cells of cell_sizes bytes and block
  // indicators (indicators[i * block + row]).
  std::vector<std::unique_ptr<char[]>> cells;
  std::vector<int32_t> cell_sizes;
  std::vector<SQLLEN> indicators;
  int32_t block = 1;                             // rows one fetch brings at most
  SQLULEN fetched = 0;                           // rows the last fetch brought (0: none yet)
  SQLULEN at = 0;                                // the current row's place among them
  std::vector<SQLUSMALLINT> row_status;          // each fetched row's status (blocks only)
  std::vector<std::string> long_values;          // columns read piecewise
  std::vector<const char*> names;
  std::vector<const char*> values;               // the current row

  char* cell(int32_t i) { return cells[i].get() + static_cast<size_t>(at) * static_cast<size_t>(cell_sizes[i]); }
  SQLLEN indicator(int32_t i) const { return indicators[static_cast<size_t>(i) * block + at]; }

  ColumnMemo memo;  // the rows' name lookups
  RowContext row() { return RowContext{names.data(), values.data(), columns, &memo}; }
};

// The row limit from the print tag's MaxRows (tag) and the query's own
// (query): negative means not given, 0 no limit; both given take the
// smaller. 0 for no limit.
int32_t row_limit(int32_t tag, int32_t query);

// Executes the query's SQL (execution failure: 10023) and reads its column
// count (10022). 1, or 0.
int execute_query(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor);
// Describes and binds the result columns into the record (10022; 512 or
// more columns: 12040). 1, or 0.
int describe_query_columns(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor);
// Fetches the next row into the cursor's values: 1 a row, 0 no more rows,
// -1 a fetch error (nothing reported yet), -2 a failed piecewise read or a
// long value over the limit (10021 reported).
constexpr int kFetchRow = 1;
constexpr int kFetchEnd = 0;
constexpr int kFetchError = -1;
constexpr int kFetchReported = -2;
int fetch_query_row(RequestContext& ctx, QueryRecord& query, QueryCursor& cursor);
// Copies the cursor's current values into the record's cached values.
int cache_row_values(QueryRecord& query, const QueryCursor& cursor);
// Stores one cached value, growing its buffer when needed. 1, or 0 when
// memory runs out.
int store_cached_value(QueryColumn& column, const char* value);

// Renames equal result column names after the SQL text (a.id, b.id).
void qualify_duplicate_columns(QueryRecord& query);
// The n-th occurrence of name in the SQL text, qualified by the word before
// its ".": the column's new name. Unchanged when there is none.
void qualify_column_name(QueryRecord& query, int32_t occurrence, char* name);

// Runs the query and hands its rows to rows (begin, each row, end). 1 when
// the SQL ran and its rows were delivered, else 0.
int do_sql(RequestContext& ctx, QueryRecord& query, RowSink& rows);

}  // namespace zrn
