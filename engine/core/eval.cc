/*
 * Computes the value of a template expression written between "#" marks. compute_exp takes the
 * text and compute_bound_exp a text parsed beforehand; both run compute_exp_inner, which walks the
 * parsed nodes recursively through eval_expression_node. The nodes form a chain in which operands
 * stand before their operator, and one value buffer is shared by the whole walk, so a left value
 * has to be saved before the right side is evaluated. Comparison, arithmetic and truth tests work
 * on value texts and decide by their form whether they are numbers. bound_row_column and the
 * integer step are shortcuts for simple expressions, and they decline wherever the full evaluation
 * would behave differently.
 */
#include "engine/core/eval.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/number.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/expr_cache.h"
#include "engine/core/integer_step.h"
#include "engine/core/lookup.h"
#include "engine/core/outside_value.h"
#include "engine/core/value_slot.h"
#include "lang/parser.h"
#include "runtime/log.h"

namespace zrn {

namespace {

// Counts one level of compute_exp nesting for as long as it lives.
class NestingGuard {
 public:
  // The count lives in the request context, so evaluations nested through the same context add up.
  // The destructor takes the level back on each return and also when an exception unwinds.
  explicit NestingGuard(RequestContext& ctx) : ctx_(ctx) { ++ctx_.run.eval_depth; }
  ~NestingGuard() { --ctx_.run.eval_depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  RequestContext& ctx_;
};

// The text without one pair of enclosing double quotes.
std::string unquoted(const char* text) {
  if (is_quoted_string(text)) return std::string(text + 1, static_cast<size_t>(text_len(text) - 2));
  return std::string(text);
}

// NaN fails both comparisons and is refused as well, so a value that passes can be cast to int32_t
// with a defined result.
bool fits_int32(double value) { return value >= -2147483648.0 && value <= 2147483647.0; }

// The integer that real "%" makes of an operand: add 0.5, truncate.
double rounded_operand(double value) { return std::trunc(value + 0.5); }

// INT32_MIN % -1 overflows in C++, so its mathematical result 0 is given directly. Otherwise the
// sign follows the left side: -7 % 3 is -1. The right side must not be 0; both callers test that
// first.
int32_t remainder_of(int32_t left, int32_t right) {
  if (left == INT32_MIN && right == -1) return 0;
  return left % right;
}

int compare_classified(RequestContext& ctx, const char* left, const char* right, ComparisonCode code);

// Numbers compare by value: "=$" and "!=$" are plain equality and
// inequality, and contain/notcontain are never true.
template <typename Number>
int compare_numbers(Number left, Number right, ComparisonCode code) {
  switch (code) {
    case kCompareEqual: case kCompareEqualNoCase: return left == right;
    case kCompareGreater: return left > right;
    case kCompareLess: return left < right;
    case kCompareNotEqual: case kCompareNotEqualNoCase: return left != right;
    case kCompareGreaterEqual: return left >= right;
    case kCompareLessEqual: return left <= right;
    default: return 0;
  }
}

// The log line is skipped when the trace is hidden, but the page is raised either way. The result
// is kFailed in each case, so callers return it directly.
ComputeResult syntax_error(RequestContext& ctx, const char* expression) {
  if (ctx.run.hidden_trace == 0 && log_passes(kLogError)) {
    const char* secret = secret_builtin_in(expression);
    // When the expression holds a secret built-in, what secret_builtin_in found is logged in place
    // of the whole expression.
    ctx_log(ctx, kLogError, "Error: Syntax error with ", secret ? secret : expression, "\n");
  }
  raise_error_page(ctx, kErrSyntax);
  return ComputeResult::kFailed;
}

int set_truth(char* buffer, bool truth) {
  text_copy(buffer, truth ? "1" : "0");
  return 1;
}

// bound: the parsed form of the expression when the caller holds it.
ComputeResult compute_exp_inner(RequestContext& ctx, const char* expression, const ParsedExpression* bound,
                                char* output, int32_t size, const RowContext& row) {
  // The texts are looked at for secrets only when the trace is written.
  const bool trace = ctx.run.hidden_trace == 0 && log_passes(kLogTrace);
  const char* secret = trace ? secret_builtin_in(expression) : nullptr;
  if (trace) ctx_log(ctx, kLogTrace, "In compute_exp, exp=", secret ? secret : expression, "\n");

  // A text that does not start with "#" is a literal: it is copied less one pair of quotes, and
  // neither the parser nor the nesting count is involved.
  if (expression[0] != '#') {
    text_copy_bounded(output, size, expression);
    if (is_quoted_string(output)) strip_enclosing_char(output, '"');
    if (trace && !secret) ctx_log(ctx, kLogTrace, "the exp's value=", output, "\n");
    return ComputeResult::kOk;
  }
  // "#" alone, or an opening "#" without its closing one, is no expression
  // (a bound text is one: bind_expression parsed it).
  const int32_t length = bound == nullptr ? text_len(expression) : 0;
  // The length test is needed because in a lone "#" the first character is also the last. "##"
  // passes and gives the parser an empty text.
  if (bound == nullptr && (length < 2 || expression[length - 1] != '#')) return syntax_error(ctx, expression);
  // Tested before the guard adds its level, so the evaluation that would go past the limit fails
  // without being counted.
  if (ctx.run.eval_depth >= kMaxNestedEvaluations) return syntax_error(ctx, expression);
  NestingGuard nesting(ctx);

  // Evaluation works in a buffer of its own, of full value size however small the output is. The
  // caller's output stays unchanged when an expression fails.
  ValueSlot buffer;
  if (buffer.get() == nullptr) return ComputeResult::kFailed;
  // Nodes are followed through raw pointers, so this shared pointer keeps the parsed form alive
  // until the evaluation ends. For a bound expression the caller's BoundExpression does that.
  std::shared_ptr<const ParsedExpression> held;
  const ParsedExpression* parsed = bound;
  if (parsed == nullptr) {
    // Room for the text between the marks and a terminator: "#1+2#" has length 5, so 4 characters
    // are allocated, 3 copied, and the terminator goes to index 3.
    std::unique_ptr<char[]> text(new (std::nothrow) char[length - 1]);
    if (!text) return ComputeResult::kFailed;
    std::memcpy(text.get(), expression + 1, static_cast<size_t>(length - 2));
    text[length - 2] = '\0';
    held = parsed_expression(text.get());
    parsed = held.get();
  }
  if (parsed == nullptr || !parsed->parsed) return syntax_error(ctx, expression);
  // The depth is checked before the walk starts, because the functions below recurse along the
  // nodes without counting levels themselves.
  if (parsed->depth < 0 || parsed->depth > kMaxEvalDepth) return syntax_error(ctx, expression);

  // A node of a kind that eval_expression_node does not handle writes nothing and still succeeds,
  // so the buffer must start out as an empty text.
  buffer.get()[0] = '\0';
  // No page is raised here: a step such as a division by zero raises its own, and other failures
  // are left to the caller.
  if (!eval_expression_node(ctx, parsed->last, buffer.get(), row)) return ComputeResult::kFailed;
  // Quotes come off before the bounded copy, so a small output size cannot separate the closing
  // quote from its opening one.
  if (is_quoted_string(buffer.get())) strip_enclosing_char(buffer.get(), '"');
  text_copy_bounded(output, size, buffer.get());
  if (trace && !secret) ctx_log(ctx, kLogTrace, "the exp's value=", output, "\n");
  return ComputeResult::kOk;
}

int eval_operand(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row) {
  // A constant keeps its quotes here. Later steps rely on them to tell quoted text from a number.
  if (!node->not_constant) {
    text_copy_bounded(buffer, kValueBufferSize, node->operand.c_str());
    return 1;
  }
  if (node->plain_name) return get_plain_name_value(ctx, node->operand.c_str(), buffer, kValueBufferSize, row);
  // An operand that is neither constant nor a plain name gets its "#" marks back and is resolved
  // as an expression. The buffer holds the text going in and the value coming out.
  text_copy(buffer, "#");
  text_cat_bounded(buffer, kValueBufferSize, node->operand.c_str());
  text_cat_bounded(buffer, kValueBufferSize, "#");
  return get_value(ctx, kTokExpression, buffer, kValueBufferSize, row) ? 1 : 0;
}

int eval_prefix(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row) {
  const char* op = node->op.c_str();
  if (node->prev == nullptr || !eval_expression_node(ctx, node->prev, buffer, row)) return 0;
  if (text_compare_nocase(op, "!") == 0) {
    // An empty value counts as false, so "!" gives 1 for it without comparing it with zero.
    return set_truth(buffer, buffer[0] == '\0' || value_is_zero(ctx, buffer));
  }
  if (std::strcmp(op, "+") == 0) return 1;
  // Negation is computed as 0 minus the value, so an empty or non-numeric value fails as it would
  // in a subtraction.
  if (std::strcmp(op, "-") == 0) return apply_arithmetic(ctx, "0", buffer, kArithSub, buffer);
  return 0;
}

int eval_infix(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row) {
  const ExprNode* right = node->prev;
  const ExprNode* right_first = nullptr;
  // The right operand ends just before the operator, and the left one ends just before the right
  // one's first node. For 2+3*4 the chain is 2, 3, 4, *, +: the right side ends at "*" and starts
  // at 3, so the left side is 2.
  if (!find_left_operand(ctx, right, &right_first)) return 0;
  const ExprNode* left = right_first->prev;
  if (left == nullptr) return 0;
  const char* op = node->op.c_str();
  ArithmeticCode code = node->codes_known ? node->arithmetic_code : arithmetic_operator_code(op);

  ComparisonCode comparison = node->codes_known ? node->comparison_code : comparison_operator_code(op);
  // Comparison is tried before arithmetic, so an operator with both codes compares.
  // bind_integer_step depends on this order.
  if (comparison != kCompareNone) {
    if (!eval_expression_node(ctx, left, buffer, row)) return 0;
    // Copied because evaluating the right side overwrites the shared buffer.
    const std::string left_value(buffer);
    if (!eval_expression_node(ctx, right, buffer, row)) return 0;
    return set_truth(buffer, compare_value_texts(ctx, left_value.c_str(), buffer, comparison) != 0);
  }
  if (std::strcmp(op, "&&") == 0) {
    // Both sides are always evaluated.
    if (!eval_expression_node(ctx, left, buffer, row)) return 0;
    // Just the truth of the left side is kept. As the right side runs even after a zero, 0 && 1/0
    // still raises the division page.
    bool left_zero = value_is_zero(ctx, buffer);
    if (!eval_expression_node(ctx, right, buffer, row)) return 0;
    bool right_zero = value_is_zero(ctx, buffer);
    return set_truth(buffer, !left_zero && !right_zero);
  }
  if (std::strcmp(op, "||") == 0) {
    if (!eval_expression_node(ctx, left, buffer, row)) return 0;
    // A left value that is not zero settles the result, so an error on the right side goes unseen:
    // 1 || 1/0 gives 1 and raises no page.
    if (!value_is_zero(ctx, buffer)) return set_truth(buffer, true);
    if (!eval_expression_node(ctx, right, buffer, row)) return 0;
    return set_truth(buffer, !value_is_zero(ctx, buffer));
  }
  // An operator that is no comparison, logical or arithmetic one fails before either side is
  // evaluated.
  if (code == kArithNone) return 0;
  // A short left value stays in the string's own storage: no allocation.
  if (!eval_expression_node(ctx, left, buffer, row)) return 0;
  const std::string left_value(buffer);
  if (!eval_expression_node(ctx, right, buffer, row)) return 0;
  return apply_arithmetic(ctx, left_value.c_str(), buffer, code, buffer);
}

int eval_ternary(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row) {
  const ExprNode* else_end = node->prev;
  const ExprNode* else_first = nullptr;
  // The chain holds condition, then-branch, else-branch and operator in that order, and is read
  // backwards. For 1 ? 5 : 1/0 it is 1, 5, 1, 0, /, ?: the else part starts at its own 1, the node
  // before that is 5, and the one before 5 is the condition.
  if (!find_left_operand(ctx, else_end, &else_first)) return 0;
  const ExprNode* then_end = else_first->prev;
  const ExprNode* then_first = nullptr;
  if (!find_left_operand(ctx, then_end, &then_first)) return 0;
  const ExprNode* condition = then_first->prev;
  if (condition == nullptr) return 0;
  bool zero = false;
  {
    // The value is the branch chosen, with the marks of that branch: the
    // condition only chooses between the template's branches, as zrnIf
    // chooses between its bodies (engine/core/outside_value.h).
    UncountedReads choice(ctx);
    if (!eval_expression_node(ctx, condition, buffer, row)) return 0;
    zero = value_is_zero(ctx, buffer);
  }
  // The other branch is not evaluated, so it can neither fail nor raise a page. In the example
  // above the result is 5 and no division takes place.
  const ExprNode* chosen = zero ? else_end : then_end;
  return eval_expression_node(ctx, chosen, buffer, row);
}

}  // namespace

ComputeResult compute_exp(RequestContext& ctx, const char* expression, char* output, int32_t size,
                const RowContext& row) {
  if (output == nullptr || size <= 0) return ComputeResult::kFailed;
  try {
    // A null expression is evaluated as an empty text and gives an empty value with kOk.
    return compute_exp_inner(ctx, expression ? expression : "", nullptr, output, size, row);
  } catch (const std::bad_alloc&) {
    // Evaluation is also reached outside any tag (the page text's #...#): kFailed on any failure.
    return ComputeResult::kFailed;
  }
}

void bind_expression(const char* expression, BoundExpression& bound) {
  bound.text = expression;
  // Cleared first, so that binding again to a text that is no expression does not keep the former
  // parsed form. Such a text stays unparsed, and compute_bound_exp then treats it as compute_exp
  // would, including the syntax error for a missing closing mark.
  bound.parsed.reset();
  const size_t length = bound.text.size();
  if (length < 2 || bound.text[0] != '#' || bound.text[length - 1] != '#') return;
  bound.parsed = parsed_expression(bound.text.substr(1, length - 2).c_str());
}

ComputeResult compute_bound_exp(RequestContext& ctx, const BoundExpression& bound, char* output, int32_t size,
                      const RowContext& row) {
  if (output == nullptr || size <= 0) return ComputeResult::kFailed;
  try {
    return compute_exp_inner(ctx, bound.text.c_str(), bound.parsed.get(), output, size, row);
  } catch (const std::bad_alloc&) {
    // Evaluation is also reached outside any tag (the page text's #...#): kFailed on any failure.
    return ComputeResult::kFailed;
  }
}

// For an expression that is just one plain name, gives the row's own text without copying it. Null
// means that the shortcut does not apply, not that the evaluation failed. The pointer refers to
// the row's storage and is good for no longer than that text.
const char* bound_row_column(RequestContext& ctx, const BoundExpression& bound, const RowContext& row) {
  const ParsedExpression* parsed = bound.parsed.get();
  if (row.count <= 0 || parsed == nullptr || !parsed->parsed || parsed->depth < 0 || parsed->depth > kMaxEvalDepth)
    return nullptr;
  const ExprNode* node = parsed->last;
  // The last node is the root of the expression, so an operand there means that no operator is
  // involved.
  if (node == nullptr || node->kind != kExprOperand || !node->not_constant || !node->plain_name) return nullptr;
  // At the nesting limit the full evaluation raises a syntax error, and with tracing on it writes
  // log lines. Both would be lost by answering here.
  if (ctx.run.eval_depth >= kMaxNestedEvaluations || (ctx.run.hidden_trace == 0 && log_passes(kLogTrace)))
    return nullptr;
  const char* text = row_column_text(row, node->operand.c_str());
  if (text == nullptr) return nullptr;
  const size_t length = ::strnlen(text, kValueBufferSize);
  // A text that fills the value buffer or stands in quotes would be altered by the full
  // evaluation, so it cannot be handed out as it is.
  if (length >= static_cast<size_t>(kValueBufferSize) || is_quoted_string(text)) return nullptr;
  // Noted only once the text is really given out; a declined shortcut leaves no mark.
  note_outside_value(ctx);
  return text;
}

namespace {

// The integer of a short integer text (the text the evaluator would copy
// whole). 1, or 0 for any other text.
int short_integer(const char* text, int32_t* value) {
  // Looks at one character past the limit at the most, so a long value costs no full length scan.
  if (strnlen(text, kShortIntegerChars + 1) > static_cast<size_t>(kShortIntegerChars)) return 0;
  if (!is_integer(text)) return 0;
  return read_int_prefix(text, value);
}

// A literal is converted once, here, and must be a short integer. A variable keeps its name and
// slot for the lookup at run time. On failure the operand may be half filled, which does no harm
// because the step then stays unbound.
bool bind_step_operand(const RequestContext& ctx, const ExprNode* node, IntegerStep::Operand& operand) {
  if (node == nullptr || node->kind != kExprOperand) return false;
  if (!node->not_constant) {
    operand.literal = true;
    return short_integer(node->operand.c_str(), &operand.value) != 0;
  }
  if (!node->plain_name) return false;
  operand.name = node->operand.c_str();
  operand.slot = bind_name_slot(ctx, operand.name.c_str());
  return true;
}

// What the evaluation reads for a variable operand: element 0 of the
// variable, when it holds an integer; its marks are added to *outside.
int step_operand_value(RequestContext& ctx, const IntegerStep::Operand& operand, int32_t* value,
                       OutsideMark* outside) {
  if (operand.literal) {
    *value = operand.value;
    return 1;
  }
  const TemplateVariable* variable = find_slot_variable(ctx, operand.slot, operand.name.c_str());
  if (variable == nullptr) return 0;
  // Element 0 is searched for by its index and not assumed to come first. Without one the step
  // declines.
  for (const VariableElement& element : variable->elements) {
    if (element.index != 0) continue;
    *outside = static_cast<OutsideMark>(*outside | element.outside);
    if (element.number_form) {
      *value = element.number;
      return 1;
    }
    // A variable held as text is read at each run, since its value may have changed since binding.
    return short_integer(element.value.c_str(), value);
  }
  return 0;
}

}  // namespace

void bind_integer_step(const RequestContext& ctx, const ParsedExpression& parsed, IntegerStep& step) {
  step.bound = false;
  if (!parsed.parsed || parsed.depth < 0 || parsed.depth > kMaxEvalDepth) return;
  const ExprNode* left = parsed.chain;
  const ExprNode* right = left ? left->next : nullptr;
  const ExprNode* op = right ? right->next : nullptr;
  // The chain must be exactly two operands and one infix operator, as in i+1, stored as i, 1, +.
  // Anything longer, such as i+1+2, is left to the full evaluation.
  if (op == nullptr || op != parsed.last || op->next != nullptr || op->kind != kExprInfix) return;
  if (op->prev != right || right->prev != left || left->prev != nullptr) return;
  const ArithmeticCode code = arithmetic_operator_code(op->op.c_str());
  // These three give an integer from two integers and cannot raise a page. "%" may meet a zero
  // divisor, and division and power are done in real numbers.
  if (code != kArithAdd && code != kArithSub && code != kArithMul) return;
  if (comparison_operator_code(op->op.c_str()) != kCompareNone) return;
  if (!bind_step_operand(ctx, left, step.left) || !bind_step_operand(ctx, right, step.right)) return;
  step.code = code;
  // Set last, so a step that failed a check above is never run.
  step.bound = true;
}

int run_integer_step(RequestContext& ctx, const IntegerStep& step, const RowContext& row, int32_t* result,
                     OutsideMark* outside) {
  // With a row present a name may stand for one of its columns, and the step reads only variables,
  // so it declines.
  if (!step.bound || row.count != 0 || ctx.run.eval_depth >= kMaxNestedEvaluations) return 0;
  if (ctx.run.hidden_trace == 0 && log_passes(kLogTrace)) return 0;
  int32_t a = 0, b = 0;
  OutsideMark marks = kNotOutside;
  // Both operands must be integers at this moment. When the step declines, *result and *outside
  // are left as they were.
  if (!step_operand_value(ctx, step.left, &a, &marks) || !step_operand_value(ctx, step.right, &b, &marks)) return 0;
  *result = integer_arithmetic(ctx, a, b, step.code);
  *outside = marks;
  return 1;
}

int eval_expression_node(RequestContext& ctx, const ExprNode* node, char* buffer, const RowContext& row) {
  if (node == nullptr) return 0;
  switch (node->kind) {
    case kExprOperand: return eval_operand(ctx, node, buffer, row);
    case kExprPrefix: return eval_prefix(ctx, node, buffer, row);
    case kExprInfix: return eval_infix(ctx, node, buffer, row);
    case kExprTernary: return eval_ternary(ctx, node, buffer, row);
    default: return 1;
  }
}

// Finds the first node of the subexpression that ends at node by stepping back over as many
// operands as its operator takes. For the chain a, -, b, * starting at "*", it passes b, reaches
// "-", and ends at a. A chain that runs out too early gives 0.
int find_left_operand(RequestContext& ctx, const ExprNode* node, const ExprNode** first) {
  if (node == nullptr) return 0;
  switch (node->kind) {
    case kExprOperand:
      *first = node;
      return 1;
    case kExprPrefix:
      return find_left_operand(ctx, node->prev, first);
    case kExprInfix: {
      const ExprNode* right_first = nullptr;
      if (!find_left_operand(ctx, node->prev, &right_first)) return 0;
      return find_left_operand(ctx, right_first->prev, first);
    }
    case kExprTernary: {
      const ExprNode* else_first = nullptr;
      const ExprNode* then_first = nullptr;
      if (!find_left_operand(ctx, node->prev, &else_first)) return 0;
      if (!find_left_operand(ctx, else_first->prev, &then_first)) return 0;
      return find_left_operand(ctx, then_first->prev, first);
    }
    default:
      return 0;
  }
}

// Writes the result to out, which may be the same memory as right but must not overlap l. An empty
// operand fails except in concatenation, where it adds nothing.
int apply_arithmetic(RequestContext& ctx, const char* l, const char* right, ArithmeticCode code, char* out) {
  if ((l[0] == '\0' || right[0] == '\0') && code != kArithConcat) return 0;
  if (code == kArithConcat) {
    // Each side less one pair of enclosing quotes; the right side may
    // already stand in out, so it is moved into place first.
    size_t left_length = std::strlen(l), right_length = std::strlen(right);
    if (is_quoted_string(l)) {
      ++l;
      left_length -= 2;
    }
    if (is_quoted_string(right)) {
      ++right;
      right_length -= 2;
    }
    // A result longer than the value buffer fails rather than being cut.
    if (left_length + right_length >= static_cast<size_t>(kValueBufferSize)) return 0;
    // With "ab" in l and "cd" already in out, both quoted, each length is 2: cd moves from out+1
    // to out+2, then ab is placed at the start. The ranges may overlap, hence memmove.
    std::memmove(out + left_length, right, right_length);
    std::memcpy(out, l, left_length);
    out[left_length + right_length] = '\0';
    return 1;
  }
  if (code != kArithAdd && code != kArithSub && code != kArithMul && code != kArithDiv &&
      code != kArithMod && code != kArithPow) {
    return 0;
  }
  // Division and power leave the integer path even for whole numbers, so 6/2 is formatted as a
  // real.
  if (is_integer(l) && is_integer(right) && code != kArithDiv && code != kArithPow) {
    int32_t a = 0, b = 0;
    read_int_prefix(l, &a);
    read_int_prefix(right, &b);
    format_int(integer_arithmetic(ctx, a, b, code), out, kValueBufferSize);
    return 1;
  }
  if (is_quoted_string(l) || is_quoted_string(right)) return 0;
  double a = 0, b = 0;
  // Text that does not start as a number makes the operation fail, without raising a page here.
  if (!read_real_prefix(l, &a) || !read_real_prefix(right, &b)) return 0;
  if (code == kArithMod) {
    // The operands become 32-bit integers; values beyond that range fail.
    if (!fits_int32(rounded_operand(a)) || !fits_int32(rounded_operand(b))) return 0;
    double r = real_arithmetic(ctx, a, b, code);
    format_int(static_cast<int32_t>(std::trunc(r)), out, kValueBufferSize);
    return 1;
  }
  double r = real_arithmetic(ctx, a, b, code);
  // An overflow or an undefined power, such as a negative number to the power 0.5, fails. Division
  // by zero does pass this test: its page has been raised and its value is a plain 0.
  if (!std::isfinite(r)) return 0;
  format_real(r, out, kValueBufferSize);
  return 1;
}

// Sums, differences and products go through the wrap helpers because signed overflow with the
// plain operators is undefined in C++.
int32_t integer_arithmetic(RequestContext& ctx, int32_t left, int32_t right, ArithmeticCode code) {
  switch (code) {
    case kArithAdd: return wrap_add(left, right);
    case kArithSub: return wrap_sub(left, right);
    case kArithMul: return wrap_mul(left, right);
    case kArithMod:
      if (right == 0) {
        // The page is raised, but 0 is still returned as an ordinary value, so the expression goes
        // on with it.
        raise_error_page(ctx, kErrDivisionByZero);
        return 0;
      }
      return remainder_of(left, right);
    default: return 0;
  }
}

double real_arithmetic(RequestContext& ctx, double left, double right, ArithmeticCode code) {
  switch (code) {
    case kArithAdd: return left + right;
    case kArithSub: return left - right;
    case kArithMul: return left * right;
    case kArithDiv:
      // Divisors closer to zero than 0.0000001 count as zero, so 1/0.00000005 raises the page as
      // well.
      if (right > -0.0000001 && right < 0.0000001) {
        raise_error_page(ctx, kErrDivisionByZero);
        return 0;
      }
      return left / right;
    case kArithMod: {
      // Both sides are rounded before the zero test. 7.6 % 3 becomes 8 % 3 and gives 2, while 5 %
      // 0.4 becomes 5 % 0 and raises the page.
      double a = rounded_operand(left), b = rounded_operand(right);
      if (!fits_int32(a) || !fits_int32(b)) return 0;
      if (b == 0) {
        raise_error_page(ctx, kErrDivisionByZero);
        return 0;
      }
      return remainder_of(static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
    case kArithPow: return std::pow(left, right);
    default: return 0;
  }
}

int compare_integers(int32_t left, int32_t right, ComparisonCode code) { return compare_numbers(left, right, code); }

int compare_reals(double left, double right, ComparisonCode code) { return compare_numbers(left, right, code); }

// Ordering goes byte by byte, so "10" is less than "9". Contains looks for right inside left, and
// an empty right is found in any text.
int compare_texts(RequestContext& ctx, const char* left, const char* right, ComparisonCode code) {
  switch (code) {
    case kCompareEqual: return std::strcmp(left, right) == 0;
    case kCompareGreater: return std::strcmp(left, right) > 0;
    case kCompareLess: return std::strcmp(left, right) < 0;
    case kCompareNotEqual: return std::strcmp(left, right) != 0;
    case kCompareGreaterEqual: return std::strcmp(left, right) >= 0;
    case kCompareLessEqual: return std::strcmp(left, right) <= 0;
    case kCompareEqualNoCase: return text_compare_nocase(left, right) == 0;
    case kCompareNotEqualNoCase: return text_compare_nocase(left, right) != 0;
    case kCompareContains: return std::strstr(left, right) != nullptr;
    case kCompareNotContains: return std::strstr(left, right) == nullptr;
    default: return 0;
  }
}

int compare_value_texts(RequestContext& ctx, const char* left, const char* right, ComparisonCode code) {
  return compare_classified(ctx, left, right, code);
}

// Follows the comparison rules below: 0 and 0.0 are zero by value. A quoted "0" is zero as text,
// but a quoted "0.0" is not, and neither is a word such as abc.
bool value_is_zero(RequestContext& ctx, const char* value) {
  return compare_value_texts(ctx, value, "0", kCompareEqual);
}

namespace {

// compare_value_texts: the left value's class decides first.
int compare_classified(RequestContext& ctx, const char* left, const char* right, ComparisonCode code) {
  // Numbers are compared by value only when both sides are numbers. So 01 equals 1, but 10 against
  // a quoted "9" is compared as text and comes out less.
  if (is_integer(left)) {
    int32_t a = 0;
    read_int_prefix(left, &a);
    if (is_integer(right)) {
      int32_t b = 0;
      read_int_prefix(right, &b);
      return compare_integers(a, b, code);
    }
    if (is_number(right)) {
      double b = 0;
      read_real_prefix(right, &b);
      // Each 32-bit integer has an exact double, so the conversion cannot change the outcome.
      return compare_reals(static_cast<double>(a), b, code);
    }
    return compare_texts(ctx, left, unquoted(right).c_str(), code);
  }
  if (is_number(left)) {
    if (is_number(right)) {
      double a = 0, b = 0;
      read_real_prefix(left, &a);
      read_real_prefix(right, &b);
      return compare_reals(a, b, code);
    }
    return compare_texts(ctx, left, unquoted(right).c_str(), code);
  }
  // A left side that is no number makes this a text comparison even when the right side is one.
  // Each side loses one pair of quotes first, so abc and "abc" are equal.
  return compare_texts(ctx, unquoted(left).c_str(), unquoted(right).c_str(), code);
}

}  // namespace

}  // namespace zrn
