/*
 * Builds one INSERT or UPDATE from the submitted form fields and executes it on the data source
 * the form names. form_dml checks the target, makes the connection current and reads the table's
 * columns; insert_row or update_row then walks those columns and picks the fields that match, so
 * column names in the text come from the data source and not from the client. Values become SQL
 * text through sql_literal, by column type, and append_within bounds the growing text. Both paths
 * end in run_statement, which records the statement, checks the permission and executes it.
 */
#include "engine/forms/form_dml.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/sql_text.h"
#include "engine/db/db_session.h"
#include "engine/db/sql_permissions.h"
#include "engine/db/statement.h"
#include "engine/forms/form_target.h"
#include "engine/forms/forms.h"
#include "platform/clock.h"
#include "proto/request.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// A table's columns as the data source lists them.
struct TableColumns {
  // names and types run in parallel, and only the first count entries hold anything, since the
  // arrays are not initialised.
  char names[kMaxTableListColumns][kTableColumnNameSize];
  int16_t types[kMaxTableListColumns];
  int32_t count = 0;
};

struct TableKeys {
  char names[kMaxTableListColumns][kTableColumnNameSize];
  int32_t count = 0;
};

// The value of the first submitted variable of that name; null when none.
const char* submitted_value(RequestContext& ctx, const char* name) {
  Request& r = ctx.request;
  // Caps the search at kMaxVariables entries, whatever variable_count holds.
  const int32_t count = r.variable_count < kMaxVariables ? r.variable_count : kMaxVariables;
  for (int32_t i = 0; i < count; ++i) {
    if (text_compare_nocase(r.variables[i].name.c_str(), name) == 0) return r.variables[i].value.c_str();
  }
  return nullptr;
}

bool is_name_char(char c) { return is_alnum_char(static_cast<unsigned char>(c)) || c == '_'; }

bool is_character_type(int16_t type) { return type == kOdbcChar || type == kOdbcVarchar || type == kOdbcLongVarchar; }

// Type codes for which sql_literal lets a number through without quotes.
bool is_numeric_type(int16_t type) {
  switch (type) {
    case -7: case -6: case -5: case -2: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
      return true;
    default:
      return false;
  }
}

// A statement the form must not or cannot run (a refused or unknown table,
// no field for any column, a value or a statement over its limit): the log
// line, then the page of a failure without a page of its own, so the visitor
// sees more than a blank page. Always 0.
int refuse_statement(RequestContext& ctx, const char* why, const char* what) {
  return fail_with_error_page(ctx, kErrPageIncomplete, why, what, "\n");
}

// open + the value, quotes doubled + close; false (logged) when the value
// could leave its quotes or the literal would be too long.
bool quoted_literal(RequestContext& ctx, const char* open, const char* value, const char* close, std::string& out) {
  std::string body;
  for (const char* c = value; *c != '\0'; ++c) {
    body += *c;
    if (*c == '\'') body += '\'';
  }
  // The doubled quotes and the wrapping count: O'Brien between single quotes is 8 + 2 = 10
  // characters.
  if (std::strlen(open) + body.size() + std::strlen(close) > static_cast<size_t>(kSqlLiteralChars)) {
    return refuse_statement(ctx, "Error: Value too long for its SQL literal: ", value);
  }
  // Looks at the text after doubling, since that is what stands in the statement.
  if (!sql_literal_stays_whole(body.c_str())) {
    return refuse_statement(ctx, "Error: Value would end its quoted SQL text: ", value);
  }
  out = open + body + close;
  return true;
}

// Appends piece to text unless text would then exceed limit (logged).
bool append_within(RequestContext& ctx, std::string& text, const std::string& piece, int32_t limit,
                   const char* what) {
  // Reaching limit exactly is allowed. On refusal text is left as it was, and the caller only has
  // to return.
  if (text.size() + piece.size() > static_cast<size_t>(limit)) {
    return refuse_statement(ctx, "Error: Form statement too long: ", what);
  }
  text += piece;
  return true;
}

bool is_key(const TableKeys& keys, const char* column) {
  for (int32_t i = 0; i < keys.count; ++i) {
    if (text_compare_nocase(keys.names[i], column) == 0) return true;
  }
  return false;
}

// The ODBC type of a column of the table; 0 when it has no such column.
int16_t column_type(const TableColumns& columns, const char* name) {
  for (int32_t i = 0; i < columns.count; ++i) {
    if (text_compare_nocase(columns.names[i], name) == 0) return columns.types[i];
  }
  return 0;
}

// A column the statement may set: the form fields list names it, or there
// is none.
bool column_used(RequestContext& ctx, const char* column) {
  FormTarget& form = form_target(ctx);
  return form.form_fields.is_null() || in_field_list(form.form_fields.c_str(), column);
}

