// The rows of a printed query as the table settings route them
// (engine/db/row_sink.h): while print_kind is 2 they are framed by the result
// table's opening and closing; while rows_to_print_levels is 1 each row
// goes to the print levels (Group_Out, and clear_group_out after the last),
// else to the result table (its header with the first row, then one table
// row each).
#pragma once

#include "engine/db/row_sink.h"

namespace zrn {

struct RequestContext;

class ReportRows : public RowSink {
 public:
  explicit ReportRows(RequestContext& ctx) : ctx_(ctx) {}
  void begin(QueryRecord& query) override;
  void row(QueryRecord& query, const RowContext& row) override;
  void end(QueryRecord& query) override;

 private:
  RequestContext& ctx_;
};

// Prints the query named by current_query_name for the print tags into the
// rows the table settings route. 1 printed, 0 failed (no such query: 0
// without an error page).
int HandleSQL(RequestContext& ctx);

}  // namespace zrn
