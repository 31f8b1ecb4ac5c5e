// The form statement builder: the INSERT or UPDATE of one table row from
// the submitted variables, run by the request driver for the actions insert
// and update (form_dml, engine/forms/forms.h) and by the tags zrnDbInsert and
// zrnDbUpdate (engine/tags/tag_dml.h).
//
// The request's data source (its database permission first) lists the
// table's columns and their ODBC types; a column takes its value from the
// first submitted variable of its name (ignoring case: URL variables before
// form variables). A form fields list keeps only the columns it names whole
// (engine/db/catalog.h, in_field_list).
//   INSERT INTO t (c1,c2)\n VALUES (v1,v2)\n     columns with a non-empty value
//   UPDATE t SET c1=v1,c2=v2\n WHERE t.k1=v1 AND t.k2=v2\n
//                every non-key column with a variable, empty values too;
//                every primary key must have a non-empty value
// Each value becomes the literal of its column's type (sql_literal). The
// statement is appended to the request's executed statements (the EchoSQL
// appendix), checked against the data source's insert or update permission
// and executed; its time counts as SQL time.
//
// Client values never change what the statement does: the table name must
// be a plain name (letters, digits, "_", one optional "schema." in front),
// a character literal keeps its value inside its quotes under every reading
// of backslashes, and nothing is ever cut: a literal, value list, WHERE part
// or statement beyond its limit fails the statement with a log line, and
// nothing runs. Such a refusal (a table name too) writes the error page of
// a failure without a page of its own (12080), so the visitor of a form
// sees more than a blank page; so do a table of which the data source lists
// no column, and a form of which no field gives a column a value (an
// insert) or sets a column other than the key (an update), each with a log
// line that names the table.
#pragma once

#include <cstdint>
#include <string>

#include "engine/db/catalog.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kDmlStatementChars = 8191;  // a whole statement
constexpr int32_t kDmlPartChars = 4095;       // an INSERT's value list, an UPDATE's WHERE part
constexpr int32_t kSqlLiteralChars = 2047;    // one literal

// ODBC type codes the literals know.
constexpr int16_t kOdbcChar = 1, kOdbcVarchar = 12, kOdbcLongVarchar = -1;
constexpr int16_t kOdbcDate = 9, kOdbcTime = 10, kOdbcTimestamp = 11;

// The literal of value for a column of that ODBC type:
//   CHAR, VARCHAR, LONGVARCHAR      'value' (single quotes doubled)
//   BIT, TINYINT, BIGINT, BINARY, NUMERIC, DECIMAL, INTEGER, SMALLINT,
//   FLOAT, REAL, DOUBLE             the value when it is a number (sign,
//                                   digits, one point), else as CHAR
//   DATE {d 'value'}, TIME {t 'value'}, TIMESTAMP {ts 'value'} when the
//   value holds "-" and ":", {d ...} with "-" only, else {t ...}
//   any other type                  NULL
// 1 with the literal; 0 (logged, page 12080) when it would exceed
// kSqlLiteralChars or its value could leave its quotes.
int sql_literal(RequestContext& ctx, int16_t type, const char* value, std::string& out);

// True when each key has a submitted variable of its name with a value.
bool all_keys_have_values(RequestContext& ctx, const char (*keys)[kTableColumnNameSize], int32_t count);

// True when the table name is a plain name, optionally "schema.name".
bool is_plain_table_name(const char* name);

}  // namespace zrn
