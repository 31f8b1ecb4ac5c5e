#include "engine/db/catalog.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/db/db_session.h"
#include "engine/db/statement.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// A table name split at its first ".": schema (may be "") and table.
struct TableName {
  std::string schema;
  std::string table;
};

TableName split_table_name(const char* table) {
  const char* dot = std::strchr(table, '.');
  if (dot == nullptr) return {"", table};
  return {std::string(table, static_cast<size_t>(dot - table)), dot + 1};
}

// The handle of the request's current connection (null without one).
SQLHDBC current_dbc(RequestContext& ctx) {
  return db_session(ctx).odbc_link != nullptr ? db_session(ctx).odbc_link->dbc : SQL_NULL_HDBC;
}

// The driver's escape character for search patterns ("" when it has none).
std::string search_pattern_escape(RequestContext& ctx) {
  char escape[8] = "";
  SQLSMALLINT length = 0;
  if (!sql_ok(SQLGetInfo(current_dbc(ctx), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length))) return "";
  escape[sizeof escape - 1] = '\0';
  return escape;
}

// The name as a search pattern that matches only itself: "_", "%" and the
// escape character itself escaped.
std::string escape_search_pattern(const std::string& name, const std::string& escape) {
  if (escape.empty()) return name;
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' || name[i] == '%' || name.compare(i, escape.size(), escape) == 0) out += escape;
    out += name[i];
  }
  return out;
}

// The spellings a table name is looked up under in the catalog: as written,
// then folded to lower case and to upper case, as databases fold a name
// written without quotes (PostgreSQL to lower case, others to upper case);
// a fold equal to an earlier spelling is left out. The statements keep the
// name as written, which the database folds itself.
std::vector<TableName> catalog_spellings(const char* table) {
  std::vector<TableName> spellings{split_table_name(table)};
  for (int (*fold)(int) : {&to_lower_ascii, &to_upper_ascii}) {
    TableName folded = spellings.front();
    for (std::string* part : {&folded.schema, &folded.table}) {
      for (char& c : *part) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    }
    bool known = false;
    for (const TableName& s : spellings) known = known || (s.schema == folded.schema && s.table == folded.table);
    if (!known) spellings.push_back(std::move(folded));
  }
  return spellings;
}

// Fetches every row of the catalog call run on stmt into its bound
// columns, handing each to take, which returns false when the list it
// fills is full. 1 once every row was taken; -1 after a failed fetch
// (error page 10021, the driver's message) or a full list (the statement
// released, then error page 12040).
template <class Take>
int fetch_catalog_rows(RequestContext& ctx, Statement& stmt, Take&& take) {
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) return 1;
    if (!sql_ok(rc)) {
      report_statement_error(ctx, stmt.get(), kErrFetch);
      return -1;
    }
    if (!take()) {
      stmt.release();
      fail_with_error_page(ctx, kErrTooManyColumns);
      return -1;
    }
  }
}

// The columns of the table under one spelling: 1 found, 0 none, -1 failed
// (an error page written where the driver gave an error).
int columns_under(RequestContext& ctx, const char* field_list, const TableName& name,
                  char (*names)[kTableColumnNameSize], int16_t* types, int32_t* count) {
  *count = 0;
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt))) return -1;
  const std::string escape = search_pattern_escape(ctx);
  const std::string schema = escape_search_pattern(name.schema, escape);
  const std::string pattern = escape_search_pattern(name.table, escape);
  if (SQLColumns(stmt.get(), nullptr, 0, name.schema.empty() ? nullptr : sql_text(schema.c_str()),
                 name.schema.empty() ? 0 : SQL_NTS, sql_text(pattern.c_str()), SQL_NTS, nullptr, 0) != SQL_SUCCESS) {
    return -1;
  }
  char row_schema[kTableColumnNameSize] = "", row_table[kTableColumnNameSize] = "";
  char column[kTableColumnNameSize] = "";
  SQLSMALLINT type = 0;
  SQLLEN schema_length = 0, table_length = 0, name_length = 0, type_length = 0;
  if (!sql_ok(SQLBindCol(stmt.get(), 2, SQL_C_CHAR, row_schema, sizeof row_schema, &schema_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 3, SQL_C_CHAR, row_table, sizeof row_table, &table_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 4, SQL_C_CHAR, column, sizeof column, &name_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 5, SQL_C_SSHORT, &type, 0, &type_length))) {
    report_statement_error(ctx, stmt.get(), kErrDescribe);
    return -1;
  }
  std::string first_table;  // schema and name of the first table reported
  const int fetched = fetch_catalog_rows(ctx, stmt, [&] {
    if (schema_length == SQL_NULL_DATA) row_schema[0] = '\0';
    // A driver without an escape character may report other tables too.
    if (text_compare_nocase(row_table, name.table.c_str()) != 0) return true;
    const std::string this_table = std::string(row_schema) + "." + row_table;
    if (first_table.empty()) first_table = this_table;
    if (this_table != first_table) return true;
    if (field_list != nullptr && !in_field_list(field_list, column)) return true;
    text_copy_bounded(names[*count], kTableColumnNameSize, column);
    types[*count] = type;
    return ++*count < kMaxTableListColumns;
  });
  if (fetched < 0) return -1;
  return *count > 0 ? 1 : 0;
}

