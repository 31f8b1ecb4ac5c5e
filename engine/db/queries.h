// The request's named queries: finding them, what kind of statement they
// hold, and running one for the print tags.
//
// A query record (engine/db/query_record.h) is found by its name ignoring ASCII case,
// the first of a name winning. A statement that does not select runs once
// (never again when printed or read), unless its text begins with select.
// Permissions are checked on the query's text each time it runs, and its
// data source is made current first. The rows of a printed query go to the
// caller's RowSink (engine/db/row_sink.h). This header names no ODBC type.
#pragma once

#include <cstdint>

#include "engine/db/row_sink.h"

namespace zrn {

struct RequestContext;
struct QueryRecord;
enum class StatementKind : int32_t;  // engine/db/sql_permissions.h

// The first query of that name (ignoring case), or null.
QueryRecord* find_query(RequestContext& ctx, const char* name);
// Whether the query changes data and has already run, or must not run for a
// print or read (a statement that does not select and does not begin with
// select).
bool query_runs_once(const QueryRecord& query);
// 1 with the kind (insert to other) for a statement that does not select;
// 0 (kind select) for a select.
int sql_statement_kind(const char* sql, StatementKind* kind);

// Checks the permissions of the query's text and makes its data source
// current. 1, or 0 (its error page written).
int prepare_query(RequestContext& ctx, QueryRecord& query);
// Runs a statement that does not select, once; its rows (if any) go to
// rows. 1, or 0 when it failed.
int run_change_query(RequestContext& ctx, QueryRecord& query, RowSink& rows);
// Prints the query named by current_query_name into rows. 1 printed, 0
// failed (no such query: 0 without an error page).
int print_named_query(RequestContext& ctx, RowSink& rows);

}  // namespace zrn
