// The integer step: "#a op b#" computed without texts.
//
// A value of zrnSet whose text is one "+", "-" or "*" between two operands,
// each a template variable read by its plain name or an integer literal, is
// bound once to its variables' name slots. While both operands hold
// integers, a pass computes the result from them directly; otherwise the
// text is evaluated as usual (engine/core/compute.h), which gives the same
// value. Defined in eval.cc; used by the zrnSet executor.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/compute.h"
#include "engine/core/name_slots.h"
#include "engine/core/variable_list.h"
#include "lang/operators.h"

namespace zrn {

struct ParsedExpression;
struct RequestContext;

// A bound value "#a op b#" whose operator is "+", "-" or "*" and whose
// operands are each a template variable read by its plain name or an
// integer literal: while both operands hold integers, its integer is
// computed from them without their texts (the value the evaluation of the
// text gives, written by format_int). Bound by the tag form that keeps the
// expression, with the names' slots.
struct IntegerStep {
  struct Operand {
    bool literal = false;
    int32_t value = 0;  // a literal's
    std::string name;   // a variable's
    NameSlot slot;
  };
  bool bound = false;
  ArithmeticCode code = kArithNone;  // kArithAdd, kArithSub or kArithMul
  Operand left, right;
};
// Binds step when the parsed form has that shape (else step.bound stays
// false).
void bind_integer_step(const RequestContext& ctx, const ParsedExpression& parsed, IntegerStep& step);
// 1 with *result when the step's integer can be computed now: no trace is
// written, no row is printed, the nesting of evaluations leaves room, each
// variable operand has an element 0 that holds an integer (in number form,
// or a text of at most kShortIntegerChars characters is_integer accepts).
// Otherwise 0 and nothing is done: the text is evaluated as usual. With 1,
// *outside holds the outside marks of the operands read, which the result
// carries as the evaluation's would (engine/core/outside_value.h).
constexpr int32_t kShortIntegerChars = 15;
int run_integer_step(RequestContext& ctx, const IntegerStep& step, const RowContext& row, int32_t* result,
                     OutsideMark* outside);

}  // namespace zrn
