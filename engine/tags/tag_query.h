// The query tags: zrnDbQuery, zrnDbQueryMore, </zrnDbQuery> and
// zrnDbTransaction.
// Finding a query and printing it for the print tags are the database
// side's (engine/db/queries.h, engine/render/report_rows.h).
//
// zrnDbQuery names a SQL statement (its #...# substituted in SQL mode, so
// client values cannot end a string literal) and appends a query record to
// the request. When it runs:
// - a statement that does not select (by the first of the words update,
//   delete, insert, select that its text holds; none: "other") runs at its
//   tag, or at </zrnDbQuery> when a zrnDbQueryMore follows before the next
//   database or report tag. Such a statement runs once: never again at
//   </zrnDbQuery>, nor when its query is printed or read (only a text that
//   begins with select may run again);
// - a select runs whenever it is printed (HandleSQL) or read in an
//   expression (engine/db/query_scope.h); inside a transaction it also runs
//   at its tag without fetching rows.
// Permissions are checked on the final text each time it is executed.
//
// zrnDbTransaction runs its body (at most kTransactionBodyChars characters)
// with transaction_state kRunning; every data source the body uses gets a
// connection of its own (engine/db/db_session.h). The body's connections are
// committed when it ended without failure and no rollback was asked for
// (zrnDbRollback, or a statement that changed no row), else rolled back. A
// failed commit or rollback is an error page and ends the template.
#pragma once

#include <cstdint>

#include "engine/core/limits.h"
#include "engine/core/tag_result.h"
#include "engine/core/variable_list.h"
#include "engine/db/queries.h"
#include "engine/render/report_rows.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;
struct QueryRecord;

// The tag executors (the parser stands after the tag name). 1 or 0.
int tag_db_query(RequestContext& ctx, Parser& p, const char* text);
int tag_db_query_more(RequestContext& ctx, Parser& p, const char* text);
// </zrnDbQuery>: runs the last query when it is due there. 1 or 0; the
// interpreter goes on either way.
int run_last_query(RequestContext& ctx);
// zrnDbTransaction after its ">": the body's result, or 0.
int run_transaction(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output);
// zrnDbRollback: asks the running transaction, if any, to end in a
// rollback, and reads the tag's ">". Always kTagGoOn.
int tag_db_rollback(RequestContext& ctx, Parser& p, const char* text);

// The name and data source of a query, with the outside marks each was
// built from (published as CurQueryName__ and CurDataSource__).
struct QueryNames {
  const char* name;
  const char* data_source;
  OutsideMark name_outside = kNotOutside;
  OutsideMark data_source_outside = kNotOutside;
};

// When a query's statement runs: as it is added, or at </zrnDbQuery> (a
// zrnDbQueryMore follows).
enum class QueryRun : uint8_t { kAtClose, kNow };

// Creates the query record (SQL substituted in SQL mode) and runs it when
// it is due now. 1, or 0 when something failed.
int add_query(RequestContext& ctx, const QueryNames& names, const char* raw_sql, int32_t max_rows, int32_t debug,
              QueryRun run);
// Whether a zrnDbQueryMore follows from position pos of text before the next
// database or report tag.
bool query_more_follows(RequestContext& ctx, const char* text, int32_t pos);

}  // namespace zrn
