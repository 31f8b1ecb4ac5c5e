// Expression evaluation: compute_exp turns an expression text into its value.
//
// The evaluator's entry points, for every part of the engine that evaluates
// an expression: name lookup (an index), the built-ins (their arguments),
// substitution, variables (the index of a target), error pages and the
// tags. The evaluator (engine/core/eval.cc, its steps in engine/core/eval.h)
// defines them and calls some of those parts in turn; this header includes
// none of them, so that they include it without including the evaluator.
//
// A value that does not begin with "#" is a plain value: it is copied, less
// one pair of enclosing double quotes. An expression written "#" text "#"
// is parsed (lang/expr.h) and its postfix chain is evaluated backwards from
// the last node; names, calls, members and indexes are looked up through
// get_value (engine/core/lookup.h). Every value is a text whose class (integer,
// decimal number, quoted string, plain text) is decided at each use.
// Logical and comparison results are "1" and "0"; integer results are
// written as "%ld" with 32-bit wrap-around, real results as "%.12lf"
// (format_real, base/number.h). An integer "/" or "^" gives a real.
//
// Truth: a value is false when it equals 0 as compare_value_texts sees it
// (numerically 0, or the text 0). The empty text is true for "&&", "||" and
// implies, yet "!" of the empty text is "1". "&&" evaluates both sides,
// "||" and implies only what they need.
//
// Errors: a syntax error is error page 11010; a division or remainder by 0
// is error page 10240 and gives 0, and evaluation goes on; arithmetic on an
// empty, quoted or non-numeric operand fails without a page, and so does a
// real result that is no finite number, a real "%" whose operands do not
// fit 32 bits, and a concatenation longer than the value buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/limits.h"

namespace zrn {

struct RequestContext;
struct ParsedExpression;

// Where a query's columns were found by name, kept for its rows (their
// names stay the same from row to row): a name asked for again is found
// without comparing it with the columns. An entry knows its name by where
// the text lies and by the text itself, so that another name that comes to
// lie in the same place is not taken for it. Names of kNameBytes or more
// and names beyond kNames are looked for every time.
struct ColumnMemo {
  static constexpr int32_t kNames = 16;
  static constexpr int32_t kNameBytes = 32;
  struct Entry {
    const char* at = nullptr;
    char text[kNameBytes] = {};
    int32_t index = -1;
  };
  Entry entries[kNames];
  int32_t used = 0;
};

// The query row being printed, passed through evaluation to name lookup:
// the column names, the row's values and the column count (0 outside print
// bodies), and the memo of the rows' name lookups (none: every lookup
// compares).
struct RowContext {
  const char* const* names = nullptr;
  const char* const* values = nullptr;
  int16_t count = 0;
  ColumnMemo* memo = nullptr;
};
inline constexpr RowContext kNoRow{};

// The result of compute_exp and compute_bound_exp, the integers 1 and -1.
// Callers test it one way: against kOk.
enum class ComputeResult : int32_t {
  kFailed = -1,
  kOk = 1,
};

// kOk with the value in output (cut to size), kFailed on failure (whatever
// error page the failing step produced stands; running out of memory
// anywhere in the evaluation fails it). The request object is ctx.request.
// output may be the buffer that holds the expression (evaluation in place).
ComputeResult compute_exp(RequestContext& ctx, const char* expression, char* output, int32_t size,
                const RowContext& row);
// An expression text with its parsed form bound to it once (the text
// between its "#" pair, parsed through the expression cache), so that
// evaluating it again needs no lookup. A plain value, or a text that is no
// "#...#" pair, binds nothing.
struct BoundExpression {
  std::string text;
  std::shared_ptr<const ParsedExpression> parsed;
};
// Null parsed form only when memory ran out or there is nothing to parse.
void bind_expression(const char* expression, BoundExpression& bound);
// compute_exp of the bound text: the same value, trace lines and failures.
ComputeResult compute_bound_exp(RequestContext& ctx, const BoundExpression& bound, char* output, int32_t size,
                      const RowContext& row);
// The value compute_bound_exp gives into a value buffer (kValueBufferSize
// bytes), read where it stands, for the commonest bound expression of a
// printed row: a plain name of one of its columns. Null when it is anything
// else, when the trace is written, or when the column's text reads
// otherwise through compute_bound_exp (enclosed in double quotes, or too
// long for the buffer): the caller then computes it. The read is noted as
// compute_bound_exp notes it.
const char* bound_row_column(RequestContext& ctx, const BoundExpression& bound, const RowContext& row);

}  // namespace zrn
