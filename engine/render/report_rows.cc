/*
 * Sends the rows of a printed query to the print levels or to the result table, as the table
 * settings say at each call. HandleSQL passes a ReportRows to print_named_query, which reports the
 * rows through begin, row and end.
 */
#include "engine/render/report_rows.h"

#include "engine/core/context.h"
#include "engine/core/limits.h"
#include "engine/db/queries.h"
#include "engine/db/query_record.h"
#include "engine/render/print.h"
#include "engine/render/render_state.h"
#include "engine/render/table.h"
#include "proto/reply.h"

namespace zrn {

void ReportRows::begin(QueryRecord&) {
  if (table_settings(ctx_).print_kind == PrintKind::kPrintTable) print_table_open(ctx_);
}

void ReportRows::row(QueryRecord& query, const RowContext& row) {
  if (table_settings(ctx_).rows_to_print_levels == 1) {
    Group_Out(ctx_, query.row_count > 1 ? RowPlace::kLater : RowPlace::kFirst, &query, row);
    return;
  }
  // row_count already includes the current row, so 1 means the first.
  if (query.row_count == 1) print_table_header(ctx_, row);
  char buffer[kTableRowBufferSize];
  buffer[0] = '\0';
  replace_field_var(ctx_, RowWrite::kToPage, row, buffer, sizeof buffer);
}

void ReportRows::end(QueryRecord& query) {
  // No later row breaks the last groups, so they are closed here.
  if (table_settings(ctx_).rows_to_print_levels == 1) clear_group_out(ctx_, &query);
  if (table_settings(ctx_).print_kind == PrintKind::kPrintTable) print_table_close(ctx_);
}

int HandleSQL(RequestContext& ctx) {
  TextRun run(ctx.reply);  // the rows reach the front end in a few large bodies
  ReportRows rows(ctx);
  return print_named_query(ctx, rows);
}

}  // namespace zrn
