// The evaluator's steps: a parsed chain's nodes, the arithmetic and the
// comparisons.
//
// eval.cc defines them together with the entry points of
// engine/core/compute.h, whose opening comment has the rules of evaluation
// (values, truth, errors). Included by eval.cc and the evaluator's tests;
// every other part of the engine evaluates through engine/core/compute.h.
// The operator codes are those of lang/operators.h.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "engine/core/compute.h"
#include "engine/core/limits.h"
#include "lang/expr.h"
#include "lang/operators.h"

namespace zrn {

// Evaluates one node of a parsed chain into buffer (kValueBufferSize bytes).
// 1 with the value, 0 failure.
int eval_expression_node(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row);
// The first node of the sequence that node ends. 1, or 0 for no node or a
// node of another kind.
int find_left_operand(RequestContext& ctx, const ExprNode* node, const ExprNode** first);
// out := left <op> right, out having kValueBufferSize bytes (right may be
// out itself; left may not). 1, or 0 failure (out then holds anything).
int apply_arithmetic(RequestContext& ctx, const char* left, const char* right, ArithmeticCode code, char* out);
int32_t integer_arithmetic(RequestContext& ctx, int32_t left, int32_t right, ArithmeticCode code);
double real_arithmetic(RequestContext& ctx, double left, double right, ArithmeticCode code);
// Comparison by the classes of the values. 1 true, 0 false.
int compare_value_texts(RequestContext& ctx, const char* left, const char* right, ComparisonCode code);
int compare_integers(int32_t left, int32_t right, ComparisonCode code);
int compare_reals(double left, double right, ComparisonCode code);
int compare_texts(RequestContext& ctx, const char* left, const char* right, ComparisonCode code);
// Whether the value counts as 0 (false).
bool value_is_zero(RequestContext& ctx, const char* value);

}  // namespace zrn