// Logs, records, checks and executes the statement.
int run_statement(RequestContext& ctx, StatementKind kind, const std::string& sql) {
  FormTarget& form = form_target(ctx);
  ctx_log(ctx, kLogTrace, "DML=", sql.c_str(), "\n");
  HeapText recorded;
  if (!text_assign(recorded, sql.c_str())) return 0;
  // Recorded before the permission check, so executed_dml also holds statements that were refused
  // or failed.
  form.executed_dml.push_back(std::move(recorded));
  const int64_t started = now_ms();
  if (!check_modify_permission(ctx, form.data_source.c_str(), kind)) return 0;
  const int done = execute_statement(ctx, sql.c_str());
  db_session(ctx).sql_time += static_cast<int32_t>(now_ms() - started);
  return done;
}

int insert_row(RequestContext& ctx, const TableColumns& columns) {
  FormTarget& form = form_target(ctx);
  ctx_log(ctx, kLogTrace, "Is SQL_Insert\n");
  std::string names, values, literal;
  for (int32_t i = 0; i < columns.count; ++i) {
    if (!column_used(ctx, columns.names[i])) continue;
    const char* value = submitted_value(ctx, columns.names[i]);
    // A field left empty is left out of both lists, so the column gets the database's own default.
    // update_row differs: there an empty value is written.
    if (value == nullptr || *value == '\0') continue;
    if (!sql_literal(ctx, columns.types[i], value, literal)) return 0;
    // names decides the comma for both lists, so it is extended last and the two stay in step:
    // name=Ann and age=30, a character and a numeric column, give (name,age) and ('Ann',30).
    const char* comma = names.empty() ? "" : ",";
    if (!append_within(ctx, values, comma + literal, kDmlPartChars, "the value list")) return 0;
    names += comma;
    names += columns.names[i];
  }
  if (names.empty()) {
    return refuse_statement(ctx, "Error: Nothing to insert: no submitted field with a value names a column of table ",
                            form.table_name.c_str());
  }
  std::string sql;
  // The name list has no limit of its own; it is held by this check of the whole statement.
  if (!append_within(ctx, sql,
                     "INSERT INTO " + std::string(form.table_name.c_str()) + " (" + names + ")\n" + " VALUES (" +
                         values + ")\n",
                     kDmlStatementChars, "the statement"))
    return 0;
  return run_statement(ctx, StatementKind::kInsert, sql);
}

// " WHERE t.k1=v1 AND t.k2=v2", each literal of its key column's type.
bool where_part(RequestContext& ctx, const TableColumns& columns, const TableKeys& keys, std::string& where) {
  where = " WHERE ";
  std::string literal;
  // update_row has already made sure that every key has a value. For table t with the numeric key
  // id=7 the text becomes WHERE t.id=7.
  for (int32_t i = 0; i < keys.count; ++i) {
    if (!sql_literal(ctx, column_type(columns, keys.names[i]), submitted_value(ctx, keys.names[i]), literal))
      return false;
    const std::string term = std::string(i > 0 ? " AND " : "") + form_target(ctx).table_name.c_str() + "." + keys.names[i] +
                             "=" + literal;
    if (!append_within(ctx, where, term, kDmlPartChars, "the WHERE part")) return false;
  }
  ctx_log(ctx, kLogTrace, "UPDATE WHERE FINISHED = ", where.c_str(), "\n");
  return true;
}

int update_row(RequestContext& ctx, const TableColumns& columns) {
  FormTarget& form = form_target(ctx);
  ctx_log(ctx, kLogTrace, "Is SQL_Update\n");
  auto keys = std::unique_ptr<TableKeys>(new (std::nothrow) TableKeys);
  if (!keys) return 0;
  // The keys identify the row to change; without them, or with one left blank, no WHERE part could
  // pick it out, so nothing runs.
  if (!primary_keys(ctx, form.table_name.c_str(), keys->names, kMaxTableListColumns, &keys->count)) {
    ctx_log(ctx, kLogError, "Error: No Primary keys\n");
    emit_text(ctx.reply, "No primary keys<BR>");
    return 0;
  }
  if (!all_keys_have_values(ctx, keys->names, keys->count)) {
    ctx_log(ctx, kLogError, "Error: Not All Primary_keys have valued\n");
    emit_text(ctx.reply, "Not all primary keys with value<BR>");
    return 0;
  }
  ctx_log(ctx, kLogTrace, "All Primary_keys have valued\n");
  std::string sql = "UPDATE " + std::string(form.table_name.c_str()) + " SET ";
  std::string literal;
  bool assigned = false;
  for (int32_t i = 0; i < columns.count; ++i) {
    // Key columns stay out of SET because their submitted values go into the WHERE part, so a
    // row's key cannot be changed this way.
    if (!column_used(ctx, columns.names[i]) || is_key(*keys, columns.names[i])) continue;
    const char* value = submitted_value(ctx, columns.names[i]);
    // A field not submitted leaves its column unchanged, while one submitted empty is passed on to
    // sql_literal.
    if (value == nullptr) continue;
    if (!sql_literal(ctx, columns.types[i], value, literal)) return 0;
    const std::string assignment = std::string(assigned ? "," : "") + columns.names[i] + "=" + literal;
    if (!append_within(ctx, sql, assignment, kDmlStatementChars, "the statement")) return 0;
    assigned = true;
  }
  ctx_log(ctx, kLogTrace, "UPDATE SET FINISHED: ", sql.c_str(), "\n");
  // With no assignment the text would end in SET, which is not valid SQL.
  if (!assigned) {
    ctx_log(ctx, kLogTrace, "Error DML Statement: ", sql.c_str(), "\n");
    return refuse_statement(ctx, "Error: Nothing to update: no submitted field names a non-key column of table ",
                            form.table_name.c_str());
  }
  std::string where;
  if (!where_part(ctx, columns, *keys, where)) return 0;
  // With name=Ann and key id=7 on table t, the whole text is UPDATE t SET name='Ann', a line
  // break, WHERE t.id=7 and a line break.
  if (!append_within(ctx, sql, "\n" + where + "\n", kDmlStatementChars, "the statement")) return 0;
  return run_statement(ctx, StatementKind::kUpdate, sql);
}

}  // namespace

