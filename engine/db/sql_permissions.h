// Statement kinds and the data sources' statement permissions.
//
// Permissions are checked on the SQL text that runs: the text needs the
// permission of every statement kind whose keyword it holds (a whole word
// outside literals, names and comments, engine/core/sql_text.h), and a text
// of more than one statement the "other" permission too. The permissions
// are those of the data source's entry in the configuration, read under
// "mutex3".
//
// Results are 1 (allowed) and 0 (refused, an error page written where the
// routine says so).
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;

// Statement kinds (sql_statement_kind), numbered as the permission checks
// number them.
enum class StatementKind : int32_t { kSelect = 0, kInsert = 1, kUpdate = 2, kDelete = 3, kOther = 4 };

// The permission checks. A refusal writes error page 10410 (select) or
// 10420, 10430, 10440, 10450 (insert, update, delete, other); an empty
// data-source list or a kind outside 1 to 4 fails without a page.
int check_select_permission(RequestContext& ctx, const char* data_source);
int check_modify_permission(RequestContext& ctx, const char* data_source, StatementKind kind);
// Every permission the SQL text needs (see above; a text whose first word
// is none of select, insert, update, delete, with needs "other" too), the
// first refusal writing its page.
int check_sql_permissions(RequestContext& ctx, const char* data_source, const char* sql);

// The statement kind by the first of the keywords update, delete, insert,
// select that the text holds as a whole word outside literals, names and
// comments (engine/core/sql_text.h); none: other.
StatementKind sql_kind_of(const char* sql);
// Whether the text needs the "other" permission: it holds none of those
// keywords, or its first word is none of them (nor with), or it holds more
// than one statement.
bool is_other_statement(const char* sql);

}  // namespace zrn
