// Name lookup and the built-in dispatch table.
//
// Every operand of an expression that is not a literal reaches get_value as
// "#" operand "#" in the evaluator's value buffer; the dispatcher decides
// what it means and writes the value over it:
// - scope.member: cgi., url., form., variables., cookie. read the request
//   or the template variables; any other scope names a query (the row being
//   printed first, then the query's columns);
// - name[expr]: element expr of a template variable (a negative index reads
//   element 0);
// - a built-in name (with or without a call), in the order of the table;
// - any other name: the printed row's column, the template variable, the
//   form variable, the URL variable, the cookie, the CGI field, first found.
// Names, scopes and function names compare ignoring ASCII case. Every
// lookup returns the whole value, cut only to the value buffer.
//
// An undefined plain name or name[index] with the strict check on is error
// page 10810 with CurVarName__ set to the name; with it off the lookup fails
// without a page. A failure outside ParameterExists marks the request as
// having reported an error, so no generic page follows. A failing index
// expression or built-in that produced an error page of its own adds no
// 10810; one that failed without a page gets the 10810 of its name.
//
// Built-ins take the call text (without its "#" pair) in the value buffer
// and write their result over it (engine/core/builtin.h has the dispatcher and
// the calling convention). Built-ins that handle a secret (a password or a
// card number) are traced by their name only.
#pragma once

#include <cstdint>

#include "engine/core/compute.h"
#include "engine/core/limits.h"

namespace zrn {

struct RequestContext;

// Hides the traces of everything evaluated while it lives (when active): a
// secret built-in runs under one, and so does the evaluation of a tag's
// password.
class HiddenTrace {
 public:
  HiddenTrace(RequestContext& ctx, bool active);
  ~HiddenTrace();
  HiddenTrace(const HiddenTrace&) = delete;
  HiddenTrace& operator=(const HiddenTrace&) = delete;

 private:
  RequestContext& ctx_;
  bool active_;
};

// 1 with the value in buffer; 0 when the name is not defined or the lookup
// or built-in failed (buffer then holds the operand text without "#").
// Running out of memory throws std::bad_alloc, which ends the evaluation
// where compute_exp catches it; get_plain_name_value likewise.
int get_value(RequestContext& ctx, int kind, char* buffer, int32_t size, const RowContext& row);
// Whether get_value reads the operand text (without its "#" pair) as a
// plain name: one identifier that names no built-in. Such an operand is
// found in the printed row, the template variables, the form, the URL, the
// cookies or the CGI fields, whatever the request.
bool operand_is_plain_name(const char* operand);
// get_value of "#" name "#" for a name operand_is_plain_name accepts: the
// same value, trace lines and failures, the operand not read again when no
// trace line is written.
int get_plain_name_value(RequestContext& ctx, const char* name, char* buffer, int32_t size,
                         const RowContext& row);
// The text of the printed row's first column of that name ("" for a null
// value), or null when the row has no such column. Reading it is the
// caller's to note (an outside value).
const char* row_column_text(const RowContext& row, const char* name);
// Whether the text's first token is an identifier followed by nothing or by
// "[".
bool is_plain_name_reference(RequestContext& ctx, const char* text);

}  // namespace zrn