// The name goes into the SQL text unquoted, so it may hold only name characters and one dot with a
// part on each side: orders and dbo.orders pass; an empty name, .orders, orders. and a.b.c do not,
// the last because its second dot is no name character.
bool is_plain_table_name(const char* name) {
  const char* dot = std::strchr(name, '.');
  auto plain = [](const char* from, const char* to) {
    if (from == to) return false;
    for (const char* c = from; c < to; ++c) {
      if (!is_name_char(*c)) return false;
    }
    return true;
  };
  const char* end = name + std::strlen(name);
  if (dot == nullptr) return plain(name, end);
  return plain(name, dot) && plain(dot + 1, end);
}

int sql_literal(RequestContext& ctx, int16_t type, const char* value, std::string& out) {
  if (value == nullptr) value = "";
  // A number goes in bare; a non-number for a numeric column falls through to the quoted form
  // below, which leaves the verdict to the database.
  if (is_numeric_type(type) && is_number(value)) {
    if (std::strlen(value) > static_cast<size_t>(kSqlLiteralChars)) {
      return refuse_statement(ctx, "Error: Value too long for its SQL literal: ", value);
    }
    out = value;
    return 1;
  }
  if (is_character_type(type) || is_numeric_type(type)) return quoted_literal(ctx, "'", value, "'", out) ? 1 : 0;
  const char* open = nullptr;
  switch (type) {
    case kOdbcDate: open = "{d '"; break;
    case kOdbcTime: open = "{t '"; break;
    case kOdbcTimestamp: {
      // Chosen by the marks in the value: both - and : give {ts, only - gives {d, and the rest {t,
      // so 10:30 becomes {t '10:30'}.
      const bool date = std::strchr(value, '-') != nullptr;
      const bool time = std::strchr(value, ':') != nullptr;
      open = date && time ? "{ts '" : date ? "{d '" : "{t '";
      break;
    }
    default:
      // For a type outside those above, the submitted value is not used.
      out = "NULL";
      return 1;
  }
  return quoted_literal(ctx, open, value, "'}", out) ? 1 : 0;
}

bool all_keys_have_values(RequestContext& ctx, const char (*keys)[kTableColumnNameSize], int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (text_is_empty(submitted_value(ctx, keys[i]))) return false;
  }
  return true;
}

int form_dml(RequestContext& ctx, FormAction kind) {
  if (kind != FormAction::kInsert && kind != FormAction::kUpdate) return 0;
  if (text_is_empty(form_target(ctx).data_source.get())) {
    ctx_log(ctx, kLogError, "Error: No Data Source Name\n");
    emit_text(ctx.reply, "No Data Source Name<BR>");
    return 0;
  }
  if (text_is_empty(form_target(ctx).table_name.get())) return 0;
  // Tested before any connection is used, so a refused name does not reach the data source.
  if (!is_plain_table_name(form_target(ctx).table_name.c_str())) {
    return refuse_statement(ctx, "Error: Table name refused: ", form_target(ctx).table_name.c_str());
  }
  // The form's data source is a field the client sent.
  if (!use_data_source(ctx, form_target(ctx).data_source.c_str(), kOutsideValue, form_target(ctx).user_name.c_str(), "")) return 0;
  auto columns = std::unique_ptr<TableColumns>(new (std::nothrow) TableColumns);
  if (!columns) return 0;
  // Works on the connection made current just above, so it cannot move ahead of use_data_source.
  if (!column_names(ctx, nullptr, form_target(ctx).table_name.c_str(), columns->names, columns->types, &columns->count)) {
    if (ctx.run.error_page_sent) return 0;  // the data source's own error page
    return refuse_statement(ctx, "Error: Table not found (the data source lists no column of it): ",
                            form_target(ctx).table_name.c_str());
  }
  return kind == FormAction::kInsert ? insert_row(ctx, *columns) : update_row(ctx, *columns);
}

}  // namespace zrn
