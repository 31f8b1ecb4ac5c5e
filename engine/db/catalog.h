// The catalog, for the forms: the columns and the primary key of a table,
// read from the driver on the request's current connection
// (use_data_source of engine/db/db_session.h).
//
// The table is a name with an optional "schema." in front; it names exactly
// one table: the search-pattern characters "_" and "%" are escaped for the
// driver, and only the columns of the first table reported under that name
// are taken. A name is looked up as written, then folded to lower and to
// upper case (as databases fold a name written without quotes).
//
// Results are 1 (found) and 0 (none, or failed with an error page written).
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;

constexpr int32_t kTableColumnNameSize = 129;   // column_names / primary_keys entries
constexpr int32_t kMaxTableListColumns = 512;   // column_names lists at most 511 columns

// The columns of a table (names into entries of 129 bytes, their ODBC
// types, in the data source's order), optionally only those the field list
// names (in_field_list); 512 or more columns: error page 12040.
int column_names(RequestContext& ctx, const char* field_list, const char* table, char (*names)[kTableColumnNameSize],
                 int16_t* types, int32_t* count);
// The primary key columns of a table, at most capacity (more: error page
// 12040).
int primary_keys(RequestContext& ctx, const char* table, char (*names)[kTableColumnNameSize], int32_t capacity,
                 int32_t* count);
// True when the comma-separated field list names the column: a whole name
// between commas, blanks around it trimmed, compared ignoring case.
bool in_field_list(const char* field_list, const char* column);

}  // namespace zrn
