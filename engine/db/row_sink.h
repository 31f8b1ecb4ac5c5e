// Where the rows of a query go.
//
// The database side reads a statement's rows and hands each to a RowSink;
// the output side (a result table, the print levels) implements it. Rows
// flow one way: the database code includes this header and nothing of the
// output's.
#pragma once

namespace zrn {

struct QueryRecord;
struct RowContext;

class RowSink {
 public:
  virtual ~RowSink() = default;
  // The statement selected rows and its columns are described; no row yet.
  virtual void begin(QueryRecord& query) = 0;
  // One row: query.row_count counts it, and the query's cached values are
  // still those of the row before it.
  virtual void row(QueryRecord& query, const RowContext& row) = 0;
  // After the last row (not after a failed fetch).
  virtual void end(QueryRecord& query) = 0;
};

}  // namespace zrn
