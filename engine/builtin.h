// The calling convention of the built-in functions.
//
// A built-in gets its call text (for example StrCat(a, " ", b), without the
// "#" pair) in the evaluator's value buffer and writes its result over it.
// It reads the text with a parser of its own: first the function name and
// the token after it (read_call_head: as a rule that must be "("), then
// its arguments one by one with collect_function_argument, which evaluates
// each and tells whether more follow. Extra arguments are never read; too
// few make a collection run into the end of the text, and the call fails.
#pragma once

#include <cstdint>

#include "engine/eval.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// Results of collect_function_argument.
constexpr int kArgFailed = 0;
constexpr int kArgMore = 1;  // success, a further argument follows
constexpr int kArgLast = 2;  // success, this was the last argument

// Reads the function name and the token after it from the call text. 1
// when that token is "(", else 0.
int read_call_head(Parser& p, const char* call_text);

// Collects the next argument of the call into target (size bytes). The
// argument's tokens are joined without the blanks between them; a constant
// (integer, decimal number, quoted string) is taken as written, less one
// pair of quotes; anything else is evaluated as #argument# with
// compute_exp. An empty argument is the empty name, whose lookup fails.
// kArgFailed when the text ends first or the evaluation fails.
int collect_function_argument(RequestContext& ctx, Parser& p, const char* call_text, char* target,
                              int32_t size, const RowContext& row);

// PreserveSingleQuotes(x): the value of x unchanged (less one more pair of
// enclosing double quotes). Its use is what it says: an expression whose
// text holds the name is not quote-doubled in an SQL text. 1, or 0 when the
// argument fails.
int builtin_preserve_single_quotes(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row,
                                   int variant);

}  // namespace zrn
