// #...# substitution: replaces every #...# expression of a text by its value.
//
// The text is read with the tokenizer (a doubled "#" reads as one "#" in SQL
// mode); every #...# token is evaluated with compute_exp and the rest of the
// text is kept exactly as written. A "#" that no other "#" closes ends the
// text: what follows it is dropped (plain mode only; SQL mode fails).
//
// SQL mode is for the SQL texts of the query tags. There the value of every
// expression that reads a client value anywhere in its text (a submitted
// variable's name, a name behind form., url., cookie. or cgi., a plain name
// that only a cookie or CGI field answers, SubmittedName or SubmittedValue)
// has its single quotes doubled, so that it cannot end an SQL string
// literal; an expression that contains PreserveSingleQuotes opts out. A
// template variable is not a client value. Nothing in SQL mode is ever cut:
// a value or text that would not fit fails the expansion.
//
// An expansion that fails leaves the text exactly as it was and returns 0;
// a failing expression has sent its own error page, a text that would be
// cut logs the error and leaves the page to the caller (the template stops
// with the generic error page).
#pragma once

#include <cstdint>

#include "engine/eval.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kExpandBufferSize = 16384;  // the assembled result
constexpr int32_t kExpandValueSize = 8192;    // one expression's value
constexpr int32_t kEscapeBufferSize = 8192;   // one escaped value

// Replaces the #...# expressions of text (capacity bytes) in place. Plain
// mode cuts a result that does not fit; SQL mode fails instead. 1 or 0.
int expand_expressions(RequestContext& ctx, int sql_mode, char* text, int32_t capacity,
                       const RowContext& row);

// Plain mode for texts whose cut would change their meaning (paths, header
// values): a result that does not fit fails (0) instead of being cut.
int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row);

// Plain mode for texts the system writes into its own pages (the error
// pages): the text is HTML and stays as written, while every expression's
// value is HTML-escaped, so a client value shows as text and cannot add
// markup or script to the page.
int expand_expressions_html(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row);

// Doubles each single quote of text in place. 1, or 0 when the result would
// not fit capacity (or kEscapeBufferSize); the text is then unchanged.
int escape_single_quotes(char* text, int32_t capacity);

// 1 when the expression text (with or without its enclosing "#") reads a
// client value anywhere in it.
int expression_reads_client_value(RequestContext& ctx, const char* expression);

}  // namespace zrn
