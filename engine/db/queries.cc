/*
 * Looks up a request's query records by name and decides whether printing one executes its SQL.
 * Printing goes from the session's current query name to its record, then either to the run-once
 * path or to a plain run. Both paths check permissions and select the data source before do_sql
 * sends rows to the sink.
 */
#include "engine/db/queries.h"

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/sql_text.h"
#include "engine/core/variables.h"
#include "engine/db/db_session.h"
#include "engine/db/query_record.h"
#include "engine/db/query_run.h"
#include "engine/db/sql_permissions.h"
#include "platform/clock.h"
#include "runtime/log.h"

namespace zrn {

QueryRecord* find_query(RequestContext& ctx, const char* name) {
  for (auto& query : db_session(ctx).queries) {
    if (text_compare_nocase(query->name.c_str(), name) == 0) return query.get();
  }
  return nullptr;
}

bool query_runs_once(const QueryRecord& query) {
  if (query.executed) return true;
  StatementKind kind = StatementKind::kSelect;
  // Text that begins with select but is classed as another kind gives false here, so each print
  // runs it again.
  return sql_statement_kind(query.sql.c_str(), &kind) && !sql_begins_with(query.sql.c_str(), "select");
}

int sql_statement_kind(const char* sql, StatementKind* kind) {
  *kind = sql_kind_of(sql);
  return *kind == StatementKind::kSelect ? 0 : 1;
}

int prepare_query(RequestContext& ctx, QueryRecord& query) {
  // Permissions come first, so a refused text never switches the request's data source.
  if (!check_sql_permissions(ctx, query.data_source.c_str(), query.sql.c_str())) return 0;
  return use_data_source(ctx, query.data_source.c_str(), query.data_source_outside, "", "");
}

int run_change_query(RequestContext& ctx, QueryRecord& query, RowSink& rows) {
  if (query.executed) {
    ctx_log(ctx, kLogTrace, "The statement of query ", query.name.c_str(), " has run already\n");
    return 1;
  }
  // Set before the attempt, so the mark stays even when preparation or the statement fails.
  if (!sql_begins_with(query.sql.c_str(), "select")) query.executed = 1;
  if (!prepare_query(ctx, query)) return 0;
  return do_sql(ctx, query, rows);
}

int print_named_query(RequestContext& ctx, RowSink& rows) {
  DbSession& session = db_session(ctx);
  ctx_log(ctx, kLogTrace, "Call HandleSQL\n");
  QueryRecord* query = find_query(ctx, session.current_query_name);
  if (query == nullptr) return 0;
  // Takes the record's own spelling of the name, and is set even when the statement is then
  // skipped.
  set_variable(ctx, "CurQueryName__", query->name.c_str(), 0, query->name_outside);
  if (query_runs_once(*query)) {
    if (query->executed) {
      ctx_log(ctx, kLogTrace, "The statement of query ", query->name.c_str(), " has run already\n");
      return 1;
    }
    return run_change_query(ctx, *query, rows);
  }
  if (!prepare_query(ctx, *query)) return 0;
  int64_t started = now_ms();
  if (!do_sql(ctx, *query, rows)) return 0;
  // Counts only successful runs on this path, without the preparation time.
  session.sql_time += static_cast<int32_t>(now_ms() - started);
  ctx_log(ctx, kLogTrace, "End HandleSQL\n");
  return 1;
}

}  // namespace zrn