// The primary key columns under one spelling: 1 found, 0 none, -1 failed.
int keys_under(RequestContext& ctx, const TableName& name, char (*names)[kTableColumnNameSize], int32_t capacity,
               int32_t* count) {
  SQLUSMALLINT supported = 0;
  SQLGetFunctions(current_dbc(ctx), SQL_API_SQLPRIMARYKEYS, &supported);
  *count = 0;
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt))) return -1;
  SQLCHAR* schema = name.schema.empty() ? nullptr : sql_text(name.schema.c_str());
  const SQLSMALLINT schema_length = name.schema.empty() ? 0 : SQL_NTS;
  SQLRETURN rc;
  SQLUSMALLINT column = 4;
  if (supported) {
    rc = SQLPrimaryKeys(stmt.get(), nullptr, 0, schema, schema_length, sql_text(name.table.c_str()), SQL_NTS);
  } else {
    rc = SQLSpecialColumns(stmt.get(), SQL_BEST_ROWID, nullptr, 0, schema, schema_length,
                           sql_text(name.table.c_str()), SQL_NTS, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
    column = 2;
  }
  char key[kTableColumnNameSize] = "";
  SQLLEN name_length = 0;
  if (!sql_ok(rc) || !sql_ok(SQLBindCol(stmt.get(), column, SQL_C_CHAR, key, sizeof key, &name_length))) {
    report_statement_error(ctx, stmt.get(), kErrDescribe);
    return -1;
  }
  const int fetched = fetch_catalog_rows(ctx, stmt, [&] {
    if (*count >= capacity) return false;
    text_copy_bounded(names[(*count)++], kTableColumnNameSize, key);
    return true;
  });
  if (fetched < 0) return -1;
  return *count > 0 ? 1 : 0;
}

}  // namespace

bool in_field_list(const char* field_list, const char* column) {
  const size_t length = std::strlen(column);
  for (const char* at = field_list;;) {
    while (*at == ' ' || *at == '\t') ++at;
    const char* end = std::strchr(at, ',');
    if (end == nullptr) end = at + std::strlen(at);
    const char* last = end;
    while (last > at && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - at) == length) {
      std::string name(at, length);
      if (text_compare_nocase(name.c_str(), column) == 0) return true;
    }
    if (*end == '\0') return false;
    at = end + 1;
  }
}

int column_names(RequestContext& ctx, const char* field_list, const char* table, char (*names)[kTableColumnNameSize],
                 int16_t* types, int32_t* count) {
  int found = 0;
  for (const TableName& name : catalog_spellings(table)) {
    found = columns_under(ctx, field_list, name, names, types, count);
    if (found != 0) break;
  }
  ctx_log(ctx, kLogTrace, "Out column_names...\n");
  return found > 0 ? 1 : 0;
}

int primary_keys(RequestContext& ctx, const char* table, char (*names)[kTableColumnNameSize], int32_t capacity,
                 int32_t* count) {
  ctx_log(ctx, kLogTrace, "In primary_keys, tablename=", table, "\n");
  int found = 0;
  for (const TableName& name : catalog_spellings(table)) {
    found = keys_under(ctx, name, names, capacity, count);
    if (found != 0) break;
  }
  return found > 0 ? 1 : 0;
}

}  // namespace zrn
