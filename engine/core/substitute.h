// #...# substitution: replaces every #...# expression of a text by its value.
//
// The text is read with the tokenizer (a doubled "#" reads as one "#" in SQL
// mode); every #...# token is evaluated with compute_exp and the rest of the
// text is kept exactly as written. A "#" that no other "#" closes ends the
// text: what follows it is dropped (plain mode only; SQL mode fails).
//
// SQL mode is for the SQL texts of the query tags. There the value of every
// expression that read an outside value while it was evaluated
// (engine/core/outside_value.h: what the client sent, a query column, what a
// file, profile, socket or program gave, or a template variable assigned
// from one) is held to where it stands in the SQL text: inside a
// single-quoted literal its single quotes are doubled, so that it cannot
// end the literal; anywhere else (code, a quoted name, a comment) it must
// be a number (an optional sign, digits, one point). A value list
// (ValueList, QuotedValueList) may stand in code as the list it is: items
// joined by ",", each a number or one whole quoted literal. A value that
// would still leave its place (a backslash escaping the closing quote where
// a database reads it so, a sign that opens a comment) is refused too; a
// refusal is error page 12100. The place is read from the text as it is
// assembled, under both readings of backslashes (engine/core/sql_text.h). An
// expression that contains PreserveSingleQuotes opts out of all this.
// Nothing in SQL mode is ever cut: a value or text that would not fit fails
// the expansion.
//
// An expansion that fails leaves the text exactly as it was and returns 0;
// a failing expression has sent its own error page, a text that would be
// cut logs the error and leaves the page to the caller (the template stops
// with the generic error page).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/compute.h"
#include "engine/core/limits.h"
#include "engine/core/variable_list.h"

namespace zrn {

struct RequestContext;

// How expand_expressions writes a value: as it is, or for an SQL text.
enum class ExpandMode : uint8_t { kPlain, kSql };

// Replaces the #...# expressions of text (capacity bytes) in place. Plain
// mode cuts a result that does not fit; SQL mode fails instead. 1 or 0.
int expand_expressions(RequestContext& ctx, ExpandMode mode, char* text, int32_t capacity,
                       const RowContext& row);

// Plain mode for texts whose cut would change their meaning (paths, header
// values): a result that does not fit fails (0) instead of being cut.
int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row);
// The same, with the outside marks its expressions read in outside (the
// marks of the text, for a variable the server sets from it).
int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row,
                             OutsideMark& outside);

// expand_expressions_whole that also tells, for each character of the
// result, whether it came from the value of an expression that read a
// outside value (engine/core/outside_value.h): client[i] for character i. Command
// lines use it so that such a value is never read as their syntax.
int expand_expressions_marked(RequestContext& ctx, char* text, int32_t capacity, std::vector<bool>& client,
                              const RowContext& row);

// Plain mode for texts the system writes into its own pages (the error
// pages): the text is HTML and stays as written, while every expression's
// value is HTML-escaped, so a client value shows as text and cannot add
// markup or script to the page.
int expand_expressions_html(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row);

// SQL mode for a text that continues the SQL text sql_before (joined after
// it): the place of each expression is read as in the joined text.
int expand_sql_after(RequestContext& ctx, const char* sql_before, char* text, int32_t capacity,
                     const RowContext& row);

// Doubles each single quote of text in place. 1, or 0 when the result would
// not fit capacity (or kEscapeBufferSize); the text is then unchanged.
int escape_single_quotes(char* text, int32_t capacity);

}  // namespace zrn
